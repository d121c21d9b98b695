// A room frame whose challenge plan is an object of 16,000 or 160,000 keys (about 0.2 and
// 2.1 MB), from the frame's text to the room information rows. Goal: cost linear in the
// input (the tenfold frame within 15× of the small one) and under 100 ms for the large one.
#include "entity/room/room_entity.h"
#include "extension/json_util.h"
#include "pages/spelling/spelling_room_dialog.h"

#include <QElapsedTimer>
#include <benchmark/benchmark.h>

namespace {

QByteArray roomFrame(int keys) {
    std::string plan = R"({"difficultyName":"地狱","stageCount":3,"totalMinutes":60)";
    for (int i = 0; i < keys; ++i) plan += ",\"k" + std::to_string(i) + "\":1";
    plan += "}";
    const Json frame = {{"room", {{"id", 12}, {"mode", "3"}, {"challengeDifficulty", 3}, {"challengeConfig", plan}}},
                       {"roomUserList", Json::array()}};
    return QByteArray::fromStdString(JsonUtil::dump(frame));
}

double frameToRowsMs(const QByteArray& frame) {
    QElapsedTimer timer;
    timer.start();
    const std::optional<Json> parsed = JsonUtil::tryParse(QByteArrayView(frame));
    const RoomEntity room = RoomEntity::fromResponseData(*parsed);
    const auto rows = SpellingRoomDialog::roomInfoRows(room);
    benchmark::DoNotOptimize(rows);
    return static_cast<double>(timer.nsecsElapsed()) / 1e6;
}

double smallMs = 0;

void BM_RoomPlanFrameToRows(benchmark::State& state) {
    const int keys = static_cast<int>(state.range(0));
    const QByteArray frame = roomFrame(keys);
    double ms = 0;
    for (auto _ : state) ms = frameToRowsMs(frame);
    state.counters["frame_mb"] = frame.size() / 1e6;
    state.counters["ms"] = ms;
    if (keys == 16'000) {
        smallMs = ms;
        state.SetLabel("the small frame: reference for the large one");
    } else {
        const bool met = ms < 100 && ms <= 15 * std::max(smallMs, 0.1);
        state.counters["x_small"] = ms / std::max(smallMs, 0.001);
        state.SetLabel(met ? "goal met: linear (within 15x of 16,000 keys), under 100 ms"
                           : "GOAL MISSED: linear (within 15x of 16,000 keys), under 100 ms");
    }
}
BENCHMARK(BM_RoomPlanFrameToRows)->Arg(16'000)->Arg(160'000)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace
