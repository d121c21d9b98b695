// The memo page's batch actions, the move dialog and the groups bar, on a real database.
#include "data/account/account.h"
#include "memo_notebook_fixture.h"
#include "pages/memo/dialogs/memo_move_group_dialog.h"
#include "pages/memo/widgets/memo_group_bar.h"
#include "pages/memo/widgets/memo_note_list_view.h"
#include "services/sync/sync_util.h"
#include "services/visibility/content_visibility_service.h"
#include "support/log_catcher.h"
#include "support/png_capture.h"
#include "widget/custom_popover_menu.h"
#include "widget/elided_text_view.h"

#include <QAccessible>
#include <QScrollBar>
#include <QTest>
#include <QWheelEvent>

using tvlo::test::runSync;

namespace {
QStringList memoMenuTitles(const QList<CustomPopoverMenuItem>& items) {
    QStringList out;
    for (const CustomPopoverMenuItem& i : items) out << i.title;
    return out;
}
// The result points into the given list. Callers here pass a temporary list, which lives to the
// end of the full expression, so the item must be used in that same expression and its reference
// not kept.
const CustomPopoverMenuItem& memoMenuItem(const QList<CustomPopoverMenuItem>& items, const QString& title) {
    for (const CustomPopoverMenuItem& i : items) {
        if (i.title == title) return i;
    }
    // A missing title throws, so the test fails with the title in its message instead of going on
    // with some other item.
    throw std::runtime_error("no menu item " + title.toStdString());
}
} // namespace

class MemoBatchTest : public MemoNotebookTest {
protected:
    // The shown alert's message, confirmed.
    QString confirmAlert() {
        settle();
        auto* message = dynamic_cast<ElidedTextView*>(inTop("alertMessage"));
        // The message is read before the click, because confirming closes the alert. Its wrapped
        // lines are joined with nothing between them, so a test can compare the whole sentence
        // whatever the width. With no alert shown, the text is empty and nothing is clicked.
        const QString text = message ? message->visibleLines().join(QString()) : QString();
        if (QWidget* ok = inTop("confirmButton")) click(ok);
        settle();
        return text;
    }
};

TEST_F(MemoBatchTest, ContextMenusOfANoteTheBatchAndTheTrash) {
    addNote("a", "甲", "一");
    addNote("b", "乙", "二");
    // Written before the page opens, so the first load already sees b as pinned.
    exec("UPDATE memo_note SET pinnedAt=5 WHERE id='b'");
    open();
    EXPECT_EQ(memoMenuTitles(page->menus().noteItems(listed("a"))),
              (QStringList{"移动分组", "置顶条目", "隐藏条目", "批量操作", "删除条目"}));
    // A hidden note whose last visibility sync failed.
    MemoNoteEntity hidden = listed("b");
    hidden.visibilityHidden = true;
    hidden.visibilitySyncError = QStringLiteral("失败");
    EXPECT_EQ(memoMenuTitles(page->menus().noteItems(hidden)),
              (QStringList{"移动分组", "取消置顶", "取消隐藏", "重试显隐", "批量操作", "删除条目"}));
    EXPECT_TRUE(memoMenuItem(page->menus().noteItems(listed("a")), "删除条目").color.has_value());

    // Entered without a note, the mode starts with an empty selection; entered with one, as other
    // tests do, that note is selected at once.
    page->batch().enter();
    EXPECT_TRUE(page->isBatchMode());
    EXPECT_TRUE(page->selectedNoteIds().isEmpty());
    // A secondary click with nothing selected takes the clicked note first.
    EXPECT_EQ(memoMenuTitles(page->menus().noteItems(listed("b"))),
              (QStringList{"移动分组", "取消置顶", "删除条目", "隐藏所选", "取消隐藏", "取消批量"}));
    // Building the menu changed the selection, so noteItems is not a plain query in batch mode: b
    // was taken because nothing was selected, and b being pinned gave the unpin title.
    EXPECT_EQ(page->selectedNoteIds(), QSet<QString>{"b"});
    page->menus().noteItems(listed("a"));
    EXPECT_EQ(page->selectedNoteIds(), QSet<QString>{"b"}) << "a selection that holds notes is kept";
    // The action runs while the temporary list still holds it. Leaving batch mode also drops the
    // selection.
    memoMenuItem(page->menus().noteItems(listed("a")), "取消批量").action();
    EXPECT_FALSE(page->isBatchMode());
    EXPECT_TRUE(page->selectedNoteIds().isEmpty());

    exec("UPDATE memo_note SET deletedAt=? WHERE id='a'", tvlo::db::sqlArgs(clock.nowMs()));
    // The note was trashed behind the page's back, so the trash has to be entered, and its load
    // finished, before listed can find it.
    runSync(page->trash().enter());
    page->batch().enter(listed("a"));
    EXPECT_FALSE(page->isBatchMode()) << "no batch mode in the trash";
    EXPECT_EQ(memoMenuTitles(page->menus().noteItems(listed("a"))), (QStringList{"恢复条目", "彻底删除"}));
}

