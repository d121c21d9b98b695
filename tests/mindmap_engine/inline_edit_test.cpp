// Editing in place on the map: the topic field (keys, clipboard, input method, width,
// taps, caret colour and caret visibility) and the arrow and summary label fields.
#include "controller_kit.h"
#include "mind_map_test_kit.h"
#include "view_kit.h"
#include "mindmap_engine/src/rendering/arrow_renderer.h"
#include "mindmap_engine/src/rendering/summary_renderer.h"
#include "mindmap_engine/src/widgets/mind_map_widget.h"
#include "support/png_capture.h"

#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
#include <QInputMethodEvent>
#include <QTest>
#include <QTextCharFormat>
#include <gtest/gtest.h>

namespace mindmap::test {
namespace {

// Typed as a keyboard types, one character a key event (QTest's own helper knows ASCII only).
void typeInto(QWidget* target, const QString& text) {
    // This walks UTF-16 units, so a character outside the basic plane would arrive as two halves;
    // tests put such text in through the clipboard. The key code is 0, so the field has to take
    // the character from the event's text.
    for (const QChar c : text) {
        QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
        QApplication::sendEvent(target, &press);
        QKeyEvent release(QEvent::KeyRelease, 0, Qt::NoModifier, QString(c));
        QApplication::sendEvent(target, &release);
    }
}

MindMapData editDocument() {
    // The summary covers children 0 to 1 of "a", that is a1 and a2, and the arrow joins a1 to "c".
    // The label helpers below rely on these being the first arrow and the first summary, with "a"
    // as the summary's parent.
    MindMapData data = document(node("root", {node("a", {node("a1"), node("a2")}), node("b"), node("c")}));
    data.arrows.push_back(ArrowData{.id = "arrow", .fromNodeId = "a1", .toNodeId = "c", .label = QString("因果")});
    data.summaries.push_back(
        SummaryData{.id = "sum", .parentNodeId = "a", .startIndex = 0, .endIndex = 1, .label = QString("概括")});
    return data;
}

// Each test gets its own controller over editDocument() and then calls create() for the window, so
// it can choose size and configuration. Helpers that touch the widget, such as edit(), field() and
// the tap helpers, need create() to have run. Input goes in as Qt events, and results are read
// back from the controller's document, the field's model, the host events or grabbed pixels.
class InlineEditTest : public ::testing::Test {
protected:
    InlineEditTest() : controller(editDocument()) {}

    // Waits until the window is active and the first view is ready, because the tests go on to
    // depend on keyboard focus and on screen positions taken from the layout. The ASSERT macros
    // return from the function they stand in, which is why this and edit() return void.
    void create(QSize size = {800, 600}, MindMapConfig config = {}) {
        widget = std::make_unique<MindMapWidget>(
            controller.data(), config,
            [this](const MindMapEventPtr& e) { hostEvents.push_back(EventLog::nameOf(*e)); }, &controller);
        widget->resize(size);
        widget->show();
        widget->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(widget.get()));
        ASSERT_TRUE(settleUntil([&] { return widget->initialViewReady(); }));
        settle();
    }
    // Opens the topic field the way the keyboard does (F2 on the selection).
    void edit(const QString& id) {
        // The key goes to the map, not to the field, and only after the selection has settled. The
        // wait for focus matters because opening is not finished when keyClick returns, and the
        // callers type into the field straight away.
        controller.selectionManager().selectNode(id);
        settle();
        QTest::keyClick(widget.get(), Qt::Key_F2);
        ASSERT_TRUE(settleUntil([&] { return widget->topicEditor()->hasFocus(); }));
        settle();
    }
    MindMapTopicEditor* field() const { return widget->topicEditor(); }
    // Reads the live document, so during an edit it shows the preview, not only what was
    // committed. The id must exist, since the result of findNode is dereferenced unchecked.
    QString topic(const QString& id) const { return findNode(*controller.data().nodeData, id)->topic(); }
    QPoint centreOf(const QString& id) const {
        // Layout bounds are in canvas units; the view transform turns them into widget pixels. The
        // layout must be settled, or the tap lands where the node used to be.
        return widget->viewTransform().map(widget->nodeLayouts()->find(id)->bounds().center()).toPoint();
    }
    // Where the arrow's or the summary's label is on screen, and a double tap there.
    QPoint labelCentre(bool arrow) const {
        // The label must still exist, because the optional bounds are dereferenced. For the
        // summary the original text "概括" is passed in, so the box is right only while the label
        // still reads so.
        const MindMapData& d = controller.data();
        const QRectF box = arrow ? *ArrowRenderer::getArrowLabelBounds(d.arrows[0], *widget->nodeLayouts(), d.theme)
                                 : *SummaryRenderer::getSummaryLabelBounds(d.summaries[0], *findNode(*d.nodeData, "a"),
                                                                          *widget->nodeLayouts(), d.theme, "概括", 1, true);
        return widget->viewTransform().map(box.center()).toPoint();
    }
    void doubleTap(QPoint at) {
        // Two full clicks at one point with no settling between them, so that the map takes them
        // as a pair.
        QTest::mouseClick(widget.get(), Qt::LeftButton, {}, at);
        QTest::mouseClick(widget.get(), Qt::LeftButton, {}, at);
        settle();
    }
    bool openLabel(bool arrow) {
        doubleTap(labelCentre(arrow));
        // Focus in the label's field is the sign that the editor is open; returning the outcome
        // lets the test assert it in its own body.
        return settleUntil([&] {
            return arrow ? widget->arrowEditor()->field()->hasFocus() : widget->summaryEditor()->field()->hasFocus();
        });
    }
    int count(const std::string& name) const {
        // Counts everything since the test began or last cleared hostEvents, so a test that wants
        // one step's events clears the list first.
        return static_cast<int>(std::count(hostEvents.begin(), hostEvents.end(), name));
    }
    void preedit(const QString& text) {
        // Mimics a simple composition: the whole text underlined and the cursor at its end. The
        // cursor attribute has length 1 because Qt hides the cursor when it is 0.
        QTextCharFormat underline;
        underline.setFontUnderline(true);
        QList<QInputMethodEvent::Attribute> attributes{
            {QInputMethodEvent::TextFormat, 0, static_cast<int>(text.size()), underline},
            {QInputMethodEvent::Cursor, static_cast<int>(text.size()), 1, QVariant()}};
        QInputMethodEvent event(text, attributes);
        QApplication::sendEvent(field(), &event);
    }
    // Asked as the input method asks, through the query event.
    QVariant imQuery(Qt::InputMethodQuery query) const {
        QInputMethodQueryEvent event(query);
        QApplication::sendEvent(field(), &event);
        return event.value(query);
    }
    void commitText(const QString& text) {
        // The event has an empty preedit string, so it ends a running composition and puts the
        // committed text in its place.
        QInputMethodEvent event;
        event.setCommitString(text);
        QApplication::sendEvent(field(), &event);
    }

