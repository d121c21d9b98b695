// The writing lock: its dialog's checks, what it counts, when it ends, and how it behaves when
// the locked full screen cannot be entered or left.
#include "editor_overlay_fixture.h"
#include "pages/book/dialogs/lock_app_dialog.h"
#include "pages/book/logics/editor_top_bar_logic.h"
#include "services/hot_key/hot_key_util.h"
#include "support/coro.h"
#include "support/scripted_kiosk.h"

#include <QAccessible>
#include <QLineEdit>

namespace {
class WritingLockTest : public EditorOverlayTest {
protected:
    ScriptedKioskInstall kiosk;
    // Held by pointer so that TearDown can destroy it while the overlay and hot key services are
    // still up.
    std::unique_ptr<EditorTopBarLogic> logic = std::make_unique<EditorTopBarLogic>();
    int repaints = 0;

    void SetUp() override {
        EditorOverlayTest::SetUp();
        QObject::connect(logic.get(), &EditorTopBarLogic::changed, [this] { ++repaints; });
    }
    // The logic goes first, then pump() runs what its destruction left queued; hot keys are
    // unregistered before the base fixture is taken down.
    void TearDown() override {
        logic.reset();
        pump();
        tvlo::test::runSync(HotKeyUtil::instance().unregisterAll());
        EditorOverlayTest::TearDown();
    }
    // The 20 ms let the entry finish, including a failed one, unless the kiosk script holds it.
    // Tests can therefore check the state right after this call.
    void start(LockAppType type, qint64 target) {
        logic->startLock({type, target});
        advance(20);
    }
    // One counted input every `gap` ms for `total` ms.
    void typeFor(qint64 total, qint64 gap, int count = 1) {
        for (qint64 t = 0; t < total; t += gap) {
            logic->handleStatisticChange(count);
            // The last step is cut to what is left of `total`: 31 s with a gap of 10 s gives
            // inputs at 0, 10, 20 and 30 s, then a step of 1 s.
            advance(std::min(gap, total - t));
        }
    }
    WritingLockState state() const { return logic->lockState(); }
};
} // namespace

TEST_F(WritingLockTest, TheDialogChecksTheTargetForTheChosenMode) {
    // An empty `refusal` means the target is accepted. The rows sit on both sides of each limit,
    // and the twenty-digit number is too large for 64 bits, so it is refused as not a valid target
    // instead of as out of range.
    struct Row {
        LockAppType type;
        const char* text;
        const char* refusal;
    } rows[] = {
        {LockAppType::wordCount, "", "请输入合法的目标"},
        {LockAppType::time, "99999999999999999999", "请输入合法的目标"},
        {LockAppType::wordCount, "0", "字数模式范围1-20000字"},
        {LockAppType::wordCount, "20001", "字数模式范围1-20000字"},
        {LockAppType::wordCount, "20000", ""},
        {LockAppType::time, "0", "时长模式范围1-360分钟"},
        {LockAppType::time, "361", "时长模式范围1-360分钟"},
        {LockAppType::time, "360", ""},
        {LockAppType::time, "1", ""},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.text);
        EXPECT_EQ(LockAppDialog::validate(r.type, QString::fromUtf8(r.text)).value_or(""), r.refusal);
    }
}

