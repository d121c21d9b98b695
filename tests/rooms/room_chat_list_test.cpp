// The room chat: the follow-latest rules, the list that keeps to its newest message until the
// writer scrolls away, and the three kinds of rows.
#include "pages/spelling/logics/room_chat_scroll_controller.h"
#include "pages/spelling/widgets/spelling_chat_message_list.h"
#include "room_flying_fixture.h"
#include "support/hostile_shapes.h"
#include "support/png_capture.h"
#include "support/theme_window.h"
#include "utils/string_util.h"

#include <QDir>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QWheelEvent>

using namespace rooms_test;

// Tests the room chat from its rules up to its pixels. The scroll state is checked alone first,
// with plain distances and offsets; then a real list of twenty messages runs with its controller,
// where scroll notifications decide whether the list follows and a later frame carries out the
// jump. The remaining tests cover row geometry, wrapping, the model's insert and reset signals,
// and painting in both themes. Since layout and corrections are deferred, a test has to run
// frame() after a change before it reads positions.
TEST(RoomChatScrollStateTest, TheRulesOfFollowingTheLatestMessage) {
    RoomChatScrollState s;
    EXPECT_TRUE(s.following);
    EXPECT_FALSE(s.userScrolling);
    EXPECT_FALSE(s.showLatestButton(500)) << "following hides the bar whatever remains";

    s.beginUserScroll();
    EXPECT_TRUE(s.userScrolling);
    EXPECT_FALSE(s.following);
    // The limit is exclusive for the button: 81 px from the end shows it, exactly 80 does not.
    EXPECT_TRUE(s.showLatestButton(81));
    EXPECT_FALSE(s.showLatestButton(80));

    // The same limit decides following when a scroll ends, and 80 itself still follows. 80.5 does
    // not, so the distance is compared without rounding.
    const std::vector<std::pair<double, bool>> ends = {{0, true}, {80, true}, {80.5, false}, {81, false}};
    for (const auto& [distance, follows] : ends) {
        // Each case begins a new scroll, which clears following. Without that, the true left by
        // the case of 80 could carry over into the case of 80.5.
        s.beginUserScroll();
        s.endUserScroll(distance);
        EXPECT_FALSE(s.userScrolling);
        EXPECT_EQ(s.following, follows) << distance;
    }
    // The last case ended at 81 and left following off, so this call has something to change.
    s.followLatest();
    EXPECT_TRUE(s.following);

    struct Correction {
        double max, min, offset, viewport;
        // The offset to move to, or nullopt when the list should stay where it is.
        std::optional<double> to;
    };
    // Offset 499.5 is 0.5 short of the maximum of 500 and is left alone; 499.4 is 0.6 short and is
    // sent to 500.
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
    // The numbers below are those of the first correction, which gave 500 while the state was
    // following.
    s.beginUserScroll();
    EXPECT_EQ(s.correctionFor(500, 0, 200, 300), std::nullopt) << "never while the user scrolls";
}

namespace {

// With from set to nullopt the message has no sender at all, which the notice and administrator
// rows need. The text depends only on i, so two calls with the same i give equal content. The
// width of 2 in the time is a minimum: 3 gives 09:03, and 100 gives 09:100.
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

// Always numbered from 0, so a longer result begins with the same messages as a shorter one. The
// tests use this to stand for messages arriving at the end of a known list.
QList<RoomMessageEntity> chatLines(int n) {
    QList<RoomMessageEntity> out;
    for (int i = 0; i < n; ++i) {
        out.append(chatLine(i));
    }
    return out;
}

} // namespace

