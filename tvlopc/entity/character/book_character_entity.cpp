/*
 * Converts a character's JSON texts to lists and back, and derives the names to search for from
 * its name and aliases. Decoding happens anew on each call, so a setter's new text shows at once.
 */
#include "entity/character/book_character_entity.h"

QList<Json> BookCharacterEntity::decodeMapList(const QString& text) {
    QList<Json> out;
    std::optional<Json> decoded = JsonUtil::tryParse(text);
    if (!decoded || !decoded->is_array()) {
        return out;
    }
    // Elements that aren't objects are dropped, so storing a decoded list again loses them for
    // good.
    for (const Json& element : *decoded) {
        if (element.is_object()) {
            out.append(element);
        }
    }
    return out;
}

QStringList BookCharacterEntity::tags() const {
    QStringList out;
    std::optional<Json> decoded = JsonUtil::tryParse(tagsJson);
    if (!decoded || !decoded->is_array()) {
        return out;
    }
    for (const Json& element : *decoded) {
        QString text = JsonConvert::textForm(element);
        // Trimming serves the blank test alone: "  " is dropped, while " hero " is kept with its
        // spaces.
        if (!text.trimmed().isEmpty()) {
            out.append(text);
        }
    }
    return out;
}

namespace {

template <class L> QString encodeList(const L& list) {
    Json array = Json::array();
    for (const auto& e : list) {
        array.push_back(JsonFields::writeValue(e));
    }
    return JsonUtil::dumpQ(array);
}

} // namespace

void BookCharacterEntity::setAliases(const QList<Json>& list) {
    aliasesJson = encodeList(list);
}
void BookCharacterEntity::setTags(const QStringList& list) {
    tagsJson = encodeList(list);
}
void BookCharacterEntity::setAttributes(const QList<Json>& list) {
    attributesJson = encodeList(list);
}

QStringList BookCharacterEntity::enabledMentionNames() const {
    // With name " Ann " and aliases "Ann", "Bo" and a disabled "Cy", the result is "Ann", "Bo".
    QStringList names{name.trimmed()};
    for (const Json& alias : aliases()) {
        auto nameIt = alias.find("name");
        const QString aliasName =
            nameIt == alias.end() || nameIt->is_null() ? QString() : JsonConvert::textForm(*nameIt).trimmed();
        auto matchIt = alias.find("enableMatch");
        // An alias is off just for a literal false; a missing or non-boolean flag leaves it on.
        const bool disabled = matchIt != alias.end() && matchIt->is_boolean() && !matchIt->get<bool>();
        if (!disabled && !aliasName.isEmpty() && !names.contains(aliasName)) {
            names.append(aliasName);
        }
    }
    // A blank name put an empty entry first; it goes here, so the aliases can stand alone.
    names.removeAll(QString());
    return names;
}
