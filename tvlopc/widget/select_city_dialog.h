#pragma once
// Picks a province and one of its cities from the province and city table (loaded by the
// caller); the value is "province-city". A mask click or Escape closes it without a result.
#include <QString>
#include <functional>

class SelectCityDialog {
public:
    QString title;
    // "province-city"; empty or without "-" starts at the table's first province and city.
    QString initialValue;
    std::function<void(const QString&)> onConfirm;

    void show() const;
};
