// Typing into a visible QTextEdit 520 px wide laid out by ChapterDocumentLayout against the same
// edit laid out by Qt's own document layout, in the same run: keys at the end and in the middle
// of one 200,000-character paragraph, at the end of a 50,000-character chapter of paragraphs
// and at the end of a 5,000-character paragraph. A key is QTextCursor::insertText of a Chinese character at the caret (one cursor
// kept there, the insertion in an edit block of its own), the caret
// kept in view, then the event loop until the edit has painted. Prints the UI thread's CPU per
// key for both (keys in blocks taken in turn, so that the machine's load falls on both alike)
// and the dearest key of each.
// Run by hand: build/bin/tvlo_bench_text_layout [keys] [interval ms]; TVLO_BENCH_PLATFORM=xcb
// (under xvfb-run) paints on an X server instead of offscreen.
#include "support/bench_kit.h"
#include "support/sample_prose.h"
#include "widget/text_editor_controller/chapter_document_layout.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QElapsedTimer>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>
#include <QTextLayout>
#include <QTimer>

#include <cstdio>
#include <memory>

namespace {

using tvlo::bench::threadCpuMs;

QString prose(int chars) { return tvlo::test::sampleProse(chars); }

QString chapter(int chars) {
    QString s;
    for (int i = 0; s.size() < chars; ++i)
        s += prose(80 + (i * 53) % 260) + QLatin1Char('\n');
    s.chop(1);
    return s;
}

// Runs the event loop for ms, sleeping when idle.
void pumpFor(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, Qt::PreciseTimer, &loop, &QEventLoop::quit);
    loop.exec();
}

class Painted : public QObject {
public:
    int paints = 0;
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::Paint)
            ++paints;
        return false;
    }
};

struct Field {
    QTextEdit edit;
    ChapterDocumentLayout* ours = nullptr;
    Painted painted;
    double cpuMs = 0;
    double dearestMs = 0;
    int keys = 0;

    Field(const QString& text, bool own, int caret, int x) {
        QFont font(QStringLiteral("Noto Sans CJK SC"));
        font.setPixelSize(18);
        edit.setFont(font);
        edit.setAcceptRichText(false);
        edit.setFrameShape(QFrame::NoFrame);
        edit.setLineWrapMode(QTextEdit::FixedPixelWidth);
        edit.setLineWrapColumnOrWidth(520);
        edit.setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        edit.resize(520 + edit.verticalScrollBar()->sizeHint().width() + 2, 700);
        edit.move(x, 0);
        edit.document()->setDocumentMargin(4);
        if (own) {
            ours = new ChapterDocumentLayout(edit.document());
            edit.document()->setDocumentLayout(ours);
        }
        edit.setPlainText(text);
        QTextCursor all(edit.document());
        all.select(QTextCursor::Document);
        QTextBlockFormat f;
        f.setLineHeight(170, QTextBlockFormat::ProportionalHeight);
        f.setTextIndent(36);
        f.setBottomMargin(8);
        f.setAlignment(Qt::AlignJustify);
        all.mergeBlockFormat(f);
        edit.viewport()->installEventFilter(&painted);
        edit.show();
        QTextCursor c(edit.document());
        c.setPosition(std::clamp(caret, 0, edit.document()->characterCount() - 1));
        // Qt's layout finishes the document in the background: let it, before measuring.
        if (!own)
            edit.document()->documentLayout()->documentSize();
        keepInView(c.position());
        pumpFor(300);
        _cursor = c;
    }

    QRectF caretRect(int pos) {
        if (ours)
            return ours->caretRect(pos);
        const QTextBlock b = edit.document()->findBlock(pos);
        const QTextLine line = b.layout()->lineForTextPosition(pos - b.position());
        const QPointF origin = edit.document()->documentLayout()->blockBoundingRect(b).topLeft();
        return QRectF(origin.x() + line.cursorToX(pos - b.position()), origin.y() + line.y(), 1,
                      line.height());
    }

    void keepInView(int pos) {
        const QRectF r = caretRect(pos);
        QScrollBar* bar = edit.verticalScrollBar();
        const int h = edit.viewport()->height();
        if (r.top() < bar->value() || r.bottom() > bar->value() + h) {
            bar->setMaximum(qMax(bar->maximum(), int(r.bottom())));
            bar->setValue(int(r.bottom()) - h / 2);
        }
    }

