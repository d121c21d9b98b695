// Markers in the editor page: what a load does with the book's configuration, applying a
// marker as one undo step, the filter's dimming and the theme following.
#include "mind_map_editor_fixture.h"
#include "pages/book/mind_maps/dialogs/book_mind_map_marker_dialog.h"
#include "pages/book/mind_maps/dialogs/book_mind_map_marker_filter_dialog.h"
#include "support/theme_window.h"
#include "utils/theme_util.h"
#include "widget/text_fields.h"

#include <QLineEdit>
#include <QTest>
#include "utils/mind_map/mind_map_node_marker.h"

#include <gtest/gtest.h>

namespace {

// The id that storeMarkers defines in the book. kEditorGone is not defined in any configuration
// here, so a tag or filter with it refers to an unknown marker.
const QString kEditorHero = QStringLiteral("custom:0a1b2c3d-0000-4000-8000-000000000001");
const QString kEditorGone = QStringLiteral("custom:0a1b2c3d-0000-4000-8000-000000000002");

mindmap::TagData editorMarkerTag(const QString& id, const QString& text) {
    mindmap::TagData tag;
    tag.text = text;
    // The class name carries the marker id after a fixed prefix; the text is only a label and may
    // be out of date, which the load test relies on.
    tag.className = QStringLiteral("tvlo-node-marker:") + id;
    return tag;
}

} // namespace

class MindMapMarkerEditorTest : public MindMapEditorTest {
protected:
    // The id doubles as the topic, so a node needs nothing but its id and tags.
    static mindmap::NodePtr tagged(const QString& id, std::vector<mindmap::TagData> tags) {
        mindmap::NodeData::Fields f;
        f.id = id;
        f.topic = id;
        f.tags = std::move(tags);
        return mindmap::NodeData::make(std::move(f));
    }
    // Writes the book row by SQL, past the page. Called before open() it is what the load reads;
    // called after open() the page still holds its older configuration, which is how the tests
    // imitate a sync.
    void storeMarkers() {
        MindMapNodeMarkerConfig config;
        config.items.append(MindMapNodeMarkerDefinition::custom(QColor(0x5B7FA3), kEditorHero, QStringLiteral("主角"), 0));
        exec("UPDATE book SET mindMapMarkerJson=? WHERE id='b1'", tvlo::db::sqlArgs(config.encode().toStdString()));
    }
    OverlayEntry* dialog(const QString& tag) {
        for (OverlayEntry* e : OverlayManager::instance().dialogs()) {
            // A dialog that is closing counts as gone, so waiting for !dialog(tag) ends when the
            // closing starts and not when the widget is destroyed.
            if (e->tag() == tag && e->state() != OverlayEntry::State::closed &&
                e->state() != OverlayEntry::State::closing)
                return e;
        }
        return nullptr;
    }
    // Looks in the map's current data at each call. Fetch the node again after a change instead of
    // keeping an earlier pointer, which may still show the old tags and style.
    mindmap::NodePtr nodeOf(const QString& id) { return MindMapPresets::findNode(map().data().nodeData, id); }
};

// Three nodes cover the cases: a has a known marker under an old label, b has a marker the book
// does not define, and c has none.
TEST_F(MindMapMarkerEditorTest, ALoadDecoratesKnownMarkersAndDropsUnknownOnes) {
    storeMarkers();
    addMindMap({.id = "m1",
                .title = "标记",
                .documentJson = documentOf(node("root", {tagged("a", {editorMarkerTag(kEditorHero, "旧名")}),
                                                         tagged("b", {editorMarkerTag(kEditorGone, "已删")}), node("c")}))});
    open();
    ASSERT_EQ(page->markerConfig().items.size(), 1);
    const mindmap::NodePtr a = nodeOf("a");
    ASSERT_EQ(a->tags().size(), 1u);
    // The label comes from the book's definition, not from the text saved in the document.
    EXPECT_EQ(a->tags()[0].text, QStringLiteral("主角"));
    EXPECT_EQ(a->style()->background, page->markerConfig().items[0].lightBackground.rgba());
    EXPECT_TRUE(nodeOf("b")->tags().empty());
    EXPECT_FALSE(nodeOf("b")->style());
    EXPECT_EQ(page->_filterButtonText(), QStringLiteral("筛选 · 全部"));

    // The decoration reaches the row with the ordinary autosave.
    advance(650);
    waitForWrites(1);
    const Json stored = JsonUtil::parse(storedDocument());
    const Json& b = stored["data"]["nodeData"]["children"][1];
    // Either form counts as unmarked: the key may be missing or hold an empty array.
    EXPECT_TRUE(!b.contains("tags") || b["tags"].empty()) << b.dump();
    EXPECT_EQ(stored["data"]["nodeData"]["children"][0]["tags"][0]["text"], "主角");
}

