/*
 * Checks the sync progress pill and the tip for data not yet backed up. The first tests fire
 * hand-built started, syncing, finished and error events at the pill, then read its title, detail,
 * progress value and hide timer. Timer checks move the clock with advance, while slides and fades
 * are waited for with waitUntil. The retry tests also reach the sync service, either a recording
 * one or a real cycle held halfway. The tip follows the engine's dirty flag instead of events.
 */
#include "pages/bookshelf/dialogs/data_sync_dialog.h"
#include "pages/bookshelf/widgets/dirty_tip_widget.h"
#include "pages/bookshelf/widgets/sync_progress_floating_widget.h"
#include "support/png_capture.h"
#include "sync_views_fixture.h"
#include "utils/theme_util.h"

#include <QAbstractButton>

namespace {
// An estimate of 0 means the run has nothing to do, so the pill stays hidden. The count restarts
// at 0 with each such event.
SyncStateUpdateEvent started(std::optional<int> total, std::optional<QString> stage = std::nullopt) {
    SyncStateUpdateEvent e(QString(), SyncStatus::started);
    e.syncProgressCurrent = 0;
    e.syncProgressTotal = total;
    e.syncProgressStage = stage;
    return e;
}
// The ids run from id0 to one below the count, so two batches from here overlap. The pill goes by
// the length of each list: 3 ids and then 9 make 12, although id0 to id2 occur twice.
SyncStateUpdateEvent syncing(std::optional<SyncDataDirection> direction, int ids) {
    SyncStateUpdateEvent e(QString(), SyncStatus::syncing);
    e.syncDataDirection = direction;
    QStringList list;
    for (int i = 0; i < ids; ++i) {
        list << QStringLiteral("id%1").arg(i);
    }
    e.syncDataIdList = list;
    return e;
}
// An empty message makes the pill fall back to its own text. Interaction is off unless asked for,
// since it brings an alert dialog on top of the pill.
SyncStateUpdateEvent failure(QString message, SyncErrorKind kind, bool canRetry, bool interaction = false) {
    SyncStateUpdateEvent e(std::move(message), SyncStatus::error);
    e.errorKind = kind;
    e.canRetry = canRetry;
    e.requiresInteraction = interaction;
    return e;
}
} // namespace

class SyncProgressTest : public SyncViewsTest {
protected:
    void SetUp() override {
        SyncViewsTest::SetUp();
        // The base SetUp has to run first, because the pill is built on its host.
        pill = new SyncProgressFloatingWidget(host.get());
    }
    void TearDown() override {
        // The pill goes while its host still stands. A parent widget deletes its children, so
        // deleting the pill after the host would free it twice.
        delete pill;
        SyncViewsTest::TearDown();
    }
    SyncProgressFloatingWidget* pill = nullptr;
};

TEST_F(SyncProgressTest, ThePillFollowsARunFromItsEstimateToItsEnd) {
    // Nothing to do: never shown, and the end starts no hide timer.
    fire(started(0));
    EXPECT_FALSE(pill->isPillVisible());
    fire(event(SyncStatus::finished));
    EXPECT_FALSE(pill->isPillVisible());
    EXPECT_FALSE(pill->isHideScheduled());

    fire(started(0));
    // A second started event in the same run brings the real estimate. Only now does the pill
    // appear, with the stage as its title.
    fire(started(10, QStringLiteral("加载云端数据")));
    EXPECT_TRUE(pill->isPillVisible());
    EXPECT_EQ(pill->title(), "加载云端数据");
    EXPECT_EQ(pill->detail(), "当前进度：0/10");
    fire(syncing(SyncDataDirection::push, 3));
    EXPECT_EQ(pill->title(), "上传本地数据");
    EXPECT_EQ(pill->detail(), "当前进度：3/10");
    // A missing progress value turns into -1 and fails the comparison, so an absent ring cannot
    // pass for 0.3.
    EXPECT_DOUBLE_EQ(pill->progressValue().value_or(-1), 0.3);
    fire(syncing(SyncDataDirection::pull, 9));
    EXPECT_EQ(pill->detail(), "当前进度：12/12"); // more than estimated: the total follows
    // Without a direction the title falls back to the neutral one, and without an id list the
    // count stays where it was.
    SyncStateUpdateEvent noIds(QString(), SyncStatus::syncing);
    fire(noIds);
    EXPECT_EQ(pill->title(), "云同步中");
    EXPECT_EQ(pill->detail(), "当前进度：12/12");

    SyncStateUpdateEvent finished(QString(), SyncStatus::finished);
    // The 10 of 10 in the closing event must not overwrite what the pill has counted itself, so
    // the detail stays at 12/12.
    finished.syncProgressCurrent = 10;
    finished.syncProgressTotal = 10;
    fire(finished);
    EXPECT_EQ(pill->title(), "云同步完成");
    EXPECT_EQ(pill->detail(), "当前进度：12/12");
    // The two steps pin the delay to the millisecond: still up one before the limit, gone on it.
    advance(SyncProgressFloatingWidget::finishedHideMs - 1);
    EXPECT_TRUE(pill->isPillVisible());
    advance(1);
    EXPECT_FALSE(pill->isPillVisible());
}

