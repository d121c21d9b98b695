// The group management and character sort dialogs on a real database: creating, renaming,
// dissolving and dragging groups, dragging characters within their sections, narrow writes
// that keep what a sync pulled meanwhile, failures, quick successive drops, identity repairs,
// and both dialogs rendered in both themes.
#include "character_dialog_fixture.h"
#include "data/local/mapper/writer/tb_book_character.h"
#include "data/local/mapper/writer/tb_book_character_group.h"
#include "event/event_bus.h"
#include "event/events.h"
#include "pages/book/characters/dialogs/book_character_group_management_dialog.h"
#include "pages/book/characters/dialogs/book_character_sort_dialog.h"
#include "pages/book/characters/widgets/character_dialog_frame.h"
#include "services/sync/sync_util.h"
#include "support/picture_checks.h"
#include "support/png_capture.h"

#include <QLabel>
#include <QLineEdit>
#include <QScrollArea>

using tvlo::db::sqlArgs;
using tvlo::test::runSync;
using tvlo::test::waitUntil;

namespace {
// Every row added by the helpers below goes to this book by default, and both dialogs open on it.
// The two tags find the dialogs in the overlay; the small dialogs on top append to them, for
// example "-create", "-rename-g1" or "-delete-g1".
const QString kOrderBook = QStringLiteral("book1");
const QString kGroupTag = QStringLiteral("book-character-group-management");
const QString kSortTag = QStringLiteral("book-character-sort");
} // namespace

// Shared ground for both dialogs. A saved change is seen through two separate channels:
// changedCalls counts the callback handed to show(), changedBooks collects the book id of each
// CharacterDataChangedEvent. Tests compare both with exact values, so a save that reports twice
// fails as surely as one that reports nothing.
class CharacterOrderDialogTest : public CharacterDialogTest {
protected:
    TBBookCharacter characterTable;
    TBBookCharacterGroup groupTable;
    int changedCalls = 0;
    QStringList changedBooks;
    EventSubscription subscription;

    void SetUp() override {
        CharacterDialogTest::SetUp();
        // The handler captures this, so TearDown cancels the subscription before the base fixture
        // is taken down.
        subscription = eventBus().on<CharacterDataChangedEvent>(
            [this](const CharacterDataChangedEvent& e) { changedBooks.append(e.bookId); });
    }
    void TearDown() override {
        subscription.cancel();
        CharacterDialogTest::TearDown();
    }

    // Stored clean (dirty 0), as after a sync, so that a test sees which rows a save wrote.
    void addGroup(const QString& id, const QString& name, qint64 sort, qint64 usn = 0,
                  const QString& bookId = kOrderBook) {
        BookCharacterGroupEntity g;
        g.id = id;
        g.bookId = bookId;
        g.name = name;
        g.sort = sort;
        g.usn = usn;
        runSync(groupTable.createGroup(g));
        exec("UPDATE book_character_group SET dirty=0 WHERE id=?", sqlArgs(id.toStdString()));
        // The tick gives the next row a later creation time, which decides the order when two rows
        // have the same sort.
        clock.advance(1);
    }
    // A groupId that matches no group row is accepted and stored as it is. Tests use this to place
    // a character whose group has gone.
    void addCharacter(const QString& id, const QString& name, const QString& groupId, qint64 sort,
                      const QString& summary = {}) {
        BookCharacterEntity c;
        c.id = id;
        c.bookId = kOrderBook;
        c.name = name;
        c.groupId = groupId;
        c.sort = sort;
        c.summary = summary;
        runSync(characterTable.createCharacter(c));
        exec("UPDATE book_character SET dirty=0 WHERE id=?", sqlArgs(id.toStdString()));
        clock.advance(1);
    }
    // Ids in stored order with their sort, "id:sort" joined by spaces.
    QString storedOrder(const std::string& table) {
        // Expunged rows are left out, but rows with deletedAt set still appear. The ORDER BY
        // settles equal sorts by creation time and then by id, so the result is stable. Two groups
        // with sorts 1 and 2 read as "g3:1 g1:2".
        QStringList out;
        for (const Json& r : rows("SELECT id, sort FROM " + table + " WHERE bookId=? AND expunged=0 "
                                                                    "ORDER BY sort, createdAt, id",
                                  sqlArgs(kOrderBook.toStdString()))) {
            out << QString::fromStdString(r["id"].get<std::string>()) + ":" +
                       QString::number(r["sort"].get<qint64>());
        }
        return out.join(' ');
    }
    // Looks at the whole table, whatever the book. The ids come back in alphabetical order, not in
    // the order shown or saved, so expected lists must be written alphabetically.
    QStringList dirtyIds(const std::string& table) {
        QStringList out;
        for (const Json& r : rows("SELECT id FROM " + table + " WHERE dirty=1 ORDER BY id")) {
            out << QString::fromStdString(r["id"].get<std::string>());
        }
        return out;
    }

