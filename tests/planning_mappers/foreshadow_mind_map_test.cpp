// Foreshadow anchors that follow the status and the chapters; mind-map documents that lose
// their bindings and markers.
#include "data/local/mapper/writer/tb_book_foreshadow.h"
#include "data/local/mapper/writer/tb_book_mind_map.h"
#include "planning_fixture.h"
#include "support/one_pool_thread.h"
#include "utils/mind_map/mind_map_document_util.h"

using tvlo::db::sqlArgs;
using tvlo::test::runSync;

namespace {

// Fills both anchors completely whatever the status, so that a test can see which parts the mapper
// clears on writing. completedAt is 999 only when a payoff chapter is given, otherwise 0.
BookForeshadowEntity foreshadow(const QString& id, qint64 status, const QString& plantChapter,
                                const QString& payoffChapter) {
    BookForeshadowEntity f;
    f.id = id;
    f.bookId = "b1";
    f.title = "玉佩";
    f.status = status;
    f.plantChapterId = plantChapter;
    f.plantText = "一块玉佩";
    f.plantOffsetHint = 12;
    f.plantPrefix = "腰间";
    f.plantSuffix = "。";
    f.payoffChapterId = payoffChapter;
    f.payoffText = "玉佩碎了";
    f.payoffOffsetHint = 30;
    f.payoffPrefix = "忽然";
    f.payoffSuffix = "！";
    f.completedAt = payoffChapter.isEmpty() ? 0 : 999;
    return f;
}

// Builds one mind-map node. A null binding leaves the key out altogether, so a node made without a
// binding equals one whose binding was erased.
Json node(const std::string& id, Json binding = nullptr, Json children = Json::array()) {
    Json n{{"id", id}, {"topic", "节点" + id}, {"children", std::move(children)}};
    if (!binding.is_null()) {
        n["binding"] = std::move(binding);
    }
    return n;
}

// The target is a Json value rather than a string so that a test can also store a number, such as
// 42.
Json bindingTo(Json target) {
    return Json{{"type", "chapter"}, {"targetId", std::move(target)}};
}

// Wraps the root node at data.nodeData, where the document walks look for it. The theme beside it
// lets a test see that a rewrite keeps the rest of the document.
QString document(Json root) {
    return JsonUtil::dumpQ(Json{{"data", {{"nodeData", std::move(root)}}}, {"theme", "default"}});
}

BookMindMapEntity mindMap(const QString& id, const QString& doc, qint64 sort, const QString& bookId = "b1") {
    BookMindMapEntity m;
    m.id = id;
    m.bookId = bookId;
    m.title = "导图" + id;
    m.documentJson = doc;
    m.sort = sort;
    return m;
}

class ForeshadowMindMapTest : public PlanningTest {
protected:
    tvlo::test::OnePoolThread onePoolThread; // the document rewrites run on the pool
    TBBookForeshadow foreshadows;
    TBBookMindMap mindMaps;
};

} // namespace

TEST_F(ForeshadowMindMapTest, WritesNormaliseTheAnchorsToTheStatus) {
    // Both entities carry the same two anchors and differ only in status, so every difference
    // between the stored rows comes from the status.
    auto planted = foreshadow("f1", BookForeshadowEntity::planted, "ch1", "ch2");
    auto paid = foreshadow("f2", BookForeshadowEntity::paidOff, "ch1", "ch2");
    runSync(foreshadows.createForeshadow(planted));
    runSync(foreshadows.createForeshadow(paid));
    const Json f1 = row("book_foreshadow", "f1");
    // A planted foreshadow has no payoff yet: the chapter and text become empty, the offset hint
    // -1 and completedAt 0, while the planting side stays.
    EXPECT_EQ(f1["payoffChapterId"], "");
    EXPECT_EQ(f1["payoffText"], "");
    EXPECT_EQ(f1["payoffOffsetHint"], -1);
    EXPECT_EQ(f1["completedAt"], 0);
    EXPECT_EQ(f1["plantText"], "一块玉佩");
    const Json f2 = row("book_foreshadow", "f2");
    EXPECT_EQ(f2["payoffText"], "玉佩碎了");
    EXPECT_EQ(f2["completedAt"], 999);

    // Back to "to plant" while still naming the chapter: the planting anchor goes too.
    planted.status = BookForeshadowEntity::toPlant;
    runSync(foreshadows.updateForeshadow(planted));
    const Json back = row("book_foreshadow", "f1");
    EXPECT_EQ(back["plantChapterId"], "");
    EXPECT_EQ(back["plantText"], "");
    EXPECT_EQ(back["plantOffsetHint"], -1);
    EXPECT_EQ(back["plantPrefix"], "");
    EXPECT_EQ(back["dirty"], 1);

    // "To plant" without a chapter keeps its planting notes.
    auto draft = foreshadow("f3", BookForeshadowEntity::toPlant, "", "");
    // The status alone does not decide. f1 named a chapter and lost its planting text, while this
    // one names none and keeps it.
    runSync(foreshadows.createForeshadow(draft));
    EXPECT_EQ(row("book_foreshadow", "f3")["plantText"], "一块玉佩");

    auto live = runSync(foreshadows.findForeshadowList({.bookId = "b1", .isDeleted = false}));
    ASSERT_EQ(live.size(), 3);
    // f1 and f3 are both "to plant" by now, so the paid-off f2 comes last in the list.
    EXPECT_EQ(live[2].status, BookForeshadowEntity::paidOff);
}

