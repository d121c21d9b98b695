// The sync of character groups, characters, relations and foreshadows: the pull rules, the
// push with its conflicts settled once per push, and the acknowledgement by usn map.
#include "sync/planning_sync_fixture.h"

namespace {
using CharacterFault = SyncTestServer::Fault;

const QString kPushCharacter = QStringLiteral("/app/sync/push/character");
const QString kPushGroup = QStringLiteral("/app/sync/push/characterGroup");
const QString kPushRelation = QStringLiteral("/app/sync/push/characterRelation");
const QString kPushForeshadow = QStringLiteral("/app/sync/push/foreshadow");


} // namespace

// Adds to the planning fixture a way to run one pull step by itself, and helpers for the mention
// and scan tables that a character's deletion also touches.
class CharacterSyncTest : public PlanningSyncTest {
protected:
    // Takes the pull step as a member pointer, so that one test can run the steps in an order it
    // chooses or loop over several kinds.
    bool pull(QCoro::Task<bool> (SyncUtil::*member)(qint64, bool)) {
        return tvlo::test::runSync((engine->*member)(0, true));
    }
    // The mention is placed in chapter c1 of book b1 whatever the character, so tests using it
    // keep their characters in b1.
    static void mention(const std::string& characterId) {
        sql({"INSERT INTO book_character_mention(bookId,chapterId,characterId,mentionCount,positionsJson,"
             "contentHash,generation,updatedAt) VALUES('b1','c1','" +
             characterId + "',3,'[]','h',1,1)"});
    }
    // Returns -1 when the book has no scan row, which keeps "not scheduled" apart from the status
    // 2 the tests expect.
    static qint64 scanStatus(const std::string& bookId) {
        const Json v = one("SELECT scanStatus FROM character_scan_meta WHERE bookId='" + bookId + "'");
        return v.is_number() ? v.get<qint64>() : -1;
    }
};

TEST_F(CharacterSyncTest, PulledCharactersAndGroupsFollowTheCloudWithoutLosingLocalEdits) {
    // k1 has an unsent edit, k2 is clean, k3 will be deleted by the cloud and k4 will lose its
    // group. Relations r1 and r2 have k3 at opposite ends, and r3 does not touch it.
    insert("book_character", with(character("k1", "本地改名"), {{"usn", 1}, {"dirty", 1}, {"updatedAt", 500}}));
    insert("book_character", with(character("k2", "旧名"), {{"usn", 1}}));
    insert("book_character", with(character("k3", "将被删"), {{"usn", 1}}));
    insert("book_character", with(character("k4", "分组里的人", "g1"), {{"usn", 1}}));
    insert("book_character_group", with(characterGroup("g1", "主角团"), {{"usn", 1}}));
    insert("book_character_relation", with(relation("r1", "k3", "k2"), {{"usn", 1}}));
    insert("book_character_relation", with(relation("r2", "k1", "k3"), {{"usn", 1}}));
    insert("book_character_relation", with(relation("r3", "k1", "k2"), {{"usn", 1}}));
    mention("k3");
    mention("k1");
    server->commit("characterGroup", with(characterGroup("g1", "主角团"), {{"expunged", 1}}));
    server->commit("character", character("k1", "云端名"));
    server->commit("character", character("k2", "云端新名"));
    server->commit("character", with(character("k3", "将被删"), {{"expunged", 1}}));
    server->commit("character", character("k5", "新人物", "", "b2"));

    ASSERT_TRUE(pull(&SyncUtil::_pullCharacterGroup));
    ASSERT_TRUE(pull(&SyncUtil::_pullCharacter));

    // A dirty local character keeps its text, takes the cloud's usn and still goes up.
    EXPECT_EQ(column("book_character", "k1", "name"), "本地改名");
    // Taking the cloud's usn lets the later push of the local name build on the cloud's current
    // version and not on usn 1.
    EXPECT_EQ(column("book_character", "k1", "usn"), serverUsnOf("character", "k1"));
    EXPECT_EQ(column("book_character", "k1", "dirty"), 1);
    // A clean one is overwritten; a new one arrives clean.
    EXPECT_EQ(column("book_character", "k2", "name"), "云端新名");
    EXPECT_EQ(column("book_character", "k2", "dirty"), 0);
    EXPECT_EQ(column("book_character", "k5", "dirty"), 0);
    // The deleted one takes its relations at either end and its mentions.
    EXPECT_EQ(count("book_character", "id='k3'"), 0);
    // Of the three relations r1 (k3 to k2) and r2 (k1 to k3) go, and r3 (k1 to k2) stays.
    EXPECT_EQ(count("book_character_relation"), 1);
    EXPECT_EQ(count("book_character_relation", "id='r3'"), 1);
    EXPECT_EQ(count("book_character_mention", "characterId='k3'"), 0);
    EXPECT_EQ(count("book_character_mention", "characterId='k1'"), 1);
    // The deleted group leaves its characters ungrouped, to be pushed.
    EXPECT_EQ(count("book_character_group"), 0);
    EXPECT_EQ(column("book_character", "k4", "groupId"), "");
    // k4 was clean before. Ungrouping it is a local change the cloud has not seen, so the row has
    // to become dirty or the cloud would keep the old group id.
    EXPECT_EQ(column("book_character", "k4", "dirty"), 1);
    // Every book that pulled characters is scanned again.
    EXPECT_EQ(scanStatus("b1"), 2);
    // b2 had no characters here before k5 arrived, so the pull has to schedule books it meets for
    // the first time as well.
    EXPECT_EQ(scanStatus("b2"), 2);
}

