// Comment bodies: the emoji catalog and its code lookups, picture sizes and decode sizes, the
// line breaks around stickers, and the content view with mentions, stickers, the line limit
// and the pictures under the text.
#include "circle_fixture.h"
#include "images/solid_png.h"
#include "support/hostile_shapes.h"

#include "pages/circle/comments/circle_comment_content.h"
#include "pages/circle/comments/circle_comment_images.h"
#include "services/community/circle_comment_emoji_catalog.h"
#include "services/community/circle_comment_image_sizing.h"
#include "utils/image/image_cache_util.h"
#include "widget/cached_image.h"

#include <QClipboard>
#include <QDir>
#include <QGuiApplication>
#include <QTextCursor>
#include <QThreadPool>

namespace {

// Leaving out code or userId keeps that field empty rather than zero or blank, which lets a test
// build a text part that carries nothing but its type and text.
CircleCommentPartEntity part(const char* type, std::optional<QString> text, std::optional<QString> code = {},
                             std::optional<qint64> userId = {}) {
    CircleCommentPartEntity p;
    p.type = QString::fromLatin1(type);
    p.text = std::move(text);
    p.code = std::move(code);
    p.userId = userId;
    return p;
}

// The code has to exist in the catalog: the lookup returns a null pointer for an unknown code, and
// the result is dereferenced here to fetch the token. The default is a code from a sticker pack,
// so it takes a line of its own in the display tests below.
CircleCommentPartEntity sticker(const char* code = "writer_dog/please_vote") {
    return part("emoji", CircleCommentEmojiCatalog::_byCode(QString::fromLatin1(code))->token(),
                QString::fromLatin1(code));
}

// Flattens parts into strings that are easy to compare. An emoji part becomes its code in angle
// brackets, so a picture can't be mistaken for text, while inserted line breaks show up as
// separate "\n" entries.
QStringList texts(const QList<CircleCommentPartEntity>& parts) {
    QStringList out;
    for (const auto& p : parts) {
        out << (p.type == QStringLiteral("emoji")
                    ? QStringLiteral("<") + p.code.value_or(QString()) + QStringLiteral(">")
                    : p.text.value_or(QString()));
    }
    return out;
}

// "rawParts" sets the rich content as given, past the record's checks, for parts that only a
// hand-made record holds (a mention without text or user id).
CircleCommentEntity comment(const Json& json) {
    CircleCommentEntity c = CircleCommentEntity::fromJson(json);
    // The override runs after the normal parse, so the plain content, id and other fields still
    // come from the record itself. Only the rich content is swapped for the raw list.
    if (json.contains("rawParts")) {
        c.richContent =
            CircleCommentRichContentEntity::fromJson(Json{{"version", 1}, {"parts", json["rawParts"]}});
    }
    return c;
}

} // namespace

