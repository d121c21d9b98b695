// The whole editor page under typing: BookEditorPage offscreen at 1440x900 on a real writing
// database, keys sent through the window's event path to the focused body, with saving,
// snapshots, the top bar and the catalogue live. Run by hand: build/bin/tvlo_bench_editor_page
// [keys] [interval ms] [aids | entry | chapter id]; TVLO_BENCH_PAINTS=1 also prints what repainted (=rects: every painted
// rectangle; =timers: the timers and queued calls that ran over our keys, a key's share of each).
// TVLO_BENCH_QPA=xcb paints through a display instead of offscreen (run under xvfb-run), and with
// TVLO_BENCH_XKEYS=1 as well the keys are real X key events through the X server (see XKeys). Prints, per
// chapter: opening time (route push to the first painted frame with text), process CPU per key (throttled
// saves included, amortised; then the first key apart from the later ones), the UI thread's longest stall while typing, and RSS after opening, after the
// keys and at the peak. The same keys also go, in blocks taking turns with ours, into a bare QTextEdit in a window of
// its own holding the same text with the same font, line height and width (the floor): our CPU per key is printed as a
// multiple of the floor's next to its target (RSS after the keys holds the floor's copy of the text too). The floor's font
// skips shaping as ours does; the 50k chapter and the 200k paragraph also type into a floor whose font is shaped, as a
// QTextEdit's is by default. Then the
// reading aids on a 500k chapter with 5,000 quotations: the dialogue parse and layer update after a pause, the
// sentence focus per caret move, and frames while scrolling with grid lines and the current-line band. Then
// ("entry" runs it alone) entering the 1 MB chapter at its end and at a last input position at 90 %: the time from
// the route's push to the first frame showing the place. TVLO_BENCH_SOUNDS=1 switches the typing sounds on and sends the keys through
// the window (where the sound handler sees them); they play on the audio server of PULSE_SERVER, or,
// without one, on a private PulseAudio daemon with a null sink that the bench starts.
// TVLO_BENCH_SOUNDS=window sends the keys the same way with the sounds off, for comparison.
// TVLO_BENCH_SENSITIVE=1 types with sensitive-word highlighting on (see main). TVLO_BENCH_TEXT=chinese types
// Chinese characters and punctuation instead of Latin letters (which make one long word).
// Then ("all" runs it alone) typing with every aid on at once: sensitive words (the list of
// TVLO_BENCH_SENSITIVE), dialogue colour, sentence focus and confetti, on the 500k chapter and the
// 200k paragraph, each with a quotation every 100 characters.
// Then the typing effect on the 500k chapter ("effect" runs it alone): CPU per key and keystroke-to-paint
// with confetti against effects off at 10 keys a second, the cost of one effect frame (the overlay and the
// text repainted under its box, with any text relayout counted) and of the typed-text comparison that
// an input-method commit can take. Then ("background" runs it alone) a 6000 x 4000 own picture behind the
// 500k chapter: a full repaint and the key-and-repaint time against a colour background.
// Then ("race" runs it alone) the 500k chapter during a word race against a realtime peer and a
// room server on 127.0.0.1: once with every report acknowledged, once with the acknowledgements
// held back, each with the report frames and the outbox's settings writes per key and per second,
// and what the race adds to a key over the same typing signed in without a race. `3000 20 race` is 50 inputs a second for 60 s.
// TVLO_BENCH_RACE_RUNS=signed,acked,held picks some of the race's runs.
#include "data/account/account.h"
#include "data/local/mapper/writer/tb_book.h"
#include "data/local/mapper/writer/tb_chapter.h"
#include "data/local/writer_db.h"
#include "main/app_entry.h"
#include "pages/book/book_editor_page.h"
#include "pages/book/logics/editor_body_tab_manager_logic.h"
#include "pages/book/logics/editor_chapter_services.h"
#include "pages/book/logics/editor_config_logic.h"
#include "pages/book/logics/editor_highlight_logic.h"
#include "pages/book/logics/editor_search_box_logic.h"
#include "pages/book/utils/typing_effect_text_util.h"
#include "pages/book/widgets/chapter_body_text_edit.h"
#include "pages/book/widgets/editor_background_widget.h"
#include "pages/book/widgets/editor_body_widget.h"
#include "pages/book/widgets/typing_effect_overlay.h"
#include "platform/overlay/overlay_manager.h"
#include "platform/router/app_router.h"
#include "platform/router/service_locator.h"
#include "platform/window/window_manager.h"
#include "services/sound/keyboard_sound_manager.h"
#include "services/sync/sync_util.h"
#include "services/visibility/content_visibility_service.h"
#include "support/bench_kit.h"
#include "support/thread_cpu.h"
#include "support/coro.h"
#include "support/private_pulse_audio.h"
#include "utils/file_util.h"
#include "utils/hive/hive_util.h"
#include "utils/hud_util.h"
#include "utils/log_util.h"
#include "utils/theme_util.h"
#include "widget/text_editor_controller/dialogue_highlight_parser.h"
#ifdef TVLO_BENCH_ROOM_RACE
#include "data/http/device_util.h"
#include "data/socket/socket.h"
#include "services/rooms/spelling_logic.h"
#include "support/http_test_peer.h"
#include "support/web_socket_test_peer.h"

#include <atomic>
#include <functional>
#endif

#include <QAbstractEventDispatcher>
#include <QDir>
#include <QLinearGradient>
#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QPaintEvent>
#include <QPainter>
#include <QRandomGenerator>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTextEdit>
#include <QTimer>
#include <QVBoxLayout>
#include <QVariantAnimation>
#include <QAbstractTextDocumentLayout>
#include <algorithm>
#include <dlfcn.h>
#include <cstdio>
#include <ctime>
#include <map>
#include <memory>

namespace {

struct VisibleBackend : ContentVisibilityBackend {
    bool isAvailable() const override { return true; }
    QCoro::Task<bool> isVisible(QString, QString) override { co_return true; }
};

class IdleSync : public SyncUtil {
public:
    QCoro::Task<bool> refreshExistsDirtyData() override { co_return false; }
    QCoro::Task<void> doSync(SyncTriggerSource) override { co_return; }
};

// Chinese prose in paragraphs of 20 to maxParagraph characters, one blank line between them;
// maxParagraph 0 gives one single paragraph.
QString generateChapter(int chars, int maxParagraph) {
    static const QString pool = QStringLiteral(
        "天色渐暗山风吹过林间小路他抬头望向远处的城墙心中忽然生出一种说不清的感觉仿佛有什么东西正在悄悄改变"
        "少年握紧手中的长剑脚步没有停下街边的灯火一盏盏亮起来人群的喧闹声从四面八方涌来");
    QRandomGenerator rng(42);
    QString out;
    out.reserve(chars + 200);
    out += QStringLiteral("\u3000\u3000");
    int paragraph = 0;
    int target = 20 + int(rng.bounded(std::max(1, maxParagraph - 20)));
    while (out.size() < chars) {
        if (maxParagraph > 0 && paragraph >= target) {
            out += QStringLiteral("\n\n\u3000\u3000");
            paragraph = 0;
            target = 20 + int(rng.bounded(std::max(1, maxParagraph - 20)));
        }
        const QString piece = pool.mid(rng.bounded(int(pool.size()) - 8), 4 + int(rng.bounded(4)));
        out += piece;
        out += (rng.bounded(5) == 0) ? QStringLiteral("。") : QStringLiteral("，");
        paragraph += int(piece.size()) + 1;
    }
    out.truncate(chars);
    return out;
}

// A chapter with one quotation every chars / quotations characters.
QString generateDialogueChapter(int chars, int quotations, int maxParagraph = 80) {
    QString out = generateChapter(chars, maxParagraph);
    const int every = std::max(40, chars / quotations);
    for (int at = every; at + 12 < out.size(); at += every) {
        out[at] = QChar(0x201C);
        out[at + 10] = QChar(0x201D);
    }
    return out;
}

long procStatusKb(const char* key) {
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : f.readAll().split('\n')) {
        if (line.startsWith(key))
            return line.mid(int(qstrlen(key))).trimmed().split(' ').first().toLong();
    }
    return 0;
}

// Forgets the peak so that VmHWM tells the peak of one case.
void resetPeakRss() {
    QFile f(QStringLiteral("/proc/self/clear_refs"));
    if (f.open(QIODevice::WriteOnly))
        f.write("5");
}

using tvlo::bench::processCpuMs;

using tvlo::bench::pump;
using tvlo::bench::ThreadCpu;

bool waitFor(const std::function<bool()>& condition, int timeoutMs = 20000) {
    QElapsedTimer t;
    t.start();
    while (!condition()) {
        if (t.elapsed() > timeoutMs)
            return false;
        pump(1);
    }
    return true;
}

// Counts paints of a widget (those made while `counts` holds, when set).
class PaintCounter : public QObject {
public:
    int paints = 0;
    std::function<bool()> counts;
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::Paint && (!counts || counts()))
            ++paints;
        return false;
    }
};

// The longest stretch the UI thread was busy at once: from waking up (or from a key sent by the
// bench) to the next time it blocks for events. No timer of its own, so it adds no CPU.
class StallMeter : public QObject {
public:
    StallMeter() {
        QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance();
        QObject::connect(dispatcher, &QAbstractEventDispatcher::awake, this, [this] { busy(); });
        QObject::connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, this, [this] {
            if (_running && _since >= 0)
                longestMs = std::max(longestMs, double(_clock.nsecsElapsed() - _since) / 1e6);
            _since = -1;
        });
    }
    void start() {
        longestMs = 0;
        _since = -1;
        _clock.start();
        _running = true;
    }
    // The bench's own work on the UI thread (sending a key) starts a busy stretch too.
    void busy() {
        if (_since < 0)
            _since = _clock.nsecsElapsed();
    }
    void stop() { _running = false; }
    // Goes on measuring after a stop, keeping the longest stall so far.
    void resume() {
        _since = -1;
        _running = true;
    }
    double longestMs = 0;

