/*
 * Checks what the sync button shows and does, for its desktop and editor types, by putting the
 * sync engine into a state and then reading the button's label, dot, tool tip and animation. A
 * button takes its state in two ways: it reads what the engine already holds when it is built, and
 * it follows the events fired afterwards. It also asks the server for its usn when built, after a
 * sign-in and after a finished sync, so tests that count or fake those replies must wait for each
 * request before moving on. Clicks are judged by the triggers a recording engine collects, by the
 * dialogs they open, or by requests reaching the test server.
 */
#include "pages/book/dialogs/conflict_chapter_list_dialog.h"
#include "pages/bookshelf/widgets/sync_handle_widget.h"
#include "pages/bookshelf/widgets/sync_progress_floating_widget.h"
#include "platform/lottie/lottie_animation.h"
#include "support/png_capture.h"
#include "sync_views_fixture.h"
#include "utils/theme_util.h"

#include <QFile>
#include <QTemporaryDir>

namespace {
// The button has no parent, so the returned pointer owns it and a test can end its life early with
// reset(). Without a callback it gets one that does nothing. Events are not pumped here, so the
// caller must pump or wait before reading anything that arrives later.
std::unique_ptr<SyncHandleWidget> button(int type, std::function<void(const SyncStateUpdateEvent&)> cb = {}) {
    auto b = std::make_unique<SyncHandleWidget>(type, cb ? cb : [](const SyncStateUpdateEvent&) {});
    b->show();
    return b;
}

// Pixels of the image close to the colour.
int pixelsNear(const QImage& image, QColor color, QRect area = {}) {
    // The area is in the image's own pixels. A null one means the whole image, and the
    // intersection keeps pixelColor() from being asked for a point outside. QRect's bottom() and
    // right() are the last pixels inside, hence the <= in both loops.
    const QRect r = area.isNull() ? image.rect() : area.intersected(image.rect());
    int n = 0;
    for (int y = r.top(); y <= r.bottom(); ++y) {
        for (int x = r.left(); x <= r.right(); ++x) {
            const QColor c = image.pixelColor(x, y);
            // Each channel may differ by up to 39, which lets smoothed edges count: for 0x33,
            // which is 51, the values 12 to 90 pass. The alpha limit leaves out pixels that are
            // mostly see-through.
            if (std::abs(c.red() - color.red()) < 40 && std::abs(c.green() - color.green()) < 40 &&
                std::abs(c.blue() - color.blue()) < 40 && c.alpha() > 200) {
                ++n;
            }
        }
    }
    return n;
}
} // namespace