// Pins the shape of the catalog: 32 basic emoji plus two sticker packs of 24 give 80 entries. The
// lookup by token must also hold 80, because two entries sharing a token would collapse into one
// key and make the text ambiguous.
TEST(CircleCommentEmojiCatalog, PacksTokensAndCodes) {
    const auto& packs = CircleCommentEmojiCatalog::packs();
    ASSERT_EQ(packs.size(), 3);
    EXPECT_EQ(packs[0].id, "basic");
    EXPECT_EQ(packs[1].id, "writer_dog");
    EXPECT_EQ(packs[2].id, "editor_cat");
    EXPECT_EQ(packs[0].emojis.size(), 32);
    EXPECT_EQ(packs[1].emojis.size(), 24);
    EXPECT_EQ(packs[2].emojis.size(), 24);
    EXPECT_FALSE(packs[0].hasStickers());
    EXPECT_TRUE(packs[2].hasStickers());
    EXPECT_EQ(CircleCommentEmojiCatalog::all().size(), 80);
    EXPECT_EQ(CircleCommentEmojiCatalog::byToken().size(), 80) << "every token is distinct";

    const CircleCommentEmoji& smile = packs[0].emojis[0];
    EXPECT_EQ(smile.token(), QStringLiteral("[基础表情\u00B7微笑]"));
    EXPECT_EQ(smile.code(), "basic/smile");
    EXPECT_EQ(smile.assetPath, "assets/comment-emojis/basic/smile.svg");
    EXPECT_EQ(packs[0].emojis.last().id, "writing");
    EXPECT_EQ(packs[1].emojis[0].assetPath, "assets/comment-emojis/writer_dog/royalty_pending.webp");
    EXPECT_EQ(packs[2].emojis.last().name, "大大们加油");
    EXPECT_EQ(toString(smile.format), "CircleCommentEmojiFormat.svg");
    EXPECT_EQ(toString(packs[1].emojis[0].presentation), "CircleCommentEmojiPresentation.sticker");

    // The search text starts with two plain letters, so the first token begins at index 2. Two
    // tokens stand side by side, and the match must stop at the first closing bracket, or the
    // captured text would not resolve to a single code.
    const QRegularExpressionMatch m =
        CircleCommentEmojiCatalog::tokenPattern().match(QStringLiteral("hi[码字汪·求月票][基础表情·微笑]"));
    ASSERT_TRUE(m.hasMatch());
    EXPECT_EQ(m.capturedStart(), 2);
    EXPECT_EQ(CircleCommentEmojiCatalog::byTokenText(m.captured())->code(), "writer_dog/please_vote");
    // The separator inside a token is the middle dot U+00B7. The same words joined by an ASCII
    // full stop are ordinary text and must not turn into a picture.
    EXPECT_FALSE(
        CircleCommentEmojiCatalog::tokenPattern().match(QStringLiteral("[基础表情.微笑]")).hasMatch());
    EXPECT_EQ(CircleCommentEmojiCatalog::_byCode("basic/nothing"), nullptr);

    // Every asset ships and loads.
    for (const CircleCommentEmoji& emoji : CircleCommentEmojiCatalog::all()) {
        EXPECT_TRUE(CircleCommentEmojiImage::assetLoads(emoji)) << emoji.assetPath.toStdString();
    }
}

// The list of codes comes in as loose JSON, so a bad shape must give fewer codes rather than an
// error. In the third row the code from another pack, the unknown code, the number and the null
// are all skipped, while "basic/cry" at the end of the same list survives.
TEST(CircleCommentEmojiCatalog, SupportedCodesReadOnlyWellFormedEntries) {
    struct Row {
        const char* name;
        Json packs;
        QStringList codes;
    };
    const QList<Row> rows = {
        {"not a list", Json{{"id", "basic"}}, {}},
        {"entries without a string id or a list of codes",
         Json::parse(R"([{"id":1,"codes":["basic/smile"]},
            {"id":"basic","codes":"basic/smile"}, "basic/smile"])"),
         {}},
        {"a sticker listed under basic, unknown codes and other types",
         Json::parse(R"([{"id":"basic","codes":["writer_dog/buyout","basic/nope",3,null,"basic/cry"]}])"),
         {"basic/cry"}},
        {"duplicates once, order of first appearance",
         Json::parse(R"([{"id":"editor_cat","codes":["editor_cat/featured"]},
            {"id":"basic","codes":["basic/ok","basic/smile","basic/ok"]},
            {"id":"editor_cat","codes":["editor_cat/featured"]}])"),
         {"editor_cat/featured", "basic/ok", "basic/smile"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(CircleCommentEmojiCatalog::supportedCodes(row.packs), row.codes);
    }
}

// The input order is mixed on purpose: it names editor_cat first and "writing" before "smile". The
// result follows the catalog for both packs and emoji, and writer_dog, which has no code in the
// input, is left out instead of appearing as an empty pack.
TEST(CircleCommentEmojiCatalog, AvailablePacksKeepCatalogOrderAndDropEmptyPacks) {
    const auto packs = CircleCommentEmojiCatalog::availablePacks(
        {"editor_cat/keep_writing", "basic/writing", "basic/smile", "editor_cat/update_now"});
    ASSERT_EQ(packs.size(), 2);
    EXPECT_EQ(packs[0].id, "basic");
    EXPECT_EQ(packs[0].name, "基础表情");
    ASSERT_EQ(packs[0].emojis.size(), 2);
    EXPECT_EQ(packs[0].emojis[0].id, "smile") << "catalog order, not the order given";
    EXPECT_EQ(packs[0].emojis[1].id, "writing");
    EXPECT_EQ(packs[1].id, "editor_cat");
    EXPECT_EQ(packs[1].emojis[0].id, "update_now");
    EXPECT_TRUE(CircleCommentEmojiCatalog::availablePacks({}).isEmpty());
}

