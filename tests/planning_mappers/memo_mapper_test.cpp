// Memo groups, notes (lists, hidden notes, the keyset-paged search) and assets.
#include "data/local/mapper/writer/tb_memo_asset.h"
#include "data/local/mapper/writer/tb_memo_group.h"
#include "data/local/mapper/writer/tb_memo_note.h"
#include "planning_fixture.h"

#include <set>

using tvlo::db::sqlArgs;
using tvlo::test::runSync;

namespace {

// Checks what the memo mappers return and what they leave in the rows of a real SQLite database. A
// typical test builds entities, stores them through a mapper, bends single columns with raw SQL,
// then reads back through the mapper or through row(). Hiding is not part of a note: hide() writes
// a separate content_visibility row, and the scope passed to a read decides whether that row
// matters. Times come from a clock that stands still until a test advances it, so exact timestamps
// can be expected. The last test runs no list at all and inspects the SQLite program behind it
// instead.
MemoNoteEntity note(const QString& id, const QString& groupId, const QString& text) {
    MemoNoteEntity n;
    n.id = id;
    n.groupId = groupId;
    n.title = "笔记" + id;
    n.plainText = text;
    n.contentDelta = "[{\"insert\":\"" + text + "\\n\"}]";
    return n;
}

class MemoMapperTest : public PlanningTest {
protected:
    // The row is written with hidden=1 in both cases. Only expunged differs, so a test can show
    // that an expunged visibility row no longer takes its note out of the results.
    void hide(const std::string& id, int expunged = 0) {
        exec("INSERT INTO content_visibility(targetType,targetId,hidden,expunged) VALUES('memo_note',?,1,?)",
             sqlArgs(id, expunged));
    }
    TBMemoNote notes;
    TBMemoGroup groups;
};

} // namespace

