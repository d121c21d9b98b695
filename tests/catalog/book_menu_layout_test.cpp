/*
 * Checks how a book's volumes and chapters are flattened into one list of rows with stable ids and
 * offsets, and how a scroll position is worked out from that list. Small builders make the
 * records, which go into a layout, and the tests compare its row ids, geometry, clamping and
 * reveal offsets with worked numbers. The scroll state is tested beside it: it keeps a remembered
 * offset and at most one pending reveal request. A layout and a viewport height turn that request
 * into an offset, and a usable height also uses the request up.
 */
#include "pages/book/logics/book_menu_layout.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

// The title equals the id, so a check on either one identifies the record. An empty volumeId is
// the default for loose chapters.
ChapterEntity chapter(const char* id, const char* volumeId = "", qint64 type = 0) {
    ChapterEntity c;
    c.id = QString::fromUtf8(id);
    c.bookId = QStringLiteral("b1");
    c.volumeId = QString::fromUtf8(volumeId);
    c.title = QString::fromUtf8(id);
    c.type = type;
    return c;
}

// The expanded flag decides whether the volume's chapters get rows, so each test sets it
// explicitly.
VolumeEntity volume(const char* id, bool expanded, QList<ChapterEntity> chapters) {
    VolumeEntity v;
    v.id = QString::fromUtf8(id);
    v.bookId = QStringLiteral("b1");
    v.title = QString::fromUtf8(id);
    v.isExpanded = expanded;
    v.chapterList = std::move(chapters);
    return v;
}

BookEntity book(QList<VolumeEntity> volumes, QList<ChapterEntity> loose) {
    BookEntity b;
    b.id = QStringLiteral("b1");
    b.name = QStringLiteral("书");
    b.volumeList = std::move(volumes);
    b.chapterList = std::move(loose);
    return b;
}

// Each id carries its row kind as a prefix, so comparing this one list checks kind, record and
// order together.
QStringList ids(const BookMenuLayout& layout) {
    QStringList out;
    for (const BookMenuRow& r : layout.rows()) out << r.id();
    return out;
}

// v2 is collapsed, so neither its chapter c nor a create row appears. v3 is expanded but empty and
// still gets its create row.
TEST(BookMenuLayoutTest, ChapterTreeInBothOrders) {
    const BookEntity b = book({volume("v1", true, {chapter("a", "v1"), chapter("b", "v1")}),
                               volume("v2", false, {chapter("c", "v2")}),
                               volume("v3", true, {})},
                              {chapter("x"), chapter("y")});
    EXPECT_EQ(ids(BookMenuLayout::chapters(b, false)),
              (QStringList{"volume:v1", "chapter:a", "chapter:b", "create-chapter:v1", "volume:v2", "volume:v3",
                           "create-chapter:v3", "ungrouped-header", "chapter:x", "chapter:y", "create-chapter:"}));
    // Reversing turns round the volumes and the chapters inside each, and moves a create row to
    // the top of its chapters. Headers stay above their content, and the ungrouped part stays
    // last.
    EXPECT_EQ(ids(BookMenuLayout::chapters(b, true)),
              (QStringList{"volume:v3", "create-chapter:v3", "volume:v2", "volume:v1", "create-chapter:v1",
                           "chapter:b", "chapter:a", "ungrouped-header", "create-chapter:", "chapter:y",
                           "chapter:x"}));

    // Without volumes there is no header, in either order.
    const BookEntity flat = book({}, {chapter("x"), chapter("y")});
    EXPECT_EQ(ids(BookMenuLayout::chapters(flat, false)),
              (QStringList{"chapter:x", "chapter:y", "create-chapter:"}));
    EXPECT_EQ(ids(BookMenuLayout::chapters(flat, true)),
              (QStringList{"create-chapter:", "chapter:y", "chapter:x"}));
    // Even an empty book keeps one row, so a first chapter can be created from it.
    EXPECT_EQ(ids(BookMenuLayout::chapters(book({}, {}), false)), QStringList{"create-chapter:"});
}

