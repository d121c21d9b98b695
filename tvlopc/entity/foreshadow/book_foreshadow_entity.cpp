/*
 * Implements the status changes of a foreshadow and the texts shown for it. A status change also
 * resets the anchors and completion time that no longer apply, so callers should go through
 * changeStatus() and not assign status directly.
 */
#include "entity/foreshadow/book_foreshadow_entity.h"

bool BookForeshadowEntity::hasPlantData() const {
    // Looser than hasPlantAnchor(): a single leftover counts, even an offset hint of 0, since only
    // a negative hint means none.
    return !plantChapterId.isEmpty() || !plantText.isEmpty() || plantOffsetHint >= 0 ||
           !plantPrefix.isEmpty() || !plantSuffix.isEmpty();
}

bool BookForeshadowEntity::hasPayoffData() const {
    return !payoffChapterId.isEmpty() || !payoffText.isEmpty() || payoffOffsetHint >= 0 ||
           !payoffPrefix.isEmpty() || !payoffSuffix.isEmpty();
}

QString BookForeshadowEntity::displayTitle() const {
    const QString t = title.trimmed();
    // A title of blanks alone falls back to the note; both blank gives an empty text.
    return t.isEmpty() ? note.trimmed() : t;
}

QString BookForeshadowEntity::statusLabel() const {
    switch (status) {
    case planted:
        return QStringLiteral("待回收");
    case paidOff:
        return QStringLiteral("已回收");
    default:
        return QStringLiteral("待埋下");
    }
}

void BookForeshadowEntity::changeStatus(qint64 newStatus, qint64 nowMs) {
    // Setting the same status again changes nothing, so a second "paid off" keeps the first
    // completion time.
    if (newStatus == status) {
        return;
    }
    status = newStatus;
    if (newStatus == paidOff) {
        completedAt = nowMs;
    } else if (newStatus == toPlant) {
        clearPlant();
        clearPayoff();
        completedAt = 0;
    } else {
        // Going back to planted keeps the plant anchor and drops only what belonged to the payoff.
        clearPayoff();
        completedAt = 0;
    }
}

void BookForeshadowEntity::clearPlant() {
    plantChapterId.clear();
    plantText.clear();
    plantPrefix.clear();
    plantSuffix.clear();
    // Must be -1, as 0 is a valid offset and would make hasPlantData() true after clearing.
    plantOffsetHint = -1;
}

void BookForeshadowEntity::clearPayoff() {
    payoffChapterId.clear();
    payoffText.clear();
    payoffPrefix.clear();
    payoffSuffix.clear();
    payoffOffsetHint = -1;
}
