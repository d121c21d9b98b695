/*
 * Searches the open book's chapters for a word and keeps the hits for the search panel. A new word
 * passes from setSearchWord() to startLoadData(), which starts the coroutine _search(); that waits
 * for _searchBook() and publishes its list. Statements are read one after another while worker
 * threads match the texts already read. Each start, reset or close raises _generation, and a
 * coroutine that wakes to a different number gives up without touching the state. The reload icon
 * turns while a search runs, and for a minimum time after its start.
 */
#include "pages/book/logics/book_full_search_logic.h"

#include "data/local/database_operation_gate.h"
#include "data/local/mapper/writer/tb_chapter_search.h"
#include "pages/book/logics/book_editor_logic.h"
#include "pages/book/logics/book_menu_logic.h"
#include "pages/book/logics/editor_search_box_logic.h"
#include "pages/book/logics/right_sidebar_logic.h"
#include "platform/clock/clock.h"
#include "platform/router/service_locator.h"
#include "utils/error_zone.h"
#include "utils/log_util.h"

#include <QFuture>
#include <QStringMatcher>
#include <QTimer>
#include <QVariantAnimation>
#include <QtConcurrent/QtConcurrentRun>
#include <cmath>
#include <numbers>
#include <qcoro/qcorofuture.h>

namespace {
struct ChunkMatch {
    QString id;
    ChapterTextMatch match;
};

// The texts of one statement, decoded and matched off the UI thread.
std::vector<ChunkMatch> matchChunk(const std::vector<ChapterSearchText>& texts, const QString& word) {
    std::vector<ChunkMatch> out;
    for (const ChapterSearchText& t : texts) {
        const QString text = QString::fromUtf8(t.content);
        // A text that the query returned but that doesn't hold the word in this exact case is
        // dropped here.
        if (std::optional<ChapterTextMatch> m = ChapterTextMatch::of(text, word)) {
            out.push_back({t.id, std::move(*m)});
        }
    }
    return out;
}

QList<SearchResult> assembleResults(const std::vector<ChapterSearchEntry>& catalogue,
                                    std::vector<std::vector<ChunkMatch>>& chunks) {
    // The map points into the chunks, so they must not be resized or freed before the loop below
    // has moved the matches out.
    QHash<QString, ChapterTextMatch*> byId;
    for (std::vector<ChunkMatch>& chunk : chunks) {
        for (ChunkMatch& m : chunk) {
            byId.insert(m.id, &m.match);
        }
    }
    QList<SearchResult> results;
    results.reserve(byId.size());
    // Walking the catalogue rather than the hash gives the results their order, since QHash has
    // none.
    for (const ChapterSearchEntry& e : catalogue) {
        ChapterTextMatch* m = byId.value(e.id);
        if (!m) {
            continue;
        }
        SearchResult r;
        r.chapter.id = e.id;
        r.chapter.bookId = e.bookId;
        r.chapter.volumeId = e.volumeId;
        r.chapter.title = e.title;
        r.chapter.type = e.type;
        r.chapter.sort = e.sort;
        r.snippet = std::move(m->snippet);
        r.mark = m->mark;
        r.occurrences = std::move(m->occurrences);
        results.append(std::move(r));
    }
    return results;
}

// The range check lets callers pass a cut that lies at the very end of the text.
bool isLowSurrogate(const QString& s, qsizetype at) {
    return at >= 0 && at < s.size() && s[at].isLowSurrogate();
}
} // namespace

