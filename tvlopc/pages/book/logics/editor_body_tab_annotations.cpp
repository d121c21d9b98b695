// Annotations of a pane beyond the character names: the planting anchors of the book's
// planted foreshadows, taps on highlights, and ids rewritten by a sync's identity repair.
#include "pages/book/logics/editor_body_tab_logic.h"
#include "pages/book/logics/editor_chapter_services.h"
#include "pages/book/logics/editor_config_logic.h"

#include <algorithm>

namespace {
// The editor's accent, used when no preferences controller is around (tests).
constexpr QRgb kAccent = 0xFF0099FF;

// An id with no entry in the map comes back unchanged, and an empty id stays empty without a
// lookup, so "no reference" can never turn into a real one.
QString mappedAnnotationId(const QHash<QString, QString>& map, const QString& id) {
    return id.isEmpty() ? id : map.value(id, id);
}
} // namespace

// ---- foreshadow highlights ----

QCoro::Task<void> EditorBodyTabLogic::refreshForeshadowHighlights(bool reloadForeshadows) {
    // Only a chapter of type 0 carries these marks. For others the loaded list goes too, so a
    // later tap cannot find a row from the previous chapter.
    if (!_currentChapter || _currentChapter->type != 0) {
        _loadedForeshadows.clear();
        _contentController.changeForeshadowAnnotations({}, false);
        co_return;
    }
    if (!reloadForeshadows) {
        _applyForeshadowHighlights();
        co_return;
    }
    // The tab can be destroyed while the load is suspended. The guarded pointer turns null then,
    // and it has to be tested before any member is touched after the await.
    QPointer<EditorBodyTabLogic> self(this);
    // Both ids are copied before the await, because _currentChapter may be another chapter, or
    // none, by the time the list arrives.
    const QString bookId = _currentChapter->bookId.value();
    const QString chapterId = _currentChapter->id.value();
    auto load = EditorChapterServices::instance().loadForeshadows;
    QCoro::Task<QList<BookForeshadowEntity>> loading = load(bookId);
    QList<BookForeshadowEntity> foreshadows = co_await std::move(loading);
    // A list read for another chapter or book would mark the wrong text.
    if (!self || self->_closed || !self->_currentChapter || self->_currentChapter->id.value() != chapterId ||
        self->_currentChapter->bookId.value() != bookId) {
        co_return;
    }
    _loadedForeshadows = foreshadows;
    _applyForeshadowHighlights();
}

// Takes a list the caller already has, so the marks are redone at once and without a load.
void EditorBodyTabLogic::setLoadedForeshadows(QList<BookForeshadowEntity> foreshadows) {
    _loadedForeshadows = std::move(foreshadows);
    _applyForeshadowHighlights();
}

// Rebuilds the whole set from the current text, chapter and list, and hands it over in one call.
// Nothing is patched, so it has to run again whenever one of the three changes; a missing input
// clears the marks.
void EditorBodyTabLogic::_applyForeshadowHighlights() {
    const QString& text = _contentController.text();
    if (!_currentChapter || _currentChapter->type != 0 || text.isEmpty() || _loadedForeshadows.isEmpty()) {
        _contentController.changeForeshadowAnnotations({}, false);
        return;
    }
    const QColor accent = _config ? _config->chromeBrandTextColor() : QColor::fromRgba(kAccent);
    TextStyle style;
    QColor background = accent;
    // Fill and underline share one accent and differ only in alpha: a faint 10% behind the text,
    // 78% for the dotted line.
    background.setAlphaF(0.1);
    style.backgroundColor = background;
    QColor line = accent;
    line.setAlphaF(0.78);
    style.underline = true;
    style.decorationColor = line;
    style.decorationStyle = TextDecorationStyle::dotted;
    style.decorationThickness = 1.2;

    const QString chapterId = _currentChapter->id.value();
    const auto& locate = EditorChapterServices::instance().locateForeshadowAnchor;
    QList<RichTextAnnotation> found;
    for (const BookForeshadowEntity& foreshadow : std::as_const(_loadedForeshadows)) {
        // The list covers the whole book, so rows planted in other chapters are passed over, as
        // are rows with no text to look for.
        if (foreshadow.plantChapterId != chapterId || foreshadow.plantText.isEmpty()) {
            continue;
        }
        const std::optional<ForeshadowAnchorLocation> at =
            locate(text, foreshadow.plantText, foreshadow.plantOffsetHint, foreshadow.plantPrefix,
                   foreshadow.plantSuffix);
        if (!at || at->ambiguous) {
            continue; // a place that cannot be told apart counts as lost
        }
        RichTextAnnotation a;
        a.type = AnnotationType::foreshadow;
        // The mark is as long as plantText itself: an anchor found at 40 with 6 characters covers
        // 40 to 46.
        a.range = {at->offset, at->offset + int(foreshadow.plantText.size())};
        a.style = style;
        a.index = -1;
        a.dataId = foreshadow.id.value();
        found.append(a);
    }
    // The marks were collected in the order of the foreshadow list, which need not be their order
    // in the text. Equal ones keep their list order.
    std::stable_sort(found.begin(), found.end());
    _contentController.changeForeshadowAnnotations(found, !found.isEmpty());
}

// ---- taps ----

QCoro::Task<void> EditorBodyTabLogic::handleAnnotationTap() {
    // Foreshadows come first: where a planting anchor and a character name overlap, the foreshadow
    // opens. The character is tried only when nothing was opened.
    const bool opened = co_await handleForeshadowTap();
    if (!opened) {
        co_await handleCharacterTap();
    }
}

