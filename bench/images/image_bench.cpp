// Picture work as a writer meets it. Run by hand: build/bin/tvlo_bench_images. Prints, for
// validation and upload preparation of an 8000 × 8000 PNG, a 300-frame GIF and a 4000 × 3000
// JPEG: the wall time (the worker's) and the UI thread's longest stall while it ran (aim:
// under one frame, 16 ms); the peak memory of validating a 30000 × 1000 PNG; and the time from
// creating 100 CachedImage views over 500 cached pictures to their first painted frame; the
// free crop of a 6000 × 4000 picture with blur 2 and the three colour effects at ratio 10
// (worker time, UI stall, peak memory); and the viewer's first fitted frame of a 1000 × 30000
// local picture.
#include "config/deployment_config.h"
#include "images/image_fixtures.h"
#include "main/app_entry.h"
#include "platform/overlay/overlay_manager.h"
#include "support/coro.h"
#include "support/http_test_peer.h"
#include "utils/hud_util.h"
#include "utils/image/image_cache_util.h"
#include "utils/image/image_compress_util.h"
#include "utils/image/image_validation_util.h"
#include "widget/cached_image.h"
#include "widget/image_free_crop_dialog.h"
#include "widget/image_preview_dialog.h"
#include <QtConcurrent/QtConcurrentRun>
#include <qcoro/qcorofuture.h>

#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGridLayout>
#include <QImageWriter>
#include <QPainter>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdio>

namespace {

// The UI thread's longest gap between 1 ms timer ticks while it is watched.
class StallWatch {
public:
    // The timer can only fire while this thread's event loop turns, so work that holds the thread
    // shows as a late tick. Ticks at 1 ms and 21 ms make a gap of 20 ms. Build it on the thread to
    // be watched. The captured this stays valid because the connection ends with _timer, a member.
    StallWatch() {
        _timer.setInterval(1);
        QObject::connect(&_timer, &QTimer::timeout, [this] {
            const qint64 now = _clock.nsecsElapsed();
            _longest = std::max(_longest, now - _last);
            _last = now;
        });
        // The clock starts with _last at zero, so the first gap runs from construction to the
        // first tick.
        _clock.start();
        _last = 0;
        _timer.start();
    }
    // Nanoseconds to milliseconds. Only gaps closed by a tick are counted.
    double longestMs() const { return _longest / 1e6; }

private:
    QTimer _timer;
    QElapsedTimer _clock;
    qint64 _last = 0;
    qint64 _longest = 0;
};

// The field must carry its colon: what follows it is trimmed and cut at the first space, so
// "VmHWM:   123456 kB" gives 123456. The result is 0 if no line starts with the field.
long statusKb(const char* field) {
    QFile status(QStringLiteral("/proc/self/status"));
    status.open(QIODevice::ReadOnly);
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith(field)) {
            return line.mid(qstrlen(field)).trimmed().split(' ').first().toLong();
        }
    }
    return 0;
}

// Linux resets the peak resident size (VmHWM) to the current one on "5".
void resetPeakRss() {
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    // If the file can't be opened, the peak goes on counting from earlier work. QFile may hold the
    // byte in its buffer until it closes at the end of this function, so the reset is done before
    // the caller goes on.
    if (clear.open(QIODevice::WriteOnly)) {
        clear.write("5");
    }
}

using imgtest::encode;

// A fixed pattern without a random source, so each run encodes the same pixels. At x = 10, y = 3
// it gives red 73, green 9, blue 9.
QImage noisy(int w, int h) {
    QImage image(w, h, QImage::Format_RGB32);
    for (int y = 0; y < h; ++y) {
        // RGB32 keeps each pixel in one 32-bit QRgb, which is what makes this cast fit the row.
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < w; ++x) {
            line[x] = qRgb((x * 7 + y) & 0xFF, (x ^ y) & 0xFF, (y * 3) & 0xFF);
        }
    }
    return image;
}

