#pragma once
// Whether this device's active word-count plan and the account's plan in the cloud disagree,
// and what each choice of the writer makes of the two records (the local plan always comes
// first). The records change in memory only; the caller writes them.
#include "entity/plan/code_word_plan_entity.h"

#include <QDateTime>

class CodeWordPlanConflictUtil {
public:
    // Different ids conflict; the same plan conflicts only when the cloud copy is newer and
    // one of its targets, dates or status differs.
    static bool hasConflict(const CodeWordPlanEntity& local, const CodeWordPlanEntity& cloud);
    // The local plan continues. The same plan only takes the cloud usn; otherwise the cloud
    // plan ends the day before the local plan took effect in the same series, else yesterday.
    static void applyLocalChoice(CodeWordPlanEntity& local, CodeWordPlanEntity& cloud, const QDateTime& now);
    // The cloud plan continues: another local plan ends today (inclusive).
    static void applyCloudChoice(CodeWordPlanEntity& local, CodeWordPlanEntity& cloud, const QDateTime& now);
    // In one series the local revision moves above the cloud's.
    static void _moveLocalToNextRevision(CodeWordPlanEntity& local, const CodeWordPlanEntity& cloud);
};