TEST_F(MemoMapperTest, SearchPagesByTimeThenIdWithoutGapsOrRepeats) {
    MemoGroupEntity group;
    group.id = "g1";
    group.name = "灵感";
    runSync(groups.createMemoGroup(group));
    MemoGroupEntity gone;
    gone.id = "g2";
    gone.name = "旧组";
    runSync(groups.createMemoGroup(gone));
    // The notes may still point at g2 after this. The search then has to name the group as if
    // there were none, which the check on the first result relies on.
    runSync(groups.hardDeleteMemoGroup("g2", false));

    for (int i = 0; i < 70; ++i) {
        // Padding to three digits makes text order equal number order; without it n10 would sort
        // before n2. Odd notes belong to g1, even ones to a group id that has no row.
        auto n = note(QString("n%1").arg(i, 3, 10, QChar('0')), i % 2 ? "g1" : "missing", "剑气纵横三万里");
        runSync(notes.createMemoNote(n));
    }
    // Gives all 70 notes the same time, so only the id can order them and the page border falls
    // inside the tie. It has no WHERE clause and must run before the five special notes are
    // created.
    exec("UPDATE memo_note SET updatedAt=1000");
    auto newest = note("top", "g2", "一剑光寒十九州");
    auto undated = note("undated", "g1", "剑");
    auto hidden = note("hidden", "g1", "剑");
    auto trashed = note("trashed", "g1", "剑");
    auto other = note("other", "g1", "无关");
    // Looping over pointers hands the mapper the named entities themselves, not copies; newest is
    // read again further down.
    for (auto* n : {&newest, &undated, &hidden, &trashed, &other}) {
        runSync(notes.createMemoNote(*n));
    }
    // Puts top ahead of the 70 notes at 1000. The NULL time below sends undated behind them, and
    // the deletedAt value takes trashed out of the search.
    exec("UPDATE memo_note SET updatedAt=2000 WHERE id='top'");
    exec("UPDATE memo_note SET updatedAt=NULL WHERE id='undated'");
    exec("UPDATE memo_note SET deletedAt=5 WHERE id='trashed'");
    hide("hidden");

    const ContentVisibilityScope scope(false);
    std::vector<std::string> seen;
    std::optional<QString> cursorId;
    std::optional<qint64> cursorTime;
    std::vector<size_t> pageSizes;
    // The loop ends on an empty page, not on a short one, so it makes three calls here: 60 rows,
    // 12 rows, none.
    for (;;) {
        const auto page = runSync(notes.findSearchCandidates(cursorId, cursorTime, "剑", scope));
        if (page.empty()) {
            break;
        }
        pageSizes.push_back(page.size());
        for (const auto& r : page) {
            seen.push_back(r["id"].get<std::string>());
        }
        // Id and time of the last row form the cursor together. Page one is top plus n000 to n058,
        // so the next call continues after n058 at time 1000. With the time alone, n059 to n069
        // would be skipped or the whole tie would be read again.
        cursorId = JsonUtil::q(page.back()["id"].get<std::string>());
        // Page two ends in the undated note, so the search must deliver its missing time as a
        // number: get<qint64>() throws on a JSON null.
        cursorTime = page.back()["updatedAt"].get<qint64>();
    }
    // 72 rows match: the 70 numbered notes, top and undated. hidden and trashed contain the search
    // text too but are filtered out, and other does not contain it.
    EXPECT_EQ(pageSizes, (std::vector<size_t>{60, 12}));
    ASSERT_EQ(seen.size(), 72u);
    // The plain count above would not notice one note lost and another repeated; the set of
    // distinct ids does.
    EXPECT_EQ(std::set<std::string>(seen.begin(), seen.end()).size(), 72u);
    EXPECT_EQ(seen.front(), "top");
    EXPECT_EQ(seen[1], "n000");
    // top takes index 0, so note number i sits at index i + 1.
    EXPECT_EQ(seen[70], "n069");
    EXPECT_EQ(seen.back(), "undated"); // NULL sorts as 0, after every dated note

    const auto first = runSync(notes.findSearchCandidates(std::nullopt, std::nullopt, "剑", scope));
    // Comparing the whole object also fixes the set of keys: a result that carried plainText as
    // well would fail here.
    EXPECT_EQ(first[0], (Json{{"id", "top"},
                              {"title", "笔记top"},
                              {"contentDelta", JsonUtil::s(newest.contentDelta)},
                              {"updatedAt", 2000},
                              {"groupName", "未分组"}})); // its group is expunged
    EXPECT_EQ(first[1]["groupName"], "未分组");           // group row missing
    // first[1] is n000, even and therefore without a group row; first[2] is n001, which is in g1.
    EXPECT_EQ(first[2]["groupName"], "灵感");

    // Shown when the scope shows hidden notes; the match is case-sensitive on title and text.
    const auto all = runSync(notes.findSearchCandidates(std::nullopt, 0, "剑", ContentVisibilityScope(true)));
    EXPECT_EQ(all.size(), 60u);
    // SQLite's LIKE ignores case for ASCII letters by default and would find "笔记other" here. The
    // lower-case search below matches by title alone, since the text of that note is 无关.
    EXPECT_EQ(runSync(notes.findSearchCandidates(std::nullopt, std::nullopt, "笔记OTHER", scope)).size(), 0u);
    EXPECT_EQ(runSync(notes.findSearchCandidates(std::nullopt, std::nullopt, "笔记other", scope)).size(), 1u);
}

TEST_F(MemoMapperTest, HiddenNotesLeaveListsCountsAndSingleReads) {
    auto a = note("a", "", "甲");
    auto b = note("b", "g1", "乙");
    auto c = note("c", "g1", "丙");
    for (auto* n : {&a, &b, &c}) {
        runSync(notes.createMemoNote(*n));
        // Ten milliseconds between the notes give them distinct times, which the newest-first
        // order below depends on.
        clock.advance(10);
    }
    hide("b");
    hide("c", 1); // an expunged state hides nothing
    // The error sits on the expunged visibility row of c. It must still reach the listed note,
    // even though that row's hidden flag no longer counts.
    exec("UPDATE content_visibility SET syncError='forbidden' WHERE targetId='c'");

    const ContentVisibilityScope shown(true);
    const ContentVisibilityScope notShown(false);
    // Without a visibility scope nothing is filtered, so the hidden note b is in the list as well.
    auto everything = runSync(notes.findMemoNoteList());
    ASSERT_EQ(everything.size(), 3);
    EXPECT_EQ(*everything[0].id, "c"); // newest first

    auto visible = runSync(notes.findMemoNoteList({.visibility = notShown}));
    ASSERT_EQ(visible.size(), 2);
    EXPECT_EQ(*visible[0].id, "c");
    EXPECT_EQ(visible[0].visibilitySyncError, "forbidden");
    EXPECT_FALSE(visible[0].visibilityHidden);
    // With a scope that shows hidden notes, b stays in the list but carries the flag, so a caller
    // can still tell it apart. It comes second because c is newer.
    auto withHidden = runSync(notes.findMemoNoteList({.visibility = shown, .groupId = "g1"}));
    ASSERT_EQ(withHidden.size(), 2);
    EXPECT_TRUE(withHidden[1].visibilityHidden);
    EXPECT_EQ(runSync(notes.getTotalRow({.visibility = notShown, .isDeleted = false})), 2);
    // An empty group id is a real filter meaning "in no group" and matches only a. Taken as "no
    // filter" it would count 3.
    EXPECT_EQ(runSync(notes.getTotalRow({.groupId = ""})), 1);
    EXPECT_FALSE(runSync(notes.findMemoNote("b", notShown)));
    EXPECT_TRUE(runSync(notes.findMemoNote("b", shown))->visibilityHidden);
    EXPECT_TRUE(runSync(notes.findMemoNote("b")));

    auto byTitle = runSync(
        notes.findMemoNoteList({.sortField = TBMemoNote::sortFieldFromIndex(2), .descending = false}));
    EXPECT_EQ(*byTitle[0].id, "a");
    // An index outside the known fields falls back to updatedAt.
    EXPECT_EQ(TBMemoNote::sortFieldFromIndex(7), MemoNoteSortField::updatedAt);
}