    // Returns the content of the dialog under the tag once its first load has ended, or null when
    // no such dialog or content is there. It cannot use ASSERT itself because it returns a value,
    // so callers check the pointer before they use it.
    template <class C> C* openContent(const QString& tag) {
        settle();
        OverlayEntry* entry = dialog(tag);
        if (!entry) {
            return nullptr;
        }
        C* content = entry->content()->findChild<C*>();
        if (content) {
            waitUntil([content] { return !content->isLoading(); });
        }
        return content;
    }
    BookCharacterGroupManagementContent* openGroups() {
        BookCharacterGroupManagementDialog::show(kOrderBook, [this] { ++changedCalls; });
        return openContent<BookCharacterGroupManagementContent>(kGroupTag);
    }
    BookCharacterSortContent* openSort() {
        BookCharacterSortDialog::show(kOrderBook, [this] { ++changedCalls; });
        return openContent<BookCharacterSortContent>(kSortTag);
    }
    // The caller must read finishedLoads() before the action that causes the reload. Comparing
    // with that number also catches a load that ended before the wait began, where waiting on
    // isLoading() could miss it. The save must be over as well, since a reload may be part of it.
    template <class C> void waitForReload(C* content, int before) {
        ASSERT_TRUE(waitUntil([&] { return content->finishedLoads() > before && !content->isSaving(); }));
    }
    // For drops that are not expected to reload. If nothing is being saved the wait ends at once,
    // and settle() lets the remaining queued work run before the test reads the tables.
    template <class C> void waitForSaves(C* content) {
        ASSERT_TRUE(waitUntil([&] { return !content->isSaving(); }));
        settle();
    }

    // The handle of the row at index, pressed with the mouse; the pointer then moves over the
    // rows at the given indexes (to the list, which holds the grab) and is released there.
    static void dragRow(DragReorderList* list, int from, const QList<int>& over) {
        // The keys are copied before the press, so from refers to the order shown at that moment,
        // even though the list reorders during the drag.
        const QList<quint64> keys = list->keys();
        ASSERT_LT(from, keys.size());
        QWidget* row = list->rowWidget(keys[from]);
        QWidget* handle = row->findChild<QWidget*>(QStringLiteral("characterDragHandle"));
        ASSERT_NE(handle, nullptr);
        QTest::mousePress(handle, Qt::LeftButton, {}, handle->rect().center());
        ASSERT_TRUE(list->draggedKey().has_value());
        QPoint at = handle->mapTo(list, handle->rect().center());
        // Rows are 50 high, so index 1 is aimed at y = 75 and index 0 at y = 25. Passing {1, 0}
        // for row 2 moves it up one slot at a time, and the x stays where the handle was pressed.
        for (int index : over) {
            // The rows change places while dragging; aim at the slot's middle.
            at = QPoint(at.x(), index * 50 + 25);
            QTest::mouseMove(list, at);
        }
        QTest::mouseRelease(list, Qt::LeftButton, {}, at);
        QCoreApplication::processEvents();
    }
    // The accessible name of a row is the name shown in it, so this gives the order on screen,
    // while storedOrder gives the order in the database.
    static QStringList rowNames(DragReorderList* list) {
        QStringList out;
        for (quint64 key : list->keys()) {
            out << list->rowWidget(key)->accessibleName();
        }
        return out;
    }
    // Serves both the create and the rename dialog. setText replaces whatever the field was filled
    // with. The button only starts the save, so callers that expect a write still wait for the
    // reload afterwards.
    void confirmName(const QString& tag, const QString& text, const QString& button) {
        settle();
        OverlayEntry* entry = dialog(tag);
        ASSERT_NE(entry, nullptr) << tag.toStdString();
        auto* edit = entry->content()->findChild<QLineEdit*>();
        ASSERT_NE(edit, nullptr);
        edit->setText(text);
        click(named(entry->content(), button));
        settle();
    }
};

// ---- group management --------------------------------------------------------------------

