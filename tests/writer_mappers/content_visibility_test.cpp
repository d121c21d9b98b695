// Hidden books, groups and notes: the SQL fragments, the scopes in the book and group
// queries, and the visibility table's local, pulled and acknowledged changes.
#include "data/local/mapper/writer/content_visibility_scope.h"
#include "data/local/mapper/writer/tb_book.h"
#include "data/local/mapper/writer/tb_content_visibility.h"
#include "data/local/mapper/writer/tb_group.h"
#include "data/local/mapper/writer/tb_sync.h"
#include "writer_mapper_fixture.h"

using tvlo::db::sqlArgs;
using tvlo::test::runSync;

namespace {

// Stands for a state as the server sends it. The numbers are hidden, then usn, then expunged, all
// of one type, so swapped arguments would compile: state("book", "clean", 1, 5) means hidden at
// usn 5.
ContentVisibilityEntity state(const char* type, const char* id, qint64 hidden, qint64 usn, qint64 expunged = 0) {
    ContentVisibilityEntity s;
    s.targetType = type;
    s.targetId = id;
    s.hidden = hidden;
    s.usn = usn;
    s.expunged = expunged;
    s.updatedAt = 10;
    return s;
}

class ContentVisibilityTest : public WriterMapperTest {
protected:
    TBContentVisibility visibility;
    Json vis(const char* type, const char* id) {
        return row("SELECT hidden, usn, dirty, localRevision, syncError, expunged FROM content_visibility WHERE "
                   "targetType=? AND targetId=?",
                   sqlArgs(type, id));
    }
    // Builds the row that vis() should return, in the order hidden, usn, dirty, revision, error,
    // expunged. In the tests below dirty 0 is settled, 1 waits for upload and 2 is blocked with a
    // syncError, so visRow(1, 6, 2, 1, "conflict") is a hidden target at usn 6 whose local change
    // is blocked.
    static Json visRow(qint64 hidden, qint64 usn, qint64 dirty, qint64 revision, const char* error,
                       qint64 expunged = 0) {
        return Json{{"hidden", hidden}, {"usn", usn},         {"dirty", dirty}, {"localRevision", revision},
                    {"syncError", error}, {"expunged", expunged}};
    }
};

} // namespace

