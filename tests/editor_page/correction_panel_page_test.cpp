// The proofreading panel on the real editor page over a signed-in writing database and the
// scripted proofreading server: opening and closing it, the marks in the chapter text, applying
// and jumping, and the insertion marker in the painted body.
#include "editor_page_fixture.h"
#include "pages/book/logics/right_sidebar_logic.h"
#include "pages/book/logics/text_smart_correction_logic.h"
#include "pages/book/widgets/chapter_body_text_edit.h"
#include "pages/book/widgets/correction_insertion_marker.h"
#include "pages/book/widgets/editor_body_widget.h"
#include "pages/book/widgets/editor_pane_layout_widget.h"
#include "pages/book/widgets/text_smart_correction_widget.h"
#include "support/picture_checks.h"
#include "support/png_capture.h"
#include "support/shown_toast.h"
#include "support/theme_window.h"
#include "widget/elided_text_view.h"
#include "widget/mouse_hover.h"
#include "writing_aids/correction_fixture.h"

#include <QGuiApplication>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

using tvlo::test::runSync;

namespace {
// Counted with POST in the queued-request test to show that a withdrawal was sent. The path names
// task t1, so cancelling a task with any other id would not be counted.
const QByteArray kCancel = "/app/correction/v2/tasks/t1/cancel";

// Blue marker pixels in a column band of an image.
int bluePixels(const QImage& image, int x0, int x1, int y0, int y1) {
    int n = 0;
    for (int y = std::max(0, y0); y < std::min(image.height(), y1); ++y) {
        for (int x = std::max(0, x0); x < std::min(image.width(), x1); ++x) {
            const QColor c = image.pixelColor(x, y);
            // The combined condition adds 0 or 1. Its limits are strict: red 80, green 150, blue
            // 230 counts, while red 90 with the same green and blue does not.
            n += c.blue() > 200 && c.red() < 90 && c.green() > 110 && c.green() < 190;
        }
    }
    return n;
}
} // namespace

// Built on EditorPageTest directly, because CorrectionPageTest signs a user in during SetUp.
// Confirming the alert must ask for the login exactly once and must leave the sidebar without a
// panel.
TEST_F(EditorPageTest, SignedOutTheProofreadingButtonAsksForSignIn) {
    int logins = 0;
    // Replaces the login dialog with a counter, so the test sees that it was asked for without
    // showing one.
    TextSmartCorrectionLogic::loginDialog() = [&]() -> QCoro::Task<void> {
        ++logins;
        co_return;
    };
    setRecentChapter("c1");
    openEditor();
    ASSERT_TRUE(waitForChapter("c1"));
    page->topBar()->item("correction")->click();
    // Overlay animations are not set to 0 here, as CorrectionPageTest does, so time has to move on
    // before the dialog is examined.
    advance(300);
    // value(0) gives a null pointer for an empty list, so a dialog that never came fails the
    // assertion below rather than indexing past the end.
    OverlayEntry* alert = OverlayManager::instance().dialogs().value(0);
    ASSERT_TRUE(alert);
    auto* message = alert->content()->findChild<ElidedTextView*>("alertMessage");
    ASSERT_TRUE(message);
    // The lines are joined with nothing between them, so the check holds wherever the message
    // wraps.
    EXPECT_EQ(message->visibleLines().join(""), "此功能需要登录后才能使用");
    auto* confirm = alert->content()->findChild<MouseHover*>("confirmButton");
    ASSERT_TRUE(confirm);
    QTest::mouseClick(confirm, Qt::LeftButton);
    advance(300);
    advance(300);
    EXPECT_EQ(logins, 1);
    EXPECT_EQ(ServiceLocator::instance().find<RightSidebarLogic>()->currentPanel(), FeaturePanelType::none);
    // The stored lambda refers to the local counter, so it must not stay installed once this test
    // body has ended.
    TextSmartCorrectionLogic::loginDialog() = nullptr;
}

