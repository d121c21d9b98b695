// The bookshelf's loading, grid layout and writes on a real writing database.
#include "bookshelf_fixture.h"
#include "pages/bookshelf/logics/bookshelf_grid_layout.h"
#include "pages/bookshelf/logics/bookshelf_logic.h"
#include "pages/bookshelf/logics/edit_book_logic.h"
#include "utils/book_cover_util.h"
#include "utils/file_util.h"
#include "utils/image/image_compress_util.h"
#include "widget/image_crop_scale_dialog.h"

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QImageReader>

using tvlo::db::sqlArgs;
using tvlo::test::runSync;

namespace {

// Checks the shelf's rules in two layers: plain functions for grid measures and cover names, and
// calls that load, create, rename, move, dissolve, delete and edit on a database. The database
// tests seed rows through the fixture, run a coroutine to its end with runSync and mostly read the
// stored row back, so a returned entity alone does not count as a write. Several change a row with
// plain SQL between loading an entity and handing it back, which plays a sync landing while a
// dialog is open. Expected times follow the fixture's clock, which tests advance by hand.
QStringList itemIds(const QList<BookshelfItem>& items) {
    QStringList out;
    for (const auto& item : items) {
        out << std::visit([](const auto& v) { return v.id.value(); }, item);
    }
    return out;
}

// A new QImage has uninitialised pixels, so the fill is what gives the PNG a defined content.
QByteArray pngBytes(int w, int h) {
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return out;
}

} // namespace

// There is one more gap than there are columns, because both outer edges get one: at 940, 6 gaps
// of 55 take 330, and the remaining 610 over 5 columns gives 122.
TEST(BookshelfGridLayoutTest, ColumnsSpacingAndCardWidth) {
    struct Row {
        double width;
        int columns;
        double spacing;
        double card;
    };
    const Row rows[] = {{940, 5, 55, 122}, {1000, 6, 36, 124.667}, {1200, 7, 41, 124.571}};
    for (const auto& r : rows) {
        SCOPED_TRACE(r.width);
        const auto m = BookshelfGridLayout::compute(r.width);
        EXPECT_EQ(m.columns, r.columns);
        EXPECT_DOUBLE_EQ(m.spacing, r.spacing);
        // The table is rounded to three decimals: (1000 - 7 * 36) / 6 is 124.6666..., written as
        // 124.667.
        EXPECT_NEAR(m.cardWidth, r.card, 0.001);
        // Covers are 3:4, so a card 122 wide has a cover about 162.67 high.
        EXPECT_NEAR(m.coverHeight, m.cardWidth / 0.75, 1e-9);
    }
}

TEST(BookshelfGridLayoutTest, NarrowWidthsEndWithAtLeastOneColumn) {
    // Below 185 the first column count was 0; around 560 the spacing swung between 56 and 57 forever.
    for (double w : {0.0, 50.0, 120.0, 184.0, 200.0, 400.0, 560.0, 564.0}) {
        SCOPED_TRACE(w);
        const auto m = BookshelfGridLayout::compute(w);
        EXPECT_GE(m.columns, 1);
        EXPECT_GE(m.spacing, 0);
        EXPECT_GE(m.cardWidth, 0);
        // Cards and gaps together must fit the width. At width 0, with one column or more and no
        // negative measure, this forces card and spacing to zero; the 1e-6 only absorbs rounding.
        EXPECT_LE(m.columns * m.cardWidth + (m.columns + 1) * m.spacing, w + 1e-6);
    }
    const auto m = BookshelfGridLayout::compute(560);
    // Four gaps of 55 leave 340 of the 560, which three columns share.
    EXPECT_EQ(m.columns, 3);
    EXPECT_DOUBLE_EQ(m.spacing, 55); // the closest fit seen: 113.3 wide
}

// The empty subclass gives these tests their own suite name while keeping the fixture's set-up.
class BookshelfLogicTest : public BookshelfTest {};