// The rows fix the order in which states win: signed out, then conflict, then failure, then dirty.
// The first row sets all three flags and still expects the plain label without a dot; the second
// sets conflict and failure and expects the conflict.
TEST_F(SyncViewsTest, TheButtonShowsTheEnginesStateAndAClickDoesWhatTheStateAsks) {
    struct Row {
        const char* name;
        bool signedIn;
        bool conflict;
        bool failed;
        bool dirty;
        const char* label;
        // No value means the indicator must be fully transparent.
        std::optional<QColor> dot;
        bool opensConflictList;
        // No value means the click must not start a sync, as with a conflict, where it opens the
        // list instead.
        std::optional<SyncTriggerSource> trigger;
    } rows[] = {
        {"signed out", false, true, true, true, "云同步", std::nullopt, false, SyncTriggerSource::manual},
        {"conflicts win over a failure", true, true, true, false, "同步冲突", ThemeUtil::errorColor(), true, std::nullopt},
        {"last sync failed", true, false, true, true, "同步失败", ThemeUtil::errorColor(), false, SyncTriggerSource::retry},
        {"dirty", true, false, false, true, "云同步", QColor::fromRgba(SyncHandleWidget::blueDot), false,
         SyncTriggerSource::manual},
        {"in step", true, false, false, false, "云同步", std::nullopt, false, SyncTriggerSource::manual},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // The first row leaves the account signed out, so each row signs in anew before its flags
        // are set.
        Account::instance().setSignedIn(user(7), QStringLiteral("t7"));
        RecordingSync* sync = installRecording();
        // The state is set before a button exists, so the buttons below can only learn it from the
        // engine when they are built, not from a live event.
        sync->_fireEvent(event(r.failed ? SyncStatus::error : SyncStatus::finished, QStringLiteral("网络异常")));
        sync->setIsExistsConflict(r.conflict);
        sync->setIsExistsDirty(r.dirty);
        if (!r.signedIn) {
            signOut();
        }
        pump();
        for (int type : {SyncHandleWidget::desktopType, SyncHandleWidget::editorType}) {
            SCOPED_TRACE(type);
            // The click of the previous type may have left the conflict list or the failure dialog
            // open, and its trigger recorded; both would be taken for results of this type.
            OverlayManager::instance().reset();
            sync->triggers.clear();
            auto b = button(type);
            pump();
            EXPECT_EQ(b->syncStatusText(), QString::fromUtf8(r.label));
            EXPECT_EQ(b->accessibleName(), QString::fromUtf8(r.label));
            EXPECT_EQ(b->syncIndicatorColor().alpha() > 0, r.dot.has_value());
            if (r.dot) {
                EXPECT_EQ(b->syncIndicatorColor(), *r.dot);
            }
            b->click();
            pump();
            // The emptiness test must come first, since topDialog() is dereferenced right after
            // it.
            const bool listOpen = !openDialogs().isEmpty() &&
                                  qobject_cast<ConflictChapterListDialog*>(topDialog()->content()) != nullptr;
            EXPECT_EQ(listOpen, r.opensConflictList);
            // The editor, without a pill, shows the failure first (its own test follows).
            const bool showsFailure =
                type == SyncHandleWidget::editorType && r.trigger == SyncTriggerSource::retry;
            EXPECT_EQ(dialogTitles() == QStringList{"云同步失败"}, showsFailure);
            // For the failed row the desktop type records one retry at once, while the editor type
            // records nothing and shows its dialog. For the conflict row both types record
            // nothing.
            EXPECT_EQ(sync->triggers, r.trigger && !showsFailure ? QList<SyncTriggerSource>{*r.trigger}
                                                                 : QList<SyncTriggerSource>{});
        }
    }
    OverlayManager::instance().reset();
}

// The editor's button after a failure: the pill's text with the pill's retry where a plain
// retry may help; a failure it cannot mend is asked again by a new sync.
TEST_F(SyncViewsTest, TheEditorsButtonShowsTheFailureAsThePillDoes) {
    struct Row {
        const char* name;
        const char* message;
        // True where a click must open the dialog and wait for its confirm button; false where the
        // click itself must trigger the retry.
        bool asksFirst;
    } rows[] = {
        {"a server failure", "云端数据异常，本地内容未受影响，可稍后重试", true},
        {"a refused device", "当前设备已失效，请重新登录", false},
    };
    // The expected texts are read from a real pill that lives through both rows, so the button is
    // compared with what the pill says and not with a second copy of the wording.
    SyncProgressFloatingWidget pill(host.get());
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        OverlayManager::instance().reset();
        RecordingSync* sync = installRecording();
        sync->_fireEvent(event(SyncStatus::error, QString::fromUtf8(r.message)));
        pump();
        OverlayManager::instance().reset(); // the pill's own alert of a failure that needs the writer
        // Built after the failure was fired, so its text and tip must come from the state the
        // engine kept.
        auto b = button(SyncHandleWidget::editorType);
        pump();
        EXPECT_EQ(b->syncStatusText(), QStringLiteral("同步失败"));
        EXPECT_EQ(b->syncFailureText(), pill.detail());
        EXPECT_EQ(b->toolTip(), pill.detail());
        EXPECT_EQ(pill.canRetry(), r.asksFirst);
        b->click();
        pump();
        if (!r.asksFirst) {
            EXPECT_TRUE(openDialogs().isEmpty());
            EXPECT_EQ(sync->triggers, QList<SyncTriggerSource>{SyncTriggerSource::retry});
            continue;
        }
        // An assertion that ends the test, because the message and button checks below need an
        // open dialog.
        ASSERT_EQ(dialogTitles(), QStringList{"云同步失败"});
        EXPECT_EQ(topMessage(), pill.detail());
        EXPECT_EQ(topButtons(), (QStringList{"取消", "重试"}));
        // Opening the dialog must not start anything; the single retry appears only after the
        // confirm button is clicked.
        EXPECT_TRUE(sync->triggers.isEmpty());
        ASSERT_TRUE(clickTopButton("confirmButton"));
        EXPECT_EQ(sync->triggers, QList<SyncTriggerSource>{SyncTriggerSource::retry});
    }
    // A finished sync clears it.
    engine->_fireEvent(event(SyncStatus::finished));
    pump();
    auto b = button(SyncHandleWidget::editorType);
    EXPECT_TRUE(b->syncFailureText().isEmpty());
    EXPECT_TRUE(b->toolTip().isEmpty());
    OverlayManager::instance().reset();
}

