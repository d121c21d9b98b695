#pragma once
// What the program tells the writer in passing (a toast, a count of matches, the writing lock's
// progress, a result) as an object a screen reader speaks: a notification, or an alert for a
// failure, named by its text and announced (QAccessible::Alert) when it shows and whenever its
// text changes while it shows.
#include <QAccessible>
#include <QString>

class QWidget;

namespace SpokenStatus {
// Gives the view the role and the text as its name; a view not yet shown is announced as it
// shows. The same text again is not announced twice.
void say(QWidget* view, const QString& text, QAccessible::Role role = QAccessible::Notification);
// Announces the view's present text again (the same result reached anew).
void repeat(QWidget* view);
} // namespace SpokenStatus
