// The flying comment's bubble: which look a style gives, how the bubble picture is scaled, the
// text line, and the pictures as a writer sees them.
#include "pages/spelling/utils/spelling_danmaku_style.h"
#include "room_flying_fixture.h"
#include "support/hostile_shapes.h"
#include "support/png_capture.h"
#include "support/theme_window.h"
#include "utils/string_util.h"
#include "widget/cached_image.h"
#include "widget/user_decoration_views.h"

#include <QBuffer>
#include <QDir>
#include <QImage>
#include <QPainter>

using namespace rooms_test;

namespace {

// A complete nine-slice style, from which the tests take away or replace one thing at a time. The
// 280 x 80 picture is shown 40 high, so everything measured on it halves on screen. Tests that
// load the picture pass their own address.
SpellingDanmakuStyle nineSliceStyle(const QString& url = QStringLiteral("http://127.0.0.1:1/b.png")) {
    SpellingDanmakuStyle s;
    s.renderMode = SpellingDanmakuStyle::nineSliceMode;
    s.imageUrl = url;
    s.sourceSize = QSizeF(280, 80);
    s.displayHeight = 40;
    // The two points are the top-left and bottom-right corners, so 220 and 80 are the right and
    // bottom edges, not a width and a height. The slice is 160 wide and leaves 60 at each end
    // unstretched.
    s.centerSlice = QRectF(QPointF(60, 0), QPointF(220, 80));
    s.contentPadding = QMarginsF(30, 6, 20, 6);
    return s;
}

// User 7, without decorations. Passing QString() gives a nickname that is present but empty, which
// differs from std::nullopt.
UserEntity sender(const std::optional<QString>& nick) {
    UserEntity u;
    u.userId = 7;
    u.nick = nick;
    return u;
}

// A bubble picture: rounded ends in orange, a middle that stretches.
QByteArray bubblePng() {
    // The same size as the source size in nineSliceStyle(), so the slice falls where the style
    // says. A new QImage holds undefined pixels, hence the fill before painting.
    QImage img(280, 80, QImage::Format_ARGB32);
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    // A pen 4 wide, centred on a rectangle inset by 2, covers the outermost 4 pixels at each end.
    // Shown at half size that is an outline of 2 pixels, which the drawing test samples.
    p.setPen(QPen(QColor(0xC2, 0x5B, 0x00), 4));
    p.setBrush(QColor(0xFF, 0xB3, 0x47));
    // The corners end 38 pixels in (2 + 36), short of the slice's start at 60, so stretching the
    // middle leaves the round ends undistorted.
    p.drawRoundedRect(QRectF(2, 2, 276, 76), 36, 36);
    // The painter has to let go of the image before it is encoded.
    p.end();
    QByteArray bytes;
    QBuffer buf(&bytes);
    buf.open(QIODevice::WriteOnly);
    img.save(&buf, "PNG");
    return bytes;
}

// Writes the widget three times enlarged, for looking at by eye. Nothing is asserted here, so a
// picture that can't be written does not fail the test.
void saveLook(QWidget* w, const QString& name) {
    QDir().mkpath(QStringLiteral("/tmp/roomchat"));
    const QImage look = w->grab().toImage();
    look.scaled(look.size() * 3).save(QStringLiteral("/tmp/roomchat/") + name + QStringLiteral(".png"));
}

} // namespace

