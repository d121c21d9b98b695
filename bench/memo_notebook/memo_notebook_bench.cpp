// The memo notebook's long runs on realistic sizes, on a signed-in writing file of a temporary
// data home:
// - emptying a trash of 1,000 notes with 5 image files each, one transaction per note and its
//   file deletions off the UI thread, with the longest stall of the UI thread;
// - the memo search through MemoSearchRepository over 20,000 and 100,000 notes of 3,000
//   characters, on a file upgraded from the schema before the full-text index (the upgrade's
//   time and the background fill's are printed, with the file's size before and after): the
//   first page of rare words of one, two and four characters (1 note in 1,000), of a common
//   character, of a word of two common characters, and of a keyword that the plain text nominates and the document text rejects
//   ("图片", images in half the notes). Each figure is printed beside its target (target_ms);
//   batches and worker runs are counted;
// - the editor's save of a note of 3,000 and 30,000 characters with and without the index.
#include "data/account/account.h"
#include "data/local/mapper/writer/tb_memo_note.h"
#include "data/local/memo_search_index.h"
#include "data/local/writer_db.h"
#include "pages/memo/logics/memo_global_search_logic.h"
#include "services/trash/trash_util.h"
#include "support/bench_kit.h"
#include "support/coro.h"
#include "utils/file_util.h"
#include "utils/hive/hive_util.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <benchmark/benchmark.h>

using tvlo::db::SqliteConnection;
using tvlo::test::runSync;
using Home = tvlo::bench::DataHome;

