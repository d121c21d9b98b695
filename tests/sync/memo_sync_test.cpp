// The memo notebook in the sync cycle: the pull of groups, notes and pictures (notes changed on
// both sides, cloud deletions of unsynced notes), the repairs before the push, the picture
// uploads and the pushes of notes and pictures.
#include "entity/memo/memo_note_entity.h"
#include "images/image_fixtures.h"
#include "support/shown_toast.h"
#include "sync/sync_push_fixture.h"
#include "utils/file_util.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QWidget>
#include <functional>

namespace {
using Fault = SyncTestServer::Fault;

const QString kPullMemoGroup = QStringLiteral("/app/sync/pull/memoGroup");
const QString kPullMemoNote = QStringLiteral("/app/sync/pull/memoNote");
const QString kPullMemoAsset = QStringLiteral("/app/sync/pull/memoAsset");
const QString kPushMemoNote = QStringLiteral("/app/sync/push/memoNote");
const QString kPushMemoAsset = QStringLiteral("/app/sync/push/memoAsset");
const QString kToken = QStringLiteral("/app/qny/resourceToken");
const QString kConfirm = QStringLiteral("/app/qny/resource/confirm");

// A group as the cloud holds it. The usn of 0 is a placeholder, since committing the row gives it
// the server's next number. Passing 1 for expunged makes the same row a deletion for the pull to
// deliver.
Json memoGroupRow(const char* id, qint64 expunged = 0) {
    return Json{{"id", id},   {"userId", 7},          {"name", "灵感"}, {"sort", 1},        {"usn", 0},
                {"dirty", 0}, {"expunged", expunged}, {"createdAt", 1}, {"updatedAt", 100}, {"deletedAt", 0}};
}

// The plain text here differs from the one the local helper writes, so a test can tell from the
// stored text which side's note survived. The delta is passed as a ready JSON string because the
// row keeps it as text, not as nested JSON.
Json memoNoteRow(const char* id, const char* groupId, const char* title, const char* delta,
                 qint64 updatedAt = 100, qint64 expunged = 0) {
    return Json{{"id", id},
                {"userId", 7},
                {"groupId", groupId},
                {"title", title},
                {"contentDelta", delta},
                {"plainText", "正文"},
                {"pinnedAt", 0},
                {"usn", 0},
                {"dirty", 0},
                {"expunged", expunged},
                {"createdAt", 1},
                {"updatedAt", updatedAt},
                {"deletedAt", 0}};
}

// There is no localPath among the fields, since that belongs to the computer holding the file. A
// test that wants the server to send one has to add it to the row itself.
Json memoAssetRow(const char* id, const char* noteId, const char* key) {
    return Json{
        {"id", id},        {"userId", 7},    {"noteId", noteId}, {"qiniuKey", key}, {"mimeType", "image/png"},
        {"sizeBytes", 10}, {"sha256", "ab"}, {"width", 2},       {"height", 2},     {"status", 1},
        {"usn", 0},        {"dirty", 0},     {"expunged", 0},    {"createdAt", 1},  {"updatedAt", 100},
        {"deletedAt", 0}};
}

// Reads a column or field that may be null or a number without throwing. The price is that a
// missing value and an empty string look the same to the caller.
std::string str(const Json& v) {
    return v.is_string() ? v.get<std::string>() : std::string();
}
} // namespace

// Adds a second peer to the push fixture, standing in for the object storage that receives picture
// bytes, while the sync server keeps handing out tokens and taking confirmations.
class MemoSyncTest : public SyncPushTest {
protected:
    // The base fixture comes first because the server used below belongs to it. The override needs
    // the address of the storage peer, and the cursor is set level with the server so that a
    // test's pull sees just what the test commits afterwards.
    void SetUp() override {
        SyncPushTest::SetUp();
        storage.setHandler(&SyncTestServer::objectStorage);
        deployment = std::make_unique<imgtest::DeploymentOverride>(QString(), storage.baseUrl());
        setLastSyncUsn(server->usn());
    }
    // The override goes before the base is torn down, so the base is taken apart with the
    // deployment settings already restored.
    void TearDown() override {
        deployment.reset();
        SyncPushTest::TearDown();
    }

    // Writes the row straight into the database, so a test can set up states such as a clean row
    // the cloud does not know. The helpers are static, which lets the lambdas in the case tables
    // call them without capturing the fixture.
    static void memoGroup(const std::string& id, qint64 usn, int dirty, int expunged = 0) {
        sql({"INSERT INTO memo_group(id,name,sort,usn,dirty,expunged,createdAt,updatedAt,deletedAt) VALUES(" +
             q(id) + ",'灵感',1," + std::to_string(usn) + "," + std::to_string(dirty) + "," +
             std::to_string(expunged) + ",1,100,0)"});
    }
    // The defaults describe a live note with an empty delta, changed at 100. A usn of 0 with dirty
    // 1 stands for a note that has not been synced yet, and a positive usn for one the server has
    // numbered.
    static void memoNote(const std::string& id, const std::string& groupId, const std::string& title,
                         qint64 usn, int dirty, int expunged = 0, const std::string& delta = "{\"ops\":[]}",
                         qint64 updatedAt = 100) {
        sql({"INSERT INTO "
             "memo_note(id,groupId,title,contentDelta,plainText,pinnedAt,usn,dirty,expunged,createdAt,"
             "updatedAt,"
             "deletedAt) VALUES(" +
             q(id) + "," + q(groupId) + "," + q(title) + "," + q(delta) + ",'本地正文',0," +
             std::to_string(usn) + "," + std::to_string(dirty) + "," + std::to_string(expunged) + ",1," +
             std::to_string(updatedAt) + ",0)"});
    }
    // Size and hash are fixed values that are not measured from any file, so a test can recognise
    // them when they come back in a request. An empty key means the picture still has to be
    // uploaded; a filled one lets the push send the record without reading a file.
    static void memoAsset(const std::string& id, const std::string& noteId, const std::string& localPath,
                          qint64 usn, int dirty, const std::string& mime = "image/png",
                          const std::string& key = "") {
        sql({"INSERT INTO "
             "memo_asset(id,noteId,qiniuKey,localPath,mimeType,sizeBytes,sha256,width,height,status,usn,"
             "dirty,"
             "expunged,createdAt,updatedAt,deletedAt) VALUES(" +
             q(id) + "," + q(noteId) + "," + q(key) + "," + q(localPath) + "," + q(mime) + ",68,'5e',4,4,0," +
             std::to_string(usn) + "," + std::to_string(dirty) + ",0,1,100,0)"});
    }
    // A real PNG under the application-support folder; answers the stored relative path.
    static std::string picture(const QString& relative) {
        const QString path = FileUtil::absolutePath(relative);
        QDir().mkpath(QFileInfo(path).absolutePath());
        // The bytes are PNG whatever extension the name carries, so a test that needs another
        // format gets it from the name and the MIME type alone.
        imgtest::writeFile(path, imgtest::encode(imgtest::pattern(4, 4), "png"));
        return relative.toStdString();
    }
    // Pulls everything between the stored cursor and the server's present usn. The assertion
    // returns from this helper and not from the test, so a failed pull is reported and the test's
    // own checks still run.
    void pullMemos() {
        const qint64 after = lastSyncUsn();
        ASSERT_TRUE(drive(engine->_doPull(after, false, server->usn())));
    }