TEST(SpellingDanmakuStyleTest, TheNineSliceLookNeedsAPictureASliceAndBothHeights) {
    struct Case {
        // The name goes into the trace of a failure. The change is applied to an otherwise
        // complete style, so a false result can come only from that one change.
        const char* name;
        std::function<void(SpellingDanmakuStyle&)> change;
        bool nineSlice;
    };
    const std::vector<Case> cases = {
        {"complete", [](SpellingDanmakuStyle&) {}, true},
        {"no picture", [](SpellingDanmakuStyle& s) { s.imageUrl.clear(); }, false},
        {"no slice", [](SpellingDanmakuStyle& s) { s.centerSlice.reset(); }, false},
        {"display height 0", [](SpellingDanmakuStyle& s) { s.displayHeight = 0; }, false},
        {"source height 0", [](SpellingDanmakuStyle& s) { s.sourceSize.setHeight(0); }, false},
        {"another render type", [](SpellingDanmakuStyle& s) { s.renderMode = QStringLiteral("image"); },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Built anew for each case, so that one case's change does not carry over into the next.
        SpellingDanmakuStyle s = nineSliceStyle();
        c.change(s);
        EXPECT_EQ(s.hasNineSliceBubble(), c.nineSlice);
    }
    // Display ÷ source height scales the slice; source ÷ display is the picture's scale.
    const SpellingDanmakuStyle s = nineSliceStyle();
    // 40 / 80 gives 0.5, so the slice's edges at 60 and 220 move to 30 and 110, and the bottom
    // from 80 to 40.
    EXPECT_EQ(s.displayCenterSlice(), QRectF(QPointF(30, 0), QPointF(110, 40)));
    // The inverse of the slice's factor: 80 source pixels for 40 displayed ones.
    EXPECT_DOUBLE_EQ(s.bubbleImageScale(), 2.0);
    SpellingDanmakuStyle flat = s;
    flat.displayHeight = 0;
    // With no display height there is nothing to divide by, and the scale is 1 instead of
    // infinity.
    EXPECT_DOUBLE_EQ(flat.bubbleImageScale(), 1.0);
}

TEST(SpellingDanmakuStyleTest, ASenderFliesInTheBubbleTheyWear) {
    // No sender at all still gives a usable style, so callers need no check of their own.
    EXPECT_EQ(SpellingDanmakuStyleRegistry::getSenderStyle(std::nullopt).id, QStringLiteral("default"));
    UserEntity plain = sender(QStringLiteral("阿青"));
    const SpellingDanmakuStyle byDefault = SpellingDanmakuStyleRegistry::getSenderStyle(plain);
    EXPECT_EQ(byDefault.backgroundColor, 0xB3000000u);
    EXPECT_FALSE(byDefault.hasNineSliceBubble());

    // The fields are untidy on purpose of the test: spaces around the mode and the address, the
    // mode in capitals, the height as a string. The style has to come out normalised all the same.
    DecorationItemEntity bubble;
    bubble.itemCode = QStringLiteral("orange");
    bubble.itemName = QStringLiteral("橙色泡泡");
    bubble.renderMode = QStringLiteral(" IMAGE ");
    bubble.resourceUrl = QStringLiteral(" http://127.0.0.1:1/orange.png ");
    // The slice is wrong twice over: left 900 lies beyond right 800, and both lie outside a
    // picture 693 wide.
    bubble.configJson = QStringLiteral(R"({"displayHeight": "48", "sourceSize": {"width": 693, "height": 140},
                                          "centerSlice": {"left": 900, "right": 800}})");
    UserEntity worn = plain;
    // The map's key says where the decoration is worn; the style is taken from the item under
    // "danmaku_bubble".
    worn.decorationMap = DecorationMap{{QStringLiteral("danmaku_bubble"), bubble}};
    const SpellingDanmakuStyle s = SpellingDanmakuStyleRegistry::getSenderStyle(worn);
    EXPECT_EQ(s.id, QStringLiteral("orange"));
    // The item's render mode " IMAGE " ends up as the nine-slice mode, although the plain string
    // "image" set directly on a style does not count as one.
    EXPECT_EQ(s.renderMode, SpellingDanmakuStyle::nineSliceMode);
    EXPECT_EQ(s.imageUrl, QStringLiteral("http://127.0.0.1:1/orange.png"));
    EXPECT_DOUBLE_EQ(s.displayHeight, 48);
    // An inconsistent slice falls back to the picture's own proportions.
    EXPECT_EQ(s.centerSlice, QRectF(QPointF(110, 0), QPointF(560, 140)));
    EXPECT_TRUE(s.hasNineSliceBubble());
}

