/*
 * Runs the global memo search from the memo page and brings the chosen note into the editor with
 * its first match selected. openGlobalSearch obtains a session, saves the open note, shows the
 * dialog and passes the choice to openTarget. That puts the open note away, reloads the list for
 * the target's group and loads the target, after which revealMemoSearchTarget marks the match in
 * the title or the body. Since page, note and session can change during an await, openTarget
 * checks them again after each one and quietly stops when they no longer fit.
 */
#include "pages/memo/memo_search_opener.h"

#include "data/local/database_operation_gate.h"
#include "data/local/mapper/writer/tb_memo_note.h"
#include "data/local/writer_db.h"
#include "extension/json_util.h"
#include "pages/book/utils/book_global_search_access.h"
#include "pages/memo/dialogs/memo_global_search_dialog.h"
#include "pages/memo/logics/memo_global_search_logic.h"
#include "pages/memo/memo_open_note_controller.h"
#include "pages/memo/memo_page.h"
#include "pages/memo/widgets/memo_rich_editor.h"
#include "platform/rich_text/rich_text_document.h"
#include "platform/rich_text/rich_text_editor.h"
#include "services/sync/sync_util.h"
#include "services/visibility/content_visibility_service.h"
#include "utils/error_zone.h"
#include "utils/hud_util.h"
#include "utils/log_util.h"

#include <QApplication>
#include <QLineEdit>
#include <QPointer>
#include <QTimer>

namespace {
void memoSearchToast(const QString& text) { ErrorZone::spawn(HUDUtil::showToast(text)); }
} // namespace

QCoro::Task<void> MemoSearchOpener::openGlobalSearch() {
    // _opening keeps a second call from starting while the first still waits for the login, the
    // dialog or the note. It has to be reset on both ways out, the normal one and the exception.
    if (_opening || _page.isSyncing()) co_return;
    QPointer<MemoSearchOpener> self(this);
    _opening = true;
    auto active = [self] { return self && self->_page.isActive(); };
    try {
        QCoro::Task<std::optional<int>> asking =
            BookGlobalSearchAccess::request(active, QString::fromUtf8(BookGlobalSearchText::memoLoginTag));
        const std::optional<int> session = co_await asking;
        if (session && active() && isMemoSearchSessionCurrent(*session)) {
            // Done before the dialog opens, so that text typed a moment ago is stored by the time
            // the user searches. A failed flush means no dialog.
            QCoro::Task<bool> flushing = _page.openNote().flushBeforeTransition();
            const bool flushed = co_await flushing;
            if (flushed && active() && isMemoSearchSessionCurrent(*session)) {
                if (QWidget* focus = QApplication::focusWidget()) focus->clearFocus();
                QCoro::Task<std::optional<MemoSearchTarget>> showing = MemoGlobalSearchDialog::show();
                const std::optional<MemoSearchTarget> target = co_await showing;
                // Tests only that this object still exists, because openTarget makes its own check
                // that the page is active.
                if (self && target && isMemoSearchSessionCurrent(*session)) {
                    QCoro::Task<void> opening = openTarget(*target);
                    co_await opening;
                }
            }
        }
    } catch (...) {
        // Without this reset an exception would leave the search blocked for as long as the object
        // lives.
        if (self) self->_opening = false;
        throw;
    }
    if (self) _opening = false;
}

