#include "utils/mind_map/mind_map_node_marker_config.h"

#include "extension/json_util.h"
#include "extension/text_ext.h"
#include "generated/json/json_convert.h"

#include <QRegularExpression>
#include <QSet>
#include <algorithm>

namespace {

QString markerMemberText(const Json& object, const char* key) {
    auto it = object.find(key);
    return it == object.end() ? QString() : JsonConvert::textForm(*it);
}

} // namespace

const QStringList& MindMapNodeMarkerConfig::builtinIds() {
    static const QStringList ids{QStringLiteral("builtin:mainline"), QStringLiteral("builtin:subplot"),
                                 QStringLiteral("builtin:foreshadow"), QStringLiteral("builtin:incomplete")};
    return ids;
}

const QStringList& MindMapNodeMarkerConfig::builtinNames() {
    static const QStringList names{QStringLiteral("主线"), QStringLiteral("支线"), QStringLiteral("伏笔"),
                                   QStringLiteral("待完善")};
    return names;
}

bool MindMapNodeMarkerConfig::isCustomId(const QString& id) {
    static const QRegularExpression pattern(QStringLiteral(
        "^custom:[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12}$"));
    return pattern.match(id).hasMatch();
}

MindMapNodeMarkerConfig MindMapNodeMarkerConfig::decode(const QString& text) {
    MindMapNodeMarkerConfig config;
    if (text.trimmed().isEmpty()) {
        return config;
    }
    const std::optional<Json> doc = JsonUtil::tryParse(text);
    if (!doc || !doc->is_object()) {
        return config;
    }
    auto version = doc->find("version");
    if (version == doc->end() || !version->is_number() || version->get<double>() != 1.0) {
        return config;
    }
    auto deleted = doc->find("deletedIds");
    if (deleted != doc->end() && deleted->is_array()) {
        for (const Json& element : *deleted) {
            const QString id = element.is_null() ? QString() : JsonConvert::textForm(element);
            if (isCustomId(id) && !config.deletedIds.contains(id)) {
                config.deletedIds.append(id);
            }
        }
    }
    auto items = doc->find("items");
    if (items == doc->end() || !items->is_array()) {
        return config;
    }
    static const QRegularExpression colorPattern(QStringLiteral("^#[0-9A-Fa-f]{6}$"));
    QSet<QString> acceptedIds;
    QSet<QString> takenNames;
    for (const QString& name : builtinNames()) {
        takenNames.insert(name.toLower());
    }
    for (const Json& element : *items) {
        if (!element.is_object() || config.items.size() >= maxCustomItems) {
            continue;
        }
        const QString id = markerMemberText(element, "id");
        if (!isCustomId(id)) {
            continue;
        }
        const QString name = markerMemberText(element, "name").trimmed();
        if (config.deletedIds.contains(id) || name.isEmpty()) {
            continue;
        }
        const QString color = markerMemberText(element, "color");
        if (TextExt::codePointLength(name) > 10 || !colorPattern.match(color).hasMatch()) {
            continue;
        }
        if (acceptedIds.contains(id)) {
            continue;
        }
        acceptedIds.insert(id);
        const QString folded = name.toLower();
        if (takenNames.contains(folded)) {
            continue;
        }
        takenNames.insert(folded);
        MindMapNodeMarkerItem item;
        item.id = id;
        item.name = name;
        item.color = QColor::fromString(color);
        item.color.setAlpha(255);
        bool ok = false;
        const qint64 sort = markerMemberText(element, "sort").trimmed().toLongLong(&ok);
        item.sort = ok ? sort : config.items.size();
        config.items.append(item);
    }
    std::stable_sort(config.items.begin(), config.items.end(), [](const auto& a, const auto& b) {
        return a.sort != b.sort ? a.sort < b.sort : a.id < b.id;
    });
    return config;
}

QString MindMapNodeMarkerConfig::encode() const {
    Json list = Json::array();
    qint64 position = 0;
    for (const auto& item : items) {
        Json entry = Json::object();
        entry["id"] = JsonUtil::s(item.id);
        entry["name"] = JsonUtil::s(item.name);
        entry["color"] = JsonUtil::s(QStringLiteral("#%1%2%3")
                                         .arg(item.color.red(), 2, 16, QLatin1Char('0'))
                                         .arg(item.color.green(), 2, 16, QLatin1Char('0'))
                                         .arg(item.color.blue(), 2, 16, QLatin1Char('0'))
                                         .toUpper());
        entry["styleVersion"] = 1;
        entry["sort"] = position++;
        list.push_back(std::move(entry));
    }
    Json deleted = Json::array();
    for (const QString& id : deletedIds) {
        deleted.push_back(JsonUtil::s(id));
    }
    Json out = Json::object();
    out["version"] = 1;
    out["items"] = std::move(list);
    out["deletedIds"] = std::move(deleted);
    return JsonUtil::dumpQ(out);
}
