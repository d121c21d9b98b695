// The live room's views against the room server on 127.0.0.1: the seats and the race bar,
// the chat composer, the member card and its removal, the ranking and the records, the quick
// message and the room settings.
#include "live_room_fixture.h"

#include "pages/spelling/dialogs/spelling_member_profile_dialog.h"
#include "pages/spelling/logics/room_chat_scroll_controller.h"
#include "pages/spelling/dialogs/spelling_quick_message_dialog.h"
#include "pages/spelling/dialogs/spelling_record_dialog.h"
#include "pages/spelling/dialogs/spelling_setting_dialog.h"
#include "pages/spelling/spelling_rank_dialog.h"
#include "pages/spelling/spelling_room_body.h"
#include "pages/spelling/spelling_room_dialog.h"
#include "pages/spelling/utils/spelling_display_setting_util.h"
#include "pages/spelling/widgets/spelling_chat_composer.h"
#include "utils/time_util.h"
#include "widget/custom_switch.h"
#include "widget/desktop_text_context_menu.h"
#include "widget/mouse_hover.h"
#include "widget/user_decoration_views.h"

#include <QAbstractScrollArea>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <QAbstractTextDocumentLayout>
#include <QTextBlock>
#include <QTextEdit>

using live_room_test::member;
using live_room_test::room;
using rooms_test::envelope;
using rooms_test::kRoom;
using rooms_test::kUser;

// Adds helpers that open the room dialog and read it through the names and texts of its shown
// widgets, so the tests check what a user would see.
class LiveRoomViewsTest : public LiveRoomTest {
protected:
    // Signed in with the room joined here; the server answers the room reads with it.
    void enter(const Json& reply) {
        // The server's copy is set before the room is joined, so that a read started by joining is
        // already answered with the same room.
        signIn();
        setServerRoom(reply);
        joinRoom(reply);
    }
    // Returns null when the body is not shown, so callers assert on it before use. Settling first
    // lets the dialog finish opening.
    SpellingRoomBody* openRoom() {
        SpellingRoomDialog::show(*logic);
        settle();
        return shown<SpellingRoomBody>(QStringLiteral("spellingRoomBody"));
    }
    // Collects the buttons in the fixed order urge, prepare, start, whatever their places on
    // screen. Expected lists have to follow that order.
    QStringList barButtons() {
        QStringList out;
        for (const char* name : {"urgeButton", "prepareButton", "startButton"}) {
            for (MouseHover* b : findAll<MouseHover>(QString::fromLatin1(name))) {
                out << b->accessibleName();
            }
        }
        return out;
    }
    QString statusText() {
        const QStringList shown = labelTexts(QStringLiteral("roomStatusText"));
        // No label and an empty label both give an empty text; a test that expects emptiness
        // accepts either.
        return shown.isEmpty() ? QString() : shown.front();
    }
};