    // Declared before the override so that it is destroyed after it: the override refers to this
    // peer's address.
    HttpTestPeer storage;
    std::unique_ptr<imgtest::DeploymentOverride> deployment;
};

// ---- pull ---------------------------------------------------------------------------------

TEST_F(MemoSyncTest, FirstCycleBootstrapsMemosInFullBeforeReadingTheServerState) {
    server->commit("memoGroup", memoGroupRow("g1"));
    server->commit("memoNote", memoNoteRow("n1", "g1", "标题", "{}"));
    server->commit("memoAsset", memoAssetRow("a1", "n1", "memo_image/a1.png"));
    // With the cursor already at the server's newest usn, an incremental pull would find none of
    // the three rows. Removing the memo state is what makes the cycle read the memo lists in full.
    sql({"DELETE FROM feature_sync_state WHERE feature='memo'"});
    setLastSyncUsn(server->usn());

    // The cycle's own steps, in order (other services may ask the peer meanwhile).
    const auto cycleRequests = [this] {
        QList<RecordedRequest> out;
        for (const RecordedRequest& r : server->requests()) {
            const QString path = QString::fromUtf8(r.path);
            if (path == "/app/device/check" || path == "/app/sync/state" || path == kPullMemoGroup ||
                path == kPullMemoNote || path == kPullMemoAsset) {
                out << r;
            }
        }
        return out;
    };
    const auto pathsOf = [](const QList<RecordedRequest>& requests) {
        QStringList out;
        for (const RecordedRequest& r : requests) {
            out << QString::fromUtf8(r.path);
        }
        return out;
    };

    // A failing memo pull marks nothing and ends the cycle before the server state.
    server->addFault(kPullMemoNote, Fault::reply(Json{{"status", 400}, {"message", "拒绝"}}));
    server->clearLog();
    cycle();
    // The picture list is not asked for once the notes have failed, and the server state is not
    // read either.
    EXPECT_EQ(pathsOf(cycleRequests()), (QStringList{"/app/device/check", kPullMemoGroup, kPullMemoNote}));
    EXPECT_EQ(one("SELECT COUNT(*) FROM feature_sync_state WHERE feature='memo' AND initialized=1"), 0);
    EXPECT_TRUE(lastError().has_value());

    server->clearLog();
    events.clear();
    cycle();
    const QList<RecordedRequest> requests = cycleRequests();
    EXPECT_EQ(pathsOf(requests), (QStringList{"/app/device/check", kPullMemoGroup, kPullMemoNote,
                                              kPullMemoAsset, "/app/sync/state"}));
    // The groups go on after the page the failed cycle stored.
    const QString groupUsn =
        QString::number(server->row("memoGroup", "g1")->value("usn", Json()).get<qint64>());
    // One start for each of the group, note and picture pulls. The groups resume after g1, which
    // the failed cycle stored; the notes and pictures had stored nothing and begin at 0.
    const QStringList startedAfter{groupUsn, "0", "0"};
    // The index is shifted by one because the device check comes first in the list of requests.
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(SyncTestServer::query(requests[i + 1]).value("afterUsn"), startedAfter[i]);
        EXPECT_EQ(SyncTestServer::query(requests[i + 1]).value("isFull"), "true");
    }
    EXPECT_EQ(one("SELECT initialized FROM feature_sync_state WHERE feature='memo'"), 1);
    EXPECT_EQ(count("memo_group", "id='g1' AND dirty=0"), 1);
    EXPECT_EQ(count("memo_note", "id='n1' AND groupId='g1' AND dirty=0"), 1);
    EXPECT_EQ(count("memo_asset", "id='a1' AND qiniuKey='memo_image/a1.png'"), 1);
    EXPECT_EQ(events.back().status, SyncStatus::finished);
}

// A first sync cut after the memos (its memo pulls done, the character pulls refused): the
// retry asks for the memo kinds only after the rows this computer holds, and the sign-in's
// pulls and the full pass read the memo list once between them.
TEST_F(MemoSyncTest, ARetryAfterAFirstPullCutAfterTheMemosFetchesNoMemoPageAgain) {
    server->commit("memoGroup", memoGroupRow("g1"));
    // With a hundred rows to a page, 150 notes take two pages, so the first cycle has to go past
    // its first page before it is cut.
    for (int i = 0; i < 150; ++i) {
        const std::string id = "n" + std::to_string(i);
        server->commit("memoNote", memoNoteRow(id.c_str(), "g1", "标题", "{}"));
    }
    server->commit("memoAsset", memoAssetRow("a1", "n1", "memo_image/a1.png"));
    server->commit("chapter", chapter("c1", "第一章", "正文"));
    // Dropping the state of every feature and setting the cursor to 0 makes this a computer that
    // has synced nothing.
    sql({"DELETE FROM feature_sync_state"});
    setLastSyncUsn(0);
    const auto usnOf = [this](const char* kind, const char* id) {
        return QString::number(server->row(kind, id)->value("usn", Json()).get<qint64>());
    };
    // The last row committed of each kind has the highest usn of that kind, and so is where the
    // retry has to go on from.
    const QMap<QString, QString> lastRow{{kPullMemoGroup, usnOf("memoGroup", "g1")},
                                         {kPullMemoNote, usnOf("memoNote", "n149")},
                                         {kPullMemoAsset, usnOf("memoAsset", "a1")}};
    server->addFault("/app/sync/pull/characterGroup",
                     Fault::reply(Json{{"status", 400}, {"message", "拒绝"}}));
    server->clearLog();
    cycle();
    ASSERT_TRUE(lastError().has_value());
    EXPECT_EQ(count("memo_note"), 150);
    // Counts the pulls that begin at 0. A second one would mean that two steps of the same cycle
    // each read the list from its start.
    const auto fromStart = [this](const QString& path) {
        int n = 0;
        for (const RecordedRequest& r : server->requestsTo(path)) {
            n += SyncTestServer::query(r).value("afterUsn") == "0" ? 1 : 0;
        }
        return n;
    };
    EXPECT_EQ(fromStart(kPullMemoNote), 1);

    server->clearLog();
    events.clear();
    cycle();
    ASSERT_EQ(events.back().status, SyncStatus::finished) << errorText(lastError()).toStdString();
    for (auto it = lastRow.cbegin(); it != lastRow.cend(); ++it) {
        SCOPED_TRACE(it.key().toStdString());
        const QList<RecordedRequest> pulls = server->requestsTo(it.key());
        // One request per memo kind is enough in the retry: it starts after the last row held and
        // finds nothing more. Two would mean that the sign-in's pulls and the full pass had each
        // asked.
        ASSERT_EQ(pulls.size(), 1);
        EXPECT_EQ(SyncTestServer::query(pulls[0]).value("afterUsn"), it.value());
    }
    EXPECT_EQ(count("memo_note"), 150);
    EXPECT_EQ(count("book_chapter", "id='c1'"), 1);
    EXPECT_EQ(lastSyncUsn(), server->usn());
}

