#pragma once
// Removes the image assets of a note that its stored Delta no longer refers to: never-synced
// rows go, synced ones become tombstones for the next push, and their local files are deleted
// after the commit. An unreadable Delta removes nothing.
#include <QString>
#include <qcoro/qcorotask.h>

class MemoAssetReferenceLogic {
public:
    // True when the clean-up ran (also when nothing had to go).
    static QCoro::Task<bool> reconcileRemovedAssets(QString contentDelta, QString noteId);
};