// Fixture for a signed-in writer with book b1 and chapters c1 and c2. A test normally calls
// openPanel, then finishCheck, or startCheck and completeCheck separately when it needs the queued
// state in between, and then reads marks() and the panel's rows. The session, account, overlay
// manager and HTTP peer are reached through shared instances, so SetUp and TearDown put state into
// them and take it out again.
class CorrectionPageTest : public EditorPageTest {
protected:
    void SetUp() override {
        EditorPageTest::SetUp();
        // The peer is shared between tests, so it is reset before the scripted server installs
        // itself, and once more at the end of TearDown.
        HttpTestPeer::shared().reset();
        NetworkStateUtil::instance().detachSystemBackend();
        // Wifi is reported by hand after the system backend is detached, so the connection state
        // in the tests does not depend on the machine that runs them.
        NetworkStateUtil::instance()._networkStateListener({ConnectivityResult::wifi});
        server.install();
        UserEntity user;
        user.userId = 7;
        user.nick = QStringLiteral("作者");
        Account::instance().setSignedIn(user, QStringLiteral("token-7"));
        BookEntity book;
        book.id = QStringLiteral("b1");
        book.name = QStringLiteral("山海旧事");
        runSync(TBBook().createBook(book));
        // The edits in the tests are offsets into this text of 14 characters: 汽 is 3 to 4, the
        // full-width comma starts at 6, 公圆 is 10 to 12, and 14 is the end of the text. Changing
        // the sentence means recomputing them.
        addChapter("c1", "第一章 雨夜", "今天天汽很好，我们去公圆玩吧");
        addChapter("c2", "第二章 晨光", "　　正文二");
        setRecentChapter("c1");
        OverlayDefaults instant;
        // With no animation time, dialogs and attached overlays need no waiting; TearDown puts the
        // ordinary defaults back because the manager outlives the test.
        instant.dialogAnimationMs = instant.attachedAnimationMs = 0;
        OverlayManager::instance().setDefaults(instant);
    }
    void TearDown() override {
        // The session is cleared first, while the page and the scripted server are still there;
        // the base teardown follows and the peer is reset last.
        runSync(CorrectionSession::instance().clearForAccountChange());
        OverlayManager::instance().setDefaults(OverlayDefaults{});
        EditorPageTest::TearDown();
        HttpTestPeer::shared().reset();
    }

    CorrectionSession& session() { return CorrectionSession::instance(); }
    TextSmartCorrectionLogic* logic() { return ServiceLocator::instance().find<TextSmartCorrectionLogic>(); }
    RightSidebarLogic* sidebar() { return ServiceLocator::instance().find<RightSidebarLogic>(); }
    // Searched for again on each call and null while the slot holds no panel, so the result should
    // not be kept across opening and closing.
    TextSmartCorrectionWidget* panel() { return page->rightSidebarSlot()->findChild<TextSmartCorrectionWidget*>(); }
    // The body of the pane that is active at the time of the call; null when the page has no pane
    // layout.
    EditorBodyWidget* bodyView() {
        auto* layout = page->findChild<EditorPaneLayoutWidget*>();
        return layout ? layout->bodyWidget(manager()->activePaneId()) : nullptr;
    }
    RichTextEditingController& body() { return pane()->contentController(); }