TEST_F(ForeshadowMindMapTest, ClearChapterBindingsTellsPlantedHereFromPaidOffHere) {
    // The chapter "gone" is the planting chapter of the first row and the payoff chapter of the
    // second, and does not occur in the third.
    std::vector<BookForeshadowEntity> rows{foreshadow("planted", 2, "gone", "ch9"),
                                           foreshadow("paid", 2, "ch1", "gone"),
                                           foreshadow("other", 2, "ch1", "ch9")};
    for (auto& f : rows) {
        runSync(foreshadows.createForeshadow(f, true)); // clean, as pulled
    }
    // A fixed old time marks every row, so a row that still reads 5 afterwards was not written.
    exec("UPDATE book_foreshadow SET updatedAt=5");
    clock.advance(100);
    EXPECT_EQ(runSync(foreshadows.clearChapterBindings("gone", true)), 2);

    const Json planted = row("book_foreshadow", "planted");
    // Without its planting chapter the foreshadow goes back to status 0. The payoff is then
    // cleared as a whole, even though its own chapter ch9 was not the one removed.
    EXPECT_EQ(planted["status"], 0);
    EXPECT_EQ(planted["plantChapterId"], "");
    EXPECT_EQ(planted["plantOffsetHint"], -1);
    EXPECT_EQ(planted["plantText"], "一块玉佩"); // text, prefix and suffix stay
    EXPECT_EQ(planted["plantPrefix"], "腰间");
    EXPECT_EQ(planted["payoffChapterId"], "");
    EXPECT_EQ(planted["payoffText"], "");
    EXPECT_EQ(planted["payoffOffsetHint"], -1);
    EXPECT_EQ(planted["payoffSuffix"], "");
    EXPECT_EQ(planted["completedAt"], 0);
    EXPECT_EQ(planted["dirty"], 0); // server data keeps dirty
    EXPECT_EQ(planted["updatedAt"], clock.nowMs());

    const Json paid = row("book_foreshadow", "paid");
    // Losing only the payoff chapter is milder: the id and the offset hint go, but the status, the
    // completion time and the payoff text with its context stay.
    EXPECT_EQ(paid["status"], 2);
    EXPECT_EQ(paid["completedAt"], 999);
    EXPECT_EQ(paid["payoffText"], "玉佩碎了");
    EXPECT_EQ(paid["payoffPrefix"], "忽然");
    EXPECT_EQ(paid["payoffChapterId"], "");
    EXPECT_EQ(paid["payoffOffsetHint"], -1);
    EXPECT_EQ(paid["plantChapterId"], "ch1");

    EXPECT_EQ(row("book_foreshadow", "other")["updatedAt"], 5);

    // Two rows are still planted in ch1, "paid" and "other". The first row no longer names any
    // chapter and cannot match. Without the second argument the change counts as local, so the
    // rows become dirty.
    EXPECT_EQ(runSync(foreshadows.clearChapterBindings("ch1")), 2);
    EXPECT_EQ(row("book_foreshadow", "paid")["dirty"], 1);
}