// Goes through a waiting room with free seats and then a running one, taking pictures of both and
// checking seats, tags and the expand control in between.
TEST_F(LiveRoomViewsTest, TheGridShowsEveryTagInBothThemes) {
    const qint64 now = clock.nowMs();
    enter(room(Json{{"createdAt", TimeUtil::format(now - 25 * 60'000).toStdString()}, {"maxUserCount", 7}},
               {member(kUser, "2", 1), member(7, "2", 2), member(8, "1", 3)}));
    captureToTmp(QStringLiteral("live_room_waiting"), [&] { openRoom(); });
    // Seven seats: two rows, one shown until expanded; an empty seat copies the invitation.
    SpellingRoomBody* body = openRoom();
    ASSERT_NE(body, nullptr);
    // Seven seats less three members. The grid is still collapsed, but the seats in the clipped
    // second row are not hidden and count as well.
    EXPECT_EQ(findAll<QWidget>(QStringLiteral("emptySeat")).size(), 4);
    auto* grid = shown<QWidget>(QStringLiteral("seatGrid"));
    ASSERT_NE(grid, nullptr);
    const double row = SpellingRoomBody::rowHeight(grid->width());
    // One row of five seats. Widget heights are whole pixels while the row height is fractional,
    // hence the tolerance of 1.
    EXPECT_NEAR(grid->height(), row, 1);
    EXPECT_EQ(labelTexts(QStringLiteral("seatExpand")), (QStringList{"下拉 ▾"}));
    tap(QStringLiteral("seatExpandControl"));
    EXPECT_TRUE(body->isUserListExpanded());
    EXPECT_EQ(labelTexts(QStringLiteral("seatExpand")), (QStringList{"收起 ▴"}));
    // The expected height comes from the same function as the layout, with the real height of the
    // list area: seven seats ask for two rows, unless the free height allows less.
    EXPECT_NEAR(shown<QWidget>(QStringLiteral("seatGrid"))->height(),
                SpellingRoomBody::gridHeight(grid->width(), shown(QStringLiteral("roomListArea"))->height(), 7, true), 1);
    tap(QStringLiteral("emptySeatCircle"));
    EXPECT_TRUE(toasted(QStringLiteral("已拷贝邀请链接")));
    OverlayManager::instance().reset();
    // Running: writing and abandoned members, no empty seats, an empty bar.
    joinRoom(room(Json{{"status", "2"}}, {member(kUser, "3", 1), member(7, "3", 2), member(8, "6", 3), member(9, "4", 4)}));
    captureToTmp(QStringLiteral("live_room_running"), [&] { openRoom(); });

    openRoom();
    // Four members were joined, but user 9 has finished and has no seat.
    EXPECT_EQ(findAll<QWidget>(QStringLiteral("seat")).size(), 3);
    EXPECT_TRUE(findAll<QWidget>(QStringLiteral("emptySeat")).isEmpty());
    // The tags come in seat order. The owner is writing too, but is marked as the owner.
    EXPECT_EQ(labelTexts(QStringLiteral("seatTag")), (QStringList{"房主", "拼字中", "已弃权"}));
    EXPECT_TRUE(barButtons().isEmpty());
    EXPECT_TRUE(statusText().isEmpty());
}

// The buttons depend on whether the user owns the room and is ready. The owner sees the start
// button even while too few are present; a ready member can urge the owner or withdraw.
TEST_F(LiveRoomViewsTest, TheBarOffersWhatTheUsersPartAllows) {
    struct Case {
        const char* what;
        qint64 owner;
        std::vector<Json> members;
        QStringList buttons;
        const char* text;
    };
    const std::vector<Case> cases = {
        {"owner alone in five seats", kUser, {member(kUser, "2", 1)}, {"开始拼字"}, "当前房间人数不足"},
        {"member not ready", 7, {member(7, "2", 1), member(kUser, "1", 2)}, {"准备"}, "有1人未准备"},
        {"member ready", 7, {member(7, "2", 1), member(kUser, "2", 2)}, {"催促房主", "取消"},
         "所有人均已准备，等待房主开启拼字"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Closes the dialog of the pass before, whose buttons would otherwise be collected
        // together with the new ones.
        OverlayManager::instance().reset();
        enter(room(Json{}, c.members, c.owner));
        openRoom();
        EXPECT_EQ(barButtons(), c.buttons);
        EXPECT_EQ(statusText(), QString::fromUtf8(c.text));
    }
    // An inactive start sends nothing.
    enter(room(Json{}, {member(kUser, "2", 1)}));
    OverlayManager::instance().reset();
    openRoom();
    tap(QStringLiteral("startButton"));
    // Gives a request that was wrongly sent the time to reach the server before the empty list is
    // taken as proof.
    quiesce();
    EXPECT_TRUE(requestsTo("/app/room/start").isEmpty());
}

// Holds the first answer back so that a second tap falls into the running request, then lets the
// next request fail. A success is followed by one read of the room, a failure by none.
TEST_F(LiveRoomViewsTest, PrepareSendsOnceAndRefreshesOnlyAfterSuccess) {
    enter(room(Json{}, {member(7, "2", 1), member(kUser, "1", 2)}, 7));
    SpellingRoomBody* body = openRoom();
    ASSERT_NE(body, nullptr);
    // Opening the room may read it already, so later counts are compared with this number instead
    // of zero.
    const int reads = static_cast<int>(requestsTo("/app/room/info").size());
    // The server now has the user ready: the refreshed room turns the button into "取消".
    setServerRoom(room(Json{}, {member(7, "2", 1), member(kUser, "2", 2)}, 7));
    ReplyHold prepareHeld;
    // With the answer held, the first request is certain to be still running when the second tap
    // comes.
    queueReply("/app/room/prepare", live_room_test::held(PeerResponse::json(envelope(nullptr)), prepareHeld));
    tap(QStringLiteral("prepareButton"));
    tap(QStringLiteral("prepareButton")); // while the first runs
    ASSERT_TRUE(prepareHeld.releaseWhenWaiting());
    // The new label comes from the refreshed room, so waiting for it also waits for the read that
    // follows the success.
    ASSERT_TRUE(waitUntil([&] { return barButtons().contains(QStringLiteral("取消")); }));
    const QList<RecordedRequest> prepares = requestsTo("/app/room/prepare");
    // One request for two taps: the second was ignored while the first ran, and was not queued for
    // later either.
    ASSERT_EQ(prepares.size(), 1);
    EXPECT_EQ(prepares[0].json(),
              (Json{{"roomId", kRoom}, {"deviceUuid", rooms_test::kDevice.toStdString()}, {"isPrepared", true}}));
    EXPECT_EQ(requestsTo("/app/room/info").size(), reads + 1);

    queueReply("/app/room/prepare", PeerResponse::json(envelope(nullptr, 500)));
    // The button now reads "取消", so this tap asks for the opposite, as the isPrepared of false
    // below shows.
    tap(QStringLiteral("prepareButton"));
    EXPECT_TRUE(toasted(QStringLiteral("服务器开小差了")));
    quiesce();
    EXPECT_EQ(requestsTo("/app/room/prepare").back().json()["isPrepared"], false);
    // Still one read more than at the start: the failed change must not refresh the room.
    EXPECT_EQ(requestsTo("/app/room/info").size(), reads + 1);
    // The flag has to be reset after a failure too, or the button would stay blocked.
    EXPECT_FALSE(body->isSwitchingPrepare());
}

// The field is emptied once the message was accepted for sending. Blank text and a missing
// connection leave it alone, so the user does not lose what was typed.
TEST_F(LiveRoomViewsTest, TheComposerClearsOnlyWhatWasSent) {
    peer().setHandler(WebSocketTestPeer::standardHandler());
    enter(room(Json{}, {member(kUser, "1", 1)}));
    SpellingRoomBody* body = openRoom();
    ASSERT_NE(body, nullptr);
    SpellingChatComposer* composer = body->composer();
    composer->field()->setPlainText(QStringLiteral("   "));
    EXPECT_FALSE(composer->canSend());
    composer->submit();
    // The composer stops at blank text without a word, whereas the controller's own send would
    // show a toast.
    EXPECT_TRUE(live_room_test::toasts().isEmpty());

    // Not connected yet: the text stays and a connection starts.
    composer->field()->setPlainText(QStringLiteral(" 早上好 "));
    composer->submit();
    // The text is kept with its outer spaces; trimming applies to the message sent, not to the
    // field.
    EXPECT_EQ(composer->field()->toPlainText(), QStringLiteral(" 早上好 "));
    EXPECT_TRUE(toasted(QStringLiteral("正在连接房间，请稍后再试")));
    ASSERT_TRUE(SocketTest::settle([] { return socket().loggedIn(); }));
    QTest::keyClick(composer->field(), Qt::Key_Return);
    // Checked before the message is seen at the peer: clearing does not wait for the server.
    EXPECT_TRUE(composer->field()->toPlainText().isEmpty());
    ASSERT_TRUE(SocketTest::settle([] { return !bodiesOf(SpellingLogic::commandSendChat).isEmpty(); }));
    EXPECT_EQ(bodiesOf(SpellingLogic::commandSendChat)[0]["content"], "早上好");
    // After a send the chat follows its end again, so the user's own message comes into view when
    // it is relayed.
    EXPECT_TRUE(body->scrollController()->state().following);
}

// Compares the distance between neighbouring blocks with the natural height of their lines, for
// text that entered the field in three ways.
TEST_F(LiveRoomViewsTest, TheComposersLinesAreLaidOutAtOnePointFourTheirHeight) {
    enter(room(Json{}, {member(kUser, "1", 1)}));
    SpellingRoomBody* body = openRoom();
    ASSERT_NE(body, nullptr);
    QTextEdit* field = body->composer()->field();
    // Set as a whole, typed after, and pasted: every line 1.4 times the font's height apart.
    field->setPlainText(QStringLiteral("一\n二"));
    field->moveCursor(QTextCursor::End);
    // Return alone would send the message; with Shift it breaks the line. The break may stay
    // inside the block as a second line, so the check below multiplies by the number of lines.
    QTest::keyClick(field, Qt::Key_Return, Qt::ShiftModifier);
    field->insertPlainText(QStringLiteral("三\n四"));
    // Lets work that was posted after the edits run before the layout is measured.
    QCoreApplication::processEvents();
    // Lines follow each other at 1.4 times their natural height.
    QAbstractTextDocumentLayout* layout = field->document()->documentLayout();
    int blocks = 0;
    // Stops before the last block, since the distance needs a following block to measure to.
    for (QTextBlock b = field->document()->begin(); b.next().isValid(); b = b.next(), ++blocks) {
        // A block without lines has no first line to take the height from.
        ASSERT_GT(b.layout()->lineCount(), 0);
        const qreal natural = b.layout()->lineAt(0).height();
        const qreal pitch = layout->blockBoundingRect(b.next()).top() - layout->blockBoundingRect(b).top();
        EXPECT_NEAR(pitch, b.layout()->lineCount() * natural * 1.4, 1.5) << blocks;
    }
    // Guards against a loop that compared nothing. At least two distances are there, whether the
    // Shift+Return opened a block or not.
    EXPECT_GE(blocks, 2);
}

// Needs a shown and active window, because Qt gives the focus only there. It first uses the menu
// by mouse, then checks which presses leave the caret in the field and which take it away.
TEST_F(LiveRoomViewsTest, TheComposerHasTheTextMenuAndLosesTheCaretToAnOutsidePress) {
    enter(room(Json{}, {member(kUser, "1", 1)}));
    SpellingRoomBody* body = openRoom();
    ASSERT_NE(body, nullptr);
    window->show();
    QApplication::setActiveWindow(window.get());
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    QTextEdit* field = body->composer()->field();
    field->setPlainText(QStringLiteral("今天写了三千字"));
    field->setFocus();
    ASSERT_TRUE(waitUntil([&] { return field->hasFocus(); }));

    // The desktop text menu: with a selection and the clipboard filled, every entry.
    QApplication::clipboard()->setText(QStringLiteral("加油"));
    QTextCursor cursor = field->textCursor();
    cursor.setPosition(0);
    cursor.setPosition(2, QTextCursor::KeepAnchor);
    // Selects the first two characters, so that cut and copy are offered and the paste later
    // replaces exactly these.
    field->setTextCursor(cursor);
    const QPoint at = field->viewport()->rect().center();
    QContextMenuEvent right(QContextMenuEvent::Mouse, at, field->viewport()->mapToGlobal(at));
    // Sent to the viewport, which is the widget that receives mouse and context events in a scroll
    // area such as QTextEdit.
    QApplication::sendEvent(field->viewport(), &right);
    DesktopTextContextMenu* menu = DesktopEditableTextContextMenu::openMenu(field);
    ASSERT_TRUE(menu);
    using K = ContextMenuButtonItem::Kind;
    QList<K> kinds;
    for (const ContextMenuButtonItem& i : menu->items()) {
        kinds.append(i.kind);
    }
    // The order matters, as the click below picks the row by its index: 2 is paste.
    EXPECT_EQ(kinds, (QList<K>{K::cut, K::copy, K::paste, K::selectAll}));
    // A press on the menu is not outside the field.
    QTest::mouseClick(menu, Qt::LeftButton, {}, menu->rowRect(2).center());
    // The two selected characters gave way to the clipboard's text and the rest stayed, so the
    // selection outlived the opening of the menu.
    EXPECT_EQ(field->toPlainText(), QStringLiteral("加油写了三千字"));
    EXPECT_TRUE(field->hasFocus());

    // Read-only actions only on an empty field without a clipboard.
    field->clear();
    QApplication::clipboard()->clear();
    // No text to select or copy and nothing to paste leaves no entry at all.
    EXPECT_TRUE(DesktopEditableTextContextMenu::standardItems(field).isEmpty());
    field->setPlainText(QStringLiteral("再来"));

    // The send control keeps the caret; a press anywhere else takes it.
    QTest::mousePress(field->viewport(), Qt::LeftButton, {}, QPoint(5, 5));
    QTest::mouseRelease(field->viewport(), Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_TRUE(field->hasFocus());
    QWidget* chat = shown(QStringLiteral("chatScroll"));
    ASSERT_NE(chat, nullptr);
    // Even where nothing around would take the focus on a press, the field lets go of it.
    for (OverlayEntry* e : OverlayManager::instance().dialogs()) {
        // Without this an overlay could take the focus by itself on the press, and the test would
        // pass even if the field did nothing.
        e->setFocusPolicy(Qt::NoFocus);
    }
    QTest::mouseClick(static_cast<QAbstractScrollArea*>(chat)->viewport(), Qt::LeftButton, {}, QPoint(20, 20));
    EXPECT_FALSE(field->hasFocus());
    EXPECT_EQ(field->toPlainText(), QStringLiteral("再来")) << "the text stays";
}

// The user's seat is given up while the dialog is open. The next send notices it, leaves the room
// and thereby closes the view.
TEST_F(LiveRoomViewsTest, TheRoomViewClosesWhenTheRoomEndsUnderIt) {
    enter(room(Json{{"status", "2"}}, {member(kUser, "3", 1), member(7, "3", 2)}));
    openRoom();
    ASSERT_TRUE(isOpen(QString::fromLatin1(SpellingRoomDialog::tag)));
    EXPECT_TRUE(logic->isRoomViewOpen());
    // Joins the same room with the user's own status changed from "3" to "6", as a later reply
    // from the server would show it.
    joinRoom(room(Json{{"status", "2"}}, {member(kUser, "6", 1), member(7, "3", 2)}));
    EXPECT_FALSE(logic->sendRoomMessage(QStringLiteral("hi")));
    settle();
    EXPECT_FALSE(isOpen(QString::fromLatin1(SpellingRoomDialog::tag)));
    EXPECT_FALSE(logic->isRoomViewOpen());
    EXPECT_TRUE(toasted(QStringLiteral("房间已结束拼字")));
}

// ---- the member card ----

class MemberProfileTest : public LiveRoomViewsTest {
protected:
    // The signed-in user owns the room and is ready, with user 7 as the other member; the card
    // tests mostly look at that member.
    void SetUp() override {
        LiveRoomViewsTest::SetUp();
        enter(room(Json{}, {member(kUser, "2", 1), member(7, "2", 2)}));
    }
    // Queues a single answer. A test that opens the card again has to call this again first.
    void serveProfile(const Json& card) {
        queueReply("/app/room/member/profile", PeerResponse::json(envelope(card)));
    }
    // Waits for the content or the error view, so that a failed load ends the wait too. A failed
    // assertion leaves only this helper, not the test that called it.
    void openProfile(qint64 userId = 7) {
        RoomUserEntity m;
        m.userId = userId;
        m.userNick = QStringLiteral("阿青");
        SpellingMemberProfileDialog::show(m);
        ASSERT_TRUE(waitUntil([&] { return shown(QStringLiteral("profileContent")) || shown(QStringLiteral("profileError")); }));
        settle();
    }
    // An absent label gives an empty text instead of a crash, so a comparison fails with a
    // readable message.
    QString text(const char* name) {
        auto* l = shown<QLabel>(QString::fromLatin1(name));
        return l ? l->text() : QString();
    }
    QString nick() {
        auto* n = shown<UserNickname>(QStringLiteral("profileNick"));
        return n ? n->fullText() : QString();
    }
};

// Opens the card with less and less usual answers: no user at all, then the user's own card with a
// blank region and an unknown status.
TEST_F(MemberProfileTest, TheCardShowsWhoAndWhereWithFallbacks) {
    serveProfile(Json{{"roomStatus", "1"}, {"roomUserStatus", "2"}, {"owner", false}, {"canKick", false}});
    openProfile();
    EXPECT_EQ(requestsTo("/app/room/member/profile")[0].json(), (Json{{"roomId", kRoom}, {"userId", 7}}));
    // The answer has no user, so the name comes from the seat record that openProfile passed in.
    EXPECT_EQ(nick(), QStringLiteral("阿青"));
    EXPECT_EQ(text("profileRelation"), QStringLiteral("房间成员"));
    EXPECT_EQ(text("profileStatus"), QStringLiteral("已准备"));
    EXPECT_EQ(text("profileRegion"), QStringLiteral("未填写"));
    EXPECT_EQ(text("profileBio"), QStringLiteral("这个人很安静，还没有留下简介。"));
    EXPECT_EQ(shown(QStringLiteral("profileFollow")), nullptr);
    EXPECT_EQ(shown(QStringLiteral("profileKick")), nullptr);
    OverlayManager::instance().reset();

    serveProfile(Json{{"user", {{"id", kUser}, {"nick", "我"}, {"self", true}, {"provinceCity", "  "}}},
                      {"roomUserStatus", "9"}, {"owner", true}, {"canKick", true}});
    openProfile(kUser);
    // Nobody can follow themselves, so the own card has no such button. Removal depends on the
    // canKick flag of the answer and is shown here.
    EXPECT_EQ(shown(QStringLiteral("profileFollow")), nullptr);
    EXPECT_NE(shown(QStringLiteral("profileKick")), nullptr);
    EXPECT_NE(shown(QStringLiteral("profileOwnerTag")), nullptr);
    // Status "9" is unknown and falls back to the general text; a region of spaces counts as not
    // filled in.
    EXPECT_EQ(text("profileStatus"), QStringLiteral("房间成员"));
    EXPECT_EQ(text("profileRegion"), QStringLiteral("未填写"));

    captureToTmp(QStringLiteral("member_profile"), [&] {
        // Queued inside the callback, because the picture is taken once for each theme and each
        // opening uses up an answer.
        serveProfile(Json{{"user", {{"id", 7}, {"nick", "阿青"}, {"followsMe", true}, {"provinceCity", "浙江 杭州"},
                                    {"bio", "写都市，也写一点悬疑。"}}},
                          {"roomStatus", "1"}, {"roomUserStatus", "2"}, {"owner", false}, {"canKick", true}});
        openProfile();
    });
}

// Holds the answer back so that the loading state can be measured, then releases it and expects
// the spinner to be gone.
TEST_F(MemberProfileTest, WhileTheCardLoadsASmallSpinnerTurnsInTheMiddle) {
    ReplyHold profileHeld;
    queueReply("/app/room/member/profile",
               live_room_test::held(PeerResponse::json(envelope(Json{{"roomStatus", "1"}, {"roomUserStatus", "2"}})),
                                    profileHeld));
    RoomUserEntity m;
    m.userId = 7;
    SpellingMemberProfileDialog::show(m);
    QWidget* spinner = nullptr;
    // The condition also stores the widget it finds, which saves a second lookup after the wait.
    ASSERT_TRUE(waitUntil([&] { return (spinner = shown(QStringLiteral("profileLoading"))) != nullptr; }));
    EXPECT_EQ(spinner->size(), QSize(22, 22));
    QWidget* box = spinner->parentWidget();
    EXPECT_EQ(box->height(), 250);
    EXPECT_NEAR(spinner->geometry().center().y(), box->height() / 2, 1);
    EXPECT_NEAR(spinner->geometry().center().x(), box->width() / 2, 1);
    const QImage look = spinner->grab().toImage();
    bool blue = false;
    // Stops at the first pixel that is fairly opaque and clearly more blue than red. The spinner
    // turns, so no fixed position could be tested.
    for (int y = 0; y < look.height() && !blue; ++y) {
        for (int x = 0; x < look.width() && !blue; ++x) {
            const QColor c = look.pixelColor(x, y);
            blue = c.alpha() > 100 && c.blue() > c.red() + 60;
        }
    }
    EXPECT_TRUE(blue) << "the accent arc is painted";
    ASSERT_TRUE(profileHeld.releaseWhenWaiting());
    ASSERT_TRUE(waitUntil([&] { return shown(QStringLiteral("profileContent")) != nullptr; }));
    EXPECT_EQ(shown(QStringLiteral("profileLoading")), nullptr);

    // Declared outside the callback so that it lives through both openings; the answers remain
    // held while the pictures are taken.
    ReplyHold untilTheEnd; // the pictures show the card still loading
    captureToTmp(QStringLiteral("profile_loading"), [&] {
        queueReply("/app/room/member/profile", live_room_test::held(PeerResponse::json(envelope(Json{})), untilTheEnd));
        SpellingMemberProfileDialog::show(m);
    });
}

// The server's answer to a follow request is the new state, and the card combines it with
// followsMe: true gives mutual friends, false goes back to a mere follower.
TEST_F(MemberProfileTest, FollowingAFollowerMakesFriends) {
    serveProfile(Json{{"user", {{"id", 7}, {"nick", "阿青"}, {"followsMe", true}, {"followedByMe", false}}}});
    openProfile();
    EXPECT_EQ(text("profileRelation"), QStringLiteral("关注了你"));
    queueReply("/app/circle/user/7/follow", PeerResponse::json(envelope(true)));
    tap(QStringLiteral("profileFollow"));
    ASSERT_TRUE(waitUntil([&] { return text("profileRelation") == QStringLiteral("互关好友"); }));
    EXPECT_EQ(shown<MouseHover>(QStringLiteral("profileFollow"))->accessibleName(), QStringLiteral("已关注"));
    // The same address is used to follow and to unfollow; the answer alone tells which it was.
    queueReply("/app/circle/user/7/follow", PeerResponse::json(envelope(false)));
    tap(QStringLiteral("profileFollow"));
    ASSERT_TRUE(waitUntil([&] { return text("profileRelation") == QStringLiteral("关注了你"); }));
    queueReply("/app/circle/user/7/follow", PeerResponse::json(envelope(nullptr, 500)));
    tap(QStringLiteral("profileFollow"));
    EXPECT_TRUE(toasted(QStringLiteral("服务器开小差了")));
    // The failed request changes nothing: the relation stays as it was before the tap.
    EXPECT_EQ(text("profileRelation"), QStringLiteral("关注了你"));
}

// The question depends on the room first and the member second: a running room warns of giving up,
// a waiting one distinguishes ready from not ready. The final toast depends on the option to
// forbid a return.
TEST_F(MemberProfileTest, RemovalAsksAndSaysWhatItMeans) {
    struct Case {
        const char* what;
        const char* roomStatus;
        const char* memberStatus;
        bool untick;
        bool forbid;
        const char* message;
        const char* toast;
    };
    const std::vector<Case> cases = {
        {"running", "2", "3", false, true, "确定将「阿青」移出本场拼字吗？移出后按弃权处理且不能重新加入，不会额外扣除主动退出积分。",
         "已移出成员，本场按弃权处理"},
        {"ready, option kept", "1", "2", false, true, "「阿青」已经准备。移出后，该成员的准备状态和本次参赛资格将被取消。",
         "已移出成员，并禁止其再次加入"},
        {"waiting, option cleared", "1", "1", true, false, "确定将「阿青」移出当前房间吗？", "已移出成员，对方仍可重新加入"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        OverlayManager::instance().reset();
        live_room_test::toasts().clear();
        // Requests pile up over the passes, so each pass counts from the number before it.
        const int before = static_cast<int>(requestsTo("/app/room/kickOut").size());
        serveProfile(Json{{"user", {{"id", 7}, {"nick", "阿青"}}}, {"roomStatus", c.roomStatus},
                          {"roomUserStatus", c.memberStatus}, {"canKick", true}});
        openProfile();
        tap(QStringLiteral("profileKick"));
        ASSERT_TRUE(waitUntil([&] { return shown(QStringLiteral("kickConfirm")) != nullptr; }));
        settle();
        EXPECT_EQ(text("kickMessage"), QString::fromUtf8(c.message));
        // A running room does not offer the choice, and the request below forbids the return there
        // regardless.
        EXPECT_EQ(shown(QStringLiteral("kickForbidRejoin")) != nullptr, std::string(c.roomStatus) != "2");
        if (c.untick) {
            tap(QStringLiteral("kickForbidRejoin"));
        }
        queueReply("/app/room/kickOut", PeerResponse::json(envelope(nullptr)));
        tap(QStringLiteral("kickConfirm"));
        // The toast is shown after the answer came in, so the recorded request can be read right
        // after it.
        ASSERT_TRUE(toasted(QString::fromUtf8(c.toast))) << live_room_test::toasts().join(',').toStdString();
        const QList<RecordedRequest> kicks = requestsTo("/app/room/kickOut");
        ASSERT_EQ(kicks.size(), before + 1);
        EXPECT_EQ(kicks.back().json(), (Json{{"roomId", kRoom}, {"userId", 7},
                                             {"deviceUuid", rooms_test::kDevice.toStdString()}, {"forbidRejoin", c.forbid}}));
        settle();
        // A successful removal closes the card as well as the question.
        EXPECT_FALSE(isOpen(SpellingMemberProfileDialog::tag));
    }
}

// First leaves the question in two ways, then confirms it but closes the card before the answer.
// The answer must not touch views that are gone.
TEST_F(MemberProfileTest, CancellingOrClosingEarlySendsAndShowsNothing) {
    serveProfile(Json{{"user", {{"id", 7}, {"nick", "阿青"}}}, {"roomStatus", "1"}, {"roomUserStatus", "1"}, {"canKick", true}});
    openProfile();
    for (const char* control : {"kickCancel", "closeButton"}) {
        tap(QStringLiteral("profileKick"));
        ASSERT_TRUE(waitUntil([&] { return shown(QStringLiteral("kickConfirm")) != nullptr; }));
        settle();
        // The kick dialog's own close control is the top-most one.
        tap(QString::fromLatin1(control));
        settle();
        EXPECT_FALSE(isOpen(SpellingKickMemberDialog::tag)) << control;
        // The card has to stay open, and the next pass relies on it: the profile was served just
        // once.
        EXPECT_TRUE(isOpen(SpellingMemberProfileDialog::tag)) << control;
    }
    EXPECT_TRUE(requestsTo("/app/room/kickOut").isEmpty());

    // A reply after the card closed is dropped: no toast, no refresh.
    const int reads = static_cast<int>(requestsTo("/app/room/info").size());
    ReplyHold kickHeld;
    queueReply("/app/room/kickOut", live_room_test::held(PeerResponse::json(envelope(nullptr)), kickHeld));
    tap(QStringLiteral("profileKick"));
    ASSERT_TRUE(waitUntil([&] { return shown(QStringLiteral("kickConfirm")) != nullptr; }));
    settle();
    tap(QStringLiteral("kickConfirm"));
    // Waits until the request is at the server. Closing sooner could prevent it from being sent,
    // and there would be no late answer to test.
    ASSERT_TRUE(waitUntil([&] { return requestsTo("/app/room/kickOut").size() == 1; }));
    OverlayManager::instance().close(SpellingMemberProfileDialog::tag);
    ASSERT_TRUE(kickHeld.releaseWhenWaiting()); // the answer arrives after the card closed
    quiesce();
    settle();
    EXPECT_TRUE(live_room_test::toasts().isEmpty());
    EXPECT_EQ(requestsTo("/app/room/info").size(), reads);
}

// ---- ranking and records ----

TEST_F(LiveRoomViewsTest, TheRankingRefreshesAndNeverGoesBackInTime) {
    // Drives the refresh by the test clock. It makes two reads overlap so that the older one
    // answers last, lets one fail, and at the end checks that a closed dialog stops reading.
    Json first = room(Json{{"status", "2"}, {"target", 3000}}, {member(3, "3", 1, 900), member(kUser, "3", 2, 1200)});
    enter(first);
    SpellingRankDialog::show(kRoom);
    ASSERT_TRUE(waitUntil([&] { return findAll<QLabel>(QStringLiteral("rankScore")).size() == 2; }));
    EXPECT_EQ(labelTexts(QStringLiteral("rankScore")), (QStringList{"1200字", "900字"}));
    // The reply has no startedAt, and the text ends at the dot.
    EXPECT_EQ(shown<QLabel>(QStringLiteral("rankFooter"))->text(), QStringLiteral("目标3000字·"));
    EXPECT_EQ(findAll<QLabel>(QStringLiteral("rankSelf")).size(), 1);
    EXPECT_EQ(requestsTo("/app/room/info").back().json(), (Json{{"roomId", kRoom}}));

    // The next read is held back; the one after it answers first with newer figures.
    ReplyHold olderHeld;
    queueReply("/app/room/info", live_room_test::held(PeerResponse::json(envelope(room(Json{{"status", "2"}}, {member(3, "3", 1, 100)}))), olderHeld));
    // Answers are handed out in the order queued, so the first read gets the held one and the
    // second gets these figures.
    queueReply("/app/room/info", PeerResponse::json(envelope(room(Json{{"status", "2"}}, {member(3, "3", 1, 2500), member(kUser, "3", 2, 2000)}))));
    const int reads = static_cast<int>(requestsTo("/app/room/info").size());
    clock.advance(SpellingRankContent::refreshMs);
    // The older read must have reached the server before the clock moves on, or the two reads
    // could swap their answers.
    ASSERT_TRUE(waitUntil([&] { return requestsTo("/app/room/info").size() == reads + 1; }, 1));
    clock.advance(SpellingRankContent::refreshMs);
    ASSERT_TRUE(waitUntil([&] { return labelTexts(QStringLiteral("rankScore")) == QStringList{"2500字", "2000字"}; }, 1));
    ASSERT_TRUE(olderHeld.releaseWhenWaiting()); // the older read answers last
    quiesce();
    settle();
    // The late answer had 100 words for a single member. It belongs to an earlier read than the
    // figures shown and is dropped.
    EXPECT_EQ(labelTexts(QStringLiteral("rankScore")), (QStringList{"2500字", "2000字"}));

    // A failed read empties the list until the next success; the footer keeps its figures.
    queueReply("/app/room/info", PeerResponse::json(envelope(nullptr, 500)));
    clock.advance(SpellingRankContent::refreshMs);
    ASSERT_TRUE(waitUntil([&] { return findAll<QLabel>(QStringLiteral("rankScore")).isEmpty(); }, 1));
    EXPECT_EQ(shown<QLabel>(QStringLiteral("rankFooter"))->text(), QStringLiteral("目标3000字·"));

    captureToTmp(QStringLiteral("rank_dialog"), [&] {
        setServerRoom(room(Json{{"status", "2"}, {"target", 3000},
                                {"startedAt", TimeUtil::format(clock.nowMs() - 12 * 60'000).toStdString()}},
                           {member(3, "3", 1, 900), member(kUser, "3", 2, 1200), member(5, "6", 3, 300)}));
        SpellingRankDialog::show(kRoom);
        // The result is not checked; the wait just gives the three rows time to appear in the
        // picture.
        waitUntil([&] { return findAll<QLabel>(QStringLiteral("rankScore")).size() == 3; });
    });
    // Closed: the timer stops asking.
    const int afterClose = static_cast<int>(requestsTo("/app/room/info").size());
    // Three periods pass, so a timer still running would have asked again by now.
    clock.advance(3 * SpellingRankContent::refreshMs);
    quiesce();
    EXPECT_EQ(requestsTo("/app/room/info").size(), afterClose);
}

// Looks at the overlay entry itself while it moves: an effect is attached during the fades and
// removed in between, when the dialog is fully shown.
TEST_F(LiveRoomViewsTest, TheRankDialogFadesInAndOut) {
    enter(room(Json{{"status", "2"}}, {member(kUser, "3", 1, 100)}));
    SpellingRankDialog::show(kRoom);
    OverlayEntry* entry = nullptr;
    for (OverlayEntry* e : OverlayManager::instance().dialogs()) {
        if (e->tag() == SpellingRankDialog::tag) {
            entry = e;
        }
    }
    ASSERT_NE(entry, nullptr);
    EXPECT_GT(entry->animationMs(), 0);
    EXPECT_NE(entry->graphicsEffect(), nullptr) << "fading in";
    // A black mask with alpha 0x40, 64 of 255, about a quarter opaque.
    EXPECT_EQ(entry->effectiveMaskColor(), QColor(0, 0, 0, 0x40));
    settle();
    EXPECT_EQ(entry->progress(), 1);
    EXPECT_EQ(entry->graphicsEffect(), nullptr) << "shown in full without the effect";
    // The entry may be deleted once it has faded out. The guarded pointer then turns null, while
    // the plain one would dangle.
    QPointer<OverlayEntry> guard(entry);
    OverlayManager::instance().close(SpellingRankDialog::tag);
    EXPECT_EQ(entry->state(), OverlayEntry::State::closing);
    // Has to catch the fade while it runs, hence the short limit of 150 ms and the test of the
    // guard before each use.
    EXPECT_TRUE(QTest::qWaitFor([&] { return guard && guard->graphicsEffect() && guard->progress() < 1; }, 150))
        << "fading out";
    settle();
    quiesce();
    EXPECT_FALSE(guard && guard->isVisible());
}

// Two records are served, one complete and one with just mode and status, and then a failure,
// which must leave a toast and no rows.
TEST_F(LiveRoomViewsTest, RecordsAskForTheLatestTen) {
    signIn();
    queueReply("/app/room/history",
               PeerResponse::json(envelope(Json{{"list", Json::array({Json{{"roomMode", "3"}, {"status", "1"},
                                                                             {"createdAt", "2026-12-16 20:00:00"},
                                                                             {"progress", "3"}, {"participate", "5"}},
                                                                        Json{{"roomMode", "1"}, {"status", "2"}}})}})));
    SpellingRecordDialog::show();
    ASSERT_TRUE(waitUntil([&] { return findAll<QLabel>(QStringLiteral("recordTitle")).size() == 2; }));
    EXPECT_EQ(requestsTo("/app/room/history")[0].json(),
              (Json{{"page", 1}, {"userId", kUser}, {"pageSize", 10}, {"descField", "created_at"}}));
    // Missing numbers leave their side of the slash empty.
    EXPECT_EQ(labelTexts(QStringLiteral("recordProgress")), (QStringList{"3/5", "/"}));
    const QStringList titles = labelTexts(QStringLiteral("recordTitle"));
    // The same status words as in the results: "1" in mode "3" is passed, "2" in mode "1" is given
    // up.
    EXPECT_TRUE(titles[0].contains(QStringLiteral("闯关模式 - ")) && titles[0].contains(QStringLiteral("通关")));
    EXPECT_TRUE(titles[1].contains(QStringLiteral("字数模式 - ")) && titles[1].contains(QStringLiteral("弃权")));

    OverlayManager::instance().reset();
    queueReply("/app/room/history", PeerResponse::json(envelope(nullptr, 500)));
    SpellingRecordDialog::show();
    EXPECT_TRUE(toasted(QStringLiteral("服务器开小差了")));
    EXPECT_TRUE(findAll<QLabel>(QStringLiteral("recordTitle")).isEmpty());
}

// ---- quick message and settings ----

TEST_F(LiveRoomViewsTest, TheQuickMessageKeepsItsTextUntilSent) {
    enter(room(Json{}, {member(kUser, "1", 1)}));
    captureToTmp(QStringLiteral("quick_message"), [] { SpellingQuickMessageDialog::show(); });
    SpellingQuickMessageDialog::show();
    settle();
    auto* field = shown<QPlainTextEdit>(QStringLiteral("quickMessageInput"));
    ASSERT_NE(field, nullptr);
    field->setPlainText(QString(120, QLatin1Char('a')));
    // The field is full at 120 characters, so a further key has no effect and does not push out an
    // earlier character.
    QTest::keyClicks(field, QStringLiteral("b"));
    EXPECT_EQ(field->toPlainText(), QString(120, QLatin1Char('a')));

    field->setPlainText(QStringLiteral("  "));
    tap(QStringLiteral("quickMessageSend"));
    EXPECT_TRUE(toasted(QStringLiteral("请输入要发送的内容")));
    EXPECT_TRUE(isOpen(SpellingQuickMessageDialog::tag));

    // Signed in but not connected: the text stays with the dialog.
    field->setPlainText(QStringLiteral("稍后见"));
    tap(QStringLiteral("quickMessageSend"));
    EXPECT_TRUE(toasted(QStringLiteral("正在连接房间，请稍后再试")));
    // The refused send leaves the text, so it can be sent again once the connection is up.
    EXPECT_EQ(field->toPlainText(), QStringLiteral("稍后见"));

    // Not active on this computer any more: nothing opens.
    OverlayManager::instance().reset();
    // Without a joined room the dialog must refuse to open, rather than open and refuse the
    // message later.
    logic->clearJoinedRoomAll();
    SpellingQuickMessageDialog::show();
    settle();
    EXPECT_FALSE(isOpen(SpellingQuickMessageDialog::tag));
}

// The switch says "hide" while the store keeps "enabled", so the two values are opposite. The test
// saves both ways and then makes the store fail.
TEST_F(LiveRoomViewsTest, HidingFlyingCommentsIsStoredAndShownAtOnce) {
    signIn();
    captureToTmp(QStringLiteral("spelling_settings"), [] { SpellingSettingDialog::show(); });
    SpellingSettingDialog::show();
    settle();
    auto* dialog = shown<SpellingSettingDialog>(SpellingSettingDialog::tag);
    ASSERT_NE(dialog, nullptr);
    EXPECT_FALSE(dialog->hideSwitch()->value());
    EXPECT_EQ(shown<QLabel>(QStringLiteral("danmakuStyleName"))->text(), QStringLiteral("默认样式"));
    // The number may have been raised by earlier tests, so only its growth is compared.
    const int revision = SpellingDisplaySettingUtil::changes().value();
    // Runs the asynchronous handler to its end, so the store can be read on the next line.
    tvlo::test::runSync(dialog->_onDanmakuHiddenChanged(true));
    // The default given is true, so false can only come from a value that was really stored.
    EXPECT_FALSE(HiveUtil().getBool(SpellingDisplaySettingUtil::danmakuEnabledKey, true));
    EXPECT_EQ(SpellingDisplaySettingUtil::changes().value(), revision + 1);
    settle();
    EXPECT_TRUE(dialog->hideSwitch()->value());
    tvlo::test::runSync(dialog->_onDanmakuHiddenChanged(false));
    EXPECT_TRUE(SpellingDisplaySettingUtil::danmakuEnabled());

    // A store that cannot be written: the toast, and the switch at the stored value.
    HiveUtil::closeForTesting();
    tvlo::test::runSync(dialog->_onDanmakuHiddenChanged(true));
    EXPECT_TRUE(toasted(QStringLiteral("保存弹幕设置失败，请重试")));
    // The last value stored was "enabled", so the switch goes back to off although it was asked to
    // turn on.
    EXPECT_FALSE(dialog->hideSwitch()->value());
    EXPECT_FALSE(dialog->isSaving());
    // Opens the store again, which the tests after this one need.
    tvlo::test::runSync(HiveUtil::init());
}
