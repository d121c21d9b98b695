// Flying comments and entry notices over the window: when a chat message flies, when the
// notices of entering members show, and how all of it goes when the window loses the writer.
#include "pages/spelling/utils/spelling_display_setting_util.h"
#include "room_flying_fixture.h"
#include "support/png_capture.h"
#include "support/theme_window.h"

#include <QDir>
#include <QLineEdit>
#include <QPaintEvent>
#include <QTest>

using namespace rooms_test;
using tvlo::test::runSync;

// One room serves all cases, so each of them arranges its condition, sends one message and then
// puts everything back.
TEST_F(RoomFlyingTest, OnlyAMembersChatMessageFliesAndOnlyWhileTheWindowHasTheWriter) {
    struct Case {
        const char* name;
        std::function<void()> arrange;
        QString type;
        QString content;
        bool flies;
    };
    const std::vector<Case> cases = {
        {"member message", [] {}, "1", "加油", true},
        {"administrator message", [] {}, "2", "房间公告", false},
        {"notice line", [] {}, "3", "有人进来了", false},
        {"empty text", [] {}, "1", "", false},
        {"live room open", [this] { logic->setRoomViewOpen(true); }, "1", "加油", false},
        {"switched off", [] { runSync(SpellingDisplaySettingUtil::setDanmakuEnabled(false)); }, "1", "加油",
         false},
        {"window blurred", [this] { window->send(EditorWindowStateSource::Change::blur); }, "1", "加油",
         false},
        {"application inactive",
         [this] {
             // The state is changed before the event is sent, so that whoever handles the event
             // already finds the new value.
             appState = Qt::ApplicationInactive;
             window->send(EditorWindowStateSource::Change::lifecycle);
         },
         "1", "加油", false},
    };
    enterRoom();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.arrange();
        // Lets the arranged change arrive before the message does; otherwise the message could
        // still be judged by the old state.
        drain();
        sendChat(c.content, c.type);
        EXPECT_EQ(roomTags().size(), c.flies ? 1 : 0);
        // Back to a focused window, the live room closed and the comments on.
        OverlayManager::instance().reset();
        // Drops whatever the manager still tracks, so the next case counts only its own message.
        manager().clear();
        logic->setRoomViewOpen(false);
        runSync(SpellingDisplaySettingUtil::setDanmakuEnabled(true));
        // Undone after every case, whichever condition it had set. The application has to be
        // active again before the two events announce it.
        appState = Qt::ApplicationActive;
        window->send(EditorWindowStateSource::Change::lifecycle);
        window->send(EditorWindowStateSource::Change::focus);
        drain();
    }
}

// Both kinds take their tag number from one counter, while the lane seed counts messages only. The
// second message is therefore number 2 with seed 1.
TEST_F(RoomFlyingTest, MessagesAndNoticesShareTheTagCounterAndMessagesTakeTheLanesInTurn) {
    enterRoom({memberJson(7, QStringLiteral("3"))});
    sendChat(QStringLiteral("第一条"));
    manager().handleEntryNotice(notice(QStringLiteral("e-1")));
    sendChat(QStringLiteral("第二条"));
    EXPECT_EQ(roomTags(), (QStringList{"spellingDanmaku0", "spellingEntry1", "spellingDanmaku2"}));
    ASSERT_TRUE(itemOf("spellingDanmaku0") && itemOf("spellingEntry1") && itemOf("spellingDanmaku2"));
    EXPECT_EQ(itemOf("spellingDanmaku0")->laneSeed(), 0);
    EXPECT_EQ(itemOf("spellingDanmaku2")->laneSeed(), 1);
    EXPECT_TRUE(itemOf("spellingEntry1")->isEntryNotice());
    EXPECT_FALSE(itemOf("spellingDanmaku2")->isEntryNotice());
    // Pointer-transparent, and not in the way of the editor's reminders.
    for (OverlayEntry* e : OverlayManager::instance().dialogs()) {
        // Holds for every overlay that is up, the floating room panel included.
        EXPECT_TRUE(e->options().permanent);
        // The room panel is the one overlay that may take the mouse; the flying ones let clicks
        // through to the page.
        EXPECT_TRUE(e->testAttribute(Qt::WA_TransparentForMouseEvents) ||
                    e->tag() == SpellingGlobalEntry::tag);
        // The item is checked as well as its overlay, since the attribute is set on each widget
        // separately.
        if (auto* item = qobject_cast<SpellingDanmakuItem*>(e->content())) {
            EXPECT_TRUE(item->testAttribute(Qt::WA_TransparentForMouseEvents));
        }
    }
    settleOverlay();
    // An overlay that counted as a dialog would give a reason here and hold back the editor's
    // reminders.
    EXPECT_EQ(EditorDialogBlocker::blockingReason(), std::nullopt);
}

