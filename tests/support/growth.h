#pragma once
// How the cost of a step grows with its input: the best of several runs at each size, so
// that a loaded machine does not pass for a slow algorithm. A linear step gives the ratio of
// the sizes; a quadratic one its square.
#include <QElapsedTimer>
#include <algorithm>
#include <functional>
#include <limits>
#include <vector>

namespace tvlo::test {

// Nanoseconds of the fastest of `runs` calls of run(size), for each size.
inline std::vector<qint64> bestTimes(const std::vector<int>& sizes, const std::function<void(int)>& run,
                                     int runs = 5) {
    std::vector<qint64> out;
    for (const int size : sizes) {
        qint64 best = std::numeric_limits<qint64>::max();
        for (int i = 0; i < runs; ++i) {
            QElapsedTimer clock;
            clock.start();
            run(size);
            best = std::min(best, std::max<qint64>(clock.nsecsElapsed(), 1));
        }
        out.push_back(best);
    }
    return out;
}

// The best time at the largest size over the best time at the smallest.
inline double growthRatio(const std::vector<int>& sizes, const std::function<void(int)>& run, int runs = 5) {
    const std::vector<qint64> times = bestTimes(sizes, run, runs);
    return double(times.back()) / double(times.front());
}

} // namespace tvlo::test
