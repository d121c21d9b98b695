#pragma once
// The work the JSON reader did finding each member's key among the members read before it in
// its object: one step per key compared, and one per look-up in the object's index. Counted on
// the calling thread, for the tests that check that reading stays linear in an object's members.
#include <cstdint>

namespace JsonUtil {
std::uint64_t keyLookupSteps();
}
