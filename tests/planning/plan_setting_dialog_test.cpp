// The plan overview card and the plan setting dialog driven offscreen over a real writing
// database: what they show, what the controls compute, and what reaches the table.
#include "data/local/mapper/writer/tb_code_word_plan.h"
#include "pages/statistic/dialogs/code_word_plan_setting_dialog.h"
#include "pages/statistic/widgets/code_word_plan_overview_card.h"
#include "pages/statistic/widgets/code_word_plan_target_control.h"
#include "statistic_views_fixture.h"
#include "support/accessibility_walk.h"
#include "widget/custom_switch.h"
#include "widget/mouse_hover.h"
#include "widget/thin_slider.h"

#include <QLabel>
#include <QLineEdit>

namespace {

// Sets just what the card needs. Word counts and the cycle target come from the snapshot built
// around the plan, so the plan's own cycle target is left at its default.
CodeWordPlanEntity cardPlan(qint64 cycleType, qint64 daily) {
    CodeWordPlanEntity p;
    p.id = QStringLiteral("p");
    p.cycleType = cycleType;
    p.dailyTarget = daily;
    return p;
}

// Works with two overlays at once: the setting dialog and the confirmation it raises, told apart
// by their tags. Tests change the controls through click() and enter(), answer the confirmation
// with clickAlert(), and read the outcome from the table through plans().
class PlanSettingDialogTest : public StatisticViewsTest {
protected:
    // Entries that are closing or closed are passed over, so a dialog that is still on its way out
    // already counts as gone.
    OverlayEntry* entry(const char* tag) {
        for (OverlayEntry* e : OverlayManager::instance().dialogs()) {
            if (e->tag() == QLatin1String(tag) && e->state() != OverlayEntry::State::closing &&
                e->state() != OverlayEntry::State::closed) {
                return e;
            }
        }
        return nullptr;
    }
    OverlayEntry* dialog() { return entry(CodeWordPlanSettingDialog::tag); }
    OverlayEntry* confirm() { return entry(CodeWordPlanSettingDialog::confirmTag); }
    // Looks in the setting dialog only. Widgets of the confirmation have to be looked up through
    // confirm().
    template <typename T = QWidget> T* find(const char* name) {
        return dialog() ? dialog()->findChild<T*>(QString::fromLatin1(name)) : nullptr;
    }
    CodeWordPlanTargetControl* daily() { return find<CodeWordPlanTargetControl>("dailyTargetControl"); }
    CodeWordPlanTargetControl* cycle() { return find<CodeWordPlanTargetControl>("cycleTargetControl"); }
    bool automatic() { return find<CustomSwitch>("autoSwitch")->value(); }
    void open() {
        CodeWordPlanSettingDialog::show();
        // Waits for the cycle control and not just for the dialog, because the tests go on to use
        // the controls at once. A failed ASSERT in a helper leaves only the helper; the calling
        // test still runs on.
        ASSERT_TRUE(waitUntil([this] { return cycle() != nullptr; }));
        advance(300);
    }
    void click(QWidget* w) {
        ASSERT_TRUE(w);
        QTest::mouseClick(w, Qt::LeftButton, Qt::NoModifier, QPoint(w->width() / 2, w->height() / 2));
        advance(20);
    }
    // Types into a control's field and leaves it.
    void enter(CodeWordPlanTargetControl* control, const QString& text) {
        // setText() does not count as typing for a QLineEdit, so the value is committed by hand.
        // Real keystrokes and focus changes are covered by the Tab test further down.
        control->field()->setFocus();
        control->field()->setText(text);
        control->commitField();
        advance(20);
    }
    void clickAlert(const char* button) {
        OverlayEntry* alert = confirm();
        ASSERT_TRUE(alert);
        // The click takes place inside the confirmation. The 300 ms that follow let it leave, so a
        // later confirm() does not find the old one.
        click(alert->findChild<QWidget*>(QString::fromLatin1(button)));
        advance(300);
    }
    // Reads the table itself rather than the dialog or the repository, so the assertions are about
    // what was really written.
    QList<CodeWordPlanEntity> plans() { return tvlo::test::runSync(TBCodeWordPlan().findPlanList()); }
};

} // namespace

