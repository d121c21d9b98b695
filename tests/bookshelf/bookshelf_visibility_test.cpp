// Hiding single books and groups from the shelf's own menus on the account's real
// visibility backend, the show-hidden switch of the page menu, and the group page closing
// behind its guard when the group is hidden while it is open.
#include "bookshelf_pages_fixture.h"
#include "data/account/account.h"
#include "pages/bookshelf/bookshelf_group_page.h"
#include "pages/bookshelf/bookshelf_page.h"
#include "services/visibility/content_visibility_backend.h"
#include "support/png_capture.h"
#include "support/theme_window.h"
#include "widget/content_visibility_guard.h"

#include <QLabel>

namespace {
// Reads the keys from the page's loaded data rather than from its cards, so the list follows the
// order of the load, and an entry the load leaves out is missing here too.
QStringList shownKeys(const BookshelfPage* page) {
    QStringList keys;
    for (const BookshelfItem& item : page->data().items) {
        keys << BookshelfGridView::keyOf(item);
    }
    return keys;
}
}  // namespace

class BookshelfVisibilityTest : public BookshelfPagesTest {
protected:
    // The base fixture comes first, then the sign-in, so an account is in place by the time the
    // backend is installed. The backend's static state is reset before the install, which keeps
    // one test's state from reaching the next.
    void SetUp() override {
        BookshelfPagesTest::SetUp();
        UserEntity writer;
        writer.userId = 7;
        Account::instance().setSignedIn(writer, QStringLiteral("t7"));
        ContentVisibilityServiceBackend::_resetForTesting();
        ContentVisibilityBackend::install(std::make_unique<ContentVisibilityServiceBackend>());
    }
    // The theme goes back to light first, while the container is still there, because the group
    // page test ends in the dark theme. The backend is uninstalled before its static state is
    // reset, and the account is cleared last, after the base fixture is done.
    void TearDown() override {
        tvlo::test::useTheme(container.get(), false);
        ContentVisibilityBackend::install(nullptr);
        ContentVisibilityServiceBackend::_resetForTesting();
        BookshelfPagesTest::TearDown();
        Account::instance().resetForTesting();
    }

    // The shelf, loaded again from the signed-in account's rows.
    BookshelfPage* shelf() {
        // Null when the workspace page is not the current one. The reload is only started here, so
        // callers wait on loadsShown() and the cards before they touch the grid.
        auto* workspace = qobject_cast<BookshelfWorkspacePage*>(container->currentPage());
        BookshelfPage* page = workspace ? workspace->bookshelfPage() : nullptr;
        if (page) {
            page->reloadData();
        }
        return page;
    }
    // Looks among the cards the grid has now and gives null when none carries the key. The tests
    // ask again after each reload instead of keeping a card pointer.
    BookListItemWidget* card(BookshelfGridView* grid, const QString& key) {
        for (BookListItemWidget* c : grid->cards()) {
            if (BookshelfGridView::keyOf(c->item()) == key) {
                return c;
            }
        }
        return nullptr;
    }
    // Needs a non-null widget. The press lists the right button as held as well, while the release
    // names it as the button that changed and leaves no button held, as Qt reports a real click.
    void rightClick(QWidget* w) {
        const QPoint at = w->mapToGlobal(w->rect().center());
        send(w, QEvent::MouseButtonPress, at, Qt::RightButton, Qt::RightButton);
        send(w, QEvent::MouseButtonRelease, at, Qt::RightButton, Qt::NoButton);
    }
    // Time is advanced first so the popover can come up. A top overlay with another name counts as
    // no menu, so the caller's assertion fails instead of reading the wrong widget.
    QWidget* openMenu() {
        advance(300);
        QWidget* menu = top();
        return menu && menu->objectName() == QStringLiteral("customPopoverMenu") ? menu : nullptr;
    }
    // Rows are named popoverItem0, popoverItem1 and so on, and the first missing number ends the
    // walk. A menu without rows therefore gives an empty list.
    static QStringList entries(QWidget* menu) {
        QStringList out;
        for (int i = 0;; ++i) {
            auto* row = menu->findChild<QWidget*>(QStringLiteral("popoverItem%1").arg(i));
            if (!row) {
                return out;
            }
            out << row->accessibleName();
        }
    }
    // The open menu in both themes, saved for a look.
    void captureMenu(const QString& name) {
        // The theme signal is sent by hand after each switch so that listeners repaint before the
        // capture. The light theme is set again after the loop, so the steps after a capture run
        // in light.
        for (const bool dark : {false, true}) {
            tvlo::test::useTheme(container.get(), dark);
            Q_EMIT ThemeUtil::notifier().themeChanged();
            container->update();
            advance(20);
            tvlo::test::capturePng(container.get(), name + (dark ? QStringLiteral("_dark") : QStringLiteral("_light")));
        }
        tvlo::test::useTheme(container.get(), false);
        Q_EMIT ThemeUtil::notifier().themeChanged();
    }
    // The loop ends at the matching row or at the assertion for the first missing number. That
    // assertion leaves only this function, so a caller goes on after a failed choice and its next
    // wait or check fails too.
    void choose(QWidget* menu, const QString& title) {
        for (int i = 0;; ++i) {
            auto* row = menu->findChild<QWidget*>(QStringLiteral("popoverItem%1").arg(i));
            ASSERT_TRUE(row) << title.toStdString();
            if (row->accessibleName() == title) {
                click(row);
                return;
            }
        }
    }
    // Counts only rows with hidden=1, so an entry that was unhidden gives 0 whether its row was
    // deleted or kept with the flag cleared.
    qint64 hiddenRows(const QString& type, const QString& id) {
        return count("SELECT COUNT(*) FROM content_visibility WHERE targetType=? AND targetId=? AND hidden=1",
                     tvlo::db::sqlArgs(type.toStdString(), id.toStdString()));
    }
};