    // The order of these members matters. They are destroyed in reverse, so the widget goes first,
    // while the controller it uses and the hostEvents its callback writes to are still alive; the
    // clock outlives them all.
    SteppedEngineClock clock;
    MindMapController controller;
    std::vector<std::string> hostEvents;
    std::unique_ptr<MindMapWidget> widget;
};

TEST_F(InlineEditTest, EscapeAfterTypingRestoresTheTopicWithoutHistoryOrFinishEvent) {
    create();
    edit("b");
    EXPECT_EQ(count("BeginEditEvent"), 1);
    EXPECT_EQ(widget->findChild<QWidget*>("mind-map-node-edit-input"), widget->topicEditOverlay());
    EXPECT_TRUE(widget->topicEditOverlay()->isVisible());
    typeInto(field(), "xyz");
    // The letters follow "b", so the caret starts at the end of the topic.
    EXPECT_EQ(topic("b"), "bxyz"); // previewed live into the document
    // What would be saved is serialised and searched, showing that the preview reaches the
    // document on screen but not the data to persist.
    EXPECT_EQ(write(controller.getPersistableData()).find("bxyz"), std::string::npos);
    QTest::keyClick(field(), Qt::Key_Escape);
    settle();
    EXPECT_EQ(topic("b"), "b");
    // Escape has to leave no trace: the preview was never a history step, so there is nothing to
    // undo.
    EXPECT_FALSE(controller.canUndo());
    EXPECT_FALSE(widget->editingNodeId());
    EXPECT_FALSE(widget->topicEditOverlay()->isVisible());
    EXPECT_EQ(count("FinishEditEvent"), 0);
    // Focus comes back to the map some time after the field closes, hence the polling.
    EXPECT_TRUE(settleUntil([&] { return widget->hasFocus(); }));

    // Asked again for the open edit, nothing restarts: Enter still commits what was typed.
    edit("b");
    typeInto(field(), "q");
    // Called while the edit on "b" is open. A restart could take "bq" as the starting topic, and
    // Enter would then see no change and record nothing, which the canUndo check would catch.
    widget->_editNodeFromSemantics("b");
    settle();
    QTest::keyClick(field(), Qt::Key_Return);
    EXPECT_EQ(topic("b"), "bq");
    EXPECT_TRUE(controller.canUndo());
}

TEST_F(InlineEditTest, EnterOrTabCommitsTrimmedTextOnceAndBlanksKeepTheTopic) {
    struct Case {
        const char* typed;
        Qt::Key key;
        const char* expected;
        bool recorded;
    };
    create();
    // The cases run in order on one document, so each starts from the topic the one before left.
    // Blanks keep "新的主题", and "伏笔  " trims to the topic already there, so neither adds a step.
    for (const Case& c : {Case{"  新的主题 ", Qt::Key_Return, "新的主题", true}, Case{"   ", Qt::Key_Return, "新的主题", false},
                          Case{" 伏笔", Qt::Key_Tab, "伏笔", true}, Case{"伏笔  ", Qt::Key_Enter, "伏笔", false}}) {
        SCOPED_TRACE(c.typed);
        // Taken before the edit opens, so a history step added by opening, previewing or
        // committing would all be counted.
        const auto undoDepth = controller.historyManager().undoStack().size();
        hostEvents.clear();
        edit("b");
        // Selecting everything first makes the typed text replace the topic instead of following
        // it.
        QTest::keyClick(field(), Qt::Key_A, Qt::ControlModifier);
        typeInto(field(), QString::fromUtf8(c.typed));
        // In the field Tab commits like Enter, whereas on the map it adds a child.
        QTest::keyClick(field(), c.key);
        settle();
        EXPECT_EQ(topic("b"), QString::fromUtf8(c.expected));
        EXPECT_EQ(controller.historyManager().undoStack().size(), undoDepth + (c.recorded ? 1 : 0));
        EXPECT_EQ(count("FinishEditEvent"), c.recorded ? 1 : 0);
        EXPECT_FALSE(widget->editingNodeId());
    }
    // The last case recorded nothing, so one undo steps back over the Tab commit from "伏笔" to
    // "新的主题".
    controller.undo();
    EXPECT_EQ(topic("b"), "新的主题"); // each commit was one step
}

TEST_F(InlineEditTest, BeginningBelowTheEditingZoomRaisesItAboutTheViewCentre) {
    create();
    // Only 0.5 lies below the editing zoom of 0.75 and is raised; 1 and 2 stay as they are.
    for (const auto& [start, expected] : {std::pair{0.5, 0.75}, {1.0, 1.0}, {2.0, 2.0}}) {
        SCOPED_TRACE(start);
        controller.setZoom(0, start);
        settle();
        // The canvas point now under (400, 300), the middle of the 800 by 600 view. If the zoom is
        // raised about the centre, the new transform sends the same point back there.
        const QPointF centreCanvas = controller.zoomPanManager().transform().inverted().map(QPointF(400, 300));
        edit("c");
        EXPECT_DOUBLE_EQ(controller.getZoom(), expected);
        const QPointF after = controller.zoomPanManager().transform().map(centreCanvas);
        // The position is checked only where the zoom changed.
        if (start != expected) {
            EXPECT_NEAR(after.x(), 400, 1e-6);
            EXPECT_NEAR(after.y(), 300, 1e-6);
        }
        QTest::keyClick(field(), Qt::Key_Escape);
        settle();
    }
}

TEST_F(InlineEditTest, TheSegmentTheInputMethodHighlightsIsDrawnInItsColour) {
    create();
    edit("b");
    // An exact colour, so the drawn highlight can be found again by comparing pixels.
    const QColor active(0x20, 0x80, 0xE0);
    QTextCharFormat highlighted;
    highlighted.setBackground(active);
    QTextCharFormat underline;
    underline.setFontUnderline(true);
    // "ni hao": the input method's candidates are for "hao", which it highlights.
    QInputMethodEvent event(QStringLiteral("ni hao"), {{QInputMethodEvent::TextFormat, 0, 3, underline},
                                                        {QInputMethodEvent::TextFormat, 3, 3, highlighted},
                                                        {QInputMethodEvent::Cursor, 6, 1, QVariant()}});
    QApplication::sendEvent(field(), &event);
    settle();
    const MindMapPainter painter = widget->currentPainter();
    ASSERT_EQ(painter.inputs().editingComposingHighlights.size(), 1);
    // Positions in the event count from the start of the composition, those in the painter from
    // the start of the topic. "hao" is 3 to 6 in "ni hao", and the "b" before it moves that to 4
    // to 7. The underlined part has no background and so adds no highlight.
    EXPECT_EQ(painter.inputs().editingComposingHighlights[0].range, (TextRange{4, 7}));
    // Taken after the composition has settled, so the rectangle covers the node as widened by the
    // new text.
    const QRect node = widget->viewTransform().mapRect(widget->nodeLayouts()->find("b")->bounds()).toAlignedRect();
    // Grabs afresh on every call, so the same count serves before and after the commit.
    auto activePixels = [&] {
        const QImage shot = widget->grab(node).toImage();
        int n = 0;
        for (int y = 0; y < shot.height(); ++y) {
            for (int x = 0; x < shot.width(); ++x) n += shot.pixelColor(x, y) == active;
        }
        return n;
    };
    EXPECT_GT(activePixels(), 20);
    commitText("你好");
    settle();
    // Committing ends the composition, and the highlight must leave both the painter's inputs and
    // the pixels.
    EXPECT_TRUE(widget->currentPainter().inputs().editingComposingHighlights.isEmpty());
    EXPECT_EQ(activePixels(), 0);
    QTest::keyClick(field(), Qt::Key_Escape);
}

TEST_F(InlineEditTest, InputMethodCompositionIsPreviewedButNeverSaved) {
    create();
    edit("b");
    EventLog log(controller);
    preedit("ni");
    // The model's text includes the uncommitted letters, which is why saving needs its own guard
    // below.
    EXPECT_EQ(field()->model().text, "bni");
    EXPECT_TRUE(field()->model().isComposing());
    EXPECT_TRUE(controller.topicEditComposing());
    // A checkpoint is refused during a composition, and the persistable data still says "b" while
    // the document shows "bni".
    EXPECT_FALSE(controller.checkpointActiveNodeTopicEdit());
    EXPECT_EQ(findNode(*controller.getPersistableData().nodeData, "b")->topic(), "b");
    EXPECT_EQ(topic("b"), "bni");
    settle();
    const MindMapPainter painter = widget->currentPainter();
    // "ni" stands after "b", so it covers 1 up to, not including, 3.
    EXPECT_EQ(painter.inputs().editingComposingRange, (TextRange{1, 3}));
    // The canvas underlines the composing range: the same text without it paints otherwise.
    const QRect node = widget->viewTransform().mapRect(widget->nodeLayouts()->find("b")->bounds()).toAlignedRect();
    const QImage composing = widget->grab(node).toImage();
    // The caret while composing, kept to show further down that the commit moves it.
    const QRectF caretBefore = imQuery(Qt::ImCursorRectangle).toRectF();

    // Cleared so that the count covers the commit alone. Ending the composition and inserting the
    // text must not notify separately.
    log.clear();
    commitText("你");
    EXPECT_EQ(field()->model().text, "b你");
    EXPECT_FALSE(field()->model().isComposing());
    EXPECT_FALSE(controller.topicEditComposing());
    EXPECT_EQ(log.notifications, 1); // one preview
    EXPECT_EQ(topic("b"), "b你");
    EXPECT_EQ(imQuery(Qt::ImSurroundingText).toString(), "b你");
    // The position counts "b" and "你", so 2 is the end of the text.
    EXPECT_EQ(imQuery(Qt::ImCursorPosition).toInt(), 2);

    // The candidate window follows the caret: after "你" it stands right of where "ni" began.
    settle();
    const QRectF caret = imQuery(Qt::ImCursorRectangle).toRectF();
    // The input method gets the rectangle in the field's own coordinates; adding the field's
    // position makes it comparable with the node's rectangle in the widget.
    const QRectF screenCaret = caret.translated(field()->mapTo(widget.get(), QPoint(0, 0)));
    EXPECT_TRUE(QRectF(node).adjusted(-1, -1, 1, 1).contains(screenCaret.center()));
    EXPECT_GT(caret.height(), 0);
    EXPECT_NE(caret.x(), caretBefore.x());

    preedit("ni");
    // One Escape drops both the running "ni" and the "你" committed by the input method, because
    // neither had been committed to the topic.
    QTest::keyClick(field(), Qt::Key_Escape);
    settle();
    EXPECT_EQ(topic("b"), "b");
    // Compare the underline with the plain text of the same letters.
    edit("b");
    // Typing gives "bni" again but with no composition, so the marking of the composing range is
    // what should tell the two pictures apart.
    typeInto(field(), "ni");
    settle();
    const QImage plain = widget->grab(node).toImage();
    EXPECT_NE(plain, composing);
    QTest::keyClick(field(), Qt::Key_Escape);
}

TEST_F(InlineEditTest, LongTextsTurnMultiLineAndPastesKeepLineBreaksAndTheLimit) {
    create();
    controller.setZoom(0, 1);
    edit("b");
    EXPECT_FALSE(field()->look().multiLine);
    const double limit = *widget->_resolveEditingMaxNodeWidth();
    // The 800 wide view less an inset of 20 on each side, at zoom 1.
    EXPECT_NEAR(limit, 760, 1e-9);
    QString typed;
    // Each round adds 8 characters, and settling lets the layout decide whether the text now
    // wraps. The bound of 400 ends the loop if it never does and keeps the text below the limit of
    // 500.
    while (!field()->look().multiLine && typed.size() < 400) {
        typeInto(field(), "伏笔与人物的安排");
        typed += "伏笔与人物的安排";
        settle();
    }
    ASSERT_TRUE(field()->look().multiLine);
    EXPECT_LE(widget->nodeLayouts()->find("b")->size.width(), limit + 0.5); // capped while editing
    // Shift with Enter breaks the line; Enter alone commits.
    QTest::keyClick(field(), Qt::Key_Return, Qt::ShiftModifier);
    EXPECT_TRUE(field()->model().text.endsWith('\n'));
    typeInto(field(), "  ");
    QTest::keyClick(field(), Qt::Key_Return);
    settle();
    // The line break and the two spaces at the end are trimmed on commit, leaving the text as it
    // was before Shift and Enter.
    EXPECT_EQ(topic("b"), "b" + typed);

    // A paste with CR LF into a single-line topic goes in as a line break.
    edit("c");
    ASSERT_FALSE(field()->look().multiLine);
    // CR LF has to become a single "\n", not two breaks or a stray CR.
    QGuiApplication::clipboard()->setText("上\r\n下");
    QTest::keyClick(field(), Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(field()->model().text, "c上\n下");
    settle();
    EXPECT_TRUE(field()->look().multiLine);
    // Copy and cut of a selection.
    QTest::keyClick(field(), Qt::Key_Left, Qt::ShiftModifier);
    // The caret stood at the end after the paste, so one step left with Shift selected just "下".
    QTest::keyClick(field(), Qt::Key_X, Qt::ControlModifier);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "下");
    EXPECT_EQ(field()->model().text, "c上\n");

    // 600 characters, astral ones among them, keep 500 code points.
    QString many;
    // 300 pairs are 600 code points but 900 UTF-16 units, as the second character of each pair
    // takes two. Keeping 500 code points leaves 250 whole pairs, so the text ends in "𠀀"; a cut
    // counted in units would stop far sooner.
    for (int i = 0; i < 300; ++i)
        many += QString::fromUtf8("字𠀀");
    // With everything selected the paste replaces the old text, so none of it counts towards the
    // 500.
    QTest::keyClick(field(), Qt::Key_A, Qt::ControlModifier);
    QGuiApplication::clipboard()->setText(many);
    QTest::keyClick(field(), Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(editCodePointCount(field()->model().text), 500);
    EXPECT_TRUE(field()->model().text.endsWith(QString::fromUtf8("𠀀")));
    typeInto(field(), "x"); // full: typing adds nothing
    EXPECT_EQ(editCodePointCount(field()->model().text), 500);
    QTest::keyClick(field(), Qt::Key_Escape);
}

TEST_F(InlineEditTest, EditingWidthFollowsViewportAndZoom) {
    struct Case {
        QSize view;
        double zoom;
        double limit;
    };
    create();
    EXPECT_FALSE(widget->_resolveEditingMaxNodeWidth()); // no edit, no limit
    // The limit is in canvas units: 800 - 40 = 760 and 600 - 40 = 560 at zoom 1. At zoom 2 the
    // limit of 162 takes 324 pixels on screen, within the 360 that the insets leave of 400.
    for (const Case& c : {Case{{800, 600}, 1, 760}, Case{{400, 300}, 2, 162}, Case{{600, 400}, 1, 560}}) {
        widget->resize(c.view);
        // The controller learns the new size only after the resize has been handled, and the limit
        // depends on it.
        ASSERT_TRUE(settleUntil([&] { return controller.viewportSize() == QSizeF(c.view); }));
        edit("c");
        // Set once the edit is open, so the limit must follow the current zoom and not the one at
        // the start. It also overrides any zoom change made by opening.
        controller.setZoom(0, c.zoom);
        settle();
        EXPECT_NEAR(*widget->_resolveEditingMaxNodeWidth(), c.limit, 1e-9) << c.view.width();
        QTest::keyClick(field(), Qt::Key_Escape);
        settle();
    }
}

TEST_F(InlineEditTest, SingleLineTapsBesideTheTextPutTheCaretAtItsEnds) {
    create();
    edit("a");
    // The topic is one letter, so its ends are 0 and 1. Starting from 0, each tap below has to
    // move the caret to the other end, and a tap that did nothing would fail.
    QTest::keyClick(field(), Qt::Key_Left);
    EXPECT_EQ(field()->model().extent, 0);
    const MindMapTopicEditor::Look& look = field()->look();
    const QRectF node = widget->viewTransform().mapRect(widget->nodeLayouts()->find("a")->bounds());
    // The map's origin seen from the field: adding it turns a point in the widget into one in the
    // field, which receives the clicks.
    const QPoint inField = field()->mapFrom(widget.get(), QPoint(0, 0));
    const int y = qRound(node.center().y()) + inField.y();
    // Two pixels inside the node's right edge, beyond the letter.
    QTest::mouseClick(field(), Qt::LeftButton, {}, QPoint(qRound(node.right()) - 2 + inField.x(), y));
    EXPECT_EQ(field()->model().extent, 1);
    QTest::mouseClick(field(), Qt::LeftButton, {},
                      QPoint(qRound(node.left() + look.padding.left * look.sx / 2) + inField.x(), y));
    EXPECT_EQ(field()->model().extent, 0);
    EXPECT_TRUE(widget->editingNodeId()); // taps inside the box stay in the edit
}

TEST_F(InlineEditTest, CaretColourFollowsTheNodeBackground) {
    create();
    // The root, with its white caret, stands between two nodes with a grey one, so the colour has
    // to change in both directions and cannot be left over from the edit before.
    for (const auto& [id, colour] : {std::pair{"a1", 0xFF616161u}, {"root", 0xFFFFFFFFu}, {"a", 0xFF616161u}}) {
        edit(id);
        EXPECT_EQ(field()->look().caretColor.rgba(), colour) << id;
        QTest::keyClick(field(), Qt::Key_Escape);
        settle();
    }
}

TEST_F(InlineEditTest, SafeAreaIsTheViewLessItsInsets) {
    create();
    // The insets are 20 at the sides and 16 above and below, but no more than a quarter of the
    // view. At 60 by 40 they become 15 and 10, which leaves 30 by 20 instead of an area with
    // almost no room.
    for (const auto& [size, expected] : {std::pair{QSize(800, 600), QRectF(20, 16, 760, 568)},
                                         {QSize(60, 40), QRectF(15, 10, 30, 20)}}) {
        widget->resize(size);
        EXPECT_EQ(*widget->_editingSafeViewport(), expected);
    }
}

TEST_F(InlineEditTest, TypingAtTheRightEdgePansTheCaretBackInView) {
    create();
    // Everything right of the root, large, and a wide node right of the edited one: the pan
    // limits leave room on both sides.
    controller.setLayoutDirection(LayoutDirection::right);
    // The text makes the canvas wide to the right of a1, where the edit takes place.
    controller.addChildNode("a1", QStringLiteral("一个很长很长很长很长很长很长很长的子主题"));
    controller.setZoom(0, 3);
    settle();
    edit("a1");
    // Put the caret, with its margin, just inside the safe area's right edge.
    const QRectF safe = *widget->_editingSafeViewport();
    QRectF caret = *widget->_editingCaretScreenRect();
    // The margin kept beside the caret: one and a half times its height, at least 8, at most 15 %
    // of the safe width. In this view that cap is 0.15 * 760 = 114.
    const double mx = std::min(std::max(1.5 * caret.height(), 8.0), 0.15 * safe.width());
    ZoomPanManager& zoomPan = controller.zoomPanManager();
    // The shift is in screen pixels and leaves caret and margin 2 pixels short of the edge, so the
    // small advance of two letters is enough to cross it.
    zoomPan.setTranslation(zoomPan.translation() + QPointF(safe.right() - 2 - (caret.right() + mx), 0));
    settle();
    caret = *widget->_editingCaretScreenRect();
    // Confirms the starting point: if the canvas had already panned, the check after typing would
    // prove nothing.
    ASSERT_NEAR(caret.right() + mx, safe.right() - 2, 0.5); // inside: no pan
    // Typing moves it past the edge: the canvas pans it back to 70 % of the safe width.
    typeInto(field(), "WW");
    settle();
    caret = *widget->_editingCaretScreenRect();
    // With a safe area from 20 to 780 this is 20 + 532 = 552, well inside the edge, so the next
    // letters do not pan again at once.
    EXPECT_NEAR(caret.right() + mx, safe.left() + 0.7 * safe.width(), 0.5);
    QTest::keyClick(field(), Qt::Key_Escape);
    settle();

    // A caret higher than the safe area with its margins is centred.
    widget->resize(400, 90);
    ASSERT_TRUE(settleUntil([&] { return controller.viewportSize() == QSizeF(400, 90); }));
    controller.setZoom(0, 5);
    edit("c");
    // Typing is what makes the canvas bring the caret into view.
    typeInto(field(), "z");
    settle();
    caret = *widget->_editingCaretScreenRect();
    const QRectF small = *widget->_editingSafeViewport();
    ASSERT_GT(caret.height(), small.height());
    EXPECT_NEAR(caret.center().y(), small.center().y(), 0.5);
}

TEST_F(InlineEditTest, ANodeRemovedUnderTheFieldEndsTheEditQuietly) {
    create();
    // Adding the child is the latest history step, and the typing below is only a preview, so the
    // undo removes the node itself.
    const QString added = controller.addChildNode("b", QStringLiteral("新节点"));
    settle();
    edit(added);
    typeInto(field(), "abc");
    // Drops the event from opening the edit, so the final count covers only what follows the undo.
    hostEvents.clear();
    controller.undo(); // the toolbar's undo takes the node away
    settle();
    EXPECT_FALSE(widget->editingNodeId());
    EXPECT_FALSE(widget->topicEditOverlay()->isVisible());
    commitText("迟到"); // the input method's late commit changes nothing
    // Enter comes after the edit has ended, and must neither bring the node back nor report a
    // finished edit.
    QTest::keyClick(field(), Qt::Key_Return);
    settle();
    EXPECT_FALSE(findNode(*controller.data().nodeData, added));
    EXPECT_EQ(count("FinishEditEvent"), 0);
    // The view still takes taps and keys.
    QTest::mouseClick(widget.get(), Qt::LeftButton, {}, centreOf("c"));
    EXPECT_EQ(controller.getSelectedNodeIds(), QStringList{"c"});
    // On the map Tab adds a child to the selected node, which shows that keys are no longer taken
    // as editing.
    QTest::keyClick(widget.get(), Qt::Key_Tab);
    EXPECT_EQ(findNode(*controller.data().nodeData, "c")->children().size(), 1u);
}

TEST_F(InlineEditTest, ArrowAndSummaryLabelsCommitTrimmedAndOnlyWhenChanged) {
    create();
    // Arrow: re-typed with spaces changes nothing; emptied removes the label.
    ASSERT_TRUE(openLabel(true));
    ASSERT_EQ(widget->editingArrowId(), std::optional<QString>("arrow"));
    // The whole label is selected on opening, so typing replaces it and Delete empties it.
    EXPECT_EQ(widget->arrowEditor()->field()->selectedText(), "因果");
    // A copy from before the edit, so that the whole arrow list can be compared and not just the
    // label.
    const MindMapData before = controller.data();
    typeInto(widget->arrowEditor()->field(), " 因果 ");
    QTest::keyClick(widget->arrowEditor()->field(), Qt::Key_Return);
    EXPECT_FALSE(widget->editingArrowId());
    EXPECT_EQ(controller.data().arrows, before.arrows);
    ASSERT_TRUE(openLabel(true));
    QTest::keyClick(widget->arrowEditor()->field(), Qt::Key_Delete);
    QTest::keyClick(widget->arrowEditor()->field(), Qt::Key_Return);
    // An emptied arrow label is absent, while an emptied summary label below is present and empty.
    // Code that reads the two must not treat them alike.
    EXPECT_FALSE(controller.getArrow("arrow")->label);

    // Summary: emptied stores an empty label.
    ASSERT_TRUE(openLabel(false));
    ASSERT_EQ(widget->editingSummaryId(), std::optional<QString>("sum"));
    EXPECT_EQ(widget->summaryEditor()->field()->textCursor().selectedText(), "概括");
    QTest::keyClick(widget->summaryEditor()->field(), Qt::Key_Delete);
    QTest::keyClick(widget->summaryEditor()->field(), Qt::Key_Return);
    EXPECT_EQ(controller.getSummary("sum")->label, std::optional<QString>(""));
}

TEST_F(InlineEditTest, DoubleTapOnASummaryCommitsTheTopicThenSelectsTheWholeLabel) {
    create();
    edit("b");
    typeInto(field(), "改");
    const QPoint at = labelCentre(false);
    // The taps are sent singly, not through doubleTap(), so the state between them can be checked:
    // the first alone must commit the topic.
    QTest::mouseClick(widget.get(), Qt::LeftButton, {}, at);
    EXPECT_EQ(topic("b"), "b改");
    EXPECT_TRUE(controller.canUndo());
    EXPECT_EQ(count("FinishEditEvent"), 1);
    // The same point still hits the label, as the preview had already laid out "改" before the
    // commit.
    QTest::mouseClick(widget.get(), Qt::LeftButton, {}, at);
    ASSERT_TRUE(settleUntil([&] { return widget->summaryEditor()->field()->hasFocus(); }));
    EXPECT_EQ(widget->summaryEditor()->field()->textCursor().selectedText(), "概括");
    EXPECT_FALSE(widget->editingNodeId());
}

TEST_F(InlineEditTest, LabelEditsEndWithoutWritesWhenTheirRecordGoes) {
    create();
    ASSERT_TRUE(openLabel(true));
    // Left uncommitted on purpose, so there is a pending change that closing the editor could
    // wrongly write.
    typeInto(widget->arrowEditor()->field(), "新");
    controller.removeArrow("arrow"); // as a sync or an undo would
    settle();
    EXPECT_FALSE(widget->editingArrowId());
    EXPECT_FALSE(widget->arrowEditor()->isVisible());
    // The list stays empty: the pending text must not bring the removed arrow back.
    EXPECT_TRUE(controller.data().arrows.empty());

    ASSERT_TRUE(openLabel(false));
    typeInto(widget->summaryEditor()->field(), "新");
    // The same for the other editor, which keeps its own id and its own field.
    controller.removeSummary("sum");
    settle();
    EXPECT_FALSE(widget->editingSummaryId());
    EXPECT_FALSE(widget->summaryEditor()->isVisible());
    EXPECT_TRUE(controller.data().summaries.empty());
}

TEST_F(InlineEditTest, FocusLossCommitsAfterTheFrame) {
    create();
    edit("b");
    typeInto(field(), "焦");
    // Moves focus within the same window, unlike the window change tested below.
    widget->setFocus(Qt::OtherFocusReason);
    EXPECT_TRUE(widget->editingNodeId()); // not yet: after the frame
    // The commit is put off, so the test waits for the edit to end before it reads the topic.
    ASSERT_TRUE(settleUntil([&] { return !widget->editingNodeId(); }));
    EXPECT_EQ(topic("b"), "b焦");
    EXPECT_TRUE(controller.canUndo());

    // Another window taking the keys for a while ends nothing.
    edit("c");
    // Sent by hand with the reason Qt gives when the window loses activation, so no second window
    // is needed.
    QFocusEvent away(QEvent::FocusOut, Qt::ActiveWindowFocusReason);
    QApplication::sendEvent(field(), &away);
    settle();
    EXPECT_EQ(widget->editingNodeId(), std::optional<QString>("c"));
}

TEST_F(InlineEditTest, RendersTheFieldsInBothThemes) {
    MindMapConfig config;
    config.enableContextMenu = true;
    create({640, 420}, config);
    // Starts from the light theme and replaces the background, text and panel colours; the others
    // stay as they were, so the pictures of the two themes differ only in these.
    MindMapTheme dark = MindMapTheme::light();
    dark.variables.bgColor = 0xFF1E1E1E;
    dark.variables.mainBgColor = 0xFF2D2D2D;
    dark.variables.color = 0xFFE0E0E0;
    dark.variables.mainColor = 0xFFE0E0E0;
    dark.variables.panelBgColor = 0xFF2D2D2D;
    dark.variables.panelColor = 0xFFE0E0E0;
    dark.variables.panelBorderColor = 0xFF444444;
    for (const auto& [name, theme] : {std::pair{"light", MindMapTheme::light()}, {"dark", dark}}) {
        controller.setTheme(theme);
        controller.setZoom(0, 1.4);
        settle();
        edit("a");
        // Leaves a composition running, so the picture shows the underline as well as the caret.
        preedit("zhu");
        settle();
        const QImage topicShot = tvlo::test::capturePng(widget.get(), QStringLiteral("mind_map_topic_edit_%1").arg(name));
        // The field paints its caret (the input method's rectangle) in the caret colour.
        const QRect caret = field()->caretWidgetRect().translated(field()->mapTo(widget.get(), QPoint())).toAlignedRect();
        bool caretPainted = false;
        // Scans the caret's middle row, where one matching pixel is enough: the rectangle was
        // rounded outwards and may be wider than the caret drawn.
        for (int x = caret.left(); x <= caret.right(); ++x)
            caretPainted |= topicShot.pixelColor(x, caret.center().y()) == field()->look().caretColor;
        EXPECT_TRUE(caretPainted) << name;
        // Cancels the composition, so the document is the same for the second theme.
        QTest::keyClick(field(), Qt::Key_Escape);
        settle();

        ASSERT_TRUE(openLabel(true));
        tvlo::test::capturePng(widget.get(), QStringLiteral("mind_map_arrow_edit_%1").arg(name));
        // Enter on an untouched label writes nothing, so the second pass finds the labels where
        // labelCentre() expects them.
        QTest::keyClick(widget->arrowEditor()->field(), Qt::Key_Return);
        settle();
        ASSERT_TRUE(openLabel(false));
        tvlo::test::capturePng(widget.get(), QStringLiteral("mind_map_summary_edit_%1").arg(name));
        QTest::keyClick(widget->summaryEditor()->field(), Qt::Key_Return);
        settle();

        QTest::mouseClick(widget.get(), Qt::RightButton, {}, centreOf("b"));
        ASSERT_TRUE(widget->contextMenu());
        const QImage menuShot = tvlo::test::capturePng(widget.get(), QStringLiteral("mind_map_context_menu_%1").arg(name));
        const QRect panel = widget->contextMenu()->panel()->geometry();
        // Sampled 4 pixels in from the panel's top right corner, to stay off its outermost edge.
        EXPECT_EQ(menuShot.pixelColor(panel.right() - 4, panel.top() + 4), QColor::fromRgba(theme.variables.panelBgColor))
            << name;
        QTest::mouseClick(widget->contextMenu()->layer(), Qt::LeftButton, {}, QPoint(2, 2));
        settle();
    }
}

} // namespace
} // namespace mindmap::test
