/*
 * Drives the editor's top bar through a real page: items are clicked or sync events delivered, the
 * event loop is pumped, and then the bar, the active pane or the open overlays are read back. Most
 * tests first set the recent chapter, open the editor and wait for that chapter, since the chapter
 * tools depend on a loaded pane. The sync tests change the database behind the editor's back, so
 * new text or a new title can only come from a reload. The last tests watch painting and colours,
 * where a theme switch has to be undone before the next test.
 */
#include "pages/book/dialogs/chapter_history_dialog.h"
#include "editor_page_fixture.h"
#include "pages/book/widgets/editor_reference_widget.h"
#include "support/png_capture.h"
#include "event/events.h"
#include "pages/bookshelf/widgets/sync_handle_widget.h"

TEST_F(EditorPageTest, WithoutAChapterTheChapterToolsAreDrawnDisabled) {
    openEditor();
    EditorTopBarWidget* bar = page->topBar();
    EXPECT_EQ(bar->itemNames(),
              (QStringList{"back", "catalog", "sync", "undo", "redo", "format", "findReplace", "fullSearch",
                           "history", "speech", "correction", "sensitive", "randomName", "lock", "reference",
                           "settingFont", "settingFormat", "settingBackground", "settingMore"}));
    // Being drawn enabled and taking clicks are separate states. Without a chapter, undo looks
    // disabled yet still accepts a click, while findReplace refuses it.
    struct Row {
        const char* name;
        bool drawnEnabled;
        bool clickable;
    } rows[] = {
        {"undo", false, true},        {"redo", false, true},         {"format", false, true},
        {"history", false, true},     {"findReplace", false, false}, {"speech", false, false},
        {"correction", false, false}, {"back", true, true},          {"fullSearch", true, true},
        {"lock", true, true},         {"settingMore", true, true},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        EditorTopBarItem* item = bar->item(r.name);
        ASSERT_NE(item, nullptr);
        EXPECT_EQ(item->isDrawnEnabled(), r.drawnEnabled);
        EXPECT_EQ(item->isClickable(), r.clickable);
    }
    EXPECT_EQ(bar->item("lock")->label(), "小黑屋");
    EXPECT_TRUE(bar->item("catalog")->isSelected()); // the catalogue is expanded
}

TEST_F(EditorPageTest, UndoIsDrawnEnabledExactlyWhenUndoWouldChangeTheText) {
    setRecentChapter("c1");
    openEditor();
    ASSERT_TRUE(waitForChapter("c1"));
    pump();
    EditorTopBarWidget* bar = page->topBar();
    // Loading the chapter must not count as an undoable step.
    EXPECT_FALSE(bar->item("undo")->isDrawnEnabled());
    EXPECT_TRUE(bar->item("format")->isDrawnEnabled());
    EXPECT_TRUE(bar->item("findReplace")->isClickable());
    focusBody(true);
    type("新");
    pump();
    EXPECT_TRUE(bar->item("undo")->isDrawnEnabled());
    EXPECT_FALSE(bar->item("redo")->isDrawnEnabled());
    // One undo takes back the typed character, which moves the enabled look from undo to redo and
    // restores the loaded text exactly.
    bar->item("undo")->click();
    pump();
    EXPECT_FALSE(bar->item("undo")->isDrawnEnabled());
    EXPECT_TRUE(bar->item("redo")->isDrawnEnabled());
    EXPECT_EQ(pane()->contentController().text(), "　　正文一");
}

TEST_F(EditorPageTest, ReferenceOpensItsPanelInTheSidebar) {
    setRecentChapter("c1");
    openEditor();
    ASSERT_TRUE(waitForChapter("c1"));
    page->topBar()->item("reference")->click();
    pump();
    auto* panel = page->findChild<EditorReferenceWidget*>();
    ASSERT_NE(panel, nullptr);
    EXPECT_TRUE(page->topBar()->item("reference")->isSelected());
    tvlo::test::capturePng(page, QStringLiteral("editor_reference_panel"));
    // Closing from the panel's own button must also clear the bar item's selection, not just a
    // second click on the item.
    panel->closeButton()->click();
    pump();
    EXPECT_FALSE(page->topBar()->item("reference")->isSelected());
}

TEST_F(EditorPageTest, RandomNamesOpenTheirDialog) {
    setRecentChapter("c1");
    openEditor();
    ASSERT_TRUE(waitForChapter("c1"));
    // Overlays left from opening the editor are cleared first, so the dialog and toast checks see
    // only what this click causes.
    OverlayManager::instance().reset();
    page->topBar()->item("randomName")->click();
    pump();
    bool open = false;
    for (OverlayEntry* e : OverlayManager::instance().dialogs()) {
        open = open || e->tag() == QLatin1String("editor-random-name");
    }
    EXPECT_TRUE(open);
    EXPECT_TRUE(toastText().isEmpty());
    OverlayManager::instance().reset();
}

TEST_F(EditorPageTest, ChapterHistoryOpensForTheActivePanesChapter) {
    setRecentChapter("c1");
    openEditor();
    ASSERT_TRUE(waitForChapter("c1"));
    OverlayManager::instance().reset();
    page->topBar()->item("history")->click();
    pump();
    advance(300);
    ChapterHistoryDialog* dialog = nullptr;
    for (OverlayEntry* e : OverlayManager::instance().dialogs()) {
        // The dialog is found by the type of the overlay's content; qobject_cast gives null for
        // other dialogs, which are skipped.
        if (auto* d = qobject_cast<ChapterHistoryDialog*>(e->content())) dialog = d;
    }
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->chapter().id.value(), "c1");
    // The dialog's chapter must carry the text the pane holds.
    EXPECT_EQ(dialog->chapter().content, pane()->contentController().text());
}