TEST_F(MindMapMarkerEditorTest, ApplyingAMarkerIsOneUndoStepWithAToast) {
    addSample();
    open();
    // Built-in markers are found without any book configuration, so an empty one is enough here.
    const auto mainline = MindMapNodeMarker::definition(QStringLiteral("builtin:mainline"), {});
    page->_applyMarker("c", mainline);
    settle();
    EXPECT_EQ(MindMapNodeMarker::markerId(*nodeOf("c")), QStringLiteral("builtin:mainline"));
    EXPECT_TRUE(waitForToast("已标记为“主线”"));
    // The same marker again changes nothing and says nothing.
    page->_applyMarker("c", mainline);
    settle();
    // The whole list is compared, so a second toast from the repeated call would fail the test.
    EXPECT_EQ(takeToasts(), QStringList{"已标记为“主线”"});
    page->_applyMarker("c", std::nullopt);
    EXPECT_TRUE(waitForToast("已清除节点标记"));
    EXPECT_FALSE(MindMapNodeMarker::markerId(*nodeOf("c")));
    // Two steps are on the undo stack, the applying and the clearing. The first undo brings the
    // marker back and the second removes it; had the repeated call added a step, the second undo
    // would still show the marker.
    map().undo();
    settle();
    EXPECT_EQ(MindMapNodeMarker::markerId(*nodeOf("c")), QStringLiteral("builtin:mainline"));
    map().undo();
    settle();
    EXPECT_FALSE(MindMapNodeMarker::markerId(*nodeOf("c")));

    // No custom markers: five filter ids.
    page->_applyMarker("a", mainline);
    settle();
    page->setMarkerFilter({QStringLiteral("builtin:mainline")});
    // Five is four built-in markers plus the id for unmarked nodes.
    EXPECT_EQ(page->_filterButtonText(), QStringLiteral("筛选 · 1/5"));
    // An empty filter is a state of its own: it reads 0/5 and is not taken to mean that everything
    // is shown.
    page->setMarkerFilter({});
    EXPECT_EQ(page->_filterButtonText(), QStringLiteral("筛选 · 0/5"));
    EXPECT_EQ(page->toolbarButton("mindMapFilterButton")->text(), QStringLiteral("筛选 · 0/5"));
}

// Marker colours are written into the node's style, so a change of theme has to decorate the tree
// again. The same marker goes from a light background with the first style to a dark one with
// "night".
TEST_F(MindMapMarkerEditorTest, AStyleChangeRecolorsTheMarkers) {
    addSample();
    open();
    page->_applyMarker("a", MindMapNodeMarker::definition(QStringLiteral("builtin:subplot"), {}));
    settle();
    EXPECT_EQ(nodeOf("a")->style()->background, 0xFFE4F0E8u);
    page->_applyStyle(QStringLiteral("night"));
    settle();
    // Stops here if the style did not give a dark canvas, since the colours below belong to the
    // dark set.
    ASSERT_TRUE(MindMapNodeMarker::_isDarkCanvas(map().data().theme));
    EXPECT_EQ(nodeOf("a")->style()->background, 0xFF304C3Du);
    EXPECT_EQ(nodeOf("a")->style()->color, 0xFFE5F5EAu);
}

