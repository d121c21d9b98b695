// The right sidebar's panels and widths, the read-aloud toggle with a scripted session, the
// read-aloud follower over a real pane and the read-aloud help.
#include "editor_view_fixture.h"
#include "pages/book/dialogs/speech_help_dialog.h"
#include "pages/book/logics/editor_speech_follower.h"
#include "pages/book/logics/right_sidebar_logic.h"
#include "pages/book/logics/editor_fishing_reminder_logic.h"
#include "pages/book/logics/text_smart_correction_logic.h"
#include "pages/book/widgets/right_sidebar_widget.h"
#include "platform/router/service_locator.h"
#include "support/png_capture.h"
#include "support/shown_toast.h"
#include "utils/motion_preferences.h"

#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <cmath>
#include <limits>

using tvlo::test::runSync;
using tvlo::test::shownToastText;

namespace {

// Stands in for a reading session without any sound. The controller is only pointed to and not
// owned. Closing is recorded in a flag and a counter, so a test can tell a session that was closed
// once from one that was closed twice or never.
class FakeSession : public SpeechSession {
public:
    explicit FakeSession(RichTextEditingController* c) : _controller(c) {}
    RichTextEditingController* controller() const override { return _controller; }
    bool authorized() const override { return !closed; }
    // There is nothing to wait for here, so the close has finished as soon as it is called.
    QCoro::Task<void> close() override {
        ++closeCount;
        closed = true;
        co_return;
    }
    bool closed = false;
    int closeCount = 0;

private:
    RichTextEditingController* _controller;
};

// Opens sessions after a delay on the test clock; a failure can be scripted.
class FakeBackend : public SpeechSession::Backend {
public:
    // Closed sessions are kept in the list, so a test can still look at one after the sidebar has
    // let go of it. They are held by unique_ptr, so the pointers handed out stay valid when the
    // vector grows.
    std::vector<std::unique_ptr<FakeSession>> sessions;
    int opens = 0;
    std::optional<QString> failWith;
    qint64 delayMs = 100;

    QCoro::Task<SpeechSession*> open(RichTextEditingController* controller, std::function<bool()>) override {
        ++opens;
        // The scripted failure is read before the wait. Changing failWith while an open is under
        // way affects later opens and not the one already running.
        const std::optional<QString> failure = failWith;
        // The coroutine stops here until the test clock has moved on by the delay. This is the gap
        // in which tests switch panes or close the panel.
        co_await Clock::delay(delayMs);
        if (failure) {
            throw std::runtime_error(failure->toStdString());
        }
        sessions.push_back(std::make_unique<FakeSession>(controller));
        co_return sessions.back().get();
    }
    // Closed sessions are skipped, so a controller whose session has ended gets a null pointer and
    // a new one has to be opened.
    SpeechSession* retainedFor(RichTextEditingController* controller) override {
        for (auto& s : sessions) {
            if (s->controller() == controller && !s->closed)
                return s.get();
        }
        return nullptr;
    }
    // Rethrowing is the way to reach the message inside an exception_ptr. The "Exception: " marker
    // is taken out so that the toast shows the plain text, and the message is decoded as UTF-8
    // because toStdString wrote it that way.
    QString safeError(std::exception_ptr e) override {
        try {
            std::rethrow_exception(e);
        } catch (const std::exception& x) {
            return QString::fromUtf8(x.what()).remove(QStringLiteral("Exception: "));
        }
    }
};

// Puts the sidebar and the two logics it works with into the service locator for each test, and
// takes them out again afterwards. The backend pointer stays null until installBackend is called,
// so by default read-aloud is not available.
struct SidebarTest : EditorViewTest {
    RightSidebarLogic* sidebar = nullptr;
    FakeBackend* backend = nullptr;
    TextSmartCorrectionLogic* correction = nullptr;
    EditorFishingReminderLogic* reminder = nullptr;