TEST(BookMenuLayoutTest, RowsCarryTheirRecordsAndGeometry) {
    BookEntity b = book({volume("v1", true, {chapter("a", "v1")})}, {chapter("x")});
    const BookMenuLayout layout = BookMenuLayout::chapters(b, false);
    // volume:v1, chapter:a, create-chapter:v1, ungrouped-header, chapter:x, create-chapter:
    EXPECT_EQ(layout.offsets(), (QList<double>{0, 50, 100, 150, 172, 222}));
    // Rows are 50 high and the ungrouped header 22, so chapter:x starts at 150 + 22 = 172. The
    // last row starts at 222 and ends at 272.
    EXPECT_DOUBLE_EQ(layout.contentExtent(), 272);
    EXPECT_EQ(layout.indexOf("ungrouped-header"), 3);
    EXPECT_EQ(layout.indexOf("chapter:x"), 4);
    EXPECT_EQ(layout.indexOf("chapter:nope"), std::nullopt);

    EXPECT_EQ(layout.row(0).type(), BookMenuRowType::volume);
    EXPECT_EQ(layout.row(0).volume()->id.value(), "v1");
    EXPECT_EQ(layout.row(1).chapter()->id.value(), "a");
    EXPECT_EQ(layout.row(2).type(), BookMenuRowType::createChapter);
    EXPECT_EQ(layout.row(2).volume()->id.value(), "v1");
    EXPECT_EQ(layout.row(3).type(), BookMenuRowType::ungroupedHeader);
    EXPECT_EQ(layout.row(3).volume(), nullptr);
    // The create row for loose chapters has no volume, while row 2 carries v1. That is how the
    // target of a new chapter is told apart.
    EXPECT_EQ(layout.row(5).volume(), nullptr);

    // The rows hold their own copies: the book may reload under a view that still shows them.
    b.volumeList.clear();
    b.chapterList.clear();
    EXPECT_EQ(layout.row(1).chapter()->title.value(), "a");
    EXPECT_EQ(layout.row(4).chapter()->id.value(), "x");

    // Outlines keep the order they are given: the one with type 3 stays ahead of type 1. They use
    // the chapter prefix too, and get no create row, so the extent is 2 × 50.
    const BookMenuLayout outlines = BookMenuLayout::outlines({chapter("o2", "", 3), chapter("o1", "", 1)});
    EXPECT_EQ(ids(outlines), (QStringList{"chapter:o2", "chapter:o1"}));
    EXPECT_DOUBLE_EQ(outlines.contentExtent(), 100);
}

// 20 rows of 50: extent 1000.
BookMenuLayout twentyRows() {
    QList<ChapterEntity> items;
    // The ids run from chapter:0 to chapter:19 and row i starts at 50 × i. The temporary byte
    // array lives until the end of the statement, and chapter() copies its text before that.
    for (int i = 0; i < 20; ++i) items << chapter(QByteArray::number(i).constData());
    return BookMenuLayout::outlines(items);
}

TEST(BookMenuLayoutTest, ClampOffset) {
    const BookMenuLayout layout = twentyRows();
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::nan("");
    // With a viewport of 200 the largest offset is 1000 - 200 = 800. A viewport taller than the
    // content gives 0, and so does any height or offset that is not finite: an infinite offset
    // goes to the top, not to the end.
    struct Case {
        double offset, height, expected;
    } cases[] = {
        {100, 200, 100}, {-5, 200, 0}, {900, 200, 800}, {100, 0, 0},    {100, -1, 0},
        {100, inf, 0},   {100, nan, 0}, {nan, 200, 0},  {inf, 200, 0}, {300, 2000, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.offset << " / " << c.height);
        EXPECT_DOUBLE_EQ(layout.clampOffset(c.offset, c.height), c.expected);
    }
}

// A row that is wholly in view leaves the offset alone. Otherwise it is centred: chapter:6 covers
// 300 to 350 while the view ends at 300, so the result is 300 + 25 - 100 = 225. With alignTop the
// row's own start is used even if it is already visible.
TEST(BookMenuLayoutTest, RevealOffset) {
    const BookMenuLayout layout = twentyRows();
    struct Case {
        const char* what;
        bool alignTop;
        // Null and unknown differ: no id means the top of the list, while an id without a row
        // keeps the current offset, clamped.
        std::optional<QString> row;
        double current, height, expected;
    } cases[] = {
        {"null id is the top", false, std::nullopt, 400, 200, 0},
        {"unknown row keeps the clamped offset", false, QStringLiteral("chapter:zz"), 950, 200, 800},
        {"bad viewport keeps the offset clamp", false, QStringLiteral("chapter:3"), 400, 0, 0},
        {"wholly visible stays", false, QStringLiteral("chapter:3"), 100, 200, 100},
        {"row at the exact bottom edge stays", false, QStringLiteral("chapter:5"), 100, 200, 100},
        {"partly visible is centred", false, QStringLiteral("chapter:6"), 100, 200, 225},
        {"below is centred", false, QStringLiteral("chapter:10"), 0, 200, 425},
        {"centring near the end is clamped", false, QStringLiteral("chapter:19"), 0, 200, 800},
        {"centring near the top is clamped", false, QStringLiteral("chapter:1"), 500, 200, 0},
        {"alignTop on a visible row moves it up", true, QStringLiteral("chapter:3"), 100, 200, 150},
        {"alignTop at the end is clamped", true, QStringLiteral("chapter:18"), 0, 200, 800},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Clamping comes after the placement: chapter:19 would centre at 875 and gives 800,
        // chapter:1 would centre at -25 and gives 0.
        EXPECT_DOUBLE_EQ(layout.revealOffset(c.alignTop, c.row, c.current, c.height), c.expected);
    }
    // The header row is centred by its own height.
    const BookMenuLayout tree = BookMenuLayout::chapters(
        book({volume("v1", false, {})}, {chapter("x"), chapter("y"), chapter("z"), chapter("w")}), false);
    // volume:v1 0, header 50 (22 high), x 72, ...
    EXPECT_DOUBLE_EQ(tree.revealOffset(false, QStringLiteral("ungrouped-header"), 200, 100), 11);
}

