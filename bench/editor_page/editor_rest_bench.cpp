// The whole program at rest and its memory, as a writer meets it: the App library started in
// this process on a private X server with a fresh profile (the host's channels registered as
// the program registers them), once to make the files and add a book, then a second start that
// is measured once the work start-up defers is over. For 10 s each, the process's own CPU time
// and the window thread's wake-ups at rest: on the bookshelf, with a 50k chapter open and the
// caret at its end, and with the caret at the end of a 500k chapter; then resident memory after
// 800 keys typed at that end and 800 more in its middle, each once the last save has settled,
// with what is resident by kind.
// Targets: at most 5 ms/s at rest on the editor page, 1 ms/s on the bookshelf, and at most
// 100 MB resident after the keys. Run by hand: build/bin/tvlo_bench_editor_rest [runs] [shelf]
// ("shelf" adds 200 books of 50 chapters). TVLO_BENCH_REST_TRACE=1 also prints what woke the
// window thread at rest (timers by their creator, events by receiver) and each thread's CPU;
// TVLO_BENCH_REST_TIMELINE=N the CPU of each of the first N seconds after the window showed;
// TVLO_BENCH_REST_TRIM=1 trims the heap before the rest and prints what that gave back.
#include "data/local/mapper/writer/tb_book.h"
#include "data/local/mapper/writer/tb_chapter.h"
#include "main/app_entry.h"
#include "main/host_context.h"
#include "pages/book/widgets/chapter_body_text_edit.h"
#include "pages/bookshelf/logics/bookshelf_actions.h"
#include "platform/clock/clock.h"
#include "platform/desktop_font_list/desktop_font_list_channel.h"
#include "platform/desktop_kiosk_mode/desktop_kiosk_mode_channel.h"
#include "platform/espeak_voices/system_speech_voice_catalog.h"
#include "platform/host_channels/host_channel_registry.h"
#include "platform/router/app_router.h"
#include "platform/tvlo_platform_device_id/platform_device_id_channel.h"
#include "support/coro.h"
#include "support/program_under_x.h"
#include "support/thread_cpu.h"
#include "support/shelf_seed.h"
#include "support/xvfb_server.h"

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QPointer>
#include <QProcess>
#include <QRandomGenerator>
#include <QTest>
#include <QTimer>
#include <QWidget>
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <execinfo.h>
#include <map>
#include <cxxabi.h>
#include <dlfcn.h>
#include <malloc.h>
#include <time.h>
#include <vector>

namespace {
constexpr int kRestMs = 10'000;
constexpr int kKeys = 800;

double processCpuMs() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
}

double statusMb(const char* key) {
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : f.readAll().split('\n')) {
        if (line.startsWith(key))
            return line.mid(qsizetype(qstrlen(key))).trimmed().split(' ').value(0).toDouble() / 1024.0;
    }
    return 0;
}

// Resident memory by kind: anonymous (the heap, thread stacks and other private memory), mapped
// files (the libraries' code and data, fonts) and shared memory (the X server's images), and the
// mapped files holding the most.
QString residentParts() {
    // Read before the mappings' list, whose reading allocates.
    const double anonymous = statusMb("RssAnon:");
    const double mapped = statusMb("RssFile:");
    const double shared = statusMb("RssShmem:");
    const struct mallinfo2 heap = mallinfo2();
    QFile f(QStringLiteral("/proc/self/smaps"));
    std::map<QString, double> files;
    if (f.open(QIODevice::ReadOnly)) {
        QString name;
        // A file of /proc has no size: read until a line comes back empty.
        for (QByteArray line = f.readLine(); !line.isEmpty(); line = f.readLine()) {
            if (std::isxdigit(uchar(line[0])) && line.contains('-')) {
                const QList<QByteArray> fields = line.simplified().split(' ');
                name = fields.size() > 5 && fields[5].startsWith('/') ? QString::fromLocal8Bit(fields[5]) : QString();
            } else if (!name.isEmpty() && line.startsWith("Rss:")) {
                files[name] += line.mid(4).trimmed().split(' ').value(0).toDouble() / 1024.0;
            }
        }
    }
    std::vector<std::pair<double, QString>> largest;
    for (const auto& [name, mb] : files)
        largest.emplace_back(mb, name.section(QLatin1Char('/'), -1));
    std::sort(largest.begin(), largest.end(), std::greater<>());
    QStringList top;
    for (size_t i = 0; i < std::min<size_t>(3, largest.size()); ++i)
        top << QStringLiteral("%1 %2").arg(largest[i].second).arg(largest[i].first, 0, 'f', 1);
    // What the reading freed goes back, so that it is not counted in the program's next figure.
    malloc_trim(0);
    return QStringLiteral("anonymous %1 (heap in use %2), files %3 (%4), shared %5 MB")
        .arg(anonymous, 0, 'f', 1)
        .arg(double(heap.uordblks + heap.hblkhd) / 1048576.0, 0, 'f', 1)
        .arg(mapped, 0, 'f', 1)
        .arg(top.join(QStringLiteral(", ")))
        .arg(shared, 0, 'f', 1);
}

