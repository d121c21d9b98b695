/*
 * Converts a book's marker JSON to a checked list of custom markers and back, and makes edited
 * copies of that list. decode drops each item that fails a rule, and addCustom refuses a name by
 * much the same rules through validateNewName. Only the base colour of a custom marker is written
 * out; custom() works out the other four again on every decode, so a change to its formulas
 * restyles stored markers too. The edits leave the object they are called on untouched and return
 * a changed copy, which the caller must keep. Ids of deleted markers stay in the data and make
 * decode skip items that carry them.
 */
#include "utils/mind_map/mind_map_node_marker_config.h"

#include "extension/json_util.h"
#include "extension/text_ext.h"
#include "generated/json/json_convert.h"

#include <QRegularExpression>
#include <QUuid>
#include <QSet>
#include <algorithm>
#include <stdexcept>

namespace {

// A missing key gives an empty string, which decode's checks then treat like a bad value: the item
// is dropped for a missing id, name or colour, while a missing sort falls back to a position.
QString markerMemberText(const Json& object, const char* key) {
    auto it = object.find(key);
    return it == object.end() ? QString() : JsonConvert::textForm(*it);
}

} // namespace

namespace {

// alpha is the share of the colour on top. With red 65 over red 250 at 0.16, 10.4 + 210 gives
// 220.4, rounded to 220. The result is opaque whatever alpha the inputs carry.
QColor markerMixed(const QColor& over, double alpha, const QColor& under) {
    auto channel = [alpha](int a, int b) { return qBound(0, qRound(a * alpha + b * (1.0 - alpha)), 255); };
    return QColor(channel(over.red(), under.red()), channel(over.green(), under.green()),
                  channel(over.blue(), under.blue()));
}

// The braces fill the struct by position, so the values must stay in the order its fields are
// declared.
MindMapNodeMarkerDefinition markerBuiltin(const char* id, const QString& name, const char* color, const char* lightBg,
                                    const char* lightText, const char* darkBg, const char* darkText, int weight,
                                    qint64 sort) {
    return {QString::fromLatin1(id),    name,
            QColor::fromString(QLatin1String(color)),
            QColor::fromString(QLatin1String(lightBg)),
            QColor::fromString(QLatin1String(lightText)),
            QColor::fromString(QLatin1String(darkBg)),
            QColor::fromString(QLatin1String(darkText)),
            weight,
            sort};
}

} // namespace

MindMapNodeMarkerDefinition MindMapNodeMarkerDefinition::custom(const QColor& color, const QString& id,
                                                                const QString& name, qint64 sort) {
    QColor opaque = color;
    // encode stores only red, green and blue, so a translucent colour would come back different
    // after a round trip.
    opaque.setAlpha(255);
    const QColor hsl = opaque.toHsl();
    // Bounds keep the text dark enough for the pale background yet still tinted: black at
    // lightness 0 rises to 0.22, white at 1 falls to 0.36.
    const double lightness = qBound(0.22, hsl.lightnessF(), 0.36);
    // An achromatic colour has no hue; keep 0 rather than Qt's -1.
    const double hue = hsl.hslHueF() < 0 ? 0.0 : hsl.hslHueF();
    const double saturation = qBound(0.36, hsl.hslSaturationF(), 0.66);
    QColor lightText = QColor::fromHslF(hue, saturation, lightness).toRgb();
    lightText.setAlpha(255);
    return {id,
            name,
            opaque,
            markerMixed(opaque, 0.16, QColor(0xFA, 0xFB, 0xFC)),
            lightText,
            markerMixed(opaque, 0.30, QColor(0x24, 0x28, 0x30)),
            markerMixed(opaque, 0.28, QColor(255, 255, 255)),
            500,
            sort};
}

// Ids and names are repeated in builtinIds and builtinNames, and the name checks read those lists,
// not this one. A change to a built-in marker has to be made in each place.
const QList<MindMapNodeMarkerDefinition>& MindMapNodeMarkerDefinition::builtins() {
    static const QList<MindMapNodeMarkerDefinition> list{
        markerBuiltin("builtin:mainline", QStringLiteral("主线"), "#4187A6", "#DFEFF5", "#23556B", "#294B59", "#E4F5FA", 600,
                0),
        markerBuiltin("builtin:subplot", QStringLiteral("支线"), "#648F77", "#E4F0E8", "#2D5C45", "#304C3D", "#E5F5EA", 500,
                1),
        markerBuiltin("builtin:foreshadow", QStringLiteral("伏笔"), "#8A78A8", "#EDE8F5", "#53456F", "#453D56", "#F2ECFA",
                500, 2),
        markerBuiltin("builtin:incomplete", QStringLiteral("待完善"), "#C0855B", "#F8EBD8", "#704A18", "#57462F",
                "#FCECCF", 500, 3),
    };
    return list;
}

