/*
 * Records where the names of a book's characters occur in its chapters, as one database row per
 * chapter and character. Requests go into a queue per book whose runner awaits one job at a time.
 * A job reads roster and text, matches on a worker thread and replaces the chapter's rows in one
 * transaction; a book scan repeats the matching and writing chapter by chapter and skips those
 * whose names and text hash are unchanged. Rows carry a generation number, and a rebuild fills the
 * next one while the metadata still names the old one as active. Failures are logged and mark the
 * book's statistics stale.
 */
#include "pages/book/characters/character_mention_service.h"

#include "data/local/mapper/writer/record_columns.h"
#include "data/local/mapper/writer/tb_book_character.h"
#include "data/local/mapper/writer/tb_book_character_mention.h"
#include "data/local/mapper/writer/tb_chapter.h"
#include "data/local/mapper/writer/tb_character_scan_meta.h"
#include "event/event_bus.h"
#include "event/events.h"
#include "extension/text_ext.h"
#include "generated/json/json_convert.h"
#include "utils/error_zone.h"
#include "utils/log_util.h"

#include <QCryptographicHash>
#include <QtConcurrent>
#include <algorithm>
#include <atomic>
#include <qcoro/qcorofuture.h>
#include <stdexcept>

using tvlo::db::SqlTransaction;