    // Opens the editor on c1 and the panel, with the catalog loaded.
    void openPanel(const char* chapterId = "c1") {
        setRecentChapter(QString::fromUtf8(chapterId));
        openEditor();
        ASSERT_TRUE(waitForChapter(QString::fromUtf8(chapterId)));
        page->topBar()->item("correction")->click();
        // Tiers and balance load asynchronously. Waiting for both means that a test which presses
        // the primary button straight away does not race these requests.
        ASSERT_TRUE(tvlo::test::waitUntil([&] { return !session().tiers().isEmpty() && !session().balanceLoading(); }));
        pump();
        ASSERT_TRUE(panel());
        // Refreshed explicitly, here and in the helpers below, so that the panel's widgets match
        // the session when a test reads or clicks them.
        panel()->refresh();
    }
    // Starts a check from the panel's button; the scripted server queues it.
    void startCheck() {
        QTest::mouseClick(panel()->actions()->primaryButton(), Qt::LeftButton);
        // Pending alone is not enough: the wait also needs a task and an empty phase, so that
        // completeCheck later changes the status of a task the session already knows.
        ASSERT_TRUE(tvlo::test::waitUntil(
            [&] { return session().pending() && session().task() && session().phase().isEmpty(); }));
        pump();
        panel()->refresh();
    }
    // The queued check succeeds with the edits.
    void completeCheck(const QList<CorrectionEditEntity>& edits) {
        // Status and result are both set before the first refresh, so whichever poll gets through
        // finds a finished task with its edits.
        server.setTaskStatus("SUCCEEDED");
        server.serveResult(body().text(), edits);
        // A refresh the submission started may still be on its way: the next poll takes it.
        for (int i = 0; i < 5 && !session().resultValid(); ++i) {
            runSync(session().refresh());
            pump();
            if (!session().resultValid()) {
                // Moves on by one poll interval so that the session's own poll can fetch the
                // result, then waits up to 500 ms for it. The loop gives up after five rounds, and
                // the assertion below then prints the session's status text.
                advance(CorrectionSession::pollIntervalMs);
                tvlo::test::waitUntil([&] { return session().resultValid(); }, 500);
            }
        }
        pump();
        panel()->refresh();
        ASSERT_TRUE(session().resultValid()) << session().statusText().toStdString();
    }
    void finishCheck(const QList<CorrectionEditEntity>& edits) {
        startCheck();
        completeCheck(edits);
    }
    // The correction ranges now in the body, in the controller's order. The end is exclusive and
    // an insertion has equal ends, so adding a character after the 14th reads as {14, 14}.
    QList<TextRange> marks() {
        QList<TextRange> out;
        for (const RichTextAnnotation& a : body().correctionAnnotations()) {
            out << a.range;
        }
        return out;
    }

    ProofServer server;
};

// Covers three ways of closing: the panel's own button, another sidebar panel, and a second editor
// pane. Each time the logic and the sidebar must agree, since each keeps its own answer to whether
// proofreading is open.
TEST_F(CorrectionPageTest, ThePanelOpensForOnePaneAndClosesWithTheSidebar) {
    openPanel();
    EXPECT_TRUE(logic()->isPanelOpen());
    EXPECT_EQ(sidebar()->currentPanel(), FeaturePanelType::smartCorrection);
    EXPECT_EQ(page->rightSidebarSlot()->width(), 270);
    EXPECT_EQ(session().chapterId(), "c1");
    EXPECT_TRUE(page->topBar()->item("correction")->look().selected);

    // The header's close button closes the sidebar's panel too.
    QTest::mouseClick(panel()->header()->closeButton(), Qt::LeftButton);
    pump();
    EXPECT_FALSE(logic()->isPanelOpen());
    EXPECT_EQ(sidebar()->currentPanel(), FeaturePanelType::none);
    EXPECT_FALSE(session().visible());

    // Another sidebar panel takes the place of proofreading.
    page->topBar()->item("correction")->click();
    pump();
    ASSERT_TRUE(logic()->isPanelOpen());
    sidebar()->togglePanel(FeaturePanelType::fullSearch);
    pump();
    EXPECT_FALSE(logic()->isPanelOpen());
    EXPECT_EQ(sidebar()->currentPanel(), FeaturePanelType::fullSearch);

    // Splitting while the panel is open closes it; with two panes it does not open.
    sidebar()->togglePanel(FeaturePanelType::fullSearch);
    page->topBar()->item("correction")->click();
    pump();
    ASSERT_TRUE(logic()->isPanelOpen());
    std::optional<ChapterEntity> c2 = runSync(TBChapter().findChapter("c2"));
    ASSERT_TRUE(c2);
    runSync(menu()->openChapterInNewPane(*c2));
    pump();
    EXPECT_EQ(tvlo::test::shownToastText(), "多分栏编辑不能使用智能纠错");
    EXPECT_FALSE(logic()->isPanelOpen());
    EXPECT_EQ(sidebar()->currentPanel(), FeaturePanelType::none);
    ASSERT_EQ(manager()->panes().size(), 2);
    // Both refusals show the same text. Without this reset the toast from the split could satisfy
    // the last check even if the button had shown none.
    OverlayManager::instance().reset();
    page->topBar()->item("correction")->click();
    pump();
    EXPECT_FALSE(logic()->isPanelOpen());
    EXPECT_EQ(tvlo::test::shownToastText(), "多分栏编辑不能使用智能纠错");
}

