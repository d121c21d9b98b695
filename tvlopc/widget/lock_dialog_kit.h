#pragma once
// What the two app-lock dialogs share: their overlay (a mask in the page colour that hides
// the page, closed neither by a click on it nor by Escape, bound to the page below), the
// "忘记密码?" link and the count of wrong entries that ends the application.
#include <QPointer>
#include <QWidget>
#include <functional>
#include <qcoro/qcorotask.h>

struct OverlayOptions;

class LockDialogKit {
public:
    static constexpr int attempts = 5;

    // Run by "忘记密码?": the SMS check that removes the lock, installed by the application.
    // Unset, a toast says it is not available.
    static std::function<void()>& forgotPasswordHandler();

    static OverlayOptions overlayOptions();
    static QWidget* forgotLink(QWidget* parent);
    // The set-up mode's top bar: the title and a close button that stores nothing.
    static QWidget* setupTopBar(const QString& title, QWidget* parent);

    // A correct entry: the dialog closes, then the caller hears of it.
    static QCoro::Task<void> closeThen(std::function<void()> then);
    // A confirmed set-up: the sequence is stored, the dialog closes (when it is still open),
    // "设置成功" is shown, then the caller hears of it.
    static QCoro::Task<void> storeAndClose(std::function<QCoro::Task<void>()> store, QPointer<QWidget> dialog,
                                           std::function<void()> onSet);
};

// The wrong entries left in one open verification dialog.
class LockAttempts {
public:
    // Counts a wrong entry and says "验证失败"; the last one ends the application through the
    // orderly exit. True while entries remain.
    bool fail();
    bool exhausted() const { return _left <= 0; }

private:
    int _left = LockDialogKit::attempts;
};
