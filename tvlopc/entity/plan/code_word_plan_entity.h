#pragma once
// One revision of a word-count plan. Revisions of one plan share a series id; an ended
// revision (status 2, end date set) keeps its targets for the statistics.
#include "generated/json/json_fields.h"

class CodeWordPlanEntity : public JsonRecord<CodeWordPlanEntity> {
public:
    static constexpr const char* typeName = "CodeWordPlanEntity";

    Required<QString, "id"> id;
    qint64 userId = 0;
    QString seriesId;
    qint64 revision = 1;
    qint64 cycleType = 2; // 1 = weekly; anything else = monthly
    qint64 dailyTarget = 2000;
    qint64 cycleTargetMode = 1; // 1 = automatic cycle target; else set by hand
    qint64 cycleTarget = 60000;
    QString effectiveDate; // date key yyyy-MM-dd
    QString endDate;       // date key; empty = open-ended
    qint64 status = 1;     // 1 = active, 2 = ended
    qint64 usn = 0;
    qint64 dirty = 0;
    qint64 createdAt = 0;
    qint64 updatedAt = 0;

    template <class Self, class V> static void fields(Self& s, const V& v) {
        v("id", s.id);
        v("userId", s.userId);
        v("seriesId", s.seriesId);
        v("revision", s.revision);
        v("cycleType", s.cycleType);
        v("dailyTarget", s.dailyTarget);
        v("cycleTargetMode", s.cycleTargetMode);
        v("cycleTarget", s.cycleTarget);
        v("effectiveDate", s.effectiveDate);
        v("endDate", s.endDate);
        v("status", s.status);
        v("usn", s.usn);
        v("dirty", s.dirty);
        v("createdAt", s.createdAt);
        v("updatedAt", s.updatedAt);
    }

    bool isActive() const { return status == 1; }
    bool isAutoTarget() const { return cycleTargetMode == 1; }
};
