// A 1 MB learning article (3,000 paragraphs, 100 pictures, 10 tables of 500 rows × 6 cells):
// its preparation and its conversion to a Delta, timed apart. Both run on the UI thread when
// an article opens; together they should stay under 150 ms. Also a table nested 5 deep.
#include "pages/learning/utils/learning_article_delta.h"
#include "pages/learning/widgets/learning_article_rich_text.h"
#include "pages/learning/widgets/learning_article_video_player.h"
#include "platform/rich_text/rich_text_editor.h"
#include "services/learning/learning_article_native_document.h"

#include <QAbstractTextDocumentLayout>
#include <QCoreApplication>
#include <QTextDocument>
#include <benchmark/benchmark.h>

namespace {

// The text is the same on every call. Pictures follow paragraphs 29, 59 and so on to 2999, and
// tables follow 150, 450 and so on to 2850, so the two caps are reached exactly by the last
// paragraph.
QString learningBenchArticle() {
    QString html;
    const QString sentence = QStringLiteral("他推开窗，夜色像一层薄纱落在院子里，远处传来更夫的梆子声，三更了。");
    int picture = 0;
    int table = 0;
    for (int p = 0; p < 3000; ++p) {
        // The chained calls fill %1 first and then %2. This works because the sentence itself
        // contains no percent marker that the number could land in.
        html += QStringLiteral("<p style=\"text-indent:2em\">%1<strong>第%2段</strong></p>\n").arg(sentence).arg(p);
        if (p % 30 == 29 && picture < 100) {
            // One argument fills both places of %1, so the address and the alt text share a number
            // and the counter advances once per picture.
            html += QStringLiteral("<p style=\"text-align:center\"><img src=\"https://img.example.test/a/%1.png\" "
                                   "style=\"width:50%;\" alt=\"图%1\"></p>\n")
                        .arg(picture++);
        }
        if (p % 300 == 150 && table < 10) {
            html += QLatin1String("<table><tbody><tr>");
            for (int c = 0; c < 6; ++c) html += QStringLiteral("<th>列%1</th>").arg(c);
            html += QLatin1String("</tr>");
            // Counting starts at 1 because the header is the first of the 500 rows.
            for (int r = 1; r < 500; ++r) {
                html += QLatin1String("<tr>");
                for (int c = 0; c < 6; ++c) html += QStringLiteral("<td>数据%1-%2</td>").arg(r).arg(c);
                html += QLatin1String("</tr>");
            }
            html += QLatin1String("</tbody></table>\n");
            ++table;
        }
    }
    return html;
}

// Each opening leaves its second cell unclosed, so the next table starts inside that cell. The
// second loop closes as many levels as were opened. A depth of 0 gives only the core text.
QString learningBenchNestedTables(int depth) {
    QString html;
    for (int d = 0; d < depth; ++d) html += QStringLiteral("<table><tr><td>外%1</td><td>").arg(d);
    html += QLatin1String("核心");
    for (int d = 0; d < depth; ++d) html += QLatin1String("</td></tr></table>");
    return html;
}

void BM_LearningArticlePreparation(benchmark::State& state) {
    const QString html = learningBenchArticle();
    for (auto _ : state) {
        LearningArticleNativeDocument doc = prepareLearningArticleNativeDocument(html);
        benchmark::DoNotOptimize(doc);
    }
    // The size is taken in UTF-8, where each Chinese character needs three bytes, so it is well
    // above the string's own length.
    state.counters["bytes"] = static_cast<double>(html.toUtf8().size());
}
BENCHMARK(BM_LearningArticlePreparation)->Unit(benchmark::kMillisecond);

void BM_LearningArticleDeltaConversion(benchmark::State& state) {
    // The preparation runs once before the loop, so only the conversion is timed. It works on the
    // prepared HTML, not on the raw article.
    const LearningArticleNativeDocument doc = prepareLearningArticleNativeDocument(learningBenchArticle());
    for (auto _ : state) {
        Json delta = convertLearningArticleHtmlToDelta(doc.html);
        benchmark::DoNotOptimize(delta);
    }
    state.counters["embeds"] = static_cast<double>(doc.embeds.size());
}
BENCHMARK(BM_LearningArticleDeltaConversion)->Unit(benchmark::kMillisecond);

// Times both steps in one iteration, including the destruction of the prepared document and the
// Delta, so it can be compared with the sum of the two benchmarks above.
void BM_LearningArticleOpen(benchmark::State& state) {
    const QString html = learningBenchArticle();
    for (auto _ : state) {
        const LearningArticleNativeDocument doc = prepareLearningArticleNativeDocument(html);
        Json delta = convertLearningArticleHtmlToDelta(doc.html);
        benchmark::DoNotOptimize(delta);
    }
}
BENCHMARK(BM_LearningArticleOpen)->Unit(benchmark::kMillisecond);

// The article view from the HTML to its first complete layout, with its child widgets: one per
// table and player, none per cell.
void BM_LearningArticleFirstLayout(benchmark::State& state) {
    const QString html = learningBenchArticle();
    double embedWidgets = 0;
    double allWidgets = 0;
    for (auto _ : state) {
        // Each iteration builds a new view and destroys it at the end of the loop body, so the
        // teardown of its child widgets is part of the time.
        LearningArticleRichText view(html, false, buildLearningArticleVideoPlayer);
        view.resize(960, 800);
        view.show();
        // A body this long is prepared on a worker thread.
        while (view.isLoading()) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        // One more pass handles events that were still queued when loading ended, before the
        // layout is measured.
        QCoreApplication::processEvents();
        // Qt's standard rich text layout works in steps and finishes the rest when asked for the
        // document size. Without this request the time could stop at a partial layout.
        benchmark::DoNotOptimize(view.document()->textDocument()->documentLayout()->documentSize());
        // Both counts are overwritten in each iteration, so the counters report the last view, not
        // a sum.
        embedWidgets = double(view.embedWidgets().size());
        allWidgets = double(view.findChildren<QWidget*>().size());
    }
    state.counters["embedWidgets"] = embedWidgets;
    state.counters["widgets"] = allWidgets;
}
// The fixed count of three replaces the library's own choice of how often to repeat.
BENCHMARK(BM_LearningArticleFirstLayout)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_LearningNestedTables(benchmark::State& state) {
    // Five levels leave a tiny input beside the full article, hence the microsecond unit. Only the
    // preparation is timed, without the Delta conversion.
    const QString html = learningBenchNestedTables(5);
    for (auto _ : state) {
        LearningArticleNativeDocument doc = prepareLearningArticleNativeDocument(html);
        benchmark::DoNotOptimize(doc);
    }
}
BENCHMARK(BM_LearningNestedTables)->Unit(benchmark::kMicrosecond);

}  // namespace