// open() must come before storeMarkers(), so that the page's copy has no custom markers while the
// row has one. Creating has to start from the row: saving the page's own copy plus the new marker
// would lose the stored one.
TEST_F(MindMapMarkerEditorTest, CreatingAMarkerKeepsOnesASyncStoredMeanwhile) {
    addSample();
    open();
    // A sync stores another book marker after the page read the configuration.
    storeMarkers();
    const MindMapNodeMarkerConfig created = tvlo::test::runSync(page->_createCustomMarker(QStringLiteral(" 反派 ")));
    ASSERT_EQ(created.items.size(), 2);
    EXPECT_EQ(created.items[0].id, kEditorHero);
    // The spaces around the typed name are trimmed.
    EXPECT_EQ(created.items[1].name, QStringLiteral("反派"));
    const QString stored = textOf(row("SELECT mindMapMarkerJson FROM book WHERE id='b1'"), "mindMapMarkerJson");
    // The returned configuration, the row and the page must agree; comparing the encoded form
    // covers the deleted ids as well as the items.
    EXPECT_EQ(stored, created.encode());
    EXPECT_EQ(page->markerConfig().encode(), created.encode());
    EXPECT_EQ(page->_filterButtonText(), QStringLiteral("筛选 · 全部")); // a complete filter stays complete

    // A refused name raises its rule's message and stores nothing.
    try {
        // The name is taken by the marker that storeMarkers put in the row. The exception passes
        // through runSync, so reaching the next line means that the name was accepted.
        tvlo::test::runSync(page->_createCustomMarker(QStringLiteral("主角")));
        ADD_FAILURE() << "a taken name was stored";
    } catch (const std::invalid_argument& e) {
        EXPECT_EQ(QString::fromUtf8(e.what()), QStringLiteral("标记名称不能重复"));
    }
    EXPECT_EQ(textOf(row("SELECT mindMapMarkerJson FROM book WHERE id='b1'"), "mindMapMarkerJson"), stored);
}

// The marker sits on nodes a and b of the open map and on x of a map that is not open, so the
// count and the clearing both have to reach beyond the page's own document.
TEST_F(MindMapMarkerEditorTest, DeletingAMarkerAsksWithItsUseAndClearsEveryMap) {
    storeMarkers();
    const auto heroTag = [] { return std::vector<mindmap::TagData>{editorMarkerTag(kEditorHero, "主角")}; };
    addMindMap({.id = "m1",
                .title = "一",
                .documentJson = documentOf(node("root", {tagged("a", heroTag()), tagged("b", heroTag())}))});
    addMindMap({.id = "m2", .title = "二", .documentJson = documentOf(node("r2", {tagged("x", heroTag())}))});
    open();
    // A copy, because the page's configuration is replaced when the deletion succeeds and a
    // reference into it would not last.
    const MindMapNodeMarkerDefinition hero = page->markerConfig().items[0];

    // A forced failure changes nothing.
    exec("CREATE TRIGGER refuse BEFORE UPDATE ON book BEGIN SELECT RAISE(ABORT, 'refused'); END");
    tvlo::test::runSync(page->_deleteCustomMarker(hero));
    EXPECT_TRUE(waitForToast("删除标记失败，请重试"));
    EXPECT_EQ(page->markerConfig().items.size(), 1);
    EXPECT_TRUE(storedDocument("m2").contains("tvlo-node-marker:" + kEditorHero));
    // Has to go before the next attempt, which would be refused as well.
    exec("DROP TRIGGER refuse");

    // The filter holds just the marker about to be deleted. Afterwards the button reads as
    // complete rather than 0/5, so the nodes are not left dimmed by a filter that lost its last
    // id.
    page->setMarkerFilter({kEditorHero});
    tvlo::test::runSync(page->_requestDeleteCustomMarker(hero));
    settle();
    // The three nodes are a and b in m1 and x in m2.
    EXPECT_EQ(topDialogTexts(),
              (QStringList{"删除自定义标记",
                           "“主角”已用于 3 个节点。删除后，这些节点上的标记和强调样式会自动清除，是否继续？"}));
    ASSERT_TRUE(pressInTopDialog("confirmButton"));
    EXPECT_TRUE(waitForToast("已删除“主角”，并清除相关节点标记"));
    // The page loads again after the deletion. Loading must be over and the controller present
    // before the map is read further down, and the empty item list shows that the new
    // configuration arrived.
    ASSERT_TRUE(tvlo::test::waitUntil([&] {
        settle();
        return !page->isLoading() && page->controller() && page->markerConfig().items.isEmpty();
    }));
    for (const char* id : {"m1", "m2"})
        EXPECT_FALSE(storedDocument(id).contains("tvlo-node-marker:")) << id;
    const auto config = MindMapNodeMarkerConfig::decode(
        textOf(row("SELECT mindMapMarkerJson FROM book WHERE id='b1'"), "mindMapMarkerJson"));
    EXPECT_TRUE(config.items.isEmpty());
    // The id is kept as deleted, so that a copy of the marker stored elsewhere does not revive it
    // when read.
    EXPECT_EQ(config.deletedIds, QStringList{kEditorHero});
    EXPECT_EQ(page->_filterButtonText(), QStringLiteral("筛选 · 全部"));
    EXPECT_TRUE(mindMapChanges.contains("b1"));
    EXPECT_TRUE(nodeOf("a")->tags().empty());

    // Unused: the plain question.
    tvlo::test::runSync(page->_createCustomMarker(QStringLiteral("空")));
    // No node uses this marker, so the question has no count and speaks of the deletion as final.
    tvlo::test::runSync(page->_requestDeleteCustomMarker(page->markerConfig().items[0]));
    settle();
    EXPECT_EQ(topDialogTexts(), (QStringList{"删除自定义标记", "删除“空”后无法恢复，是否继续？"}));
    ASSERT_TRUE(pressInTopDialog("cancelButton"));
}