private:
    QElapsedTimer _clock;
    qint64 _since = -1;
    bool _running = false;
};

// With TVLO_BENCH_PAINTS set: the pixels each widget painted per key, to find what repaints.
class PaintLog : public QObject {
public:
    std::map<QString, std::pair<int, qint64>> byWidget;
    QWidget* only = nullptr;  // paints in this window only
    std::map<QString, int> timers;
    bool counting = true;  // timers are counted over our keys only
    // TVLO_BENCH_PAINTS=timers: the timers that fire, by receiver and interval.
    const bool logTimers = qgetenv("TVLO_BENCH_PAINTS") == "timers";
    bool eventFilter(QObject* o, QEvent* e) override {
        if (logTimers && counting && (e->type() == QEvent::Timer || e->type() == QEvent::MetaCall)) {
            QString key = QString::fromLatin1(e->type() == QEvent::MetaCall ? "call to " : "") +
                          QString::fromLatin1(o->metaObject()->className());
            if (auto* t = qobject_cast<QTimer*>(o))
                key += QStringLiteral(" %1 ms").arg(t->interval());
            for (QObject* p = o->parent(); p && key.size() < 160; p = p->parent())
                key += QStringLiteral(" in ") + QString::fromLatin1(p->metaObject()->className());
            ++timers[key];
        }
        if (e->type() == QEvent::Paint && (!only || (o->isWidgetType() && static_cast<QWidget*>(o)->window() == only))) {
            QString key = QString::fromLatin1(o->metaObject()->className()) + QLatin1Char('/') + o->objectName();
            // An unnamed widget is told apart by its parent.
            if (o->objectName().isEmpty() && o->parent()) {
                key += QStringLiteral(" in ") + QString::fromLatin1(o->parent()->metaObject()->className()) +
                       QLatin1Char('/') + o->parent()->objectName();
            }
            if (qgetenv("TVLO_BENCH_PAINTS") == "rects") {
                std::printf("    %s %s\n", qPrintable(key),
                            qPrintable(QStringLiteral("%1,%2 %3x%4")
                                           .arg(static_cast<QPaintEvent*>(e)->rect().x())
                                           .arg(static_cast<QPaintEvent*>(e)->rect().y())
                                           .arg(static_cast<QPaintEvent*>(e)->rect().width())
                                           .arg(static_cast<QPaintEvent*>(e)->rect().height())));
            }
            auto& [events, pixels] = byWidget[key];
            ++events;
            for (const QRect& r : static_cast<QPaintEvent*>(e)->region())
                pixels += qint64(r.width()) * r.height();
        }
        return false;
    }
    void print(int keys) const {
        for (const auto& [key, n] : timers)
            std::printf("    timer %-100s %6.2f a key\n", qPrintable(key), double(n) / keys);
        for (const auto& [key, v] : byWidget)
            std::printf("    painted %-60s %5d events %9lld px per key\n", qPrintable(key), v.first,
                        v.second / keys);
    }
};

void setBenchSensitiveWords(EditorConfigLogic& config);

// Profiles of the typing alone: with TVLO_BENCH_PERF_CTL naming the control fifo of
// `perf record -D -1 --control fifo:<fifo>` (or of perf stat), the profiler counts only from
// the first key to the last throttled save. Under callgrind, `--collect-atstart=no
// --toggle-collect=*Profiled*` gives the same span, the first key apart from the rest.
// Each counts its own calls, so that the linker keeps them apart.
volatile int firstKeyProfiledCalls = 0;
volatile int typingProfiledCalls = 0;

[[gnu::noinline]] void firstKeyProfiled(const std::function<void()>& typing) {
    firstKeyProfiledCalls = firstKeyProfiledCalls + 1;
    typing();
}

[[gnu::noinline]] void typingProfiled(const std::function<void()>& typing) {
    typingProfiledCalls = typingProfiledCalls + 1;
    typing();
}

void profileTyping(bool on) {
    static const QByteArray fifo = qgetenv("TVLO_BENCH_PERF_CTL");
    if (fifo.isEmpty())
        return;
    QFile control(QString::fromLocal8Bit(fifo));
    if (control.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        control.write(on ? "enable\n" : "disable\n");
}

struct Case {
    const char* name;
    const char* chapterId;
    int chars;
    int maxParagraph;
    bool type;
    double at = 1.0;  // where the keys go, as a part of the text (1: its end)
    const char* floorTarget = "-";  // ours against the floor
    double targetMs = 0;  // an absolute target for a key, if any
};

// The height of the part of a widget its scroll area shows.
int visibleHeightOf(const QWidget& w) {
    for (QWidget* p = w.parentWidget(); p; p = p->parentWidget()) {
        if (auto* area = qobject_cast<QScrollArea*>(p)) return area->viewport()->height();
    }
    return w.height();
}

// Makes a window the active one, with the focus on a widget of it (the other window's field
// loses the focus and stops blinking).
void activate(QWidget& window, QWidget* focus) {
    window.activateWindow();
    waitFor([&] { return QApplication::activeWindow() == &window; }, 2000);
    if (focus) focus->setFocus();
    pump(50);
}

// With TVLO_BENCH_XKEYS=1 (and TVLO_BENCH_QPA=xcb under xvfb-run) the keys are real X key
// events: pressed through the XTEST extension on a display connection of the bench's own, so
// each goes through the X server and Qt's xcb event thread to the focused window, as a writer's
// key does. libX11 and libXtst are loaded at run time (their headers are not installed here).
class XKeys {
public:
    static XKeys& instance() {
        static XKeys keys;
        return keys;
    }
    bool enabled() const { return _display != nullptr; }
    // Presses and releases the key of a lower-case letter on the focused window.
    void click(char letter) {
        const unsigned long keysym = static_cast<unsigned char>(letter);  // Latin-1 keysyms match
        const unsigned char code = _keysymToKeycode(_display, keysym);
        _fakeKey(_display, code, 1, 0);
        _fakeKey(_display, code, 0, 0);
        _flush(_display);
    }

private:
    XKeys() {
        if (!qEnvironmentVariableIsSet("TVLO_BENCH_XKEYS"))
            return;
        void* x11 = dlopen("libX11.so.6", RTLD_NOW);
        void* xtst = dlopen("libXtst.so.6", RTLD_NOW);
        if (!x11 || !xtst) {
            std::printf("xkeys: libX11 or libXtst is missing\n");
            return;
        }
        auto open = reinterpret_cast<void* (*)(const char*)>(dlsym(x11, "XOpenDisplay"));
        _keysymToKeycode = reinterpret_cast<unsigned char (*)(void*, unsigned long)>(dlsym(x11, "XKeysymToKeycode"));
        _flush = reinterpret_cast<int (*)(void*)>(dlsym(x11, "XFlush"));
        _fakeKey = reinterpret_cast<int (*)(void*, unsigned, int, unsigned long)>(dlsym(xtst, "XTestFakeKeyEvent"));
        if (open && _keysymToKeycode && _flush && _fakeKey)
            _display = open(nullptr);
        std::printf("xkeys: %s\n", _display ? "keys go through the X server" : "no display");
    }
    void* _display = nullptr;
    unsigned char (*_keysymToKeycode)(void*, unsigned long) = nullptr;
    int (*_flush)(void*) = nullptr;
    int (*_fakeKey)(void*, unsigned, int, unsigned long) = nullptr;
};

// Types the i-th key of a run ('a' to 'z' in turn): a real X key, a key through the window (where
// the sound handler sees it), or a key sent to the field.
void clickLetter(QWindow* window, QWidget* field, int i, bool throughWindow) {
    const char letter = char('a' + i % 26);
    // TVLO_BENCH_TEXT=chinese: each key brings a Chinese character or its punctuation instead, to
    // the field (ours and the floor's alike), as a writer's text is.
    static const bool chinese = qgetenv("TVLO_BENCH_TEXT") == "chinese";
    if (chinese && !XKeys::instance().enabled() && !throughWindow) {
        static const QString pool = QStringLiteral("天色渐暗，山风吹过林间小路。他抬头望向远处的城墙，心中忽然生出一种说不清的感觉。");
        const QString text(pool[i % pool.size()]);
        QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, text);
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_unknown, Qt::NoModifier, text);
        QApplication::sendEvent(field, &press);
        QApplication::sendEvent(field, &release);
        return;
    }
    if (XKeys::instance().enabled())
        XKeys::instance().click(letter);
    else if (throughWindow)
        QTest::keyClick(window, Qt::Key(Qt::Key_A + i % 26), Qt::NoModifier);
    else
        QTest::keyClick(field, letter);
}

// Adds what each thread spent since `before` (a threadCpuByName() reading) to `into`.
void addThreadCpuSince(std::map<QString, ThreadCpu>& into, const std::map<QString, ThreadCpu>& before) {
    for (const auto& [name, t] : tvlo::bench::threadCpuByName()) {
        const auto was = before.find(name);
        into[name].ms += t.ms - (was != before.end() ? was->second.ms : 0);
        into[name].runs += t.runs - (was != before.end() ? was->second.runs : 0);
    }
}

// Prints a run's CPU and wake-ups a key by thread, leaving out threads under 5 us a key.
void printThreads(const char* label, const std::map<QString, ThreadCpu>& threads, int keys) {
    std::printf("    %s by thread (ms, wake-ups):", label);
    for (const auto& [name, t] : threads) {
        if (t.ms / keys >= 0.005)
            std::printf("  %s %.3f, %.1f", qPrintable(name), t.ms / keys, t.runs / keys);
    }
    std::printf("\n");
}