// The open live room holds back chat messages but not notices. The notice gets number 0, so the
// message that was held back did not use up a number.
TEST_F(RoomFlyingTest, EntryNoticesStillFlyOverTheOpenLiveRoom) {
    enterRoom({memberJson(7, QStringLiteral("3"))});
    logic->setRoomViewOpen(true);
    logic->updateSpellingGlobalEntry();
    drain();
    sendChat(QStringLiteral("加油"));
    manager().handleEntryNotice(notice(QStringLiteral("e-1")));
    EXPECT_EQ(roomTags(), QStringList{"spellingEntry0"});
}

// Each way of losing the writer has to empty three things: the comments in flight, the notice
// being shown and the notices still waiting.
TEST_F(RoomFlyingTest, LosingTheWriterClearsEverythingAndNothingComesBackOnFocus) {
    struct Case {
        const char* name;
        std::function<void()> lose;
    };
    const std::vector<Case> cases = {
        {"blur", [this] { window->send(EditorWindowStateSource::Change::blur); }},
        {"minimise", [this] { window->send(EditorWindowStateSource::Change::minimize); }},
        {"application inactive",
         [this] {
             appState = Qt::ApplicationInactive;
             window->send(EditorWindowStateSource::Change::lifecycle);
         }},
        {"socket dropped", [] { eventBus().fire(WebSocketDisconnectedEvent{}); }},
    };
    // Three entrants, because notices show one at a time: one is up while the other two wait.
    enterRoom({memberJson(7, QStringLiteral("3")), memberJson(8, QStringLiteral("3")),
               memberJson(9, QStringLiteral("3"))});
    // Runs on through all cases. An event id that has been seen before is refused, so restarting
    // at e-0 would leave the later cases without notices.
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sendChat(QStringLiteral("加油"));
        for (qint64 sender : {7, 8, 9}) {
            manager().handleEntryNotice(notice(QStringLiteral("e-%1").arg(n++), sender));
        }
        // One comment and the first of the three notices.
        ASSERT_EQ(roomTags().size(), 2);
        ASSERT_EQ(manager().entryQueue().pending().size(), 2u);
        c.lose();
        drain();
        // The manager forgets the comment at once, although its overlay is still fading and leaves
        // only after the settling below.
        EXPECT_TRUE(manager().activeChatTags().isEmpty());
        EXPECT_FALSE(manager().currentEntryTag());
        EXPECT_TRUE(manager().entryQueue().pending().empty());
        settleOverlay(); // the comment's fade-out
        EXPECT_TRUE(roomTags().isEmpty());

        // For the dropped socket the window was in focus throughout; sending the events again is
        // harmless there and keeps the cases alike.
        appState = Qt::ApplicationActive;
        window->send(EditorWindowStateSource::Change::lifecycle);
        window->send(EditorWindowStateSource::Change::focus);
        settleOverlay();
        EXPECT_TRUE(roomTags().isEmpty()) << "focusing again shows nothing";
        sendChat(QStringLiteral("又来了"));
        EXPECT_EQ(roomTags().size(), 1) << "the next message flies";
        // Removes the message just sent, so that the counts of the next case start from nothing.
        manager().clear();
        settleOverlay();
    }
}