using tvlo::bench::pump;
using tvlo::bench::ThreadCpu;

template <typename Pred> bool waitUntil(Pred pred, int timeoutMs) {
    QElapsedTimer t;
    t.start();
    while (!pred()) {
        if (t.elapsed() > timeoutMs)
            return false;
        pump(50);
    }
    return true;
}

// Waits until the process spent no CPU over quietMs (bounded), so a rest starts at rest.
void settle(int quietMs, int timeoutMs) {
    QElapsedTimer total;
    total.start();
    while (total.elapsed() < timeoutMs) {
        const double before = processCpuMs();
        pump(quietMs);
        if (processCpuMs() - before < 0.02 * quietMs)
            return;
    }
}

// With tracing on: where each timer of the program's clock was made, and every event the
// window thread delivered at rest, by receiver.
// Frames as "file+offset", named at the end by addr2line (the library's own symbols are hidden).
QString callerOf(int skip) {
    void* frames[24];
    const int n = backtrace(frames, 24);
    QStringList names;
    for (int i = skip; i < n && names.size() < 7; ++i) {
        Dl_info info{};
        if (!dladdr(frames[i], &info) || !info.dli_fname)
            continue;
        const QString file = QString::fromLocal8Bit(info.dli_fname);
        if (!file.contains(QLatin1String("tvlo_app")) && !file.contains(QLatin1String("editor_rest")))
            continue;
        names << QStringLiteral("%1+0x%2").arg(file).arg(
                     quintptr(frames[i]) - quintptr(info.dli_fbase) - 1, 0, 16);
    }
    return names.join(QLatin1Char(' '));
}

// Names each "file+offset" of the text by its function and line.
QString named(const QString& text) {
    QStringList out;
    for (const QString& frame : text.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        const qsizetype plus = frame.lastIndexOf(QLatin1String("+0x"));
        if (plus < 0) {
            out << frame;
            continue;
        }
        QProcess a2l;
        a2l.start(QStringLiteral("addr2line"),
                  {QStringLiteral("-f"), QStringLiteral("-C"), QStringLiteral("-s"), QStringLiteral("-e"),
                   frame.left(plus), frame.mid(plus + 1)});
        a2l.waitForFinished();
        const QStringList lines = QString::fromUtf8(a2l.readAllStandardOutput()).split(QLatin1Char('\n'));
        out << lines.value(0).left(70) + QLatin1Char('@') + lines.value(1);
    }
    return out.join(QStringLiteral("\n              <- "));
}

class TracingClock : public Clock {
public:
    explicit TracingClock(Clock& inner) : _inner(inner) {}
    qint64 nowMs() const override { return _inner.nowMs(); }
    qint64 nowUs() const override { return _inner.nowUs(); }
    qint64 monotonicMs() const override { return _inner.monotonicMs(); }
    qint64 monotonicUs() const override { return _inner.monotonicUs(); }
    std::unique_ptr<ClockTimer> singleShot(qint64 ms, std::function<void()> callback) override {
        if (counting)
            ++made[QStringLiteral("%1ms %2").arg(ms).arg(callerOf(1))];
        return _inner.singleShot(ms, std::move(callback));
    }
    bool counting = false;
    std::map<QString, int> made;

private:
    Clock& _inner;
};

