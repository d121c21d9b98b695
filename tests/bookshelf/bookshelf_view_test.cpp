// The bookshelf views on a real database, rendered off screen.
#include "bookshelf_fixture.h"
#include "data/account/account.h"
#include "data/local/sync_identity_repair_util.h"
#include "pages/bookshelf/bookshelf_container_page.h"
#include "pages/bookshelf/bookshelf_group_page.h"
#include "pages/bookshelf/bookshelf_page.h"
#include "pages/bookshelf/dialogs/edit_book_dialog.h"
#include "pages/bookshelf/widgets/book_list_item_widget.h"
#include "pages/bookshelf/widgets/bookshelf_grid_view.h"
#include "pages/settings/settings_dialog.h"
#include "platform/overlay/overlay_manager.h"
#include "services/sync/sync_util.h"
#include "support/http_test_peer.h"
#include "support/png_capture.h"
#include "utils/book_cover_util.h"
#include "utils/file_util.h"
#include "utils/hud_util.h"
#include "utils/theme_util.h"
#include "widget/app_hud.h"
#include "widget/dialog_frame.h"
#include "widget/mouse_hover.h"

#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QImageReader>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QRegularExpression>
#include <QTest>

using tvlo::test::runSync;
using tvlo::test::waitUntil;

namespace {
// Reads the colour at a point given in w's own coordinates. The image must be a capture of root,
// and root an ancestor of w, because mapTo walks up the parents. Multiplying by the pixel ratio
// turns logical into image coordinates: at ratio 2 the point (10, 3) is read at (20, 6).
QColor pixelAt(const QImage& img, QWidget* root, QWidget* w, QPoint local) {
    const QPoint p = w->mapTo(root, local) * img.devicePixelRatio();
    return img.pixelColor(p);
}
} // namespace

