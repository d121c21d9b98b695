/*
 * Raises the generation on each start and cancel, so a late answer holding an older token cannot
 * end a newer request.
 */
#include "services/youth/youth_request_guard.h"

std::optional<qint64> YouthRequestGuard::tryBegin() {
    if (_busy) return std::nullopt;
    _busy = true;
    return ++_generation;
}

bool YouthRequestGuard::complete(qint64 token) {
    if (!isCurrent(token)) return false;
    _busy = false;
    return true;
}

void YouthRequestGuard::cancel() {
    ++_generation;
    _busy = false;
}
