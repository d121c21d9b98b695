// The post card: what each layout shows for a post, which callback each click raises, and
// the cards as a writer sees them in both themes.
#include "circle_fixture.h"

#include "pages/circle/widgets/circle_post_list_item.h"
#include "pages/circle/widgets/circle_small_views.h"

#include <QScrollArea>
#include <QVBoxLayout>
#include <cmath>

namespace {
// A points post the viewer has not unlocked: there is no canReadFull. It has no summary, so the
// card must take its text from content, and it carries both an image count and a cover, so a test
// can tell which of the two is shown.
const Json kLockedPost = {
    {"id", 11},
    {"title", "修仙文开头怎么写"},
    {"content", "第一句要抓人，第二句要给出冲突，第三句交代人物。后面慢慢展开。"},
    {"pointsUnlock", true},
    {"unlockGold", 100},
    {"previewPercent", 20},
    {"imageCount", 3},
    {"coverImage", "covers/a.jpg"},
    {"status", "2"},
    {"author", {{"id", 5}, {"nick", "青衫"}}},
    {"publishedAt", "2023-11-14T10:00:00"},
};
} // namespace

// A test builds one card at a time with card, which wires the callbacks to the counters in raised,
// and then looks parts up by object name or clicks them. Building a card replaces the one before
// but leaves raised as it was, so a test that needs fresh counts resets it by hand after the
// build.
class CirclePostCardTest : public CircleTest {
protected:
    struct Raised {
        int taps = 0, likes = 0, comments = 0, authors = 0, topics = 0, more = 0;
        QList<CirclePostImageEntity> images;
        // Stays at -1 until an image is tapped, since 0 is a valid index.
        int imageIndex = -1;
        // A marker that is never dereferenced. A right click passes a null anchor, so null cannot
        // also stand for "not raised yet".
        QWidget* anchor = reinterpret_cast<QWidget*>(1);
        QPoint position;
    };
    // The new card is built before the old one is destroyed by the assignment, so pointers to
    // parts of the earlier card are dead after this call. With topicTap false the topic callback
    // stays empty, which the card treats as a topic that cannot be tapped.
    CirclePostListItem* card(const Json& json, bool simple = false, bool topicTap = true) {
        CirclePostListItemActions a;
        a.onTap = [this] { ++raised.taps; };
        a.onLike = [this] { ++raised.likes; };
        a.onComment = [this] { ++raised.comments; };
        a.onAuthorTap = [this] { ++raised.authors; };
        a.onImageTap = [this](const QList<CirclePostImageEntity>& images, int index) {
            raised.images = images;
            raised.imageIndex = index;
        };
        if (topicTap) {
            a.onTopicTap = [this](const CircleTopicEntity&) { ++raised.topics; };
        }
        a.onMore = [this](QWidget* anchor, QPoint position) {
            ++raised.more;
            raised.anchor = anchor;
            raised.position = position;
        };
        shown = std::make_unique<CirclePostListItem>(post(json), simple, a, window.get());
        // The width is fixed before the size is asked for, because the height of wrapped text
        // depends on it.
        shown->setFixedWidth(640);
        // This offset is what separates card coordinates from window coordinates in the
        // right-click check.
        shown->move(20, 20);
        shown->adjustSize();
        shown->resize(640, shown->sizeHint().height());
        shown->show();
        QCoreApplication::processEvents();
        return shown.get();
    }
    // Searches the whole tree below the card and gives null when the part was not built, which
    // tests use to check that something is absent.
    template <class T = QWidget> T* part(const char* name) { return shown->findChild<T*>(QString::fromLatin1(name)); }
    QString text(const char* name) {
        if (auto* t = part<CircleElidedText>(name)) return t->text();
        if (auto* l = part<QLabel>(name)) return l->text();
        return QStringLiteral("<none>");
    }
    // Walks the direct children of the box, which keeps labels and the points badge in one
    // sequence; two separate searches by type would lose their order among each other. A card
    // without a tag box gives an empty list.
    QStringList tags() {
        QStringList out;
        if (QWidget* box = part("postTags")) {
            for (QObject* child : box->children()) {
                if (auto* label = qobject_cast<QLabel*>(child)) out << label->text();
                if (auto* badge = dynamic_cast<CirclePointsUnlockBadge*>(child)) out << badge->text();
            }
        }
        return out;
    }
    // The card is a child of the window, so it has to be released before the base tears down.
    void TearDown() override {
        shown.reset();
        CircleTest::TearDown();
    }