// The first broken rule decides the message. The limit on the number of markers comes last, so a
// bad name is reported as such even when the list is full.
std::optional<QString> MindMapNodeMarkerConfig::validateNewName(const QString& name) const {
    const QString trimmed = name.trimmed();
    if (trimmed.isEmpty()) {
        return QStringLiteral("请输入标记名称");
    }
    if (TextExt::codePointLength(trimmed) > 10) {
        return QStringLiteral("名称不能超过10个字");
    }
    // Trimming has already taken line breaks and tabs off both ends, so this catches the ones
    // inside the name.
    for (const char32_t cp : trimmed.toUcs4()) {
        if (cp < 32 || cp == 127) {
            return QStringLiteral("名称不能包含换行或控制字符");
        }
    }
    // Names are compared in lower case, so "Plot" and "plot" count as the same name.
    const QString folded = trimmed.toLower();
    bool taken = false;
    for (const QString& builtinName : builtinNames()) {
        taken = taken || builtinName.toLower() == folded;
    }
    for (const auto& item : items) {
        taken = taken || item.name.toLower() == folded;
    }
    if (taken) {
        return QStringLiteral("标记名称不能重复");
    }
    if (items.size() >= maxCustomItems) {
        return QStringLiteral("每本书最多创建10个自定义标记");
    }
    return std::nullopt;
}

MindMapNodeMarkerConfig MindMapNodeMarkerConfig::addCustom(const QString& name, const QColor& color) const {
    if (const auto message = validateNewName(name)) {
        throw std::invalid_argument(message->toStdString());
    }
    MindMapNodeMarkerConfig next = *this;
    const QString id = QStringLiteral("custom:") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    // The old item count serves as sort. It may tie after a deletion: with sorts 0, 1, 2 and the
    // middle one deleted, the new item also gets 2. Its place at the end still holds, because
    // encode writes list positions instead of these values.
    next.items.append(MindMapNodeMarkerDefinition::custom(color, id, name.trimmed(), items.size()));
    return next;
}

MindMapNodeMarkerConfig MindMapNodeMarkerConfig::deleteCustom(const QString& id) const {
    if (!isCustomId(id)) {
        return *this;
    }
    MindMapNodeMarkerConfig next = *this;
    next.items.removeIf([&id](const auto& item) { return item.id == id; });
    // The id is recorded even if no item had it, and only once however often it is deleted.
    if (!next.deletedIds.contains(id)) {
        next.deletedIds.append(id);
    }
    return next;
}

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

// Any hexadecimal digits in 8-4-4-4-12 groups pass, in either case; the UUID version is not
// checked. addCustom must therefore create its ids without braces.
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
    // The version has to be a JSON number equal to 1; the string "1" gives the empty
    // configuration.
    if (version == doc->end() || !version->is_number() || version->get<double>() != 1.0) {
        return config;
    }
    // Deleted ids must be read before the items, since the item loop checks against them. They are
    // also kept when the items are missing or not an array.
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
    // Seeding with the built-in names drops a stored custom marker that bears one of them.
    for (const QString& name : builtinNames()) {
        takenNames.insert(name.toLower());
    }
    for (const Json& element : *items) {
        // The limit counts accepted items in text order, before sorting, so an eleventh valid item
        // is dropped even if its sort is the lowest.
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
        // The id is claimed before the name is compared. An item dropped for a duplicate name
        // still blocks later items with its id, whereas one dropped for its colour or length does
        // not.
        acceptedIds.insert(id);
        const QString folded = name.toLower();
        if (takenNames.contains(folded)) {
            continue;
        }
        takenNames.insert(folded);
        QColor opaque = QColor::fromString(color);
        opaque.setAlpha(255);
        bool ok = false;
        const qint64 sort = markerMemberText(element, "sort").trimmed().toLongLong(&ok);
        // Without a readable whole number, the count of items accepted so far stands in: the third
        // accepted item gets 2.
        config.items.append(MindMapNodeMarkerDefinition::custom(opaque, id, name, ok ? sort : config.items.size()));
    }
    // Breaking ties by id makes the order independent of the order in the text.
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
        // Each channel is padded to two digits, so 5 becomes "05"; decode accepts exactly six
        // digits after the "#".
        entry["color"] = JsonUtil::s(QStringLiteral("#%1%2%3")
                                         .arg(item.color.red(), 2, 16, QLatin1Char('0'))
                                         .arg(item.color.green(), 2, 16, QLatin1Char('0'))
                                         .arg(item.color.blue(), 2, 16, QLatin1Char('0'))
                                         .toUpper());
        entry["styleVersion"] = 1;
        // The list order is what gets saved: items with sorts 3, 7, 7 are written as 0, 1, 2.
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