// A GIF of `frames` 200 × 200 grey frames, LZW with 9-bit literal codes (no writer ships one).
QByteArray animatedGif(int frames) {
    const int w = 200;
    const int h = 200;
    QByteArray out("GIF89a");
    // GIF stores its 16-bit numbers low byte first: 200 becomes C8 00.
    auto le16 = [&out](int v) {
        out.append(char(v & 0xFF));
        out.append(char((v >> 8) & 0xFF));
    };
    le16(w);
    le16(h);
    out.append(char(0xF7)); // global table of 256 colours
    out.append('\0');
    out.append('\0');
    for (int i = 0; i < 256; ++i) {
        out.append(char(i)).append(char(i)).append(char(i));
    }
    // The length is given because the block holds zero bytes, at which a plain C string would end:
    // 3 + 11 + 5 = 19. The loop count of zero means repeat without end.
    out.append("\x21\xFF\x0BNETSCAPE2.0\x03\x01\x00\x00\x00", 19);
    for (int f = 0; f < frames; ++f) {
        out.append("\x21\xF9\x04\x00\x04\x00\x00\x00", 8); // 40 ms
        out.append(',');
        le16(0);
        le16(0);
        le16(w);
        le16(h);
        out.append('\0');
        // The minimum code size of 8 makes 0 to 255 literals, 256 the clear code and 257 the end
        // code, and codes start 9 bits wide.
        out.append(char(8));
        QByteArray data;
        quint32 bits = 0;
        int count = 0;
        // Packs codes from the low bit up. Code 256 gives byte 00 and leaves a single 1 bit; a
        // following code 0 gives byte 01 and leaves two bits. Fewer than 8 bits stay between
        // calls, so the 32-bit buffer can't overflow.
        auto emit = [&](int code) {
            bits |= quint32(code) << count;
            count += 9;
            while (count >= 8) {
                data.append(char(bits & 0xFF));
                bits >>= 8;
                count -= 8;
            }
        };
        int sinceClear = 0;
        emit(256);
        for (int i = 0; i < w * h; ++i) {
            // The decoder adds a table entry for each code after the first since a clear, from 258
            // on, and would go to 10-bit codes once the table reaches 512. After 250 literals it
            // has got to 506, so clearing here keeps the fixed 9-bit width right.
            if (sinceClear == 250) {
                emit(256);
                sinceClear = 0;
            }
            // The grey ramp moves by one column a frame, so consecutive frames differ. The mask
            // wraps it: column 199 in frame 100 gives 299 & 255 = 43.
            emit(((i % w) + f) & 0xFF);
            ++sinceClear;
        }
        emit(257);
        if (count > 0) {
            data.append(char(bits & 0xFF));
        }
        // Image data goes out in blocks of at most 255 bytes, each behind its length byte. A frame
        // has 40000 literals, 160 clears and one end code, so 361449 bits or 45182 bytes: 177 full
        // blocks and one of 47. The zero byte after the loop ends the chain.
        for (qsizetype at = 0; at < data.size(); at += 255) {
            const QByteArray block = data.mid(at, 255);
            out.append(char(block.size()));
            out.append(block);
        }
        out.append('\0');
    }
    out.append(';');
    return out;
}

// The task is made inside the timed span, so work it does before its first suspension counts too,
// both in the wall time and as a stall.
template <class Task> double timed(Task&& make, double* stallMs) {
    StallWatch watch;
    QElapsedTimer t;
    t.start();
    tvlo::test::runSync(make());
    const double ms = t.nsecsElapsed() / 1e6;
    *stallMs = watch.longestMs();
    return ms;
}

} // namespace