class EventTrace : public QObject {
public:
    bool counting = false;
    std::map<QString, int> events;
    bool eventFilter(QObject* o, QEvent* e) override {
        if (counting && o->thread() == thread()) {
            QString name = QString::fromLatin1(o->metaObject()->className());
            if (!o->objectName().isEmpty())
                name += QLatin1Char('/') + o->objectName();
            if (o->parent())
                name += QStringLiteral(" in ") + QString::fromLatin1(o->parent()->metaObject()->className());
            ++events[QStringLiteral("type %1  %2").arg(int(e->type())).arg(name)];
        }
        return false;
    }
};

struct Bench {
    bool trace = qEnvironmentVariableIsSet("TVLO_BENCH_REST_TRACE");
    TracingClock* clock = nullptr;
    EventTrace events;
    QPointer<QWidget> window;

    void rest(const char* label, double targetMsPerS) {
        settle(500, 8000);
        const std::map<QString, ThreadCpu> threads0 = tvlo::bench::threadCpuByName();
        if (trace) {
            clock->made.clear();
            clock->counting = true;
            events.events.clear();
            events.counting = true;
        }
        const double cpu0 = processCpuMs();
        pump(kRestMs);
        const double cpuMs = processCpuMs() - cpu0;
        events.counting = false;
        if (clock)
            clock->counting = false;
        std::map<QString, ThreadCpu> threads = tvlo::bench::threadCpuByName();
        for (const auto& [name, t] : threads0) {
            threads[name].ms -= t.ms;
            threads[name].runs -= t.runs;
        }
        const double seconds = kRestMs / 1000.0;
        std::printf("%-34s %7.2f ms/s (target %.0f)   UI thread %6.2f ms/s, %6.1f wake-ups/s   RSS %6.1f MB\n",
                    label, cpuMs / seconds, targetMsPerS, threads["UI"].ms / seconds, threads["UI"].runs / seconds,
                    statusMb("VmRSS:"));
        if (trace) {
            for (const auto& [name, t] : threads) {
                if (t.runs > 0)
                    std::printf("    thread %-24s %7.2f ms/s %7.1f runs/s\n", qPrintable(name), t.ms / seconds,
                                t.runs / seconds);
            }
            for (const auto& [what, n] : clock->made)
                std::printf("    timer  %4d  %s\n", n, qPrintable(named(what)));
            for (const auto& [what, n] : events.events)
                std::printf("    event  %4d  %s\n", n, qPrintable(what));
        }
        std::fflush(stdout);
    }

    ChapterBodyTextEdit* body() const { return window ? window->findChild<ChapterBodyTextEdit*>() : nullptr; }

    // Opens the bench book on chapterId (the shelf's own way) and puts the caret at its end.
    ChapterBodyTextEdit* openAtEnd(const QString& chapterId, int chars) {
        tvlo::test::runSync(TBBook().updateBookRecentChapterId(QStringLiteral("rest"), chapterId));
        std::optional<BookEntity> book = tvlo::test::runSync(TBBook().findBook(QStringLiteral("rest"), true, {}));
        if (!book)
            return nullptr;
        if (body()) {
            // Another chapter of the open book: leave the editor, then enter again.
            AppRouter::current()->pop();
            if (!waitUntil([&] { return body() == nullptr; }, 30000))
                return nullptr;
            settle(300, 5000);
        }
        BookshelfActions::openBook(window, *book, {});
        if (!waitUntil([&] { return body() && body()->document()->characterCount() >= chars / 2; }, 60000))
            return nullptr;
        ChapterBodyTextEdit* edit = body();
        window->activateWindow();
        edit->setFocus();
        pump(1500);
        QTest::keyClick(edit, Qt::Key_End, Qt::ControlModifier);
        return edit;
    }
};