namespace {

QCoro::Task<void> memoBenchOnConnection(WriterDatabase db, std::function<void(SqliteConnection&)> fn) {
    co_await db->withConnection(fn);
}

void memoBenchWithConnection(std::function<void(SqliteConnection&)> fn) {
    auto action = [fn](WriterDatabase db) { return memoBenchOnConnection(db, fn); };
    runSync(WriterDB::instance().useCurrentDatabase(action));
}

// Each run signs in as a new writer: the engine keeps a signed-in writer's file open.
void memoBenchSignIn() {
    static qint64 next = 7;
    runSync(HiveUtil::init());
    UserEntity writer;
    writer.userId = next++;
    Account::instance().setSignedIn(writer, QStringLiteral("bench"));
}

void memoBenchSignOut() {
    Account::instance().resetForTesting();
    HiveUtil::closeForTesting();
}

// ---- emptying the trash ------------------------------------------------------------------

void BM_MemoTrashEmptying(benchmark::State& state) {
    constexpr int notes = 1000;
    constexpr int images = 5;
    for (auto _ : state) {
        state.PauseTiming();
        Home home;
        memoBenchSignIn();
        const QString root = FileUtil::absolutePath(QStringLiteral("memo"));
        memoBenchWithConnection([&](SqliteConnection& c) {
            c.exec("BEGIN");
            for (int i = 0; i < notes; ++i) {
                const std::string id = "note" + std::to_string(i);
                c.insert("INSERT INTO memo_note(id,groupId,title,contentDelta,plainText,pinnedAt,usn,dirty,expunged,"
                         "createdAt,updatedAt,deletedAt) VALUES(?,'','t','[]','',0,?,0,0,1,1,5)",
                         tvlo::db::sqlArgs(id, i % 2));
                QDir().mkpath(root + "/" + QString::fromStdString(id));
                for (int k = 0; k < images; ++k) {
                    const std::string asset = id + "-" + std::to_string(k);
                    const std::string path = "memo/" + id + "/" + asset + ".png";
                    QFile f(FileUtil::absolutePath(QString::fromStdString(path)));
                    f.open(QIODevice::WriteOnly);
                    f.write(QByteArray(2048, 'x'));
                    c.insert("INSERT INTO memo_asset(id,noteId,qiniuKey,localPath,mimeType,sizeBytes,sha256,width,"
                             "height,status,usn,dirty,expunged,createdAt,updatedAt,deletedAt) "
                             "VALUES(?,?,'',?,'image/png',2048,'',4,4,1,0,0,0,1,1,0)",
                             tvlo::db::sqlArgs(asset, id, path));
                }
            }
            c.exec("COMMIT");
        });
        const QList<MemoNoteEntity> trash = runSync(TrashUtil::instance().getAllDeletedMemos());
        state.ResumeTiming();
        tvlo::bench::StallMeter stalls;
        bool all = true;
        for (const MemoNoteEntity& n : trash) all = runSync(TrashUtil::instance().hardDeleteMemo(n)) && all;
        state.PauseTiming();
        state.counters["notes"] = double(trash.size());
        state.counters["longest_stall_ms"] = double(stalls.longestMs());
        state.counters["files_left"] =
            double(QDir(root).entryList(QDir::Files | QDir::NoDotAndDotDot, QDir::NoSort).size());
        if (!all) state.SkipWithError("a delete failed");
        memoBenchSignOut();
        state.ResumeTiming();
    }
}

// ---- search ------------------------------------------------------------------------------

constexpr int noteLength = 3'000;
const QString rareLong = QStringLiteral("麒麟之才");
const QString rareTerm = QStringLiteral("麒麟");
const QString rareChar = QStringLiteral("麒");
const QString commonTerm = QStringLiteral("的");
const QString rejectedTerm = QStringLiteral("图片");
// Two common characters ("的" followed by one of the 2,048): in about one note in 28, each of
// them in most notes.
const QString commonPair = QStringLiteral("的一");

// Characters from U+4E00..U+55FF (none of the terms); "的" every ~40 characters; the rare
// words in one note of 1,000; every other note has images, which its plain text holds as
// "[图片]".
void insertSearchNotes(SqliteConnection& c, int count) {
    QRandomGenerator random(42);
    c.exec("BEGIN");
    for (int i = 0; i < count; ++i) {
        QString text;
        text.reserve(noteLength);
        for (int k = 0; k < noteLength; ++k) text.append(k % 40 == 39 ? commonTerm.at(0) : QChar(0x4E00 + random.bounded(0x800)));
        if (i % 1000 == 7) text.replace(noteLength / 2, rareLong.size(), rareLong);
        Json ops = Json::array({Json{{"insert", JsonUtil::s(text)}}});
        QString plain = text;
        if (i % 2 == 0) {
            ops.push_back(Json{{"insert", Json{{"image", "memo-image://a" + std::to_string(i)}}}});
            plain += QStringLiteral("[图片]");
        }
        ops.push_back(Json{{"insert", "\n"}});
        char id[16];
        std::snprintf(id, sizeof id, "note%06d", i);
        c.insert("INSERT INTO memo_note(id,groupId,title,contentDelta,plainText,pinnedAt,usn,dirty,expunged,"
                 "createdAt,updatedAt,deletedAt) VALUES(?,'','笔记',?,?,0,0,0,0,0,?,0)",
                 tvlo::db::sqlArgs(std::string(id), JsonUtil::dump(ops), JsonUtil::s(plain),
                                   static_cast<qint64>(1'700'000'000'000 + (i / 10) * 1000)));
    }
    c.exec("COMMIT");
}

// One notebook per size, kept for every case of that size: a file of the schema before the
// full-text index, upgraded by its first open, whose notes are then indexed in the background.
struct SearchNotebook {
    int notes = 0;
    std::unique_ptr<Home> home;
    double migrationMs = 0;
    double fillS = 0;
    double sizeBeforeMb = 0;
    double sizeAfterMb = 0;
};

SearchNotebook& searchNotebookSlot() {
    static SearchNotebook book;
    return book;
}

void releaseSearchNotebook() {
    SearchNotebook& book = searchNotebookSlot();
    if (book.home) {
        memoBenchSignOut();
        book.home.reset();
    }
    book = SearchNotebook{};
}

SearchNotebook& searchNotebook(int notes) {
    SearchNotebook& book = searchNotebookSlot();
    if (book.notes == notes) return book;
    releaseSearchNotebook();
    book.notes = notes;
    book.home = std::make_unique<Home>();
    memoBenchSignIn();
    memoBenchWithConnection([](SqliteConnection&) {});
    const QString path = WriterDB::databasePath(AccountSessionState::instance().userId());
    runSync(WriterDB::instance().closeOnlineDB());
    {
        SqliteConnection c(path);
        c.exec("DROP TRIGGER memo_note_search_queue_insert; DROP TRIGGER memo_note_search_queue_delete; "
               "DROP TRIGGER memo_note_search_queue_update; DROP TABLE memo_note_search; DROP TABLE memo_note_search_skip; "
               "DROP TABLE memo_note_search_fill; DROP TABLE memo_note_search_queue;");
        c.setUserVersion(13);
        insertSearchNotes(c, notes);
        c.exec("PRAGMA wal_checkpoint(TRUNCATE)");
    }
    book.sizeBeforeMb = double(QFileInfo(path).size()) / 1e6;
    QElapsedTimer t;
    t.start();
    memoBenchWithConnection([](SqliteConnection&) {});
    book.migrationMs = double(t.nsecsElapsed()) / 1e6;
    t.restart();
    auto probe = [](WriterDatabase db) -> QCoro::Task<bool> {
        auto look = [](SqliteConnection& c) { return MemoSearchIndex::progress(c).complete; };
        QCoro::Task<bool> reading = db->withConnection(look);
        co_return co_await reading;
    };
    while (!runSync(WriterDB::instance().useOnlineDatabase(probe))) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    }
    book.fillS = double(t.nsecsElapsed()) / 1e9;
    memoBenchWithConnection([](SqliteConnection& c) { c.exec("PRAGMA wal_checkpoint(TRUNCATE)"); });
    book.sizeAfterMb = double(QFileInfo(path).size()) / 1e6;
    return book;
}

