/*
 * Drives the whole editor page against the test database: opening at a chapter, saving and
 * leaving, the catalogue, reloads, id repair, account switches, search hits and the background.
 * Most tests follow one path: store the state, open the editor, act through the page or its
 * logics, then compare the pane with the stored row. Leaving is asynchronous, so a test waits
 * until no disposal is pending before it reads what was stored or opens the editor again. A text
 * that could not be saved is held outside the page, and later flushes decide whether it goes into
 * the chapter or its history. The search tests run in a signed-in account, whose database is
 * separate from the one the base fixture fills.
 */
#include "data/account/account_session_state.h"
#include "data/local/mapper/writer/tb_sync.h"
#include "data/local/sync_identity_repair_util.h"
#include "editor_page_fixture.h"
#include "pages/book/menu/book_menu_list_widget.h"
#include "pages/book/menu/book_menu_row_painter.h"
#include "pages/book/menu/book_menu_widget.h"
#include "pages/book/mind_maps/widgets/book_mind_map_editor_widget.h"
#include "pages/book/mind_maps/widgets/book_mind_map_list_widget.h"
#include "pages/book/widgets/editor_reminder_pause_scope.h"
#include "pages/book/widgets/chapter_body_text_edit.h"
#include "pages/book/widgets/editor_body_widget.h"
#include "pages/book/widgets/editor_pane_layout_widget.h"
#include "support/coro.h"
#include "support/picture_checks.h"
#include "support/png_capture.h"
#include "utils/pending_save_util.h"

#include <QPaintEvent>
#include <QStackedWidget>
#include <QTest>
#include <QTextDocument>

namespace {
// What a widget painted, as an event filter.
struct PageTestPaints : QObject {
    QRegion region;
    bool eventFilter(QObject*, QEvent* e) override {
        // Regions of successive paints are united, in the watched widget's own coordinates, until
        // a test clears them.
        if (e->type() == QEvent::Paint) region += static_cast<QPaintEvent*>(e)->region();
        // False passes the event on, so the widget still paints as usual.
        return false;
    }
};
} // namespace

TEST_F(EditorPageTest, OpensAtTheRecentChapterOrWithAnEmptyPane) {
    struct Row {
        const char* name;
        QString recent;
        std::optional<QString> shown;
        QString text;
    } rows[] = {{"recent chapter", "c2", QString("c2"), "　　正文二"},
                {"no recent chapter", "", std::nullopt, ""}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        setRecentChapter(r.recent);
        openEditor();
        // An empty pane has nothing to wait for beyond what openEditor() already waited for.
        if (r.shown) {
            ASSERT_TRUE(waitForChapter(*r.shown));
        }
        pump();
        // Compared as optionals: "no chapter" must be an absent id, not an empty string.
        EXPECT_EQ(pane()->currentChapterId(), r.shown);
        EXPECT_EQ(pane()->contentController().text(), r.text);
        EXPECT_EQ(menu()->activeChapterId(), r.shown);
        EXPECT_EQ(page->topBar()->titleText(), "《山海旧事》");
        router->pop();
        // The next row opens the editor again, so the previous page has to be fully gone first.
        ASSERT_TRUE(tvlo::test::waitUntil([] { return BookEditorPage::pendingDisposals() == 0; }));
        EXPECT_EQ(editor(), nullptr); // the page removed its controllers
        EXPECT_EQ(manager(), nullptr);
    }
}

// Typing in a chapter whose catalogue row is on screen: the save's new count is painted on that
// row at once, not when the catalogue is next rebuilt.
TEST_F(EditorPageTest, ASaveRepaintsTheChaptersCatalogueRowWithItsNewCount) {
    setRecentChapter("c1");
    openEditor();
    ASSERT_TRUE(waitForChapter("c1"));
    auto* catalogue = page->findChild<BookMenuWidget*>();
    ASSERT_TRUE(catalogue && catalogue->chapterList());
    BookMenuListWidget* list = catalogue->chapterList();
    // The list has to be attached before its rows and their positions can be asked for.
    ASSERT_TRUE(tvlo::test::waitUntil([&] { return list->isAttached(); }));
    pump();
    PageTestPaints painted;
    // Installed after the pump, so the paints of the opening are not recorded as the save's. The
    // viewport is the part of the list that paints the rows.
    list->viewport()->installEventFilter(&painted);
    focusBody(true);
    type("新写的一句");
    // Saves now instead of waiting for the throttled save, and returns when the row is stored.
    tvlo::test::runSync(pane()->flushPendingSave());
    // Pending repaints are delivered at once, so the filter sees them before the check.
    QCoreApplication::sendPostedEvents(list->window(), QEvent::UpdateRequest);
    pump();
    // The expected number comes from the stored row, so the test does not repeat the counting
    // rule.
    const qint64 words = chapterRow("c1")["wordCount"].get<qint64>();
    EXPECT_GT(words, 4);
    // Taken without a check: the chapter's row must be in the list, which holds for a loose
    // chapter.
    const int at = *list->rowLayout().indexOf(BookMenuRow::chapterRowId("c1"));
    const BookMenuRowContent shown = BookMenuRowContent::of(list->rowLayout().row(at), std::nullopt, false, 0);
    EXPECT_EQ(shown.details.value(0), QStringLiteral("%1字").arg(words));
    // The painted area may be larger than the row; it has to touch it.
    EXPECT_TRUE(painted.region.intersects(list->rowRect(at)));
    list->viewport()->removeEventFilter(&painted);
}

