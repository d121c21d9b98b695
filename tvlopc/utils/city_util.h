#pragma once
// The province and city table of the address pickers, read once from
// ":/assets/other/city.json" (an array of {name, children: [{name}]}).
#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringList>

class CityUtil {
public:
    static CityUtil& instance();
    CityUtil() = default;

    // Reads the table when nothing is loaded yet, else does nothing. Throws
    // std::runtime_error when the file is not a province table; what was read stays.
    void loadProvinceCityList();
    // Fills from JSON text when nothing is loaded yet (same rules); blank text loads nothing.
    void loadFromJson(const QByteArray& json);

    const QStringList& provinceList() const { return _provinces; }
    // The province's cities in display order; empty for an unknown name.
    QStringList getCityList(const QString& province) const { return _cities.value(province); }

private:
    QStringList _provinces;
    QHash<QString, QStringList> _cities;
};