    Raised raised;
    std::unique_ptr<CirclePostListItem> shown;
};

TEST_F(CirclePostCardTest, ALockedPointsPostShowsItsPreviewBadgeAndPlaceholder) {
    card(kLockedPost);
    // The 100 is the post's unlockGold, and the 3 in the placeholder's text below is its
    // imageCount.
    EXPECT_EQ(tags(), QStringList{"100积分解锁"});
    EXPECT_TRUE(text("postSummary").endsWith("…"));
    auto* placeholder = part<CircleLockedImagePlaceholder>("circleLockedImagePlaceholder");
    ASSERT_NE(placeholder, nullptr);
    EXPECT_EQ(placeholder->text(), "3张图片 · 解锁后查看");
    EXPECT_EQ(placeholder->size(), QSize(124, 102));
    EXPECT_EQ(part("postCover"), nullptr) << "the placeholder stands in for the cover";

    // The simple form drops the image area altogether, placeholder included, and so falls to the
    // text-only layout even though the post has a cover.
    card(kLockedPost, true);
    EXPECT_EQ(part("circleLockedImagePlaceholder"), nullptr);
    EXPECT_EQ(part("postCover"), nullptr);
    EXPECT_EQ(shown->layoutKind(), CirclePostListItem::Layout::textOnly);

    // Works on a copy, as the constant is shared with other tests.
    Json unlocked = kLockedPost;
    unlocked["canReadFull"] = true;
    card(unlocked);
    EXPECT_EQ(tags(), QStringList{"已解锁 · 100积分"});
    // Once readable, the text is the whole content, with neither the 20 percent cut nor an
    // ellipsis.
    EXPECT_EQ(text("postSummary"), QString::fromStdString(kLockedPost["content"].get<std::string>()));
    EXPECT_NE(part("postCover"), nullptr);
}

