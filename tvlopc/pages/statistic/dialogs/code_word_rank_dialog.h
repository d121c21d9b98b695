#pragma once
// The writers' ranking by words written, as the server ranks them: this month, this week or
// today, nationwide or within one province, with the signed-in writer's own place below.
// It only reads and keeps nothing once closed.
#include <QString>

class CodeWordRankDialog {
public:
    static constexpr int maxWidth = 400;
    static constexpr int rowHeight = 60;

    // Opens the dialog over a 25 % black mask that does not close it.
    static void show();
    // The own-province option for a "province-city" text; empty unless it splits into two.
    static QString ownProvinceOption(const QString& provinceCity);
};
