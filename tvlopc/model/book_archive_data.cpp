/*
 * Converts a whole book between its archive JSON and structs, and hands the character, foreshadow
 * and mind-map parts to their own readers. BookArchiveData::fromJson checks the structure and
 * version, reads the outlines, chapters and volumes under the strict rules, and then makes sure
 * that outlines and body text have not been mixed. Outlines and chapters share one record type,
 * told apart by its type number. The first broken rule throws, so a caller never receives a
 * half-read book.
 */
#include "model/book_archive_data.h"

#include "model/book_archive_read_rules.h"
#include "model/book_format_exception.h"

#include <algorithm>

namespace {

[[noreturn]] void failBookPart(const char* message) {
    throw BookFormatException(QString::fromUtf8(message));
}

// The list is required: an absent or null one is refused, while an empty array is fine and gives
// an empty list.
QList<BookArchiveChapterData> archiveChapterList(Json& json, const char* key) {
    return BookArchiveRead::readEach<BookArchiveChapterData>(
        BookArchiveRead::strictList(json, key, true, BookArchiveRead::book));
}

} // namespace

BookArchiveChapterData BookArchiveChapterData::fromJson(const Json& json) {
    BookArchiveChapterData out;
    // An absent type reads as 0, chapter text, so a body chapter may leave it out.
    out.type = BookArchiveRead::strictInt(json, "type", 0, BookArchiveRead::book);
    if (out.type < 0 || out.type > 6) {
        failBookPart("书籍归档章节类型无效");
    }
    out.title = BookArchiveRead::strictText(json, "title", BookArchiveRead::book);
    out.content = BookArchiveRead::strictText(json, "content", BookArchiveRead::book);
    out.sort = BookArchiveRead::strictInt(json, "sort", 0, BookArchiveRead::book);
    return out;
}

Json BookArchiveChapterData::toJson() const {
    Json out = Json::object();
    out["title"] = JsonUtil::s(title);
    out["content"] = JsonUtil::s(content);
    out["type"] = type;
    out["sort"] = sort;
    return out;
}

BookArchiveVolumeData BookArchiveVolumeData::fromJson(Json& json) {
    BookArchiveVolumeData out;
    out.title = BookArchiveRead::strictText(json, "title", BookArchiveRead::book);
    out.sort = BookArchiveRead::strictInt(json, "sort", 0, BookArchiveRead::book);
    // Moves the chapters out of the volume's JSON, which is why the volume is passed mutable.
    out.chapters = archiveChapterList(json, "chapters");
    return out;
}

Json BookArchiveVolumeData::toJson() const {
    Json out = Json::object();
    out["title"] = JsonUtil::s(title);
    out["sort"] = sort;
    out["chapters"] = BookArchiveRead::writeEach(chapters);
    return out;
}

// Taken by value because the lists are moved out of it; a caller that passes a copy keeps its own
// document whole.
BookArchiveData BookArchiveData::fromJson(Json json) {
    if (!json.is_object()) {
        failBookPart("书籍归档数据结构无效");
    }
    // Read before the other fields, so a document of another version is refused for its version
    // and not for a field that differs. An absent version reads as 0 and fails.
    const qint64 version = BookArchiveRead::strictInt(json, "schemaVersion", 0, BookArchiveRead::book);
    if (version != 1) {
        throw BookFormatException(QStringLiteral("不支持的书籍归档版本: ") + QString::number(version));
    }
    BookArchiveData out;
    out.outlines = archiveChapterList(json, "outlines");
    out.chapters = archiveChapterList(json, "chapters");
    out.volumes = BookArchiveRead::readEach<BookArchiveVolumeData>(
        BookArchiveRead::strictList(json, "volumes", true, BookArchiveRead::book));
    for (const auto& outline : out.outlines) {
        // The chapter reader allows 0 to 6, so 0 has to be ruled out here. An outline without a
        // type reads as 0 and is refused too.
        if (outline.type == 0) {
            failBookPart("书籍归档大纲类型无效");
        }
    }
    auto allText = [](const QList<BookArchiveChapterData>& list) {
        // True for an empty list, so a book or volume without chapters passes.
        return std::all_of(list.begin(), list.end(), [](const auto& c) { return c.type == 0; });
    };
    bool bodyOnly = allText(out.chapters);
    // Chapters inside volumes follow the same rule as loose ones: a single type 3 in one volume
    // refuses the book.
    for (const auto& volume : out.volumes) {
        bodyOnly = bodyOnly && allText(volume.chapters);
    }
    if (!bodyOnly) {
        failBookPart("书籍归档正文类型无效");
    }
    out.coverPreset = BookArchiveRead::strictText(json, "coverPreset", BookArchiveRead::book);
    out.name = BookArchiveRead::strictText(json, "name", BookArchiveRead::book);
    out.author = BookArchiveRead::strictText(json, "author", BookArchiveRead::book);
    out.tag = BookArchiveRead::strictText(json, "tag", BookArchiveRead::book);
    out.quickInput = BookArchiveRead::strictText(json, "quickInput", BookArchiveRead::book);
    out.mindMapMarkerJson = BookArchiveRead::strictText(json, "mindMapMarkerJson", BookArchiveRead::book);
    Json* characters = BookArchiveRead::member(json, "characterData");
    // This part is mandatory, unlike the two below, which take a null pointer or null value as
    // empty. The test also guards the dereference that follows.
    if (characters == nullptr || !characters->is_object()) {
        failBookPart("角色归档数据结构无效");
    }
    out.characterData = BookArchiveCharacterData::fromJson(*characters);
    // member() gives nullptr for an absent key, and the reader turns that into an empty part.
    out.foreshadowData = BookArchiveForeshadowData::fromJson(BookArchiveRead::member(json, "foreshadowData"));
    out.mindMapData = BookArchiveMindMapData::fromJson(BookArchiveRead::member(json, "mindMapData"));
    return out;
}

Json BookArchiveData::toJson() const {
    Json out = Json::object();
    out["schemaVersion"] = schemaVersion;
    out["coverPreset"] = JsonUtil::s(coverPreset);
    out["name"] = JsonUtil::s(name);
    out["author"] = JsonUtil::s(author);
    out["tag"] = JsonUtil::s(tag);
    out["quickInput"] = JsonUtil::s(quickInput);
    out["mindMapMarkerJson"] = JsonUtil::s(mindMapMarkerJson);
    out["outlines"] = BookArchiveRead::writeEach(outlines);
    out["chapters"] = BookArchiveRead::writeEach(chapters);
    out["volumes"] = BookArchiveRead::writeEach(volumes);
    out["characterData"] = characterData.toJson();
    out["foreshadowData"] = foreshadowData.toJson();
    out["mindMapData"] = mindMapData.toJson();
    return out;
}