TEST_F(BookshelfVisibilityTest, ABookHiddenFromItsCardComesBackThroughShowHidden) {
    addBook("b1", "", 1, QStringLiteral("长夜"));
    addBook("b2", "", 2, QStringLiteral("山海"));
    addGroup("g1", 3);
    // b3 sits inside g1, so the shelf has three entries and not four: b3 is reached through its
    // group and has no key of its own below.
    addBook("b3", "g1", 1);
    BookshelfPage* page = shelf();
    ASSERT_TRUE(page);
    ASSERT_TRUE(waitFor([&] { return page->loadsShown() > 0 && page->grid()->cards().size() >= 3; }));
    ASSERT_EQ(shownKeys(page), (QStringList{"book:b1", "book:b2", "group:g1"}));

    rightClick(card(page->grid(), "book:b1"));
    QWidget* menu = openMenu();
    ASSERT_TRUE(menu);
    EXPECT_EQ(entries(menu), (QStringList{"隐藏书籍", "修改信息", "移动分组", "导出书籍", "删除书籍"}));
    captureMenu(QStringLiteral("bookshelf_book_menu_visibility"));
    // Taken before the choice, so the wait below needs a newer load as well as the missing key.
    int loads = page->loadsShown();
    choose(menu, QStringLiteral("隐藏书籍"));
    ASSERT_TRUE(waitFor([&] { return page->loadsShown() > loads && !shownKeys(page).contains("book:b1"); }));
    EXPECT_TRUE(waitFor([&] { return toasts.contains(QStringLiteral("已隐藏")); }));
    EXPECT_EQ(hiddenRows("book", "b1"), 1);

    // The group's menu carries its own entry.
    rightClick(card(page->grid(), "group:g1"));
    menu = openMenu();
    ASSERT_TRUE(menu);
    EXPECT_EQ(entries(menu), (QStringList{"隐藏分组", "修改分组", "解散分组"}));
    captureMenu(QStringLiteral("bookshelf_group_menu_visibility"));
    // The group's menu is only read, not used. Its overlay is removed so that the page menu opened
    // next is the top one, which is where openMenu looks.
    OverlayManager::instance().reset();

    page->showPageMenu(page->findChild<QWidget*>(QStringLiteral("moreActionsButton")));
    menu = openMenu();
    ASSERT_TRUE(menu);
    EXPECT_EQ(entries(menu).mid(0, 4), (QStringList{"新建书籍", "新建分组", "显示隐藏", "全局搜索"}));
    captureMenu(QStringLiteral("bookshelf_page_menu_visibility"));
    loads = page->loadsShown();
    choose(menu, QStringLiteral("显示隐藏"));
    ASSERT_TRUE(waitFor([&] { return page->loadsShown() > loads && shownKeys(page).contains("book:b1"); }));
    // b1 was added with order 1, so it returns to the front. std::get would throw if a group stood
    // there.
    const BookEntity& shown = std::get<BookEntity>(page->data().items.first());
    EXPECT_TRUE(shown.visibilityHidden);

    // Shown as hidden: its card now offers to unhide it.
    toasts.clear();
    rightClick(card(page->grid(), "book:b1"));
    menu = openMenu();
    ASSERT_TRUE(menu);
    EXPECT_EQ(entries(menu).value(0), QStringLiteral("取消隐藏"));
    choose(menu, QStringLiteral("取消隐藏"));
    ASSERT_TRUE(waitFor([&] { return toasts.contains(QStringLiteral("已取消隐藏")); }));
    EXPECT_EQ(hiddenRows("book", "b1"), 0);
}