class BookshelfViewTest : public BookshelfTest {
protected:
    // The overlay manager is shared by the whole process, so its dialogs and toasts are cleared
    // before the base class takes down what they may still use.
    void TearDown() override {
        OverlayManager::instance().reset();
        BookshelfTest::TearDown();
    }
    // Spreads the twelve books as 4 in g1 (b0 to b3), 3 in g2 (b4 to b6) and 5 at the top level
    // (b7 to b11). The top level therefore shows 5 books and 2 groups.
    void fillShelf() {
        addGroup("g1", 3);
        addGroup("g2", 8);
        const char* names[] = {"长夜将尽", "山海遗书之一二三四五", "星河彼岸的旅人与归途", "青灯", "白鹿原上",
                               "雪落无声", "剑来", "大江东去", "春风十里", "孤城", "南方有嘉木", "云中君"};
        for (int i = 0; i < 12; ++i) {
            const QString group = i < 4 ? "g1" : (i < 7 ? "g2" : "");
            addBook(QStringLiteral("b%1").arg(i), group, i + 1, QString::fromUtf8(names[i]));
            // The presets run from 01 to 10 and then start over: b9 gets book_cover_10 and b10
            // gets book_cover_01 again.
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
    // Lets pending layout and paint events run, so the cards have their final places before they
    // are measured and captured.
    QApplication::processEvents();
    // 5 top-level books and 2 groups after the create tile.
    EXPECT_EQ(page->data().items.size(), 7);
    EXPECT_TRUE(page->grid()->createTile());
    const auto cards = page->grid()->cards();
    ASSERT_EQ(cards.size(), 7);
    // The grid has to agree with the layout computed from the viewport's width, not from the width
    // of the whole widget.
    EXPECT_EQ(page->grid()->metrics().columns, BookshelfGridLayout::compute(page->grid()->viewport()->width()).columns);
    const QImage img = tvlo::test::capturePng(&container, QStringLiteral("bookshelf_12_books"));
    // A group card is the dark background around its mosaic.
    BookListItemWidget* group = nullptr;
    // Takes the first card that is not a book; which of the two groups it is does not matter to
    // the checks that follow.
    for (auto* c : cards) {
        if (!c->isBook()) {
            group = c;
            break;
        }
    }
    ASSERT_TRUE(group);
    // Three pixels below the top edge is still the rim around the mosaic, so the plain background
    // colour is expected there.
    EXPECT_EQ(pixelAt(img, &container, group, QPoint(group->width() / 2, 3)), QColor::fromRgba(0xFF22252B));

    // Opening a group pushes its page on the tab's own stack; popping reloads the shelf.
    QTest::mouseClick(group, Qt::LeftButton, {}, QPoint(10, 10));
    // Checked without a wait: the push happens inside the click. The content of the group page
    // loads afterwards and does need one.
    ASSERT_EQ(container.depth(), 2);
    auto* groupPage = qobject_cast<BookshelfGroupPage*>(container.currentPage());
    ASSERT_TRUE(groupPage);
    ASSERT_TRUE(waitUntil([&] { return groupPage->loadsShown() > 0; }));
    EXPECT_EQ(groupPage->shownState(), "grid");
    // Taken while the group page is on top. The shelf page stays alive underneath, so a higher
    // count after the pop proves a new load.
    const int loads = page->loadsShown();
    tvlo::test::capturePng(&container, QStringLiteral("bookshelf_group_page"));
    container.pop();
    EXPECT_EQ(container.depth(), 1);
    EXPECT_TRUE(waitUntil([&] { return page->loadsShown() > loads; }));
}

TEST_F(BookshelfViewTest, GroupPageStates) {
    addGroup("empty", 1);
    // The page is never shown, which means that loading starts without a visible window.
    BookshelfGroupPage emptyPage("empty");
    ASSERT_TRUE(waitUntil([&] { return emptyPage.loadsShown() > 0; }));
    EXPECT_EQ(emptyPage.shownState(), "暂无书籍");
    // An id without a row still finishes its load, and ends in a state different from that of an
    // empty group.
    BookshelfGroupPage missing("nope");
    ASSERT_TRUE(waitUntil([&] { return missing.loadsShown() > 0; }));
    EXPECT_EQ(missing.shownState(), "该内容已隐藏或不可用");
}

TEST_F(BookshelfViewTest, PagesFollowIdsASyncRepairReplaced) {
    UserEntity writer;
    writer.userId = 7;
    Account::instance().setSignedIn(writer, QStringLiteral("t7"));
    // Repairs are remembered in static state, so leftovers of another test could translate the ids
    // used here. The signed-in account is shared in the same way, and both are reset at the end.
    SyncUtil::_forgetIdentityRepairs();
    addGroup("g1", 1);
    addBook("b1", "", 2);
    addBook("b2", "g1", 1);
    BookshelfPage shelf({});
    ASSERT_TRUE(waitUntil([&] { return shelf.loadsShown() > 0; }));

    // The repairs renumber the rows and tell the open views.
    const auto books = runSync(SyncIdentityRepairUtil::repair({"b1"}, "book"));
    // This repair has to reach further than the group's own row: b2 lies in g1 and its groupId
    // must move to the new id as well.
    const auto groups = runSync(SyncIdentityRepairUtil::repair({"g1"}, "group"));
    ASSERT_TRUE(books && groups);
    // Each result is remembered before the views are told, so a view that looks up an old id
    // during the notification can find its replacement.
    for (const auto& result : {*books, *groups}) {
        SyncUtil::_rememberIdentityRepair(result);
        runSync(SyncUtil::_notifyIdentityRepairListeners(result));
    }
    const QString b1 = books->bookReplacements().value("b1");
    const QString g1 = groups->replacementsFor("group").value("g1");
    QStringList shown;
    // Turns each item into one line of text, so a single comparison covers kind, order and ids.
    // For a group the line ends with the groupId of its first book, and value(0) gives an empty
    // entity instead of failing when the group has no book.
    for (const BookshelfItem& item : shelf.data().items) {
        if (const auto* book = std::get_if<BookEntity>(&item)) {
            shown << "book " + book->id.value();
        } else {
            const GroupEntity& group = std::get<GroupEntity>(item);
            shown << "group " + group.id.value() + " " + group.bookList.value(0).groupId;
        }
    }
    // The group was added at position 1 and the book at 2, so the group comes first. Its id
    // appears twice because b2 must point to the new group id.
    EXPECT_EQ(shown, (QStringList{"group " + g1 + " " + g1, "book " + b1}));

    // A group page opened with the id it had before still finds it.
    BookshelfGroupPage page("g1");
    // The old id is translated in the constructor, so this holds before anything is loaded.
    EXPECT_EQ(page.groupId(), g1);
    ASSERT_TRUE(waitUntil([&] { return page.loadsShown() > 0; }));
    ASSERT_TRUE(page.group());
    EXPECT_EQ(page.group()->id.value(), g1);
    EXPECT_EQ(page.shownState(), "grid");
    SyncUtil::_forgetIdentityRepairs();
    Account::instance().resetForTesting();
}

TEST_F(BookshelfViewTest, CardTitlesOnlyOnPresetCovers) {
    BookEntity book;
    book.id = QStringLiteral("x");
    book.name = QStringLiteral("一二三四五六七八九十壹");
    book.author = QStringLiteral("某");
    BookListItemWidget card(book);
    card.resize(122, 163);
    const QImage withTitle = tvlo::test::capturePng(&card, QStringLiteral("card_preset"));
    // The copy differs in name and author alone, so any difference between the two pictures comes
    // from the text.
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
    // The memo page is built on the first switch to its tab, not together with the workspace.
    EXPECT_FALSE(workspace.memoCreated());
    workspace.switchToMemo();
    EXPECT_TRUE(workspace.memoCreated());
    EXPECT_EQ(workspace.currentTab(), BookshelfWorkspacePage::Tab::memo);
    QWidget* memo = workspace.findChild<QWidget*>(QStringLiteral("MemoPage"));
    workspace.switchToBookshelf();
    workspace.switchToMemo();
    // The same pointer proves that switching away and back keeps the page, along with whatever
    // state it holds.
    EXPECT_EQ(workspace.findChild<QWidget*>(QStringLiteral("MemoPage")), memo);
}

TEST(BookCoverTextTest, SpacesAreShortGapsAndCharactersStayWhole) {
    const QFont font = BookCoverUtil::textFont(400, 8);
    // With true the columns run from right to left and the x of the start point is the right edge
    // of the first one. With false they run from left to right and x is the left edge.
    const auto cells = BookCoverPainter::verticalTextCells(QStringLiteral("作者 著"), QPointF(100, 10), 148, font, true);
    // Four characters give three cells, because a space moves the next character but gets no cell
    // of its own.
    ASSERT_EQ(cells.size(), 3);
    EXPECT_EQ(cells[0].text + cells[1].text + cells[2].text, QStringLiteral("作者著"));
    // The distance between the tops of two neighbouring characters is one full row. It is the
    // measure for the gap, which runs from the bottom of the second cell to the top of the third.
    const double row = cells[1].rect.top() - cells[0].rect.top();
    const double gap = cells[2].rect.top() - cells[1].rect.bottom();
    // The space leaves a visible gap, smaller than an empty row.
    EXPECT_GT(gap, 0);
    EXPECT_LT(gap, row / 2);
    for (const auto& c : cells) {
        EXPECT_EQ(c.rect.right(), 100);  // one column, right to left from the start
    }

    // An empty author leaves "著" at the top; a character of two UTF-16 units stays one cell.
    const auto lone = BookCoverPainter::verticalTextCells(QStringLiteral(" 著"), QPointF(0, 10), 148, font, false);
    // The leading space produces neither a cell nor a gap, so the remaining character starts
    // exactly at the given y of 10.
    ASSERT_EQ(lone.size(), 1);
    EXPECT_EQ(lone[0].rect.top(), 10);
    const auto emoji = BookCoverPainter::verticalTextCells(QStringLiteral("书😀名"), QPointF(0, 0), 148, font, false);
    // The string has four UTF-16 units but three characters. Splitting by units would give four
    // cells, two of them with half a character.
    ASSERT_EQ(emoji.size(), 3);
    EXPECT_EQ(emoji[1].text, QStringLiteral("😀"));

    // Columns hold as many rows as fit; the next column starts at the top again, and a space at
    // a column's end does not carry over.
    const double h = cells[0].rect.height();
    // A column of 3.2 character heights takes three rows, so the fourth character opens the second
    // column. Had the space been carried over, that character would start below 0.
    const auto wrapped = BookCoverPainter::verticalTextCells(QStringLiteral("一二三 四五"), QPointF(0, 0), h * 3.2, font, false);
    ASSERT_EQ(wrapped.size(), 5);
    EXPECT_EQ(wrapped[2].rect.left(), 0);
    EXPECT_GT(wrapped[3].rect.left(), 0);
    EXPECT_EQ(wrapped[3].rect.top(), 0);
}

TEST(BookCoverTextTest, ThePreviewsTitleColumnsEndBeforeTheAuthors) {
    // The title grows from the left edge and the author from the right, so in this small area long
    // texts could run into each other.
    const QSizeF preview(151, 201);
    const QString forty = QString(40, QChar(u'书'));
    struct Case {
        const char* what;
        QString title;
        QString author;
    };
    // The third title is five characters, a space and 34 more, 40 in all; 39 of them are drawn.
    const QList<Case> cases{
        {"short", QStringLiteral("书籍名称"), QStringLiteral("作者名 著")},
        {"forty characters", forty, QStringLiteral("作者名 著")},
        {"forty with spaces", QStringLiteral("一二三四五 ") + QString(34, QChar(u'名')), QStringLiteral("南山客 著")},
        {"forty each", forty, QString(40, QChar(u'作')) + QStringLiteral(" 著")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const BookCoverPainter::PreviewTexts t = BookCoverPainter::previewTexts(c.title, c.author, preview);
        ASSERT_FALSE(t.title.isEmpty());
        ASSERT_FALSE(t.author.isEmpty());
        // Both start at the opposite extreme and are then moved by the cells: the title's
        // rightmost edge grows from 0, and the author's leftmost edge shrinks from the full width.
        double titleRight = 0, authorLeft = preview.width();
        QString shown;
        for (const auto& cell : t.title) {
            titleRight = std::max(titleRight, cell.rect.right());
            EXPECT_LE(cell.rect.bottom(), preview.height());
            shown += cell.text;
        }
        for (const auto& cell : t.author) authorLeft = std::min(authorLeft, cell.rect.left());
        EXPECT_LT(titleRight, authorLeft) << "title columns reach into the author's";
        // Cells hold no spaces, so the spaces are taken out of the expected text too. What is left
        // must match in full and in order.
        QString whole = c.title;
        whole.remove(u' ');
        EXPECT_EQ(shown, whole) << "the preview title is not shortened";
    }
    // A title that fits keeps the preview's own style: 15, in columns of at most 120.
    const BookCoverPainter::PreviewTexts plain =
        BookCoverPainter::previewTexts(QStringLiteral("书籍名称"), QStringLiteral("作者名 著"), preview);
    // These sizes are the starting point that fitting may depart from. A short title must not be
    // shrunk along with the long ones.
    EXPECT_EQ(plain.titleFont.pointSizeF(), 15);
    EXPECT_EQ(plain.titleColumnHeight, 120);
    EXPECT_EQ(plain.authorFont.pointSizeF(), 10);
    EXPECT_EQ(plain.authorColumnHeight, 120);

    // From here on the test draws a picture for the eye and checks nothing more. The title starts
    // 12 from the left edge and the author 12 from the right, at x = 151 - 12 = 139.
    QImage img(preview.toSize(), QImage::Format_ARGB32);
    img.fill(Qt::transparent);
    QPainter p(&img);
    BookEntity cover;
    cover.coverPreset = QStringLiteral("book_cover_04");
    BookCoverPainter::paintCover(p, QRectF(QPointF(), preview), cover, false);
    const BookCoverPainter::PreviewTexts t = BookCoverPainter::previewTexts(forty, QStringLiteral("作者名 著"), preview);
    BookCoverPainter::paintVerticalText(p, forty, QPointF(12, 15), t.titleColumnHeight, t.titleFont, cover.coverPreset,
                                        false);
    BookCoverPainter::paintVerticalText(p, QStringLiteral("作者名 著"), QPointF(preview.width() - 12, 15),
                                        t.authorColumnHeight, t.authorFont, cover.coverPreset, true);
    // Painting has to be finished before the image is saved.
    p.end();
    // Saving an image does not create the folder, so it is made first.
    QDir().mkpath(QCoreApplication::applicationDirPath() + "/test_png");
    img.save(QCoreApplication::applicationDirPath() + "/test_png/cover_preview_forty.png");
}

TEST_F(BookshelfViewTest, PresetCardWithAuthor) {
    // The author column is drawn at the cover's right edge in the preset's text colour, on a
    // dark and on a light preset alike.
    for (const char* preset : {"book_cover_04", "book_cover_02"}) {
        SCOPED_TRACE(preset);
        BookEntity book;
        book.id = QStringLiteral("x");
        book.name = QStringLiteral("山海 遗书");
        book.author = QStringLiteral("南山客");
        book.coverPreset = QString::fromUtf8(preset);
        BookListItemWidget card(book);
        card.resize(122, 163);
        // The light preset gets its own file name, so the second round does not overwrite the
        // first picture.
        const QImage shot = tvlo::test::capturePng(
            &card, QStringLiteral("card_preset_author") + (book.coverPreset == "book_cover_02" ? "_light" : ""));
        // The same book without its author. The name stays, so each pixel that differs between the
        // two pictures belongs to the author's column.
        BookEntity anonymous = book;
        anonymous.author = QString();
        BookListItemWidget bare(anonymous);
        bare.resize(122, 163);
        const QImage without = bare.grab().toImage();
        ASSERT_EQ(shot.size(), without.size());

        const QColor ink = BookCoverUtil::textPalette(book.coverPreset).color;
        // Starts empty and is united with each differing pixel, so it ends as the smallest
        // rectangle around all of them.
        QRect changed;
        int inInk = 0;
        for (int y = 0; y < shot.height(); ++y) {
            for (int x = 0; x < shot.width(); ++x) {
                const QColor c = shot.pixelColor(x, y);
                if (c == without.pixelColor(x, y)) {
                    continue;
                }
                changed |= QRect(x, y, 1, 1);
                // The distance is the sum over the three channels. A pixel that is 10 off in each
                // gives 30 and counts as ink, while smoothed edge pixels mixed with the cover can
                // lie beyond 40 and are left out.
                const int d = std::abs(c.red() - ink.red()) + std::abs(c.green() - ink.green()) +
                              std::abs(c.blue() - ink.blue());
                inInk += d < 40 ? 1 : 0;
            }
        }
        ASSERT_FALSE(changed.isEmpty()) << "the author is not drawn";
        // The left edge of the rectangle is its leftmost changed pixel, so one stray pixel in the
        // left half would be enough to fail.
        EXPECT_GT(changed.left(), shot.width() / 2) << "the author column stands at the right";
        EXPECT_GT(inInk, 20) << "the author is drawn in the preset's text colour";
    }
}

namespace {
const QColor kRed(255, 0, 0), kGreen(0, 255, 0);

// Compares each channel by itself. The margin absorbs scaling and JPEG losses: (225, 20, 10) is
// near pure red with differences of 30, 20 and 10, while red and green are 255 apart.
bool near(QColor a, QColor b, int tol = 40) {
    return std::abs(a.red() - b.red()) <= tol && std::abs(a.green() - b.green()) <= tol &&
           std::abs(a.blue() - b.blue()) <= tol;
}
} // namespace

// The edit dialog in a window with the overlay, its custom cover chosen from a real file.
class EditBookCoverTest : public BookshelfTest {
protected:
    std::unique_ptr<QWidget> window;
    QString pictureFolder;
    // Filled by the dialog's save callback and empty until then, which is how confirmEdit() sees
    // that the save is done.
    std::optional<BookEntity> saved;

    // The overlay manager needs a host window before a dialog can be shown, so the window is
    // created and attached here, after the base class has set up its own part.
    void SetUp() override {
        BookshelfTest::SetUp();
        window = std::make_unique<QWidget>();
        window->resize(1000, 700);
        window->show();
        OverlayManager::instance().attach(window.get());
        HUDUtil::init();
        pictureFolder = FileUtil::baseDirectory(DirectoryType::temporary) + "/pictures";
        QDir().mkpath(pictureFolder);
    }
    // The chooser is static and would otherwise stay set for later tests. The overlays are closed
    // and the manager detached before the window goes, so it is not left pointing to a destroyed
    // widget.
    void TearDown() override {
        EditBookDialog::setImageFileChooser({});
        OverlayManager::instance().reset();
        OverlayManager::instance().attach(nullptr);
        window.reset();
        BookshelfTest::TearDown();
    }
    // The file is closed when the function returns, so the bytes are on disk before the caller
    // uses the path.
    QString writeFile(const QString& name, const QByteArray& bytes) {
        const QString path = pictureFolder + "/" + name;
        QFile f(path);
        f.open(QIODevice::WriteOnly);
        f.write(bytes);
        return path;
    }
    // Opens the dialog with a name typed, then the picker, then "自定义" with the chooser's path.
    void pickCustom(const QString& path) {
        // Stands in for the system's file dialog, which a test could not operate. It always
        // answers with the given path, even one that does not exist.
        EditBookDialog::setImageFileChooser([path] { return path; });
        // No book is passed in, so the dialog creates a new one.
        EditBookDialog::show(std::nullopt, QString(), [this](const BookEntity& b) { saved = b; });
        advance(200);
        top()->findChild<QLineEdit*>("nameField")->setText(QStringLiteral("新书"));
        QTest::mouseClick(top()->findChild<QWidget*>("coverPreview"), Qt::LeftButton);
        advance(200);
        auto* custom = top()->findChild<MouseHover*>("customCover");
        ASSERT_TRUE(custom);
        QTest::mouseClick(custom, Qt::LeftButton);
        advance(200);
        advance(200);
    }
    // Null when the topmost overlay is something else, so the same call tells both that cropping
    // has begun and that it has ended.
    QWidget* cropDialog() {
        QWidget* t = top();
        return t && t->objectName() == "imageCropScaleDialog" ? t : nullptr;
    }
    void confirmEdit() {
        QWidget* edit = top();
        ASSERT_TRUE(edit && edit->objectName() == "EditBookDialog");
        for (auto* b : edit->findChildren<MouseHover*>()) {
            if (b->accessibleName() == QStringLiteral("确定")) {
                QTest::mouseClick(b, Qt::LeftButton);
            }
        }
        // Time is moved on inside the wait, because the save needs both the test's clock and the
        // event loop. A value left in saved from an earlier round would end the wait at once, so
        // it has to be cleared before.
        ASSERT_TRUE(waitUntil([&] {
            advance(50);
            return saved.has_value();
        }));
    }
    // Gives an empty list as well when the folder does not exist yet.
    QStringList storedImages() {
        return QDir(FileUtil::baseDirectory() + "/tvlo_images").entryList(QDir::Files);
    }
    QString toastText() {
        OverlayEntry* e = OverlayManager::instance().toastEntry();
        return e ? static_cast<AppHudToast*>(e->content())->message() : QString();
    }
};

TEST_F(EditBookCoverTest, CustomCoverIsCroppedAndStoredOnSave) {
    // Left half red, right half green: the cover shape (square x 39..261) starts in the red.
    QImage picture(400, 400, QImage::Format_RGB32);
    picture.fill(kGreen);
    // The painter is a temporary that ends with this statement, so the picture is complete before
    // it is saved.
    QPainter(&picture).fillRect(0, 0, 200, 400, kRed);
    QByteArray png;
    QBuffer b(&png);
    b.open(QIODevice::WriteOnly);
    picture.save(&b, "PNG");
    pickCustom(writeFile("cover.png", png));
    ASSERT_TRUE(cropDialog());
    auto* area = cropDialog()->findChild<QWidget*>("cropArea");
    // The picture appears in the crop area some time after the dialog does; confirming earlier
    // would not test the cut.
    ASSERT_TRUE(waitUntil([&] { return near(area->grab().toImage().pixelColor(100, 100), kRed); }));
    QTest::mouseClick(cropDialog()->findChild<QWidget*>("confirmButton"), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] {
        advance(50);
        return !cropDialog();
    }));
    // Nothing is written before the book is saved; the preview shows the cut.
    EXPECT_TRUE(storedImages().isEmpty());
    const QImage preview = top()->findChild<QWidget*>("coverPreview")->grab().toImage();
    EXPECT_TRUE(near(preview.pixelColor(10, 100), kRed));
    EXPECT_TRUE(near(preview.pixelColor(140, 100), kGreen));
    tvlo::test::capturePng(window.get(), QStringLiteral("edit_book_custom_cover"));

    // Together with the clock read after the save, this gives the range in which the number in the
    // file name must lie.
    const qint64 before = clock.nowMs();
    confirmEdit();
    // Named by the time of saving, in milliseconds.
    const QRegularExpressionMatch m = QRegularExpression("^tvlo_images/cover_(\\d+)\\.jpg$").match(saved->cover);
    ASSERT_TRUE(m.hasMatch()) << saved->cover.toStdString();
    EXPECT_GE(m.captured(1).toLongLong(), before);
    EXPECT_LE(m.captured(1).toLongLong(), clock.nowMs());
    // Exactly one file, so saving leaves no temporary or second copy behind.
    EXPECT_EQ(storedImages(), QStringList{m.captured(1).prepend("cover_") + ".jpg"});
    // A custom cover and a preset exclude each other: choosing the picture clears the preset.
    EXPECT_EQ(saved->coverPreset, "");
    const auto file = BookCoverUtil::imageFile(saved->cover);
    ASSERT_TRUE(file);
    QImageReader reader(*file);
    // The source was a PNG, so this shows that the cover was encoded anew and not copied under
    // another name.
    EXPECT_EQ(reader.format(), "jpeg");
    const QImage stored = reader.read();
    ASSERT_EQ(stored.size(), QSize(222, 300));
    // The 400 wide picture is scaled to 300, which puts the colour border at 150. The cut starts
    // at 39, so in the stored image the border is at 150 - 39 = 111, and x = 100 and x = 120 lie
    // on either side of it.
    EXPECT_TRUE(near(stored.pixelColor(100, 150), kRed));
    EXPECT_TRUE(near(stored.pixelColor(120, 150), kGreen));
}

TEST_F(EditBookCoverTest, CancelledCropKeepsThePreset) {
    QImage picture(300, 500, QImage::Format_RGB32);
    picture.fill(kRed);
    pickCustom(writeFile("tall.jpg", [&] {
        QByteArray out;
        QBuffer b(&out);
        b.open(QIODevice::WriteOnly);
        picture.save(&b, "JPEG");
        return out;
    }()));
    ASSERT_TRUE(cropDialog());
    QTest::mouseClick(cropDialog()->findChild<QWidget*>("cancelButton"), Qt::LeftButton);
    advance(200);
    ASSERT_FALSE(cropDialog());
    // Cancelling the crop leads back to the edit dialog, which can still be saved.
    confirmEdit();
    EXPECT_EQ(saved->cover, "");
    EXPECT_EQ(saved->coverPreset, "book_cover_01");
    EXPECT_TRUE(storedImages().isEmpty());
}

TEST_F(EditBookCoverTest, UnreadablePictureShowsAToastAndWritesNothing) {
    QImage picture(300, 300, QImage::Format_RGB32);
    picture.fill(kRed);
    QByteArray png;
    QBuffer b(&png);
    b.open(QIODevice::WriteOnly);
    picture.save(&b, "PNG");
    // Three ways to fail: text with a picture's extension, a PNG cut off after 70 bytes, whose
    // header is intact while its pixel data is not, and a path with no file.
    const QString cases[] = {writeFile("notes.jpg", "这不是图片"), writeFile("cut.png", png.left(70)),
                             pictureFolder + "/missing.png"};
    for (const QString& path : cases) {
        SCOPED_TRACE(path.toStdString());
        // Each round needs an empty value, or confirmEdit() would take the book of the round
        // before for its own.
        saved.reset();
        pickCustom(path);
        ASSERT_TRUE(waitUntil([&] {
            advance(50);
            return !cropDialog() && !toastText().isEmpty();
        }));
        EXPECT_EQ(toastText(), QStringLiteral("图片无法读取，请选择其他图片"));
        // The failed picture must not block the dialog: the book is saved all the same, without a
        // cover.
        confirmEdit();
        EXPECT_EQ(saved->cover, "");
        // Removes the toast and any dialog left, so the next round cannot pass on the message of
        // this one.
        OverlayManager::instance().reset();
    }
    EXPECT_TRUE(storedImages().isEmpty());
}

TEST_F(BookshelfViewTest, SettingsCheckBoxHidesTheCreateCardAtOnce) {
    HttpTestPeer::shared(); // the deployment the settings dialog reads
    addBook("b1", "", 1);
    QWidget window;
    window.resize(1150, 800);
    auto* container = new BookshelfContainerPage(&window);
    container->resize(window.size());
    window.show();
    OverlayManager::instance().attach(&window);
    auto* workspace = qobject_cast<BookshelfWorkspacePage*>(container->currentPage());
    ASSERT_TRUE(workspace);
    BookshelfPage* page = workspace->bookshelfPage();
    ASSERT_TRUE(waitUntil([&] { return page->loadsShown() > 0; }));
    // Makes sure that the tile is there first, so that its absence below is the effect of the
    // click.
    ASSERT_TRUE(page->grid()->createTile());

    SettingsDialog::show();
    advance(250);
    auto* box = top()->findChild<QWidget*>("settingsCheckBox");
    ASSERT_TRUE(box);
    // Clicked near the left end at half height, where the box itself is expected, and not in the
    // middle of a wide row.
    QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(5, box->height() / 2));
    // The settings dialog is still open at this point, so the grid has to follow the change itself
    // and not wait for the dialog to close.
    EXPECT_TRUE(waitUntil([&] { return page->grid()->createTile() == nullptr; }));
    EXPECT_FALSE(BookshelfSettingUtil::showCreateBookEntry());
    // The window is a local variable and dies before TearDown runs, so the overlays are cleared
    // and the manager detached while it still exists.
    OverlayManager::instance().reset();
    OverlayManager::instance().attach(nullptr);
}

