#pragma once
// The mind-map part of a book archive. Each document is kept as text; its node bindings name
// their targets by archive ref ("targetRef") instead of id.
#include "extension/json_util.h"

#include <QList>
#include <QString>

struct BookArchiveMindMapItemData {
    QString title;
    QString documentJson;
    qint64 sort = 0;

    static BookArchiveMindMapItemData fromJson(const Json& json);
    Json toJson() const;
    bool operator==(const BookArchiveMindMapItemData&) const = default;
};

struct BookArchiveMindMapData {
    qint64 schemaVersion = 1;
    QList<BookArchiveMindMapItemData> items;

    // Absent or null gives the empty part. Throws BookFormatException.
    static BookArchiveMindMapData fromJson(Json* json);
    Json toJson() const;
    bool operator==(const BookArchiveMindMapData&) const = default;
};
