/*
 * Exercises how typed text reaches the chapter row and what a save sets off. The first key after a
 * quiet period is saved at once, later ones wait for a 500 ms throttle, and a flush, a reload or
 * disposing the editor stores what is still waiting. Time comes from the fixture's clock, so tests
 * advance it to reach a deadline and call settle to let the started work finish. Further tests
 * cover the columns a save may touch, saves that must fail or be dropped, history snapshots, and
 * the mention rescan after a save.
 */
#include "data/local/mapper/writer/tb_book_character.h"
#include "data/local/mapper/writer/tb_chapter_history.h"
#include "editor_logic_fixture.h"
#include "pages/book/characters/character_mention_service.h"
#include "utils/pending_save_util.h"

using tvlo::test::runSync;

TEST_F(EditorLogicTest, KeysEvery100msSaveAtMostTwiceASecond) {
    start();
    open("c1");
    auto& tab = pane();
    settle(tab);
    clock.advance(1000);  // quiet period
    QList<qint64> saves;
    const qint64 t0 = clock.monotonicMs();
    // Records the clock at the moment of each finished save, relative to the first key.
    QObject::connect(&tab, &EditorBodyTabLogic::chapterSaved, [&](const ChapterEntity&) {
        saves << clock.monotonicMs() - t0;
    });
    for (int i = 0; i < 20; ++i) {
        type(tab, QStringLiteral("字"));
        // Settling before the clock moves lets a save triggered at this instant finish at this
        // instant, so the recorded times are exact.
        settle(tab);
        clock.advance(100);
        settle(tab);
    }
    clock.advance(500);
    settle(tab);
    // Keys fall at 0, 100 up to 1900 ms. The first is saved at 0, then one save follows per 500
    // ms; the one at 2000 stores the last key. The clock goes on to 2500 to show that nothing more
    // is written.
    EXPECT_EQ(saves, (QList<qint64>{0, 500, 1000, 1500, 2000}));
    EXPECT_EQ(chapterRow("c1")["content"], ("　　正文一" + QString(20, QChar(u'字'))).toStdString());
}

namespace {
// The save's mention rescan, here a transaction that waits for the test: it holds the save open
// at the database after the text was written.
QCoro::Task<void> heldRescan(tvlo::db::AsyncCompletion<void> release, int* rescans) {
    // Counted before the transaction starts, so a test that sees the count rise knows the save has
    // got as far as its rescan.
    ++*rescans;
    // The body waits on its own copy of release, which the test ends by calling complete() on the
    // object it kept.
    QCoro::Task<bool> held =
        TBBase::runTransaction([release](tvlo::db::SqlTransaction&) -> QCoro::Task<void> { co_await release; });
    co_await std::move(held);
}
} // namespace

TEST_F(EditorLogicTest, KeysTypedWhileASaveIsHeldAreStoredWhenItEndsWithoutAFurtherKey) {
    start();
    open("c1");
    auto& tab = pane();
    settle(tab);
    clock.advance(1000);
    tvlo::db::AsyncCompletion<void> release;
    int rescans = 0;
    EditorChapterServices::instance().scanChapterMentions = [release, &rescans](QString, QString, ChapterSavedText) {
        return heldRescan(release, &rescans);
    };
    type(tab, QStringLiteral("一")); // saved at once; the save then hangs at the database
    // Without this wait 二 could be typed before the first save has taken its text, and both keys
    // would go into one save.
    ASSERT_TRUE(tvlo::test::waitUntil([&] { return rescans == 1; }));
    type(tab, QStringLiteral("二"));
    clock.advance(500); // the throttle's deadline passes while the save still runs
    QCoreApplication::processEvents();
    EXPECT_TRUE(tab.isSaving());
    // The deadline has been used up and no timer is left, so only the end of the running save can
    // start the one for 二.
    EXPECT_FALSE(tab.isSaveArmed());

    release.complete();
    settle(tab);
    // One rescan per save. The second does not hang, as release is already complete.
    EXPECT_EQ(rescans, 2);
    EXPECT_EQ(chapterRow("c1")["content"], "　　正文一一二");
    EXPECT_FALSE(tab.hasUnsavedEdits());
}