// The builders only put strings together, so no database fixture is needed. The comparison is
// exact: even a changed space or alias in a fragment has to be repeated here.
TEST(ContentVisibilityQueryTest, FragmentsAreTheFixedTexts) {
    EXPECT_EQ(ContentVisibilityQuery::ownHidden("memo_note", "n.id"),
              "EXISTS (SELECT 1 FROM content_visibility cv WHERE cv.targetType='memo_note' AND cv.targetId=n.id AND "
              "cv.hidden=1 AND cv.expunged=0)");
    // The hidden flag ignores expunged visibility rows, but the error lookup has no such
    // condition. COALESCE turns a target without a row into an empty error instead of NULL.
    EXPECT_EQ(ContentVisibilityQuery::itemFields("book_group", "book_group.id"),
              "EXISTS (SELECT 1 FROM content_visibility cv WHERE cv.targetType='book_group' AND "
              "cv.targetId=book_group.id AND cv.hidden=1 AND cv.expunged=0) AS visibilityHidden, COALESCE((SELECT "
              "cv.syncError FROM content_visibility cv WHERE cv.targetType='book_group' AND "
              "cv.targetId=book_group.id),'') AS visibilitySyncError");
    // Two things must hold for a group to hide its books: the group itself is not expunged, and
    // neither is its hidden state. The scope test below covers the first with g2.
    const std::string groupHidden =
        "EXISTS (SELECT 1 FROM book_group vg WHERE vg.id=main.groupId AND vg.expunged=0 AND EXISTS (SELECT 1 FROM "
        "content_visibility cv WHERE cv.targetType='book_group' AND cv.targetId=vg.id AND cv.hidden=1 AND "
        "cv.expunged=0))";
    EXPECT_EQ(ContentVisibilityQuery::groupHidden("main"), groupHidden);
    // The fragment joins its two halves with a bare OR, so whoever negates it or combines it with
    // AND must add parentheses. Without them NOT A OR B would be read as (NOT A) OR B, which is
    // why bookCondition below wraps it.
    EXPECT_EQ(ContentVisibilityQuery::bookHidden("main"),
              "EXISTS (SELECT 1 FROM content_visibility cv WHERE cv.targetType='book' AND cv.targetId=main.id AND "
              "cv.hidden=1 AND cv.expunged=0) OR " +
                  groupHidden);
    // The book's own state and that of its group come back as separate columns, so a reader can
    // tell which of the two hides the book.
    EXPECT_EQ(ContentVisibilityQuery::bookFields(),
              "EXISTS (SELECT 1 FROM content_visibility cv WHERE cv.targetType='book' AND cv.targetId=main.id AND "
              "cv.hidden=1 AND cv.expunged=0) AS visibilityHidden, COALESCE((SELECT cv.syncError FROM "
              "content_visibility cv WHERE cv.targetType='book' AND cv.targetId=main.id),'') AS visibilitySyncError, " +
                  groupHidden + " AS groupVisibilityHidden");
    // A scope that shows everything yields 1=1, a condition that is true for each row, so a query
    // can add it with AND without a special case.
    const ContentVisibilityScope shown(true);
    const ContentVisibilityScope narrowed(false);
    EXPECT_EQ(shown.itemCondition("memo_note", "memo_note.id"), "1=1");
    EXPECT_EQ(shown.bookCondition("book"), "1=1");
    EXPECT_EQ(narrowed.itemCondition("memo_note", "memo_note.id"),
              "NOT (" + ContentVisibilityQuery::ownHidden("memo_note", "memo_note.id") + ")");
    EXPECT_EQ(narrowed.bookCondition("book"), "NOT (" + ContentVisibilityQuery::bookHidden("book") + ")");
}

TEST_F(ContentVisibilityTest, ScopesLeaveOutOwnHiddenBooksAndBooksOfHiddenLiveGroups) {
    TBBook books;
    TBGroup groups;
    for (const char* id : {"g1", "g2", "g3"}) {
        GroupEntity g;
        g.id = id;
        g.name = id;
        runSync(groups.createGroup(g));
    }
    // g2 is expunged and gets a hidden state further down. The book in it must stay visible,
    // because only a live group passes its state on.
    exec("UPDATE book_group SET expunged=1 WHERE id='g2'");
    // Each book stands for one case: hidden itself, in a hidden group, in an expunged hidden
    // group, in a plain group, and with a hidden state that has been expunged.
    const std::vector<std::pair<const char*, const char*>> shelf{
        {"own", ""}, {"inHidden", "g1"}, {"inExpungedHidden", "g2"}, {"plain", "g3"}, {"staleHide", ""}};
    qint64 sort = 0;
    for (const auto& [id, group] : shelf) {
        BookEntity b;
        b.id = id;
        b.name = id;
        b.groupId = group;
        // The rising sort fixes the order of the results, so that all[0] to all[4] below are the
        // books in the order of the shelf.
        b.sort = ++sort;
        runSync(books.createBook(b));
    }
    runSync(visibility.setHidden("book", "own", true));
    runSync(visibility.setHidden("book_group", "g1", true));
    runSync(visibility.setHidden("book_group", "g2", true));
    runSync(visibility.setHidden("book", "staleHide", true));
    exec("UPDATE content_visibility SET expunged=1 WHERE targetId='staleHide'"); // hides nothing

    BookListFilter filter;
    filter.visibility = ContentVisibilityScope(false);
    QStringList visible;
    for (const auto& b : runSync(books.findBookList(filter))) {
        visible << b.id.value();
    }
    // "own" is left out by its own state and "inHidden" by that of g1. The other three remain in
    // sort order.
    EXPECT_EQ(visible, (QStringList{"inExpungedHidden", "plain", "staleHide"}));

    filter.visibility = ContentVisibilityScope(true);
    const auto all = runSync(books.findBookList(filter));
    ASSERT_EQ(all.size(), 5);
    // The two flags are independent: "own" has only the first set and "inHidden" only the second.
    // "inExpungedHidden" shows that an expunged group does not set the group flag.
    EXPECT_TRUE(all[0].visibilityHidden);
    EXPECT_FALSE(all[0].groupVisibilityHidden);
    EXPECT_FALSE(all[1].visibilityHidden);
    EXPECT_TRUE(all[1].groupVisibilityHidden);
    EXPECT_FALSE(all[2].groupVisibilityHidden);
    BookFindOptions narrowed;
    narrowed.visibility = ContentVisibilityScope(false);
    // Looking up a single book obeys the scope as well. A hidden book that exists is answered like
    // one that does not.
    EXPECT_FALSE(runSync(books.findBook("own", false, narrowed)));
    EXPECT_TRUE(runSync(books.findBook("plain", false, narrowed)));

    GroupListFilter groupFilter;
    groupFilter.visibility = ContentVisibilityScope(false);
    const auto shownGroups = runSync(groups.findGroupList(groupFilter));
    // g1 is left out as hidden and g2 is expunged, which leaves g3.
    ASSERT_EQ(shownGroups.size(), 1);
    EXPECT_EQ(shownGroups[0].id.value(), "g3");
    EXPECT_FALSE(shownGroups[0].visibilityHidden);
    EXPECT_TRUE(shownGroups[0].visibilitySyncError.isEmpty());
    exec("UPDATE content_visibility SET dirty=2, syncError='forbidden' WHERE targetId='g1'");
    const auto g1 = runSync(groups.findGroup("g1", ContentVisibilityScope(true)));
    ASSERT_TRUE(g1);
    EXPECT_TRUE(g1->visibilityHidden);
    EXPECT_EQ(g1->visibilitySyncError, "forbidden");
}

