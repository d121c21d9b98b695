// The catalogue sidebar with its controller over a book held by the editor controller.
#include "catalog_view_fixture.h"
#include "pages/book/logics/book_editor_logic.h"
#include "pages/book/logics/book_menu_logic.h"
#include "pages/book/menu/book_menu_header_widget.h"
#include "pages/book/menu/book_menu_list_widget.h"
#include "pages/book/menu/book_menu_outline_list_widget.h"
#include "pages/book/menu/book_menu_resize_handle.h"
#include "pages/book/menu/book_menu_row_painter.h"
#include "pages/book/menu/book_menu_widget.h"
#include "pages/book/utils/book_menu_time_util.h"
#include "data/account/account_session_state.h"
#include "pages/book/characters/widgets/book_character_list_widget.h"
#include "pages/book/characters/widgets/book_character_trash_widget.h"
#include "pages/book/foreshadows/widgets/book_foreshadow_list_widget.h"
#include "pages/book/foreshadows/widgets/book_foreshadow_trash_widget.h"
#include "pages/book/mind_maps/widgets/book_mind_map_list_widget.h"
#include "pages/book/mind_maps/widgets/book_mind_map_trash_widget.h"
#include "support/png_capture.h"
#include "widget/mouse_hover.h"
#include "widget/small_views.h"

#include <QAccessible>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPushButton>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTest>
#include <gtest/gtest.h>

using namespace catalog_view;
using tvlo::test::runSync;
using tvlo::test::waitUntil;

namespace {

// Sets up the two controllers for each test, while the sidebar itself is built on request. That
// lets a test choose the theme or the active chapter before the first paint.
class BookMenuWidgetTest : public CatalogViewTest {
protected:
    // The book travels to the editor controller inside the route value. The editor is put in place
    // and initialised before the menu controller, which shows the book the editor holds.
    void SetUp() override {
        CatalogViewTest::SetUp();
        QVariant route;
        route.setValue(makeBook());
        editor = ServiceLocator::instance().put(std::make_unique<BookEditorLogic>(route));
        editor->onInit();
        menu = ServiceLocator::instance().put(std::make_unique<BookMenuLogic>(config.get()));
        menu->onInit();
    }
    // The widgets go first, while the controllers they use are still there, then the menu is
    // closed and the shared fixture is taken down. The pointer is null if SetUp ended before the
    // menu was made.
    void TearDown() override {
        host.reset();
        if (menu) menu->onClose();
        CatalogViewTest::TearDown();
    }
    // The sidebar at the left of a 700 high page, as the editor places it.
    BookMenuWidget& build() {
        host = std::make_unique<QWidget>();
        host->resize(600, 700);
        auto* row = new QHBoxLayout(host.get());
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(0);
        widget = new BookMenuWidget(menu, config.get(), host.get());
        row->addWidget(widget);
        row->addStretch(1);
        host->show();
        QCoreApplication::processEvents();
        // Row positions and offsets mean something once the list is attached, so this waits for
        // it. EXPECT is used because ASSERT needs a function that returns void.
        EXPECT_TRUE(waitUntil([&] { return widget->chapterList() && widget->chapterList()->isAttached(); }));
        return *widget;
    }
    // The config is initialised again after the theme is applied, since the pixel checks compare
    // with its colours. Call this before build().
    void useTheme(bool dark) {
        ThemeUtil::setDarkModeForTesting(dark);
        ThemeUtil::applyTheme();
        config->onInit();
    }
    // The second pass gives work queued during the first, such as a layout or a repaint, its own
    // turn.
    void frame() {
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
    }
    // Moves the pointer in global coordinates, because the handle itself shifts when the sidebar
    // resizes. With dx 60 the move arrives at local x 61. Once the handle has followed by 60, the
    // release maps to local x 1 again, while its global position is unchanged.
    void drag(QWidget* w, int dx) {
        const QPoint start = w->mapToGlobal(QPoint(1, 100));
        QMouseEvent press(QEvent::MouseButtonPress, QPointF(1, 100), QPointF(start), Qt::LeftButton, Qt::LeftButton, {});
        QApplication::sendEvent(w, &press);
        const QPointF to = QPointF(start) + QPointF(dx, 0);
        // A move names no button of its own and reports the held one in the button state, as Qt
        // does for a real drag.
        QMouseEvent move(QEvent::MouseMove, w->mapFromGlobal(to), to, Qt::NoButton, Qt::LeftButton, {});
        QApplication::sendEvent(w, &move);
        QMouseEvent release(QEvent::MouseButtonRelease, w->mapFromGlobal(to), to, Qt::LeftButton, Qt::NoButton, {});
        QApplication::sendEvent(w, &release);
    }