    void SetUp() override {
        EditorViewTest::SetUp();
        // The correction and reminder logics are registered before the sidebar, so they can be
        // found as soon as a panel is toggled. The returned pointers are kept for the checks,
        // while the locator holds the objects.
        correction = ServiceLocator::instance().put(std::make_unique<TextSmartCorrectionLogic>());
        reminder =
            ServiceLocator::instance().put(std::make_unique<EditorFishingReminderLogic>(nullptr, nullptr));
        sidebar = ServiceLocator::instance().put(newSidebar());
    }
    void TearDown() override {
        // The backend, the services, the panel factories and the motion setting are global, so
        // each is put back before the base fixture is torn down. The sidebar leaves the locator
        // ahead of the two logics it was registered after.
        SpeechSession::install(nullptr);
        ServiceLocator::instance().remove<RightSidebarLogic>();
        ServiceLocator::instance().remove<TextSmartCorrectionLogic>();
        ServiceLocator::instance().remove<EditorFishingReminderLogic>();
        // Registering an empty factory takes a panel away again. The first test relies on this,
        // since it expects that no panel has a view at its start.
        for (FeaturePanelType t : allPanels())
            RightSidebarWidget::registerPanel(t, {});
        MotionPreferences::setReduceMotion(false);
        EditorViewTest::TearDown();
    }
    static QList<FeaturePanelType> allPanels() {
        return {FeaturePanelType::settingFont,       FeaturePanelType::settingFormat,
                FeaturePanelType::settingBackground, FeaturePanelType::settingMore,
                FeaturePanelType::smartCorrection,   FeaturePanelType::fullSearch,
                FeaturePanelType::reference,         FeaturePanelType::speech};
    }
    // Besides the registered sidebar, tests call this for a second, independent one that plays the
    // part of a page opened later. Whether a panel can open is decided by the views registered
    // with the widget.
    static std::unique_ptr<RightSidebarLogic> newSidebar() {
        auto s = std::make_unique<RightSidebarLogic>();
        s->isPanelAvailable = &RightSidebarWidget::hasPanel;
        return s;
    }
    // A labelled stand-in view for every panel type.
    static void registerPanels() {
        for (FeaturePanelType t : allPanels()) {
            RightSidebarWidget::registerPanel(t, [](const RightSidebarPanelContext& c) {
                auto* l = new QLabel(QStringLiteral("面板 %1").arg(int(c.type)), c.parent);
                // The type's number goes into the object name, so a test can tell which view the
                // sidebar built. The font settings panel, for instance, is found as panel_1.
                l->setObjectName(QStringLiteral("panel_%1").arg(int(c.type)));
                l->setAlignment(Qt::AlignCenter);
                return l;
            });
        }
    }
    FakeBackend& installBackend() {
        // The plain pointer is taken before the backend is moved into SpeechSession, which owns it
        // from then on. Tests use the reference to script failures and to look at the sessions.
        auto b = std::make_unique<FakeBackend>();
        backend = b.get();
        SpeechSession::install(std::move(b));
        return *backend;
    }
};

} // namespace

TEST_F(SidebarTest, PanelsOpenOneAtATimeAndToastWithoutAView) {
    show(900);
    // No views registered: the panel's toast, nothing opens.
    sidebar->togglePanel(FeaturePanelType::reference);
    EXPECT_EQ(sidebar->currentPanel(), FeaturePanelType::none);
    EXPECT_EQ(shownToastText(), "参考资料暂不可用");

    registerPanels();
    // Opening a second panel replaces the first, while toggling the one that is open closes it.
    // The width follows: 250 for a settings panel, 0 with nothing open.
    sidebar->togglePanel(FeaturePanelType::settingFont);
    sidebar->togglePanel(FeaturePanelType::settingFormat);
    EXPECT_EQ(sidebar->currentPanel(), FeaturePanelType::settingFormat);
    EXPECT_EQ(sidebar->getCurrentWidth(), 250);
    sidebar->togglePanel(FeaturePanelType::settingFormat);
    EXPECT_EQ(sidebar->currentPanel(), FeaturePanelType::none);
    EXPECT_EQ(sidebar->getCurrentWidth(), 0);

    // Leaving smart correction ends proofreading first, which closes its own panel.
    sidebar->togglePanel(FeaturePanelType::smartCorrection);
    // Exactly one change is expected when proofreading gives way to search. The panel check after
    // it makes sure that the closing of the old panel did not also close the new one.
    int correctionUpdates = 0;
    QObject::connect(correction, &TextSmartCorrectionLogic::changed, [&] { ++correctionUpdates; });
    sidebar->togglePanel(FeaturePanelType::fullSearch);
    EXPECT_EQ(correctionUpdates, 1);
    EXPECT_FALSE(correction->isPanelOpen());
    EXPECT_EQ(sidebar->currentPanel(), FeaturePanelType::fullSearch);

    // The idle reminder hears where the writer works.
    struct Row {
        FeaturePanelType panel;
        EditorWorkSurface surface;
    };
    // Full search is open when the loop starts and no row repeats the panel of the row before it,
    // so every toggle opens a panel. Reordering the rows so that one panel comes twice in a row
    // would close it instead.
    const Row rows[] = {
        {FeaturePanelType::smartCorrection, EditorWorkSurface::search},
        {FeaturePanelType::fullSearch, EditorWorkSurface::search},
        {FeaturePanelType::reference, EditorWorkSurface::reference},
        {FeaturePanelType::settingMore, EditorWorkSurface::settings},
        {FeaturePanelType::settingBackground, EditorWorkSurface::settings},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(int(row.panel));
        sidebar->togglePanel(row.panel);
        EXPECT_EQ(reminder->activeSurface(), row.surface);
    }
    // Toggles the last row's panel a second time, which closes it and sends the writer back to the
    // main document.
    sidebar->togglePanel(FeaturePanelType::settingBackground);
    EXPECT_EQ(reminder->activeSurface(), EditorWorkSurface::mainDocument);
}

