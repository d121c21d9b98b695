// The room chat: the follow-latest rules, the list that keeps to its newest message until the
// writer scrolls away, and the three kinds of tiles.
#include "pages/spelling/logics/room_chat_scroll_controller.h"
#include "pages/spelling/widgets/spelling_chat_message_list.h"
#include "room_flying_fixture.h"
#include "support/png_capture.h"
#include "support/theme_window.h"
#include "widget/user_decoration_views.h"

#include <QDir>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QWheelEvent>

using namespace rooms_test;

TEST(RoomChatScrollStateTest, TheRulesOfFollowingTheLatestMessage) {
    RoomChatScrollState s;
    EXPECT_TRUE(s.following);
    EXPECT_FALSE(s.userScrolling);
    EXPECT_FALSE(s.showLatestButton(500)) << "following hides the bar whatever remains";

    s.beginUserScroll();
    EXPECT_TRUE(s.userScrolling);
    EXPECT_FALSE(s.following);
    EXPECT_TRUE(s.showLatestButton(81));
    EXPECT_FALSE(s.showLatestButton(80));

    const std::vector<std::pair<double, bool>> ends = {{0, true}, {80, true}, {80.5, false}, {81, false}};
    for (const auto& [distance, follows] : ends) {
        s.beginUserScroll();
        s.endUserScroll(distance);
        EXPECT_FALSE(s.userScrolling);
        EXPECT_EQ(s.following, follows) << distance;
    }
    s.followLatest();
    EXPECT_TRUE(s.following);

    struct Correction {
        double max, min, offset, viewport;
        std::optional<double> to;
    };
    const std::vector<Correction> corrections = {
        {500, 0, 200, 300, 500.0},
        {500, 0, 499.5, 300, std::nullopt}, // within half a pixel
        {500, 0, 499.4, 300, 500.0},
        {500, 0, 200, 0, std::nullopt},                                       // no viewport yet
        {std::numeric_limits<double>::infinity(), 0, 200, 300, std::nullopt}, // unbounded
        {100, 200, 0, 300, std::nullopt},                                     // max below min
    };
    for (const Correction& c : corrections) {
        EXPECT_EQ(s.correctionFor(c.max, c.min, c.offset, c.viewport), c.to) << c.max << " " << c.offset;
    }
    s.beginUserScroll();
    EXPECT_EQ(s.correctionFor(500, 0, 200, 300), std::nullopt) << "never while the user scrolls";
}

namespace {

RoomMessageEntity chatLine(int i, std::optional<qint64> from = 7, const QString& type = QStringLiteral("1")) {
    RoomMessageEntity m;
    m.content = QStringLiteral("第%1条消息，今天的目标是五千字").arg(i);
    m.type = type;
    m.time = QStringLiteral("09:%1").arg(i, 2, 10, QLatin1Char('0'));
    if (from) {
        UserEntity u;
        u.userId = *from;
        u.nick = *from == kUser ? QStringLiteral("我") : QStringLiteral("阿青");
        m.fromUser = u;
    }
    return m;
}

QList<RoomMessageEntity> chatLines(int n) {
    QList<RoomMessageEntity> out;
    for (int i = 0; i < n; ++i) {
        out.append(chatLine(i));
    }
    return out;
}

} // namespace

class RoomChatListTest : public RoomFlyingTest {
protected:
    void SetUp() override {
        RoomFlyingTest::SetUp();
        controller = std::make_unique<RoomChatScrollController>();
        list = std::make_unique<SpellingChatMessageList>(controller.get(), chatLines(20), kUser);
        list->resize(360, 400);
        list->show();
        frame();
    }
    void TearDown() override {
        list.reset();
        controller.reset();
        RoomFlyingTest::TearDown();
    }
    // One frame: layout, then what it scheduled.
    static void frame() {
        for (int i = 0; i < 3; ++i) {
            QCoreApplication::sendPostedEvents();
            QCoreApplication::processEvents();
        }
    }
    QScrollBar* bar() const { return list->scrollArea()->verticalScrollBar(); }
    void userScrollTo(int value) {
        controller->onScrollNotification({RoomChatScrollNotification::Kind::start});
        bar()->setValue(value);
        controller->onScrollNotification({RoomChatScrollNotification::Kind::end});
        frame();
    }
    std::unique_ptr<RoomChatScrollController> controller;
    std::unique_ptr<SpellingChatMessageList> list;
};