// Unlike a lost focus, these conditions last: a message sent afterwards does not fly either.
TEST_F(RoomFlyingTest, SwitchingOffSigningOutOrLeavingRemovesWhatFlies) {
    struct Case {
        const char* name;
        std::function<void()> act;
    };
    const std::vector<Case> cases = {
        {"switched off", [] { runSync(SpellingDisplaySettingUtil::setDanmakuEnabled(false)); }},
        {"signed out",
         [] {
             // The account is emptied before the event is fired, so its handlers already find
             // nobody signed in.
             Account::instance().resetForTesting();
             eventBus().fire(LogoutSuccessEvent{});
         }},
        {"left the room", [this] { logic->clearRoomInfo(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Undoes the first case for the ones after it. The room is entered anew each time, because
        // the cases may have ended the stay.
        runSync(SpellingDisplaySettingUtil::setDanmakuEnabled(true));
        enterRoom({memberJson(7, QStringLiteral("3"))});
        sendChat(QStringLiteral("加油"));
        // The case's name makes the event id unique, so the notice is not taken for a repeat.
        manager().handleEntryNotice(notice(QStringLiteral("e-") + QLatin1String(c.name)));
        ASSERT_EQ(roomTags().size(), 2);
        c.act();
        drain();
        EXPECT_TRUE(manager().activeChatTags().isEmpty());
        EXPECT_FALSE(manager().currentEntryTag());
        settleOverlay(); // the comment's fade-out
        EXPECT_TRUE(roomTags().isEmpty());
        sendChat(QStringLiteral("还在吗"));
        EXPECT_TRUE(roomTags().isEmpty());
    }
}

// Walks the fake clock through four situations: a complete fade-in, a clear at full opacity, a
// clear during the fade-in, and the natural end of a flight.
TEST_F(RoomFlyingTest, AChatCommentFadesInAndOutWhileEntryNoticesShowAndGoAtOnce) {
    enterRoom({memberJson(7, QStringLiteral("3"))});
    // The length is read from the overlay defaults instead of being written here, so the test
    // follows when that value changes.
    const int fade = OverlayManager::instance().defaults().dialogAnimationMs;
    ASSERT_GT(fade, 0);
    auto opacityOf = [](const QString& tag) {
        SpellingDanmakuItem* item = itemOf(tag);
        // A missing item gives -1, which no real opacity equals, so a comparison fails instead of
        // dereferencing null.
        return item ? item->bubble()->opacity() : -1.0;
    };
    // One frame of the flight: the clock moves on, then the pending events are worked off.
    auto step = [this] {
        clock.advance(SpellingDanmakuItem::frameMs);
        drain();
    };

    // Fading in as it starts; the notice is there at once.
    sendChat(QStringLiteral("加油"));
    manager().handleEntryNotice(notice(QStringLiteral("e-1")));
    ASSERT_EQ(roomTags(), (QStringList{"spellingDanmaku0", "spellingEntry1"}));
    EXPECT_EQ(itemOf("spellingDanmaku0")->fadeMs(), fade);
    EXPECT_EQ(opacityOf("spellingDanmaku0"), 0);
    // The effect exists only while the bubble is translucent. It is gone again once the fade-in is
    // complete, and a notice never gets one.
    EXPECT_NE(itemOf("spellingDanmaku0")->bubble()->graphicsEffect(), nullptr);
    EXPECT_EQ(itemOf("spellingEntry1")->fadeMs(), 0);
    EXPECT_EQ(opacityOf("spellingEntry1"), 1);
    EXPECT_EQ(itemOf("spellingEntry1")->bubble()->graphicsEffect(), nullptr);
    clock.advance(fade / 2);
    drain();
    // The tolerance allows for a frame that does not fall exactly on the middle of the fade.
    EXPECT_NEAR(opacityOf("spellingDanmaku0"), 0.5, 0.1);
    clock.advance(fade / 2);
    drain();
    EXPECT_EQ(opacityOf("spellingDanmaku0"), 1);
    EXPECT_EQ(itemOf("spellingDanmaku0")->bubble()->graphicsEffect(), nullptr) << "shown plainly";

    // Cleared: the notice goes at once, the comment fades out flying on, then its overlay goes.
    window->send(EditorWindowStateSource::Change::blur);
    drain();
    // The notice's overlay has already gone, while the comment's stays up for its fade-out.
    EXPECT_EQ(roomTags(), QStringList{"spellingDanmaku0"});
    EXPECT_TRUE(manager().activeChatTags().isEmpty());
    double last = 1;
    // Taken once before the loop and compared after it: the bubble has to keep moving left while
    // it fades.
    double lastX = itemOf("spellingDanmaku0")->bubble()->x();
    // The elapsed time stays below the fade's length, so in each round the opacity must have
    // fallen but not yet reached 0.
    for (int elapsed = SpellingDanmakuItem::frameMs; elapsed < fade; elapsed += SpellingDanmakuItem::frameMs) {
        step();
        ASSERT_EQ(roomTags(), QStringList{"spellingDanmaku0"}) << elapsed;
        const double now = opacityOf("spellingDanmaku0");
        EXPECT_LT(now, last) << elapsed;
        EXPECT_GT(now, 0) << elapsed;
        last = now;
    }
    EXPECT_LT(itemOf("spellingDanmaku0")->bubble()->x(), lastX);
    clock.advance(fade);
    drain();
    EXPECT_TRUE(roomTags().isEmpty());

    // The next one fades in again; cleared halfway, it fades out from where it was.
    window->send(EditorWindowStateSource::Change::focus);
    drain();
    sendChat(QStringLiteral("又来了"));
    // Number 2, because clearing does not reset the counter: 0 was the first comment and 1 the
    // notice.
    ASSERT_EQ(roomTags(), QStringList{"spellingDanmaku2"});
    EXPECT_EQ(opacityOf("spellingDanmaku2"), 0);
    // Only a quarter of the fade-in passes, so the opacity is well below 1 and a fade-out that
    // began at full would show as a jump.
    clock.advance(fade / 4);
    drain();
    const double halfway = opacityOf("spellingDanmaku2");
    EXPECT_GT(halfway, 0);
    manager().clear();
    for (int i = 0; i < 3; ++i) {
        step();
        EXPECT_LT(opacityOf("spellingDanmaku2"), halfway) << "no jump up to full";
    }
    clock.advance(fade);
    drain();
    EXPECT_TRUE(roomTags().isEmpty());

    // At the flight's end the overlay stays for the fade, then goes.
    sendChat(QStringLiteral("第三条"));
    SpellingDanmakuItem* third = itemOf("spellingDanmaku3");
    ASSERT_TRUE(third);
    clock.advance(third->durationMs());
    drain();
    // Reaching the end of the flight starts the fade-out; it does not remove the overlay straight
    // away.
    EXPECT_TRUE(third->isFadingOut());
    EXPECT_EQ(roomTags(), QStringList{"spellingDanmaku3"});
    // Here the tag stays active during the fade, in contrast to clear(), which forgets it at once.
    EXPECT_EQ(manager().activeChatTags(), QStringList{"spellingDanmaku3"});
    // One millisecond short of the fade the overlay must still be there, and with the last one it
    // must go.
    clock.advance(fade - 1);
    drain();
    EXPECT_EQ(roomTags(), QStringList{"spellingDanmaku3"});
    clock.advance(1);
    drain();
    EXPECT_TRUE(roomTags().isEmpty());
    EXPECT_TRUE(manager().activeChatTags().isEmpty());
}

namespace {

// Each channel of mid lies well between those of a and b.
::testing::AssertionResult blendedBetween(const QColor& mid, const QColor& a, const QColor& b) {
    // The channels are read through pointers to the QColor getters, so one loop body serves red,
    // green and blue.
    for (auto channel : {&QColor::red, &QColor::green, &QColor::blue}) {
        const int lo = std::min((a.*channel)(), (b.*channel)());
        const int hi = std::max((a.*channel)(), (b.*channel)());
        const int v = (mid.*channel)();
        // A fifth of the range is kept clear at both ends. Between 0 and 100 the values 21 to 79
        // pass. If the two colours differ by less than 20 the check fails, since a blend could not
        // be told from either of them.
        if (hi - lo < 20 || v <= lo + (hi - lo) / 5 || v >= hi - (hi - lo) / 5) {
            return ::testing::AssertionFailure() << mid.name().toStdString() << " is not between " << a.name().toStdString() << " and "
                                                 << b.name().toStdString();
        }
    }
    return ::testing::AssertionSuccess();
}

} // namespace

// Takes three pictures of the comment, entering, fully shown and leaving, and one of the bare
// page. The two translucent ones must lie between the full colour and the page.
TEST_F(RoomFlyingTest, AFadingCommentIsDrawnFaintlyOverThePageInBothThemes) {
    enterRoom();
    settleOverlay();
    QWidget* window = OverlayManager::instance().host()->window();
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    const int fade = OverlayManager::instance().defaults().dialogAnimationMs;
    const QString dir = QCoreApplication::applicationDirPath() + QStringLiteral("/test_png/");
    QDir().mkpath(dir);
    // What the screen shows, not a fresh render.
    auto screen = [&](const QString& name) {
        drain();
        const QImage img = tvlo::test::captureScreen(window);
        img.save(dir + name + QStringLiteral(".png"));
        return img;
    };
    for (bool dark : {false, true}) {
        SCOPED_TRACE(dark);
        tvlo::test::useTheme(window, dark);
        // The page itself has to be repainted in the new theme, as it is the background of the
        // comparison.
        window->update();
        const QString theme = dark ? QStringLiteral("dark") : QStringLiteral("light");
        sendChat(QStringLiteral("今天写了三千字"));
        ASSERT_EQ(manager().activeChatTags().size(), 1);
        // The tag is asked for rather than written out, because the number goes on counting in the
        // second theme's round.
        SpellingDanmakuItem* item = itemOf(manager().activeChatTags().front());
        ASSERT_TRUE(item);
        // Inside the box, left of the text.
        auto boxPoint = [&] { return item->bubble()->mapTo(window, QPoint(8, item->bubble()->height() / 2)); };

        // Halfway into its fade-in the bubble has only just entered at the right edge.
        clock.advance(fade / 2);
        const QPoint entering = boxPoint();
        // The point is used as a pixel position in the capture, so it must have come inside the
        // window.
        ASSERT_LT(entering.x(), window->width());
        const QImage enteringLook = screen(QStringLiteral("danmaku_entering_") + theme);
        // Long enough for the fade-in to finish, so this sample gives the box's colour at full
        // opacity.
        clock.advance(2000);
        const QColor shown = screen(QStringLiteral("danmaku_shown_") + theme).pixelColor(boxPoint());
        manager().clear();
        clock.advance(fade / 2);
        ASSERT_NEAR(item->bubble()->opacity(), 0.5, 0.1);
        const QPoint leaving = boxPoint();
        const QImage leavingLook = screen(QStringLiteral("danmaku_fading_") + theme);
        settleOverlay();
        ASSERT_TRUE(roomTags().isEmpty());
        // Taken last, when the comment is gone. It supplies the background at exactly the two
        // points sampled before.
        const QImage page = screen(QStringLiteral("danmaku_gone_") + theme);
        EXPECT_TRUE(blendedBetween(enteringLook.pixelColor(entering), shown, page.pixelColor(entering)));
        EXPECT_TRUE(blendedBetween(leavingLook.pixelColor(leaving), shown, page.pixelColor(leaving)));
    }
    // Leaves the window in the light theme, whatever the loop ended with.
    tvlo::test::useTheme(window, false);
}

// A second subscription would handle the one message twice, and two tags would be flying.
TEST_F(RoomFlyingTest, StartingTwiceSubscribesOnce) {
    manager().start();
    manager().start();
    enterRoom();
    sendChat(QStringLiteral("加油"));
    EXPECT_EQ(roomTags().size(), 1);
}

// A comment and two notices run side by side, each on its own time: the comment for 7.6 s, each
// notice for 5 s.
TEST_F(RoomFlyingTest, AFlightEndsByItselfAndTheNextNoticeFollows) {
    enterRoom({memberJson(7, QStringLiteral("3")), memberJson(8, QStringLiteral("3"))});
    sendChat(QStringLiteral("加油"));
    manager().handleEntryNotice(notice(QStringLiteral("e-1"), 7));
    manager().handleEntryNotice(notice(QStringLiteral("e-2"), 8));
    ASSERT_EQ(roomTags(), (QStringList{"spellingDanmaku0", "spellingEntry1"}));
    SpellingDanmakuItem* chat = itemOf("spellingDanmaku0");
    ASSERT_TRUE(chat);
    EXPECT_EQ(chat->durationMs(), 7600);
    // The bubble enters at the right edge and leaves beyond the left one.
    EXPECT_EQ(chat->bubble()->pos(), QPoint(800, 158));
    // Half of the 7600 ms. The whole way is 800 + 460 = 1260, so x should be about 800 - 630 =
    // 170.
    clock.advance(3800);
    EXPECT_NEAR(chat->bubble()->x(), 800 - (800 + 460) * 0.5, 12);

    // 3800 + 1250 makes 5050 ms: past the notice's 5000, but well before the comment's 7600. The
    // second notice follows without any further call.
    clock.advance(1250); // the notice's 5 s are over
    drain();
    EXPECT_EQ(roomTags(), (QStringList{"spellingDanmaku0", "spellingEntry2"}));
    // Notices have a row of their own at 86, above the comment's at 158.
    EXPECT_EQ(itemOf("spellingEntry2")->bubble()->y(), 86);
    // The comment has now had 7650 ms and is over. The second notice has had 2600 of its 5000 and
    // stays.
    clock.advance(2600);
    drain();
    settleOverlay();
    EXPECT_EQ(roomTags(), QStringList{"spellingEntry2"});
    EXPECT_TRUE(manager().activeChatTags().isEmpty());
}

// Whether an entrant is still there is judged when the notice's turn comes, against the newest
// room, and not when the notice arrives.
TEST_F(RoomFlyingTest, ANoticeWhoseEntrantLeftOrAbandonedIsSkippedForTheNext) {
    enterRoom({memberJson(7, QStringLiteral("3")), memberJson(8, QStringLiteral("3")),
               memberJson(9, QStringLiteral("3")), memberJson(10, QStringLiteral("3"))});
    manager().handleEntryNotice(notice(QStringLiteral("e-1"), 7));
    manager().handleEntryNotice(notice(QStringLiteral("e-2"), 8));
    manager().handleEntryNotice(notice(QStringLiteral("e-3"), 9));
    manager().handleEntryNotice(notice(QStringLiteral("e-4"), 10));
    // The first notice is up and the other three are waiting, so the change of members below
    // reaches them in the queue.
    ASSERT_EQ(roomTags(), QStringList{"spellingEntry0"});
    // Meanwhile 8 left and 9 abandoned.
    joinRoom(roomWithMembers({memberJson(7, QStringLiteral("3")), memberJson(9, QStringLiteral("6")),
                       memberJson(10, QStringLiteral("4"))}));
    drain();
    // Ends the first notice. The queue then passes over 8 and 9 in the same step, without a gap
    // for either of them.
    clock.advance(5000);
    drain();
    const QStringList tags = roomTags();
    // Exactly one tag, which also makes front() below valid.
    ASSERT_EQ(tags.size(), 1);
    SpellingDanmakuItem* item = itemOf(tags.front());
    ASSERT_TRUE(item);
    EXPECT_EQ(item->bubble()->textView()->fullText(), QStringLiteral("尊贵的阿青进入了拼字房间"));
    EXPECT_TRUE(manager().entryQueue().pending().empty()) << "8 and 9 were skipped, 10 shows";
}

TEST_F(RoomFlyingTest, ANoticeWaitingLongerThanTenSecondsIsSkippedAtItsTurn) {
    enterRoom({memberJson(7, QStringLiteral("3")), memberJson(8, QStringLiteral("3"))});
    manager().handleEntryNotice(notice(QStringLiteral("e-1"), 7));
    manager().handleEntryNotice(notice(QStringLiteral("e-2"), 8));
    // The first notice's flight is held up: its overlay stays (no finish) past 10 s.
    SpellingDanmakuItem* first = itemOf("spellingEntry0");
    ASSERT_TRUE(first);
    // Just over the limit of ten seconds. Without this shift the second notice would have waited
    // only the 5 s of the first flight and would be shown.
    clock.shiftWallMs(10'001); // wall time moves, the flight's stopwatch does not
    // The flight runs its normal 5 s by its own stopwatch and ends, which gives the overdue notice
    // its turn.
    clock.advance(5000);
    drain();
    EXPECT_TRUE(roomTags().isEmpty());
    EXPECT_TRUE(manager().entryQueue().pending().empty());
}

// Runs the whole way from the socket's messages to the overlays, with no direct call to the
// manager.
TEST_F(RoomFlyingTest, ChatAndNoticesArriveOverTheRealtimeSocket) {
    setServerRoom(roomWithMembers({memberJson(7, QStringLiteral("3"))}));
    // Connecting alone puts the writer into the room that the server holds; enterRoom() is not
    // used here.
    connectWithVersion(1);
    ASSERT_TRUE(logic->isInRoom());
    // Message 1007 brings a chat line, and 2000 below brings the room together with an entry
    // notice.
    push(1007, Json{{"content", "加油"},
                    {"type", "1"},
                    {"time", "09:00"},
                    {"fromUser", {{"id", 7}, {"nick", "阿青"}}}});
    drain();
    EXPECT_EQ(roomTags(), QStringList{"spellingDanmaku0"});
    // The update has to list the entrant as a member as well, so that the room and its notice
    // agree.
    Json update = roomWithMembers({memberJson(7, QStringLiteral("3"))});
    update["entryNotice"] = Json{{"eventId", "enter-77"},
                                 {"roomId", kRoom},
                                 {"occurredAtEpochMillis", clock.nowMs() - 500},
                                 {"fromUser", {{"id", 7}, {"nick", "阿\n青"}}}};
    push(2000, update);
    // The same event id as before. It must not be queued a second time.
    push(2000, update); // the same event again
    drain();
    EXPECT_EQ(roomTags(), (QStringList{"spellingDanmaku0", "spellingEntry1"}));
    // The line break in the nickname has become a space, which keeps the notice on one line.
    EXPECT_EQ(itemOf("spellingEntry1")->bubble()->textView()->fullText(),
              QStringLiteral("尊贵的阿 青进入了拼字房间"));
    clock.advance(5000);
    drain();
    // Had the repeat been queued, it would have taken its turn now that the first 5 s are over.
    EXPECT_FALSE(manager().currentEntryTag()) << "shown once";
}

// A refused notice is remembered by its event id. Sending e-1 again in focus shows nothing, while
// e-2 flies, and with number 0, since refusals use up no number.
TEST_F(RoomFlyingTest, ANoticeRefusedWhileTheWindowIsUnfocusedNeverShowsLater) {
    enterRoom({memberJson(7, QStringLiteral("3"))});
    window->send(EditorWindowStateSource::Change::blur);
    drain();
    manager().handleEntryNotice(notice(QStringLiteral("e-1")));
    window->send(EditorWindowStateSource::Change::focus);
    drain();
    manager().handleEntryNotice(notice(QStringLiteral("e-1")));
    EXPECT_TRUE(roomTags().isEmpty());
    manager().handleEntryNotice(notice(QStringLiteral("e-2")));
    EXPECT_EQ(roomTags(), QStringList{"spellingEntry0"});
}

namespace {

// The union of what the views inside a window paint, in window coordinates.
class PaintedArea : public QObject {
public:
    // A filter on the application sees the events of all its widgets, including those created
    // after this object, such as the overlays of later comments.
    explicit PaintedArea(QWidget* window) : _window(window) { qApp->installEventFilter(this); }
    ~PaintedArea() override { qApp->removeEventFilter(this); }
    QRegion painted;

protected:
    bool eventFilter(QObject* watched, QEvent* e) override {
        // The type check makes the cast to QWidget valid, and the event type makes the later one
        // to QPaintEvent valid.
        if (e->type() == QEvent::Paint && watched->isWidgetType()) {
            auto* w = static_cast<QWidget*>(watched);
            // Widgets in other windows are ignored.
            if (w->window() == _window) {
                // A paint region is relative to its own widget, so it is moved into the window's
                // coordinates before it is added.
                painted += static_cast<QPaintEvent*>(e)->region().translated(w->mapTo(_window, QPoint(0, 0)));
            }
        }
        // Only watches: the event goes on to its widget as usual.
        return false;
    }

private:
    // Not owned, and it must outlive this object, which compares and maps against it.
    QWidget* _window;
};

} // namespace

// Collects everything painted from the first comment to the end of the second and compares it with
// the area allowed to change: both bands and the room panel.
TEST_F(RoomFlyingTest, AFlyingCommentRepaintsOnlyTheBandItCrosses) {
    enterRoom();
    settleOverlay();
    QWidget* host = OverlayManager::instance().host();
    ASSERT_TRUE(host);
    host->window()->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(host->window()));
    drain();
    // The floating room panel is raised over each new overlay and repaints itself.
    QRegion allowed;
    for (auto* panel : host->findChildren<SpellingGlobalEntryContent*>()) {
        allowed += panel->panelRect().translated(panel->mapTo(host->window(), QPoint(0, 0)));
    }
    // Created only after the window has been exposed and settled, so its first full paint is not
    // counted.
    PaintedArea area(host->window());
    sendChat(QStringLiteral("加油"));
    SpellingDanmakuItem* item = itemOf("spellingDanmaku0");
    ASSERT_TRUE(item);
    auto* overlay = qobject_cast<OverlayEntry*>(item->parentWidget());
    ASSERT_TRUE(overlay);
    // An effect on the overlay would have the whole window composed again at each frame; the fade
    // belongs to the bubble alone.
    EXPECT_EQ(overlay->graphicsEffect(), nullptr) << "no window-wide fade";
    const QRect band = item->flightBand();
    // The band is the full width of the host but only as high as the bubble, since the flight is
    // purely horizontal.
    EXPECT_EQ(band, QRect(0, 158, host->width(), item->bubble()->height()));
    EXPECT_EQ(item->mask(), QRegion(band));
    // The overlay covers more than the band, so it needs the mask too: without it, showing or
    // hiding the overlay would repaint the page behind all of it.
    EXPECT_EQ(overlay->mask(), QRegion(band));

    // Showing it, its flight and its end paint inside the band.
    for (int i = 0; i < 20; ++i) {
        clock.advance(SpellingDanmakuItem::frameMs);
        drain();
    }
    EXPECT_LT(item->bubble()->x(), host->width()) << "it has entered";
    // Turns null by itself when the overlay is destroyed, which is how the deletion is observed
    // further down.
    QPointer<OverlayEntry> gone(overlay);
    clock.advance(item->durationMs());
    drain();
    settleOverlay();
    EXPECT_TRUE(roomTags().isEmpty());
    // Qt holds back a deferred deletion until control returns to the event loop. Sending it here
    // makes it happen while the painting is still being recorded.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    drain();
    EXPECT_FALSE(gone) << "the overlay is deleted, and that repaints nothing more";

    // A comment cleared halfway fades out where it flies, in its own band.
    sendChat(QStringLiteral("再来"));
    SpellingDanmakuItem* second = itemOf("spellingDanmaku1");
    ASSERT_TRUE(second);
    const QRect secondBand = second->flightBand();
    // The second comment takes the next lane, so its band has to be allowed for separately.
    EXPECT_NE(secondBand, band);
    clock.advance(1000);
    drain();
    manager().clear();
    // Ten frames stay within the fade-out, so the bubble is still there and partly transparent.
    for (int i = 0; i < 10; ++i) {
        clock.advance(SpellingDanmakuItem::frameMs);
        drain();
    }
    ASSERT_TRUE(itemOf("spellingDanmaku1"));
    EXPECT_GT(second->bubble()->opacity(), 0);
    EXPECT_LT(second->bubble()->opacity(), 1);
    settleOverlay();
    EXPECT_TRUE(roomTags().isEmpty());

    // The bands are in the host's coordinates and the recorded area in the window's, so they are
    // shifted before they are compared.
    const QPoint hostAt = host->mapTo(host->window(), QPoint(0, 0));
    allowed += band.translated(hostAt);
    allowed += secondBand.translated(hostAt);
    // Without any painting the next check would hold trivially.
    ASSERT_FALSE(area.painted.isEmpty());
    EXPECT_TRUE((area.painted - allowed).isEmpty()) << (area.painted - allowed).boundingRect().y() << " "
                                                    << (area.painted - allowed).boundingRect().height();
}

// Two comments overlap in time, and the end of the first must not move the keyboard focus to the
// one still flying.
TEST_F(RoomFlyingTest, AFlightThatEndsLeavesTheCaretWhereTheWriterTypes) {
    enterRoom();
    settleOverlay();
    QWidget* host = OverlayManager::instance().host();
    ASSERT_TRUE(host);
    // A sibling of the overlays under the same host, like a page that lies below them.
    auto* page = new QLineEdit(host);
    page->setGeometry(10, 500, 200, 30);
    page->show();
    host->window()->show();
    // A widget gets the focus only in the active window, so this comes before setFocus().
    QApplication::setActiveWindow(host->window());
    ASSERT_TRUE(QTest::qWaitForWindowExposed(host->window()));
    page->setFocus();
    ASSERT_TRUE(QTest::qWaitFor([&] { return page->hasFocus(); }));

    sendChat(QStringLiteral("第一条"));
    clock.advance(1000);
    sendChat(QStringLiteral("第二条"));
    ASSERT_EQ(roomTags().size(), 2);
    // Brings the first comment exactly to the end of its flight, while the second, sent 1000 ms
    // later, still has that much to go.
    clock.advance(SpellingDanmakuItem::chatFlightMs - 1000);
    drain();
    settleOverlay();
    EXPECT_EQ(roomTags().size(), 1) << "the first has landed";
    EXPECT_TRUE(page->hasFocus()) << "the comment still flying does not take the caret";
    // The host would otherwise keep the field as its child after this test.
    delete page;
}
