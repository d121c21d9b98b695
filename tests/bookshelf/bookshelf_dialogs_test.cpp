// Menus, dialogs and covers of the bookshelf as a writer meets them: in a window with the
// sidebar at the left, rendered and looked at.
#include "bookshelf_fixture.h"
#include "pages/bookshelf/bookshelf_container_page.h"
#include "pages/bookshelf/bookshelf_page.h"
#include "pages/bookshelf/dialogs/edit_book_dialog.h"
#include "pages/bookshelf/dialogs/move_group_dialog.h"
#include "pages/bookshelf/logics/bookshelf_actions.h"
#include "utils/book_cover_util.h"
#include "pages/bookshelf/widgets/book_list_item_widget.h"
#include "platform/overlay/overlay_manager.h"
#include "support/file_picker_driver.h"
#include "support/png_capture.h"
#include "utils/hud_util.h"
#include "widget/custom_popover_menu.h"
#include "widget/dialog_frame.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QTest>

using tvlo::test::runSync;
using tvlo::test::waitUntil;

namespace {
// Rows of the image that hold pixels darker than the background: where text is drawn.
int inkRows(const QImage& img, QRect area) {
    // Counts rows, not pixels: the break leaves a row at its first dark pixel, so the result is at
    // most the height of the area. QRect's bottom and right are inclusive, hence the <= in both
    // loops.
    int rows = 0;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            if (qGray(img.pixel(x, y)) < 140) {
                ++rows;
                break;
            }
        }
    }
    return rows;
}
} // namespace

// Puts the shelf beside a 210-pixel sidebar, so that page, window and screen coordinates all
// differ and a dialog or menu that confuses them lands visibly wrong. The overlays are attached to
// the window, not to the page.
class BookshelfDialogsTest : public BookshelfTest {
protected:
    static constexpr int sidebarWidth = 210;
    std::unique_ptr<QWidget> window;
    QWidget* host = nullptr;
    // Owned by the window once the layout has taken it in, so it must not be used after
    // window.reset().
    BookshelfPage* page = nullptr;

    void SetUp() override {
        // The base comes first: the page reads the database and settings that it opens.
        BookshelfTest::SetUp();
        window = std::make_unique<QWidget>();
        window->resize(1200, 760);
        auto* row = new QHBoxLayout(window.get());
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(0);
        auto* sidebar = new QWidget();
        sidebar->setFixedWidth(sidebarWidth);
        row->addWidget(sidebar);
        page = new BookshelfPage({});
        row->addWidget(page, 1);
        window->show();
        OverlayManager::instance().attach(window.get());
        HUDUtil::init();
    }
    void TearDown() override {
        // Order matters: open overlays are dropped and the manager lets go of the window before
        // the window is destroyed, and the window with its page goes before the base closes the
        // stores they read.
        OverlayManager::instance().reset();
        OverlayManager::instance().attach(nullptr);
        window.reset();
        BookshelfTest::TearDown();
    }
    void typeInto(QWidget* field, const QString& text) {
        // Key code 0 with text stands for input that has no key of its own, such as Chinese or an
        // emoji. Sent as one event, a two-unit emoji arrives whole, and the event goes to the
        // field directly, whatever has the focus.
        QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, text);
        QApplication::sendEvent(field, &press);
    }
};

TEST_F(BookshelfDialogsTest, PointerMenusOpenAtThePointerRightOfTheSidebar) {
    const BookEntity book = addBook("b1", "", 1, QStringLiteral("长夜"));
    // x = 300 in the page is 510 in the window because of the sidebar, so a menu placed by page
    // coordinates would be 210 off and fail the distance check.
    const QPoint global = page->mapToGlobal(QPoint(300, 200));
    BookshelfActions::showBookMenu(page, book, global, [] {});
    advance(300);
    QWidget* menu = top();
    ASSERT_TRUE(menu);
    EXPECT_EQ(menu->objectName(), "customPopoverMenu");
    // The card sits inside the content's shadow margin.
    const QPoint card = menu->mapToGlobal(QPoint(CustomPopoverMenu::margin, CustomPopoverMenu::margin));
    // manhattanLength adds the horizontal and vertical offsets, so together they may come to 2
    // pixels at most.
    EXPECT_LE((card - global).manhattanLength(), 2) << card.x() << "," << card.y();
    tvlo::test::capturePng(window.get(), QStringLiteral("bookshelf_card_menu"));
}

