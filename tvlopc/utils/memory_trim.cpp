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

void trimNow() {
    if (trimmer()) {
        trimmer()();
        return;
    }
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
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

void MemoryTrim::setTrimmerForTesting(std::function<void()> f) {
    trimmer() = std::move(f);
}