TEST_F(CharacterOrderDialogTest, GroupDialogShowsItsFrameEmptyTextAndCountsOfLiveCharacters) {
    auto* content = openGroups();
    ASSERT_NE(content, nullptr);
    auto* frame = dynamic_cast<CharacterDialogFrame*>(dialog(kGroupTag)->content());
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(frame->geometry().width, 520);
    EXPECT_EQ(frame->geometry().height, std::optional<int>(580));
    const QStringList texts = shownLabelTexts(frame);
    EXPECT_TRUE(texts.contains(QStringLiteral("按住四线图标可调整分组顺序；解散分组不会删除角色")));
    EXPECT_TRUE(texts.contains(QStringLiteral("暂无角色分组，点击下方新建分组")));
    auto* create = named<CharacterDialogButton>(frame, QStringLiteral("新建分组"));
    ASSERT_NE(create, nullptr);
    EXPECT_EQ(create->width(), 90);
    EXPECT_NE(named(frame, QStringLiteral("关闭")), nullptr);

    // Closes the first dialog and with it the content used so far, so the pointer must be fetched
    // again. The second opening loads the rows added below.
    OverlayManager::instance().reset();
    addGroup("g1", "主角", 1);
    addGroup("g2", "配角", 2);
    addCharacter("c1", "甲", "g1", 1);
    addCharacter("c2", "乙", "g1", 2);
    addCharacter("c3", "丙", "g1", 3);
    // c3 still has groupId g1 but now counts as deleted, so the count for g1 must be 2 and not 3.
    exec("UPDATE book_character SET deletedAt=5 WHERE id='c3'");
    content = openGroups();
    ASSERT_NE(content, nullptr);
    EXPECT_EQ(content->characterCounts().value("g1"), 2);
    // A group without live characters has no entry in the map at all, rather than an entry of 0.
    EXPECT_FALSE(content->characterCounts().contains("g2"));
    ASSERT_EQ(content->list()->keys().size(), 2);
    QWidget* first = content->list()->rowWidget(content->list()->keys()[0]);
    EXPECT_EQ(first->findChild<QWidget*>(QStringLiteral("characterDragHandle"))->size(), QSize(42, 50));
    // A press on the name starts no drag (its tap renames).
    QTest::mousePress(first->findChild<QWidget*>(QStringLiteral("groupNameArea")), Qt::LeftButton, {}, QPoint(20, 25));
    EXPECT_FALSE(content->list()->draggedKey().has_value());
    EXPECT_FALSE(shownLabelTexts(dialog(kGroupTag)->content()).contains(QStringLiteral("暂无角色分组，点击下方新建分组")));
}

TEST_F(CharacterOrderDialogTest, CreatingTrimsRefusesExactDuplicatesAndNumbersAfterTheLiveGroups) {
    auto* content = openGroups();
    ASSERT_NE(content, nullptr);
    // Taken before the click, as waitForReload needs the number of loads from before the save.
    int loads = content->finishedLoads();
    click(named(dialog(kGroupTag)->content(), QStringLiteral("新建分组")));
    confirmName(kGroupTag + "-create", QStringLiteral("  主角  "), QStringLiteral("创建"));
    waitForReload(content, loads);
    EXPECT_EQ(rows("SELECT name, sort, dirty FROM book_character_group").front(),
              (Json{{"name", "主角"}, {"sort", 1}, {"dirty", 1}}));
    EXPECT_EQ(changedBooks, QStringList{kOrderBook});
    EXPECT_EQ(changedCalls, 1);
    ASSERT_EQ(content->groups().size(), 1);

    // Case and prefixes are no duplicates; the exact name is.
    for (const QString& name : {QStringLiteral("主角团"), QStringLiteral("主角")}) {
        loads = content->finishedLoads();
        click(named(dialog(kGroupTag)->content(), QStringLiteral("新建分组")));
        confirmName(kGroupTag + "-create", name, QStringLiteral("创建"));
        // The refused name writes nothing and causes no reload, so this branch checks the toast
        // instead of waiting for a load that would not come. After both rounds there are two
        // groups and two callbacks, for 主角 and 主角团.
        if (name == QStringLiteral("主角")) {
            EXPECT_EQ(takeToasts(), QStringList{QStringLiteral("分组名称已存在")});
        } else {
            waitForReload(content, loads);
        }
    }
    EXPECT_EQ(count("SELECT COUNT(*) FROM book_character_group"), 2);
    EXPECT_EQ(changedCalls, 2);

    // The highest live sort counts: a dissolved 9 does not.
    exec("UPDATE book_character_group SET sort=7 WHERE name='主角团'");
    addGroup("gone", "旧", 9);
    exec("UPDATE book_character_group SET expunged=1 WHERE id='gone'");
    // Called directly, without the name dialog. The sorts were changed in the table after the last
    // load, so the right number has to come from the table: the highest live sort is 7, which
    // gives 8. Counting the expunged row would give 10, and the sorts from the last load would
    // give 3.
    runSync(content->_createGroup(QStringLiteral("反派")));
    EXPECT_EQ(count("SELECT sort FROM book_character_group WHERE name='反派'"), 8);
}