TEST_F(MemoSyncTest, AGroupDeletedInTheCloudUngroupsItsLiveNotesOnly) {
    memoGroup("g1", 2, 0);
    memoNote("live", "g1", "活", 3, 0);
    // This note is itself a deletion waiting to go up, so the ungrouping must leave it alone.
    memoNote("gone", "g1", "删", 4, 1, 1);
    server->commit("memoGroup", memoGroupRow("g1", 1));
    pullMemos();
    EXPECT_EQ(count("memo_group"), 0);
    EXPECT_EQ(column("memo_note", "live", "groupId"), "");
    // The ungrouping is a local change, so the note becomes dirty; otherwise the cloud's copy
    // would go on naming the deleted group.
    EXPECT_EQ(column("memo_note", "live", "dirty"), 1);
    EXPECT_EQ(column("memo_note", "gone", "groupId"), "g1");
}

TEST_F(MemoSyncTest, ANoteChangedOnBothSidesKeepsTheLocalWritingAndGainsACloudCopy) {
    struct Case {
        const char* name;
        // One case lies on each side of the cloud's 5000, and both expect the same result, so the
        // clocks do not decide whose writing is kept.
        qint64 localUpdatedAt; // the cloud row's is 5000
        const char* cloudTitle;
        bool copy;
    };
    // In the last case the plain texts and the times still differ. Equal title and delta are
    // enough for the two notes to count as the same, and no copy is made.
    const Case cases[] = {{"local clock older", 1000, "云端标题", true},
                          {"local clock newer", 9000, "云端标题", true},
                          {"same title and content", 9000, "本地标题", false}};
    server->commit("group", group("g0", "先有的分组")); // cloud usns start above the local ones
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sql({"DELETE FROM memo_note"});
        memoNote("n1", "", "本地标题", 1, 1, 0, "{\"ops\":[]}", c.localUpdatedAt);
        const qint64 cloudUsn =
            server->commit("memoNote", memoNoteRow("n1", "", c.cloudTitle, "{\"ops\":[]}", 5000));
        // Taken before the pull as a lower bound for the copy's creation time.
        const qint64 pulledAt = clock.nowMs();
        pullMemos();
        // Moves the cursor past this case's row, so the next case pulls just the row it commits.
        setLastSyncUsn(server->usn());
        // The note takes the cloud's usn whether or not a copy is made, which records that this
        // cloud version has been dealt with.
        EXPECT_EQ(column("memo_note", "n1", "usn"), cloudUsn);
        if (!c.copy) {
            EXPECT_EQ(count("memo_note"), 1);
            EXPECT_EQ(column("memo_note", "n1", "dirty"), 0);
            continue;
        }
        EXPECT_EQ(column("memo_note", "n1", "title"), "本地标题");
        EXPECT_EQ(column("memo_note", "n1", "plainText"), "本地正文");
        EXPECT_EQ(column("memo_note", "n1", "dirty"), 1);
        const auto copies = rows("SELECT * FROM memo_note WHERE id<>'n1'");
        ASSERT_EQ(copies.size(), 1u);
        // The stamp is the cloud row's change time in local time, not the time of the pull. In
        // UTC, 5000 milliseconds after the epoch gives 01-01 00:00.
        const QString stamp = QDateTime::fromMSecsSinceEpoch(5000).toString("MM-dd HH:mm");
        EXPECT_EQ(QString::fromStdString(str(copies[0]["title"])), "云端标题（云端版本 " + stamp + "）");
        EXPECT_EQ(copies[0]["plainText"], "正文");
        // The copy is a new note of this computer: dirty, with a usn of 0 and its own creation
        // time, so the next push sends it like any other new note.
        EXPECT_EQ(copies[0]["dirty"], 1);
        EXPECT_EQ(copies[0]["usn"], 0);
        EXPECT_GE(copies[0]["createdAt"].get<qint64>(), pulledAt);
        EXPECT_EQ(copies[0]["updatedAt"], copies[0]["createdAt"]);
    }
}

// The title is cut to 22 characters as a reader counts them, before the version suffix is added.
// An empty title falls back to the plain text, and when that is empty too, to a fixed word.
TEST_F(MemoSyncTest, CopyTitlesCountUserPerceivedCharacters) {
    struct Case {
        const char* name;
        QString title;
        QString plainText;
        QString base;
    };
    const QString thirty = QStringLiteral("一二三四五六七八九十甲乙丙丁戊己庚辛壬癸子丑寅卯辰巳午未申酉");
    QString accented;
    for (int i = 0; i < 30; ++i) {
        // A letter and its combining accent are two UTF-16 units but one visible character. The 30
        // of them take 60 units, and the expected cut at 22 characters is 44 units; a cut counted
        // in units would keep just 11.
        accented += QStringLiteral("e\u0301");
    }
    const Case cases[] = {{"empty title, 30 characters of text", "", thirty, thirty.left(22)},
                          {"30 e + combining acute", accented, "", accented.left(44)},
                          {"short title kept", "  周末 ", "", "周末"},
                          {"nothing at all", "", "", "无标题"}};
    MemoNoteEntity pulled;
    // The time is built and printed in the same local zone, so the expected suffix holds wherever
    // the test runs. Single digits check the padding with zeros.
    pulled.updatedAt = QDateTime(QDate(2024, 3, 9), QTime(7, 5)).toMSecsSinceEpoch();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        pulled.title = c.title;
        pulled.plainText = c.plainText;
        const QString title = SyncUtil::_memoConflictCopyTitle(pulled);
        EXPECT_EQ(title, c.base + QStringLiteral("（云端版本 03-09 07:05）"));
    }
}