namespace {

// Counts runs started, not finished: it goes up before the worker is launched, so a run that ends
// in an error counts too.
std::atomic<int> mentionWorkerRuns{0};

// One chapter's rows on their way to the transaction, held by value so that no coroutine on the
// path depends on the caller's variables.
struct ChapterWrite {
    std::string bookId;
    std::string chapterId;
    QString chapterIdText;
    qint64 generation = 0;
    std::string hash;
    QList<CharacterChapterMentions> mentions;
};

// The write is taken by value and lives in the coroutine's frame, while txn has to stay valid
// until the coroutine ends. An empty mention list still runs the DELETE, which is how a chapter
// loses its rows once the book has no characters.
QCoro::Task<void> mentionWriteInTransaction(SqlTransaction* txn, ChapterWrite write) {
    // The rows are encoded here and written in one hop to the database thread: a statement
    // per hop made a 300-character roster cost tens of milliseconds per chapter.
    const qint64 now = TBBase::now();
    std::vector<tvlo::db::SqlArgs> inserts;
    inserts.reserve(size_t(write.mentions.size()));
    for (const auto& character : write.mentions) {
        // The count column and the JSON come from the same list: matches at offsets 3 and 10 give
        // mentionCount 2 and an array of two objects, no match gives 0 and an empty array.
        Json positions = Json::array();
        for (const auto& p : character.positions) {
            positions.push_back(
                Json{{"offset", p.offset}, {"length", p.length}, {"text", JsonUtil::s(p.text)}});
        }
        inserts.push_back(tvlo::db::sqlArgs(write.bookId, write.chapterId, JsonUtil::s(character.characterId),
                                            static_cast<qint64>(character.positions.size()),
                                            JsonUtil::dump(positions), write.hash, write.generation, now));
    }
    // Copied out of write so that the closure owns everything it touches on the database thread.
    const std::string chapterId = write.chapterId;
    const qint64 generation = write.generation;
    std::function<void(tvlo::db::SqliteConnection&)> statements =
        [chapterId, generation, inserts = std::move(inserts)](tvlo::db::SqliteConnection& c) {
            // Must come before the inserts: INSERT OR REPLACE only touches rows it collides with,
            // so those of characters that left the roster would stay. The generation in the
            // condition keeps a rebuild from removing the active rows that are still being shown.
            c.change("DELETE FROM book_character_mention WHERE chapterId=? AND generation=?",
                     tvlo::db::sqlArgs(chapterId, generation));
            for (const tvlo::db::SqlArgs& args : inserts) {
                c.insert("INSERT OR REPLACE INTO book_character_mention(bookId,chapterId,characterId,"
                         "mentionCount,positionsJson,contentHash,generation,updatedAt) VALUES(?,?,?,?,?,?,?,?)",
                         args);
            }
        };
    co_await txn->run(statements);
}

QCoro::Task<bool> mentionWrite(ChapterWrite write) {
    // The lambda is not a coroutine itself; it passes a copy of write to one, so the running
    // transaction does not depend on how long this closure lives.
    std::function<QCoro::Task<void>(SqlTransaction&)> action = [write](SqlTransaction& txn) {
        return mentionWriteInTransaction(&txn, write);
    };
    QCoro::Task<bool> task = TBBase::runTransaction(std::move(action));
    const bool ok = co_await task;
    co_return ok;
}

// One row per character of the roster, in roster order, with the worker's matches.
QList<CharacterChapterMentions> mentionRows(const QList<CharacterMatchNames>& roster,
                                            const CharacterScanReply& reply) {
    QList<CharacterChapterMentions> rows;
    rows.reserve(roster.size());
    for (const CharacterMatchNames& c : roster) {
        // value() answers an empty list for an id without an entry, so a character with no match
        // still gets its row.
        rows.append({c.id, reply.value(c.id)});
    }
    return rows;
}

// Both the fingerprint and the matcher take their names from here. If they used different names, a
// book scan could find the fingerprint unchanged and skip chapters whose rows are out of date.
QList<CharacterMatchNames> mentionRoster(const QList<BookCharacterEntity>& characters) {
    QList<CharacterMatchNames> out;
    out.reserve(characters.size());
    for (const BookCharacterEntity& c : characters) {
        out.append({c.id.value(), c.enabledMentionNames()});
    }
    return out;
}

// A book that was never scanned as a whole has no metadata, so the rescan after a save writes its
// rows under generation 1. The appearance dialog falls back to the same number and therefore finds
// them.
qint64 mentionActiveGeneration(const std::optional<Json>& meta) {
    return meta ? RecordColumns::intOr(*meta, "activeGeneration", 1) : 1;
}

// No metadata, no such key and null all give an empty string, which _scanBook takes as "names
// changed".
QString mentionStoredMatcherHash(const std::optional<Json>& meta) {
    if (!meta) {
        return {};
    }
    auto it = meta->find("matcherHash");
    return it == meta->end() || it->is_null() ? QString() : JsonConvert::textForm(*it);
}

// What comes back from the worker thread. A failure travels as text in error, and
// mentionMatchAndWrite turns it into an exception again; reply and contentHash only count when
// error is empty.
struct MentionWorkerResult {
    CharacterScanReply reply;
    QString contentHash;
    QString error;
};

// The matching of one chapter on a one-shot worker; the matcher is immutable and shared. The
// text is hashed there when rows will hold the hash and it is not known already.
QFuture<MentionWorkerResult> mentionStartWorker(std::shared_ptr<const CharacterNameMatcher> matcher,
                                                QString content, QString knownHash, bool hashNeeded) {
    ++mentionWorkerRuns;
    // The closure owns what it reads: the shared pointer keeps the matcher alive, and the strings
    // are copies that share their buffer under an atomic count.
    return QtConcurrent::run([matcher, content, knownHash, hashNeeded]() {
        MentionWorkerResult out;
        try {
            out.reply = CharacterMentionService::_scanMentions(*matcher, content);
            // A known hash is passed through as it is. If none is known and none is needed, the
            // result is the empty string.
            out.contentHash = knownHash.isEmpty() && hashNeeded ? CharacterMentionService::contentHash(content)
                                                                : knownHash;
        } catch (const std::exception& e) {
            out.error = QString::fromUtf8(e.what());
        } catch (...) {
            // Needs some text, because an empty error would read as success in
            // mentionMatchAndWrite.
            out.error = QStringLiteral("未知错误");
        }
        return out;
    });
}

// Matches one chapter on a worker and replaces its rows of the generation; throws on failure.
QCoro::Task<void> mentionMatchAndWrite(QString bookId, QString chapterId, qint64 generation,
                                       std::shared_ptr<const CharacterNameMatcher> matcher,
                                       QList<CharacterMatchNames> roster, QString content, QString knownHash) {
    // A roster of none writes no rows, so nothing holds the hash.
    QFuture<MentionWorkerResult> matching = mentionStartWorker(matcher, content, knownHash, !roster.isEmpty());
    const MentionWorkerResult result = co_await matching;
    // Checked before anything is written, so a failed match leaves the chapter's previous rows in
    // place.
    if (!result.error.isEmpty()) {
        throw std::runtime_error(result.error.toStdString());
    }
    ChapterWrite write{JsonUtil::s(bookId), JsonUtil::s(chapterId),         chapterId, generation,
                       JsonUtil::s(result.contentHash), mentionRows(roster, result.reply)};
    QCoro::Task<bool> writing = mentionWrite(std::move(write));
    const bool ok = co_await writing;
    // A failed transaction shows up here as false. Throwing gives matching and writing the same
    // failure path, the catch of the scan that called.
    if (!ok) {
        throw std::runtime_error("角色出场统计写入失败");
    }
}

QCoro::Task<QList<BookCharacterEntity>> mentionReadRoster(QString bookId) {
    TBBookCharacter table;
    QCoro::Task<QList<BookCharacterEntity>> reading = table.findMatchableCharacters(bookId);
    QList<BookCharacterEntity> roster = co_await std::move(reading);
    co_return roster;
}

// Carries no more than the book id, so listeners have to read the statistics again. It is
// therefore fired after the rows or the scan status have been stored, not before.
void mentionFireUpdated(const QString& bookId) {
    eventBus().fire(CharacterMentionStatisticsUpdatedEvent(bookId));
}

} // namespace

