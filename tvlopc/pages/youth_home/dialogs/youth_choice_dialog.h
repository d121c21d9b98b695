#pragma once
// The portal's single-choice dialog: one row per choice, the current one marked "已选择". A
// click on a row closes the dialog and reports that row's value, the current one included.
#include <QList>
#include <QString>
#include <functional>
#include <optional>

// One choice; the one standing for every value has no value.
template <class T> struct YouthChoice {
    std::optional<T> value;
    QString label;
};

class YouthChoiceDialog {
public:
    // Choices × 43 + 15, kept within 100..360.
    static int bodyHeight(int choices);

    template <class T>
    static void show(const QList<YouthChoice<T>>& choices, std::function<void(std::optional<T>)> onSelected,
                     std::optional<T> selected, const QString& tag, const QString& title) {
        QStringList labels;
        int selectedIndex = -1;
        QList<std::optional<T>> values;
        for (int i = 0; i < choices.size(); ++i) {
            labels.append(choices[i].label);
            values.append(choices[i].value);
            if (choices[i].value == selected && selectedIndex < 0) selectedIndex = i;
        }
        _show(labels, selectedIndex, [values, onSelected](int i) {
            if (onSelected) onSelected(values[i]);
        }, tag, title);
    }

    static void _show(const QStringList& labels, int selectedIndex, std::function<void(int)> onIndex,
                      const QString& tag, const QString& title);
};