TEST_F(CharacterOrderDialogTest, RenamingRefusesAnotherGroupsNameAndWritesOnlyTheName) {
    addGroup("g1", "主角", 1);
    addGroup("g2", "配角", 2);
    auto* content = openGroups();
    ASSERT_NE(content, nullptr);
    // A sync renumbers g1 after the dialog loaded it.
    exec("UPDATE book_character_group SET sort=5 WHERE id='g1'");

    QWidget* first = content->list()->rowWidget(content->list()->keys()[0]);
    click(first->findChild<QWidget*>(QStringLiteral("groupNameArea")));
    settle();
    // The tag carries the group's id, so rename dialogs of different groups have different tags.
    OverlayEntry* rename = dialog(kGroupTag + "-rename-g1");
    ASSERT_NE(rename, nullptr);
    EXPECT_EQ(rename->content()->findChild<QLineEdit*>()->text(), QStringLiteral("主角"));
    confirmName(kGroupTag + "-rename-g1", QStringLiteral("配角"), QStringLiteral("确定"));
    EXPECT_EQ(takeToasts(), QStringList{QStringLiteral("分组名称已存在")});
    // g2 already holds this name, so the rename stops before any write and both rows stay clean.
    EXPECT_TRUE(dirtyIds("book_character_group").isEmpty());

    // Its own name is no conflict: stored again.
    clock.advance(1000);
    // From here the rename is opened through the method with the loaded group, and the clock has
    // moved on so that a fresh updatedAt can be told from the creation time.
    const int loads = content->finishedLoads();
    content->_showRenameDialog(content->groups()[0]);
    confirmName(kGroupTag + "-rename-g1", QStringLiteral("主角"), QStringLiteral("确定"));
    waitForReload(content, loads);
    // g1 was loaded with sort 1 and then renumbered to 5 in the table. The 5 is still there after
    // the rename, which shows that the loaded row was not written back as a whole. Giving the
    // group its own name still counts as a save: dirty and updatedAt change.
    EXPECT_EQ(row("SELECT name, sort, dirty, updatedAt FROM book_character_group WHERE id='g1'"),
              (Json{{"name", "主角"}, {"sort", 5}, {"dirty", 1}, {"updatedAt", clock.nowMs()}}));
    EXPECT_EQ(changedCalls, 1);
}

TEST_F(CharacterOrderDialogTest, DraggingAGroupRenumbersOnlyTheChangedRowsAndKeepsPulledNames) {
    // g1 to g5 with sorts 1 to 5, so that a group's number matches its sort at the start and
    // shifts are easy to read.
    for (int i = 1; i <= 5; ++i) {
        addGroup(QStringLiteral("g%1").arg(i), QStringLiteral("组%1").arg(i), i);
    }
    auto* content = openGroups();
    ASSERT_NE(content, nullptr);
    // A drop in place writes nothing and fires nothing.
    dragRow(content->list(), 1, {1});
    // The order is unchanged, so there is no reload to wait for; waiting for one would time out.
    waitForSaves(content);
    EXPECT_TRUE(dirtyIds("book_character_group").isEmpty());
    EXPECT_TRUE(changedBooks.isEmpty());

    // A sync renamed g3 and renumbered g5 after the load: the name stays, the number follows
    // the shown order.
    exec("UPDATE book_character_group SET name='远端' WHERE id='g3'");
    exec("UPDATE book_character_group SET sort=9 WHERE id='g5'");
    dragRow(content->list(), 2, {1, 0});
    waitForSaves(content);
    // g3 goes from the third place to the top, and the shown order g3 g1 g2 g4 g5 is numbered from
    // 1.
    EXPECT_EQ(storedOrder("book_character_group"), "g3:1 g1:2 g2:3 g4:4 g5:5");
    // g4 already has 4 in the table and stays clean. g5 was loaded with 5 and did not move, but
    // the table now says 9, so it is written. Whether a row has changed is therefore judged
    // against the stored sort and not against the loaded one.
    EXPECT_EQ(dirtyIds("book_character_group"), (QStringList{"g1", "g2", "g3", "g5"}));
    EXPECT_EQ(count("SELECT COUNT(*) FROM book_character_group WHERE name='远端'"), 1);
    EXPECT_EQ(changedBooks, QStringList{kOrderBook});
    EXPECT_EQ(changedCalls, 1);

    // A refused transaction: the toast and the stored order again.
    exec("CREATE TRIGGER keep_group_sort BEFORE UPDATE OF sort ON book_character_group "
         "BEGIN SELECT RAISE(ABORT, 'kept'); END");
    // This drop would swap g4 and g5, so at least one sort has to be updated and the trigger stops
    // the save. The failure path reloads, hence the load count.
    const int loads = content->finishedLoads();
    dragRow(content->list(), 4, {3});
    waitForReload(content, loads);
    EXPECT_EQ(takeToasts(), QStringList{QStringLiteral("分组排序保存失败")});
    QStringList shown;
    for (const BookCharacterGroupEntity& g : content->groups()) {
        shown << *g.id;
    }
    // g5 had already moved up on screen, so this order shows that the reload replaced the dragged
    // one. The callback count stays at 1 because a failed save reports no change.
    EXPECT_EQ(shown, (QStringList{"g3", "g1", "g2", "g4", "g5"}));
    EXPECT_EQ(changedCalls, 1);
}