TEST_F(CorrectionPageTest, ApplyingOneSuggestionIsOneUndoStepAndTypingRetiresTheRest) {
    openPanel();
    const QString original = body().text();
    finishCheck({correctionEdit("e1", 3, 4, "汽", "气"), correctionEdit("e2", 10, 12, "公圆", "公园"),
                 correctionEdit("e3", 14, 14, "", "！")});
    ASSERT_EQ(panel()->rows().size(), 3);
    EXPECT_EQ(marks(), (QList<TextRange>{{3, 4}, {10, 12}, {14, 14}}));
    for (int i = 0; i < 3; ++i) {
        // Each mark carries the position of its suggestion in the list, which ties a place in the
        // text to a row in the panel.
        EXPECT_EQ(body().correctionAnnotations()[i].index, i);
    }
    EXPECT_TRUE(body().isEnableCorrection());
    tvlo::test::capturePng(window.get(), "correction_page_suggestions");

    // 汽 → 气 is one step; the caret stays where it was.
    body().setSelection(TextSelection::collapsed(6));
    const int undoBefore = pane()->undoCount();
    QTest::mouseClick(panel()->rows()[0]->acceptButton(), Qt::LeftButton);
    pump();
    EXPECT_EQ(body().text(), "今天天气很好，我们去公圆玩吧");
    EXPECT_EQ(body().selection().extentOffset, 6);
    EXPECT_EQ(pane()->undoCount(), undoBefore + 1);
    // One character replaces one, so the text keeps its length and the remaining marks keep their
    // offsets 10 to 12 and 14.
    EXPECT_EQ(marks(), (QList<TextRange>{{10, 12}, {14, 14}}));
    panel()->refresh();
    EXPECT_EQ(panel()->rows().size(), 2);
    // Undo brings back exactly the checked text, yet the marks must still go: any change that did
    // not come from applying a suggestion ends the result.
    pane()->undo();
    pump();
    EXPECT_EQ(body().text(), original);

    // The undo changed the text: the suggestions are gone and applying writes nothing.
    EXPECT_TRUE(marks().isEmpty());
    // Called on the logic directly, so the refusal is tested there and does not rest on the panel
    // having removed its buttons.
    logic()->replaceAll();
    pump();
    EXPECT_EQ(body().text(), original);
    EXPECT_EQ(session().statusText(), "正文已更新，请重新检查");
    panel()->refresh();
    EXPECT_TRUE(panel()->rows().isEmpty());
}

TEST_F(CorrectionPageTest, ApplyingAfterTypingWritesNothing) {
    openPanel();
    finishCheck({correctionEdit("e1", 3, 4, "汽", "气")});
    ASSERT_EQ(marks().size(), 1);
    focusBody(true);
    type("好");
    pump();
    // Read after typing, so the comparison does not depend on where the character landed.
    const QString typed = body().text();
    // The row of the stale result is still on screen until the panel refreshes.
    logic()->_apply(correctionEdit("e1", 3, 4, "汽", "气"));
    pump();
    EXPECT_EQ(body().text(), typed);
    EXPECT_EQ(session().statusText(), "正文已更新，请重新检查");
    EXPECT_TRUE(marks().isEmpty());
}