TEST(CircleCommentImageSizing, DecodeSizes) {
    // Width and height are the picture's own pixels and may be unknown. The display value is the
    // side of a square box in logical pixels, which the ratio turns into device pixels; cover
    // means the box is filled and the excess cropped.
    struct Row {
        const char* name;
        std::optional<qint64> width, height;
        double display;
        bool cover;
        double ratio;
        QSize expected;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Row two traced: the box is 112 × 2 = 224 pixels, and covering it scales 1000×30000 to
    // 224×6720. The height passes the 4096 cap, so both sides shrink by 4096/6720, giving
    // 136×4096. In row four 260 × 4 = 1040, and 1040² is 1,081,600 pixels, above an area cap of
    // about 1024², so the sides come down to 1023.
    const QList<Row> rows = {
        {"4000² in a 112 cell at 2", 4000, 4000, 112, true, 2, {224, 224}},
        {"1000×30000: the side cap", 1000, 30000, 112, true, 2, {136, 4096}},
        {"never above its own size", 100, 3000, 112, true, 2, {100, 3000}},
        {"no size at 260, ratio 4: the area cap", std::nullopt, std::nullopt, 260, false, 4, {1023, 1023}},
        {"20000² at 260, ratio 2", 20000, 20000, 260, false, 2, {520, 520}},
        {"50×50 at ratio 1", 50, 50, 260, false, 1, {50, 50}},
        {"50×50 at ratio 3", 50, 50, 260, false, 3, {50, 50}},
        {"zero and negative sizes count as none", 0, -5, 100, false, 1, {100, 100}},
        {"a ratio that is not a number counts as 1", std::nullopt, std::nullopt, 100, false, nan, {100, 100}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const CircleCommentImageSizing sizing{row.width, row.height};
        EXPECT_EQ(sizing.decodeSize(QSizeF(row.display, row.display), row.cover, row.ratio), row.expected);
    }
    // An endless box must still end in a finite decode. Here the height of 10 doesn't shape the
    // result: both sides start at 4096, and the area cap then brings 4096² down to 1024².
    const QSize infinite =
        CircleCommentImageSizing{}.decodeSize(QSizeF(std::numeric_limits<double>::infinity(), 10), false, 1);
    EXPECT_EQ(infinite, QSize(1024, 1024)) << "4096² then the area cap";
}

// Covers the three pure layout calculations: the box of a lone picture, the cells of a grid, and
// the width either of them may use. Unknown or infinite widths fall back to 352, the full width of
// three columns, and a negative width becomes 0.
TEST(CircleCommentImageSizing, SingleAndGridLayouts) {
    struct Single {
        const char* name;
        std::optional<qint64> width, height;
        double available;
        QSizeF size;
        bool cover;
    };
    // A lone picture is fitted into a box of at most 260. 1000×500 becomes 260×130, while 1000×100
    // would be 26 high and is raised to 40. A very tall picture gets a fixed 180×260 box with
    // cover set, so it is cropped instead of being squeezed into a thin strip.
    const QList<Single> singles = {
        {"1000×500 in 400", 1000, 500, 400, {260, 130}, false},
        {"1000×100: the minimum height", 1000, 100, 400, {260, 40}, false},
        {"100×1000: long, from the top", 100, 1000, 400, {180, 260}, true},
        {"no size in 200: a square", std::nullopt, std::nullopt, 200, {200, 200}, false},
        {"50×50 grows to the box", 50, 50, 400, {260, 260}, false},
        {"negative size: a square, not long", -4, 1000, 200, {200, 200}, false},
    };
    for (const Single& row : singles) {
        SCOPED_TRACE(row.name);
        const auto single = CircleCommentImageLayout::single({row.width, row.height}, row.available);
        EXPECT_EQ(single.size, row.size);
        EXPECT_EQ(single.cover, row.cover);
    }
    struct GridRow {
        int count;
        double available;
        int columns;
        double width, cell;
    };
    // Cells are at most 112 with gaps of 8, so three columns take 3 × 112 + 2 × 8 = 352 and two
    // take 232. Four pictures use two columns, not three. In a width of 100 two cells shrink to
    // (100 − 8) / 2 = 46, and at 40 the grid drops to a single column.
    const QList<GridRow> grids = {
        {5, 400, 3, 352, 112}, {4, 400, 2, 232, 112}, {2, 100, 2, 100, 46},
        {3, 40, 1, 40, 40},    {9, 352, 3, 352, 112},
    };
    for (const GridRow& row : grids) {
        SCOPED_TRACE(row.count);
        const auto grid = CircleCommentImageLayout::grid(row.count, row.available);
        EXPECT_EQ(grid.columns, row.columns);
        EXPECT_DOUBLE_EQ(grid.width, row.width);
        EXPECT_DOUBLE_EQ(grid.cell, row.cell);
    }
    EXPECT_EQ(CircleCommentImageLayout::availableWidth(std::nullopt), 352);
    EXPECT_EQ(CircleCommentImageLayout::availableWidth(std::numeric_limits<double>::infinity()), 352);
    EXPECT_EQ(CircleCommentImageLayout::availableWidth(-3), 0);
}

// Breaks are added as parts of their own between a sticker and its neighbours, and the given text
// is left unchanged. The leading flag says that something, such as a reply prefix, already stands
// before the first part, so even a sticker at the start needs a break. Between two stickers one
// break is enough.
TEST(CircleCommentDisplayParts, StickersStandOnLinesOfTheirOwn) {
    struct Row {
        const char* name;
        QList<CircleCommentPartEntity> parts;
        bool leading;
        QStringList expected;
    };
    const QList<Row> rows = {
        {"a sticker alone starts at the top", {sticker()}, false, {"<writer_dog/please_vote>"}},
        {"after a reply prefix it moves to the next line",
         {sticker()},
         true,
         {"\n", "<writer_dog/please_vote>"}},
        {"text, sticker, text",
         {part("text", "a"), sticker(), part("text", "b")},
         false,
         {"a", "\n", "<writer_dog/please_vote>", "\n", "b"}},
        {"breaks already there are not doubled",
         {part("text", "a\n"), sticker(), part("text", "\nb")},
         false,
         {"a\n", "<writer_dog/please_vote>", "\nb"}},
        {"two stickers: two lines",
         {sticker(), sticker("editor_cat/featured")},
         false,
         {"<writer_dog/please_vote>", "\n", "<editor_cat/featured>"}},
        {"inline emoji and unknown codes stay in the line",
         {part("text", "a"), part("emoji", "[基础表情·微笑]", "basic/smile"), part("emoji", "[x]", "x/y")},
         false,
         {"a", "<basic/smile>", "<x/y>"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(texts(circleCommentDisplayParts(row.parts, row.leading)), row.expected);
    }
}

// The lists record what the callbacks report: taps holds the user ids of clicked mentions, while
// opened and prefix hold what the picture opener was given. The test framework builds a new
// fixture for each test, so they start empty.
class CircleCommentContentTest : public CircleTest {
protected:
    // Builds a view in the fixture's window and brings it to a laid-out state before returning it.
    // The width matters for results as well as looks, since it bounds wrapping and sticker size.
    CircleCommentContent* show(const Json& json, bool showReplyTarget = false,
                               std::optional<int> maxLines = {}, int width = 320) {
        auto* view = new CircleCommentContent(
            comment(json), CircleCommentTextStyle{}, [this](qint64 id) { taps << id; }, showReplyTarget,
            maxLines, window.get());
        view->resize(width, 400);
        view->show();
        // The inner text view is given the width directly and pending events are then run, so
        // picture sizes and click positions are measured at the requested width.
        view->textView()->resize(width, view->textView()->height());
        QCoreApplication::processEvents();
        return view;
    }
    static Json rich(Json parts) { return Json{{"version", 1}, {"parts", std::move(parts)}}; }
    QList<qint64> taps;
    QList<int> opened;
    QString prefix;
};

TEST_F(CircleCommentContentTest, RendersPartsAsTextMentionsAndPictures) {
    // U+FFFC is the character Qt text documents use for an embedded object, so each picture in the
    // text shows up as one of these in the plain text.
    const QString obj(QChar(0xFFFC));
    struct Row {
        const char* name;
        Json json;
        bool showReplyTarget;
        QString text;
        int pictures;
    };
    // In the second row a known inline code becomes a picture, and an unknown one keeps its own
    // text. With no text at all, an unknown emoji reads "[表情]" and a mention reads "@用户". The two
    // reply rows differ only in parentId: 8 against a rootId of 5 is a reply to a reply and gets
    // the "@阿青 " prefix, while 5 against 5 is a direct reply and gets none.
    const QList<Row> rows = {
        {"plain content is never markup", {{"id", 1}, {"content", "<b>粗</b>"}}, false, "<b>粗</b>", 0},
        {"mentions, inline emoji and unknown codes",
         {{"id", 2},
          {"content", "x"},
          {"rawParts",
           (Json::parse(R"([{"type":"mention","text":"@小明","userId":9},{"type":"text","text":" 好"},
              {"type":"emoji","text":"[基础表情·微笑]","code":"basic/smile"},{"type":"emoji","text":"[旧·表情]","code":"old/x"},
              {"type":"emoji","code":"old/y"},{"type":"mention","text":"@零","userId":0},{"type":"mention","userId":4}])"))}},
         false,
         QStringLiteral("@小明 好") + obj + QStringLiteral("[旧·表情][表情]@零@用户"),
         1},
        {"a sticker after text gets its own line",
         {{"id", 3},
          {"richContent",
           rich(Json::parse(
               R"([{"type":"text","text":"看"},{"type":"emoji","text":"t","code":"writer_dog/buyout"},{"type":"text","text":"完"}])"))}},
         false,
         QStringLiteral("看\n") + obj + QStringLiteral("\n完"),
         1},
        {"a reply to a reply starts with its target",
         {{"id", 4},
          {"parentId", 8},
          {"rootId", 5},
          {"replyToUser", {{"id", 6}, {"nick", "阿青"}}},
          {"content", "对"}},
         true,
         "@阿青 对",
         0},
        {"a reply to the root comment has no prefix",
         {{"id", 4},
          {"parentId", 5},
          {"rootId", 5},
          {"replyToUser", {{"id", 6}, {"nick", "阿青"}}},
          {"content", "对"}},
         true,
         "对",
         0},
        {"deleted", {{"id", 5}, {"deleted", true}, {"content", "原文"}}, false, "评论已删除", 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        CircleCommentContent* view = show(row.json, row.showReplyTarget);
        EXPECT_EQ(view->plainText(), row.text);
        EXPECT_EQ(view->pictureSizes().size(), row.pictures);
        delete view;
    }
}

// Checks clicks, picture sizes and copying on one comment whose parts run mention, inline emoji,
// sticker, mention. The sticker pushes the second mention onto a line below it, which is why the
// two clicks aim at opposite ends of the document.
TEST_F(CircleCommentContentTest, MentionTapsOpenTheMemberAndStickersKeepTheirSide) {
    CircleCommentContent* view = show(
        {{"id", 2},
         {"content", "全文 @小明"},
         {"rawParts",
          (Json::parse(
              R"([{"type":"mention","text":"@小明","userId":9},{"type":"emoji","text":"t","code":"basic/smile"},
             {"type":"emoji","text":"t","code":"editor_cat/featured"},{"type":"mention","userId":12}])"))}});
    ASSERT_EQ(view->pictureSizes().size(), 2);
    EXPECT_EQ(view->pictureSizes()[0], QSizeF(21, 21)) << "inline: 1.5 × the 14 px text";
    EXPECT_EQ(view->pictureSizes()[1], QSizeF(120, 120)) << "sticker: at most 120";
    CircleCommentTextView* text = view->textView();
    ASSERT_NE(text, nullptr);
    // A click on the first characters (the mention) and on the last line (the "@用户" mention).
    QTest::mouseClick(text->viewport(), Qt::LeftButton, Qt::NoModifier, QPoint(6, 10));
    QTextCursor last(text->document());
    last.movePosition(QTextCursor::End);
    // The last mention reads "@用户", so two steps back from the end puts the cursor just after the
    // "@". The click lands two pixels to the right of it, inside the mention and not on its edge.
    last.movePosition(QTextCursor::Left, QTextCursor::MoveAnchor, 2);
    QTest::mouseClick(text->viewport(), Qt::LeftButton, Qt::NoModifier,
                      text->cursorRect(last).center() + QPoint(2, 0));
    EXPECT_EQ(taps, (QList<qint64>{9, 12}));
    EXPECT_TRUE(text->hasPictures);
    EXPECT_TRUE(text->menuLabels().contains("复制完整评论"));
    // The copy takes the comment's plain content, which here differs from the parts on screen, so
    // the assertion shows which of the two ends up on the clipboard.
    text->copyFullComment();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "全文 @小明");

    CircleCommentContent* narrow = show(
        {{"id", 3},
         {"richContent", rich(Json::parse(R"([{"type":"emoji","text":"t","code":"editor_cat/featured"}])"))}},
        false, {}, 90);
    EXPECT_EQ(narrow->pictureSizes().value(0), QSizeF(90, 90)) << "a sticker never exceeds the width";
}

// Five lines against a limit of four must collapse, with an ellipsis and without the fifth line.
// Selection is off while text is cut and returns once it is expanded. The limit is inclusive: the
// four-line comment at the end has no toggle and can be selected straight away.
TEST_F(CircleCommentContentTest, LineLimitCollapsesAndExpands) {
    CircleCommentContent* view = show({{"id", 1}, {"content", "一\n二\n三\n四\n五"}}, false, 4);
    EXPECT_TRUE(view->overflows());
    EXPECT_FALSE(view->isSelectable());
    EXPECT_TRUE(view->plainText().endsWith(QStringLiteral("…")));
    EXPECT_FALSE(view->plainText().contains(QStringLiteral("五")));
    ASSERT_TRUE(view->toggle()->isVisibleTo(view));
    EXPECT_EQ(view->toggle()->text(), "展开");
    QTest::mouseClick(view->toggle(), Qt::LeftButton);
    EXPECT_TRUE(view->isExpanded());
    EXPECT_EQ(view->plainText(), "一\n二\n三\n四\n五");
    EXPECT_TRUE(view->isSelectable());
    EXPECT_EQ(view->toggle()->text(), "收起");
    QTest::mouseClick(view->toggle(), Qt::LeftButton);
    EXPECT_FALSE(view->isExpanded());

    // The view is expanded first because the preceding click left it collapsed; without this the
    // check after the comment with a new id would pass trivially.
    view->setExpanded(true);
    view->setComment(comment({{"id", 2}, {"content", "一\n二\n三\n四\n五"}}));
    EXPECT_FALSE(view->isExpanded()) << "another comment starts collapsed";

    CircleCommentContent* fits = show({{"id", 3}, {"content", "一\n二\n三\n四"}}, false, 4);
    EXPECT_FALSE(fits->overflows());
    EXPECT_TRUE(fits->isSelectable());
    EXPECT_FALSE(fits->toggle()->isVisibleTo(fits));
}

TEST_F(CircleCommentContentTest, PicturesUnderTheText) {
    // The opener is a class-wide hook, so replacing it affects more than this view. The
    // replacement captures this fixture, which is why the last statement of the test installs one
    // that shows the dialog without any capture.
    CircleCommentImages::opener() = [this](const DesktopImagePreviewDialog& d) {
        opened << d.initialIndex;
        prefix = d.fileNamePrefix;
    };
    // One picture for each case: an ordinary square, one ten times as high as it is wide that
    // counts as long, and one marked unavailable. Three pictures in a width of 400 make three
    // columns of 112.
    const Json images = Json::parse(R"([{"id":1,"qiniuKey":"a.jpg","width":100,"height":100},
        {"id":2,"qiniuKey":"b.jpg","width":100,"height":1000},{"id":3,"qiniuKey":"c.jpg","imageAvailable":false}])");
    CircleCommentContent* view =
        show({{"id", 1}, {"content", "正文不显示"}, {"richContent", rich(Json::array())}, {"images", images}},
             false, {}, 400);
    EXPECT_FALSE(view->textView()->isVisibleTo(view)) << "rich content without parts shows only the pictures";
    CircleCommentImages* strip = view->images();
    ASSERT_NE(strip, nullptr);
    strip->resize(400, strip->heightForWidth(400));
    QCoreApplication::processEvents();
    ASSERT_EQ(strip->thumbs().size(), 3);
    EXPECT_EQ(strip->thumbs()[0]->size(), QSize(112, 112));
    EXPECT_EQ(strip->thumbs()[1]->accessibleName(), "查看评论长图2");
    EXPECT_TRUE(strip->thumbs()[1]->showsLongChip());
    EXPECT_EQ(strip->thumbs()[2]->accessibleName(), "图片不可显示");
    // The cell is 112 wide but the picture has only 100 pixels, so decoding stops at 100. Asking
    // for more would spend memory without adding detail.
    const CachedImageOptions& decode = strip->thumbs()[0]->image()->options();
    EXPECT_EQ(decode.decodeWidth, 100) << "never above the picture's own size";
    QTest::mouseClick(strip->thumbs()[1], Qt::LeftButton);
    QTest::mouseClick(strip->thumbs()[2], Qt::LeftButton);
    EXPECT_EQ(opened, QList<int>{1}) << "the unavailable picture does not react";
    EXPECT_EQ(prefix, "circle-comment");
    // The viewer keeps the unavailable picture as an item that cannot be displayed. Dropping it
    // would shift the positions, and the index passed from a clicked thumbnail would no longer
    // point at the same picture.
    const DesktopImagePreviewDialog viewer =
        CircleCommentImages::viewerFor(comment({{"images", images}}).images, 1);
    ASSERT_EQ(viewer.items.size(), 3);
    EXPECT_FALSE(viewer.items[2].displayable);
    EXPECT_EQ(viewer.items[0].name, "1");

    CircleCommentContent* deleted = show({{"id", 2}, {"deleted", true}, {"images", images}});
    EXPECT_EQ(deleted->images(), nullptr) << "a deleted comment shows none of its pictures";
    CircleCommentImages::opener() = [](const DesktopImagePreviewDialog& d) { d.show(); };
}

// The entry is built by hand because the catalog test requires each listed asset to load, so no
// catalog entry reaches this fallback. Rendering must still give an image, and the accessible name
// stays the emoji's name.
TEST_F(CircleCommentContentTest, MissingEmojiAssetDrawsItsToken) {
    CircleCommentEmoji missing{"gone",
                               "消失",
                               "basic",
                               "基础表情",
                               "assets/comment-emojis/basic/gone.svg",
                               CircleCommentEmojiFormat::svg,
                               CircleCommentEmojiPresentation::inline_};
    EXPECT_FALSE(CircleCommentEmojiImage::assetLoads(missing));
    const QImage drawn = CircleCommentEmojiImage::render(missing, 60, 1);
    EXPECT_FALSE(drawn.isNull());
    // A non-null image could still be fully transparent, so pixels with some opacity are counted.
    // The low threshold of 20 tells drawn text from an empty canvas without depending on a
    // particular font.
    int inked = 0;
    for (int y = 0; y < drawn.height(); ++y) {
        for (int x = 0; x < drawn.width(); ++x) {
            inked += qAlpha(drawn.pixel(x, y)) > 0 ? 1 : 0;
        }
    }
    EXPECT_GT(inked, 20) << "the token is drawn";
    CircleCommentEmojiImage view(missing, 60);
    EXPECT_EQ(view.accessibleName(), "消失");
}

// Loads pictures through the local peer and checks the decoded result, not just the computed size.
// At full size the 6000×6000 one would hold 36 million pixels, about 144 MB at four bytes each,
// for a box a few hundred pixels wide.
TEST_F(CircleCommentContentTest, LargePicturesDecodeOnlyAtTheirBoxes) {
    // A 6000 × 6000 screenshot and the picture shapes of the shared table (a few of the many),
    // under a comment shown 400 wide.
    QList<HostilePictureShape> shapes{{"6000×6000 screenshot", QSize(6000, 6000), 1}};
    shapes += hostilePictureShapes();
    for (const HostilePictureShape& shape : shapes) {
        SCOPED_TRACE(shape.name);
        const QByteArray png = imgtest::solidPng(shape.size.width(), shape.size.height());
        // The handler refers to the bytes instead of copying them, so png has to stay alive while
        // this round's requests are answered. The wait for all pictures further down comes before
        // it goes out of scope.
        peer().setHandler([&png](const RecordedRequest& r) {
            return r.path.startsWith("/img/") ? PeerResponse::text(png, 200, "image/png") : PeerResponse::text("missing", 404);
        });
        const int count = std::min(shape.count, 3);
        QList<CircleCommentImageEntity> entities;
        QStringList urls;
        for (int i = 0; i < count; ++i) {
            urls << peer().baseUrl() + QStringLiteral("/img/%1-%2.png").arg(shape.size.width()).arg(i);
            entities << CircleCommentImageEntity::fromJson({{"id", i + 1},
                                                            {"qiniuKey", urls.back().toStdString()},
                                                            {"width", shape.size.width()},
                                                            {"height", shape.size.height()}});
        }
        auto images = std::make_unique<CircleCommentImages>(entities, window.get());
        images->resize(400, images->heightForWidth(400));
        images->show();
        ASSERT_EQ(images->thumbs().size(), count);
        for (int i = 0; i < count; ++i) {
            CachedImage* view = images->thumbs()[i]->image();
            ASSERT_TRUE(waitUntil([&] { return view->state() != CachedImageState::loading && !view->picture().isNull(); }));
        }
        // Decodes still running in the pool are finished first, and their queued results are
        // delivered next. Without both steps the check that no full-size copy is cached could pass
        // simply because it ran too early.
        QThreadPool::globalInstance()->waitForDone();
        QCoreApplication::processEvents();
        for (int i = 0; i < count; ++i) {
            // Decoded no larger than covers its box (a grid cell is filled and cropped); nothing
            // decoded at its own size first.
            const QSize box = images->thumbs()[i]->size() * images->devicePixelRatioF();
            const QImage picture = images->thumbs()[i]->image()->picture();
            // The smaller of the two ratios shows how tightly the picture covers its box. A
            // 224×112 picture in a 112×112 cell gives min(2, 1) = 1, an exact cover with the
            // excess cropped. The lower bound is only 0.5 because the side cap can leave extreme
            // shapes short: 136×4096 in a 224 box gives about 0.61.
            const double cover = std::min(double(picture.width()) / box.width(), double(picture.height()) / box.height());
            EXPECT_LE(cover, 1.01) << picture.width() << "×" << picture.height() << " in " << box.width() << "×" << box.height();
            EXPECT_GT(cover, 0.5) << picture.width() << "×" << picture.height();
            // A key without a decode width or height stands for the picture at its own size.
            // Finding it in the memory cache would mean the large version had been decoded on the
            // way to the small one.
            EXPECT_FALSE(ImageCacheUtil::memoryCached(NetworkImageProvider::memoryKey(urls[i], std::nullopt, std::nullopt,
                                                                                       ImageResizePolicy::exact)));
            // The base URL is cut off because requests are recorded by path. Exactly one request
            // per picture shows that sizing and display share a single download.
            EXPECT_EQ(requestsTo(urls[i].mid(peer().baseUrl().size()).toUtf8()).size(), 1);
        }
    }
}