// Process CPU of typing keys [from, to) into a field of another window at the pace, with the same
// wait after them as ours; its threads' CPU and wake-ups are added to `threads`.
double typeKeys(QWidget& window, QWidget& field, int from, int to, int intervalMs, bool throughWindow,
                std::map<QString, ThreadCpu>& threads) {
    const std::map<QString, ThreadCpu> threads0 = tvlo::bench::threadCpuByName();
    const double cpu0 = processCpuMs();
    for (int i = from; i < to; ++i) {
        clickLetter(window.windowHandle(), &field, i, throughWindow);
        pump(intervalMs);
    }
    pump(800);
    addThreadCpuSince(threads, threads0);
    return processCpuMs() - cpu0;
}

// A font as ours, shaped by HarfBuzz as a QTextEdit's font is by default (ours skips shaping).
QFont shapedFont(QFont font) {
    font.setStyleStrategy(QFont::StyleStrategy(font.styleStrategy() & ~QFont::PreferNoShaping));
    return font;
}

// A bare QTextEdit holding a copy of the chapter's document: the same text (one block per line,
// as a plain text goes in), font, line height, document margins and text width. Its font skips
// shaping as ours does, unless `shaped`.
struct Floor {
    QWidget window;
    QTextEdit edit{&window};
    Floor(QSize size, const QTextEdit& like, const QString& text, int caret, int visibleHeight, bool shaped = false) {
        window.resize(size);
        edit.setFont(shaped ? shapedFont(like.font()) : like.font());
        edit.document()->setDefaultFont(shaped ? shapedFont(like.document()->defaultFont())
                                               : like.document()->defaultFont());
        edit.setAcceptRichText(false);
        edit.setFrameShape(QFrame::NoFrame);
        edit.document()->setDocumentMargin(like.document()->documentMargin());
        edit.document()->rootFrame()->setFrameFormat(like.document()->rootFrame()->frameFormat());
        edit.setPlainText(text);
        QTextCursor all(edit.document());
        all.select(QTextCursor::Document);
        QTextBlockFormat f;
        const QTextBlockFormat ours = like.document()->firstBlock().blockFormat();
        f.setLineHeight(ours.lineHeight(), ours.lineHeightType());
        all.mergeBlockFormat(f);
        edit.setLineWrapMode(QTextEdit::FixedPixelWidth);
        edit.setLineWrapColumnOrWidth(int(like.document()->textWidth()));
        edit.setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        edit.setGeometry(0, 0, int(like.document()->textWidth()) + edit.verticalScrollBar()->sizeHint().width() + 2,
                         visibleHeight);
        window.show();
        QTextCursor c(edit.document());
        c.setPosition(std::clamp(caret, 0, edit.document()->characterCount() - 1));
        edit.setTextCursor(c);
        edit.ensureCursorVisible();
        pump(300);
    }
    std::map<QString, ThreadCpu> threads;  // CPU and wake-ups by thread over the keys typed
    double type(int from, int to, int intervalMs, bool throughWindow) {
        return typeKeys(window, edit, from, to, intervalMs, throughWindow, threads);
    }
};

// The least a key can cost here: a widget that takes the key and draws its character in a box
// of one glyph, nothing else (no document, no layout), in a window of the same size, typed in
// turns with ours at the same pace. A key's cost below this is out of any editor's reach.
struct Least {
    struct Glyphs : QWidget {
        QString typed;
        QFont font;
        int advance = 16;
        int lineHeight = 30;
        void keyPressEvent(QKeyEvent* e) override {
            if (e->text().isEmpty())
                return;
            typed += e->text();
            update(glyphBox(int(typed.size()) - 1));
        }
        QRect glyphBox(int i) const {
            const int perLine = std::max(1, (width() - 40) / advance);
            // Lines run down the window and start again at its top.
            const int y = ((i / perLine) * lineHeight) % std::max(lineHeight, height() - 40);
            return {20 + (i % perLine) * advance, 20 + y, advance, lineHeight};
        }
        void paintEvent(QPaintEvent*) override {
            if (typed.isEmpty())
                return;
            QPainter p(this);
            p.setFont(font);
            const QRect box = glyphBox(int(typed.size()) - 1);
            p.fillRect(box, Qt::white);
            p.drawText(box, Qt::AlignCenter, typed.right(1));
        }
    };
    QWidget window;
    Glyphs glyphs;
    std::map<QString, ThreadCpu> threads;
    Least(QSize size, const QFont& font) {
        window.resize(size);
        glyphs.setParent(&window);
        glyphs.font = font;
        glyphs.advance = std::max(1, QFontMetrics(font).horizontalAdvance(QChar(0x5b57)));
        glyphs.lineHeight = std::max(1, QFontMetrics(font).lineSpacing());
        glyphs.setAttribute(Qt::WA_OpaquePaintEvent);
        glyphs.setFocusPolicy(Qt::StrongFocus);
        glyphs.setGeometry(0, 0, size.width(), size.height());
        window.show();
        pump(300);
    }
    double type(int from, int to, int intervalMs, bool throughWindow) {
        return typeKeys(window, glyphs, from, to, intervalMs, throughWindow, threads);
    }
};

struct Harness {
    QWidget window;
    const bool sounds = qEnvironmentVariableIsSet("TVLO_BENCH_SOUNDS");
    AppRouter* router = nullptr;
    QVariant routeArgument;
    bool withFloor = true;  // also type into a bare QTextEdit
    bool withShapedFloor = false;  // and into one whose font is shaped (see runBothFloors)
    std::function<void()> afterOpen;  // runs once the chapter has settled, before the keys

    Harness() {
        window.resize(1440, 900);
        auto* layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        auto* host = new QWidget();
        layout->addWidget(host);
        auto* hostLayout = new QVBoxLayout(host);
        hostLayout->setContentsMargins(0, 0, 0, 0);
        router = new AppRouter();
        hostLayout->addWidget(router);
        router->registerRoute("/", RouteSpec{[] { return new QWidget(); }, RouteTransition::none, 0});
        router->registerRoute("/bookEditor", RouteSpec{[this] { return new BookEditorPage(routeArgument); },
                                                       RouteTransition::none, 0, true});
        router->pushNamed("/");
        OverlayManager::instance().attach(host);
        HUDUtil::init();
        window.show();
        WindowManager::instance().setWindow(&window);
    }
    ~Harness() {
        OverlayManager::instance().reset();
        OverlayManager::instance().attach(nullptr);
        WindowManager::instance().setWindow(nullptr);
    }

    ChapterBodyTextEdit* body() const {
        auto* page = router->currentRoute() ? router->currentRoute()->page.data() : nullptr;
        return page ? page->findChild<ChapterBodyTextEdit*>() : nullptr;
    }
    EditorBodyTabLogic* pane() const {
        auto* manager = ServiceLocator::instance().find<EditorBodyTabManagerLogic>();
        return manager ? manager->getActiveTabLogic() : nullptr;
    }

