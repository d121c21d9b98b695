// The mind-map page as a screen reader meets it: the canvas named by the map, a topic edited in
// place read as an editable text with its caret and what is typed.
#include "mind_map_editor_fixture.h"
#include "mindmap_engine/src/widgets/mind_map_widget_editors.h"
#include "support/accessibility_walk.h"

#include <QAccessible>
#include <QApplication>
#include <QInputMethodEvent>
#include <QTest>

using tvlo::test::waitUntil;

namespace {

using MindMapAccessibilityTest = MindMapEditorTest;

// By keys alone: Tab onto the canvas selects the root, the arrows walk the map, Tab and Enter
// add a child and two siblings; the node the keys are on is the canvas's focused child, read by
// its topic.
TEST_F(MindMapAccessibilityTest, KeysAloneReachTheRootWalkTheMapAndAddThreeNodes) {
    addMindMap({.id = "m1", .title = "主线", .documentJson = normalizedDocumentOf(node("root", {node("a", {node("a1")})}))});
    open();
    QApplication::setActiveWindow(window.get());
    mindmap::MindMapWidget* canvas = page->mapView();
    ASSERT_TRUE(waitUntil([&] { return QApplication::focusWidget() == canvas; }));
    ASSERT_TRUE(map().getSelectedNodeIds().isEmpty());
    // Out of the canvas and back by Tab, as a keyboard writer arrives.
    key(canvas, Qt::Key_Backtab, Qt::ShiftModifier);
    ASSERT_NE(QApplication::focusWidget(), canvas);
    for (int i = 0; i < 80 && QApplication::focusWidget() != canvas; ++i) key(QApplication::focusWidget(), Qt::Key_Tab);
    ASSERT_EQ(QApplication::focusWidget(), canvas);
    EXPECT_EQ(map().getSelectedNodeIds(), QStringList{"root"});
    settle();
    QAccessibleInterface* reader = QAccessible::queryAccessibleInterface(canvas);
    ASSERT_TRUE(reader->focusChild());
    EXPECT_EQ(reader->focusChild()->text(QAccessible::Name), "root");
    EXPECT_TRUE(reader->focusChild()->state().focused);

    // The arrows go the way the map is drawn: away from the root on a's side, back towards it.
    const auto centreX = [&](const char* id) { return canvas->nodeLayouts()->find(id)->bounds().center().x(); };
    const bool right = centreX("a") > centreX("root");
    const Qt::Key out = right ? Qt::Key_Right : Qt::Key_Left;
    const Qt::Key back = right ? Qt::Key_Left : Qt::Key_Right;
    const std::pair<Qt::Key, QString> walk[] = {
        {out, "a"}, {out, "a1"}, {Qt::Key_Up, "a1"}, {back, "a"}, {Qt::Key_Home, "root"}};
    for (const auto& [k, expected] : walk) {
        key(canvas, k);
        EXPECT_EQ(map().getSelectedNodeIds(), QStringList{expected}) << QKeySequence(k).toString().toStdString();
    }
    key(canvas, out);
    ASSERT_EQ(map().getSelectedNodeIds(), QStringList{"a"});
    key(canvas, Qt::Key_Tab);
    key(canvas, Qt::Key_Return);
    key(canvas, Qt::Key_Return);
    ASSERT_EQ(QApplication::focusWidget(), canvas);
    QStringList topics;
    for (const mindmap::NodePtr& child : MindMapPresets::findNode(map().data().nodeData, "a")->children())
        topics << child->topic();
    ASSERT_EQ(topics, (QStringList{"a1", "新节点", "新节点", "新节点"}));
    const mindmap::NodePtr last = MindMapPresets::findNode(map().data().nodeData, "a")->children().back();
    EXPECT_EQ(map().getSelectedNodeIds(), QStringList{last->id()});
    ASSERT_TRUE(waitUntil([&] {
        settle();
        return reader->focusChild() && reader->focusChild()->text(QAccessible::Name) == "新节点";
    }));
    // The arrows go on among the new nodes.
    key(canvas, Qt::Key_Up);
    EXPECT_EQ(map().getSelectedNodeIds(),
              QStringList{MindMapPresets::findNode(map().data().nodeData, "a")->children()[2]->id()});
}

TEST_F(MindMapAccessibilityTest, ATopicEditedInPlaceIsAnEditableTextWithItsCaretAndWhatIsTyped) {
    addSample();
    open();
    QAccessibleInterface* canvas = QAccessible::queryAccessibleInterface(page->mapView());
    ASSERT_TRUE(canvas);
    EXPECT_EQ(canvas->text(QAccessible::Name), "主线");
    const int nodes = canvas->childCount();

    page->mapView()->setFocus(Qt::TabFocusReason);
    select({"a"});
    key(page->mapView(), Qt::Key_F2);
    ASSERT_TRUE(waitUntil([&] {
        settle();
        return QApplication::focusWidget() == page->mapView()->topicEditor();
    }));
    mindmap::MindMapTopicEditor* field = page->mapView()->topicEditor();
    QAccessibleInterface* reader = QAccessible::queryAccessibleInterface(field);
    ASSERT_TRUE(reader);
    EXPECT_EQ(reader->role(), QAccessible::EditableText);
    EXPECT_FALSE(reader->text(QAccessible::Name).isEmpty());
    EXPECT_TRUE(reader->state().focused);
    EXPECT_TRUE(reader->state().editable);
    // In the tree under the canvas, both ways.
    EXPECT_EQ(canvas->childCount(), nodes + 1);
    EXPECT_EQ(canvas->child(nodes), reader);
    EXPECT_EQ(canvas->indexOfChild(reader), nodes);
    EXPECT_EQ(reader->parent(), canvas);
    EXPECT_EQ(canvas->focusChild(), reader);
    QAccessibleTextInterface* text = reader->textInterface();
    ASSERT_TRUE(text);
    EXPECT_EQ(text->text(0, text->characterCount()), "a");
    EXPECT_EQ(text->cursorPosition(), 1);

    typeInto(field, QStringLiteral("雨"));
    EXPECT_EQ(text->cursorPosition(), 2);
    key(field, Qt::Key_Left);
    EXPECT_EQ(text->cursorPosition(), 1);
    key(field, Qt::Key_Backspace);
    EXPECT_EQ(reader->text(QAccessible::Value), "雨");
    EXPECT_EQ(text->cursorPosition(), 0);

    // A composition is shown, not read: the reader gets the word it commits.
    QInputMethodEvent preedit(QStringLiteral("ye"), {});
    QApplication::sendEvent(field, &preedit);
    ASSERT_TRUE(field->model().isComposing());
    EXPECT_EQ(text->text(0, text->characterCount()), "雨");
    EXPECT_EQ(text->cursorPosition(), 0);
    QInputMethodEvent commit;
    commit.setCommitString(QStringLiteral("夜"));
    QApplication::sendEvent(field, &commit);
    EXPECT_EQ(text->text(0, text->characterCount()), "夜雨");
    EXPECT_EQ(text->cursorPosition(), 1);
    const QRect caret = text->characterRect(0);
    EXPECT_TRUE(QRect(field->mapToGlobal(QPoint(0, 0)), field->size()).intersects(caret));

    key(field, Qt::Key_Escape);
    settle();
    EXPECT_EQ(canvas->childCount(), nodes);
}

} // namespace