TEST_F(EditorLogicTest, FlushWritesAtOnceAndWithoutAChangeWritesNothing) {
    start();
    open("c1");
    auto& tab = pane();
    type(tab, QStringLiteral("一"));
    settle(tab);
    clock.advance(100);
    type(tab, QStringLiteral("二"));  // throttled
    // 二 came 100 ms after the save of 一, inside the 500 ms throttle, so it is waiting for a timer
    // that the flush must both overtake and disarm.
    EXPECT_TRUE(tab.isSaveArmed());
    runSync(tab.flushPendingSave());
    EXPECT_FALSE(tab.isSaveArmed());
    EXPECT_EQ(chapterRow("c1")["content"], "　　正文一一二");
    const Json before = chapterRow("c1");
    // With the clock moved on, a needless write would show as a new updatedAt in the row
    // comparison below.
    clock.advance(1000);
    runSync(tab.flushPendingSave());
    EXPECT_EQ(chapterRow("c1"), before);
}

TEST_F(EditorLogicTest, ASaveWritesDirtyTimeCaretAndWordCount) {
    start();
    open("c1");
    auto& tab = pane();
    clock.advance(5000);
    // The spaces, line breaks and U+3000 are not counted: a, b and c give 3 and the two UTF-16
    // units of 𝄞 give 2. Caret 3 is right after a.
    TextEditingValue v{QStringLiteral("　　a b\r\n\n\u3000c𝄞"), TextSelection::collapsed(3), {}};
    tab.contentController().setValue(v);
    runSync(tab.flushPendingSave());
    const Json r = chapterRow("c1");
    EXPECT_EQ(r["dirty"], 1);
    EXPECT_EQ(r["updatedAt"], clock.nowMs());
    EXPECT_EQ(r["lastInputPosition"], 3);
    EXPECT_EQ(r["wordCount"], 5);  // a, b, c and a surrogate pair
    // Only the active pane names the book's recent chapter, in the same transaction.
    EXPECT_EQ(row("SELECT recentChapterId FROM book WHERE id='b1'")["recentChapterId"], "c1");

    // A caret move alone writes nothing.
    const Json saved = chapterRow("c1");
    clock.advance(1000);
    // The stored caret is 3, so a write caused by this move would change lastInputPosition as well
    // as updatedAt.
    tab.contentController().setSelection(TextSelection::collapsed(1));
    runSync(tab.flushPendingSave());
    EXPECT_EQ(chapterRow("c1"), saved);
}

TEST_F(EditorLogicTest, ASaveWritesOnlyTheTextColumnsOverTheCataloguesChanges) {
    start();
    open("c1");
    auto& tab = pane();
    settle(tab);
    // The catalogue (or a sync) changed the row's other columns after the pane read it.
    exec("UPDATE book_chapter SET type=2, sort=9, volumeId='v9', usn=4, conflict=1 WHERE id='c1'");
    clock.advance(1000);
    type(tab, QStringLiteral("字"));
    runSync(tab.flushPendingSave());
    const Json r = chapterRow("c1");
    EXPECT_EQ(r["content"], "　　正文一字");
    // The pane read these columns before they changed. A save that wrote its whole entity back
    // would undo the catalogue's or the sync's work here.
    EXPECT_EQ(r["type"], 2);
    EXPECT_EQ(r["sort"], 9);
    EXPECT_EQ(r["volumeId"], "v9");
    EXPECT_EQ(r["usn"], 4);
    EXPECT_EQ(r["conflict"], 1);
    EXPECT_EQ(r["dirty"], 1);
    EXPECT_EQ(r["updatedAt"], clock.nowMs());
    // The pane's copy follows the stored columns.
    EXPECT_EQ(tab.currentChapter()->type, 2);
    EXPECT_EQ(tab.currentChapter()->volumeId, "v9");
}