TEST_F(BookshelfDialogsTest, MoveGroupDialogShowsItsGroupsOnFirstShow) {
    addGroup("g1", 1);
    addGroup("g2", 2);
    addGroup("g3", 3);
    MoveGroupDialog dialog;
    dialog.show();
    advance(300);
    // The list is filled after show() has returned, so the clock is stepped until it is at least
    // 144 high, room for four rows of 36. top() may still be null on early passes.
    ASSERT_TRUE(waitUntil([&] {
        advance(20);
        QWidget* list = top() ? top()->findChild<QWidget*>("groupList") : nullptr;
        return list && list->height() >= 4 * 36;
    }));
    advance(300);
    tvlo::test::capturePng(window.get(), QStringLiteral("move_group_dialog"));
    // What the screen holds, not a fresh render of the widgets.
    const QImage img = tvlo::test::captureScreen(window.get());
    QWidget* list = top()->findChild<QWidget*>("groupList");
    const QPoint origin = list->mapTo(window.get(), QPoint(0, 0));
    // Each of the four rows ("码字台" and three groups) holds its text.
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        // Row 2, for example, is searched from y = 78 to 101, 24 lines in all. More than 6 of them
        // need dark pixels, which a blank row or a thin separator does not reach.
        EXPECT_GT(inkRows(img, QRect(origin + QPoint(15, i * 36 + 6), QSize(60, 24))), 6);
    }
    // The dialog's content keeps the standard margins from the card's edges.
    auto* card = static_cast<DialogCard*>(top());
    const QRect listBox = top()->findChild<QWidget*>("groupListBox")->geometry();
    const QPoint inCard = top()->findChild<QWidget*>("groupListBox")->mapTo(card, QPoint(0, 0));
    EXPECT_GE(inCard.x() - card->cardRect().left(), 30) << listBox.x();
    // 29 here matches 30 on the left: QRect::right() is the last pixel inside the card, one less
    // than its outer edge, while x plus width is already one past the list box.
    EXPECT_GE(card->cardRect().right() - (inCard.x() + listBox.width()), 29);
}

TEST_F(BookshelfDialogsTest, EditBookFieldsCutWholeCharactersAndKeepTheirWidths) {
    EditBookDialog::show(std::nullopt, QString(), {});
    advance(300);
    QWidget* dialog = top();
    ASSERT_TRUE(dialog);
    tvlo::test::capturePng(window.get(), QStringLiteral("edit_book_first_open"));
    auto* name = dialog->findChild<QLineEdit*>("nameField");
    auto* intro = dialog->findChild<QPlainTextEdit*>("introField");
    ASSERT_TRUE(name && intro);
    // Measured before typing; compared again at the end, when the counter has grown to its longest
    // text.
    const int width = name->width();
    // The synopsis hint has room for its whole line on the first open.
    EXPECT_GE(intro->viewport()->height(), intro->fontMetrics().height() + 4);

    name->setFocus();
    for (int i = 0; i < 39; ++i) {
        typeInto(name, QStringLiteral("书"));
    }
    // The emoji is two UTF-16 units, so 39 + 2 would exceed 40. It has to be refused whole;
    // keeping its first unit would leave half a surrogate pair in the name.
    typeInto(name, QStringLiteral("😀"));
    advance(50);
    EXPECT_EQ(name->text(), QString(39, QChar(u'书')));
    // A one-unit character still fits, which shows the refused emoji used up no room.
    typeInto(name, QStringLiteral("海"));
    EXPECT_EQ(name->text(), QString(39, QChar(u'书')) + QStringLiteral("海"));
    typeInto(name, QStringLiteral("多"));
    EXPECT_EQ(name->text().size(), 40);
    QStringList counters;
    for (auto* label : dialog->findChildren<QLabel*>()) {
        counters << label->text();
    }
    EXPECT_TRUE(counters.contains("40/40")) << counters.join('|').toStdString();
    advance(50);
    EXPECT_EQ(name->width(), width);

    intro->setFocus();
    // The same edge for text set in one go: 599 + 2 makes 601, and the cut falls before the emoji,
    // not through it.
    intro->setPlainText(QString(599, QChar(u'简')) + QStringLiteral("😀"));
    EXPECT_EQ(intro->toPlainText(), QString(599, QChar(u'简')));
    tvlo::test::capturePng(window.get(), QStringLiteral("edit_book_typed"));
}