// A sign-in that expired during a sync started from the editor: a click asks the server
// again, and after signing in again a click syncs.
TEST_F(SyncViewsTest, TheEditorsButtonSyncsAgainAfterAnExpiredSignIn) {
    // Counts all state requests in the server's log, the button's own looks as well as those of a
    // sync, so each use below compares with a count taken just before.
    auto stateRequests = [&] { return server->requestsTo(QStringLiteral("/app/sync/state")).size(); };
    auto b = button(SyncHandleWidget::editorType);
    // The fault may only be added once this first look has gone out; otherwise the look could use
    // up one of the two 401 replies meant for the two clicks below.
    ASSERT_TRUE(waitFor([&] { return stateRequests() >= 1; })); // the button's own look at the server
    server->addFault("/app/sync/state",
                     SyncTestServer::Fault::reply(Json{{"status", 401}, {"message", "token expired"}}), 2);
    // A sync has ended when the newest event is neither started nor syncing. The emptiness test
    // guards back() while no event has come yet.
    auto ended = [&] {
        return !events.empty() && events.back().status != SyncStatus::started &&
               events.back().status != SyncStatus::syncing;
    };
    auto clickAndWait = [&] {
        // Must come before the click: the ending of the previous sync would otherwise satisfy the
        // wait at once.
        events.clear();
        const qsizetype before = stateRequests();
        b->click();
        EXPECT_TRUE(waitFor(ended));
        // Shows that the click reached the server again and did not just repeat the failure
        // already known.
        EXPECT_GT(stateRequests(), before);
        EXPECT_TRUE(openDialogs().isEmpty());
    };
    clickAndWait();
    ASSERT_EQ(events.back().status, SyncStatus::error);
    EXPECT_EQ(b->syncStatusText(), QStringLiteral("同步失败"));
    clickAndWait();
    EXPECT_EQ(events.back().status, SyncStatus::error);

    // Signing in makes the button look at the server by itself. Waiting for that request first
    // keeps it from being counted as the one the next click must cause.
    const qsizetype beforeSignIn = stateRequests();
    Account::instance().setSignedIn(user(7), QStringLiteral("t7-again"));
    eventBus().fire(LoginSuccessEvent());
    ASSERT_TRUE(waitFor([&] { return stateRequests() > beforeSignIn; })); // the look after signing in
    clickAndWait();
    EXPECT_EQ(events.back().status, SyncStatus::finished);
    EXPECT_EQ(b->syncStatusText(), QStringLiteral("云同步"));
    OverlayManager::instance().reset();
}

