// Books and bookshelf groups on a real writing database.
#include "data/local/mapper/writer/tb_book.h"
#include "data/local/mapper/writer/tb_chapter.h"
#include "data/local/mapper/writer/tb_group.h"
#include "data/local/mapper/writer/tb_volume.h"
#include "writer_mapper_fixture.h"

using tvlo::db::sqlArgs;
using tvlo::test::runSync;

namespace {

// Fills just the fields the tests compare; dirty, usn and the timestamps are left to the entity's
// defaults and the mapper.
BookEntity makeBook(const QString& id, const QString& groupId = QString(), qint64 sort = 1) {
    BookEntity b;
    b.id = id;
    b.name = QStringLiteral("书") + id;
    b.groupId = groupId;
    b.sort = sort;
    return b;
}

// A usn above 0 stands for a group that has already been synced, which changes how a hard delete
// treats it.
GroupEntity makeGroup(const QString& id, qint64 sort = 1, qint64 usn = 0) {
    GroupEntity g;
    g.id = id;
    g.name = QStringLiteral("组") + id;
    g.sort = sort;
    g.usn = usn;
    return g;
}

// The type decides where a row is counted and listed: 0 is a chapter, while 1, 2 and 3 all appear
// as outline items in these tests.
ChapterEntity makeChapter(const QString& id, const QString& bookId, qint64 type, qint64 words) {
    ChapterEntity c;
    c.id = id;
    c.bookId = bookId;
    c.title = id;
    c.type = type;
    c.wordCount = words;
    return c;
}

VolumeEntity makeVolume(const QString& id, const QString& bookId) {
    VolumeEntity v;
    v.id = id;
    v.bookId = bookId;
    v.title = id;
    return v;
}

// Keeps the order of the query, so comparing the result checks sorting as well as membership.
QStringList ids(const QList<BookEntity>& books) {
    QStringList out;
    for (const auto& b : books) {
        out << b.id.value();
    }
    return out;
}

class BookGroupTest : public WriterMapperTest {
protected:
    TBBook books;
    TBGroup groups;
    TBChapter chapters;
    TBVolume volumes;

    // Takes a copy, so temporaries can be passed in; whatever the mapper changes in the entity is
    // not seen by the test.
    void addBook(BookEntity b) { runSync(books.createBook(b)); }
    void addGroup(GroupEntity g) { runSync(groups.createGroup(g)); }
};

} // namespace

TEST_F(BookGroupTest, TotalsCountLiveRowsAndTypeThreeIsAnOutlineItem) {
    addBook(makeBook("b1", "", 1));
    addBook(makeBook("b2", "", 2));
    for (auto v : {makeVolume("v1", "b1"), makeVolume("v2", "b1")}) {
        runSync(volumes.createVolume(v));
    }
    runSync(volumes.softDeleteVolume("v2"));
    // With c2 deleted below, one chapter of 100 words is left, and the outline has two items with
    // 7 + 3 = 10 words.
    for (auto c : {makeChapter("c1", "b1", 0, 100), makeChapter("c2", "b1", 0, 50), makeChapter("o1", "b1", 3, 7),
                   makeChapter("o2", "b1", 1, 3)}) {
        runSync(chapters.createChapter(c));
    }
    runSync(chapters.softDeleteChapter("c2"));

    const auto list = runSync(books.findBookList());
    ASSERT_EQ(ids(list), (QStringList{"b1", "b2"}));
    const BookEntity& b1 = list[0];
    EXPECT_EQ(b1.volumeCount, 1);
    EXPECT_EQ(b1.chapterCount, 1);
    EXPECT_EQ(b1.outlineCount, 2);
    EXPECT_EQ(b1.chapterWordCount, 100);
    EXPECT_EQ(b1.outlineWordCount, 10);
    const BookEntity& b2 = list[1];
    // A book without volumes or chapters must stay in the list with zero totals.
    EXPECT_EQ(b2.volumeCount + b2.chapterCount + b2.outlineCount + b2.chapterWordCount + b2.outlineWordCount, 0);

    // The same totals for a single book, and they take part in the unchanged-update check.
    auto one = runSync(books.findBook("b1"));
    ASSERT_TRUE(one);
    EXPECT_EQ(one->outlineWordCount, 10);
    // Nothing differs from the stored book, totals included, so no row is written; the dirty flag
    // checked next is still the one set on creation.
    EXPECT_EQ(runSync(books.updateBook(*one)), 0);
    EXPECT_EQ(row("SELECT dirty, updatedAt FROM book WHERE id='b1'"),
              (Json{{"dirty", 1}, {"updatedAt", clock.nowMs()}}));
    exec("UPDATE book SET dirty=0 WHERE id='b1'");
    one->volumeCount = 0; // a stale total is a difference
    EXPECT_GT(runSync(books.updateBook(*one)), 0);
}

