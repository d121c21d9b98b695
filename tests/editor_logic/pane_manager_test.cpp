/*
 * Checks how the pane manager shares out the width when panes open, close or are resized, which
 * pane becomes active, and what happens to open panes when their chapters are deleted or changed
 * underneath. Pane ids and width shares are read as lists in display order, so a test compares a
 * whole layout at once. The conflict tests write to the table directly, past the panes, so a pane
 * can show the new text only after a reload.
 */
#include "editor_logic_fixture.h"
#include "services/sync/sync_util.h"

using tvlo::test::runSync;

namespace {
// The shares are compared exactly, which works for halves and their sums. The resize test has
// ninths and compares with a tolerance.
QList<double> fractions(const EditorBodyTabManagerLogic& m) {
    QList<double> out;
    for (const auto& p : m.panes()) {
        out << p.widthFraction;
    }
    return out;
}
QStringList ids(const EditorBodyTabManagerLogic& m) {
    QStringList out;
    for (const auto& p : m.panes()) {
        out << p.id;
    }
    return out;
}
} // namespace

TEST_F(EditorLogicTest, PaneIdsAreNeverReusedAndSharesFollowTheRules) {
    addChapter("c3", "第三章", "　　正文三");
    addChapter("c4", "第四章", "　　正文四");
    auto& m = start();
    EXPECT_EQ(ids(m), QStringList{"pane_1"});
    open("c1");
    // A new pane takes half of the active pane's share, stands right behind it and becomes active.
    EXPECT_TRUE(runSync(m.openChapterInNewPane("c2")));
    EXPECT_EQ(ids(m), (QStringList{"pane_1", "pane_2"}));
    EXPECT_EQ(fractions(m), (QList<double>{0.5, 0.5}));
    EXPECT_EQ(m.activePaneId(), "pane_2");

    // Splits the active pane_2, from 0.5 into 0.25 and 0.25, and leaves pane_1 alone.
    EXPECT_TRUE(runSync(m.openChapterInNewPane("c3")));
    EXPECT_EQ(fractions(m), (QList<double>{0.5, 0.25, 0.25}));
    // A 0.5 / B 0.25 / C 0.25 with B active: the new pane takes 0.125 between B and C.
    m.switchPane("pane_2");
    EXPECT_TRUE(runSync(m.openChapterInNewPane("c4")));
    // The number tells the order of creation, the position tells where the pane was opened.
    EXPECT_EQ(ids(m), (QStringList{"pane_1", "pane_2", "pane_4", "pane_3"}));
    EXPECT_EQ(fractions(m), (QList<double>{0.5, 0.125, 0.125, 0.25}));

    // Closing the first pane gives its share to the second; the active pane moves into place.
    m.switchPane("pane_1");
    runSync(m.closePane("pane_1"));
    EXPECT_EQ(ids(m), (QStringList{"pane_2", "pane_4", "pane_3"}));
    // 0.5 of the closed pane plus 0.125 makes 0.625.
    EXPECT_EQ(fractions(m), (QList<double>{0.625, 0.125, 0.25}));
    EXPECT_EQ(m.activePaneId(), "pane_2");
    // Any other pane gives its share to its left neighbour.
    runSync(m.closePane("pane_3"));
    // pane_4 takes over the 0.25 of pane_3 and goes from 0.125 to 0.375.
    EXPECT_EQ(fractions(m), (QList<double>{0.625, 0.375}));
    EXPECT_TRUE(runSync(m.openChapterInNewPane("c3")));
    // pane_3 is free again and held this same chapter, yet the new pane gets the next unused
    // number.
    EXPECT_EQ(m.activePaneId(), "pane_5");
}

TEST_F(EditorLogicTest, OpeningAShownChapterActivatesItsPaneAndTheLastPaneStays) {
    auto& m = start();
    open("c1");
    EXPECT_TRUE(runSync(m.openChapterInNewPane("c2")));
    // c1 is already shown in pane_1, so that pane is activated instead of a third one opening. The
    // call still returns true.
    EXPECT_TRUE(runSync(m.openChapterInNewPane("c1")));
    EXPECT_EQ(m.panes().size(), 2);
    EXPECT_EQ(m.activePaneId(), "pane_1");
    runSync(m.closePane("pane_2"));
    // The last pane does not close, and the call does not fail either.
    runSync(m.closePane("pane_1"));
    EXPECT_EQ(m.panes().size(), 1);
}

TEST_F(EditorLogicTest, ANewPaneWhoseChapterIsGoneClosesAgain) {
    auto& m = start();
    open("c1");
    EXPECT_FALSE(runSync(m.openChapterInNewPane("missing")));
    EXPECT_EQ(ids(m), QStringList{"pane_1"});
    // The share given to the failed pane comes back: 1.0 again, not 0.5.
    EXPECT_EQ(fractions(m), QList<double>{1.0});
}

