// The character trash on a real database: its rows and time left, restoring, deleting for
// good with and without a sync history, emptying (also an empty trash, and one whose
// deletions partly fail) and the book id after an identity repair.
#include "character_panel_fixture.h"
#include "data/account/account.h"
#include "data/local/mapper/writer/tb_book_character_relation.h"
#include "pages/book/characters/widgets/book_character_trash_widget.h"
#include "services/sync/sync_util.h"
#include "services/trash/trash_util.h"
#include "utils/error_zone.h"

using tvlo::test::runSync;
using tvlo::test::waitUntil;

namespace {

// Holds one trash widget per test, counts its completion callbacks in `done`, and seeds relation
// and mention rows directly in the database. The checks read the widget's list and the stored
// rows, so both sides of a deletion are covered.
class CharacterTrashTest : public CharacterPanelTest {
protected:
    std::unique_ptr<BookCharacterTrashWidget> trash;
    int done = 0;

    void TearDown() override {
        // The widget is owned here but parented to the window as well. A Qt parent deletes its
        // children, so the widget has to go while the window still stands, or this pointer would
        // be left holding a destroyed object.
        trash.reset();
        CharacterPanelTest::TearDown();
    }
    // Trashed so that `left` of the retention period remains.
    qint64 trashedWithLeft(qint64 left) { return clock.nowMs() - TrashUtil::retentionMs + left; }

