/*
 * Exercises loading and reloading a chapter in an editor pane while its database row changes
 * behind it. Typically a test opens a chapter, alters rows through exec, runs
 * updateEditChapterInfo or reloadChapter to its end with runSync, then checks the pane, the alerts
 * and the stored row. Unsaved text matters to the outcome: a switch stores it first, and a sync
 * reload keeps it as the local side of a conflict.
 */
#include "data/local/mapper/writer/tb_chapter_conflict.h"
#include "editor_logic_fixture.h"
#include "pages/book/logics/editor_config_logic.h"

using tvlo::test::runSync;

TEST_F(EditorLogicTest, LoadingADeletedChapterAlertsAndEmptiesThePaneAfterSavingThePrevious) {
    start();
    open("c1");
    type(pane(), QStringLiteral("存"));
    exec("UPDATE book_chapter SET deletedAt=5 WHERE id='c2'");
    runSync(pane().updateEditChapterInfo(QStringLiteral("c2")));
    // The row still exists, so a set deletedAt alone must make the load fail.
    EXPECT_EQ(alerts, QStringList{"章节「第二章」不存在，或被其他设备删除"});
    EXPECT_FALSE(pane().currentChapter().has_value());
    // The test does not flush 存 itself: the switch stores it although its target cannot be shown.
    EXPECT_EQ(chapterRow("c1")["content"], "　　正文一存");
}

TEST_F(EditorLogicTest, AChapterDeletedElsewhereIsNamedByBookAndTitleNeverByItsId) {
    EditorChapterServices::instance().openBookName = [] { return QStringLiteral("山海旧事"); };
    start();
    open("c1");
    // The pull removed the shown chapter: the pane still knows its title.
    exec("DELETE FROM book_chapter WHERE id='c1'");
    runSync(pane().reloadChapter());
    EXPECT_EQ(alerts, QStringList{"《山海旧事》中的章节「第一章」不存在，或被其他设备删除"});
    EXPECT_FALSE(pane().currentChapter().has_value());

    // A chapter known only to the open book's catalogue, then one nobody knows a title of.
    ChapterEntity listed;
    listed.id = QStringLiteral("c9");
    listed.title = QStringLiteral("第九章");
    EditorChapterServices::instance().catalogueChapter =
        [listed](QString id) -> std::optional<ChapterEntity> {
        // c9 gets its title from here; c8 gets nullopt and falls back to 未命名章节.
        return id == listed.id.value() ? std::optional<ChapterEntity>(listed) : std::nullopt;
    };
    alerts.clear();
    runSync(pane().updateEditChapterInfo(QStringLiteral("c9")));
    runSync(pane().updateEditChapterInfo(QStringLiteral("c8")));
    EXPECT_EQ(alerts, (QStringList{"《山海旧事》中的章节「第九章」不存在，或被其他设备删除",
                                   "《山海旧事》中的章节「未命名章节」不存在，或被其他设备删除"}));
}

TEST_F(EditorLogicTest, TwoLoadsBackToBackOnlyTheSecondWrites) {
    start();
    open("c1");
    // Both tasks are created before either is waited for, so the request for c1 supersedes the one
    // for c2. Finishing the first later must not bring c2 back.
    auto first = pane().updateEditChapterInfo(QStringLiteral("c2"));
    auto second = pane().updateEditChapterInfo(QStringLiteral("c1"));
    runSync(std::move(first));
    runSync(std::move(second));
    EXPECT_EQ(pane().currentChapterId(), "c1");
    EXPECT_EQ(pane().contentController().text(), "　　正文一");
}

TEST_F(EditorLogicTest, ReloadingTheSameChapterWithEqualTextKeepsCaretAndUndo) {
    start();
    open("c1");
    type(pane(), QStringLiteral("一"));
    runSync(pane().flushPendingSave());
    // Offset 2 is neither start nor end of the text, so a reload that reset the caret would show.
    pane().contentController().setSelection(TextSelection::collapsed(2));
    EXPECT_TRUE(pane().isCanUndo());
    exec("UPDATE book_chapter SET usn=9 WHERE id='c1'");
    runSync(pane().reloadChapter());
    EXPECT_TRUE(pane().isCanUndo());
    EXPECT_EQ(pane().contentController().selection().extentOffset, 2);
    EXPECT_EQ(pane().currentChapter()->usn, 9);
}

TEST_F(EditorLogicTest, EntryPositionRestoresTheLastInputClampedToTheText) {
    EditorConfigLogic config;
    config.setEnterChapterLocationIndex(2);
    manager = std::make_unique<EditorBodyTabManagerLogic>(&config);
    manager->initialize();
    // c2 ends at offset 5: the out-of-range -1 and 99 both land there, while 2 is used as it is.
    for (auto [stored, expected] : {std::pair{-1, 5}, std::pair{99, 5}, std::pair{2, 2}}) {
        SCOPED_TRACE(stored);
        exec("UPDATE book_chapter SET lastInputPosition=? WHERE id='c2'", tvlo::db::sqlArgs(stored));
        open("c1");
        open("c2");
        QCoreApplication::processEvents();
        EXPECT_EQ(pane().contentController().selection().extentOffset, expected);
    }
    // The manager holds the address of the local config, so it has to go before config leaves
    // scope.
    manager->onClose();
    manager.reset();
}

TEST_F(EditorLogicTest, SyncReloadWhileTypingKeepsBothTexts) {
    start();
    open("c1");
    auto& tab = pane();
    tab.setContentFocused(true);
    // No unsaved change: the pulled text replaces the shown one and the caret follows.
    tab.contentController().setSelection(TextSelection::collapsed(5));
    exec("UPDATE book_chapter SET content='前言　　正文一', usn=3 WHERE id='c1'");
    runSync(tab.reloadChapter(true));
    EXPECT_EQ(tab.contentController().text(), "前言　　正文一");
    // Two characters came in before the caret, so 5 becomes 7.
    EXPECT_EQ(tab.contentController().selection().extentOffset, 7);

    // An unsaved change: the local text stays and the pulled row becomes the conflict copy.
    type(tab, QStringLiteral("本地"));
    settle(tab);
    // 本地 has had its save by now; 100 ms later 再 is still held back by the throttle, so the reload
    // meets an unsaved change.
    clock.advance(100);
    type(tab, QStringLiteral("再"));
    exec("UPDATE book_chapter SET content='别的设备', usn=4 WHERE id='c1'");
    runSync(tab.reloadChapter(true));
    EXPECT_EQ(tab.contentController().text(), "前言　　正文一本地再");
    runSync(tab.flushPendingSave());
    const Json local = chapterRow("c1");
    EXPECT_EQ(local["content"], "前言　　正文一本地再");
    EXPECT_EQ(local["conflict"], 1);
    EXPECT_EQ(local["dirty"], 1);
    const Json cloud = row("SELECT * FROM book_chapter_conflict WHERE id='c1'");
    EXPECT_EQ(cloud["content"], "别的设备");
}