    // Returns the CPU per key without the test peers' threads (0 when nothing was typed).
    double run(const Case& c, int keys, int intervalMs) {
        tvlo::test::runSync(TBBook().updateBookRecentChapterId("b1", QString::fromUtf8(c.chapterId)));
        std::optional<BookEntity> book =
            tvlo::test::runSync(TBBook().findBook("b1", true, BookFindOptions{}));
        routeArgument = QVariant::fromValue(*book);
        pump(200);
        resetPeakRss();

        // Opening: from the push to the first paint of the body with the chapter's text.
        PaintCounter bodyPaints;
        QElapsedTimer opening;
        opening.start();
        router->pushNamed("/bookEditor");
        ChapterBodyTextEdit* edit = body();
        bodyPaints.counts = [&] { return edit && edit->document()->characterCount() >= c.chars / 2; };
        bool filtered = edit != nullptr;
        if (edit)
            edit->viewport()->installEventFilter(&bodyPaints);
        const bool shown = waitFor([&] {
            edit = body();
            if (edit && !filtered) {
                edit->viewport()->installEventFilter(&bodyPaints);
                filtered = true;
            }
            return bodyPaints.paints > 0;
        });
        const double openMs = double(opening.nsecsElapsed()) / 1e6;
        if (!shown) {
            std::printf("%-28s the chapter did not show\n", c.name);
            std::fflush(stdout);
            return 0;
        }
        pump(1500); // the entry position, highlights and the first snapshot settle
        if (afterOpen) {
            afterOpen();
            pump(500);
        }
        const long rssOpened = procStatusKb("VmRSS:");
        if (!c.type) {
            std::printf("%-28s open %8.1f ms   RSS %6ld MB\n", c.name, openMs, rssOpened / 1024);
            std::fflush(stdout);
            leave();
            return 0;
        }

        edit->setFocus();
        if (c.at >= 1.0) {
            QTest::keyClick(edit, Qt::Key_End, Qt::ControlModifier);
        } else {
            pane()->contentController().setSelection(TextSelection::collapsed(int(c.chars * c.at)));
        }
        pump(700);
        // TVLO_BENCH_HIDE names widgets (object names, comma-separated) hidden before the keys,
        // to see what a part of the window adds to a key.
        if (qEnvironmentVariableIsSet("TVLO_BENCH_HIDE")) {
            for (const QString& name : qEnvironmentVariable("TVLO_BENCH_HIDE").split(QLatin1Char(',')))
                for (QWidget* w : window.findChildren<QWidget*>(name)) w->hide();
            pump(200);
        }
        // The floor: a bare QTextEdit in a window of its own, holding the same text with the same
        // font, line height and width, its caret at the same place, typed into the same way.
        std::optional<Floor> floor;
        if (withFloor) {
            floor.emplace(window.size(), *edit, pane()->contentController().text(),
                          edit->textCursor().position(), edit->parentWidget() ? visibleHeightOf(*edit) : 800);
            activate(window, edit);
        }
        std::optional<Least> least;
        double leastMs = 0;
        if (withFloor) {
            least.emplace(window.size(), edit->font());
            activate(window, edit);
        }
        std::optional<Floor> shapedFloor;
        double shapedFloorMs = 0;
        if (withFloor && withShapedFloor) {
            shapedFloor.emplace(window.size(), *edit, pane()->contentController().text(),
                                edit->textCursor().position(),
                                edit->parentWidget() ? visibleHeightOf(*edit) : 800, true);
            activate(window, edit);
        }
        PaintLog paints;
        paints.only = &window;
        const bool logPaints = qEnvironmentVariableIsSet("TVLO_BENCH_PAINTS");
        if (logPaints)
            qApp->installEventFilter(&paints);
        StallMeter stalls;
        // Our CPU and our threads' are summed over our blocks of keys only.
        std::map<QString, ThreadCpu> threads;
        double cpuMs = 0;
        double floorMs = 0;
        double floorFirstKeyMs = 0;
        double cpu0 = 0;
        std::map<QString, ThreadCpu> blockThreads0;
        auto oursBegin = [&] {
            paints.counting = true;
            blockThreads0 = tvlo::bench::threadCpuByName();
            cpu0 = processCpuMs();
            stalls.resume();
        };
        auto oursEnd = [&] {
            paints.counting = false;
            cpuMs += processCpuMs() - cpu0;
            stalls.stop();
            addThreadCpuSince(threads, blockThreads0);
        };
        stalls.start();
        stalls.stop();
        // The first key may apply an aid to the whole chapter once; the rest is the steady cost.
        double firstKeyMs = 0;
        const int oursCharsBefore = edit->document()->characterCount();
        const int floorCharsBefore = floor ? floor->edit.document()->characterCount() : 0;
        profileTyping(true);
        auto sendKeys = [&](int from, int to) {
            for (int i = from; i < to; ++i) {
                stalls.busy();
                clickLetter(window.windowHandle(), edit, i, sounds);
                pump(intervalMs);
            }
        };
        oursBegin();
        firstKeyProfiled([&] { sendKeys(0, 1); });
        firstKeyMs = processCpuMs() - cpu0;
        oursEnd();
        profileTyping(false);
        if (floor) {
            activate(floor->window, &floor->edit);
            floorFirstKeyMs = floor->type(0, 1, intervalMs, sounds);
        }
        if (shapedFloor) {
            activate(shapedFloor->window, &shapedFloor->edit);
            shapedFloorMs += shapedFloor->type(0, 1, intervalMs, sounds);
        }
        if (least) {
            activate(least->window, &least->glyphs);
            leastMs += least->type(0, 1, intervalMs, sounds);
        }
        // Blocks of keys, ours and the floor's in turn, so that the machine's load falls on both
        // alike; each block ends with the wait for a throttled save, which is part of its cost.
        constexpr int block = 50;
        for (int from = 1; from < keys; from += block) {
            const int to = std::min(keys, from + block);
            if (floor) activate(window, edit);
            profileTyping(true);
            oursBegin();
            typingProfiled([&] {
                sendKeys(from, to);
                pump(800);
            });
            oursEnd();
            profileTyping(false);
            if (floor) {
                activate(floor->window, &floor->edit);
                floorMs += floor->type(from, to, intervalMs, sounds);
            }
            if (shapedFloor) {
                activate(shapedFloor->window, &shapedFloor->edit);
                shapedFloorMs += shapedFloor->type(from, to, intervalMs, sounds);
            }
            if (least) {
                activate(least->window, &least->glyphs);
                leastMs += least->type(from, to, intervalMs, sounds);
            }
        }
        // Real X keys can go astray (a window without the focus): each side shows what arrived.
        if (XKeys::instance().enabled())
            std::printf("    keys arrived: ours %d, the floor %d, of %d\n", edit->document()->characterCount() - oursCharsBefore,
                        floor ? floor->edit.document()->characterCount() - floorCharsBefore : 0, keys);
        const long rssTyped = procStatusKb("VmRSS:");
        qApp->removeEventFilter(&paints);
        const long peak = procStatusKb("VmHWM:");
        std::printf("%-28s open %8.1f ms   CPU/key %6.2f ms%s   longest stall %6.1f ms   RSS opened %4ld MB, "
                    "after %d keys %4ld MB (+%ld), peak %4ld MB\n",
                    c.name, openMs, cpuMs / keys,
                    c.targetMs > 0 ? qPrintable(QStringLiteral(" (target %1 ms)").arg(c.targetMs)) : "", stalls.longestMs, rssOpened / 1024, keys, rssTyped / 1024,
                    (rssTyped - rssOpened) / 1024, peak / 1024);
        if (keys > 1)
            std::printf("    first key %.2f ms, each later key %.2f ms (CPU)\n", firstKeyMs, (cpuMs - firstKeyMs) / (keys - 1));
        // Per thread, where the sounds' cost lands (the sound thread and the audio library's own).
        printThreads("CPU/key", threads, keys);
        double peersMs = 0;
        for (const auto& [name, t] : threads) {
            // The test peers stand in for the servers, which run elsewhere.
            if (name.startsWith(QLatin1String("WebSocketTestPe")) ||
                name.startsWith(QLatin1String("HttpTestPeer")))
                peersMs += t.ms;
        }
        if (peersMs > 0)
            std::printf("    CPU/key without the test peers' threads %.2f ms\n", (cpuMs - peersMs) / keys);
        if (floor) {
            const double floorPerKey = (floorFirstKeyMs + floorMs) / keys;
            std::printf("    against a bare QTextEdit in the same run: floor %.2f ms a key (first key %.2f), ours %.2f "
                        "ms = %.2fx the floor (target %s)\n",
                        floorPerKey, floorFirstKeyMs, cpuMs / keys, cpuMs / keys / floorPerKey, c.floorTarget);
            // The floor runs on the window's thread alone; ours also saves on a worker thread.
            std::printf("    our window thread alone %.2f ms = %.2fx the floor\n", threads["UI"].ms / keys,
                        threads["UI"].ms / keys / floorPerKey);
            printThreads("the floor", floor->threads, keys);
            if (shapedFloor) {
                const double shapedPerKey = shapedFloorMs / keys;
                std::printf("    against the same bare QTextEdit shaping its text (QTextEdit's default): %.2f ms a "
                            "key, ours %.2fx it (unshaped floor %.2fx the shaped one)\n",
                            shapedPerKey, cpuMs / keys / shapedPerKey, floorPerKey / shapedPerKey);
                shapedFloor.reset();
            }
            if (least) {
                const double leastPerKey = leastMs / keys;
                std::printf("    the least a key costs here (a widget drawing the typed character alone): %.2f ms, "
                            "ours %.2fx it, the floor %.2fx it (half the floor: %.2fx it)\n",
                            leastPerKey, cpuMs / keys / leastPerKey, floorPerKey / leastPerKey,
                            floorPerKey / 2 / leastPerKey);
                printThreads("the least", least->threads, keys);
                least.reset();
            }
            floor.reset();
            activate(window, edit);
        }
        if (logPaints)
            paints.print(keys);
        std::fflush(stdout);
        leave();
        return (cpuMs - peersMs) / keys;
    }

    // The keys of run() against two floors in turn: the bare QTextEdit skipping shaping as ours
    // does, and one shaping its text as a QTextEdit does by default.
    void runBothFloors(const Case& c, int keys, int intervalMs) {
        withShapedFloor = true;
        run(c, keys, intervalMs);
        withShapedFloor = false;
    }

    // The same keys with the find box open over the page, searching a word of the text: the
    // card and its shadow lie over the lines every key repaints.
    void runWithFindBox(const Case& c, int keys, int intervalMs) {
        afterOpen = [] {
            auto* box = ServiceLocator::instance().find<EditorSearchBoxLogic>();
            box->openSearchBox();
            box->setSearchText(QStringLiteral("长剑"));
        };
        Case named = c;
        named.name = "find box open";
        run(named, keys, intervalMs);
        afterOpen = {};
    }

    // Every aid that follows typing at once, then the same keys as run() types.
    void runAllAids(const Case& c, int keys, int intervalMs) {
        auto* config = ServiceLocator::instance().find<EditorConfigLogic>();
        const bool sensitiveWas = config->isSensitiveHighlight();
        // TVLO_BENCH_AIDS (sensitive, dialogue, focus, effect; comma-separated) picks some of them.
        const QString picked = qEnvironmentVariable("TVLO_BENCH_AIDS");
        auto on = [&](const char* aid) { return picked.isEmpty() || picked.split(u',').contains(QLatin1String(aid)); };
        if (on("sensitive"))
            setBenchSensitiveWords(*config);
        if (on("dialogue"))
            config->setEditorDialogueHighlightMode(EditorDialogueHighlightMode::content);
        if (on("focus"))
            config->setEditorFocusMode(EditorFocusMode::sentence);
        if (on("effect"))
            config->setTypingEffectIndex(int(TypingEffectType::confetti));
        run(c, keys, intervalMs);
        config->setTypingEffectIndex(0);
        config->setEditorFocusMode(EditorFocusMode::off);
        config->setEditorDialogueHighlightMode(EditorDialogueHighlightMode::off);
        config->setIsSensitiveHighlight(sensitiveWas);
    }