TEST_F(ForeshadowMindMapTest, ClearTargetBindingsReachesDeepNodesAndSkipsBadDocuments) {
    // The binding three levels down, one numeric target, one binding to another chapter.
    Json deep =
        node("root", nullptr,
             Json::array({node("a", bindingTo("ch1"),
                               Json::array({node("b", nullptr, Json::array({node("c", bindingTo("gone"))})),
                                            node("d", bindingTo(42))}))}));
    // Only m1 holds the target. m2 is cut off in the middle of its JSON, m3 has an array where the
    // root node belongs, and m4 is bound to another chapter. The purge has to get past all of them
    // without failing.
    auto withBinding = mindMap("m1", document(deep), 0);
    auto unparsable = mindMap("m2", "{\"data\": {\"nodeData\": ", 1);
    auto noRoot = mindMap("m3", document(Json::array()), 2);
    auto untouched = mindMap("m4", document(node("root", bindingTo("ch1"))), 3);
    for (auto* m : {&withBinding, &unparsable, &noRoot, &untouched}) {
        runSync(mindMaps.createMindMap(*m, true));
    }
    exec("UPDATE book_mind_map SET updatedAt=7");

    clock.advance(50);
    runSync(mindMaps.clearTargetBindings("gone", true));
    const Json m1 = row("book_mind_map", "m1");
    // The expected tree is the original minus one key. The path runs from the root through a and b
    // to c, the only node bound to "gone".
    Json expected = deep;
    expected["children"][0]["children"][0]["children"][0].erase("binding");
    EXPECT_EQ(JsonUtil::parse(m1["documentJson"].get<std::string>()),
              (Json{{"data", {{"nodeData", expected}}}, {"theme", "default"}}));
    EXPECT_EQ(m1["dirty"], 0);
    // The document was rewritten, yet the old time stays. For server data this purge keeps
    // updatedAt, unlike clearChapterBindings, which sets it to now in the same case.
    EXPECT_EQ(m1["updatedAt"], 7);
    EXPECT_EQ(row("book_mind_map", "m2")["documentJson"], "{\"data\": {\"nodeData\": ");
    EXPECT_EQ(row("book_mind_map", "m3")["updatedAt"], 7);
    EXPECT_EQ(row("book_mind_map", "m4")["updatedAt"], 7);

    // A numeric target matches its text; a local purge marks dirty with now.
    runSync(mindMaps.clearTargetBindings("42"));
    const Json again = row("book_mind_map", "m1");
    EXPECT_EQ(again["dirty"], 1);
    EXPECT_EQ(again["updatedAt"], clock.nowMs());
    // The second child of a is d, the node whose target was stored as the number 42.
    EXPECT_FALSE(
        JsonUtil::parse(
            again["documentJson"].get<std::string>())["data"]["nodeData"]["children"][0]["children"][1]
            .contains("binding"));

    // Several targets at once; expunged maps are never rewritten.
    exec("UPDATE book_mind_map SET expunged=1, updatedAt=7 WHERE id='m4'");
    QSet<QString> batch{"ch1", "ch2"};
    // Nothing is bound to ch2, which does no harm. Both m1 and m4 have a node bound to ch1, but
    // only m1 may change because m4 was expunged just above.
    runSync(mindMaps.clearTargetBindings(batch));
    EXPECT_FALSE(
        JsonUtil::parse(
            row("book_mind_map", "m1")["documentJson"].get<std::string>())["data"]["nodeData"]["children"][0]
            .contains("binding"));
    EXPECT_EQ(row("book_mind_map", "m4")["updatedAt"], 7);
}

TEST_F(ForeshadowMindMapTest, NextSortIgnoresExpungedMaps) {
    EXPECT_EQ(runSync(mindMaps.nextSort("b1")), 0);
    // Sorts 0 to 4 are taken, so the next one is 5, the highest plus one.
    for (int i = 0; i <= 4; ++i) {
        auto m = mindMap(QString("m%1").arg(i), "{}", i);
        runSync(mindMaps.createMindMap(m));
    }
    EXPECT_EQ(runSync(mindMaps.nextSort("b1")), 5);
    auto expunged = mindMap("x", "{}", 9);
    runSync(mindMaps.createMindMap(expunged));
    // Had the expunged map with sort 9 counted, the next sort would be 10.
    runSync(mindMaps.hardDeleteMindMap("x", false));
    EXPECT_EQ(runSync(mindMaps.nextSort("b1")), 5);
    auto trashed = mindMap("t", "{}", 7);
    runSync(mindMaps.createMindMap(trashed));
    // A trashed map keeps its place, so its sort of 7 makes the next one 8.
    runSync(mindMaps.softDeleteMindMap("t"));
    EXPECT_EQ(runSync(mindMaps.nextSort("b1")), 8);
    exec("UPDATE book_mind_map SET sort='abc' WHERE bookId='b1'");
    // Sorts that are not numbers give 0, the same answer as for an empty book, instead of an
    // error.
    EXPECT_EQ(runSync(mindMaps.nextSort("b1")), 0);
}