TEST_F(SidebarTest, ReferenceWidthComesFromTheStoreWhenInRange) {
    registerPanels();
    struct Row {
        const char* name;
        std::optional<double> stored;
        double width;
    };
    // Both limits count as valid, so 320 and 560 are used as stored. Half a pixel outside them
    // falls back to the default of 380 rather than to the nearest limit, and so does NaN.
    const Row rows[] = {
        {"absent", std::nullopt, 380}, {"lowest", 320, 320},
        {"highest", 560, 560},         {"below", 319.5, 380},
        {"above", 560.5, 380},         {"NaN", std::numeric_limits<double>::quiet_NaN(), 380},
    };
    const QString key = QString::fromUtf8(RightSidebarLogic::referenceWidthKey);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        if (row.stored) {
            runSync(HiveUtil().setDouble(key, *row.stored));
        } else {
            // Removes the key so that the row really starts without a value, whatever an earlier
            // run has stored.
            runSync(HiveUtil().remove(key));
        }
        // A new sidebar for each row, so that the width has to come from the store and not from a
        // panel opened before.
        auto page = newSidebar();
        page->togglePanel(FeaturePanelType::reference);
        EXPECT_EQ(page->getCurrentWidth(), row.width);
    }
    // A text under the key counts as none.
    runSync(HiveUtil().setBool(key, HiveValue(QStringLiteral("宽"))));
    // Setting the value to a text checks the type as well as the range: the width falls back to
    // 380, as with an absent key.
    auto page = newSidebar();
    page->togglePanel(FeaturePanelType::reference);
    EXPECT_EQ(page->getCurrentWidth(), 380);
}

