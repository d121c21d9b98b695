// The bookshelf as a keyboard and screen-reader user meets it, through the real window.
#include "bookshelf_fixture.h"
#include "pages/bookshelf/bookshelf_container_page.h"
#include "pages/bookshelf/bookshelf_page.h"
#include "pages/bookshelf/dialogs/edit_book_dialog.h"
#include "pages/bookshelf/widgets/bookshelf_grid_view.h"
#include "platform/overlay/overlay_manager.h"
#include "support/accessibility_walk.h"
#include "utils/hud_util.h"

#include <QApplication>
#include <QLineEdit>
#include <QTest>

using tvlo::test::waitUntil;

class BookshelfKeyboardTest : public BookshelfTest {
protected:
    void SetUp() override {
        BookshelfTest::SetUp();
        window = std::make_unique<QWidget>();
        window->resize(1150, 800);
        container = new BookshelfContainerPage(window.get());
        container->resize(window->size());
        window->show();
        QApplication::setActiveWindow(window.get());
        OverlayManager::instance().attach(window.get());
        HUDUtil::init();
    }
    void TearDown() override {
        OverlayManager::instance().reset();
        OverlayManager::instance().attach(nullptr);
        window.reset();
        BookshelfTest::TearDown();
    }
    BookshelfPage* shownShelf() {
        auto* workspace = qobject_cast<BookshelfWorkspacePage*>(container->currentPage());
        if (!workspace) return nullptr;
        BookshelfPage* page = workspace->bookshelfPage();
        return waitUntil([&] { return page->loadsShown() > 0; }) ? page : nullptr;
    }
    std::unique_ptr<QWidget> window;
    BookshelfContainerPage* container = nullptr;
};

TEST_F(BookshelfKeyboardTest, TheShelfWithABookIsNamedControlsOnOneTabRound) {
    addBook("b1", "", 1, QStringLiteral("长夜将尽"));
    BookshelfPage* page = shownShelf();
    ASSERT_TRUE(page);
    EXPECT_EQ(tvlo::test::accessibilityProblems(container).join("\n").toStdString(), "");
    EXPECT_EQ(tvlo::test::tabWalkProblems(container).join("\n").toStdString(), "");
}

TEST_F(BookshelfKeyboardTest, ANewBookIsCreatedWithEnter) {
    std::optional<BookEntity> saved;
    EditBookDialog::show(std::nullopt, QString(), [&](const BookEntity& b) { saved = b; });
    advance(200);
    OverlayEntry* dialog = OverlayManager::instance().dialogs().last();
    EXPECT_EQ(tvlo::test::accessibilityProblems(dialog).join("\n").toStdString(), "");
    EXPECT_EQ(tvlo::test::tabWalkProblems(dialog).join("\n").toStdString(), "");
    auto* name = dialog->findChild<QLineEdit*>();
    ASSERT_TRUE(name);
    name->setFocus();
    name->insert(QStringLiteral("青灯"));
    QTest::keyClick(name, Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return saved.has_value(); }));
    EXPECT_EQ(QString(saved->name), QStringLiteral("青灯"));
}