TEST_F(BookshelfLogicTest, TopLevelMergesUngroupedAndOrphanedBooksWithGroupsBySort) {
    addGroup("g1", 2);
    addGroup("g2", 5);
    addGroup("gx", 9, 3);
    // The expunged group keeps its row, so inExpunged points at a group that exists but must not
    // be shown.
    exec("UPDATE book_group SET expunged=1 WHERE id='gx'");
    addBook("b1", "", 1);
    addBook("b3", "", 4);
    addBook("orphan", "missing", 3);
    addBook("inExpunged", "gx", 6);
    addBook("in1", "g1", 1);
    addBook("in2", "g1", 2);
    addBook("trashed", "", 7);
    runSync(BookshelfLogic::deleteBook("trashed"));

    const auto data = runSync(BookshelfLogic::load(ContentVisibilityScope(false)));
    // Books and groups share one sort sequence, 1 to 6 here. A book whose group is missing or
    // expunged comes up at the top level under its own sort, so inExpunged ends at 6; in1 and in2
    // stay inside g1, and the trashed book is left out.
    EXPECT_EQ(itemIds(data.items), (QStringList{"b1", "g1", "orphan", "b3", "g2", "inExpunged"}));
    ASSERT_EQ(data.groups.size(), 2);
    EXPECT_EQ(data.groups[0].bookList.size(), 2);
    // A group without books is still listed, with an empty list.
    EXPECT_TRUE(data.groups[1].bookList.isEmpty());
}

TEST_F(BookshelfLogicTest, HiddenItemsOnlyWithTheShowHiddenSetting) {
    addGroup("g1", 2);
    addGroup("hiddenGroup", 3);
    addBook("b1", "", 1);
    addBook("hiddenBook", "", 4);
    // This book's group exists but is hidden, so unlike an orphan it must not surface at the top
    // level.
    addBook("inHidden", "hiddenGroup", 1);
    hide("book", "hiddenBook");
    hide("book_group", "hiddenGroup");

    EXPECT_FALSE(BookshelfLogic::showHidden());
    auto data = runSync(BookshelfLogic::load(BookshelfLogic::scope()));
    EXPECT_EQ(itemIds(data.items), (QStringList{"b1", "g1"}));

    runSync(HiveUtil().setBool(QStringLiteral("contentVisibility.0.books"), true));
    EXPECT_TRUE(BookshelfLogic::showHidden());
    // The scope is asked for again, since it has to follow the setting that was just changed.
    data = runSync(BookshelfLogic::load(BookshelfLogic::scope()));
    EXPECT_EQ(itemIds(data.items), (QStringList{"b1", "g1", "hiddenGroup", "hiddenBook"}));
    // Index 0 of the variant is a book. The check comes first because std::get throws on the wrong
    // alternative.
    EXPECT_TRUE(data.items[3].index() == 0 && std::get<BookEntity>(data.items[3]).visibilityHidden);
    EXPECT_EQ(std::get<GroupEntity>(data.items[2]).bookList.size(), 1);
}

TEST_F(BookshelfLogicTest, GroupWritesOnlyTouchTheirColumns) {
    addGroup("g1", 4);
    addBook("b1", "", 7);
    addBook("inG", "g1", 20); // grouped books do not count for the top level
    const GroupEntity created = runSync(BookshelfLogic::createGroup(QStringLiteral("新组")));
    Json r = row("SELECT * FROM book_group WHERE id=?", sqlArgs(created.id.value().toStdString()));
    // The highest top-level value is b1's 7, so the group gets 8; counting inG would have given
    // 21.
    EXPECT_EQ(r["sort"], 8);
    EXPECT_EQ(r["dirty"], 1);
    EXPECT_EQ(r["name"], "新组");
    EXPECT_EQ(created.id.value().size(), 32);

    exec("UPDATE book_group SET dirty=0, usn=5 WHERE id='g1'");
    GroupEntity loaded = *runSync(groupMapper.findGroup("g1"));
    // Sync changes the sort after the rename dialog loaded the group: the rename keeps it.
    exec("UPDATE book_group SET sort=99 WHERE id='g1'");
    // An unchanged name reports 0 changed rows and leaves dirty at 0, so the group does not look
    // edited.
    EXPECT_EQ(runSync(BookshelfLogic::renameGroup(loaded, loaded.name.value())), 0);
    EXPECT_EQ(row("SELECT dirty FROM book_group WHERE id='g1'")["dirty"], 0);
    EXPECT_EQ(runSync(BookshelfLogic::renameGroup(loaded, QStringLiteral("改名"))), 1);
    r = row("SELECT * FROM book_group WHERE id='g1'");
    EXPECT_EQ(r["name"], "改名");
    // The entity passed in still carries sort 4, so 99 shows that the rename did not write the
    // whole entity back.
    EXPECT_EQ(r["sort"], 99);
    EXPECT_EQ(r["dirty"], 1);
}

