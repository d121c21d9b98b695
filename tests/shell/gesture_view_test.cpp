// The connect-the-dots view driven by real mouse events on the offscreen platform.
#include "gesture_recognition_v2/gesture_view.h"
#include "support/png_capture.h"

#include <QApplication>
#include <QTest>
#include <gtest/gtest.h>
#include <memory>
#include <optional>

namespace {
// Holds one visible view and collects each list of point indexes it reports, so a test can tell no
// report from an empty one.
class GestureViewTest : public ::testing::Test {
protected:
    void SetUp() override {
        GestureViewStyle style;
        style.unselectedColor = QColor(0xB0, 0xB0, 0xB0);
        view = std::make_unique<GestureView>(style, [this](QList<int> indexes) { reports << indexes; });
        // A filled white background gives the captured images a known colour behind the lines.
        view->setAutoFillBackground(true);
        QPalette pal = view->palette();
        pal.setColor(QPalette::Window, Qt::white);
        view->setPalette(pal);
        view->show();
    }
    // Presses at the first position, moves through the others and releases at the last one.
    void drag(const QList<QPoint>& positions, bool release = true) {
        // With release set to false the button stays down, so a test can look at the state in the
        // middle of a drag.
        QTest::mousePress(view.get(), Qt::LeftButton, {}, positions.first());
        for (qsizetype i = 1; i < positions.size(); ++i) {
            QTest::mouseMove(view.get(), positions[i]);
        }
        if (release) {
            QTest::mouseRelease(view.get(), Qt::LeftButton, {}, positions.last());
        }
    }
    std::unique_ptr<GestureView> view;
    QList<QList<int>> reports;
};

// Centre of a cell in a 400 by 400 square of three rows and columns, rounded to whole pixels. For
// index 5, column 2 and row 1, x is 5 * 400 / 6, about 333, and y is 3 * 400 / 6 = 200.
QPoint centre(int index) {
    return {qRound((2 * (index % 3) + 1) * 400 / 6.0), qRound((2 * (index / 3) + 1) * 400 / 6.0)};
}
} // namespace

TEST_F(GestureViewTest, PointsLieRowByRowAndHitWithinSixteen) {
    // The unrounded centres, used for columns and rows alike; mouse positions have to use the
    // rounded ones from centre().
    const double c[] = {400 / 6.0, 200, 2000 / 6.0};
    for (int i = 0; i < 9; ++i) {
        EXPECT_DOUBLE_EQ(view->state().points[i].x, c[i % 3]);
        EXPECT_DOUBLE_EQ(view->state().points[i].y, c[i / 3]);
        EXPECT_EQ(view->state().points[i].index, i);
    }
    EXPECT_NEAR(view->state().points[2].x, 333.33, 0.01);
    // The hit area is a square reaching 16 to each side, edges included. The corner (184, 216) is
    // about 22.6 away from the centre of point 4 and still hits, while 16.01 along one axis
    // misses. -1 means no point.
    struct Row {
        double x, y;
        int hit;
    } rows[] = {
        {200 + 16, 200, 4},        {200 - 16, 200 + 16, 4}, {200 + 16.01, 200, -1}, {200, 200 - 16.01, -1},
        {c[0] - 16, c[2] + 16, 6}, {133, 133, -1},          {c[2], c[0], 2},        {0, 0, -1},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(view->_getPointPosition(r.x, r.y), r.hit) << r.x << "," << r.y;
    }
}

TEST_F(GestureViewTest, DragsReportTheConnectedPointsInOrder) {
    // An empty report means that the callback must not be called at all, rather than called with
    // an empty list.
    struct Row {
        const char* name;
        QList<QPoint> path;
        std::optional<QList<int>> report;
    };
    // In the row that crosses points twice, the path 0, 1, 0, 4, 1 reports 0, 1, 4: a return to a
    // selected point adds nothing. In the detour, y = 110 lies about 43 below the top row's
    // centres, outside the hit squares.
    const Row rows[] = {
        {"top row left to right", {centre(0), centre(1), centre(2)}, QList<int>{0, 1, 2}},
        {"top row right to left", {centre(2), centre(1), centre(0)}, QList<int>{2, 1, 0}},
        // Around point 1's hit square: the line drawn from 0 to 2 passes over 1, which stays out.
        {"0 to 2 around 1", {centre(0), {67, 110}, {200, 110}, {333, 110}, centre(2)}, QList<int>{0, 2}},
        {"a point crossed twice counts once",
         {centre(0), centre(1), centre(0), centre(4), centre(1)},
         QList<int>{0, 1, 4}},
        {"between the points only", {{133, 133}, {140, 260}, {266, 266}}, std::nullopt},
        {"starting between points", {{133, 133}, centre(4), centre(8)}, QList<int>{4, 8}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The rows share one view and one list, so reports from the row before must go first.
        reports.clear();
        drag(row.path);
        if (row.report) {
            // Asserted, not expected, because first() below needs an element.
            ASSERT_EQ(reports.size(), 1);
            EXPECT_EQ(reports.first(), *row.report);
        } else {
            EXPECT_TRUE(reports.isEmpty());
        }
        // Cleared for the next drag.
        EXPECT_TRUE(view->state().path.isEmpty());
        for (const Point& p : view->state().points) {
            EXPECT_FALSE(p.selected);
        }
    }
}

TEST_F(GestureViewTest, TheTrailingLineFollowsThePointerInsideTheSquare) {
    // (250, 320) is 50 or more away from each column's centre, so no second point joins and the
    // line ends at the pointer itself.
    drag({centre(0), {250, 320}}, false);
    EXPECT_EQ(view->state().path, QList<int>{0});
    EXPECT_EQ(view->lineView()->trailingEnd(), QPointF(250, 320));
    const QImage inside = tvlo::test::capturePng(view.get(), QStringLiteral("gesture_view_dragging"));
    // The line from point 0 towards the pointer is painted in the selected colour.
    const QColor mid = inside.pixelColor(QPoint((67 + 250) / 2, (67 + 320) / 2) * inside.devicePixelRatio());
    EXPECT_EQ(mid.rgb(), QColor::fromRgba(0xFF0099FF).rgb());

    // Each axis is clamped to 0..400 on its own: (-50, 520) becomes (0, 400), and (470, -9) below
    // becomes (400, 0).
    QTest::mouseMove(view.get(), QPoint(-50, 520));
    EXPECT_EQ(view->lineView()->trailingEnd(), QPointF(0, 400));
    QTest::mouseMove(view.get(), QPoint(470, -9));
    EXPECT_EQ(view->lineView()->trailingEnd(), QPointF(400, 0));
    tvlo::test::capturePng(view.get(), QStringLiteral("gesture_view_clamped"));
    // Letting go outside the square still ends the drag and reports the one point that was
    // connected.
    QTest::mouseRelease(view.get(), Qt::LeftButton, {}, QPoint(470, -9));
    EXPECT_EQ(reports, (QList<QList<int>>{{0}}));
}
