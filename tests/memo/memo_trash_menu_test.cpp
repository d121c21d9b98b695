// The memo trash (entering, labels, restoring, deleting for good with the image files,
// emptying) and the top bar's command menu.
#include "memo_notebook_fixture.h"
#include "pages/bookshelf/widgets/dirty_tip_widget.h"
#include "pages/bookshelf/widgets/sync_handle_widget.h"
#include "pages/memo/utils/memo_date_group_util.h"
#include "pages/memo/widgets/memo_group_bar.h"
#include "pages/memo/widgets/memo_note_list_view.h"
#include "services/trash/trash_util.h"
#include "support/accessibility_walk.h"
#include "support/log_catcher.h"
#include "support/png_capture.h"
#include "widget/custom_popover_menu.h"
#include "widget/elided_text_view.h"

#include <QApplication>
#include <QStackedWidget>

using tvlo::test::runSync;

namespace {
QStringList memoTrashTitles(const QList<CustomPopoverMenuItem>& items) {
    QStringList out;
    for (const CustomPopoverMenuItem& i : items) out << i.title;
    return out;
}
} // namespace

// Adds a shortcut that puts a note in the trash by writing its deletion time straight to the
// database. The page is not told, so the tests call it before entering the trash, which loads the
// list.
class MemoTrashTest : public MemoNotebookTest {
protected:
    void trash(const QString& id, qint64 deletedAt) {
        exec("UPDATE memo_note SET deletedAt=? WHERE id=?", tvlo::db::sqlArgs(deletedAt, JsonUtil::s(id)));
    }
};

TEST_F(MemoTrashTest, EnteringSavesReconcilesCleansExpiredNotesWithTheirFilesThenLists) {
    addNote("open", "开", "一");
    addNote("old", "旧", "二");
    addNote("hid", "藏", "三");
    const MemoAssetEntity kept = addAsset("pic-old", "old");
    const MemoAssetEntity stray = addAsset("pic-open", "open"); // not referenced by the body
    // One millisecond past the retention time, so this note counts as expired when the trash is
    // entered.
    trash("old", clock.nowMs() - TrashUtil::retentionMs - 1);
    // Two days in the trash leave the 28 days that the retention text is expected to show below.
    trash("hid", clock.nowMs() - 2 * TrashUtil::dayMs);
    // Marks the note as hidden by the user, which must not keep it out of the trash list.
    exec("INSERT INTO content_visibility(targetType, targetId, hidden) VALUES('memo_note','hid',1)");
    open();
    openNote("open");
    // Leaves an unsaved edit in the open note. Entering the trash has to save it, which the title
    // "开改" proves.
    type(page->titleField(), QStringLiteral("改"));
    runSync(page->trash().enter());
    EXPECT_EQ(note("open")["title"], "开改") << "the open note was saved first";
    EXPECT_TRUE(asset("pic-open").is_null()) << "the unreferenced, never-synced picture went";
    EXPECT_FALSE(fileExists(stray.localPath));
    EXPECT_TRUE(note("old").is_null()) << "expired: removed before the list loaded";
    EXPECT_FALSE(fileExists(kept.localPath)) << "and its picture went with it";
    EXPECT_TRUE(page->isTrashMode());
    EXPECT_FALSE(page->currentNote());
    ASSERT_EQ(page->noteList().size(), 1) << "hidden notes are listed in the trash";
    const MemoNoteEntity& hid = listed("hid");
    // Builds the expected time label with the same helper, so the check does not depend on the
    // date of the run.
    EXPECT_EQ(MemoTrashMode::previewLine(hid), QStringLiteral("删除于 ") + MemoDateGroupUtil::listTimeLabel(hid.deletedAt) + "  三");
    EXPECT_EQ(page->noteListView()->state().retentionText(hid), "剩余保留时间: 28天");
    // isVisibleTo(page) asks whether the bar would show if the page did, so the answer does not
    // depend on the window being on screen.
    EXPECT_FALSE(page->groupBar()->isVisibleTo(page));
    EXPECT_EQ(static_cast<QStackedWidget*>(page->topBarStack())->currentIndex(), 1);
    for (bool dark : {false, true}) {
        tvlo::test::useTheme(window.get(), dark);
        Q_EMIT ThemeUtil::notifier().themeChanged();
        // Entering left no note selected, so one is selected to fill the preview before the
        // picture is taken.
        runSync(page->_selectNote(listed("hid")));
        settle();
        tvlo::test::capturePng(window.get(), dark ? "memo_trash_dark" : "memo_trash_light");
    }
}

