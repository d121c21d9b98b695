/*
 * Converts the foreshadow part of a book archive between JSON and structs, using the strict rules
 * with this part's own messages. The part as a whole may be absent, but once present it needs a
 * supported version. Items are then read one by one, and absent or null fields fall back to the
 * struct's defaults.
 */
#include "model/book_archive_foreshadow_data.h"

#include "model/book_archive_read_rules.h"

BookArchiveForeshadowItemData BookArchiveForeshadowItemData::fromJson(const Json& json) {
    const BookArchiveRead::StrictMessages& m = BookArchiveRead::foreshadow;
    BookArchiveForeshadowItemData out;
    out.title = BookArchiveRead::strictText(json, "title", m);
    out.note = BookArchiveRead::strictText(json, "note", m);
    // Any integer is accepted; no range is checked here.
    out.status = BookArchiveRead::strictInt(json, "status", 0, m);
    out.plantChapterRef = BookArchiveRead::strictText(json, "plantChapterRef", m);
    out.plantText = BookArchiveRead::strictText(json, "plantText", m);
    // Falls back to -1, not 0, so a missing hint stays distinct from an offset of 0. The payoff
    // hint does the same.
    out.plantOffsetHint = BookArchiveRead::strictInt(json, "plantOffsetHint", -1, m);
    out.plantPrefix = BookArchiveRead::strictText(json, "plantPrefix", m);
    out.plantSuffix = BookArchiveRead::strictText(json, "plantSuffix", m);
    out.payoffChapterRef = BookArchiveRead::strictText(json, "payoffChapterRef", m);
    out.payoffText = BookArchiveRead::strictText(json, "payoffText", m);
    out.payoffOffsetHint = BookArchiveRead::strictInt(json, "payoffOffsetHint", -1, m);
    out.payoffPrefix = BookArchiveRead::strictText(json, "payoffPrefix", m);
    out.payoffSuffix = BookArchiveRead::strictText(json, "payoffSuffix", m);
    out.completedAt = BookArchiveRead::strictInt(json, "completedAt", 0, m);
    return out;
}

Json BookArchiveForeshadowItemData::toJson() const {
    Json out = Json::object();
    out["title"] = JsonUtil::s(title);
    out["note"] = JsonUtil::s(note);
    out["status"] = status;
    out["plantChapterRef"] = JsonUtil::s(plantChapterRef);
    out["plantText"] = JsonUtil::s(plantText);
    out["plantOffsetHint"] = plantOffsetHint;
    out["plantPrefix"] = JsonUtil::s(plantPrefix);
    out["plantSuffix"] = JsonUtil::s(plantSuffix);
    out["payoffChapterRef"] = JsonUtil::s(payoffChapterRef);
    out["payoffText"] = JsonUtil::s(payoffText);
    out["payoffOffsetHint"] = payoffOffsetHint;
    out["payoffPrefix"] = JsonUtil::s(payoffPrefix);
    out["payoffSuffix"] = JsonUtil::s(payoffSuffix);
    out["completedAt"] = completedAt;
    return out;
}

BookArchiveForeshadowData BookArchiveForeshadowData::fromJson(Json* json) {
    // Tested before anything is dereferenced; the empty result still carries schemaVersion 1, so
    // it can be written back and read again.
    if (json == nullptr || json->is_null()) {
        return {};
    }
    BookArchiveForeshadowData out;
    // The false makes the item list optional: {"schemaVersion": 1} gives no items, whereas {}
    // reads as version 0 and throws.
    out.items = BookArchiveRead::readEach<BookArchiveForeshadowItemData>(BookArchiveRead::partItems(
        *json, "伏笔归档数据结构无效", "不支持的伏笔归档版本: ", false, BookArchiveRead::foreshadow));
    return out;
}

Json BookArchiveForeshadowData::toJson() const {
    return BookArchiveRead::partJson(schemaVersion, BookArchiveRead::writeEach(items));
}
