// The portal's action confirmation: the points statement and its shortage line, when the
// confirm button refuses, and that confirming closes first and runs the action once.
#include "pages/youth_home/dialogs/youth_action_confirm_dialog.h"
#include "pages/youth_home/widgets/youth_common_widgets.h"
#include "youth_fixture.h"

#include <QLabel>

// Opens the dialog through its public entry point and records what the confirm action sees. Each
// test gets a new fixture object, so the run counter starts at 0.
class YouthConfirmDialogTest : public YouthTest {
protected:
    const QString tag = QStringLiteral("youth_home_claim_confirm_dialog");
    int runs = 0;
    bool closedBeforeRun = false;

    // Leaving out the balance or the cost is a case of its own, hence the optionals.
    YouthActionConfirmArgs args(std::optional<qint64> current, std::optional<qint64> cost, bool enabled = true) {
        YouthActionConfirmArgs a;
        a.confirmText = QStringLiteral("确认兑换");
        a.message = QStringLiteral("确认后将扣除相应积分并生成权益凭证。");
        a.subject = QStringLiteral("观影兑换券");
        a.subjectLabel = QStringLiteral("兑换内容");
        a.tag = tag;
        a.title = QStringLiteral("确认兑换");
        a.confirmEnabled = enabled;
        a.currentPoints = current;
        a.pointsCost = cost;
        // The co_return makes this lambda a coroutine. It notes whether the dialog can still be
        // found at the moment the action runs, which a check after the fact could not tell.
        a.onConfirm = [this]() -> QCoro::Task<void> {
            ++runs;
            closedBeforeRun = dialog(tag) == nullptr;
            co_return;
        };
        return a;
    }
    // Returns null when no dialog has the tag or its content is of another type. The pointer
    // belongs to the open dialog, so don't use it after closing.
    _YouthActionConfirmContent* open(YouthActionConfirmArgs a) {
        YouthActionConfirmDialog::show(std::move(a));
        settle();
        OverlayEntry* e = dialog(tag);
        return e ? dynamic_cast<_YouthActionConfirmContent*>(e->content()) : nullptr;
    }
};

TEST_F(YouthConfirmDialogTest, ShortPointsShowTheGapAndRefuseToConfirm) {
    _YouthActionConfirmContent* c = open(args(30, 50));
    ASSERT_NE(c, nullptr);
    ASSERT_NE(c->remainingAmount(), nullptr);
    // 30 - 50 is shown as a negative remainder in the error colour, while the shortage line gives
    // the gap as a positive 20.
    EXPECT_EQ(c->remainingAmount()->text(), QStringLiteral("-20 积分"));
    EXPECT_EQ(c->remainingAmount()->palette().color(QPalette::WindowText), ThemeUtil::errorColor());
    ASSERT_NE(c->shortageLine(), nullptr);
    EXPECT_EQ(c->shortageLine()->text(), QStringLiteral("当前积分不足，还差 20 积分。"));
    EXPECT_EQ(c->pointsPanel()->accessibleName(), QStringLiteral("当前积分 30，本次消耗 50，剩余积分 -20"));
    EXPECT_EQ(c->confirmButton()->text(), QStringLiteral("积分不足"));
    EXPECT_FALSE(c->confirmButton()->isUsable());
    // Calls the handler directly, past the disabled button: the handler must refuse by itself.
    // Settling afterwards gives an action started wrongly the time to show up in runs.
    c->_confirm();
    settle();
    EXPECT_EQ(runs, 0);
    EXPECT_NE(dialog(tag), nullptr);
}

TEST_F(YouthConfirmDialogTest, WhenPointsNeverBlockAndWhenTheDialogIsANotice) {
    struct Case {
        const char* name;
        std::optional<qint64> current, cost;
        bool enabled;
        QString button;
        bool usable, panel;
    };
    // The panel needs both numbers, and one alone never blocks confirming. A notice keeps the
    // button disabled whatever the points are, but a shortage still changes its text, as 10
    // against 50 shows.
    const QList<Case> cases = {
        {"balance equals the cost", 50, 50, true, QStringLiteral("确认兑换"), true, true},
        {"only the balance given", 10, std::nullopt, true, QStringLiteral("确认兑换"), true, false},
        {"only the cost given", std::nullopt, 80, true, QStringLiteral("确认兑换"), true, false},
        {"a notice with enough points", 90, 50, false, QStringLiteral("确认兑换"), false, true},
        {"a notice short of points", 10, 50, false, QStringLiteral("积分不足"), false, true},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        _YouthActionConfirmContent* c = open(args(k.current, k.cost, k.enabled));
        ASSERT_NE(c, nullptr);
        EXPECT_EQ(c->confirmButton()->text(), k.button);
        EXPECT_EQ(c->confirmButton()->isUsable(), k.usable);
        EXPECT_EQ(c->pointsPanel() != nullptr, k.panel);
        // Picks the row where 50 meets 50: a remainder of exactly 0 is enough and must not look
        // like an error.
        if (k.current == k.cost && k.panel) {
            EXPECT_EQ(c->remainingAmount()->text(), QStringLiteral("0 积分"));
            EXPECT_NE(c->remainingAmount()->palette().color(QPalette::WindowText), ThemeUtil::errorColor());
        }
        if (!k.panel) {
            EXPECT_EQ(c->shortageLine(), nullptr);
        }
        // All rows use the same tag, so each dialog is closed before the next lookup by that tag.
        OverlayManager::instance().close(tag);
        settle();
    }
}

TEST_F(YouthConfirmDialogTest, ConfirmingClosesFirstAndRunsTheActionOnce) {
    _YouthActionConfirmContent* c = open(args(100, 50));
    ASSERT_NE(c, nullptr);
    c->confirmButton()->activate();
    // A second click, the close and the cancel do nothing once confirming began.
    c->confirmButton()->activate();
    c->_confirm();
    // The content is still there right after the click, already marked busy; that state is what
    // turns the repeated calls away.
    EXPECT_TRUE(c->isBusy());
    EXPECT_FALSE(c->cancelAction()->isUsable());
    // The action runs later than the click, once the dialog has closed, so the test waits for it.
    ASSERT_TRUE(waitUntil([&] { return runs > 0; }));
    // Gives a second run the chance to happen before the count is checked.
    settle();
    EXPECT_EQ(runs, 1);
    EXPECT_TRUE(closedBeforeRun);
}
