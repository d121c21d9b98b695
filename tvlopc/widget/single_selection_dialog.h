#pragma once
// Picks one of a few named options through a selector field and its dropdown list.
#include <QStringList>
#include <functional>

class SingleSelectionDialog {
public:
    QString tag;
    QString title;
    QStringList options;
    int initialIndex = 0;
    std::function<void(int)> onConfirm;

    void show() const;
};
