#pragma once
// How the work of reading JSON grows with an object's members. The reader counts the steps it
// takes finding each key among the members before it: a linear reader takes about one a member,
// a quadratic one half the square of their number, however loaded the machine is.
#include "extension/json_read_steps.h"

#include <cstdint>
#include <functional>
#include <gtest/gtest.h>

namespace tvlo::test {

// The reader's key look-up steps taken on this thread by run().
inline std::uint64_t keyLookupStepsOf(const std::function<void()>& run) {
    const std::uint64_t before = JsonUtil::keyLookupSteps();
    run();
    return JsonUtil::keyLookupSteps() - before;
}

// Whether reading a document whose largest object holds `members` members took steps linear in
// them: at least one a member (the reader saw them), at most two a member and a margin for
// the document's small objects.
inline ::testing::AssertionResult readLinearly(std::uint64_t steps, int members) {
    const auto n = static_cast<std::uint64_t>(members);
    if (steps < n) {
        return ::testing::AssertionFailure() << steps << " key look-up steps for " << members
                                             << " members: they were not read by the reader";
    }
    if (steps > 2 * n + 2000) {
        return ::testing::AssertionFailure()
               << steps << " key look-up steps for " << members << " members: more than linear";
    }
    return ::testing::AssertionSuccess() << steps << " steps";
}

} // namespace tvlo::test