    // The reading aids on an open chapter: all of them on, timed where the writer feels them.
    void runReadingAids(const Case& c) {
        tvlo::test::runSync(TBBook().updateBookRecentChapterId("b1", QString::fromUtf8(c.chapterId)));
        std::optional<BookEntity> book = tvlo::test::runSync(TBBook().findBook("b1", true, BookFindOptions{}));
        routeArgument = QVariant::fromValue(*book);
        auto* config = ServiceLocator::instance().find<EditorConfigLogic>();
        config->setEditorDialogueHighlightMode(EditorDialogueHighlightMode::content);
        config->setEditorFocusMode(EditorFocusMode::sentence);
        config->setEditorLineHighlightMode(EditorLineHighlightMode::editorWidth);
        config->setGridLineEnabled(true);
        router->pushNamed("/bookEditor");
        if (!waitFor([&] { return pane() && pane()->currentChapterId() == QString::fromUtf8(c.chapterId); })) {
            std::printf("%-28s the chapter did not show\n", c.name);
            return;
        }
        pump(1500);
        auto* manager = ServiceLocator::instance().find<EditorBodyTabManagerLogic>();
        EditorHighlightLogic* aids = manager->getHighlightLogic(manager->activePaneId());
        RichTextEditingController& text = pane()->contentController();
        const int length = int(text.text().size());
        ChapterBodyTextEdit* edit = body();
        edit->setFocus();

        // Dialogue: the parse and the layer update that a pause in typing runs.
        double dialogueMs = 0;
        const int parses = 10;
        for (int i = 0; i < parses; ++i) {
            text.changeDialogueAnnotations({}, false);
            QCoreApplication::processEvents();
            QElapsedTimer t;
            t.start();
            aids->refreshDialogue();
            dialogueMs += double(t.nsecsElapsed()) / 1e6;
            QCoreApplication::processEvents();
        }
        const int quotations = int(text.dialogueAnnotations().size());
        // After a pause in typing: the layer already follows the edit, so only what the new
        // parse changed is restyled.
        double pauseMs = 0;
        QRandomGenerator typeRng(11);
        for (int i = 0; i < parses; ++i) {
            TextEditingValue v = text.value();
            const int at = int(typeRng.bounded(int(v.text.size())));
            v.text.insert(at, QStringLiteral("“你”"));
            v.selection = TextSelection::collapsed(at + 3);
            text.setValue(v);
            QCoreApplication::processEvents();
            QElapsedTimer t;
            t.start();
            aids->refreshDialogue();
            pauseMs += double(t.nsecsElapsed()) / 1e6;
            QCoreApplication::processEvents();
        }
        QElapsedTimer parseTimer;
        parseTimer.start();
        const QList<TextRange> parsed = DialogueHighlightParser::parse(text.text(), false);
        const double parseMs = double(parseTimer.nsecsElapsed()) / 1e6;

        // Sentence focus: one caret move, the focus range and the restyle it causes; the same
        // moves without focus mode for comparison.
        const int moves = 400;
        auto caretMoves = [&](unsigned seed) {
            QRandomGenerator moveRng(seed);
            double ms = 0;
            for (int i = 0; i < moves; ++i) {
                const int at = int(moveRng.bounded(length));
                QElapsedTimer t;
                t.start();
                text.setSelection(TextSelection::collapsed(at));
                ms += double(t.nsecsElapsed()) / 1e6;
            }
            QCoreApplication::processEvents();
            return ms / moves;
        };
        config->setEditorFocusMode(EditorFocusMode::off);
        QCoreApplication::processEvents();
        const double plainMoveMs = caretMoves(3);
        config->setEditorFocusMode(EditorFocusMode::sentence);
        QCoreApplication::processEvents();
        QRandomGenerator rng(7);
        double focusMs = 0;
        for (int i = 0; i < moves; ++i) {
            const int at = int(rng.bounded(length));
            QElapsedTimer t;
            t.start();
            text.setSelection(TextSelection::collapsed(at));
            focusMs += double(t.nsecsElapsed()) / 1e6;
        }
        QCoreApplication::processEvents();

        // Scrolling: each step repainted at once; a first pass lays the chapter out, then the
        // same steps with grid lines and the band, and without them.
        auto* area = qobject_cast<QScrollArea*>(edit->parentWidget()->parentWidget()->parentWidget());
        struct Frames {
            double mean = 0;
            double longest = 0;
            int steps = 0;
        };
        auto scrollPass = [&] {
            Frames f;
            if (!area)
                return f;
            QScrollBar* bar = area->verticalScrollBar();
            bar->setValue(0);
            QCoreApplication::processEvents();
            double total = 0;
            for (int v = 0; v < bar->maximum() && f.steps < 300; v += std::max(1, bar->maximum() / 300), ++f.steps) {
                QElapsedTimer t;
                t.start();
                bar->setValue(v);
                area->viewport()->repaint();
                const double ms = double(t.nsecsElapsed()) / 1e6;
                total += ms;
                f.longest = std::max(f.longest, ms);
            }
            f.mean = f.steps ? total / f.steps : 0;
            return f;
        };
        const Frames cold = scrollPass();
        const Frames withAids = scrollPass();
        config->setEditorLineHighlightMode(EditorLineHighlightMode::off);
        config->setGridLineEnabled(false);
        QCoreApplication::processEvents();
        const Frames withoutAids = scrollPass();
        const double frames = withAids.mean;
        const double longestFrame = withAids.longest;
        const int steps = withAids.steps;
        std::printf("%-28s scroll frame first pass (laying out): mean %6.2f ms, longest %6.2f ms; without grid lines and band: "
                    "mean %6.2f ms, longest %6.2f ms\n",
                    "", cold.mean, cold.longest, withoutAids.mean, withoutAids.longest);
        std::printf("%-28s %d quotations: dialogue parse and layer after a pause %6.2f ms (first layer of the chapter %6.2f ms, "
                    "parse alone %5.2f ms, %d ranges)\n"
                    "%-28s caret move with sentence focus %6.3f ms, without %6.3f ms\n"
                    "%-28s scroll frame with grid lines and band: mean %6.2f ms, longest %6.2f ms (%d frames)\n",
                    c.name, quotations, pauseMs / parses, dialogueMs / parses, parseMs, int(parsed.size()), "", focusMs / moves,
                    plainMoveMs, "", frames, longestFrame, steps);
        std::fflush(stdout);
        config->setEditorDialogueHighlightMode(EditorDialogueHighlightMode::off);
        config->setEditorFocusMode(EditorFocusMode::off);
        config->setEditorLineHighlightMode(EditorLineHighlightMode::off);
        config->setGridLineEnabled(false);
        leave();
    }

    // Keys at the end of the chapter: first the process CPU per key at the given pace, then each key
    // timed from sending to the body's next paint (that pass polls, so it is not counted as CPU).
    struct Typing {
        double cpuPerKeyMs = 0;
        double meanToPaintMs = 0;
        double longestToPaintMs = 0;
    };
    Typing typeKeys(ChapterBodyTextEdit* edit, int keys, int intervalMs) {
        Typing t;
        const double cpu0 = processCpuMs();
        for (int i = 0; i < keys; ++i) {
            QTest::keyClick(edit, char('a' + i % 26));
            pump(intervalMs);
        }
        pump(800);
        t.cpuPerKeyMs = (processCpuMs() - cpu0) / keys;
        PaintCounter paints;
        edit->viewport()->installEventFilter(&paints);
        for (int i = 0; i < keys; ++i) {
            const int before = paints.paints;
            QElapsedTimer toPaint;
            toPaint.start();
            QTest::keyClick(edit, char('a' + i % 26));
            while (paints.paints == before && toPaint.elapsed() < 1000)
                QCoreApplication::processEvents(QEventLoop::AllEvents);
            const double ms = double(toPaint.nsecsElapsed()) / 1e6;
            t.meanToPaintMs += ms / keys;
            t.longestToPaintMs = std::max(t.longestToPaintMs, ms);
            pump(intervalMs);
        }
        edit->viewport()->removeEventFilter(&paints);
        pump(800);
        return t;
    }

    // Opens the chapter and puts the caret at its end; null when it did not show.
    ChapterBodyTextEdit* openAtEnd(const Case& c) {
        tvlo::test::runSync(TBBook().updateBookRecentChapterId("b1", QString::fromUtf8(c.chapterId)));
        std::optional<BookEntity> book = tvlo::test::runSync(TBBook().findBook("b1", true, BookFindOptions{}));
        routeArgument = QVariant::fromValue(*book);
        router->pushNamed("/bookEditor");
        if (!waitFor([&] { return pane() && pane()->currentChapterId() == QString::fromUtf8(c.chapterId); })) {
            std::printf("%-28s the chapter did not show\n", c.name);
            return nullptr;
        }
        pump(1500);
        ChapterBodyTextEdit* edit = body();
        edit->setFocus();
        QTest::keyClick(edit, Qt::Key_End, Qt::ControlModifier);
        pump(700);
        return edit;
    }

