/*
 * Loads the province and city table into one shared object, from the embedded resource or from
 * JSON handed in directly. Both entry points do nothing once the city hash has entries, so the
 * first table loaded stays for the life of the object. A list keeps the provinces in file order,
 * which the hash of cities cannot do. A malformed table is reported as std::runtime_error.
 */
#include "utils/city_util.h"

#include "extension/json_util.h"

#include <QFile>
#include <stdexcept>

namespace {

[[noreturn]] void badTable(const char* what) { throw std::runtime_error(std::string("城市数据格式不正确：") + what); }

}  // namespace

CityUtil& CityUtil::instance() {
    static CityUtil shared;
    return shared;
}

void CityUtil::loadProvinceCityList() {
    if (!_cities.isEmpty()) {
        return;
    }
    QFile file(QStringLiteral(":/assets/other/city.json"));
    if (!file.open(QIODevice::ReadOnly)) {
        throw std::runtime_error("无法读取城市数据");
    }
    loadFromJson(file.readAll());
}

void CityUtil::loadFromJson(const QByteArray& json) {
    if (!_cities.isEmpty() || json.trimmed().isEmpty()) {
        return;
    }
    Json root;
    // Parser errors are turned into the same exception type as the structure errors below.
    try {
        root = JsonUtil::parse(json.toStdString());
    } catch (const std::exception&) {
        badTable("不是有效的 JSON");
    }
    if (!root.is_array()) {
        badTable("应为省份数组");
    }
    for (const Json& province : root) {
        if (!province.is_object() || !province.contains("name") || !province["name"].is_string()) {
            badTable("省份缺少名称");
        }
        QStringList cities;
        // A province without children is accepted and gets an empty city list.
        if (province.contains("children")) {
            const Json& children = province["children"];
            if (!children.is_array()) {
                badTable("城市列表应为数组");
            }
            for (const Json& city : children) {
                if (!city.is_object() || !city.contains("name") || !city["name"].is_string()) {
                    badTable("城市缺少名称");
                }
                cities.append(JsonUtil::q(city["name"].get<std::string>()));
            }
        }
        const QString name = JsonUtil::q(province["name"].get<std::string>());
        // A repeated province keeps its first position in the list, while the insert below
        // replaces its cities with the later ones.
        if (!_cities.contains(name)) {
            _provinces.append(name);
        }
        _cities.insert(name, cities);
    }
}
