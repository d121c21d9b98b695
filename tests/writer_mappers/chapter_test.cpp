// Volumes, chapters, conflict copies and history snapshots on a real writing database.
#include "data/local/mapper/writer/tb_chapter.h"
#include "data/local/mapper/writer/tb_chapter_conflict.h"
#include "data/local/mapper/writer/tb_chapter_history.h"
#include "data/local/mapper/writer/tb_volume.h"
#include "writer_mapper_fixture.h"

using tvlo::db::sqlArgs;
using tvlo::test::runSync;

namespace {

// The id is woven into title and text, so tests can predict both: id "1" gives the text "正文1" and
// id "o" the title "第o章". Fields not set here keep the entity's defaults, and the book is "b1" in
// each case.
ChapterEntity makeChapter(const QString& id, qint64 type = 0, qint64 sort = 1) {
    ChapterEntity c;
    c.id = id;
    c.bookId = "b1";
    c.title = QStringLiteral("第") + id + QStringLiteral("章");
    c.content = QStringLiteral("正文") + id;
    c.type = type;
    c.sort = sort;
    return c;
}

class ChapterTest : public WriterMapperTest {
protected:
    TBChapter chapters;

    // n chapters c1..cn of book b1, loose, type 0, sort = number.
    void fillChapters(int n) {
        // The rows come from one recursive statement, past the mapper, so no create rule touches
        // them: dirty is 0 and both times are 1. The bound number ends the recursion. The first
        // SELECT yields row 1 before the limit is looked at, so n must be at least 1. The save
        // test below relies on title 't1', caret -1 and sort 1 of the first row.
        exec("WITH RECURSIVE k(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM k WHERE i<?) "
             "INSERT INTO book_chapter(id,bookId,volumeId,title,content,lastInputPosition,wordCount,type,sort,usn,"
             "conflict,dirty,expunged,createdAt,updatedAt,deletedAt) "
             "SELECT 'c'||i,'b1','','t'||i,'x',-1,1,0,i,0,0,0,0,1,1,0 FROM k",
             sqlArgs(n));
    }
};

} // namespace

TEST_F(ChapterTest, ListsReadEveryMatchingRowAcrossPagesInSortOrder) {
    fillChapters(10000);
    auto all = runSync(chapters.findChapterList());
    ASSERT_EQ(all.size(), 10000);
    // First and last row together show that sort decides the order, as a number. Ordered by id as
    // text, c9999 would come last instead of c10000.
    EXPECT_EQ(all.front().id.value(), "c1");
    EXPECT_EQ(all.back().id.value(), "c10000");
    EXPECT_TRUE(all.front().content.isEmpty()); // read without the text

    // Type 3 is what the isOutline filter picks out below. Sort 10001 puts the row behind the
    // 10000 others, and content is left out of the insert.
    exec("INSERT INTO book_chapter(id,bookId,volumeId,title,type,sort,deletedAt,expunged,dirty,conflict) "
         "VALUES('o1','b1','','大纲',3,10001,0,0,0,0)");
    all = runSync(chapters.findChapterList());
    ASSERT_EQ(all.size(), 10001);
    QSet<QString> seen;
    // The set folds equal ids together, so it reaches 10001 entries only if each row of the list
    // has its own id.
    for (const auto& c : all) {
        seen.insert(c.id.value());
    }
    EXPECT_EQ(seen.size(), 10001); // no row read twice across the page border

    // isOutline has three states. Unset, as in the calls above, it returned all 10001 rows; true
    // keeps only the type 3 row; false leaves that row out and gives 10000.
    ChapterListFilter outline;
    outline.isOutline = true;
    outline.containsContent = true;
    auto items = runSync(chapters.findChapterList(outline));
    ASSERT_EQ(items.size(), 1);
    EXPECT_EQ(items[0].id.value(), "o1");
    outline.isOutline = false;
    outline.containsContent = false;
    EXPECT_EQ(runSync(chapters.findChapterList(outline)).size(), 10000);
}