TEST_F(CorrectionPageTest, JumpingToAnInsertionShowsTheMarkerAndToAReplacementMovesTheCaret) {
    openPanel();
    // Taken before the check and equal to 14 for c1, the offset behind the last character.
    const int end = int(body().text().size());
    finishCheck({correctionEdit("e1", 3, 4, "汽", "气"), correctionEdit("e2", 6, 6, "", "，"),
                 correctionEdit("e3", end, end, "", "！")});
    CorrectionInsertionMarker* marker = bodyView()->insertionMarker();
    ASSERT_TRUE(marker);
    ChapterBodyTextEdit* field = bodyView()->bodyField();
    // Offset 1 matches none of the jump targets, so a caret that stays and a caret that moves can
    // be told apart.
    body().setSelection(TextSelection::collapsed(1));

    // An insertion: the caret stays, the marker shows the point and the row its hint.
    QTest::mouseClick(panel()->rows()[1], Qt::LeftButton, {}, QPoint(20, 10));
    pump();
    EXPECT_EQ(body().selection().extentOffset, 1);
    EXPECT_EQ(logic()->selectedIndex(), 1);
    EXPECT_EQ(body().correctionInsertionOffset(), 6);
    EXPECT_EQ(marker->insertionOffset(), 6);
    panel()->refresh();
    ASSERT_TRUE(panel()->rows()[1]->hintLabel());
    // repaint() paints at once instead of queueing, so the listener state and the picture below
    // belong to the new insertion point.
    field->viewport()->repaint();
    EXPECT_TRUE(marker->hasScrollListener());
    const QImage shot = tvlo::test::capturePng(field->viewport(), "correction_insertion_marker");
    const QRectF caret = field->caretRectAt(6);
    const int x = int(caret.center().x());
    // A 2 px stem from the caret's top + 1 to its bottom - 1, bars 6 px wide.
    EXPECT_GT(bluePixels(shot, x - 1, x + 2, int(caret.top()) + 3, int(caret.bottom()) - 3),
              int(caret.height()) - 8);
    // The stem alone gives at most 4 blue pixels in these three rows, 2 wide in the two rows from
    // the top + 1. More than 4 therefore proves that the upper bar is painted.
    EXPECT_GT(bluePixels(shot, x - 4, x + 4, int(caret.top()), int(caret.top()) + 3), 4);
    // Nothing blue may appear further right on the line, which rules out a marker that is too wide
    // or painted twice.
    EXPECT_EQ(bluePixels(shot, x + 6, x + 30, int(caret.top()), int(caret.bottom())), 0);

    // After the last character at the text's end.
    QTest::mouseClick(panel()->rows()[2], Qt::LeftButton, {}, QPoint(20, 10));
    pump();
    field->viewport()->repaint();
    EXPECT_EQ(marker->insertionOffset(), end);
    const QImage atEnd = field->viewport()->grab().toImage();
    const QRectF endCaret = field->caretRectAt(end);
    EXPECT_GT(bluePixels(atEnd, int(endCaret.center().x()) - 1, int(endCaret.center().x()) + 2,
                         int(endCaret.top()) + 3, int(endCaret.bottom()) - 3),
              0);

    // A replacement: the caret goes to its end; no marker, no scroll listener.
    QTest::mouseClick(panel()->rows()[0], Qt::LeftButton, {}, QPoint(20, 10));
    pump();
    // 汽 covers 3 to 4, so the caret lands at 4, behind the word to be replaced.
    EXPECT_EQ(body().selection(), TextSelection::collapsed(4));
    EXPECT_FALSE(marker->insertionOffset());
    field->viewport()->repaint();
    EXPECT_FALSE(marker->hasScrollListener());
    // The whole viewport is counted, so a marker left behind at either earlier insertion point
    // would show.
    EXPECT_EQ(bluePixels(field->viewport()->grab().toImage(), 0, field->viewport()->width(), 0,
                         field->viewport()->height()),
              0);

    // Another controller: its insertion point at once, and the old one is no longer heard.
    RichTextEditingController other;
    other.setText(body().text());
    // The empty range {2, 2} makes an insertion point at 2, distinct from the page's own points at
    // 6 and 14.
    other.changeCorrectionAnnotations(0, {{AnnotationType::correction, {2, 2}, {}, 0, std::nullopt}}, true);
    marker->setController(&other);
    EXPECT_EQ(marker->insertionOffset(), 2);
    // This click changes the page's controller, which the marker no longer follows, so its offset
    // must stay at 2.
    QTest::mouseClick(panel()->rows()[1], Qt::LeftButton, {}, QPoint(20, 10));
    pump();
    EXPECT_EQ(marker->insertionOffset(), 2);
    // Handing the page's controller back must show 6 at once, which also proves that the click
    // above reached it. It also ends the marker's use of the local controller before that is
    // destroyed.
    marker->setController(&body());
    EXPECT_EQ(marker->insertionOffset(), 6);
}

