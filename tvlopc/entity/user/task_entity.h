#pragma once
// A points task of the account.
#include "generated/json/json_fields.h"

class TaskEntity : public JsonRecord<TaskEntity> {
public:
    static constexpr const char* typeName = "TaskEntity";

    std::optional<QString> taskName;
    std::optional<QString> taskCode;
    std::optional<QString> triggerCode;
    std::optional<QString> taskType; // "1" daily, "2" one-time
    std::optional<QString> jumpTarget;
    std::optional<QString> jumpParams; // a JSON object as text
    std::optional<qint64> awardGold;
    std::optional<qint64> currentCount;
    std::optional<qint64> count;
    std::optional<bool> redDotRemind;

    template <class Self, class V> static void fields(Self& s, const V& v) {
        v("taskName", s.taskName);
        v("taskCode", s.taskCode);
        v("triggerCode", s.triggerCode);
        v("taskType", s.taskType);
        v("jumpTarget", s.jumpTarget);
        v("jumpParams", s.jumpParams);
        v("awardGold", s.awardGold);
        v("currentCount", s.currentCount);
        v("count", s.count);
        v("redDotRemind", s.redDotRemind);
    }

    // Asked for and not done: two missing counts are equal, a missing one differs from a number.
    bool shouldShowRedDot() const { return redDotRemind == true && currentCount != count; }
};