TEST_F(EditorPageTest, AnEditorRouteIsPushedOnlyOnce) {
    openEditor();
    BookEditorLogic* first = editor();
    // The second push is refused and leaves everything alone: the depth stays at 2 and the logic
    // is the same object.
    EXPECT_FALSE(router->pushNamed("/bookEditor"));
    EXPECT_EQ(router->depth(), 2);
    EXPECT_EQ(editor(), first);
}

TEST_F(EditorPageTest, APopThatBypassesTheBackButtonStillStoresWhatWasTyped) {
    setRecentChapter("c1");
    openEditor();
    ASSERT_TRUE(waitForChapter("c1"));
    focusBody(true);
    type("新写的一句");
    // No throttled save has run yet: the text lives only in the pane.
    EXPECT_EQ(QString::fromStdString(chapterRow("c1")["content"].get<std::string>()), "　　正文一");
    // Pops the route directly, so the back button's own saving never runs and the disposal has to
    // store the text.
    router->pop();
    ASSERT_TRUE(tvlo::test::waitUntil([] { return BookEditorPage::pendingDisposals() == 0; }));
    EXPECT_EQ(QString::fromStdString(chapterRow("c1")["content"].get<std::string>()), "　　正文一新写的一句");
    EXPECT_EQ(manager(), nullptr);
}

TEST_F(EditorPageTest, APopWhoseSaveKeepsFailingKeepsTheTextForTheNextFlush) {
    setRecentChapter("c1");
    openEditor();
    ASSERT_TRUE(waitForChapter("c1"));
    focusBody(true);
    type("未存的一句");
    const char* refuse =
        "CREATE TRIGGER refuse BEFORE UPDATE OF content ON book_chapter BEGIN SELECT RAISE(ABORT, 'refused'); END";
    // The trigger is created after the chapter has loaded. It aborts updates that name the content
    // column and lets other updates through.
    tvlo::test::runSync(base.rawUpdate(refuse, {}));
    router->pop();
    // The saves run off the UI thread; the clock moves on until both retries have failed too.
    ASSERT_TRUE(tvlo::test::waitUntil([this] {
        // The retries wait on the manual clock, so each look at the result also moves it by 50 ms.
        advance(50);
        return BookEditorPage::retainedUnsavedEditors() == 1;
    }));
    // A held text is no longer a pending disposal; otherwise the wait in TearDown would never end.
    EXPECT_EQ(BookEditorPage::pendingDisposals(), 0);
    EXPECT_EQ(toastText(), "章节保存未完成");
    EXPECT_EQ(QString::fromStdString(chapterRow("c1")["content"].get<std::string>()), "　　正文一");

    // Still refused: the flush reports it and the text stays held.
    EXPECT_ANY_THROW(tvlo::test::runSync(PendingSaveUtil::flushAll()));
    // A failed flush must not drop the text, since the held one is the last copy of what was
    // typed.
    EXPECT_EQ(BookEditorPage::retainedUnsavedEditors(), 1);

    tvlo::test::runSync(base.rawUpdate("DROP TRIGGER refuse", {}));
    // With the trigger gone the same call stores the text, and the holder is let go after that.
    tvlo::test::runSync(PendingSaveUtil::flushAll());
    EXPECT_EQ(QString::fromStdString(chapterRow("c1")["content"].get<std::string>()), "　　正文一未存的一句");
    EXPECT_EQ(BookEditorPage::retainedUnsavedEditors(), 0);
}

// The editor left while its save was refused ("未存的一句" typed into c1): the text is held off
// screen until a later flush. Every content update fails until the trigger "refuse" goes.
class EditorKeptSaveTest : public EditorPageTest {
protected:
    // An assertion that fails in here ends just this helper, not the test that called it.
    void leaveWithATextThatCannotBeStored() {
        setRecentChapter("c1");
        openEditor();
        ASSERT_TRUE(waitForChapter("c1"));
        focusBody(true);
        type("未存的一句");
        // Created after the typing and before the pop, so the save made on leaving is the one that
        // is refused.
        tvlo::test::runSync(base.rawUpdate("CREATE TRIGGER refuse BEFORE UPDATE OF content ON book_chapter "
                                           "BEGIN SELECT RAISE(ABORT, 'refused'); END",
                                           {}));
        router->pop();
        ASSERT_TRUE(tvlo::test::waitUntil([this] {
            advance(50);
            return BookEditorPage::retainedUnsavedEditors() == 1;
        }));
    }
    QString storedContent() { return QString::fromStdString(chapterRow("c1")["content"].get<std::string>()); }
};

