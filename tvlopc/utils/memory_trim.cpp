/*
 * Keeps one timer, the list of releasers and an optional replacement for the trim in
 * function-local statics, so each exists from its first use on. A new request replaces the timer
 * handle; when the timer fires, the releasers run in the order they were added and the heap trim
 * comes last, so that it also returns what they freed.
 */
#include "utils/memory_trim.h"

#include "platform/clock/clock.h"

#include <memory>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace {
std::unique_ptr<ClockTimer>& pending() {
    static std::unique_ptr<ClockTimer> timer;
    return timer;
}

std::function<void()>& trimmer() {
    static std::function<void()> f;
    return f;
}

std::vector<std::function<void()>>& releasers() {
    static std::vector<std::function<void()>> list;
    return list;
}

void trimNow() {
    for (const auto& release : releasers()) {
        release();
    }
    MemoryTrim::trimHeap();
}
} // namespace

void MemoryTrim::soon() {
    // The spent handle stays until the next request replaces it: a timer is not deleted from
    // its own callback.
    pending() = Clock::instance().singleShot(delayMs, [] { trimNow(); });
}

bool MemoryTrim::isPending() {
    return pending() && pending()->isActive();
}

void MemoryTrim::addReleaser(std::function<void()> releaser) {
    releasers().push_back(std::move(releaser));
}

void MemoryTrim::trimHeap() {
    // An installed function runs instead of malloc_trim, not before it.
    if (trimmer()) {
        trimmer()();
        return;
    }
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
}

void MemoryTrim::setTrimmerForTesting(std::function<void()> f) {
    trimmer() = std::move(f);
}
