#pragma once
// The learning home's small display rules: a section's accent colour and icon, the line under
// its name, and the sign-in gate of the home's favourites entry.
#include "entity/learning/learning_home_records.h"

#include <QColor>
#include <QList>
#include <QString>
#include <functional>
#include <optional>

// The colour written as "#RRGGBB", "RRGGBB" or "[#]AARRGGBB"; none for anything else.
std::optional<QColor> _parseLearningColor(const std::optional<QString>& text);
// The section's themeColor, or the fixed palette's entry for its position in the home.
QColor learningSectionAccentColor(const LearningSectionEntity& section, int index);
// The asset of the section's iconKey (exact, trimmed); the book icon for an unknown key.
QString learningSectionIconAsset(const LearningSectionEntity& section);
// The trimmed description, else "进入资料库" or "<n> 个栏目 · 进入资料库".
QString learningSectionEntrySubtitle(const LearningSectionEntity& section);
// Runs the action only for a signed-in writer; otherwise the sign-in dialog opens.
void requireLearningLogin(const std::function<void()>& action);

template <class T, class Test> std::optional<T> learningFirstWhereOrNull(const QList<T>& list, Test test) {
    for (const T& item : list) {
        if (test(item)) return item;
    }
    return std::nullopt;
}
