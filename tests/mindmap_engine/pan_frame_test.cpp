// Panning moves the last frame instead of painting the map again: what the view shows after
// each move is what a fresh paint of the same state draws.
#include "controller_kit.h"
#include "mind_map_test_kit.h"
#include "view_kit.h"
#include "mindmap_engine/src/widgets/mind_map_widget.h"

#include <QPainter>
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

TEST(MindMapPanFrameTest, EachMoveOfASpaceDragShowsWhatAFreshPaintDraws) {
    SteppedEngineClock clock;
    MindMapController controller(document(panTree()));
    MindMapWidget view(controller.data(), MindMapConfig{}, nullptr, &controller);
    view.resize(700, 500);
    view.show();
    ASSERT_TRUE(settleUntil([&] { return view.initialViewReady(); }));
    controller.setZoom(0, 2.5); // larger than the view: moving it brings new parts in
    settle();
    auto fresh = [&] {
        QImage image(view.size(), QImage::Format_RGB32);
        image.fill(QColor::fromRgba(controller.data().theme.variables.bgColor));
        QPainter p(&image);
        p.setClipRect(view.rect());
        view.currentPainter().paint(p, QSizeF(view.size()));
        return image;
    };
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

} // namespace
} // namespace mindmap::test