TEST_F(WritingLockTest, TheDialogKeepsTheTextAcrossModesAndClosesBeforeItConfirms) {
    std::optional<LockAppModel> confirmed;
    // Starts at -1 so that the 0 expected at the end can only have been written by the callback.
    int dialogsAtConfirm = -1;
    LockAppDialog::show([&](LockAppModel m) {
        confirmed = m;
        dialogsAtConfirm = int(dialogs().size());
    });
    advance(300);
    ASSERT_EQ(dialogs().size(), 1);
    QWidget* content = dialogs().last()->content();
    auto* field = content->findChild<QLineEdit*>("lockTargetField");
    EXPECT_EQ(field->placeholderText(), "请输入目标，范围1-20000字");
    QTest::keyClicks(field, "5a0 0");
    EXPECT_EQ(field->text(), "500"); // digits only
    // The two modes are named radio buttons, the chosen one checked.
    QWidget* words = content->findChild<QWidget*>("lockModeWordCount");
    QWidget* time = content->findChild<QWidget*>("lockModeTime");
    // Joins the accessible name and a tick for the checked state, so one list comparison shows
    // that exactly one of the two modes is chosen.
    auto mode = [](QWidget* w) {
        QAccessibleInterface* a = QAccessible::queryAccessibleInterface(w);
        EXPECT_EQ(a->role(), QAccessible::RadioButton);
        return a->text(QAccessible::Name) + (a->state().checked ? QStringLiteral(" ✓") : QString());
    };
    EXPECT_EQ(QStringList({mode(words), mode(time)}), QStringList({"字数模式 ✓", "时长模式"}));
    click(time);
    EXPECT_EQ(QStringList({mode(words), mode(time)}), QStringList({"字数模式", "时长模式 ✓"}));
    EXPECT_EQ(field->placeholderText(), "请输入目标，范围1-360分钟");
    // Back in the field, a reader hears the new hint as its name.
    field->setFocus(Qt::TabFocusReason);
    EXPECT_EQ(QAccessible::queryAccessibleInterface(field)->text(QAccessible::Name), "请输入目标，范围1-360分钟");
    EXPECT_EQ(field->text(), "500");
    // The kept 500 was fine as a word count but is above the 360 minutes of the time mode. The
    // check uses the mode chosen now, so the dialog stays open and nothing is confirmed.
    click(content->findChild<QWidget*>("confirmButton"));
    advance(300);
    EXPECT_EQ(tvlo::test::shownToastText(), "时长模式范围1-360分钟");
    EXPECT_EQ(dialogs().size(), 1);
    EXPECT_FALSE(confirmed);

    field->setText("45");
    click(content->findChild<QWidget*>("confirmButton"));
    advance(300);
    ASSERT_TRUE(confirmed);
    EXPECT_EQ(confirmed->type, LockAppType::time);
    EXPECT_EQ(confirmed->target, 45);
    // The callback saw no dialog left, so it may open another overlay without stacking it on this
    // one.
    EXPECT_EQ(dialogsAtConfirm, 0);
}

TEST_F(WritingLockTest, AWordTargetOfOneEndsAtTheFirstCountedInput) {
    start(LockAppType::wordCount, 1);
    ASSERT_EQ(state(), WritingLockState::active);
    EXPECT_TRUE(HotKeyUtil::instance().isKioskActive());
    EXPECT_EQ(logs.count("小黑屋开始进入 platform=linux, type=wordCount, target=1"), 1);
    logic->handleStatisticChange(0); // a deletion: activity, no words
    EXPECT_EQ(state(), WritingLockState::active);
    // The count goes from 0 to 1 and meets the target; leaving the kiosk is asynchronous, hence
    // the short advance before the state is checked.
    logic->handleStatisticChange(1);
    advance(20);
    EXPECT_EQ(state(), WritingLockState::inactive);
    EXPECT_EQ(kiosk->disables, 1);
    EXPECT_FALSE(HotKeyUtil::instance().isKioskActive());
    EXPECT_TRUE(logs.contains("小黑屋退出成功"));
    EXPECT_FALSE(logic->lockAppModel());
    EXPECT_EQ(logic->lockAppTitle(), "小黑屋");
}

