// Active mentions of the post editor: recomputed on every change of the content, so one pass
// over 15,000 units with 50 recorded friends must stay well under 1 ms per keystroke.
#include "services/community/circle_post_mentions.h"

#include <QRandomGenerator>
#include <benchmark/benchmark.h>

namespace {

void BM_ActiveMentionFriends(benchmark::State& state) {
    QRandomGenerator rng(7);
    CircleMentionFriends friends;
    QStringList nicks;
    for (int i = 0; i < 50; ++i) {
        QString nick;
        const int length = 2 + rng.bounded(6);
        for (int c = 0; c < length; ++c) {
            nick.append(QChar(char16_t(0x4E00 + rng.bounded(200))));
        }
        nicks << nick;
        CircleAuthorEntity f;
        f.id = i + 1;
        f.nick = nick;
        friends.record(f);
    }
    QString text;
    while (text.size() < 15000) {
        const int roll = rng.bounded(40);
        if (roll == 0) {
            text.append(u'@' + nicks.at(rng.bounded(nicks.size())) + u' ');
        } else if (roll == 1) {
            text.append(u'@'); // a stray "@" that starts no mention
        } else {
            text.append(QChar(char16_t(0x4E00 + rng.bounded(200))));
        }
    }
    text.truncate(15000);
    qsizetype found = 0;
    for (auto _ : state) {
        const QList<CircleAuthorEntity> active = CirclePostMentions::activeMentionFriends(text, friends, false);
        found = active.size();
        benchmark::DoNotOptimize(found);
    }
    state.counters["active"] = double(found);
}
BENCHMARK(BM_ActiveMentionFriends)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
