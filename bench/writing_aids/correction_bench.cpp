// Proofreading on long chapters. Typing with the panel open: every keystroke notifies, the
// panel re-reads the status texts, the character count and whether the result still fits;
// the text is counted and hashed at most once per text (target: a keystroke in a
// 500,000-character chapter well under a frame, hashes per keystroke at most 1). The second
// argument 1 also shows the panel's view, which refreshes once per turn of the event loop
// (target: the whole keystroke within the editor's 1.3 ms budget). Applying all of 1,000
// suggestions: one pass (target: below 20 ms).
#include "data/correction/correction_edits.h"
#include "data/correction/correction_session.h"
#include "data/http/network_state_util.h"
#include "pages/book/logics/text_smart_correction_logic.h"
#include "pages/book/widgets/text_smart_correction_widget.h"
#include "support/coro.h"
#include "support/http_test_peer.h"
#include "support/temp_app_support.h"
#include "utils/hive/hive_util.h"

#include <QApplication>
#include <benchmark/benchmark.h>
#include <sys/resource.h>

namespace {

QString makeChapter(qsizetype length) {
    QString text;
    text.reserve(length);
    for (qsizetype i = 0; text.size() < length; ++i) {
        text.append(i % 40 == 39 ? QChar(u'。') : QChar(char16_t(0x4E00 + (i * 7919) % 0x5000)));
    }
    return text;
}

// One replacement of a single character every `step` units.
QList<CorrectionEditEntity> makeEdits(const QString& text, int count) {
    QList<CorrectionEditEntity> edits;
    const qsizetype step = text.size() / count;
    for (int i = 0; i < count; ++i) {
        CorrectionEditEntity e;
        e.id = QString::number(i);
        e.start = i * step;
        e.end = e.start + 1;
        e.original = text.mid(e.start, 1);
        e.replacement = QStringLiteral("改正");
        edits.append(e);
    }
    return edits;
}

long peakRssKb() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

void BM_ApplyAllEdits(benchmark::State& state) {
    const QString text = makeChapter(500'000);
    const QList<CorrectionEditEntity> edits = makeEdits(text, int(state.range(0)));
    const long before = peakRssKb();
    for (auto _ : state) {
        benchmark::DoNotOptimize(CorrectionEdits::apply(text, edits));
    }
    state.counters["peakRssGrowthKb"] = double(peakRssKb() - before);
}
BENCHMARK(BM_ApplyAllEdits)->Arg(1000)->Unit(benchmark::kMillisecond);

// The panel shown on a chapter whose check succeeded; then the writer types.
void BM_TypingWithThePanelOpen(benchmark::State& state) {
    TempAppSupport appSupport;
    tvlo::test::runSync(HiveUtil::init());
    NetworkStateUtil::instance().detachSystemBackend();
    NetworkStateUtil::instance()._networkStateListener({ConnectivityResult::wifi});
    QString text = makeChapter(state.range(0));
    const std::string hash = CorrectionEdits::hash(text).toStdString();
    const Json task = {{"taskId", "t1"},    {"clientRequestId", "c1"}, {"bookId", "b1"},
                       {"chapterId", "c1"}, {"originalHash", hash},    {"status", "SUCCEEDED"}};
    const Json result = {{"taskId", "t1"},
                         {"chapterId", "c1"},
                         {"originalHash", hash},
                         {"offsetEncoding", "UTF16"},
                         {"edits", Json::array()}};
    HttpTestPeer::shared().setHandler([task, result](const RecordedRequest& r) {
        const auto ok = [](const Json& data) {
            return PeerResponse::json({{"status", 200}, {"data", data}});
        };
        if (r.path.endsWith("/catalog")) {
            return ok(Json::array(
                {{{"tierId", "std"}, {"name", "标准"}, {"maxChars", 1'000'000}, {"available", true}}}));
        }
        if (r.path.endsWith("/result")) {
            return ok(result);
        }
        if (r.path.endsWith("/tasks/t1")) {
            return ok(task);
        }
        return ok({{"gold", 10}});
    });
    CorrectionPendingEntity record;
    record.userId = 7;
    record.clientRequestId = "c1";
    record.taskId = "t1";
    record.bookId = "b1";
    record.chapterId = "c1";
    record.originalHash = QString::fromStdString(hash);
    tvlo::test::runSync(HiveUtil().setBool(CorrectionSession::currentTaskKey, record.toString()));

    CorrectionSession session(CorrectionSession::Dependencies{CorrectionCurrentTaskStore::settings(),
                                                              [] { return std::optional<qint64>(7); },
                                                              [] { return qint64(1); }, nullptr});
    std::unique_ptr<TextSmartCorrectionLogic> logic;
    std::unique_ptr<TextSmartCorrectionWidget> view;
    if (state.range(1)) {
        logic = std::make_unique<TextSmartCorrectionLogic>(&session);
        logic->onInit();
        view = std::make_unique<TextSmartCorrectionWidget>(logic.get(), nullptr);
        view->resize(300, 800);
        view->show();
    }
    QString panel;
    QObject::connect(&session, &CorrectionSession::changed, [&] {
        panel = session.statusText() + session.statusDetail() + session.startButtonText() +
                QString::number(session.actualChars()) + (session.canStart() ? "1" : "0") +
                (session.resultValid() ? "1" : "0");
    });
    tvlo::test::runSync(session.attach("b1", "c1", text));
    if (!session.resultValid()) {
        state.SkipWithError("the result was not loaded");
        return;
    }
    const quint64 hashesBefore = CorrectionEdits::hashRuns();
    qint64 keys = 0;
    for (auto _ : state) {
        const QString previous = text;
        text.insert(text.size() / 2, QChar(u'字'));
        session.textChanged("c1", previous, text);
        if (view) {
            QCoreApplication::processEvents();
        }
        benchmark::DoNotOptimize(panel);
        ++keys;
    }
    state.counters["hashesPerKey"] =
        double(CorrectionEdits::hashRuns() - hashesBefore) / double(std::max<qint64>(keys, 1));
    view.reset();
    logic.reset();
    session.hide();
    HiveUtil::closeForTesting();
}
BENCHMARK(BM_TypingWithThePanelOpen)
    ->Args({500'000, 0})
    ->Args({500'000, 1})
    ->Iterations(100)
    ->Unit(benchmark::kMicrosecond)
    ->MeasureProcessCPUTime();

} // namespace