TEST_F(ForeshadowMindMapTest, SavingADocumentKeepsTheOtherColumnsAndNeedsALiveMap) {
    auto m = mindMap("m1", "{}", 3);
    runSync(mindMaps.createMindMap(m));
    // Gives the row a title that the later rename has to replace.
    exec("UPDATE book_mind_map SET dirty=0, title='旧名' WHERE id='m1'");
    // A rename from the side panel lands between the editor's read and its write.
    runSync(mindMaps.updateMindMapTitle("m1", "新名"));
    clock.advance(5'000);
    // The save passes only the id and the document. Writing back the entity m, which was built
    // before the rename, would bring the earlier title back.
    runSync(mindMaps.updateMindMapDocument("m1", R"({"schemaVersion":1})"));
    const Json r = row("book_mind_map", "m1");
    EXPECT_EQ(r["title"], "新名");
    EXPECT_EQ(r["documentJson"], R"({"schemaVersion":1})");
    EXPECT_EQ(TBBase::parseInt(r["sort"]), 3);
    EXPECT_EQ(TBBase::parseInt(r["dirty"]), 1);
    EXPECT_EQ(TBBase::parseInt(r["updatedAt"]), clock.nowMs());
    // Trashed, expunged or gone: nothing is written and the save fails.
    auto trashed = mindMap("t", "{}", 4);
    runSync(mindMaps.createMindMap(trashed));
    runSync(mindMaps.softDeleteMindMap("t"));
    auto tomb = mindMap("x", "{}", 5);
    runSync(mindMaps.createMindMap(tomb));
    exec("UPDATE book_mind_map SET expunged=1 WHERE id='x'");
    // One id for each way a map can be unavailable: in the trash, expunged, and never created.
    for (const char* id : {"t", "x", "missing"}) {
        try {
            runSync(mindMaps.updateMindMapDocument(QString::fromLatin1(id), "changed"));
            // Reached only if the save did not throw. The id in the message tells which of the
            // three cases failed.
            ADD_FAILURE() << id;
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), TBBookMindMap::missingMindMapText) << id;
        }
    }
    // The exception alone does not prove that nothing was written, so the stored documents are
    // checked as well.
    EXPECT_EQ(row("book_mind_map", "t")["documentJson"], "{}");
    EXPECT_EQ(row("book_mind_map", "x")["documentJson"], "{}");
}