TEST_F(EditorLogicTest, ResizeStopsAtTheMinimumWidth) {
    auto& m = start();
    open("c1");
    runSync(m.openChapterInNewPane("c2"));
    // The divider is asked to move 300 to the right, but the right pane must keep 280: 400 - 280 =
    // 120, so the left one ends at 500 + 120 = 620 of 900.
    m.resizeDivider(0, {500, 400}, 300); // right may give 120 at most
    EXPECT_DOUBLE_EQ(m.panes()[0].widthFraction, 620.0 / 900);
    // Both panes are at the minimum, so nothing moves and the earlier shares stay as they were.
    m.resizeDivider(0, {280, 280}, 50);
    EXPECT_DOUBLE_EQ(m.panes()[0].widthFraction, 620.0 / 900);
}

TEST_F(EditorLogicTest, DeletingChaptersFlushesFirstEmptiesPanesAndIsSingleFlight) {
    auto& m = start();
    open("c1");
    type(pane(), QStringLiteral("末"));
    bool secondRan = false;
    // A coroutine lambda reads its captures from the lambda object, so both are kept in named
    // variables that outlive their tasks.
    std::function<QCoro::Task<bool>()> second = [&]() -> QCoro::Task<bool> {
        secondRan = true;
        co_return true;
    };
    std::function<QCoro::Task<bool>()> action = [&]() -> QCoro::Task<bool> {
        // The pane's last edit reached the row before the delete.
        EXPECT_EQ(chapterRow("c1")["content"], "　　正文一末");
        QSet<QString> other{"c2"};
        // Asked from inside the first deletion, which is still running: the second one is refused
        // with false and its action does not run.
        const bool again = co_await m.deleteChapters(other, second);
        EXPECT_FALSE(again);
        co_await TBChapter().softDeleteChapter("c1");
        co_return true;
    };
    EXPECT_TRUE(runSync(m.deleteChapters({"c1"}, action)));
    EXPECT_FALSE(secondRan);
    // The pane itself stays, without a chapter.
    EXPECT_FALSE(pane().currentChapter().has_value());
}

TEST_F(EditorLogicTest, ResolvedConflictsReloadTheirPanesAndRefreshTheBooksCopies) {
    auto& m = start();
    open("c1");
    QStringList refreshed;
    EditorChapterServices::instance().updateExistsChapter = [&](const ChapterEntity& c) {
        refreshed << c.id.value() + ":" + c.content;
    };
    exec("UPDATE book_chapter SET content = content || '（云端）'");
    // c2 is open in no pane, but its copy in the book must be refreshed all the same.
    runSync(m.reloadResolvedConflictChapters({"c1", "c2"}));
    EXPECT_EQ(pane().contentController().text(), "　　正文一（云端）");
    // The ids travel in a set, which has no fixed order.
    refreshed.sort();
    EXPECT_EQ(refreshed, (QStringList{"c1:　　正文一（云端）", "c2:　　正文二（云端）"}));
}

TEST_F(EditorLogicTest, PanesSkipSavesWhileTheSyncEngineResolvesTheirChapterThenShowTheDecision) {
    auto owned = std::make_unique<SyncUtil>();
    // install() takes over ownership; the plain pointer stays usable until the engine is taken out
    // at the end.
    SyncUtil* engine = owned.get();
    SyncUtil::install(std::move(owned));
    auto& m = start();
    open("c1");
    EXPECT_TRUE(runSync(m.openChapterInNewPane("c2")));
    // Taken while pane_2 is active, because pane() will give the other pane after the switch.
    EditorBodyTabLogic& second = pane();
    m.switchPane("pane_1");
    const QSet<QString> ids{"c1", "c2"};
    engine->beginResolvingConflictChapters(ids);
    type(pane(), QStringLiteral("旧"));
    try {
        runSync(pane().flushPendingSave());
    } catch (const std::exception&) {
        // the pane may report the skipped save; either way nothing is written
    }
    EXPECT_EQ(chapterRow("c1")["content"], "　　正文一");

    exec("UPDATE book_chapter SET content = '　　云端决定的文字' WHERE id = 'c2'");
    engine->conflictChapterReloader = [&m](QSet<QString> chapterIds) -> QCoro::Task<void> {
        QCoro::Task<void> reloading = m.reloadResolvedConflictChapters(chapterIds);
        co_await reloading;
    };
    runSync(engine->reloadResolvedConflictChapters(ids));
    // The mark is lifted only after the reload. Earlier, pane_1 could save its typed text over the
    // decided row.
    engine->endResolvingConflictChapters(ids);
    EXPECT_EQ(second.contentController().text(), "　　云端决定的文字");
    // The reloader refers to the manager, so the engine is taken out before TearDown destroys it.
    SyncUtil::install(nullptr);
}
