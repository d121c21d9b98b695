#pragma once
// One row of writing statistics, or the sum of one day's rows.
#include "generated/json/json_fields.h"

#include <QDate>

class StatisticEntity : public JsonRecord<StatisticEntity> {
public:
    static constexpr const char* typeName = "StatisticEntity";

    Required<QString, "id"> id;
    qint64 userId = 0;
    qint64 inputSeconds = 0;             // the older measure of input time
    std::optional<qint64> timingVersion; // 1 = the three timing fields are valid
    std::optional<qint64> sessionSeconds;
    std::optional<qint64> idleSeconds;
    qint64 inputWordCount = 0;
    qint64 usn = 0;
    qint64 dirty = 0;
    qint64 createdAt = 0;
    qint64 updatedAt = 0;

    // Local.
    bool mixedTiming = false;     // a sum that includes rows without valid version-1 timing
    Required<QDate, "day"> day;    // the day of a daily sum, set by the code that groups rows

    template <class Self, class V> static void fields(Self& s, const V& v) {
        v("id", s.id);
        v("userId", s.userId);
        v("inputSeconds", s.inputSeconds);
        v("timingVersion", s.timingVersion);
        v("sessionSeconds", s.sessionSeconds);
        v("idleSeconds", s.idleSeconds);
        v("inputWordCount", s.inputWordCount);
        v("usn", s.usn);
        v("dirty", s.dirty);
        v("createdAt", s.createdAt);
        v("updatedAt", s.updatedAt);
    }

    // Session minus idle seconds when the row has valid version-1 timing, else null.
    std::optional<qint64> focusSeconds() const {
        if (timingVersion == 1 && sessionSeconds && idleSeconds && *sessionSeconds >= 0 &&
            *idleSeconds >= 0 && *sessionSeconds >= *idleSeconds) {
            return *sessionSeconds - *idleSeconds;
        }
        return std::nullopt;
    }
};
