#pragma once
// The statistics views on a real writing database: a themed 1150 x 800 window hosting the
// overlay, the account settled signed out, "now" pinned to Friday 2024-03-15 10:00 and a
// generator of statistic rows and plan revisions.
#include "data/account/account.h"
#include "platform/overlay/overlay_manager.h"
#include "support/png_capture.h"
#include "support/shown_toast.h"
#include "support/theme_window.h"
#include "utils/hive/hive_util.h"
#include "utils/hud_util.h"
#include "utils/pc_screen_util.h"
#include "writer_mappers/writer_mapper_fixture.h"

#include <QElapsedTimer>
#include <QTest>

class StatisticViewsTest : public WriterMapperTest {
protected:
    std::unique_ptr<QWidget> window;
    int rowSerial = 0;

    static qint64 localMs(QDate day, int h = 10, int m = 0) { return QDateTime(day, QTime(h, m)).toMSecsSinceEpoch(); }
    static QDate today() { return QDate(2024, 3, 15); }

    void SetUp() override {
        WriterMapperTest::SetUp();
        clock.setNowMs(localMs(today()));
        tvlo::test::runSync(HiveUtil::init());
        Account::instance().resetForTesting();
        tvlo::test::runSync(Account::instance().loadCache()); // settled, signed out
        HUDUtil::init();
        window = std::make_unique<QWidget>();
        window->resize(1150, 800);
        tvlo::test::useTheme(window.get(), false);
        window->show();
        PcScreenUtil::instance().setWindowSize(QSize(1150, 800));
        OverlayManager::instance().attach(window.get());
    }
    void TearDown() override {
        OverlayManager::instance().reset();
        OverlayManager::instance().attach(nullptr);
        window.reset();
        Account::instance().resetForTesting();
        HiveUtil::closeForTesting();
        ThemeUtil::setDarkModeForTesting(false);
        WriterMapperTest::TearDown();
    }

    // Moves the pinned clock (overlay animations, toasts) and lets queued work run.
    void advance(qint64 ms) {
        clock.advance(ms);
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
    }
    // Runs events until the condition holds (database replies come from their own thread).
    bool waitUntil(const std::function<bool()>& condition, int timeoutMs = 5000) {
        QElapsedTimer timer;
        timer.start();
        while (!condition()) {
            if (timer.elapsed() > timeoutMs) {
                return false;
            }
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        }
        return true;
    }
    // Also deletes what views let go of, as the event loop would.
    void pump(int rounds = 6) {
        for (int i = 0; i < rounds; ++i) {
            QCoreApplication::processEvents();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        }
    }

    // One statistic row of a day; session and idle only for rows of the newer timing.
    void addRow(QDate day, qint64 words, qint64 inputSeconds, std::optional<qint64> session = std::nullopt,
                std::optional<qint64> idle = std::nullopt, int hour = 10) {
        const qint64 at = localMs(day, hour, rowSerial % 60);
        const std::string id = "row" + std::to_string(++rowSerial);
        if (session) {
            exec("INSERT INTO book_statistic(id,inputSeconds,timingVersion,sessionSeconds,idleSeconds,inputWordCount,"
                 "usn,dirty,createdAt,updatedAt) VALUES(?,?,1,?,?,?,0,1,?,?)",
                 tvlo::db::sqlArgs(id, inputSeconds, *session, idle.value_or(0), words, at, at));
        } else {
            exec("INSERT INTO book_statistic(id,inputSeconds,inputWordCount,usn,dirty,createdAt,updatedAt) "
                 "VALUES(?,?,?,0,1,?,?)",
                 tvlo::db::sqlArgs(id, inputSeconds, words, at, at));
        }
    }
    void addPlan(const std::string& id, qint64 cycleType, qint64 daily, qint64 mode, qint64 cycleTarget,
                 const std::string& effective, const std::string& end, qint64 status, qint64 revision = 1) {
        exec("INSERT INTO code_word_plan(id,userId,seriesId,revision,cycleType,dailyTarget,cycleTargetMode,cycleTarget,"
             "effectiveDate,endDate,status,usn,dirty,createdAt,updatedAt) VALUES(?,0,'series',?,?,?,?,?,?,?,?,0,1,?,?)",
             tvlo::db::sqlArgs(id, revision, cycleType, daily, mode, cycleTarget, effective, end, status,
                               clock.nowMs(), clock.nowMs()));
    }
    // 40 days up to today: a 15,000-word day, a 7-hour session day, a mixed day, a day of
    // older rows only, and a plan of 2000 a day that was 1000 a day until 10 March.
    void addFixtureHistory() {
        for (int i = 39; i >= 0; --i) {
            const QDate day = today().addDays(-i);
            if (i % 6 == 5 || day == QDate(2024, 3, 8) || day == QDate(2024, 3, 11) || day == QDate(2024, 3, 12)) {
                continue; // days without writing, and the special days below
            }
            addRow(day, 800 + (i * 377) % 2600, 1200 + (i * 613) % 5400, 1500 + (i * 211) % 4000, (i * 97) % 900);
        }
        addRow(QDate(2024, 3, 11), 15000, 14000, 13000, 1000, 20);
        addRow(QDate(2024, 3, 12), 2500, 25200, 7 * 3600, 1200, 21);
        addRow(QDate(2024, 3, 13), 1200, 2400, std::nullopt, std::nullopt, 22); // mixed with the day's timed row
        addRow(QDate(2024, 3, 8), 1800, 3600); // older rows only: no valid timing
        addPlan("p1", 2, 1000, 1, 31000, "2024-02-01", "2024-03-10", 2);
        addPlan("p2", 2, 2000, 1, 62000, "2024-03-11", "", 1, 2);
    }
};
