// Panning moves the last frame instead of painting the map again: what the view shows after
// each move is what a fresh paint of the same state draws. A zoom step by hand over a map whose
// strokes cover the view many times over shows the last frame scaled and has its own painted on
// the pool.
#include "controller_kit.h"
#include "mind_map_test_kit.h"
#include "view_kit.h"
#include "mindmap_engine/src/rendering/stroke_tiles.h"
#include "mindmap_engine/src/widgets/mind_map_widget.h"

#include <QApplication>
#include <QPainter>
#include <QWheelEvent>
#include <QTest>
#include <gtest/gtest.h>

namespace mindmap::test {
namespace {

NodePtr panTree() {
    NodeList mains;
    for (int m = 0; m < 8; ++m) {
        NodeList leaves;
        for (int i = 0; i < 6; ++i)
            leaves.push_back(node(QStringLiteral("n%1_%2").arg(m).arg(i)));
        mains.push_back(node(QStringLiteral("m%1").arg(m), std::move(leaves)));
    }
    return node("root", std::move(mains));
}

// Pixels that differ by more than a trace of antialiasing.
int differingPixels(const QImage& a, const QImage& b) {
    const QImage x = a.convertToFormat(QImage::Format_RGB32);
    const QImage y = b.convertToFormat(QImage::Format_RGB32);
    if (x.size() != y.size())
        return x.width() * x.height();
    int n = 0;
    for (int row = 0; row < x.height(); ++row)
        for (int col = 0; col < x.width(); ++col) {
            const QRgb p = x.pixel(col, row), q = y.pixel(col, row);
            n += std::abs(qRed(p) - qRed(q)) + std::abs(qGreen(p) - qGreen(q)) + std::abs(qBlue(p) - qBlue(q)) > 24;
        }
    return n;
}

// Shown at the size, once its first view is ready.
void showAt(MindMapWidget& view, QSize size) {
    view.resize(size);
    view.show();
    ASSERT_TRUE(settleUntil([&] { return view.initialViewReady(); }));
}

// What painting the view's state afresh draws.
QImage freshPaint(MindMapWidget& view, const MindMapController& controller) {
    QImage image(view.size(), QImage::Format_RGB32);
    image.fill(QColor::fromRgba(controller.data().theme.variables.bgColor));
    QPainter p(&image);
    p.setClipRect(view.rect());
    view.currentPainter().paint(p, QSizeF(view.size()));
    return image;
}

TEST(MindMapPanFrameTest, EachMoveOfASpaceDragShowsWhatAFreshPaintDraws) {
    SteppedEngineClock clock;
    MindMapController controller(document(panTree()));
    MindMapWidget view(controller.data(), MindMapConfig{}, nullptr, &controller);
    showAt(view, {700, 500});
    if (::testing::Test::HasFatalFailure())
        return;
    controller.setZoom(0, 2.5); // larger than the view: moving it brings new parts in
    settle();
    auto fresh = [&] { return freshPaint(view, controller); };
    QTest::keyPress(&view, Qt::Key_Space);
    QPoint at(350, 250);
    QTest::mousePress(&view, Qt::LeftButton, {}, at);
    at += QPoint(20, 0); // past the drag slop: the drag begins
    QTest::mouseMove(&view, at);
    settle();
    // Right and down, then back past the start: strips come in on every side.
    const QPoint steps[] = {{30, 0}, {30, 0}, {0, 25}, {-45, -10}, {-45, -40}, {17, 33}, {-60, 0}};
    const int scrolledBefore = view.scrolledFramesShown();
    for (const QPoint& step : steps) {
        const QPointF before = controller.zoomPanManager().translation();
        at += step;
        QTest::mouseMove(&view, at);
        settle();
        ASSERT_NE(controller.zoomPanManager().translation(), before) << "the move panned";
        const QImage shown = view.grab().toImage();
        EXPECT_LE(differingPixels(shown, fresh()), 20) << step.x() << "," << step.y();
    }
    EXPECT_GT(view.scrolledFramesShown(), scrolledBefore) << "moves scrolled the kept frame";
    QTest::mouseRelease(&view, Qt::LeftButton, {}, at);
    QTest::keyRelease(&view, Qt::Key_Space);

    // A change of what is drawn is painted afresh, not scrolled.
    controller.selectionManager().selectNode(QStringLiteral("m1"));
    settle();
    EXPECT_LE(differingPixels(view.grab().toImage(), fresh()), 20);
}

// Every branch leaves the root upwards or downwards: zoomed in beside it, hundreds of strokes of
// several device pixels lie over one another.
NodePtr fanTree() {
    NodeList mains;
    for (int m = 0; m < 300; ++m)
        mains.push_back(node(QStringLiteral("m%1").arg(m)));
    return node("root", std::move(mains));
}

TEST(MindMapPanFrameTest, AHandZoomStepOverManyThickStrokesDrawsNoneOnTheWindowsThread) {
    SteppedEngineClock clock;
    MindMapController controller(document(fanTree()));
    MindMapWidget view(controller.data(), MindMapConfig{}, nullptr, &controller);
    showAt(view, {600, 400});
    if (::testing::Test::HasFatalFailure())
        return;
    const QRectF root = view.nodeLayouts()->find(QStringLiteral("root"))->bounds();
    controller.setZoom(0, 3.0);
    controller.zoomPanManager().centerOn(root.center(), QSizeF(view.size()));
    settle();
    auto fresh = [&] { return freshPaint(view, controller); };
    // What the view shows for the frame due, and the ink its strokes laid on this thread.
    auto shown = [&] {
        QImage image(view.size(), QImage::Format_RGB32);
        const std::uint64_t before = StrokeTiles::inkPixels();
        view.render(&image);
        return std::pair{image, StrokeTiles::inkPixels() - before};
    };
    auto wheelZoom = [&] {
        const QPointF at = view.viewTransform().map(root.center());
        QWheelEvent event(at, view.mapToGlobal(at), {}, {0, 120}, Qt::NoButton, Qt::ControlModifier,
                          Qt::NoScrollPhase, false);
        QApplication::sendEvent(&view, &event);
    };
    const std::uint64_t viewPixels = 600 * 400;
    const int previews = view.zoomPreviewsShown();

    // A zoom set by a command is painted on the spot: its strokes cover the view twice over.
    controller.setZoom(0, 3.3);
    const auto [commanded, commandedInk] = shown();
    EXPECT_GT(commandedInk, 2 * viewPixels);
    EXPECT_EQ(view.zoomPreviewsShown(), previews);
    // Painted straight onto the window, its picture for the steps to come is painted on the pool.
    ASSERT_TRUE(settleUntil([&] { return !view.paintingOnPool(); }));

    // A wheel step draws no stroke: the last frame, scaled where the map now lies.
    wheelZoom();
    const auto [step, stepInk] = shown();
    EXPECT_EQ(stepInk, 0U);
    EXPECT_EQ(view.zoomPreviewsShown(), previews + 1);
    EXPECT_LT(differingPixels(step, fresh()), static_cast<int>(viewPixels / 10));
    // The step's own frame comes from the pool and is shown with no further step.
    const int prepared = view.preparedFramesShown();
    EXPECT_TRUE(settleUntil([&] { return view.preparedFramesShown() > prepared && !view.paintingOnPool(); }));
}

} // namespace
} // namespace mindmap::test
