// Planning and memo mappers on realistic sizes, on the signed-out writing database of a
// temporary data home:
// - purging 200 chapters from 50 mind maps of 5,000 nodes (one batch: each document parsed
//   once), against one single-chapter call (the cost a per-chapter loop pays 200 times);
// - the memo search over 20,000 notes of 3,000 characters, one page of 60, for a rare and a
//   common term, first page and a deep page;
// - a roster of 300 characters over 3,000 chapters (900,000 mention rows) and the rescan of
//   one chapter (delete plus 300 upserts in one transaction).
#include "data/account/account_session_state.h"
#include "data/local/mapper/writer/tb_book_character.h"
#include "data/local/mapper/writer/tb_book_mind_map.h"
#include "data/local/mapper/writer/tb_memo_note.h"
#include "data/local/writer_db.h"
#include "main/app_entry.h"
#include "pages/book/characters/character_mention_service.h"
#include "support/bench_kit.h"
#include "support/coro.h"

#include <QCoreApplication>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <memory>

using tvlo::db::SqliteConnection;
using tvlo::db::SqlTransaction;
using tvlo::test::runSync;
using Home = tvlo::bench::DataHome;

namespace {

// The arguments are taken by value so that they live in the coroutine's own frame. References
// could dangle once the coroutine has suspended.
QCoro::Task<void> onConnection(WriterDatabase db, std::function<void(SqliteConnection&)> fn) {
    co_await db->withConnection(fn);
}

// Bulk set-up straight on the connection's worker thread.
void withConnection(std::function<void(SqliteConnection&)> fn) {
    // A plain lambda that calls a coroutine, not a coroutine itself: a coroutine lambda reads its
    // captures from the lambda object, which may be gone when it resumes. runSync returns only
    // when the work is done, so callers can rely on the rows being there.
    auto action = [fn](WriterDatabase db) { return onConnection(db, fn); };
    runSync(WriterDB::instance().useCurrentDatabase(action));
}

// ---- mind maps ----------------------------------------------------------------------------

constexpr int mindMaps = 50;
constexpr int purgedChapters = 200;

// 1 + 50 + 50 x 99 = 5,001 nodes; every fifth leaf bound to one of 400 chapters, half of
// which are purged.
std::string mindMapDocument(int map) {
    // Numbering starts again for each map, so all maps hold the same ids n0 to n5000 and differ
    // only in their bindings.
    int serial = 0;
    auto node = [&serial](const std::string& topic) {
        const int id = serial++;
        return Json{{"id", "n" + std::to_string(id)},
                    {"topic", topic + std::to_string(id)},
                    {"style", {{"fontSize", 14}}},
                    {"children", Json::array()}};
    };
    Json root = node("中心主题");
    for (int i = 0; i < 50; ++i) {
        Json branch = node("分支");
        for (int j = 0; j < 99; ++j) {
            Json leaf = node("情节节点");
            // Takes 20 of the 99 leaves in a branch, so 1,000 in a map. The chapter depends on
            // map, branch and leaf: map 1, branch 2, leaf 5 gives 31 + 14 + 5 = 50, so ch50, which
            // a purge of ch0 to ch199 clears.
            if (j % 5 == 0) {
                leaf["binding"] = {{"type", "chapter"},
                                   {"targetId", "ch" + std::to_string((map * 31 + i * 7 + j) % 400)}};
            }
            branch["children"].push_back(std::move(leaf));
        }
        root["children"].push_back(std::move(branch));
    }
    return JsonUtil::dump(Json{{"data", {{"nodeData", root}}}, {"theme", "default"}});
}

void setUpMindMaps() {
    withConnection([](SqliteConnection& c) {
        // One transaction for all the maps, as a commit for each insert would make the set-up far
        // slower.
        c.exec("BEGIN");
        for (int m = 0; m < mindMaps; ++m) {
            c.insert(
                "INSERT INTO book_mind_map(id,bookId,title,documentJson,sort,usn,dirty,expunged,createdAt,"
                "updatedAt,deletedAt) VALUES(?,?,?,?,?,0,0,0,0,0,0)",
                tvlo::db::sqlArgs("m" + std::to_string(m), "b" + std::to_string(m % 5), "导图",
                                  mindMapDocument(m), m));
        }
        // Keeps the untouched documents for restoreMindMaps, which needs this table to exist
        // before its first call.
        c.exec("CREATE TABLE bench_backup AS SELECT id, documentJson FROM book_mind_map; COMMIT");
    });
}

// A purge takes the bindings out of the documents, so without this the next pass would find
// nothing left to clear. It also resets dirty to the value the rows were inserted with.
void restoreMindMaps() {
    withConnection([](SqliteConnection& c) {
        c.exec("UPDATE book_mind_map SET documentJson=(SELECT b.documentJson FROM bench_backup b WHERE "
               "b.id=book_mind_map.id), dirty=0");
    });
}

// The mapper is tied to the transaction, so its reads and writes go through it. The transaction is
// passed as a pointer and must outlive this coroutine.
QCoro::Task<void> clearInTransaction(SqlTransaction* txn, QSet<QString> ids) {
    TBBookMindMap bound(txn);
    co_await bound.clearTargetBindings(ids, true);
}

void clearBound(const QSet<QString>& ids) {
    // Holds its own copy of the ids and passes them on by value, for the same reason as in
    // withConnection.
    std::function<QCoro::Task<void>(SqlTransaction&)> action = [ids](SqlTransaction& txn) {
        return clearInTransaction(&txn, ids);
    };
    // A failed transaction ends the run with an exception, so that its time is not reported as
    // that of a purge.
    if (!runSync(TBBase::runTransaction(std::move(action)))) {
        throw std::runtime_error("clearTargetBindings failed");
    }
}

void BM_ClearTargetBindings(benchmark::State& state) {
    const int chapters = static_cast<int>(state.range(0));
    // Comes before any database call, so that the set-up below lands in this home, and stays alive
    // until the function returns.
    Home home;
    setUpMindMaps();
    QSet<QString> ids;
    for (int i = 0; i < chapters; ++i) {
        // The documents bind ch0 to ch399, so even the full 200 leave half of the chapters bound
        // and those bindings must survive.
        ids.insert(QString("ch%1").arg(i));
    }
    for (auto _ : state) {
        clearBound(ids);
        // Restoring rewrites all 50 documents and would otherwise be counted as part of the purge.
        state.PauseTiming();
        restoreMindMaps();
        state.ResumeTiming();
    }
    state.counters["mind_maps"] = mindMaps;
    state.counters["chapters"] = chapters;
}

// ---- memo search -------------------------------------------------------------------------

constexpr int memoNotes = 20'000;
constexpr int noteLength = 3'000;
const QString rareTerm = QStringLiteral("麒麟");
const QString commonTerm = QStringLiteral("的");

// Characters from U+4E00..U+55FF, which holds neither term; "的" every ~40 characters; the
// rare term in one note of 1,000.
QString noteText(QRandomGenerator& random, int index) {
    QString text;
    text.reserve(noteLength);
    for (int i = 0; i < noteLength; ++i) {
        // Puts the common term at positions 39, 79 and so on, 75 times in each note.
        text.append(i % 40 == 39 ? commonTerm.at(0) : QChar(0x4E00 + random.bounded(0x800)));
    }
    // Notes 7, 1007, up to 19007 get the rare term, 20 in all, so its matches cannot fill a page
    // of 60. It replaces two characters at 1500 and 1501, neither of them a common term, and the
    // length stays the same.
    if (index % 1000 == 7) {
        text.replace(noteLength / 2, rareTerm.size(), rareTerm);
    }
    return text;
}

void setUpMemos() {
    withConnection([](SqliteConnection& c) {
        // A fixed seed, so every run searches the same texts.
        QRandomGenerator random(42);
        c.exec("BEGIN");
        c.exec("INSERT INTO memo_group(id,name,sort,usn,dirty,expunged,createdAt,updatedAt,deletedAt) "
               "VALUES('g1','灵感',0,0,0,0,0,0,0)");
        for (int i = 0; i < memoNotes; ++i) {
            const QString text = noteText(random, i);
            const std::string plain = JsonUtil::s(text);
            const std::string delta = JsonUtil::dump(Json::array({Json{{"insert", plain + "\n"}}}));
            char id[16];
            // Zero padding makes the ids sort as text in the order of their numbers: note00009
            // comes before note00010.
            std::snprintf(id, sizeof id, "note%05d", i);
            // Many notes share an update time, as after a sync.
            c.insert(
                "INSERT INTO memo_note(id,groupId,title,contentDelta,plainText,pinnedAt,usn,dirty,expunged,"
                "createdAt,updatedAt,deletedAt) VALUES(?,?,?,?,?,0,0,0,0,0,?,0)",
                tvlo::db::sqlArgs(std::string(id), i % 3 ? "g1" : "", "笔记", delta, plain,
                                  static_cast<qint64>(1'700'000'000'000 + (i / 10) * 1000)));
        }
        c.exec("COMMIT");
    });
}

void BM_MemoSearchPage(benchmark::State& state) {
    const bool rare = state.range(0) == 0;
    const int skipPages = static_cast<int>(state.range(1));
    const QString term = rare ? rareTerm : commonTerm;
    Home home;
    setUpMemos();
    TBMemoNote notes;
    const ContentVisibilityScope scope(false);
    // The cursor of the page to time.
    std::optional<QString> cursorId;
    std::optional<qint64> cursorTime;
    // Walks to the wanted page untimed, taking the last row of each page as the next cursor. Id
    // and time go together, since ten notes share each update time and the time alone would not
    // mark a place. back() needs a page with rows: 100 pages of the common term use up 6,000 of
    // the 20,000 notes, but the rare term has too few matches to skip far.
    for (int p = 0; p < skipPages; ++p) {
        const auto page = runSync(notes.findSearchCandidates(cursorId, cursorTime, term, scope));
        cursorId = JsonUtil::q(page.back()["id"].get<std::string>());
        cursorTime = page.back()["updatedAt"].get<qint64>();
    }
    size_t rows = 0;
    for (auto _ : state) {
        rows = runSync(notes.findSearchCandidates(cursorId, cursorTime, term, scope)).size();
    }
    state.counters["rows"] = static_cast<double>(rows);
}

// ---- roster ------------------------------------------------------------------------------

constexpr int rosterSize = 300;
constexpr int bookChapters = 3'000;

constexpr int mainCharacters = 30;

// Must give the same text as printf('%032x') in the mention insert, or the mentions would belong
// to no character: 299 becomes 29 zeros and 12b. The equal width also makes text order follow the
// number, which the update in setUpRoster relies on.
QString rosterId(int i) {
    return QStringLiteral("%1").arg(i, 32, 16, QChar(u'0'));
}

// 32-hex ids as the app makes them; the first 30 characters are main ones with 10 to 40
// positions per chapter.
void setUpRoster() {
    // Four lists of 10, 20, 30 and 40 positions, made once here and reused for all main
    // characters.
    std::vector<std::string> mainPositions;
    for (int k = 0; k < 4; ++k) {
        Json positions = Json::array();
        for (int p = 0; p < 10 + k * 10; ++p) {
            positions.push_back(Json{{"offset", 120 + p * 37}, {"length", 2}, {"text", "张三"}});
        }
        mainPositions.push_back(JsonUtil::dump(positions));
    }
    withConnection([mainPositions](SqliteConnection& c) {
        c.exec("BEGIN");
        for (int i = 0; i < rosterSize; ++i) {
            c.insert("INSERT INTO "
                     "book_character(id,bookId,groupId,name,aliasesJson,summary,tagsJson,attributesJson,"
                     "outlineChapterId,highlightColor,sort,usn,dirty,expunged,createdAt,updatedAt,deletedAt) "
                     "VALUES(?,'b1','',?,'[]','','[]','[]','','',?,0,0,0,0,0,0)",
                     tvlo::db::sqlArgs(rosterId(i).toStdString(), "角色" + std::to_string(i), i));
        }
        // There is no column list, so the values must follow the order of the table's own columns.
        c.exec("INSERT INTO character_scan_meta VALUES('b1',1,1,'fp',0,3000,3000,0)");
        // One row per chapter and character, a fifth of them with count 0.
        c.exec("WITH RECURSIVE ch(i) AS (SELECT 0 UNION ALL SELECT i+1 FROM ch WHERE i<2999), "
               "cc(j) AS (SELECT 0 UNION ALL SELECT j+1 FROM cc WHERE j<299) "
               "INSERT INTO book_character_mention(bookId,chapterId,characterId,mentionCount,positionsJson,"
               "contentHash,generation,updatedAt) SELECT 'b1','ch'||i,printf('%032x',j),(i*7+j)%5,"
               "'[{\"offset\":120,\"length\":2,\"text\":\"张三\"}]',"
               "'9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08',1,0 FROM ch, cc");
        // Runs after the insert, since it overwrites rows already there, those with count 0
        // included. The chapter number modulo 4 picks the list: ch1500 gets 10 positions and
        // ch1503 gets 40. Each round changes 30 × 750 = 22,500 rows.
        for (int k = 0; k < 4; ++k) {
            c.change("UPDATE book_character_mention SET mentionCount=?, positionsJson=? WHERE characterId<? AND "
                   "CAST(substr(chapterId,3) AS INTEGER)%4=?",
                   tvlo::db::sqlArgs(10 + k * 10, mainPositions[size_t(k)], rosterId(mainCharacters).toStdString(),
                                     k));
        }
        c.exec("COMMIT");
    });
}

void BM_RosterWithMentionCounts(benchmark::State& state) {
    Home home;
    setUpRoster();
    TBBookCharacter characters;
    BookCharacterListFilter filter;
    filter.bookId = QStringLiteral("b1");
    filter.isExpunged = false;
    int size = 0;
    for (auto _ : state) {
        size = runSync(characters.findCharacterList(filter)).size();
    }
    state.counters["characters"] = size;
    // Worked out from the constants, not counted in the table, so it must be kept in step with the
    // 2999 and 299 written into the insert.
    state.counters["mention_rows"] = rosterSize * bookChapters;
}

void BM_ChapterRescan(benchmark::State& state) {
    Home home;
    setUpRoster();
    QList<CharacterChapterMentions> mentions;
    for (int i = 0; i < rosterSize; ++i) {
        CharacterChapterMentions m;
        m.characterId = rosterId(i);
        // Gives 0 to 3 positions in turn, 450 in all. Characters without one stay in the list, so
        // all 300 are handed over.
        for (int k = 0; k < i % 4; ++k) {
            m.positions.append({k * 100, 2, QStringLiteral("张三")});
        }
        mentions.append(m);
    }
    // Long enough for every position above, the last of which ends at 202.
    const QString text(5000, QChar(0x4E2D));
    // Nothing is restored between passes: each one writes the same 300 characters for the same
    // chapter, so the table does not grow.
    for (auto _ : state) {
        if (!runSync(CharacterMentionService::writeChapterMentions("b1", "ch1500", 1, text, mentions))) {
            state.SkipWithError("rescan failed");
        }
    }
    state.counters["upserts"] = rosterSize;
}

} // namespace

// One chapter against the whole batch: 200 times the first result is the price of a loop over
// chapters. The fixed count also keeps the library from calling the function again and again to
// find one, which would repeat the whole set-up each time.
BENCHMARK(BM_ClearTargetBindings)->Arg(1)->Arg(purgedChapters)->Unit(benchmark::kMillisecond)->Iterations(3);
// (rare 0 / common 1, pages skipped before the timed one)
BENCHMARK(BM_MemoSearchPage)
    ->Args({0, 0})
    ->Args({1, 0})
    ->Args({1, 100})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);
// The set-up writes 900,000 rows, far more work than the few passes timed here.
BENCHMARK(BM_RosterWithMentionCounts)->Unit(benchmark::kMillisecond)->Iterations(5);
// More passes than the roster gets, since each one touches a single chapter.
BENCHMARK(BM_ChapterRescan)->Unit(benchmark::kMillisecond)->Iterations(20);