// ---- fingerprints and matching -------------------------------------------------------------

QString CharacterMentionService::contentHash(const QString& chapterText) {
    return TextExt::sha256HexOfUtf8(chapterText);
}

// Sorting a copy by id makes the result independent of the roster's order, so rearranging
// characters does not cause a full rescan. The order of names within one character still counts.
QString CharacterMentionService::_matcherHash(const QList<BookCharacterEntity>& characters) {
    QList<CharacterMatchNames> roster = mentionRoster(characters);
    std::stable_sort(roster.begin(), roster.end(),
                     [](const CharacterMatchNames& a, const CharacterMatchNames& b) { return a.id < b.id; });
    // JSON keeps the borders between names: "ab", "c" and "a", "bc" hash differently, which plain
    // joining would not give.
    Json array = Json::array();
    for (const CharacterMatchNames& c : roster) {
        Json names = Json::array();
        for (const QString& name : c.names) {
            names.push_back(JsonUtil::s(name));
        }
        array.push_back(Json{{"id", JsonUtil::s(c.id)}, {"names", std::move(names)}});
    }
    const std::string text = JsonUtil::dump(array);
    return QString::fromLatin1(
        QCryptographicHash::hash(QByteArrayView(text.data(), qsizetype(text.size())), QCryptographicHash::Sha256)
            .toHex());
}

CharacterScanReply CharacterMentionService::_scanMentions(const CharacterNameMatcher& matcher,
                                                          const QString& content) {
    CharacterScanReply reply;
    const QStringList& ids = matcher.ids();
    // Every id gets an entry up front, so the reply also names the characters that were not found.
    for (const QString& id : ids) {
        reply.insert(id, {});
    }
    for (const CharacterNameMatch& m : matcher.match(content)) {
        // m.character is an index into matcher.ids(), not an id. The text is cut from the chapter
        // itself: offset 5 with length 2 takes code units 5 and 6.
        reply[ids[m.character]].append({m.offset, m.length, content.mid(m.offset, m.length)});
    }
    return reply;
}

CharacterScanReply CharacterMentionService::_scanMentions(const CharacterScanMessage& message) {
    // Builds a matcher for this one call; the other overload lets _scanBook use one matcher for
    // all its chapters.
    const CharacterNameMatcher matcher(message.characters);
    return _scanMentions(matcher, message.content);
}

int CharacterMentionService::_workerRuns() {
    return mentionWorkerRuns.load();
}

