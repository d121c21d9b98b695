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

// What one archive document may hold, checked while it is parsed: a few kilobytes of gzip
// must not inflate into more records than memory can take. The lists of a name count
// together ("chapters": loose and in volumes; "items": foreshadows and mind maps).
JsonUtil::ParseLimits documentLimits();

// The member, or nullptr when the key is absent.
const Json* member(const Json& object, const char* key);
Json* member(Json& object, const char* key);

// Absent or null: empty; a JSON string; else the part's text message.
QString strictText(const Json& object, const char* key, const StrictMessages& messages);
// Absent or null: the default; an integer, a non-integral number cut toward zero; else the
// part's number message.
qint64 strictInt(const Json& object, const char* key, qint64 fallback, const StrictMessages& messages);
// A list whose every element is an object, moved out of the object. Absent or null: refused
// when required, else empty.
Json::array_t strictList(Json& object, const char* key, bool required, const StrictMessages& messages);

// Character part: any value as its text form; absent or null is empty.
QString looseText(const Json& object, const char* key);
// Character part: an integer unchanged, any other value's text form when it parses as an
// integer (white space around it allowed); otherwise, and when absent, the default.
qint64 looseInt(const Json& object, const char* key, qint64 fallback);
// Character part: absent or null gives an empty list; else an array of objects, moved out.
Json::array_t looseList(Json& object, const char* key, const char* listMessage, const char* itemMessage);
// Character part: every element's text form (null becomes "null").
QStringList textList(const Json& object, const char* key);

// The items of a foreshadow or mind-map part: the value must be an object whose
// schemaVersion (the part's integer rule, 0 when absent) is 1; else structureMessage, or
// versionPrefix followed by the number read.
Json::array_t partItems(Json& part, const char* structureMessage, const char* versionPrefix,
                        bool itemsRequired, const StrictMessages& messages);
Json partJson(qint64 schemaVersion, Json items);

Json texts(const QStringList& list);
Json objects(const QList<Json>& list);

// One record per element; each element is released once read, so that the document and its
// records are not held whole side by side.
template <typename T> QList<T> readEach(Json::array_t objects) {
    QList<T> out;
    out.reserve(static_cast<qsizetype>(objects.size()));
    for (Json& object : objects) {
        out.append(T::fromJson(object));
        object = Json();
    }
    return out;
}

// The elements themselves, moved.
QList<Json> takeEach(Json::array_t objects);

template <typename T> Json writeEach(const QList<T>& records) {
    Json out = Json::array();
    for (const T& record : records) {
        out.push_back(record.toJson());
    }
    return out;
}

} // namespace BookArchiveRead