// Follows one dialog session: the current choice, a refused and an accepted new name, the full
// state, choosing a row, and handing a deletion over to the page.
TEST_F(MindMapMarkerEditorTest, TheMarkerDialogChoosesCreatesAndDeletes) {
    // addCustom returns a new configuration, so the result is assigned back on each pass. Nine of
    // ten leaves room for exactly one more, which lets the test reach the limit through the
    // dialog.
    MindMapNodeMarkerConfig nine;
    for (int i = 0; i < 9; ++i)
        nine = nine.addCustom(QStringLiteral("标%1").arg(i), MindMapNodeMarker::palette().at(i));
    exec("UPDATE book SET mindMapMarkerJson=? WHERE id='b1'", tvlo::db::sqlArgs(nine.encode().toStdString()));
    addSample();
    open();
    select({"c"});
    press("标记");
    OverlayEntry* d = dialog(BookMindMapMarkerDialog::tag);
    ASSERT_TRUE(d);
    // Node c carries no marker, so the row for "none" is the selected one.
    EXPECT_TRUE(d->findChild<QWidget*>("markerRow:none")->property("selected").toBool());
    EXPECT_EQ(d->findChild<QLabel*>("markerCustomCount")->text(), "9/10");
    // Dark comes first, so the loop ends on the light theme and nothing needs resetting.
    for (bool dark : {true, false}) {
        tvlo::test::useTheme(window.get(), dark);
        Q_EMIT ThemeUtil::notifier().themeChanged();
        settle();
        tvlo::test::capturePng(d->content(), dark ? "mind_map_marker_dialog_dark" : "mind_map_marker_dialog_light");
    }

    // The name: 20 characters typed at most, 11 refused, an edit clears the error.
    QTest::mouseClick(d->findChild<QWidget*>("markerAddButton"), Qt::LeftButton);
    settle();
    OverlayEntry* create = dialog(BookMindMapMarkerDialog::createTag);
    ASSERT_TRUE(create);
    auto* form = create->findChild<_CreateMarkerDialog*>();
    form->nameField()->edit()->setFocus();
    form->nameField()->edit()->insert(QString(21, QChar(0x4E00)));
    EXPECT_EQ(form->nameField()->edit()->text().size(), 20);
    // The field cuts 21 characters to 20, which is still over the ten that the naming rule allows,
    // so the form shows the error itself and stays open.
    tvlo::test::runSync(form->_submit());
    EXPECT_EQ(form->errorText(), QStringLiteral("名称不能超过10个字"));
    // 19 characters remain and are still too many: the error goes because the text was edited, not
    // because the name became valid.
    QTest::keyClick(form->nameField()->edit(), Qt::Key_Backspace);
    EXPECT_FALSE(form->errorText());
    form->nameField()->edit()->clear();
    form->nameField()->edit()->insert(QStringLiteral("第十个"));
    QTest::keyClick(form->nameField()->edit(), Qt::Key_Return);
    // Return starts the storing and closing, which finish later, so the test keeps settling until
    // the form is gone.
    ASSERT_TRUE(tvlo::test::waitUntil([&] {
        settle();
        return !dialog(BookMindMapMarkerDialog::createTag);
    }));
    d = dialog(BookMindMapMarkerDialog::tag);
    ASSERT_TRUE(d); // the marker dialog stays, now full once the new marker is stored
    EXPECT_TRUE(tvlo::test::waitUntil([&] {
        settle();
        return d->findChild<QLabel*>("markerCustomCount")->text() == "10/10";
    })) << d->findChild<QLabel*>("markerCustomCount")->text().toStdString();
    // At 10/10 the button is disabled and its text gives the reason, so an eleventh marker is
    // stopped before any name is typed.
    auto* add = d->findChild<QWidget*>("markerAddButton");
    EXPECT_FALSE(add->isEnabled());
    EXPECT_EQ(add->property("buttonText").toString(), "已达到 10 个上限");
    EXPECT_EQ(page->markerConfig().items.size(), 10);

    // Choosing a row applies it and closes the dialog.
    QTest::mouseClick(d->findChild<QWidget*>("markerRow:builtin:mainline"), Qt::LeftButton);
    EXPECT_TRUE(waitForToast("已标记为“主线”"));
    EXPECT_TRUE(tvlo::test::waitUntil([&] {
        settle();
        return !dialog(BookMindMapMarkerDialog::tag);
    }));

    // "删除" closes the dialog before the page asks.
    press("标记");
    d = dialog(BookMindMapMarkerDialog::tag);
    ASSERT_TRUE(d);
    // The reopened dialog reads the node again and shows the marker just applied.
    EXPECT_TRUE(d->findChild<QWidget*>("markerRow:builtin:mainline")->property("selected").toBool());
    // The first custom marker is not the one on node c, so deleting does not depend on the
    // selected row.
    const QString first = page->markerConfig().items[0].id;
    QTest::mouseClick(d->findChild<QWidget*>("markerDelete:" + first), Qt::LeftButton, {}, QPoint(5, 5));
    // Both conditions are needed: with the first alone, the wait could end in the gap between the
    // two dialogs.
    ASSERT_TRUE(tvlo::test::waitUntil([&] {
        settle();
        return !dialog(BookMindMapMarkerDialog::tag) && topDialog() != nullptr;
    }));
    EXPECT_EQ(topDialogTexts().value(0), "删除自定义标记");
    ASSERT_TRUE(pressInTopDialog("cancelButton"));
}

