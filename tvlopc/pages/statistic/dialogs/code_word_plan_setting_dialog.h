#pragma once
// Where the writer creates, changes or ends the word-count plan: weekly or monthly cycle, the
// daily target, and the cycle target computed from it or set by hand. Nothing is written
// before the writer confirms; the repository announces every change.
#include <QtGlobal>

class CodeWordPlanSettingDialog {
public:
    static constexpr const char* tag = "code_word_plan_setting";
    static constexpr const char* confirmTag = "code_word_plan_setting_confirm";
    static constexpr int contentWidth = 520;
    static constexpr qint64 maxDailyTarget = 100000;
    static constexpr qint64 maxCycleTarget = 3100000;

    // Opens the dialog over a 25 % black mask; neither the mask nor Escape closes it.
    static void show();
};