TEST(BookMenuScrollStateTest, PendingConsumeCancel) {
    BookMenuScrollState state;
    EXPECT_EQ(state.pending(), nullptr);
    state.reveal(QStringLiteral("chapter:a"), true, true);
    const auto first = state.pending();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->rowId, "chapter:a");
    EXPECT_TRUE(first->alignTop);
    EXPECT_TRUE(first->animated);

    // A newer reveal replaces it; consuming the old one does nothing.
    state.reveal(QStringLiteral("chapter:b"));
    // consume() succeeds only for the request that is still pending, so a view that finishes an
    // old reveal late cannot remove a newer one.
    EXPECT_FALSE(state.consume(first));
    const auto second = state.pending();
    EXPECT_EQ(second->rowId, "chapter:b");
    // The options belong to one request: alignTop falls back to false and is not taken over from
    // the replaced one.
    EXPECT_FALSE(second->alignTop);
    EXPECT_TRUE(state.consume(second));
    EXPECT_EQ(state.pending(), nullptr);
    EXPECT_FALSE(state.consume(second));

    // A reveal without an id is still a request, to go to the top, and differs from having nothing
    // pending.
    state.reveal(std::nullopt);
    ASSERT_NE(state.pending(), nullptr);
    EXPECT_EQ(state.pending()->rowId, std::nullopt);
    state.cancel();
    EXPECT_EQ(state.pending(), nullptr);

    // A stale request drops itself when read, and stays dropped.
    bool current = true;
    int asked = 0;
    state.reveal(QStringLiteral("chapter:a"), false, false, [&] {
        ++asked;
        return current;
    });
    EXPECT_NE(state.pending(), nullptr);
    current = false;
    EXPECT_EQ(state.pending(), nullptr);
    current = true;
    EXPECT_EQ(state.pending(), nullptr);
    // Two reads asked the callback: the one that passed and the one that dropped the request. The
    // third found nothing to ask about, so turning current back to true cannot revive it.
    EXPECT_EQ(asked, 2);
}

TEST(BookMenuScrollStateTest, InitialOffset) {
    const BookMenuLayout layout = twentyRows();
    BookMenuScrollState state;
    state.offset = 950;
    EXPECT_DOUBLE_EQ(state.initialOffset(layout, 200), 800); // clamped remembered offset
    state.offset = 300;
    EXPECT_DOUBLE_EQ(state.initialOffset(layout, 200), 300);

    state.reveal(QStringLiteral("chapter:10"));
    EXPECT_DOUBLE_EQ(state.initialOffset(layout, 0), 0); // a bad viewport keeps the request
    EXPECT_NE(state.pending(), nullptr);
    // The request wins over the remembered 300: chapter:10 starts at 500, just below the view, and
    // is centred at 425. The read after it gives 300 again, so the remembered offset was not
    // overwritten.
    EXPECT_DOUBLE_EQ(state.initialOffset(layout, 200), 425);
    EXPECT_EQ(state.pending(), nullptr); // consumed
    EXPECT_DOUBLE_EQ(state.initialOffset(layout, 200), 300);

    state.reveal(QStringLiteral("chapter:7"), true);
    // chapter:7 covers 350 to 400 and is already visible from 300, so only alignTop moves the
    // offset here.
    EXPECT_DOUBLE_EQ(state.initialOffset(layout, 200), 350);

    state.reveal(QStringLiteral("chapter:10"), false, false, [] { return false; });
    // A stale request counts as none, so the remembered offset is used.
    EXPECT_DOUBLE_EQ(state.initialOffset(layout, 200), 300);
}

TEST(BookMenuScrollStateTest, ReplaceRowIdsKeepsOptions) {
    BookMenuScrollState state;
    int asked = 0;
    state.reveal(QStringLiteral("chapter:old"), true, true, [&] {
        ++asked;
        return true;
    });
    // A map that does not name the pending row leaves the request as it is.
    state.replaceRowIds({{QStringLiteral("chapter:other"), QStringLiteral("chapter:x")}});
    EXPECT_EQ(state.pending()->rowId, "chapter:old");

    state.replaceRowIds({{QStringLiteral("chapter:old"), QStringLiteral("chapter:new")}});
    const auto request = state.pending();
    EXPECT_EQ(request->rowId, "chapter:new");
    EXPECT_TRUE(request->alignTop);
    EXPECT_TRUE(request->animated);
    // pending() asks the callback as well, so the count is taken after the last read. The direct
    // call must then add exactly one, which shows that the renamed request kept the same callback.
    const int before = asked;
    ASSERT_TRUE(request->isCurrent);
    request->isCurrent();
    EXPECT_EQ(asked, before + 1);

    // A stale request is dropped rather than renamed.
    state.reveal(QStringLiteral("chapter:old"), false, false, [] { return false; });
    state.replaceRowIds({{QStringLiteral("chapter:old"), QStringLiteral("chapter:new")}});
    EXPECT_EQ(state.pending(), nullptr);
}

} // namespace
