#pragma once
// The reading rules of the archive document. Each part of the archive reads with its own
// messages, and the character part is lenient where the others are strict; the differences
// belong to the format.
#include "extension/json_util.h"

#include <QList>
#include <QString>
#include <QStringList>

namespace BookArchiveRead {

// The messages of one part's strict rules.
struct StrictMessages {
    const char* text;
    const char* number;
    const char* list;
    const char* item;
};

extern const StrictMessages book;
extern const StrictMessages foreshadow;
extern const StrictMessages mindMap;

// The member, or nullptr when the key is absent.
const Json* member(const Json& object, const char* key);

// Absent or null: empty; a JSON string; else the part's text message.
QString strictText(const Json& object, const char* key, const StrictMessages& messages);
// Absent or null: the default; an integer, a non-integral number cut toward zero; else the
// part's number message.
qint64 strictInt(const Json& object, const char* key, qint64 fallback, const StrictMessages& messages);
// A list whose every element is an object. Absent or null: refused when required, else empty.
QList<Json> strictList(const Json& object, const char* key, bool required, const StrictMessages& messages);

// Character part: any value as its text form; absent or null is empty.
QString looseText(const Json& object, const char* key);
// Character part: an integer unchanged, any other value's text form when it parses as an
// integer (white space around it allowed); otherwise, and when absent, the default.
qint64 looseInt(const Json& object, const char* key, qint64 fallback);
// Character part: absent or null gives an empty list; else an array of objects.
QList<Json> looseList(const Json& object, const char* key, const char* listMessage, const char* itemMessage);
// Character part: every element's text form (null becomes "null").
QStringList textList(const Json& object, const char* key);

// The items of a foreshadow or mind-map part: the value must be an object whose
// schemaVersion (the part's integer rule, 0 when absent) is 1; else structureMessage, or
// versionPrefix followed by the number read.
QList<Json> partItems(const Json& part, const char* structureMessage, const char* versionPrefix,
                      bool itemsRequired, const StrictMessages& messages);
Json partJson(qint64 schemaVersion, Json items);

Json texts(const QStringList& list);
Json objects(const QList<Json>& list);

template <typename T> QList<T> readEach(const QList<Json>& objects) {
    QList<T> out;
    out.reserve(objects.size());
    for (const Json& object : objects) {
        out.append(T::fromJson(object));
    }
    return out;
}

template <typename T> Json writeEach(const QList<T>& records) {
    Json out = Json::array();
    for (const T& record : records) {
        out.push_back(record.toJson());
    }
    return out;
}

} // namespace BookArchiveRead