TEST_F(EditorKeptSaveTest, TheChapterOpenedAgainShowsTheHeldTextAndALaterFlushKeepsWhatWasWrittenSince) {
    leaveWithATextThatCannotBeStored();
    // The trigger is still in place, so the stored row has the old text and the sentence in the
    // pane can only come from the held copy.
    openEditor();
    ASSERT_TRUE(waitForChapter("c1"));
    EXPECT_EQ(pane()->contentController().text(), "　　正文一未存的一句");

    tvlo::test::runSync(base.rawUpdate("DROP TRIGGER refuse", {}));
    focusBody(true);
    type("新的一句");
    tvlo::test::runSync(pane()->flushPendingSave());
    EXPECT_EQ(storedContent(), "　　正文一未存的一句新的一句");
    // The held text is older than the row by now. The flush has to notice this and must not write
    // it over "新的一句".
    tvlo::test::runSync(PendingSaveUtil::flushAll());
    EXPECT_EQ(storedContent(), "　　正文一未存的一句新的一句");
    EXPECT_EQ(BookEditorPage::retainedUnsavedEditors(), 0);
}

TEST_F(EditorKeptSaveTest, AHeldTextOfAChapterThatChangedSinceGoesIntoItsHistory) {
    leaveWithATextThatCannotBeStored();
    // Storing is possible again, so what keeps the held text out of the chapter below is the
    // changed content, not the trigger.
    tvlo::test::runSync(base.rawUpdate("DROP TRIGGER refuse", {}));
    // Meanwhile a sync brought the chapter as another computer wrote it.
    tvlo::test::runSync(base.rawUpdate("UPDATE book_chapter SET content='　　正文一新的一句' WHERE id='c1'", {}));

    tvlo::test::runSync(PendingSaveUtil::flushAll());
    // The text from the other computer wins in the chapter; the held one is looked for in the
    // history.
    EXPECT_EQ(storedContent(), "　　正文一新的一句");
    const auto kept = tvlo::test::runSync(base.rawQuery(
        "SELECT title FROM book_chapter_history WHERE chapterId='c1' AND content='　　正文一未存的一句'", {}));
    // Exactly one backup, under the chapter's title: none would be a lost text, two a doubled one.
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept.front()["title"], "第一章 雨夜");
    EXPECT_TRUE(tvlo::test::waitUntil([this] {
        // The message also depends on the clock, so it is moved on during the wait.
        advance(50);
        return toastText() == "章节已有更新的内容，未保存的修改已存为历史备份";
    }));
    EXPECT_EQ(BookEditorPage::retainedUnsavedEditors(), 0);
    // A second flush has nothing left to store and must leave the chapter as it is.
    tvlo::test::runSync(PendingSaveUtil::flushAll());
    EXPECT_EQ(storedContent(), "　　正文一新的一句");
}

TEST_F(EditorPageTest, TheBackButtonStoresThePanesAndLeaves) {
    setRecentChapter("c1");
    openEditor();
    ASSERT_TRUE(waitForChapter("c1"));
    focusBody(true);
    type("再写");
    page->topBar()->item("back")->click();
    // The button stores first and then leaves, so the route changes some time after the click.
    ASSERT_TRUE(tvlo::test::waitUntil([this] { return router->currentRouteName() == "/"; }));
    ASSERT_TRUE(tvlo::test::waitUntil([] { return BookEditorPage::pendingDisposals() == 0; }));
    EXPECT_EQ(QString::fromStdString(chapterRow("c1")["content"].get<std::string>()), "　　正文一再写");
}

// The catalogue follows the active pane: a click into another pane's text, and the close of
// the active pane with its ×.
TEST_F(EditorPageTest, TheCatalogueHighlightsTheActivePanesChapter) {
    setRecentChapter("c1");
    openEditor();
    ASSERT_TRUE(waitForChapter("c1"));
    // The const overload of book() is chosen on purpose, as the chapter is just read. The lookup
    // must succeed, since its result is used unchecked.
    const ChapterEntity second = *std::as_const(*editor()).book().getChapterEntity("c2");
    tvlo::test::runSync(menu()->openChapterInNewPane(second));
    ASSERT_TRUE(waitForChapter("c2"));
    pump();
    // The new pane becomes the active one, and the catalogue moves from c1 to c2 with it.
    EXPECT_EQ(menu()->activeChapterId(), QString("c2"));

    auto* panes = page->findChild<EditorPaneLayoutWidget*>();
    ASSERT_TRUE(panes);
    EditorBodyWidget* first = panes->bodyWidget("pane_1");
    ASSERT_TRUE(first && first->bodyField()->isVisible());
    // A text edit gets its mouse events on the viewport, so the click is sent there and not to the
    // field itself.
    QTest::mouseClick(first->bodyField()->viewport(), Qt::LeftButton, {}, QPoint(30, 10));
    ASSERT_TRUE(tvlo::test::waitUntil([this] { return manager()->activePaneId() == "pane_1"; }));
    EXPECT_EQ(menu()->activeChapterId(), QString("c1"));

    auto* close = first->titleStrip()->findChild<QWidget*>("editorPaneCloseButton");
    ASSERT_TRUE(close);
    // Closes the pane that was just made active, so the remaining one has to take over along with
    // the highlight.
    QTest::mouseClick(close, Qt::LeftButton, {}, QPoint(14, 14));
    ASSERT_TRUE(tvlo::test::waitUntil([this] { return manager()->panes().size() == 1; }));
    EXPECT_EQ(pane()->currentChapterId(), QString("c2"));
    EXPECT_EQ(menu()->activeChapterId(), QString("c2"));
}