TEST_F(CirclePostCardTest, CoverChipsFollowTheDisplayImages) {
    const auto image = [](const char* key, int w, int h) { return Json{{"qiniuKey", key}, {"width", w}, {"height", h}}; };
    struct Row {
        const char* name;
        Json images;
        bool longChip;
        QString count;
    };
    // The long chip starts at a height of four times the width: 1200 / 300 is exactly 4 and
    // counts, 1199 / 300 is just below and does not. The count chip appears from two images on.
    const QList<Row> rows = {
        {"one image", Json::array({image("a", 300, 400)}), false, ""},
        {"two images", Json::array({image("a", 300, 400), image("b", 10, 10)}), false, "2"},
        {"300 x 1200 is long", Json::array({image("a", 300, 1200)}), true, ""},
        {"300 x 1199 is not", Json::array({image("a", 300, 1199)}), false, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        card({{"id", 1}, {"title", "t"}, {"imageList", row.images}});
        EXPECT_EQ(part("postLongImageChip") != nullptr, row.longChip);
        auto* count = part<QLabel>("postImageCountChip");
        // A missing chip is turned into a null string, which Qt compares as equal to the empty
        // text in the rows.
        EXPECT_EQ(count ? count->text() : QString(), row.count);
    }
}

TEST_F(CirclePostCardTest, TagsAndMetaRowFollowThePost) {
    card({{"id", 2},
          {"title", "投票贴"},
          {"status", "1"},
          {"top", true},
          {"aiGenerated", true},
          {"poll", {{"multipleChoice", true}}},
          {"redPacket", {{"totalGold", 15500}}},
          {"commentCount", 0},
          {"likeCount", 12000},
          {"liked", true},
          {"viewCount", 999999}});
    // The order is part of the check: review state first, then the pin, the poll, the red packet
    // and the AI notice.
    EXPECT_EQ(tags(), (QStringList{"待审核", "置顶", "多选投票", "积分红包", "AI声明"}));
    // A count of zero gives way to the button's word, here and for the like button below.
    EXPECT_EQ(text("postCommentButtonText"), "评论");
    // Counts are shown in units of 万 (10,000) with one rounded decimal: 12000 gives 1.2, 999999 is
    // 99.9999 and gives 100.0, and the red packet's 15500 is 1.55 and gives 1.6.
    EXPECT_EQ(text("postLikeButtonText"), "1.2万");
    EXPECT_EQ(text("postViewCountText"), "100.0万");
    EXPECT_EQ(text("postRedPacketChipText"), "x1.6万");
    auto* like = part("postLikeButton")->findChild<CircleSvgIcon*>();
    ASSERT_NE(like, nullptr);
    EXPECT_EQ(like->assetPath(), "assets/svgs/circle_like_fill.svg");
    EXPECT_EQ(like->color(), QColor(0x00, 0x99, 0xFF));
    EXPECT_LT(part("postRedPacketChip")->x(), part("postViewCount")->x());

    // A published post and a deleted one both carry no status tag, unlike the post in review
    // above.
    for (const char* status : {"2", "5"}) {
        card({{"id", 3}, {"title", "t"}, {"status", status}, {"likeCount", 0}});
        EXPECT_TRUE(tags().isEmpty()) << status;
        EXPECT_EQ(text("postLikeButtonText"), "赞");
    }
}

TEST_F(CirclePostCardTest, TextsFallBackAsAWriterExpects) {
    // The title is a lone space, which counts as no title. The summary then moves up into its
    // place, and the comment's empty nick is replaced by a general word while its text is trimmed.
    card({{"id", 4}, {"title", " "}, {"summary", "只有摘要"}, {"createdAt", "2023-11-14T10:00:00"},
          {"firstComment", {{"authorNick", ""}, {"content", " 写得好 "}}}});
    EXPECT_EQ(text("postTitle"), "只有摘要");
    EXPECT_EQ(part("postSummary"), nullptr) << "no second text block";
    EXPECT_EQ(text("postFirstCommentText"), "用户：写得好");
    EXPECT_EQ(text("postTime"), "昨天 10:00") << "createdAt stands in for publishedAt";

    // A comment of white space alone gets no row at all, even though its author has a name.
    card({{"id", 4}, {"title", "t"}, {"firstComment", {{"authorNick", "甲"}, {"content", "  "}}}});
    EXPECT_EQ(part("postFirstComment"), nullptr);
}

TEST_F(CirclePostCardTest, EachClickRaisesItsOwnCallback) {
    // The counters add up over all clicks on this first card, so a click that also reached the
    // card underneath would show in the taps checked at the end.
    card({{"id", 5}, {"title", "t"}, {"coverImage", "covers/c.jpg"}, {"topic", {{"id", 9}, {"name", "开头"}}}});
    QTest::mouseClick(part("postTitle"), Qt::LeftButton);
    EXPECT_EQ(raised.taps, 1);
    QTest::mouseClick(part("postCover"), Qt::LeftButton);
    // The post has no image list, so the cover itself is handed over as a list of one, at index 0.
    ASSERT_EQ(raised.images.size(), 1);
    EXPECT_EQ(raised.images[0].qiniuKey, QString("covers/c.jpg"));
    EXPECT_EQ(raised.imageIndex, 0);
    QTest::mouseClick(part("postTopicChip"), Qt::LeftButton);
    EXPECT_EQ(raised.topics, 1);
    QTest::mouseClick(part("postCommentButton"), Qt::LeftButton);
    QTest::mouseClick(part("postLikeButton"), Qt::LeftButton);
    EXPECT_EQ(raised.comments, 1);
    EXPECT_EQ(raised.likes, 1);
    QTest::mouseClick(part("postMoreButton"), Qt::LeftButton);
    // The button passes itself as the anchor, so the menu can be placed beside it; the right click
    // below passes null and a position instead.
    EXPECT_EQ(raised.anchor, part("postMoreButton"));
    QTest::mouseClick(shown.get(), Qt::RightButton, {}, QPoint(300, 10));
    // One from the button and one from the right click: both ways go through the same callback.
    EXPECT_EQ(raised.more, 2);
    EXPECT_EQ(raised.anchor, nullptr);
    // The card stands at (20, 20) in the window, so (300, 10) on the card becomes (320, 30).
    EXPECT_EQ(raised.position, QPoint(320, 30)) << "the pointer in window coordinates";
    EXPECT_EQ(raised.taps, 1);

    // A blank cover: "暂无图片", and a click does nothing.
    card({{"id", 6}, {"title", "t"}, {"coverImage", "   "}, {"topic", {{"name", "无编号"}}}});
    // Reset after the card is built, so what follows counts this card's clicks alone.
    raised = {};
    // The check holds whether the card builds a cover for a blank key or leaves it out.
    if (QWidget* cover = part("postCover")) {
        QTest::mouseClick(cover, Qt::LeftButton);
    }
    EXPECT_EQ(raised.imageIndex, -1);
    // A topic without id is nothing to focus on: the click opens the post.
    QTest::mouseClick(part("postTopicChip"), Qt::LeftButton);
    EXPECT_EQ(raised.topics, 0);
    // Exactly one tap, from the topic chip: the click on the blank cover must not have opened the
    // post either.
    EXPECT_EQ(raised.taps, 1);

    // Without onTopicTap the chip is grey and the click opens the post.
    card({{"id", 7}, {"title", "t"}, {"topic", {{"id", 9}, {"name", "开头"}}}}, false, false);
    raised = {};
    QTest::mouseClick(part("postTopicChip"), Qt::LeftButton);
    EXPECT_EQ(raised.taps, 1);
    EXPECT_NE(part<QLabel>("postTopicChipText")->palette().color(QPalette::WindowText), QColor(0x00, 0x99, 0xFF));

    // Announcements have no right-click menu.
    card({{"id", 8}, {"title", "公告"}, {"announcement", true}, {"author", {{"nick", "官方"}}}, {"viewCount", 3}});
    raised = {};
    QTest::mouseClick(shown.get(), Qt::RightButton, {}, QPoint(300, 10));
    EXPECT_EQ(raised.more, 0);
    EXPECT_EQ(shown->layoutKind(), CirclePostListItem::Layout::special);
    EXPECT_EQ(text("postSpecialMeta"), "官方 · 3浏览");
}

TEST_F(CirclePostCardTest, CardsInBothThemes) {
    // Fixes "now" at noon on the day of the first post, so that its time and the special post's,
    // from the evening before, read the same on every run.
    clock.setNowMs(QDateTime(QDate(2026, 6, 15), QTime(12, 0)).toMSecsSinceEpoch());
    for (const bool dark : {false, true}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        // The theme is set before the cards are built, so they are created with its colours.
        tvlo::test::useTheme(window.get(), dark);
        auto list = std::make_unique<QWidget>(window.get());
        // A plain child widget paints no background of its own; without this the capture would
        // lack the theme's ground between the cards.
        list->setAutoFillBackground(true);
        list->setGeometry(0, 0, 700, 760);
        auto* column = new QVBoxLayout(list.get());
        column->setContentsMargins(20, 20, 20, 20);
        column->setSpacing(10);
        // No callbacks are set, as these cards are painted but not clicked.
        CirclePostListItemActions none;
        Json normal = {{"id", 1},
                       {"title", "新人求助：长篇第一卷的节奏怎么把握？"},
                       {"summary", "写到十万字发现主线推进太慢，读者留存掉得厉害，大家都是怎么安排的？"},
                       {"status", "2"},
                       {"top", true},
                       {"essence", true},
                       {"poll", {{"multipleChoice", false}}},
                       {"commentCount", 36},
                       {"likeCount", 12000},
                       {"viewCount", 45000},
                       {"liked", true},
                       {"topic", {{"id", 3}, {"name", "写作技巧"}}},
                       {"author", {{"id", 5}, {"nick", "青衫落拓"}}},
                       {"firstComment", {{"authorNick", "墨白"}, {"content", "先把主角的目标立住，再谈节奏。"}}},
                       {"publishedAt", "2026-06-15T09:20:00+08:00"}};
        Json special = {{"id", 3},
                        {"title", "社区创作月活动开启"},
                        {"summary", "连续七天发帖即可获得限定徽章"},
                        {"activity", true},
                        {"author", {{"nick", "社区官方"}}},
                        {"viewCount", 125000},
                        {"publishedAt", "2026-06-14T20:00:00"}};
        column->addWidget(new CirclePostListItem(post(normal), false, none, list.get()));
        column->addWidget(new CirclePostListItem(post(kLockedPost), false, none, list.get()));
        column->addWidget(new CirclePostListItem(post(special), false, none, list.get()));
        // Takes up the spare height, so the cards keep their natural one instead of being
        // stretched.
        column->addStretch(1);
        list->show();
        settle();
        const QImage img = tvlo::test::capturePng(list.get(), dark ? QStringLiteral("circle_cards_dark")
                                                                   : QStringLiteral("circle_cards_light"));
        EXPECT_TRUE(tvlo::test::paintedInTheme(img, img.rect(), dark, 300));
    }
    tvlo::test::useTheme(window.get(), false);
}

TEST(CirclePostCardExcerpt, ALongPostReachesTheCardAsItsStartOnly) {
    CirclePostEntity post;
    post.title = QStringLiteral("长文");
    QString content;
    while (content.size() < 10 * 1024 * 1024) content += QStringLiteral("他推开窗，夜色如水。");
    post.content = content;
    const QString excerpt = CirclePostListItem::_displaySummary(post);
    // The one extra unit is the ellipsis.
    EXPECT_LE(excerpt.size(), CirclePostListItem::maxExcerptUnits + 1);
    // With the ellipsis taken off, the rest must be the exact start of the content, with nothing
    // skipped or changed.
    EXPECT_TRUE(content.startsWith(excerpt.chopped(1)));
    EXPECT_TRUE(excerpt.endsWith(QChar(0x2026)));
    // A short one stays as written.
    post.content = QStringLiteral("短文。");
    EXPECT_EQ(CirclePostListItem::_displaySummary(post), QStringLiteral("短文。"));
}

TEST(CirclePostCardExcerpt, EveryLongTextReachesTheCardsViewsAsItsStartOnly) {
    QString body;
    while (body.size() < 2 * 1024 * 1024) body += QStringLiteral("他推开窗，夜色如水。");
    // The white space in front checks that the text is trimmed as well as cut: the shown text has
    // to begin with the body itself.
    const QString spaced = QStringLiteral("\n  ") + body + QStringLiteral("  \n");
    struct Row {
        const char* name;
        Json post;
        const char* view; // the card's text view that shows the long text
        QString prefix;   // what the shown text starts with
    };
    // Every source of text on the card gets its own row, as each could hand a long text to its
    // view uncut. In the points row the 50 percent preview alone would still leave about a million
    // units.
    const std::vector<Row> rows = {
        {"a post without a title is titled by its text", {{"content", body.toStdString()}}, "postTitle", body.left(20)},
        {"a summary with white space around it",
         {{"title", "标题"}, {"summary", spaced.toStdString()}},
         "postSummary",
         body.left(20)},
        {"the text of a post without a summary", {{"title", "标题"}, {"content", spaced.toStdString()}}, "postSummary", body.left(20)},
        {"the readable part of a post for points",
         {{"title", "标题"}, {"content", body.toStdString()}, {"pointsUnlock", true}, {"previewPercent", 50}},
         "postSummary",
         body.left(20)},
        {"a long first comment",
         {{"title", "标题"}, {"firstComment", {{"authorNick", "读者"}, {"content", spaced.toStdString()}}}},
         "postFirstCommentText",
         QStringLiteral("读者：") + body.left(20)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Json json = row.post;
        // The fields common to all rows are added here, which keeps each row down to what it is
        // about.
        json["id"] = 1;
        json["status"] = "2";
        // The card is never shown, so the texts must already be in place when the constructor
        // returns.
        CirclePostListItem card(CirclePostEntity::fromJson(json), false, {});
        auto* text = card.findChild<CircleElidedText*>(QLatin1String(row.view));
        ASSERT_NE(text, nullptr);
        EXPECT_TRUE(text->text().startsWith(row.prefix)) << text->text().left(40).toStdString();
        // The margin covers the ellipsis and, in the comment row, the three units of the nick and
        // colon put in front of the cut text.
        EXPECT_LE(text->text().size(), CirclePostListItem::maxExcerptUnits + 8);
        EXPECT_TRUE(text->text().endsWith(QChar(0x2026)));
    }
}

TEST_F(CirclePostCardTest, AnEmojiTitleIsLaidOutOnlyAtTheWidthsItIsDrawnAt) {
    // An untitled post of a megabyte of family emoji: its card's title is a kilobyte of colour
    // glyphs, which every layout measures anew (milliseconds a width). The heights the layouts
    // ask while the card is built and shown, at widths it never stands at among them, come
    // from a measured start of it.
    const QString family = QStringLiteral("\U0001F468\u200D\U0001F469\u200D\U0001F467\u200D\U0001F466");
    QString content;
    while (content.size() < (1 << 20)) content += family;
    const Json json{{"id", 2}, {"status", "2"}, {"content", content.toStdString()}, {"author", {{"id", 5}, {"nick", "青衫"}}}};
    // In a scrolling column, as the feed holds its cards.
    QScrollArea area;
    // Lets the area set the column's width, so the card is asked for its height at widths chosen
    // by the layouts and not by the test.
    area.setWidgetResizable(true);
    auto* column = new QWidget;
    auto* rows = new QVBoxLayout(column);
    auto* item = new CirclePostListItem(post(json), false, {}, column);
    rows->addWidget(item);
    rows->addStretch();
    // The area takes ownership of the column, and with it of the layout and the card, so the plain
    // pointers need no delete.
    area.setWidget(column);
    area.resize(820, 600);
    area.show();
    auto* title = item->findChild<CircleElidedText*>(QStringLiteral("postTitle"));
    ASSERT_NE(title, nullptr);
    // The counters compared below mean something only after the title has been painted at least
    // once.
    ASSERT_TRUE(waitUntil([&] { return title->drawCount() > 0; }));
    // A full layout has to be matched by a drawing. Height questions at other widths would push
    // the layout count above the draw count if they laid out the whole text.
    EXPECT_LE(title->layoutCount(), title->drawCount());
    // The heights came from measuring a part of the title, shorter than the text it holds.
    EXPECT_LT(title->measuredLength(), title->text().size());
    // Two lines, cut with the ellipsis, in a row as high as them.
    const QStringList lines = title->visibleLines();
    ASSERT_EQ(lines.size(), 2);
    EXPECT_TRUE(lines.last().endsWith(QChar(0x2026)));
    // Just the first line can be compared with the content, since the last one ends in the
    // ellipsis.
    EXPECT_TRUE(content.startsWith(lines.first()));
    EXPECT_EQ(title->height(), title->heightForWidth(title->width()));
    // Two lines of size 16 at a line height of 1.35 make 43.2, rounded up to 44 so that the second
    // line is not clipped.
    EXPECT_EQ(title->height(), int(std::ceil(2 * 16 * 1.35)));
}