TEST_F(MemoTrashTest, RestoreLeavesTheTrashAndHardDeleteRemovesOrTombstonesThenTheFiles) {
    addNote("a", "甲", "一");
    addNote("s", "同", "二");
    addNote("n", "新", "三");
    const MemoAssetEntity synced = addAsset("pic-s", "s", 3, "key-s");
    const MemoAssetEntity fresh = addAsset("pic-n", "n");
    // Gives "s" a usn, while "n" keeps none. This decides how each is deleted for good: the row of
    // "n" is removed, and that of "s" stays with expunged and dirty set.
    exec("UPDATE memo_note SET usn=4 WHERE id='s'");
    for (const char* id : {"a", "s", "n"}) trash(id, clock.nowMs());
    open();
    runSync(page->trash().enter());
    // Calls the delete itself, without the confirmation that the preview bar puts before it.
    runSync(page->trash().hardDelete(listed("n")));
    EXPECT_EQ(takeToasts(), QStringList{"删除成功"});
    EXPECT_TRUE(note("n").is_null());
    // The picture's row outlives the removed note, marked as expunged, while its file is deleted.
    EXPECT_EQ(asset("pic-n")["expunged"], 1);
    EXPECT_FALSE(fileExists(fresh.localPath));
    runSync(page->trash().hardDelete(listed("s")));
    EXPECT_EQ(note("s")["expunged"], 1);
    EXPECT_EQ(note("s")["dirty"], 1);
    EXPECT_FALSE(fileExists(synced.localPath));
    EXPECT_TRUE(page->isTrashMode());
    // Clears the toast of the second delete, so the next check sees the one from restoring alone.
    takeToasts();

    runSync(page->trash().restore(listed("a")));
    EXPECT_EQ(takeToasts(), QStringList{"恢复成功"});
    EXPECT_FALSE(page->isTrashMode());
    EXPECT_EQ(note("a")["deletedAt"], 0);
    // Just the restored "a" is listed: "n" no longer exists and "s" is expunged.
    EXPECT_EQ(page->noteList().size(), 1);
}

TEST_F(MemoTrashTest, AFailedPermanentDeleteKeepsTheFilesAndTheEntry) {
    addNote("a", "甲", "一");
    const MemoAssetEntity pic = addAsset("pic-a", "a");
    trash("a", clock.nowMs());
    open();
    runSync(page->trash().enter());
    // Makes SQLite refuse each update of a picture row. The permanent delete has to mark the
    // picture, so it fails inside its transaction.
    exec("CREATE TRIGGER test_refuse_asset BEFORE UPDATE ON memo_asset BEGIN SELECT RAISE(ABORT, 'refused'); END");
    LogCatcher logs;
    runSync(page->trash().hardDelete(listed("a")));
    EXPECT_EQ(takeToasts(), QStringList{"删除失败，请稍后重试"});
    // The file must survive a failed delete, because the note and picture rows that point to it
    // are still there.
    EXPECT_TRUE(fileExists(pic.localPath));
    EXPECT_EQ(note("a")["expunged"], 0) << "the transaction rolled back";
    EXPECT_EQ(page->noteList().size(), 1);
}

