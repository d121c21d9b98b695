// The live room's chat: 5,000 messages arriving one at a time, each handed to the list as the
// grown message list (only the new row is measured), and the follow-latest correction that
// brings the list back to the newest message afterwards.
#include "pages/spelling/logics/room_chat_scroll_controller.h"
#include "pages/spelling/widgets/spelling_chat_message_list.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QScrollArea>
#include <QScrollBar>
#include <benchmark/benchmark.h>

namespace {

// Feeds generated messages to a SpellingChatMessageList tied to a RoomChatScrollController. This
// helper makes message i from its index alone: seven senders take turns, and the time wraps after
// an hour, so i = 3725 gives 09:02:05. The id 1003 passed to the list is the sender of each
// message with i % 7 == 3. One benchmark grows the list message by message, while the other loads
// it in one call and times only the way back from the top.
RoomMessageEntity roomChatBenchMessage(int i) {
    RoomMessageEntity m;
    m.content = QStringLiteral("第%1条：今天的三千字写完了吗？").arg(i);
    m.type = QStringLiteral("1");
    m.time = QStringLiteral("2026-12-17 09:%1:%2").arg(i / 60 % 60, 2, 10, QLatin1Char('0')).arg(i % 60, 2, 10, QLatin1Char('0'));
    UserEntity u;
    u.userId = 1000 + i % 7;
    u.nick = QStringLiteral("书友%1").arg(i % 7);
    m.fromUser = u;
    return m;
}

void BM_RoomChatSingleAppends(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0));
    double perAppendUs = 0;
    for (auto _ : state) {
        RoomChatScrollController controller;
        SpellingChatMessageList list(&controller, {}, 1003);
        list.resize(400, 360);
        list.show();
        QList<RoomMessageEntity> messages;
        QElapsedTimer timer;
        timer.start();
        for (int i = 0; i < count; ++i) {
            messages.append(roomChatBenchMessage(i));
            list.setMessages(messages, 1003);
        }
        QCoreApplication::processEvents();
        // The events processed after the last append are part of the total, so layout and paint
        // work put off until then is shared out too: 50 ms over 5,000 messages gives 10 us.
        perAppendUs = static_cast<double>(timer.nsecsElapsed()) / 1000.0 / count;
        benchmark::DoNotOptimize(list.rowCount());
        controller.dispose();
    }
    state.counters["us_per_append"] = perAppendUs;
}
BENCHMARK(BM_RoomChatSingleAppends)->Arg(5000)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_RoomChatFollowLatestCorrection(benchmark::State& state) {
    RoomChatScrollController controller;
    SpellingChatMessageList list(&controller, {}, 1003);
    list.resize(400, 360);
    list.show();
    QList<RoomMessageEntity> messages;
    for (int i = 0; i < 5000; ++i) {
        messages.append(roomChatBenchMessage(i));
    }
    list.setMessages(messages, 1003);
    QCoreApplication::processEvents();
    QScrollBar* bar = list.scrollArea()->verticalScrollBar();
    for (auto _ : state) {
        // Each pass has to leave the newest message first, or the correction would have no
        // distance to cover.
        bar->setValue(0);
        controller.scrollToLatest();
        // The correction is finished by the event loop, so events are processed until none is
        // scheduled. If scrollToLatest scheduled nothing, the body is skipped.
        while (controller.isCorrectionScheduled()) {
            QCoreApplication::processEvents();
        }
        benchmark::DoNotOptimize(bar->value());
    }
    controller.dispose();
}
BENCHMARK(BM_RoomChatFollowLatestCorrection)->Unit(benchmark::kMicrosecond);

} // namespace
