/*
 * Converts the mind-map part of a book archive between JSON and structs under the strict rules,
 * with an absent or null part read as empty.
 */
#include "model/book_archive_mind_map_data.h"

#include "model/book_archive_read_rules.h"

BookArchiveMindMapItemData BookArchiveMindMapItemData::fromJson(const Json& json) {
    BookArchiveMindMapItemData out;
    out.title = BookArchiveRead::strictText(json, "title", BookArchiveRead::mindMap);
    // Only checked to be a string: the document inside is not parsed here, so broken JSON in it
    // passes.
    out.documentJson = BookArchiveRead::strictText(json, "documentJson", BookArchiveRead::mindMap);
    out.sort = BookArchiveRead::strictInt(json, "sort", 0, BookArchiveRead::mindMap);
    return out;
}

Json BookArchiveMindMapItemData::toJson() const {
    Json out = Json::object();
    out["title"] = JsonUtil::s(title);
    out["documentJson"] = JsonUtil::s(documentJson);
    out["sort"] = sort;
    return out;
}

BookArchiveMindMapData BookArchiveMindMapData::fromJson(Json* json) {
    if (json == nullptr || json->is_null()) {
        return {};
    }
    BookArchiveMindMapData out;
    // The true makes the item list mandatory: {"schemaVersion": 1} is refused here, though the
    // foreshadow part accepts it.
    out.items = BookArchiveRead::readEach<BookArchiveMindMapItemData>(BookArchiveRead::partItems(
        *json, "脑图归档数据结构无效", "不支持的脑图归档版本: ", true, BookArchiveRead::mindMap));
    return out;
}

Json BookArchiveMindMapData::toJson() const {
    return BookArchiveRead::partJson(schemaVersion, BookArchiveRead::writeEach(items));
}
