#pragma once
// A row of options that reads as one group: tabs (a page tab list of page tabs, the current
// one selected), exclusive choices (radio buttons, the chosen one checked) or the rows of a
// list a writer picks from (a list of list items, the chosen one selected). Every option
// takes the focus by Tab, the arrow keys move the focus within the group (round at the ends)
// and Enter or Space chooses, as the options' own press does. A page declares the group and
// says which option is current; the look stays the page's.
#include <QList>
#include <QObject>
#include <QPointer>

class QWidget;

class ChoiceGroup : public QObject {
public:
    enum class Kind { tabs, choices, rows };

    // Lives as long as the container; for tabs the container reads as the page tab list, for
    // rows as the list.
    ChoiceGroup(QWidget* container, Kind kind);

    // An option of the kit (a press area) in reading order.
    void add(QWidget* option, bool current = false);
    // The current option by its place; none when out of range.
    void setCurrent(int index);
    void setCurrent(const QWidget* option);
    int current() const { return _current; }
    QList<QWidget*> options() const;
    Kind kind() const { return _kind; }

    // The group an option belongs to, if any.
    static ChoiceGroup* of(const QWidget* option);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void moveFocus(QWidget* from, int step);

    Kind _kind;
    QList<QPointer<QWidget>> _options;
    int _current = -1;
};
