/*
 * Maps a chapter snapshot to and from JSON, holding the title and text themselves, with chapterId
 * linking it to its chapter.
 */
#pragma once
// One stored snapshot of a chapter.
#include "generated/json/json_fields.h"

class HistoryEntity : public JsonRecord<HistoryEntity> {
public:
    static constexpr const char* typeName = "HistoryEntity";

    // An integer, unlike the text id of ChapterEntity, so the two kinds of id can't stand in for
    // each other.
    Required<qint64, "id"> id; // row number assigned by the history table
    Required<QString, "chapterId"> chapterId;
    Required<QString, "title"> title;
    Required<QString, "content"> content;
    qint64 wordCount = 0;
    qint64 createdAt = 0;
    qint64 updatedAt = 0;

    template <class Self, class V> static void fields(Self& s, const V& v) {
        v("id", s.id);
        v("chapterId", s.chapterId);
        v("title", s.title);
        v("content", s.content);
        v("wordCount", s.wordCount);
        v("createdAt", s.createdAt);
        v("updatedAt", s.updatedAt);
    }
};
