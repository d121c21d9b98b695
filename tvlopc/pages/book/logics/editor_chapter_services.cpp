#include "pages/book/logics/editor_chapter_services.h"

#include "data/local/mapper/writer/tb_book_character.h"
#include "data/local/mapper/writer/tb_book_foreshadow.h"
#include "pages/book/characters/character_mention_service.h"
#include "services/sync/sync_util.h"
#include "utils/hud_util.h"
#include "widget/custom_alert_dialog.h"

#include <algorithm>
#include <cstdlib>

namespace {
// Code units that match going backwards from p against the end of the prefix.
int matchingBefore(const QString& text, int p, const QString& prefix) {
    const int limit = std::min(p, int(prefix.size()));
    int j = 0;
    while (j < limit && text[p - 1 - j] == prefix[prefix.size() - 1 - j]) {
        ++j;
    }
    return j;
}

// Code units that match going forwards from `end` against the start of the suffix.
int matchingAfter(const QString& text, int end, const QString& suffix) {
    const int limit = std::min(int(text.size()) - end, int(suffix.size()));
    int j = 0;
    while (j < limit && text[end + j] == suffix[j]) {
        ++j;
    }
    return j;
}

std::optional<EditorAnchorLocation> locateAnchor(const QString& text, const QString& anchorText, qint64 offsetHint,
                                                 const QString& prefix, const QString& suffix) {
    const int n = int(anchorText.size());
    const int length = int(text.size());
    if (n == 0 || length == 0) {
        return std::nullopt;
    }
    std::optional<EditorAnchorLocation> best;
    qint64 bestScore = 0;
    qint64 bestDistance = 0;
    int i = 0;
    while (i <= length - n) {
        const int p = int(text.indexOf(anchorText, i));
        if (p < 0) {
            break;
        }
        const int before = matchingBefore(text, p, prefix);
        const int after = matchingAfter(text, p + n, suffix);
        qint64 score = before + after;
        // A whole surviving context outweighs any partial match.
        if (!prefix.isEmpty() && before == prefix.size()) {
            score += prefix.size() + 16;
        }
        if (!suffix.isEmpty() && after == suffix.size()) {
            score += suffix.size() + 16;
        }
        const qint64 distance = offsetHint >= 0 ? std::abs(p - offsetHint) : 0;
        if (!best || score > bestScore || (score == bestScore && distance < bestDistance)) {
            best = EditorAnchorLocation{p, false};
            bestScore = score;
            bestDistance = distance;
        } else if (score == bestScore && distance == bestDistance) {
            best->ambiguous = true;
        }
        i = p + 1; // overlapping occurrences count too
    }
    return best;
}

EditorChapterServices defaults() {
    EditorChapterServices s;
    // Queued, not awaited: a save must not wait behind a book scan of the same book.
    s.scanChapterMentions = [](QString bookId, QString chapterId, ChapterSavedText saved) -> QCoro::Task<void> {
        CharacterMentionService::instance().queueChapterScan(bookId, chapterId, std::move(saved));
        co_return;
    };
    s.loadCharacters = [](QString bookId) -> QCoro::Task<QList<BookCharacterEntity>> {
        BookCharacterListFilter filter;
        filter.bookId = bookId;
        filter.isDeleted = false;
        filter.isExpunged = false;
        QList<BookCharacterEntity> list = co_await TBBookCharacter().findCharacterList(filter);
        co_return list;
    };
    s.isResolvingConflictChapter = [](QString chapterId) {
        const SyncUtil* sync = SyncUtil::existing();
        return sync && sync->isResolvingConflictChapter(chapterId);
    };
    s.updateExistsChapter = [](const ChapterEntity&) {};
    s.recentChapterChanged = [](QString) {};
    s.recordEditorInput = [] {};
    s.openBookName = [] { return QString(); };
    s.catalogueChapter = [](QString) { return std::optional<ChapterEntity>(); };
    s.showAlert = [](QString text) {
        CustomAlertDialog alert;
        alert.content = text;
        alert.dismissible = false;
        alert.show();
    };
    s.showToast = [](QString text) { HUDUtil::showToast(text); };
    s.loadForeshadows = [](QString bookId) -> QCoro::Task<QList<BookForeshadowEntity>> {
        BookForeshadowListFilter filter;
        filter.bookId = bookId;
        filter.status = BookForeshadowEntity::planted;
        filter.isDeleted = false;
        filter.isExpunged = false;
        QList<BookForeshadowEntity> list = co_await TBBookForeshadow().findForeshadowList(filter);
        co_return list;
    };
    s.locateForeshadowAnchor = locateAnchor;
    return s;
}
}  // namespace

EditorChapterServices& EditorChapterServices::instance() {
    static EditorChapterServices s = defaults();
    return s;
}

void EditorChapterServices::reset() {
    instance() = defaults();
}