TEST_F(BookGroupTest, CatalogueLoadsLooseChaptersVolumesWithTheirChaptersAndOutline) {
    addBook(makeBook("b1"));
    auto v = makeVolume("v1", "b1");
    runSync(volumes.createVolume(v));
    // No volumeId, so it belongs in the book's own chapterList; c2 goes under v1, and o1, by its
    // type, into outlineList.
    auto loose = makeChapter("c1", "b1", 0, 1);
    auto inVolume = makeChapter("c2", "b1", 0, 1);
    inVolume.volumeId = "v1";
    inVolume.content = "正文";
    auto outline = makeChapter("o1", "b1", 2, 1);
    for (auto* c : {&loose, &inVolume, &outline}) {
        runSync(chapters.createChapter(*c));
    }
    BookFindOptions options;
    // Asks for the chapter text too, which the check on c2's content relies on.
    options.containsContent = true;
    const auto book = runSync(books.findBook("b1", true, options));
    ASSERT_TRUE(book);
    ASSERT_EQ(book->chapterList.size(), 1);
    EXPECT_EQ(book->chapterList[0].id.value(), "c1");
    ASSERT_EQ(book->volumeList.size(), 1);
    ASSERT_EQ(book->volumeList[0].chapterList.size(), 1);
    EXPECT_EQ(book->volumeList[0].chapterList[0].content, "正文");
    ASSERT_EQ(book->outlineList.size(), 1);
    EXPECT_EQ(book->outlineList[0].id.value(), "o1");
}

TEST_F(BookGroupTest, TopLevelListWithOrphanedGroupsCoversMissingAndExpungedGroups) {
    addGroup(makeGroup("g1"));
    addGroup(makeGroup("g2", 2, 5));
    // The row of g2 remains in the table, so the query must look at its expunged flag and not just
    // at whether the group exists.
    runSync(groups.hardDeleteGroup("g2", false));  // synced: stays expunged
    addBook(makeBook("top", "", 1));
    addBook(makeBook("inLive", "g1", 2));
    addBook(makeBook("inMissing", "gone", 3));
    // A book bound to the expunged group (a pull could leave one there).
    addBook(makeBook("inExpunged", "g2", 4));

    BookListFilter filter;
    filter.groupId = QString("");
    EXPECT_EQ(ids(runSync(books.findBookList(filter))), (QStringList{"top"}));
    filter.includeOrphanedGroups = true;
    // inLive stays out because g1 is live. The other two have no usable group, and the result
    // still follows sort: 1, 3, 4.
    EXPECT_EQ(ids(runSync(books.findBookList(filter))), (QStringList{"top", "inMissing", "inExpunged"}));
    BookListFilter inGroup;
    inGroup.groupId = QString("g1");
    EXPECT_EQ(ids(runSync(books.findBookList(inGroup))), (QStringList{"inLive"}));

    // Moves inMissing and inExpunged to the top level; together with "top" that makes the three
    // books counted next.
    EXPECT_EQ(runSync(books.repairOrphanedGroupBindings()), 2);
    EXPECT_EQ(count("SELECT COUNT(*) FROM book WHERE groupId=''"), 3);
}

