// The plan conflict dialog driven offscreen as a writer meets it: it holds until a plan is
// picked and confirmed, and answers once.
#include "pages/statistic/dialogs/code_word_plan_conflict_dialog.h"
#include "platform/overlay/overlay_manager.h"
#include "support/png_capture.h"
#include "support/theme_window.h"
#include "utils/pc_screen_util.h"
#include "widget/mouse_hover.h"
#include "writer_mappers/writer_mapper_fixture.h"

#include <QLabel>
#include <QTest>

namespace {

// Fields not passed here, such as revision, status and endDate, keep the entity's defaults, so the
// two plans in a test differ only in id and in the arguments given.
CodeWordPlanEntity conflictPlan(const QString& id, qint64 cycleType, qint64 daily, qint64 mode, qint64 target,
                                const QString& effective, qint64 updatedAt) {
    CodeWordPlanEntity p;
    p.id = id;
    p.seriesId = QStringLiteral("s");
    p.cycleType = cycleType;
    p.dailyTarget = daily;
    p.cycleTargetMode = mode;
    p.cycleTarget = target;
    p.effectiveDate = effective;
    p.updatedAt = updatedAt;
    return p;
}

// Holds one dialog on screen and the coroutine that waits for its answer. open() starts the
// coroutine, click() and advance() drive the dialog, and answer and answers show whether the
// coroutine has resumed.
class PlanConflictDialogTest : public WriterMapperTest {
protected:
    std::unique_ptr<QWidget> window;
    // Stays empty until the coroutine resumes, so "no answer yet" can be told from an answer of
    // false.
    std::optional<bool> answer;
    // Counted apart from the answer, because a second resumption with the same value would not
    // show in answer.
    int answers = 0;
    // Keeps the suspended task between open() and the click that completes it. The coroutine
    // writes through a raw pointer to this fixture, so it must not run on after the test.
    std::optional<QCoro::Task<void>> waiting;

    void SetUp() override {
        WriterMapperTest::SetUp();
        window = std::make_unique<QWidget>();
        window->resize(1150, 800);
        tvlo::test::useTheme(window.get(), false);
        window->show();
        // The same size as the window above. Change both together, or layout and clicks work from
        // different dimensions.
        PcScreenUtil::instance().setWindowSize(QSize(1150, 800));
        OverlayManager::instance().attach(window.get());
    }
    void TearDown() override {
        // The overlay manager is a singleton that outlives the test. It drops its dialogs and lets
        // go of the window before the window is destroyed, otherwise the next test would start
        // with a dangling host.
        OverlayManager::instance().reset();
        OverlayManager::instance().attach(nullptr);
        waiting.reset();
        window.reset();
        WriterMapperTest::TearDown();
    }
    // Moves the test clock, then runs the event loop twice so that work queued by handlers in the
    // first pass also gets a turn. No real time is waited for.
    void advance(qint64 ms) {
        clock.advance(ms);
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
    }
    void open() {
        // 2024-05-10 10:00 +08:00: May has 31 days.
        clock.setNowMs(QDateTime(QDate(2024, 5, 10), QTime(10, 0)).toMSecsSinceEpoch());
        // A weekly plan of 3000 a day with target mode 1 and a stored cycle target of 0, in effect
        // since Monday 6 May.
        const CodeWordPlanEntity local =
            conflictPlan("l", 1, 3000, 1, 0, "2024-05-06", QDateTime(QDate(2024, 5, 9), QTime(21, 5)).toMSecsSinceEpoch());
        // Differs from the local plan in each compared setting: monthly, 1500 a day, and a custom
        // target of 52000 under mode 2.
        const CodeWordPlanEntity cloud = conflictPlan("c", 2, 1500, 2, 52000, "2024-05-01", 0);
        // No captures: the coroutine outlives this function's lambda object.
        auto run = [](PlanConflictDialogTest* self, CodeWordPlanEntity l, CodeWordPlanEntity c) -> QCoro::Task<void> {
            // The plans arrive as by-value parameters, so they live in the coroutine's own frame
            // and may be moved from there after open() has returned.
            QCoro::Task<bool> shown = CodeWordPlanConflictDialog::show(std::move(l), std::move(c));
            const bool keepLocal = co_await shown;
            self->answer = keepLocal;
            ++self->answers;
        };
        waiting.emplace(run(this, local, cloud));
        advance(300);
    }
    // The topmost dialog, or null when none is open. Tests use the null to see that the dialog has
    // gone.
    OverlayEntry* entry() {
        const auto d = OverlayManager::instance().dialogs();
        return d.isEmpty() ? nullptr : d.last();
    }
    // Searches by object name and gives null without a dialog. confirmText() and resultText()
    // dereference the result, so they need an open dialog.
    template <typename T = QWidget> T* find(const char* name) {
        return entry() ? entry()->findChild<T*>(QString::fromLatin1(name)) : nullptr;
    }
    QString confirmText() { return find("confirmButton")->accessibleName(); }
    QString resultText() { return find<QLabel>("resultText")->text(); }
    // Clicks the centre of the widget, which must not be null. The 20 ms afterwards is short on
    // purpose for the double confirm below, which needs the dialog still there for its second
    // click.
    void click(QWidget* w) {
        QTest::mouseClick(w, Qt::LeftButton, Qt::NoModifier, QPoint(w->width() / 2, w->height() / 2));
        advance(20);
    }
};

} // namespace

