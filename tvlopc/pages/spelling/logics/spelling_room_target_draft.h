#pragma once
// The room forms' targets and challenge options: each mode keeps its own target while the
// writer switches modes, the seven challenge targets, the four difficulties, and the text of
// a challenge's stage plan as the server previews it.
#include "generated/json/json_fields.h"

#include <QList>
#include <QString>
#include <QStringList>

class SpellingRoomTargetDraft {
public:
    QString wordTargetText;    // mode 1
    QString minutesTargetText; // mode 2
    int challengeTarget = 3000; // mode 3

    // The editable text of modes 1 and 2; null for the challenge, whose target is chosen.
    QString* textControllerForMode(int mode);
    QString textForMode(int mode) const;
    // The trimmed text read as an integer, 0 when it is not one.
    int targetForMode(int mode) const;
};

namespace SpellingChallengeOptions {

const QList<int>& targets();
// 1 简单, 2 普通, 3 困难, 4 极限, in this order.
const QList<int>& difficulties();
// The name of a difficulty; "普通" for a value outside the table.
QString difficultyName(qint64 difficulty);
// The stage plan of a preview reply's data: a line with the totals (parts joined by "，", or
// by " · " when `dotted`, as the update form writes it), then at most eight stage lines.
QString stagePlanText(const Json& data, bool dotted);

} // namespace SpellingChallengeOptions