// ---------------------------------------------------------------------------------------------

TEST_F(MindMapMarkerEditorTest, BindingsLoadWithCurrentLabelsAndGoneTargetsShowAsSuch) {
    addOutline("ch1", " 开端 ", 0);  // a chapter
    addOutline("ol1", "人物", 5);    // an outline item
    addOutline("old", "删掉的", 0, 7);
    const auto bound = [](const QString& id, const QString& type, const QString& target) {
        mindmap::NodeData::Fields f;
        f.id = id;
        f.topic = id;
        // The saved label is old and the flag says available, so each value checked below must
        // come from the load.
        f.binding = mindmap::NodeBindingData{type, target, QStringLiteral("旧标签"), false};
        return mindmap::NodeData::make(std::move(f));
    };
    addMindMap({.id = "m1",
                .title = "绑定",
                .documentJson = documentOf(node("root", {bound("a", "chapter", "ch1"), bound("b", "outline", "ch1"),
                                                         bound("c", "chapter", "missing"),
                                                         bound("d", "outline", "ol1"), bound("e", "chapter", "old")}))});
    open();
    struct Case {
        const char* node;
        const char* label;
        bool unavailable;
    };
    // The title of ch1 is trimmed. In b the target exists but is a chapter bound as an outline
    // item, so the title is found and the binding is still unavailable. In c there is no row,
    // which gives the unnamed title, while the deleted row of e still supplies its own.
    for (const Case& k : {Case{"a", "章节 · 开端", false}, Case{"b", "大纲 · 开端", true},
                          Case{"c", "章节 · 未命名", true}, Case{"d", "大纲 · 人物", false},
                          Case{"e", "章节 · 删掉的", true}}) {
        const auto& binding = nodeOf(k.node)->binding();
        ASSERT_TRUE(binding) << k.node;
        EXPECT_EQ(binding->label, QString::fromUtf8(k.label)) << k.node;
        EXPECT_EQ(binding->unavailable, k.unavailable) << k.node;
    }
    // The suffix is added for display; the label itself, checked above, stays without it.
    EXPECT_EQ(nodeOf("c")->binding()->displayLabel(), "章节 · 未命名（已失效）");

    // A click on a gone target says so and opens nothing.
    tvlo::test::runSync(page->_openBinding(*nodeOf("b")->binding()));
    EXPECT_TRUE(waitForToast("绑定内容已删除或不可用"));
    // The stored labels follow with the ordinary autosave.
    advance(650);
    waitForWrites(1);
    EXPECT_TRUE(storedDocument().contains("章节 · 开端"));
}