TEST_F(SidebarTest, ResizeStripClampsAndOnlyTheReferenceWidthOutlivesThePage) {
    registerPanels();
    show(1200);
    auto* view = new RightSidebarWidget(sidebar, config.get(), window.get());
    view->show();
    // The view has no layout around it here, so this does what the page would do: it puts the view
    // against the right edge of the 1200 wide window at the sidebar's current width. It must be
    // called again after every change of width.
    auto place = [&] {
        view->setGeometry(int(1200 - sidebar->getCurrentWidth()), 0, int(sidebar->getCurrentWidth()), 600);
        settleUi();
    };
    // The strip is on the left edge of a sidebar that is fixed on the right, so a drag to the
    // left, with a negative dx, makes the panel wider. The press is at x 1 and the move at 1 + dx,
    // so the width changes by exactly minus dx before it is clamped.
    auto drag = [&](int dx) {
        QWidget* strip = view->resizeStrip();
        ASSERT_TRUE(strip->isVisible());
        QTest::mousePress(strip, Qt::LeftButton, {}, QPoint(1, 100));
        // The move event is built by hand so that it carries the left button as held down, with no
        // button as its cause, which is how a drag looks to a widget.
        QMouseEvent move(QEvent::MouseMove, QPointF(1 + dx, 100), strip->mapToGlobal(QPointF(1 + dx, 100)),
                         Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(strip, &move);
        QTest::mouseRelease(strip, Qt::LeftButton, {}, QPoint(1 + dx, 100));
        place();
    };

    // Settings panels: 250, no strip.
    sidebar->togglePanel(FeaturePanelType::settingFont);
    place();
    EXPECT_EQ(view->width(), 250);
    EXPECT_FALSE(view->resizeStrip()->isVisible());
    EXPECT_EQ(view->panelView()->objectName(), "panel_1");

    // Whole-book search: within 270 to 400, forgotten with the page.
    sidebar->togglePanel(FeaturePanelType::fullSearch);
    place();
    EXPECT_EQ(view->width(), 270);
    EXPECT_EQ(view->resizeStrip()->width(), 3);
    // From 270 the drag asks for 770 and stops at 400. The next one asks for 100 and stops at 270,
    // and the last one stays within the limits and gives 320.
    drag(-500);
    EXPECT_EQ(sidebar->getCurrentWidth(), 400);
    drag(300);
    EXPECT_EQ(sidebar->getCurrentWidth(), 270);
    drag(-50);
    EXPECT_EQ(sidebar->getCurrentWidth(), 320);

    // Reference resized to 500: a new page opens it at 500.
    sidebar->togglePanel(FeaturePanelType::reference);
    place();
    EXPECT_EQ(view->width(), 380);
    drag(-120);
    EXPECT_EQ(sidebar->getCurrentWidth(), 500);
    tvlo::test::capturePng(view, QStringLiteral("right_sidebar_reference"));
    // Lets pending events run before a second sidebar reads the stored width.
    QCoreApplication::processEvents();
    auto next = newSidebar();
    next->togglePanel(FeaturePanelType::reference);
    EXPECT_EQ(next->getCurrentWidth(), 500);
    // The search panel was left at 320 on the first page, yet it starts at 270 here. Its width
    // lives with the page, unlike that of the reference panel.
    next->togglePanel(FeaturePanelType::fullSearch);
    EXPECT_EQ(next->getCurrentWidth(), 270);
}

TEST_F(SidebarTest, SpeechToggleShowsTheRetainedSessionAndDropsStaleOnes) {
    registerPanels();
    show(900);
    open(QStringLiteral("c1"));
    RichTextEditingController* body = &manager->getActiveTabLogic()->contentController();
    // Tells the sidebar that the asking page still exists. It stays true in this test, so a
    // dropped session cannot be put down to a page that has gone.
    auto alive = [] { return true; };

    // Without read-aloud: the toast only.
    runSync(sidebar->toggleSpeech(body, alive));
    EXPECT_EQ(shownToastText(), "语音朗读暂不可用");
    EXPECT_EQ(sidebar->currentPanel(), FeaturePanelType::none);

    FakeBackend& b = installBackend();
    // The task runs up to the backend's delay and then returns control, so the loading state can
    // be seen before the clock is moved. Advancing by 100, the delay of the fake backend, lets the
    // open finish.
    QCoro::Task<void> opening = sidebar->toggleSpeech(body, alive);
    EXPECT_TRUE(sidebar->isSpeechLoading());
    EXPECT_EQ(sidebar->loadingController(), body);
    clock.advance(100);
    runSync(std::move(opening));
    EXPECT_FALSE(sidebar->isSpeechLoading());
    EXPECT_EQ(sidebar->currentPanel(), FeaturePanelType::speech);
    ASSERT_EQ(b.sessions.size(), 1u);
    EXPECT_EQ(sidebar->speechSession(), b.sessions[0].get());

    // The panel's close keeps the session; opening again shows it without a new open.
    sidebar->closeSpeechPanel();
    EXPECT_EQ(sidebar->currentPanel(), FeaturePanelType::none);
    EXPECT_FALSE(b.sessions[0]->closed);
    // The clock is not moved this time. The retained session is found by its controller and shown
    // directly, and the count of opens stays at 1.
    runSync(sidebar->toggleSpeech(body, alive));
    EXPECT_EQ(sidebar->currentPanel(), FeaturePanelType::speech);
    EXPECT_EQ(b.opens, 1);

    // Immersive mode closes only the speech panel; the session keeps reading.
    sidebar->togglePanel(FeaturePanelType::reference);
    // The reference panel has taken the place of the speech panel by now, so this call must leave
    // it open.
    sidebar->closeSpeechPanel();
    EXPECT_EQ(sidebar->currentPanel(), FeaturePanelType::reference);
    EXPECT_FALSE(b.sessions[0]->closed);

    // The session's invalidation closes it for good.
    ASSERT_TRUE(b.sessions[0]->onInvalidated);
    // Calls the handler the way a session would when it becomes invalid. The sidebar has to forget
    // the session and close it exactly once.
    b.sessions[0]->onInvalidated();
    EXPECT_EQ(sidebar->speechSession(), nullptr);
    EXPECT_EQ(b.sessions[0]->closeCount, 1);
}

TEST_F(SidebarTest, SwitchingPanesWhileASessionOpensDiscardsIt) {
    registerPanels();
    show(1200);
    open(QStringLiteral("c1"));
    // Opening the second chapter adds pane_2, so the test goes back to pane_1 before it asks for
    // read-aloud there.
    ASSERT_TRUE(runSync(manager->openChapterInNewPane(QStringLiteral("c2"))));
    manager->switchPane(QStringLiteral("pane_1"));
    RichTextEditingController* first = &manager->getTabLogic(QStringLiteral("pane_1"))->contentController();
    FakeBackend& b = installBackend();

    QCoro::Task<void> opening = sidebar->toggleSpeech(first, [] { return true; });
    // The switch happens while the open is still waiting. The backend does deliver a session
    // afterwards, so it must be closed and not just ignored, or it would live on without a panel
    // to control it.
    manager->switchPane(QStringLiteral("pane_2"));
    clock.advance(100);
    runSync(std::move(opening));
    ASSERT_EQ(b.sessions.size(), 1u);
    EXPECT_TRUE(b.sessions[0]->closed);
    EXPECT_EQ(sidebar->speechSession(), nullptr);
    EXPECT_NE(sidebar->currentPanel(), FeaturePanelType::speech);
    EXPECT_FALSE(sidebar->isSpeechLoading());

    // A failure of an attempt the writer moved away from shows nothing; a current one does.
    OverlayManager::instance().reset();
    // The session from above is closed, so it is not retained and both attempts below reach the
    // backend, where the scripted failure waits.
    b.failWith = QStringLiteral("Exception: 音色目录加载失败");
    QCoro::Task<void> stale = sidebar->toggleSpeech(first, [] { return true; });
    // Closing the panel during the wait makes this attempt out of date, so its error must not
    // reach the writer. The second attempt is left alone and shows its message without the
    // "Exception: " marker.
    sidebar->closeSpeechPanel();
    clock.advance(100);
    runSync(std::move(stale));
    EXPECT_EQ(shownToastText(), QString());
    QCoro::Task<void> current = sidebar->toggleSpeech(first, [] { return true; });
    clock.advance(100);
    runSync(std::move(current));
    EXPECT_EQ(shownToastText(), "音色目录加载失败");
}

TEST(SpeechScrollPolicyTest, PicksTheOffsetThatBringsTheSpokenTextIntoPlace) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Row {
        const char* name;
        double top, bottom, lineHeight, offset, maxOffset;
        std::optional<double> target;
    };
    // The view is 800 high, so 35 % of it is 280 and a line is moved to offset + top - 280: 1000 +
    // 790 - 280 gives 1510. Text as tall as the view can never fit whole, so its first line
    // decides, and 300 gives 1020. With a maximum of 1000.5 the clamped move would be half a
    // pixel, which is too small to make.
    const Row rows[] = {
        {"a line below the view goes to 35 %", 790, 820, 30, 1000, 5000, 1000 + 790 - 280},
        {"a line inside the margins stays", 40, 70, 30, 1000, 5000, std::nullopt},
        {"a line ending at the lower limit stays", 730, 760, 30, 1000, 5000, std::nullopt},
        {"a line above the margin comes down", 10, 40, 30, 1000, 5000, 1000 + 10 - 280},
        {"tall text at 300: its first line to 280", 300, 1100, 30, 1000, 5000, 1020},
        {"tall text at 200 stays", 200, 1000, 30, 1000, 5000, std::nullopt},
        {"clamped to the end within 1 px", 790, 820, 30, 1000, 1000.5, std::nullopt},
        {"clamped to the end", 790, 820, 30, 1000, 1200, 1200},
        {"NaN", nan, 820, 30, 1000, 5000, std::nullopt},
        {"no height", 100, 100, 30, 1000, 5000, std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const auto t = SpeechScrollPolicy::target(row.top, row.bottom, row.lineHeight, 800, row.offset, 0,
                                                  row.maxOffset);
        // Whether there is a target at all is compared first. The values are compared when both
        // exist, so a missing one fails the row without being dereferenced.
        EXPECT_EQ(t.has_value(), row.target.has_value());
        if (t && row.target) {
            EXPECT_DOUBLE_EQ(*t, *row.target);
        }
    }
    // An endless scroll range and a view less than one pixel high give no target, like the NaN row
    // above.
    EXPECT_FALSE(
        SpeechScrollPolicy::target(790, 820, 30, 800, 1000, 0, std::numeric_limits<double>::infinity()));
    EXPECT_FALSE(SpeechScrollPolicy::target(790, 820, 30, 0.5, 1000, 0, 5000));
}

TEST_F(SidebarTest, FollowerKeepsTheSpokenSentenceInViewAndYieldsToTheWriter) {
    QString text;
    for (int i = 0; i < 120; ++i)
        text += QStringLiteral("　　第%1段，天色渐暗，山风吹过林间小路。\n").arg(i);
    exec("UPDATE book_chapter SET content=? WHERE id='c1'", tvlo::db::sqlArgs(text.toStdString()));
    show(700, 500);
    open(QStringLiteral("c1"));
    settleUi();
    EditorBodyWidget* pane = body("pane_1");
    QScrollBar* bar = pane->pageScroll()->verticalScrollBar();
    RichTextEditingController& c = pane->tabLogic()->contentController();
    EditorSpeechFollower& follower = pane->tabLogic()->speechFollower();
    ASSERT_GT(bar->maximum(), 1000);
    bar->setValue(0);
    // With motion reduced a scroll is a jump, so positions can be checked right after the event
    // loop settles. The animated case comes last in the test.
    MotionPreferences::setReduceMotion(true);

    auto sentence = [&](int paragraph) {
        // The search includes the character after the number, so looking for paragraph 6 cannot
        // stop at paragraph 60.
        const int start = int(text.indexOf(QStringLiteral("第%1段").arg(paragraph)));
        return TextRange{start, start + 8};
    };
    auto spokenTop = [&](TextRange r) {
        // The boxes are relative to the body field, so the field's place within the scroll area is
        // added. The result is measured from the top of what is visible, and 0 is the upper edge
        // of the view.
        const auto boxes = pane->bodyField()->selectionBoxes(r.start, r.end);
        return boxes->front().top() +
               pane->bodyField()->viewport()->mapTo(pane->pageScroll()->viewport(), QPoint()).y();
    };

    // A sentence far below: jumps (motion reduced) so its top sits at 35 % of the viewport.
    c.changeSpeechRange(sentence(60));
    settleUi();
    const double h = pane->pageScroll()->viewport()->height();
    EXPECT_NEAR(spokenTop(sentence(60)), 0.35 * h, 1.5);
    const int followed = follower.scrollCount();

    // The writer scrolls by hand: following pauses for 2 s.
    bar->triggerAction(QAbstractSlider::SliderPageStepAdd);
    // The bar was moved with triggerAction and not setValue because it also emits actionTriggered,
    // as a step made by the user does. The position is noted so that any move by the follower
    // shows.
    const int byHand = bar->value();
    c.changeSpeechRange(sentence(100));
    settleUi();
    EXPECT_EQ(bar->value(), byHand);
    // One millisecond short of the pause the follower must still hold back, and at exactly 2000 it
    // may scroll again. It is asked through schedule both times, since the spoken range does not
    // change.
    clock.advance(1999);
    pane->tabLogic()->speechFollower().schedule();
    settleUi();
    EXPECT_EQ(bar->value(), byHand);
    clock.advance(1);
    follower.schedule();
    settleUi();
    EXPECT_NEAR(spokenTop(sentence(100)), 0.35 * h, 1.5);
    // One more scroll than before the pause, so the calls made during it did not scroll.
    EXPECT_EQ(follower.scrollCount(), followed + 1);

    // A reading that starts again after an empty range is followed at once.
    bar->triggerAction(QAbstractSlider::SliderPageStepSub);
    // The page step just before this starts a new pause, and the clock is not moved. The empty
    // range is therefore what lets sentence 20 be followed at once.
    c.changeSpeechRange(TextRange::empty());
    settleUi();
    c.changeSpeechRange(sentence(20));
    settleUi();
    EXPECT_NEAR(spokenTop(sentence(20)), 0.35 * h, 1.5);

    // A range past the end of the text: nothing moves.
    const int at = bar->value();
    // The range starts two characters before the end and reaches five past it. It is ignored as a
    // whole and not cut down to the part that exists.
    c.changeSpeechRange({int(text.size()) - 2, int(text.size()) + 5});
    settleUi();
    EXPECT_EQ(bar->value(), at);

    // With motion on, the follower animates over 250 ms instead of jumping.
    // (The animation runs on the real clock, so a busy machine may already have moved it a
    // little: what a jump would show is the target reached at once.)
    MotionPreferences::setReduceMotion(false);
    c.changeSpeechRange(sentence(90));
    settleUi();
    // Just after the change the sentence must not be in place yet, as it would be after a jump.
    // Then the test waits until the animation brings it to the same 35 %.
    EXPECT_GT(std::abs(spokenTop(sentence(90)) - 0.35 * h), 1.5);
    ASSERT_TRUE(tvlo::test::waitUntil([&] { return std::abs(spokenTop(sentence(90)) - 0.35 * h) < 1.5; }));
}

TEST_F(SidebarTest, SpeechHelpOpensOnceWithItsTexts) {
    show(400, 700);
    SpeechHelpDialog::show();
    SpeechHelpDialog::show();
    settleUi();
    int open = 0;
    OverlayEntry* entry = nullptr;
    // The dialog was asked for twice, so the entries with its tag are counted. One must remain,
    // and it is kept for the checks on its content.
    for (OverlayEntry* e : overlay().dialogs()) {
        if (e->tag() == "speech-help") {
            ++open;
            entry = e;
        }
    }
    ASSERT_EQ(open, 1);
    QWidget* card = entry->content();
    // The window is 400 wide, and the card leaves 48 of that free, so it is 352 wide.
    EXPECT_EQ(card->width(), 400 - 48);
    QStringList texts;
    // A label with an accessible name is read by that name and the others by their text, so the
    // texts are found whichever way a label carries them.
    for (QLabel* l : card->findChildren<QLabel*>())
        texts << (l->accessibleName().isEmpty() ? l->text() : l->accessibleName());
    for (const char* expected :
         {"朗读说明", "选择音色",
          "系统音色可直接使用；Tavlio音色下载后在本机朗读。可以先试听，再选择喜欢的声音。", "下载积分",
          "下载音色包消耗积分，朗读不扣积分。卸载重装、换设备或移除后重新下载，需再次扣积分。", "朗读正文",
          "支持从头或光标位置朗读，可随时调整语速。收起面板后，朗读和下载都会继续。"}) {
        EXPECT_TRUE(texts.contains(QString::fromUtf8(expected))) << expected;
    }
    EXPECT_EQ(card->findChild<QWidget*>("speechHelpClose")->accessibleName(), "关闭朗读说明");
    auto* ok = card->findChild<QWidget*>("speechHelpConfirm");
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->size(), QSize(76, 30));
    tvlo::test::capturePng(window.get(), QStringLiteral("speech_help_dialog"));
    // The point is the middle of the 76 by 30 button.
    QTest::mouseClick(ok, Qt::LeftButton, {}, QPoint(38, 15));
    clock.advance(500);
    settleUi();
    // The dialog counts as gone when its entry has left the list or has reached the closed state,
    // so the test does not depend on when the entry is removed.
    ASSERT_TRUE(tvlo::test::waitUntil([&] {
        for (OverlayEntry* e : overlay().dialogs()) {
            if (e->tag() == "speech-help" && e->state() != OverlayEntry::State::closed)
                return false;
        }
        return true;
    }));
    // A wide window: at most 440.
    window->resize(1400, 800);
    // Less the margin of 48, a window of 1400 would allow 1352, so here the upper limit decides.
    EXPECT_EQ(SpeechHelpDialog::widthFor(1400), 440);
}