    void runTypingEffect(const Case& c, int keys) {
        auto* config = ServiceLocator::instance().find<EditorConfigLogic>();
        config->setTypingEffectIndex(0);
        ChapterBodyTextEdit* edit = openAtEnd(c);
        if (!edit)
            return;
        const Typing off = typeKeys(edit, keys, 100);
        config->setTypingEffectIndex(int(TypingEffectType::confetti));
        pump(100);
        EditorBodyWidget* bodyWidget = router->currentRoute()->page->findChild<EditorBodyWidget*>();
        TypingEffectOverlay* overlay = bodyWidget ? bodyWidget->typingEffectOverlay() : nullptr;
        if (!overlay) {
            std::printf("%-28s no typing effect overlay\n", c.name);
            leave();
            return;
        }
        const Typing on = typeKeys(edit, keys, 100);
        const int played = overlay->startedEffects();

        // One frame: the effect's box repainted at once while the effect plays, then the same box once
        // it has ended (the text under the box and the overlay's empty pass).
        QTest::keyClick(edit, 'q');
        waitFor([&] { return overlay->startedEffects() > played; }, 1000);
        overlay->timeline()->pause();
        QWidget* viewport = overlay->parentWidget();
        const QRect box = overlay->effectBox();
        int relayouts = 0;
        QObject::connect(edit->document()->documentLayout(), &QAbstractTextDocumentLayout::update, overlay,
                         [&relayouts] { ++relayouts; });
        PaintCounter textPaints;
        edit->viewport()->installEventFilter(&textPaints);
        const int n = 200;
        double frameMs = 0;
        double frameLongest = 0;
        double effectMs = 0;
        QImage canvas(box.size(), QImage::Format_ARGB32_Premultiplied);
        for (int i = 0; i < n; ++i) {
            overlay->timeline()->setCurrentTime(int(560 * (0.05 + 0.9 * i / n)));
            QElapsedTimer t;
            t.start();
            viewport->repaint(box);
            const double ms = double(t.nsecsElapsed()) / 1e6;
            frameMs += ms / n;
            frameLongest = std::max(frameLongest, ms);
            // The effect alone, painted the same way into a picture of the box.
            canvas.fill(Qt::transparent);
            QElapsedTimer e;
            e.start();
            {
                QPainter p(&canvas);
                p.translate(-box.topLeft());
                TypingEffectPainter(overlay->frame()).paint(p, QSizeF(overlay->area().size()));
            }
            effectMs += double(e.nsecsElapsed()) / 1e6 / n;
        }
        const int textRepaints = textPaints.paints;
        edit->viewport()->removeEventFilter(&textPaints);

        // The typed-text comparison: the selections alone for ordinary typing; an input-method commit
        // whose caret is not right after the committed text (the formatter paired a mark) takes the
        // prefix and suffix of the whole text, at the end and in the middle of the chapter.
        const QString text = pane()->contentController().text();
        auto compare = [&](int at, bool fast) {
            TextEditingValue before = TextEditingValue::of(text, at);
            TextEditingValue after = before;
            after.text.insert(at, QStringLiteral("书名《》"));
            after.selection = TextSelection::collapsed(at + (fast ? 4 : 3));
            const int rounds = 50;
            QElapsedTimer t;
            t.start();
            for (int i = 0; i < rounds; ++i) {
                const std::optional<QString> inserted = TypingEffectTextUtil::insertedText(before, after);
                if (!inserted) std::printf("no insertion found\n");
            }
            return double(t.nsecsElapsed()) / 1e6 / rounds;
        };
        const int length = int(text.size());

        // Scrolling with an effect chosen (its overlay idle), and with effects off.
        auto* area = qobject_cast<QScrollArea*>(viewport->parentWidget());
        auto scrollFrames = [&] {
            if (!area)
                return 0.0;
            QScrollBar* bar = area->verticalScrollBar();
            const int from = bar->value();
            double total = 0;
            const int steps = 120;
            for (int i = 0; i < steps; ++i) {
                QElapsedTimer t;
                t.start();
                bar->setValue(from - (i + 1) * 7);
                area->viewport()->repaint();
                total += double(t.nsecsElapsed()) / 1e6;
            }
            bar->setValue(from);
            QCoreApplication::processEvents();
            return total / steps;
        };
        // A first pass lays the lines above out; then with and without, twice each.
        config->setTypingEffectIndex(0);
        QCoreApplication::processEvents();
        scrollFrames();
        double scrollWith = 0;
        double scrollWithout = 0;
        for (int round = 0; round < 2; ++round) {
            config->setTypingEffectIndex(int(TypingEffectType::confetti));
            QCoreApplication::processEvents();
            scrollWith += scrollFrames() / 2;
            config->setTypingEffectIndex(0);
            QCoreApplication::processEvents();
            scrollWithout += scrollFrames() / 2;
        }

        std::printf("%-28s scroll frame with an effect chosen %5.2f ms, with effects off %5.2f ms\n", c.name, scrollWith, scrollWithout);
        std::printf("%-28s typing effect off: CPU/key %5.2f ms, key to paint mean %5.2f ms, longest %6.2f ms\n"
                    "%-28s confetti (%d played): CPU/key %5.2f ms, key to paint mean %5.2f ms, longest %6.2f ms\n"
                    "%-28s one frame (box %dx%d of %dx%d, the text under it repainted in %d of %d): %5.2f ms (longest %5.2f), "
                    "of it the effect's own painting %5.2f ms; text relayouts during frames: %d\n"
                    "%-28s typed-text comparison: at the caret %6.4f ms; prefix/suffix at the end %6.3f ms, in the "
                    "middle %6.3f ms\n",
                    c.name, off.cpuPerKeyMs, off.meanToPaintMs, off.longestToPaintMs, "", played, on.cpuPerKeyMs,
                    on.meanToPaintMs, on.longestToPaintMs, "", box.width(), box.height(), viewport->width(),
                    viewport->height(), textRepaints, n, frameMs, frameLongest, effectMs, relayouts, "",
                    compare(length, true), compare(length, false), compare(length / 2, false));
        std::fflush(stdout);
        config->setTypingEffectIndex(0);
        leave();
    }

    // A 6000 x 4000 own picture behind the 500k chapter against the plain colour: a full repaint
    // of the window, and the repaint after one key (key, relayout and paint), each averaged.
    void runOwnBackground(const Case& c, int keys) {
        auto* config = ServiceLocator::instance().find<EditorConfigLogic>();
        QImage big(6000, 4000, QImage::Format_RGB32);
        QPainter painter(&big);
        QLinearGradient gradient(0, 0, 6000, 4000);
        gradient.setColorAt(0, QColor(0xE8, 0xD8, 0xC0));
        gradient.setColorAt(1, QColor(0x90, 0xA8, 0xC8));
        painter.fillRect(big.rect(), gradient);
        painter.end();
        QDir().mkpath(FileUtil::absolutePath(QStringLiteral("tvlo_images")));
        const QString path = QStringLiteral("tvlo_images/background_bench.png");
        big.save(FileUtil::absolutePath(path), "JPG", 90);
        config->addDiyBgImage(path);
        ChapterBodyTextEdit* edit = openAtEnd(c);
        if (!edit)
            return;
        auto measure = [&](const char* label) {
            const int repaints = 20;
            QElapsedTimer t;
            t.start();
            for (int i = 0; i < repaints; ++i)
                window.repaint();
            const double fullMs = double(t.nsecsElapsed()) / 1e6 / repaints;
            double keyMs = 0;
            const double cpu0 = processCpuMs();
            for (int i = 0; i < keys; ++i) {
                QElapsedTimer k;
                k.start();
                QTest::keyClick(edit, char('a' + i % 26));
                QCoreApplication::sendPostedEvents();
                QCoreApplication::processEvents();
                keyMs += double(k.nsecsElapsed()) / 1e6;
                pump(5);
            }
            const double cpuMs = processCpuMs() - cpu0;
            std::printf("%-28s full repaint %7.2f ms   key and repaint %6.2f ms   CPU/key %6.2f ms   RSS %4ld MB\n",
                        label, fullMs, keyMs / keys, cpuMs / keys, procStatusKb("VmRSS:") / 1024);
            std::fflush(stdout);
        };
        config->setBgType(0);
        config->setBgIndex(1);
        pump(300);
        measure("500k, colour background");
        config->setBgType(2);
        config->setBgIndex(int(config->diyBgImageNameList().size()) - 1);
        auto* view = router->currentRoute()->page->findChild<EditorBackgroundWidget*>();
        if (!view || !waitFor([&] { return !view->picture().isNull(); })) {
            std::printf("%-28s the picture did not load\n", c.name);
            leave();
            return;
        }
        // The base colour is sampled once on a worker; it is not part of a key.
        waitFor([&] { return config->sampledBackgroundBaseColor().has_value(); });
        pump(300);
        std::printf("%-28s picture kept at %dx%d\n", "", view->picture().width(), view->picture().height());
        measure("500k, 6000x4000 own picture");
        config->setBgType(0);
        config->setBgIndex(0);
        leave();
    }