TEST_F(SyncProgressTest, BatchesWithoutAnEstimateCountUpUnderASpinningRing) {
    fire(started(0));
    // The batch itself brings up the pill that an estimate of 0 had kept hidden. With no total to
    // divide by, the detail is a plain count and there is no progress value.
    fire(syncing(SyncDataDirection::pull, 4));
    EXPECT_TRUE(pill->isPillVisible());
    EXPECT_EQ(pill->title(), "加载云端数据");
    EXPECT_EQ(pill->detail(), "已同步 4 条");
    EXPECT_FALSE(pill->progressValue().has_value());
    // A batch arriving within the hide delay of a finished run keeps the pill up.
    fire(event(SyncStatus::finished));
    EXPECT_TRUE(pill->isHideScheduled());
    fire(syncing(SyncDataDirection::pull, 1));
    EXPECT_FALSE(pill->isHideScheduled());
    // Twice the delay passes, so a hide timer left over from the finished run would have fired and
    // taken the pill away during a sync.
    advance(SyncProgressFloatingWidget::finishedHideMs * 2);
    EXPECT_TRUE(pill->isPillVisible());
}

TEST_F(SyncProgressTest, AFailureShowsItsMessageAndItsActionForFiveSeconds) {
    // The two rows cover the fallback text with a retry button, and the given text with an error
    // mark. The pill shows exactly one of the two.
    struct Row {
        const char* name;
        SyncStateUpdateEvent e;
        const char* detail;
        bool retryButton;
    } rows[] = {
        {"empty message, retryable", failure(QString(), SyncErrorKind::network, true), "云同步未完成，请稍后重试", true},
        {"not retryable", failure(QStringLiteral("服务器拒绝了本次同步"), SyncErrorKind::server, false),
         "服务器拒绝了本次同步", false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        fire(started(0));
        fire(r.e);
        EXPECT_TRUE(pill->isPillVisible());
        EXPECT_TRUE(pill->isError());
        EXPECT_EQ(pill->title(), "云同步失败");
        EXPECT_EQ(pill->detail(), QString::fromUtf8(r.detail));
        EXPECT_EQ(pill->accessibleName(), QStringLiteral("云同步失败，") + QString::fromUtf8(r.detail));
        EXPECT_FALSE(pill->progressValue().has_value());
        // These two assertions end the test on a mismatch, because the branches below dereference
        // whichever pointer is expected.
        ASSERT_EQ(pill->retryButton() != nullptr, r.retryButton);
        ASSERT_EQ(pill->errorMark() != nullptr, !r.retryButton);
        if (r.retryButton) {
            EXPECT_EQ(pill->retryButton()->accessibleName(), "重试云同步");
            EXPECT_EQ(pill->retryButton()->text(), "重试");
        } else {
            EXPECT_EQ(pill->errorMark()->accessibleName(), "云同步失败");
        }
        // Neither failure asks for interaction, so the pill alone reports it.
        EXPECT_TRUE(openDialogs().isEmpty());
        advance(SyncProgressFloatingWidget::errorHideMs - 1);
        EXPECT_TRUE(pill->isPillVisible());
        advance(1);
        EXPECT_FALSE(pill->isPillVisible());
    }
}

// A failure too long for the pill keeps one line under the title, cut, and the whole text is
// its tool tip; one that fits has none.
TEST_F(SyncProgressTest, ALongFailureKeepsOneLineUnderTheTitleWithTheWholeTextAsTip) {
    fire(started(0));
    fire(failure(QStringLiteral("网络异常"), SyncErrorKind::network, true));
    EXPECT_TRUE(pill->toolTip().isEmpty());
    const QString message = QStringLiteral("对象存储上传失败：连接已关闭");
    fire(failure(message, SyncErrorKind::network, true));
    // In place once it has slid in (its fade is shorter).
    ASSERT_TRUE(tvlo::test::waitUntil([&] { return pill->y() == SyncProgressFloatingWidget::topOffset; }, 2000));
    EXPECT_EQ(pill->detail(), message);
    EXPECT_EQ(pill->toolTip(), message);
    const QImage image = tvlo::test::capturePng(pill, QStringLiteral("sync_pill_long_failure"));
    ASSERT_NE(pill->retryButton(), nullptr);
    // The rows of the title's ink and of the detail's red ink, left of the retry button.
    const QColor title = ThemeUtil::titleColor();
    const QColor red = ThemeUtil::errorColor();
    // Smoothed glyph edges blend into the background, so a pixel counts as ink when each channel
    // is less than 40 away from the wanted colour.
    auto near = [](QColor a, QColor b) {
        return std::abs(a.red() - b.red()) < 40 && std::abs(a.green() - b.green()) < 40 &&
               std::abs(a.blue() - b.blue()) < 40;
    };
    // Widget coordinates are logical and image coordinates are physical. At a ratio of 2 the scan
    // starts at row 8 and column 32.
    const double dpr = image.devicePixelRatio();
    int titleBottom = -1;
    int redTop = -1;
    int redBottom = -1;
    for (int y = int(4 * dpr); y < image.height() - int(4 * dpr); ++y) {
        // Stopping at the left edge of the retry button keeps its colours from being counted as
        // red detail ink.
        for (int x = int(16 * dpr); x < int(pill->retryButton()->x() * dpr); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (near(c, title)) {
                // The scan runs downwards, so overwriting leaves the last title row, while redTop
                // is set only once and keeps the first red row.
                titleBottom = y;
            }
            if (near(c, red)) {
                redTop = redTop < 0 ? y : redTop;
                redBottom = y;
            }
        }
    }
    // A value of -1 means no ink was found. Without these checks a missing title would pass the
    // order test below, as -1 is less than any row.
    ASSERT_GE(titleBottom, 0);
    ASSERT_GE(redTop, 0);
    EXPECT_LT(titleBottom, redTop);
    // A second line would stretch the red rows past 18 logical pixels, which is 36 rows at a ratio
    // of 2.
    EXPECT_LE(redBottom - redTop, int(18 * dpr)) << "the detail takes more than one line";
}

TEST_F(SyncProgressTest, AnAuthenticationFailureHidesThePillAtOnceAndANewRunHidesAShownFailure) {
    fire(started(5));
    // This kind of failure takes down a pill that is already showing and leaves no timer behind.
    // The network failure after it proves that the pill can still come back.
    fire(failure(QStringLiteral("登录过期，请重新登录"), SyncErrorKind::authentication, false));
    EXPECT_FALSE(pill->isPillVisible());
    EXPECT_FALSE(pill->isHideScheduled());

    fire(failure(QStringLiteral("网络异常"), SyncErrorKind::network, true));
    EXPECT_TRUE(pill->isPillVisible());
    fire(started(0));
    EXPECT_FALSE(pill->isPillVisible());
    EXPECT_FALSE(pill->isHideScheduled());
}

TEST_F(SyncProgressTest, AFailureThatNeedsTheWriterAlsoOpensAnAlertTheMaskDoesNotClose) {
    fire(failure(QStringLiteral("当前设备已被移除，请重新登录后再同步"), SyncErrorKind::device, false, true));
    // Time for the alert to open. It comes in addition to the pill, which stays up behind it.
    advance(300);
    EXPECT_EQ(dialogTitles(), QStringList{"云同步提示"});
    EXPECT_EQ(topMessage(), "当前设备已被移除，请重新登录后再同步");
    EXPECT_EQ(topButtons(), QStringList{"确定"});
    EXPECT_FALSE(topDialog()->options().maskClickCloses);
    EXPECT_TRUE(pill->isPillVisible());
}

TEST_F(SyncProgressTest, RetryRunsARetryOnlyWhenAllowedAndCancelsThePendingHide) {
    RecordingSync* sync = installRecording();
    fire(failure(QString(), SyncErrorKind::server, false));
    // There is no button to click here, so retry is called directly: it has to check for itself
    // that the failure allows a retry.
    pill->retry();
    EXPECT_TRUE(sync->triggers.isEmpty());

    fire(failure(QString(), SyncErrorKind::network, true));
    ASSERT_TRUE(pill->isHideScheduled());
    click(pill->retryButton());
    EXPECT_EQ(sync->triggers, QList<SyncTriggerSource>{SyncTriggerSource::retry});
    // The pending hide has to go, or the old failure's timer could take the pill down during the
    // retried run.
    EXPECT_FALSE(pill->isHideScheduled());
}

TEST_F(SyncProgressTest, RetryWhileASyncRunsDoesNothing) {
    // A real cycle held at its device check.
    ReplyHold check;
    server->holdReplies("/app/device/check", check);
    fire(failure(QString(), SyncErrorKind::network, true));
    auto running = engine->doSync(SyncTriggerSource::manual);
    ASSERT_TRUE(waitFor([&] { return engine->isSyncing(); }));
    fire(failure(QString(), SyncErrorKind::network, true)); // the failure on screen again
    ASSERT_TRUE(pill->isHideScheduled());
    pill->retry();
    // A retry that goes through cancels the hide, as in the test before. The timer still running
    // shows that this call turned back early.
    EXPECT_TRUE(pill->isHideScheduled());
    // The held reply must be let go before the cycle is driven to its end, otherwise the cycle
    // would keep waiting at its device check.
    check.release();
    drive(std::move(running));
    int cycles = 0;
    for (const auto& e : events) {
        // A cycle may send more than one started event, so only those with the preparing stage are
        // counted. An event without a stage compares unequal and adds 0.
        cycles += e.status == SyncStatus::started && e.syncProgressStage == QStringLiteral("准备同步");
    }
    EXPECT_EQ(cycles, 1);
}

TEST_F(SyncProgressTest, ThePillSitsCentredUnderTheTopAndSlidesIn) {
    host->resize(1000, 700);
    pump();
    fire(started(10, QStringLiteral("加载云端数据")));
    EXPECT_TRUE(pill->isVisible());
    EXPECT_EQ(pill->width(), SyncProgressFloatingWidget::pillWidth);
    EXPECT_EQ(pill->x(), (1000 - SyncProgressFloatingWidget::pillWidth) / 2);
    // The horizontal place is right at once, but the vertical one is reached by an animation and
    // has to be waited for.
    ASSERT_TRUE(tvlo::test::waitUntil([&] { return pill->y() == SyncProgressFloatingWidget::topOffset; }, 2000));
    fire(syncing(SyncDataDirection::pull, 4));
    tvlo::test::capturePng(pill, QStringLiteral("sync_pill_progress"));
    fire(failure(QString(), SyncErrorKind::network, true));
    tvlo::test::capturePng(pill, QStringLiteral("sync_pill_retry"));
    fire(failure(QStringLiteral("本地数据异常，请检查后再同步，如果问题持续出现请联系客服"), SyncErrorKind::localData, false));
    tvlo::test::capturePng(pill, QStringLiteral("sync_pill_mark"));
    ThemeUtil::setDarkModeForTesting(true);
    pill->update();
    tvlo::test::capturePng(pill, QStringLiteral("sync_pill_mark_dark"));
    // The mode is set through a static call and would outlast this test, so it is put back.
    ThemeUtil::setDarkModeForTesting(false);
    OverlayManager::instance().reset();
    // Hidden, it lets the pointer through and leaves the screen.
    advance(SyncProgressFloatingWidget::errorHideMs);
    // The pill stops taking the mouse as soon as it is told to hide, before its fade has ended.
    // The widget itself becomes invisible only later, hence the wait.
    EXPECT_TRUE(pill->testAttribute(Qt::WA_TransparentForMouseEvents));
    ASSERT_TRUE(tvlo::test::waitUntil([&] { return !pill->isVisible(); }, 2000));
}

TEST_F(SyncViewsTest, TheTipIsThereOnlyWhileDataWaitsForUploadAndOpensTheDialog) {
    QWidget bar;
    // The bar is the tip's parent and lives on the stack, so it deletes the tip when the test
    // ends.
    auto* tip = new DirtyTipWidget(&bar);
    bar.show();
    pump();
    EXPECT_FALSE(tip->isTipShown());
    EXPECT_FALSE(tip->isVisible());
    engine->setIsExistsDirty(true);
    pump();
    EXPECT_TRUE(tip->isVisible());
    EXPECT_EQ(tip->accessibleName(), "有内容未云备份");
    click(tip);
    advance(300);
    ASSERT_FALSE(openDialogs().isEmpty());
    EXPECT_NE(qobject_cast<DataSyncDialog*>(topDialog()->content()), nullptr);
    OverlayManager::instance().reset();
    engine->setIsExistsDirty(false);
    pump();
    EXPECT_FALSE(tip->isVisible());
}