// Both kinds of event write into one list, so the test checks their order as well as their number.
TEST_F(CharacterSyncTest, AForeshadowPageTellsEachBookOnceAfterItsProgress) {
    QStringList seen;
    auto foreshadows = eventBus().on<ForeshadowDataChangedEvent>(
        [&seen](const ForeshadowDataChangedEvent& e) { seen << QStringLiteral("book:") + e.bookId; });
    auto progress = eventBus().on<SyncStateUpdateEvent>([&seen](const SyncStateUpdateEvent& e) {
        if (e.syncDataCategory == SyncDataCategory::foreshadow) {
            seen << QStringLiteral("progress");
        }
    });
    server->commit("foreshadow", foreshadow("f1", "玉佩", "b2"));
    server->commit("foreshadow", foreshadow("f2", "旧信", "b1"));
    server->commit("foreshadow", foreshadow("f3", "断剑", "b2"));
    ASSERT_TRUE(pull(&SyncUtil::_pullForeshadow));
    // Lets events that are still queued arrive before the list is compared.
    pump();
    // The page lists b2, b1, b2. The progress comes first, then each book once in the order of its
    // first row, so b2 is told once for f1 and f3.
    EXPECT_EQ(seen, (QStringList{"progress", "book:b2", "book:b1"}));
    EXPECT_EQ(count("book_foreshadow", "dirty=0"), 3);
}