TEST_F(RoomChatListTest, TheListFollowsTheNewestMessageUntilTheWriterScrollsAway) {
    ASSERT_GT(bar()->maximum(), 300);
    EXPECT_EQ(bar()->value(), bar()->maximum()) << "opens at the newest message";
    EXPECT_FALSE(list->latestBar()->isVisible());

    // Several messages in one frame: one jump.
    QSignalSpy jumps(controller.get(), &RoomChatScrollController::jumped);
    QList<RoomMessageEntity> more = chatLines(20);
    for (int i = 20; i < 23; ++i) {
        more.append(chatLine(i));
        list->setMessages(more, kUser);
    }
    frame();
    EXPECT_EQ(bar()->value(), bar()->maximum());
    EXPECT_EQ(jumps.count(), 1);
    EXPECT_TRUE(controller->state().following) << "its own jump is not the user's";

    // Reading older messages: a new one keeps the place and offers the way back.
    userScrollTo(100);
    EXPECT_FALSE(controller->state().following);
    more.append(chatLine(23));
    list->setMessages(more, kUser);
    frame();
    EXPECT_EQ(bar()->value(), 100);
    EXPECT_TRUE(list->latestBar()->isVisible());
    EXPECT_EQ(list->latestBar()->accessibleName(), QStringLiteral("回到最新消息"));

    // Back within 80 of the end: following again, the bar goes.
    userScrollTo(bar()->maximum() - 80);
    EXPECT_TRUE(controller->state().following);
    EXPECT_EQ(bar()->value(), bar()->maximum());
    EXPECT_FALSE(list->latestBar()->isVisible());

    // Away again, then the bar: at the end at once.
    userScrollTo(0);
    ASSERT_TRUE(list->latestBar()->isVisible());
    QTest::mouseClick(list->latestBar(), Qt::LeftButton);
    frame();
    EXPECT_EQ(bar()->value(), bar()->maximum());
    EXPECT_FALSE(list->latestBar()->isVisible());
}

