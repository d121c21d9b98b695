// The idle reminder: what holds writing time back, the 180 s countdown and its alert, pauses,
// and the pointer activity of the page's regions.
#include "editor_overlay_fixture.h"
#include "pages/book/logics/editor_fishing_reminder_logic.h"
#include "pages/book/utils/editor_dialog_blocker.h"
#include "pages/book/widgets/editor_activity_region.h"
#include "pages/book/widgets/editor_reminder_pause_scope.h"

#include <QWheelEvent>

namespace {
const QString reminderTag = QString::fromUtf8(EditorFishingReminderLogic::reminderTag);

class IdleReminderTest : public EditorOverlayTest {
protected:
    // Counts the calls of the reminder's first callback; the list below records each value its
    // second callback reports, in order.
    int sessionActivities = 0;
    QList<bool> eligibility;

    // Creates the reminder on first use and hands it to the service locator. Its callbacks capture
    // this fixture, which is why TearDown empties the locator while the fixture is still alive.
    EditorFishingReminderLogic* reminder() {
        if (!ServiceLocator::instance().find<EditorFishingReminderLogic>()) {
            ServiceLocator::instance().put(std::make_unique<EditorFishingReminderLogic>(
                [this] { ++sessionActivities; }, [this](bool v) { eligibility << v; }));
        }
        return ServiceLocator::instance().find<EditorFishingReminderLogic>();
    }
    OverlayEntry* showDialog(const QString& tag = {}, bool permanent = false) {
        OverlayOptions o;
        o.tag = tag;
        o.permanent = permanent;
        return OverlayManager::instance().show([] { return new QWidget(); }, o);
    }
    // "none" stands for an empty optional, which means writing time may run.
    QString reason() {
        return reminder()->writingPauseReason().value_or(QStringLiteral("none"));
    }
};
} // namespace

// Closes one gate after another without reopening the earlier ones, so each new reason must
// outrank those before it. From strongest to weakest: editor closed, route hidden, window
// inactive, surface, pause, dialog.
TEST_F(IdleReminderTest, TheFirstClosedGateNamesThePause) {
    EditorFishingReminderLogic* r = reminder();
    EXPECT_EQ(reason(), "none");
    OverlayEntry* other = showDialog();
    EXPECT_EQ(reason(), "dialog:dialog,permanent=false");
    // The tokens are kept in variables so the pauses can still be in force at the check. mindMap
    // is paused twice but named once.
    auto mindMap = r->pause(EditorWorkSurface::mindMap);
    auto character = r->pause(EditorWorkSurface::character);
    auto mindMapAgain = r->pause(EditorWorkSurface::mindMap);
    EXPECT_EQ(reason(), "pause:mindMap,character");
    r->activateSurface(EditorWorkSurface::catalog);
    EXPECT_EQ(reason(), "surface:catalog");
    r->setWindowFocused(false);
    EXPECT_EQ(reason(), "window-inactive");
    r->setRouteVisible(false);
    EXPECT_EQ(reason(), "route-hidden");
    r->onClose();
    EXPECT_EQ(reason(), "editor-closed");
    OverlayManager::instance().closeDialog(other);
}

TEST_F(IdleReminderTest, DialogsBlockUnlessTheyAreTheWritingRoomsFloatingViews) {
    // A dialog is let through only if it is permanent and its tag fits as a whole:
    // spellingDanmaku3 passes, while spellingDanmaku lacks the number, spellingEntry1x has a
    // letter after it and spellingEntry1 is not permanent here.
    struct Row {
        const char* tag;
        bool permanent;
        const char* reason;
    } rows[] = {
        {"spellingGlobalEntry", true, "none"},
        {"spellingDanmaku3", true, "none"},
        {"spellingEntry12", true, "none"},
        {"spellingDanmaku", true, "dialog:dialog,permanent=true"},
        {"spellingEntry1x", true, "dialog:dialog,permanent=true"},
        {"spellingEntry1", false, "dialog:dialog,permanent=false"},
        {"other", true, "dialog:dialog,permanent=true"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.tag);
        OverlayEntry* e = showDialog(row.tag, row.permanent);
        EXPECT_EQ(EditorDialogBlocker::blockingReason().value_or("none"), row.reason);
        // The ignored tag and a dialog on its way out do not block.
        EXPECT_FALSE(EditorDialogBlocker::blockingReason(QString::fromUtf8(row.tag)));
        OverlayManager::instance().closeDialog(e);
        EXPECT_FALSE(EditorDialogBlocker::blockingReason());
        // Empties the layer at once, so the next row does not meet a dialog that is still closing.
        OverlayManager::instance().reset();
    }
    // The loading layer blocks as well, under a reason of its own.
    OverlayManager::instance().showLoading([] { return new QWidget(); });
    EXPECT_EQ(EditorDialogBlocker::blockingReason().value_or("none"), "loading");
}

