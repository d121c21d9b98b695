// One writer, two computers, one server, for the kinds beside chapters: mind maps, foreshadows
// and memos with pictures. A deletion for good on one computer against an unsent edit on the
// other, or an edit on both, must leave the writing on both computers.
#include "data/local/mapper/writer/tb_book_foreshadow.h"
#include "data/local/mapper/writer/tb_book_mind_map.h"
#include "data/local/mapper/writer/tb_memo_asset.h"
#include "data/local/mapper/writer/tb_memo_note.h"
#include "images/image_fixtures.h"
#include "platform/overlay/overlay_manager.h"
#include "support/shown_toast.h"
#include "pages/bookshelf/widgets/sync_progress_tally.h"
#include "sync/planning_sync_fixture.h"
#include "sync/two_computers_fixture.h"
#include "utils/file_util.h"
#include "utils/hud_util.h"
#include "utils/time_util.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QWidget>

namespace {
QString documentWith(const char* topic, const char* child = nullptr) {
    Json root{{"id", "root"}, {"topic", topic}};
    if (child) {
        root["children"] = Json::array({Json{{"id", "n2"}, {"topic", child}}});
    }
    return QString::fromStdString(Json{{"schemaVersion", 1}, {"data", {{"nodeData", root}}}}.dump());
}

Json mindMapRow(const char* id, const char* title) {
    return Json{{"id", id},       {"userId", 7},
                {"bookId", "b1"}, {"title", title},
                {"documentJson", documentWith("主线").toStdString()},
                {"sort", 1},      {"usn", 0},
                {"dirty", 0},     {"expunged", 0},
                {"createdAt", 1}, {"updatedAt", 100},
                {"deletedAt", 0}};
}

Json foreshadowRow(const char* id, const char* title, const char* note) {
    return Json{{"id", id},           {"userId", 7},         {"bookId", "b1"},      {"title", title},
                {"note", note},       {"status", 0},         {"plantChapterId", ""}, {"plantText", ""},
                {"plantOffsetHint", -1}, {"plantPrefix", ""}, {"plantSuffix", ""},   {"payoffChapterId", ""},
                {"payoffText", ""},   {"payoffOffsetHint", -1}, {"payoffPrefix", ""}, {"payoffSuffix", ""},
                {"completedAt", 0},   {"usn", 0},            {"dirty", 0},          {"expunged", 0},
                {"createdAt", 1},     {"updatedAt", 100},    {"deletedAt", 0}};
}

Json characterRow(const char* id, const char* name, const char* summary) {
    return Json{{"id", id},           {"userId", 7},           {"bookId", "b1"},        {"groupId", ""},
                {"name", name},       {"aliasesJson", "[]"},  {"summary", summary},    {"tagsJson", "[]"},
                {"attributesJson", "[]"}, {"outlineChapterId", ""}, {"highlightColor", ""}, {"sort", 1},
                {"usn", 0},           {"dirty", 0},            {"expunged", 0},         {"createdAt", 1},
                {"updatedAt", 100},   {"deletedAt", 0}};
}

std::string pictureDelta(const char* text, const char* assetId) {
    return Json{{"ops", Json::array({Json{{"insert", text}},
                                     Json{{"insert", {{"image", std::string("memo-image://") + assetId}}}},
                                     Json{{"insert", "\n"}}})}}
        .dump();
}
} // namespace

class TwoComputersKindsTest : public TwoComputersTest {
protected:
    void SetUp() override {
        TwoComputersTest::SetUp();
        storage.setHandler(&SyncTestServer::objectStorage);
        deployment = std::make_unique<imgtest::DeploymentOverride>(QString(), storage.baseUrl());
        window.resize(800, 600);
        window.show();
        OverlayManager::instance().attach(&window);
        HUDUtil::init();
    }
    void TearDown() override {
        OverlayManager::instance().reset();
        OverlayManager::instance().attach(nullptr);
        deployment.reset();
        TwoComputersTest::TearDown();
    }
    // A cycle in real time, so that a toast it shows is still up afterwards.
    void syncShowingToasts() {
        events.clear();
        tvlo::test::runSync(engine->doSync(SyncTriggerSource::manual));
        pump();
        ASSERT_EQ(statuses().last(), SyncStatus::finished) << errorText(lastError()).toStdString();
    }
    static std::string text(const Json& v) { return v.is_string() ? v.get<std::string>() : std::string(); }