// (term: 0 rare two characters, 1 common one character, 2 only in pictures' placeholders,
// 3 rare one character, 4 rare four characters, 5 two common characters; notes). Wall time of
// the first page.
void BM_MemoSearchRepository(benchmark::State& state) {
    static const QString terms[] = {rareTerm, commonTerm, rejectedTerm, rareChar, rareLong, commonPair};
    const QString term = terms[state.range(0)];
    const SearchNotebook& book = searchNotebook(int(state.range(1)));
    MemoSearchPage page;
    for (auto _ : state) {
        page = runSync(MemoSearchRepository().search(std::nullopt, {}, term, 30));
    }
    state.counters["results"] = double(page.results.size());
    state.counters["batches"] = double(page.batches);
    state.counters["worker_runs"] = double(page.workerRuns);
    state.counters["target_ms"] = term.size() == 1 ? 100 : 20;
    state.counters["migration_ms"] = book.migrationMs;
    state.counters["migration_target_ms"] = 10'000;
    state.counters["index_fill_s"] = book.fillS;
    state.counters["file_mb_before"] = book.sizeBeforeMb;
    state.counters["file_mb_after"] = book.sizeAfterMb;
}

// The editor's save of one note of the given length (characters) in a file of 1,000 such notes,
// with the full-text index's triggers (1) or without them (0): what the index adds to a save
// (its queue's trigger and the mapper taking the note in, in the same transaction).
void BM_MemoSaveWithIndex(benchmark::State& state) {
    const int length = int(state.range(0));
    const bool indexed = state.range(1) == 1;
    Home home;
    memoBenchSignIn();
    memoBenchWithConnection([indexed, length](SqliteConnection& c) {
        if (!indexed) {
            c.exec("DROP TRIGGER memo_note_search_queue_insert; DROP TRIGGER memo_note_search_queue_delete; "
                   "DROP TRIGGER memo_note_search_queue_update;");
        }
        QRandomGenerator random(7);
        c.exec("BEGIN");
        for (int i = 0; i < 1000; ++i) {
            QString text;
            for (int k = 0; k < length; ++k) text.append(QChar(0x4E00 + random.bounded(0x800)));
            const Json ops = Json::array({Json{{"insert", JsonUtil::s(text + "\n")}}});
            c.insert("INSERT INTO memo_note(id,groupId,title,contentDelta,plainText,pinnedAt,usn,dirty,expunged,"
                     "createdAt,updatedAt,deletedAt) VALUES(?,'','笔记',?,?,0,0,0,0,0,1,0)",
                     tvlo::db::sqlArgs("s" + std::to_string(i), JsonUtil::dump(ops), JsonUtil::s(text)));
        }
        c.exec("COMMIT");
        // Indexed as the background task at open takes them in: the saves below pay for their
        // own note alone.
        while (indexed && MemoSearchIndex::hasQueued(c)) MemoSearchIndex::catchUp(c);
    });
    QRandomGenerator random(8);
    QString text;
    for (int k = 0; k < length; ++k) text.append(QChar(0x4E00 + random.bounded(0x800)));
    int round = 0;
    for (auto _ : state) {
        // One character changed per save, as typing does.
        text[round % length] = QChar(0x4E00 + (round % 0x800));
        MemoNoteEntity note;
        note.id = QStringLiteral("s500");
        note.title = QStringLiteral("笔记");
        note.plainText = text;
        note.contentDelta = JsonUtil::q(JsonUtil::dump(Json::array({Json{{"insert", JsonUtil::s(text + "\n")}}})));
        auto save = [&note](WriterDatabase db) -> QCoro::Task<int> {
            TBMemoNote notes(db.get());
            QCoro::Task<int> saving = notes.updateMemoNoteContent(note);
            co_return co_await saving;
        };
        if (runSync(WriterDB::instance().useOnlineDatabase(save)) != 1) state.SkipWithError("the save wrote nothing");
        ++round;
    }
    memoBenchSignOut();
}

// The last notebook's files go with the run (a static's destructor would outlive the event loop).
void BM_MemoSearchRelease(benchmark::State& state) {
    for (auto _ : state) releaseSearchNotebook();
}

} // namespace

BENCHMARK(BM_MemoTrashEmptying)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_MemoSearchRepository)
    ->Args({0, 20'000})
    ->Args({1, 20'000})
    ->Args({2, 20'000})
    ->Args({3, 20'000})
    ->Args({4, 20'000})
    ->Args({5, 20'000})
    ->Args({0, 100'000})
    ->Args({1, 100'000})
    ->Args({2, 100'000})
    ->Args({3, 100'000})
    ->Args({4, 100'000})
    ->Args({5, 100'000})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(5);
BENCHMARK(BM_MemoSearchRelease)->Iterations(1);
BENCHMARK(BM_MemoSaveWithIndex)
    ->Args({3'000, 0})
    ->Args({3'000, 1})
    ->Args({30'000, 0})
    ->Args({30'000, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(30);