// Holds a visible 360 by 400 list of twenty messages and the controller it was given. The
// controller must outlive the list, which is built on a plain pointer to it.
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
        // The list goes first because it was given the controller's raw pointer; the base fixture
        // is taken down last.
        list.reset();
        controller.reset();
        RoomFlyingTest::TearDown();
    }
    // One frame: layout, then what it scheduled.
    static void frame() {
        // Handling one event can post another, as when a layout schedules a correction. The
        // repeated rounds let such follow-up work run within the same frame.
        for (int i = 0; i < 3; ++i) {
            QCoreApplication::sendPostedEvents();
            QCoreApplication::processEvents();
        }
    }
    QScrollBar* bar() const { return list->scrollArea()->verticalScrollBar(); }
    // Moves the bar between a start and an end notification, so the controller takes the move for
    // the writer's. The distance at the end decides what follows: within 80 px of the end the list
    // follows again and the frame moves it to the maximum, so the bar may not rest at the value
    // asked for.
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
    // Makes sure there is enough to scroll: with a maximum above 300, the later stop at 100 is
    // more than 200 px from the end, well past the limit of 80.
    ASSERT_GT(bar()->maximum(), 300);
    EXPECT_EQ(bar()->value(), bar()->maximum()) << "opens at the newest message";
    EXPECT_FALSE(list->latestBar()->isVisible());

    // Several messages in one frame: one jump.
    QSignalSpy jumps(controller.get(), &RoomChatScrollController::jumped);
    QList<RoomMessageEntity> more = chatLines(20);
    // The list is handed over three times, with 21, 22 and 23 messages, and no frame runs in
    // between. The corrections this asks for must merge into the single jump counted below.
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
    // The maximum has grown with the new message, but the value must stay at 100, or the text
    // being read would move.
    EXPECT_EQ(bar()->value(), 100);
    EXPECT_TRUE(list->latestBar()->isVisible());
    EXPECT_EQ(list->latestBar()->accessibleName(), QStringLiteral("回到最新消息"));

    // Back within 80 of the end: following again, the bar goes.
    userScrollTo(bar()->maximum() - 80);
    // Exactly 80 px from the end still counts as near, so following resumes and the frame inside
    // userScrollTo has already covered the remaining distance.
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
    // One wheel notch upwards, an angle delta of 120 with no pixel delta. NoScrollPhase means no
    // event will announce the end of the scroll, so the controller has to find it by the wheel's
    // silence.
    QWheelEvent wheel(QPointF(100, 100), list->scrollArea()->viewport()->mapToGlobal(QPointF(100, 100)),
                      QPoint(), QPoint(0, 120), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(list->scrollArea()->viewport(), &wheel);
    frame();
    EXPECT_TRUE(controller->state().userScrolling);
    EXPECT_LT(bar()->value(), bar()->maximum());
    // Moves the fixture's clock by the idle time instead of waiting; the frame after it lets the
    // end of the scroll and the correction run.
    clock.advance(RoomChatScrollController::wheelIdleMs);
    frame();
    EXPECT_FALSE(controller->state().userScrolling);
    EXPECT_TRUE(controller->state().following) << "one wheel step stays within 80 of the end";
    // Since the scroll ended near enough to follow, the list has also undone the small step and is
    // back at the end.
    EXPECT_EQ(bar()->value(), bar()->maximum());
}

TEST_F(RoomChatListTest, AfterDisposeAPendingCorrectionDoesNothing) {
    // Moved away without the controller taking it for the writer's scroll: still following.
    bar()->setValue(100);
    ASSERT_TRUE(controller->state().following);
    // The state is following and the bar is away from the end, so this correction would jump to
    // the maximum if it ran. Disposing before the next frame must cancel its effect.
    controller->_scheduleCorrection();
    ASSERT_TRUE(controller->isCorrectionScheduled());
    controller->dispose();
    frame();
    EXPECT_EQ(bar()->value(), 100);
    // A new request after dispose must be ignored as well, not just the one that was pending.
    controller->scrollToLatest();
    frame();
    EXPECT_EQ(bar()->value(), 100);
}