TEST_F(EditBookCoverTest, ThePickerHasItsCloseButtonRoomAroundTheTilesAndACheckOnTheChosenOne) {
    EditBookDialog::show(std::nullopt, QString(), [this](const BookEntity& b) { saved = b; });
    advance(200);
    QTest::mouseClick(top()->findChild<QWidget*>("coverPreview"), Qt::LeftButton);
    advance(200);
    advance(200);
    QWidget* picker = top();
    ASSERT_TRUE(picker && picker->objectName() == "coverPresetPicker");
    // The cast relies on the object name checked just above.
    auto* card = static_cast<DialogCard*>(picker);
    tvlo::test::capturePng(window.get(), QStringLiteral("cover_preset_picker"));

    // Every tile lies inside the card with room on each side.
    const QRect inner = card->cardRect();
    const auto& presets = BookCoverUtil::presets();
    for (const QString& name : presets) {
        auto* tile = picker->findChild<QWidget*>(name);
        ASSERT_TRUE(tile);
        // The tile is mapped into the picker's coordinates, the same ones that cardRect() uses;
        // its own position would be relative to its direct parent.
        const QRect r(tile->mapTo(picker, QPoint(0, 0)), tile->size());
        EXPECT_GE(r.left() - inner.left(), 24) << name.toStdString();
        EXPECT_GE(inner.right() - r.right(), 24) << name.toStdString();
        EXPECT_GE(inner.bottom() - r.bottom(), 20) << name.toStdString();
    }

    // The chosen tile (the first preset) carries the white check on an accent disc; the others none.
    auto badge = [&](const QString& name) {
        // Counts accent and white pixels in the 22 by 22 square at the tile's upper right corner,
        // 484 pixels in all. Both loops include the last row and column, because right() and
        // bottom() of a QRect still lie inside it.
        QWidget* tile = picker->findChild<QWidget*>(name);
        const QImage img = tile->grab().toImage();
        const QRect corner(img.width() - 24, 2, 22, 22);
        int accent = 0, white = 0;
        for (int y = corner.top(); y <= corner.bottom(); ++y) {
            for (int x = corner.left(); x <= corner.right(); ++x) {
                const QColor c = img.pixelColor(x, y);
                accent += near(c, ThemeUtil::accentColor(), 30);
                white += c.red() > 200 && c.green() > 200 && c.blue() > 200;
            }
        }
        return std::pair{accent, white};
    };
    const auto chosen = badge(presets[0]);
    EXPECT_GT(chosen.first, 100);
    EXPECT_GT(chosen.second, 8);
    // A few accent-like pixels are allowed, since the cover's own picture may contain similar
    // colours. A disc would give more than 100.
    EXPECT_LT(badge(presets[1]).first, 10);

    // The close button closes the picker only.
    QTest::mouseClick(picker->findChild<QWidget*>("closeButton"), Qt::LeftButton);
    advance(300);
    ASSERT_TRUE(top());
    // The edit dialog is on top again, so closing the picker did not close the dialog that opened
    // it.
    EXPECT_EQ(top()->objectName(), "EditBookDialog");
}
