#pragma once
// The portal's confirmation for actions that spend points or quota or throw input away: the
// subject, an optional points statement, and a confirm button that refuses while points fall
// short. Confirming closes the dialog first and then runs the action, so a double click starts
// it once.
#include <QString>
#include <QWidget>
#include <functional>
#include <optional>
#include <qcoro/qcorotask.h>

class YouthPrimaryButton;
class YouthTextAction;
class QLabel;

struct YouthActionConfirmArgs {
    QString confirmText;
    QString message;
    std::function<QCoro::Task<void>()> onConfirm;
    QString subject;
    QString subjectLabel;
    QString tag;
    QString title;
    bool confirmEnabled = true;
    std::optional<qint64> currentPoints;
    std::optional<qint64> pointsCost;

    bool usesPoints() const { return currentPoints && pointsCost; }
    bool hasEnoughPoints() const { return !usesPoints() || *currentPoints >= *pointsCost; }
    bool canConfirm() const { return confirmEnabled && hasEnoughPoints(); }
};

class _YouthActionConfirmContent : public QWidget {
public:
    explicit _YouthActionConfirmContent(YouthActionConfirmArgs args, QWidget* parent = nullptr);
    const YouthActionConfirmArgs& args() const { return _args; }
    bool isBusy() const { return _busy; }
    YouthPrimaryButton* confirmButton() const { return _confirmButton; }
    YouthTextAction* cancelAction() const { return _cancel; }
    // The shortage line; none when points suffice.
    QLabel* shortageLine() const { return _shortage; }
    // The "剩余积分" amount; none without points.
    QLabel* remainingAmount() const { return _remaining; }
    QWidget* pointsPanel() const { return _panel; }
    void _confirm();

private:
    QCoro::Task<void> _dismissAndConfirm();
    void refresh();

    YouthActionConfirmArgs _args;
    bool _busy = false;
    YouthPrimaryButton* _confirmButton = nullptr;
    YouthTextAction* _cancel = nullptr;
    QLabel* _shortage = nullptr;
    QLabel* _remaining = nullptr;
    QWidget* _panel = nullptr;
    class YouthDialogFrame* _frame = nullptr;
};

class YouthActionConfirmDialog {
public:
    // Completes when the dialog has closed.
    static QCoro::Task<void> show(YouthActionConfirmArgs args);
};
