// How the mind-map page's bar, its menus and the marker dialog look: a long title gives way to
// the actions, the menus wear the map's style, the dialog's title and note start in one line.
#include "mind_map_editor_fixture.h"
#include "platform/overlay/overlay_manager.h"
#include "support/picture_checks.h"
#include "widget/custom_popover_menu.h"

#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

using tvlo::test::waitUntil;

namespace {

// Lays the editor page out at set widths and measures what shows: widget rectangles for the bar,
// pixels for a menu, label positions for a dialog. The test of this class runs once per width
// given by GetParam(); the others use MindMapEditorTest directly and run once each. They all open
// the page on a sample map and call settle() before measuring, since sizes, visibility and menu
// contents follow a resize or a selection only after the events have run.
class MindMapToolbarLookTest : public MindMapEditorTest, public ::testing::WithParamInterface<int> {};

TEST_P(MindMapToolbarLookTest, ALongTitleIsCutAndEveryActionStaysInSight) {
    const int width = GetParam();
    QString title;
    // A hundred different characters, U+4E00 and those after it, make a title too long for either
    // width.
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
        // The button's rectangle is taken into viewport coordinates, where contains() asks for the
        // whole button; one cut at the edge fails although part of it shows.
        const QRect at(button->mapTo(viewport, QPoint(0, 0)), button->size());
        EXPECT_TRUE(viewport->rect().contains(at)) << b.toStdString() << " at " << at.x() << "+" << at.width()
                                                   << " in " << viewport->width();
    }
    QWidget* shortcut = page->toolbarButton(QStringLiteral("book-mind-map-shortcut-button"));
    EXPECT_LE(shortcut->geometry().right(), page->toolbarWidget()->width());

    auto* label = page->toolbarWidget()->findChild<QLabel*>(QStringLiteral("mindMapTitle"));
    // U+2026 is the ellipsis that marks the cut, and the tooltip keeps the full title.
    EXPECT_TRUE(label->text().endsWith(QChar(0x2026))) << label->text().toStdString();
    EXPECT_EQ(label->toolTip(), title);
    EXPECT_GE(label->width(), 56);
    EXPECT_LE(label->geometry().right(), strip->geometry().left());
    // The shortened text has to fit the label too, or the ellipsis itself would be clipped.
    EXPECT_LE(label->fontMetrics().horizontalAdvance(label->text()), label->width());
    captureBothThemes(page->toolbarWidget(), QStringLiteral("mind_map_toolbar_long_title_%1").arg(width));
}

INSTANTIATE_TEST_SUITE_P(Widths, MindMapToolbarLookTest, ::testing::Values(1100, 1280));

