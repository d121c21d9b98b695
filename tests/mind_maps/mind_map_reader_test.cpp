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

TEST_F(MindMapAccessibilityTest, TheEditorPageIsNamedControlsOnOneTabRound) {
    QApplication::setActiveWindow(window.get());
    addSample();
    open();
    select({"b1"});
    EXPECT_EQ(tvlo::test::accessibilityProblems(page.get()).join("\n").toStdString(), "");
    EXPECT_EQ(tvlo::test::tabWalkProblems(page.get()).join("\n").toStdString(), "");
}

} // namespace