// A page element the client cannot read is the server's fault, whatever the kind.
TEST_F(CharacterSyncTest, AnUnreadablePageIsTheServersFault) {
    struct Case {
        const char* path;
        QCoro::Task<bool> (SyncUtil::*member)(qint64, bool);
        QString error;
    };
    const Case cases[] = {
        {"/app/sync/pull/foreshadow", &SyncUtil::_pullForeshadow,
         "云端数据异常，本地内容未受影响，可稍后重试"},
        {"/app/sync/pull/character", &SyncUtil::_pullCharacter, "云端数据异常，本地内容未受影响，可稍后重试"},
        {"/app/sync/pull/mindMap", &SyncUtil::_pullMindMap, "云端数据异常，本地内容未受影响，可稍后重试"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        // Earlier rounds leave their errors in the list; clearing it makes lastError() belong to
        // this case.
        events.clear();
        // A page element that is not an object fails the whole page.
        server->addFault(c.path, CharacterFault::reply(okReply(Json::array({foreshadow("f1", "玉佩"), 7}))));
        EXPECT_FALSE(pull(c.member));
        EXPECT_EQ(errorText(lastError()), c.error);
        // The page also held a readable foreshadow before the number 7. It must not be stored,
        // because a page is taken whole or refused whole.
        EXPECT_EQ(count("book_foreshadow"), 0);
    }
}

TEST_F(CharacterSyncTest, AConflictWithACloudCopyPushesTheLocalRowAgainOnTheCloudUsn) {
    server->commit("character", character("k1", "云端名"));
    // Read before the push, since the accepted second request gives the row a new usn on the
    // server.
    const qint64 cloudUsn = serverUsnOf("character", "k1");
    insert("book_character", with(character("k1", "本地名"), {{"usn", 1}, {"dirty", 1}}));
    server->answerConflict("character", "k1", "cloudCharacter");
    server->clearLog();

    ASSERT_TRUE(push());

    const QList<RecordedRequest> sent = server->requestsTo(kPushCharacter);
    // The first request meets the conflict. The second sends the local name again on the cloud's
    // usn, which the server accepts.
    ASSERT_EQ(sent.size(), 2);
    EXPECT_EQ(sent[1].json()[0]["usn"], cloudUsn);
    EXPECT_EQ(sent[1].json()[0]["name"], "本地名");
    EXPECT_EQ(server->row("character", "k1").value()["name"], "本地名");
    EXPECT_EQ(column("book_character", "k1", "dirty"), 0);
    // The row ends on the usn of its accepted push, not on the cloud usn it borrowed for the
    // retry.
    EXPECT_EQ(column("book_character", "k1", "usn"), serverUsnOf("character", "k1"));
}

// A conflict is settled by one repeated push. When the same row conflicts again within that push,
// the run stops with the server's reason, or with a general text for the kind when no reason was
// given.
TEST_F(CharacterSyncTest, AConflictSettledOnceInAPushEndsWithItsReason) {
    struct Case {
        const char* kind;
        const char* cloudKey;
        std::optional<QString> reason;
        QString error;
    };
    const Case cases[] = {
        {"character", "cloudCharacter", QStringLiteral("角色已被其他设备修改"), "角色已被其他设备修改"},
        {"character", "cloudCharacter", std::nullopt, "角色同步冲突"},
        {"characterGroup", "cloudCharacterGroup", std::nullopt, "角色分组同步冲突"},
        {"characterRelation", "cloudRelation", std::nullopt, "角色关系同步冲突"},
        {"foreshadow", "cloudForeshadow", std::nullopt, "伏笔同步冲突"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.error.toStdString());
        // Each round starts with one dirty row in all four tables, so the same setup serves
        // whichever kind is to conflict.
        sql({"DELETE FROM book_character", "DELETE FROM book_character_group", "DELETE FROM book_character_relation",
             "DELETE FROM book_foreshadow"});
        insert("book_character_group", with(characterGroup("x1", "组"), {{"dirty", 1}}));
        insert("book_character", with(character("x1", "人"), {{"dirty", 1}}));
        insert("book_character_relation", with(relation("x1", "k1", "k2"), {{"dirty", 1}}));
        insert("book_foreshadow", with(foreshadow("x1", "伏笔"), {{"dirty", 1}}));
        server->commit(c.kind, Json{{"id", "x1"}, {"bookId", "b1"}});
        server->answerConflict(c.kind, "x1", c.cloudKey, true, c.reason, 2);
        const QString path = QStringLiteral("/app/sync/push/") + c.kind;
        // The log is not cleared between rounds and the character path occurs in two cases, so
        // requests are counted from here.
        const qsizetype before = server->requestsTo(path).size();
        events.clear();
        EXPECT_FALSE(push());
        // Two requests: the original and the one retry after settling. A third would mean that a
        // lasting conflict could loop.
        EXPECT_EQ(server->requestsTo(path).size() - before, 2);
        EXPECT_EQ(errors().size(), 1);
        EXPECT_EQ(errorText(lastError()), c.error);
    }
}

// A conflict that comes without a cloud copy means that the row was deleted in the cloud. The
// local row goes even though it is dirty, and the push still succeeds.
TEST_F(CharacterSyncTest, ACloudDeletionRemovesTheCharacterWithItsRelationsAndMentions) {
    insert("book_character", with(character("k1", "本地改过"), {{"usn", 4}, {"dirty", 1}}));
    insert("book_character", with(character("k2", "旁人"), {{"usn", 4}}));
    // k1 is at the far end of this relation, so the cleanup has to look at both ends.
    insert("book_character_relation", with(relation("r1", "k2", "k1"), {{"usn", 4}}));
    mention("k1");
    // A numeric conflict id names the row by its text.
    insert("book_character", with(character("42", "数字标识"), {{"usn", 4}, {"dirty", 1}}));
    server->answerConflict("character", "k1", "cloudCharacter", false);
    // The id is sent as the number 42, while the local id is the text "42"; the two must match.
    server->answerConflict("character", 42, "cloudCharacter", false);

    ASSERT_TRUE(push());

    EXPECT_EQ(count("book_character", "id IN ('k1','42')"), 0);
    EXPECT_EQ(count("book_character_relation"), 0);
    EXPECT_EQ(count("book_character_mention"), 0);
    EXPECT_EQ(scanStatus("b1"), 2);
    // The other character of the removed relation is left alone.
    EXPECT_EQ(count("book_character", "id='k2'"), 1);
}

TEST_F(CharacterSyncTest, AMalformedCloudCopyDeletesNothing) {
    insert("book_character", with(character("k1", "本地"), {{"usn", 4}, {"dirty", 1}}));
    // The cloud copy is present but is a string and not an object. It must not pass for a missing
    // copy, which would delete the local character.
    server->addFault(kPushCharacter, CharacterFault::reply(okReply(
                                         {{"conflict", true}, {"conflictId", "k1"}, {"cloudCharacter", "已删除"}})));
    EXPECT_FALSE(push());
    EXPECT_EQ(errorText(lastError()), "角色同步冲突");
    // The edit is still there and still marked, so a later push can offer it again.
    EXPECT_EQ(column("book_character", "k1", "dirty"), 1);
}

TEST_F(CharacterSyncTest, AGroupDeletedInTheCloudUngroupsItsCharactersBeforeTheyGoUp) {
    insert("book_character_group", with(characterGroup("g1", "本地组"), {{"usn", 3}, {"dirty", 1}}));
    // k1 starts clean. It goes up only because losing its group makes it dirty, so the group step
    // has to come before the characters are collected.
    insert("book_character", with(character("k1", "组员", "g1"), {{"usn", 3}}));
    server->answerConflict("characterGroup", "g1", "cloudCharacterGroup", false);
    server->clearLog();

    ASSERT_TRUE(push());

    EXPECT_EQ(count("book_character_group"), 0);
    EXPECT_EQ(column("book_character", "k1", "groupId"), "");
    const QList<RecordedRequest> sent = server->requestsTo(kPushCharacter);
    // A single request already carries the empty group id. Had characters gone first, the cloud
    // would still hold a reference to the deleted group.
    ASSERT_EQ(sent.size(), 1);
    EXPECT_EQ(sent[0].json()[0]["groupId"], "");
    EXPECT_EQ(column("book_character", "k1", "dirty"), 0);
}

// Once the server has accepted the deletion, the character's relations follow in the same push. r1
// has usn 3 and is known to the server, so it is sent as deleted; r2 has usn 0 and can be dropped
// here without a word.
TEST_F(CharacterSyncTest, AnAcknowledgedDeletedCharacterSendsItsSyncedRelationsAsTombstones) {
    insert("book_character", with(character("k1", "删掉的"), {{"usn", 3}, {"dirty", 1}, {"expunged", 1}}));
    insert("book_character", with(character("k2", "留下的"), {{"usn", 3}}));
    insert("book_character_relation", with(relation("r1", "k1", "k2"), {{"usn", 3}}));
    insert("book_character_relation", with(relation("r2", "k2", "k1"), {{"usn", 0}, {"dirty", 1}}));
    mention("k1");
    server->clearLog();

    ASSERT_TRUE(push());

    EXPECT_EQ(count("book_character", "id='k1'"), 0);
    EXPECT_EQ(count("book_character_mention"), 0);
    // Only r1 is sent, although r2 was the dirty one at the start.
    EXPECT_EQ(sentIds(kPushRelation), QList<QStringList>{QStringList{"r1"}});
    EXPECT_EQ(server->row("characterRelation", "r1").value()["expunged"], 1);
    // r1 goes once its deletion is acknowledged, and r2 goes unsent, so the table ends empty.
    EXPECT_EQ(count("book_character_relation"), 0);
}

// Each case pushes one dirty row and gets a reply that cannot be applied: a conflict naming
// another row, or a usnMap that is absent or, for the relation, a string. The push has to fail
// with exactly one message and leave the row as it was.
TEST_F(CharacterSyncTest, AFailingStepAlwaysTellsTheUser) {
    struct Case {
        const char* name;
        std::string table;
        Json row;
        QString path;
        Json data;
        QString error;
    };
    const Case cases[] = {
        {"a character conflict on a row the push did not send",
         "book_character",
         character("k1", "人"),
         kPushCharacter,
         {{"conflict", true}, {"conflictId", "k9"}, {"cloudCharacter", character("k9", "云")}},
         "云端数据异常，本地内容未受影响，可稍后重试"},
        {"a character reply without usnMap", "book_character", character("k1", "人"), kPushCharacter,
         Json::object(), "角色同步响应异常，请重新同步"},
        {"a relation reply without usnMap",
         "book_character_relation",
         relation("r1", "k1", "k2"),
         kPushRelation,
         {{"usnMap", "k1"}},
         "角色同步响应异常，请重新同步"},
        {"a group conflict on a row the push did not send",
         "book_character_group",
         characterGroup("g1", "组"),
         kPushGroup,
         {{"conflict", true}, {"conflictId", "g9"}, {"cloudCharacterGroup", characterGroup("g9", "云")}},
         "云端数据异常，本地内容未受影响，可稍后重试"},
        {"a foreshadow conflict on a row the push did not send",
         "book_foreshadow",
         foreshadow("f1", "伏笔"),
         kPushForeshadow,
         {{"conflict", true}, {"conflictId", "f9"}, {"cloudForeshadow", foreshadow("f9", "云")}},
         "云端数据异常，本地内容未受影响，可稍后重试"},
        {"a foreshadow reply without usnMap",
         "book_foreshadow",
         foreshadow("f1", "伏笔"),
         kPushForeshadow,
         {{"ok", true}},
         "伏笔同步响应异常，请重新同步"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sql({"DELETE FROM " + c.table});
        insert(c.table, with(c.row, {{"dirty", 1}}));
        server->addFault(c.path, CharacterFault::reply(okReply(c.data)));
        events.clear();
        EXPECT_FALSE(push());
        EXPECT_EQ(errors().size(), 1);
        EXPECT_EQ(errorText(lastError()), c.error);
        // The row stays dirty, so nothing counts as sent on the strength of an unusable reply.
        EXPECT_EQ(count(c.table, "dirty=1"), 1);
        // The next case may use another table, and a dirty row left in this one would be pushed
        // along with it.
        sql({"DELETE FROM " + c.table});
    }
}

// Two results are checked separately: which rows become clean, and how far the sync cursor moves.
// Rows are acknowledged in sending order until an id has no usable number; the cursor moves only
// over usns that follow it without a gap.
TEST_F(CharacterSyncTest, TheUsnMapAcknowledgesUpToItsFirstGapAndTheCursorOnlyOverARun) {
    struct Case {
        const char* name;
        Json usnMap;
        // The ids expected to be clean after the push, and below them the expected cursor, which
        // starts at 10 in each case.
        QStringList clean;
        qint64 cursor;
    };
    const Case cases[] = {
        {"an id missing stops there", {{"k1", 11}, {"k3", 12}}, {"k1"}, 10},
        {"a non-number stops there", {{"k1", 11}, {"k2", "12"}, {"k3", 13}}, {"k1"}, 10},
        {"usns past another device's change", {{"k1", 11}, {"k2", 13.0}, {"k3", 14}}, {"k1", "k2", "k3"}, 11},
        {"a contiguous run", {{"k1", 11}, {"k2", 12.7}, {"k3", 13}}, {"k1", "k2", "k3"}, 13},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sql({"DELETE FROM book_character"});
        for (const char* id : {"k1", "k2", "k3"}) {
            // The digit of the id becomes the sort value, '1' - '0' = 1 for k1, which fixes the
            // sending order as k1, k2, k3. The position of the first gap depends on it.
            insert("book_character", with(character(id, "人"), {{"dirty", 1}, {"sort", id[1] - '0'}}));
        }
        setLastSyncUsn(10);
        server->addFault(kPushCharacter, CharacterFault::reply(okReply({{"usnMap", c.usnMap}})));
        // A map with gaps is no error. The rows after the gap remain dirty and the push still
        // reports success.
        EXPECT_TRUE(push());
        QStringList clean;
        for (const Json& row : rows("SELECT id FROM book_character WHERE dirty=0 ORDER BY id")) {
            clean << QString::fromStdString(row["id"].get<std::string>());
        }
        EXPECT_EQ(clean, c.clean);
        // With 11, 13 and 14 all rows are clean, but the cursor stops at 11: usn 12 belongs to a
        // change made elsewhere, and moving on to 14 would keep it from being pulled. With 11, 12
        // and 13 it reaches 13.
        EXPECT_EQ(lastSyncUsn(), c.cursor);
    }
    // The table is emptied in each round, so this looks at the last case, where 12.7 was sent for
    // k2.
    EXPECT_EQ(column("book_character", "k2", "usn"), 12); // truncated
}

// An acknowledgement may clean a row only if the row is still what was sent. f3 is edited between
// the request and its reply to show this.
TEST_F(CharacterSyncTest, AcknowledgedForeshadowsTellEachBookAndKeepAnEditMadeInFlight) {
    QStringList books;
    auto subscription = eventBus().on<ForeshadowDataChangedEvent>(
        [&books](const ForeshadowDataChangedEvent& e) { books << e.bookId; });
    insert("book_foreshadow", with(foreshadow("f1", "玉佩", "b1"), {{"dirty", 1}}));
    insert("book_foreshadow", with(foreshadow("f2", "旧信", "b2"), {{"dirty", 1}}));
    insert("book_foreshadow", with(foreshadow("f3", "断剑", "b1"), {{"dirty", 1}, {"updatedAt", 50}}));
    ReplyHold inFlight;
    server->holdReplies(kPushForeshadow, inFlight);
    auto running = engine->_doPush();
    // The request with the old title has reached the server by now, so the update below is certain
    // to miss it.
    ASSERT_TRUE(inFlight.waitUntilWaiting());
    // The edit also raises updatedAt from 50 to 900, as a real edit would, so the row no longer
    // matches what was sent.
    sql({"UPDATE book_foreshadow SET title='改过的断剑', updatedAt=900 WHERE id='f3'"});
    inFlight.release();
    ASSERT_TRUE(tvlo::test::runSync(std::move(running)));
    pump();

    // Three rows were acknowledged but b1 holds two of them, so two events are enough.
    EXPECT_EQ(books.size(), 2);
    EXPECT_TRUE(books.contains("b1") && books.contains("b2"));
    EXPECT_EQ(count("book_foreshadow", "dirty=0"), 2);
    EXPECT_EQ(column("book_foreshadow", "f3", "title"), "改过的断剑");
    // The new title has not been sent yet. Cleaning the row here would leave it on this device
    // alone.
    EXPECT_EQ(column("book_foreshadow", "f3", "dirty"), 1);
    // The row takes the acknowledged usn even though it stays dirty, so the next push builds on
    // the version the server has just stored.
    EXPECT_EQ(column("book_foreshadow", "f3", "usn"), serverUsnOf("foreshadow", "f3"));
}