TEST_F(MemoBatchTest, PinDecidesByTheListedNotesAndWritesEveryIdWithOneClockReading) {
    addNote("a", "甲", "一");
    addNote("b", "乙", "二");
    addNote("c", "丙", "三");
    // dirty is cleared so that a 1 found later proves a write by the page. c stays unpinned for
    // the mixed selection further down.
    exec("UPDATE memo_note SET pinnedAt=7, dirty=0 WHERE id IN ('a','b')");
    open();
    page->batch().enter(listed("a"));
    page->batch().toggle(listed("b"));
    // Every selected note is pinned, so the one action offered is to unpin. With a pinned and c
    // not, as below, it becomes to pin.
    EXPECT_EQ(page->batch().pinActionTitle(), "取消置顶");
    clock.advance(1000);
    runSync(page->batch().togglePinned());
    EXPECT_EQ(takeToasts(), QStringList{"已取消置顶"});
    EXPECT_EQ(note("a")["pinnedAt"], 0);
    EXPECT_EQ(note("b")["pinnedAt"], 0);
    EXPECT_FALSE(page->isBatchMode());

    exec("UPDATE memo_note SET pinnedAt=7 WHERE id='a'");
    // The page decides from its listed notes, not from the table, so it must reload to know that a
    // is pinned again.
    runSync(page->_loadData());
    page->batch().enter(listed("a"));
    page->batch().toggle(listed("c"));
    EXPECT_EQ(page->batch().pinActionTitle(), "置顶条目");
    clock.advance(1000);
    // Read after the advance and before the write: the same value must turn up in pinnedAt and
    // updatedAt of both notes, which fails if the code takes the old pin time or several readings.
    const qint64 now = clock.nowMs();
    // "gone" is not listed: it is written but does not make the action an unpin.
    runSync(page->batch().togglePinned(QSet<QString>{"a", "c", "gone"}));
    EXPECT_EQ(takeToasts(), QStringList{"置顶成功"});
    for (const char* id : {"a", "c"}) {
        EXPECT_EQ(note(id)["pinnedAt"], now) << id;
        EXPECT_EQ(note(id)["updatedAt"], now) << id;
        EXPECT_EQ(note(id)["dirty"], 1) << id;
    }
    // b was left at 0 by the unpin above and is not in this set.
    EXPECT_EQ(note("b")["pinnedAt"], 0);
    EXPECT_FALSE(page->isBatchMode());
    EXPECT_TRUE(page->selectedNoteIds().isEmpty());
}

TEST_F(MemoBatchTest, AFailingRowEndsTheLoopKeepingTheRowsBeforeItAndReachesTheErrorLog) {
    // Falling times and rising ids both put a before b before c. A QSet has no order of its own,
    // so the checks below hold only if the loop does not simply follow the set.
    addNote("a", "甲", "一", {}, 3000);
    addNote("b", "乙", "二", {}, 2000);
    addNote("c", "丙", "三", {}, 1000);
    open();
    // The trigger fires only when an update sets deletedAt on b. ABORT undoes that one statement
    // and leaves earlier ones alone, so a stays trashed unless the code itself rolls back.
    exec("CREATE TRIGGER test_refuse_b BEFORE UPDATE OF deletedAt ON memo_note WHEN NEW.id='b' "
         "BEGIN SELECT RAISE(ABORT, 'refused'); END");
    EXPECT_ANY_THROW(runSync(page->batch().deleteNotes(QSet<QString>{"a", "b", "c"})));
    EXPECT_GT(note("a")["deletedAt"].get<qint64>(), 0);
    EXPECT_EQ(note("b")["deletedAt"], 0);
    EXPECT_EQ(note("c")["deletedAt"], 0);
    // The table already has a in the trash, yet the page still lists all three notes: the
    // exception left the method before its reload.
    EXPECT_EQ(page->noteList().size(), 3) << "no reload after the failure";
    EXPECT_TRUE(takeToasts().isEmpty());
}

