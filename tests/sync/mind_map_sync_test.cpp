// The sync of mind maps: the first full pull of the new kinds, the pull rules that keep both
// versions of a map changed on both sides, the batched push with its marker cleaning,
// acknowledgement and conflict copies.
#include "services/sync/sync_util.h"
#include "sync/planning_sync_fixture.h"

namespace {
using MindMapFault = SyncTestServer::Fault;

// Names the push endpoint in full, as the tests use it both to pick requests out of the server's
// log and to attach faults or held replies to it.
const QString kPushMindMap = QStringLiteral("/app/sync/push/mindMap");
const QString kPullMindMap = QStringLiteral("/app/sync/pull/mindMap");
// The manual clock's time, 1,700,000,000,000 ms, in Shanghai.
const QString kNow = QStringLiteral("2023-11-15 06:13");


} // namespace

// Drives the engine against a test server and a local database. A test seeds local rows and server
// commits, sets the last sync usn, runs a pull, a push or a whole cycle, and then reads back the
// rows, the recorded requests and the emitted events. Where a test loops over cases on one
// fixture, the server and its usn counter carry on from case to case, so usns are read back rather
// than written as constants.
class MindMapSyncTest : public PlanningSyncTest {
protected:
    // Runs the mind map pull alone and waits for its result, so a test sees the pull rules without
    // a push following and cleaning the dirty copies.
    bool pullMindMaps() { return tvlo::test::runSync(engine->_pullMindMap(0, true)); }
    // The maps other than the given ones: the copies a sync made.
    static tvlo::db::SqlRows copies(const std::string& except) {
        // The argument goes into the SQL as it stands, so callers pass a quoted, comma-separated
        // list such as 'm0','m1'. Sorting makes the order of several copies predictable.
        return rows("SELECT * FROM book_mind_map WHERE id NOT IN (" + except + ") ORDER BY sort");
    }
};

// Seven maps at three a page need three requests, and the last page, holding one map, ends the
// pull without a fourth. The second cycle then shows that a kind marked as initialized is not
// pulled in full again.
TEST_F(MindMapSyncTest, TheFirstCycleAfterAnUpdatePullsTheNewKindsInFullOnce) {
    // Without their state rows these features count as never pulled, which is what makes the cycle
    // fetch them in full although the last sync usn is already current.
    sql({"DELETE FROM feature_sync_state WHERE feature IN ('character','foreshadow','mindMap')"});
    server->commit("characterGroup", characterGroup("g1", "主角团"));
    server->commit("character", character("k1", "沈青", "g1"));
    server->commit("characterRelation", relation("r1", "k1", "k1"));
    server->commit("foreshadow", foreshadow("f1", "玉佩"));
    for (int i = 0; i < 7; ++i) {
        const std::string id = "m" + std::to_string(i);
        server->commit("mindMap", mindMap(id.c_str(), "脑图"));
    }
    setLastSyncUsn(server->usn()); // nothing newer for the regular pull
    server->clearLog();

    cycle();

    QStringList kinds;
    for (const RecordedRequest& r : server->requests()) {
        const QString path = QString::fromUtf8(r.path);
        if (path.startsWith("/app/sync/pull/")) {
            // The path starts with a slash, so section 0 is empty and section 4 is the kind:
            // "/app/sync/pull/mindMap" gives "mindMap".
            kinds << path.section('/', 4);
            // Mind maps are let off the zero cursor here because their second and third pages
            // continue from a later usn; their first cursor is checked further down.
            EXPECT_EQ(SyncTestServer::query(r).value("afterUsn") == "0" || path == kPullMindMap, true);
            EXPECT_EQ(SyncTestServer::query(r).value("isFull"), "true");
        }
    }
    // The order matters as well as the set: groups come before the characters that name them, and
    // characters before the relations between them.
    EXPECT_EQ(kinds, (QStringList{"characterGroup", "character", "characterRelation", "foreshadow", "mindMap",
                                  "mindMap", "mindMap"}));
    QStringList mindMapCursors;
    for (const RecordedRequest& r : server->requestsTo(kPullMindMap)) {
        EXPECT_EQ(SyncTestServer::query(r).value("count"), "3");
        mindMapCursors << SyncTestServer::query(r).value("afterUsn");
    }
    EXPECT_EQ(mindMapCursors.first(), "0");
    QList<qsizetype> pages;
    for (const SyncStateUpdateEvent& e : syncingOf(SyncDataCategory::mindMap)) {
        // An event without an id list counts as a page of 0, so it would show up in the comparison
        // instead of being skipped.
        pages << e.syncDataIdList.value_or(QStringList()).size();
    }
    EXPECT_EQ(pages, (QList<qsizetype>{3, 3, 1}));
    EXPECT_EQ(count("book_mind_map"), 7);
    EXPECT_EQ(count("book_character"), 1);
    EXPECT_EQ(count("feature_sync_state", "initialized=1 AND feature IN ('character','foreshadow','mindMap')"), 3);

    // The log is emptied so that the check below sees the second cycle's requests alone.
    server->clearLog();
    cycle();
    EXPECT_TRUE(server->requestsTo(kPullMindMap).isEmpty());
}