TEST_F(EditorLogicTest, AReloadOfTheShownChapterKeepsTheKeysTypedJustBefore) {
    start();
    open("c1");
    auto& tab = pane();
    type(tab, QStringLiteral("一"));
    settle(tab);
    clock.advance(100);
    type(tab, QStringLiteral("二")); // throttled: not in the row yet
    ASSERT_TRUE(tab.isSaveArmed());
    exec("UPDATE book_chapter SET type=2 WHERE id='c1'");
    // The reload has to store the waiting text before it reads the row. In the other order the
    // row's text, which lacks 二, would replace the shown one.
    runSync(tab.reloadChapter());
    EXPECT_EQ(tab.contentController().text(), "　　正文一一二");
    EXPECT_EQ(chapterRow("c1")["content"], "　　正文一一二");
    EXPECT_EQ(chapterRow("c1")["type"], 2);
    EXPECT_EQ(tab.currentChapter()->type, 2);

    // A save that fails keeps the shown text.
    exec("CREATE TRIGGER refuse BEFORE UPDATE OF content ON book_chapter BEGIN SELECT RAISE(ABORT, 'refused'); END");
    clock.advance(1000);
    type(tab, QStringLiteral("三"));
    // The trigger aborts any update that sets content, so the row still lacks 三. Taking the row's
    // text now would lose the key, hence the reload must leave the pane as it is.
    runSync(tab.reloadChapter());
    EXPECT_EQ(tab.contentController().text(), "　　正文一一二三");
    EXPECT_TRUE(tab.hasUnsavedEdits());
    exec("DROP TRIGGER refuse");
    // The failed save left the text marked as unsaved, which is what lets this flush write it.
    runSync(tab.flushPendingSave());
    EXPECT_EQ(chapterRow("c1")["content"], "　　正文一一二三");
}

TEST_F(EditorLogicTest, OnlyTheActivePaneUpdatesTheRecentChapter) {
    auto& m = start();
    open("c1");
    runSync(m.openChapterInNewPane("c2"));
    // Lets the second pane finish its opening work, so that it cannot write recentChapterId after
    // the reset below.
    settle(*m.getTabLogic("pane_2"));
    exec("UPDATE book SET recentChapterId='' WHERE id='b1'");
    auto& first = *m.getTabLogic("pane_1");
    type(first, QStringLiteral("x"));
    runSync(first.flushPendingSave());
    EXPECT_EQ(chapterRow("c1")["content"], "　　正文一x");
    // The text of the inactive pane is stored, but the empty marker set above stays.
    EXPECT_EQ(row("SELECT recentChapterId FROM book WHERE id='b1'")["recentChapterId"], "");
}

TEST_F(EditorLogicTest, AChapterGoneBehindThePaneIsNotWrittenAndThePaneEmpties) {
    // One way for the row to vanish: name labels the pass in failure output, sql is run while the
    // pane still shows the chapter.
    struct Case {
        const char* name;
        const char* sql;
    };
    for (const Case& c : {Case{"trashed", "UPDATE book_chapter SET deletedAt=1 WHERE id='c1'"},
                          Case{"expunged", "UPDATE book_chapter SET expunged=1 WHERE id='c1'"},
                          Case{"removed", "DELETE FROM book_chapter WHERE id='c1'"}}) {
        SCOPED_TRACE(c.name);
        // Earlier passes leave c1 trashed, expunged or missing, so each pass starts from a fresh
        // live row.
        exec("DELETE FROM book_chapter WHERE id='c1'");
        addChapter("c1", "第一章", "　　正文一");
        start();
        open("c1");
        exec(c.sql);
        type(pane(), QStringLiteral("丢"));
        runSync(pane().flushPendingSave());
        EXPECT_FALSE(pane().currentChapter().has_value());
        // Searches all chapters, so a save that inserted the missing row again would be caught
        // too.
        EXPECT_EQ(count("SELECT COUNT(*) FROM book_chapter WHERE content LIKE '%丢%'"), 0);
        manager->onClose();
        manager.reset();
    }
}

