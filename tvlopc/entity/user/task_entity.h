#pragma once
// A points task of the account.
#include "generated/json/json_fields.h"

class TaskEntity : public JsonRecord<TaskEntity> {
public:
    static constexpr const char* typeName = "TaskEntity";

    QString taskName;
    QString taskCode;
    QString triggerCode;
    QString taskType;
    QString jumpTarget;
    QString jumpParams;
    qint64 awardGold = 0;
    qint64 currentCount = 0;
    qint64 count = 0;
    bool redDotRemind = false;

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

    bool shouldShowRedDot() const { return redDotRemind && currentCount != count; }
};
