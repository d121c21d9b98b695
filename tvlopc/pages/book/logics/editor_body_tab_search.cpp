// Find and replace in a pane: bringing a range of the body into view and keeping the open find
// box on the active pane's text and caret.
#include "pages/book/logics/editor_body_tab_logic.h"
#include "pages/book/logics/editor_search_box_logic.h"
#include "pages/book/utils/book_search_text.h"
#include "platform/router/service_locator.h"
#include "utils/error_zone.h"
#include "utils/hud_util.h"
#include "utils/log_util.h"

#include <QTimer>

// Brings ranges of the body text into view and keeps an open find box in step with the active
// pane. The caret or selection moves only after the view has accepted the range, and callers get
// no result back, so the cross-book reveal reads the selection to learn whether it landed. Each of
// its attempts runs on a fresh event-loop turn and searches the current text anew. A shared
// generation counter lets a newer reveal end the attempts of an older one.
void EditorBodyTabLogic::scrollToTextRange(TextRange range, bool moveSelection, int selectionLength) {
    const int length = int(_contentController.text().size());
    if (range.start < 0 || range.end < range.start || range.end > length || !revealTextRange) {
        return;
    }
    if (!revealTextRange(range) || !moveSelection) {
        return;
    }
    // A positive length selects from the start whatever range.end is: start 10 and length 4 give
    // 10 to 14. Otherwise the caret collapses at range.end.
    const TextSelection selection = selectionLength > 0
                                        ? TextSelection{range.start, range.start + selectionLength}
                                        : TextSelection::collapsed(range.end);
    // The first check covered only the range itself. Start 8 with length 5 in a text of 10 units
    // reaches 13, so the selection stays as it was although the view has already moved.
    if (selection.extentOffset > length) {
        LogUtil::d(
            QStringLiteral("光标操作失败，无效范围 selection:TextSelection(baseOffset: %1, extentOffset: %2)")
                .arg(selection.baseOffset)
                .arg(selection.extentOffset));
        return;
    }
    _contentController.setSelection(selection);
    if (selectionLength > 0 && !_contentFocused && focusBody) {
        focusBody();
    }
}

void EditorBodyTabLogic::_updateSearchBox(bool detect, bool cursor) {
    if (_closed || !_isActivePane()) {
        return;
    }
    auto* box = ServiceLocator::instance().find<EditorSearchBoxLogic>();
    if (!box || !box->isShown()) {
        return;
    }
    if (detect) {
        box->detectSearchAnnotations(true);
    }
    if (cursor) {
        box->onCursorChangedUpdateIndex(_contentController.selection());
    }
}

// ---- revealing a cross-book search hit ----

void EditorBodyTabLogic::revealBookSearchTarget(const BookSearchTarget& target, const BookSearchSession& session) {
    // The new number makes attempts still pending from an earlier reveal return at their next
    // check. The chapter is captured here too, so switching chapters also ends the series.
    const int generation = ++_positionGeneration;
    _revealBookSearchAttempt(target, session, generation, currentChapterId(), 0);
}

void EditorBodyTabLogic::_revealBookSearchAttempt(BookSearchTarget target, BookSearchSession session, int generation,
                                                  std::optional<QString> chapterId, int attempt) {
    static constexpr int lastAttempt = 8;
    QPointer<EditorBodyTabLogic> self(this);
    QTimer::singleShot(0, this, [self, target, session, generation, chapterId, attempt] {
        if (!self || self->_closed || !session.isCurrent() || generation != self->_positionGeneration ||
            self->currentChapterId() != chapterId) {
            return;
        }
        const std::optional<BookSearchLocation> at = findBookSearchLocation(
            self->_contentController.text(), target.keyword, target.titleMatched, self->_titleController.text());
        if (!at) {
            ErrorZone::spawn(HUDUtil::showToast(QStringLiteral("内容已更新，当前没有匹配文字")));
            return;
        }
        bool done = false;
        if (at->inTitle) {
            if (self->focusTitle) {
                if (self->revealTextRange) {
                    self->revealTextRange(TextRange::collapsed(0));
                }
                self->focusTitle();
                self->_titleController.setSelection({at->offset, at->offset + at->length});
                done = true;
            }
        } else if (self->revealTextRange) {
            const TextSelection wanted{at->offset, at->offset + at->length};
            self->scrollToTextRange({at->offset, at->offset + at->length}, true, at->length);
            // The selection equals the wanted one only if the view took the range and the bounds
            // held, which makes it the success test.
            done = self->_contentController.selection() == wanted;
        }
        // Attempts count from 0, so the last one is number 7 and there are at most eight.
        if (!done && attempt + 1 < lastAttempt) {
            self->_revealBookSearchAttempt(target, session, generation, chapterId, attempt + 1);
        }
    });
}
