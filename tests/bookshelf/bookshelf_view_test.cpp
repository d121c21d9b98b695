// The bookshelf views on a real database, rendered off screen.
#include "bookshelf_fixture.h"
#include "pages/bookshelf/bookshelf_container_page.h"
#include "pages/bookshelf/bookshelf_group_page.h"
#include "pages/bookshelf/bookshelf_page.h"
#include "pages/bookshelf/widgets/book_list_item_widget.h"
#include "pages/bookshelf/widgets/bookshelf_grid_view.h"
#include "platform/overlay/overlay_manager.h"
#include "support/png_capture.h"

#include <QApplication>
#include <QTest>

using tvlo::test::runSync;
using tvlo::test::waitUntil;

namespace {
QColor pixelAt(const QImage& img, QWidget* root, QWidget* w, QPoint local) {
    const QPoint p = w->mapTo(root, local) * img.devicePixelRatio();
    return img.pixelColor(p);
}
} // namespace

class BookshelfViewTest : public BookshelfTest {
protected:
    void TearDown() override {
        OverlayManager::instance().reset();
        BookshelfTest::TearDown();
    }
    void fillShelf() {
        addGroup("g1", 3);
        addGroup("g2", 8);
        const char* names[] = {"长夜将尽", "山海遗书之一二三四五", "星河彼岸的旅人与归途", "青灯", "白鹿原上",
                               "雪落无声", "剑来", "大江东去", "春风十里", "孤城", "南方有嘉木", "云中君"};
        for (int i = 0; i < 12; ++i) {
            const QString group = i < 4 ? "g1" : (i < 7 ? "g2" : "");
            addBook(QStringLiteral("b%1").arg(i), group, i + 1, QString::fromUtf8(names[i]));
            exec("UPDATE book SET coverPreset=? WHERE id=?",
                 tvlo::db::sqlArgs(QStringLiteral("book_cover_%1").arg(i % 10 + 1, 2, 10, QLatin1Char('0')).toStdString(),
                                   QStringLiteral("b%1").arg(i).toStdString()));
        }
    }
};

TEST_F(BookshelfViewTest, ShelfWithTwelveBooksInTwoGroups) {
    fillShelf();
    BookshelfContainerPage container;
    container.resize(1000, 760);
    container.show();
    auto* workspace = qobject_cast<BookshelfWorkspacePage*>(container.currentPage());
    ASSERT_TRUE(workspace);
    BookshelfPage* page = workspace->bookshelfPage();
    ASSERT_TRUE(waitUntil([&] { return page->loadsShown() > 0; }));
    QApplication::processEvents();
    // 5 top-level books and 2 groups after the create tile.
    EXPECT_EQ(page->data().items.size(), 7);
    EXPECT_TRUE(page->grid()->createTile());
    const auto cards = page->grid()->cards();
    ASSERT_EQ(cards.size(), 7);
    EXPECT_EQ(page->grid()->metrics().columns, BookshelfGridLayout::compute(page->grid()->viewport()->width()).columns);
    const QImage img = tvlo::test::capturePng(&container, QStringLiteral("bookshelf_12_books"));
    // A group card is the dark background around its mosaic.
    BookListItemWidget* group = nullptr;
    for (auto* c : cards) {
        if (!c->isBook()) {
            group = c;
            break;
        }
    }
    ASSERT_TRUE(group);
    EXPECT_EQ(pixelAt(img, &container, group, QPoint(group->width() / 2, 3)), QColor::fromRgba(0xFF22252B));

    // Opening a group pushes its page on the tab's own stack; popping reloads the shelf.
    QTest::mouseClick(group, Qt::LeftButton, {}, QPoint(10, 10));
    ASSERT_EQ(container.depth(), 2);
    auto* groupPage = qobject_cast<BookshelfGroupPage*>(container.currentPage());
    ASSERT_TRUE(groupPage);
    ASSERT_TRUE(waitUntil([&] { return groupPage->loadsShown() > 0; }));
    EXPECT_EQ(groupPage->shownState(), "grid");
    const int loads = page->loadsShown();
    tvlo::test::capturePng(&container, QStringLiteral("bookshelf_group_page"));
    container.pop();
    EXPECT_EQ(container.depth(), 1);
    EXPECT_TRUE(waitUntil([&] { return page->loadsShown() > loads; }));
}

TEST_F(BookshelfViewTest, GroupPageStates) {
    addGroup("empty", 1);
    BookshelfGroupPage emptyPage("empty");
    ASSERT_TRUE(waitUntil([&] { return emptyPage.loadsShown() > 0; }));
    EXPECT_EQ(emptyPage.shownState(), "暂无书籍");
    BookshelfGroupPage missing("nope");
    ASSERT_TRUE(waitUntil([&] { return missing.loadsShown() > 0; }));
    EXPECT_EQ(missing.shownState(), "该内容已隐藏或不可用");
}

TEST_F(BookshelfViewTest, CardTitlesOnlyOnPresetCovers) {
    BookEntity book;
    book.id = QStringLiteral("x");
    book.name = QStringLiteral("一二三四五六七八九十壹");
    book.author = QStringLiteral("某");
    BookListItemWidget card(book);
    card.resize(122, 163);
    const QImage withTitle = tvlo::test::capturePng(&card, QStringLiteral("card_preset"));
    BookEntity plain = book;
    plain.name = QString();
    plain.author = QString();
    BookListItemWidget bare(plain);
    bare.resize(122, 163);
    // Vertical titles change pixels near the left edge.
    EXPECT_NE(withTitle, bare.grab().toImage());
}

TEST_F(BookshelfViewTest, WorkspaceTabsCreateTheMemoOnce) {
    BookshelfWorkspacePage workspace;
    EXPECT_FALSE(workspace.memoCreated());
    workspace.switchToMemo();
    EXPECT_TRUE(workspace.memoCreated());
    EXPECT_EQ(workspace.currentTab(), BookshelfWorkspacePage::Tab::memo);
    QWidget* memo = workspace.findChild<QWidget*>(QStringLiteral("MemoPage"));
    workspace.switchToBookshelf();
    workspace.switchToMemo();
    EXPECT_EQ(workspace.findChild<QWidget*>(QStringLiteral("MemoPage")), memo);
}