TEST_F(BookGroupTest, TrashAndRestoreEndAtTheTopLevel) {
    addGroup(makeGroup("g1"));
    addBook(makeBook("b1", "g1", 9));
    // Cleared so that the dirty flag seen later can only come from the trashing.
    exec("UPDATE book SET dirty=0");
    // Moves time on, so deletedAt is told apart from the time of creation.
    clock.advance(1000);
    EXPECT_EQ(runSync(books.softDeleteBook("b1")), 1);
    EXPECT_EQ(row("SELECT groupId, dirty, deletedAt FROM book WHERE id='b1'"),
              (Json{{"groupId", ""}, {"dirty", 1}, {"deletedAt", clock.nowMs()}}));
    BookListFilter trashed;
    trashed.isDeleted = true;
    EXPECT_EQ(ids(runSync(books.findBookList(trashed))), (QStringList{"b1"}));
    // A trashed top-level book still counts for the top-level maximum.
    EXPECT_EQ(runSync(books.getBookMaxSort("")), 9);
    // Trashing has already cut the tie to g1, so the restored book does not return to its old
    // group.
    EXPECT_EQ(runSync(books.restoreBook("b1")), 1);
    EXPECT_EQ(row("SELECT groupId, deletedAt FROM book WHERE id='b1'"), (Json{{"groupId", ""}, {"deletedAt", 0}}));
}

TEST_F(BookGroupTest, QuickInputPhrasesKeepEmptyPiecesButBlankTextIsNone) {
    addBook(makeBook("b1"));
    EXPECT_EQ(runSync(books.updateBookQuickInputList("b1", {"a", "b", ""})), 1);
    // Pieces are joined with ";", and the trailing separator is what preserves the empty last
    // phrase: "a;b;" splits back into three pieces.
    EXPECT_EQ(row("SELECT quickInput FROM book WHERE id='b1'")["quickInput"], "a;b;");
    EXPECT_EQ(runSync(books.findBookQuickInputList("b1")), (QStringList{"a", "b", ""}));
    // A plain split would give one phrase made of spaces; blank text has to count as no phrases at
    // all.
    exec("UPDATE book SET quickInput='   ' WHERE id='b1'");
    EXPECT_TRUE(runSync(books.findBookQuickInputList("b1")).isEmpty());
    EXPECT_TRUE(runSync(books.findBookQuickInputList("missing")).isEmpty());
}

TEST_F(BookGroupTest, ColumnUpdatesWriteOnlyTheirColumns) {
    addBook(makeBook("b1"));
    // A pull changed the name meanwhile; moving the book to a group must not undo it.
    exec("UPDATE book SET name='云端书名', dirty=0");
    clock.advance(500);
    // No group g1 exists in this test: the update writes the id and sort as given without looking
    // the group up.
    EXPECT_EQ(runSync(books.updateBookGroup("b1", "g1", 4)), 1);
    EXPECT_EQ(runSync(books.updateBookRecentChapterId("b1", "c9")), 1);
    EXPECT_EQ(runSync(books.updateMindMapMarkerJson("b1", "[]")), 1);
    // The pulled name survives because the three updates name their columns instead of writing a
    // whole entity back. They also mark the row dirty and stamp it with the moved clock.
    EXPECT_EQ(row("SELECT name, groupId, sort, recentChapterId, mindMapMarkerJson, dirty, updatedAt FROM book"),
              (Json{{"name", "云端书名"},
                    {"groupId", "g1"},
                    {"sort", 4},
                    {"recentChapterId", "c9"},
                    {"mindMapMarkerJson", "[]"},
                    {"dirty", 1},
                    {"updatedAt", clock.nowMs()}}));
    // An unknown id is no error, just zero rows changed.
    EXPECT_EQ(runSync(books.updateBookName("missing", "x")), 0);
}