    // The service locator takes ownership of both controllers, so these pointers are for access
    // and must not be deleted here.
    BookEditorLogic* editor = nullptr;
    BookMenuLogic* menu = nullptr;
    std::unique_ptr<QWidget> host;
    // Owned by host through Qt's parent relation, so it dangles after host.reset() until the next
    // build().
    BookMenuWidget* widget = nullptr;
};

TEST_F(BookMenuWidgetTest, CatalogueOfThreeVolumesInBothThemes) {
    // Set before the sidebar is built, so the first paint of each theme already shows c3 as the
    // active row.
    menu->updateActiveChapter(QStringLiteral("c3"));
    for (bool dark : {false, true}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        useTheme(dark);
        BookMenuWidget& w = build();
        EXPECT_EQ(w.width(), 250);
        EXPECT_EQ(w.header()->height(), 44);
        const BookMenuLayout& layout = w.chapterList()->rowLayout();
        // Two expanded volumes with their create rows, the third collapsed, then the header
        // and the loose chapters.
        ASSERT_TRUE(layout.indexOf(QStringLiteral("ungrouped-header")));
        // The sum is 37: 14 rows for the first volume and its 12 chapters, 16 for the second with
        // 14, 1 for the collapsed third, and 6 for the loose group with its 4 chapters.
        EXPECT_EQ(layout.size(), 1 + 12 + 1 + 1 + 14 + 1 + 1 + 1 + 4 + 1);
        const QImage img = tvlo::test::capturePng(host.get(), dark ? "catalog_dark" : "catalog_light");
        // The capture is in device pixels while the widget's size is in logical ones. At a ratio
        // of 2 a sidebar 250 wide takes up 500 pixels of the image.
        QImage side = img.copy(QRect(QPoint(0, 0), w.size() * img.devicePixelRatio()));
        side.save(QCoreApplication::applicationDirPath() + (dark ? "/test_png/catalog_sidebar_dark.png"
                                                                  : "/test_png/catalog_sidebar_light.png"));
        // The panel is the chrome surface, its right edge the divider; the active row is filled.
        EXPECT_EQ(img.pixelColor(200, 650), config->chromeSurfaceColor());
        const int active = *layout.indexOf(QStringLiteral("chapter:c3"));
        const QRect activeRect = w.chapterList()->rowRect(active);
        // rowRect is relative to the viewport and the image to the host, hence the mapping. Three
        // pixels in from the corner is left of the title's inset, so the fill is read and not the
        // text.
        const QPoint inActive = w.chapterList()->viewport()->mapTo(host.get(), QPoint(3, activeRect.top() + 3));
        EXPECT_EQ(img.pixelColor(inActive), config->chromeSelectedColor());

        // The outline tab with its chips.
        QTest::mouseClick(w.header()->tabBar(), Qt::LeftButton, {},
                          w.header()->tabBar()->tabRect(1).center().toPoint());
        frame();
        EXPECT_EQ(menu->currentTabIndex(), 1);
        EXPECT_EQ(w.tabStack()->currentWidget(), w.outlineList());
        tvlo::test::capturePng(host.get(), dark ? "catalog_outline_dark" : "catalog_outline_light");
        // The menu controller survives the rebuild and would keep the outline tab, while the next
        // build() waits for the chapter list. The old host goes before the theme changes.
        menu->selectTab(0);
        host.reset();
    }
}

TEST_F(BookMenuWidgetTest, TheFiveTabsAreAPageTabListChosenByArrowsAndEnter) {
    BookMenuWidget& w = build();
    // Keyboard focus is reported only in the active window, and the hasFocus() check below depends
    // on it.
    QApplication::setActiveWindow(host.get());
    BookMenuTabBar* bar = w.header()->tabBar();
    QAccessibleInterface* list = QAccessible::queryAccessibleInterface(bar);
    EXPECT_EQ(list->role(), QAccessible::PageTabList);
    // An ASSERT, because the loop dereferences the five children.
    ASSERT_EQ(list->childCount(), 5);
    QStringList names;
    for (int i = 0; i < 5; ++i) {
        QAccessibleInterface* tab = list->child(i);
        EXPECT_EQ(tab->role(), QAccessible::PageTab);
        EXPECT_EQ(tab->state().selected, i == 0) << i;
        names << tab->text(QAccessible::Name);
    }
    EXPECT_EQ(names, BookMenuLogic::tabTitles());
    // Each label has its tab right over it, also after a scroll.
    for (int i = 0; i < 5; ++i) EXPECT_EQ(bar->tabButton(i)->geometry(), bar->tabRect(i).toAlignedRect()) << i;

    bar->tabButton(0)->setFocus(Qt::TabFocusReason);
    // Right moves the focus to the next tab's button, and Return on that button then picks the
    // tab.
    QTest::keyClick(bar->tabButton(0), Qt::Key_Right);
    ASSERT_TRUE(bar->tabButton(1)->hasFocus());
    QTest::keyClick(bar->tabButton(1), Qt::Key_Return);
    frame();
    EXPECT_EQ(menu->currentTabIndex(), 1);
    EXPECT_EQ(w.tabStack()->currentWidget(), w.outlineList());
    // The same accessible objects are read again after the switch, so a screen reader that keeps
    // them sees the new selection without looking up the tabs again.
    EXPECT_TRUE(list->child(1)->state().selected);
    EXPECT_FALSE(list->child(0)->state().selected);
    // A click on a label still picks its tab.
    QTest::mouseClick(bar->tabButton(2), Qt::LeftButton);
    frame();
    EXPECT_EQ(menu->currentTabIndex(), 2);
    menu->selectTab(0);
}

// Enter on a volume opens or shuts it: the row stays the keyboard's and reads its new state.
TEST_F(BookMenuWidgetTest, AVolumeOpenedByKeysTellsItsExpandedState) {
    BookMenuWidget& w = build();
    QApplication::setActiveWindow(host.get());
    BookMenuListWidget* list = w.chapterList();
    list->setFocus(Qt::TabFocusReason);
    QAccessibleInterface* reader = QAccessible::queryAccessibleInterface(list);
    // Gives the keyboard a current row to start from. The loop then climbs until it meets a row
    // that can expand, which is a volume.
    QTest::keyClick(list, Qt::Key_Down);
    // The limit of 60 key presses ends the loop even if no such row turns up. It also stops when
    // no row has the focus, which is why both conditions are asserted afterwards.
    for (int i = 0; i < 60 && reader->focusChild() && !reader->focusChild()->state().expandable; ++i)
        QTest::keyClick(list, Qt::Key_Up);
    ASSERT_TRUE(reader->focusChild());
    ASSERT_TRUE(reader->focusChild()->state().expandable);
    const QString volume = reader->focusChild()->text(QAccessible::Name);
    const bool before = reader->focusChild()->state().expanded;
    QTest::keyClick(list, Qt::Key_Return);
    // The new state can arrive some events after the key press, so the condition runs frames
    // itself. It reads the focused row each time and tolerates a moment without one.
    ASSERT_TRUE(waitUntil([&] {
        frame();
        return reader->focusChild() && reader->focusChild()->state().expanded != before;
    }));
    // The name shows that the focus is still on the same volume after the rows were laid out
    // again. A volume that was expanded before must now read as collapsed, and the other way
    // round.
    EXPECT_EQ(reader->focusChild()->text(QAccessible::Name), volume);
    EXPECT_EQ(reader->focusChild()->state().collapsed, before);
}

TEST_F(BookMenuWidgetTest, TabsChipsAndPlanningLists) {
    BookMenuWidget& w = build();
    menu->selectTab(1);
    frame();
    BookMenuOutlineListWidget* outline = w.outlineList();
    ASSERT_TRUE(outline);
    EXPECT_EQ(outline->list()->rowLayout().size(), 3);
    // Kept to compare with the state after the chip changes. If both were the same object,
    // scrolling under one chip would move the list under the other.
    BookMenuScrollState* all = outline->list()->scrollState();
    // 灵感记录 has no items; its list has a scroll state of its own.
    const QRect chip = outline->chips()->chipRects(outline->chips()->width()).value(4);
    QTest::mouseClick(outline->chips(), Qt::LeftButton, {}, chip.center());
    frame();
    EXPECT_EQ(menu->outlineSelectedIndex(), 4);
    EXPECT_EQ(outline->chips()->selectedIndex(), 4);
    EXPECT_EQ(outline->list()->rowLayout().size(), 0);
    EXPECT_NE(outline->list()->scrollState(), all);

    // 角色 holds the roster, 伏笔 the foreshadows, 脑图 the mind maps.
    menu->selectTab(2);
    frame();
    // The cast gives null for a page of another class, so this checks which list the tab shows and
    // not merely that there is one.
    EXPECT_TRUE(qobject_cast<BookCharacterListWidget*>(w.tabStack()->currentWidget()));
    menu->selectTab(3);
    frame();
    EXPECT_TRUE(qobject_cast<BookForeshadowListWidget*>(w.tabStack()->currentWidget()));
    menu->selectTab(4);
    frame();
    auto* mindMaps = qobject_cast<BookMindMapListWidget*>(w.tabStack()->currentWidget());
    ASSERT_TRUE(mindMaps);
    // The list has to take both its book and its sort order from the menu controller.
    EXPECT_EQ(mindMaps->bookId(), menu->bookId());
    EXPECT_EQ(mindMaps->isDescending(), menu->isMindMapDescOrder());
}

// The drags build on each other. From 250, adding 60 gives 310. Adding 500 would give 810 and
// stops at 400. Taking off 900 stops at 250, the lower end and also the starting width.
TEST_F(BookMenuWidgetTest, ResizeHandleStopsAtTheRange) {
    BookMenuWidget& w = build();
    drag(w.resizeHandle(), 60);
    EXPECT_EQ(menu->sidebarWidth(), 310);
    EXPECT_EQ(w.width(), 310);
    // QRect::right() is the last pixel inside the rectangle, so width - 1 means the handle ends
    // flush with the sidebar's edge.
    EXPECT_EQ(w.resizeHandle()->geometry().right(), w.width() - 1);
    drag(w.resizeHandle(), 500);
    EXPECT_EQ(menu->sidebarWidth(), 400);
    drag(w.resizeHandle(), -900);
    EXPECT_EQ(menu->sidebarWidth(), 250);
}

TEST_F(BookMenuWidgetTest, CollapseAndImmersiveHideThePanelAndKeepOffsets) {
    BookMenuWidget& w = build();
    // A width other than the initial 250, so that getting 320 back shows it was remembered and not
    // reset.
    menu->setSidebarWidth(320);
    w.chapterList()->verticalScrollBar()->setValue(400);
    menu->updateCollapseStatus();
    frame();
    EXPECT_EQ(w.width(), 0);
    // The offset is kept in the controller's scroll state, so it can be read while the panel has
    // no width.
    EXPECT_EQ(menu->chapterScrollState().offset, 400);
    menu->updateCollapseStatus();
    frame();
    EXPECT_EQ(w.width(), 320);
    // The offset is restored by the time the list is attached again, so reading it earlier could
    // give a value that is not final.
    ASSERT_TRUE(waitUntil([&] { return w.chapterList()->isAttached(); }));
    EXPECT_EQ(w.chapterList()->offset(), 400);

    // Immersive mode is set on the editor controller and not on the menu. It must hide the panel
    // in the same way and bring back the same width.
    editor->setImmersive(true);
    frame();
    EXPECT_EQ(w.width(), 0);
    editor->setImmersive(false);
    frame();
    EXPECT_EQ(w.width(), 320);
}

TEST_F(BookMenuWidgetTest, RevealFromTheControllerAndWorkingModes) {
    BookMenuWidget& w = build();
    const ChapterEntity* target = menu->book().getChapterEntity(QStringLiteral("c26"));
    ASSERT_TRUE(target);
    menu->autoScrollToChapter(*target, false);
    frame();
    const BookMenuLayout& layout = w.chapterList()->rowLayout();
    // The optional is dereferenced unchecked, which needs c26 to have a row, so its volume must be
    // expanded in the test book.
    const int index = *layout.indexOf(QStringLiteral("chapter:c26"));
    const QRect r = w.chapterList()->rowRect(index);
    // The row's rectangle is relative to the viewport, so these two bounds mean that the whole row
    // is visible.
    EXPECT_GE(r.top(), 0);
    EXPECT_LE(r.bottom(), w.chapterList()->viewport()->height());
    const double revealed = w.chapterList()->offset();
    // The offset has to be above 0, or finding the same value after the trash closes would prove
    // nothing.
    EXPECT_GT(revealed, 0);

    // The character trash replaces the tabs; 完成 comes back without a reload.
    menu->enterPageMode(BookMenuLogic::characterTrashMode);
    frame();
    ASSERT_TRUE(w.pageView());
    // In a working mode the page view takes the place of the header and tabs, so header() is null
    // until the mode is left.
    EXPECT_FALSE(w.header());
    EXPECT_TRUE(qobject_cast<BookCharacterTrashWidget*>(w.pageView()));
    QTest::mouseClick(w.pageView()->findChild<QWidget*>("bookMenuModeDone"), Qt::LeftButton);
    frame();
    EXPECT_EQ(menu->pageMode(), 0);
    ASSERT_TRUE(w.chapterList());
    // Coming back shows the chapter list again, and it has to be attached before its offset can be
    // compared with the one saved above.
    ASSERT_TRUE(waitUntil([&] { return w.chapterList()->isAttached(); }));
    EXPECT_EQ(w.chapterList()->offset(), revealed);

    // So do the foreshadow and the mind-map trashes.
    menu->enterForeshadowTrash();
    frame();
    ASSERT_TRUE(qobject_cast<BookForeshadowTrashWidget*>(w.pageView()));
    QTest::mouseClick(w.pageView()->findChild<QWidget*>("bookMenuModeDone"), Qt::LeftButton);
    frame();
    EXPECT_EQ(menu->pageMode(), 0);
    menu->enterMindMapTrash();
    frame();
    ASSERT_TRUE(qobject_cast<BookMindMapTrashWidget*>(w.pageView()));
    QTest::mouseClick(w.pageView()->findChild<QWidget*>("bookMenuModeDone"), Qt::LeftButton);
    frame();
    EXPECT_EQ(menu->pageMode(), 0);
}

// A save changes one chapter's record in the open book: the catalogue shows the new count and
// time at once and repaints only the rows that show them, the chapter's and its volume's.
TEST_F(BookMenuWidgetTest, ASavedChapterRepaintsItsOwnRowsWithTheNewCount) {
    BookMenuWidget& w = build();
    BookMenuListWidget* list = w.chapterList();
    frame();
    PaintedRegion painted;
    // Installed after the first frames have been painted, so the recorded region holds what the
    // save repaints and not the initial drawing.
    list->viewport()->installEventFilter(&painted);
    // Changes a copy of the record and hands it to the editor controller, so the menu learns of
    // the new values through updateExistsChapter. The id must exist in the book, since the result
    // is dereferenced.
    const auto save = [&](const QString& id, qint64 words) {
        ChapterEntity saved = *editor->book().getChapterEntity(id);
        saved.wordCount = words;
        saved.updatedAt = QDateTime(QDate(2024, 5, 6), QTime(7, 8)).toMSecsSinceEpoch();
        saved.dirty = 1;
        editor->updateExistsChapter(saved);
        // Qt collects repaint requests into an UpdateRequest event posted to the window.
        // Delivering it here makes the paint happen before the region is compared.
        QCoreApplication::sendPostedEvents(list->window(), QEvent::UpdateRequest);
        frame();
    };
    // Looks the row up in the list's current layout on each call, so the result shows what the
    // catalogue holds and not what the test wrote. Passing no active chapter and no hovering keeps
    // the details independent of the pointer.
    const auto contentOf = [&](const QString& rowId) {
        const BookMenuLayout& layout = list->rowLayout();
        return BookMenuRowContent::of(layout.row(*layout.indexOf(rowId)), std::nullopt, false, 0);
    };
    const QString chapterRow = BookMenuRow::chapterRowId(QStringLiteral("c2"));
    const QString volumeRow = BookMenuRow::volumeRowId(QStringLiteral("v1"));
    save(QStringLiteral("c2"), 4321);
    const QStringList details = contentOf(chapterRow).details;
    EXPECT_EQ(details.value(0), QStringLiteral("4321字"));
    EXPECT_EQ(details.value(1), QStringLiteral("2024-05-06 07:08"));
    EXPECT_TRUE(details.contains(QStringLiteral("尚未同步"))) << details.join(' ').toStdString();
    // The expected sum is read from the editor's book, which has taken the new count by now, so
    // the check holds for whatever counts the test book starts with.
    EXPECT_EQ(contentOf(volumeRow).details.value(1), QStringLiteral("%1字").arg(editor->book().volumeList[0].wordCount()));
    const BookMenuLayout& layout = list->rowLayout();
    // Equality of regions is strict in both directions: an extra repainted row fails it as well as
    // one that was left out. Both rows are near the top, so neither is cut off by the viewport.
    EXPECT_EQ(painted.region, QRegion(list->rowRect(*layout.indexOf(chapterRow))) +
                                  list->rowRect(*layout.indexOf(volumeRow)));

    // A collapsed volume has no chapter rows: its own row follows the sum.
    save(QStringLiteral("c30"), 9);
    EXPECT_EQ(contentOf(BookMenuRow::volumeRowId(QStringLiteral("v3"))).details.value(1),
              QStringLiteral("%1字").arg(editor->book().volumeList[2].wordCount()));
    // The filter is a local variable while the viewport lives until TearDown, so it is taken off
    // before the test ends.
    list->viewport()->removeEventFilter(&painted);
}

// The rows' time follows the writer's choice of creation or modification time at once.
TEST_F(BookMenuWidgetTest, TheTimeChoiceRepaintsTheShownRows) {
    BookMenuWidget& w = build();
    BookMenuListWidget* list = w.chapterList();
    frame();
    PaintedRegion painted;
    list->viewport()->installEventFilter(&painted);
    // The save alone has to trigger the repaint: nothing here touches the list between storing the
    // preference and delivering the paint.
    ASSERT_TRUE(runSync(BookMenuTimeUtil::setShowCreatedAt(true, AccountSessionState::instance().generation())));
    QCoreApplication::sendPostedEvents(list->window(), QEvent::UpdateRequest);
    frame();
    // The preference alters the time text of the chapter rows in general, so here the repaint
    // spans the whole viewport, unlike the two rows of a single save.
    EXPECT_EQ(painted.region.boundingRect(), list->viewport()->rect());
    list->viewport()->removeEventFilter(&painted);
}

}  // namespace