TEST_F(RoomChatListTest, RowsShowWhoSpoke) {
    // The kind comes from type and sender: the default type with a sender is a member, "3" without
    // one is a notice, and "2" without one is the administrator.
    QList<RoomMessageEntity> lines = {chatLine(1, kUser), chatLine(2, 7), chatLine(3, std::nullopt, "3"),
                                      chatLine(4, std::nullopt, "2")};
    list->setMessages(lines, kUser);
    frame();
    ASSERT_EQ(list->rowCount(), 4);
    const QImage look = tvlo::test::capturePng(list.get(), QStringLiteral("chat_rows"));
    const int width = list->scrollArea()->viewport()->width();
    // The pixel checks below use row positions in the viewport as positions in the picture of the
    // whole list, so a scroll bar must not take any width.
    ASSERT_EQ(width, list->width()) << "four rows need no scroll bar";

    // One's own on the right, in the blue bubble.
    const SpellingChatMessageTile& own = list->tileAt(0);
    const SpellingChatMessageTile::Parts ownParts = list->rowParts(0);
    EXPECT_TRUE(own.isOwn());
    EXPECT_EQ(own.kind(), SpellingChatMessageTile::Kind::member);
    EXPECT_GT(ownParts.avatar.x(), ownParts.bubble.x());
    // QRect::right() is the last pixel inside, hence the extra 1: in a 360 px viewport the avatar
    // ends at 344, and 360 - 344 - 1 leaves 15.
    EXPECT_EQ(width - ownParts.avatar.right() - 1, 15);
    EXPECT_EQ(ownParts.avatar.width(), 36) << "30 px with the frame's 1.18";
    // Again because right() is inclusive, a difference of 6 means 5 px between them, the same gap
    // as on the other side: with the avatar at 309 the bubble ends at 303, leaving 304 to 308
    // free.
    EXPECT_EQ(ownParts.bubble.right(), ownParts.avatar.left() - 6);
    const QColor blue = look.pixelColor(ownParts.bubble.right() - 3, ownParts.bubble.center().y());
    EXPECT_GT(blue.blue(), blue.red() + 40);

    const SpellingChatMessageTile& other = list->tileAt(1);
    const SpellingChatMessageTile::Parts otherParts = list->rowParts(1);
    EXPECT_FALSE(other.isOwn());
    EXPECT_EQ(otherParts.avatar.x(), 15);
    EXPECT_EQ(otherParts.bubble.x(), 15 + 36 + 5);
    EXPECT_EQ(other.nickname(), QStringLiteral("阿青"));
    EXPECT_GT(otherParts.bubble.top(), otherParts.nickname.bottom()) << "the name over the bubble";

    // A room notice: centred and grey, without avatar or nickname.
    const SpellingChatMessageTile& notice = list->tileAt(2);
    const SpellingChatMessageTile::Parts noticeParts = list->rowParts(2);
    EXPECT_EQ(notice.kind(), SpellingChatMessageTile::Kind::notice);
    EXPECT_TRUE(noticeParts.avatar.isEmpty());
    EXPECT_TRUE(noticeParts.nickname.isEmpty());
    EXPECT_TRUE(notice.nickname().isEmpty());
    // Two pixels are allowed for rounding, since the centre of a QRect is a whole number.
    EXPECT_NEAR(noticeParts.bubble.center().x(), width / 2, 2);
    const QColor grey = look.pixelColor(noticeParts.bubble.left() + 2, noticeParts.bubble.center().y());
    EXPECT_LT(std::abs(grey.red() - grey.blue()), 12) << "a grey label";

    // The administrator without sender: the logo and "房间管理员".
    const SpellingChatMessageTile& admin = list->tileAt(3);
    const SpellingChatMessageTile::Parts adminParts = list->rowParts(3);
    EXPECT_EQ(admin.kind(), SpellingChatMessageTile::Kind::administrator);
    EXPECT_EQ(adminParts.avatar.size(), QSize(32, 32)) << "the logo, not an avatar";
    EXPECT_EQ(admin.nickname(), QStringLiteral("房间管理员"));
    const QColor logo = look.pixelColor(adminParts.avatar.center());
    EXPECT_GT(logo.alpha(), 0);
    // Compares the centre of the logo with a pixel just to its right at the same height; equal
    // colours would mean that only the background was drawn.
    EXPECT_NE(logo, look.pixelColor(adminParts.avatar.right() + 3, adminParts.avatar.center().y()))
        << "the logo is painted";

    // Rows sit one under another from 15 px below the top.
    EXPECT_EQ(ownParts.avatar.top(), 15);
    for (int row = 1; row < 4; ++row) {
        const SpellingChatMessageTile::Parts above = list->rowParts(row - 1);
        const SpellingChatMessageTile::Parts parts = list->rowParts(row);
        // A row ends at the lower of avatar and bubble, so a tall bubble counts as well as a short
        // one beside a taller avatar.
        const int aboveBottom = std::max({above.avatar.bottom(), above.bubble.bottom()});
        // A notice has no avatar, so its row starts at the bubble.
        const int top = parts.avatar.isEmpty() ? parts.bubble.top() : parts.avatar.top();
        EXPECT_EQ(top - aboveBottom - 1, 15) << row;
    }
}