// Writes at once, past the queue, and fires no event. The mentions must stem from this very
// chapterText, since its hash is stored with them and later lets a book scan skip the chapter.
QCoro::Task<bool> CharacterMentionService::writeChapterMentions(QString bookId, QString chapterId,
                                                                qint64 generation, QString chapterText,
                                                                QList<CharacterChapterMentions> mentions) {
    ChapterWrite write{JsonUtil::s(bookId),
                       JsonUtil::s(chapterId),
                       chapterId,
                       generation,
                       JsonUtil::s(contentHash(chapterText)),
                       std::move(mentions)};
    QCoro::Task<bool> task = mentionWrite(std::move(write));
    const bool ok = co_await task;
    co_return ok;
}

// ---- the per-book queue ----------------------------------------------------------------------

CharacterMentionService& CharacterMentionService::instance() {
    static CharacterMentionService service;
    return service;
}

// The running job stays at the front of its queue, so an empty queue means that no runner exists
// and one has to be started. The reference into _queues is not used after that point, because the
// runner may erase the entry.
QFuture<bool> CharacterMentionService::_enqueue(const QString& bookId, Job job) {
    std::shared_ptr<QPromise<bool>> done = job.done;
    done->start();
    std::deque<Job>& queue = _queues[bookId];
    const bool idle = queue.empty();
    // Has to happen before the runner starts: with an empty queue it would drop the entry and end.
    queue.push_back(std::move(job));
    QFuture<bool> future = done->future();
    if (idle) {
        ErrorZone::spawn(_runQueue(bookId));
    }
    return future;
}

QCoro::Task<void> CharacterMentionService::_runQueue(QString bookId) {
    // The front job is the running one; the service lives as long as the process.
    while (true) {
        // Looked up again on each round, since other books may have been added to or removed from
        // the hash while the coroutine was suspended.
        auto it = _queues.find(bookId);
        if (it == _queues.end() || it->empty()) {
            _queues.remove(bookId);
            co_return;
        }
        // A copy, because the queue's own job is popped before the promise is fulfilled, and the
        // closure has to outlive the coroutine it returned. The copy shares the saved text with
        // the queued job.
        const Job job = it->front();
        bool result = false;
        std::exception_ptr failure;
        try {
            QCoro::Task<bool> running = job.task();
            result = co_await std::move(running);
        } catch (...) {
            // A job that throws counts as false and the loop goes on, so one failure does not hold
            // up the book's later jobs.
            failure = std::current_exception();
        }
        if (failure) {
            LogUtil::e(QStringLiteral("角色出场扫描任务失败: bookId=%1, error=%2")
                           .arg(bookId, ErrorZone::describe(failure)));
        }
        // The iterator from before the co_await may be invalid by now.
        it = _queues.find(bookId);
        if (it != _queues.end() && !it->empty()) {
            it->pop_front();
            // An emptied entry goes at once: _isBookQueued and the check below take the mere
            // presence of an entry as "queued or running".
            if (it->empty()) {
                _queues.erase(it);
            }
        }
        // Published only after the pop, so whoever waited for the last job finds the book no
        // longer queued.
        job.done->addResult(result);
        job.done->finish();
        if (!_queues.contains(bookId)) {
            co_return;
        }
    }
}

// A task that throws answers false here as well, because the runner catches the exception and only
// logs it.
QCoro::Task<bool> CharacterMentionService::_enqueueBookScan(QString bookId, std::function<QCoro::Task<bool>()> task) {
    QFuture<bool> future = _enqueue(bookId, Job{std::move(task), std::make_shared<QPromise<bool>>(), {}, {}});
    const bool result = co_await future;
    co_return result;
}