// Answers true only if a detail view was asked to open. No mark under the caret, a row that is
// gone or no registered opener all give false, which lets handleAnnotationTap go on to the
// characters.
QCoro::Task<bool> EditorBodyTabLogic::handleForeshadowTap() {
    const std::optional<RichTextAnnotation> hit =
        _contentController.foreshadowAnnotationAt(_contentController.selection().extentOffset);
    if (!hit || !hit->dataId) {
        co_return false;
    }
    // The mark carries only the id; the row itself is looked up in the list the marks were built
    // from.
    const auto it = std::find_if(_loadedForeshadows.cbegin(), _loadedForeshadows.cend(),
                                 [&](const BookForeshadowEntity& f) { return f.id.value() == *hit->dataId; });
    const auto& open = EditorChapterServices::instance().openForeshadowDetail;
    if (it == _loadedForeshadows.cend() || !open) {
        co_return false;
    }
    QPointer<EditorBodyTabLogic> self(this);
    // The callback may run long after this coroutine has ended, hence the guarded pointer and the
    // _closed test. It reloads the rows, since the detail view may have changed them; the returned
    // task is not awaited and runs on by itself.
    open(*it, [self] {
        if (self && !self->_closed) {
            self->refreshForeshadowHighlights(true);
        }
    });
    co_return true;
}

// Follows the same steps as handleForeshadowTap, with the character marks, the character list and
// its own reload.
QCoro::Task<bool> EditorBodyTabLogic::handleCharacterTap() {
    const std::optional<RichTextAnnotation> hit =
        _contentController.characterAnnotationAt(_contentController.selection().extentOffset);
    if (!hit || !hit->dataId) {
        co_return false;
    }
    const auto it = std::find_if(_loadedCharacters.cbegin(), _loadedCharacters.cend(),
                                 [&](const BookCharacterEntity& c) { return c.id.value() == *hit->dataId; });
    const auto& open = EditorChapterServices::instance().openCharacterDetail;
    if (it == _loadedCharacters.cend() || !open) {
        co_return false;
    }
    QPointer<EditorBodyTabLogic> self(this);
    open(*it, [self] {
        if (self && !self->_closed) {
            self->refreshCharacterHighlights(true);
        }
    });
    co_return true;
}

// ---- identity repair ----

void EditorBodyTabLogic::replaceShownChapterIdentities(const IdentityReplacements& replacements) {
    // The replacements are grouped by kind, each group mapping old id to new. A kind that is
    // absent gives an empty map, which leaves its ids as they are.
    const QHash<QString, QString> chapters = replacements.value(QStringLiteral("chapter"));
    if (_loadingChapterId) {
        // The running load notices the new id and reads the row under it.
        _loadingChapterId = mappedAnnotationId(chapters, *_loadingChapterId);
    }
    if (!_currentChapter) {
        return;
    }
    const QHash<QString, QString> books = replacements.value(QStringLiteral("book"));
    const QHash<QString, QString> volumes = replacements.value(QStringLiteral("volume"));
    // The old id is kept as a copy because the next lines overwrite it and the save check below
    // compares the two.
    const QString id = _currentChapter->id.value();
    const QString newId = mappedAnnotationId(chapters, id);
    _currentChapter->id = newId;
    _currentChapter->bookId = mappedAnnotationId(books, _currentChapter->bookId.value());
    _currentChapter->volumeId = mappedAnnotationId(volumes, _currentChapter->volumeId);
    if (newId != id && _saveRunning) {
        // The running save looks for the old id, finds nothing and stores nothing: one more
        // turn writes the pane's text under the new id.
        _saveRequested = true;
    }
    Q_EMIT updated();
}

// Rewrites the ids inside the lists already loaded, so no reload is needed. The name matcher can
// stay: the order and names of the characters do not change, and _applyCharacterHighlights reads
// ids from the list, not from the matcher.
void EditorBodyTabLogic::replaceReferenceIdentities(const IdentityReplacements& replacements) {
    const QHash<QString, QString> books = replacements.value(QStringLiteral("book"));
    const QHash<QString, QString> chapters = replacements.value(QStringLiteral("chapter"));
    const QHash<QString, QString> groups = replacements.value(QStringLiteral("characterGroup"));
    const QHash<QString, QString> characters = replacements.value(QStringLiteral("character"));
    const QHash<QString, QString> foreshadows = replacements.value(QStringLiteral("foreshadow"));
    for (BookCharacterEntity& c : _loadedCharacters) {
        c.id = mappedAnnotationId(characters, c.id.value());
        c.bookId = mappedAnnotationId(books, c.bookId);
        c.groupId = mappedAnnotationId(groups, c.groupId);
        c.outlineChapterId = mappedAnnotationId(chapters, c.outlineChapterId);
    }
    for (BookForeshadowEntity& f : _loadedForeshadows) {
        f.id = mappedAnnotationId(foreshadows, f.id.value());
        f.bookId = mappedAnnotationId(books, f.bookId);
        // _applyForeshadowHighlights compares this with the shown chapter's id. If that chapter
        // was renamed too, replaceShownChapterIdentities has to run first, or its anchors find no
        // match in this pass.
        f.plantChapterId = mappedAnnotationId(chapters, f.plantChapterId);
        f.payoffChapterId = mappedAnnotationId(chapters, f.payoffChapterId);
    }
    // The marks on screen still carry the old ids as dataId; without a rebuild a tap would look
    // for a row that no longer exists under that id.
    _applyCharacterHighlights();
    _applyForeshadowHighlights();
}