TEST_F(WritingLockTest, TheTitleShowsTheStateAndWhatIsLeft) {
    EXPECT_EQ(logic->lockAppTitle(), "小黑屋");
    // Holding the kiosk's answer keeps the logic between two states, the only time the title for
    // entering can be seen.
    kiosk->holdEnable = true;
    start(LockAppType::time, 2);
    EXPECT_EQ(logic->lockAppTitle(), "开启中");
    kiosk->holdEnable = false;
    advance(20);
    EXPECT_EQ(logic->lockAppTitle(), "2分"); // nothing counts before the first input
    advance(30'000);
    EXPECT_EQ(logic->lockAppTitle(), "2分");
    // Inputs at 0, 10 and 20 s keep all 30 s counted, so 120 - 30 = 90 s are left. Minutes are
    // rounded down.
    typeFor(30'000, 10'000);
    EXPECT_EQ(logic->lockAppTitle(), "1分"); // 90 s left
    // 61 s are now counted and 59 left; below one minute the title changes to seconds.
    typeFor(31'000, 10'000);
    EXPECT_EQ(logic->lockAppTitle(), "59秒");
    kiosk->holdDisable = true;
    // The last 59 s complete the 120, and the held exit keeps the unlocking title visible.
    typeFor(59'000, 10'000);
    EXPECT_EQ(logic->lockAppTitle(), "解锁中");
    kiosk->holdDisable = false;
    advance(20);
    EXPECT_EQ(logic->lockAppTitle(), "小黑屋");
    EXPECT_GT(repaints, 0);

    // 1501 less the one word typed is 1500; the input of 0 leaves it there.
    start(LockAppType::wordCount, 1501);
    logic->handleStatisticChange(1);
    logic->handleStatisticChange(0);
    EXPECT_EQ(logic->lockAppTitle(), "1500字");
}

TEST_F(WritingLockTest, OnlyTheMinuteAfterEachInputCounts) {
    start(LockAppType::time, 2);
    logic->handleStatisticChange(1);
    advance(300'000);
    // Of the 300 s only the minute after the input counts. The range leaves room for where the
    // one-second tick falls.
    EXPECT_GE(logic->writtenSeconds(), 59);
    EXPECT_LE(logic->writtenSeconds(), 60);
    EXPECT_EQ(state(), WritingLockState::active);
    // A count of 0 (a deletion) keeps the time running and adds no words.
    typeFor(61'000, 20'000, 0);
    // Even if only 59 s counted above, 61 more reach the target of 120, and the lock ends there
    // with the single word from the first input.
    advance(20);
    EXPECT_EQ(state(), WritingLockState::inactive);
    EXPECT_TRUE(logs.contains("小黑屋开始退出 words=1, seconds=120"));
}

TEST_F(WritingLockTest, AFailedEntryThatCanBeUndoneLeavesTheWriterFree) {
    for (const char* answer : {"fail:锁定全屏失败", "false"}) {
        SCOPED_TRACE(answer);
        // Removes the toast of the previous pass, which would otherwise satisfy the check below by
        // itself.
        OverlayManager::instance().reset();
        // One scripted answer serves one call. It is used up here, so the attempt after the loop
        // succeeds.
        kiosk->enable = QStringList{QString::fromUtf8(answer)};
        start(LockAppType::wordCount, 10);
        EXPECT_EQ(state(), WritingLockState::inactive);
        EXPECT_FALSE(logic->lockAppModel());
        EXPECT_EQ(tvlo::test::shownToastText(), "小黑屋开启失败，请重试");
        EXPECT_TRUE(logs.contains("小黑屋进入失败 locked=false: "));
    }
    start(LockAppType::wordCount, 10); // the writer may try again
    EXPECT_EQ(state(), WritingLockState::active);
}

TEST_F(WritingLockTest, WhenUndoingTheEntryFailsTooAnUnlockWithoutTargetIsRetried) {
    kiosk->enable = QStringList{"fail:E"};
    // F answers the attempt to undo the entry and G the unlock that follows. The third call finds
    // no scripted failure and succeeds.
    kiosk->disable = QStringList{"fail:F", "fail:G"};
    start(LockAppType::wordCount, 10);
    EXPECT_TRUE(logs.contains("小黑屋进入失败 locked=true: 小黑屋开启失败: E；恢复失败: F"));
    EXPECT_EQ(tvlo::test::shownToastText(), "小黑屋开启失败，请重试");
    // The unlock started at once and failed (G); the next try comes 3 s later.
    EXPECT_EQ(kiosk->disables, 2);
    // The lock still counts as active because the full screen could not be left, even though the
    // entry was reported as failed.
    EXPECT_EQ(state(), WritingLockState::active);
    // Stops short of the 3 s delay to show that nothing is tried early; the next 100 ms pass it.
    advance(2900);
    EXPECT_EQ(kiosk->disables, 2);
    advance(100);
    EXPECT_EQ(kiosk->disables, 3);
    EXPECT_EQ(state(), WritingLockState::inactive);
}

TEST_F(WritingLockTest, AFailedLeaveAfterTheTargetIsRetriedWithoutFurtherChecks) {
    // The exit at the target fails with X, the first retry with Y, and the second retry gets
    // through, so three calls are expected.
    kiosk->disable = QStringList{"fail:X", "fail:Y"};
    start(LockAppType::wordCount, 1);
    logic->handleStatisticChange(1);
    advance(20);
    EXPECT_EQ(state(), WritingLockState::active);
    EXPECT_TRUE(logs.contains("小黑屋退出失败，稍后重试: X"));
    logic->handleStatisticChange(2); // still counted, but no target check while a retry waits
    EXPECT_EQ(logic->writtenWords(), 3);
    // Three words are well past the target of 1, yet the input starts no exit of its own; the
    // waiting retry remains the only one.
    EXPECT_EQ(kiosk->disables, 1);
    advance(3000);
    EXPECT_EQ(kiosk->disables, 2);
    advance(3000);
    EXPECT_EQ(kiosk->disables, 3);
    EXPECT_EQ(state(), WritingLockState::inactive);
}

TEST_F(WritingLockTest, ClosingWhileEnteringLeavesOnceTheEntryFinished) {
    kiosk->holdEnable = true;
    start(LockAppType::time, 30);
    // The entry is still open, so the close can only be noted. Leaving now would race with the
    // kiosk call under way.
    logic->onClose();
    advance(100);
    EXPECT_EQ(kiosk->disables, 0);
    kiosk->holdEnable = false;
    advance(20);
    EXPECT_EQ(kiosk->enables, 1);
    EXPECT_EQ(kiosk->disables, 1);
    EXPECT_EQ(state(), WritingLockState::inactive);
    EXPECT_TRUE(logs.contains("小黑屋清理完成 reason=editor_closed"));
}

TEST_F(WritingLockTest, ASecondLockOrOneAfterTheReleaseChangesNothing) {
    start(LockAppType::wordCount, 5);
    // The second request is dropped while a lock is active: the model keeps the word target and
    // the kiosk is not entered again.
    start(LockAppType::time, 10);
    EXPECT_EQ(logic->lockAppModel()->type, LockAppType::wordCount);
    EXPECT_EQ(kiosk->enables, 1);
    tvlo::test::runSync(logic->releaseLock(QStringLiteral("app_exit")));
    EXPECT_TRUE(logs.contains("小黑屋清理开始 reason=app_exit"));
    EXPECT_EQ(state(), WritingLockState::inactive);
    // A release is final for this logic object. Later requests are ignored, so a lock cannot begin
    // while the app is on its way out.
    start(LockAppType::time, 10);
    EXPECT_EQ(state(), WritingLockState::inactive);
    EXPECT_EQ(kiosk->enables, 1);
}

TEST_F(WritingLockTest, AReleaseThatCannotLeaveFailsForItsCaller) {
    start(LockAppType::wordCount, 5);
    kiosk->disable = QStringList{"fail:Y", "fail:Z"};
    // Y reaches the caller as an exception, and the lock stays active so that a later attempt can
    // still leave.
    EXPECT_THROW(tvlo::test::runSync(logic->releaseLock(QStringLiteral("app_exit"))), std::runtime_error);
    EXPECT_EQ(state(), WritingLockState::active);
    // Closing has no caller to report to, so the second failure, Z, ends up in the log instead of
    // being thrown.
    logic->onClose();
    advance(20);
    EXPECT_TRUE(logs.contains("关闭编辑器时退出小黑屋失败: Z"));
}