// With jobs [A running, B, A] a new save of chapter A joins the last one and keeps its place; with
// [A running] alone it is appended. Jobs from scanChapter and scanBook leave mergeChapterId empty,
// so a save does not join them.
void CharacterMentionService::queueChapterScan(const QString& bookId, const QString& chapterId,
                                               ChapterSavedText saved) {
    auto it = _queues.find(bookId);
    if (it != _queues.end()) {
        // Past the front, nothing has started yet: that rescan takes this save's newer text.
        for (size_t i = 1; i < it->size(); ++i) {
            // The job and its task point to the same ChapterSavedText, so writing through the
            // pointer changes what the task will scan.
            Job& queued = (*it)[i];
            if (queued.mergeChapterId == chapterId) {
                *queued.saved = std::move(saved);
                return;
            }
        }
    }
    auto slot = std::make_shared<ChapterSavedText>(std::move(saved));
    std::function<QCoro::Task<bool>()> task = [this, bookId, chapterId, slot] {
        // Read when the rescan starts: the newest save that joined it.
        return _scanChapterSafely(bookId, chapterId, slot);
    };
    // The future is dropped: nobody waits for a save's rescan, and a failure shows only in the log
    // and the stale mark.
    _enqueue(bookId, Job{std::move(task), std::make_shared<QPromise<bool>>(), chapterId, slot});
}

QCoro::Task<void> CharacterMentionService::scanChapter(QString bookId, QString chapterId) {
    // No saved text is passed, so the text is read from the database when the job's turn comes,
    // not when it was queued.
    std::function<QCoro::Task<bool>()> task = [this, bookId, chapterId] {
        return _scanChapterSafely(bookId, chapterId);
    };
    QFuture<bool> future = _enqueue(bookId, Job{std::move(task), std::make_shared<QPromise<bool>>(), {}, {}});
    co_await future;
}

// Requests are not merged: two calls for the same book run two complete scans, one after the
// other.
QCoro::Task<bool> CharacterMentionService::scanBook(QString bookId, bool rebuild,
                                                    std::function<void(CharacterScanProgress)> onProgress) {
    std::function<QCoro::Task<bool>()> task = [this, bookId, rebuild, onProgress] {
        return _scanBook(bookId, rebuild, onProgress);
    };
    QFuture<bool> future = _enqueue(bookId, Job{std::move(task), std::make_shared<QPromise<bool>>(), {}, {}});
    const bool ok = co_await future;
    co_return ok;
}

// ---- one chapter -----------------------------------------------------------------------------

QCoro::Task<bool> CharacterMentionService::_scanChapterSafely(QString bookId, QString chapterId,
                                                              std::shared_ptr<const ChapterSavedText> saved) {
    // Filled in the catch block and used after it, because C++ does not allow co_await inside a
    // handler and marking the book stale needs one. _scanBook does the same.
    QString error;
    try {
        QCoro::Task<void> scanning = _scanChapter(bookId, chapterId, saved);
        co_await std::move(scanning);
        co_return true;
    } catch (...) {
        error = ErrorZone::describe(std::current_exception());
    }
    LogUtil::e(QStringLiteral("扫描章节角色出场统计失败: bookId=%1, chapterId=%2, error=%3")
                   .arg(bookId, chapterId, error));
    co_await _markScanStaleSafely(bookId);
    co_return false;
}

