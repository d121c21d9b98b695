/*
 * Walks a fixed table of asynchronous steps, awaiting each before the next starts, and destroys
 * the main window only when the walk reaches its end. A failed step is logged; whether it also
 * stops the exit depends on whether the table holds a text to show for it.
 */
#include "main/app_exit_util.h"

#include "pages/book/logics/editor_top_bar_logic.h"
#include "platform/router/service_locator.h"
#include "platform/window/window_manager.h"
#include "services/hot_key/hot_key_util.h"
#include "services/sound/audio_util.h"
#include "services/sound/keyboard_sound_manager.h"
#include "utils/alert_util.h"
#include "utils/error_zone.h"
#include "utils/log/shell_log.h"
#include "utils/pending_save_util.h"

#include <QWidget>

QCoro::Task<void> ExitSteps::flushPendingSaves() {
    co_await PendingSaveUtil::flushAll();
}

QCoro::Task<void> ExitSteps::releaseWritingLock() {
    if (auto* lock = ServiceLocator::instance().find<EditorTopBarLogic>()) {
        const QString reason = QStringLiteral("app_exit");
        co_await lock->releaseLock(reason);
    }
}

QCoro::Task<void> ExitSteps::stopSounds() {
    // Each shutdown is started only after the one before it has finished.
    QCoro::Task<void> keyboard = KeyboardSoundManager::instance().shutdown();
    co_await keyboard;
    QCoro::Task<void> notices = AudioUtil::shutdown();
    co_await notices;
}

QCoro::Task<void> ExitSteps::unregisterHotKeys() {
    QCoro::Task<void> removed = HotKeyUtil::instance().unregisterAll();
    co_await removed;
}

QCoro::Task<void> ExitSteps::flushLogs() {
    ShellLog::flush();
    co_return;
}

void ExitSteps::destroy() {
    WindowManager::instance().destroy();
}

QCoro::Task<void> AppExitUtil::destroyWindow() {
    // Lives in this coroutine's frame, so the reference held by the inner overload stays valid
    // while that one is suspended.
    ExitSteps steps;
    co_await destroyWindow(steps);
}

QCoro::Task<void> AppExitUtil::destroyWindow(ExitSteps& steps) {
    struct Step {
        const char* failure;
        QCoro::Task<void> (ExitSteps::*run)();
        // Shown to the writer when the step fails; none for the one step the exit goes past.
        const char* shown;
    };
    // Saving comes first, so a failed save stops the exit before anything else is released. Logs
    // come last, so they include a failure logged on the way.
    static const Step order[] = {
        {"关闭窗口前保存未保存内容失败: ", &ExitSteps::flushPendingSaves, saveFailedText},
        {"关闭窗口前退出小黑屋失败: ", &ExitSteps::releaseWritingLock, nullptr},
        {"关闭窗口前停止音效失败: ", &ExitSteps::stopSounds, stepFailedText},
        {"关闭窗口前注销快捷键失败: ", &ExitSteps::unregisterHotKeys, stepFailedText},
        {"关闭窗口前写入日志失败: ", &ExitSteps::flushLogs, stepFailedText},
    };
    for (const Step& step : order) {
        std::exception_ptr error;
        try {
            // A pointer to a virtual member calls the override, so a derived ExitSteps can replace
            // single steps while the order stays here.
            QCoro::Task<void> running = (steps.*step.run)();
            co_await running;
        } catch (...) {
            error = std::current_exception();
        }
        if (!error) {
            continue;
        }
        const QString reason = ErrorZone::describe(error);
        ShellLog::e(QString::fromUtf8(step.failure) + reason);
        // A failed releaseWritingLock has no text, so the loop goes on to stopSounds. A failed
        // stopSounds shows its box and rethrows: unregisterHotKeys, flushLogs and destroy() do not
        // run.
        if (step.shown) {
            showFailure(QString::fromUtf8(step.shown), reason);
            std::rethrow_exception(error);
        }
    }
    steps.destroy();
}

void AppExitUtil::showFailure(const QString& text, const QString& reason) {
    AlertRequest alert;
    alert.content = text + QStringLiteral("\n\n") + reason;
    alert.singleButton = true;
    alert.confirmText = QStringLiteral("知道了");
    alert.tag = QString::fromUtf8(failureAlertTag);
    // A window that is minimised or behind others comes forward, so that the box is seen.
    if (QWidget* window = WindowManager::instance().window()) {
        // Tested first because showNormal() would also take a visible window out of its maximised
        // or full-screen state.
        if (window->isMinimized()) {
            window->showNormal();
        }
        window->raise();
        window->activateWindow();
    }
    AlertUtil::show(alert);
}