TEST_F(BookshelfDialogsTest, CoversDrawJoinedEmojiAndFlagsAsOneCellEach) {
    const QString text = QStringLiteral("书👨‍👩‍👧🇨🇳名");
    const auto cells = BookCoverPainter::verticalTextCells(text, QPointF(0, 0), 400,
                                                           BookCoverUtil::textFont(600, 15), false);
    // The family is three emoji with two joiners, 8 UTF-16 units, and the flag two regional
    // letters, 4 units. With the two characters around them that is 14 units in 4 cells. ASSERT,
    // because the cells are indexed next.
    ASSERT_EQ(cells.size(), 4);
    EXPECT_EQ(cells[1].text, QStringLiteral("👨‍👩‍👧"));
    EXPECT_EQ(cells[2].text, QStringLiteral("🇨🇳"));

    BookEntity book;
    book.id = QStringLiteral("e");
    book.name = text;
    book.author = QStringLiteral("南山客");
    book.coverPreset = QStringLiteral("book_cover_02");
    QImage img(150, 200, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::white);
    {
        // The painter's scope ends before the image is turned into a pixmap, so the painting is
        // complete by then.
        QPainter p(&img);
        BookCoverPainter::paintCover(p, QRectF(0, 0, 150, 200), book, true);
    }
    QLabel shown;
    shown.setPixmap(QPixmap::fromImage(img));
    shown.resize(img.size());
    tvlo::test::capturePng(&shown, QStringLiteral("cover_joined_emoji"));
}

TEST_F(BookshelfDialogsTest, MemoTabHeaderKeepsItsLayoutAtEveryWidth) {
    BookshelfWorkspacePage workspace;
    workspace.show();
    workspace.switchToMemo();
    QWidget* memo = workspace.findChild<QWidget*>(QStringLiteral("MemoPage"));
    ASSERT_TRUE(memo);
    for (int w : {720, 1000, 1600}) {
        SCOPED_TRACE(w);
        // A resize takes effect in the layout only when events have run, so the positions are read
        // after processEvents.
        workspace.resize(w, 700);
        QApplication::processEvents();
        auto* current = memo->findChild<QWidget*>("currentTopTab");
        auto* other = memo->findChild<QWidget*>("otherTopTab");
        ASSERT_TRUE(current && other);
        // The tabs sit side by side at the left, the "更多操作" button at the right.
        EXPECT_EQ(current->mapTo(memo, QPoint()).x() - (other->mapTo(memo, QPoint()).x() + other->width()),
                  4);
        // The unselected tab comes first at 20, and the selected one starts 4 after its end.
        EXPECT_EQ(other->mapTo(memo, QPoint()).x(), 20);
        QWidget* more = memo->findChild<QWidget*>("moreActionsButton");
        ASSERT_TRUE(more);
        EXPECT_TRUE(more->isVisible());
        // The button's right edge keeps 20 from the page's edge: at a width of 720 it ends at 700.
        EXPECT_EQ(more->mapTo(memo, QPoint()).x() + more->width(), w - 20);
    }
    tvlo::test::capturePng(&workspace, QStringLiteral("memo_tab_header"));
}

TEST_F(BookshelfDialogsTest, PageMenuImportsTheChosenBookAndReloads) {
    QTemporaryDir dir;
    const QString path = QDir(dir.path()).filePath(QStringLiteral("山居.txt"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QStringLiteral("第一章 开端\n正文\n第二章 归来\n正文").toUtf8());
    // Closing flushes the text to disk before the import opens the file.
    file.close();
    FilePickerDriver picker;
    // The answer is queued before the menu is used, so the picker has a path ready when the import
    // asks for one.
    picker.answers.push_back(path);

    page->showPageMenu(page);
    advance(300);
    QWidget* menu = top();
    ASSERT_TRUE(menu && menu->objectName() == "customPopoverMenu");
    tvlo::test::capturePng(window.get(), QStringLiteral("bookshelf_page_menu"));
    auto* entry = menu->findChild<QWidget*>(QStringLiteral("popoverItem6"));
    ASSERT_TRUE(entry);
    // The item is found by its index; checking the name makes a reordered menu fail here and not
    // click some other action.
    EXPECT_EQ(entry->accessibleName(), QStringLiteral("导入书籍"));
    // The page's own first load has to be over, or it could be mistaken for the reload that
    // follows the import.
    ASSERT_TRUE(waitUntil([&] {
        advance(20);
        return page->loadsShown() > 0;
    }));
    QTest::mouseClick(entry, Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] {
        advance(20);
        return !picker.asked.isEmpty();
    }));
    const int loads = page->loadsShown();
    // The shelf reloads once the import has ended.
    ASSERT_TRUE(waitUntil([&] {
        advance(20);
        return page->loadsShown() > loads;
    }, 20000));
    ASSERT_EQ(count("SELECT COUNT(*) FROM book"), 1);
    // The name comes from the file name without its extension; the text holds two chapter
    // headings, hence two chapter rows.
    EXPECT_EQ(rows("SELECT name FROM book").front()["name"], "山居");
    EXPECT_EQ(count("SELECT COUNT(*) FROM book_chapter"), 2);
}
