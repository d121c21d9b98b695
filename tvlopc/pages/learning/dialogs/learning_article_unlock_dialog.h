#pragma once
// "积分解锁": the price and the writer's balance, and the unlock request. A success is
// announced to every open list, refreshes the balance and runs the completion.
#include <QString>
#include <QWidget>
#include <functional>
#include <qcoro/qcorotask.h>

#include "data/account/account_refresh_controller.h"
#include "event/event_bus.h"

class LearningPrimaryButton;
class LearningPlainButton;
class QLabel;

// A label over a large figure on the soft background (also the book unlock dialog's).
class LearningMetricCard : public QWidget {
public:
    LearningMetricCard(const QString& label, qint64 value, QWidget* parent = nullptr);
    void setValue(qint64 value);
    QString valueText() const;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QLabel* _value;
};

class LearningArticleUnlockContent : public QWidget {
    Q_OBJECT
public:
    LearningArticleUnlockContent(qint64 articleId, const QString& title, qint64 price, std::function<void()> onUnlocked,
                                 QWidget* parent = nullptr);
    bool isBusy() const { return _busy; }
    // The hint shown under the figures ("" when none).
    QString hintText() const;
    LearningPrimaryButton* confirmButton() const { return _confirm; }
    LearningPlainButton* cancelButton() const { return _cancel; }
    LearningMetricCard* balanceCard() const { return _balance; }
    void unlock();

private:
    QCoro::Task<void> _unlock();
    void refresh();

    qint64 _articleId;
    qint64 _price;
    std::function<void()> _onUnlocked;
    AccountRequestGuard _guard; // its check holds only while the guard lives
    std::function<bool()> _accountCurrent;
    bool _busy = false;
    LearningMetricCard* _balance;
    QLabel* _hint;
    LearningPrimaryButton* _confirm;
    LearningPlainButton* _cancel;
    EventSubscription _userSubscription;
};

class LearningArticleUnlockDialog {
public:
    static constexpr const char* tag = "learning_article_unlock_dialog";
    LearningArticleUnlockDialog(qint64 articleId, QString title, qint64 price, std::function<void()> onUnlocked);
    // Puts the dialog on screen and returns at once.
    void show() const;

private:
    qint64 _articleId;
    QString _title;
    qint64 _price;
    std::function<void()> _onUnlocked;
};
