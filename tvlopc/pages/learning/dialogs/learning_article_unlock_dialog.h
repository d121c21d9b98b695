#pragma once
// The points unlock dialogs: "积分解锁" of one article and, with another heading and request,
// "整本解锁" of a book. They show the price and the writer's balance and send the unlock; a
// success refreshes the balance, closes the dialog and runs the completion. An article's
// unlock is also announced to every open list.
#include "data/http/api.h"
#include "data/http/response_entity.h"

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

// What one unlock dialog shows and sends.
struct LearningUnlockRequest {
    QString tag;
    QString heading;
    QString icon = QStringLiteral("assets/svgs/lock_outline.svg");
    QString title;
    QString note; // a line under the title, none when empty
    qint64 price = 0;
    std::function<API()> api;
    Json body = nullptr; // null: the request has no body
    // The success toast from the reply.
    std::function<QString(const ResponseEntity&)> successText;
    // Runs after the toast, before the balance refresh (the article broadcast).
    std::function<void()> announce;
    std::function<void()> completion;
};

class LearningUnlockContent : public QWidget {
    Q_OBJECT
public:
    explicit LearningUnlockContent(LearningUnlockRequest request, QWidget* parent = nullptr);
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

    LearningUnlockRequest _request;
    AccountRequestGuard _guard; // its check holds only while the guard lives
    std::function<bool()> _accountCurrent;
    bool _busy = false;
    LearningMetricCard* _balance;
    QLabel* _hint;
    LearningPrimaryButton* _confirm;
    LearningPlainButton* _cancel;
    EventSubscription _userSubscription;
};

using LearningArticleUnlockContent = LearningUnlockContent;

// Puts an unlock dialog on screen (over a nested mask when another dialog is open).
void showLearningUnlockDialog(const LearningUnlockRequest& request);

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
