/*
 * Holds one exit coroutine and awaits it from a local copy, which outlives a new bind during the
 * run.
 */
#include "utils/app_exit_hook.h"

namespace {
AppExitHook::Exit& bound() {
    static AppExitHook::Exit exit;
    return exit;
}
}  // namespace

void AppExitHook::bind(Exit exit) { bound() = std::move(exit); }

QCoro::Task<void> AppExitHook::destroyWindow() {
    const Exit exit = bound();
    if (!exit) {
        co_return;
    }
    QCoro::Task<void> running = exit();
    co_await running;
}
