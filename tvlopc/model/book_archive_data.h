#pragma once
// One book as the archive document carries it: the book's own fields, its outline items,
// loose chapters and volumes, and the character, foreshadow and mind-map parts. No database
// ids: parts link by archive-local refs (c0, v0c1, o0, g0).
#include "model/book_archive_character_data.h"
#include "model/book_archive_foreshadow_data.h"
#include "model/book_archive_mind_map_data.h"

struct BookArchiveChapterData {
    QString title;
    QString content;
    qint64 type = 0; // 0 = chapter text, 1 to 6 = an outline kind
    qint64 sort = 0;

    static BookArchiveChapterData fromJson(const Json& json);
    Json toJson() const;
    bool operator==(const BookArchiveChapterData&) const = default;
};

struct BookArchiveVolumeData {
    QString title;
    qint64 sort = 0;
    QList<BookArchiveChapterData> chapters;

    // Takes its chapter list out of json.
    static BookArchiveVolumeData fromJson(Json& json);
    Json toJson() const;
    bool operator==(const BookArchiveVolumeData&) const = default;
};

struct BookArchiveData {
    qint64 schemaVersion = 1;
    QString coverPreset;
    QString name;
    QString author;
    QString tag;
    QString quickInput;
    QString mindMapMarkerJson;
    QList<BookArchiveChapterData> outlines;
    QList<BookArchiveChapterData> chapters;
    QList<BookArchiveVolumeData> volumes;
    BookArchiveCharacterData characterData;
    BookArchiveForeshadowData foreshadowData;
    BookArchiveMindMapData mindMapData;

    // Throws BookFormatException with the message of the first broken rule. Reading consumes
    // the document: pass it moved where it is not needed again.
    static BookArchiveData fromJson(Json json);
    Json toJson() const;
    bool operator==(const BookArchiveData&) const = default;
};