// Each case puts one local m1 against one cloud m1 and checks two things: what is left in the m1
// row, and whether the losing version lives on as a copy with a dated title.
TEST_F(MindMapSyncTest, APulledMapNeverOverwritesUnsentLocalChanges) {
    // Differs from the original in member order and in 5 against 5.0, so a comparison of the raw
    // text would report a conflict where the values are equal.
    const QString reordered = QStringLiteral(R"({"data":{"nodeData":{"topic":"主线","id":"root","w":5}},"schemaVersion":1})");
    const QString original = QStringLiteral(R"({"schemaVersion":1,"data":{"nodeData":{"id":"root","topic":"主线","w":5.0}}})");
    struct Case {
        const char* name;
        Json local;
        Json cloud;
        int dirtyAfter;          // of the local row; -1: gone
        QString copySuffix;      // the title ending of the copy; empty: none
        // True when the copy carries the cloud's title and document and the local version stays in
        // m1; false when the copy saves the local version.
        bool copyHoldsCloud = false;
    };
    const Case cases[] = {
        {"deleted in the cloud while edited here", with(mindMap("m1", "大纲图"), {{"usn", 2}, {"dirty", 1}}),
         with(mindMap("m1", "大纲图"), {{"expunged", 1}}), -1, "（本地保留副本 " + kNow + "）"},
        {"deleted in the cloud while in the local trash",
         with(mindMap("m1", "大纲图"), {{"usn", 2}, {"dirty", 1}, {"deletedAt", 50}}),
         with(mindMap("m1", "大纲图"), {{"expunged", 1}}), -1, ""},
        {"changed on both sides", with(mindMap("m1", "大纲图"), {{"usn", 2}, {"dirty", 1}}),
         mindMap("m1", "云端大纲", document("云端主线")), 1, "（云端冲突副本 " + kNow + "）", true},
        {"the same content in another member order",
         with(mindMap("m1", "大纲图", original), {{"usn", 2}, {"dirty", 1}}), mindMap("m1", "大纲图", reordered), 0,
         ""},
        {"a clean local map", with(mindMap("m1", "大纲图"), {{"usn", 2}}), mindMap("m1", "云端大纲"), 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the local maps, copies of the previous case included, while the server keeps its
        // commits.
        sql({"DELETE FROM book_mind_map"});
        // A bystander in the same book with sort 4. It gives the copy a place to follow, so the
        // copy is expected at sort 5, and it is excluded from the search for copies.
        insert("book_mind_map", with(mindMap("m0", "另一张", document(), "b1", 4), {{"usn", 1}}));
        insert("book_mind_map", c.local);
        server->commit("mindMap", c.cloud);
        // Read after the commit, since each case's commit gives m1 a new usn.
        const qint64 cloudUsn = serverUsnOf("mindMap", "m1");
        ASSERT_TRUE(pullMindMaps());

        if (c.dirtyAfter < 0) {
            EXPECT_EQ(count("book_mind_map", "id='m1'"), 0);
        } else {
            EXPECT_EQ(column("book_mind_map", "m1", "dirty"), c.dirtyAfter);
            // The row takes the cloud's usn even when it stays dirty, so the next push builds on
            // the version just seen instead of the outdated usn 2.
            EXPECT_EQ(column("book_mind_map", "m1", "usn"), cloudUsn);
        }
        const tvlo::db::SqlRows made = copies("'m0','m1'");
        if (c.copySuffix.isEmpty()) {
            EXPECT_TRUE(made.empty());
            continue;
        }
        // Must stop the test on a mismatch, as front() on an empty result is undefined.
        ASSERT_EQ(made.size(), 1u);
        const Json& copy = made.front();
        const QString expectedSource = c.copyHoldsCloud ? textOf(c.cloud["title"]) : textOf(c.local["title"]);
        EXPECT_EQ(textOf(copy["title"]), expectedSource + c.copySuffix);
        EXPECT_EQ(copy["sort"], 5); // after the book's highest sort
        // Usn 0 with dirty 1 marks the copy as a new map the server has not seen, so a later push
        // will send it.
        EXPECT_EQ(copy["usn"], 0);
        EXPECT_EQ(copy["dirty"], 1);
        EXPECT_EQ(copy["createdAt"], 1'700'000'000'000);
        const Json holds = c.copyHoldsCloud ? c.cloud : c.local;
        EXPECT_EQ(copy["documentJson"], holds["documentJson"]);
        // With the cloud's version moved to the copy, the original id must still show the local
        // title.
        if (c.copyHoldsCloud) {
            EXPECT_EQ(textOf(column("book_mind_map", "m1", "title")), "大纲图");
        }
    }
}

// The first page holds m1, m2 and m3, with books b2, empty and b2, and yields one event for b2.
// The second page holds m4 and yields b1. Repeats within a page are merged and an empty book id
// sends nothing.
TEST_F(MindMapSyncTest, APagedPullTellsEachBookButNotAnEmptyOne) {
    QStringList books;
    // The handler writes to books by reference; books is declared first and therefore outlives the
    // subscription.
    auto subscription =
        eventBus().on<MindMapDataChangedEvent>([&books](const MindMapDataChangedEvent& e) { books << e.bookId; });
    server->commit("mindMap", mindMap("m1", "甲", document(), "b2"));
    server->commit("mindMap", mindMap("m2", "乙", document(), ""));
    server->commit("mindMap", mindMap("m3", "丙", document(), "b2"));
    server->commit("mindMap", mindMap("m4", "丁", document(), "b1"));
    ASSERT_TRUE(pullMindMaps());
    // Lets queued events reach the handler before the list is compared.
    pump();
    EXPECT_EQ(books, (QStringList{"b2", "b1"}));
}

// Once the server has accepted a book, the engine pulls books and mind maps before it goes on to
// push volumes, so maps the server holds arrive early.
TEST_F(MindMapSyncTest, AnAcknowledgedBookBringsTheMindMapsBeforeAnyVolume) {
    // Moves the server to usn 1, so that the later cursor of "1" can be told from a full pull's
    // "0".
    server->commit("group", group("g0", "旧分组"));
    localBook("b1", 0, 1);
    localVolume("v1", "b1", 0, 1);
    setLastSyncUsn(server->usn());
    // The map appears on the server while the book is being pushed, after the last sync usn was
    // recorded, so it can reach the local table only through the pull that follows the
    // acknowledgement.
    server->commitOnRequest("/app/sync/push/book", 1, "mindMap", mindMap("m9", "别处的图"));
    server->clearLog();
    ASSERT_TRUE(push());
    QStringList order;
    for (const QString& p : server->paths()) {
        // Section 3 to the end drops "/app/sync", leaving for example "push/book".
        order << p.section(QLatin1Char('/'), 3);
    }
    ASSERT_GE(order.size(), 4);
    EXPECT_EQ(order.mid(0, 4), (QStringList{"push/book", "pull/book", "pull/mindMap", "push/volume"}));
    EXPECT_EQ(count("book_mind_map", "id='m9'"), 1);
    // The cursor is still the usn from before the push. Starting from a usn handed out during the
    // push could step over m9.
    EXPECT_EQ(SyncTestServer::query(server->requestsTo(kPullMindMap)[0]).value("afterUsn"), "1");
    EXPECT_EQ(SyncTestServer::query(server->requestsTo(kPullMindMap)[0]).value("isFull"), "false");
}

// The suffix is 25 code points long, which leaves 75 of the 100 for the title. The title is
// shortened and the suffix is kept whole.
TEST(MindMapCopyTitleTest, TheSuffixFitsInAHundredCodePoints) {
    const qint64 now = 1'700'000'000'000;
    const QString suffix = QStringLiteral("（云端冲突副本 2023-11-15 06:13）");
    // 89 characters and one emoji make 90 code points but 91 QChars, as the emoji is a surrogate
    // pair.
    const QString longTitle = QString(89, QChar(0x9F99)) + QStringLiteral("😀");
    struct Case {
        const char* name;
        QString title;
        QString expected;
    };
    // In the pair case the title has 76 code points, so 75 are kept: 74 characters and one whole
    // emoji. Counting QChars would cut through the first pair. The blank case mixes a space, a tab
    // and a full-width space, which all trim away and give way to the default title.
    const Case cases[] = {
        {"90 code points keep 75", longTitle, QString(75, QChar(0x9F99)) + suffix},
        {"a pair counts once", QString(74, QChar(0x9F99)) + QStringLiteral("😀😀"),
         QString(74, QChar(0x9F99)) + QStringLiteral("😀") + suffix},
        {"blank", QStringLiteral(" \t　"), QStringLiteral("未命名脑图") + suffix},
        {"trimmed", QStringLiteral("  人物关系 "), QStringLiteral("人物关系") + suffix},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(SyncUtil::_mindMapConflictCopyTitle(c.title, now), c.expected);
    }
    // The copy of a local version has its own suffix but falls back to the same default title,
    // here for a null string.
    EXPECT_EQ(SyncUtil::_mindMapLocalConflictCopyTitle(QString(), now),
              QStringLiteral("未命名脑图（本地保留副本 2023-11-15 06:13）"));
}

TEST(MindMapContentTest, DocumentsCompareAsValues) {
    struct Case {
        const char* name;
        const char* a;
        const char* b;
        bool same;
    };
    // Member order and number notation do not count, while array order, value types and a member
    // present with null do. The text "[1]" is valid JSON but not an object, so it ranks as
    // unreadable beside "{oops", and two unreadable documents are taken as equal.
    const Case cases[] = {
        {"member order", R"({"a":1,"b":{"x":[1,2],"y":null}})", R"({"b":{"y":null,"x":[1,2]},"a":1})", true},
        {"5 and 5.0", R"({"w":5})", R"({"w":5.0})", true},
        {"array order matters", R"({"c":[1,2]})", R"({"c":[2,1]})", false},
        {"a member more", R"({"a":1})", R"({"a":1,"b":null})", false},
        {"text against number", R"({"a":"1"})", R"({"a":1})", false},
        {"two unreadable documents", "{oops", "[1]", true},
        {"one unreadable document", "{oops", R"({"a":1})", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BookMindMapEntity a;
        a.id = QStringLiteral("m1");
        a.documentJson = QString::fromUtf8(c.a);
        // Copying first makes b equal in all fields, so the changes below are the sole
        // differences.
        BookMindMapEntity b = a;
        b.id = QStringLiteral("m2"); // ids, usns and times are not compared
        b.usn = 7;
        b.updatedAt = 9;
        b.documentJson = QString::fromUtf8(c.b);
        EXPECT_EQ(SyncUtil::_sameMindMapContent(a, b), c.same);
    }
    // The documents are equal here and the sort alone differs, which is enough to make the content
    // differ.
    BookMindMapEntity a;
    a.id = QStringLiteral("m1");
    BookMindMapEntity b = a;
    b.sort = 1;
    EXPECT_FALSE(SyncUtil::_sameMindMapContent(a, b));
}

// Eleven dirty maps go out as batches of 10 and 1, each with its own syncing event, and all of
// them end up clean.
TEST_F(MindMapSyncTest, SmallMapsGoUpTenAtATimeAndComeBackClean) {
    syncedBook("b1");
    for (int i = 0; i < 11; ++i) {
        // Pads the ids to two digits, m00 to m09 and then m10, so they sort as text in the same
        // order as by number.
        const std::string id = "m" + std::to_string(i < 10 ? 0 : 1) + std::to_string(i % 10);
        insert("book_mind_map", with(mindMap(id.c_str(), "图", document(), "b1", i), {{"dirty", 1}}));
    }
    setLastSyncUsn(server->usn());
    server->clearLog();
    ASSERT_TRUE(push());
    const QList<RecordedRequest> sent = server->requestsTo(kPushMindMap);
    ASSERT_EQ(sent.size(), 2);
    EXPECT_EQ(sent[0].json().size(), 10u);
    EXPECT_EQ(sent[1].json().size(), 1u);
    EXPECT_EQ(sent[0].header("Content-Encoding").value_or(""), "gzip");
    EXPECT_EQ(sent[0].json()[0]["userId"], 7);
    EXPECT_EQ(count("book_mind_map", "dirty=0"), 11);
    // The acknowledged usns move the local position along, so it meets the server's once the last
    // batch is stored.
    EXPECT_EQ(lastSyncUsn(), server->usn());
    EXPECT_EQ(syncingOf(SyncDataCategory::mindMap).size(), 2);
}

// The book's marker settings decide what happens to the tags in a map: one tag here names a
// deleted marker and the other a marker that has since been renamed.
TEST_F(MindMapSyncTest, AMarkerWhoseDefinitionIsGoneIsCleanedAndStoredBeforeTheMapIsSent) {
    const QString custom = QStringLiteral("custom:11111111-2222-4333-8444-555555555555");
    const QString deleted = QStringLiteral("custom:99999999-2222-4333-8444-555555555555");
    syncedBook("b1");
    const Json config{{"version", 1},
                      {"items", {{{"id", custom.toStdString()}, {"name", "感情线"}, {"color", "#FF8800"}, {"sort", 0}}}},
                      {"deletedIds", {deleted.toStdString()}}};
    sql({"UPDATE book SET mindMapMarkerJson='" + config.dump() + "' WHERE id='b1'"});
    // The class name after the colon holds the marker id and so ties a tag to its definition; the
    // text is merely the label last written into the map.
    const auto tag = [](const QString& id, const char* label) {
        return Json{{"text", label}, {"className", ("tvlo-node-marker:" + id).toStdString()}};
    };
    const Json doc{{"schemaVersion", 1},
                   {"data",
                    {{"nodeData",
                      {{"id", "root"},
                       {"topic", "主线"},
                       {"children",
                        {{{"id", "a"}, {"topic", "甲"}, {"tags", {tag(deleted, "旧")}}, {"style", {{"color", "#f00"}}}},
                         {{"id", "b"}, {"topic", "乙"}, {"tags", {tag(custom, "旧名")}}}}}}}}}};
    insert("book_mind_map", with(mindMap("m1", "图", QString::fromStdString(doc.dump())), {{"dirty", 1}}));
    setLastSyncUsn(server->usn());

    ASSERT_TRUE(push());

    const std::string sentText = server->requestsTo(kPushMindMap)[0].json()[0]["documentJson"].get<std::string>();
    const Json sentDoc = Json::parse(sentText);
    const Json& children = sentDoc["data"]["nodeData"]["children"];
    // The deleted marker was the node's sole tag, so the whole member goes rather than staying as
    // an empty array, and the node's style goes with it.
    EXPECT_FALSE(children[0].contains("tags"));
    EXPECT_FALSE(children[0].contains("style"));
    // The surviving marker's label is refreshed from the old name to the one in the book's
    // settings.
    EXPECT_EQ(children[1]["tags"][0]["text"], "感情线");
    // Compared as text, not as values: the stored document is exactly the one sent, so both sides
    // agree after the acknowledgement.
    EXPECT_EQ(column("book_mind_map", "m1", "documentJson"), sentText);
    EXPECT_EQ(column("book_mind_map", "m1", "dirty"), 0);

    // A cleaning that cannot be stored stops the push before anything is sent.
    insert("book_mind_map", with(mindMap("m2", "图二", QString::fromStdString(doc.dump())), {{"dirty", 1}}));
    // Makes any update of the table fail. It comes last because m1's acknowledgement above needs
    // updates to work; the insert of m2 is not affected.
    sql({"CREATE TRIGGER refuse_mind_map_update BEFORE UPDATE ON book_mind_map BEGIN SELECT RAISE(ABORT,'x'); END"});
    server->clearLog();
    EXPECT_FALSE(push());
    EXPECT_EQ(errorText(lastError()), "清理失效脑图节点标记失败，请重新同步");
    EXPECT_TRUE(server->requestsTo(kPushMindMap).isEmpty());
}

// An acknowledgement covers the version that was sent. If the row has changed since, it takes the
// new usn but stays dirty, so the edit goes out with a later push.
TEST_F(MindMapSyncTest, AMapEditedInFlightKeepsTheEditOnTheNewUsn) {
    syncedBook("b1");
    insert("book_mind_map", with(mindMap("m1", "图"), {{"dirty", 1}}));
    insert("book_mind_map", with(mindMap("m2", "图二"), {{"dirty", 1}}));
    setLastSyncUsn(server->usn());
    ReplyHold inFlight;
    server->holdReplies(kPushMindMap, inFlight);
    auto running = engine->_doPush();
    // The edit must wait until the server holds the reply; made earlier, it could be part of the
    // request and the test would prove nothing.
    ASSERT_TRUE(inFlight.waitUntilWaiting());
    // Only m1 is changed, in title and updatedAt. Its dirty flag was already 1, so that flag alone
    // cannot reveal the edit; m2 serves as the untouched control.
    sql({"UPDATE book_mind_map SET title='飞行中改名', updatedAt=900 WHERE id='m1'"});
    inFlight.release();
    ASSERT_TRUE(tvlo::test::runSync(std::move(running)));
    EXPECT_EQ(column("book_mind_map", "m1", "title"), "飞行中改名");
    EXPECT_EQ(column("book_mind_map", "m1", "dirty"), 1);
    EXPECT_EQ(column("book_mind_map", "m1", "usn"), serverUsnOf("mindMap", "m1"));
    EXPECT_EQ(column("book_mind_map", "m2", "dirty"), 0);
}

// An acknowledgement is taken as a whole or not at all: the valid usn 21 for m1 is not stored when
// the entry for m2 is missing or of the wrong type.
TEST_F(MindMapSyncTest, ABadAcknowledgementLeavesTheBatchDirty) {
    struct Case {
        const char* name;
        Json data;
        QString error;
    };
    const Case cases[] = {
        {"an id missing", {{"usnMap", {{"m1", 21}}}}, "脑图同步响应异常，请重新同步"},
        {"a usn as text", {{"usnMap", {{"m1", 21}, {"m2", "22"}}}}, "脑图同步响应异常，请重新同步"},
        {"no usnMap", Json::object(), "脑图同步响应异常，请重新同步"},
        {"a conflict without an id", {{"conflict", true}}, "脑图同步冲突"},
        {"a malformed cloud copy", {{"conflict", true}, {"conflictId", "m1"}, {"cloudMindMap", 3}}, "脑图同步冲突"},
    };
    syncedBook("b1");
    insert("book_mind_map", with(mindMap("m1", "图"), {{"dirty", 1}}));
    insert("book_mind_map", with(mindMap("m2", "图二"), {{"dirty", 1}}));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Set again for each case, so the final check for 5 shows that this failed push did not
        // move the position.
        setLastSyncUsn(5);
        server->addFault(kPushMindMap, MindMapFault::reply(okReply(c.data)));
        // Drops the previous case's error, which would otherwise pass for this one's.
        events.clear();
        EXPECT_FALSE(push());
        EXPECT_EQ(errorText(lastError()), c.error);
        EXPECT_EQ(count("book_mind_map", "dirty=1"), 2);
        EXPECT_EQ(lastSyncUsn(), 5);
    }
}

// A conflict reported by the push is settled by the same rules as in a pull, after which the push
// starts over, if anything is left to send, within the same call.
TEST_F(MindMapSyncTest, PushConflictsKeepBothVersions) {
    struct Case {
        const char* name;
        Json local;
        std::optional<Json> cloud; // none: the cloud deleted it
        // Zero even for the edited map, unlike after a pull, because the restarted push sends it.
        int localDirty;            // -1: gone
        QString copySuffix;
    };
    const Case cases[] = {
        {"the cloud holds another version", with(mindMap("m1", "图"), {{"usn", 2}, {"dirty", 1}}),
         mindMap("m1", "云端图", document("云端")), 0, "（云端冲突副本 " + kNow + "）"},
        {"the cloud holds the same content", with(mindMap("m1", "图"), {{"usn", 2}, {"dirty", 1}}),
         with(mindMap("m1", "图"), {{"updatedAt", 999}}), 0, ""},
        {"the cloud deleted an edited map", with(mindMap("m1", "图"), {{"usn", 2}, {"dirty", 1}}), std::nullopt, -1,
         "（本地保留副本 " + kNow + "）"},
        {"the cloud deleted a trashed map", with(mindMap("m1", "图"), {{"usn", 2}, {"dirty", 1}, {"deletedAt", 9}}),
         std::nullopt, -1, ""},
    };
    syncedBook("b1");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sql({"DELETE FROM book_mind_map"});
        insert("book_mind_map", c.local);
        qint64 cloudUsn = 0;
        if (c.cloud) {
            server->commit("mindMap", *c.cloud);
            cloudUsn = serverUsnOf("mindMap", "m1");
        }
        // Set past the cloud's commit, so the engine learns of the other version from the conflict
        // answer.
        setLastSyncUsn(server->usn());
        server->answerConflict("mindMap", "m1", "cloudMindMap", c.cloud.has_value());
        // The log is not cleared between cases, so the requests of this case are counted as a
        // difference.
        const qsizetype before = server->requestsTo(kPushMindMap).size();
        ASSERT_TRUE(push());

        const tvlo::db::SqlRows made = copies("'m1'");
        const qsizetype requests = server->requestsTo(kPushMindMap).size() - before;
        if (c.localDirty < 0) {
            EXPECT_EQ(count("book_mind_map", "id='m1'"), 0);
        } else {
            EXPECT_EQ(column("book_mind_map", "m1", "dirty"), c.localDirty);
        }
        if (c.copySuffix.isEmpty()) {
            EXPECT_TRUE(made.empty());
        } else {
            ASSERT_EQ(made.size(), 1u);
            const QString base = c.cloud ? textOf((*c.cloud)["title"]) : textOf(c.local["title"]);
            EXPECT_EQ(textOf(made.front()["title"]), base + c.copySuffix);
            EXPECT_EQ(made.front()["dirty"], 0); // pushed by the restart
        }
        if (c.cloud && !c.copySuffix.isEmpty()) {
            // The restart sends the local version on the cloud's usn together with the copy.
            const Json restart = server->requestsTo(kPushMindMap).last().json();
            ASSERT_EQ(restart.size(), 2u);
            // Sending the old usn 2 again would claim the same outdated base that caused the
            // conflict.
            EXPECT_EQ(restart[0]["usn"], cloudUsn);
        }
        // One request is enough when no copy was made: equal content is settled by taking over the
        // cloud's state, and a trashed map simply goes. A copy needs a second request, which
        // brings the count to 2.
        EXPECT_EQ(requests, c.cloud && c.copySuffix.isEmpty() ? 1 : (made.empty() ? 1 : 2));
    }
}

// A map gets one restart. When it conflicts again in the same push, the push fails with the
// server's reason, or with the general conflict text when none is given.
TEST_F(MindMapSyncTest, ASecondConflictOnTheSameMapEndsWithItsReason) {
    syncedBook("b1");
    insert("book_mind_map", with(mindMap("m1", "图"), {{"usn", 2}, {"dirty", 1}}));
    server->commit("mindMap", mindMap("m1", "云端图"));
    for (const std::optional<QString>& reason : {std::optional<QString>(QStringLiteral("脑图正被编辑")),
                                                 std::optional<QString>()}) {
        // The final 2 makes the server answer with a conflict twice, so the restarted push meets
        // one as well.
        server->answerConflict("mindMap", "m1", "cloudMindMap", true, reason, 2);
        events.clear();
        EXPECT_FALSE(push());
        // One error for the whole push: the first conflict, which led to the restart, is not
        // reported on its own.
        EXPECT_EQ(errors().size(), 1);
        EXPECT_EQ(errorText(lastError()), reason.value_or(QStringLiteral("脑图同步冲突")));
    }
}