TEST_F(MemoSyncTest, NotePagesAreOneTransactionAndOneEventAndABadPageKeepsTheCursor) {
    for (int i = 0; i < 100; ++i) {
        server->commit("memoNote", memoNoteRow(("n" + std::to_string(i)).c_str(), "", "题", "{}"));
    }
    // The hundred notes before it fill the first page, so this row without an id is alone on the
    // second.
    server->commit("memoNote", Json{{"title", "没有标识"}, {"usn", 0}}); // the second page fails
    const qint64 before = lastSyncUsn();
    const qint64 serverUsn = server->usn();
    EXPECT_FALSE(drive(engine->_doPull(before, false, serverUsn)));
    EXPECT_EQ(count("memo_note"), 100);
    const auto progress = syncingOf(SyncDataCategory::memoNote);
    // The hundred stored notes are announced together, and the failed page announces nothing.
    ASSERT_EQ(progress.size(), 1);
    EXPECT_EQ(progress[0].syncDataIdList.value_or(QStringList()).size(), 100);
    EXPECT_EQ(errorText(lastError()), "云端数据异常，本地内容未受影响，可稍后重试");
    // The cursor stays where it was although a page was stored, so the failed page is not skipped
    // later.
    EXPECT_EQ(lastSyncUsn(), before);

    // An element that is no object fails its page.
    sql({"DELETE FROM memo_note"});
    events.clear();
    // The first element is a sound group and the second is a number. The group must not be stored
    // either, since a page is kept whole or not at all.
    server->addFault(kPullMemoGroup, Fault::reply(Json{{"status", 200},
                                                       {"message", "ok"},
                                                       {"data", Json::array({memoGroupRow("g1"), 5})}}));
    EXPECT_FALSE(drive(engine->_doPull(before, false, serverUsn)));
    EXPECT_EQ(count("memo_group"), 0);
    EXPECT_EQ(errorText(lastError()), "云端数据异常，本地内容未受影响，可稍后重试");
}

TEST_F(MemoSyncTest, PulledAssetsNeverTakeALocalPathFromTheServer) {
    server->commit("group", group("g0", "先有的分组")); // cloud usns start above the local ones
    memoAsset("a1", "n1", "memo_images/a1.png", 1, 0);
    // One row is already known here with its file, the other is new. The known row must take the
    // key from the cloud and keep its own path; the new row must start with none, because the path
    // says which file on this computer belongs to the picture.
    Json known = memoAssetRow("a1", "n1", "memo_image/a1.png");
    known["localPath"] = "../../.ssh/id_rsa";
    server->commit("memoAsset", known);
    Json fresh = memoAssetRow("a2", "n1", "memo_image/a2.png");
    fresh["localPath"] = "/etc/passwd";
    server->commit("memoAsset", fresh);
    pullMemos();
    EXPECT_EQ(column("memo_asset", "a1", "localPath"), "memo_images/a1.png");
    EXPECT_EQ(column("memo_asset", "a1", "qiniuKey"), "memo_image/a1.png");
    EXPECT_EQ(column("memo_asset", "a1", "dirty"), 0);
    EXPECT_EQ(column("memo_asset", "a2", "localPath"), "");
}

TEST_F(MemoSyncTest, ACloudDeletionKeepsUnsyncedNotesLiveUnderFreshIds) {
    // Three notes meet the same cloud deletion. This one has unsynced text, the second is clean
    // but owns a picture that has not gone up, and the third has nothing the cloud lacks, so it is
    // the one that really goes.
    memoNote("dirty", "", "未同步", 3, 1, 0, "{\"ops\":[{\"insert\":{\"image\":\"memo-image://a1\"}}]}");
    memoAsset("a1", "dirty", "memo_images/a1.png", 4, 0, "image/png", "memo_image/a1.png");
    memoNote("withPicture", "", "新图", 5, 0);
    memoAsset("a2", "withPicture", "memo_images/a2.png", 0, 1);
    memoNote("clean", "", "已同步", 6, 0);
    for (const char* id : {"dirty", "withPicture", "clean"}) {
        server->commit("memoNote", memoNoteRow(id, "", "删", "{}", 100, 1));
    }
    pullMemos();
    EXPECT_EQ(count("memo_note", "id IN ('dirty','withPicture','clean')"), 0);
    // The repair records which new id replaced the old one, and this looks it up. An id that was
    // not replaced comes back unchanged, which is why the next line requires a difference.
    const QString fresh = SyncUtil::resolveIdentity("memoNote", "dirty");
    ASSERT_NE(fresh, "dirty");
    const std::string id = fresh.toStdString();
    EXPECT_EQ(column("memo_note", id, "title"), "未同步");
    // With a usn of 0 the note counts as new, so the push offers it to the cloud under an id that
    // has not been deleted there.
    EXPECT_EQ(column("memo_note", id, "usn"), 0);
    EXPECT_EQ(column("memo_note", id, "dirty"), 1);
    EXPECT_EQ(column("memo_note", id, "deletedAt"), 0);
    const QString asset = SyncUtil::resolveIdentity("memoAsset", "a1");
    EXPECT_EQ(column("memo_asset", asset.toStdString(), "noteId"), id);
    // The picture was renumbered along with its note, so the link inside the delta has to follow.
    // With the old id left in the text, the note would point at a picture that no longer exists.
    EXPECT_EQ(str(column("memo_note", id, "contentDelta")),
              "{\"ops\":[{\"insert\":{\"image\":\"memo-image://" + asset.toStdString() + "\"}}]}");
    EXPECT_NE(SyncUtil::resolveIdentity("memoNote", "withPicture"), "withPicture");
    // The notes with unsynced text and with the unsynced picture remain; the clean one is gone.
    EXPECT_EQ(count("memo_note"), 2);
}

// ---- repairs before the push --------------------------------------------------------------

TEST_F(MemoSyncTest, AGroupTheCloudDeletedIsRemovedAndItsNotesGoUpUngrouped) {
    LogCatcher log;
    // The usn of 5 says the server once numbered this group, yet the cloud's list does not hold
    // it. The push reads that as a deletion made elsewhere.
    memoGroup("g1", 5, 0);
    memoNote("n1", "g1", "留下", 0, 1);
    memoNote("n2", "g1", "也留下", 6, 0);
    // An acknowledged deletion ungroups its notes, which the note step of the same push sends.
    memoGroup("g2", 7, 1, 1);
    memoNote("n3", "g2", "被删分组的条目", 8, 0);
    server->commit("memoGroup", memoGroupRow("g2"));
    // The cloud's copies of n2 and n3 still name their groups. The empty groupId checked on the
    // server at the end can therefore only come from this push, although both notes began it
    // clean.
    server->commit("memoNote", memoNoteRow("n2", "g1", "也留下", "{}"));
    server->commit("memoNote", memoNoteRow("n3", "g2", "被删分组的条目", "{}"));
    server->clearLog();
    ASSERT_TRUE(push());
    EXPECT_EQ(count("memo_group"), 0);
    EXPECT_TRUE(log.contains("检测到云端已删除本地旧备忘录分组，上传前已清理本地分组和子数据: groupId=g1"));
    for (const char* id : {"n1", "n2", "n3"}) {
        SCOPED_TRACE(id);
        EXPECT_EQ(column("memo_note", id, "groupId"), "");
        EXPECT_EQ(column("memo_note", id, "dirty"), 0);
        EXPECT_EQ(server->row("memoNote", id).value()["groupId"], "");
    }
}

