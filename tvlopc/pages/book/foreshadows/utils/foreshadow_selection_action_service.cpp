/*
 * Turns a selection in the chapter body into a new foreshadow or into an anchor of an existing
 * one. The first menu either opens the edit dialog with the snapshot or starts _selectExisting,
 * which reads the book's live foreshadows and offers the fitting ones in a second menu; the choice
 * there starts _setAnchor, which writes the anchor and fires the change event. Ids and the
 * snapshot travel by value from step to step, because each dialog's callback runs after the
 * function that made it may have returned.
 */
#include "pages/book/foreshadows/utils/foreshadow_selection_action_service.h"

#include "data/local/mapper/writer/tb_book_foreshadow.h"
#include "event/event_bus.h"
#include "event/events.h"
#include "pages/book/foreshadows/dialogs/book_foreshadow_edit_dialog.h"
#include "pages/book/logics/editor_fishing_reminder_logic.h"
#include "platform/router/service_locator.h"
#include "services/sync/sync_util.h"
#include "utils/error_zone.h"
#include "utils/hud_util.h"
#include "utils/log_util.h"
#include "utils/string_util.h"
#include "utils/time_util.h"
#include "widget/single_selection_dialog.h"

#include <QRegularExpression>

namespace {
// Ids captured when a dialog opened pass through here again just before they are used, so the
// lookup reflects the state at that moment and not the one at capture.
QString foreshadowResolved(const char* kind, const QString& id) {
    return SyncUtil::resolveIdentity(QString::fromLatin1(kind), id);
}
} // namespace

void ForeshadowSelectionActionService::show(QString bookId, QString chapterId, ForeshadowAnchorSnapshot snapshot) {
    if (auto* reminder = ServiceLocator::instance().find<EditorFishingReminderLogic>()) {
        reminder->activateSurface(EditorWorkSurface::foreshadow);
    }
    SingleSelectionDialog d;
    d.tag = QStringLiteral("foreshadow-selection-action");
    d.title = QStringLiteral("伏笔");
    d.options = {QStringLiteral("新建伏笔"), QStringLiteral("埋下位置"), QStringLiteral("回收位置")};
    d.initialIndex = 0;
    // Index 0 creates, 1 sets the planting place and 2 the payoff place; the numbers follow the
    // order of d.options, so a reordered menu needs this callback changed with it.
    d.onConfirm = [bookId, chapterId, snapshot](int i) {
        const QString book = foreshadowResolved("book", bookId);
        const QString chapter = foreshadowResolved("chapter", chapterId);
        if (i == 0) {
            BookForeshadowEditDialog edit;
            edit.bookId = book;
            edit.chapterId = chapter;
            edit.snapshot = snapshot;
            edit.afterSave = [] {};
            edit.show();
            return;
        }
        // A spawned coroutine outlives this callback, which is why _selectExisting takes its
        // arguments by value.
        ErrorZone::spawn(_selectExisting(book, chapter, i == 2, snapshot));
    };
    d.show();
}

QList<BookForeshadowEntity> ForeshadowSelectionActionService::_candidates(const QList<BookForeshadowEntity>& live,
                                                                          bool payoff) {
    if (!payoff) return live;
    QList<BookForeshadowEntity> out;
    for (const BookForeshadowEntity& f : live) {
        // Status 2, listed as 已回收 in the panel's filter, stays eligible, so a payoff place can be
        // set anew. Without a planting anchor neither status qualifies.
        if ((f.status == 1 || f.status == 2) && f.hasPlantAnchor()) out.append(f);
    }
    return out;
}

QString ForeshadowSelectionActionService::_candidateLabel(const BookForeshadowEntity& f) {
    // ECMAScript's \s, spelled out: U+3000, U+00A0 and U+FEFF included.
    static const QRegularExpression runs(
        QStringLiteral("[\\t\\n\\v\\f\\r \\x{00A0}\\x{1680}\\x{2000}-\\x{200A}\\x{2028}\\x{2029}\\x{202F}"
                       "\\x{205F}\\x{3000}\\x{FEFF}]+"));
    // Trimming comes after the replacement, so a run at either end, U+FEFF included, has already
    // become a plain space that trimmed() removes.
    const QString text = f.displayTitle().replace(runs, QStringLiteral(" ")).trimmed();
    const QString cut = StringUtil::limitStringLength(text, labelLength);
    // The ellipsis depends on the cut being shorter than the cleaned title: 20 characters give 14
    // and "…", exactly 14 give no ellipsis.
    return f.statusLabel() + QStringLiteral(" · ") + cut + (cut.size() < text.size() ? QStringLiteral("…") : QString());
}

