// One keystroke in a long comment: the value setter (mention upkeep), the rich document and
// the count are recomputed on every change, so together they must stay well under 1 ms for a
// 1000-character comment with 200 emoji tokens and 20 mentions.
#include "services/community/circle_comment_text_controller.h"

#include <QRandomGenerator>
#include <benchmark/benchmark.h>

namespace {

void BM_CommentKeystroke(benchmark::State& state) {
    QRandomGenerator rng(11);
    CircleCommentTextController controller;
    const QList<CircleCommentEmoji>& all = CircleCommentEmojiCatalog::all();
    int tokens = 0;
    int mentions = 0;
    while (controller.text().size() < 1000) {
        const int roll = rng.bounded(10);
        if (roll < 2 && tokens < 200) {
            controller.insertEmoji(all.at(rng.bounded(int(all.size()))));
            ++tokens;
        } else if (roll == 2 && mentions < 20) {
            CircleAuthorEntity friendRecord;
            friendRecord.id = mentions + 1;
            friendRecord.nick = QStringLiteral("好友%1").arg(mentions + 1);
            controller.insertMention(friendRecord);
            ++mentions;
        } else {
            controller.insertText(QString(QChar(char16_t(0x4E00 + rng.bounded(200)))));
        }
    }
    while (tokens < 200) {
        controller.insertEmoji(all.at(rng.bounded(int(all.size()))));
        ++tokens;
    }
    const CircleCommentTextValue base = controller.value();
    // Right after a mention in the middle: every range stays, the later ones shift.
    const QList<CircleCommentMentionRange> ranges = controller.mentions();
    const int middle = ranges.isEmpty() ? int(base.text.size() / 2) : ranges.at(ranges.size() / 2).end;
    int length = 0;
    bool flip = false;
    for (auto _ : state) {
        // Typing one character in the middle and taking it back: both edits shift ranges.
        CircleCommentTextValue next = base;
        if (!flip) {
            next.text.insert(middle, QLatin1Char('x'));
        }
        flip = !flip;
        controller.setValue(next);
        const CircleCommentRichContentEntity document = controller.document();
        length = controller.contentLength();
        benchmark::DoNotOptimize(document);
        benchmark::DoNotOptimize(length);
    }
    state.counters["tokens"] = tokens;
    state.counters["mentions"] = mentions;
}
BENCHMARK(BM_CommentKeystroke)->Unit(benchmark::kMicrosecond);

} // namespace
