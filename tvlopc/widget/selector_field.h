#pragma once
// A selector field of the picker dialogs: the value in 14 px over a rule in the separator
// colour, a downward arrow after it, and on a click the dropdown list of its options attached
// under it (row height 40, 6 rows visible, the field's width).
#include "widget/mouse_hover.h"

#include <QStringList>
#include <functional>

class DialogCard;
class QHBoxLayout;

// The frame the picker dialogs share: the standard card with the title, a row exactly 50
// high for the selector fields, and the bottom bar whose "确定" closes the picker and then
// runs confirm (which reads the picker's values at that moment).
struct PickerFrame {
    DialogCard* card = nullptr;
    QHBoxLayout* fields = nullptr;

    static PickerFrame build(const QString& name, const QString& title, std::function<void()> confirm);
    // Opens a picker centred over the standard mask; a mask click and Escape close it.
    static void show(std::function<QWidget*()> builder);
};

class SelectorField : public MouseHover {
    Q_OBJECT
public:
    struct Source {
        std::function<QString()> text;        // the shown value
        std::function<QStringList()> options; // the list, built afresh on every click
        std::function<int()> selected;        // the checked entry; none when negative
        std::function<void(int)> onSelected;  // after a choice; the field repaints itself
    };
    // The arrow follows the text when arrowAfterText is set, else it sits at the right end.
    SelectorField(Source source, bool arrowAfterText, QWidget* parent = nullptr);
    QString text() const { return _source.text ? _source.text() : QString(); }
    // For readers a combo box whose value is the shown text.
    QString accessibleValue() const override { return text(); }
    // The dropdown's tag; none by default.
    void setDropdownTag(const QString& tag) { _tag = tag; }
    // The dropdown's width when it differs from the field's.
    void setDropdownWidth(int width) { _dropdownWidth = width; }

private:
    Source _source;
    QString _tag;
    int _dropdownWidth = -1;
};