    void type(int n, int intervalMs) {
        for (int i = 0; i < n; ++i) {
            const int before = painted.paints;
            const double cpu0 = threadCpuMs();
            // Inside an edit block of its own the cursor skips looking up its x on the block's
            // own layout, which for a segmented paragraph (no lines there) would itemize all of it.
            _cursor.beginEditBlock();
            _cursor.insertText(QStringLiteral("字"));
            _cursor.endEditBlock();
            keepInView(_cursor.position());
            // Until the edit has painted, sleeping while nothing is due.
            QTimer guard;
            guard.setSingleShot(true);
            guard.start(500);
            while (painted.paints == before && guard.isActive())
                QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
            const double ms = threadCpuMs() - cpu0;
            cpuMs += ms;
            dearestMs = std::max(dearestMs, ms);
            ++keys;
            pumpFor(intervalMs);
        }
    }

private:
    // One cursor kept at the caret, as the text control keeps its own: placing a new one costs
    // a look-up of its line.
    QTextCursor _cursor;
};

void run(const char* name, const QString& text, double caretAt, int keys, int intervalMs) {
    const int caret = int(text.size() * caretAt);
    auto ours = std::make_unique<Field>(text, true, caret, 0);
    auto qt = std::make_unique<Field>(text, false, caret, 600);
    ours->type(3, intervalMs);
    qt->type(3, intervalMs);
    ours->cpuMs = qt->cpuMs = ours->dearestMs = qt->dearestMs = 0;
    ours->keys = qt->keys = 0;
    constexpr int block = 20;
    for (int done = 0; done < keys; done += block) {
        ours->type(std::min(block, keys - done), intervalMs);
        qt->type(std::min(block, keys - done), intervalMs);
    }
    std::printf("%-34s ChapterDocumentLayout %6.2f ms a key (dearest %6.2f)   Qt's layout %6.2f ms a key "
                "(dearest %6.2f)   = %.2fx\n",
                name, ours->cpuMs / ours->keys, ours->dearestMs, qt->cpuMs / qt->keys, qt->dearestMs,
                (ours->cpuMs / ours->keys) / (qt->cpuMs / qt->keys));
}

} // namespace

int main(int argc, char** argv) {
    const QByteArray platform = qgetenv("TVLO_BENCH_PLATFORM");
    qputenv("QT_QPA_PLATFORM", platform.isEmpty() ? QByteArray("offscreen") : platform);
    QApplication app(argc, argv);
    const int keys = argc > 1 ? std::max(1, atoi(argv[1])) : 100;
    const int intervalMs = argc > 2 ? std::max(0, atoi(argv[2])) : 20;
    double load[3] = {};
    if (FILE* f = std::fopen("/proc/loadavg", "r")) {
        if (std::fscanf(f, "%lf %lf %lf", &load[0], &load[1], &load[2]) != 3)
            load[0] = -1;
        std::fclose(f);
    }
    std::printf("%d keys each, %d ms apart, platform %s, load average %.2f %.2f %.2f\n", keys, intervalMs,
                qPrintable(QGuiApplication::platformName()), load[0], load[1], load[2]);
    // TVLO_BENCH_CASE=chapter runs the 50k chapter alone, =paragraph the 200k paragraph alone, =typed the
    // 5,000-character paragraph alone.
    const QByteArray only = qgetenv("TVLO_BENCH_CASE");
    if (only.isEmpty() || only == "paragraph") {
        run("200k paragraph, at its end", prose(200'000), 1.0, keys, intervalMs);
        run("200k paragraph, in its middle", prose(200'000), 0.5, keys, intervalMs);
    }
    if (only.isEmpty() || only == "chapter")
        run("50k chapter, at its end", chapter(50'000), 1.0, keys, intervalMs);
    // A paragraph shorter than a long one (laid out whole on Qt's layout, in segments on ours
    // once typed in) at the end of a chapter.
    if (only.isEmpty() || only == "typed")
        run("5,000-character paragraph, at its end", chapter(20'000) + QLatin1Char('\n') + prose(5'000), 1.0, keys,
            intervalMs);
    return 0;
}