    // Entering a chapter whose entry place is far down (mode 1 "定位至底部", mode 2 the last
    // input position at `at` of the text): from the route's push to the first frame whose view
    // shows that place (target 300 ms), to the frame the view stops moving at, and the longest
    // stall while the rest of the chapter is laid out.
    void runEntry(const Case& c, int mode, double at, int rounds) {
        auto* config = ServiceLocator::instance().find<EditorConfigLogic>();
        const int modeWas = config->enterChapterLocationIndex();
        config->setEnterChapterLocationIndex(mode);
        const int place = mode == 1 ? c.chars : int(c.chars * at);
        for (int round = 0; round < rounds; ++round) {
            tvlo::test::runSync(TBBook().updateBookRecentChapterId("b1", QString::fromUtf8(c.chapterId)));
            std::optional<BookEntity> book = tvlo::test::runSync(TBBook().findBook("b1", true, BookFindOptions{}));
            routeArgument = QVariant::fromValue(*book);
            pump(200);
            QElapsedTimer clock;
            double shownMs = -1;
            double settledMs = -1;
            ChapterBodyTextEdit* edit = nullptr;
            QScrollArea* area = nullptr;
            // Whether the view shows the place: only asked of laid-out text (asking lays nothing out).
            auto showsPlace = [&] {
                if (!edit || edit->document()->characterCount() < c.chars / 2) return false;
                const QTextBlock b = edit->document()->findBlock(std::min(place, edit->document()->characterCount() - 1));
                if (!b.isValid() || !b.layout() || b.layout()->lineCount() == 0) return false;
                if (!area) {
                    for (QWidget* w = edit->parentWidget(); w && !area; w = w->parentWidget()) area = qobject_cast<QScrollArea*>(w);
                }
                if (!area) return false;
                const QRectF r = edit->caretRectAt(std::min(place, edit->document()->characterCount() - 1));
                if (r.isNull()) return false;
                const QPoint centre = edit->viewport()->mapTo(area->viewport(), r.center().toPoint());
                return area->viewport()->rect().contains(centre);
            };
            struct Frames : QObject {
                std::function<void()> onPaint;
                bool eventFilter(QObject*, QEvent* e) override {
                    if (e->type() == QEvent::Paint && onPaint) onPaint();
                    return false;
                }
            } frames;
            // The longest stall: the longest gap between two turns of a 2 ms timer, less its interval.
            double longestGapMs = 0;
            QElapsedTimer sinceTick;
            QTimer ticks;
            ticks.setTimerType(Qt::PreciseTimer);
            QObject::connect(&ticks, &QTimer::timeout, [&] {
                longestGapMs = std::max(longestGapMs, double(sinceTick.nsecsElapsed()) / 1e6 - 2);
                sinceTick.restart();
            });
            // Where the place stands in the view at each frame: the view is still once it stops moving.
            std::optional<int> lastPlaceY;
            frames.onPaint = [&] {
                const double now = double(clock.nsecsElapsed()) / 1e6;
                if (!showsPlace()) return;
                if (shownMs < 0) {
                    shownMs = now;
                    // The stalls counted are the ones after the place is shown.
                    longestGapMs = 0;
                    sinceTick.restart();
                }
                const int y = edit->viewport()->mapTo(area->viewport(), edit->caretRectAt(std::min(place, edit->document()->characterCount() - 1)).center().toPoint()).y();
                if (!lastPlaceY || *lastPlaceY != y) settledMs = now;
                lastPlaceY = y;
            };
            clock.start();
            router->pushNamed("/bookEditor");
            // From the first turn after the push (the chapter's loading before it is not counted).
            QTimer::singleShot(0, [&] {
                sinceTick.start();
                ticks.start(2);
            });
            bool filtered = false;
            waitFor([&] {
                edit = body();
                if (edit && !filtered) {
                    edit->viewport()->installEventFilter(&frames);
                    filtered = true;
                }
                return shownMs >= 0;
            }, 10000);
            pump(1500);
            ticks.stop();
            std::printf("%-28s %s: first frame showing it %7.1f ms (target 300 ms), view still from %7.1f ms, "
                        "then longest stall %6.1f ms, the whole text laid out %s\n",
                        c.name, mode == 1 ? "定位至底部" : "last input position at 90%", shownMs, settledMs,
                        longestGapMs, edit && edit->isLaidOut() && edit->tailAnchor() < 0 ? "yes" : "no");
            std::fflush(stdout);
            if (edit) edit->viewport()->removeEventFilter(&frames);
            leave();
        }
        config->setEnterChapterLocationIndex(modeWas);
    }

    void leave() {
        router->pop();
        waitFor([] { return BookEditorPage::pendingDisposals() == 0; });
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        pump(300);
    }
};

// Sensitive-word highlighting on with the built-in list and a 10,000-word own list, three of
// whose words occur (about 2,000 matches in 500k).
void setBenchSensitiveWords(EditorConfigLogic& config) {
    QRandomGenerator rng(9);
    QStringList words = {QStringLiteral("天色渐暗山风"), QStringLiteral("城墙心中忽然"), QStringLiteral("少年握紧手中")};
    while (words.size() < 10'000) {
        QString w;
        for (int k = 2 + int(rng.bounded(5)); k > 0; --k) w += QChar(char16_t(0x5000 + rng.bounded(3000)));
        words << w;
    }
    config.setIsSensitiveHighlight(true);
    config.setIsUseDiySensitive(true);
    config.setDiySensitiveList(words);
}

void addChapter(const char* id, const QString& content, qint64 sort, qint64 lastInputPosition = -1) {
    ChapterEntity c;
    c.lastInputPosition = lastInputPosition;
    c.id = QString::fromUtf8(id);
    c.bookId = QStringLiteral("b1");
    c.title = QStringLiteral("第%1章").arg(sort);
    c.content = content;
    c.sort = sort;
    c.wordCount = content.size();
    tvlo::test::runSync(TBChapter().createChapter(c));
}

#ifdef TVLO_BENCH_ROOM_RACE
// The room server and the realtime peer of a running race in which the user writes on this
// device; the peer acknowledges every report unless told to hold them back.
struct RoomRacePeers {
    std::shared_ptr<std::atomic<int>> reports = std::make_shared<std::atomic<int>>(0);
    std::shared_ptr<std::atomic<bool>> holdAcks = std::make_shared<std::atomic<bool>>(false);

    RoomRacePeers() {
        const Json member{{"userId", 42}, {"deviceUuid", "bench-device"}, {"status", "3"}, {"wordCount", 0}};
        const Json room{{"room", {{"id", 12}, {"mode", "1"}, {"status", "2"}}},
                        {"roomUserList", Json::array({member})}};
        HttpTestPeer::shared().setHandler([room](const RecordedRequest& r) {
            Json data = Json::array();
            if (r.path == "/app/room/activeRoom/v2")
                data = Json{{"hasActiveRoom", true}, {"activeRoom", room}};
            else if (r.path == "/app/room/info")
                data = room;
            else if (r.path == "/app/room/word-count/session")
                data =
                    Json{{"reportSessionId", "bench"}, {"serverWordCount", 0}, {"lastAcceptedSequence", 0}};
            return PeerResponse::json(Json{{"status", 200}, {"message", "ok"}, {"data", data}});
        });
        const WebSocketTestPeer::Handler standard =
            WebSocketTestPeer::standardHandler(Json{{"wordCountProtocolVersion", 2}});
        WebSocketTestPeer::shared().setHandler(
            [standard, reports = reports, hold = holdAcks](const ReceivedFrame& f) -> QList<PeerAction> {
                if (f.command() != 1010)
                    return standard(f);
                ++*reports;
                if (*hold)
                    return {};
                const Json b = f.body();
                return {PeerAction::frame(1011, Json{{"reportSessionId", b["reportSessionId"]},
                                                     {"sequence", b["sequence"]},
                                                     {"success", true},
                                                     {"serverWordCount", b["targetWordCount"]},
                                                     {"acceptedSequence", b["sequence"]}})};
            });
    }
};

void runRoomRace(Harness& harness, const Case& c, int keys, int intervalMs) {
    harness.withFloor = false;  // compared with the same typing without a race instead
    RoomRacePeers peers;
    UserEntity user;
    user.userId = 42;
    Account::instance().setSignedIn(user, QStringLiteral("bench-token"));
    // Signed in, the pages read the user's own writing database: the book goes there too.
    BookEntity book;
    book.id = QStringLiteral("b1");
    book.name = QStringLiteral("山海旧事");
    tvlo::test::runSync(TBBook().createBook(book));
    // A fresh chapter for each run: typing lengthens the last paragraph, whose layout grows with it.
    addChapter("c500ks", generateChapter(c.chars, c.maxParagraph), 1);
    addChapter("c500kr", generateChapter(c.chars, c.maxParagraph), 2);
    addChapter("c500kh", generateChapter(c.chars, c.maxParagraph), 3);
    DeviceUtil::instance().deviceUuid = QStringLiteral("bench-device");
    // TVLO_BENCH_RACE_RUNS (signed, acked, held, alone, held-alone, idle-alone; comma-separated)
    // picks some of the runs, so that a profiler sees one alone.
    const QString picked = qEnvironmentVariable("TVLO_BENCH_RACE_RUNS");
    auto picks = [&](const char* run) {
        return picked.isEmpty() || picked.split(u',').contains(QLatin1String(run));
    };
    // The same typing signed in without a race, to compare with.
    Case signedIn = c;
    signedIn.name = "500k chapter, signed in";
    signedIn.chapterId = "c500ks";
    std::optional<double> signedInMs;
    if (picks("signed"))
        signedInMs = harness.run(signedIn, keys, intervalMs);
    Socket::instance().setEndpointForTesting(WebSocketTestPeer::shared().url());
    SpellingLogic* spelling = ServiceLocator::instance().put(std::make_unique<SpellingLogic>());
    spelling->onInit();
    Socket::instance().connectSocket();
    if (!waitFor([&] { return Socket::instance().loggedIn() && spelling->canReportWordCount(); })) {
        std::printf("%-28s the race did not start\n", c.name);
        return;
    }
    // What the race wrote: report frames, outbox writes, and the settings file's appends and syncs.
    struct RaceCounts {
        int frames;
        qint64 writes;
        HiveDiskStats disk;
    };
    auto counts = [&] {
        return RaceCounts{*peers.reports, spelling->wordCountOutboxRepository().operationCount(),
                          HiveUtil::diskStats()};
    };
    auto printCounts = [&](const RaceCounts& from, double seconds) {
        const RaceCounts to = counts();
        const double writes = double(to.writes - from.writes);
        const double syncs = double(to.disk.syncs - from.disk.syncs);
        std::printf("    report frames %.2f per key, outbox writes %.2f per key (%.1f per second over %.1f s), "
                    "settings file appends %.2f and syncs %.2f per key (%.1f syncs per second), server count "
                    "%lld\n",
                    double(to.frames - from.frames) / keys, writes / keys, writes / seconds, seconds,
                    double(to.disk.appends - from.disk.appends) / keys, syncs / keys, syncs / seconds,
                    static_cast<long long>(spelling->serverWordCount()));
        std::fflush(stdout);
    };
    for (const bool hold : {false, true}) {
        if (!picks(hold ? "held" : "acked"))
            continue;
        *peers.holdAcks = hold;
        const RaceCounts counts0 = counts();
        QElapsedTimer wall;
        wall.start();
        Case raced = c;
        raced.name = hold ? "500k chapter, race, acks held" : "500k chapter, race";
        raced.chapterId = hold ? "c500kh" : "c500kr";
        const double racedMs = harness.run(raced, keys, intervalMs);
        printCounts(counts0, double(wall.elapsed()) / 1000.0);
        // The servers run elsewhere: both figures leave the test peers' threads out.
        if (signedInMs && racedMs > 0)
            std::printf("    the race adds %.2f ms a key over the same typing without a race (target 0.30 ms)\n",
                        racedMs - *signedInMs);
    }
    // The race alone: the calls the editor makes for its keys, at the same pace, without the
    // editor ("alone" and "held-alone" pick them; "idle-alone" runs the same loop after the race,
    // the floor to subtract). CPU per key is the race's own share of a key.
    auto runAlone = [&](const char* label) {
        const RaceCounts counts0 = counts();
        const std::map<QString, ThreadCpu> threads0 = tvlo::bench::threadCpuByName();
        const double cpu0 = processCpuMs();
        QElapsedTimer wall;
        wall.start();
        for (int i = 0; i < keys; ++i) {
            spelling->syncChangedLength(1);
            pump(intervalMs);
        }
        pump(300);
        const double cpuMs = processCpuMs() - cpu0;
        std::map<QString, ThreadCpu> threads;
        addThreadCpuSince(threads, threads0);
        double peersMs = 0;
        std::printf("%-28s CPU/key %.3f ms; by thread (ms, wake-ups):", label, cpuMs / keys);
        for (const auto& [name, t] : threads) {
            if (t.ms / keys >= 0.001)
                std::printf("  %s %.3f, %.2f", qPrintable(name), t.ms / keys, t.runs / keys);
            if (name.startsWith(QLatin1String("WebSocketTestPe")) || name.startsWith(QLatin1String("HttpTestPeer")))
                peersMs += t.ms;
        }
        std::printf("\n    CPU/key without the test peers' threads %.3f ms\n", (cpuMs - peersMs) / keys);
        printCounts(counts0, double(wall.elapsed()) / 1000.0);
    };
    for (const bool hold : {false, true}) {
        if (!picks(hold ? "held-alone" : "alone"))
            continue;
        *peers.holdAcks = hold;
        runAlone(hold ? "race alone, acks held" : "race alone");
    }
    // The synchronous part of one call on the UI thread, the events it leaves behind run
    // between calls: with the report in flight held back, and without a race.
    auto threadCpuUs = [] {
        timespec t{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
        return double(t.tv_sec) * 1e6 + double(t.tv_nsec) / 1e3;
    };
    constexpr int calls = 2000;
    double spent = 0;
    for (int i = 0; i < calls; ++i) {
        const double t0 = threadCpuUs();
        spelling->syncChangedLength(1);
        spent += threadCpuUs() - t0;
        QCoreApplication::processEvents();
    }
    std::printf("    syncChangedLength during the race: %.1f us per call (UI thread, synchronous part)\n",
                spent / calls);
    spelling->clearRoomInfo();
    const double t0 = threadCpuUs();
    for (int i = 0; i < calls * 50; ++i)
        spelling->syncChangedLength(1);
    std::printf("    syncChangedLength without a race: %.3f us per call\n",
                (threadCpuUs() - t0) / (calls * 50));
    std::fflush(stdout);
    if (picks("idle-alone"))
        runAlone("same loop, no race");
}
#endif

} // namespace

