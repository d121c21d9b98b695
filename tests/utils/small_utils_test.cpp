/*
 * Checks unrelated helpers: window and dialog sizes, platform and package identity, debounced
 * calls, list indexes, the province table and moving a result out of a future. Several of them are
 * process-wide objects, so tests restore what they change or allow for earlier use: the dialog
 * test puts back the window size and overlay host, and the package test accepts that init has
 * already run. The debounce tests move a manual clock and reset the debounce state before and
 * after each test, so no open window carries over.
 */
#include "config/constant_config.h"
#include "extension/list_ext.h"
#include "platform/overlay/overlay_manager.h"
#include "support/coro.h"
#include "support/manual_clock.h"
#include "utils/city_util.h"
#include "utils/future_result.h"
#include "utils/package_util.h"
#include "utils/pc_screen_util.h"
#include "utils/platform_util.h"
#include "utils/timing_util.h"

#include <QCoreApplication>
#include <QFile>
#include <QWidget>
#include <QtConcurrent/QtConcurrentRun>
#include <gtest/gtest.h>
#include <atomic>

// The width is capped at 1150 and the height at 800, after 100 is taken off the display's height:
// 1280 x 800 gives 1150 x 700, and 1024 x 768 gives 1024 x 668.
TEST(PcScreenUtil, NormalWindowSize) {
    struct Case {
        QSize display;
        QSize expected;
    } cases[] = {
        {{1440, 900}, {1150, 800}}, {{1280, 800}, {1150, 700}}, {{1024, 768}, {1024, 668}},
        {{1920, 1080}, {1150, 800}}, {{1150, 900}, {1150, 800}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(PcScreenUtil::getNormalWindowSize(c.display), c.expected) << c.display.width() << "x" << c.display.height();
    }
}

TEST(PcScreenUtil, DialogMaxHeight) {
    auto& screen = PcScreenUtil::instance();
    const QSize before = screen.windowSize();
    // A size of 0 x 0 counts as not reported yet. With no overlay host to ask either, the height
    // is 0.
    screen.setWindowSize({0, 0});
    QWidget* host = OverlayManager::instance().host();
    OverlayManager::instance().attach(nullptr);
    EXPECT_EQ(screen.dialogMaxHeight(), 0.0);
    // Before the window reports a size, the overlay's host tells it.
    QWidget window;
    window.resize(900, 560);
    OverlayManager::instance().attach(&window);
    // The limit is three quarters of the window height, 560 x 0.75 = 420, and at most 620: a
    // height of 1000 would give 750 and is cut.
    EXPECT_EQ(screen.dialogMaxHeight(), 420.0);
    // window is a local, so the former host must be attached again before it goes out of scope.
    OverlayManager::instance().attach(host);
    screen.setWindowSize({1150, 1000});
    EXPECT_EQ(screen.dialogMaxHeight(), 620.0);
    screen.setWindowSize({1150, 600});
    EXPECT_EQ(screen.dialogMaxHeight(), 450.0);
    EXPECT_EQ(screen.windowSize(), QSize(1150, 600));
    screen.setWindowSize(before);
}

TEST(PlatformUtil, LinuxReportsTheDesktopClient) {
    PlatformUtil::init();
    EXPECT_EQ(PlatformUtil::getPlatform(), 3);
}

TEST(PackageUtil, InitOnceFromTheApplicationIdentity) {
    auto& package = PackageUtil::instance();
    // The instance is shared by the whole process and init works only once, so the throw before
    // init can be checked only if nothing has called it yet.
    if (!package.isInitialized()) {
        EXPECT_THROW(package.version(), std::logic_error);
        package.init();
    }
    EXPECT_EQ(package.appName(), QCoreApplication::applicationName());
    EXPECT_EQ(package.version(), QCoreApplication::applicationVersion());
    EXPECT_EQ(package.packageName(), QStringLiteral("tavlio"));
    EXPECT_EQ(package.buildNumber(), QString());
    EXPECT_THROW(package.init(), std::logic_error);
}

class TimingUtilTest : public ::testing::Test {
protected:
    // The clock member is built before this body and destroyed after the destructor's, so both
    // resets happen while the manual clock exists.
    TimingUtilTest() { TimingUtil::resetForTesting(); }
    ~TimingUtilTest() override { TimingUtil::resetForTesting(); }
    ManualClock clock;

    // Calls at the given offsets from now; returns how many ran.
    int callsAt(std::initializer_list<qint64> offsets, const std::function<void(const std::function<void()>&)>& call) {
        int runs = 0;
        qint64 at = 0;
        for (qint64 t : offsets) {
            // Offsets count from the start and must ascend, since the clock moves by the
            // difference: {0, 100, 250} advances by 0, 100 and 150.
            clock.advance(t - at);
            at = t;
            // The callback refers to the local counter, so it must not run after callsAt has
            // returned.
            call([&runs] { ++runs; });
        }
        return runs;
    }
};

TEST_F(TimingUtilTest, FirstCallRunsAndRepeatsWithinTheWindowAreDropped) {
    const auto byKey = [](const std::function<void()>& fn) { TimingUtil::debounce(QStringLiteral("login"), fn); };
    EXPECT_EQ(callsAt({0, 100, 250}, byKey), 1);
    // 350 ms after the last call the window has closed.
    clock.advance(350);
    EXPECT_EQ(callsAt({0}, byKey), 1);
}

TEST_F(TimingUtilTest, EachDroppedCallRestartsTheWindow) {
    const auto byKey = [](const std::function<void()>& fn) { TimingUtil::debounce(QStringLiteral("save"), fn); };
    // The window is 300 ms and the gaps are 200 ms. The call at 600 is dropped although the one
    // that ran is 600 ms back, because the calls at 200 and 400 each restarted the window.
    EXPECT_EQ(callsAt({0, 200, 400, 600}, byKey), 1);
    clock.advance(299);
    // 299 ms is one too few, and this dropped call opens a fresh window. The next call comes
    // exactly 300 ms later and runs.
    EXPECT_EQ(callsAt({0}, byKey), 0);
    clock.advance(300);
    EXPECT_EQ(callsAt({0}, byKey), 1);
}

TEST_F(TimingUtilTest, CallAfterTheWindowHasClosedRunsAgain) {
    const auto byKey = [](const std::function<void()>& fn) { TimingUtil::debounce(QStringLiteral("k"), fn); };
    // The gaps are 100, 150 and 350 ms. Only the last is longer than the window, so the first and
    // fourth calls run.
    EXPECT_EQ(callsAt({0, 100, 250, 600}, byKey), 2);
}

// Two methods of the same signature with separate counters, so a key that ignored the method would
// show.
struct Clicker {
    int confirms = 0;
    int cancels = 0;
    void confirm() { ++confirms; }
    void cancel() { ++cancels; }
};

TEST_F(TimingUtilTest, ActionsAreKeyedByObjectAndMethod) {
    Clicker a;
    Clicker b;
    TimingUtil::debounce(&a, &Clicker::confirm);
    TimingUtil::debounce(&a, &Clicker::confirm);
    TimingUtil::debounce(&a, &Clicker::cancel);
    TimingUtil::debounce(&b, &Clicker::confirm);
    // Only the second a.confirm repeats both object and method. Another method or another object
    // has a window of its own.
    EXPECT_EQ(a.confirms, 1);
    EXPECT_EQ(a.cancels, 1);
    EXPECT_EQ(b.confirms, 1);

    int runs = 0;
    // Here object and method are only the key and the lambda is what runs. Each lambda has its own
    // type, so a key taken from the callable would let both through.
    TimingUtil::debounce(&b, &Clicker::cancel, [&runs] { ++runs; });
    TimingUtil::debounce(&b, &Clicker::cancel, [&runs] { ++runs; });  // another lambda, same action
    EXPECT_EQ(runs, 1);
    clock.advance(300);
    TimingUtil::debounce(&a, &Clicker::confirm);
    EXPECT_EQ(a.confirms, 2);
}

TEST_F(TimingUtilTest, ReentrantCallIsDropped) {
    int runs = 0;
    // The inner call arrives while the first is still running, so the key must be recorded before
    // the callback starts. Recorded afterwards, action would call itself without end.
    std::function<void()> action = [&] {
        ++runs;
        TimingUtil::debounce(QStringLiteral("re"), action);
    };
    TimingUtil::debounce(QStringLiteral("re"), action);
    EXPECT_EQ(runs, 1);
}

TEST(ListExt, IsValidIndex) {
    const QList<int> list{1, 2, 3};
    EXPECT_TRUE(ListExt::isValidIndex(list, 0));
    EXPECT_TRUE(ListExt::isValidIndex(list, 2));
    EXPECT_FALSE(ListExt::isValidIndex(list, 3));
    EXPECT_FALSE(ListExt::isValidIndex(list, -1));
    EXPECT_FALSE(ListExt::isValidIndex(QList<int>(), 0));
}

TEST(ConstantConfig, DefaultCoverNamesAnAsset) {
    EXPECT_EQ(ConstantConfig::defaultCover, QStringLiteral("assets/images/book/book_cover_01.png"));
}

TEST(CityUtil, LoadsTheBundledTable) {
    auto& cities = CityUtil::instance();
    cities.loadProvinceCityList();
    const QStringList provinces = cities.provinceList();
    ASSERT_EQ(provinces.size(), 34);
    EXPECT_EQ(provinces.front(), QStringLiteral("北京市"));
    for (const char* name : {"香港特别行政区", "澳门特别行政区", "台湾省", "新疆维吾尔自治区"}) {
        EXPECT_TRUE(provinces.contains(QString::fromUtf8(name))) << name;
    }
    for (const QString& p : provinces) {
        EXPECT_FALSE(cities.getCityList(p).isEmpty()) << p.toStdString();
    }
    const QStringList guangdong = cities.getCityList(QStringLiteral("广东省"));
    ASSERT_EQ(guangdong.size(), 21);
    EXPECT_EQ(guangdong.front(), QStringLiteral("广州市"));
    EXPECT_TRUE(guangdong.contains(QStringLiteral("深圳市")));
    // An unknown province gives an empty list, not an error.
    EXPECT_TRUE(cities.getCityList(QStringLiteral("火星")).isEmpty());
    // A second load keeps what is there.
    cities.loadProvinceCityList();
    EXPECT_EQ(cities.provinceList().size(), 34);
}

TEST(CityUtil, BlankAndMalformedTables) {
    CityUtil blank;
    // Blank text is an empty table and no error, unlike the object and the cut-off array below,
    // which throw.
    blank.loadFromJson("  \n");
    EXPECT_TRUE(blank.provinceList().isEmpty());

    CityUtil notArray;
    EXPECT_THROW(notArray.loadFromJson(R"({"name":"x"})"), std::runtime_error);
    EXPECT_THROW(notArray.loadFromJson("[{"), std::runtime_error);

    // What was read before the bad entry stays.
    CityUtil partial;
    // The child 1 of the second province is not an object. That province is left out whole, not
    // kept with an empty city list.
    EXPECT_THROW(partial.loadFromJson(R"([{"name":"甲省","children":[{"name":"乙市"}]},{"name":"丙省","children":[1]}])"),
                 std::runtime_error);
    EXPECT_EQ(partial.provinceList(), QStringList{QStringLiteral("甲省")});
    EXPECT_EQ(partial.getCityList(QStringLiteral("甲省")), QStringList{QStringLiteral("乙市")});
}

namespace {
// Atomic because the rows are built on a pool thread while the test uses the counter on its own.
std::atomic<int> futureResultCopies{0};
// Counts copies by construction and by assignment. Declaring the copy operations suppresses the
// implicit moves, so without the two defaulted ones a move would fall back to a copy and be
// counted.
struct CountedRows {
    std::vector<std::string> rows;
    CountedRows() = default;
    CountedRows(const CountedRows& other) : rows(other.rows) { ++futureResultCopies; }
    CountedRows(CountedRows&&) = default;
    CountedRows& operator=(const CountedRows& other) {
        rows = other.rows;
        ++futureResultCopies;
        return *this;
    }
    CountedRows& operator=(CountedRows&&) = default;
};
} // namespace

// A large result (rows of a query, rewritten documents) reaches the awaiting thread without a
// copy of it being made there.
TEST(FutureResult, TheResultIsMovedOutOfTheFinishedFuture) {
    futureResultCopies = 0;
    QFuture<CountedRows> future = QtConcurrent::run([] {
        CountedRows out;
        out.rows.assign(3, std::string(1 << 20, 'x'));
        return out;
    });
    QCoro::Task<CountedRows> taking = takeFinishedResult(std::move(future));
    const CountedRows rows = tvlo::test::runSync(std::move(taking));
    // The content is checked as well, since a result that arrived empty would also show no copies.
    ASSERT_EQ(rows.rows.size(), 3u);
    EXPECT_EQ(rows.rows[2].size(), size_t(1) << 20);
    // Zero covers the whole way, from the worker's return into the future and through the task
    // into rows.
    EXPECT_EQ(futureResultCopies.load(), 0);
}