namespace {

// A failed save offers its retry to the keyboard and the reader as well: the pill is a Tab stop,
// a named button whose Press writes again.
TEST_F(MindMapAccessibilityTest, AFailedSaveIsATabStopWhosePressRetries) {
    QApplication::setActiveWindow(window.get());
    addSample();
    open();
    QWidget* pill = page->saveStatusWidget();
    EXPECT_FALSE(pill->focusPolicy() & Qt::TabFocus) << "no stop while there is nothing to retry";
    map().addChildNode(QStringLiteral("a"), QStringLiteral("后加"));
    exec("UPDATE book_mind_map SET deletedAt=1 WHERE id='m1'");
    advance(650);
    ASSERT_TRUE(waitForToast("脑图保存失败，请点击重试"));
    ASSERT_EQ(page->saveStatusText(), "保存失败 · 重试");

    // Just before the toolbar's first action in the Tab order.
    QWidget* first = page->toolbarButton(QStringLiteral("mind-map-export-image"));
    first->setFocus(Qt::TabFocusReason);
    QTest::keyClick(first, Qt::Key_Backtab, Qt::ShiftModifier);
    EXPECT_EQ(QApplication::focusWidget(), pill);
    QAccessibleInterface* a = QAccessible::queryAccessibleInterface(pill);
    ASSERT_TRUE(a);
    EXPECT_EQ(a->role(), QAccessible::Button);
    EXPECT_FALSE(a->text(QAccessible::Name).trimmed().isEmpty());
    EXPECT_FALSE(a->state().disabled);
    ASSERT_TRUE(a->actionInterface());
    ASSERT_TRUE(a->actionInterface()->actionNames().contains(QAccessibleActionInterface::pressAction()));

    exec("UPDATE book_mind_map SET deletedAt=0 WHERE id='m1'");
    a->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    ASSERT_TRUE(waitUntil([&] {
        settle();
        return page->saveStatus() == _MindMapSaveStatus::saved;
    }));
    EXPECT_TRUE(storedDocument().contains("后加"));
    EXPECT_FALSE(pill->focusPolicy() & Qt::TabFocus);
}

// The layout, style and filter menu buttons are named by what they set; the reader hears the
// current choice after the name, and a new choice as it is made.
TEST_F(MindMapAccessibilityTest, TheMenuButtonsReadTheirCurrentChoice) {
    addSample();
    open();
    const auto heard = [&](const char* key) {
        QAccessibleInterface* a = QAccessible::queryAccessibleInterface(page->toolbarButton(QString::fromUtf8(key)));
        return a ? a->text(QAccessible::Name) + QLatin1Char('|') + a->text(QAccessible::Description) : QString();
    };
    EXPECT_EQ(heard("mindMapLayoutButton"), "布局|双向");
    EXPECT_EQ(heard("mindMapStyleButton"), "样式|极简");
    EXPECT_EQ(heard("mindMapFilterButton"), "筛选|全部");
    page->_layoutMenuItems()[2].action(); // 向左
    page->_styleMenuItems()[1].action();  // 暖纸
    settle();
    EXPECT_EQ(heard("mindMapLayoutButton"), "布局|向左");
    EXPECT_EQ(heard("mindMapStyleButton"), "样式|暖纸");
}

TEST_F(MindMapAccessibilityTest, TheEditorPageIsNamedControlsOnOneTabRound) {
    QApplication::setActiveWindow(window.get());
    addSample();
    open();
    select({"b1"});
    EXPECT_EQ(tvlo::test::accessibilityProblems(page.get()).join("\n").toStdString(), "");
    EXPECT_EQ(tvlo::test::tabWalkProblems(page.get(), 400, true).join("\n").toStdString(), "");
}

} // namespace
