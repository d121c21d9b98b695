// The character mention scan on a book of 1,000 chapters of 5,000 characters with a roster of
// 300 characters and 600 names:
// - a rebuild of the whole book (total, matching per chapter, transactions, peak memory),
//   then the unchanged incremental rescan, which only compares fingerprints;
// - one chapter's rescan as every save queues it;
// - the name matching alone, the automaton against the search of each name in turn, on a
//   chapter and on the editor's 20,000-character page (the keystroke road uses the automaton).
#include "data/local/mapper/writer/tb_book_character.h"
#include "data/local/mapper/writer/tb_chapter.h"
#include "pages/book/characters/character_mention_service.h"
#include "support/bench_kit.h"
#include "support/coro.h"

#include <QElapsedTimer>
#include <QRandomGenerator>
#include <benchmark/benchmark.h>

using tvlo::test::runSync;
using Home = tvlo::bench::DataHome;

namespace {

constexpr int chapterCount = 1'000;
constexpr int chapterLength = 5'000;
constexpr int rosterSize = 300;

const QString kSurnames = QStringLiteral("赵钱孙李周吴郑王冯陈褚卫蒋沈韩杨朱秦尤许何吕施张孔曹严华金魏陶姜");
const QString kGiven = QStringLiteral("一二三四五六七八九十春夏秋冬云风雨雪山水明月清远志安宁");
const QString kFiller = QStringLiteral("的了是在他她说道走来去看着天地人心中大小这那有无，。！？　\n");

// 300 characters, each a name and one alias: 600 names of two or three characters.
QList<CharacterMatchNames> benchRoster() {
    QRandomGenerator random(7);
    QList<CharacterMatchNames> roster;
    QSet<QString> used;
    auto name = [&] {
        QString n;
        do {
            n = QString(kSurnames[random.bounded(int(kSurnames.size()))]);
            const int given = 1 + random.bounded(2);
            for (int i = 0; i < given; ++i) {
                n.append(kGiven[random.bounded(int(kGiven.size()))]);
            }
        } while (used.contains(n));
        used.insert(n);
        return n;
    };
    for (int i = 0; i < rosterSize; ++i) {
        roster.append({QStringLiteral("%1").arg(i, 32, 16, QChar(u'0')), {name(), name()}});
    }
    return roster;
}

// Prose with a name every 40 characters or so.
QString benchText(const QList<CharacterMatchNames>& roster, int length, quint32 seed) {
    QRandomGenerator random(seed);
    QString text;
    text.reserve(length + 8);
    while (text.size() < length) {
        if (random.bounded(40) == 0) {
            const CharacterMatchNames& c = roster[random.bounded(int(roster.size()))];
            text.append(c.names[random.bounded(int(c.names.size()))]);
        } else {
            text.append(kFiller[random.bounded(int(kFiller.size()))]);
        }
    }
    text.truncate(length);
    return text;
}

void setUpBook(const QList<CharacterMatchNames>& roster) {
    for (int i = 0; i < roster.size(); ++i) {
        BookCharacterEntity c;
        c.id = roster[i].id;
        c.bookId = QStringLiteral("b1");
        c.name = roster[i].names[0];
        c.setAliases({Json{{"id", "a"}, {"name", JsonUtil::s(roster[i].names[1])}, {"enableMatch", true}}});
        c.sort = i;
        runSync(TBBookCharacter().createCharacter(c));
    }
    for (int i = 0; i < chapterCount; ++i) {
        ChapterEntity chapter;
        chapter.id = QStringLiteral("ch%1").arg(i);
        chapter.bookId = QStringLiteral("b1");
        chapter.title = QStringLiteral("第%1章").arg(i + 1);
        chapter.content = benchText(roster, chapterLength, quint32(i + 1));
        chapter.sort = i;
        runSync(TBChapter().createChapter(chapter));
    }
}

void BM_BookRebuild(benchmark::State& state) {
    Home home;
    const QList<CharacterMatchNames> roster = benchRoster();
    setUpBook(roster);
    int chapters = 0;
    for (auto _ : state) {
        const int before = CharacterMentionService::_workerRuns();
        if (!runSync(CharacterMentionService::instance().scanBook(QStringLiteral("b1"), true))) {
            state.SkipWithError("rebuild failed");
        }
        chapters = CharacterMentionService::_workerRuns() - before;
    }
    state.counters["chapters_matched"] = chapters;
    state.counters["transactions"] = chapters;
    state.counters["peak_rss_mb"] = tvlo::bench::peakRssMb();

    // The unchanged rescan, once the book is current.
    QElapsedTimer timer;
    timer.start();
    const int before = CharacterMentionService::_workerRuns();
    runSync(CharacterMentionService::instance().scanBook(QStringLiteral("b1"), false));
    state.counters["unchanged_rescan_ms"] = double(timer.nsecsElapsed()) / 1e6;
    state.counters["unchanged_rescan_workers"] = CharacterMentionService::_workerRuns() - before;
}

void BM_ChapterRescanPerSave(benchmark::State& state) {
    Home home;
    const QList<CharacterMatchNames> roster = benchRoster();
    setUpBook(roster);
    for (auto _ : state) {
        runSync(CharacterMentionService::instance().scanChapter(QStringLiteral("b1"), QStringLiteral("ch500")));
    }
    state.counters["characters"] = rosterSize;
}

// Arg 0: the automaton; 1: each name searched in turn. Range(1): text length.
void BM_NameMatching(benchmark::State& state) {
    const QList<CharacterMatchNames> roster = benchRoster();
    const CharacterNameMatcher matcher(roster);
    const QString text = benchText(roster, int(state.range(1)), 99);
    qsizetype found = 0;
    for (auto _ : state) {
        found = state.range(0) == 0 ? matcher.match(text).size() : matcher.matchPerName(text).size();
        benchmark::DoNotOptimize(found);
    }
    state.counters["matches"] = double(found);
    state.counters["names"] = 2.0 * rosterSize;
}

void BM_MatcherBuild(benchmark::State& state) {
    const QList<CharacterMatchNames> roster = benchRoster();
    for (auto _ : state) {
        CharacterNameMatcher matcher(roster);
        benchmark::DoNotOptimize(matcher.isEmpty());
    }
}

} // namespace

BENCHMARK(BM_BookRebuild)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_ChapterRescanPerSave)->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_NameMatching)
    ->Args({0, chapterLength})
    ->Args({1, chapterLength})
    ->Args({0, 20'000})
    ->Args({1, 20'000})
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MatcherBuild)->Unit(benchmark::kMicrosecond);