QCoro::Task<void> CharacterMentionService::_scanChapter(QString bookId, QString chapterId,
                                                       std::shared_ptr<const ChapterSavedText> saved) {
    const TBChapter chapters;
    TBBookCharacterMention mentions;
    // What the scan reads first, in one turn of the database's thread (it follows every save):
    // the chapter's row, the roster, the scan's generation and, without characters, whether the
    // chapter has rows of it. A save's text is scanned as handed over; the row still tells
    // whether the chapter is text.
    struct Read {
        std::optional<ChapterScanSource> chapter;
        QList<BookCharacterEntity> characters;
        std::optional<Json> meta;
        // Read only when there are no characters; with a filled roster it stays empty and says
        // nothing about the chapter.
        std::optional<Json> stored;
    };
    // Shared between this coroutine and the closure that fills it on the database's thread; it is
    // read here only after that run has been awaited.
    auto read = std::make_shared<Read>();
    const std::string table = chapters.table().name;
    // withContent is false when a save handed over its text, so chapter->content must not be used
    // in that case.
    std::function<void(tvlo::db::SqliteConnection&)> reading = [read, table, bookId, chapterId,
                                                                withContent = saved == nullptr](
                                                                   tvlo::db::SqliteConnection& c) {
        read->chapter = TBChapter::chapterScanSourceOn(c, table, chapterId, withContent);
        const std::optional<ChapterScanSource>& chapter = read->chapter;
        if (!chapter || chapter->type != 0 || chapter->deletedAt != 0 || chapter->expunged == 1) {
            return;
        }
        read->characters = TBBookCharacter::matchableCharactersOn(c, bookId);
        read->meta = TBCharacterScanMeta::metaOn(c, bookId);
        // Depends on the metadata read just above, which tells the generation to look in.
        if (read->characters.isEmpty()) {
            read->stored = TBBookCharacterMention::chapterScanOn(c, chapterId, mentionActiveGeneration(read->meta));
        }
    };
    QCoro::Task<void> readingAll = chapters.rawRun(std::move(reading));
    co_await std::move(readingAll);
    const std::optional<ChapterScanSource>& chapter = read->chapter;
    // The same test ended the read early, so characters and meta are unfilled for such a chapter
    // and nothing below may use them. No generation is passed to the deletion, unlike in the
    // rewrite of a chapter.
    if (!chapter || chapter->type != 0 || chapter->deletedAt != 0 || chapter->expunged == 1) {
        QCoro::Task<int> deleting = mentions.deleteByChapter(chapterId);
        co_await std::move(deleting);
        mentionFireUpdated(bookId);
        co_return;
    }
    const QList<BookCharacterEntity> characters = std::move(read->characters);
    const qint64 generation = mentionActiveGeneration(read->meta);
    // The write would only clear the chapter's rows: where it has none (every save in a book
    // without characters) neither a worker nor a transaction is needed, and nothing changed.
    if (characters.isEmpty() && !read->stored) {
        co_return;
    }

    // An empty roster gets here only when old rows exist; the write then inserts nothing and just
    // deletes them.
    const QList<CharacterMatchNames> roster = mentionRoster(characters);
    auto matcher = std::make_shared<const CharacterNameMatcher>(roster);
    const QString content = saved ? saved->content : chapter->content;
    // Left empty for text from the database, which makes the worker compute the hash.
    const QString knownHash = saved ? saved->contentHash : QString();
    QCoro::Task<void> scanning =
        mentionMatchAndWrite(bookId, chapterId, generation, matcher, roster, content, knownHash);
    co_await std::move(scanning);
    mentionFireUpdated(bookId);
}

// ---- the whole book --------------------------------------------------------------------------