TEST_F(BookshelfLogicTest, QuickActionsTakeTheirSortInsideTheirOwnTransaction) {
    addGroup("g1", 4);
    addBook("b1", "", 7);
    addBook("b2", "", 1);
    addBook("b3", "", 2);
    // Another write that takes the next top-level sort lands while each action runs: the
    // action's read and write must not be split by it.
    const std::string takeTopSort =
        "UPDATE book SET sort=(SELECT MAX(sort) FROM (SELECT sort FROM book_group UNION ALL "
        "SELECT sort FROM book WHERE groupId=''))+1 WHERE id='b2'";
    // A QCoro task starts running when it is called, so the action is already under way when the
    // next statement writes to the database.
    QCoro::Task<GroupEntity> creating = BookshelfLogic::createGroup(QStringLiteral("一"));
    exec(takeTopSort);
    const GroupEntity group = runSync(std::move(creating));
    EditBookInput input;
    input.name = QStringLiteral("新书");
    QCoro::Task<BookEntity> adding = EditBookLogic::create(input, "");
    exec(takeTopSort);
    const BookEntity book = runSync(std::move(adding));
    // Six rows sit at the top level: g1, b1, b2, b3 and the two new ones. The last two writes may
    // land in either order, since the later one reads the earlier one's value. Had both read the
    // same maximum, b2 and the new book would share a value and the count would be 5.
    EXPECT_EQ(count("SELECT COUNT(DISTINCT sort) FROM (SELECT sort FROM book_group UNION ALL "
                    "SELECT sort FROM book WHERE groupId='')"),
              6)
        << group.sort << " " << book.sort;
    // The returned entity must carry the sort that was really stored.
    EXPECT_EQ(row("SELECT sort FROM book_group WHERE id=?", sqlArgs(group.id.value().toStdString()))["sort"],
              group.sort);

    // g1 is empty, so the two moves take 1 and 2 in either order; a split read and write would
    // give both 1. The SQL needs COALESCE because MAX over no rows is NULL.
    QCoro::Task<qint64> moving = BookshelfLogic::moveBook("b3", "g1");
    exec("UPDATE book SET groupId='g1', sort=(SELECT COALESCE(MAX(sort), 0)+1 FROM book WHERE groupId='g1') "
         "WHERE id='b1'");
    const qint64 moved = runSync(std::move(moving));
    EXPECT_EQ(count("SELECT COUNT(DISTINCT sort) FROM book WHERE groupId='g1'"), 2) << moved;
}

TEST_F(BookshelfLogicTest, DissolveReturnsBooksAndRemovesOrExpungesTheGroup) {
    addGroup("local", 1);
    addGroup("synced", 2, 8);
    addBook("a", "local", 1);
    addBook("b", "synced", 1);
    ASSERT_TRUE(runSync(BookshelfLogic::dissolveGroup(*runSync(groupMapper.findGroup("local")))));
    ASSERT_TRUE(runSync(BookshelfLogic::dissolveGroup(*runSync(groupMapper.findGroup("synced")))));
    // The groups differ in addGroup's third argument: without it the row is deleted, with it the
    // row stays and is marked expunged.
    EXPECT_EQ(count("SELECT COUNT(*) FROM book_group WHERE id='local'"), 0);
    EXPECT_EQ(row("SELECT expunged FROM book_group WHERE id='synced'")["expunged"], 1);
    // Both books outlive their groups and return to the top level.
    EXPECT_EQ(count("SELECT COUNT(*) FROM book WHERE groupId=''"), 2);
}

