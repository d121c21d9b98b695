/*
 * Names the first thing on screen that blocks, loading before dialogs, as a text such as
 * "dialog:dialog,permanent=false"; an empty result means nothing blocks.
 */
#include "pages/book/utils/editor_dialog_blocker.h"

#include "platform/overlay/overlay_manager.h"

#include <QRegularExpression>

namespace {
bool dialogBlockerIsRoomOverlay(const OverlayDialogInfo& d) {
    // The pattern requires a number at the end: "spellingEntry42" matches, "spellingEntry" does
    // not.
    static const QRegularExpression roomTag(QStringLiteral("^spelling(?:Danmaku|Entry)\\d+$"));
    return d.permanent && d.kind == QLatin1String("dialog") &&
           (d.tag == QLatin1String("spellingGlobalEntry") || roomTag.match(d.tag).hasMatch());
}
} // namespace

std::optional<QString> EditorDialogBlocker::blockingReason(const std::optional<QString>& ignoredTag) {
    OverlayManager& overlay = OverlayManager::instance();
    if (overlay.isLoadingShown()) {
        return QStringLiteral("loading");
    }
    for (const OverlayDialogInfo& d : overlay.dialogStack()) {
        // Skipped entries do not end the search; a dialog further along the stack can still block.
        if (!d.shown || (ignoredTag && d.tag == *ignoredTag) || dialogBlockerIsRoomOverlay(d)) {
            continue;
        }
        return QStringLiteral("dialog:") + d.kind + QStringLiteral(",permanent=") +
               (d.permanent ? QStringLiteral("true") : QStringLiteral("false"));
    }
    return std::nullopt;
}