TEST_F(EditorLogicTest, APaneOfAnotherAccountFailsAndWritesNothing) {
    // The pane must be created without a session: it belongs to user 0, and the later session of
    // user 7 makes it a foreign one.
    AccountSessionState::instance().clear();
    start();  // created for user 0
    open("c1");
    const Json before = chapterRow("c1");
    tvlo::test::runSync(WriterDB::instance().closeOfflineDB());
    AccountSessionState::instance().beginSession(7, QStringLiteral("t"));
    type(pane(), QStringLiteral("错"));
    settle(pane());
    try {
        runSync(pane().flushPendingSave());
        FAIL() << "the flush should fail";
    } catch (const std::exception& e) {
        // The flush reports the unsaved text as an exception instead of returning as if it were
        // stored.
        EXPECT_STREQ(e.what(), "章节保存未完成");
    }
    // Back to the state in which before was read, so both rows come from the same account.
    AccountSessionState::instance().clear();
    EXPECT_EQ(chapterRow("c1"), before);
}

TEST_F(EditorLogicTest, HistorySnapshotsFollowTheirRules) {
    start();
    open("c1");
    auto& tab = pane();
    TBChapterHistory history;
    // The first edit of a chapter without snapshots inserts one at once.
    type(tab, QStringLiteral("一"));
    runSync(tab.trySaveChapterHistory());
    // The snapshot is written in the background, so its row may appear only after the call has
    // ended.
    ASSERT_TRUE(tvlo::test::waitUntil([&] { return count("SELECT COUNT(*) FROM book_chapter_history") == 1; }));
    // Identical to the newest: none. The tick's check was queued at the database before the
    // first query here, so by the second a snapshot it wrote would be in.
    clock.advance(60'000);
    settle(tab);
    count("SELECT 1");
    EXPECT_EQ(count("SELECT COUNT(*) FROM book_chapter_history"), 1);
    // A change: the next tick takes one.
    type(tab, QStringLiteral("二"));
    clock.advance(60'000);
    ASSERT_TRUE(tvlo::test::waitUntil([&] { return count("SELECT COUNT(*) FROM book_chapter_history") == 2; }));

    // Word count 0: no snapshot.
    tab.contentController().setValue({QStringLiteral("\u3000\u3000"), TextSelection::collapsed(2), {}});
    clock.advance(60'000);
    settle(tab);
    count("SELECT 1");
    // The text differs from the newest snapshot, so only the word count of 0 can have held this
    // one back.
    EXPECT_EQ(count("SELECT COUNT(*) FROM book_chapter_history"), 2);

    // The 301st snapshot removes the oldest.
    exec("DELETE FROM book_chapter_history");
    // Contents run from 0 to 299 with times 1 to 300, which makes the row with content 0 the
    // oldest.
    for (int i = 0; i < 300; ++i) {
        exec("INSERT INTO book_chapter_history(chapterId,title,content,wordCount,createdAt,updatedAt) "
             "VALUES('c1','t',?,1,?,?)",
             tvlo::db::sqlArgs(std::to_string(i), i + 1, i + 1));
    }
    tab.contentController().setValue({QStringLiteral("新"), TextSelection::collapsed(1), {}});
    clock.advance(60'000);
    // Waits for both the new row and the total of 300, since the insert alone would give 301.
    ASSERT_TRUE(tvlo::test::waitUntil([&] {
        return count("SELECT COUNT(*) FROM book_chapter_history WHERE content='新'") == 1 &&
               count("SELECT COUNT(*) FROM book_chapter_history") == 300;
    }));
    EXPECT_EQ(count("SELECT COUNT(*) FROM book_chapter_history WHERE content='0'"), 0);
    // Content 1 is the next oldest; its survival shows that just one row was removed.
    EXPECT_EQ(count("SELECT COUNT(*) FROM book_chapter_history WHERE content='1'"), 1);
}

TEST_F(EditorLogicTest, DisposingTheEditorFlushesItsPanes) {
    auto& m = start();
    open("c1");
    type(pane(), QStringLiteral("一"));
    settle(pane());
    // The clock does not move again after this, so the throttle cannot release 二 and only the
    // disposal can store it.
    clock.advance(100);
    type(pane(), QStringLiteral("二"));
    runSync(m.dispose());
    EXPECT_EQ(chapterRow("c1")["content"], "　　正文一一二");
}

TEST_F(EditorLogicTest, PendingSaveRegistryFlushesOpenEditors) {
    start();
    open("c1");
    type(pane(), QStringLiteral("一"));
    settle(pane());
    clock.advance(100);
    type(pane(), QStringLiteral("二"));
    // No pane is passed in: an open editor has to be known to the registry already.
    runSync(PendingSaveUtil::flushAll());
    EXPECT_EQ(chapterRow("c1")["content"], "　　正文一一二");
}

TEST_F(EditorLogicTest, ASavesMentionRescanFindsTheSavedNamesAndAgreesWithTheBookScan) {
    start();
    open("c1");
    auto& tab = pane();
    settle(tab);
    // The character comes after the pane loaded the book's (none): the first save does not
    // know of it, the second does after the reload. Both must store the book scan's hash.
    BookCharacterEntity character;
    character.id = QStringLiteral("p1");
    character.bookId = QStringLiteral("b1");
    character.name = QStringLiteral("张三");
    runSync(TBBookCharacter().createCharacter(character));
    CharacterMentionService& mentions = CharacterMentionService::instance();
    ASSERT_TRUE(runSync(mentions.scanBook(QStringLiteral("b1"), false)));
    // A pair and a lone surrogate: the hash must be of the text as stored.
    QString text = QStringLiteral("　　张三来了𝄞") + QChar(0xDC00) + QStringLiteral("张三");
    for (const bool paneKnowsTheCharacter : {false, true}) {
        if (paneKnowsTheCharacter) {
            runSync(tab.refreshCharacterHighlights());
            ASSERT_EQ(tab.loadedCharacters().size(), 1);
            // Adds a third name so that the second pass has a changed text to save.
            text += QStringLiteral("张三");
        }
        clock.advance(1000);
        tab.contentController().setValue({text, TextSelection::collapsed(int(text.size())), {}});
        runSync(tab.flushPendingSave());
        ASSERT_TRUE(tvlo::test::waitUntil([&] { return !mentions._isBookQueued(QStringLiteral("b1")); }));
        const Json found = row("SELECT * FROM book_character_mention WHERE chapterId='c1' AND characterId='p1'");
        // The indent takes offsets 0 and 1, so the first name is at 2. After 来了 (4, 5), the pair
        // (6, 7) and the lone surrogate (8), the second is at 9. The text ends at 11, where the
        // second pass appends its name.
        const std::string both = R"({"offset":2,"length":2,"text":"张三"},{"offset":9,"length":2,"text":"张三"})";
        const std::string third = R"(,{"offset":11,"length":2,"text":"张三"})";
        EXPECT_EQ(found["positionsJson"], "[" + both + (paneKnowsTheCharacter ? third : "") + "]");
        EXPECT_EQ(found["contentHash"], JsonUtil::s(CharacterMentionService::contentHash(text)));
        // The next incremental book scan takes the chapter for current.
        const int before = CharacterMentionService::_workerRuns();
        ASSERT_TRUE(runSync(mentions.scanBook(QStringLiteral("b1"), false)));
        // An unchanged run count means the stored hash matched and the chapter was skipped; a
        // differing hash would have cost another run.
        EXPECT_EQ(CharacterMentionService::_workerRuns(), before) << paneKnowsTheCharacter;
    }
}