TEST_F(RoomChatListTest, LongTextsWrapInsideTheRow) {
    QList<RoomMessageEntity> lines = {chatLine(1, 7), chatLine(2, kUser), chatLine(3, std::nullopt, "3"),
                                      chatLine(4, 7), chatLine(5, 7)};
    const QString longText = QStringLiteral("今天的三千字终于写完了，明天继续加油，争取把第二卷的大纲也整理出来。").repeated(3);
    lines[0].content = longText;
    lines[1].content = longText;
    lines[2].content = longText;
    lines[3].content = QStringLiteral("第一行\n第二行");
    // A message without content must still get a bubble. Its row is the one-line height that the
    // wrapped rows are measured against.
    lines[4].content = std::nullopt;
    list->setMessages(lines, kUser);
    frame();
    const int width = list->scrollArea()->viewport()->width();
    const SpellingChatMessageTile::Parts short_ = list->rowParts(4);
    for (int row : {0, 1}) {
        const SpellingChatMessageTile::Parts parts = list->rowParts(row);
        // The bubble takes the whole room between the far margin and the avatar.
        EXPECT_EQ(parts.bubble.width(), width - 70 - 15 - 36 - 5) << row;
        EXPECT_GT(parts.bubble.height(), 3 * short_.bubble.height()) << row;
    }
    const SpellingChatMessageTile::Parts notice = list->rowParts(2);
    // A notice has no avatar beside it, so it may fill the row up to the 15 px margin on each
    // side.
    EXPECT_EQ(notice.bubble.width(), width - 30);
    EXPECT_GT(notice.bubble.height(), 40);
    EXPECT_GT(list->rowParts(3).bubble.height(), short_.bubble.height()) << "a line break starts a line";
    EXPECT_GE(short_.bubble.width(), 20) << "an empty message is an empty bubble";

    // A narrower list wraps again; the rows below move down.
    const auto lastTop = [this] { return list->rowParts(4).avatar.top() + bar()->value(); };
    // Row positions are relative to the viewport, so lastTop adds the scroll value to get the
    // place within the whole content. Otherwise a jump to the new end after the resize would hide
    // how far the row moved down.
    const int before = lastTop();
    list->resize(300, 400);
    frame();
    // 126 is the sum used above: 70 for the far margin, 15 for the near one, 36 for the avatar and
    // 5 for the gap.
    EXPECT_EQ(list->rowParts(0).bubble.width(), list->scrollArea()->viewport()->width() - 126);
    EXPECT_GT(lastTop(), before);
}

TEST_F(RoomChatListTest, ArrivingMessagesInsertOnlyTheirRows) {
    SpellingChatMessageModel* model = list->model();
    QSignalSpy inserted(model, &QAbstractItemModel::rowsInserted);
    QSignalSpy resets(model, &QAbstractItemModel::modelReset);
    // Repeats the twenty messages the list was opened with, so only the two appended ones are new
    // to the model.
    QList<RoomMessageEntity> lines = chatLines(20);
    lines.append(chatLine(20));
    lines.append(chatLine(21));
    list->setMessages(lines, kUser);
    ASSERT_EQ(inserted.count(), 1);
    // Arguments 1 and 2 of rowsInserted are the first and last new row, both inclusive: rows 20
    // and 21 arrive in one signal.
    EXPECT_EQ(inserted[0][1].toInt(), 20);
    EXPECT_EQ(inserted[0][2].toInt(), 21);
    list->setMessages(lines, kUser);
    EXPECT_EQ(inserted.count(), 1) << "the same list again changes nothing";
    EXPECT_EQ(resets.count(), 0);

    // Another list, or another user: the rows start over.
    struct Case {
        const char* what;
        QList<RoomMessageEntity> messages;
        std::optional<qint64> user;
    };
    QList<RoomMessageEntity> other = chatLines(22);
    other[0].content = QStringLiteral("别的房间");
    // The cases build on each other, each applied to the list left by the one before. "signed out"
    // therefore passes the same three messages again and changes only the user, which is enough
    // for a reset because the user decides which rows are one's own.
    const std::vector<Case> cases = {{"first message differs", other, kUser},
                                     {"shorter list", chatLines(3), kUser},
                                     {"signed out", chatLines(3), std::nullopt},
                                     {"emptied", {}, std::nullopt}};
    for (const Case& c : cases) {
        // Counted anew for each case, so every change must cause exactly one reset, not two or
        // none.
        const int resetsBefore = int(resets.count());
        list->setMessages(c.messages, c.user);
        EXPECT_EQ(resets.count(), resetsBefore + 1) << c.what;
        EXPECT_EQ(list->rowCount(), c.messages.size()) << c.what;
    }
    list->setMessages(chatLines(2), kUser);
    EXPECT_EQ(list->tileAt(0).isOwn(), false);
    // The text equals that of the old first line, but the sender is now the user, so a row kept
    // from before would still show as someone else's.
    QList<RoomMessageEntity> mine = {chatLine(0, kUser)};
    list->setMessages(mine, kUser);
    EXPECT_TRUE(list->tileAt(0).isOwn()) << "a new first message starts over";
    frame();
    // A single row fits the 400 px height, so nothing of the longer lists may remain in the scroll
    // range.
    EXPECT_EQ(list->scrollArea()->verticalScrollBar()->maximum(), 0);
}