TEST_F(RoomChatListTest, AWheelScrollIsTheWritersAndEndsWhenTheWheelRests) {
    QWheelEvent wheel(QPointF(100, 100), list->scrollArea()->viewport()->mapToGlobal(QPointF(100, 100)),
                      QPoint(), QPoint(0, 120), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(list->scrollArea()->viewport(), &wheel);
    frame();
    EXPECT_TRUE(controller->state().userScrolling);
    EXPECT_LT(bar()->value(), bar()->maximum());
    clock.advance(RoomChatScrollController::wheelIdleMs);
    frame();
    EXPECT_FALSE(controller->state().userScrolling);
    EXPECT_TRUE(controller->state().following) << "one wheel step stays within 80 of the end";
    EXPECT_EQ(bar()->value(), bar()->maximum());
}

TEST_F(RoomChatListTest, AfterDisposeAPendingCorrectionDoesNothing) {
    // Moved away without the controller taking it for the writer's scroll: still following.
    bar()->setValue(100);
    ASSERT_TRUE(controller->state().following);
    controller->_scheduleCorrection();
    ASSERT_TRUE(controller->isCorrectionScheduled());
    controller->dispose();
    frame();
    EXPECT_EQ(bar()->value(), 100);
    controller->scrollToLatest();
    frame();
    EXPECT_EQ(bar()->value(), 100);
}

TEST_F(RoomChatListTest, TilesShowWhoSpoke) {
    QList<RoomMessageEntity> lines = {chatLine(1, kUser), chatLine(2, 7), chatLine(3, std::nullopt, "3"),
                                      chatLine(4, std::nullopt, "2")};
    list->setMessages(lines, kUser);
    frame();
    const QList<SpellingChatMessageTile*> tiles = list->tiles();
    ASSERT_EQ(tiles.size(), 4);

    // One's own on the right, in the blue bubble.
    SpellingChatMessageTile* own = tiles[0];
    EXPECT_TRUE(own->isOwn());
    auto* ownAvatar = own->findChild<AvatarWithFrame*>(QStringLiteral("chatAvatar"));
    auto* ownBubble = own->findChild<QWidget*>(QStringLiteral("chatBubble"));
    ASSERT_TRUE(ownAvatar && ownBubble);
    EXPECT_GT(ownAvatar->x(), ownBubble->x());
    EXPECT_EQ(own->width() - ownAvatar->geometry().right() - 1, 15);
    const QImage ownLook = tvlo::test::capturePng(ownBubble, QStringLiteral("chat_own_bubble"));
    const QColor blue = ownLook.pixelColor(ownLook.width() - 4, ownLook.height() / 2);
    EXPECT_GT(blue.blue(), blue.red() + 40);

    SpellingChatMessageTile* other = tiles[1];
    EXPECT_FALSE(other->isOwn());
    auto* otherAvatar = other->findChild<AvatarWithFrame*>(QStringLiteral("chatAvatar"));
    ASSERT_TRUE(otherAvatar);
    EXPECT_EQ(otherAvatar->x(), 15);
    EXPECT_EQ(other->findChild<UserNickname*>(QStringLiteral("chatNickname"))->fullText(),
              QStringLiteral("阿青"));

    // A room notice: centred and grey, without avatar or nickname.
    SpellingChatMessageTile* notice = tiles[2];
    EXPECT_EQ(notice->kind(), SpellingChatMessageTile::Kind::notice);
    EXPECT_FALSE(notice->findChild<AvatarWithFrame*>());
    EXPECT_FALSE(notice->findChild<UserNickname*>());
    auto* noticeText = notice->findChild<QWidget*>(QStringLiteral("chatNoticeText"));
    ASSERT_TRUE(noticeText);
    EXPECT_NEAR(noticeText->geometry().center().x(), notice->width() / 2, 2);

    // The administrator without sender: the logo and "房间管理员".
    SpellingChatMessageTile* admin = tiles[3];
    EXPECT_TRUE(admin->findChild<QWidget*>(QStringLiteral("chatLogo")));
    EXPECT_FALSE(admin->findChild<AvatarWithFrame*>());
    EXPECT_EQ(admin->findChild<UserNickname*>(QStringLiteral("chatNickname"))->fullText(),
              QStringLiteral("房间管理员"));
}

TEST_F(RoomChatListTest, TheChatAsTheWriterSeesIt) {
    QList<RoomMessageEntity> lines = {chatLine(1, 7), chatLine(2, kUser), chatLine(3, std::nullopt, "3"),
                                      chatLine(4, std::nullopt, "2"), chatLine(5, 7)};
    lines[2].content = QStringLiteral("房主修改了房间");
    lines[3].content = QStringLiteral("拼字将在10秒倒计时结束后开始，请各位做好准备！");
    QDir().mkpath(QStringLiteral("/tmp/roomchat"));
    for (bool dark : {false, true}) {
        // Built in the theme, on the live room's panel colour.
        list.reset();
        list = std::make_unique<SpellingChatMessageList>(controller.get(), lines, kUser);
        tvlo::test::useTheme(list.get(), dark);
        QPalette pal = list->palette();
        pal.setColor(QPalette::Window, ThemeUtil::containerColor());
        list->setPalette(pal);
        list->setAutoFillBackground(true);
        list->resize(360, 400);
        list->show();
        frame();
        userScrollTo(0);
        const QString name =
            QStringLiteral("chat_list_") + (dark ? QStringLiteral("dark") : QStringLiteral("light"));
        const QImage look = tvlo::test::capturePng(list.get(), name);
        list->grab().save(QStringLiteral("/tmp/roomchat/") + name + QStringLiteral(".png"));
        EXPECT_FALSE(look.isNull());
        controller->scrollToLatest();
        frame();
    }
}
