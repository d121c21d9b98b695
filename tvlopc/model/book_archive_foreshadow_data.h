#pragma once
// The foreshadow part of a book archive; anchors name their chapters by chapter ref.
#include "extension/json_util.h"

#include <QList>
#include <QString>

struct BookArchiveForeshadowItemData {
    QString title;
    QString note;
    qint64 status = 0;
    QString plantChapterRef;
    QString plantText;
    qint64 plantOffsetHint = -1;
    QString plantPrefix;
    QString plantSuffix;
    QString payoffChapterRef;
    QString payoffText;
    qint64 payoffOffsetHint = -1;
    QString payoffPrefix;
    QString payoffSuffix;
    qint64 completedAt = 0;

    static BookArchiveForeshadowItemData fromJson(const Json& json);
    Json toJson() const;
    bool operator==(const BookArchiveForeshadowItemData&) const = default;
};

struct BookArchiveForeshadowData {
    qint64 schemaVersion = 1;
    QList<BookArchiveForeshadowItemData> items;

    // Absent or null (nullptr or a null value) gives the empty part. Throws BookFormatException.
    static BookArchiveForeshadowData fromJson(Json* json);
    Json toJson() const;
    bool operator==(const BookArchiveForeshadowData&) const = default;
};