TEST_F(MemoMapperTest, GroupsPinsAndDeletes) {
    auto a = note("a", "g1", "甲");
    auto b = note("b", "g1", "乙");
    auto c = note("c", "g1", "丙");
    for (auto* n : {&a, &b, &c}) {
        runSync(notes.createMemoNote(*n, false, true));
    }
    // The three notes now differ: a is live, b is in the trash, c is expunged. This has to be in
    // place before the group is cleared, because the expected count of 2 comes from it.
    exec("UPDATE memo_note SET expunged=1 WHERE id='c'");
    exec("UPDATE memo_note SET deletedAt=3 WHERE id='b'");
    EXPECT_EQ(runSync(notes.clearGroupBinding("g1")), 2); // trashed too, expunged not
    EXPECT_EQ(row("memo_note", "b")["groupId"], "");
    // Losing the group counts as a local change of the note, so the row is marked dirty.
    EXPECT_EQ(row("memo_note", "b")["dirty"], 1);
    EXPECT_EQ(row("memo_note", "c")["groupId"], "g1");
    EXPECT_EQ(runSync(notes.findMemoNoteList({.isDeleted = true})).size(), 1);

    clock.advance(100);
    QList<QString> ids{"a", "b"};
    runSync(notes.setBatchMemoNotePinned(ids, true));
    EXPECT_EQ(row("memo_note", "a")["pinnedAt"], clock.nowMs());
    runSync(notes.setBatchMemoNotePinned(ids, false));
    // Unpinning writes 0, not NULL.
    EXPECT_EQ(row("memo_note", "b")["pinnedAt"], 0);

    // An unchanged update still writes and marks dirty.
    auto stored = *runSync(notes.findMemoNote("a"));
    // Clears the mark first, so the 1 read below can only come from the update.
    exec("UPDATE memo_note SET dirty=0");
    runSync(notes.updateMemoNote(stored));
    EXPECT_EQ(row("memo_note", "a")["dirty"], 1);

    exec("UPDATE memo_note SET usn=4 WHERE id='b'");
    // With true the row is gone. With false, b, which has usn 4, stays as a row marked expunged.
    runSync(notes.hardDeleteMemoNote("a", true));
    runSync(notes.hardDeleteMemoNote("b", false));
    // row() gives a null Json when no row has the id.
    EXPECT_TRUE(row("memo_note", "a").is_null());
    EXPECT_EQ(row("memo_note", "b")["expunged"], 1);
    // The deletion time is taken anew from the clock and replaces the 3 written earlier.
    EXPECT_EQ(row("memo_note", "b")["deletedAt"], clock.nowMs());

    MemoGroupEntity g;
    g.id = "g1";
    g.name = "组";
    runSync(groups.createMemoGroup(g, false, true));
    g.name = "新组";
    // Unlike the plain note update above, this call with true stores the new name and leaves dirty
    // at 0.
    runSync(groups.updateMemoGroup(g, true));
    EXPECT_EQ(row("memo_group", "g1")["name"], "新组");
    EXPECT_EQ(row("memo_group", "g1")["dirty"], 0);
    EXPECT_EQ(runSync(groups.findMemoGroupList(false)).size(), 1);
}