QString generateChapter(int chars) {
    static const QString pool = QStringLiteral(
        "天色渐暗山风吹过林间小路他抬头望向远处的城墙心中忽然生出一种说不清的感觉仿佛有什么东西正在悄悄改变"
        "少年握紧手中的长剑脚步没有停下街边的灯火一盏盏亮起来人群的喧闹声从四面八方涌来");
    QRandomGenerator rng(42);
    QString out = QStringLiteral("\u3000\u3000");
    int paragraph = 0;
    while (out.size() < chars) {
        if (paragraph >= 80) {
            out += QStringLiteral("\n\n\u3000\u3000");
            paragraph = 0;
        }
        const QString piece = pool.mid(rng.bounded(int(pool.size()) - 8), 4 + int(rng.bounded(4)));
        out += piece + ((rng.bounded(5) == 0) ? QStringLiteral("。") : QStringLiteral("，"));
        paragraph += int(piece.size()) + 1;
    }
    out.truncate(chars);
    return out;
}

void seed() {
    BookEntity book;
    book.id = QStringLiteral("rest");
    book.name = QStringLiteral("山海旧事");
    tvlo::test::runSync(TBBook().createBook(book));
    const std::pair<const char*, int> chapters[] = {{"rest50k", 50'000}, {"rest500k", 500'000}};
    qint64 sort = 1;
    for (const auto& [id, chars] : chapters) {
        ChapterEntity c;
        c.id = QString::fromLatin1(id);
        c.bookId = book.id;
        c.title = QStringLiteral("第%1章").arg(sort);
        c.content = generateChapter(chars);
        c.sort = sort++;
        c.wordCount = chars;
        tvlo::test::runSync(TBChapter().createChapter(c));
    }
}

constexpr int kShelfBooks = 200;
constexpr int kShelfChapters = 50;


Bench* g_bench = nullptr;
bool g_seedOnly = false;