TEST_F(BookGroupTest, DeletingGroupsUngroupsLiveBooks) {
    addGroup(makeGroup("local"));
    addGroup(makeGroup("synced", 2, 7));
    addBook(makeBook("b1", "local"));
    addBook(makeBook("b2", "synced"));
    // Both tables start clean, so each dirty flag below is the work of a delete.
    exec("UPDATE book SET dirty=0");
    exec("UPDATE book_group SET dirty=0");

    // This group has usn 0 and its row disappears entirely; its book moves to the top level and
    // becomes dirty, as the book itself has changed.
    EXPECT_EQ(runSync(groups.hardDeleteGroup("local", true)), 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM book_group WHERE id='local'"), 0);
    EXPECT_EQ(row("SELECT groupId, dirty FROM book WHERE id='b1'"), (Json{{"groupId", ""}, {"dirty", 1}}));

    // A synced group leaves a dirty, expunged row behind, which has to stay until the deletion is
    // acknowledged.
    EXPECT_EQ(runSync(groups.hardDeleteGroup("synced", false)), 1);
    EXPECT_EQ(row("SELECT expunged, dirty FROM book_group WHERE id='synced'"), (Json{{"expunged", 1}, {"dirty", 1}}));
    EXPECT_EQ(row("SELECT groupId FROM book WHERE id='b2'")["groupId"], "");
    // The acknowledgement of the unchanged expunged group removes it.
    auto pushed = runSync(groups.findGroup("synced"));
    ASSERT_TRUE(pushed);
    runSync(groups.acknowledgeSync(*pushed, 8));
    EXPECT_EQ(count("SELECT COUNT(*) FROM book_group"), 0);
}

TEST_F(BookGroupTest, PulledRowsFollowTheSyncRules) {
    // An expunged group that does not exist here still clears its id from local books.
    addBook(makeBook("b1", "remote"));
    // No group row is ever created for this id, so clearing the book cannot depend on finding one.
    auto gone = makeGroup("remote", 1, 3);
    gone.expunged = 1;
    runSync(groups.applySyncGroup(gone));
    EXPECT_EQ(row("SELECT groupId FROM book WHERE id='b1'")["groupId"], "");

    // A local dirty book with a usn not older than the pulled one stays.
    exec("UPDATE book SET usn=5, name='本地'");
    auto pulled = makeBook("b1");
    // Equal to the local usn, so the dirty local row wins. With 6 below, the pulled book is newer:
    // it replaces the local name and clears dirty.
    pulled.usn = 5;
    pulled.name = QStringLiteral("云端");
    runSync(books.applySyncBook(pulled));
    EXPECT_EQ(row("SELECT name FROM book")["name"], "本地");
    pulled.usn = 6;
    runSync(books.applySyncBook(pulled));
    EXPECT_EQ(row("SELECT name, dirty, usn FROM book"), (Json{{"name", "云端"}, {"dirty", 0}, {"usn", 6}}));
    // A new pulled book is created clean; an expunged one removes the local row.
    auto fresh = makeBook("b2");
    fresh.usn = 9;
    runSync(books.applySyncBook(fresh));
    EXPECT_EQ(row("SELECT dirty FROM book WHERE id='b2'")["dirty"], 0);
    fresh.expunged = 1;
    runSync(books.applySyncBook(fresh));
    EXPECT_EQ(count("SELECT COUNT(*) FROM book WHERE id='b2'"), 0);

    // An acknowledgement of a copy edited again keeps the row dirty and raises usn.
    auto sent = *runSync(books.findBook("b1"));
    runSync(books.updateBookName("b1", "再改"));
    runSync(books.acknowledgeSync(sent, 11));
    EXPECT_EQ(row("SELECT usn, dirty FROM book WHERE id='b1'"), (Json{{"usn", 11}, {"dirty", 1}}));
}

TEST_F(BookGroupTest, MaximaOnAnEmptyShelfAreZeroAndCountTopLevelRows) {
    // With no rows to take a maximum from, the result must be 0.
    EXPECT_EQ(runSync(books.getBookMaxSort("g1")), 0);
    EXPECT_EQ(runSync(groups.getZeroGroupBookAndGroupSort()), 0);
    addGroup(makeGroup("g1", 3));
    addBook(makeBook("b1", "", 5));
    addBook(makeBook("b2", "g1", 8));
    // The maximum spans top-level books and groups together: g1 has 3 and b1 has 5. b2 has 8 but
    // sits inside g1, so it counts only for that group's own maximum.
    EXPECT_EQ(runSync(groups.getZeroGroupBookAndGroupSort()), 5);
    EXPECT_EQ(runSync(books.getBookMaxSort("g1")), 8);
    EXPECT_EQ(runSync(books.getTotalRow(true)), 2);
    EXPECT_EQ(runSync(groups.getTotalRow(false)), 0);
}
