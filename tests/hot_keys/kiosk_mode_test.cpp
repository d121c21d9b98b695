/*
 * Checks how DesktopKioskMode turns a platform's answer into success or an exception, for both
 * enabling and disabling. Each row installs a scripted platform, or none, through the static
 * setPlatform, runs both calls and compares the error text and the calls that reached the
 * platform.
 */
#include "platform/desktop_kiosk_mode/desktop_kiosk_mode.h"
#include "support/coro.h"

#include <gtest/gtest.h>
#include <stdexcept>

namespace {
// Answers as the side that locks the window would: a value, or an error.
class ScriptedKioskPlatform : public DesktopKioskModePlatform {
public:
    explicit ScriptedKioskPlatform(QVariant answer, QString error = {}) : _answer(answer), _error(error) {}
    QCoro::Task<QVariant> enableKioskMode() override { return answer("enable"); }
    QCoro::Task<QVariant> disableKioskMode() override { return answer("disable"); }
    // Static because the platform is moved into DesktopKioskMode, out of the test's reach. All
    // instances share it, so each row clears it first.
    static inline QStringList calls;

private:
    QCoro::Task<QVariant> answer(QString call) {
        // Noted before the throw, so a call that fails is still counted.
        calls << call;
        if (!_error.isEmpty()) {
            throw std::runtime_error(_error.toStdString());
        }
        QVariant copy = _answer;
        co_return copy;
    }
    QVariant _answer;
    QString _error;
};

// Gives the exception's text, or an empty string when the task completes, which lets one
// comparison cover both outcomes.
QString failureOf(QCoro::Task<void> task) {
    try {
        tvlo::test::runSync(std::move(task));
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    }
    return {};
}
} // namespace

TEST(DesktopKioskMode, OnlyADoneAnswerCompletesTheCall) {
    struct Row {
        const char* name;
        std::unique_ptr<DesktopKioskModePlatform> platform;
        QString failure;
    };
    // An invalid QVariant counts as done, just as true does; only an explicit false is reported as
    // a change still under way.
    Row rows[] = {
        {"locked", std::make_unique<ScriptedKioskPlatform>(QVariant(true)), ""},
        {"no value", std::make_unique<ScriptedKioskPlatform>(QVariant()), ""},
        {"a change under way", std::make_unique<ScriptedKioskPlatform>(QVariant(false)),
         "锁定全屏正在切换中，请稍后再试"},
        {"an error", std::make_unique<ScriptedKioskPlatform>(QVariant(), "window_unavailable"),
         "window_unavailable"},
        {"nothing installed", nullptr, "锁定全屏暂不可用"},
    };
    for (Row& r : rows) {
        SCOPED_TRACE(r.name);
        ScriptedKioskPlatform::calls.clear();
        // Read before the move below, which leaves r.platform null.
        const bool scripted = r.platform != nullptr;
        DesktopKioskMode::setPlatform(std::move(r.platform));
        EXPECT_EQ(failureOf(DesktopKioskMode::enableKioskMode()), r.failure);
        EXPECT_EQ(failureOf(DesktopKioskMode::disableKioskMode()), r.failure);
        EXPECT_EQ(ScriptedKioskPlatform::calls,
                  scripted ? QStringList({"enable", "disable"}) : QStringList());
    }
    // The platform is static state and would otherwise outlast this test.
    DesktopKioskMode::setPlatform(nullptr);
}