// Unlike the tests above, this one calls start() first, because opening a binding needs the book's
// menu and pane manager.
TEST_F(MindMapMarkerEditorTest, AValidBindingOpensOnItsTabAndTheOpenBookSharesNewMarkers) {
    addOutline("ch1", "开端", 0);
    addOutline("ol1", "人物", 5);
    start();
    addSample();
    open();
    page->_applyMarker("a", MindMapNodeMarker::definition(QStringLiteral("builtin:subplot"), {}));
    // The marker leaves an unsaved change on purpose; without it the flush checked below would
    // prove nothing.
    EXPECT_EQ(page->saveStatusText(), "待保存");

    // The label is empty: kind and target id are enough to open a binding.
    tvlo::test::runSync(page->_openBinding({QStringLiteral("outline"), QStringLiteral("ol1"), QString(), false}));
    settle();
    EXPECT_EQ(page->saveStatusText(), "已保存"); // flushed before leaving
    // Outline items live on tab 1 and chapters on tab 0, so the second binding has to switch back.
    EXPECT_EQ(menu->currentTabIndex(), 1);
    EXPECT_TRUE(manager->findPaneByChapterId("ol1"));
    tvlo::test::runSync(page->_openBinding({QStringLiteral("chapter"), QStringLiteral("ch1"), QString(), false}));
    settle();
    EXPECT_EQ(menu->currentTabIndex(), 0);
    EXPECT_TRUE(manager->findPaneByChapterId("ch1"));
    EXPECT_EQ(takeToasts().filter("暂时无法打开"), QStringList{});

    const auto created = tvlo::test::runSync(page->_createCustomMarker(QStringLiteral("线索")));
    // The open book's copy in memory must match what was stored, or the editor would go on with
    // the older marker list.
    EXPECT_EQ(editor->book().mindMapMarkerJson, created.encode());
    // The opened panes leave the pending-save registry with their manager.
    EXPECT_TRUE(tvlo::test::runSync(manager->dispose()));
}

