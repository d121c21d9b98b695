// The small shared views: the load-more footer, the unlock card, the locked-picture
// placeholder, the author badge and avatar, and the viewer of a post's pictures.
#include "circle_fixture.h"

#include "pages/circle/widgets/circle_small_views.h"
#include "pages/circle/widgets/circle_style.h"

// Builds the small views from literal inputs and compares their texts, sizes, cursors and enabled
// state with fixed values, counting callbacks where a click matters. Most views are locals on the
// stack, some of them children of the fixture's window; they are destroyed at the end of their
// scope, before that window. The picture viewer is different: it is opened through a static call,
// so its test looks for the result in the toast and in the overlay's list of dialogs.
TEST_F(CircleTest, LoadMoreButtonIsEnabledExactlyWithAnAction) {
    int taps = 0;
    CircleLoadMoreButton more(QStringLiteral("加载更多"), [&] { ++taps; }, window.get());
    CircleLoadMoreButton end(QStringLiteral("没有更多了"), {}, window.get());
    more.show();
    end.show();
    QTest::mouseClick(&more, Qt::LeftButton);
    QTest::mouseClick(&end, Qt::LeftButton);
    EXPECT_EQ(taps, 1);
    EXPECT_TRUE(more.isActive());
    EXPECT_FALSE(end.isActive());
    EXPECT_FALSE(end.isEnabled()) << "no hover, no clicks";
    EXPECT_EQ(end.cursor().shape(), Qt::ArrowCursor);
    EXPECT_EQ(more.cursor().shape(), Qt::PointingHandCursor);
    EXPECT_EQ(end.height(), 34);
    EXPECT_GE(end.width(), 104);
}

// The price is 100 in all rows, while balance, sign-in, progress and the number of unlocks vary.
// Each row checks the computed texts first and then a real click on the button.
TEST_F(CircleTest, UnlockCardTellsWhatTheReaderCanDo) {
    struct Row {
        const char* name;
        qint64 balance;
        bool signedIn;
        bool unlocking;
        qint64 unlocked;
        QString button;
        bool active;
        bool shortfall;
        QString detail;
    };
    // The edge lies at the price itself: 99 is a shortfall and turns the button off, 100 is
    // enough. Signed out, a balance of 0 is no shortfall and the button stays active, since it
    // then offers signing in. The count of readers who unlocked appears for 2 and is left out for
    // 0.
    const QList<Row> rows = {
        {"signed out, nothing in the balance", 0, false, false, 0, "登录后解锁", true, false,
         "解锁后可查看全部内容。登录后可使用积分解锁"},
        {"99 of 100", 99, true, false, 2, "积分不足", false, true, "解锁后可查看全部内容。余额99积分 · 已有2人解锁"},
        {"enough", 100, true, false, 0, "支付积分解锁", true, false, "解锁后可查看全部内容。余额100积分"},
        {"in progress", 100, true, true, 0, "解锁中", true, false, "解锁后可查看全部内容。余额100积分"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        int unlocks = 0;
        CirclePointsUnlockCard card(100, row.unlocked, row.balance, row.signedIn, row.unlocking, [&] { ++unlocks; },
                                    window.get());
        card.resize(560, 70);
        card.show();
        EXPECT_EQ(card.texts().button, row.button);
        EXPECT_EQ(card.texts().active, row.active);
        EXPECT_EQ(card.texts().shortfall, row.shortfall);
        EXPECT_EQ(card.texts().detail, row.detail);
        auto* button = card.findChild<CircleDialogButton*>(QStringLiteral("unlockButton"));
        ASSERT_NE(button, nullptr);
        QTest::mouseClick(button, Qt::LeftButton);
        // Active alone is not enough: the row in progress keeps an active button, yet its click
        // must not unlock again. The four rows expect 1, 0, 1 and 0 calls.
        EXPECT_EQ(unlocks, row.active && !row.unlocking ? 1 : 0);
    }
}

TEST_F(CircleTest, SmallViewsFollowTheirInputs) {
    // The last arguments lie one apart, 120 and 119, and the badge drops from 40 to 32 between
    // them.
    CircleLockedImagePlaceholder large(3, std::nullopt, 120);
    CircleLockedImagePlaceholder small(3, 124, 119);
    EXPECT_EQ(large.badgeSize(), 40);
    EXPECT_EQ(small.badgeSize(), 32);
    EXPECT_EQ(small.text(), "3张图片 · 解锁后查看");

    EXPECT_EQ(CirclePointsUnlockBadge::textFor(100, false), "100积分解锁");
    EXPECT_EQ(CirclePointsUnlockBadge::textFor(100, true), "已解锁 · 100积分");

    // An explicit false is needed to make the avatar undisplayable; the missing author further
    // down yields true.
    const CircleAuthorEntity bare = CircleAuthorEntity::fromJson(Json{{"id", 3}, {"avatarAvailable", false}});
    CircleAuthorBadgeIcon none(bare, 15);
    EXPECT_EQ(none.size(), QSize(0, 0)) << "no badge takes no space";
    CircleAuthorAvatar avatar(bare, 30);
    EXPECT_FALSE(avatar.options().avatarDisplayable);
    EXPECT_DOUBLE_EQ(avatar.options().frameScale, 1.18);
    // No callback was passed, so the avatar takes no taps. The absent author below gets an empty
    // lambda, and that is enough for the hand cursor.
    EXPECT_FALSE(avatar.isTappable());
    CircleAuthorAvatar absent(std::nullopt, 30, [] {});
    EXPECT_TRUE(absent.options().avatarDisplayable) << "an absent author counts as available";
    EXPECT_EQ(absent.cursor().shape(), Qt::PointingHandCursor);
}

TEST_F(CircleTest, ImagePreviewOpensTheViewerOnThePostsPictures) {
    const auto image = [](Json j) { return CirclePostImageEntity::fromJson(j); };
    // Index 0 picks the picture marked unavailable. The toast is expected although the second
    // picture could be shown, so the viewer does not move on to the next one.
    CircleImagePreviewDialog::show({image({{"id", 1}, {"qiniuKey", " a.jpg "}, {"imageAvailable", false}}),
                                    image({{"id", 2}, {"qiniuKey", "b.jpg"}, {"width", 300}, {"height", 200}})},
                                   0);
    EXPECT_TRUE(waitForToast("图片不可显示")) << "the viewer's own check of the chosen picture";
    // Without the imageAvailable field the picture passes the check, and this time a dialog opens.
    CircleImagePreviewDialog::show({image({{"id", 2}, {"qiniuKey", "b.jpg"}})}, 0);
    settle();
    // Asserted rather than expected, because last() must not be called on an empty list.
    ASSERT_FALSE(overlay().dialogs().isEmpty());
    EXPECT_EQ(overlay().dialogs().last()->tag(), "desktop_image_preview_dialog");
}