TEST_F(CharacterOrderDialogTest, DissolvingUngroupsEveryCharacterAndLeavesATombstoneOnlyWhenSynced) {
    // The usn tells whether the group has been synced. With 0 the row is simply deleted; with
    // another value it stays as an expunged, dirty row that the next sync can pass on.
    struct Case {
        const char* name;
        qint64 usn;
        bool tombstone;
    };
    for (const Case& c : {Case{"never synced", 0, false}, Case{"synced", 4, true}}) {
        SCOPED_TRACE(c.name);
        OverlayManager::instance().reset();
        // Both tables start empty in each round, so the queries below can leave out a WHERE clause
        // and the ids can be used again. changedBooks is cleared for the same reason: each round
        // expects exactly one event.
        exec("DELETE FROM book_character_group");
        exec("DELETE FROM book_character");
        changedBooks.clear();
        addGroup("g1", "主角", 1, c.usn);
        addCharacter("c1", "甲", "g1", 1);
        addCharacter("c2", "乙", "g1", 2);
        // c2 is in the trash but still belongs to g1. It has to leave the group too, or restoring
        // it would bring back a character whose group no longer exists.
        exec("UPDATE book_character SET deletedAt=3 WHERE id='c2'");
        addCharacter("c3", "丙", "", 3);
        auto* content = openGroups();
        ASSERT_NE(content, nullptr);

        QWidget* first = content->list()->rowWidget(content->list()->keys()[0]);
        // Cancelling changes nothing.
        click(first->findChild<QWidget*>(QStringLiteral("groupDissolve")));
        settle();
        OverlayEntry* confirm = dialog(kGroupTag + "-delete-g1");
        ASSERT_NE(confirm, nullptr);
        EXPECT_TRUE(shownLabelTexts(confirm->content())
                        .contains(QStringLiteral("解散后，组内角色会移到未分组，角色本身不会被删除。")));
        click(named(confirm->content(), QStringLiteral("取消")));
        settle();
        EXPECT_TRUE(changedBooks.isEmpty());
        // Two, because the query does not look at deletedAt and so includes the trashed c2.
        EXPECT_EQ(count("SELECT COUNT(*) FROM book_character WHERE groupId='g1'"), 2);

        // Moves the clock away from the creation time, so that updatedAt and deletedAt of the
        // tombstone can only match if the dissolve set them.
        clock.advance(500);
        const int loads = content->finishedLoads();
        content->_confirmDelete(content->groups()[0]);
        settle();
        click(named(dialog(kGroupTag + "-delete-g1")->content(), QStringLiteral("解散")));
        waitForReload(content, loads);
        if (c.tombstone) {
            EXPECT_EQ(row("SELECT expunged, dirty, updatedAt, deletedAt FROM book_character_group"),
                      (Json{{"expunged", 1}, {"dirty", 1}, {"updatedAt", clock.nowMs()}, {"deletedAt", clock.nowMs()}}));
        } else {
            EXPECT_EQ(count("SELECT COUNT(*) FROM book_character_group"), 0);
        }
        // The trashed member too; the ungrouped one is not touched.
        EXPECT_EQ(dirtyIds("book_character"), (QStringList{"c1", "c2"}));
        // c1 and c2 were moved here by the dissolve; c3 was ungrouped from the start, which is why
        // it is missing from the dirty ids above.
        EXPECT_EQ(count("SELECT COUNT(*) FROM book_character WHERE groupId=''"), 3);
        EXPECT_EQ(changedBooks, QStringList{kOrderBook});
        EXPECT_TRUE(content->groups().isEmpty());
    }
}