TEST_F(ForeshadowMindMapTest, MarkersAreCountedAndRemovedWithTheirLook) {
    // A marker is a tag whose class name is the prefix followed by the marker id. Tags with
    // another class, such as "plain" below, are ordinary tags and have to survive.
    auto tag = [](const std::string& id) {
        return Json{{"className", "tvlo-node-marker:" + id}, {"text", id}};
    };
    // Three cases for removing red: a has it as its only marker next to an ordinary tag, b has a
    // second marker, and c has no other tag at all.
    Json a = node("a");
    a["tags"] = Json::array({tag("red"), Json{{"className", "plain"}}});
    a["style"] = Json{{"background", "#f00"}, {"color", "#fff"}, {"fontWeight", "bold"}};
    Json b = node("b");
    b["tags"] = Json::array({tag("red"), tag("blue")});
    b["style"] = Json{{"background", "#00f"}, {"fontSize", 14}};
    Json c = node("c");
    c["tags"] = Json::array({tag("red")});
    c["style"] = Json{{"color", "#f00"}};
    auto m1 = mindMap("m1", document(node("root", nullptr, Json::array({a, b, c}))), 0);
    auto bad = mindMap("m2", "不是JSON", 1);
    runSync(mindMaps.createMindMap(m1, true));
    runSync(mindMaps.createMindMap(bad, true));

    QSet<QString> red{"red"};
    // One reference in each of a, b and c. The unparsable m2 adds nothing and does not fail the
    // count.
    EXPECT_EQ(runSync(mindMaps.countMarkerReferences("b1", red)), 3);
    EXPECT_EQ(runSync(mindMaps.countMarkerReferences("b1", QSet<QString>{})), 0);
    // No node carries this marker, so no document is rewritten and m1 stays clean, as the next
    // check shows.
    EXPECT_EQ(runSync(mindMaps.clearMarkersByBookId("b1", QSet<QString>{"unused"})), 0);
    EXPECT_EQ(row("book_mind_map", "m1")["dirty"], 0);

    // The result counts documents, not tags: three tags go, but only m1 changes.
    EXPECT_EQ(runSync(mindMaps.clearMarkersByBookId("b1", red)), 1);
    const Json stored = row("book_mind_map", "m1");
    EXPECT_EQ(stored["dirty"], 1);
    const Json kids =
        JsonUtil::parse(stored["documentJson"].get<std::string>())["data"]["nodeData"]["children"];
    EXPECT_EQ(kids[0]["tags"], Json::array({Json{{"className", "plain"}}}));
    // The remaining "plain" tag is not a marker, so it does not keep the look alive. Background,
    // colour and font weight all go.
    EXPECT_FALSE(kids[0].contains("style")); // lost its only marker: the look goes, then the empty style
    EXPECT_EQ(kids[1]["tags"], Json::array({tag("blue")}));
    EXPECT_EQ(kids[1]["style"], (Json{{"background", "#00f"}, {"fontSize", 14}})); // keeps another marker
    // When the last tag goes, the key goes too, so no empty array is left behind.
    EXPECT_FALSE(kids[2].contains("tags"));
    EXPECT_EQ(runSync(mindMaps.countMarkerReferences("b1", red)), 0);
}

TEST_F(ForeshadowMindMapTest, DeepDocumentsNeitherCrashTheWalksNorGetRewritten) {
    // 100,000 levels as stored text: past the nesting limit, so the document is left alone.
    std::string text = "{\"data\":{\"nodeData\":";
    // Plain string building makes the nesting without a Json tree. This loop opens 100,000 nodes
    // and the next one closes their children arrays and objects from the inside out.
    for (int i = 0; i < 100'000; ++i) {
        text += "{\"id\":\"n\",\"binding\":{\"targetId\":\"gone\"},\"children\":[";
    }
    for (int i = 0; i < 100'000; ++i) {
        text += "]}";
    }
    // Closes the data object and then the document itself, so the text is well formed and only its
    // depth is a problem.
    text += "}}";
    const QString doc = QString::fromStdString(text);
    BookMindMapEntity deepMap = mindMap("deep", doc, 0);
    runSync(mindMaps.createMindMap(deepMap, true));
    exec("UPDATE book_mind_map SET updatedAt=7");
    runSync(mindMaps.clearTargetBindings("gone", true));
    EXPECT_EQ(row("book_mind_map", "deep")["updatedAt"], 7);
    // For a document that is too deep, counting reports 0 and clearing returns no value, which
    // tells the caller that there is nothing to store.
    EXPECT_EQ(MindMapDocumentUtil::countNodeMarkers(doc, {"m"}), 0);
    EXPECT_FALSE(MindMapDocumentUtil::clearNodeMarkers(doc, {"m"}).has_value());

    // A tree that deep built in code is walked to its last node.
    Json root = node("0");
    Json* leaf = &root;
    // The root is the first node, so starting at 1 gives 100,000 levels in all.
    for (int i = 1; i < 100'000; ++i) {
        (*leaf)["children"].push_back(node(std::to_string(i)));
        // The pointer stays valid because each children array receives exactly one element, so no
        // array grows again after leaf has moved into it.
        leaf = &(*leaf)["children"][0];
    }
    (*leaf)["binding"] = bindingTo("gone");
    // The walk edits the tree in place and returns whether it removed anything, so the change is
    // visible through leaf.
    EXPECT_TRUE(MindMapDocumentUtil::_clearTargetBindingFromNode(root, QStringLiteral("gone")));
    EXPECT_FALSE(leaf->contains("binding"));
    // The overload for a set of targets walks the same tree, but the only binding is already gone,
    // so it reports no change.
    EXPECT_FALSE(MindMapDocumentUtil::_clearTargetBindingFromNode(root, QSet<QString>{"gone"}));
}