// syncEnabled() is not called here: the gates report to the session even when no reminder is
// wanted.
TEST_F(IdleReminderTest, EligibilityFollowsTheGatesWithTheReminderOff) {
    EditorFishingReminderLogic* r = reminder();
    r->setWindowFocused(false);
    r->setWindowFocused(true);
    r->activateSurface(EditorWorkSurface::catalog);
    r->activateSurface(EditorWorkSurface::mainDocument);
    auto token = r->pause(EditorWorkSurface::foreshadow);
    token->release();
    token->release(); // a second release does nothing
    // Three pairs of closing and opening: focus, surface, pause. The open state at the start is
    // not reported, and the second release adds no seventh value.
    EXPECT_EQ(eligibility, (QList<bool>{false, true, false, true, false, true}));
    EXPECT_FALSE(r->isEnabled());
    EXPECT_FALSE(r->isCountingDown());
    // A whole countdown passes, so a timer started by mistake would show its alert here.
    advance(EditorFishingReminderLogic::countdownMs);
    EXPECT_FALSE(dialogTagged(reminderTag));
}

TEST_F(IdleReminderTest, AfterThreeIdleMinutesTheAlertShowsAndItsButtonStartsAFreshCountdown) {
    EditorFishingReminderLogic* r = reminder();
    r->syncEnabled(true);
    // One second short of the 180 s limit. The activity that follows moves the deadline from 180 s
    // to 359 s after the start, and the second step stops at 358 s.
    advance(179'000);
    r->recordActivity(EditorActivityType::scroll); // activity restarts the countdown
    advance(179'000);
    EXPECT_FALSE(dialogTagged(reminderTag));
    advance(1000);
    OverlayEntry* alert = dialogTagged(reminderTag);
    ASSERT_TRUE(alert);
    EXPECT_EQ(alertTexts(alert), (QStringList{"温馨提示", "你在摸鱼~", "确定"}));
    // The alert itself does not hold writing time back.
    EXPECT_TRUE(r->canTrackWriting());
    advance(300);
    // Neither a click in the corner, away from the buttons, nor the back request may dismiss the
    // alert. The back request is still reported as handled, and the 300 ms would let a closing
    // dialog finish.
    QTest::mouseClick(alert, Qt::LeftButton, {}, QPoint(3, 3));
    EXPECT_TRUE(OverlayManager::instance().handleBackRequest());
    advance(300);
    // Compares the pointer, so an alert that closed and was shown anew would fail too.
    ASSERT_EQ(dialogTagged(reminderTag), alert);

    click(alert->content()->findChild<QWidget*>("confirmButton"));
    advance(300);
    EXPECT_FALSE(dialogTagged(reminderTag));
    EXPECT_TRUE(r->isCountingDown());
    // The 300 ms above may count towards the new countdown: 179.3 s is still too short, and one
    // more second gives 180.3 s.
    advance(179'000);
    EXPECT_FALSE(dialogTagged(reminderTag));
    advance(1000);
    EXPECT_TRUE(dialogTagged(reminderTag));
}

TEST_F(IdleReminderTest, ExpiryUnderAnotherDialogStartsOverInsteadOfStacking) {
    EditorFishingReminderLogic* r = reminder();
    r->syncEnabled(true);
    advance(170'000);
    OverlayEntry* other = showDialog(QStringLiteral("history"));
    // Reaches 180 s exactly with the other dialog still open. The expiry shows nothing and starts
    // a new countdown at once, so the alert is due at 360 s.
    advance(10'000);
    EXPECT_FALSE(dialogTagged(reminderTag));
    EXPECT_TRUE(r->isCountingDown());
    OverlayManager::instance().closeDialog(other);
    advance(179'000);
    EXPECT_FALSE(dialogTagged(reminderTag));
    advance(1000);
    EXPECT_TRUE(dialogTagged(reminderTag));
}

TEST_F(IdleReminderTest, APauseClosesTheAlertAndTheLastReleaseRestartsAFullCountdown) {
    EditorFishingReminderLogic* r = reminder();
    r->syncEnabled(true);
    advance(180'000);
    ASSERT_TRUE(dialogTagged(reminderTag));
    // Two scopes on the same surface are counted separately: dropping the first leaves the pause
    // in force, and only dropping the second ends it.
    auto first = std::make_unique<EditorReminderPauseScope>(EditorWorkSurface::character, new QWidget());
    auto second = std::make_unique<EditorReminderPauseScope>(EditorWorkSurface::character, new QWidget());
    advance(300);
    EXPECT_FALSE(dialogTagged(reminderTag));
    EXPECT_EQ(reason(), "pause:character");
    first.reset();
    EXPECT_EQ(reason(), "pause:character");
    EXPECT_FALSE(r->isCountingDown());
    // Longer than a whole countdown, to show that no time is gathered during a pause.
    advance(200'000);
    EXPECT_FALSE(dialogTagged(reminderTag));
    second.reset();
    EXPECT_EQ(reason(), "none");
    // Counted from the last release: what passed before or during the pause does not shorten it.
    advance(179'000);
    EXPECT_FALSE(dialogTagged(reminderTag));
    advance(1000);
    EXPECT_TRUE(dialogTagged(reminderTag));
}

TEST_F(IdleReminderTest, AGateClosingCancelsTheCountdownAndClosesTheAlertWithoutRestarting) {
    EditorFishingReminderLogic* r = reminder();
    r->syncEnabled(true);
    // Each round lets the alert appear and then closes one gate: window focus, route, or the
    // setting itself.
    for (auto close : std::vector<std::function<void()>>{[r] { r->setWindowFocused(false); },
                                                         [r] { r->setRouteVisible(false); },
                                                         [r] { r->syncEnabled(false); }}) {
        advance(180'000);
        ASSERT_TRUE(dialogTagged(reminderTag));
        close();
        advance(300);
        EXPECT_FALSE(dialogTagged(reminderTag));
        EXPECT_FALSE(r->isCountingDown());
        // Opens all three gates, whichever one this round closed, so that the next round again
        // starts with a running countdown.
        r->setWindowFocused(true);
        r->setRouteVisible(true);
        r->syncEnabled(true);
        EXPECT_TRUE(r->isCountingDown());
    }
}

TEST_F(IdleReminderTest, TypingWithoutWritingTimeWarnsAtMostTwiceAMinute) {
    EditorFishingReminderLogic* r = reminder();
    r->setWindowFocused(false);
    r->activateSurface(EditorWorkSurface::catalog);
    // Typing makes the document the active surface, which leaves the unfocused window as the
    // reason to report.
    r->activateDocumentForInput();
    EXPECT_EQ(r->activeSurface(), EditorWorkSurface::mainDocument);
    advance(29'000);
    r->activateDocumentForInput();
    // The call at 29 s is swallowed, so the warning from 0 s is still the only one.
    EXPECT_EQ(logs.count("正文活动未启动写作计时：window-inactive"), 1);
    advance(1000);
    r->activateDocumentForInput();
    // At 30 s the next warning is let through. The count covers the whole test, hence 2.
    EXPECT_EQ(logs.count("正文活动未启动写作计时："), 2);
}

TEST_F(IdleReminderTest, PointerActivityCountsPerSurfaceAndWheelBurstsOncePerFiveSeconds) {
    EditorFishingReminderLogic* r = reminder();
    r->syncEnabled(true);
    // The events go to inner, a plain child of the document, to show that a region also hears the
    // views inside it.
    auto* document = new QWidget(window.get());
    document->setGeometry(0, 0, 500, 500);
    auto* inner = new QWidget(document);
    inner->setGeometry(10, 10, 200, 200);
    auto* catalog = new QWidget(window.get());
    catalog->setGeometry(600, 0, 200, 500);
    new EditorActivityRegion(document, EditorWorkSurface::mainDocument);
    new EditorActivityRegion(catalog, EditorWorkSurface::catalog);
    // Children added to a window that is already shown stay hidden until they are shown
    // themselves.
    document->show();
    catalog->show();
    // A region inside another one speaks for its own views.
    auto* nestedSearch = new QWidget(document);
    nestedSearch->setGeometry(300, 300, 50, 50);
    new EditorActivityRegion(nestedSearch, EditorWorkSurface::search);
    nestedSearch->show();

    auto wheel = [](QWidget* w, int step) {
        // One notch downwards, sent straight to the widget. The timestamp below differs from call
        // to call.
        QWheelEvent e(QPointF(20, 20), w->mapToGlobal(QPointF(20, 20)), QPoint(), QPoint(0, -120), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
        e.setTimestamp(ulong(1000 + step));
        QApplication::sendEvent(w, &e);
    };
    // Wheel events at 0, 500, 1000, 1500 and 2000 ms count as one activity.
    for (int i = 0; i < 5; ++i) {
        wheel(inner, i);
        advance(500);
    }
    EXPECT_EQ(sessionActivities, 1);
    advance(3000);
    // Now at 5500 ms. The five seconds run from the event that was counted, at 0 ms, and not from
    // the last one at 2000 ms, which is only 3.5 s back.
    wheel(inner, 10);
    EXPECT_EQ(sessionActivities, 2);
    for (int i = 0; i < 3; ++i) {
        // Clicks are not held back like the wheel: three quick ones take the count from 2 to 5.
        QTest::mouseClick(inner, Qt::LeftButton, {}, QPoint(5, 5));
    }
    EXPECT_EQ(sessionActivities, 5);

    // Of the next three clicks only the one in the document adds to the session, from 5 to 6.
    // Those in the search and the catalog just move the active surface.
    QTest::mouseClick(nestedSearch, Qt::LeftButton);
    EXPECT_EQ(r->activeSurface(), EditorWorkSurface::search);
    QTest::mouseClick(inner, Qt::LeftButton);
    EXPECT_TRUE(r->isCountingDown());
    QTest::mouseClick(catalog, Qt::LeftButton);
    EXPECT_EQ(reason(), "surface:catalog");
    EXPECT_FALSE(r->isCountingDown());
    EXPECT_EQ(sessionActivities, 6);
}
