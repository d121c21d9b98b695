#pragma once
// Whether this device's active word-count plan and the account's plan in the cloud disagree
// (the local plan always comes first).
#include "entity/plan/code_word_plan_entity.h"

class CodeWordPlanConflictUtil {
public:
    // Different ids conflict; the same plan conflicts only when the cloud copy is newer and
    // one of its targets, dates or status differs.
    static bool hasConflict(const CodeWordPlanEntity& local, const CodeWordPlanEntity& cloud);
};