TEST_F(MemoTrashTest, EmptyingDeletesEachNoteAndToastsOnceAndNeverAsksOnAnEmptyTrash) {
    open();
    runSync(page->trash().enter());
    // With nothing in the trash the command must not open a dialog, which the empty list of open
    // tags shows.
    page->trash().showCleanDialog();
    settle();
    EXPECT_TRUE(openTags().isEmpty());
    // Leaves before adding notes, so that entering again loads a list that contains them.
    runSync(page->trash().exit());
    for (const char* id : {"a", "b", "c"}) {
        addNote(id, id, id);
        trash(id, clock.nowMs());
    }
    runSync(page->trash().enter());
    page->trash().showCleanDialog();
    settle();
    ASSERT_NE(inTop("confirmButton"), nullptr);
    click(inTop("confirmButton"));
    // The click merely starts the work. Waiting for both the table and the list avoids checking
    // between the last delete and the reload.
    ASSERT_TRUE(tvlo::test::waitUntil([this] { return count("SELECT COUNT(*) FROM memo_note") == 0 && page->noteList().isEmpty(); }));
    // Takes one toast, then requires that none is left: three deleted notes share a single
    // message.
    EXPECT_EQ(nextToast(), "清空成功");
    EXPECT_TRUE(takeToasts().isEmpty()) << "once";
    EXPECT_EQ(count("SELECT COUNT(*) FROM memo_note"), 0);
    EXPECT_TRUE(page->noteList().isEmpty());
}

TEST_F(MemoTrashTest, TheMoreMenuByModeAndTheTopBar) {
    addGroup("g1", "灵感");
    addNote("a", "甲", "一", "g1");
    open();
    // No group has been chosen yet, so the commands to rename or dissolve one are missing. They
    // appear once "g1" is tapped.
    EXPECT_EQ(memoTrashTitles(page->menus().moreItems()),
              (QStringList{"新建条目", "新建分组", "显示隐藏", "全局搜索", "批量操作", "备忘设置", "条目回收"}));
    runSync(page->groups().tapChip(QString()));
    EXPECT_FALSE(memoTrashTitles(page->menus().moreItems()).contains("重命名分组"));
    runSync(page->groups().tapChip(QStringLiteral("g1")));
    EXPECT_EQ(memoTrashTitles(page->menus().moreItems()),
              (QStringList{"新建条目", "新建分组", "重命名分组", "解散分组", "显示隐藏", "全局搜索", "批量操作",
                           "备忘设置", "条目回收"}));
    page->batch().enter(listed("a"));
    // Batch mode replaces the whole menu with commands for the selected notes.
    EXPECT_EQ(memoTrashTitles(page->menus().moreItems()),
              (QStringList{"移动分组", "置顶条目", "删除条目", "隐藏所选", "取消隐藏", "取消批量"}));

    // The tip shows itself only while changes wait; its slot in the bar is what isActive governs.
    auto shown = [this](auto* w) { return w && w->parentWidget()->isVisibleTo(page); };
    EXPECT_TRUE(shown(page->findChild<DirtyTipWidget*>()));
    EXPECT_TRUE(shown(page->findChild<SyncHandleWidget*>()));
    page->setActive(false);
    EXPECT_FALSE(shown(page->findChild<DirtyTipWidget*>()));
    EXPECT_FALSE(shown(page->findChild<SyncHandleWidget*>()));

    // To the bookshelf: batch mode ends, the note stays open.
    int shelf = 0;
    page->onShowBookshelf = [&shelf] { ++shelf; };
    openNote("a");
    // Enters batch mode with a note open, to tell apart what leaving for the bookshelf ends and
    // what it keeps.
    page->batch().enter(listed("a"));
    runSync(page->_openBookshelfPage());
    EXPECT_EQ(shelf, 1);
    EXPECT_FALSE(page->isBatchMode());
    EXPECT_EQ(currentId(), "a");

    for (bool dark : {false, true}) {
        tvlo::test::useTheme(window.get(), dark);
        Q_EMIT ThemeUtil::notifier().themeChanged();
        page->menus().showMore(page->findChild<QWidget*>("moreActionsButton"));
        settle();
        tvlo::test::capturePng(window.get(), dark ? "memo_more_menu_dark" : "memo_more_menu_light");
        // Closes the menu, so the second theme opens a fresh one.
        OverlayManager::instance().reset();
    }
}

