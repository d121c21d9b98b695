#pragma once
// The result of a proofreading task.
#include "entity/correction/correction_edit_entity.h"

class CorrectionResultEntity : public JsonRecord<CorrectionResultEntity> {
public:
    static constexpr const char* typeName = "CorrectionResultEntity";

    QString taskId;
    QString chapterId;
    QString originalHash;
    QString offsetEncoding;            // "UTF16" is the only encoding the client applies
    QList<CorrectionEditEntity> edits; // one bad element empties the list

    template <class Self, class V> static void fields(Self& s, const V& v) {
        v("taskId", s.taskId);
        v("chapterId", s.chapterId);
        v("originalHash", s.originalHash);
        v("offsetEncoding", s.offsetEncoding);
        v("edits", s.edits);
    }
};
