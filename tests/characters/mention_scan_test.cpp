// The mention scan on a real writing database: name matching, the rows and fingerprints it
// writes, chapter and whole-book scans, the per-book queue, failures and the roster counts.
#include "data/local/mapper/writer/tb_book_character.h"
#include "data/local/mapper/writer/tb_chapter.h"
#include "data/local/mapper/writer/tb_character_scan_meta.h"
#include "event/event_bus.h"
#include "event/events.h"
#include "pages/book/characters/character_mention_service.h"
#include "pages/book/logics/editor_chapter_services.h"
#include "support/log_catcher.h"
#include "writer_mappers/writer_mapper_fixture.h"

#include <QCryptographicHash>
#include <QRandomGenerator>
#include <QTimer>
#include <gtest/gtest.h>
#include <qcoro/qcorosignal.h>

using tvlo::db::sqlArgs;
using tvlo::test::runSync;
using tvlo::test::waitUntil;

namespace {

using Positions = QList<CharacterMentionPosition>;

// Calls the matching step directly, without queue or database, so the rule cases below depend on
// nothing but text and names.
CharacterScanReply scan(const QString& content, const QList<CharacterMatchNames>& characters) {
    return CharacterMentionService::_scanMentions(CharacterScanMessage{content, characters});
}

// Computes the expected fingerprint independently of the service: SHA-256 over the exact bytes, as
// lower-case hex.
QString sha256(const QByteArray& bytes) {
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

// Seeds characters and chapters through the mappers and records the book id of each statistics
// event. The service under test is a singleton, so its queues must be drained between tests.
class MentionScanTest : public WriterMapperTest {
protected:
    QStringList events;
    EventSubscription subscription;

    void SetUp() override {
        WriterMapperTest::SetUp();
        subscription = eventBus().on<CharacterMentionStatisticsUpdatedEvent>(
            [this](const CharacterMentionStatisticsUpdatedEvent& e) { events.append(e.bookId); });
    }
    void TearDown() override {
        // Replacing the subscription with an empty one ends it, so late events no longer reach
        // this object's list.
        subscription = EventSubscription();
        // A queued scan still works on the database, so the base fixture may take that down only
        // after the queues of both books used here are empty.
        ASSERT_TRUE(waitUntil([] {
            return !CharacterMentionService::instance()._isBookQueued("b1") &&
                   !CharacterMentionService::instance()._isBookQueued("b2");
        }));
        WriterMapperTest::TearDown();
    }

    void addCharacter(const QString& id, const QString& name, const QString& aliasesJson = "[]",
                      const QString& bookId = "b1") {
        BookCharacterEntity c;
        c.id = id;
        c.bookId = bookId;
        c.name = name;
        c.aliasesJson = aliasesJson;
        // The number of rows so far serves as the sort value, so characters keep the order in
        // which a test adds them: 0, 1, 2 and so on.
        c.sort = count("SELECT COUNT(*) FROM book_character");
        runSync(TBBookCharacter().createCharacter(c));
    }
    void addChapter(const QString& id, const QString& content, qint64 type = 0, const QString& bookId = "b1") {
        ChapterEntity c;
        c.id = id;
        c.bookId = bookId;
        c.title = id;
        c.content = content;
        c.type = type;
        c.sort = count("SELECT COUNT(*) FROM book_chapter");
        runSync(TBChapter().createChapter(c));
    }
    // Yields a null Json when no such row exists, which is different from a row with a count of 0.
    // Generation 1 is the default because a book without scan metadata writes there.
    Json mention(const std::string& chapter, const std::string& character, qint64 generation = 1) {
        return row("SELECT * FROM book_character_mention WHERE chapterId=? AND characterId=? AND generation=?",
                   sqlArgs(chapter, character, generation));
    }
    Json meta() { return row("SELECT * FROM character_scan_meta WHERE bookId='b1'"); }
    // Update events may still be waiting in the event loop when a scan returns. Tests call this
    // before they read the list, and before clearing it when earlier events could still be on
    // their way.
    void flushEvents() {
        for (int i = 0; i < 5; ++i) {
            QCoreApplication::processEvents();
        }
    }
};

} // namespace

// Each character gets an entry in the reply, in input order, even without a hit. Offsets and
// lengths count UTF-16 units of the original text, and the reported text is the original spelling.
TEST(MentionMatching, FollowsTheNameRules) {
    struct Case {
        const char* what;
        QString text;
        QList<CharacterMatchNames> characters;
        CharacterScanReply reply;
    };
    // Some traces: in "aaa" the name "aa" hits at 0 and the search resumes at 2, where one letter
    // is too short. In "abc", "ab" starts at 0 and takes the b, so "bc" at 1 is lost. İ
    // lower-cases to two units, so offsets taken from a lower-cased copy would put 张三 at 4 instead
    // of 2. As a pattern "a.c" would also hit "abc" at 4. The shared alias is recognised after
    // trimming its blanks.
    const QList<Case> cases{
        {"the longer name wins at one start", "张三丰",
         {{"a", {"张三"}}, {"b", {"张三丰"}}},
         {{"a", {}}, {"b", {{0, 3, "张三丰"}}}}},
        {"one name never overlaps itself", "aaa", {{"a", {"aa"}}}, {{"a", {{0, 2, "aa"}}}}},
        {"a shared alias counts for neither", "老大说张三和李四",
         {{"a", {"张三", "老大"}}, {"b", {"李四", " 老大 "}}},
         {{"a", {{3, 2, "张三"}}}, {"b", {{6, 2, "李四"}}}}},
        {"case is folded, the text keeps its own", "Hi ALICE, alice",
         {{"a", {"Alice", "aLiCe"}}},
         {{"a", {{3, 5, "ALICE"}, {10, 5, "alice"}}}}},
        {"folding keeps offsets after a long lower case", QStringLiteral("İİ张三"),
         {{"a", {"张三"}}},
         {{"a", {{2, 2, "张三"}}}}},
        {"an earlier overlap of another name wins", "abc", {{"a", {"bc"}}, {"b", {"ab"}}},
         {{"a", {}}, {"b", {{0, 2, "ab"}}}}},
        {"names are text, not patterns", "a.c abc (.*)", {{"a", {"a.c"}}, {"b", {"(.*)"}}},
         {{"a", {{0, 3, "a.c"}}}, {"b", {{8, 4, "(.*)"}}}}},
        {"blank names match nothing", "  张三  ", {{"a", {" ", ""}}}, {{"a", {}}}},
        {"an empty text", "", {{"a", {"张三"}}}, {{"a", {}}}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(scan(c.text, c.characters), c.reply) << c.what;
    }
}

// Checks the fast matcher against the simple per-name search on random input: both must give the
// same hits in the same order. A change to the matching rules has to be made in both.
TEST(MentionMatching, TheAutomatonAnswersAsThePerNameSearch) {
    // Few letters, so that names nest, repeat, overlap and are shared.
    const QString alphabet = QStringLiteral("abAB张三İi ");
    // The fixed seed gives the same 300 rounds on each run, so the round number in a failure is
    // enough to reproduce it.
    QRandomGenerator random(40);
    auto text = [&](int length) {
        QString out;
        for (int i = 0; i < length; ++i) {
            out.append(alphabet[random.bounded(int(alphabet.size()))]);
        }
        return out;
    };
    for (int round = 0; round < 300; ++round) {
        QList<CharacterMatchNames> characters;
        const int n = 1 + random.bounded(6);
        for (int c = 0; c < n; ++c) {
            QStringList names;
            // Between 0 and 3 names per character, each 1 to 4 letters long. Characters without
            // names and names made only of blanks therefore occur too.
            const int k = random.bounded(4);
            for (int j = 0; j < k; ++j) {
                names.append(text(1 + random.bounded(4)));
            }
            characters.append({QString::number(c), names});
        }
        const CharacterNameMatcher matcher(characters);
        const QString sample = text(random.bounded(200));
        const auto fast = matcher.match(sample);
        const auto reference = matcher.matchPerName(sample);
        // The sizes are compared first, because the loop below indexes both lists with the same
        // counter and would read past the end of a shorter one.
        ASSERT_EQ(fast.size(), reference.size()) << "round " << round;
        for (int i = 0; i < fast.size(); ++i) {
            ASSERT_EQ(fast[i].character, reference[i].character) << "round " << round;
            ASSERT_EQ(fast[i].offset, reference[i].offset) << "round " << round;
            ASSERT_EQ(fast[i].length, reference[i].length) << "round " << round;
        }
    }
}

TEST(MentionFingerprints, MatcherAndContentHashes) {
    BookCharacterEntity b;
    b.id = "b";
    b.name = " 李四 ";
    BookCharacterEntity a;
    a.id = "a";
    a.name = "张三";
    // Of the three aliases only 老张 enters the hash: 张三 repeats the character's own name and 小张 has
    // matching switched off. An alias without the enableMatch key counts as switched on.
    a.aliasesJson = R"([{"id":"1","name":"老张"},{"id":"2","name":"张三"},{"id":"3","name":"小张","enableMatch":false}])";
    // The characters are passed as b, a but hashed in the order of their ids, and the blanks
    // around 李四 are trimmed. So neither the order of the roster nor stray blanks change the
    // fingerprint and force a rescan.
    EXPECT_EQ(CharacterMentionService::_matcherHash({b, a}),
              sha256(QByteArrayLiteral(R"([{"id":"a","names":["张三","老张"]},{"id":"b","names":["李四"]}])")));
    // A lone surrogate is hashed as U+FFFD.
    EXPECT_EQ(CharacterMentionService::contentHash(QString(QChar(0xD800))), sha256("\xEF\xBF\xBD"));
}

TEST_F(MentionScanTest, AChapterScanWritesOneRowPerCharacter) {
    addCharacter("c1", "张三丰");
    addCharacter("c2", "张三");
    // This character has nothing but blank names. It can never match, yet it still has to get its
    // zero rows.
    addCharacter("c3", "  ", R"([{"id":"x","name":" "}])");
    addChapter("ch1", "张三丰来了");
    addChapter("ch2", "");
    runSync(CharacterMentionService::instance().scanChapter("b1", "ch1"));
    runSync(CharacterMentionService::instance().scanChapter("b1", "ch2"));

    EXPECT_EQ(mention("ch1", "c1")["positionsJson"], R"([{"offset":0,"length":3,"text":"张三丰"}])");
    EXPECT_EQ(mention("ch1", "c1")["mentionCount"], 1);
    EXPECT_EQ(mention("ch1", "c1")["contentHash"], JsonUtil::s(CharacterMentionService::contentHash("张三丰来了")));
    EXPECT_EQ(mention("ch1", "c1")["updatedAt"], clock.nowMs());
    // No hit still means a stored row with count 0 and an empty list: 张三 loses to the longer 张三丰
    // in ch1, c3 has no usable name, and ch2 has no text.
    for (const auto& [chapter, character] : {std::pair{"ch1", "c2"}, {"ch1", "c3"}, {"ch2", "c1"}, {"ch2", "c3"}}) {
        EXPECT_EQ(mention(chapter, character)["mentionCount"], 0) << chapter << character;
        EXPECT_EQ(mention(chapter, character)["positionsJson"], "[]") << chapter << character;
    }
    flushEvents();
    // One event for each of the two chapter scans.
    EXPECT_EQ(events, (QStringList{"b1", "b1"}));
    // A chapter scan leaves the book's status alone.
    EXPECT_TRUE(meta().is_null());
}

TEST_F(MentionScanTest, AChapterScanUsesTheActiveGenerationAndReadsBadOnesAsOne) {
    addCharacter("c1", "张三");
    addChapter("ch1", "张三");
    // The active generation is 3 here, so the chapter scan must write its rows there instead of
    // into the default generation 1.
    exec("INSERT INTO character_scan_meta VALUES('b1',3,3,'h',0,1,1,0)");
    runSync(CharacterMentionService::instance().scanChapter("b1", "ch1"));
    EXPECT_EQ(mention("ch1", "c1", 3)["mentionCount"], 1);
    // SQLite stores text in a numeric column without complaint, so the reader has to cope with it.
    // A value that is no number falls back to generation 1, where the next scan then writes.
    exec("UPDATE character_scan_meta SET activeGeneration='第二代'");
    runSync(CharacterMentionService::instance().scanChapter("b1", "ch1"));
    EXPECT_EQ(mention("ch1", "c1", 1)["mentionCount"], 1);
}

TEST_F(MentionScanTest, ChaptersThatAreNoTextLoseTheirRowsOfEveryGeneration) {
    addCharacter("c1", "张三");
    addChapter("outline", "张三", 5);
    addChapter("trashed", "张三");
    addChapter("expunged", "张三");
    exec("UPDATE book_chapter SET deletedAt=5 WHERE id='trashed'");
    exec("UPDATE book_chapter SET expunged=1 WHERE id='expunged'");
    // An outline by its type, a trashed and an expunged chapter, and an id without any chapter
    // row. The first three contain the name 张三, so it is their state and not their text that keeps
    // them from being counted.
    for (const char* chapter : {"outline", "trashed", "expunged", "gone"}) {
        // Rows are planted in two generations, because clearing the active one alone would leave
        // the other behind.
        for (int generation : {1, 2}) {
            exec("INSERT INTO book_character_mention VALUES('b1',?,'c1',1,'[]','h',?,0)",
                 sqlArgs(std::string(chapter), generation));
        }
        events.clear();
        runSync(CharacterMentionService::instance().scanChapter("b1", chapter));
        EXPECT_EQ(count("SELECT COUNT(*) FROM book_character_mention WHERE chapterId=?", sqlArgs(std::string(chapter))),
                  0)
            << chapter;
        flushEvents();
        EXPECT_EQ(events, QStringList{"b1"}) << chapter;
    }
}

// Every save of a book without characters rescans its chapter: with no rows to clear that
// costs no worker and changes nothing; rows left by a character since removed are still cleared.
TEST_F(MentionScanTest, ABookWithoutCharactersRescansOnlyToClearLeftRows) {
    addChapter("ch1", "张三");
    CharacterMentionService& service = CharacterMentionService::instance();
    // The counter runs on across scans, so the tests compare differences and not absolute values.
    const int before = CharacterMentionService::_workerRuns();
    runSync(service.scanChapter("b1", "ch1"));
    EXPECT_EQ(CharacterMentionService::_workerRuns(), before);
    EXPECT_EQ(count("SELECT COUNT(*) FROM book_character_mention"), 0);
    flushEvents();
    EXPECT_TRUE(events.isEmpty());

    // A row whose character no longer exists. The roster is still empty, so it is this leftover
    // that makes the second scan do work and send an event.
    exec("INSERT INTO book_character_mention VALUES('b1','ch1','gone',1,'[]','h',1,0)");
    runSync(service.scanChapter("b1", "ch1"));
    EXPECT_EQ(CharacterMentionService::_workerRuns(), before + 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM book_character_mention"), 0);
    flushEvents();
    EXPECT_EQ(events, QStringList{"b1"});
}

// A chapter is skipped when both its text and the names are unchanged since its rows were written.
// The test changes neither, then one text, then a name, and follows the number of worker runs.
TEST_F(MentionScanTest, BookScansSkipUnchangedChaptersAndRescanAfterARename) {
    addCharacter("c1", "张三");
    addCharacter("c2", "李四");
    addChapter("ch1", "张三见李四");
    addChapter("ch2", "李四");
    addChapter("ch3", "无人");
    addChapter("outline", "张三", 1);
    QList<int> progress;
    // The total of 3 leaves out the outline, which is checked on each report.
    auto record = [&progress](CharacterScanProgress p) {
        EXPECT_EQ(p.total, 3);
        progress.append(p.scanned);
    };
    ASSERT_TRUE(runSync(CharacterMentionService::instance().scanBook("b1", false, record)));
    EXPECT_EQ(progress, (QList<int>{1, 2, 3}));
    EXPECT_EQ(mention("ch2", "c2")["mentionCount"], 1);
    EXPECT_TRUE(mention("outline", "c1").is_null());

    // Nothing changed: no worker runs, progress and the event still come.
    progress.clear();
    flushEvents();
    events.clear();
    const int before = CharacterMentionService::_workerRuns();
    ASSERT_TRUE(runSync(CharacterMentionService::instance().scanBook("b1", false, record)));
    EXPECT_EQ(CharacterMentionService::_workerRuns(), before);
    // Skipped chapters are reported as scanned too, so a progress display still reaches 3 of 3.
    EXPECT_EQ(progress, (QList<int>{1, 2, 3}));
    flushEvents();
    EXPECT_EQ(events, QStringList{"b1"});

    // A changed chapter alone is rescanned; a rename rescans every chapter.
    exec("UPDATE book_chapter SET content='张三' WHERE id='ch3'");
    ASSERT_TRUE(runSync(CharacterMentionService::instance().scanBook("b1", false)));
    EXPECT_EQ(CharacterMentionService::_workerRuns(), before + 1);
    EXPECT_EQ(mention("ch3", "c1")["mentionCount"], 1);
    // Renaming changes the fingerprint of the names, so all three text chapters are scanned again:
    // one run from the step before plus three makes four.
    exec("UPDATE book_character SET name='李四郎' WHERE id='c2'");
    ASSERT_TRUE(runSync(CharacterMentionService::instance().scanBook("b1", false)));
    EXPECT_EQ(CharacterMentionService::_workerRuns(), before + 4);
    // ch2 still reads 李四, which does not contain the new name 李四郎, so its old count of 1 drops to
    // 0.
    EXPECT_EQ(mention("ch2", "c2")["mentionCount"], 0);
}

TEST_F(MentionScanTest, ARebuildWithoutMetadataFillsGenerationTwoAndDropsTheRest) {
    addCharacter("c1", "张三");
    addChapter("ch1", "张三");
    addChapter("ch2", "张三张三");
    // A row for a chapter that does not exist, in generation 1. A rebuild must drop it, or it
    // would go on being counted.
    exec("INSERT INTO book_character_mention VALUES('b1','old','c1',4,'[]','h',1,0)");
    // Without metadata the current generation counts as 1, so the rebuild fills generation 2 and
    // makes it the active one.
    ASSERT_TRUE(runSync(CharacterMentionService::instance().scanBook("b1", true)));
    EXPECT_EQ(count("SELECT COUNT(*) FROM book_character_mention WHERE generation<>2"), 0);
    EXPECT_EQ(mention("ch2", "c1", 2)["mentionCount"], 2);
    const Json m = meta();
    // Read after the rebuild, so the entity carries the totals of the new generation: one mention
    // in ch1 and two in ch2 give 3 mentions in 2 chapters.
    BookCharacterEntity c1 = runSync(TBBookCharacter().findCharacter("c1")).value();
    EXPECT_EQ(m["activeGeneration"], 2);
    EXPECT_EQ(m["targetGeneration"], 2);
    EXPECT_EQ(m["matcherHash"], JsonUtil::s(CharacterMentionService::_matcherHash({c1})));
    // Status 0 means that the statistics are up to date; a failed scan leaves 2 instead.
    EXPECT_EQ(m["scanStatus"], 0);
    EXPECT_EQ(m["totalChapters"], 2);
    EXPECT_EQ(m["scannedChapters"], 2);
    EXPECT_EQ(c1.mentionCount, 3);
    EXPECT_EQ(c1.chapterCount, 2);
}

TEST_F(MentionScanTest, AFailedScanLogsGoesStaleAndTheNextScanRedoesEverything) {
    addCharacter("c1", "张三");
    addChapter("ch1", "张三");
    addChapter("ch2", "张三");
    ASSERT_TRUE(runSync(CharacterMentionService::instance().scanBook("b1", false)));
    exec("UPDATE book_character SET name='张三丰' WHERE id='c1'");
    exec("UPDATE book_chapter SET content='张三丰' WHERE id='ch1'");
    // Only inserts for ch2 fail, so the test can tell what was stored before the failure from what
    // was lost by it.
    exec("CREATE TRIGGER failing BEFORE INSERT ON book_character_mention WHEN NEW.chapterId='ch2' "
         "BEGIN SELECT RAISE(ABORT,'磁盘已满'); END");
    LogCatcher log;
    // A failing chapter scan does not throw to its caller: it logs the error and marks the book
    // stale.
    runSync(CharacterMentionService::instance().scanChapter("b1", "ch2"));
    EXPECT_TRUE(log.contains("扫描章节角色出场统计失败: bookId=b1, chapterId=ch2, error="));
    EXPECT_EQ(meta()["scanStatus"], 2);

    // The book scan stops at ch2, after ch1 got the new name's rows.
    EXPECT_FALSE(runSync(CharacterMentionService::instance().scanBook("b1", false)));
    EXPECT_TRUE(log.contains("扫描角色出场统计失败: bookId=b1, error="));
    EXPECT_EQ(meta()["scanStatus"], 2);
    EXPECT_EQ(mention("ch1", "c1")["positionsJson"], R"([{"offset":0,"length":3,"text":"张三丰"}])");
    // The failed write leaves the previous row of ch2 complete, with the old name at offset 0. Old
    // rows are not lost when new ones cannot be stored.
    EXPECT_EQ(mention("ch2", "c1")["positionsJson"], R"([{"offset":0,"length":2,"text":"张三"}])");

    // ch2 still holds the old name's rows: the next incremental scan must not skip it.
    exec("DROP TRIGGER failing");
    // The text of ch2 never changed, so its content hash alone would let the scan skip it. The
    // failed run must not have recorded the new names as done. Once rescanned, 张三 no longer
    // contains 张三丰 and the count is 0.
    ASSERT_TRUE(runSync(CharacterMentionService::instance().scanBook("b1", false)));
    EXPECT_EQ(meta()["scanStatus"], 0);
    EXPECT_EQ(mention("ch2", "c1")["mentionCount"], 0);
}

// The queue is kept per book. A job that blocks b1 holds back b1's later scans in their order of
// arrival, while b2 goes on undisturbed.
TEST_F(MentionScanTest, ScansOfOneBookRunInOrderAndBooksDoNotWait) {
    addCharacter("c1", "张三");
    addCharacter("c9", "张三", "[]", "b2");
    addChapter("ch1", "张三");
    addChapter("ch9", "张三", 0, "b2");
    auto& service = CharacterMentionService::instance();
    QStringList order;
    QTimer release;
    release.setSingleShot(true);
    // Kept in a named variable that outlives the task: a coroutine lambda reads its captures from
    // the lambda object, which must still exist when the coroutine resumes.
    std::function<QCoro::Task<bool>()> held = [&]() -> QCoro::Task<bool> {
        order.append("held");
        co_await qCoro(&release, &QTimer::timeout);
        order.append("released");
        co_return true;
    };
    QCoro::Task<bool> holding = service._enqueueBookScan("b1", held);
    // The tasks are kept and awaited later. Awaiting this one here would never finish, since the
    // job ahead of it waits for a timer that has not been started.
    QCoro::Task<void> first = service.scanChapter("b1", "ch1");
    // Runs between the two rescans: it sees the first one's rows and changes the text.
    qint64 seenBetween = -1;
    std::function<QCoro::Task<bool>()> between = [&]() -> QCoro::Task<bool> {
        order.append("between");
        QCoro::Task<TBBase::SqlRows> reading =
            base.rawQuery("SELECT mentionCount FROM book_character_mention WHERE chapterId='ch1'");
        const TBBase::SqlRows seen = co_await std::move(reading);
        // The starting value -1 shows a probe that never ran, 0 one that found no row, and 1 the
        // result of the first rescan.
        seenBetween = seen.empty() ? 0 : seen.front()["mentionCount"].get<qint64>();
        QCoro::Task<int> writing = base.rawUpdate("UPDATE book_chapter SET content='张三张三' WHERE id='ch1'");
        co_await std::move(writing);
        co_return true;
    };
    QCoro::Task<bool> probing = service._enqueueBookScan("b1", between);
    QCoro::Task<void> second = service.scanChapter("b1", "ch1");

    // Another book's scan finishes while b1 is held.
    runSync(service.scanChapter("b2", "ch9"));
    EXPECT_EQ(mention("ch9", "c9")["mentionCount"], 1);
    // b1's first rescan has written nothing yet, which shows that it is waiting behind the held
    // job.
    EXPECT_TRUE(mention("ch1", "c1").is_null());

    // Lets the held job finish on a coming pass of the event loop, and with it the rest of b1's
    // queue.
    release.start(0);
    EXPECT_TRUE(runSync(std::move(holding)));
    runSync(std::move(first));
    EXPECT_TRUE(runSync(std::move(probing)));
    runSync(std::move(second));
    EXPECT_EQ(order, (QStringList{"held", "released", "between"}));
    EXPECT_EQ(seenBetween, 1);
    // The second rescan reads the text when its turn comes, not when it was queued, and so finds
    // the two mentions written by the probe.
    EXPECT_EQ(mention("ch1", "c1")["mentionCount"], 2);
}

TEST_F(MentionScanTest, TheEditorsRescansAreQueuedMergedAndScanTheNewestSavedText) {
    addCharacter("c1", "张三");
    addCharacter("c2", "李四");
    // The stored texts are not what the saves hand over: the rescans must scan the saves' texts.
    addChapter("ch1", "无人");
    addChapter("ch2", "张三");
    exec("INSERT INTO book_character_mention VALUES('b1','ch2','c1',1,'[]','h',1,0)");
    auto& service = CharacterMentionService::instance();
    QTimer release;
    release.setSingleShot(true);
    std::function<QCoro::Task<bool>()> held = [&]() -> QCoro::Task<bool> {
        co_await qCoro(&release, &QTimer::timeout);
        co_return true;
    };
    // Occupies b1's queue, so that the saves below pile up and can be merged.
    QCoro::Task<bool> holding = service._enqueueBookScan("b1", held);
    // Three saves behind a running book scan: each hook returns at once, one rescan follows
    // and it takes the last save's text.
    auto hook = EditorChapterServices::instance().scanChapterMentions;
    // The last text leaves out 张三 while the first two contain it. A count of 0 for c1 therefore
    // shows that the last save won.
    for (const QString& text : {QStringLiteral("张三"), QStringLiteral("张三李四"), QStringLiteral("李四说李四")}) {
        QCoro::Task<void> saving = hook("b1", "ch1", ChapterSavedText{text, CharacterMentionService::contentHash(text)});
        // The editor must not wait for a scan: the hook's task is finished at once, although the
        // queue is blocked.
        EXPECT_TRUE(saving.isReady());
    }
    // ch2 is saved, then trashed before its rescan runs.
    QCoro::Task<void> savingTrashed =
        hook("b1", "ch2", ChapterSavedText{"张三", CharacterMentionService::contentHash("张三")});
    // The trashing comes after the save handed over its text. The rescan must look at the
    // chapter's state when it runs, not trust the text alone, or it would write rows for a trashed
    // chapter.
    exec("UPDATE book_chapter SET deletedAt=5 WHERE id='ch2'");
    const int before = CharacterMentionService::_workerRuns();
    release.start(0);
    runSync(std::move(holding));
    // The hooks returned long ago, so there is no task to await; an empty queue is the sign that
    // the rescans are over.
    ASSERT_TRUE(waitUntil([&] { return !service._isBookQueued("b1"); }));
    // One run for the three merged saves of ch1. The trashed ch2 has its old row cleared without a
    // worker.
    EXPECT_EQ(CharacterMentionService::_workerRuns(), before + 1);
    EXPECT_EQ(mention("ch1", "c1")["mentionCount"], 0);
    EXPECT_EQ(mention("ch1", "c2")["positionsJson"],
              R"([{"offset":0,"length":2,"text":"李四"},{"offset":3,"length":2,"text":"李四"}])");
    EXPECT_EQ(mention("ch1", "c2")["contentHash"], JsonUtil::s(CharacterMentionService::contentHash("李四说李四")));
    EXPECT_EQ(count("SELECT COUNT(*) FROM book_character_mention WHERE chapterId='ch2'"), 0);
}

TEST_F(MentionScanTest, RosterCountsReadTheActiveGenerationOnly) {
    addCharacter("c1", "张三");
    addCharacter("c2", "李四");
    addCharacter("c3", "王五", "[]", "b2");
    // Generation 2 is the active one, so the row planted in generation 1 with count 9 must not
    // enter the totals.
    exec("INSERT INTO character_scan_meta VALUES('b1',2,2,'h',0,3,3,0)");
    const char* insert = "INSERT INTO book_character_mention VALUES('b1',?,?,?,'[]','h',?,0)";
    exec(insert, sqlArgs("ch1", "c1", 3, 2));
    exec(insert, sqlArgs("ch2", "c1", 0, 2));
    exec(insert, sqlArgs("ch3", "c1", 2, 2));
    exec(insert, sqlArgs("ch1", "c1", 9, 1));
    exec(insert, sqlArgs("ch4", "c2", 0, 2));
    BookCharacterListFilter filter;
    filter.bookId = "b1";
    filter.isDeleted = false;
    const QList<BookCharacterEntity> list = runSync(TBBookCharacter().findCharacterList(filter));
    ASSERT_EQ(list.size(), 2);
    // 3 + 0 + 2 mentions give 5. The chapter with count 0 does not count as an appearance, which
    // leaves 2 chapters.
    EXPECT_EQ(std::tuple(list[0].mentionCount, list[0].chapterCount, list[0].characterScanStatus), std::tuple(5, 2, 0));
    EXPECT_EQ(std::tuple(list[1].mentionCount, list[1].chapterCount, list[1].characterScanStatus), std::tuple(0, 0, 0));
    // The single read agrees with the list's aggregate.
    const BookCharacterEntity one = runSync(TBBookCharacter().findCharacter("c1")).value();
    EXPECT_EQ(std::tuple(one.mentionCount, one.chapterCount), std::tuple(5, 2));

    // This book has no scan metadata: its character shows zero counts together with status 2, so
    // an unscanned book differs from a scanned one without mentions.
    filter.bookId = "b2";
    const QList<BookCharacterEntity> unscanned = runSync(TBBookCharacter().findCharacterList(filter));
    ASSERT_EQ(unscanned.size(), 1);
    EXPECT_EQ(std::tuple(unscanned[0].mentionCount, unscanned[0].chapterCount, unscanned[0].characterScanStatus),
              std::tuple(0, 0, 2));
}