// Finds every occurrence, then cuts a snippet from the paragraph of the first one. With the text
// "ab\ncdXef" and the word "X", start is 5, the paragraph runs from 3 to 8, and c is 2 and e is 3
// within it. If the snippet reaches back to the paragraph's start, the mark is {2, 3}.
std::optional<ChapterTextMatch> ChapterTextMatch::of(const QString& text, const QString& word) {
    if (word.isEmpty()) {
        return std::nullopt;
    }
    const QStringMatcher matcher(word, Qt::CaseSensitive);
    const qsizetype n = word.size();
    QList<TextRange> occurrences;
    for (qsizetype from = 0;;) {
        const qsizetype at = matcher.indexIn(text, from);
        if (at < 0) {
            break;
        }
        occurrences.append({int(at), int(at + n)});
        // Goes on behind the match, so occurrences don't overlap: "aa" in "aaa" is found once, as
        // {0, 2}. The empty word was refused above because it would never move this position
        // forward.
        from = at + n;
    }
    if (occurrences.isEmpty()) {
        return std::nullopt;
    }
    // The paragraph holding the first occurrence's start.
    const qsizetype start = occurrences.first().start;
    // Start 0 needs its own case: lastIndexOf() takes -1 as the last character and would search
    // the whole text backwards. Without an earlier line break it returns -1, and the added 1 makes
    // that 0.
    const qsizetype paragraphStart = start == 0 ? 0 : text.lastIndexOf(QLatin1Char('\n'), start - 1) + 1;
    qsizetype paragraphEnd = text.indexOf(QLatin1Char('\n'), start);
    if (paragraphEnd < 0) {
        paragraphEnd = text.size();
    }
    const qsizetype c = start - paragraphStart;
    const qsizetype length = paragraphEnd - paragraphStart;
    // A word that spans a line break is marked only up to the paragraph's end: "b\nc" in "ab\ncd"
    // gives c = 1 and e = 2, so just the "b" is marked.
    const qsizetype e = std::min(c + n, length);
    qsizetype from = std::max<qsizetype>(0, c - BookFullSearchLogic::snippetBefore);
    qsizetype to = std::min(e + BookFullSearchLogic::snippetAfter, length);
    // Never half of a surrogate pair at either cut.
    if (from > 0 && isLowSurrogate(text, paragraphStart + from)) {
        --from;
    }
    if (to > 0 && to < length && isLowSurrogate(text, paragraphStart + to)) {
        ++to;
    }
    ChapterTextMatch m;
    m.snippet = text.mid(paragraphStart + from, to - from);
    // The mark counts from the snippet's start, so it is worked out after the surrogate step may
    // have moved from.
    m.mark = {int(c - from), int(e - from)};
    m.occurrences = std::move(occurrences);
    return m;
}

BookFullSearchLogic::BookFullSearchLogic() = default;

BookFullSearchLogic::~BookFullSearchLogic() = default;

void BookFullSearchLogic::onInit() {
    if (_reloadAnimationController) {
        return;
    }
    // Turns forward, then back, for as long as it runs.
    _reloadAnimationController = new QVariantAnimation(this);
    _reloadAnimationController->setDuration(250);
    _reloadAnimationController->setStartValue(0.0);
    _reloadAnimationController->setEndValue(2 * std::numbers::pi);
    connect(_reloadAnimationController, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        _reloadAngle = v.toDouble();
        Q_EMIT reloadAnimationChanged();
    });
    connect(_reloadAnimationController, &QVariantAnimation::finished, this, [this] {
        // Reached when a run plays to its end, not when stop() cuts it short. The next run starts
        // in the other direction as long as a search or the minimum-time timer is pending.
        if (!_running && !_spinTimer) {
            return;
        }
        const auto back = _reloadAnimationController->direction() == QAbstractAnimation::Forward
                              ? QAbstractAnimation::Backward
                              : QAbstractAnimation::Forward;
        _reloadAnimationController->setDirection(back);
        _reloadAnimationController->start();
    });
}

void BookFullSearchLogic::onReady() {}

void BookFullSearchLogic::onClose() {
    _closed = true;
    // A search still waiting on the database or a worker sees the new number when it resumes and
    // drops its result.
    ++_generation;
    _spinTimer.reset();
    if (_reloadAnimationController) {
        _reloadAnimationController->stop();
    }
}

bool BookFullSearchLogic::isSpinning() const {
    return _reloadAnimationController && _reloadAnimationController->state() == QAbstractAnimation::Running;
}

void BookFullSearchLogic::setSearchWord(const QString& word) {
    if (word == _searchWord) {
        return;
    }
    _searchWord = word;
    _onSearchWordFieldChanged();
}

void BookFullSearchLogic::_onSearchWordFieldChanged() {
    // An emptied field counts as a change too and starts a search with the empty word, which
    // clears the list.
    if (_searchWord != _lastSearchWord) {
        _lastSearchWord = _searchWord;
        startLoadData();
    }
    _lastSearchWord = _searchWord;
}

void BookFullSearchLogic::switchFullSearchPanel() {
    auto* sidebar = ServiceLocator::instance().find<RightSidebarLogic>();
    if (!sidebar || _closed) {
        return;
    }
    if (sidebar->currentPanel() == FeaturePanelType::fullSearch) {
        resetFullSearchPanel();
    } else {
        QPointer<BookFullSearchLogic> self(this);
        // Deferred to the next pass of the event loop, so the request goes out after togglePanel()
        // below has returned.
        QTimer::singleShot(0, this, [self] {
            if (self) {
                Q_EMIT self->searchFieldFocusRequested();
            }
        });
    }
    sidebar->togglePanel(FeaturePanelType::fullSearch);
}

