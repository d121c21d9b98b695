/*
 * Converts the character part of a book archive between JSON and its structs. Reading goes through
 * the loose rules, which accept many forms of a single value but insist that lists are arrays and
 * that groups, characters and relations are objects. BookArchiveCharacterData::fromJson checks the
 * version, reads the three lists, then checks that the refs between them hold. Reading moves the
 * lists out of the JSON it is given, so the same value cannot be read twice. Writing runs no
 * checks.
 */
#include "model/book_archive_character_data.h"

#include "model/book_archive_read_rules.h"
#include "model/book_format_exception.h"

#include <QSet>

namespace {

// Marked noreturn because it always throws; the literals are UTF-8, hence the conversion.
[[noreturn]] void failCharacterPart(const char* message) {
    throw BookFormatException(QString::fromUtf8(message));
}

Json::array_t characterPartList(Json& json, const char* key) {
    return BookArchiveRead::looseList(json, key, "角色归档列表无效", "角色归档条目无效");
}

// Used for aliases and attributes, whose objects are kept as raw JSON: their inner members are
// neither read nor checked here, so they survive a read and write unchanged.
QList<Json> characterObjectList(Json& json, const char* key) {
    return BookArchiveRead::takeEach(
        BookArchiveRead::looseList(json, key, "角色归档对象列表无效", "角色归档对象无效"));
}

} // namespace

BookArchiveCharacterGroupData BookArchiveCharacterGroupData::fromJson(const Json& json) {
    BookArchiveCharacterGroupData out;
    out.ref = BookArchiveRead::looseText(json, "ref");
    out.name = BookArchiveRead::looseText(json, "name");
    out.sort = BookArchiveRead::looseInt(json, "sort", 0);
    return out;
}

Json BookArchiveCharacterGroupData::toJson() const {
    return Json{{"ref", JsonUtil::s(ref)}, {"name", JsonUtil::s(name)}, {"sort", sort}};
}

BookArchiveCharacterItemData BookArchiveCharacterItemData::fromJson(Json& json) {
    BookArchiveCharacterItemData out;
    out.ref = BookArchiveRead::looseText(json, "ref");
    out.groupRef = BookArchiveRead::looseText(json, "groupRef");
    out.name = BookArchiveRead::looseText(json, "name");
    // Aliases and attributes are moved out of the JSON, which is why this overload needs it
    // mutable; tags are converted to new strings instead.
    out.aliases = characterObjectList(json, "aliases");
    out.summary = BookArchiveRead::looseText(json, "summary");
    out.tags = BookArchiveRead::textList(json, "tags");
    out.attributes = characterObjectList(json, "attributes");
    // Text that holds an integer counts too: "3" gives 3, while "abc" or an absent member gives
    // -1, meaning no outline.
    out.outlineIndex = BookArchiveRead::looseInt(json, "outlineIndex", -1);
    out.highlightColor = BookArchiveRead::looseText(json, "highlightColor");
    out.sort = BookArchiveRead::looseInt(json, "sort", 0);
    return out;
}

Json BookArchiveCharacterItemData::toJson() const {
    Json out = Json::object();
    out["ref"] = JsonUtil::s(ref);
    out["groupRef"] = JsonUtil::s(groupRef);
    out["name"] = JsonUtil::s(name);
    out["aliases"] = BookArchiveRead::objects(aliases);
    out["summary"] = JsonUtil::s(summary);
    out["tags"] = BookArchiveRead::texts(tags);
    out["attributes"] = BookArchiveRead::objects(attributes);
    out["outlineIndex"] = outlineIndex;
    out["highlightColor"] = JsonUtil::s(highlightColor);
    out["sort"] = sort;
    return out;
}