// The preview bar's and the note menu's actions ask with the memo's texts, in confirmations a
// click on the mask closes; a cancelled one changes nothing, and a restore from the menu leaves
// the trash.
TEST_F(MemoTrashTest, ThePreviewBarAndTheNoteMenuAskWithTheMemoTexts) {
    for (const char* id : {"a", "b"}) {
        addNote(id, id, id);
        trash(id, clock.nowMs());
    }
    open();
    runSync(page->trash().enter());
    runSync(page->_selectNote(listed("a")));
    settle();
    auto* bar = page->findChild<QWidget*>(QStringLiteral("memoTrashPreviewBar"));
    ASSERT_NE(bar, nullptr);
    // findChild returns hidden widgets too, so visibility needs a check of its own.
    ASSERT_TRUE(bar->isVisibleTo(page));
    // Examines the topmost dialog and returns its message for the caller to compare. It checks on
    // the way that a mask click may close the dialog and that the title is shown. Without an open
    // dialog it returns "no dialog", which makes the comparison fail with a readable text.
    auto asked = [this](const char* title) -> QString {
        settle();
        const auto all = OverlayManager::instance().dialogs();
        if (all.isEmpty() || all.last()->state() != OverlayEntry::State::open) return "no dialog";
        EXPECT_TRUE(all.last()->options().maskClickCloses) << title;
        EXPECT_TRUE(shownLabelTexts(all.last()).contains(QString::fromUtf8(title)));
        auto* message = dynamic_cast<ElidedTextView*>(inTop("alertMessage"));
        // The message may be wrapped to the dialog's width, so its lines are joined again before
        // the comparison.
        return message ? message->visibleLines().join(QString()) : QString();
    };
    click(named(bar, QStringLiteral("彻底删除")));
    EXPECT_EQ(asked("彻底删除备忘录"), "彻底删除后无法恢复，是否确认删除？");
    click(inTop("cancelButton"));
    settle();
    EXPECT_FALSE(note("a").is_null()) << "cancelled";
    click(named(bar, QStringLiteral("彻底删除")));
    // Called for its settle() and its own checks: the dialog has to be open before its confirm
    // button is clicked.
    asked("彻底删除备忘录");
    click(inTop("confirmButton"));
    ASSERT_TRUE(tvlo::test::waitUntil([this] { return page->noteList().size() == 1; }));
    EXPECT_EQ(nextToast(), "删除成功");
    EXPECT_TRUE(note("a").is_null());
    EXPECT_TRUE(page->isTrashMode());
    EXPECT_FALSE(page->currentNote().has_value());

    page->trash().showCleanDialog();
    EXPECT_EQ(asked("清空回收站"), "将彻底删除回收站内的所有备忘录，删除后无法恢复，是否确认清空？");
    // Cancelling must leave "b" in the trash, since the menu below is built for it.
    click(inTop("cancelButton"));
    settle();

    QList<CustomPopoverMenuItem> items = page->menus().noteItems(listed("b"));
    ASSERT_EQ(memoTrashTitles(items), (QStringList{"恢复条目", "彻底删除"}));
    items.first().action();
    // The mode has to be awaited first. The trash also lists one note, so the size check alone
    // would pass before the restore had happened.
    ASSERT_TRUE(tvlo::test::waitUntil([this] { return !page->isTrashMode(); }));
    ASSERT_TRUE(tvlo::test::waitUntil([this] { return page->noteList().size() == 1; }));
    EXPECT_EQ(nextToast(), "恢复成功");
    EXPECT_EQ(note("b")["deletedAt"], 0);
}

TEST_F(MemoTrashTest, TheTrashIsNamedControlsOnOneTabRound) {
    addNote("a", "甲", "一");
    addNote("b", "乙", "二");
    trash("a", clock.nowMs() - TrashUtil::dayMs);
    trash("b", clock.nowMs() - 2 * TrashUtil::dayMs);
    open();
    // Qt gives keyboard focus to widgets of the active window, and the tab walk below depends on
    // it.
    QApplication::setActiveWindow(page->window());
    runSync(page->trash().enter());
    settle();
    ASSERT_TRUE(page->isTrashMode());
    // The problems are joined into one text and compared with an empty one, so a failure prints
    // them all.
    EXPECT_EQ(tvlo::test::accessibilityProblems(page).join("\n").toStdString(), "");
    EXPECT_EQ(tvlo::test::tabWalkProblems(page).join("\n").toStdString(), "");
}