TEST_F(MindMapEditorTest, ANarrowBarFoldsTheActionsPastItsEdgeIntoMore) {
    addMindMap({.id = "m1", .title = "主线", .documentJson = documentOf(sampleTree())});
    open();
    auto* label = page->toolbarWidget()->findChild<QLabel*>(QStringLiteral("mindMapTitle"));
    EXPECT_EQ(label->text(), "主线");
    EXPECT_TRUE(label->toolTip().isEmpty());
    EXPECT_FALSE(page->moreButton()->isVisible()) << "everything fits at 1100";

    page->resize(560, 600);
    select({"b1"});
    settle();
    auto* strip = page->toolbarWidget()->findChild<QScrollArea*>(QStringLiteral("mindMapToolbarScroll"));
    EXPECT_EQ(strip->horizontalScrollBar()->maximum(), 0) << "nothing lies past the edge";
    ASSERT_TRUE(page->moreButton()->isVisible());
    EXPECT_LE(page->moreButton()->geometry().right(), page->toolbarWidget()->width());
    QStringList folded;
    // The entries are read from the page directly, without opening the menu, so they reflect the
    // width and selection just settled.
    for (const CustomPopoverMenuItem& item : page->_moreMenuItems())
        folded << item.title;
    // Takes the last three titles: with five items mid() starts at 2. The start is held at 0 for a
    // shorter list, which then fails the comparison and prints what was folded.
    EXPECT_EQ(folded.mid(std::max<qsizetype>(0, folded.size() - 3)), (QStringList{"绑定", "标记", "删除"})) << folded.join(" ").toStdString();
    QWidget* viewport = strip->viewport();
    for (const char* name : {"导出图片", "撤销", "重做", "适应", "－", "＋", "编辑", "子节点", "同级节点", "绑定", "标记", "删除"}) {
        BookMindMapToolbarButton* b = page->toolbarButton(QString::fromUtf8(name));
        ASSERT_NE(b, nullptr) << name;
        const QRect at(b->mapTo(viewport, QPoint(0, 0)), b->size());
        // A menu entry may carry either the button's accessible name or its visible text, so both
        // are tried.
        const bool inMenu = folded.contains(b->accessibleName()) || folded.contains(b->text());
        // For two booleans "not equal" means exactly one is true: each action is in the bar or in
        // the menu, never in both and never lost.
        EXPECT_NE(b->isVisible(), inMenu) << name;
        if (b->isVisible())
            EXPECT_TRUE(viewport->rect().contains(at)) << name;
    }

    // By keys: 更多, then the last item, 删除, takes the selected node away.
    page->moreButton()->setFocus(Qt::TabFocusReason);
    QTest::keyClick(page->moreButton(), Qt::Key_Return);
    QWidget* menu = nullptr;
    // The keys that follow go to whichever widget has the focus, so the wait lasts until the focus
    // is inside the menu; sooner, they would reach something else.
    ASSERT_TRUE(waitUntil([&] {
        settle();
        menu = window->findChild<QWidget*>(QStringLiteral("customPopoverMenu"));
        return menu && menu->isVisible() && menu->isAncestorOf(QApplication::focusWidget());
    }));
    // One Up from the freshly opened menu has to land on the last item, which the check of the
    // folded titles showed to be 删除.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Up);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    EXPECT_TRUE(waitUntil([&] {
        settle();
        return !MindMapPresets::findNode(map().data().nodeData, QStringLiteral("b1"));
    }));

    // Wide again, every action is back in the bar.
    page->resize(1100, 600);
    settle();
    EXPECT_FALSE(page->moreButton()->isVisible());
    EXPECT_TRUE(page->toolbarButton(QStringLiteral("删除"))->isVisible());
}

TEST_F(MindMapEditorTest, TheLayoutMenuOfANightMapIsDarkAsTheMap) {
    addSample();
    open();
    page->_styleMenuItems()[2].action(); // 深夜
    settle();
    const QColor background = page->toolbarWidget()->palette().color(QPalette::Window);
    // A precondition: unless the bar itself turned dark, a dark menu would not show that it
    // follows the map. Lightness runs from 0 to 255.
    ASSERT_LT(background.lightness(), 80);
    press(QStringLiteral("mindMapLayoutButton"));
    QWidget* menu = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        settle();
        // The 更多 menu is found under this same object name. The style was set through its item's
        // action, without opening a menu, so only the layout menu is looked for here.
        menu = window->findChild<QWidget*>(QStringLiteral("customPopoverMenu"));
        return menu && menu->isVisible();
    }));
    const QImage shot = tvlo::test::capturePng(menu, QStringLiteral("mind_map_night_layout_menu"));
    QWidget* item = menu->findChild<QWidget*>(QStringLiteral("popoverItem1"));
    ASSERT_NE(item, nullptr);
    const QRect region = tvlo::test::regionOf(shot, menu, item);
    // The two limits work together: a mean below 100 shows a dark card, but a blank dark card
    // would pass it, so more than 20 ink pixels are asked for as well.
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
        // The top dialog is fetched again on each turn of the wait, and accepted only when it
        // holds the marker dialog's own widget.
        dialog = topDialog();
        return dialog && dialog->findChild<QWidget*>(QStringLiteral("mindMapMarkerDialog"));
    }));
    QLabel* title = dialog->findChild<QLabel*>(QStringLiteral("dialogTitle"));
    QLabel* note = nullptr;
    // The note is recognised by how its text begins, so rewording that beginning means changing it
    // here too.
    for (QLabel* l : dialog->findChildren<QLabel*>()) {
        if (l->text().startsWith(QStringLiteral("每个节点可设置")))
            note = l;
    }
    ASSERT_NE(title, nullptr);
    ASSERT_NE(note, nullptr);
    // Both left edges are mapped to the dialog first; plain x() values count from each label's own
    // parent and could differ, or agree, for no visible reason.
    EXPECT_EQ(title->mapTo(dialog, QPoint(0, 0)).x(), note->mapTo(dialog, QPoint(0, 0)).x());
    captureBothThemes(dialog, QStringLiteral("mind_map_marker_dialog"));
    OverlayManager::instance().close();
    settle();
}

} // namespace
