#pragma once
// The small confirmations of the post editor (discarding the form, publishing a points post):
// a title, a message and two buttons over a black mask at 22 % that closes it on a click. The
// confirm button closes the confirmation and runs its action once it has left the screen.
#include <QString>
#include <functional>

struct CircleEditorConfirm {
    QString tag;
    QString title;
    QString message;
    QString cancelLabel;
    QString confirmLabel;
    std::function<void()> onConfirm;

    void show() const;
};
