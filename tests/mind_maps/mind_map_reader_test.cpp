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