    // The trash's "彻底删除" after "删除" of each kind.
    void deleteMindMapForGood(const QString& id) {
        ASSERT_EQ(drive(TBBookMindMap().softDeleteMindMap(id)), 1);
        const std::optional<BookMindMapEntity> trashed = drive(TBBookMindMap().findMindMap(id));
        ASSERT_TRUE(trashed);
        TrashUtil trash;
        ASSERT_TRUE(drive(trash.hardDeleteMindMap(*trashed)));
    }
    void deleteForeshadowForGood(const QString& id) {
        ASSERT_EQ(drive(TBBookForeshadow().softDeleteForeshadow(id)), 1);
        const std::optional<BookForeshadowEntity> trashed = drive(TBBookForeshadow().findForeshadow(id));
        ASSERT_TRUE(trashed);
        TrashUtil trash;
        ASSERT_TRUE(drive(trash.hardDeleteForeshadow(*trashed)));
    }
    void deleteMemoForGood(const QString& id) {
        sql({"UPDATE memo_note SET deletedAt=" + std::to_string(clock.nowMs()) + ", dirty=1 WHERE id='" +
             id.toStdString() + "'"});
        const std::optional<MemoNoteEntity> trashed = drive(TBMemoNote().findMemoNote(id));
        ASSERT_TRUE(trashed);
        TrashUtil trash;
        ASSERT_TRUE(drive(trash.hardDeleteMemo(*trashed)));
    }
    void editForeshadow(const QString& id, const QString& note) {
        std::optional<BookForeshadowEntity> f = drive(TBBookForeshadow().findForeshadow(id));
        ASSERT_TRUE(f);
        f->note = note;
        ASSERT_EQ(drive(TBBookForeshadow().updateForeshadowForm(*f)), 1);
    }
    void editMemo(const QString& id, const QString& title) {
        std::optional<MemoNoteEntity> n = drive(TBMemoNote().findMemoNote(id));
        ASSERT_TRUE(n);
        n->title = title;
        ASSERT_EQ(drive(TBMemoNote().updateMemoNoteContent(*n)), 1);
    }
    // A real PNG under the application-support folder; answers the stored relative path.
    static std::string picture(const QString& relative) {
        const QString path = FileUtil::absolutePath(relative);
        QDir().mkpath(QFileInfo(path).absolutePath());
        imgtest::writeFile(path, imgtest::encode(imgtest::pattern(4, 4), "png"));
        return relative.toStdString();
    }

    HttpTestPeer storage;
    std::unique_ptr<imgtest::DeploymentOverride> deployment;
    QWidget window;
};

// The server gives a deletion as a trash record and an expunged row, or as the row alone.
class KindsOnBothServersTest : public TwoComputersKindsTest, public ::testing::WithParamInterface<bool> {};