// Creates its own chapter c3, long enough to scroll, and puts the insertion at offset 2 in the
// first line, so the top of the scroll range shows the marker and the bottom does not.
TEST_F(CorrectionPageTest, TheMarkerIsClippedAwayWhenItsLineScrollsOut) {
    QString longText;
    for (int i = 0; i < 120; ++i) {
        longText += QStringLiteral("这是第%1行的正文内容。\n").arg(i);
    }
    ChapterEntity c;
    c.id = QStringLiteral("c3");
    c.bookId = QStringLiteral("b1");
    c.title = QStringLiteral("第三章");
    c.content = longText;
    runSync(TBChapter().createChapter(c));
    openPanel("c3");
    finishCheck({correctionEdit("e1", 2, 2, "", "，")});
    QTest::mouseClick(panel()->rows()[0], Qt::LeftButton, {}, QPoint(20, 10));
    pump();
    auto* scroll = bodyView()->findChild<QScrollArea*>("editorPageScroll");
    ASSERT_TRUE(scroll);
    scroll->verticalScrollBar()->setValue(0);
    pump();
    const QImage top = tvlo::test::capturePng(window.get(), "correction_marker_in_view");
    const QRect fieldBox(bodyView()->bodyField()->viewport()->mapTo(window.get(), QPoint(0, 0)),
                         scroll->viewport()->size());
    // Finding the marker first gives the later zero its meaning: it was painted and then clipped,
    // not missing from the start.
    EXPECT_GT(bluePixels(top, fieldBox.left(), fieldBox.right(), fieldBox.top(), fieldBox.top() + 200), 0);
    scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
    pump();
    const QImage scrolled = tvlo::test::capturePng(window.get(), "correction_marker_scrolled_out");
    const QRect view(scroll->viewport()->mapTo(window.get(), QPoint(0, 0)), scroll->viewport()->size());
    // Only the scroll area's part of the window is counted, so blue in the rest of the window
    // cannot affect the result.
    EXPECT_EQ(bluePixels(scrolled, view.left(), view.right(), view.top(), view.bottom()), 0);
}