TEST_F(RoomChatListTest, TheChatAsTheWriterSeesIt) {
    QList<RoomMessageEntity> lines = {chatLine(1, 7), chatLine(2, kUser), chatLine(3, std::nullopt, "3"),
                                      chatLine(4, std::nullopt, "2"), chatLine(5, 7)};
    lines[2].content = QStringLiteral("房主修改了房间");
    lines[3].content = QStringLiteral("拼字将在10秒倒计时结束后开始，请各位做好准备！");
    const QString folder = QDir(appSupport.dataHome()).filePath(QStringLiteral("chatlist"));
    QDir().mkpath(folder);
    for (bool dark : {false, true}) {
        // Built in the theme, on the live room's panel colour.
        list.reset();
        // The old list is destroyed before a new one is built on the same controller, so two lists
        // never share it.
        list = std::make_unique<SpellingChatMessageList>(controller.get(), lines, kUser);
        tvlo::test::useTheme(list.get(), dark);
        QPalette pal = list->palette();
        // Read after useTheme, so the panel colour is taken once the pass's theme has been set.
        pal.setColor(QPalette::Window, ThemeUtil::containerColor());
        list->setPalette(pal);
        list->setAutoFillBackground(true);
        list->resize(360, 400);
        list->show();
        frame();
        // A list opens at its newest message; the picture is to start with the first row.
        userScrollTo(0);
        const QString name =
            QStringLiteral("chat_list_") + (dark ? QStringLiteral("dark") : QStringLiteral("light"));
        const QImage look = tvlo::test::capturePng(list.get(), name);
        list->grab().save(folder + QLatin1Char('/') + name + QStringLiteral(".png"));
        EXPECT_TRUE(tvlo::test::paintedInTheme(look, look.rect(), dark, 300)) << name.toStdString();
        // The controller outlives each list, and the scroll to the top may have stopped it
        // following. This sets it back before the next pass builds its list.
        controller->scrollToLatest();
        frame();
    }
}

TEST_F(RoomChatListTest, ChatLinesAndNamesOfEveryHostileShapeAreShownFromBoundedText) {
    QList<RoomMessageEntity> lines;
    const QList<HostileTextShape> shapes = hostileTextShapes();
    // Every shape yields two rows: an even one as a member's message with the shape as text and
    // nickname, and the odd one after it as a notice.
    for (int i = 0; i < shapes.size(); ++i) {
        RoomMessageEntity m = chatLine(i + 1, 7);
        m.content = shapes[i].text;
        m.fromUser->nick = shapes[i].text;
        lines.append(m);
        lines.append(chatLine(100 + i, std::nullopt, "3")); // a notice of the shape too
        lines.back().content = shapes[i].text;
    }
    list->setMessages(lines, kUser);
    frame();
    ASSERT_EQ(list->rowCount(), lines.size());
    for (int row = 0; row < lines.size(); ++row) {
        // Undoes that pairing: rows 6 and 7 both belong to shape 3.
        const QString name = shapes[row / 2].name;
        const SpellingChatMessageTile& tile = list->tileAt(row);
        // The name is a bounded start of what was sent; the line's text is kept whole, a cluster
        // too long to shape shortened.
        EXPECT_LE(tile.nickname().size(), StringUtil::maxNameUnits + 1) << name.toStdString();
        EXPECT_GT(list->rowParts(row).bubble.height(), 0) << name.toStdString();
    }
    // repaint() draws at once, so painting these texts happens inside the test and not in some
    // later event.
    list->scrollArea()->viewport()->repaint();
}