TEST_F(MemoSyncTest, OrphansGetTheirParentFromTheCloudOrLetItGo) {
    LogCatcher log;
    server->commit("memoGroup", memoGroupRow("cloudGroup"));
    // Two kinds of orphan: this note's group exists in the cloud and can be fetched, while the
    // group of the next two exists nowhere and has to be let go.
    memoNote("kept", "cloudGroup", "父分组在云端", 0, 1);
    memoNote("lost", "nowhere", "父分组哪里都没有", 0, 1);
    memoNote("lost2", "nowhere", "同一个父分组", 0, 1);
    // Both pictures name a note that exists nowhere and differ in their usn: 5 means the server
    // knows the record and must be told, 0 means there is nobody to tell. Their keys are filled,
    // so no upload gets in the way.
    memoAsset("synced", "noNote", "", 5, 1, "image/png", "memo_image/synced.png");
    memoAsset("fresh", "noNote", "", 0, 1, "image/png", "memo_image/fresh.png");
    server->clearLog();
    ASSERT_TRUE(push());

    // The restored group is stored clean, since it came from the cloud and has nothing to send
    // back.
    EXPECT_EQ(column("memo_group", "cloudGroup", "dirty"), 0);
    EXPECT_TRUE(log.contains("已恢复孤儿备忘录条目的父分组，继续上传条目: noteId=kept, groupId=cloudGroup"));
    EXPECT_EQ(server->row("memoNote", "kept").value()["groupId"], "cloudGroup");
    EXPECT_EQ(server->row("memoNote", "lost").value()["groupId"], "");
    // The synced picture became a deletion the push sent (and its acknowledgement removed);
    // the never-synced one was simply removed.
    EXPECT_EQ(count("memo_asset"), 0);
    EXPECT_EQ(server->row("memoAsset", "synced").value()["status"], 2);
    EXPECT_FALSE(server->row("memoAsset", "fresh").has_value());
    // One paging of the cloud's lists per run, however many rows name a parent.
    EXPECT_EQ(server->requestsTo(kPullMemoGroup).size(), 1);
    EXPECT_EQ(server->requestsTo(kPullMemoNote).size(), 1);
}

TEST_F(MemoSyncTest, AFailedLookupRepairsNothing) {
    LogCatcher log;
    memoGroup("g1", 5, 0);
    memoNote("n1", "g1", "条目", 3, 1);
    // The fault lasts for every attempt a request is allowed, so the retries fail too and the
    // lookup ends without an answer.
    server->addFault(kPullMemoGroup, Fault::http(500), SyncUtil::maxAttempts);
    server->addFault(kPullMemoNote, Fault::http(500), SyncUtil::maxAttempts);
    EXPECT_TRUE(drive(engine->_doPush()));
    // The cloud does not hold this group, and an answered lookup would have removed it. A lookup
    // that failed must not be taken for proof that the row is gone.
    EXPECT_EQ(count("memo_group", "id='g1'"), 1);
    EXPECT_EQ(column("memo_note", "n1", "groupId"), "g1");
    EXPECT_TRUE(log.contains("查询云端备忘录父分组失败: groupId=g1"));
    EXPECT_TRUE(log.contains("查询云端备忘录父条目失败: noteId=n1"));
}

TEST_F(MemoSyncTest, ANoteTheCloudDeletedStaysWithItsPicturesUnderFreshIdsWhenTheyAreUnsynced) {
    // The note is clean and numbered but absent from the cloud, so it counts as deleted there. Its
    // unsynced picture is what saves it.
    memoNote("n1", "", "旧设备的条目", 4, 0);
    memoAsset("a1", "n1", picture("memo_images/a1.png"), 0, 1);
    server->clearLog();
    ASSERT_TRUE(push());
    EXPECT_EQ(count("memo_note", "id='n1'"), 0);
    const QString note = SyncUtil::resolveIdentity("memoNote", "n1");
    const QString asset = SyncUtil::resolveIdentity("memoAsset", "a1");
    ASSERT_NE(note, "n1");
    EXPECT_EQ(column("memo_note", note.toStdString(), "deletedAt"), 0);
    const auto tokens = server->requestsTo(kToken);
    ASSERT_EQ(tokens.size(), 1);
    // The token is already asked for under the new ids, so the renumbering has to come before the
    // uploads. Done later, the picture would be filed under a note the cloud has deleted.
    EXPECT_EQ(SyncTestServer::query(tokens[0]).value("businessId"), note);
    EXPECT_EQ(SyncTestServer::query(tokens[0]).value("resourceId"), asset);
    EXPECT_TRUE(server->row("memoNote", note).has_value());
    EXPECT_TRUE(server->row("memoAsset", asset).has_value());
}

// ---- pictures -----------------------------------------------------------------------------