TEST_F(BookshelfVisibilityTest, AFailedHideLeavesTheShelfAsItWas) {
    addBook("b1", "", 1);
    addBook("b2", "", 2);
    BookshelfPage* page = shelf();
    ASSERT_TRUE(waitFor([&] { return page->loadsShown() > 0 && page->grid()->cards().size() == 2; }));
    // Makes every insert into the table fail from here on, which stands for a failed save. It is
    // created after the shelf has loaded, and b2 has no visibility row yet, so hiding it has to
    // insert one.
    exec("CREATE TRIGGER refuse_visibility BEFORE INSERT ON content_visibility BEGIN SELECT RAISE(ABORT, 'disk'); END");
    const int loads = page->loadsShown();

    rightClick(card(page->grid(), "book:b2"));
    QWidget* menu = openMenu();
    ASSERT_TRUE(menu);
    choose(menu, QStringLiteral("隐藏书籍"));
    ASSERT_TRUE(waitFor([&] { return toasts.contains(QStringLiteral("显隐设置未保存，请先同步后重试")); }));
    // Gives a reload set off by the failure time to show, so the unchanged count below means that
    // none came.
    advance(50);
    EXPECT_EQ(page->loadsShown(), loads);
    EXPECT_EQ(shownKeys(page), (QStringList{"book:b1", "book:b2"}));
    EXPECT_EQ(count("SELECT COUNT(*) FROM content_visibility"), 0);
}

TEST_F(BookshelfVisibilityTest, AGroupHiddenWhileItsPageIsOpenClosesBehindTheGuard) {
    addGroup("g1", 1);
    addBook("b1", "g1", 1);
    auto* page = push<BookshelfGroupPage>(QStringLiteral("/bookGroup"), QStringLiteral("g1"));
    ASSERT_TRUE(page);
    // Waits for the guard's answer as well as for the load, so showsChild() is read only once the
    // guard has resolved.
    ASSERT_TRUE(waitFor([&] { return page->loadsShown() > 0 && page->guard()->isResolved(); }));
    ASSERT_TRUE(page->guard()->showsChild());
    EXPECT_EQ(page->shownState(), QStringLiteral("grid"));

    page->showPageMenu(page->findChild<QWidget*>(QStringLiteral("moreActionsButton")));
    QWidget* menu = openMenu();
    ASSERT_TRUE(menu);
    const QStringList shown = entries(menu);
    // Only the first three entries and the last are fixed, so entries between them can change
    // without breaking this test.
    EXPECT_EQ(shown.mid(0, 3), (QStringList{"隐藏分组", "新建书籍", "显示隐藏"}));
    EXPECT_EQ(shown.last(), QStringLiteral("解散分组"));
    captureMenu(QStringLiteral("bookshelf_group_page_menu_visibility"));
    choose(menu, QStringLiteral("隐藏分组"));

    // Hiding does not pop the page: the guard puts its notice in place of the content, and the
    // page object stays valid for the checks below. Only the link at the end leaves it.
    ASSERT_TRUE(waitFor([&] { return !page->guard()->showsChild(); }));
    EXPECT_EQ(hiddenRows("book_group", "g1"), 1);
    EXPECT_EQ(page->guard()->noticeLabel()->text(), QStringLiteral("该内容已隐藏或不可用"));
    EXPECT_TRUE(page->guard()->noticeLabel()->isVisibleTo(page->guard()));
    // No menu is open now, so this saves the notice itself. It also ends in light, which makes the
    // dark switch below a real change.
    captureMenu(QStringLiteral("bookshelf_group_page_hidden"));
    // The notice follows a theme switch made while it is up.
    tvlo::test::useTheme(container.get(), true);
    Q_EMIT ThemeUtil::notifier().themeChanged();
    auto* notice = page->guard()->findChild<QWidget*>(QStringLiteral("contentVisibilityBlocked"));
    ASSERT_TRUE(notice);
    // The expected colours are read after the switch, so they are the dark theme's. A palette set
    // once when the notice was built would still hold the light ones.
    EXPECT_EQ(notice->palette().color(QPalette::Window), ThemeUtil::containerColor());
    EXPECT_EQ(page->guard()->linkLabel()->palette().color(QPalette::WindowText), ThemeUtil::titleColor());
    // "返回列表" closes the page on the 码字台 stack.
    click(page->guard()->linkLabel());
    EXPECT_EQ(container->depth(), 1);
}