TEST_F(EditorPageTest, ASyncOfAnOpenChapterReloadsItAndAFinishedSyncReloadsTheBook) {
    setRecentChapter("c1");
    openEditor();
    ASSERT_TRUE(waitForChapter("c1"));
    // Written straight to the table, so the pane keeps its old text until a sync event names c1.
    tvlo::test::runSync(base.rawUpdate("UPDATE book_chapter SET content=? WHERE id=?",
                                       tvlo::db::sqlArgs(std::string("　　云端改写"), std::string("c1"))));
    SyncStateUpdateEvent other(QString(), SyncStatus::syncing);
    other.syncDataCategory = SyncDataCategory::chapter;
    other.syncDataIdList = QStringList{"c2"};
    page->topBar()->onSyncCallback(other);
    // That nothing happens can't be waited for, so the loop runs for a fixed time here. The reload
    // of c1 below is polled for instead.
    pump(10);
    EXPECT_EQ(pane()->contentController().text(), "　　正文一");
    SyncStateUpdateEvent touched(QString(), SyncStatus::syncing);
    touched.syncDataCategory = SyncDataCategory::chapter;
    touched.syncDataIdList = QStringList{"c1"};
    page->topBar()->onSyncCallback(touched);
    EXPECT_TRUE(
        tvlo::test::waitUntil([this] { return pane()->contentController().text() == "　　云端改写"; }));

    tvlo::test::runSync(base.rawUpdate("UPDATE book SET name=? WHERE id=?",
                                       tvlo::db::sqlArgs(std::string("新书名"), std::string("b1"))));
    // This event sets no category and no ids; the finished status alone makes the bar read the
    // book's new name.
    page->topBar()->onSyncCallback(SyncStateUpdateEvent(QString(), SyncStatus::finished));
    EXPECT_TRUE(tvlo::test::waitUntil([this] { return page->topBar()->titleText() == "《新书名》"; }));
}

TEST_F(EditorPageTest, TheSyncCellIsTheEditorFormOfTheSyncButtonAndHandsItsEventsToTheBar) {
    openEditor();
    SyncHandleWidget* sync = page->topBar()->syncButton();
    ASSERT_NE(sync, nullptr);
    EXPECT_EQ(sync->type(), SyncHandleWidget::editorType);
    EXPECT_EQ(sync->size(), QSize(58, EditorTopBarWidget::cellHeight));
    EXPECT_EQ(sync->syncStatusText(), "云同步");
    tvlo::test::runSync(base.rawUpdate("UPDATE book SET name=? WHERE id=?",
                                       tvlo::db::sqlArgs(std::string("同步后的书名"), std::string("b1"))));
    // Fired on the event bus, where the previous test called onSyncCallback itself, so the way
    // from the bus to the bar is covered too.
    eventBus().fire(SyncStateUpdateEvent(QString(), SyncStatus::finished));
    EXPECT_TRUE(tvlo::test::waitUntil([this] { return page->topBar()->titleText() == "《同步后的书名》"; }));
}

namespace {
// Counts the paints of the widgets it watches.
class PaintCounter : public QObject {
public:
    int paints = 0;
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::Paint) {
            ++paints;
        }
        // False lets the event go on to the widget, so counting doesn't stop the painting.
        return false;
    }
};
}  // namespace

TEST_F(EditorPageTest, TypingRepaintsNoTopBarItem) {
    setRecentChapter("c1");
    openEditor();
    ASSERT_TRUE(waitForChapter("c1"));
    focusBody(true);
    type("新"); // the first key enables undo, which repaints that item once
    // Lets the work started by the first key run out before the counter is installed, so its
    // repaints aren't counted.
    advance(1000);
    pump();
    EditorTopBarWidget* bar = page->topBar();
    PaintCounter counter;
    bar->installEventFilter(&counter);
    // An event filter sees only the events of the object it is installed on, so the bar and its
    // items each need it.
    for (EditorTopBarItem* item : bar->findChildren<EditorTopBarItem*>()) {
        item->installEventFilter(&counter);
    }
    // Undo is already enabled, so these five characters change no item's state.
    for (int i = 0; i < 5; ++i) {
        type("字");
        advance(100);
        pump();
    }
    advance(1000); // the throttled save
    pump();
    EXPECT_EQ(counter.paints, 0);
    // A change of a state still repaints its item.
    bar->item("undo")->click();
    pump();
    // Also proves that the filters work; otherwise the zero above could come from a counter that
    // sees nothing.
    EXPECT_GT(counter.paints, 0);
}

TEST_F(EditorPageTest, TheTopBarsSeparatorsFollowAThemeSwitch) {
    openEditor();
    EditorTopBarWidget* bar = page->topBar();
    // Collected before the switch, so these same widgets have to take the new colour.
    const auto separators = bar->findChildren<QWidget*>(QStringLiteral("topBarSeparator"));
    ASSERT_EQ(separators.size(), 3);
    auto* config = ServiceLocator::instance().find<EditorConfigLogic>();
    tvlo::test::runSync(ThemeUtil::switchThemeMode());
    pump();
    // Read after the switch, when the config gives the new theme's divider colour.
    const QColor dark = config->chromeDividerColor();
    for (QWidget* line : separators) {
        EXPECT_EQ(line->palette().color(QPalette::Window), dark);
    }
    tvlo::test::capturePng(bar, QStringLiteral("editor_top_bar_after_switch_dark"));
    // Puts the light theme back for the tests that follow; the flag is set first, then applied.
    ThemeUtil::setDarkModeForTesting(false);
    ThemeUtil::applyTheme();
}