TEST_F(MemoSyncTest, APictureGoesUpAndIsConfirmedBeforeItsRecord) {
    memoNote("n1", "", "图文", 0, 1);
    const std::string path = picture("memo_images/a1.png");
    memoAsset("a1", "n1", path, 0, 1, "image/png");
    // A HEIC picture asks for its token with the extension jpg, while the PNG keeps its own.
    memoAsset("a2", "n1", picture("memo_images/a2.heic"), 0, 1, "image/heic");
    server->clearLog();
    ASSERT_TRUE(push());

    // Pictures go up several at a time: their requests may reach the server in either order.
    const auto tokens = server->requestsTo(kToken);
    ASSERT_EQ(tokens.size(), 2);
    QStringList tokenQueries;
    for (const auto& token : tokens) {
        tokenQueries << QString::fromUtf8(token.query);
    }
    EXPECT_TRUE(tokenQueries.contains("resourceType=memo_image&businessId=n1&resourceId=a1&ext=png"))
        << tokenQueries.join(" ").toStdString();
    EXPECT_TRUE(tokenQueries.contains("resourceType=memo_image&businessId=n1&resourceId=a2&ext=jpg"))
        << tokenQueries.join(" ").toStdString();
    // The two confirmations may come in either order, so the one for a1 is picked by its id.
    Json confirm;
    for (const auto& request : server->requestsTo(kConfirm)) {
        if (request.json().value("resourceId", Json()) == "a1") {
            confirm = request.json();
        }
    }
    ASSERT_TRUE(confirm.is_object());
    QStringList keys;
    for (auto it = confirm.begin(); it != confirm.end(); ++it) {
        keys << QString::fromStdString(it.key());
    }
    // The comparison includes the order of the fields, which Json keeps as they were written.
    EXPECT_EQ(keys, (QStringList{"resourceId", "resourceType", "businessId", "qiniuKey", "sizeBytes",
                                 "mimeType", "sha256"}));
    EXPECT_EQ(confirm["qiniuKey"], "memo_image/a1.png");
    // Size and hash are the values stored in the picture's row, passed on as they stand.
    EXPECT_EQ(confirm["sizeBytes"], 68);
    EXPECT_EQ(confirm["sha256"], "5e");
    const QStringList order = server->paths();
    // The last confirmation comes before the first note push, so no note goes up while one of its
    // pictures is unconfirmed. The picture records follow the notes they belong to.
    EXPECT_LT(order.lastIndexOf(kConfirm), order.indexOf(kPushMemoNote));
    EXPECT_LT(order.indexOf(kPushMemoNote), order.indexOf(kPushMemoAsset));
    EXPECT_EQ(server->row("memoAsset", "a1").value()["qiniuKey"], "memo_image/a1.png");
    EXPECT_EQ(server->row("memoAsset", "a1").value()["status"], 1);
    EXPECT_EQ(column("memo_asset", "a1", "dirty"), 0);
    EXPECT_TRUE(QFile::exists(FileUtil::absolutePath(QString::fromStdString(path))));
}