TEST_F(EditorPageTest, ABookDeletedMeanwhileShowsTheAlertAndLeavesOnReload) {
    openEditor();
    // Deleted behind the open page, which notices it at the reload on the next line.
    tvlo::test::runSync(TBBook().softDeleteBook("b1"));
    tvlo::test::runSync(editor()->getBook());
    advance(250);
    auto dialogs = OverlayManager::instance().dialogs();
    ASSERT_EQ(dialogs.size(), 1);
    EXPECT_FALSE(dialogs.last()->options().maskClickCloses);
    // Nothing presses the alert's button here: the page leaves on its own.
    EXPECT_TRUE(tvlo::test::waitUntil([this] { return router->currentRouteName() == "/"; }));
}

// A first pull cut before the book's remembered chapter came: while it has not finished (signed
// in, no pull completed), the book says it is still arriving and opens its first chapter here;
// once a pull has finished, a missing chapter is gone, as before.
TEST_F(EditorPageTest, ARememberedChapterNotPulledYetSaysTheBookIsArrivingAndOpensItsFirstChapter) {
    // Signed in: the account's own database, the book and the chapters the cut pull brought.
    AccountSessionState::instance().restore(7, QStringLiteral("token"));
    // The account has its own database, without the book that SetUp wrote, so the book is created
    // again under the same id.
    BookEntity book;
    book.id = QStringLiteral("b1");
    book.name = QStringLiteral("山海旧事");
    tvlo::test::runSync(TBBook().createBook(book));
    addChapter("c1", "第一章 雨夜", "　　正文一");
    VolumeEntity v;
    v.id = QStringLiteral("v1");
    v.bookId = QStringLiteral("b1");
    v.title = QStringLiteral("第一卷");
    tvlo::test::runSync(TBVolume().createVolume(v));
    // Created after the loose chapter c1, yet this is the one that opens: chapters in a volume
    // come before loose ones when the first is chosen.
    addChapter("c3", "第三章 卷中", "　　正文三", "v1");
    // An id without a row stands for the chapter that has not arrived.
    setRecentChapter(QStringLiteral("notHereYet"));
    openEditor();
    ASSERT_TRUE(waitForChapter(QStringLiteral("c3")));
    EXPECT_EQ(toastText(), "《山海旧事》还在从云端下载，上次打开的章节尚未到达本机，已先打开本机已有的第一章");
    // A book still on its way is told by a toast alone; the alert is kept for a chapter that is
    // gone.
    EXPECT_TRUE(OverlayManager::instance().dialogs().isEmpty());
    EXPECT_EQ(menu()->activeChapterId(), "c3");
    router->pop();
    ASSERT_TRUE(tvlo::test::waitUntil([] { return BookEditorPage::pendingDisposals() == 0; }));

    // Stores a sync position, which marks a pull as completed. The book and the missing id stay
    // the same, so this alone turns the toast into an alert.
    tvlo::test::runSync(TBSync().updateSyncUsn(40));
    openEditor();
    // The alert comes after the open's reads, on the clock: stepped until it shows.
    ASSERT_TRUE(tvlo::test::waitUntil([this] {
        advance(50);
        return OverlayManager::instance().dialogs().size() == 1;
    }));
    EXPECT_FALSE(pane()->currentChapter().has_value());
}

TEST_F(EditorPageTest, AReloadKeepsExpandedVolumesExpanded) {
    VolumeEntity v;
    v.id = QStringLiteral("v1");
    v.bookId = QStringLiteral("b1");
    v.title = QStringLiteral("第一卷");
    tvlo::test::runSync(TBVolume().createVolume(v));
    openEditor();
    ASSERT_EQ(editor()->book().volumeList.size(), 1);
    // Set on the entity in memory and not stored, so it survives the reload just because the
    // reload carries it over.
    editor()->book().volumeList[0].isExpanded = true;
    tvlo::test::runSync(editor()->getBook());
    // Checked again before the index is used, because the reload has replaced the list.
    ASSERT_EQ(editor()->book().volumeList.size(), 1);
    EXPECT_TRUE(editor()->book().volumeList[0].isExpanded);
}