QCoro::Task<void> MemoSearchOpener::openTarget(MemoSearchTarget target) {
    QPointer<MemoSearchOpener> self(this);
    // Refers into the page, so after an await it is used only once current() has confirmed that
    // the page is still there.
    MemoOpenNoteController& note = _page.openNote();
    // Shared rather than copied, since current is copied into the load and the timer. When the
    // number is read again after clear(), those copies see the new value too; with a plain int
    // they would take this very transition for a stale one.
    auto g = std::make_shared<int>(note.beginTransition());
    auto current = [self, g, target] {
        return self && self->_page.isActive() && self->_page.openNote().transitionGeneration() == *g &&
               isMemoSearchSessionCurrent(target.sessionGeneration);
    };
    try {
        QCoro::Task<bool> flushing = note.flushBeforeTransition();
        const bool flushed = co_await flushing;
        if (!flushed || !current()) co_return;
        // A sync may have replaced the id since the search found the note. It is resolved again
        // after the reload for the same reason.
        const QString id = SyncUtil::resolveIdentity(QStringLiteral("memoNote"), target.noteId);
        QCoro::Task<std::optional<MemoNoteEntity>> reading = readLiveMemoNote(id);
        const std::optional<MemoNoteEntity> row = co_await reading;
        if (!current()) co_return;
        // Found out before the open note is put away, so a hit that no longer exists leaves the
        // page as it was.
        if (!row) {
            memoSearchToast(QStringLiteral("该备忘录已删除或不存在"));
            co_return;
        }
        QCoro::Task<void> reconciling = MemoOpenNoteController::reconcileAssets(note.currentNote());
        co_await reconciling;
        if (!current()) co_return;
        QCoro::Task<bool> storing = note.storeChanges();
        const bool stored = co_await storing;
        // The editor is cleared only after the changes are stored. If storing fails, the open note
        // stays with its text.
        if (!current() || !stored) co_return;
        note.clear();
        *g = note.transitionGeneration();
        // Must precede the reload, so that the list is loaded for the group the target is in.
        _page.showNotesOfGroup(row->groupId);
        QCoro::Task<void> reloading = _page._loadData();
        co_await reloading;
        if (!current()) co_return;
        const QString resolved = SyncUtil::resolveIdentity(QStringLiteral("memoNote"), id);
        std::optional<MemoNoteEntity> listed;
        for (const MemoNoteEntity& n : _page.noteList()) {
            if (n.id.value() == resolved) listed = n;
        }
        // The row existed a moment ago but is not in the freshly loaded list, for instance because
        // it was deleted during the reload.
        if (!listed) {
            memoSearchToast(QStringLiteral("该备忘录已发生变化，请重新搜索"));
            co_return;
        }
        QCoro::Task<void> loading = note.load(*listed, *g, current);
        co_await loading;
        if (!current()) co_return;
        // After the next frame, once the editor laid the note out.
        QTimer::singleShot(0, this, [self, current, resolved, target] {
            if (!current()) return;
            const MemoOpenNoteController& open = self->_page.openNote();
            // The document is used only if the target is still the open note, as the selection
            // would otherwise land in another one.
            if (!open.currentNote() || open.currentNote()->id.value() != resolved || !open.document()) return;
            revealMemoSearchTarget(open.document(), self->_page.bodyEditor(), target, self->_page.titleField());
        });
    } catch (...) {
        // An error of a transition that has been overtaken is dropped, because its message would
        // concern a note the user has already moved on from.
        if (current()) {
            LogUtil::e(QStringLiteral("打开备忘录搜索结果失败：") + ErrorZone::describe(std::current_exception()), std::nullopt,
                       false);
            memoSearchToast(QStringLiteral("打开备忘录失败，请重试"));
        }
    }
}

void revealMemoSearchTarget(RichTextDocument* document, MemoRichEditor* body, const MemoSearchTarget& target,
                            QLineEdit* title) {
    if (!isMemoSearchSessionCurrent(target.sessionGeneration) || !document || !body || !title) return;
    const QList<MemoTextMatch> inTitle = memoTextMatches(title->text(), target.keyword);
    // A document that yields no searchable text counts as empty and so has no matches.
    const QString text = memoSearchDocumentText(JsonUtil::dumpQ(document->toDelta())).value_or(QString());
    const QList<MemoTextMatch> inBody = memoTextMatches(text, target.keyword);
    // With matches in both places, titleMatched decides: true selects in the title, false in the
    // body. With a match in the title alone the title is used even if the flag is false. Without
    // one the body is tried, and an empty result there leads to the toast.
    const bool inBodyFirst = inTitle.isEmpty() || (!target.titleMatched && !inBody.isEmpty());
    if (!inBodyFirst) {
        title->setFocus(Qt::OtherFocusReason);
        // Takes a start and a length, not an end: a match from 3 to 5 becomes (3, 2). The body's
        // selection below works the same way.
        title->setSelection(inTitle.first().start, inTitle.first().end - inTitle.first().start);
        return;
    }
    if (inBody.isEmpty()) {
        memoSearchToast(QStringLiteral("备忘录内容已更新，当前没有匹配文字"));
        return;
    }
    RichTextEditor* editor = body->editor();
    const MemoTextMatch m = inBody.first();
    editor->setFocus(Qt::OtherFocusReason);
    editor->setSelection(m.start, m.end - m.start);
    QPointer<MemoRichEditor> view(body);
    QPointer<RichTextDocument> doc(document);
    const int session = target.sessionGeneration;
    // Scrolling waits for the event loop, so that the editor can handle the new selection first.
    // With body as the context, the callback is dropped if that widget is destroyed.
    QTimer::singleShot(0, body, [view, doc, m, session] {
        if (!view || !doc || view->controller() != doc || !isMemoSearchSessionCurrent(session)) return;
        RichTextEditor* e = view->editor();
        // If the selection is no longer the one set above, the user has clicked or typed
        // meanwhile, and scrolling would pull the view away from there.
        if (e->selectionStart() != m.start || e->selectionLength() != m.end - m.start) return;
        e->scrollToOffset(m.start);
    });
}