TEST_F(CharacterOrderDialogTest, AFailedDissolveChangesNothing) {
    // The usn of 4 matters: a synced group is dissolved by an UPDATE to a tombstone, and that is
    // what the trigger refuses. With usn 0 the row would be deleted and the trigger would not
    // fire.
    addGroup("g1", "主角", 1, 4);
    addCharacter("c1", "甲", "g1", 1);
    // Created after the rows, because addGroup itself updates the table to clear dirty and would
    // be refused.
    exec("CREATE TRIGGER keep_groups BEFORE UPDATE ON book_character_group BEGIN SELECT RAISE(ABORT, 'kept'); END");
    auto* content = openGroups();
    ASSERT_NE(content, nullptr);
    runSync(content->_deleteGroup(content->groups()[0]));
    EXPECT_EQ(takeToasts(), QStringList{QStringLiteral("分组解散失败")});
    // c1 is still in g1 and still clean, so the failure leaves no half-done dissolve in which
    // members have lost a group that still exists.
    EXPECT_EQ(count("SELECT COUNT(*) FROM book_character WHERE groupId='g1' AND dirty=0"), 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM book_character_group WHERE expunged=0"), 1);
    EXPECT_TRUE(changedBooks.isEmpty());
    EXPECT_EQ(content->groups().size(), 1);
}

TEST_F(CharacterOrderDialogTest, GroupDialogFollowsIdentityRepairsOfItsOwnBookOnly) {
    addGroup("g1", "主角", 1);
    addCharacter("c1", "甲", "g1", 1);
    auto* content = openGroups();
    ASSERT_NE(content, nullptr);
    const int loads = content->finishedLoads();
    SyncIdentityRepairResult other;
    // The replaced id is not among the loaded groups, so the repair does not concern this dialog
    // and must not cost a reload.
    other.replacements["characterGroup"] = {{"elsewhere", "renamed"}};
    runSync(content->_handleIdentityRepair(other));
    EXPECT_EQ(content->finishedLoads(), loads);

    // The repair already rewrote the rows; the count moves with its key before the reload.
    exec("UPDATE book_character_group SET id='g1new' WHERE id='g1'");
    exec("UPDATE book_character SET groupId='g1new'");
    SyncIdentityRepairResult own;
    own.replacements["characterGroup"] = {{"g1", "g1new"}};
    // A QCoro task starts running when it is called and returns at its first suspension. Keeping
    // the task instead of passing it straight to runSync lets the next two lines see the state
    // between the renaming in memory and the end of the reload.
    QCoro::Task<void> repair = content->_handleIdentityRepair(own);
    EXPECT_EQ(*content->groups()[0].id, QStringLiteral("g1new"));
    EXPECT_EQ(content->characterCounts().value("g1new"), 1);
    // Runs the rest of the repair. The count must be the same after the reload, now read from the
    // database.
    runSync(std::move(repair));
    EXPECT_GT(content->finishedLoads(), loads);
    EXPECT_EQ(content->characterCounts().value("g1new"), 1);
}

// ---- character sort ----------------------------------------------------------------------

class CharacterSortDialogTest : public CharacterOrderDialogTest {
protected:
    // 主角: a, b, c; 配角: d; 反派 (empty); the ungrouped e; f of a group dissolved elsewhere.
    void addRoster() {
        addGroup("g1", "主角", 1);
        addGroup("g2", "配角", 2);
        addGroup("g3", "反派", 3);
        // The sorts run from 1 to 6 through the whole book and do not restart in each group, so a
        // drop in one section can be checked against the numbers of all the others.
        addCharacter("a", "阿甲", "g1", 1, "一句话简介");
        addCharacter("b", "阿乙", "g1", 2);
        addCharacter("c", "阿丙", "g1", 3);
        addCharacter("d", "阿丁", "g2", 4);
        addCharacter("e", "阿戊", "", 5);
        addCharacter("f", "阿己", "dissolved", 6);
    }
    static QStringList sectionHeaders(BookCharacterSortContent* content) {
        QStringList out;
        for (QLabel* l : content->findChildren<QLabel*>(QStringLiteral("characterSortSectionHeader"))) {
            // isVisibleTo asks whether the label would show if the content did, so labels that are
            // hidden inside the content are skipped.
            if (l->isVisibleTo(content)) {
                out << l->text();
            }
        }
        return out;
    }
};

TEST_F(CharacterSortDialogTest, SectionsFollowTheGroupsAndStrayCharactersAreUngrouped) {
    addGroup("g1", "主角", 1);
    auto* content = openSort();
    ASSERT_NE(content, nullptr);
    auto* frame = dynamic_cast<CharacterDialogFrame*>(dialog(kSortTag)->content());
    // 520 × 620 asked for, within the screen's dialog limit.
    const CharacterDialogGeometry asked = CharacterDialogFrame::geometryFor(
        window->size(), PcScreenUtil::instance().dialogMaxHeight(), 520, 620, 680);
    EXPECT_EQ(frame->geometry().width, 520);
    EXPECT_EQ(frame->geometry().height, asked.height);
    // The expected height depends on the screen: with a limit of 700 the dialog gets its 620, with
    // a limit of 600 it gets 600. The minimum keeps the test independent of the machine it runs
    // on.
    EXPECT_EQ(asked.height, std::optional<int>(std::min(620, asked.maxHeight)));
    EXPECT_TRUE(shownLabelTexts(frame).contains(QStringLiteral("暂无角色，点击右上角新建")));
    EXPECT_TRUE(shownLabelTexts(frame).contains(QStringLiteral("按住四线图标可调整同一分组内的角色顺序")));

    OverlayManager::instance().reset();
    // addRoster creates g1 again under the same id, so the one from the first half has to go.
    exec("DELETE FROM book_character_group");
    addRoster();
    content = openSort();
    ASSERT_NE(content, nullptr);
    // 反派 has no characters and gets neither a header nor a list. The ungrouped section counts two:
    // e, which has no group, and f, whose groupId matches no group.
    EXPECT_EQ(sectionHeaders(content),
              (QStringList{QStringLiteral("主角（3）"), QStringLiteral("配角（1）"), QStringLiteral("未分组（2）")}));
    EXPECT_EQ(rowNames(content->sectionList("")), (QStringList{QStringLiteral("阿戊"), QStringLiteral("阿己")}));
    EXPECT_EQ(content->sectionList("g3"), nullptr);
    // The sections take the height of their rows.
    EXPECT_EQ(content->sectionList("g1")->height(), 150);
}

TEST_F(CharacterSortDialogTest, ADropRenumbersTheWholeBookWritingOnlySortOfTheChangedRows) {
    addRoster();
    auto* content = openSort();
    ASSERT_NE(content, nullptr);
    // A sync renames b after the load: the save must keep it.
    exec("UPDATE book_character SET name='远端改名' WHERE id='b'");
    clock.advance(1000);

    // The last of 主角 to its top.
    dragRow(content->sectionList("g1"), 2, {1, 0});
    waitForSaves(content);
    EXPECT_EQ(rowNames(content->sectionList("g1")),
              (QStringList{QStringLiteral("阿丙"), QStringLiteral("阿甲"), QStringLiteral("阿乙")}));
    // c moves from 3 to 1, a from 1 to 2 and b from 2 to 3. The rows of the other sections come
    // out with the numbers they already had, 4 to 6, so they are not written and stay clean.
    EXPECT_EQ(storedOrder("book_character"), "c:1 a:2 b:3 d:4 e:5 f:6");
    EXPECT_EQ(dirtyIds("book_character"), (QStringList{"a", "b", "c"}));
    EXPECT_EQ(row("SELECT name, updatedAt FROM book_character WHERE id='b'"),
              (Json{{"name", "远端改名"}, {"updatedAt", clock.nowMs()}}));
    EXPECT_EQ(changedBooks, QStringList{kOrderBook});
    EXPECT_EQ(changedCalls, 1);

    // The ungrouped go after every grouped character, the stray one included.
    dragRow(content->sectionList(""), 1, {0});
    waitForSaves(content);
    // Only the ungrouped section changed, f before e. They share the numbers 5 and 6, after the
    // four grouped characters.
    EXPECT_EQ(storedOrder("book_character"), "c:1 a:2 b:3 d:4 f:5 e:6");
}

TEST_F(CharacterSortDialogTest, EqualSortsBecomeDistinctInCreationOrder) {
    addGroup("g1", "主角", 1);
    // All four have sort 0. The ids are added in an order that is not alphabetical, so a list
    // sorted by id would start with w and fail the check below.
    for (const char* id : {"x", "y", "z", "w"}) {
        addCharacter(id, QString::fromLatin1(id), "g1", 0);
    }
    auto* content = openSort();
    ASSERT_NE(content, nullptr);
    EXPECT_EQ(rowNames(content->sectionList("g1")), (QStringList{"x", "y", "z", "w"}));
    // w moves up one place, giving x y w z. Every row gets a number of its own from 1 to 4, since
    // numbering only the moved row would leave the others equal.
    dragRow(content->sectionList("g1"), 3, {2});
    waitForSaves(content);
    EXPECT_EQ(storedOrder("book_character"), "x:1 y:2 w:3 z:4");
}

TEST_F(CharacterSortDialogTest, DragsStartOnlyOnTheHandleAndStayInTheirSection) {
    addRoster();
    auto* content = openSort();
    ASSERT_NE(content, nullptr);
    DragReorderList* lead = content->sectionList("g1");
    QWidget* first = lead->rowWidget(lead->keys()[0]);
    QWidget* handle = first->findChild<QWidget*>(QStringLiteral("characterDragHandle"));
    EXPECT_EQ(handle->size(), QSize(46, 50));
    QTest::mousePress(first, Qt::LeftButton, {}, QPoint(20, 25));
    EXPECT_FALSE(lead->draggedKey().has_value());
    QTest::mouseRelease(first, Qt::LeftButton, {}, QPoint(20, 25));

    // Down past the section's end, over 配角's row: the row only reaches the section's end.
    DragReorderList* support = content->sectionList("g2");
    QTest::mousePress(handle, Qt::LeftButton, {}, handle->rect().center());
    // The list where the drag began holds the mouse grab, so a point over the other section must
    // be translated through global coordinates into its own.
    const QPoint overSupport = lead->mapFromGlobal(support->mapToGlobal(QPoint(100, 25)));
    QTest::mouseMove(lead, overSupport);
    QTest::mouseRelease(lead, Qt::LeftButton, {}, overSupport);
    waitForSaves(content);
    EXPECT_EQ(rowNames(support), QStringList{QStringLiteral("阿丁")});
    // The drag changes no membership: a is still one of the three in g1.
    EXPECT_EQ(content->charactersByGroup()["g1"].size(), 3);
    // a was first and is now last in its own section, giving b c a, while d keeps its number in
    // the section the pointer was over.
    EXPECT_EQ(storedOrder("book_character"), "b:1 c:2 a:3 d:4 e:5 f:6");
}

TEST_F(CharacterSortDialogTest, QuickDropsSaveInTurnAndAFailureReloadsTheStoredOrder) {
    addRoster();
    auto* content = openSort();
    ASSERT_NE(content, nullptr);
    // a goes to the end, giving b c a. The next drop comes without waiting for the save and starts
    // from that shown order: b moves below c, giving c b a.
    dragRow(content->sectionList("g1"), 0, {1, 2});
    dragRow(content->sectionList("g1"), 0, {1});
    waitForSaves(content);
    EXPECT_EQ(rowNames(content->sectionList("g1")),
              (QStringList{QStringLiteral("阿丙"), QStringLiteral("阿乙"), QStringLiteral("阿甲")}));
    EXPECT_EQ(storedOrder("book_character"), "c:1 b:2 a:3 d:4 e:5 f:6");
    // Each of the two drops saved and reported on its own; the later one has to be written last
    // for its order to remain.
    EXPECT_EQ(changedCalls, 2);

    // A character deleted by a sync meanwhile changes no row; the others still commit.
    exec("DELETE FROM book_character WHERE id='b'");
    dragRow(content->sectionList("g1"), 2, {1, 0});
    waitForSaves(content);
    // The view still held b, so a moved to the top gives a c b and b takes number 3. No row
    // answers to it, which leaves a gap between c:2 and d:4 that does no harm to the order.
    EXPECT_EQ(storedOrder("book_character"), "a:1 c:2 d:4 e:5 f:6");
    // Loads explicitly so that b leaves the view before the next drag, whose indexes count only a
    // and c.
    runSync(content->_load());
    EXPECT_EQ(rowNames(content->sectionList("g1")), (QStringList{QStringLiteral("阿甲"), QStringLiteral("阿丙")}));

    exec("CREATE TRIGGER keep_character_sort BEFORE UPDATE OF sort ON book_character "
         "BEGIN SELECT RAISE(ABORT, 'kept'); END");
    const int loads = content->finishedLoads();
    // c is dragged above a on screen, and the refused save must put it back below.
    dragRow(content->sectionList("g1"), 1, {0});
    waitForReload(content, loads);
    EXPECT_EQ(takeToasts(), QStringList{QStringLiteral("角色排序保存失败")});
    EXPECT_EQ(rowNames(content->sectionList("g1")), (QStringList{QStringLiteral("阿甲"), QStringLiteral("阿丙")}));
}

TEST_F(CharacterSortDialogTest, SortDialogFollowsIdentityRepairsAndDropsLoadsAfterClosing) {
    addRoster();
    auto* content = openSort();
    ASSERT_NE(content, nullptr);
    const int loads = content->finishedLoads();
    SyncIdentityRepairResult other;
    other.replacements["characterGroup"] = {{"elsewhere", "renamed"}};
    // The sort dialog shows both groups and characters, so ids of both kinds that it does not hold
    // are tried.
    other.replacements["character"] = {{"nobody", "someone"}};
    runSync(content->_handleIdentityRepair(other));
    EXPECT_EQ(content->finishedLoads(), loads);

    exec("UPDATE book_character_group SET id='g1new' WHERE id='g1'");
    exec("UPDATE book_character SET groupId='g1new' WHERE groupId='g1'");
    SyncIdentityRepairResult own;
    own.replacements["characterGroup"] = {{"g1", "g1new"}};
    runSync(content->_handleIdentityRepair(own));
    EXPECT_GT(content->finishedLoads(), loads);
    EXPECT_EQ(content->charactersByGroup().value("g1new").size(), 3);
    EXPECT_NE(content->sectionList("g1new"), nullptr);

    // Closing while a load is under way: the load ends without a view to fill.
    QPointer<BookCharacterSortContent> gone(content);
    // The task is kept in a local variable so that the load can be continued after its content is
    // gone. The reset destroys the content, as the guarded pointer confirms.
    QCoro::Task<void> late = content->_load();
    OverlayManager::instance().reset();
    EXPECT_TRUE(gone.isNull());
    // Finishes the pending load. The code after its suspension must notice that the content is
    // gone before it touches any member, otherwise this line would use a destroyed object.
    runSync(std::move(late));
}

TEST_F(CharacterSortDialogTest, BothDialogsRenderInBothThemes) {
    addRoster();
    for (bool dark : {false, true}) {
        SCOPED_TRACE(dark);
        // The theme is set before the dialogs open, and the reset closes what the previous round
        // left, so each picture shows content built in one theme.
        tvlo::test::useTheme(window.get(), dark);
        const QString suffix = dark ? QStringLiteral("_dark") : QStringLiteral("_light");
        OverlayManager::instance().reset();
        QWidget* groups = openGroups();
        ASSERT_NE(groups, nullptr);
        const QImage groupsShot =
            tvlo::test::capturePng(window.get(), QStringLiteral("character_group_management") + suffix);
        EXPECT_TRUE(tvlo::test::paintedInTheme(groupsShot, tvlo::test::regionOf(groupsShot, window.get(), groups), dark, 300));
        OverlayManager::instance().reset();
        auto* content = openSort();
        ASSERT_NE(content, nullptr);
        const QImage sortShot = tvlo::test::capturePng(window.get(), QStringLiteral("character_sort") + suffix);
        EXPECT_TRUE(tvlo::test::paintedInTheme(sortShot, tvlo::test::regionOf(sortShot, window.get(), content), dark, 300));
        // Mid-drag: the row drawn as it is over an empty slot.
        DragReorderList* lead = content->sectionList("g1");
        QWidget* handle = lead->rowWidget(lead->keys()[0])->findChild<QWidget*>(QStringLiteral("characterDragHandle"));
        QTest::mousePress(handle, Qt::LeftButton, {}, handle->rect().center());
        // y = 60 lies in the second row's slot, which runs from 50 to 100, so the picture is taken
        // with the first row away from its own place.
        QTest::mouseMove(lead, QPoint(200, 60));
        tvlo::test::capturePng(window.get(), QStringLiteral("character_sort_dragging") + suffix);
        QTest::mouseRelease(lead, Qt::LeftButton, {}, QPoint(200, 60));
        // The release can start a save, so it has to finish before the next round closes the
        // dialog and opens new ones on the same rows.
        waitForSaves(content);
    }
}