// A picture that cannot go up stops the push with its reason: the note never reaches the
// other computer without it, and both wait, dirty, for the next cycle.
TEST_F(MemoSyncTest, APictureThatCannotGoUpFailsThePushWithItsReason) {
    // The file function prepares the picture and returns its stored path; the script then sets up
    // the fault. Both run when their case does, not when the table is built. An empty reason means
    // the wording is left open and just has to be there.
    struct Case {
        const char* name;
        std::function<std::string()> file;
        std::function<void()> script;
        QString reason;
    };
    const Json noObject{{"status", 200}, {"message", "凭证暂不可用"}, {"data", "x"}};
    // Replaces the storage peer's answer for uploads whose body names the key of the picture
    // called bad, and leaves other uploads to the normal handler. The answer is captured by value
    // because the handler is used after this lambda has returned.
    const auto storageAnswers = [this](std::function<PeerResponse()> answer) {
        storage.setHandler([answer](const RecordedRequest& r) {
            return r.body.contains("memo_image/bad") ? answer() : SyncTestServer::objectStorage(r);
        });
    };
    const Case cases[] = {
        {"missing file", [] { return std::string("memo_images/none.png"); }, [] {},
         "备忘录图片文件缺失，请重新插入图片"},
        {"path leaving the folder", [] { return std::string("../outside.png"); }, [] {},
         "备忘录图片文件缺失，请重新插入图片"},
        {"token data no object", [] { return picture("memo_images/t.png"); },
         [this, noObject] { server->addFault(kToken, Fault::reply(noObject)); }, "凭证暂不可用"},
        {"storage answers no key", [] { return picture("memo_images/k.png"); },
         [storageAnswers] { storageAnswers([] { return PeerResponse::json(Json{{"key", nullptr}}); }); },
         "QNY服务异常"},
        {"storage answers 500", [] { return picture("memo_images/s.png"); },
         [storageAnswers] {
             storageAnswers([] { return PeerResponse::json(Json{{"error", "busy"}}, 500); });
         },
         ""},
        {"storage drops the connection", [] { return picture("memo_images/d.png"); },
         [storageAnswers] {
             storageAnswers([] {
                 PeerResponse dropped = PeerResponse::json(Json::object());
                 dropped.dropConnection = true;
                 return dropped;
             });
         },
         ""},
        {"not an image",
         [] {
             // Written directly rather than through the picture helper, which is why the folder is
             // made before the loop.
             imgtest::writeFile(FileUtil::absolutePath("memo_images/bad.png"), QByteArray(400, 'x'));
             return std::string("memo_images/bad.png");
         },
         [] {}, "图片文件不完整或已损坏，请重新选择"},
        {"confirmation refused", [] { return picture("memo_images/c.png"); },
         [this] {
             server->addFault(kConfirm, Fault::reply(Json{{"status", 500}, {"message", "确认失败"}}));
         },
         "确认失败"},
    };
    QDir().mkpath(FileUtil::absolutePath("memo_images"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LogCatcher log;
        sql({"DELETE FROM memo_note", "DELETE FROM memo_asset"});
        // An earlier case may have left its own storage handler behind, so the normal one is put
        // back before each script runs.
        storage.setHandler(&SyncTestServer::objectStorage);
        memoNote("n1", "", "图文", 0, 1);
        memoAsset("bad", "n1", c.file(), 0, 1);
        c.script();
        server->clearLog();
        events.clear();
        EXPECT_FALSE(push());
        EXPECT_EQ(column("memo_asset", "bad", "dirty"), 1);
        // No failure leaves a key behind, not even a refused confirmation, where the bytes had
        // already reached the storage. A stored key would make the next push skip the upload.
        EXPECT_EQ(column("memo_asset", "bad", "qiniuKey"), "");
        EXPECT_TRUE(sentIds(kPushMemoNote).isEmpty());
        EXPECT_TRUE(sentIds(kPushMemoAsset).isEmpty());
        EXPECT_EQ(column("memo_note", "n1", "dirty"), 1);
        ASSERT_TRUE(lastError());
        const QString shown = lastError()->message;
        if (c.reason.isEmpty()) {
            EXPECT_FALSE(shown.isEmpty());
        } else {
            EXPECT_EQ(shown, c.reason);
        }
        // The log must give the same reason as the error shown, and give it once: the push stops
        // at the failure and does not report it again further up.
        EXPECT_EQ(log.count(QStringLiteral("备忘录图片上传失败，本次同步停止: assetId=bad, noteId=n1, message=") +
                            shown),
                  1);
    }
}

// Pictures go up a few at a time, oldest first: four wait for their tokens together, and the
// rest follow as those finish.
TEST_F(MemoSyncTest, PicturesGoUpFourAtATime) {
    memoNote("n1", "", "图文", 0, 1);
    for (int i = 1; i <= 6; ++i) {
        const std::string id = "p" + std::to_string(i);
        memoAsset(id, "n1", picture(QStringLiteral("memo_images/%1.png").arg(i)), 0, 1);
        // The helper gives every picture the same creation time, so distinct ones are set here to
        // make "oldest first" a fixed order, p1 to p6.
        sql({"UPDATE memo_asset SET createdAt=" + std::to_string(i) + " WHERE id=" + q(id)});
    }
    server->clearLog();
    ReplyHold tokens;
    server->holdReplies(kToken, tokens);
    // The push is started without being waited for, so that the test can look at the requests
    // while their replies are held.
    auto running = engine->_doPush();
    ASSERT_TRUE(tokens.waitUntilWaiting(SyncUtil::maxMemoUploadsInFlight));
    // The held replies keep all four places taken. A fifth request here would mean the limit is
    // not kept.
    EXPECT_EQ(server->requestsTo(kToken).size(), SyncUtil::maxMemoUploadsInFlight);
    QStringList started;
    for (const RecordedRequest& r : server->requestsTo(kToken)) {
        started << SyncTestServer::query(r).value("resourceId");
    }
    started.sort();
    EXPECT_EQ(started, (QStringList{"p1", "p2", "p3", "p4"}));
    tokens.release();
    ASSERT_TRUE(tvlo::test::runSync(std::move(running)));
    EXPECT_EQ(server->requestsTo(kConfirm).size(), 6);
    EXPECT_EQ(count("memo_asset", "qiniuKey<>'' AND dirty=0"), 6);
    // The six records go up together in the first request, after all the uploads, and not one by
    // one as the pictures finish.
    EXPECT_EQ(sentIds(kPushMemoAsset).value(0).size(), 6);
}

// A picture that fails while others are in flight starts no further upload: those in flight
// finish and keep their keys, the failed one and those after it wait, and the push stops with
// the failed picture's reason.
TEST_F(MemoSyncTest, AFailedPictureLetsThoseInFlightFinishAndStartsNoOther) {
    memoNote("n1", "", "图文", 0, 1);
    for (int i = 1; i <= 6; ++i) {
        const std::string id = "p" + std::to_string(i);
        // The third picture has no file, so it fails before it asks for a token. By then p1 and p2
        // are waiting for theirs.
        const std::string path = i == 3 ? std::string("memo_images/gone.png")
                                        : picture(QStringLiteral("memo_images/%1.png").arg(i));
        memoAsset(id, "n1", path, 0, 1);
        sql({"UPDATE memo_asset SET createdAt=" + std::to_string(i) + " WHERE id=" + q(id)});
    }
    server->clearLog();
    ReplyHold tokens;
    server->holdReplies(kToken, tokens);
    auto running = engine->_doPush();
    // Waits for two and not four: the failure of p3 stops p4 from filling a free place, so no more
    // requests will come.
    ASSERT_TRUE(tokens.waitUntilWaiting(2));
    tokens.release();
    EXPECT_FALSE(tvlo::test::runSync(std::move(running)));
    QStringList asked;
    for (const RecordedRequest& r : server->requestsTo(kToken)) {
        asked << SyncTestServer::query(r).value("resourceId");
    }
    asked.sort();
    EXPECT_EQ(asked, (QStringList{"p1", "p2"}));
    EXPECT_EQ(column("memo_asset", "p1", "qiniuKey"), "memo_image/p1.png");
    EXPECT_EQ(column("memo_asset", "p2", "qiniuKey"), "memo_image/p2.png");
    // The four are p3, which failed, and p4 to p6, which were not started.
    EXPECT_EQ(count("memo_asset", "qiniuKey='' AND dirty=1"), 4);
    ASSERT_TRUE(lastError());
    EXPECT_EQ(lastError()->message, "备忘录图片文件缺失，请重新插入图片");
    EXPECT_TRUE(sentIds(kPushMemoNote).isEmpty());
    EXPECT_TRUE(sentIds(kPushMemoAsset).isEmpty());
}

// ---- pushes -------------------------------------------------------------------------------

TEST_F(MemoSyncTest, NotesGoUpGzippedAndDeletionsWithoutText) {
    memoNote("n1", "", "保留", 0, 1);
    // The deleted note still holds its old text locally, so the empty fields checked below are
    // made by the push and were not empty before.
    memoNote("n2", "", "删除", 3, 1, 1, "{\"ops\":[{\"insert\":\"旧文\"}]}");
    server->clearLog();
    ASSERT_TRUE(push());
    const auto pushes = server->requestsTo(kPushMemoNote);
    ASSERT_EQ(pushes.size(), 1);
    EXPECT_EQ(pushes[0].header("Content-Encoding").value_or(""), "gzip");
    for (const Json& sent : pushes[0].json()) {
        if (sent["id"] == "n2") {
            EXPECT_EQ(sent["contentDelta"], "");
            EXPECT_EQ(sent["plainText"], "");
        }
    }
    // Once the server has acknowledged the deletion, the local row has no further use and is
    // removed.
    EXPECT_EQ(count("memo_note", "id='n2'"), 0);
    EXPECT_EQ(column("memo_note", "n1", "dirty"), 0);
    EXPECT_EQ(lastSyncUsn(), server->usn());
}

TEST_F(MemoSyncTest, ANoteEditedWhileInFlightKeepsTheNewTextAndStaysDirty) {
    memoNote("n1", "", "旧标题", 0, 1);
    ReplyHold inFlight;
    server->holdReplies(kPushMemoNote, inFlight);
    auto running = engine->_doPush();
    ASSERT_TRUE(inFlight.waitUntilWaiting());
    // The row was dirty already and its change time stays as it was, so neither tells the
    // acknowledgement that the note was edited. It still has to notice that the stored note is no
    // longer the one it sent.
    sql({"UPDATE memo_note SET title='新标题', dirty=1 WHERE id='n1'"});
    inFlight.release();
    ASSERT_TRUE(tvlo::test::runSync(std::move(running)));
    EXPECT_EQ(column("memo_note", "n1", "title"), "新标题");
    EXPECT_EQ(column("memo_note", "n1", "dirty"), 1);
    // The new usn is taken although the note stays dirty. The server did accept the older text,
    // and the next push builds on that version.
    EXPECT_EQ(column("memo_note", "n1", "usn"), server->row("memoNote", "n1").value()["usn"]);
}

TEST_F(MemoSyncTest, ARepairedPictureRefusalPushesTheNotesAgainFirst) {
    memoNote("n1", "", "图文", 0, 1, 0, "{\"ops\":[{\"insert\":{\"image\":\"memo-image://a1\"}}]}");
    // The key is filled and the path empty, so there is nothing to upload and the push goes
    // straight to the records.
    memoAsset("a1", "n1", "", 0, 1, "image/png", "memo_image/a1.png");
    server->refuseIds("memoAsset", {"a1"});
    server->clearLog();
    ASSERT_TRUE(push());
    QStringList pushes;
    for (const QString& path : server->paths()) {
        if (path == kPushMemoNote || path == kPushMemoAsset) {
            pushes << path;
        }
    }
    // The refused picture gets a new id, which changes the link inside the note. The note
    // therefore goes up again before the picture is offered under its new id.
    EXPECT_EQ(pushes, (QStringList{kPushMemoNote, kPushMemoAsset, kPushMemoNote, kPushMemoAsset}));
    const QString asset = SyncUtil::resolveIdentity("memoAsset", "a1");
    ASSERT_NE(asset, "a1");
    EXPECT_EQ(str(server->row("memoNote", "n1").value()["contentDelta"]),
              "{\"ops\":[{\"insert\":{\"image\":\"memo-image://" + asset.toStdString() + "\"}}]}");
    EXPECT_TRUE(server->row("memoAsset", asset).has_value());
}

TEST_F(MemoSyncTest, RefusedGroupAndNoteIdsAreRenumberedAndPushedAgain) {
    struct Case {
        const char* dataType;
        const char* id;
    };
    const Case cases[] = {{"memoGroup", "g1"}, {"memoNote", "n1"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dataType);
        sql({"DELETE FROM memo_group", "DELETE FROM memo_note"});
        // Both cases use the same ids. Without forgetting the repairs, the first case's
        // replacement for g1 would still be found in the second.
        SyncUtil::_forgetIdentityRepairs();
        memoGroup("g1", 0, 1);
        memoNote("n1", "g1", "条目", 0, 1);
        server->refuseIds(c.dataType, {c.id});
        ASSERT_TRUE(push());
        const QString fresh = SyncUtil::resolveIdentity(c.dataType, c.id);
        ASSERT_NE(fresh, c.id);
        EXPECT_TRUE(server->row(c.dataType, fresh).has_value());
        EXPECT_EQ(count("memo_group", "dirty=1") + count("memo_note", "dirty=1"), 0);
        const QString group = SyncUtil::resolveIdentity("memoGroup", "g1");
        // When the group was renumbered the note must name its new id, and when just the note was,
        // the group's id is still g1. Looking the group up covers both.
        EXPECT_EQ(server->row("memoNote", SyncUtil::resolveIdentity("memoNote", "n1")).value()["groupId"],
                  group.toStdString());
    }
}

TEST_F(MemoSyncTest, TheCloudLookupOfARecentlyPushedRowAsksOnePage) {
    struct Case {
        const char* kind;
        const char* table;
        QString pullPath;
        std::function<Json(const std::string&)> cloudRow;
        std::function<void(const std::string&, qint64)> dirtyLocalRow;
    };
    const Case cases[] = {
        {"memoNote", "memo_note", kPullMemoNote, [](const std::string& id) { return memoNoteRow(id.c_str(), "", "标题", "{}"); },
         [](const std::string& id, qint64 usn) { memoNote(id, "", "改了八个字的备忘", usn, 1); }},
        {"memoGroup", "memo_group", kPullMemoGroup, [](const std::string& id) { return memoGroupRow(id.c_str()); },
         [](const std::string& id, qint64 usn) { memoGroup(id, usn, 1); }},
        {"book", "book", kPullBook, [](const std::string& id) { return book(id.c_str(), ""); },
         [](const std::string& id, qint64 usn) { localBook(id, usn, 1); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        std::string last;
        // At a hundred rows a page, 250 rows make three pages. The last row sits on the third, so
        // a search from the start of the list would need three requests.
        for (int i = 0; i < 250; ++i) {
            last = std::string(c.kind) + std::to_string(i);
            server->commit(c.kind, c.cloudRow(last));
        }
        const qint64 usn = server->row(c.kind, QString::fromStdString(last)).value()["usn"].get<qint64>();
        // The local row carries the usn of its cloud copy, as it would after an earlier push, and
        // that number tells the lookup where to begin.
        c.dirtyLocalRow(last, usn);
        setLastSyncUsn(server->usn());
        server->clearLog();
        ASSERT_TRUE(push());
        // The lookups page the full list; a pushed book is followed by a pull of what changed.
        QList<RecordedRequest> lookups;
        for (const RecordedRequest& r : server->requestsTo(c.pullPath)) {
            if (SyncTestServer::query(r).value("isFull") == "true") {
                lookups << r;
            }
        }
        ASSERT_EQ(lookups.size(), 1);
        // The server answers with rows after the given usn, so the lookup asks from one below to
        // have the row itself come first on the page.
        EXPECT_EQ(SyncTestServer::query(lookups[0]).value("afterUsn").toLongLong(), usn - 1);
        // The lookup found the row: it stays and goes up.
        EXPECT_EQ(column(c.table, last, "dirty"), 0);
    }
}

TEST_F(MemoSyncTest, EditedOldNotesCostAtMostAPageEachAndNeverPageTheListFromItsStart) {
    // Edited notes spread over a cloud list of 1,000 (ten pages): each lookup reads the page
    // from its note's own usn, or one read before that holds it.
    for (const int edited : {6, 20}) {
        SCOPED_TRACE(edited);
        sql({"DELETE FROM memo_note"});
        // With 6 edited notes they lie 166 apart, at 83, 249 and so on to 913, farther than a page
        // reaches, so each needs its own. With 20 they lie 50 apart, from 25 to 975, and one page
        // can serve neighbours.
        const int spacing = 1000 / edited;
        for (int i = 0; i < 1000; ++i) {
            // The count is part of the id because the server keeps the first round's thousand
            // notes while the second adds its own.
            const std::string id = "e" + std::to_string(edited) + "n" + std::to_string(i);
            const qint64 usn = server->commit("memoNote", memoNoteRow(id.c_str(), "", "标题", "{}"));
            if (i % spacing == spacing / 2) {
                memoNote(id, "", "改过", usn, 1);
            }
        }
        setLastSyncUsn(server->usn());
        server->clearLog();
        ASSERT_TRUE(push());
        qsizetype pages = 0;
        for (const RecordedRequest& r : server->requestsTo(kPullMemoNote)) {
            if (SyncTestServer::query(r).value("isFull") == "true") {
                ++pages;
                // A start at 0 would be a search from the beginning of the list, where the cost
                // grows with the list and not with the number of edits.
                EXPECT_NE(SyncTestServer::query(r).value("afterUsn"), "0");
            }
        }
        EXPECT_GE(pages, 1);
        EXPECT_LE(pages, edited);
        EXPECT_EQ(count("memo_note", "dirty=1"), 0);
        // The pages read for the lookups are not stored: the local table still holds just the
        // edited notes.
        EXPECT_EQ(count("memo_note"), edited);
    }
}