TEST_F(EditorPageTest, IdRepairRenamesTheBookItsRecordsAndTheCatalogueSelection) {
    VolumeEntity v;
    v.id = QStringLiteral("v1");
    v.bookId = QStringLiteral("b1");
    v.title = QStringLiteral("第一卷");
    tvlo::test::runSync(TBVolume().createVolume(v));
    ChapterEntity c;
    c.id = QStringLiteral("c3");
    c.bookId = QStringLiteral("b1");
    c.volumeId = QStringLiteral("v1");
    c.title = QStringLiteral("卷中章");
    tvlo::test::runSync(TBChapter().createChapter(c));
    setRecentChapter("c1");
    openEditor();
    ASSERT_TRUE(waitForChapter("c1"));
    // The id alone is enough for this test; no such map has been stored.
    menu()->setSelectedMindMapId(QStringLiteral("m1"));
    // One table for each kind of record, from old id to new id. Ids that are not listed stay as
    // they are, which c2 shows below.
    editor()->replaceEditorIdentities({{"book", {{"b1", "B1"}}},
                                       {"volume", {{"v1", "V1"}}},
                                       {"chapter", {{"c1", "C1"}, {"c3", "C3"}}},
                                       {"mindMap", {{"m1", "M1"}}}});
    const BookEntity& book = editor()->book();
    EXPECT_EQ(book.id.value(), "B1");
    EXPECT_EQ(book.recentChapterId, "C1");
    ASSERT_EQ(book.volumeList.size(), 1);
    EXPECT_EQ(book.volumeList[0].id.value(), "V1");
    ASSERT_EQ(book.volumeList[0].chapterList.size(), 1);
    const ChapterEntity& inVolume = book.volumeList[0].chapterList[0];
    EXPECT_EQ(inVolume.id.value(), "C3");
    // References have to follow as well as the records' own ids: the chapter points to the renamed
    // volume and book.
    EXPECT_EQ(inVolume.volumeId, "V1");
    EXPECT_EQ(inVolume.bookId.value(), "B1");
    QStringList loose;
    for (const ChapterEntity& ch : book.chapterList) {
        loose << ch.id.value() + "/" + ch.bookId.value();
    }
    // Sorted so that the order in the book does not matter; capitals come before small letters,
    // which puts C1 ahead of c2.
    loose.sort();
    EXPECT_EQ(loose, (QStringList{"C1/B1", "c2/B1"})); // c2 had no replacement
    EXPECT_EQ(menu()->activeChapterId(), QString("C1"));
    EXPECT_EQ(menu()->selectedMindMapId(), QString("M1"));
    EXPECT_EQ(pane()->currentChapterId(), QString("C1")); // the open pane follows too
    EXPECT_EQ(pane()->currentChapter()->bookId.value(), "B1");
}

TEST_F(EditorPageTest, APaneWhoseChapterASyncRepairRenumberedKeepsEditingAndSavesIntoTheNewRow) {
    setRecentChapter("c1");
    openEditor();
    ASSERT_TRUE(waitForChapter("c1"));
    focusBody(true);
    type("甲");
    // Puts "甲" into the old row before the repair, so the repair has to carry it over to the new
    // one.
    tvlo::test::runSync(manager()->saveOpenChaptersNow());

    const auto result = tvlo::test::runSync(SyncIdentityRepairUtil::repair({"c1"}, "chapter"));
    ASSERT_TRUE(result);
    // The repair is called directly here, so its listeners are told by hand; without this the pane
    // would keep the old id.
    tvlo::test::runSync(SyncUtil::_notifyIdentityRepairListeners(*result));
    const QString fresh = result->chapterReplacements().value("c1");
    EXPECT_EQ(pane()->currentChapterId(), fresh);
    EXPECT_EQ(editor()->book().recentChapterId, fresh);

    // Typed into the same pane without reopening it. The save has to go to the new id, after the
    // text that moved with the row.
    type("乙");
    tvlo::test::runSync(manager()->saveOpenChaptersNow());
    EXPECT_EQ(QString::fromStdString(chapterRow(fresh.toUtf8().constData())["content"].get<std::string>()),
              "　　正文一甲乙");
    // A row under the old id would mean that the pane had saved to it again or that the repair had
    // copied instead of renamed.
    EXPECT_TRUE(chapterRow("c1").is_null());
}

TEST_F(EditorPageTest, AnAccountSwitchStoresTheTextInTheOldAccountAndLeavesTheEditor) {
    setRecentChapter("c1");
    openEditor();
    ASSERT_TRUE(waitForChapter("c1"));
    focusBody(true);
    type("换号前");
    UserEntity seven;
    seven.userId = 7;
    seven.nick = QStringLiteral("作者");
    tvlo::test::runSync(Account::instance().saveToken(QStringLiteral("t7")));
    // The switch changes the database while the pane still holds unsaved text, which must be
    // stored in the file it came from.
    Account::instance().setSignedIn(seven, QStringLiteral("t7"));
    EXPECT_TRUE(tvlo::test::waitUntil([this] { return router->currentRouteName() == "/"; }));
    ASSERT_TRUE(tvlo::test::waitUntil([] { return BookEditorPage::pendingDisposals() == 0; }));
    EXPECT_EQ(manager(), nullptr);
    // The read goes to the file of the account that is signed in now, so a missing row means the
    // text did not land in the wrong one.
    EXPECT_TRUE(chapterRow("c1").is_null()) << "nothing reached account 7's file";
    // Signing out brings the first file back, where the text is expected.
    tvlo::test::runSync(Account::instance().clear()); // back to the signed-out file
    EXPECT_EQ(QString::fromStdString(chapterRow("c1")["content"].get<std::string>()), "　　正文一换号前");
}