TEST_F(MindMapMarkerEditorTest, TheFilterDialogCountsAndEveryToggleReachesThePage) {
    const auto main = [] { return std::vector<mindmap::TagData>{editorMarkerTag("builtin:mainline", "主线")}; };
    mindmap::NodeList children;
    // n0 to n2 carry the marker and the other eight children do not. With the unmarked root that
    // makes 12 nodes, 3 marked and 9 unmarked.
    for (int i = 0; i < 11; ++i)
        children.push_back(i < 3 ? tagged(QStringLiteral("n%1").arg(i), main()) : node(QStringLiteral("n%1").arg(i)));
    addMindMap({.id = "m1", .title = "筛选", .documentJson = documentOf(node("root", children))});
    open();
    // A gone custom id in the page's filter falls out in the dialog.
    page->setMarkerFilter({QStringLiteral("builtin:mainline"), kEditorGone});
    press(QStringLiteral("mindMapFilterButton"));
    OverlayEntry* d = dialog(BookMindMapMarkerFilterDialog::tag);
    ASSERT_TRUE(d);
    auto* content = d->findChild<_FilterDialogContent*>();
    EXPECT_EQ(content->selected(), QSet<QString>{"builtin:mainline"});
    const auto rowCount = [&](const QString& id) {
        // A missing property reads as 0, so the expected counts are all above zero.
        return d->findChild<QWidget*>("filterRow:" + id)->property("count").toInt();
    };
    EXPECT_EQ(rowCount("all"), 12);
    EXPECT_EQ(rowCount("builtin:mainline"), 3);
    EXPECT_EQ(rowCount("filter:unmarked"), 9);
    tvlo::test::capturePng(d->content(), "mind_map_marker_filter_dialog");

    // The page's filter is checked while the dialog is still open, as there is no confirming step.
    QTest::mouseClick(d->findChild<QWidget*>("filterRow:filter:unmarked"), Qt::LeftButton);
    settle();
    EXPECT_EQ(page->markerFilter(), (QSet<QString>{"builtin:mainline", "filter:unmarked"}));
    EXPECT_EQ(page->toolbarButton("mindMapFilterButton")->text(), "筛选 · 2/5");
    QTest::mouseClick(d->findChild<QWidget*>("filterRow:all"), Qt::LeftButton); // not all: select all
    settle();
    EXPECT_EQ(page->_filterButtonText(), "筛选 · 全部");
    // Everything is selected now, so the same row clears the whole filter.
    QTest::mouseClick(d->findChild<QWidget*>("filterRow:all"), Qt::LeftButton);
    settle();
    EXPECT_TRUE(page->markerFilter().isEmpty());
    EXPECT_EQ(page->toolbarButton("mindMapFilterButton")->text(), "筛选 · 0/5");
    EXPECT_FALSE(d->findChild<QWidget*>("filterRow:builtin:mainline")->property("checked").toBool());
}

TEST_F(MindMapMarkerEditorTest, AMarkerASyncBroughtIsPickedUpAndAPartialFilterKeepsWhatStillExists) {
    addMindMap({.id = "m1",
                .title = "同步",
                .documentJson = documentOf(node("root", {tagged("a", {editorMarkerTag(kEditorHero, "主角")})}))});
    open();
    EXPECT_TRUE(nodeOf("a")->tags().empty()); // not yet defined in this book
    // A filter that is not complete, with one id that exists and one that does not.
    page->setMarkerFilter({QStringLiteral("builtin:subplot"), kEditorGone});
    storeMarkers();
    tvlo::test::runSync(page->_refreshMarkerConfig());
    settle();
    ASSERT_EQ(page->markerConfig().items.size(), 1);
    // The unknown id falls out, and the new marker is not added because the filter was partial; a
    // complete filter would have grown with it. The total is now six: four built-in markers, the
    // new one and the unmarked id.
    EXPECT_EQ(page->markerFilter(), QSet<QString>{"builtin:subplot"});
    EXPECT_EQ(page->_filterButtonText(), "筛选 · 1/6");
}
