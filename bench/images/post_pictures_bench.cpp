// The post pictures as a writer meets them. Run by hand: build/bin/tvlo_bench_post_pictures.
// Prints one repaint of the markup editor's picture (4000 × 3000, 200 strokes of 500 points,
// aim: under 16 ms); the loading, one quarter turn and the export of a 16384 × 1464 picture
// (wall time, the UI thread's longest stall, aim under one frame, and the peak memory); and the
// generation of one share poster with a 4000 × 3000 hero picture.
#include "entity/circle/circle_post_entity.h"
#include "main/app_entry.h"
#include "pages/circle/pictures/circle_post_share_poster.h"
#include "pages/circle/pictures/image_markup_document.h"
#include "pages/circle/pictures/image_markup_painter.h"
#include "support/bench_kit.h"
#include "support/coro.h"

#include <QApplication>
#include <QBuffer>
#include <QElapsedTimer>
#include <QFile>
#include <QPainter>
#include <QTemporaryDir>
#include <cstdio>

namespace {
// The pattern is fixed, so each run paints and encodes the same pixels. Every channel keeps the
// low eight bits of its formula and so wraps at 256: pixel (40, 3) gets red 283 & 255 = 27, green
// 40 ^ 3 = 43 and blue 9.
QImage ppbNoisy(int w, int h) {
    QImage image(w, h, QImage::Format_RGB32);
    for (int y = 0; y < h; ++y) {
        // RGB32 stores four bytes per pixel, which is what makes the cast to QRgb valid. A
        // different format above would need different row access.
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < w; ++x)
            line[x] = qRgb((x * 7 + y) & 0xFF, (x ^ y) & 0xFF, (y * 3) & 0xFF);
    }
    return image;
}

// The format is named because a buffer has no file suffix to derive it from.
QByteArray ppbPng(const QImage& image) {
    QByteArray bytes;
    QBuffer b(&bytes);
    b.open(QIODevice::WriteOnly);
    image.save(&b, "PNG");
    return bytes;
}

// The peak is reset and the stall meter started before the run, and both are read after it. The
// peak is that of the whole process, so pictures still held by the caller count towards it.
template <class F> void ppbTimed(const char* name, F run) {
    tvlo::bench::resetPeakRss();
    tvlo::bench::StallMeter stall;
    QElapsedTimer t;
    t.start();
    run();
    std::printf("%-34s %10.1f ms  stall %7.1f ms  peak RSS %6ld MiB\n", name, t.nsecsElapsed() / 1e6,
                double(stall.longestMs()), tvlo::bench::procStatusKb("VmHWM:") / 1024);
}
} // namespace

int main(int argc, char** argv) {
    // Qt picks its platform plugin while QApplication is constructed, so this must be set first.
    // The data home is also redirected before any application code runs.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir home;
    qputenv("XDG_DATA_HOME", home.path().toLocal8Bit());
    QApplication app(argc, argv);
    AppIdentity::apply();
    QTemporaryDir dir;

    {
        // This state lives in its own block, so its pictures and strokes are destroyed before the
        // first memory measurement below.
        CircleImageMarkupEditorContentState state(std::nullopt, QString());
        const QImage photo = ppbNoisy(4000, 3000);
        state._replaceSourceImage(photo, QImage(), QByteArray("x"), true);
        for (int s = 0; s < 200; ++s) {
            ImageMarkupDrawStroke stroke{{}, 0xFFE84D5B, 7};
            // The remainders keep the points inside the picture, so a long stroke jumps back
            // across it: stroke 100, point 400 gives (4500, 3300), which lands on (500, 300).
            for (int i = 0; i < 500; ++i)
                stroke.points << QPointF((s * 17 + i * 7) % 4000, (s * 13 + i * 5) % 3000);
            (s % 2 ? state._drawStrokes : state._mosaicStrokes) << stroke;
        }
        const QSizeF display = CircleImageMarkupEditorContentState::_imageRectForViewport(QSizeF(980, 560),
                                                                                          state._imageSize())
                                   .size();
        QImage screen(display.toSize(), QImage::Format_ARGB32_Premultiplied);
        const int rounds = 20;
        QElapsedTimer t;
        t.start();
        for (int i = 0; i < rounds; ++i) {
            QPainter p(&screen);
            ImageMarkupCanvasPainter::of(state).paint(p, display);
        }
        std::printf("%-34s %10.1f ms per repaint\n", "full paint 4000x3000, 200x500 pts", t.nsecsElapsed() / 1e6 / rounds);
        // While drawing: the editing area's cached layers around a growing stroke.
        ImageMarkupCanvasCache cache;
        {
            // One paint before the timer restarts keeps the first filling of the cache out of the
            // average.
            QPainter p(&screen);
            cache.paint(p, display, state);
        }
        state._currentStroke = ImageMarkupDrawStroke{{}, 0xFF0099FF, 7};
        t.restart();
        for (int i = 0; i < rounds * 5; ++i) {
            // The stroke gains one point per repaint, from 1 to 100. The last one, (2080, 1190),
            // still lies inside the picture.
            state._currentStroke->points << QPointF(100 + i * 20, 200 + i * 10);
            QPainter p(&screen);
            cache.paint(p, display, state);
        }
        std::printf("%-34s %10.1f ms per repaint (aim < 16)\n", "repaint while drawing", t.nsecsElapsed() / 1e6 / (rounds * 5));
    }

    const QString wide = dir.filePath(QStringLiteral("wide.png"));
    {
        // The block closes the file, so its buffered bytes are written out before the load opens
        // it.
        QFile f(wide);
        f.open(QIODevice::WriteOnly);
        f.write(ppbPng(ppbNoisy(16384, 1464)));
    }
    CircleImageMarkupEditorContentState state(wide, QString());
    // These three steps share one state and depend on their order: the turn needs the loaded
    // picture, and the export encodes the picture as already turned.
    ppbTimed("load 16384x1464", [&] { tvlo::test::runSync(state._loadImage()); });
    ppbTimed("rotate 16384x1464", [&] { tvlo::test::runSync(state._rotateRight()); });
    ppbTimed("export 16384x1464 (PNG bytes)", [&] { tvlo::test::runSync(state._exportBytes()); });

    // The hero is made outside the timed call, so the time excludes it. Its 4000 × 3000 × 4 bytes,
    // about 46 MiB, are still part of the peak.
    const QImage hero = ppbNoisy(4000, 3000);
    const CirclePostEntity post = CirclePostEntity::fromJson(Json{{"id", 1}, {"title", "基准"}});
    ppbTimed("poster 4000x3000 hero (draw only)", [&] {
        CirclePostSharePosterImages images;
        images.hero = hero;
        CirclePostSharePosterGenerator::render(post, images, QStringLiteral("https://www.tavlio.invalid/download"));
    });
    return 0;
}