TEST_F(EditorPageTest, TheMindMapTabShowsTheSelectedMapAndImmersiveModeHidesTheSidebars) {
    openEditor();
    EXPECT_FALSE(page->showsMindMapCentre());
    EXPECT_EQ(page->catalogSlot()->width(), int(menu()->sidebarWidth()));
    menu()->selectTab(BookMenuLogic::mindMapTabIndex);
    EXPECT_TRUE(page->showsMindMapCentre());
    // No map is selected yet, so the centre shows its empty state.
    EXPECT_NE(page->findChild<BookMindMapEmptyEditorWidget*>(), nullptr);
    // The list's first load corrects the selection to a listed map: select once it is in.
    ASSERT_TRUE(tvlo::test::waitUntil([&] {
        pump();
        auto* list = page->findChild<BookMindMapListWidget*>();
        return list && !list->isLoading();
    }));
    // The centre is keyed by the selection, inside the idle reminder's pause.
    menu()->selectMindMap(QStringLiteral("m9"));
    BookMindMapEditorWidget* mindMapPage = nullptr;
    // The result is not used here: the assertion below reports a map that never came.
    tvlo::test::waitUntil([&] {
        pump();
        mindMapPage = page->findChild<BookMindMapEditorWidget*>();
        return mindMapPage != nullptr;
    });
    ASSERT_NE(mindMapPage, nullptr);
    EXPECT_EQ(mindMapPage->mindMapId(), "m9");
    EXPECT_EQ(page->findChild<BookMindMapEmptyEditorWidget*>(), nullptr);
    // Two parents up is the scope that pauses the idle reminder while the map is in the centre.
    EXPECT_NE(dynamic_cast<EditorReminderPauseScope*>(mindMapPage->parentWidget()->parentWidget()), nullptr);
    menu()->selectTab(0);
    // The page is removed some time after the tab change, so its absence is waited for.
    tvlo::test::waitUntil([&] {
        pump();
        return page->findChild<BookMindMapEditorWidget*>() == nullptr;
    });
    EXPECT_EQ(page->findChild<BookMindMapEditorWidget*>(), nullptr);
    EXPECT_FALSE(page->showsMindMapCentre());

    editor()->setImmersive(true);
    pump();
    EXPECT_FALSE(page->catalogSlot()->isVisible());
    EXPECT_FALSE(page->topBar()->isToolRowShown());
    // Without the tool row the bar keeps the height of the title row and one pixel more.
    EXPECT_EQ(page->topBar()->height(), EditorTopBarWidget::titleRowHeight + 1);
    editor()->setImmersive(false);
    pump();
    EXPECT_TRUE(page->catalogSlot()->isVisible());
    EXPECT_TRUE(page->topBar()->isToolRowShown());

    menu()->updateCollapseStatus(); // the catalogue button collapses the sidebar
    // Checked without a pump: the collapse takes effect within the call.
    EXPECT_FALSE(page->catalogSlot()->isVisible());
}