// Three ways to ask for a style: a relayed sender who is the signed-in user, a relayed sender who
// is somebody else, and no sender given.
TEST_F(RoomFlyingTest, TheWritersOwnCommentsTakeTheBubbleOfTheirOwnRecord) {
    DecorationItemEntity bubble;
    // An item code alone is enough to tell the styles apart here, since only the id is compared.
    bubble.itemCode = QStringLiteral("mine");
    UserEntity me;
    me.userId = kUser;
    me.decorationMap = DecorationMap{{QStringLiteral("danmaku_bubble"), bubble}};
    Account::instance().setSignedIn(me, QString::fromLatin1(token));
    // The chat relays the sender without decorations.
    UserEntity relayed;
    relayed.userId = kUser;
    // The relayed record has no decorations, so the user id is the only link to the signed-in
    // account and the bubble worn there.
    EXPECT_EQ(SpellingDanmakuStyleRegistry::getSenderStyle(relayed).id, QStringLiteral("mine"));
    relayed.userId = 7;
    // The same bare record under another id must not borrow the writer's bubble.
    EXPECT_EQ(SpellingDanmakuStyleRegistry::getSenderStyle(relayed).id, QStringLiteral("default"));
    EXPECT_EQ(SpellingDanmakuStyleRegistry::getStyle().id, QStringLiteral("mine"));
}