int main(int argc, char** argv) {
    // TVLO_BENCH_QPA=xcb paints through a display (under xvfb-run), as a writer's window does.
    qputenv("QT_QPA_PLATFORM", qEnvironmentVariableIsEmpty("TVLO_BENCH_QPA") ? QByteArray("offscreen")
                                                                             : qgetenv("TVLO_BENCH_QPA"));
    if (qEnvironmentVariableIsEmpty("TZ"))
        qputenv("TZ", "Asia/Shanghai");
    QTemporaryDir home;
    qputenv("XDG_DATA_HOME", home.path().toLocal8Bit());
    QApplication app(argc, argv);
    AppIdentity::apply();
    LogUtil::setEnabled(false);
    const int keys = argc > 1 ? std::max(1, atoi(argv[1])) : 1000;
    const int intervalMs = argc > 2 ? std::max(0, atoi(argv[2])) : 30;

    tvlo::test::runSync(HiveUtil::init());
    ThemeUtil::setDarkModeForTesting(false);
    ContentVisibilityBackend::install(std::make_unique<VisibleBackend>());
    SyncUtil::install(std::make_unique<IdleSync>());
    EditorConfigLogic* config = ServiceLocator::instance().put(std::make_unique<EditorConfigLogic>());
    config->onInit();
    // TVLO_BENCH_SENSITIVE=1: sensitive-word highlighting on (see setBenchSensitiveWords).
    if (qEnvironmentVariableIsSet("TVLO_BENCH_SENSITIVE"))
        setBenchSensitiveWords(*config);
    const bool soundsOn =
        qEnvironmentVariableIsSet("TVLO_BENCH_SOUNDS") && qgetenv("TVLO_BENCH_SOUNDS") != "window";
    if (soundsOn) {
        if (qEnvironmentVariableIsEmpty("PULSE_SERVER") && !tvlo::test::PrivatePulseAudio::shared().start()) {
            std::printf("sounds: no PULSE_SERVER given and no private PulseAudio daemon could start\n");
            return 1;
        }
        std::printf("sounds on, audio server %s\n", qgetenv("PULSE_SERVER").constData());
        config->setIsEnableKeyboardSound(true);
        KeyboardSoundManager::instance().initialize();
    }

    BookEntity book;
    book.id = QStringLiteral("b1");
    book.name = QStringLiteral("山海旧事");
    tvlo::test::runSync(TBBook().createBook(book));
    const Case cases[] = {
        {"50k chapter", "c50k", 50'000, 80, true},
        {"500k chapter", "c500k", 500'000, 80, true, 1.0, "1.3x"},
        {"one 200k paragraph", "c200kp", 200'000, 0, true, 1.0, "-", 16},
        {"1 MB chapter", "c1m", 1'000'000, 80, false},
        {"500k chapter, middle", "c500km", 500'000, 80, true, 0.5, "1.3x"},
    };
    qint64 sort = 1;
    for (const Case& c : cases)
        addChapter(c.chapterId, generateChapter(c.chars, c.maxParagraph), sort++);
    const Case aidsCase{"500k with 5,000 quotations", "c500kq", 500'000, 80, false};
    addChapter(aidsCase.chapterId, generateDialogueChapter(aidsCase.chars, 5000), sort++);
    const Case allAidsCases[] = {
        {"500k chapter, all aids on", "c500ka", 500'000, 80, true, 1.0, "1.8x"},
        {"200k paragraph, all aids on", "c200kpa", 200'000, 0, true, 1.0, "-", 16},
    };
    for (const Case& c : allAidsCases)
        addChapter(c.chapterId, generateDialogueChapter(c.chars, c.chars / 100, c.maxParagraph), sort++);
    // The 1 MB chapter again, its last input position at 90 % of its text.
    const Case entryCase{"1 MB chapter, entered", "c1mpos", 1'000'000, 80, false};
    addChapter(entryCase.chapterId, generateChapter(entryCase.chars, entryCase.maxParagraph), sort++,
               qint64(entryCase.chars * 0.9));
    for (int i = 0; i < 40; ++i) {
        const QByteArray id = "short" + QByteArray::number(i);
        addChapter(id.constData(), generateChapter(3000, 80), sort++);
    }

    std::printf("editor page, 1440x900 offscreen, %d keys every %d ms\n", keys, intervalMs);
    {
        Harness harness;
        // A third argument "aids" runs the reading aids alone, a chapter id (c50k, c500k,
        // c500km, c200kp, c1m, c500ka, c200kpa) that chapter alone, "all" the cases with every aid on.
        const QByteArray only = argc > 3 ? QByteArray(argv[3]) : QByteArray();
        for (const Case& c : cases) {
            if (!only.isEmpty() && only != c.chapterId)
                continue;
            // The end of the 50k chapter and the 200k paragraph also against a shaped floor.
            if (c.chapterId == QByteArrayView("c50k") || c.chapterId == QByteArrayView("c200kp"))
                harness.runBothFloors(c, keys, intervalMs);
            else
                harness.run(c, keys, intervalMs);
        }
        if (only.isEmpty() || only == "aids")
            harness.runReadingAids(aidsCase);
        // "entry" runs the entry at the end of the 1 MB chapter alone.
        if (only.isEmpty() || only == "entry") {
            harness.runEntry(cases[3], 1, 1.0, 3);
            harness.runEntry(entryCase, 2, 0.9, 3);
        }
        for (const Case& c : allAidsCases) {
            if (only.isEmpty() || only == "all" || only == c.chapterId)
                harness.runAllAids(c, keys, intervalMs);
        }
        if (only.isEmpty() || only == "effect")
            harness.runTypingEffect(cases[1], std::min(keys, 100));
        if (only.isEmpty() || only == "background")
            harness.runOwnBackground(cases[1], std::min(keys, 100));
        if (only.isEmpty() || only == "find")
            harness.runWithFindBox(cases[0], keys, intervalMs);
#ifdef TVLO_BENCH_ROOM_RACE
        if (only.isEmpty() || only == "race")
            runRoomRace(harness, cases[1], keys, intervalMs);
#endif
    }
    // The sounds reached the server: the players' streams are still open.
    if (soundsOn)
        std::printf("sounds: %lld streams open on the audio server\n",
                    static_cast<long long>(tvlo::test::PrivatePulseAudio::streams().size()));
    // The process ends here without tearing the singletons down: only the figures matter.
    std::fflush(stdout);
    home.remove();
    std::_Exit(0);
}