QCoro::Task<void> ForeshadowSelectionActionService::_selectExisting(QString bookId, QString chapterId, bool payoff,
                                                                    ForeshadowAnchorSnapshot snapshot) {
    BookForeshadowListFilter filter;
    filter.bookId = foreshadowResolved("book", bookId);
    filter.isDeleted = false;
    filter.isExpunged = false;
    QList<BookForeshadowEntity> live;
    // co_await is not allowed inside a catch handler, so the failure is noted here and the toast
    // awaited after the block.
    bool failed = false;
    try {
        TBBookForeshadow mapper;
        QCoro::Task<QList<BookForeshadowEntity>> reading = mapper.findForeshadowList(filter);
        live = co_await std::move(reading);
    } catch (const std::exception& e) {
        LogUtil::e(QStringLiteral("读取伏笔失败: ") + QString::fromUtf8(e.what()));
        failed = true;
    }
    if (failed) {
        QCoro::Task<void> toast = HUDUtil::showToast(QStringLiteral("关联失败，请稍后重试"));
        co_await std::move(toast);
        co_return;
    }
    const QList<BookForeshadowEntity> candidates = _candidates(live, payoff);
    if (candidates.isEmpty()) {
        QCoro::Task<void> toast =
            HUDUtil::showToast(payoff ? QStringLiteral("暂无可回收的伏笔") : QStringLiteral("暂无可关联的伏笔"));
        co_await std::move(toast);
        co_return;
    }
    // Labels and ids are filled in the same loop, so the index the dialog returns picks the
    // matching id.
    QStringList labels;
    QStringList ids;
    for (const BookForeshadowEntity& f : candidates) {
        labels << _candidateLabel(f);
        ids << f.id.value();
    }
    SingleSelectionDialog d;
    d.tag = QStringLiteral("foreshadow-selection-candidate");
    d.title = payoff ? QStringLiteral("选择要回收的伏笔") : QStringLiteral("选择要关联的伏笔");
    d.options = labels;
    d.initialIndex = 0;
    d.onConfirm = [ids, chapterId, payoff, snapshot](int k) {
        // Keeps ids[k] within the list.
        if (k < 0 || k >= ids.size()) return;
        ErrorZone::spawn(_setAnchor(ids[k], chapterId, payoff, snapshot));
    };
    d.show();
}

QCoro::Task<void> ForeshadowSelectionActionService::_setAnchor(QString foreshadowId, QString chapterId, bool payoff,
                                                               ForeshadowAnchorSnapshot snapshot) {
    // Each outcome below only sets the message; the single toast at the end shows it, outside the
    // catch handler where co_await is not allowed.
    QString message;
    try {
        TBBookForeshadow mapper;
        QCoro::Task<std::optional<BookForeshadowEntity>> reading =
            mapper.findForeshadow(foreshadowResolved("foreshadow", foreshadowId));
        // Read afresh: the candidate list may be stale by the time the writer chooses, and the
        // foreshadow may be gone.
        std::optional<BookForeshadowEntity> found = co_await std::move(reading);
        if (!found) {
            message = QStringLiteral("伏笔不存在或已删除");
        } else {
            BookForeshadowEntity f = *found;
            // The ids already in the row are resolved as well, since the update starts from this
            // copy and not only from the new anchor's chapter.
            f.bookId = foreshadowResolved("book", f.bookId);
            f.plantChapterId = foreshadowResolved("chapter", f.plantChapterId);
            f.payoffChapterId = foreshadowResolved("chapter", f.payoffChapterId);
            const QString chapter = foreshadowResolved("chapter", chapterId);
            if (payoff) {
                f.payoffChapterId = chapter;
                f.payoffText = snapshot.text;
                f.payoffOffsetHint = snapshot.offsetHint;
                f.payoffPrefix = snapshot.prefix;
                f.payoffSuffix = snapshot.suffix;
                // Setting a payoff place always marks the foreshadow paid off and stamps the
                // completion time anew, even if it was paid off before.
                f.status = BookForeshadowEntity::paidOff;
                f.completedAt = TimeUtil::currentMilliseconds();
            } else {
                f.plantChapterId = chapter;
                f.plantText = snapshot.text;
                f.plantOffsetHint = snapshot.offsetHint;
                f.plantPrefix = snapshot.prefix;
                f.plantSuffix = snapshot.suffix;
                // Only a foreshadow still to be planted moves on. One already planted or paid off
                // keeps its status, and completedAt is not touched, when its planting place is
                // moved.
                if (f.status == BookForeshadowEntity::toPlant) f.status = BookForeshadowEntity::planted;
            }
            // Only the edited columns: a sync or a trash move since the read keeps its own.
            QCoro::Task<int> writing = mapper.updateForeshadowForm(f);
            const int changed = co_await std::move(writing);
            // No row changed means the foreshadow went away between the read and the write; no
            // event is fired then.
            if (changed == 0) {
                message = QStringLiteral("伏笔不存在或已删除");
            } else {
                // The list panel reloads on this event when the book id equals its own, hence the
                // resolved f.bookId.
                eventBus().fire(ForeshadowDataChangedEvent(f.bookId));
                message = payoff ? QStringLiteral("已设置回收位置") : QStringLiteral("已设置埋下位置");
            }
        }
    } catch (const std::exception& e) {
        LogUtil::e(QStringLiteral("关联伏笔失败: ") + QString::fromUtf8(e.what()));
        message = QStringLiteral("关联失败，请稍后重试");
    }
    QCoro::Task<void> toast = HUDUtil::showToast(message);
    co_await std::move(toast);
}