TEST_F(MemoMapperTest, AssetsKeepTheirLocalFileAndMarkUploads) {
    TBMemoAsset assets;
    auto make = [](const QString& id, const QString& key, const QString& path) {
        MemoAssetEntity a;
        a.id = id;
        a.noteId = "n1";
        a.qiniuKey = key;
        a.localPath = path;
        a.mimeType = "image/png";
        return a;
    };
    // Three states of an asset: a local file without a key, a local file with a key, and neither.
    // Only the first has something left to upload.
    auto pending = make("a1", "", "memo/a1.png");
    auto uploaded = make("a2", "k2", "memo/a2.png");
    auto remote = make("a3", "", "");
    for (auto* a : {&pending, &uploaded, &remote}) {
        runSync(assets.createMemoAsset(*a));
        clock.advance(10);
    }
    EXPECT_EQ(row("memo_asset", "a1")["localPath"], "memo/a1.png");
    auto toUpload = runSync(assets.findMemoAssetList({.needUpload = true}));
    ASSERT_EQ(toUpload.size(), 1);
    EXPECT_EQ(*toUpload[0].id, "a1");

    pending.qiniuKey = "k1";
    pending.status = 1;
    exec("UPDATE memo_asset SET dirty=0");
    // Storing the key from a finished upload is a local change, so dirty goes from the 0 set above
    // back to 1.
    runSync(assets.updateUploadState(pending));
    EXPECT_EQ(row("memo_asset", "a1")["qiniuKey"], "k1");
    EXPECT_EQ(row("memo_asset", "a1")["dirty"], 1);

    // A server confirmation never moves the local copy.
    auto confirmed = make("a1", "k1", "");
    confirmed.status = 1;
    confirmed.usn = 8;
    // confirmed has an empty localPath, so copying all its fields into the row would lose the path
    // to the file. The key, usn and status come from the entity, and dirty is cleared.
    runSync(assets.updateMemoAsset(confirmed));
    const Json a1 = row("memo_asset", "a1");
    EXPECT_EQ(a1["localPath"], "memo/a1.png");
    EXPECT_EQ(a1["dirty"], 0);
    EXPECT_EQ(a1["usn"], 8);

    EXPECT_EQ(runSync(assets.hardDeleteMemoAssetsByNoteId("n1")), 3); // never-synced ones stay, marked
    const Json a3 = row("memo_asset", "a3");
    EXPECT_EQ(a3["status"], 2);
    EXPECT_EQ(a3["expunged"], 1);
    EXPECT_EQ(a3["dirty"], 1);
    // a1 has its key by now and a3 has no file, so nothing is waiting for upload.
    EXPECT_TRUE(runSync(assets.findMemoAssetList({.needUpload = true})).empty());
    EXPECT_EQ(runSync(assets.hardDeleteMemoAsset("a3", true)), 1);
    // Passing true removed the row of a3 for good. a1 and a2 are expunged but still rows, and the
    // unfiltered count includes them.
    EXPECT_EQ(runSync(assets.getTotalRow()), 2);
}

TEST_F(MemoMapperTest, CountsByGroupMatchTheSingleCountsAndPreviewListsLeaveTheLongTextsOut) {
    for (auto [id, g] : QList<std::pair<QString, QString>>{{"a", "g1"}, {"b", "g1"}, {"c", ""}, {"d", "g2"}, {"e", "g1"}}) {
        // 300 characters exceed the preview length of 200. Each is one QChar but three bytes in
        // UTF-8, so a cut made by bytes would give a different size.
        auto n = note(id, g, QString(300, QChar(0x5B57)));
        runSync(notes.createMemoNote(n));
    }
    exec("UPDATE memo_note SET deletedAt=5 WHERE id='e'");
    hide("b");
    MemoNoteListFilter live;
    live.visibility = ContentVisibilityScope(false);
    live.isDeleted = false;
    live.isExpunged = false;
    const QHash<QString, qint64> byGroup = runSync(notes.getTotalRowByGroup(live));
    // Live and visible are a in g1, c in no group and d in g2, one each; b is hidden and e is in
    // the trash. "none" may be absent from the hash, as value() then gives 0, which equals its
    // single count.
    for (const QString& g : {QString("g1"), QString(""), QString("g2"), QString("none")}) {
        MemoNoteListFilter one = live;
        one.groupId = g;
        EXPECT_EQ(byGroup.value(g), runSync(notes.getTotalRow(one))) << g.toStdString();
    }
    MemoNoteListFilter preview = live;
    preview.previewOnly = true;
    const QList<MemoNoteEntity> rows = runSync(notes.findMemoNoteList(preview));
    ASSERT_EQ(rows.size(), 3);
    for (const MemoNoteEntity& n : rows) {
        EXPECT_TRUE(n.contentDelta.isEmpty());
        EXPECT_EQ(n.plainText.size(), 200);
        EXPECT_FALSE(n.visibilityHidden);
    }
}