QCoro::Task<bool> CharacterMentionService::_scanBook(QString bookId, bool rebuild,
                                                     std::function<void(CharacterScanProgress)> onProgress) {
    QString error;
    try {
        // Roster and texts are read once, before the first chapter. A chapter saved meanwhile is
        // covered by the rescan queued behind this job, and a changed name by the fingerprint,
        // which describes the roster read here.
        QCoro::Task<QList<BookCharacterEntity>> readingRoster = mentionReadRoster(bookId);
        const QList<BookCharacterEntity> characters = co_await std::move(readingRoster);
        ChapterListFilter filter;
        filter.bookId = bookId;
        filter.isOutline = false;
        filter.isDeleted = false;
        filter.isExpunged = false;
        filter.containsContent = true;
        const TBChapter chapterTable;
        TBBookCharacterMention mentions;
        TBCharacterScanMeta metas;
        QCoro::Task<QList<ChapterEntity>> readingChapters = chapterTable.findChapterList(filter);
        const QList<ChapterEntity> chapters = co_await std::move(readingChapters);
        QCoro::Task<std::optional<Json>> readingMeta = metas.findMeta(bookId);
        const std::optional<Json> meta = co_await std::move(readingMeta);

        const qint64 active = mentionActiveGeneration(meta);
        // With active generation 3 a rebuild writes into 4, an incremental scan into 3 itself.
        const qint64 target = rebuild ? active + 1 : active;
        const QString matcherHash = _matcherHash(characters);
        const QString storedHash = mentionStoredMatcherHash(meta);
        const int total = int(chapters.size());

        // The stored fingerprint stays until the scan has finished: a scan that fails half way
        // must not make the next one take unscanned chapters for current.
        TBCharacterScanMeta::Meta running;
        running.bookId = bookId;
        running.activeGeneration = active;
        running.targetGeneration = target;
        running.matcherHash = storedHash;
        running.scanStatus = TBCharacterScanMeta::scanning;
        running.totalChapters = total;
        running.scannedChapters = 0;
        QCoro::Task<qint64> starting = metas.saveMeta(running);
        co_await std::move(starting);

        const QList<CharacterMatchNames> roster = mentionRoster(characters);
        auto matcher = std::make_shared<const CharacterNameMatcher>(roster);
        // Example: the names changed and a scan broke off after 40 of 100 chapters. The old
        // fingerprint is still stored, so the next scan sees a difference and matches all 100
        // again. A missing fingerprint counts as a difference too.
        const bool namesUnchanged = !storedHash.isEmpty() && storedHash == matcherHash;
        for (int i = 0; i < total; ++i) {
            const ChapterEntity& chapter = chapters[i];
            const QString chapterId = chapter.id.value();
            bool unchanged = false;
            QString hash;
            if (!rebuild && namesUnchanged) {
                QCoro::Task<std::optional<Json>> readingScan = mentions.findChapterScan(chapterId, target);
                const std::optional<Json> stored = co_await std::move(readingScan);
                // A chapter without rows in this generation, such as a new one, has no hash to
                // compare and is matched.
                if (stored) {
                    auto it = stored->find("contentHash");
                    const QString storedContent =
                        it == stored->end() || it->is_null() ? QString() : JsonConvert::textForm(*it);
                    // Passed on to the worker when the text did change, so it is not hashed twice.
                    hash = contentHash(chapter.content);
                    unchanged = storedContent == hash;
                }
            }
            if (!unchanged) {
                QCoro::Task<void> scanning =
                    mentionMatchAndWrite(bookId, chapterId, target, matcher, roster, chapter.content, hash);
                co_await std::move(scanning);
            }
            // Called inside the try block: an exception from the callback ends the scan as failed.
            if (onProgress) {
                onProgress(CharacterScanProgress{i + 1, total});
            }
        }

        // Saving this is what makes the target generation active, so it has to wait until each
        // chapter has been written or skipped.
        TBCharacterScanMeta::Meta finished = running;
        finished.activeGeneration = target;
        finished.matcherHash = matcherHash;
        finished.scanStatus = TBCharacterScanMeta::current;
        finished.scannedChapters = total;
        finished.lastScanAt.reset();
        QCoro::Task<qint64> finishing = metas.saveMeta(finished);
        co_await std::move(finishing);
        // Only after the switch: deleting first would leave the active generation without rows if
        // saving the metadata then failed.
        if (rebuild) {
            QCoro::Task<int> dropping = mentions.deleteOtherGenerations(bookId, target);
            co_await std::move(dropping);
        }
        mentionFireUpdated(bookId);
        co_return true;
    } catch (...) {
        error = ErrorZone::describe(std::current_exception());
    }
    LogUtil::e(QStringLiteral("扫描角色出场统计失败: bookId=%1, error=%2").arg(bookId, error));
    // A failed rebuild leaves its rows under the target number while the metadata saved at the
    // start names the old generation. The next rebuild aims at the same number and replaces those
    // rows chapter by chapter.
    co_await _markScanStaleSafely(bookId);
    co_return false;
}

// Runs on failure paths, so it keeps its own errors to the log instead of throwing. The event lets
// open views show the stale state.
QCoro::Task<void> CharacterMentionService::_markScanStaleSafely(QString bookId) {
    QString error;
    try {
        TBCharacterScanMeta metas;
        QCoro::Task<qint64> marking = metas.markStale(bookId);
        co_await std::move(marking);
        mentionFireUpdated(bookId);
        co_return;
    } catch (...) {
        error = ErrorZone::describe(std::current_exception());
    }
    LogUtil::e(QStringLiteral("更新角色出场扫描状态失败: bookId=%1, error=%2").arg(bookId, error));
}