TEST_F(PlanSettingDialogTest, TheCardShowsProgressOrAnInvitationAndOpensTheDialog) {
    // The card lives on the stack but has the fixture's window as its parent. It is destroyed
    // first, at the end of the test body, and so removes itself from the window before that is
    // deleted.
    CodeWordPlanOverviewCard card(CodeWordPlanSnapshot::empty(), window.get());
    card.setGeometry(20, 20, 1000, 92);
    card.show();
    EXPECT_EQ(card.accessibleName(), "尚未设置码字计划，点击创建");
    EXPECT_TRUE(card.findChild<QLabel*>(QStringLiteral("createPlanButton")));
    pump();
    tvlo::test::capturePng(&card, QStringLiteral("plan_card_empty"));
    click(&card);
    ASSERT_TRUE(waitUntil([this] { return dialog() != nullptr; }));

    struct Row {
        const char* name;
        qint64 today, daily, cycleWords, cycleTarget;
        QString todayStatus, cycleStatus;
        double todayFill, cycleFill;
    };
    // 2500 of 2000 shows as completed, and the bar stops at 1. The cycle's 70000 / 60000 is
    // 116.67%, cut to "116%" and not rounded up, also with a full bar. A target of 0 and negative
    // counts both give "0%" and an empty bar.
    const Row rows[] = {
        {"today reached, cycle over", 2500, 2000, 70000, 60000, "已完成", "116%", 1, 1},
        {"no cycle target", 500, 2000, 900, 0, "25%", "0%", 0.25, 0},
        {"negative totals", -40, 2000, -40, 60000, "0%", "0%", 0, 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        card.setSnapshot(CodeWordPlanSnapshot(cardPlan(2, r.daily), r.today, r.cycleWords, r.cycleTarget));
        auto* today = card.findChild<PlanProgressBlock*>(QStringLiteral("todayBlock"));
        auto* cycleBlock = card.findChild<PlanProgressBlock*>(QStringLiteral("cycleBlock"));
        EXPECT_EQ(today->statusText(), r.todayStatus);
        EXPECT_EQ(cycleBlock->statusText(), r.cycleStatus);
        // The cycle block never reports completion in these cases, even at 116%; it goes on
        // showing the percentage.
        EXPECT_FALSE(cycleBlock->completed());
        EXPECT_DOUBLE_EQ(today->fill(), r.todayFill);
        EXPECT_DOUBLE_EQ(cycleBlock->fill(), r.cycleFill);
    }
    card.setSnapshot(CodeWordPlanSnapshot(cardPlan(2, 2000), 2500, 70000, 60000));
    // The value text keeps the real count; only the bar is limited.
    EXPECT_EQ(card.findChild<PlanProgressBlock*>(QStringLiteral("todayBlock"))->valueText(), "2500 / 2000");
    EXPECT_EQ(card.accessibleName(), "今日码字2500字，目标2000字，点击调整计划");
    EXPECT_EQ(card.findChild<QLabel*>(QStringLiteral("cycleLabel"))->text(), "月计划 · 单机模式");
    pump();
    tvlo::test::capturePng(&card, QStringLiteral("plan_card_progress_signed_out"));

    UserEntity user;
    user.userId = 9;
    user.nick = QStringLiteral("作者");
    // Signing in comes before the next snapshot, because setting a snapshot is what the test
    // relies on to refresh the label. The stand-alone suffix must then be gone.
    Account::instance().setSignedIn(user, QStringLiteral("t"));
    card.setSnapshot(CodeWordPlanSnapshot(cardPlan(1, 2000), 2500, 70000, 60000));
    EXPECT_EQ(card.findChild<QLabel*>(QStringLiteral("cycleLabel"))->text(), "周计划");
}

TEST_F(PlanSettingDialogTest, WithoutAPlanItOpensOnAnAutomaticMonthAndRemembersCustomTargetsPerCycle) {
    open();
    EXPECT_EQ(find<QLabel>("planDialogTitle")->text(), "创建码字计划");
    EXPECT_FALSE(find<QLabel>("planDialogSubtitle")->isVisible());
    EXPECT_FALSE(find("endPlanButton"));
    EXPECT_EQ(find("saveButton")->accessibleName(), "开始计划");
    EXPECT_EQ(daily()->options().value, 2000);
    EXPECT_TRUE(automatic());
    EXPECT_EQ(cycle()->options().label, "每月目标");
    // The default of 2000 a day times 31.
    EXPECT_EQ(cycle()->options().value, 62000); // March has 31 days
    EXPECT_EQ(find<QLabel>("cycleRange")->text(), "每月 1 日起");
    EXPECT_EQ(find<QLabel>("syncNote")->text(), "单机模式，登录后可同步到其他设备");
    tvlo::test::capturePng(window.get(), QStringLiteral("plan_setting_dialog_create"));

    click(find("weekPill"));
    EXPECT_EQ(cycle()->options().label, "每周目标");
    // Switching to the week recomputes the automatic target as 7 × 2000.
    EXPECT_EQ(cycle()->options().value, 14000);
    // Off and on again without typing: the automatic value has to come back.
    click(find("autoSwitch"));
    EXPECT_FALSE(automatic());
    click(find("autoSwitch"));
    EXPECT_TRUE(automatic());
    EXPECT_EQ(cycle()->options().value, 14000);

    // A custom month target survives a visit to the week.
    click(find("monthPill"));
    enter(cycle(), QStringLiteral("80000"));
    // Typing a cycle target turns the automatic switch off without a click on it.
    EXPECT_FALSE(automatic());
    EXPECT_EQ(cycle()->options().hint, "当前使用自定义周期目标");
    click(find("weekPill"));
    // The 80000 belongs to the month only. The week has no custom target yet and shows its own
    // 14000.
    EXPECT_EQ(cycle()->options().value, 14000);
    click(find("monthPill"));
    EXPECT_EQ(cycle()->options().value, 80000);

    // The fields clamp what is typed; a text that is no number keeps the value.
    enter(daily(), QStringLiteral("50"));
    // 50 lies below the field's minimum, so both the value and the text move up to 100.
    EXPECT_EQ(daily()->options().value, 100);
    EXPECT_EQ(daily()->field()->text(), "100");
    enter(cycle(), QStringLiteral("9999999"));
    // The cycle field has its own upper limit of 3100000, far above the 100000 allowed for a day.
    EXPECT_EQ(cycle()->options().value, 3100000);
    enter(daily(), QString());
    EXPECT_EQ(daily()->options().value, 100);

    // Focusing the automatic cycle field and leaving it makes the target custom.
    click(find("autoSwitch"));
    ASSERT_TRUE(automatic());
    // Read from the control instead of written out, because the point is that the number does not
    // change when the target turns custom.
    const qint64 shown = cycle()->options().value;
    enter(cycle(), cycle()->field()->text());
    EXPECT_FALSE(automatic());
    EXPECT_EQ(cycle()->options().value, shown);

    // "取消" writes nothing.
    click(find("cancelButton"));
    advance(400);
    EXPECT_FALSE(dialog());
    // The dialog holds its edits itself. Nothing reaches the table until it is saved.
    EXPECT_TRUE(plans().isEmpty());
}

TEST_F(PlanSettingDialogTest, TheSliderRunsOnASquareRootScale) {
    EXPECT_EQ(CodeWordPlanTargetControl::valueAt(0, 100000, 100), 100);
    // Halfway along the slider gives about a quarter of the range, which leaves more room for
    // small targets. The expected 25100 fits 100 + 0.5² × 99900 = 25075, rounded to the nearest
    // 100.
    EXPECT_EQ(CodeWordPlanTargetControl::valueAt(0.5, 100000, 100), 25100);
    EXPECT_EQ(CodeWordPlanTargetControl::valueAt(1, 100000, 100), 100000);
    EXPECT_EQ(CodeWordPlanTargetControl::valueAt(1, 3100000, 500), 3100000);
    // A stored 50 lies under the scale's lowest value, so the position is held at 0 instead of
    // going negative.
    EXPECT_DOUBLE_EQ(CodeWordPlanTargetControl::sliderPosition(50, 100000), 0);
    EXPECT_DOUBLE_EQ(CodeWordPlanTargetControl::sliderPosition(100000, 100000), 1);

    open();
    // Dragging to the right end reports exactly the maximum.
    ThinSlider* slider = daily()->slider();
    QTest::mousePress(slider, Qt::LeftButton, Qt::NoModifier, QPoint(2, slider->height() / 2));
    // The pointer goes 40 pixels past the edge. The position must stop at 1, so that rounding
    // cannot leave the value just short of the maximum.
    QTest::mouseMove(slider, QPoint(slider->width() + 40, slider->height() / 2));
    QTest::mouseRelease(slider, Qt::LeftButton, Qt::NoModifier, QPoint(slider->width() + 40, slider->height() / 2));
    advance(300);
    EXPECT_EQ(daily()->options().value, 100000);
    // The large number runs to the new value (a real-time animation).
    EXPECT_TRUE(waitUntil([this] { return daily()->shownValueText() == "100000"; }, 2000));
    EXPECT_EQ(daily()->accessibleName(), "每日目标，当前100000字");
}

TEST_F(PlanSettingDialogTest, SavingAsksFirstOnlyOverAnActivePlanAndRefusesBadTargets) {
    open();
    click(find("saveButton"));
    advance(300);
    // There is no active plan to overwrite, so the save goes ahead without a question.
    EXPECT_FALSE(confirm());
    // The write finishes some time after the click, so the test polls the table before it checks
    // that the dialog has closed.
    ASSERT_TRUE(waitUntil([this] { return plans().size() == 1; }));
    advance(400);
    EXPECT_FALSE(dialog());
    EXPECT_EQ(plans()[0].cycleTarget, 62000);

    // Now a plan is active: the dialog edits it and asks before saving.
    open();
    EXPECT_EQ(find<QLabel>("planDialogTitle")->text(), "码字计划");
    EXPECT_TRUE(find<QLabel>("planDialogSubtitle")->isVisible());
    EXPECT_EQ(find("saveButton")->accessibleName(), "保存修改");
    tvlo::test::capturePng(window.get(), QStringLiteral("plan_setting_dialog_edit"));
    click(find("autoSwitch"));
    enter(daily(), QStringLiteral("5000"));
    enter(cycle(), QStringLiteral("4000"));
    click(find("saveButton"));
    // 4000 for the cycle is a valid number for the field on its own. It is refused at saving,
    // where it is compared with the 5000 a day, and no confirmation is raised.
    EXPECT_EQ(tvlo::test::shownToastText(), "周期目标不能小于每日目标");
    EXPECT_FALSE(confirm());

    enter(cycle(), QStringLiteral("90000"));
    click(find("saveButton"));
    advance(300);
    ASSERT_TRUE(confirm());
    EXPECT_EQ(confirm()->findChild<QLabel*>(QStringLiteral("dialogTitle"))->text(), "确认修改码字计划");
    EXPECT_FALSE(confirm()->options().maskClickCloses);
    OverlayManager::instance().handleBackRequest();
    advance(300);
    // A back request must not count as an answer; the confirmation stays until one of its buttons
    // is used.
    ASSERT_TRUE(confirm());
    clickAlert("cancelButton");
    // Declining leaves the row as it was but keeps the dialog and its edits, so the second save
    // below needs no retyping.
    EXPECT_EQ(plans()[0].dailyTarget, 2000);
    ASSERT_TRUE(dialog());

    click(find("saveButton"));
    advance(300);
    clickAlert("confirmButton");
    ASSERT_TRUE(waitUntil([this] { return plans()[0].dailyTarget == 5000; }));
    // Still row 0: the plan was created on this same day, so the save edits the record and does
    // not add a revision.
    EXPECT_EQ(plans()[0].cycleTarget, 90000);
    EXPECT_EQ(plans()[0].cycleTargetMode, 2);
    advance(400);
    EXPECT_FALSE(dialog());
}

TEST_F(PlanSettingDialogTest, APlanFromAnotherDeviceIsShownAsStoredAndTargetsBeyondTheLimitAreRefused) {
    addPlan("other", 2, 50, 1, 1550, "2024-03-01", "", 1);
    open();
    // 50 is below the minimum for typed values, yet a stored value is shown unchanged. Only
    // committing the field would clamp it.
    EXPECT_EQ(daily()->options().value, 50);
    EXPECT_EQ(daily()->field()->text(), "50");
    EXPECT_DOUBLE_EQ(daily()->slider()->value(), 0);
    click(find("saveButton"));
    advance(300);
    clickAlert("confirmButton");
    // This plan took effect on 1 March, before the test's day, so saving adds a second row for the
    // new revision instead of editing the first.
    ASSERT_TRUE(waitUntil([this] { return plans().size() == 2; }));
    // The untouched 50 is saved as it was loaded. The automatic target follows from it: 31 × 50 =
    // 1550.
    EXPECT_EQ(plans()[1].dailyTarget, 50);
    EXPECT_EQ(plans()[1].cycleTarget, 1550);
    advance(400);

    // Written straight into the table, because the field would clamp a typed 3200000 to the limit.
    // The active row is the new revision.
    exec("UPDATE code_word_plan SET cycleTargetMode=2, cycleTarget=3200000 WHERE status=1");
    open();
    EXPECT_FALSE(automatic());
    click(find("saveButton"));
    EXPECT_EQ(tvlo::test::shownToastText(), "周期目标不能超过3100000字");
    EXPECT_FALSE(confirm());
    // Mask and Escape leave the dialog open.
    QTest::mouseClick(dialog(), Qt::LeftButton, Qt::NoModifier, QPoint(3, 3));
    OverlayManager::instance().handleBackRequest();
    advance(400);
    // dialog() skips entries that are closing, so this also shows that closing never began.
    EXPECT_TRUE(dialog());
}

TEST_F(PlanSettingDialogTest, EndingAsksThenEndsAndAFailedWriteKeepsTheDialogOpen) {
    addPlan("active", 2, 2000, 1, 62000, "2024-03-01", "", 1);
    open();
    click(find("endPlanButton"));
    advance(300);
    ASSERT_TRUE(confirm());
    EXPECT_EQ(confirm()->findChild<QLabel*>(QStringLiteral("dialogTitle"))->text(), "结束码字计划");
    clickAlert("cancelButton");
    // Declining the question leaves the plan active.
    EXPECT_EQ(plans()[0].status, 1);

    // A refused write: the dialog stays, the button works again, the writer is told.
    exec("CREATE TRIGGER refuse_plan_end BEFORE UPDATE ON code_word_plan BEGIN SELECT RAISE(ABORT, '磁盘已满'); END");
    click(find("endPlanButton"));
    advance(300);
    clickAlert("confirmButton");
    ASSERT_TRUE(waitUntil([this] { return tvlo::test::shownToastText().contains("磁盘已满"); }));
    EXPECT_TRUE(dialog());
    // The error reached the user and the row still has its old status, so the dialog does not
    // claim an end that was not stored.
    EXPECT_EQ(plans()[0].status, 1);
    // Time for the first message to pass. The next failure shows the same text, and a message
    // still on screen would satisfy that check too early.
    advance(3000);
    // A refused save the same way: the primary button answers again afterwards.
    enter(daily(), QStringLiteral("3000"));
    click(find("saveButton"));
    advance(300);
    clickAlert("confirmButton");
    ASSERT_TRUE(waitUntil([this] { return tvlo::test::shownToastText().contains("磁盘已满"); }));
    EXPECT_TRUE(dialog());
    // The trigger refuses updates, not inserts. Saving over a plan from an earlier day first has
    // to end it, so the save fails as a whole and no second row is left behind.
    ASSERT_EQ(plans().size(), 1);
    EXPECT_EQ(plans()[0].dailyTarget, 2000);
    advance(3000);
    click(find("saveButton"));
    advance(300);
    // The confirmation appears again, so the failed save did not leave the button blocked.
    EXPECT_TRUE(confirm());
    // The question has to be closed before the end button underneath can be used.
    clickAlert("cancelButton");

    exec("DROP TRIGGER refuse_plan_end");
    click(find("endPlanButton"));
    advance(300);
    clickAlert("confirmButton");
    ASSERT_TRUE(waitUntil([this] { return plans()[0].status == 2; }));
    // The plan ends on the test's current day, 15 March, which it still covers.
    EXPECT_EQ(plans()[0].endDate, "2024-03-15");
    advance(400);
    EXPECT_FALSE(dialog());
}

TEST_F(PlanSettingDialogTest, TypedDigitsCountWhenTheFieldIsLeftByTabOrByTheSaveButton) {
    // Keyboard focus goes only to widgets of the active window, so this test has to activate it
    // before it can check focus or Tab order.
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    open();
    // Typed as a writer types: click into the field, replace its digits, Tab away.
    auto type = [this](CodeWordPlanTargetControl* control, const char* digits) {
        QLineEdit* field = control->field();
        QTest::mouseClick(field, Qt::LeftButton, Qt::NoModifier, field->rect().center());
        ASSERT_TRUE(field->hasFocus());
        // Without the selection the new digits would be inserted into the old number instead of
        // replacing it.
        field->selectAll();
        QTest::keyClicks(field, QString::fromLatin1(digits));
        advance(20);
    };
    type(daily(), "3000");
    // Keys go to whichever widget has the focus, as they do for a user, so a wrong Tab order shows
    // up in the checks that follow.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    advance(20);
    EXPECT_FALSE(daily()->field()->hasFocus());
    // Here the value is committed by the loss of focus, with no call to commitField().
    EXPECT_EQ(daily()->options().value, 3000);
    EXPECT_EQ(cycle()->options().value, 93000); // automatic: 31 days of March
    // The field's slider and the switch between the fields are Tab stops of their own; the
    // next Tab goes on.
    EXPECT_EQ(QApplication::focusWidget()->objectName(), "targetSlider");
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    advance(20);
    EXPECT_EQ(QApplication::focusWidget()->objectName(), "autoSwitch");
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    advance(20);
    // The Tab brought the focus to the cycle field together with its new value: it shows that
    // value, so leaving it untouched keeps 93000 (as a custom target).
    ASSERT_TRUE(cycle()->field()->hasFocus());
    EXPECT_EQ(cycle()->field()->text(), "93000");
    // Arriving by Tab selects the whole number, so digits typed next would replace it.
    EXPECT_EQ(cycle()->field()->selectedText(), "93000");
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    advance(20);
    EXPECT_FALSE(automatic());
    EXPECT_EQ(cycle()->options().value, 93000);

    // Digits still in the field when "开始计划" is clicked are the ones saved.
    type(cycle(), "120000");
    // The field still has the focus and the digits are not committed yet. The click on the button
    // has to bring them in before the values are read.
    click(find("saveButton"));
    // No plan was active, so the row appears without a confirmation.
    ASSERT_TRUE(waitUntil([this] { return plans().size() == 1; }));
    EXPECT_EQ(plans()[0].dailyTarget, 3000);
    EXPECT_EQ(plans()[0].cycleTarget, 120000);
    EXPECT_EQ(plans()[0].cycleTargetMode, 2);
}

TEST_F(PlanSettingDialogTest, TheDialogIsNamedControlsOnOneTabRound) {
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    open();
    // The problems are joined into one text and compared with an empty one, so a failure prints
    // the whole list at once.
    EXPECT_EQ(tvlo::test::accessibilityProblems(dialog()).join("\n").toStdString(), "");
    // Needs the active window set up above, because walking through the Tab stops moves the real
    // focus.
    EXPECT_EQ(tvlo::test::tabWalkProblems(dialog()).join("\n").toStdString(), "");
}