void drive() {
    Bench& b = *g_bench;
    if (!waitUntil([&] { return b.window && b.window->isVisible(); }, 60000)) {
        std::printf("the window did not show\n");
        std::_Exit(1);
    }
    if (g_seedOnly) {
        pump(1000);
        seed();
        pump(500);
        b.window->close();
        return;
    }
    // TVLO_BENCH_REST_TIMELINE=N: the process's CPU and resident size in each of the first N
    // seconds after the window showed.
    for (int second = 0, n = qEnvironmentVariableIntValue("TVLO_BENCH_REST_TIMELINE"); second < n; ++second) {
        const double cpu0 = processCpuMs();
        const double ui0 = tvlo::bench::threadCpuByName()["UI"].runs;
        pump(1000);
        std::printf("  second %2d: %7.1f ms CPU, %5.0f UI wake-ups, RSS %6.1f MB\n", second + 1, processCpuMs() - cpu0,
                    tvlo::bench::threadCpuByName()["UI"].runs - ui0, statusMb("VmRSS:"));
        std::fflush(stdout);
    }
    // The work start-up defers (the version check after 2 s, the trash check after 5 s, the
    // daily backup after 10 s) is not rest.
    pump(std::max(0, 16000 - 1000 * qEnvironmentVariableIntValue("TVLO_BENCH_REST_TIMELINE")));
    settle(500, 15000);
    if (qEnvironmentVariableIsSet("TVLO_BENCH_REST_TRIM")) {
        const double before = statusMb("VmRSS:");
        malloc_trim(0);
        std::printf("  malloc_trim: RSS %.1f -> %.1f MB\n", before, statusMb("VmRSS:"));
    }
    std::printf("second start, after its deferred work                                         RSS %6.1f MB\n",
                statusMb("VmRSS:"));
    b.rest("bookshelf", 1);
    ChapterBodyTextEdit* edit = b.openAtEnd(QStringLiteral("rest50k"), 50'000);
    if (!edit) {
        std::printf("the 50k chapter did not open\n");
        std::_Exit(1);
    }
    b.rest("50k chapter, caret at its end", 5);
    edit = b.openAtEnd(QStringLiteral("rest500k"), 500'000);
    if (!edit) {
        std::printf("the 500k chapter did not open\n");
        std::_Exit(1);
    }
    b.rest("500k chapter, caret at its end", 5);
    std::printf("    %s\n", qPrintable(residentParts()));
    for (const bool middle : {false, true}) {
        if (middle) {
            RichTextEditingController* controller = edit->controller();
            const int at = int(controller->text().size()) / 2;
            controller->setSelection(TextSelection::collapsed(at));
            settle(500, 8000);
        }
        const double before = statusMb("VmRSS:");
        for (int i = 0; i < kKeys; ++i) {
            QTest::keyClick(edit, char('a' + i % 26));
            pump(30);
        }
        // The last throttled save and what follows a save's end settle first.
        pump(6000);
        const double after = statusMb("VmRSS:");
        std::printf("after %d keys %s of 500k  RSS %6.1f MB (target 100; %+.1f), peak %6.1f MB\n", kKeys,
                    middle ? "in the middle" : "at the end   ", after, after - before, statusMb("VmHWM:"));
        std::printf("    %s\n", qPrintable(residentParts()));
    }
    b.rest("500k chapter after the keys", 5);
    std::fflush(stdout);
    // TVLO_BENCH_REST_HOLD=N keeps the program open N more seconds (to read its /proc files).
    if (const int hold = qEnvironmentVariableIntValue("TVLO_BENCH_REST_HOLD"); hold > 0) {
        std::printf("holding pid %lld for %d s\n", qint64(QCoreApplication::applicationPid()), hold);
        std::fflush(stdout);
        pump(hold * 1000);
    }
    std::_Exit(0);
}

void windowCreated(QWidget* window, void* user) {
    auto* b = static_cast<Bench*>(user);
    b->window = window;
    if (b->trace) {
        b->clock = new TracingClock(Clock::instance());
        Clock::setInstance(b->clock);
        qApp->installEventFilter(&b->events);
    }
    QTimer::singleShot(0, qApp, [] { drive(); });
}

int runApp(char** argv, bool seedOnly) {
    g_seedOnly = seedOnly;
    HostChannelRegistry channels;
    DesktopFontListChannel::registerChannel(channels);
    PlatformDeviceIdReader::registerChannel(channels);
    SystemSpeechVoiceCatalog voices;
    voices.registerChannel(channels);
    Bench bench;
    g_bench = &bench;
    DesktopKioskModePlugin kiosk([&bench] { return bench.window.data(); });
    kiosk.registerChannel(channels);
    TvloHostContext context;
    context.channels = &channels;
    context.windowCreated = &windowCreated;
    context.user = &bench;
    // The App's own arguments are the program's: none.
    int appArgc = 1;
    return tvlo_app_main_hosted(appArgc, argv, &context);
}
} // namespace

int main(int argc, char** argv) {
    if (argc > 1 && (qstrcmp(argv[1], "--seed") == 0 || qstrcmp(argv[1], "--measure") == 0))
        return runApp(argv, qstrcmp(argv[1], "--seed") == 0);

    QCoreApplication app(argc, argv);
    const int runs = argc > 1 ? std::max(1, atoi(argv[1])) : 3;
    // A second argument "shelf" adds 200 books of 50 chapters to the shelf before the measured start.
    const bool shelf = argc > 2 && qstrcmp(argv[2], "shelf") == 0;
    tvlo::test::XvfbServer server("1440x900x24");
    if (!server.isRunning()) {
        std::fprintf(stderr, "Xvfb could not start\n");
        return 1;
    }
    int failures = 0;
    for (int run = 0; run < runs; ++run) {
        std::printf("run %d\n", run + 1);
        std::fflush(stdout);
        tvlo::test::FreshProfile home;
        for (const char* mode : {"--seed", "--measure"}) {
            QProcess child;
            child.setProcessEnvironment(home.environment(server.display()));
            child.setProcessChannelMode(QProcess::ForwardedOutputChannel);
            child.start(QCoreApplication::applicationFilePath(), {QString::fromLatin1(mode)});
            if (!child.waitForFinished(300'000) || child.exitCode() != 0) {
                child.kill();
                child.waitForFinished();
                std::printf("  %s failed\n", mode);
                ++failures;
                break;
            }
            if (shelf && qstrcmp(mode, "--seed") == 0 &&
                !tvlo::bench::seedShelf(home.databaseFolder() + "writer_database_0.db", kShelfBooks, kShelfChapters)) {
                ++failures;
                break;
            }
        }
    }
    return failures == 0 ? 0 : 1;
}