    BookCharacterTrashWidget* open(const QString& bookId = QStringLiteral("b1")) {
        trash = std::make_unique<BookCharacterTrashWidget>(bookId, [this] { ++done; }, config.get());
        trash->setParent(window.get());
        trash->setGeometry(0, 0, 300, 600);
        trash->show();
        // The rows are loaded asynchronously after the widget is shown. Reading
        // deletedCharacters() before isLoading() turns false could see an unfinished list.
        EXPECT_TRUE(waitUntil([this] { return !trash->isLoading(); }));
        return trash.get();
    }
    void addRelation(const QString& id, const QString& a, const QString& b, qint64 usn) {
        BookCharacterRelationEntity r;
        r.id = id;
        r.bookId = QStringLiteral("b1");
        r.characterAId = a;
        r.characterBId = b;
        runSync(TBBookCharacterRelation().createRelation(r));
        // The row is inserted through the mapper and then given its sync state by SQL: usn 0
        // stands for a relation the server never saw, a positive usn for one it knows. That
        // difference decides whether a permanent deletion removes the row or leaves a tombstone.
        exec("UPDATE book_character_relation SET usn=?, dirty=0 WHERE id=?", tvlo::db::sqlArgs(usn, id.toStdString()));
    }
    void addMention(const QString& characterId) {
        exec("INSERT INTO book_character_mention (bookId, chapterId, characterId, mentionCount, positionsJson, "
             "contentHash, generation, updatedAt) VALUES ('b1', 'c1', ?, 2, '[]', '', 1, 0)",
             tvlo::db::sqlArgs(characterId.toStdString()));
    }
    // The query has to name its result column n, since that is the key read from the row.
    qint64 count(const char* sql) { return intOf(row(sql), "n"); }
    QStringList listedIds() {
        QStringList ids;
        for (const BookCharacterEntity& c : trash->deletedCharacters()) ids << c.id.value();
        return ids;
    }
};

TEST_F(CharacterTrashTest, RowsTellTheSummaryAndTheTimeLeft) {
    constexpr qint64 minute = 60'000;
    constexpr qint64 hour = 60 * minute;
    struct Case {
        const char* id;
        qint64 left;
        const char* summary;
        QString lines;
    };
    // The time left is cut down to the largest whole unit: 2 days 5 hours reads as 2 days, 23
    // hours 50 minutes as 23 hours, and 30 seconds as 0 minutes rather than expired. Only a
    // negative remainder reads as expired. A summary of blanks counts as no summary.
    const Case cases[] = {
        {"d2", 2 * TrashUtil::dayMs + 5 * hour, "出身寒门", "出身寒门|剩余保留时间: 2天"},
        {"h23", 23 * hour + 50 * minute, "   ", "暂无简介|剩余保留时间: 23小时"},
        {"m59", 59 * minute, "", "暂无简介|剩余保留时间: 59分钟"},
        {"s30", 30'000, "", "暂无简介|剩余保留时间: 0分钟"},
        {"gone", -1, "", "暂无简介|剩余保留时间: 已过期"},
    };
    qint64 sort = 0;
    for (const Case& c : cases) {
        addCharacter({c.id, QStringLiteral("角色"), "", ++sort, "[]", "[]", QString::fromUtf8(c.summary), "",
                      trashedWithLeft(c.left)});
    }
    // Neither of these may be listed: the first is not deleted, and the second is deleted but
    // belongs to b2.
    addCharacter({"live", "活着的", "", ++sort});
    addCharacter({"other", "别的书", "", ++sort, "[]", "[]", "", "", 1, 0, QStringLiteral("b2")});
    open();
    EXPECT_EQ(listedIds(), (QStringList{"d2", "h23", "m59", "s30", "gone"}));
    for (int i = 0; i < int(std::size(cases)); ++i) {
        // The first line is dropped, leaving the summary and the time left to be joined and
        // compared.
        const QStringList lines = BookCharacterTrashWidget::linesOf(trash->deletedCharacters().at(i));
        EXPECT_EQ(lines.mid(1).join('|'), cases[i].lines) << cases[i].id;
    }
}

TEST_F(CharacterTrashTest, RestoringBringsTheCharacterBackUnderUngroupedWhenItsGroupWent) {
    addCharacter({"a", "甲", "g-deleted", 1, "[]", "[]", "", "", 1'690'000'000'000});
    open();
    // Moves the clock past the load, so the updatedAt check below proves that the restore stamped
    // its own time.
    clock.advance(1'000);
    runSync(trash->_restore(trash->deletedCharacters().first()));
    EXPECT_TRUE(trash->deletedCharacters().isEmpty());
    const Json r = characterRow("a");
    EXPECT_EQ(intOf(r, "deletedAt"), 0);
    EXPECT_EQ(intOf(r, "dirty"), 1);
    EXPECT_EQ(intOf(r, "updatedAt"), clock.nowMs());
    // Status 2 marks the mention statistics as stale: a character that returns to the roster makes
    // the earlier counts incomplete.
    EXPECT_EQ(scanStatus(), 2);
    EXPECT_EQ(changedBooks, QStringList{"b1"});
}

TEST_F(CharacterTrashTest, DeletingForGoodRemovesANeverSyncedOneAndTombstonesASyncedOne) {
    addCharacter({"local", "本地", "", 1, "[]", "[]", "", "o1", 1'690'000'000'000});
    // The last number is the usn. With 9 this character must survive as a tombstone, while the one
    // above has none and its row is removed outright.
    addCharacter({"synced", "已同步", "", 2, "[]", "[]", "", "o2", 1'690'000'000'000, 9});
    addCharacter({"friend", "朋友", "", 3});
    addOutline("o2", "已同步的小传", 5);
    addRelation("r-local", "local", "friend", 0);
    addRelation("r-synced", "friend", "synced", 4);
    addMention("local");
    addMention("synced");
    open();
    clock.advance(10'000);
    // Iterates over a copy, because each confirmed deletion changes the widget's own list during
    // the loop.
    for (const BookCharacterEntity& c : QList<BookCharacterEntity>(trash->deletedCharacters())) {
        trash->_confirmHardDelete(c);
        settle();
        EXPECT_EQ(topDialogTexts().mid(0, 2),
                  (QStringList{"彻底删除角色", "彻底删除后无法恢复，绑定的角色设定大纲仍会保留。"}));
        const int before = int(changedBooks.size());
        ASSERT_TRUE(pressInTopDialog(QStringLiteral("confirmButton")));
        // Waits for both effects, the change notice and the list without this character, so the
        // next round starts from a settled widget.
        ASSERT_TRUE(waitUntil([&] { return changedBooks.size() > before && !listedIds().contains(c.id.value()); }));
    }
    EXPECT_TRUE(characterRow("local").is_null());
    EXPECT_TRUE(row("SELECT * FROM book_character_relation WHERE id='r-local'").is_null());
    const Json synced = characterRow("synced");
    EXPECT_EQ(intOf(synced, "expunged"), 1);
    EXPECT_EQ(intOf(synced, "dirty"), 1);
    EXPECT_EQ(intOf(synced, "updatedAt"), clock.nowMs());
    // The tombstone's deletedAt moves from the time of trashing to the time of the permanent
    // deletion, ten seconds after the widget was opened.
    EXPECT_EQ(intOf(synced, "deletedAt"), clock.nowMs());
    EXPECT_EQ(intOf(row("SELECT * FROM book_character_relation WHERE id='r-synced'"), "expunged"), 1);
    // Mentions go in both cases, also for the character whose row stays as a tombstone.
    EXPECT_EQ(count("SELECT COUNT(*) n FROM book_character_mention"), 0);
    // The bound outline stays.
    EXPECT_EQ(intOf(row("SELECT * FROM book_chapter WHERE id='o2'"), "deletedAt"), 0);
    EXPECT_TRUE(trash->deletedCharacters().isEmpty());
    EXPECT_EQ(trash->emptyText(), QStringLiteral("角色回收站为空"));
}

TEST_F(CharacterTrashTest, EmptyingAnEmptyTrashStillTellsTheOtherViews) {
    open();
    EXPECT_EQ(trash->emptyText(), QStringLiteral("角色回收站为空"));
    trash->_showCleanTrashDialog();
    settle();
    EXPECT_EQ(topDialogTexts().mid(0, 2),
              (QStringList{"清空角色回收站", "清空角色回收站后，所有角色都将无法恢复，是否确认清空？"}));
    ASSERT_TRUE(pressInTopDialog(QStringLiteral("confirmButton")));
    EXPECT_TRUE(waitForToast(QStringLiteral("清空成功")));
    // Even with nothing deleted, the book is marked stale and one change notice is sent, so other
    // views refresh.
    EXPECT_EQ(scanStatus(), 2);
    EXPECT_EQ(changedBooks, QStringList{"b1"});
}

TEST_F(CharacterTrashTest, EmptyingCountsTheDeletionsThatFailed) {
    addCharacter({"a", "甲", "", 1, "[]", "[]", "", "", 1'690'000'000'000});
    addCharacter({"stuck", "删不掉", "", 2, "[]", "[]", "", "", 1'690'000'000'000});
    addCharacter({"c", "丙", "", 3, "[]", "[]", "", "", 1'690'000'000'000, 3});
    // The trigger blocks real DELETE statements on this one row. "stuck" has no usn, so its
    // deletion needs a DELETE and fails; "c" has usn 3 and becomes a tombstone through an update,
    // which the trigger does not touch.
    exec("CREATE TRIGGER keep_stuck BEFORE DELETE ON book_character WHEN OLD.id='stuck' "
         "BEGIN SELECT RAISE(ABORT, 'kept'); END");
    open();
    // Started without being awaited; the toast is what tells the test that the run is over.
    ErrorZone::spawn(trash->_cleanTrash());
    EXPECT_TRUE(waitForToast(QStringLiteral("有1个角色未能删除，请稍后重试")));
    EXPECT_FALSE(seenToasts.contains(QStringLiteral("清空成功")));
    // The others went regardless; the failed one is listed again.
    EXPECT_TRUE(characterRow("a").is_null());
    EXPECT_EQ(intOf(characterRow("c"), "expunged"), 1);
    EXPECT_EQ(listedIds(), QStringList{"stuck"});
}

TEST_F(CharacterTrashTest, AfterABookIdRepairItWorksUnderTheNewId) {
    UserEntity writer;
    writer.userId = 7;
    Account::instance().setSignedIn(writer, QStringLiteral("t7"));
    // The remembered repairs outlive a single widget, so they are cleared before the test and
    // again at its end to keep them out of other tests.
    SyncUtil::_forgetIdentityRepairs();
    addCharacter({"a", "甲", "", 1, "[]", "[]", "", "", 1'690'000'000'000, 0, QStringLiteral("b1-new")});
    SyncIdentityRepairResult repair;
    repair.replacements[QStringLiteral("book")].insert(QStringLiteral("b1"), QStringLiteral("b1-new"));
    SyncUtil::_rememberIdentityRepair(repair);
    // Opened with the old id on purpose: the widget has to translate it through the remembered
    // repair before it loads, since the character is stored under b1-new only.
    open(QStringLiteral("b1"));
    EXPECT_EQ(trash->bookId(), QStringLiteral("b1-new"));
    ASSERT_EQ(listedIds(), QStringList{"a"});
    runSync(trash->_restore(trash->deletedCharacters().first()));
    // The restore reports and marks the book under the repaired id, not under the one the widget
    // was opened with.
    EXPECT_EQ(changedBooks, QStringList{"b1-new"});
    EXPECT_EQ(scanStatus(QStringLiteral("b1-new")), 2);
    SyncUtil::_forgetIdentityRepairs();
}

} // namespace
