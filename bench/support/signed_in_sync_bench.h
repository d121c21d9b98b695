#pragma once
// A sync benchmark's run: a temporary data home, user 7 signed in on its own writing database,
// the deployment pointed at the scripted sync server, then Google Benchmark's run between the
// bench's own steps before and after it.
#include <functional>

namespace tvlo::bench {
int runSignedInSyncBench(int argc, char** argv, const std::function<void()>& before = {},
                         const std::function<void()>& after = {});
}
