#pragma once
// The small setting dialog 目录时间显示: modification or creation time in the catalogue rows.
// Signed out it asks the writer to sign in instead. The account session seen when it opened
// guards every later step: after a sign-in, sign-out or token change nothing is stored.
#include <QString>
#include <functional>
#include <memory>
#include <qcoro/qcorotask.h>

class BookMenuTimeLogic;

class BookMenuTimeDialog {
public:
    using LoginDialogHook = std::function<QCoro::Task<void>(QString tag)>;

    BookMenuTimeDialog(BookMenuTimeLogic* logic, std::function<bool()> isOwnerActive);
    ~BookMenuTimeDialog();
    BookMenuTimeDialog(const BookMenuTimeDialog&) = delete;
    BookMenuTimeDialog& operator=(const BookMenuTimeDialog&) = delete;

    // Does nothing while disposed, while an earlier show still runs or once the owner closed.
    QCoro::Task<void> show();
    // Closes the selection dialog and its drop-down list when they are open.
    void dispose();

    QString tag() const;
    bool isOpening() const;
    bool isDisposed() const;
    BookMenuTimeLogic* logic() const;

    // The sign-in dialog, opened under a tag and completing once it has closed. The account
    // views bind it; unbound, only the toast is shown.
    static LoginDialogHook& loginDialog();

    struct State;

private:
    std::shared_ptr<State> _state;
};