// While a sync runs the editor's button tells in its tool tip what the pill tells on the
// bookshelf: what it does and how far it is.
TEST_F(SyncViewsTest, TheEditorsButtonShowsTheProgressOfARunningSyncAsItsTip) {
    // With the recording engine in place the progress comes from the events fired here alone.
    installRecording();
    auto editor = button(SyncHandleWidget::editorType);
    auto shelf = button(SyncHandleWidget::desktopType);
    SyncStateUpdateEvent started(QString(), SyncStatus::started);
    started.syncProgressCurrent = 0;
    started.syncProgressTotal = 1530;
    fire(started);
    EXPECT_EQ(editor->toolTip(), QStringLiteral("云同步中\n当前进度：0/1530"));
    SyncStateUpdateEvent step(QString(), SyncStatus::syncing);
    step.syncDataDirection = SyncDataDirection::push;
    QStringList ids;
    // The step event carries no count of its own: its 219 ids are added to the 0 of the start
    // event, and the total of 1530 is kept from there, giving 219/1530. The push direction selects
    // the upload wording.
    for (int i = 0; i < 219; ++i) {
        ids << QString::number(i);
    }
    step.syncDataIdList = ids;
    fire(step);
    EXPECT_EQ(editor->toolTip(), QStringLiteral("上传本地数据\n当前进度：219/1530"));
    EXPECT_EQ(editor->syncProgressText(), editor->toolTip());
    EXPECT_TRUE(shelf->toolTip().isEmpty()); // the pill tells it there
    fire(event(SyncStatus::finished));
    EXPECT_TRUE(editor->toolTip().isEmpty());
}

TEST_F(SyncViewsTest, AServerAheadOfTheLocalUsnShowsABlueDotUntilAFinishedSyncFindsThemLevel) {
    // The local number 3 is behind the server's 5. Nothing is dirty, so the blue dot can only come
    // from this comparison.
    setLastSyncUsn(3);
    answerState(5);
    auto b = button(SyncHandleWidget::desktopType);
    ASSERT_TRUE(waitFor([&] { return b->isServerAhead(); }));
    EXPECT_FALSE(engine->isExistsDirty());
    EXPECT_EQ(b->syncIndicatorColor(), QColor::fromRgba(SyncHandleWidget::blueDot));

    // After a finished sync the button asks again; the numbers are level now.
    setLastSyncUsn(5);
    answerState(5);
    // The count is taken before the event is fired. The first wait below sees the new request go
    // out, the second sees its reply handled; checking the dot after the first alone could still
    // meet the old state.
    const int asked = int(server->requestsTo("/app/sync/state").size());
    fire(event(SyncStatus::finished));
    ASSERT_TRUE(waitFor([&] { return server->requestsTo("/app/sync/state").size() > asked; }));
    ASSERT_TRUE(waitFor([&] { return !b->isServerAhead(); }));
    EXPECT_EQ(b->syncIndicatorColor().alpha(), 0);
}