int main(int argc, char** argv) {
    // The platform and the data folder have to be in the environment before the application object
    // and the stores read them. The temporary home is declared before app, so it is removed after
    // app is gone.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir home;
    qputenv("XDG_DATA_HOME", home.path().toLocal8Bit());
    QApplication app(argc, argv);
    AppIdentity::apply();
    QTemporaryDir dir;

    struct Sample {
        const char* name;
        QString path;
    };
    std::vector<Sample> samples;
    auto write = [&dir](const char* name, const QByteArray& bytes) {
        const QString path = dir.filePath(QString::fromLatin1(name));
        QFile f(path);
        f.open(QIODevice::WriteOnly);
        f.write(bytes);
        return path;
    };
    // First, while the process is small: the peak of validating a very wide picture.
    const QString wide = write("wide.png", encode(noisy(30000, 1000), "png"));
    // Reset only after the sample is encoded: its raw pixels alone take 120 MB and would otherwise
    // set the peak.
    resetPeakRss();
    const long rssBefore = statusKb("VmRSS:");
    tvlo::test::runSync(ImageValidationUtil::validateFile(wide));
    std::printf("validate png 30000x1000: peak RSS %ld MiB while validating (RSS before %ld MiB)\n",
                statusKb("VmHWM:") / 1024, rssBefore / 1024);
    {
        // Nothing else is asked of the thread here, so later stalls near this figure say nothing
        // about the picture work.
        StallWatch idle;
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < 500) {
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 50);
        }
        std::printf("idle UI thread for 500 ms: longest stall %.1f ms (the machine's baseline)\n",
                    idle.longestMs());
    }

    samples.push_back({"png 8000x8000", write("big.png", encode(noisy(8000, 8000), "png"))});
    samples.push_back({"gif 300 frames", write("anim.gif", animatedGif(300))});
    samples.push_back({"jpeg 4000x3000", write("photo.jpg", encode(noisy(4000, 3000), "jpg", 92))});

    std::printf("%-16s %12s %12s %14s %12s\n", "picture", "validate ms", "stall ms", "prepare ms",
                "stall ms");
    for (const Sample& s : samples) {
        double validateStall = 0;
        double prepareStall = 0;
        const QString path = s.path;
        const double validate =
            timed([&] { return ImageValidationUtil::validateFile(path); }, &validateStall);
        const double prepare = timed(
            [&] {
                return ImageCompressUtil::preparePickedImageForUpload(path, QStringLiteral("bench"),
                                                                      QStringLiteral("bench_images"));
            },
            &prepareStall);
        std::printf("%-16s %12.1f %12.1f %14.1f %12.1f\n", s.name, validate, validateStall, prepare,
                    prepareStall);
    }
    // The same name as passed to preparePickedImageForUpload above; change them together. This
    // folder lies outside the two QTemporaryDir objects, which remove only their own.
    QDir(QDir::temp().filePath(QStringLiteral("bench_images"))).removeRecursively();

    // 500 cached pictures, 100 views on screen.
    HttpTestPeer& peer = HttpTestPeer::shared();
    const QByteArray thumb = encode(noisy(240, 180), "jpg", 85);
    peer.setHandler([thumb](const RecordedRequest&) { return PeerResponse::text(thumb, 200, "image/jpeg"); });
    // Fetched one after another, before the clock starts, so the downloads stay out of the figure.
    for (int i = 0; i < 500; ++i) {
        tvlo::test::runSync(ImageCacheUtil::getFile(peer.baseUrl() + QStringLiteral("/img/%1.jpg").arg(i)));
    }
    // Fresh memory: only the disk store is warm.
    ImageCacheUtil::setCacheSettingsForTesting(ImageCacheUtil::defaultSettings());
    QWidget window;
    auto* grid = new QGridLayout(&window);
    std::vector<CachedImage*> views;
    QElapsedTimer t;
    t.start();
    for (int i = 0; i < 100; ++i) {
        CachedImageOptions o;
        // Every fifth address, 0 to 495, spreads the views over the whole set of 500.
        o.url = peer.baseUrl() + QStringLiteral("/img/%1.jpg").arg(i * 5);
        o.width = 80;
        o.height = 60;
        o.fit = ImageFit::cover;
        o.decodeWidth = 160;
        o.decodeHeight = 120;
        auto* view = new CachedImage(o);
        // Ten to a row: view 37 lands in row 3, column 7. The layout makes window the parent, so
        // window deletes the views and the vector only borrows them.
        grid->addWidget(view, i / 10, i % 10);
        views.push_back(view);
    }
    window.resize(900, 700);
    window.show();
    // A view that ends in any state but loaded keeps this waiting up to the 30 s limit.
    tvlo::test::waitUntil(
        [&] {
            return std::all_of(views.begin(), views.end(),
                               [](CachedImage* v) { return v->state() == CachedImageState::loaded; });
        },
        30000);
    // Renders the whole window at once, so painting is part of the time.
    window.grab();
    std::printf("100 CachedImage views over 500 cached pictures: first full paint after %.1f ms\n",
                t.nsecsElapsed() / 1e6);

    {
        QSize pixels;
        const QImage picture = ImageFreeCropDialog::decode(encode(noisy(6000, 4000), "JPEG"), &pixels);
        ImageFreeCropState state;
        state.setImagePixels(pixels);
        state.blur = 2;
        state.brightness = 0.2;
        state.saturation = 0.3;
        state.hue = 0.1;
        // After the decode, so the peak covers the cut and the compression, on top of the decoded
        // picture already held.
        resetPeakRss();
        const long before = statusKb("VmRSS:") / 1024;
        double stall = 0;
        // This lambda is itself a coroutine: its captures live in the closure, not in the
        // coroutine frame. The closure lasts until timed returns, so the task has to finish within
        // that call.
        const double ms = timed(
            [&]() -> QCoro::Task<void> {
                // The cut runs on a pool thread with its own copies of picture and state, while
                // this thread only awaits it.
                QFuture<QByteArray> cutting =
                    QtConcurrent::run(&ImageFreeCropDialog::cutToPng, picture, state);
                const QByteArray png = co_await cutting;
                QCoro::Task<std::optional<QByteArray>> compressing =
                    ImageCompressUtil::tryCompressJpgInQueue(png);
                const std::optional<QByteArray> jpeg = co_await compressing;
                std::printf("free crop cut: %lld bytes of JPEG\n",
                            jpeg ? static_cast<long long>(jpeg->size()) : 0LL);
            },
            &stall);
        std::printf(
            "free crop 6000x4000, blur 2 and colour effects at ratio 10: %.1f ms on the worker, UI stall "
            "%.1f ms, peak RSS %ld MiB (before %ld MiB)\n",
            ms, stall, statusKb("VmHWM:") / 1024, before);
    }

    {
        QImage tall(1000, 30000, QImage::Format_RGB32);
        // The red of 200 is what the check below looks for, with a threshold of 150.
        tall.fill(QColor(200, 40, 40));
        const QString path = write("tall.png", encode(tall, "PNG"));
        QWidget host;
        host.resize(1440, 900);
        host.show();
        OverlayManager::instance().attach(&host);
        HUDUtil::init();
        DesktopImagePreviewItem item;
        item.file = path;
        item.width = 1000;
        item.height = 30000;
        DesktopImagePreviewDialog d;
        d.items = {item};
        QElapsedTimer open;
        open.start();
        d.show();
        // Fitted to the width: the picture reaches the box's left edge.
        const bool fitted = tvlo::test::waitUntil(
            [&] {
                const auto dialogs = OverlayManager::instance().dialogs();
                QWidget* box =
                    dialogs.isEmpty() ? nullptr : dialogs.last()->findChild<QWidget*>("imagePreviewDialog");
                // Fitted to a height of 900, the picture would be only 30 wide and far from the
                // left edge, so red at x = 4 tells of a fit to the width. Each poll grabs the box,
                // and that cost is in the time.
                return box && box->grab().toImage().pixelColor(4, box->height() / 2).red() > 150;
            },
            30000);
        std::printf("viewer, 1000x30000 local picture: first fitted frame after %.1f ms%s\n",
                    open.nsecsElapsed() / 1e6, fitted ? "" : " (not fitted)");
        // The manager is a singleton and outlives this block, while host is a local, so it is
        // reset and detached before host is destroyed.
        OverlayManager::instance().reset();
        OverlayManager::instance().attach(nullptr);
    }
    return 0;
}