TEST_F(MemoBatchTest, DeleteAsksThenTrashesAndEmptiesTheEditorWithoutAToast) {
    addNote("a", "甲", "一");
    addNote("b", "乙", "二");
    open();
    openNote("a");
    page->batch().showDeleteDialog(QSet<QString>{"a"});
    settle();
    EXPECT_EQ(shownLabelTexts(window.get()).contains("删除备忘录"), true);
    EXPECT_EQ(confirmAlert(), "删除后可在回收站恢复，是否确认删除？");
    // The dialog's work goes on after the click, so the test waits for the editor to be emptied.
    // By then b is the one note left in the list.
    ASSERT_TRUE(tvlo::test::waitUntil([this] { return !page->currentNote(); }));
    EXPECT_GT(note("a")["deletedAt"].get<qint64>(), 0);
    EXPECT_EQ(page->noteList().size(), 1);
    EXPECT_TRUE(takeToasts().isEmpty());

    page->batch().enter();
    // Called without ids, both methods fall back to the page's selection, which is empty here.
    page->batch().showDeleteDialog();
    page->batch().showMoveGroupMenu();
    settle();
    EXPECT_TRUE(openTags().isEmpty()) << "an empty selection opens nothing";
}

TEST_F(MemoBatchTest, MoveDialogCreatesSelectsAndMovesToTheRepairedId) {
    signIn(7);
    addGroup("g1", "灵感");
    addNote("a", "甲", "一", "g1");
    addNote("b", "乙", "二");
    open();
    openNote("a");
    page->batch().showMoveGroupMenu(QSet<QString>{"a", "b"});
    settle();
    ASSERT_NE(dialog(MemoMoveGroupDialog::tag), nullptr);
    auto* name = qobject_cast<QLineEdit*>(inTop("memoNewGroupName"));
    ASSERT_NE(name, nullptr);
    // Three spaces count as no name: a toast says so, and the table still holds g1 alone.
    name->setText(QStringLiteral("   "));
    click(inTop("memoCreateGroupButton"));
    EXPECT_EQ(takeToasts(), QStringList{"分组名称不能为空"});
    EXPECT_EQ(count("SELECT COUNT(*) FROM memo_group"), 1);
    name->setText(QStringLiteral("新组"));
    // The counter shows the length against the limit: two characters of forty.
    EXPECT_EQ(qobject_cast<QLabel*>(inTop("memoNewGroupCounter"))->text(), "2/40");
    click(inTop("memoCreateGroupButton"));
    ASSERT_TRUE(tvlo::test::waitUntil([this] { return page->groupList().size() == 2; })) << "onGroupsChanged reloads the page";
    const Json created = row("SELECT * FROM memo_group WHERE name='新组'");
    EXPECT_EQ(created["sort"], 1);
    EXPECT_EQ(name->text(), QString());
    for (bool dark : {false, true}) {
        tvlo::test::useTheme(window.get(), dark);
        Q_EMIT ThemeUtil::notifier().themeChanged();
        settle();
        tvlo::test::capturePng(window.get(), dark ? "memo_move_group_dark" : "memo_move_group_light");
    }
    // A sync replaced the new group's id while the dialog was open.
    const QString oldId = JsonUtil::q(created["id"].get<std::string>());
    exec("UPDATE memo_group SET id='g-new' WHERE id=?", tvlo::db::sqlArgs(JsonUtil::s(oldId)));
    SyncIdentityRepairResult repair;
    // The dialog still has the old id selected. The remembered pair of old id and g-new lets the
    // move translate it; written as it stands, it would put the notes into a group that no longer
    // exists.
    repair.replacements[QStringLiteral("memoGroup")].insert(oldId, QStringLiteral("g-new"));
    SyncUtil::_rememberIdentityRepair(repair);
    click(inTop("confirmButton"));
    ASSERT_TRUE(tvlo::test::waitUntil([this] { return note("b")["groupId"] == "g-new"; }));
    EXPECT_EQ(note("a")["groupId"], "g-new");
    // The open note held in memory has to follow the table, not just the stored rows.
    EXPECT_EQ(page->currentNote()->groupId, "g-new");
    EXPECT_EQ(takeToasts(), QStringList{"移动成功"});
}