TEST_F(SyncViewsTest, ARefusedOrUnreadableUsnReplyShowsNoDot) {
    setLastSyncUsn(3);
    // The business failure carries 5 as its data, which is ahead of the local 3, so accepting the
    // number without looking at the status would keep the dot. The last row has a good status but
    // gives the number as text.
    struct Row {
        const char* name;
        Json body;
        int httpStatus;
    } rows[] = {
        {"business failure", Json{{"status", 500}, {"message", "服务器繁忙"}, {"data", 5}}, 200},
        {"http failure", Json{{"status", 502}}, 502},
        {"text number", Json{{"status", 200}, {"data", "5"}}, 200},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // A good answer first: the refused one must clear the dot it shows, which tells when
        // that reply has been handled.
        answerState(5);
        auto b = button(SyncHandleWidget::desktopType);
        ASSERT_TRUE(waitFor([&] { return b->isServerAhead(); }));
        // The good answer's request is already logged; clearing it lets a size of 1 below mean the
        // request that gets the fault.
        server->clearLog();
        server->addFault("/app/sync/state", SyncTestServer::Fault{r.httpStatus, r.body, false});
        fire(event(SyncStatus::finished));
        ASSERT_TRUE(waitFor([&] { return server->requestsTo("/app/sync/state").size() == 1; }));
        EXPECT_TRUE(waitFor([&] { return !b->isServerAhead(); }, 20'000));
        EXPECT_EQ(b->syncIndicatorColor().alpha(), 0);
    }
}

TEST_F(SyncViewsTest, AUsnReplyAfterTheButtonIsGoneIsDropped) {
    setLastSyncUsn(3);
    // One reply of 5 for each of the two buttons.
    answerState(5, 2);
    ReplyHold state;
    // The hold must be in place before the first button is built, because building it sends the
    // request.
    server->holdReplies("/app/sync/state", state);
    auto gone = button(SyncHandleWidget::desktopType);
    // Waiting for the first request before building the second button fixes the order of the two,
    // on which the check at the end depends.
    ASSERT_TRUE(state.waitUntilWaiting(1));
    auto kept = button(SyncHandleWidget::desktopType);
    ASSERT_TRUE(state.waitUntilWaiting(2));
    // Destroyed while its request is still held, so the reply can only arrive after the button is
    // gone.
    gone.reset();
    state.release();
    // The replies come in the order asked: once the kept button has its answer, the gone one's
    // reply has arrived and was dropped without touching it.
    ASSERT_TRUE(waitFor([&] { return kept->isServerAhead(); }));
    EXPECT_EQ(kept->syncIndicatorColor(), QColor::fromRgba(SyncHandleWidget::blueDot));
}

TEST_F(SyncViewsTest, TheIconAnimatesFromTheFirstStartEvenBeforeItsFileHasLoaded) {
    struct Row {
        const char* name;
        QList<SyncStatus> beforeLoad;
        bool running;
    } rows[] = {
        {"started", {SyncStatus::started}, true},
        {"started then finished", {SyncStatus::started, SyncStatus::finished}, false},
        {"started then error", {SyncStatus::started, SyncStatus::error}, false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // A parsed animation is shared between requests; forgetting it makes each row load the
        // file again. The hold has to be set before the button is built, or the animation could
        // arrive before the events are fired.
        LottieAnimation::forgetAll();
        LottieAnimation::setHeldForTesting(true);
        auto b = button(SyncHandleWidget::desktopType);
        for (SyncStatus s : r.beforeLoad) {
            fire(event(s));
        }
        // Two different things: isAnimating() tells whether the button wants to animate,
        // isAnimationRunning() whether something really plays. After a start without a loaded file
        // the first is true and the second false.
        EXPECT_EQ(b->isAnimating(), r.running);
        EXPECT_FALSE(b->isAnimationRunning());
        // The parse finishes on its worker; the hold keeps it from the button until released.
        ASSERT_TRUE(waitFor([] { return LottieAnimation::heldCountForTesting() > 0; }));
        EXPECT_FALSE(b->isAnimationLoaded());
        LottieAnimation::setHeldForTesting(false);
        ASSERT_TRUE(waitFor([&] { return b->isAnimationLoaded(); }));
        // On loading, the button must follow its latest state: it plays after a lone start, and
        // stays still if the sync finished or failed meanwhile.
        EXPECT_EQ(b->isAnimationRunning(), r.running);
    }
}

TEST_F(SyncViewsTest, SigningOutDuringASyncStopsTheIconAndRemovesTheDot) {
    engine->setIsExistsDirty(true);
    auto b = button(SyncHandleWidget::editorType);
    // Loaded first, so that the start event sets the icon running at once and the check needs no
    // wait.
    ASSERT_TRUE(waitFor([&] { return b->isAnimationLoaded(); }));
    fire(event(SyncStatus::started));
    EXPECT_TRUE(b->isAnimationRunning());
    EXPECT_EQ(b->syncIndicatorColor(), QColor::fromRgba(SyncHandleWidget::blueDot));
    // The test fires no finished or error event, so the sign-out itself has to stop the icon. It
    // must also hide the dot that the dirty data gave.
    signOut();
    EXPECT_FALSE(b->isAnimating());
    EXPECT_FALSE(b->isAnimationRunning());
    EXPECT_EQ(b->syncIndicatorColor().alpha(), 0);
}

TEST_F(SyncViewsTest, TheHostSeesEveryEventFirstAndAnOtherTypeDrawsNothing) {
    RecordingSync* sync = installRecording();
    QList<SyncStatus> seen;
    // Starts as true so that the false expected later proves the callback wrote it.
    bool animatingWhenSeen = true;
    // The callback is handed over before the button exists, so it reaches the button through this
    // pointer. It is set right after building; an event delivered before that would dereference
    // null.
    SyncHandleWidget* raw = nullptr;
    auto b = button(3, [&](const SyncStateUpdateEvent& e) {
        seen << e.status;
        animatingWhenSeen = raw->isAnimating();
    });
    raw = b.get();
    EXPECT_EQ(b->size(), QSize(0, 0));
    fire(event(SyncStatus::started));
    EXPECT_EQ(seen, QList<SyncStatus>{SyncStatus::started});
    EXPECT_FALSE(animatingWhenSeen); // the callback ran before the button reacted
    // Both ways of clicking are tried, the button's own click() and the fixture's helper; neither
    // may trigger a sync or open a dialog.
    b->click();
    click(b.get());
    pump();
    EXPECT_TRUE(sync->triggers.isEmpty());
    EXPECT_TRUE(openDialogs().isEmpty());
}

TEST_F(SyncViewsTest, ADamagedOrMissingAnimationFileGivesNothingToPlay) {
    QTemporaryDir dir;
    const QString damaged = dir.filePath("damaged.json");
    QFile f(damaged);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // Starts as proper JSON but breaks off inside the layers array. The file is closed before it
    // is requested, so that the text is on disk when the loader reads it.
    f.write("{\"v\":\"5.7\",\"fr\":60,\"layers\":[{\"ty\":4,");
    f.close();
    for (const QString& path : {damaged, dir.filePath("missing.json")}) {
        SCOPED_TRACE(path.toStdString());
        // A failed load answers with null, which is also the starting value of the pointer; this
        // flag tells an answer from none.
        bool called = false;
        std::shared_ptr<LottieAnimation> got;
        QObject context;
        LottieAnimation::request(path, &context, [&](std::shared_ptr<LottieAnimation> a) {
            called = true;
            got = std::move(a);
        });
        ASSERT_TRUE(waitFor([&] { return called; }));
        EXPECT_EQ(got, nullptr);
    }
    // The shipped file: one second of 60 frames, parsed once and shared.
    std::shared_ptr<LottieAnimation> first;
    std::shared_ptr<LottieAnimation> second;
    QObject context;
    // The second request is made without waiting for the first. Both must still receive the same
    // object, which the pointer comparison below checks.
    LottieAnimation::request(QStringLiteral(":/assets/anim/sync.json"), &context,
                             [&](std::shared_ptr<LottieAnimation> a) { first = std::move(a); });
    LottieAnimation::request(QStringLiteral(":/assets/anim/sync.json"), &context,
                             [&](std::shared_ptr<LottieAnimation> a) { second = std::move(a); });
    ASSERT_TRUE(waitFor([&] { return first && second; }));
    EXPECT_EQ(first, second);
    EXPECT_EQ(first->durationMs(), 1000);
    const QImage frame = first->frameAt(0.25, QSize(32, 32));
    // The frame is not compared picture by picture: more than 20 dark grey pixels are enough to
    // show that something was drawn.
    EXPECT_GT(pixelsNear(frame, QColor(0x33, 0x33, 0x33)), 20);
}

TEST_F(SyncViewsTest, BothFormsDrawTheirDotAndAFailureInRed) {
    for (bool dark : {false, true}) {
        // The theme is shared by all widgets, so it is set before the colours are read and the
        // button is built, and put back to light after the loops.
        ThemeUtil::setDarkModeForTesting(dark);
        for (int type : {SyncHandleWidget::desktopType, SyncHandleWidget::editorType}) {
            SCOPED_TRACE(type);
            const QString form = type == SyncHandleWidget::desktopType ? "desktop" : "editor";
            struct State {
                const char* name;
                bool failed;
                bool conflict;
                bool dirty;
            } states[] = {{"in_step", false, false, false},
                          {"dirty", false, false, true},
                          {"failed", true, false, false},
                          {"conflict", false, true, false}};
            for (const State& s : states) {
                SCOPED_TRACE(s.name);
                engine->_fireEvent(event(s.failed ? SyncStatus::error : SyncStatus::finished));
                engine->setIsExistsConflict(s.conflict);
                engine->setIsExistsDirty(s.dirty);
                pump();
                QWidget frame;
                frame.setAutoFillBackground(true);
                QPalette pal = frame.palette();
                pal.setColor(QPalette::Window, ThemeUtil::containerColor());
                frame.setPalette(pal);
                // The frame is the parent and deletes the button when it goes out of scope at the
                // end of each state.
                auto* b = new SyncHandleWidget(type, [](const SyncStateUpdateEvent&) {}, {}, &frame);
                // A margin of 8 on each side, which is the 16 added to the frame's size; the dot
                // positions below start from this same 8.
                b->move(8, 8);
                frame.resize(b->width() + 16, b->height() + 16);
                frame.show();
                // The picture is taken only with the icon loaded, so that it shows the complete
                // button.
                ASSERT_TRUE(waitFor([&] { return b->isAnimationLoaded(); }));
                const QImage shot = tvlo::test::capturePng(
                    &frame, QStringLiteral("sync_button_%1_%2_%3").arg(form, s.name, dark ? "dark" : "light"));
                const qreal dpr = shot.devicePixelRatio();
                // The dot is looked for in a 6 by 6 square centred on the top right corner of a 16
                // wide icon. On the desktop form the icon starts 6 in, so x is 8 + 6 + 16 - 3 =
                // 27, and it is centred in height. On the editor form it is centred in width and
                // starts 4 down, so y is 8 + 4 - 3 = 9.
                const QRect dotArea = QRect(QPoint(8 + 6 + 16 - 3, 8 + (b->height() - 16) / 2 - 3), QSize(6, 6));
                const QRect editorDot = QRect(QPoint(8 + (b->width() - 16) / 2 + 16 - 3, 8 + 4 - 3), QSize(6, 6));
                const QRect area = type == SyncHandleWidget::desktopType ? dotArea : editorDot;
                // The areas are in widget units but the picture is in device pixels: at a ratio of
                // 2 the left edge 27 becomes 54 and the side 6 becomes 12.
                const QRect scaled(area.topLeft() * dpr, area.size() * dpr);
                const bool red = s.failed || s.conflict;
                // Each colour is also checked for absence: blue may show only when dirty, red only
                // after a failure or with a conflict.
                EXPECT_EQ(pixelsNear(shot, QColor::fromRgba(SyncHandleWidget::blueDot), scaled) > 0, s.dirty);
                EXPECT_EQ(pixelsNear(shot, ThemeUtil::errorColor(), scaled) > 0, red);
                // The red label and its underline.
                EXPECT_EQ(pixelsNear(shot, ThemeUtil::errorColor()) > 30, red);
            }
        }
    }
    ThemeUtil::setDarkModeForTesting(false);
}