// Clears the fields directly instead of calling setSearchWord(), so no search starts.
// _lastSearchWord is cleared as well, which lets the same word be searched again afterwards. The
// icon may turn on until its minimum time is over.
void BookFullSearchLogic::resetFullSearchPanel() {
    ++_generation;
    _running = false;
    _lastSearchWord.clear();
    _selectedChapterId.reset();
    _searchWord.clear();
    _searchResults.clear();
    _stopSpinIfDone();
    Q_EMIT changed();
}

void BookFullSearchLogic::startLoadData() {
    if (_closed) {
        return;
    }
    // The number is raised before the coroutine starts, so an earlier search is already outdated
    // when the new one begins.
    const int generation = ++_generation;
    ErrorZone::spawn(_search(generation, _searchWord));
}

void BookFullSearchLogic::_startSpin() {
    if (!_reloadAnimationController) {
        return;
    }
    QPointer<BookFullSearchLogic> self(this);
    // Assigning a new timer replaces the one of an earlier search, so the minimum time counts from
    // the latest start.
    _spinTimer = Clock::instance().singleShot(minimumSpinMs, [self] {
        if (!self) {
            return;
        }
        // Releasing the timer empties _spinTimer, which _stopSpinIfDone() needs to see. The timer
        // is still running this callback, so its deletion waits for the next pass of the event
        // loop.
        std::shared_ptr<ClockTimer> done(self->_spinTimer.release());
        QTimer::singleShot(0, [done] {});
        self->_stopSpinIfDone();
    });
    if (_reloadAnimationController->state() != QAbstractAnimation::Running) {
        _reloadAnimationController->setDirection(QAbstractAnimation::Forward);
        _reloadAnimationController->start();
    }
}

void BookFullSearchLogic::_stopSpinIfDone() {
    // Called both when the search ends and when the minimum time is over; whichever comes last
    // stops the icon.
    if (_running || _spinTimer || !_reloadAnimationController) {
        return;
    }
    // Stops where it is: the icon keeps its angle.
    _reloadAnimationController->stop();
    Q_EMIT reloadAnimationChanged();
}

// The word is taken by value because the coroutine outlives the call, and a reference could dangle
// after the first wait. An empty word clears the list at once, without a query or a spin.
QCoro::Task<void> BookFullSearchLogic::_search(int generation, QString word) {
    if (word.isEmpty()) {
        _running = false;
        _searchResults.clear();
        Q_EMIT changed();
        _stopSpinIfDone();
        co_return;
    }
    QPointer<BookFullSearchLogic> self(this);
    _runningGeneration = generation;
    _running = true;
    _startSpin();
    std::optional<QList<SearchResult>> found;
    try {
        QCoro::Task<std::optional<QList<SearchResult>>> searching = _searchBook(generation, word);
        found = co_await std::move(searching);
    } catch (const WriterDatabaseSessionChangedException&) {
        // The account changed: the editor leaves, nothing to show.
    } catch (...) {
        LogUtil::e(QStringLiteral("全文搜索失败: ") + ErrorZone::describe(std::current_exception()),
                   std::nullopt, false);
    }
    // An outdated search leaves _running alone, since by now the flag may belong to a newer one.
    if (!self || self->_closed || self->_generation != generation) {
        co_return;
    }
    _running = false;
    // After an error found is empty and the previous results stay; an empty list, by contrast,
    // means nothing matched and replaces them.
    if (found) {
        _searchResults = *found;
        Q_EMIT changed();
    }
    _stopSpinIfDone();
}

