/*
 * Holds the helpers for a room's target: the text typed for each mode, its reading as a number,
 * and the challenge mode's choices and stage plan as text. Modes 1 and 2 each keep a text of their
 * own, so switching between them loses nothing, while mode 3 takes its number from a fixed value.
 * Unreadable input turns into 0 throughout instead of raising an error.
 */
#include "pages/spelling/logics/spelling_room_target_draft.h"

namespace {

// Takes numbers as well as numbers sent as strings: 20 and " 20 " both give 20. A missing key,
// another type or unreadable text gives 0.
qint64 planNumber(const Json& map, const char* key) {
    if (!map.is_object()) {
        return 0;
    }
    const auto it = map.find(key);
    if (it == map.end()) {
        return 0;
    }
    if (it->is_number()) {
        return it->get<qint64>();
    }
    if (it->is_string()) {
        return QString::fromStdString(it->get<std::string>()).trimmed().toLongLong();
    }
    return 0;
}

} // namespace

// Gives null for modes without a typed text, such as 3, so callers must check. The pointer is into
// this draft and lasts no longer than it.
QString* SpellingRoomTargetDraft::textControllerForMode(int mode) {
    if (mode == 1) {
        return &wordTargetText;
    }
    return mode == 2 ? &minutesTargetText : nullptr;
}

QString SpellingRoomTargetDraft::textForMode(int mode) const {
    if (mode == 3) {
        return QString::number(challengeTarget);
    }
    return mode == 1 ? wordTargetText : minutesTargetText;
}

int SpellingRoomTargetDraft::targetForMode(int mode) const {
    bool ok = false;
    // " 1500 " gives 1500; empty text, letters or a number too large for int give 0.
    const int value = textForMode(mode).trimmed().toInt(&ok);
    return ok ? value : 0;
}

namespace SpellingChallengeOptions {

const QList<int>& targets() {
    static const QList<int> list = {500, 1000, 2000, 3000, 5000, 8000, 10000};
    return list;
}

const QList<int>& difficulties() {
    static const QList<int> list = {1, 2, 3, 4};
    return list;
}

QString difficultyName(qint64 difficulty) {
    switch (difficulty) {
    case 1:
        return QStringLiteral("简单");
    case 3:
        return QStringLiteral("困难");
    case 4:
        return QStringLiteral("极限");
    // Covers 2 as well as values outside the list.
    default:
        return QStringLiteral("普通");
    }
}

QString stagePlanText(const Json& data, bool dotted) {
    const QString count = QString::number(planNumber(data, "stageCount"));
    const QString target = QString::number(planNumber(data, "target"));
    const QString minutes = QString::number(planNumber(data, "totalMinutes"));
    QString text = dotted ? QStringLiteral("共%1关 · %2字 · 限时%3分钟").arg(count, target, minutes)
                          : QStringLiteral("共%1关，%2字，限时%3分钟").arg(count, target, minutes);
    text += QLatin1Char('\n');
    QStringList lines;
    // The key is checked first because reading a const object with [] requires that it exists.
    if (data.is_object() && data.contains("stages") && data["stages"].is_array()) {
        for (const Json& stage : data["stages"]) {
            // Only the first eight stages are listed, while the heading keeps the full count: a
            // plan of 12 says 12 and shows 8 lines.
            if (lines.size() == 8) {
                break;
            }
            lines << QStringLiteral("第%1关：%2字 / %3分钟")
                         .arg(planNumber(stage, "stageNo"))
                         .arg(planNumber(stage, "targetWords"))
                         .arg(planNumber(stage, "limitMinutes"));
        }
    }
    return text + lines.join(QLatin1Char('\n'));
}

} // namespace SpellingChallengeOptions