TEST_F(ContentVisibilityTest, LocalChangesCountRevisionsAndRejectUnknownTargets) {
    runSync(visibility.setHidden("book", "b1", true));
    runSync(visibility.setHidden("book", "b1", false));
    // Both calls are counted although the second undoes the first, so the revision is 2. The row
    // stays dirty with hidden 0, because the server has yet to hear of the final value.
    EXPECT_EQ(vis("book", "b1"), visRow(0, 0, 1, 2, ""));
    exec("UPDATE content_visibility SET dirty=2, syncError='conflict'");
    // A blocked row is not offered for upload by default and appears only with the flag set.
    // hasDirty still counts it as unsettled.
    EXPECT_TRUE(runSync(visibility.pending()).isEmpty());
    EXPECT_EQ(runSync(visibility.pending(true)).size(), 1);
    EXPECT_TRUE(runSync(visibility.hasDirty()));
    runSync(visibility.setHidden("book", "b1", true));
    // A new local change lifts the block: dirty goes from 2 back to 1, the error is cleared and
    // the revision rises to 3.
    EXPECT_EQ(vis("book", "b1"), visRow(1, 0, 1, 3, ""));

    // The first pair has a kind that is not accepted, the second an accepted kind with an empty
    // id. Both must be refused with the same message.
    for (const auto& [kind, id] : std::vector<std::pair<QString, QString>>{{"memo_group", "m1"}, {"book", ""}}) {
        try {
            runSync(visibility.setHidden(kind, id, true));
            ADD_FAILURE() << kind.toStdString();
        } catch (const std::invalid_argument& e) {
            EXPECT_STREQ(e.what(), "无效的内容标识");
        }
    }
}