// A deletes mind map m1 for good and syncs; B had added a node and syncs after: B's map lives
// on as a new map, goes up, and reaches A.
TEST_P(KindsOnBothServersTest, AMindMapDeletedForGoodElsewhereKeepsTheUnsentNodes) {
    server->commit("mindMap", mindMapRow("m1", "人物关系"));
    bothHaveTheBook(GetParam());
    ASSERT_EQ(count("book_mind_map", "id='m1'"), 1);
    drive(TBBookMindMap().updateMindMapDocument(QStringLiteral("m1"), documentWith("主线", "乙机新节点")));
    on('A');
    deleteMindMapForGood(QStringLiteral("m1"));
    syncOk();
    EXPECT_EQ(server->row("mindMap", "m1")->value("expunged", Json()), 1);

    on('B');
    syncShowingToasts();
    EXPECT_EQ(tvlo::test::shownToastText(), QString::fromUtf8(SyncUtil::keptMindMapText));
    EXPECT_EQ(count("book_mind_map", "id='m1'"), 0);
    const auto kept = rows("SELECT id, documentJson, dirty, deletedAt FROM book_mind_map");
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_NE(text(kept[0]["documentJson"]).find("乙机新节点"), std::string::npos);
    EXPECT_EQ(kept[0]["dirty"], 0);
    EXPECT_EQ(kept[0]["deletedAt"], 0);
    const QString keptId = QString::fromStdString(text(kept[0]["id"]));
    ASSERT_TRUE(server->row("mindMap", keptId));

    on('A');
    syncOk();
    EXPECT_NE(text(column("book_mind_map", keptId.toStdString(), "documentJson")).find("乙机新节点"),
              std::string::npos);
    EXPECT_EQ(column("book_mind_map", keptId.toStdString(), "deletedAt"), 0);
}

// The same for a foreshadow: B's unsent note survives A's deletion for good as a live
// foreshadow on both computers.
TEST_P(KindsOnBothServersTest, AForeshadowDeletedForGoodElsewhereKeepsTheUnsentEdit) {
    server->commit("foreshadow", foreshadowRow("f1", "玉佩", "旧注"));
    bothHaveTheBook(GetParam());
    ASSERT_EQ(count("book_foreshadow", "id='f1'"), 1);
    editForeshadow(QStringLiteral("f1"), QStringLiteral("乙机写的伏笔说明"));
    on('A');
    deleteForeshadowForGood(QStringLiteral("f1"));
    syncOk();

    on('B');
    syncShowingToasts();
    EXPECT_EQ(tvlo::test::shownToastText(), QString::fromUtf8(SyncUtil::keptForeshadowText));
    EXPECT_EQ(count("book_foreshadow", "id='f1'"), 0);
    const auto kept = rows("SELECT id, title, note, dirty, deletedAt, createdAt FROM book_foreshadow");
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0]["note"], "乙机写的伏笔说明");
    const QString keptTitle = QStringLiteral("玉佩（本地保留副本 ") +
                              TimeUtil::format(kept[0]["createdAt"].get<qint64>(), QStringLiteral("yyyy-MM-dd HH:mm")) +
                              QStringLiteral("）");
    EXPECT_EQ(QString::fromStdString(text(kept[0]["title"])), keptTitle);
    EXPECT_EQ(kept[0]["dirty"], 0);
    EXPECT_EQ(kept[0]["deletedAt"], 0);
    const std::string keptId = text(kept[0]["id"]);

    on('A');
    syncOk();
    EXPECT_EQ(column("book_foreshadow", keptId, "note"), "乙机写的伏笔说明");
    EXPECT_EQ(column("book_foreshadow", keptId, "deletedAt"), 0);
}

// The server answers B's push of an edited foreshadow with the cloud's deletion of it (its
// deletion reached the server after B's pull): the edit lives on as a new foreshadow there too.
TEST_F(TwoComputersKindsTest, AForeshadowDeletionMetInThePushKeepsTheUnsentEdit) {
    server->commit("foreshadow", foreshadowRow("f1", "玉佩", "旧注"));
    bothHaveTheBook();
    editForeshadow(QStringLiteral("f1"), QStringLiteral("乙机写的伏笔说明"));
    server->answerConflict("foreshadow", "f1", "cloudForeshadow", false);
    syncShowingToasts();
    EXPECT_EQ(tvlo::test::shownToastText(), QString::fromUtf8(SyncUtil::keptForeshadowText));
    EXPECT_EQ(count("book_foreshadow", "id='f1'"), 0);
    const auto kept = rows("SELECT id, dirty FROM book_foreshadow WHERE note='乙机写的伏笔说明'");
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0]["dirty"], 0);
    const std::string keptId = text(kept[0]["id"]);
    on('A');
    syncOk();
    EXPECT_EQ(column("book_foreshadow", keptId, "note"), "乙机写的伏笔说明");
}

