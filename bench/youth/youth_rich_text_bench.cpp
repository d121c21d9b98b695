// The clean-up of a portal detail text before it is shown: 1 MB of HTML holding 5,000 script
// tags that are never closed. Each open tag once sent the element pattern to the end of the
// text; the pass must stay linear (under 50 ms for the whole text).
#include "pages/youth_home/widgets/youth_rich_text.h"

#include <benchmark/benchmark.h>

namespace {

QString youthBenchUnclosedScripts() {
    QString html;
    const QString paragraph = QStringLiteral("<p>青年之家活动详情，欢迎报名参加周末志愿服务。</p>");
    int scripts = 0;
    while (html.size() < 1'000'000) {
        html += paragraph;
        if (scripts < 5000 && html.size() > scripts * 190) {
            html += QStringLiteral("<script type=\"text/javascript\">var a = %1;").arg(scripts++);
        }
    }
    return html;
}

void BM_YouthSanitizeUnclosedScripts(benchmark::State& state) {
    const QString html = youthBenchUnclosedScripts();
    for (auto _ : state) {
        QString cleaned = YouthRichText::_sanitize(html);
        benchmark::DoNotOptimize(cleaned);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * html.size() * 2);
}
BENCHMARK(BM_YouthSanitizeUnclosedScripts)->Unit(benchmark::kMillisecond);

} // namespace