// Returns nothing when the search was overtaken, and an empty list when there is no editor or no
// catalogue.
QCoro::Task<std::optional<QList<SearchResult>>> BookFullSearchLogic::_searchBook(int generation,
                                                                                 QString word) {
    QPointer<BookFullSearchLogic> self(this);
    // Asked after every wait, before anything else: the object may have been destroyed meanwhile,
    // so self is tested first.
    auto stale = [&self, generation] { return !self || self->_closed || self->_generation != generation; };
    auto* editor = ServiceLocator::instance().find<BookEditorLogic>();
    if (!editor) {
        co_return QList<SearchResult>{};
    }
    const QString bookId = editor->book().id.value();
    int step = 0;
    auto hook = stepHookForTesting;
    if (hook) {
        QCoro::Task<void> waiting = hook(step++);
        co_await std::move(waiting);
        if (stale()) {
            co_return std::nullopt;
        }
    }
    const TBChapterSearch reader;
    QCoro::Task<std::optional<std::vector<ChapterSearchEntry>>> reading = reader.findCatalogue(bookId);
    const std::optional<std::vector<ChapterSearchEntry>> catalogue = co_await std::move(reading);
    if (stale()) {
        co_return std::nullopt;
    }
    if (!catalogue) {
        co_return QList<SearchResult>{};
    }
    // The next statement is read while the workers match the texts of the previous ones.
    std::vector<QFuture<std::vector<ChunkMatch>>> matching;
    // Steps through the catalogue in slices. With 5 chapters and, say, 2 ids per statement, it
    // would read 0-1, 2-3 and then 4 alone, as last is capped at the size.
    for (size_t first = 0; first < catalogue->size(); first += TBChapterSearch::idsPerStatement) {
        if (hook) {
            QCoro::Task<void> waiting = hook(step++);
            co_await std::move(waiting);
            if (stale()) {
                co_return std::nullopt;
            }
        }
        QStringList ids;
        const size_t last = std::min(catalogue->size(), first + TBChapterSearch::idsPerStatement);
        for (size_t i = first; i < last; ++i) {
            ids.append((*catalogue)[i].id);
        }
        QCoro::Task<std::vector<ChapterSearchText>> texts = reader.findTextsContaining(ids, word);
        std::vector<ChapterSearchText> chunk = co_await std::move(texts);
        if (stale()) {
            co_return std::nullopt;
        }
        if (!chunk.empty()) {
            // The task owns its texts and word, so it can still finish after this coroutine has
            // returned as outdated.
            matching.push_back(
                QtConcurrent::run([chunk = std::move(chunk), word]() { return matchChunk(chunk, word); }));
        }
    }
    std::vector<std::vector<ChunkMatch>> chunks;
    chunks.reserve(matching.size());
    for (QFuture<std::vector<ChunkMatch>>& future : matching) {
        std::vector<ChunkMatch> matched = co_await future;
        if (stale()) {
            co_return std::nullopt;
        }
        chunks.push_back(std::move(matched));
    }
    // The list in catalogue order is built off the UI thread too: a word in every chapter
    // gives thousands of rows.
    QFuture<QList<SearchResult>> building =
        QtConcurrent::run([entries = *catalogue, chunks = std::move(chunks)]() mutable {
            return assembleResults(entries, chunks);
        });
    QList<SearchResult> results = co_await building;
    if (stale()) {
        co_return std::nullopt;
    }
    co_return results;
}

QCoro::Task<void> BookFullSearchLogic::onClickResultItem(ChapterEntity chapter) {
    QPointer<BookFullSearchLogic> self(this);
    if (_closed) {
        co_return;
    }
    // Kept before the wait, as the search field may change while the chapter opens.
    const QString word = _searchWord;
    _selectedChapterId = chapter.id.value();
    Q_EMIT changed();
    auto* menu = ServiceLocator::instance().find<BookMenuLogic>();
    if (!menu) {
        co_return;
    }
    // The find box searches the chapter once it is shown, not the one shown before.
    QCoro::Task<void> opening = menu->onLeftClickChapter(chapter);
    co_await std::move(opening);
    if (!self || self->_closed) {
        co_return;
    }
    // Looked up again, because the menu found before the wait may no longer be registered.
    if (auto* again = ServiceLocator::instance().find<BookMenuLogic>()) {
        again->autoScrollToChapter(chapter);
    }
    if (auto* box = ServiceLocator::instance().find<EditorSearchBoxLogic>()) {
        box->fullSearchHandle(word);
    }
}

// Rewrites ids in place, keeping the order and the snippets, so no new search is needed. An id
// without a replacement maps to itself: with {a: b}, a becomes b and c stays c. A kind absent from
// the map yields an empty hash and changes nothing.
void BookFullSearchLogic::handleIdentityRepair(const QHash<QString, QHash<QString, QString>>& replacements) {
    const QHash<QString, QString> chapters = replacements.value(QStringLiteral("chapter"));
    const QHash<QString, QString> books = replacements.value(QStringLiteral("book"));
    const QHash<QString, QString> volumes = replacements.value(QStringLiteral("volume"));
    if (_selectedChapterId) {
        _selectedChapterId = chapters.value(*_selectedChapterId, *_selectedChapterId);
    }
    for (SearchResult& r : _searchResults) {
        r.chapter.id = chapters.value(r.chapter.id.value(), r.chapter.id.value());
        r.chapter.bookId = books.value(r.chapter.bookId.value(), r.chapter.bookId.value());
        r.chapter.volumeId = volumes.value(r.chapter.volumeId, r.chapter.volumeId);
    }
    Q_EMIT changed();
}
