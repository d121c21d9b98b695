#pragma once
// Removes the image assets of a note that its stored Delta no longer refers to: never-synced
// rows go, synced ones become tombstones for the next push, and their local files are deleted
// after the commit. An unreadable Delta removes nothing.
#include "entity/memo/memo_asset_entity.h"

#include <QList>
#include <QStringList>
#include <QString>
#include <qcoro/qcorotask.h>

class MemoAssetReferenceLogic {
public:
    // Keeps what another note's stored text names and what the clipboard holds (a cut picture
    // on its way to another note). True when the clean-up ran (also when nothing had to go).
    static QCoro::Task<bool> reconcileRemovedAssets(QString contentDelta, QString noteId);
    // The assets a note's view draws: its own live ones, then the live ones of other notes that
    // its Delta refers to (a copy of another note's body keeps pointing at that note's pictures).
    static QCoro::Task<QList<MemoAssetEntity>> shownAssets(QString contentDelta, QString noteId);
    // The memo pictures the clipboard's rich text names.
    static QStringList clipboardAssetIds();
};
