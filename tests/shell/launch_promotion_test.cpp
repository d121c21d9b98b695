/*
 * Plays whole start-ups of the launch promotion against a local peer and a hand-moved clock. A
 * test gives the peer a reply and pictures, runs LaunchPromotionUtil, then looks in the overlay
 * for the dialog. What was displayed is recorded in the settings store, which outlasts the single
 * start-up, so a test that plays several must give them new ids or remove the record. The last two
 * tests leave the network out: one hands an entity and a picture straight to the dialog, the other
 * calls the jump code with raw texts.
 */
#include "entity/app/launch_promotion_entity.h"
#include "entity/user/task_entity.h"
#include "event/events.h"
#include "pages/main/launch_promotion_util.h"
#include "services/navigation/app_jump_util.h"
#include "shell_fixture.h"
#include "support/log_catcher.h"
#include "support/png_capture.h"
#include "utils/url_launch_util.h"
#include "widget/launch_promotion_dialog.h"
#include "widget/mouse_hover.h"

#include <QBuffer>
#include <QClipboard>
#include <QDateTime>
#include <QGuiApplication>
#include <QImage>
#include <QTest>

namespace {
// 300 × 400 has the 3:4 shape of the dialog's picture area, which is 420 × 560 in a large window,
// so scaling it doesn't distort it.
QByteArray promotionPng() {
    QImage image(300, 400, QImage::Format_RGB32);
    image.fill(QColor(0x3A, 0x69, 0xB6));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// Both parameters are taken by value on purpose: a coroutine keeps its parameters in its own
// frame, so the task and the flag survive the suspension at co_await. The flag is set after the
// awaited task has returned, so an exception from it would leave the flag false.
QCoro::Task<void> markDone(QCoro::Task<void> task, std::shared_ptr<bool> done) {
    co_await std::move(task);
    *done = true;
}

// The text carries no offset, so Qt reads it as local time. The promotion's own dates are written
// without one too, so both sides shift together and the tests hold in whatever time zone they run.
qint64 at(const char* localTime) {
    return QDateTime::fromString(QString::fromLatin1(localTime), Qt::ISODate).toMSecsSinceEpoch();
}

class LaunchPromotionTest : public ShellTest {
protected:
    // serve() passes its state to the peer's handler. As a member it lives beyond the test body,
    // so the held reply isn't let go while the test still counts on it being late.
    ReplyHold slowPicture;
    void SetUp() override {
        ShellTest::SetUp();
        host.resize(1150, 800);
        host.show();
        OverlayManager::instance().attach(&host);
        HUDUtil::init();
        // A moment inside the window of the default promotion, which runs from 2023-11-01 to
        // 2024-01-01. Tests that don't set the clock themselves rely on it.
        clock.setNowMs(at("2023-11-15T10:00:00"));
    }
    void TearDown() override {
        for (AppJumpScreen s : {AppJumpScreen::circlePostDetail, AppJumpScreen::pointsMall, AppJumpScreen::login}) {
            AppJumpUtil::setScreenOpener(s, {});
        }
        // The opener set by a test captures that test's locals by reference, so it must be gone
        // before another test opens a link.
        UrlLaunchUtil::setOpenerForTesting({});
        ShellTest::TearDown();
    }
    // A displayable promotion; a null value removes the key.
    Json promotion(const Json& changes = Json::object()) {
        // The counter gives each promotion its own picture address, /pic.png?1, then /pic.png?2
        // and so on, so a picture cached under an earlier address can't answer for a later
        // start-up.
        Json p = {{"id", 7},
                  {"title", "春季征文"},
                  {"status", "1"},
                  {"promotionType", "image"},
                  {"imageUrl", (peer().baseUrl() + QStringLiteral("/pic.png?%1").arg(++_pictures)).toStdString()},
                  {"jumpTarget", "pointsMall"},
                  {"autoCloseSeconds", 0},
                  {"showFrequency", 4},
                  {"startAt", "2023-11-01 00:00:00"},
                  {"endAt", "2024-01-01T00:00:00"},
                  {"updatedAt", "2023-11-10 10:00:00"}};
        // A change may replace a default or add a key the defaults lack, such as visibleClients.
        // An empty text keeps its key, so "missing" and "empty" are different inputs: {"imageUrl",
        // ""} stays in the reply, {"id", nullptr} does not.
        for (auto it = changes.begin(); it != changes.end(); ++it) {
            if (it->is_null()) {
                p.erase(it.key());
            } else {
                p[it.key()] = *it;
            }
        }
        return p;
    }
    void serve(const Json& reply) {
        const QByteArray png = promotionPng();
        // Everything is captured by value, because the handler goes on answering requests after
        // serve() has returned and its locals are gone.
        peer().setHandler([reply, png, hold = slowPicture.state()](const RecordedRequest& r) {
            if (r.path == "/app/launch-promotion/current") {
                return PeerResponse::json(reply);
            }
            if (r.path == "/slow.png") {
                PeerResponse slow = PeerResponse::text(png, 200, "image/png");
                slow.hold = hold; // answered only after the test, past the wait's end
                return slow;
            }
            // Status and content type are those of a good picture, so the failure arises when the
            // bytes are decoded and not in the transfer.
            if (r.path == "/broken.png") {
                return PeerResponse::text("not a picture", 200, "image/png");
            }
            return PeerResponse::text(png, 200, "image/png");
        });
    }
    static Json envelope(const Json& data) { return {{"status", 200}, {"message", "ok"}, {"data", data}}; }
    // An entry that is closing can still be in the overlay's list. It is passed over here, so a
    // dialog counts as gone from the moment its closing starts.
    OverlayEntry* dialog() const {
        for (OverlayEntry* e : OverlayManager::instance().dialogs()) {
            if (e->tag() == LaunchPromotionDialog::tag && e->state() != OverlayEntry::State::closing) {
                return e;
            }
        }
        return nullptr;
    }
    LaunchPromotionView* view() const {
        OverlayEntry* e = dialog();
        return e ? dynamic_cast<LaunchPromotionView*>(e->content()) : nullptr;
    }
    // One start-up: whether the promotion was shown.
    bool showsAtStart(const Json& reply) {
        // The result is read before the overlay is reset, since the reset takes the dialog away.
        // The display record in the settings store is left alone, and the frequency test depends
        // on that: its later steps are judged against what earlier ones recorded.
        serve(reply);
        tvlo::test::runSync(LaunchPromotionUtil::runShowCurrentPromotion(QSizeF(1150, 800), 1.0));
        const bool shown = dialog() != nullptr;
        OverlayManager::instance().reset();
        return shown;
    }
    // 300 ms in steps of 50, so that a timer or animation started in one step moves on in the
    // next. The countdown test adds these 300 ms up, so a change here shifts its numbers.
    void settle() {
        for (int i = 0; i < 6; ++i) {
            advance(50);
        }
    }

    QWidget host;
    LogCatcher logLines;
    int _pictures = 0;
};

// Each case is a series of start-ups of one promotion at growing times. The record of a display is
// kept under id and updatedAt, so cases are kept apart by their id, and a new updatedAt makes the
// same promotion count as one not yet shown.
TEST_F(LaunchPromotionTest, TheDisplayFrequencyLimitsHowOftenItIsShown) {
    struct Step {
        const char* time;
        bool shown;
        // Holds for this one start-up and wins over the case's changes, so a single step can carry
        // a new updatedAt.
        Json changes = Json::object();
    };
    struct Case {
        const char* name;
        Json changes;
        std::vector<Step> steps;
    };
    // The times sit on both sides of each limit. With 2 hours, a display at 10:00 blocks 11:59 and
    // allows 12:00, so the limit itself is included. The daily rule goes by the date and not by 24
    // hours: shown at 23:59, refused 30 seconds later, shown again at 00:01.
    const std::vector<Case> cases = {
        {"only once, until updatedAt changes",
         {{"showFrequency", 4}},
         {{"2023-11-15T10:00:00", true},
          {"2023-12-20T10:00:00", false},
          {"2023-12-20T10:00:00", true, {{"updatedAt", "2023-12-01 08:00:00"}}},
          {"2023-12-21T10:00:00", false, {{"updatedAt", "2023-12-01 08:00:00"}}}}},
        {"an interval of 0 hours counts as 24",
         {{"showFrequency", 3}, {"showIntervalHours", 0}},
         {{"2023-11-15T10:00:00", true}, {"2023-11-16T09:59:00", false}, {"2023-11-16T10:00:00", true}}},
        {"every 2 hours",
         {{"showFrequency", 3}, {"showIntervalHours", 2}},
         {{"2023-11-15T10:00:00", true}, {"2023-11-15T11:59:00", false}, {"2023-11-15T12:00:00", true}}},
        {"absent: once per calendar day",
         {{"showFrequency", nullptr}},
         {{"2023-11-15T23:59:00", true}, {"2023-11-15T23:59:30", false}, {"2023-11-16T00:01:00", true}}},
        {"another value counts as daily", {{"showFrequency", 9}}, {{"2023-11-15T10:00:00", true}, {"2023-11-15T18:00:00", false}}},
        {"every start", {{"showFrequency", 1}}, {{"2023-11-15T10:00:00", true}, {"2023-11-15T10:00:01", true}}},
    };
    // Raised before use, so the first case gets id 101 and the sixth, "every start", gets 106. The
    // record checks after the loop name these two ids, so inserting or moving a case means
    // changing them.
    int id = 100;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ++id;
        for (const Step& s : c.steps) {
            SCOPED_TRACE(s.time);
            Json changes = c.changes;
            changes["id"] = id;
            for (auto it = s.changes.begin(); it != s.changes.end(); ++it) {
                changes[it.key()] = *it;
            }
            // The clock is set before the start-up because both the time window and the frequency
            // are judged by it, and it supplies the time that is recorded.
            clock.setNowMs(at(s.time));
            EXPECT_EQ(showsAtStart(envelope(promotion(changes))), s.shown);
        }
    }
    // The record: the last display's time under the promotion's id and version; none for
    // "every start".
    EXPECT_EQ(HiveUtil().getInt(QStringLiteral("launchPromotionDisplayed_101_2023-11-10 10:00:00")),
              at("2023-11-15T10:00:00"));
    // The new updatedAt has a record of its own beside the old one. Its time is that of the
    // display on 20 December: the refused start-up a day later didn't move it.
    EXPECT_EQ(HiveUtil().getInt(QStringLiteral("launchPromotionDisplayed_101_2023-12-01 08:00:00")),
              at("2023-12-20T10:00:00"));
    EXPECT_FALSE(HiveUtil().containsKey(QStringLiteral("launchPromotionDisplayed_106_2023-11-10 10:00:00")));
    // The first request of the whole test is the question for the current promotion. It goes out
    // unsigned, with the client family in the query.
    const RecordedRequest asked = peer().requests().first();
    EXPECT_EQ(asked.method, "GET");
    EXPECT_EQ(asked.query, "clientFamily=desktop");
    EXPECT_FALSE(asked.header("X-SIGNATURE"));
}

TEST_F(LaunchPromotionTest, OnlyAnEnabledPictureInItsTimeWindowForDesktopIsShown) {
    struct Case {
        const char* name;
        Json reply;
        bool shown;
    };
    // The clock stands at 2023-11-15 10:00:00, so an end at 09:59:59 is one second past and a
    // start at 10:00:01 one second ahead. A missing kind counts as a picture, but a missing start
    // refuses the promotion. Likewise a promotion without visibleClients is shown, while one whose
    // visibleClients is blank is not.
    const std::vector<Case> cases = {
        {"displayable", envelope(promotion()), true},
        {"desktop in capitals with blanks", envelope(promotion({{"visibleClients", " DESKTOP "}})), true},
        {"all clients", envelope(promotion({{"visibleClients", "all"}})), true},
        {"no kind given", envelope(promotion({{"promotionType", nullptr}})), true},
        {"dates with an offset", envelope(promotion({{"startAt", "2023-11-01T00:00:00+08:00"}})), true},
        {"another client family", envelope(promotion({{"visibleClients", "mobile"}})), false},
        {"blank clients", envelope(promotion({{"visibleClients", "   "}})), false},
        {"ended", envelope(promotion({{"endAt", "2023-11-15 09:59:59"}})), false},
        {"not started", envelope(promotion({{"startAt", "2023-11-15 10:00:01"}})), false},
        {"no start", envelope(promotion({{"startAt", nullptr}})), false},
        {"unparsable end", envelope(promotion({{"endAt", "next year"}})), false},
        {"disabled", envelope(promotion({{"status", "0"}})), false},
        {"a video", envelope(promotion({{"promotionType", "video"}})), false},
        {"no picture", envelope(promotion({{"imageUrl", ""}})), false},
        {"no id", envelope(promotion({{"id", nullptr}})), false},
        {"data not an object", envelope(Json::array({promotion()})), false},
        {"server error", Json{{"status", 500}, {"message", "服务器繁忙"}, {"data", promotion()}}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(showsAtStart(c.reply), c.shown);
        // A refusal stays silent, even when the server reports an error with its own message.
        EXPECT_EQ(toastText(), QString());
        // The cases share id 7 and one updatedAt, and the default frequency 4 shows such a version
        // once. Without this removal the first displayable case would block those after it.
        HiveUtil().remove(QStringLiteral("launchPromotionDisplayed_7_2023-11-10 10:00:00"));
    }
    // A display record of another type counts as never shown.
    tvlo::test::runSync(HiveUtil().setBool(QStringLiteral("launchPromotionDisplayed_7_2023-11-10 10:00:00"),
                                           HiveValue(QStringLiteral("yesterday"))));
    // The stored value is text where a time is expected. The start-up has to get past it without
    // reporting a failure, which the log check below confirms.
    EXPECT_TRUE(showsAtStart(envelope(promotion())));
    EXPECT_FALSE(logLines.contains(QStringLiteral("启动推广展示失败")));
}

TEST_F(LaunchPromotionTest, APictureThatIsLateOrBrokenIsSkippedWithOneWarning) {
    serve(envelope(promotion({{"imageUrl", (peer().baseUrl() + "/slow.png").toStdString()}})));
    auto done = std::make_shared<bool>(false);
    // Started without waiting for it: the test itself has to move the clock while the picture is
    // being awaited, which it couldn't do from inside runSync.
    [[maybe_unused]] QCoro::Task<void> running = markDone(LaunchPromotionUtil::runShowCurrentPromotion(QSizeF(1150, 800), 1.0), done);
    // The clock may move once the picture has been asked for. Moved earlier, the time could pass
    // before the wait for the picture has begun.
    ASSERT_TRUE(tvlo::test::waitUntil([] {
        for (const RecordedRequest& r : peer().requests()) {
            if (r.path == "/slow.png") {
                return true;
            }
        }
        return false;
    }));
    // The limit is 5000 ms: at 4999 the start-up is still waiting, one more millisecond ends it.
    clock.advance(4999);
    pump();
    EXPECT_FALSE(*done);
    clock.advance(1);
    ASSERT_TRUE(tvlo::test::waitUntil([&] { return *done; }));
    EXPECT_EQ(dialog(), nullptr);
    EXPECT_EQ(logLines.count(QStringLiteral("启动推广图片预加载超时，跳过展示")), 1);
    EXPECT_FALSE(HiveUtil().containsKey(QStringLiteral("launchPromotionDisplayed_7_2023-11-10 10:00:00")));

    // Same id and updatedAt as the late picture. As that one left no display record, the frequency
    // can't be the reason for the refusal here; it is the picture.
    EXPECT_FALSE(showsAtStart(envelope(promotion({{"imageUrl", (peer().baseUrl() + "/broken.png").toStdString()}}))));
    EXPECT_EQ(logLines.count(QStringLiteral("启动推广图片预加载失败，跳过展示：")), 1);
    EXPECT_EQ(toastText(), QString());
}

TEST_F(LaunchPromotionTest, ThePictureIsFittedInPortraitToTheWindow) {
    struct Case {
        QSizeF window;
        double width, height;
    };
    // The results keep the shape 3:4: 420 × 4/3 = 560 and 351 × 4/3 = 468. In the smallest window
    // the width stays at 260, which makes the picture about 346.7 high, more than the window's
    // 300.
    for (const Case& c : {Case{{1150, 800}, 420, 560}, Case{{1150, 600}, 351, 468}, Case{{400, 300}, 260, 260 * 4.0 / 3}}) {
        const QSizeF s = LaunchPromotionDialog::getImageSize(c.window);
        EXPECT_DOUBLE_EQ(s.width(), c.width);
        EXPECT_DOUBLE_EQ(s.height(), c.height);
    }
    // The picture of 260 × 346.67 at a pixel ratio of 2 gives 520 × 693.33, rounded to 693.
    EXPECT_EQ(LaunchPromotionDialog::decodeSize({400, 300}, 2.0), QSize(520, 693));
}

TEST_F(LaunchPromotionTest, TheDialogCountsDownClosesOnlyByItsButtonAndJumpsAfterClosing) {
    LaunchPromotionEntity p = LaunchPromotionEntity::fromJson(promotion({{"autoCloseSeconds", 3}}));
    QImage picture;
    picture.loadFromData(promotionPng());
    // The dialog object is a temporary and gone after this line. What it put on the screen is
    // reached through the overlay, which is why the checks go through view().
    LaunchPromotionDialog(p, picture, QSizeF(1150, 800)).show();
    settle();
    ASSERT_NE(view(), nullptr);
    EXPECT_EQ(dialog()->effectiveMaskColor().alpha(), 71);
    EXPECT_EQ(view()->picture()->size(), QSize(420, 560));
    EXPECT_EQ(view()->closeText(), "关闭 3s");
    tvlo::test::capturePng(view(), QStringLiteral("launch_promotion"));
    // Neither Escape nor a click on the mask closes it.
    OverlayManager::instance().handleBackRequest();
    // The point lies in the window's corner, well outside the centred card, so the click lands on
    // the mask.
    QTest::mouseClick(dialog(), Qt::LeftButton, {}, QPoint(5, 5));
    settle();
    ASSERT_NE(view(), nullptr);
    advance(1000 - 600);  // both settles ran 600 ms
    EXPECT_EQ(view()->closeText(), "关闭 2s");
    advance(1000);
    EXPECT_EQ(view()->closeText(), "关闭 1s");
    // 600 + 400 + 1000 + 999 = 2999 ms since the dialog opened, so it must still be there. The
    // next millisecond completes the 3 seconds.
    advance(999);
    EXPECT_NE(view(), nullptr);
    advance(1);
    EXPECT_EQ(view(), nullptr);  // 3 s after it opened
    // Lets the closing run to its end, so that the old entry has left the overlay before the next
    // dialog's jump looks for an empty list.
    settle();

    // No countdown: "关闭" until the writer closes it; a click on the picture closes first, then jumps.
    bool mallOpenedWithDialogGone = false;
    // Asks for the overlay's full list, closing entries included, unlike dialog(). The flag is
    // true if the entry had already left the list when the jump ran.
    AppJumpUtil::setScreenOpener(AppJumpScreen::pointsMall, [&](qint64) {
        mallOpenedWithDialogGone = OverlayManager::instance().dialogs().isEmpty();
    });
    p.autoCloseSeconds = 0;
    LaunchPromotionDialog(p, picture, QSizeF(1150, 800)).show();
    settle();
    ASSERT_NE(view(), nullptr);
    EXPECT_EQ(view()->closeText(), "关闭");
    EXPECT_FALSE(view()->isCountingDown());
    QTest::mouseClick(view()->picture(), Qt::LeftButton);
    settle();
    EXPECT_TRUE(mallOpenedWithDialogGone);

    // Without a jump the picture does nothing; without a picture the card says so.
    p.jumpTarget.reset();
    // A null image still gets a picture area that can be clicked, so the next click tests the
    // missing jump target and must leave the dialog open.
    LaunchPromotionDialog(p, QImage(), QSizeF(1150, 800)).show();
    settle();
    QTest::mouseClick(view()->picture(), Qt::LeftButton);
    settle();
    ASSERT_NE(view(), nullptr);
    tvlo::test::capturePng(view(), QStringLiteral("launch_promotion_no_picture"));
    QTest::mouseClick(view()->closeButton(), Qt::LeftButton);
    settle();
    EXPECT_EQ(view(), nullptr);
}

TEST_F(LaunchPromotionTest, JumpsOpenWebPagesAndScreensOrSayWhyNot) {
    QList<std::pair<QString, qint64>> opened;
    // The returned opener refers to the list and copies the name pointer, which points to a
    // literal and so stays valid after record() has returned.
    const auto record = [&](const char* name) {
        return [&opened, name](qint64 arg) { opened.append({QString::fromLatin1(name), arg}); };
    };
    AppJumpUtil::setScreenOpener(AppJumpScreen::circlePostDetail, record("post"));
    AppJumpUtil::setScreenOpener(AppJumpScreen::pointsMall, record("mall"));
    AppJumpUtil::setScreenOpener(AppJumpScreen::login, record("login"));
    AppJumpUtil::setScreenOpener(AppJumpScreen::codeWordRank, record("rank"));
    AppJumpUtil::setScreenOpener(AppJumpScreen::faqCenter, {}); // a screen nobody registered
    QList<QUrl> browsed;
    bool browserWorks = true;
    UrlLaunchUtil::setOpenerForTesting([&](const QUrl& u) {
        browsed << u;
        return browserWorks;
    });
    int tabSwitch = -1;
    EventSubscription sub = eventBus().on<MainPageTabSwitchEvent>([&](const MainPageTabSwitchEvent& e) { tabSwitch = e.index; });

    struct Case {
        const char *type, *target, *params, *link;
        QString toast;
        QString screen;
        qint64 arg;
    };
    // The kind is compared without regard to case. For a post, a null postId gives way to id and
    // the text "15" is read as 15, but a postId of 0 counts as given and is refused although id
    // holds 12. Parameters that can't be read matter to the post and not to the mall. Signed out,
    // userInfo leads to the login screen, and the kind "none" does nothing even with a target and
    // a link.
    const Case cases[] = {
        {"EXTERNAL", "", "", "", "跳转链接错误", "", 0},
        {"", "", "", "file:///etc/passwd", "跳转链接错误", "", 0},
        {"", "", "", "javascript:alert(1)", "跳转链接错误", "", 0},
        {"internal", "circlePost", R"({"id":12})", "", "", "post", 12},
        {"", "circlePost", R"({"postId":null,"id":"15"})", "", "", "post", 15},
        {"", "circlePost", R"({"postId":0,"id":12})", "", "网文社区帖子参数错误", "", 0},
        {"", "circlePost", "[12]", "", "网文社区帖子参数错误", "", 0},
        {"", "circlePost", R"({"postId":"abc"})", "", "网文社区帖子参数错误", "", 0},
        {"", "pointsMall", "", "", "", "mall", 0},
        {"", "pointsMall", "not json", "", "", "mall", 0},
        {"", "userInfo", "", "", "", "login", 0},
        {"", "codeWordRank", "", "", "", "rank", 0},
        {"", "faqCenter", "", "", "帮助中心暂不可用", "", 0},
        {"", "mindMap", "", "", "暂不支持该跳转", "", 0},
        {"video", "pointsMall", "", "", "暂不支持该跳转", "", 0},
        {"none", "pointsMall", "", "https://example.com/", "", "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.type << "/" << c.target << "/" << c.params << "/" << c.link);
        opened.clear();
        // The arguments come as params, target, type, link, which is not the order of the fields
        // in Case.
        AppJumpUtil::jump(QString::fromUtf8(c.params), QString::fromUtf8(c.target), QString::fromUtf8(c.type),
                          QString::fromUtf8(c.link));
        pump();
        EXPECT_EQ(toastText(), c.toast);
        if (c.screen.isEmpty()) {
            EXPECT_TRUE(opened.isEmpty());
        } else {
            ASSERT_EQ(opened.size(), 1);
            EXPECT_EQ(opened[0].first, c.screen);
            EXPECT_EQ(opened[0].second, c.arg);
        }
        // Removes the toast as well, so the next row's check can't read the message of this one.
        OverlayManager::instance().reset();
    }
    EXPECT_TRUE(browsed.isEmpty());

    // A web page: the browser, else the link copied.
    AppJumpUtil::jump({}, {}, {}, QStringLiteral("https://example.com/spring"));
    ASSERT_EQ(browsed.size(), 1);
    EXPECT_EQ(browsed[0], QUrl("https://example.com/spring"));
    browserWorks = false;
    AppJumpUtil::jump({}, {}, QStringLiteral("External"), QStringLiteral("https://example.com/autumn"));
    pump();
    EXPECT_EQ(toastText(), "无法打开浏览器，已经拷贝链接");
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "https://example.com/autumn");
    OverlayManager::instance().reset();

    // The room list is a tab of the main page and not a screen: the jump announces tab 2 on the
    // event bus and leaves the switching to the page.
    AppJumpUtil::jump({}, QStringLiteral("spellingRoomList"), {}, {});
    pump();
    EXPECT_EQ(tabSwitch, 2);

    // Points tasks.
    TaskEntity ad;
    ad.triggerCode = QStringLiteral("ad_daily_points");
    TaskEntity invite;
    invite.taskCode = QStringLiteral("invite_friend");
    invite.jumpTarget = QStringLiteral("pointsMall");
    TaskEntity plain;
    plain.taskCode = QStringLiteral("daily_login");
    // A task can be followed in two ways: by its trigger code, as with the advertisement, which
    // has no jump target, or by its target. The last task has neither.
    EXPECT_TRUE(AppJumpUtil::hasTaskJump(ad));
    EXPECT_TRUE(AppJumpUtil::hasTaskJump(invite));
    EXPECT_FALSE(AppJumpUtil::hasTaskJump(plain));
    AppJumpUtil::jumpTask(ad);
    pump();
    EXPECT_EQ(toastText(), "桌面端暂不支持播放广告，请前往手机APP完成此任务");
    opened.clear();
    // The opener runs inside the call, so its entry is in the list without a pump.
    AppJumpUtil::jumpTask(invite);
    EXPECT_EQ(opened.size(), 1);
}
}  // namespace