TEST_F(ContentVisibilityTest, PulledStatesRespectPendingLocalChanges) {
    // Clean row: the pulled state is stored.
    runSync(visibility.applyCloud(state("book", "clean", 1, 5)));
    // A pulled state arrives settled and leaves the revision at 0, since only local changes are
    // counted.
    EXPECT_EQ(vis("book", "clean"), visRow(1, 5, 0, 0, ""));
    runSync(visibility.applyCloud(state("book", "clean", 0, 4))); // older: ignored
    EXPECT_EQ(vis("book", "clean")["hidden"], 1);

    // Pending local hide at usn 5.
    runSync(visibility.setHidden("book", "p", true));
    // A local change leaves usn at 0, so the number is set by SQL to give the pulls below
    // something to be equal to or newer than.
    exec("UPDATE content_visibility SET usn=5 WHERE targetId='p'");
    runSync(visibility.applyCloud(state("book", "p", 0, 5))); // same number, other value
    EXPECT_EQ(vis("book", "p"), visRow(1, 5, 1, 1, ""));
    runSync(visibility.applyCloud(state("book", "p", 0, 6))); // newer and different: blocked
    // The user's own value survives the conflict: hidden stays 1, while usn moves on to 6 and the
    // row is blocked.
    EXPECT_EQ(vis("book", "p"), visRow(1, 6, 2, 1, "conflict"));
    runSync(visibility.applyCloud(state("book", "p", 1, 7))); // agrees: clean
    // Agreement settles even a blocked row. The pulled value equals the local one, so nothing is
    // left to upload and the error goes away.
    EXPECT_EQ(vis("book", "p"), visRow(1, 7, 0, 1, ""));
    runSync(visibility.setHidden("book", "p", false));
    runSync(visibility.applyCloud(state("book", "p", 1, 8, 1))); // expunged always wins
    // The pending unhide is lost here. The row takes over hidden 1 and expunged 1 from the pulled
    // state and is clean, while the revision keeps the 2 reached by the local change.
    EXPECT_EQ(vis("book", "p"), visRow(1, 8, 0, 2, "", 1));
}

TEST_F(ContentVisibilityTest, ReceiptsApplyOnlyToThePushedRevision) {
    runSync(visibility.setHidden("book", "b1", true));
    // The copy remembers the revision at the time of upload, here 1. acknowledge compares it with
    // the stored revision to see whether the row has changed since.
    const auto sent = *runSync(visibility.find("book", "b1"));
    runSync(visibility.acknowledge(sent, state("book", "b1", 1, 9), "forbidden"));
    // A refusal still takes over the server's usn 9, but blocks the row and keeps the reason. The
    // local value stays.
    EXPECT_EQ(vis("book", "b1"), visRow(1, 9, 2, 1, "forbidden"));

    runSync(visibility.setHidden("book", "b2", true));
    const auto sent2 = *runSync(visibility.find("book", "b2"));
    runSync(visibility.setHidden("book", "b2", false)); // changed during the upload
    runSync(visibility.acknowledge(sent2, state("book", "b2", 1, 12), "ok"));
    // The receipt belongs to revision 1 and the row is now at 2. Only usn 12 is taken over; hidden
    // stays 0 and dirty stays 1, so the newer change is still uploaded.
    EXPECT_EQ(vis("book", "b2"), visRow(0, 12, 1, 2, ""));
    const auto again = *runSync(visibility.find("book", "b2"));
    runSync(visibility.acknowledge(again, state("book", "b2", 0, 13), "ok"));
    EXPECT_EQ(vis("book", "b2"), visRow(0, 13, 0, 2, ""));
    // The same copy can be used once more because the earlier receipt left the revision at 2. The
    // status "deleted" marks the row expunged and leaves nothing pending.
    runSync(visibility.acknowledge(again, state("book", "b2", 0, 14), "deleted"));
    EXPECT_EQ(vis("book", "b2"), visRow(0, 14, 0, 2, "", 1));
}

