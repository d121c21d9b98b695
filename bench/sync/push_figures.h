#pragma once
// The figures of the big-account push benches: one push under the stall meter, the process's
// peak reset before it, and what it held at its most and kept after it.
#include "support/bench_kit.h"
#include "support/coro.h"

#include <benchmark/benchmark.h>
#include <functional>
#include <malloc.h>
#include <qcoro/qcorotask.h>

struct PushFigures {
    double peakRise = 0;   // the most the process held above its level before the push
    double serverCopy = 0; // what stays once the push is over and the heap is trimmed
    qint64 stall = 0;      // the longest the UI thread went without serving a 2 ms timer
    double stallCpu = 0;   // the most CPU it spent between two ticks

    // Runs the push (timed) and folds its figures in; false when it failed.
    bool measure(benchmark::State& state, const std::function<QCoro::Task<bool>()>& push) {
        tvlo::bench::resetPeakRss();
        const long before = tvlo::bench::procStatusKb("VmRSS:");
        state.ResumeTiming();
        bool ok = false;
        {
            tvlo::bench::StallMeter meter;
            ok = tvlo::test::runSync(push());
            stall = std::max(stall, meter.longestMs());
            stallCpu = std::max(stallCpu, meter.longestCpuMs());
        }
        state.PauseTiming();
        const long peak = tvlo::bench::procStatusKb("VmHWM:");
        malloc_trim(0);
        const long after = tvlo::bench::procStatusKb("VmRSS:");
        peakRise = std::max(peakRise, double(peak - before) / 1024.0);
        serverCopy = std::max(serverCopy, double(after - before) / 1024.0);
        return ok;
    }

    void report(benchmark::State& state) const {
        state.counters["peak_rise_mb"] = peakRise;
        state.counters["server_copy_mb"] = serverCopy;
        state.counters["push_peak_mb"] = peakRise - serverCopy;
        state.counters["ui_stall_ms"] = double(stall);
        state.counters["ui_stall_cpu_ms"] = stallCpu;
    }
};