// Covers how the line is put together, how wide it may become, and what happens to texts far
// beyond that width.
TEST_F(RoomFlyingTest, TheBubbleReadsNickAndTextOnOneLineWithinItsWidth) {
    struct Case {
        const char* name;
        std::optional<UserEntity> from;
        // An entry notice already names the entrant in its text, so the nickname is not put in
        // front again.
        bool entry;
        QString text;
        QString line;
    };
    const std::vector<Case> cases = {
        {"chat", sender(QStringLiteral("阿青")), false, QStringLiteral("加油"), QStringLiteral("阿青：加油")},
        {"no nickname", sender(QString()), false, QStringLiteral("加油"), QStringLiteral("加油")},
        {"no sender", std::nullopt, false, QStringLiteral("加油"), QStringLiteral("加油")},
        {"entry notice", sender(QStringLiteral("阿青")), true, QStringLiteral("尊贵的阿青进入了拼字房间"),
         QStringLiteral("尊贵的阿青进入了拼字房间")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        _DanmakuBubble bubble(c.from, c.text, c.entry, SpellingDanmakuStyle(), 800);
        EXPECT_EQ(bubble.textView()->fullText(), c.line);
        // The default style has no picture, so no image view is created and the box is painted
        // plainly.
        EXPECT_FALSE(bubble.imageView());
    }
    // At most 0.7 of the window and never over 400; a long text is cut with an ellipsis.
    const QString longText(120, QChar(0x5B57));
    // 0.7 x 300 is 210 and stays under the cap; 0.7 x 1200 would be 840, so the cap of 400
    // decides.
    for (const auto& [windowWidth, cap] : std::vector<std::pair<double, int>>{{300, 210}, {1200, 400}}) {
        SCOPED_TRACE(windowWidth);
        _DanmakuBubble bubble(sender(QStringLiteral("阿青")), longText, false, SpellingDanmakuStyle(),
                              windowWidth);
        EXPECT_EQ(bubble.width(), cap);
        EXPECT_TRUE(bubble.textView()->displayedText().endsWith(QChar(0x2026)));
        EXPECT_EQ(bubble.textView()->height(), bubble.textView()->sizeHint().height()) << "one line";
    }
    // A chat line of a megabyte, or one emoji chain of thousands, reaches the line cut to what
    // a bubble shows; it still starts as sent and reads as cut.
    const QString woman = QStringLiteral("\U0001F469");
    QString chain = woman;
    // Each round adds a joiner and a two-unit emoji, which makes 2 + 10000 x 3 = 30002 UTF-16
    // units in a single grapheme cluster. A cut that stops only at cluster boundaries would find
    // no place to stop.
    for (int i = 0; i < 10000; ++i) chain += QStringLiteral("\u200D") + woman;
    for (const QString& text : {QString(1 << 20, QChar(0x5B57)), chain}) {
        _DanmakuBubble bubble(sender(QStringLiteral("阿青")), text, false, SpellingDanmakuStyle(), 1200);
        const QString line = bubble.textView()->fullText();
        // 3 for the two characters of the nickname and the full-width colon, 1 for the ellipsis.
        EXPECT_LE(line.size(), 3 + _DanmakuBubble::maxShownUnits + 1);
        // Compared in UTF-16 units. In the chain the 16th unit is the first half of the sixth
        // emoji, which does no harm to a comparison of prefixes.
        EXPECT_TRUE(line.startsWith(QStringLiteral("阿青：") + text.left(16)));
        EXPECT_LE(bubble.width(), 400);
        EXPECT_TRUE(bubble.textView()->displayedText().endsWith(QChar(0x2026)));
    }
}

TEST_F(RoomFlyingTest, FlyingCommentsOfEveryHostileShapeFlyABoundedStartMarkedAsCut) {
    // A flying comment shows the start of what was sent; the chat list beside it keeps it whole.
    const QString mark(QChar(0x2026));
    // An everyday comment, as the measure for the height of a single line.
    _DanmakuBubble ordinary(sender(QStringLiteral("阿青")), QStringLiteral("加油"), false, SpellingDanmakuStyle(), 1200);
    for (const HostileTextShape& c : hostileTextShapes()) {
        SCOPED_TRACE(c.name);
        // The same cut that the bubbles below apply to a message or a notice, so their lines can
        // be compared with it directly.
        const QString start = _DanmakuBubble::shownText(c.text);
        EXPECT_LE(start.size(), _DanmakuBubble::maxShownUnits + 1);
        EXPECT_TRUE(start.endsWith(mark)) << "every shape is longer than a bubble shows";
        // Without its mark the start must be a literal prefix of what was sent. Shapes flagged as
        // shortened are exempt from that.
        if (!c.shortened) {
            EXPECT_TRUE(c.text.startsWith(start.chopped(1)));
        }
        // The same shape in each place that outside text can reach: the message, the nickname and
        // the notice.
        _DanmakuBubble comment(sender(QStringLiteral("阿青")), c.text, false, SpellingDanmakuStyle(), 1200);
        _DanmakuBubble named(sender(c.text), QStringLiteral("加油"), false, SpellingDanmakuStyle(), 1200);
        _DanmakuBubble notice(std::nullopt, c.text, true, SpellingDanmakuStyle(), 1200);
        EXPECT_EQ(comment.textView()->fullText(), QStringLiteral("阿青：") + start);
        EXPECT_EQ(notice.textView()->fullText(), start);
        // The nickname is bounded on its own before the message is added. A bound on the joined
        // line alone would let a long name push the message out.
        EXPECT_EQ(named.textView()->shownText(), StringUtil::boundedName(c.text) + QStringLiteral("：加油"));
        for (_DanmakuBubble* b : {&comment, &named, &notice}) {
            // Measured and drawn from the bounded text, on one line within the widest bubble.
            EXPECT_LE(b->textView()->shownText().size(), _DanmakuBubble::maxShownUnits + 1);
            EXPECT_LE(b->textView()->displayedText().size(), b->textView()->shownText().size());
            EXPECT_LE(b->width(), 400);
            // Some shapes need taller glyphs than the ordinary comment, so the height may differ,
            // but not grow beyond double.
            EXPECT_LE(b->textView()->sizeHint().height(), 2 * ordinary.textView()->sizeHint().height());
            b->repaint();
        }
    }
}

TEST_F(RoomFlyingTest, TheBubbleIsDrawnPlainOrFromItsPictureAndFallsBackWhenThePictureFails) {
    const QByteArray png = bubblePng();
    // Two pictures for this test; other requests go on to the fixture's own handler, so the room
    // keeps working.
    http().setHandler([this, png](const RecordedRequest& r) {
        if (r.path == "/bubble.png") {
            return PeerResponse::text(png, 200, "image/png");
        }
        if (r.path == "/broken.png") {
            // Status and content type are those of a good picture, so the failure arises from
            // decoding the bytes and not from the request.
            return PeerResponse::text("not a picture", 200, "image/png");
        }
        return serve(r);
    });
    const QString base = http().baseUrl();
    for (bool dark : {false, true}) {
        SCOPED_TRACE(dark);
        tvlo::test::useTheme(&host, dark);
        const QString theme = dark ? QStringLiteral("dark") : QStringLiteral("light");

        // Plain, with and without a border.
        _DanmakuBubble plain(sender(QStringLiteral("阿青")), QStringLiteral("今天写了三千字"), false,
                             SpellingDanmakuStyle(), 800);
        const QImage plainLook = tvlo::test::capturePng(&plain, QStringLiteral("danmaku_plain_") + theme);
        saveLook(&plain, QStringLiteral("danmaku_plain_") + theme);
        SpellingDanmakuStyle noBorder;
        // The width is 0 but the colour is a loud red, so a border drawn in spite of its width
        // would show at the edge.
        noBorder.borderWidth = 0;
        noBorder.borderColor = 0xFFFF0000;
        _DanmakuBubble borderless(sender(QStringLiteral("阿青")), QStringLiteral("今天写了三千字"), false,
                                  noBorder, 800);
        const QImage borderlessLook =
            tvlo::test::capturePng(&borderless, QStringLiteral("danmaku_borderless_") + theme);
        const int midY = plainLook.height() / 2;
        // Sampled at half height because the rounded corners leave the top and bottom of the left
        // edge transparent.
        EXPECT_NE(plainLook.pixelColor(0, midY).alpha(), 0) << "the border's line at the left edge";
        const QColor edge = borderlessLook.pixelColor(0, borderlessLook.height() / 2);
        EXPECT_FALSE(edge.red() > 200 && edge.green() < 80) << "no red line";

        // From the picture.
        _DanmakuBubble nine(sender(QStringLiteral("阿青")), QStringLiteral("今天写了三千字"), false,
                            nineSliceStyle(base + QStringLiteral("/bubble.png")), 800);
        ASSERT_TRUE(nine.imageView());
        // The picture arrives asynchronously, and a capture before it has loaded would not show
        // it.
        ASSERT_TRUE(tvlo::test::waitUntil(
            [&] { return nine.imageView()->state() == CachedImageState::loaded; }, 5000));
        // The height comes from the style's display height, not from the text.
        EXPECT_EQ(nine.height(), 40);
        const QImage nineLook = tvlo::test::capturePng(&nine, QStringLiteral("danmaku_nine_slice_") + theme);
        saveLook(&nine, QStringLiteral("danmaku_nine_slice_") + theme);
        // Row 4 lies below the 2-pixel outline and above the text, which starts after a top
        // padding of 6.
        const QColor middle = nineLook.pixelColor(nineLook.width() / 2, 4);
        EXPECT_GT(middle.red(), 150) << "the picture stretched under the text";
        // Both rounded ends at the display scale: the dark outline at each end, the fill inside.
        for (int x : {1, nineLook.width() - 2}) {
            // Green separates the two colours of the picture: the outline has 91, the fill 179. At
            // 1 pixel from either end the outline must show.
            const QColor end = nineLook.pixelColor(x, nineLook.height() / 2);
            EXPECT_TRUE(end.alpha() > 100 && end.green() < 120) << "outline at x " << x;
        }
        // 8 pixels in is past the outline but still inside the unstretched right end, which is 30
        // wide on screen.
        const QColor inside = nineLook.pixelColor(nineLook.width() - 8, nineLook.height() / 2);
        EXPECT_GT(inside.green(), 150) << "the right end is not cut off";

        // A broken picture: the plain box under the text.
        _DanmakuBubble broken(sender(QStringLiteral("阿青")), QStringLiteral("今天写了三千字"), false,
                              nineSliceStyle(base + QStringLiteral("/broken.png")), 800);
        ASSERT_TRUE(tvlo::test::waitUntil(
            [&] { return broken.imageView()->state() == CachedImageState::failed; }, 5000));
        // Something is still shown in place of the picture, and the next check makes sure that it
        // is not the usual placeholder.
        ASSERT_TRUE(broken.imageView()->shownView());
        EXPECT_FALSE(broken.imageView()->statePlaceholder()) << "no broken-picture icon";
        EXPECT_EQ(broken.textView()->fullText(), QStringLiteral("阿青：今天写了三千字"));
        const QImage brokenLook = tvlo::test::capturePng(&broken, QStringLiteral("danmaku_broken_") + theme);
        saveLook(&broken, QStringLiteral("danmaku_broken_") + theme);
        // 30 pixels from the right keeps the sample clear of the rounded corner, and row 4 keeps
        // it above the text.
        const QColor fill = brokenLook.pixelColor(brokenLook.width() - 30, 4);
        EXPECT_GT(fill.alpha(), 100) << "the plain box's fill";
    }
}