TEST_F(CorrectionPageTest, AnotherChapterInThePaneClosesThePanelAndWithdrawsAQueuedRequest) {
    openPanel();
    // Pressed directly instead of through startCheck, because this test needs the moment when the
    // request can still be cancelled.
    QTest::mouseClick(panel()->actions()->primaryButton(), Qt::LeftButton);
    ASSERT_TRUE(tvlo::test::waitUntil([&] { return session().canCancel() && session().task() && session().phase().isEmpty(); }));
    panel()->refresh();
    EXPECT_EQ(panel()->actions()->primaryButton()->label(), "排队中");
    EXPECT_FALSE(panel()->actions()->cancelButton()->isHidden());

    // The chapter changes inside the same pane, so neither a split nor a sidebar button is
    // involved in closing the panel.
    ASSERT_TRUE(runSync(manager()->openChapterInActivePane("c2")));
    pump();
    EXPECT_FALSE(logic()->isPanelOpen());
    EXPECT_EQ(sidebar()->currentPanel(), FeaturePanelType::none);
    EXPECT_TRUE(marks().isEmpty());
    EXPECT_FALSE(body().isEnableCorrection());
    // The withdrawal is sent asynchronously, so the panel may already be closed when the request
    // arrives; exactly one is expected.
    ASSERT_TRUE(tvlo::test::waitUntil([] { return ProofServer::count("POST", kCancel) == 1; }));
}

// Looks of the panel in both themes: a queued check, then its suggestions with a selected
// insertion. The dark theme is switched to as the writer does, so that every view follows.
TEST_F(CorrectionPageTest, ThePanelInBothThemes) {
    tvlo::test::useTheme(window.get(), false);
    // Takes the light picture first and the dark one second. It has to be entered in the light
    // theme, because the last switch assumes that the loop ended in dark.
    const auto capture = [&](const char* state) {
        for (bool dark : {false, true}) {
            // switchThemeMode only toggles, so it is called just when the present theme is not the
            // wanted one.
            if (ThemeUtil::isDarkMode() != dark) {
                runSync(ThemeUtil::switchThemeMode());
                // The window's background comes from its palette, which is set by hand after the
                // switch so that the captured page has the new theme's colour.
                QPalette pal = window->palette();
                pal.setColor(QPalette::Window, ThemeUtil::pageBgColor());
                window->setPalette(pal);
            }
            pump();
            panel()->refresh();
            const QString name = QStringLiteral("correction_panel_%1_%2").arg(state, dark ? "dark" : "light");
            const QImage shot = tvlo::test::capturePng(window.get(), name);
            EXPECT_TRUE(tvlo::test::paintedInTheme(shot, tvlo::test::regionOf(shot, window.get(), panel()), dark, 300))
                << name.toStdString();
            if (QGuiApplication::platformName() != "offscreen") {
                // What a real display server shows (a look under Xvfb, never in CI). The server
                // composites on its own time and tells nobody when the frame is on screen, so
                // this look waits real time.
                QTest::qWait(200);
                tvlo::test::captureScreen(window.get())
                    .save(QCoreApplication::applicationDirPath() + "/test_png/" + name + "_screen.png");
            }
        }
        // The loop ends in dark, so one more toggle returns to light for the next capture.
        runSync(ThemeUtil::switchThemeMode());
        pump();
    };
    openPanel();
    startCheck();
    capture("queued");
    // One edit of each kind, so the picture shows them all: a replacement, an insertion with an
    // empty original, and a deletion with an empty replacement.
    completeCheck({correctionEdit("e1", 3, 4, "汽", "气"), correctionEdit("e2", 6, 6, "", "，"),
                   correctionEdit("e3", 10, 12, "公圆", "")});
    QTest::mouseClick(panel()->rows()[1], Qt::LeftButton, {}, QPoint(20, 10));
    capture("suggestions");
    ASSERT_FALSE(ThemeUtil::isDarkMode());
    // The suggestion text follows the theme's title colour.
    runSync(ThemeUtil::switchThemeMode());
    pump();
    panel()->refresh();
    // QColor::name() gives the colour as #rrggbb, so the label's text must hold the dark theme's
    // title colour literally, not the one it was first built with.
    EXPECT_TRUE(panel()->rows()[0]->editLabel()->text().contains(ThemeUtil::titleColor().name()));
}
