#pragma once
// The character part of a book archive: groups, characters and relations linked by
// archive-local refs. Aliases and attributes travel as the objects the character row stores.
#include "extension/json_util.h"

#include <QList>
#include <QString>
#include <QStringList>

struct BookArchiveCharacterGroupData {
    QString ref;
    QString name;
    qint64 sort = 0;

    static BookArchiveCharacterGroupData fromJson(const Json& json);
    Json toJson() const;
    bool operator==(const BookArchiveCharacterGroupData&) const = default;
};

struct BookArchiveCharacterItemData {
    QString ref;
    QString groupRef; // empty = no group
    QString name;
    QList<Json> aliases;
    QString summary;
    QStringList tags;
    QList<Json> attributes;
    qint64 outlineIndex = -1; // position in the archive's outlines; -1 = none
    QString highlightColor;
    qint64 sort = 0;

    // Takes its alias and attribute objects out of json.
    static BookArchiveCharacterItemData fromJson(Json& json);
    Json toJson() const;
    bool operator==(const BookArchiveCharacterItemData&) const = default;
};

struct BookArchiveCharacterRelationData {
    QString characterARef;
    QString characterBRef;
    QString aToBLabel;
    QString bToALabel;
    QString description;
    QString color;

    static BookArchiveCharacterRelationData fromJson(const Json& json);
    Json toJson() const;
    bool operator==(const BookArchiveCharacterRelationData&) const = default;
};

struct BookArchiveCharacterData {
    qint64 schemaVersion = 1;
    QList<BookArchiveCharacterGroupData> groups;
    QList<BookArchiveCharacterItemData> characters;
    QList<BookArchiveCharacterRelationData> relations;

    // Throws BookFormatException; ends with the reference check.
    // Takes its lists out of json.
    static BookArchiveCharacterData fromJson(Json& json);
    Json toJson() const;
    bool operator==(const BookArchiveCharacterData&) const = default;

    void _validateReferences() const;
};
