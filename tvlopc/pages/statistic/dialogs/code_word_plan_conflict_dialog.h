#pragma once
// The blocking dialog in which the writer picks which of two disagreeing word-count plans
// continues: this device's on the left, the account's cloud plan on the right. It cannot be
// closed without a choice (no mask click, no Escape, no close button); its future completes
// once, true for the local plan and false for the cloud plan.
#include "entity/plan/code_word_plan_entity.h"

#include <qcoro/qcorotask.h>

class CodeWordPlanConflictDialog {
public:
    static constexpr const char* tag = "code_word_plan_conflict";
    static constexpr int contentWidth = 560;
    static constexpr int contentMaxHeight = 580;
    static constexpr int cardHeight = 254;

    CodeWordPlanConflictDialog(CodeWordPlanEntity local, CodeWordPlanEntity cloud)
        : _local(std::move(local)), _cloud(std::move(cloud)) {}

    // Opens the dialog and waits for the confirmed choice. Never completes when no window
    // hosts the overlay.
    QCoro::Task<bool> show() const;
    static QCoro::Task<bool> show(CodeWordPlanEntity local, CodeWordPlanEntity cloud);

private:
    CodeWordPlanEntity _local;
    CodeWordPlanEntity _cloud;
};