BookArchiveCharacterRelationData BookArchiveCharacterRelationData::fromJson(const Json& json) {
    BookArchiveCharacterRelationData out;
    out.characterARef = BookArchiveRead::looseText(json, "characterARef");
    out.characterBRef = BookArchiveRead::looseText(json, "characterBRef");
    out.aToBLabel = BookArchiveRead::looseText(json, "aToBLabel");
    out.bToALabel = BookArchiveRead::looseText(json, "bToALabel");
    out.description = BookArchiveRead::looseText(json, "description");
    out.color = BookArchiveRead::looseText(json, "color");
    return out;
}

Json BookArchiveCharacterRelationData::toJson() const {
    Json out = Json::object();
    out["characterARef"] = JsonUtil::s(characterARef);
    out["characterBRef"] = JsonUtil::s(characterBRef);
    out["aToBLabel"] = JsonUtil::s(aToBLabel);
    out["bToALabel"] = JsonUtil::s(bToALabel);
    out["description"] = JsonUtil::s(description);
    out["color"] = JsonUtil::s(color);
    return out;
}

BookArchiveCharacterData BookArchiveCharacterData::fromJson(Json& json) {
    if (!json.is_object()) {
        failCharacterPart("角色归档数据结构无效");
    }
    // The loose rule applies to the version as well: the text "1" is accepted, while a missing
    // version reads as 0 and is refused.
    const qint64 version = BookArchiveRead::looseInt(json, "schemaVersion", 0);
    if (version != 1) {
        throw BookFormatException(QStringLiteral("不支持的角色归档版本: ") + QString::number(version));
    }
    BookArchiveCharacterData out;
    // Checked before any field is read: one element that is not an object refuses the whole list.
    out.groups = BookArchiveRead::readEach<BookArchiveCharacterGroupData>(characterPartList(json, "groups"));
    out.characters =
        BookArchiveRead::readEach<BookArchiveCharacterItemData>(characterPartList(json, "characters"));
    out.relations =
        BookArchiveRead::readEach<BookArchiveCharacterRelationData>(characterPartList(json, "relations"));
    // Has to come last: characters point at groups and relations point at characters, so all three
    // lists must be filled.
    out._validateReferences();
    return out;
}

Json BookArchiveCharacterData::toJson() const {
    Json out = Json::object();
    out["schemaVersion"] = schemaVersion;
    out["groups"] = BookArchiveRead::writeEach(groups);
    out["characters"] = BookArchiveRead::writeEach(characters);
    out["relations"] = BookArchiveRead::writeEach(relations);
    return out;
}

void BookArchiveCharacterData::_validateReferences() const {
    // Collected before the characters are visited, so the order of the groups in the archive does
    // not matter.
    QSet<QString> groupRefs;
    for (const auto& group : groups) {
        // Refs are the link targets, so an empty or repeated one would leave a link unclear: two
        // groups both named g0 fail at the second.
        if (group.ref.isEmpty() || groupRefs.contains(group.ref)) {
            failCharacterPart("角色分组引用无效");
        }
        groupRefs.insert(group.ref);
    }
    QSet<QString> characterRefs;
    for (const auto& character : characters) {
        if (character.ref.isEmpty() || characterRefs.contains(character.ref)) {
            failCharacterPart("角色引用无效");
        }
        characterRefs.insert(character.ref);
        // An empty groupRef means no group and passes; any other value must name a group of this
        // archive.
        if (!character.groupRef.isEmpty() && !groupRefs.contains(character.groupRef)) {
            failCharacterPart("角色分组引用缺失");
        }
        // The outlines belong to the book and are not at hand here, so the lower bound alone is
        // tested: -1 passes, -2 fails.
        if (character.outlineIndex < -1) {
            failCharacterPart("角色大纲引用无效");
        }
    }
    for (const auto& relation : relations) {
        // An empty ref fails as well, since no empty ref gets into the set. A character cannot be
        // related to itself.
        if (!characterRefs.contains(relation.characterARef) ||
            !characterRefs.contains(relation.characterBRef) ||
            relation.characterARef == relation.characterBRef) {
            failCharacterPart("角色关系引用无效");
        }
    }
}