// Both computers edit foreshadow f1; A syncs first. B's version goes up over A's, and A's
// survives as a copy titled "（云端版本 …）" on both computers.
TEST_P(KindsOnBothServersTest, AForeshadowEditedOnBothComputersKeepsBothVersions) {
    server->commit("foreshadow", foreshadowRow("f1", "玉佩", "旧注"));
    bothHaveTheBook(GetParam());
    editForeshadow(QStringLiteral("f1"), QStringLiteral("乙机的说明"));
    on('A');
    clock.advance(60'000);
    editForeshadow(QStringLiteral("f1"), QStringLiteral("甲机的说明"));
    const qint64 editedOnA = clock.nowMs();
    syncOk();

    on('B');
    syncOk();
    EXPECT_EQ(column("book_foreshadow", "f1", "note"), "乙机的说明");
    const QString copyTitle = QStringLiteral("玉佩（云端版本 ") +
                              QDateTime::fromMSecsSinceEpoch(editedOnA).toString(QStringLiteral("MM-dd HH:mm")) +
                              QStringLiteral("）");
    const auto copies = rows("SELECT id, title, note, dirty FROM book_foreshadow WHERE id<>'f1'");
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_EQ(QString::fromStdString(text(copies[0]["title"])), copyTitle);
    EXPECT_EQ(copies[0]["note"], "甲机的说明");
    EXPECT_EQ(copies[0]["dirty"], 0);
    EXPECT_EQ(count("book_foreshadow", "dirty=1"), 0);
    EXPECT_EQ(server->row("foreshadow", "f1")->value("note", Json()), "乙机的说明");

    on('A');
    syncOk();
    EXPECT_EQ(column("book_foreshadow", "f1", "note"), "乙机的说明");
    EXPECT_EQ(column("book_foreshadow", text(copies[0]["id"]), "note"), "甲机的说明");
    EXPECT_EQ(count("book_foreshadow"), 2);
}

// A deletes memo n1 for good; B's unsent edit of it stays a live note (with its picture) in
// B's list, the writer is told, and the note reaches A.
TEST_P(KindsOnBothServersTest, AMemoDeletedForGoodElsewhereKeepsTheUnsentEditAsALiveNote) {
    on('A');
    sql({"INSERT INTO memo_asset(id,noteId,qiniuKey,localPath,mimeType,sizeBytes,sha256,width,height,status,usn,"
         "dirty,expunged,createdAt,updatedAt,deletedAt) VALUES('p1','n1',''," +
             q(picture("memo/n1/p1.png")) + ",'image/png',68,'5e',4,4,0,0,1,0,1,100,0)",
         "INSERT INTO memo_note(id,groupId,title,contentDelta,plainText,pinnedAt,usn,dirty,expunged,createdAt,"
         "updatedAt,deletedAt) VALUES('n1','','灵感'," +
             q(pictureDelta("有图", "p1")) + ",'有图',0,0,1,0,1,100,0)"});
    bothHaveTheBook(GetParam());
    ASSERT_EQ(count("memo_note", "id='n1'"), 1);
    ASSERT_EQ(count("memo_asset", "id='p1'"), 1);
    editMemo(QStringLiteral("n1"), QStringLiteral("乙机改的标题"));

    on('A');
    deleteMemoForGood(QStringLiteral("n1"));
    syncOk();

    on('B');
    syncShowingToasts();
    EXPECT_EQ(tvlo::test::shownToastText(), QString::fromUtf8(SyncUtil::keptMemoNoteText));
    EXPECT_EQ(count("memo_note", "id='n1'"), 0);
    const auto kept = rows("SELECT id, title, contentDelta, dirty, deletedAt FROM memo_note");
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0]["title"], "乙机改的标题");
    EXPECT_EQ(kept[0]["deletedAt"], 0);
    EXPECT_EQ(kept[0]["dirty"], 0);
    const std::string keptId = text(kept[0]["id"]);
    const auto pictures = rows("SELECT id, qiniuKey FROM memo_asset WHERE expunged=0 AND noteId=" + q(keptId));
    ASSERT_EQ(pictures.size(), 1u);
    EXPECT_NE(text(kept[0]["contentDelta"]).find("memo-image://" + text(pictures[0]["id"])), std::string::npos);
    EXPECT_FALSE(text(pictures[0]["qiniuKey"]).empty());

    on('A');
    syncOk();
    EXPECT_EQ(column("memo_note", keptId, "title"), "乙机改的标题");
    EXPECT_EQ(column("memo_note", keptId, "deletedAt"), 0);
    EXPECT_EQ(count("memo_asset", "expunged=0 AND noteId=" + q(keptId)), 1);
}