TEST_F(PlanConflictDialogTest, ConfirmStaysDisabledUntilAPlanIsPickedAndFollowsTheChoice) {
    open();
    ASSERT_TRUE(entry());
    EXPECT_EQ(entry()->tag(), "code_word_plan_conflict");
    EXPECT_FALSE(entry()->options().maskClickCloses);
    // This pointer is used until the end of the test, so the dialog has to update its button in
    // place and not rebuild it when the choice changes.
    auto* confirm = find("confirmButton");
    ASSERT_TRUE(confirm);
    EXPECT_EQ(confirm->size(), QSize(150, 32));
    EXPECT_FALSE(confirm->isEnabled());
    EXPECT_EQ(confirmText(), "请先选择一份计划");
    EXPECT_EQ(resultText(), "未被选择的计划只会结束，不会删除。已有的码字统计和计划历史都会完整保留。");
    auto* dialogCard = find("CodeWordPlanConflictDialog");
    ASSERT_TRUE(dialogCard);
    tvlo::test::capturePng(window.get(), QStringLiteral("plan_conflict_dialog_unselected"));

    // A click on the disabled button, on the mask or Escape does nothing.
    click(confirm);
    // The entry covers the window, and (5, 5) lies in its corner, away from the card, so the click
    // lands on the mask.
    QTest::mouseClick(entry(), Qt::LeftButton, Qt::NoModifier, QPoint(5, 5));
    advance(300);
    QTest::keyClick(entry(), Qt::Key_Escape);
    // The back request is also sent straight to the manager, so the test does not depend on how
    // the Escape key reaches it.
    OverlayManager::instance().handleBackRequest();
    advance(300);
    ASSERT_TRUE(entry());
    EXPECT_EQ(answers, 0);

    auto* local = find("localPlanCard");
    auto* cloud = find("cloudPlanCard");
    EXPECT_EQ(local->accessibleName(), "选择本机计划");
    EXPECT_EQ(cloud->accessibleName(), "选择云端计划");
    EXPECT_EQ(local->height(), 254);
    click(local);
    EXPECT_TRUE(confirm->isEnabled());
    EXPECT_EQ(confirmText(), "确认使用本机计划");
    EXPECT_EQ(resultText(), "确认后，本机计划将上传并继续生效；云端计划会结束并保留在历史记录中。");
    EXPECT_TRUE(local->property("selected").toBool());
    EXPECT_EQ(local->accessibleDescription(), "已选中");
    tvlo::test::capturePng(window.get(), QStringLiteral("plan_conflict_dialog_local"));

    click(cloud);
    EXPECT_EQ(confirmText(), "确认使用云端计划");
    EXPECT_EQ(resultText(), "确认后，云端计划将同步到本机并继续生效；本机计划会结束并保留在历史记录中。");
    // Picking one card has to clear the other: the selection is exclusive, and the last pick
    // decides the answer.
    EXPECT_FALSE(local->property("selected").toBool());
    EXPECT_TRUE(cloud->property("selected").toBool());
    tvlo::test::capturePng(window.get(), QStringLiteral("plan_conflict_dialog_cloud"));

    // Confirm answers once, however often it is clicked before the dialog has gone.
    click(confirm);
    click(confirm);
    advance(300);
    EXPECT_EQ(answers, 1);
    // Comparing the optional with false also proves that an answer came, since an empty optional
    // does not equal false.
    EXPECT_EQ(answer, false);
    EXPECT_FALSE(entry());
}

TEST_F(PlanConflictDialogTest, KeepingTheLocalPlanAnswersTrue) {
    open();
    // The pick must come before the confirm click, because the button is disabled until a card is
    // selected.
    click(find("localPlanCard"));
    click(find("confirmButton"));
    advance(300);
    EXPECT_EQ(answers, 1);
    EXPECT_EQ(answer, true);
}