TEST_F(EditorPageTest, RendersThePageWithAChapterOpen) {
    setRecentChapter("c1");
    openEditor();
    ASSERT_TRUE(waitForChapter("c1"));
    // The centre shows the pane, not the empty state, once the chapter is in its field.
    EditorBodyWidget* body = nullptr;
    ASSERT_TRUE(tvlo::test::waitUntil(
        [&] {
            // Each look first handles pending events, since loading and layout go on through them;
            // the limit is longer than usual for the same reason.
            pump();
            body = page->findChild<EditorBodyWidget*>();
            return body && body->isVisible() && body->bodyField()->isLaidOut() &&
                   body->bodyField()->document()->toPlainText() == QStringLiteral("　　正文一");
        },
        20'000));
    pump(20);
    const QImage img = tvlo::test::capturePng(window.get(), "book_editor_page");
    // The picture is measured in device pixels: a 1280 wide window at a ratio of 2 gives 2560.
    EXPECT_EQ(img.width(), window->width() * int(img.devicePixelRatio()));
    // The title and tools are drawn in the top bar, the chapter's text in its field.
    EXPECT_GT(tvlo::test::inkPixels(img, tvlo::test::regionOf(img, window.get(), page->topBar())), 500);
    // A rendered text leaves well over 50 dark pixels, while an empty field would leave next to
    // none; the exact number depends on the font.
    EXPECT_GT(tvlo::test::inkPixels(img, tvlo::test::regionOf(img, window.get(), body->bodyField())), 50);
}

// The search reads the signed-in account's file: the book is written there again.
class EditorSearchHitTest : public EditorPageTest {
protected:
    void SetUp() override {
        EditorPageTest::SetUp();
        UserEntity writer;
        writer.userId = 7;
        // Signing in changes to account 7's database. The base fixture wrote its book before that,
        // so book, volume and chapters are written again below.
        Account::instance().setSignedIn(writer, QStringLiteral("t7"));
        SyncUtil::_forgetIdentityRepairs();
        BookEntity book;
        book.id = QStringLiteral("b1");
        book.name = QStringLiteral("山海旧事");
        tvlo::test::runSync(TBBook().createBook(book));
        VolumeEntity volume;
        volume.id = QStringLiteral("v1");
        volume.bookId = QStringLiteral("b1");
        volume.title = QStringLiteral("第一卷");
        tvlo::test::runSync(TBVolume().createVolume(volume));
        addChapter("c1", "第一章 雨夜", "　　正文一");
        // The keyword "灯塔" occurs twice, at 8 and at 11, so a test can tell that the first one is
        // selected.
        addChapter("c2", "第二章 晨光", "　　晨光里有一座灯塔，灯塔很高");
    }
    BookSearchTarget target(const QString& id, int source, const QString& keyword, bool titleMatched) {
        // The target carries the session generation and the user id of its search, so a hit from
        // another session can be told apart.
        return {id, source, keyword, titleMatched, Account::instance().sessionGeneration(), 7};
    }
    // Unlike openEditor() this does not wait for a ready pane, because a hit that is gone makes
    // the page leave at once. The map takes the place of the plain book as the route's argument.
    void openWith(const BookSearchTarget& t, const BookSearchSession& session) {
        std::optional<BookEntity> book = tvlo::test::runSync(TBBook().findBook("b1", true, BookFindOptions{}));
        QVariantMap map;
        map["book"] = QVariant::fromValue(*book);
        map["searchTarget"] = QVariant::fromValue(t);
        map["searchSession"] = QVariant::fromValue(session);
        routeArgument = map;
        EXPECT_TRUE(router->pushNamed("/bookEditor"));
        page = qobject_cast<BookEditorPage*>(router->currentRoute()->page.data());
        pump();
    }
    void closeEditor() {
        router->pop();
        ASSERT_TRUE(tvlo::test::waitUntil([] { return BookEditorPage::pendingDisposals() == 0; }));
    }
    BookSearchSession current() { return BookSearchSession(Account::instance().sessionGeneration()); }
};

TEST_F(EditorSearchHitTest, ABodyHitSelectsTheKeywordInTheTextAndKeepsTheRecentChapter) {
    setRecentChapter("c1");
    openWith(target("c2", 2, "灯塔", false), current());
    ASSERT_TRUE(waitForChapter("c2"));
    ASSERT_TRUE(
        tvlo::test::waitUntil([this] { return pane()->contentController().selection().baseOffset == 8; }));
    EXPECT_EQ(pane()->contentController().selection().extentOffset, 10);
    EXPECT_EQ(menu()->activeChapterId(), QString("c2"));
    // Read from the table: opening a hit must not change which chapter the book opens at next
    // time.
    EXPECT_EQ(QString::fromStdString(
                  tvlo::test::runSync(base.rawQuery("SELECT recentChapterId FROM book WHERE id='b1'"))
                      .front()["recentChapterId"]
                      .get<std::string>()),
              "c1");
}

TEST_F(EditorSearchHitTest, ATitleHitSelectsTheKeywordInTheTitle) {
    openWith(target("c2", 2, "晨光", true), current());
    ASSERT_TRUE(waitForChapter("c2"));
    // In "第二章 晨光" the space is at 3, so the keyword runs from 4 to 6.
    ASSERT_TRUE(tvlo::test::waitUntil([this] { return pane()->titleController().selection().baseOffset == 4; }));
    EXPECT_EQ(pane()->titleController().selection().extentOffset, 6);
}

TEST_F(EditorSearchHitTest, AHitWhoseKeywordWasEditedAwayInTheOpenChapterSaysSo) {
    openWith(target("c2", 2, "灯塔", false), current());
    ASSERT_TRUE(waitForChapter("c2"));
    // The opening's own reveal runs a turn after the load: it must be done before the next one.
    ASSERT_TRUE(tvlo::test::waitUntil([this] {
        // The selected length is compared, not the position: 2 is the length of "灯塔", which shows
        // that the opening's reveal has run.
        const TextSelection s = pane()->contentController().selection();
        return s.end() - s.start() == 2;
    }));
    // The keyword leaves the text between the load and the reveal.
    pane()->revealBookSearchTarget(target("c2", 2, "不存在", false), current());
    pump();
    // The toast is shown on the clock's time, so the clock is moved on before it is read.
    advance(300);
    EXPECT_EQ(toastText(), "内容已更新，当前没有匹配文字");
}

TEST_F(EditorSearchHitTest, AVolumeHitRevealsTheVolumeWithoutOpeningAChapter) {
    openWith(target("v1", 1, "第一卷", true), current());
    ASSERT_TRUE(tvlo::test::waitUntil([this] {
        const BookEntity& b = editor()->book();
        // The list is tested for content first, as the book may still be loading when the wait
        // begins.
        return !b.volumeList.isEmpty() && b.volumeList.first().isExpanded;
    }));
    // The volume is opened in the catalogue while the pane stays empty.
    EXPECT_EQ(pane()->currentChapterId(), std::nullopt);
}

TEST_F(EditorSearchHitTest, AGoneHitLeavesTheEditorAndAnOutdatedSessionStopsSilently) {
    openWith(target("gone", 2, "灯塔", false), current());
    EXPECT_TRUE(tvlo::test::waitUntil([this] { return router->currentRouteName() == "/"; }));
    advance(300);
    EXPECT_EQ(toastText(), "该结果已更新或删除，请重新搜索");
    ASSERT_TRUE(tvlo::test::waitUntil([] { return BookEditorPage::pendingDisposals() == 0; }));

    // Removes the first toast, so the empty text below cannot be hidden or faked by what the first
    // opening left.
    OverlayManager::instance().reset();
    BookSearchSession ended = current();
    // Ended before it is handed over, so the page meets a session that is already outdated.
    ended.dispose();
    openWith(target("gone", 2, "灯塔", false), ended);
    // Nothing is supposed to happen, so there is nothing to wait for; the rounds and the 300 ms
    // give a wrong toast or pop its chance to appear.
    pump(20);
    advance(300);
    // The same missing id made the page leave above; with an ended session it stays.
    EXPECT_EQ(router->currentRouteName(), "/bookEditor");
    EXPECT_EQ(toastText(), "");
    EXPECT_EQ(pane()->currentChapterId(), std::nullopt);
}

// The writing area shows the chosen background: a plain colour as it is, a picture through the
// page (the scroll areas holding the page and the panes would otherwise fill it with white).
TEST_F(EditorPageTest, TheWritingAreaShowsTheChosenBackground) {
    setRecentChapter("c1");
    openEditor();
    ASSERT_TRUE(waitForChapter("c1"));
    auto* config = ServiceLocator::instance().find<EditorConfigLogic>();
    QWidget* pageArea = page->findChild<QWidget*>(QStringLiteral("editorPage"));
    QWidget* background = page->findChild<QWidget*>(QStringLiteral("currentBgWidget"));
    ASSERT_NE(pageArea, nullptr);
    ASSERT_NE(background, nullptr);
    struct Case {
        const char* name;
        int type, index;
    } cases[] = {{"plain colour", 0, 3}, {"preset picture", 1, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        config->setBgType(c.type);
        config->setBgIndex(c.index);
        // The new background has to be painted before the screen is captured.
        pump();
        // Below the short text, inside the writing area.
        const QPoint spot = pageArea->mapTo(window.get(), QPoint(pageArea->width() / 2, pageArea->height() - 40));
        const QImage shown = tvlo::test::captureScreen(window.get());
        const QImage behind = background->grab().toImage();
        // The background is rendered by itself and read at the same point, mapped into its own
        // coordinates, so the test needs no copy of the picture's colours.
        const QRgb want = behind.pixel(background->mapFrom(window.get(), spot));
        EXPECT_EQ(shown.pixel(spot), want);
        // Names the plain colour outright; otherwise two equal but wrong pixels, such as white and
        // white, would pass.
        if (c.type == 0) EXPECT_EQ(want, 0xFFcdddeeu);
    }
}

TEST_F(EditorPageTest, AKeyOverAnOpaqueBackgroundLeavesTheRouteBelowUnpainted) {
    setRecentChapter("c1");
    openEditor();
    ASSERT_TRUE(waitForChapter("c1"));
    auto* config = ServiceLocator::instance().find<EditorConfigLogic>();
    auto* body = page->findChild<ChapterBodyTextEdit*>();
    ASSERT_NE(body, nullptr);
    QWidget* below = nullptr;
    // Just the router's direct children are pages. With the editor on top of the plain route, the
    // one that is not the editor is the page below.
    for (QWidget* w : router->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
        if (w != page) below = w;
    }
    ASSERT_NE(below, nullptr);
    ASSERT_TRUE(below->isVisible()) << "the page below stays shown under the editor";
    // The key is to go to the body as it does when somebody writes.
    body->setFocus();
    PageTestPaints paints;
    below->installEventFilter(&paints);
    // A plain colour covers the page; a preset index outside the list leaves the view
    // transparent, so what lies below shows through and must be painted.
    struct Case {
        const char* name;
        int type, index;
        bool belowPainted;
    } cases[] = {{"plain colour", 0, 3, false}, {"nothing to show", 1, 999, true}, {"plain colour again", 0, 2, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        config->setBgType(c.type);
        config->setBgIndex(c.index);
        // Lets the change of background paint first; that repaint may well reach the page below.
        pump();
        // Cleared after the pump, so what is recorded from here on comes from the key.
        paints.region = QRegion();
        QTest::keyClick(body, 'a');
        pump();
        // The attribute tells Qt that the page fills all its pixels, which lets it skip what lies
        // below. It has to go when the background is transparent and come back with the next plain
        // colour, which the third case checks.
        EXPECT_EQ(page->testAttribute(Qt::WA_OpaquePaintEvent), !c.belowPainted);
        // The effect is checked beside the attribute: the page below gets a paint exactly when it
        // can be seen.
        EXPECT_EQ(!paints.region.isEmpty(), c.belowPainted);
    }
}