INSTANTIATE_TEST_SUITE_P(Servers, KindsOnBothServersTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& server) {
                             return std::string(server.param ? "KeepingTrash" : "RowsAlone");
                         });

// B edits a foreshadow of b1 and syncs; A, which deleted b1 for good meanwhile, pulls it in
// before its deletion goes up. Once the deletion stands, A holds none of b1's planning rows,
// as B holds none after its trash pull.
TEST_F(TwoComputersKindsTest, ABookDeletedForGoodLeavesNoPlanningRowsOnTheDeletingComputer) {
    server->commit("foreshadow", foreshadowRow("f1", "玉佩", "旧注"));
    server->commit("mindMap", mindMapRow("m1", "人物关系"));
    bothHaveTheBook();
    editForeshadow(QStringLiteral("f1"), QStringLiteral("乙机的说明"));
    drive(TBBookMindMap().updateMindMapDocument(QStringLiteral("m1"), documentWith("主线", "乙机新节点")));
    syncOk();
    on('A');
    deleteBookForGood(QStringLiteral("b1"));
    syncOk();
    EXPECT_EQ(count("book", "id='b1'"), 0);
    EXPECT_EQ(server->row("book", "b1")->value("expunged", Json()), 1);
    EXPECT_EQ(count("book_foreshadow"), 0);
    EXPECT_EQ(count("book_mind_map"), 0);
    on('B');
    syncOk();
    EXPECT_EQ(count("book", "id='b1'"), 0);
    EXPECT_EQ(count("book_foreshadow"), 0);
    EXPECT_EQ(count("book_mind_map"), 0);
}