TEST_F(MemoMapperTest, PreviewListsAndCountsNeverReadTheNoteRows) {
    // A row's long texts sit before its flags and times: a statement that reads the row at all
    // walks every note's whole body. The page's loads must come from idx_memo_note_list alone,
    // even beside another (smaller) index over the same flags.
    exec("CREATE INDEX rival_flags ON memo_note(deletedAt, expunged, updatedAt)");
    // EXPLAIN names a table or index only by its root page, so both numbers are looked up first to
    // recognise them in the listing.
    const Json root = query("SELECT rootpage FROM sqlite_master WHERE name='memo_note'").front()["rootpage"];
    const Json listIndex =
        query("SELECT rootpage FROM sqlite_master WHERE name='idx_memo_note_list'").front()["rootpage"];
    // Goes through the SQLite program of a statement without running it. OpenRead has the root
    // page in p2 and the cursor number in p1. Opening the table is not counted, but a Column or
    // Rowid op on its cursor is. One pass is enough as long as a cursor's OpenRead is listed
    // before the ops that use it.
    auto readsRows = [&](const TBMemoNote::Statement& st) {
        std::set<int> tableCursors;
        bool indexUsed = false;
        bool readsRow = false;
        for (const Json& op : query("EXPLAIN " + st.sql, st.args)) {
            const std::string code = op["opcode"].get<std::string>();
            if (code == "OpenRead" && op["p2"] == root) tableCursors.insert(op["p1"].get<int>());
            if (code == "OpenRead" && op["p2"] == listIndex) indexUsed = true;
            if ((code == "Column" || code == "Rowid") && tableCursors.count(op["p1"].get<int>()) != 0) readsRow = true;
        }
        // Empty text means the list index is used and no row is read. Text instead of a bool lets
        // a failed check say which of the two went wrong.
        return std::string(indexUsed ? "" : "no list index; ") + (readsRow ? "reads rows" : "");
    };
    MemoNoteListFilter live;
    live.visibility = ContentVisibilityScope(false);
    live.isDeleted = false;
    live.isExpunged = false;
    live.previewOnly = true;
    MemoNoteListFilter shown = live;
    shown.visibility = ContentVisibilityScope(true);
    MemoNoteListFilter trash;
    trash.isDeleted = true;
    trash.isExpunged = false;
    trash.previewOnly = true;
    for (const std::optional<QString>& group : {std::optional<QString>(), std::optional<QString>("g1"),
                                                std::optional<QString>("")}) {
        for (MemoNoteListFilter filter : {live, shown, trash}) {
            // The trash is listed across groups, so its group filter is dropped. Comparing the
            // optional with true gives false when isDeleted is unset.
            filter.groupId = filter.isDeleted == true ? std::nullopt : group;
            for (auto field : {MemoNoteSortField::updatedAt, MemoNoteSortField::createdAt, MemoNoteSortField::title}) {
                for (bool descending : {true, false}) {
                    filter.sortField = field;
                    filter.descending = descending;
                    const auto st = TBMemoNote::listStatement(filter);
                    EXPECT_EQ(readsRows(st), "") << st.sql;
                }
            }
        }
    }
    for (const MemoNoteListFilter& filter : {live, shown}) {
        const auto st = TBMemoNote::countByGroupStatement(filter);
        EXPECT_EQ(readsRows(st), "") << st.sql;
    }
    // The full rows (the gallery) still read them.
    MemoNoteListFilter gallery = live;
    gallery.previewOnly = false;
    // Counter-check for the helper: a full list needs contentDelta and has to read the rows, so
    // readsRows must say so here. If it never reported a read, the checks above would pass without
    // meaning.
    EXPECT_NE(readsRows(TBMemoNote::listStatement(gallery)).find("reads rows"), std::string::npos);
}