TEST_F(BookshelfLogicTest, DissolvingAGroupSyncedSinceTheShelfLoadedLeavesATombstone) {
    addGroup("g1", 1);
    addBook("a", "g1", 1);
    const BookshelfData data = runSync(BookshelfLogic::load(BookshelfLogic::scope()));
    ASSERT_EQ(itemIds(data.items), QStringList{"g1"});
    // This copy keeps usn 0 while the stored row goes to 9. Whether to delete or expunge must
    // follow the stored row, not the copy.
    const GroupEntity shown = std::get<GroupEntity>(data.items[0]);
    ASSERT_EQ(shown.usn, 0);
    // A push acknowledged the group after the shelf loaded it.
    exec("UPDATE book_group SET usn=9, dirty=0 WHERE id='g1'");
    ASSERT_TRUE(runSync(BookshelfLogic::dissolveGroup(shown)));
    const Json r = row("SELECT expunged, dirty, usn FROM book_group WHERE id='g1'");
    ASSERT_FALSE(r.is_null()) << "a group the server knows must leave a tombstone";
    EXPECT_EQ(r["expunged"], 1);
    // The push had cleared dirty; dissolving sets it again, so the expunge is marked as a new
    // local change.
    EXPECT_EQ(r["dirty"], 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM book WHERE groupId=''"), 1);
}

TEST_F(BookshelfLogicTest, DeleteAndMoveBooks) {
    addGroup("g1", 1);
    addBook("b1", "g1", 3);
    addBook("b2", "", 2);
    addBook("b3", "g1", 12);
    clock.advance(5000);
    // Deleting takes the book out of its group but leaves its sort of 3. That is why b3 gets 4
    // below, where b2's 2 alone would have given 3.
    runSync(BookshelfLogic::deleteBook("b1"));
    Json r = row("SELECT * FROM book WHERE id='b1'");
    EXPECT_EQ(r["groupId"], "");
    EXPECT_EQ(r["deletedAt"], r["updatedAt"]);
    // The clock started at 1'700'000'000'000 and was advanced by 5000.
    EXPECT_EQ(r["deletedAt"], 1'700'000'005'000);

    // The trashed book still counts for the top level's highest sort.
    EXPECT_EQ(runSync(BookshelfLogic::moveBook("b3", "")), 4);
    // g1 is empty by now, with b1 in the trash and b3 moved out, so b2 gets 1. Before b3 left, its
    // 12 would have led to 13, so the order of the two moves matters.
    EXPECT_EQ(runSync(BookshelfLogic::moveBook("b2", "g1")), 1);
    r = row("SELECT * FROM book WHERE id='b2'");
    EXPECT_EQ(r["groupId"], "g1");
    EXPECT_EQ(r["sort"], 1);
    EXPECT_EQ(r["dirty"], 1);
}

TEST(BookCoverUtilTest, PresetsPalettesAndTitles) {
    EXPECT_EQ(BookCoverUtil::resolvePreset(""), "book_cover_01");
    // An unknown preset name falls back to the first preset just as an empty one does.
    EXPECT_EQ(BookCoverUtil::resolvePreset("x"), "book_cover_01");
    EXPECT_EQ(BookCoverUtil::resolvePreset("book_cover_10"), "book_cover_10");
    EXPECT_EQ(BookCoverUtil::assetPath("book_cover_07"), "assets/images/book/book_cover_07.png");
    // fromRgba reads the number as AARRGGBB, so the leading FF is full opacity.
    EXPECT_EQ(BookCoverUtil::textPalette("book_cover_04").color, QColor::fromRgba(0xFFF3EBDD));
    EXPECT_EQ(BookCoverUtil::textPalette("book_cover_04").shadows.size(), 2u);
    EXPECT_EQ(BookCoverUtil::textPalette("nope").color, QColor::fromRgba(0xFF282834));
    EXPECT_EQ(BookCoverUtil::cardTitle("一二三四五六七八九十"), "一二三四五六七八九十");
    // Ten characters fit unchanged; with an eleventh, the first ten are kept and a ~ takes its
    // place.
    EXPECT_EQ(BookCoverUtil::cardTitle("一二三四五六七八九十壹"), "一二三四五六七八九十~");
    for (const auto& preset : BookCoverUtil::presets()) {
        SCOPED_TRACE(preset.toStdString());
        // A preset whose picture is missing or cannot be decoded gives a null image.
        EXPECT_FALSE(QImage(BookCoverUtil::resourcePath(preset)).isNull());
    }
}

class EditBookLogicTest : public BookshelfTest {};

TEST_F(EditBookLogicTest, NameRules) {
    EditBookInput input;
    EXPECT_THROW(runSync(EditBookLogic::create(input, "")), EditBookInputError);
    input.name = QStringLiteral("   ");
    // Create takes a name of spaces and stores it untrimmed, while update refuses the same name:
    // the two have separate rules.
    const BookEntity spaces = runSync(EditBookLogic::create(input, ""));
    EXPECT_EQ(row("SELECT name FROM book WHERE id=?", sqlArgs(spaces.id.value().toStdString()))["name"],
              "   ");
    try {
        runSync(EditBookLogic::update(spaces, input));
        ADD_FAILURE() << "a name of spaces was accepted on edit";
    } catch (const EditBookInputError& e) {
        // The try block lets the test compare the message, which EXPECT_THROW cannot do.
        EXPECT_STREQ(e.what(), "书籍名称不能为空");
    }
}

TEST_F(EditBookLogicTest, CreateTakesTopLevelSortAlsoInsideAGroup) {
    addGroup("g1", 6);
    addBook("b1", "", 2);
    addBook("inG", "g1", 40);
    EditBookInput input;
    input.name = QStringLiteral("新书");
    input.author = QStringLiteral("某人");
    input.selectedPreset = QStringLiteral("bogus");
    const BookEntity book = runSync(EditBookLogic::create(input, "g1"));
    const Json r = row("SELECT * FROM book WHERE id=?", sqlArgs(book.id.value().toStdString()));
    EXPECT_EQ(r["groupId"], "g1");
    // One above g1's own 6 at the top level; the 40 inside g1 plays no part, although the book is
    // placed there.
    EXPECT_EQ(r["sort"], 7);
    EXPECT_EQ(r["coverPreset"], "book_cover_01");
    EXPECT_EQ(r["cover"], "");
    EXPECT_EQ(r["dirty"], 1);
}

TEST_F(EditBookLogicTest, UpdateWritesOnlyChangedColumns) {
    addBook("b1", "", 3);
    exec("UPDATE book SET dirty=0, coverPreset='book_cover_02', tag='简介' WHERE id='b1'");
    const BookEntity loaded = *runSync(bookMapper.findBook("b1"));
    // A sync moves the book while the dialog is open.
    exec("UPDATE book SET sort=50, groupId='g9' WHERE id='b1'");

    EditBookInput same;
    same.name = loaded.name.value();
    same.author = loaded.author;
    same.tag = loaded.tag;
    same.selectedPreset = loaded.coverPreset;
    // The clock moves before the unchanged save, so an unwanted write would show up as a later
    // updatedAt.
    clock.advance(1000);
    runSync(EditBookLogic::update(loaded, same));
    Json r = row("SELECT * FROM book WHERE id='b1'");
    EXPECT_EQ(r["dirty"], 0);
    EXPECT_EQ(r["updatedAt"], 1'700'000'000'000);

    EditBookInput changed = same;
    // The surrounding spaces are trimmed on update, both in the row and in the returned entity.
    changed.name = QStringLiteral("  新名字 ");
    const BookEntity saved = runSync(EditBookLogic::update(loaded, changed));
    r = row("SELECT * FROM book WHERE id='b1'");
    EXPECT_EQ(r["name"], "新名字");
    // The loaded entity still has sort 3 and no group, so 50 and g9 show that the save left
    // unedited columns alone.
    EXPECT_EQ(r["sort"], 50);
    EXPECT_EQ(r["groupId"], "g9");
    EXPECT_EQ(r["dirty"], 1);
    EXPECT_EQ(r["updatedAt"], 1'700'000'001'000);
    EXPECT_EQ(saved.name.value(), "新名字");
}

TEST_F(EditBookLogicTest, AnUpdateThatChangedNoRowIsNotReportedAsSaved) {
    addBook("b1", "", 3);
    const BookEntity loaded = *runSync(bookMapper.findBook("b1"));
    exec("DELETE FROM book WHERE id='b1'"); // removed by a sync while the dialog was open
    EditBookInput changed;
    changed.name = QStringLiteral("新名字");
    try {
        runSync(EditBookLogic::update(loaded, changed));
        ADD_FAILURE() << "reported as saved";
    } catch (const EditBookInputError& e) {
        EXPECT_STREQ(e.what(), "书籍已不存在，保存失败");
    }
    // The failed update must not bring the deleted book back either.
    EXPECT_EQ(count("SELECT COUNT(*) FROM book"), 0);
}

TEST_F(EditBookLogicTest, PickedImageIsStoredAsJpegUnderImages) {
    // The bytes the crop dialog hands back for a 400 x 300 picture.
    const QImage picture = ImageCropScaleDialog::decode(pngBytes(400, 300));
    ImageCropScaleState crop;
    crop.setImagePixels(picture.size());
    // Follows the path of a picked picture: decode, crop to the cover ratio, encode as PNG,
    // compress to JPEG. A failed compression becomes an empty array, which the assertion below
    // catches.
    const QByteArray jpeg =
        runSync(ImageCompressUtil::tryCompressJpgInQueue(ImageCropScaleDialog::encodePng(
                    ImageCropScaleDialog::renderCrop(picture, crop, EditBookLogic::coverCropRatio))))
            .value_or(QByteArray());
    ASSERT_FALSE(jpeg.isEmpty());
    EditBookInput input;
    input.name = QStringLiteral("图书");
    input.pickedImage = jpeg;
    input.presetMode = false;
    const BookEntity book = runSync(EditBookLogic::create(input, ""));
    // The file name holds the time in milliseconds, which the fixture's clock makes predictable.
    const QString expected = QStringLiteral("tvlo_images/cover_%1.jpg").arg(clock.nowMs());
    EXPECT_EQ(book.cover, expected);
    EXPECT_EQ(book.coverPreset, "");
    const auto file = BookCoverUtil::imageFile(book.cover);
    ASSERT_TRUE(file.has_value());
    QImageReader reader(*file);
    EXPECT_EQ(reader.format(), "jpeg");
    const QSize size = reader.size();
    // Width and height are whole pixels, so the ratio only comes near 0.74.
    EXPECT_NEAR(static_cast<double>(size.width()) / size.height(), 0.74, 0.01);

    // Back to a preset: the cover path is emptied.
    EditBookInput preset;
    preset.name = book.name.value();
    preset.selectedPreset = QStringLiteral("book_cover_05");
    runSync(EditBookLogic::update(book, preset));
    const Json r =
        row("SELECT cover, coverPreset FROM book WHERE id=?", sqlArgs(book.id.value().toStdString()));
    EXPECT_EQ(r["cover"], "");
    EXPECT_EQ(r["coverPreset"], "book_cover_05");
}

TEST_F(EditBookLogicTest, CoverPathsOutsideTheImageFolderAreNotFollowed) {
    const QString base = FileUtil::baseDirectory();
    QDir().mkpath(base + "/tvlo_images");
    QDir().mkpath(base + "/tvlo_db");
    // Opening for writing creates an empty file, and the temporary closes it at the end of the
    // statement. secret.jpg must exist, so that its refusal comes from where it lies and not from
    // its absence.
    QFile(base + "/tvlo_images/ok.jpg").open(QIODevice::WriteOnly);
    QFile(base + "/secret.jpg").open(QIODevice::WriteOnly);
    EXPECT_TRUE(BookCoverUtil::imageFile("tvlo_images/ok.jpg").has_value());
    // Covers leaving the folder with either slash, a file beside it, absolute paths, URLs, an
    // absent file inside the folder and the empty path.
    for (const char* bad : {"tvlo_images/../secret.jpg", "secret.jpg", "/etc/passwd", "file:///etc/passwd",
                            "tvlo_images/..\\secret.jpg", "tvlo_images/missing.jpg", "https://x/y.jpg", ""}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(BookCoverUtil::imageFile(QString::fromUtf8(bad)).has_value());
    }
}
