#pragma once
// What a screen reader would be told: the accessible events the program sends while one of
// these lives, each with the name of its object at the time it was sent.
#include <QAccessible>
#include <QList>
#include <QString>
#include <utility>

namespace tvlo::test {

class HeardAccessibleEvents {
public:
    HeardAccessibleEvents();
    ~HeardAccessibleEvents();
    HeardAccessibleEvents(const HeardAccessibleEvents&) = delete;
    HeardAccessibleEvents& operator=(const HeardAccessibleEvents&) = delete;

    // An announcement (an Alert event: a label's own name change is not spoken unless it has
    // the focus) of an object whose name holds the text.
    bool spoke(const QString& text) const;
    // Every event with a named object, for a failure message.
    QString all() const;

    QList<std::pair<QAccessible::Event, QString>> events;
};

} // namespace tvlo::test
