// How the mind-map page's bar, its menus and the marker dialog look: a long title gives way to
// the actions, the menus wear the map's style, the dialog's title and note start in one line.
#include "mind_map_editor_fixture.h"
#include "platform/overlay/overlay_manager.h"
#include "support/picture_checks.h"

#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>

using tvlo::test::waitUntil;

namespace {

class MindMapToolbarLookTest : public MindMapEditorTest, public ::testing::WithParamInterface<int> {};

TEST_P(MindMapToolbarLookTest, ALongTitleIsCutAndEveryActionStaysInSight) {
    const int width = GetParam();
    QString title;
    for (int i = 0; i < 100; ++i)
        title += QChar(0x4e00 + i);
    addMindMap({.id = "m1", .title = title, .documentJson = documentOf(sampleTree())});
    open();
    page->resize(width, 600);
    select({"b1"}); // shows every node action enabled
    settle();

    auto* strip = page->toolbarWidget()->findChild<QScrollArea*>(QStringLiteral("mindMapToolbarScroll"));
    ASSERT_NE(strip, nullptr);
    EXPECT_FALSE(strip->horizontalScrollBar()->isVisible());
    QWidget* viewport = strip->viewport();
    for (const char* name : {"导出图片", "撤销", "标记", "删除"}) {
        const QString b = QString::fromUtf8(name);
        QWidget* button = page->toolbarButton(b);
        ASSERT_NE(button, nullptr);
        const QRect at(button->mapTo(viewport, QPoint(0, 0)), button->size());
        EXPECT_TRUE(viewport->rect().contains(at)) << b.toStdString() << " at " << at.x() << "+" << at.width()
                                                   << " in " << viewport->width();
    }
    QWidget* shortcut = page->toolbarButton(QStringLiteral("book-mind-map-shortcut-button"));
    EXPECT_LE(shortcut->geometry().right(), page->toolbarWidget()->width());

    auto* label = page->toolbarWidget()->findChild<QLabel*>(QStringLiteral("mindMapTitle"));
    EXPECT_TRUE(label->text().endsWith(QChar(0x2026))) << label->text().toStdString();
    EXPECT_EQ(label->toolTip(), title);
    EXPECT_GE(label->width(), 56);
    EXPECT_LE(label->geometry().right(), strip->geometry().left());
    EXPECT_LE(label->fontMetrics().horizontalAdvance(label->text()), label->width());
    captureBothThemes(page->toolbarWidget(), QStringLiteral("mind_map_toolbar_long_title_%1").arg(width));
}

INSTANTIATE_TEST_SUITE_P(Widths, MindMapToolbarLookTest, ::testing::Values(1100, 1280));

TEST_F(MindMapEditorTest, AShortTitleIsShownWholeAndTheWheelScrollsANarrowBar) {
    addMindMap({.id = "m1", .title = "主线", .documentJson = documentOf(sampleTree())});
    open();
    auto* label = page->toolbarWidget()->findChild<QLabel*>(QStringLiteral("mindMapTitle"));
    EXPECT_EQ(label->text(), "主线");
    EXPECT_TRUE(label->toolTip().isEmpty());

    page->resize(420, 600);
    settle();
    auto* strip = page->toolbarWidget()->findChild<QScrollArea*>(QStringLiteral("mindMapToolbarScroll"));
    QScrollBar* bar = strip->horizontalScrollBar();
    ASSERT_GT(bar->maximum(), 0);
    EXPECT_FALSE(bar->isVisible());
    const int before = bar->value();
    QWheelEvent wheel(QPointF(5, 5), strip->viewport()->mapToGlobal(QPointF(5, 5)), QPoint(), QPoint(0, -120),
                      Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(strip->viewport(), &wheel);
    EXPECT_GT(bar->value(), before);
}

TEST_F(MindMapEditorTest, TheLayoutMenuOfANightMapIsDarkAsTheMap) {
    addSample();
    open();
    page->_styleMenuItems()[2].action(); // 深夜
    settle();
    const QColor background = page->toolbarWidget()->palette().color(QPalette::Window);
    ASSERT_LT(background.lightness(), 80);
    press(QStringLiteral("mindMapLayoutButton"));
    QWidget* menu = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        settle();
        menu = window->findChild<QWidget*>(QStringLiteral("customPopoverMenu"));
        return menu && menu->isVisible();
    }));
    const QImage shot = tvlo::test::capturePng(menu, QStringLiteral("mind_map_night_layout_menu"));
    QWidget* item = menu->findChild<QWidget*>(QStringLiteral("popoverItem1"));
    ASSERT_NE(item, nullptr);
    const QRect region = tvlo::test::regionOf(shot, menu, item);
    EXPECT_LT(tvlo::test::meanLightness(shot, region), 100);
    EXPECT_GT(tvlo::test::inkPixels(shot, region), 20) << "the item's text shows on the dark card";
    OverlayManager::instance().close();
    settle();
}

TEST_F(MindMapEditorTest, TheMarkerDialogsTitleAndNoteStartInOneLine) {
    addSample();
    open();
    select({"b1"});
    press("标记");
    OverlayEntry* dialog = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        settle();
        dialog = topDialog();
        return dialog && dialog->findChild<QWidget*>(QStringLiteral("mindMapMarkerDialog"));
    }));
    QLabel* title = dialog->findChild<QLabel*>(QStringLiteral("dialogTitle"));
    QLabel* note = nullptr;
    for (QLabel* l : dialog->findChildren<QLabel*>()) {
        if (l->text().startsWith(QStringLiteral("每个节点可设置")))
            note = l;
    }
    ASSERT_NE(title, nullptr);
    ASSERT_NE(note, nullptr);
    EXPECT_EQ(title->mapTo(dialog, QPoint(0, 0)).x(), note->mapTo(dialog, QPoint(0, 0)).x());
    captureBothThemes(dialog, QStringLiteral("mind_map_marker_dialog"));
    OverlayManager::instance().close();
    settle();
}

} // namespace