TEST_F(MemoBatchTest, MoveToUngroupedWritesAnEmptyIdAndCancelWritesNothing) {
    addGroup("g1", "灵感");
    addNote("a", "甲", "一", "g1");
    open();
    // Cleared after opening, so dirty shows whether the dialog wrote anything: 0 after the cancel,
    // 1 after the move.
    exec("UPDATE memo_note SET dirty=0");
    page->batch().enter(listed("a"));
    page->batch().showMoveGroupMenu();
    settle();
    click(inTop("cancelButton"));
    settle();
    EXPECT_EQ(dialog(MemoMoveGroupDialog::tag), nullptr);
    EXPECT_EQ(note("a")["dirty"], 0);
    EXPECT_TRUE(page->isBatchMode()) << "closing leaves batch mode as it was";
    // An empty group id means ungrouped. Unlike the cancel, a finished move ends batch mode.
    runSync(page->batch().moveNotesToGroup(page->selectedNoteIds(), QString()));
    EXPECT_EQ(note("a")["groupId"], "");
    EXPECT_EQ(note("a")["dirty"], 1);
    EXPECT_FALSE(page->isBatchMode());
}

TEST_F(MemoBatchTest, GroupBarChipsCountsAndSideways) {
    open();
    // A chip becomes its name and count in one string, so a single comparison checks order, names
    // and numbers.
    auto chipTexts = [this] {
        QStringList out;
        for (const MemoGroupBar::Chip& c : page->groupBar()->chips()) out << c.name + " " + QString::number(c.count);
        return out;
    };
    EXPECT_EQ(chipTexts(), (QStringList{"全部 0", "未分组 0"}));
    runSync(page->groups().create(QStringLiteral("一")));
    runSync(page->groups().create(QStringLiteral("二")));
    EXPECT_EQ(page->groupList()[0].sort, 0);
    EXPECT_EQ(page->groupList()[1].sort, 1);
    // Leaves a gap: the sorts are now 0 and 5. The next group must get 6, one past the largest,
    // where counting the groups would give 2 and place it before the last one.
    exec("UPDATE memo_group SET sort=5 WHERE name='二'");
    runSync(page->_loadData());
    const QString longName = QString(40, QChar(u'长'));
    runSync(page->groups().create(longName));
    EXPECT_EQ(page->groupList().last().sort, 6);
    // The selection has three forms: nullopt is the chip for all notes, an empty string the one
    // for ungrouped notes, and anything else is a group's id. Mixing up the first two shows the
    // wrong list.
    EXPECT_EQ(page->selectedGroupId(), std::nullopt) << "creating leaves the chip";
    const MemoGroupBar::Chip chip = page->groupBar()->chips().last();
    const QString shown = MemoGroupBar::chipText(chip, page->groupBar()->font());
    EXPECT_TRUE(shown.endsWith(QChar(0x2026)));
    // The width is measured on a copy of the bar's font set to 13 pixels, leaving the widget's own
    // font as it is. The cut text, ellipsis included, has to fit the chip's limit.
    EXPECT_LE(QFontMetrics([&] {
                  QFont f = page->groupBar()->font();
                  f.setPixelSize(13);
                  return f;
              }()).horizontalAdvance(shown),
              MemoGroupBar::chipMaxTextWidth);

    // Enough chips to scroll: a wheel turn and a mostly sideways swipe move the row.
    for (int i = 0; i < 8; ++i) runSync(page->groups().create(QStringLiteral("分组%1").arg(i)));
    page->resize(900, 600);
    settle();
    QScrollBar* bar = page->groupBar()->horizontalScrollBar();
    // Thirteen chips, one of them very long, must overflow this width; with nothing to scroll, the
    // cases below would prove nothing.
    ASSERT_GT(bar->maximum(), 0);
    struct Case {
        QPoint pixel, angle;
        int expected;
    };
    // The cases build on each other, starting from 0. A wheel turn of -120 moves to 120; a swipe
    // of -30 sideways, larger than its 10 down, adds 30 for 150; 50 upright takes it back to 100.
    // The two huge turns stop at 0 and at the maximum.
    for (const Case& c : {Case{{}, {0, -120}, 120}, Case{{-30, 10}, {}, 150}, Case{{0, 50}, {}, 100},
                          Case{{}, {0, 100000}, 0}, Case{{}, {0, -100000}, bar->maximum()}}) {
        QWheelEvent e(QPointF(10, 10), page->groupBar()->mapToGlobal(QPointF(10, 10)), c.pixel, c.angle, Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
        // Sent to the viewport, since that is where a scroll area receives its wheel events.
        QCoreApplication::sendEvent(page->groupBar()->viewport(), &e);
        EXPECT_EQ(bar->value(), std::min(c.expected, bar->maximum())) << c.pixel.x() << "," << c.angle.y();
    }
}

TEST_F(MemoBatchTest, ChipChangeFollowsTheTransitionAndKeepsAListedNote) {
    addGroup("g1", "灵感");
    addNote("a", "甲", "一", "g1");
    addNote("b", "乙", "二");
    open();
    openNote("a");
    QList<QWidget*> chips = page->groupBar()->chipViews();
    // The chips are all notes, ungrouped and g1, in that order, so index 2 is the group.
    ASSERT_EQ(chips.size(), 3);
    click(chips[2]);
    ASSERT_TRUE(tvlo::test::waitUntil([this] { return page->selectedGroupId() == QString("g1"); }));
    // a belongs to g1, so it is in the new list and stays open. The ungrouped list then holds just
    // b, and the editor is emptied.
    EXPECT_EQ(currentId(), "a");
    runSync(page->groups().tapChip(QString()));
    EXPECT_EQ(page->noteList().size(), 1);
    EXPECT_FALSE(page->currentNote()) << "the open note is not in the ungrouped list";
}

TEST_F(MemoBatchTest, ChipsAreRadioButtonsPickedByArrowsAndEnterWithTheFocusKept) {
    addGroup("g1", "灵感");
    addNote("a", "甲", "一", "g1");
    open();
    QApplication::setActiveWindow(window.get());
    // The views are fetched anew on each call because picking a chip rebuilds the row, and a kept
    // pointer could dangle. value gives null for a missing index instead of failing.
    auto chip = [this](int i) { return page->groupBar()->chipViews().value(i); };
    auto checked = [&](int i) {
        QAccessibleInterface* a = QAccessible::queryAccessibleInterface(chip(i));
        return a->role() == QAccessible::RadioButton && a->state().checked;
    };
    ASSERT_EQ(page->groupBar()->chipViews().size(), 3);
    EXPECT_TRUE(checked(0));
    EXPECT_FALSE(checked(2));
    chip(0)->setFocus(Qt::TabFocusReason);
    // Left on the first chip wraps round to the last one, index 2. The arrow moves the focus, and
    // Return then picks the chip.
    QTest::keyClick(chip(0), Qt::Key_Left);
    ASSERT_TRUE(chip(2)->hasFocus());
    QTest::keyClick(chip(2), Qt::Key_Return);
    ASSERT_TRUE(tvlo::test::waitUntil([this] { return page->selectedGroupId() == QString("g1"); }));
    ASSERT_TRUE(tvlo::test::waitUntil([&] { return checked(2); }));
    EXPECT_FALSE(checked(0));
    // The row is rebuilt (once the list has loaded); the window's focus ends on the picked chip,
    // not lost (read from the window: a loaded machine may take the window's activation away).
    EXPECT_TRUE(tvlo::test::waitUntil([&] { return chip(2) && window->focusWidget() == chip(2); }));
}

TEST_F(MemoBatchTest, RenameWritesOnlyTheNameAndReportsAVanishedGroup) {
    addGroup("g1", "灵感");
    open();
    // Known values, so that any write by the rename shows.
    exec("UPDATE memo_group SET dirty=0, updatedAt=1");
    const qint64 writesBefore = count("SELECT total_changes()");
    runSync(page->groups().rename(page->groupList()[0], QStringLiteral("灵感")));
    EXPECT_EQ(row("SELECT dirty, updatedAt FROM memo_group")["dirty"], 0) << "the same name writes nothing";
    EXPECT_TRUE(takeToasts().isEmpty());
    (void)writesBefore;

    // A pull after the page read the group: its sync columns stay.
    const MemoGroupEntity held = page->groupList()[0];
    exec("UPDATE memo_group SET usn=42, sort=9 WHERE id='g1'");
    clock.advance(500);
    runSync(page->groups().rename(held, QStringLiteral("新名")));
    const Json g = row("SELECT * FROM memo_group WHERE id='g1'");
    EXPECT_EQ(g["name"], "新名");
    EXPECT_EQ(g["usn"], 42);
    EXPECT_EQ(g["sort"], 9);
    EXPECT_EQ(g["dirty"], 1);
    EXPECT_EQ(g["updatedAt"], clock.nowMs());
    EXPECT_EQ(takeToasts(), QStringList{"重命名成功"});
    EXPECT_EQ(page->groupList()[0].name, "新名");

    // The row is still in the table but marked as removed. The rename has to look at the stored
    // row, as the held copy knows nothing of the mark.
    exec("UPDATE memo_group SET expunged=1 WHERE id='g1'");
    runSync(page->groups().rename(held, QStringLiteral("再改")));
    EXPECT_EQ(takeToasts(), QStringList{"分组已不存在"});
    EXPECT_TRUE(page->groupList().isEmpty()) << "and the page reloaded";
}

TEST_F(MemoBatchTest, DissolveMovesTrashedNotesTooSelectsUngroupedAndSavesAnEditOnce) {
    addGroup("g1", "灵感");
    addNote("a", "甲", "一", "g1");
    addNote("t", "废", "二", "g1");
    // t sits in the trash and so is on no open list, yet it still carries the group's id. Were it
    // skipped, restoring it would bring back a note of a group that is gone.
    exec("UPDATE memo_note SET deletedAt=5 WHERE id='t'");
    open();
    runSync(page->groups().tapChip(QStringLiteral("g1")));
    openNote("a");
    ASSERT_TRUE(page->list().selectedGroup());
    // The dialog is only checked for being shown. The dissolve is started directly below, which
    // lets the test hold two runs at once.
    page->groups().showDissolveDialog(*page->list().selectedGroup());
    settle();
    EXPECT_TRUE(shownLabelTexts(window.get()).contains("解散分组"));
    // Confirmed: the dissolve runs, and a second one meanwhile is ignored.
    const qint64 before = writes("a");
    // A QCoro task starts running when it is called and returns at its first wait, so the
    // dissolving flag is already set on the next line, before anything is awaited.
    QCoro::Task<void> first = page->groups().dissolve(page->groupList()[0]);
    EXPECT_TRUE(page->groups().isDissolving());
    QCoro::Task<void> second = page->groups().dissolve(page->groupList()[0]);
    // Typed while the first dissolve is under way: the edit must survive the group change, and the
    // save must not write the old group id back.
    type(page->titleField(), QStringLiteral("改"));
    // The ignored call still has to finish, or this would wait forever.
    runSync(std::move(second));
    runSync(std::move(first));
    waitSaved();
    EXPECT_EQ(note("a")["groupId"], "");
    EXPECT_EQ(note("t")["groupId"], "");
    EXPECT_EQ(count("SELECT COUNT(*) FROM memo_group"), 0) << "a never-synced group is removed";
    EXPECT_EQ(page->selectedGroupId(), QString());
    EXPECT_EQ(currentId(), "a");
    EXPECT_EQ(page->currentNote()->groupId, "");
    EXPECT_EQ(note("a")["title"], "甲改");
    // Counted from before the dissolve: one write for the group move and one for the title. A
    // third would mean that the edit was saved twice.
    EXPECT_EQ(writes("a") - before, 2) << "the group move and one save of the edit";
    EXPECT_EQ(takeToasts(), QStringList{"分组已解散"});

    // A group a sync removed meanwhile.
    runSync(page->groups().dissolve(MemoGroupEntity::fromJson(Json{{"id", "gone"}})));
    EXPECT_EQ(takeToasts(), QStringList{"分组已不存在"});
}
