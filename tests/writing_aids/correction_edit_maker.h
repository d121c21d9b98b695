#pragma once
// One suggestion of the proofreading server, as the tests write them.
#include "entity/correction/correction_edit_entity.h"

inline CorrectionEditEntity correctionEdit(const char* id, qint64 start, qint64 end, const QString& original,
                                           const QString& replacement) {
    CorrectionEditEntity e;
    e.id = QString::fromUtf8(id);
    e.start = start;
    e.end = end;
    e.original = original;
    e.replacement = replacement;
    return e;
}