// Both computers edit memo n1, which shows picture p1; A syncs last and keeps B's version as a
// copy. The copy owns its picture (a new asset with a file of its own), so deleting the
// original for good leaves the copy its picture on both computers.
TEST_F(TwoComputersKindsTest, AMemoConflictCopyOwnsItsPicture) {
    sql({"INSERT INTO memo_asset(id,noteId,qiniuKey,localPath,mimeType,sizeBytes,sha256,width,height,status,usn,"
         "dirty,expunged,createdAt,updatedAt,deletedAt) VALUES('p1','n1',''," +
             q(picture("memo/n1/p1.png")) + ",'image/png',68,'5e',4,4,0,0,1,0,1,100,0)",
         "INSERT INTO memo_note(id,groupId,title,contentDelta,plainText,pinnedAt,usn,dirty,expunged,createdAt,"
         "updatedAt,deletedAt) VALUES('n1','','灵感'," +
             q(pictureDelta("有图", "p1")) + ",'有图',0,0,1,0,1,100,0)"});
    bothHaveTheBook();
    editMemo(QStringLiteral("n1"), QStringLiteral("乙机的标题"));
    syncOk();
    on('A');
    clock.advance(60'000);
    editMemo(QStringLiteral("n1"), QStringLiteral("甲机的标题"));
    syncOk();
    const auto copies = rows("SELECT id, contentDelta FROM memo_note WHERE id<>'n1'");
    ASSERT_EQ(copies.size(), 1u);
    const std::string copyId = text(copies[0]["id"]);
    EXPECT_EQ(text(copies[0]["contentDelta"]).find("memo-image://p1\""), std::string::npos);

    deleteMemoForGood(QStringLiteral("n1"));
    syncOk();
    on('B');
    syncOk();
    for (char computer : {'B', 'A'}) {
        on(computer);
        SCOPED_TRACE(std::string(1, computer));
        const std::string delta = text(column("memo_note", copyId, "contentDelta"));
        const auto own = rows("SELECT id, qiniuKey, localPath FROM memo_asset WHERE expunged=0 AND noteId=" + q(copyId));
        ASSERT_EQ(own.size(), 1u);
        EXPECT_NE(delta.find("memo-image://" + text(own[0]["id"])), std::string::npos);
        EXPECT_FALSE(text(own[0]["qiniuKey"]).empty());
        if (computer == 'A') {
            EXPECT_TRUE(QFileInfo(FileUtil::absolutePath(QString::fromStdString(text(own[0]["localPath"])))).isFile());
        }
        EXPECT_EQ(count("memo_note", "id='n1'"), 0);
    }
}

// A row edited on both computers whose push meets the other computer's version as a conflict
// (B pushed after A pulled): A's version goes up and B's stays as a copy titled
// "（云端版本 …）", on both computers.
struct BothEditedCase {
    const char* kind;
    const char* cloudKey;
    std::string table;
    std::string titled; // the column the copy's suffix goes on
    std::string edited;
    Json row;
    const char* title;
};

class PushConflictKeepsBothTest : public TwoComputersKindsTest,
                                  public ::testing::WithParamInterface<BothEditedCase> {
protected:
    void editRow(const char* text) {
        const BothEditedCase& c = GetParam();
        sql({"UPDATE " + c.table + " SET " + c.edited + "=" + q(text) + ", dirty=1, updatedAt=" +
             std::to_string(clock.nowMs()) + " WHERE id='x1'"});
    }
    // B edits the row and syncs, then A edits it without syncing; answers when B's edit was made.
    qint64 editOnBothSides() {
        const BothEditedCase& c = GetParam();
        server->commit(c.kind, c.row);
        bothHaveTheBook();
        editRow("B竞速改动。");
        syncOk();
        const qint64 editedOnB = server->row(c.kind, "x1")->value("updatedAt", Json()).get<qint64>();
        on('A');
        clock.advance(60'000);
        editRow("A竞速改动。");
        return editedOnB;
    }
    static QString cloudCopyTitle(const QString& title, qint64 editedAt) {
        return title + QStringLiteral("（云端版本 ") +
               QDateTime::fromMSecsSinceEpoch(editedAt).toString(QStringLiteral("MM-dd HH:mm")) +
               QStringLiteral("）");
    }
    // B syncs after A, then A again: both hold A's edit in the row and B's in the one copy.
    void expectBothVersionsOnBoth(const QString& copyTitle) {
        const BothEditedCase& c = GetParam();
        on('B');
        syncOk();
        for (char computer : {'B', 'A'}) {
            on(computer);
            if (computer == 'A') {
                syncOk();
            }
            SCOPED_TRACE(std::string(1, computer));
            EXPECT_EQ(column(c.table, "x1", c.edited), "A竞速改动。");
            const auto copies = rows("SELECT " + c.titled + " AS t, " + c.edited + " AS e FROM " + c.table +
                                     " WHERE id<>'x1'");
            ASSERT_EQ(copies.size(), 1u);
            EXPECT_EQ(QString::fromStdString(text(copies[0]["t"])), copyTitle);
            if (c.titled != c.edited) {
                EXPECT_EQ(copies[0]["e"], "B竞速改动。");
            }
            EXPECT_EQ(count(c.table, "dirty=1"), 0);
        }
    }
};

TEST_P(PushConflictKeepsBothTest, APushConflictKeepsTheCloudVersionAsATitledCopy) {
    const BothEditedCase& c = GetParam();
    const qint64 editedOnB = editOnBothSides();
    // B's push landed after A's pull.
    setLastSyncUsn(server->usn());
    server->answerConflict(c.kind, "x1", c.cloudKey);
    syncOk();
    expectBothVersionsOnBoth(cloudCopyTitle(QString::fromUtf8(c.title), editedOnB));
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, PushConflictKeepsBothTest,
    ::testing::Values(BothEditedCase{"foreshadow", "cloudForeshadow", "book_foreshadow", "title", "note",
                                     foreshadowRow("x1", "玉佩", "旧注"), "玉佩"},
                      BothEditedCase{"character", "cloudCharacter", "book_character", "name", "summary",
                                     characterRow("x1", "林风", "旧简介"), "林风"}),
    [](const ::testing::TestParamInfo<BothEditedCase>& c) { return std::string(c.param.kind); });

// The same edit on both, in the other order: B's push landed before A's pull, which meets A's
// unsent edit. A's version goes up over B's and B's stays as the same titled copy.
class PullOverUnsentEditKeepsBothTest : public PushConflictKeepsBothTest {};

// The row shapes of the planning sync tests.
struct PlanningRows : PlanningSyncTest {
    using PlanningSyncTest::characterGroup;
    using PlanningSyncTest::relation;
    using PlanningSyncTest::with;
};

TEST_P(PullOverUnsentEditKeepsBothTest, APulledRowOverAnUnsentEditKeepsTheCloudVersionAsATitledCopy) {
    const BothEditedCase& c = GetParam();
    const qint64 editedOnB = editOnBothSides();
    syncOk();
    // A group's name is its only text: the copy is named after B's edit.
    const QString title = c.titled == c.edited ? QStringLiteral("B竞速改动。") : QString::fromUtf8(c.title);
    expectBothVersionsOnBoth(cloudCopyTitle(title, editedOnB));
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, PullOverUnsentEditKeepsBothTest,
    ::testing::Values(BothEditedCase{"characterGroup", "cloudCharacterGroup", "book_character_group", "name",
                                     "name", PlanningRows::characterGroup("x1", "主角团"), "主角团"},
                      BothEditedCase{"character", "cloudCharacter", "book_character", "name", "summary",
                                     characterRow("x1", "林风", "旧简介"), "林风"},
                      BothEditedCase{"characterRelation", "cloudRelation", "book_character_relation",
                                     "description", "aToBLabel",
                                     PlanningRows::with(PlanningRows::relation("x1", "k1", "k2"),
                                                        Json{{"description", "师徒"}}),
                                     "师徒"},
                      BothEditedCase{"foreshadow", "cloudForeshadow", "book_foreshadow", "title", "note",
                                     foreshadowRow("x1", "玉佩", "旧注"), "玉佩"}),
    [](const ::testing::TestParamInfo<BothEditedCase>& c) { return std::string(c.param.kind); });

// A deletes b1 for good and syncs; a third computer signing in afterwards pulls everything in
// full, without the trash: none of b1's rows reaches it.
TEST_F(TwoComputersKindsTest, ABookDeletedForGoodReachesNoThirdComputer) {
    server->commit("foreshadow", foreshadowRow("f1", "玉佩", "旧注"));
    server->commit("mindMap", mindMapRow("m1", "人物关系"));
    bothHaveTheBook();
    on('A');
    deleteBookForGood(QStringLiteral("b1"));
    syncOk();
    EXPECT_EQ(server->row("foreshadow", "f1")->value("expunged", Json()), 1);
    EXPECT_EQ(server->row("mindMap", "m1")->value("expunged", Json()), 1);
    EXPECT_EQ(count("book_foreshadow"), 0);
    EXPECT_EQ(count("book_mind_map"), 0);

    on('C');
    syncOk();
    for (const char* table : {"book", "book_volume", "book_chapter", "book_foreshadow", "book_mind_map"}) {
        EXPECT_EQ(count(table), 0) << table;
    }
}

// The server stores a push and closes the connection before its answer: the push reached it
// once, the sync says it failed, and the next sync ends with the same single row.
TEST_F(TwoComputersKindsTest, APushWhoseAnswerIsLostIsSentOnce) {
    server->commit("foreshadow", foreshadowRow("f1", "玉佩", "旧注"));
    bothHaveTheBook();
    struct Case {
        QString path;
        std::string table;
        std::string id;
        std::string column;
        const char* text;
    };
    const Case cases[] = {
        {kPushUpdate, "book_chapter", "c1", "content", "　　甲机改的文字。"},
        {QStringLiteral("/app/sync/push/foreshadow"), "book_foreshadow", "f1", "note", "甲机的说明"},
    };
    on('A');
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        if (c.table == "book_chapter") {
            edit(QString::fromStdString(c.id), QString::fromUtf8(c.text));
        } else {
            editForeshadow(QString::fromStdString(c.id), QString::fromUtf8(c.text));
        }
        server->clearLog();
        server->loseReplies(c.path);
        events.clear();
        cycle();
        EXPECT_EQ(server->requestsTo(c.path).size(), 1);
        ASSERT_FALSE(statuses().isEmpty());
        EXPECT_EQ(statuses().last(), SyncStatus::error);
        EXPECT_FALSE(errorText(lastError()).isEmpty());

        syncOk();
        EXPECT_EQ(column(c.table, c.id, c.column), c.text);
        EXPECT_EQ(server->row(c.table == "book_chapter" ? "chapter" : "foreshadow", QString::fromStdString(c.id))
                      ->value(c.column, Json()),
                  c.text);
        EXPECT_EQ(count(c.table, "dirty=1"), 0);
        EXPECT_EQ(count("book_chapter", "conflict=1"), 0);
        EXPECT_EQ(count("book_foreshadow"), 1);
    }
}

// Pictures going up are steps of a sync's progress: each is reported when it is stored, and
// the estimate counts them, so the count reaches the total with the last step.
TEST_F(TwoComputersKindsTest, PictureUploadsCountInTheProgress) {
    bothHaveTheBook();
    std::vector<std::string> statements;
    for (const char* id : {"p1", "p2"}) {
        statements.push_back("INSERT INTO memo_asset(id,noteId,qiniuKey,localPath,mimeType,sizeBytes,sha256,width,"
                             "height,status,usn,dirty,expunged,createdAt,updatedAt,deletedAt) VALUES('" +
                             std::string(id) + "','n1',''," + q(picture(QStringLiteral("memo/n1/%1.png").arg(id))) +
                             ",'image/png',68,'5e',4,4,0,0,1,0,1,100,0)");
    }
    statements.push_back("INSERT INTO memo_note(id,groupId,title,contentDelta,plainText,pinnedAt,usn,dirty,expunged,"
                         "createdAt,updatedAt,deletedAt) VALUES('n1','','两张图'," +
                         q(pictureDelta("有图", "p1")) + ",'有图',0,0,1,0,1,100,0)");
    sql(statements);
    syncOk();
    QList<QStringList> assetSteps;
    SyncProgressTally tally;
    for (const SyncStateUpdateEvent& e : events) {
        if (e.status == SyncStatus::syncing && e.syncDataCategory == SyncDataCategory::memoAsset) {
            assetSteps << e.syncDataIdList.value_or(QStringList());
        }
        if (e.status != SyncStatus::finished) {
            tally.follow(e);
        }
    }
    ASSERT_EQ(assetSteps.size(), 3);
    EXPECT_EQ(assetSteps[0] + assetSteps[1], (QStringList{"p1", "p2"}));
    EXPECT_EQ(assetSteps[2].size(), 2); // the rows themselves
    EXPECT_GT(tally.total(), 0);
    EXPECT_EQ(tally.current(), tally.total());
    EXPECT_EQ(tally.stage(), QStringLiteral("上传本地数据"));
}