TEST_F(ChapterTest, CreatingFollowsTheCreateRuleAndHandsTheStoredRowBack) {
    struct Case {
        const char* name;
        bool isSyncData;
        bool isMergeData;
        qint64 dirty;
        bool stampedNow;
    };
    // Two rules are crossed here. Only a record written here gets the current time, while merged
    // and pulled ones keep their own times. Only a pulled record is stored as clean, since the
    // other two still have to be uploaded.
    const Case cases[] = {
        {"written here", false, false, 1, true},
        {"moved in from the signed-out file", false, true, 1, false},
        {"pulled from the server", true, false, 0, false},
    };
    int n = 0;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        ChapterEntity c = makeChapter(QString::number(++n));
        // The emoji lies outside the basic plane and takes two UTF-16 units, so the size checked
        // at the end is 20000 + 2 = 20002. A store that cut the long text or split the pair would
        // fail there.
        c.content = QString(20'000, u'字') + QStringLiteral("😀");
        c.createdAt = 11;
        c.updatedAt = 12;
        // No case expects 7, so the dirty value checked after the call must have been set by
        // createChapter. The times 11 and 12 do the same job: they survive only where the rule
        // keeps the caller's times.
        c.dirty = 7;
        runSync(chapters.createChapter(c, k.isSyncData, k.isMergeData));
        EXPECT_EQ(c.dirty, k.dirty);
        // createChapter writes the stamps into the caller's record. Comparing them with the clock
        // afterwards works because the test clock stands still during the call.
        EXPECT_EQ(c.createdAt, k.stampedNow ? clock.nowMs() : 11);
        EXPECT_EQ(c.updatedAt, k.stampedNow ? clock.nowMs() : 12);
        const std::optional<ChapterEntity> stored = runSync(chapters.findChapter(c.id.value()));
        ASSERT_TRUE(stored);
        // The caller's record is the row as stored, text and all.
        EXPECT_EQ(stored->toJson(), c.toJson());
        EXPECT_EQ(stored->content.size(), 20'002);
    }
}

TEST_F(ChapterTest, UpdateSkipsEqualRowsAndAnswersFalseWhenTheChapterIsGone) {
    auto c = makeChapter("1");
    runSync(chapters.createChapter(c));
    // Creating the chapter left it dirty. Clearing the flag by SQL makes an unwanted write
    // visible, because it would set dirty back to 1.
    exec("UPDATE book_chapter SET dirty=0");
    auto stored = *runSync(chapters.findChapter("1"));
    // With the clock moved on, a needless stamp would differ from c.updatedAt. The equal row must
    // keep both its old time and dirty 0.
    clock.advance(1000);
    EXPECT_FALSE(runSync(chapters.updateChapter(stored, false, true)));
    EXPECT_EQ(row("SELECT dirty, updatedAt FROM book_chapter"), (Json{{"dirty", 0}, {"updatedAt", c.updatedAt}}));

    // Without containsContent a changed text is not written, while the title is.
    stored.content = "新正文";
    stored.title = "新标题";
    // The call leaves out the third argument, so the title is written and the stored text stays
    // "正文1", although the record in memory already holds the new one.
    EXPECT_TRUE(runSync(chapters.updateChapter(stored)));
    EXPECT_EQ(row("SELECT title, content, dirty, updatedAt FROM book_chapter"),
              (Json{{"title", "新标题"}, {"content", "正文1"}, {"dirty", 1}, {"updatedAt", clock.nowMs()}}));
    // bookId and createdAt never change.
    stored.bookId = "other";
    stored.createdAt = 5;
    // The changed text gives the update something to write. It returns true, so the unchanged
    // bookId and createdAt are the result of a real write and not of a skipped one.
    stored.content = "再改";
    EXPECT_TRUE(runSync(chapters.updateChapter(stored, false, true)));
    EXPECT_EQ(row("SELECT bookId, createdAt, content FROM book_chapter"),
              (Json{{"bookId", "b1"}, {"createdAt", c.createdAt}, {"content", "再改"}}));

    // A save into a chapter deleted meanwhile is not a success.
    runSync(chapters.deleteChapterFromDB("1"));
    // A new title rules out the other reason for false: the record is no longer equal to what was
    // last stored, so the answer can only come from the missing row.
    stored.title = "丢失";
    EXPECT_FALSE(runSync(chapters.updateChapter(stored, false, true)));
}

TEST_F(ChapterTest, MaxSortTrashAndPermanentDeletion) {
    // With no chapters in the book the highest sort is 0, not an error or an empty value.
    EXPECT_EQ(runSync(chapters.getChapterMaxSort("b1", "", false)), 0);
    auto a = makeChapter("a", 0, 3);
    auto b = makeChapter("b", 0, 7);
    // Type 2 and the highest sort set this row apart. The last argument of getChapterMaxSort
    // decides whether it counts: 7 without it, 20 with it.
    auto o = makeChapter("o", 2, 20);
    // Pointers are used so that createChapter fills in a, b and o themselves and not copies of
    // them.
    for (auto* c : {&a, &b, &o}) {
        runSync(chapters.createChapter(*c));
    }
    runSync(chapters.softDeleteChapter("b"));
    EXPECT_EQ(runSync(chapters.getChapterMaxSort("b1", "", false)), 7); // trashed still counts
    EXPECT_EQ(runSync(chapters.getChapterMaxSort("b1", "", true)), 20);
    ChapterListFilter trash;
    trash.isDeleted = true;
    EXPECT_EQ(runSync(chapters.findChapterList(trash)).size(), 1);
    EXPECT_EQ(runSync(chapters.restoreChapter("b")), 1);
    EXPECT_EQ(row("SELECT deletedAt FROM book_chapter WHERE id='b'")["deletedAt"], 0);

    // The flag chooses between two kinds of deletion. With true the row leaves the table; with
    // false it stays, marked expunged and dirty, so that the deletion can still be uploaded.
    EXPECT_EQ(runSync(chapters.hardDeleteChapter("a", true)), 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM book_chapter WHERE id='a'"), 0);
    EXPECT_EQ(runSync(chapters.hardDeleteChapter("b", false)), 1);
    EXPECT_EQ(row("SELECT expunged, dirty FROM book_chapter WHERE id='b'"), (Json{{"expunged", 1}, {"dirty", 1}}));
    // The two rows counted are b, which is expunged but still stored, and o. Chapter a is gone
    // from the table.
    EXPECT_EQ(runSync(chapters.getTotalRow(QString(""), false, true)), 2);
    EXPECT_EQ(runSync(chapters.softDeleteChapter("missing")), 0);

    // Column moves write only their columns.
    EXPECT_EQ(runSync(chapters.updateChapterVolume("o", "v1", 2)), 1);
    EXPECT_EQ(runSync(chapters.updateChapterType("o", 4)), 1);
    // Volume and sort come from the first call and type from the second. The title shows that
    // columns outside the two moves keep their values.
    EXPECT_EQ(row("SELECT volumeId, sort, type, title FROM book_chapter WHERE id='o'"),
              (Json{{"volumeId", "v1"}, {"sort", 2}, {"type", 4}, {"title", "第o章"}}));
}

TEST_F(ChapterTest, ConflictCopiesLiveInTheirOwnTable) {
    TBChapterConflict conflicts;
    auto local = makeChapter("1");
    local.conflict = 1;
    runSync(chapters.createChapter(local));
    // The server copy has the same id as the local chapter. Both can be stored and read back under
    // "1" because each mapper works on its own table.
    auto server = makeChapter("1");
    server.content = "云端正文";
    runSync(conflicts.createChapter(server, true));
    EXPECT_EQ(runSync(conflicts.findChapter("1"))->content, "云端正文");
    EXPECT_EQ(runSync(chapters.findChapter("1"))->content, "正文1");
    ChapterListFilter inConflict;
    inConflict.isConflict = true;
    EXPECT_EQ(runSync(chapters.findChapterList(inConflict)).size(), 1);
    // Deleting through the conflict mapper must not reach the chapter with the same id, so both
    // tables are counted afterwards.
    EXPECT_EQ(runSync(conflicts.deleteChapterFromDB("1")), 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM book_chapter_conflict"), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM book_chapter"), 1);
}

TEST_F(ChapterTest, VolumesUpdateWithoutTouchingBookOrCreation) {
    TBVolume volumes;
    EXPECT_EQ(runSync(volumes.getVolumeMaxSort("b1")), 0);
    VolumeEntity v;
    v.id = "v1";
    v.bookId = "b1";
    v.title = "第一卷";
    v.sort = 4;
    v.usn = 3;
    runSync(volumes.createVolume(v));
    exec("UPDATE book_volume SET dirty=0");
    auto stored = *runSync(volumes.findVolume("v1"));
    EXPECT_EQ(stored.usn, 3); // a text column read back as a number
    // updateVolume answers with the number of rows written, where updateChapter answers with a
    // bool. An equal record writes nothing and gives 0.
    EXPECT_EQ(runSync(volumes.updateVolume(stored)), 0);
    stored.title = "卷一";
    // The changed title makes the update write, while the new bookId in the same record is ignored
    // and the row stays in "b1".
    stored.bookId = "b2";
    EXPECT_EQ(runSync(volumes.updateVolume(stored)), 1);
    EXPECT_EQ(row("SELECT bookId, title, dirty FROM book_volume"),
              (Json{{"bookId", "b1"}, {"title", "卷一"}, {"dirty", 1}}));
    runSync(volumes.softDeleteVolume("v1"));
    // A trashed volume still holds its place: its sort of 4 counts for the maximum, and findVolume
    // returns it with the flag set, but a list limited to undeleted volumes leaves it out.
    EXPECT_EQ(runSync(volumes.getVolumeMaxSort("b1")), 4);
    EXPECT_TRUE(runSync(volumes.findVolume("v1", true)));
    VolumeListFilter live;
    live.bookId = QString("b1");
    live.isDeleted = false;
    EXPECT_TRUE(runSync(volumes.findVolumeList(live)).isEmpty());
}

TEST_F(ChapterTest, HistoryKeepsTheNewestSnapshots) {
    TBChapterHistory history;
    // 305 snapshots of c1, one per millisecond, and 299 of c2.
    exec("WITH RECURSIVE k(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM k WHERE i<305) "
         "INSERT INTO book_chapter_history(chapterId,title,content,wordCount,createdAt,updatedAt) "
         "SELECT 'c1','t','x'||i,1,i,i FROM k");
    exec("WITH RECURSIVE k(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM k WHERE i<299) "
         "INSERT INTO book_chapter_history(chapterId,title,content,wordCount,createdAt,updatedAt) "
         "SELECT 'c2','t','x',1,i,i FROM k");
    // Of 305 snapshots the newest 300 stay, so 305 - 300 = 5 go. Those are the ones created at 1
    // to 5, which makes 6 the smallest createdAt left.
    EXPECT_EQ(runSync(history.clearExcessHistory("c1", TBChapterHistory::maxHistoryCount)), 5);
    EXPECT_EQ(count("SELECT MIN(createdAt) FROM book_chapter_history WHERE chapterId='c1'"), 6);
    // With 299 rows the limit of 300 is not reached and nothing is deleted. The count also shows
    // that trimming c1 left the snapshots of c2 alone.
    EXPECT_EQ(runSync(history.clearExcessHistory("c2", 300)), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM book_chapter_history WHERE chapterId='c2'"), 299);

    HistoryEntity h;
    h.chapterId = "c1";
    h.title = "t";
    h.content = "最新";
    clock.advance(10);
    const qint64 id = runSync(history.createHistory(h));
    EXPECT_EQ(h.createdAt, clock.nowMs());
    const auto latest = runSync(history.findLatestHistoryByChapterId("c1"));
    ASSERT_TRUE(latest);
    EXPECT_EQ(latest->id.value(), id);
    EXPECT_EQ(latest->content.value(), "最新");
    // The 300 kept rows plus the new one make 301. createHistory does not trim, so the caller has
    // to run clearExcessHistory to get back to the limit.
    EXPECT_EQ(runSync(history.findHistoryListByChapterId("c1")).size(), 301);
    // An empty title is stored as text, not as NULL.
    HistoryEntity untitled;
    untitled.chapterId = "c1";
    untitled.title = "";
    untitled.content = "x";
    runSync(history.createHistory(untitled));
    // typeof tells an empty text from NULL, for which SQLite answers 'null'. The lookup also
    // relies on createHistory having put the new row's id into the record.
    EXPECT_EQ(count("SELECT COUNT(*) FROM book_chapter_history WHERE id=? AND typeof(title)='text' AND title=''",
                    tvlo::db::sqlArgs(untitled.id.value())),
              1);
    // A limit of 0 clears the whole history of the chapter: the 301 rows listed above plus the
    // untitled one.
    EXPECT_EQ(runSync(history.clearExcessHistory("c1", 0)), 302);
    EXPECT_FALSE(runSync(history.findLatestHistoryByChapterId("c1")));
}

// A save compares the pane's texts with the stored row before it writes; the stored content is
// compared in place, whatever its length or storage class.
TEST_F(ChapterTest, SaveTextComparesTheStoredContentInPlace) {
    // Longer than one slice of the comparison, with the difference in a later slice.
    const QString longText = QString(70000, QChar(u'字')) + QStringLiteral("尾");
    QString longChanged = longText;
    // Both characters take three bytes in UTF-8, so the changed text is exactly as long as the
    // stored one. A check of lengths cannot tell them apart, and the difference starts only at
    // byte 69990 * 3 = 209970.
    longChanged[69990] = QChar(u'文');
    struct Case {
        const char* what;
        std::string storedSql; // the content column as SQL
        tvlo::db::SqlArgs args;
        QString saved;
        ChapterTextSaveResult result;
    };
    // Each row pairs a stored value with a saved text. NULL counts as empty text, while blobs and
    // numbers are compared by the bytes of their text. A lone surrogate has no UTF-8 form and is
    // stored as U+FFFD, so the saved text has to be encoded the same way first; otherwise such a
    // chapter would look changed on each save.
    const QList<Case> cases{
        {"equal text", "?", sqlArgs("正文"), QStringLiteral("正文"), ChapterTextSaveResult::same},
        {"same length, other bytes", "?", sqlArgs("正文"), QStringLiteral("正字"), ChapterTextSaveResult::different},
        {"a longer text", "?", sqlArgs("正文"), QStringLiteral("正文字"), ChapterTextSaveResult::different},
        {"an emptied text", "?", sqlArgs("正文"), QString(), ChapterTextSaveResult::different},
        {"a long equal text", "?", sqlArgs(longText.toStdString()), longText, ChapterTextSaveResult::same},
        {"a long text changed late", "?", sqlArgs(longText.toStdString()), longChanged,
         ChapterTextSaveResult::different},
        {"NULL and empty", "NULL", {}, QString(), ChapterTextSaveResult::same},
        {"NULL and a text", "NULL", {}, QStringLiteral("x"), ChapterTextSaveResult::different},
        {"a blob of the same bytes", "CAST(? AS BLOB)", sqlArgs("正文"), QStringLiteral("正文"),
         ChapterTextSaveResult::same},
        {"a number read as its text", "123", {}, QStringLiteral("123"), ChapterTextSaveResult::same},
        {"a lone surrogate stored as U+FFFD", "?", sqlArgs("a\xEF\xBF\xBD"), QStringLiteral("a") + QChar(0xD800),
         ChapterTextSaveResult::same},
    };
    fillChapters(1);
    for (const Case& c : cases) {
        // Title and caret are set back to what the save carries, so the content alone decides each
        // result. The expression is part of the statement because NULL, a cast and a bare number
        // cannot all be bound as text.
        exec("UPDATE book_chapter SET title='t1', lastInputPosition=-1, content=" + c.storedSql + " WHERE id='c1'",
             c.args);
        // Word count 7 and time 99 differ from the stored 1 and 1, yet equal texts still give
        // same. These two are written with a save but do not count as a difference.
        const ChapterTextSave save{"c1", "t1", c.saved, -1, 7, 99, false};
        const ChapterTextSaveOutcome outcome = runSync(chapters.saveChapterText(save, false));
        EXPECT_EQ(outcome.result, c.result) << c.what;
    }
    // Title and caret count as well; a difference is written only when asked, with the save's
    // columns and nothing else.
    exec("UPDATE book_chapter SET content='正文' WHERE id='c1'");
    // Each pair changes one thing only, first the title and then the caret, so neither can hide
    // behind the other.
    for (const auto& [title, caret] : {std::pair{"t2", qint64(-1)}, std::pair{"t1", qint64(1)}}) {
        const ChapterTextSave save{"c1", title, "正文", caret, 7, 99, false};
        EXPECT_EQ(runSync(chapters.saveChapterText(save, false)).result, ChapterTextSaveResult::different) << title;
    }
    const ChapterTextSave save{"c1", "t1", longText, 5, 70001, 99, true};
    EXPECT_EQ(runSync(chapters.saveChapterText(save, true)).result, ChapterTextSaveResult::written);
    const Json r = row("SELECT * FROM book_chapter WHERE id='c1'");
    EXPECT_EQ(r["content"], longText.toStdString());
    EXPECT_EQ(r["wordCount"], 70001);
    EXPECT_EQ(r["lastInputPosition"], 5);
    EXPECT_EQ(r["dirty"], 1);
    EXPECT_EQ(r["updatedAt"], 99);
    EXPECT_EQ(r["sort"], 1);
    // Repeating the save gives same although writing is allowed, which means the comparison comes
    // first and an unchanged chapter is not written again.
    EXPECT_EQ(runSync(chapters.saveChapterText(save, true)).result, ChapterTextSaveResult::same);
    // The trashed row still exists and holds exactly the saved text. The answer is missing rather
    // than same, so deletion outranks the comparison.
    exec("UPDATE book_chapter SET deletedAt=5 WHERE id='c1'");
    EXPECT_EQ(runSync(chapters.saveChapterText(save, true)).result, ChapterTextSaveResult::missing);
}