TEST_F(ContentVisibilityTest, CursorAndAccountSyncNumberMoveOnlyForward) {
    EXPECT_EQ(runSync(visibility.cursor()), 0);
    runSync(visibility.saveCursor(20, true));
    clock.advance(100);
    runSync(visibility.saveCursor(15, false));
    // The smaller cursor and the false flag take nothing back: lastUsn stays 20 and initialized
    // stays 1. The time is that of the later call, as the clock was moved on in between.
    EXPECT_EQ(row("SELECT lastUsn, initialized, initializedAt FROM feature_sync_state WHERE "
                  "feature='contentVisibility'"),
              (Json{{"lastUsn", 20}, {"initialized", 1}, {"initializedAt", clock.nowMs()}}));

    TBSync sync;
    // The numbers leave out 13 on purpose. Starting from 10, the account number may pass 11 and 12
    // but must stop before the gap, or a change numbered 13 would be skipped by the next sync.
    for (qint64 usn : {11, 12, 14}) {
        exec("INSERT INTO content_visibility(targetType,targetId,usn) VALUES('book',?,?)",
             sqlArgs("b" + std::to_string(usn), usn));
    }
    runSync(visibility.advanceContentSyncUsn()); // lastSyncUsn 0: the first sync is still to come
    EXPECT_EQ(runSync(sync.findLastSyncUsn()), 0);
    runSync(sync.updateSyncUsn(10));
    runSync(visibility.advanceContentSyncUsn());
    EXPECT_EQ(runSync(sync.findLastSyncUsn()), 12);

    exec("DELETE FROM content_visibility");
    runSync(sync.updateSyncUsn(10));
    // Now 11 and 12 are missing right after 10, so the number cannot move at all, although higher
    // ones are present.
    for (qint64 usn : {13, 14}) {
        exec("INSERT INTO content_visibility(targetType,targetId,usn) VALUES('book',?,?)",
             sqlArgs("b" + std::to_string(usn), usn));
    }
    // Inside a transaction, on the bound executor.
    auto action = [](tvlo::db::SqlTransaction& txn) -> QCoro::Task<void> {
        // Built with the transaction, the mapper runs its statements inside it. The transaction
        // succeeds even though there is nothing to advance.
        const TBContentVisibility bound(&txn);
        co_await bound.advanceContentSyncUsn();
    };
    EXPECT_TRUE(runSync(TBBase::runTransaction(action)));
    EXPECT_EQ(runSync(sync.findLastSyncUsn()), 10);
}

TEST_F(ContentVisibilityTest, VanishedTargetsLoseTheirPendingStatesButTrashedOnesKeepThem) {
    // Both notes have deletedAt set, so only the expunged flag separates a note in the trash,
    // which can still be restored, from one that is gone.
    exec("INSERT INTO memo_note(id,title,expunged,deletedAt) VALUES('trashed','t',0,5)");
    exec("INSERT INTO memo_note(id,title,expunged,deletedAt) VALUES('expunged','t',1,5)");
    // "missing" has no note behind it at all. setHidden accepts it, since it checks the kind and
    // the id but not whether the target exists.
    for (const char* id : {"trashed", "expunged", "missing"}) {
        runSync(visibility.setHidden("memo_note", id, true));
    }
    runSync(visibility.setHidden("book", "gone", true));
    runSync(visibility.discardDeletedLocalTargets());
    EXPECT_EQ(vis("memo_note", "trashed"), visRow(1, 0, 1, 1, ""));
    // A discarded state is kept as an expunged, clean row. Its hidden value and revision stay, but
    // it hides nothing and is no longer waiting for upload.
    EXPECT_EQ(vis("memo_note", "expunged"), visRow(1, 0, 0, 1, "", 1));
    EXPECT_EQ(vis("memo_note", "missing"), visRow(1, 0, 0, 1, "", 1));
    EXPECT_EQ(vis("book", "gone")["expunged"], 1);

    runSync(visibility.replaceIdentity("memo_note", "trashed", "fresh"));
    EXPECT_FALSE(runSync(visibility.find("memo_note", "trashed")));
    // The state moves to the new id with its hidden value and counts as a further local change:
    // the revision goes from 1 to 2 and the row is still pending.
    EXPECT_EQ(vis("memo_note", "fresh"), visRow(1, 0, 1, 2, ""));
    runSync(visibility.replaceIdentity("memo_note", "none", "other")); // no row: nothing
    EXPECT_FALSE(runSync(visibility.find("memo_note", "other")));
}
