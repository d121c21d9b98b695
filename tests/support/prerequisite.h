#pragma once
// Tests that need something of the machine: an X server, an audio server, the machine id, the
// web engine's sandbox setting. Missing on a developer's machine, such a test is skipped with
// its reason; under CI (CI=true) every prerequisite must be there, so a missing one fails the
// test with that reason instead of passing the run unseen.
#include <QByteArray>
#include <QtGlobal>
#include <gtest/gtest.h>

namespace tvlo::test {
inline bool prerequisitesRequired() {
    const QByteArray ci = qgetenv("CI").trimmed().toLower();
    return ci == "true" || ci == "1";
}
} // namespace tvlo::test

// From a test body or SetUp: skips, or under CI fails, when the condition does not hold.
#define TVLO_REQUIRE_PREREQUISITE(condition, reason)                                                         \
    do {                                                                                                     \
        if (!(condition)) {                                                                                  \
            if (::tvlo::test::prerequisitesRequired()) {                                                     \
                GTEST_FAIL() << "prerequisite missing under CI: " << reason;                                 \
            }                                                                                                \
            GTEST_SKIP() << reason;                                                                          \
        }                                                                                                    \
    } while (false)
