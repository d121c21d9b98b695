// The article body as the reader sees it: styled rich text with pictures, tables and cards in
// one document, copying, links, the fallbacks and the scroll rules.
#include "learning_kit_fixture.h"
#include "pages/learning/widgets/learning_article_rich_text.h"
#include "images/solid_png.h"
#include "support/hostile_shapes.h"
#include "pages/learning/widgets/learning_article_video_player.h"
#include "platform/rich_text/rich_text_editor.h"
#include "support/png_capture.h"
#include "utils/url_launch_util.h"
#include "widget/image_preview_dialog.h"

#include <QAccessible>
#include <QBuffer>
#include <QDesktopServices>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <gtest/gtest.h>
#include <memory>

namespace {

// Shows a real LearningArticleRichText and checks what a reader meets: painted pixels, item
// positions, copied text, links, fallbacks and the accessible tree. Pictures come from the test
// server and load in the background, so a test that depends on one waits for its state and lets
// the layout settle before reading positions. The fixture owns the current view and catches
// addresses on their way to the browser. Rectangles from embedRects() are in the coordinates of
// the editor's viewport and follow the order of the article.
QByteArray lartPng(QColor color, QSize size) {
    QImage image(size, QImage::Format_RGB32);
    image.fill(color);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// Records the addresses handed to the system's mail program.
class LartMailCatcher : public QObject {
    Q_OBJECT
public:
    QList<QUrl> opened;
public Q_SLOTS:
    // Has to be a slot taking a QUrl, because QDesktopServices calls its handler by name through
    // the meta-object system.
    void open(const QUrl& url) { opened.append(url); }
};

// Holds one view at a time. The opener installed in SetUp records every address and answers with
// browserAnswers, so a test can imitate a browser that does not start.
class LearningArticleRichTextTest : public LearningKitTest {
protected:
    std::unique_ptr<LearningArticleRichText> view;
    QList<QUrl> browserOpened;
    bool browserAnswers = true;

    void SetUp() override {
        // The base class goes first, since the next lines already use the server.
        LearningKitTest::SetUp();
        server.answer("GET /img/green.png", PeerResponse::text(lartPng(QColor(0, 160, 0), {400, 200}), 200, "image/png"));
        // The function captures this fixture, so TearDown has to remove it before the fixture is
        // destroyed.
        UrlLaunchUtil::setOpenerForTesting([this](const QUrl& url) {
            browserOpened.append(url);
            return browserAnswers;
        });
    }
    void TearDown() override {
        // The view goes before the hooks and the base fixture, so it never outlives what it was
        // shown with.
        view.reset();
        // The converter and opener hooks are static and would otherwise carry over into the next
        // test; an empty function clears them.
        LearningArticleRichText::setConverterForTesting({});
        UrlLaunchUtil::setOpenerForTesting({});
        LearningKitTest::TearDown();
    }
    QString peerUrl(const char* path) const { return server.peer().baseUrl() + QString::fromUtf8(path); }
    // Replaces the current view, so pointers from an earlier call become invalid. No player
    // builder is passed; tests that want video players create the view themselves.
    LearningArticleRichText* show(const QString& html, bool compact = false, QSize size = {760, 900}) {
        view = std::make_unique<LearningArticleRichText>(html, compact, nullptr);
        view->resize(size);
        view->show();
        settle();
        return view.get();
    }
    // One article with each kind of item the theme test looks at: a picture at half width, a table
    // whose last row is one cell short, and an audio card without an address.
    QString fixtureHtml() const {
        return QStringLiteral("<h1>人物小传</h1><p>写人物先写欲望。</p>"
                              "<p><img src=\"%1\" style=\"width:50%\"></p>"
                              "<table><tr><th>角色</th><th>欲望</th></tr><tr><td>林冲</td><td>安稳</td></tr><tr><td>鲁智深</td></tr></table>"
                              "<audio title=\"朗读音频\"></audio><p>结尾。</p>")
            .arg(peerUrl("/img/green.png"));
    }
    bool pictureLoaded() {
        const auto& p = view->picture(peerUrl("/img/green.png"));
        return p.state == LearningArticleRichText::PictureState::loaded;
    }
};

TEST_F(LearningArticleRichTextTest, FixtureRendersInBothThemesWithItsEmbedsInPlace) {
    for (bool dark : {false, true}) {
        // The theme is set before the view is created, so the view is built under the colours
        // being checked.
        tvlo::test::useTheme(window.get(), dark);
        show(fixtureHtml());
        ASSERT_NE(view->document(), nullptr);
        ASSERT_TRUE(waitUntil([&] { return pictureLoaded(); }));
        // The picture's arrival can change the layout, so positions are read only after another
        // round of events.
        settle();
        // One widget for the table and none per cell.
        const QList<QWidget*> widgets = view->embedWidgets();
        ASSERT_EQ(widgets.size(), 1);
        auto* table = qobject_cast<LearningArticleTableView*>(widgets[0]);
        ASSERT_NE(table, nullptr);
        EXPECT_EQ(table->columnCount(), 2); // the short row is padded
        // The cells are painted by the table itself, which keeps a large table from creating a
        // widget per cell.
        EXPECT_TRUE(table->findChildren<QWidget*>().isEmpty());

        const QImage png = tvlo::test::capturePng(view.get(), dark ? "learning_article_dark" : "learning_article_light");
        const QRect viewport = view->editor()->viewport()->geometry();
        const QList<QRect> rects = view->embedRects();
        ASSERT_EQ(rects.size(), 3); // picture, table, card
        // The picture: half of the text width, green, left-aligned at the text's left edge.
        const QRect picture = rects[0].translated(viewport.topLeft());
        const int textWidth = viewport.width();
        int green = 0;
        // Walks one row of pixels across the full text width, 40 below the picture's top. The
        // served colour (0, 160, 0) passes both limits below, and the white or dark background
        // does not, so the count is the painted width.
        for (int x = picture.left(); x < picture.left() + textWidth; ++x) {
            const QColor c = png.pixelColor(x, picture.top() + 40);
            if (c.green() > 120 && c.red() < 60) ++green;
        }
        EXPECT_NEAR(green, textWidth / 2, 3);
        // The table's header row in the theme's header colour, over the place the text left.
        const QRect tableRect = table->geometry().translated(viewport.topLeft());
        // The widget starts 10 pixels below the top of the place kept free for it in the text.
        EXPECT_EQ(tableRect.top(), rects[1].top() + viewport.top() + 10);
        EXPECT_EQ(png.pixel(tableRect.left() + 3, tableRect.top() + 4), dark ? 0xFF22252B : 0xFFF7F8FA);
        // The card without an address is greyed: no accent pixel in it.
        const QRect card = rects[2].translated(viewport.topLeft()).adjusted(0, 10, 0, -10);
        bool accent = false;
        // Searches the left 60 pixels over the card's full height for the exact accent colour.
        for (int x = card.left(); x < card.left() + 60; ++x) {
            for (int y = card.top(); y < card.bottom(); ++y) accent |= png.pixel(x, y) == 0xFF0099FF;
        }
        EXPECT_FALSE(accent);
        // Removes the view before the loop switches the theme.
        view.reset();
    }
}

TEST_F(LearningArticleRichTextTest, SelectAllAndCopyGivesTheTextWithEmbedTitles) {
    const QString html = QStringLiteral("<p>甲</p><table><tr><td>x</td></tr></table><p>乙<img src=\"%1\"></p>"
                                        "<video src=\"ftp://h/v.mp4\"></video><p>丙</p>")
                             .arg(peerUrl("/img/green.png"));
    show(html);
    RichTextEditor* editor = view->editor();
    ASSERT_NE(editor, nullptr);
    editor->selectAll();
    // The method is protected in QTextEdit's classes; the using declaration makes it callable from
    // the test.
    struct Editor : RichTextEditor {
        using RichTextEditor::createMimeDataFromSelection;
    };
    std::unique_ptr<QMimeData> mime(static_cast<Editor*>(editor)->createMimeDataFromSelection());
    // Each item is copied as its title in brackets. The table and the video stand on lines of
    // their own, while the picture stays in the line of its paragraph.
    EXPECT_EQ(mime->text(), QStringLiteral("甲\n[表格]\n乙[图片]\n[视频]\n丙"));
    // An unplayable video (ftp) is a greyed card, not a player.
    EXPECT_EQ(view->embedWidgets().size(), 1);
}

TEST_F(LearningArticleRichTextTest, LinksOpenOnlyWebAndMailAddresses) {
    show(QStringLiteral("<p>正文</p>"));
    LartMailCatcher mail;
    // The handler is registered for the whole process and points at a local object, so it is unset
    // again before that object goes out of scope.
    QDesktopServices::setUrlHandler(QStringLiteral("mailto"), &mail, "open");
    // The spaces around the address must be trimmed before it is opened.
    view->_launchSafeLink(QStringLiteral(" mailto:editor@example.test "));
    EXPECT_EQ(mail.opened, QList<QUrl>{QUrl(QStringLiteral("mailto:editor@example.test"))});
    QDesktopServices::unsetUrlHandler(QStringLiteral("mailto"));

    view->_launchSafeLink(QStringLiteral("https://example.test/a"));
    EXPECT_EQ(browserOpened, QList<QUrl>{QUrl(QStringLiteral("https://example.test/a"))});
    EXPECT_EQ(takeToasts(), QStringList());

    // Covers a script, a local file, an address without a scheme, and a web address that is
    // invalid because its host contains a space.
    for (const char* unsafe : {"javascript:alert(1)", "file:///etc/passwd", "relative/page.html", "http://bad host/"}) {
        view->_launchSafeLink(QString::fromUtf8(unsafe));
        EXPECT_EQ(takeToasts(), QStringList{QStringLiteral("链接地址不可用")}) << unsafe;
    }
    // Still the one address from before: none of the four reached the browser.
    EXPECT_EQ(browserOpened.size(), 1);
    // From here the opener reports failure, which has to give a different message from the one for
    // an unusable address.
    browserAnswers = false;
    view->_launchSafeLink(QStringLiteral("http://example.test/b"));
    EXPECT_EQ(takeToasts(), QStringList{QStringLiteral("无法打开链接")});
}

TEST_F(LearningArticleRichTextTest, FallbacksForBlankBodiesAndFailedConversions) {
    // Preparation removes the script and its content, so nothing is left to show and the empty
    // label takes the place of the document.
    show(QStringLiteral("<script>alert(1)</script>"));
    EXPECT_EQ(view->document(), nullptr);
    EXPECT_TRUE(view->emptyLabel()->isVisible());
    EXPECT_EQ(view->emptyLabel()->text(), QStringLiteral("暂无正文内容"));

    // Has to be set before show(), because the new view converts its HTML while being set up.
    LearningArticleRichText::setConverterForTesting([](const QString&) -> Json { throw std::runtime_error("broken"); });
    show(QStringLiteral("<p>第一段</p><p>第二段</p>"));
    EXPECT_EQ(view->document(), nullptr);
    ASSERT_TRUE(view->fallbackTextView()->isVisible());
    // The fallback shows the text made during preparation, which does not depend on the conversion
    // that failed.
    EXPECT_EQ(view->fallbackTextView()->toPlainText(), view->preparedDocument().plainText);
    EXPECT_TRUE(view->fallbackTextView()->textInteractionFlags() & Qt::TextSelectableByMouse);
}

TEST_F(LearningArticleRichTextTest, NewHtmlReturnsToTheTopAndCompactKeepsThePosition) {
    QString longHtml;
    for (int i = 0; i < 120; ++i) longHtml += QStringLiteral("<p>第%1段正文。</p>").arg(i);
    show(longHtml, false, {600, 300});
    QScrollBar* bar = view->editor()->verticalScrollBar();
    // A scroll bar limits its value to its maximum, so without this much range the position 500
    // below could not be reached.
    ASSERT_GT(bar->maximum(), 500);
    bar->setValue(500);
    // Changing the density lays the same article out again, and the reader's place must survive
    // that.
    view->setCompact(true);
    settle();
    EXPECT_EQ(bar->value(), 500);
    view->setHtml(longHtml + QStringLiteral("<p>新增</p>"));
    settle();
    // Asks the view for the editor again instead of using bar, so the check does not depend on the
    // old editor surviving setHtml().
    EXPECT_EQ(view->editor()->verticalScrollBar()->value(), 0);
}

TEST_F(LearningArticleRichTextTest, PictureClicksOpenTheViewerUnlessTheAddressIsEmpty) {
    // A picture with an empty address still takes up a place in the article, so both can be
    // addressed by index.
    show(QStringLiteral("<p><img src=\"\"></p><p><img src=\"%1\"></p>").arg(peerUrl("/img/green.png")));
    ASSERT_EQ(view->embedRects().size(), 2);
    view->clickEmbed(0);
    settle();
    EXPECT_EQ(dialog(QString::fromUtf8(DesktopImagePreviewDialog::tag)), nullptr);
    const QImage png = tvlo::test::capturePng(view.get(), "learning_article_empty_picture");
    Q_UNUSED(png);

    // A real click on the second picture.
    ASSERT_TRUE(waitUntil([&] { return pictureLoaded(); }));
    settle();
    // Read only after loading and settling; a rectangle taken earlier could miss the picture.
    const QRect r = view->embedRects()[1];
    // The click goes to the viewport, because that is the widget of a scroll area that receives
    // mouse events.
    QTest::mouseClick(view->editor()->viewport(), Qt::LeftButton, {}, r.topLeft() + QPoint(20, 30));
    settle();
    EXPECT_NE(dialog(QString::fromUtf8(DesktopImagePreviewDialog::tag)), nullptr);
}

TEST_F(LearningArticleRichTextTest, PicturesAndCardsAreReadAndPressedThroughTheAccessibleTree) {
    show(QStringLiteral("<p><img src=\"\"></p><p><img src=\"%1\"></p>"
                        "<audio src=\"https://media.example.test/a.mp3\" title=\"示范音频\"></audio>"
                        "<audio title=\"朗读音频\"></audio><p>结尾。</p>")
             .arg(peerUrl("/img/green.png")));
    // The items hang below the viewport's interface, since they are painted there and have no
    // widgets of their own.
    QAccessibleInterface* body = QAccessible::queryAccessibleInterface(view->editor()->viewport());
    ASSERT_NE(body, nullptr);
    ASSERT_EQ(body->childCount(), 4);
    QStringList names;
    for (int i = 0; i < body->childCount(); ++i) {
        QAccessibleInterface* child = body->child(i);
        names << child->text(QAccessible::Name);
        EXPECT_EQ(body->indexOfChild(child), i);
        // Each stands where it is painted.
        const QRect painted = view->embedRects()[i];
        // Accessible rectangles are in screen coordinates, so the painted one is mapped before
        // comparing. They need only overlap, not be equal.
        EXPECT_TRUE(child->rect().intersects(QRect(view->editor()->viewport()->mapToGlobal(painted.topLeft()), painted.size())))
            << names.last().toStdString();
    }
    // The name tells whether the item can be used: with an address it says what pressing does,
    // without one it says the item is unavailable.
    EXPECT_EQ(names, (QStringList{QStringLiteral("文章图片暂不可用"), QStringLiteral("查看文章图片"),
                                  QStringLiteral("使用系统浏览器或播放器打开示范音频"), QStringLiteral("朗读音频暂不可用")}));
    EXPECT_EQ(body->child(1)->role(), QAccessible::Button);
    EXPECT_TRUE(body->child(3)->state().disabled);

    // Pressing through the accessible interface has to do what a click does: the audio card hands
    // its address to the browser.
    body->child(2)->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    settle();
    EXPECT_EQ(browserOpened, QList<QUrl>{QUrl(QStringLiteral("https://media.example.test/a.mp3"))});
    ASSERT_TRUE(waitUntil([&] { return pictureLoaded(); }));
    // The interface is queried again, so that no pointer obtained before the picture loaded is
    // used.
    QAccessibleInterface* picture = QAccessible::queryAccessibleInterface(view->editor()->viewport())->child(1);
    picture->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    settle();
    EXPECT_NE(dialog(QString::fromUtf8(DesktopImagePreviewDialog::tag)), nullptr);
}

// Tables and players are widgets of their own: the body lists them among its painted items in
// reading order, and finds them under a point.
TEST_F(LearningArticleRichTextTest, TablesAndPlayersAreChildrenOfTheBodyInReadingOrder) {
    // Created directly rather than through show(), which passes no player builder; without one
    // there would be no player widget to find.
    view = std::make_unique<LearningArticleRichText>(
        QStringLiteral("<p>前</p><p><img src=\"\"></p><table><tr><td>甲</td><td>乙</td></tr></table>"
                       "<video src=\"https://media.example.test/a.mp4\" title=\"示范\"></video><p>后</p>"),
        false, buildLearningArticleVideoPlayer);
    view->resize(1200, 1400);
    view->show();
    settle();
    ASSERT_EQ(view->embedWidgets().size(), 2);
    QAccessibleInterface* body = QAccessible::queryAccessibleInterface(view->editor()->viewport());
    ASSERT_NE(body, nullptr);
    // The empty picture is painted and the other two are widgets, yet all three count as children
    // of the body.
    ASSERT_EQ(body->childCount(), 3);
    EXPECT_EQ(body->child(0)->text(QAccessible::Name), QStringLiteral("文章图片暂不可用"));
    QWidget* table = view->findChild<LearningArticleTableView*>();
    auto* player = view->findChild<LearningArticleVideoPlayer*>();
    ASSERT_TRUE(table && player);
    // Listed in article order. Child 0 is the painted picture, so child i of the body is compared
    // with hosted[i - 1].
    const QList<QWidget*> hosted{table, player};
    for (int i = 1; i <= 2; ++i) {
        QWidget* w = hosted[i - 1];
        QAccessibleInterface* child = body->child(i);
        ASSERT_NE(child, nullptr);
        EXPECT_EQ(child->object(), w);
        EXPECT_EQ(body->indexOfChild(child), i);
        // Ownership is checked in both directions: the body lists the widget, and the widget names
        // the body as its parent. Assistive tools walk the tree either way.
        EXPECT_EQ(child->parent(), body);
        EXPECT_FALSE(child->text(QAccessible::Name).isEmpty());
        ASSERT_TRUE(w->isVisible());
        const QPoint centre = w->mapToGlobal(w->rect().center());
        // Looking up the centre point must lead to the very child that the index gives, not to the
        // text beneath it.
        EXPECT_EQ(body->childAt(centre.x(), centre.y()), child);
    }
}

TEST_F(LearningArticleRichTextTest, PlayableVideosStandAsPlayersOverTheirPlace) {
    view = std::make_unique<LearningArticleRichText>(
        QStringLiteral("<p>前</p><video src=\"https://media.example.test/a.mp4\" title=\"示范\"></video><p>后</p>"), false,
        buildLearningArticleVideoPlayer);
    view->resize(1200, 900);
    view->show();
    settle();
    ASSERT_EQ(view->embedWidgets().size(), 1);
    auto* player = qobject_cast<LearningArticleVideoPlayer*>(view->embedWidgets()[0]);
    ASSERT_NE(player, nullptr);
    // The object name contains the address, which keeps players for different videos apart.
    EXPECT_EQ(player->objectName(), QStringLiteral("learning-article-video-https://media.example.test/a.mp4"));
    // The row is the text's width; the box inside it is at most 960 wide and centred.
    const QRect place = view->embedRects()[0];
    // The same 10 pixels above and below as for tables.
    EXPECT_EQ(player->geometry(), place.adjusted(0, 10, 0, -10));
    // The box has the shape 16 to 9: 960 * 9 / 16 = 540. At a view width of 1200 the text is wider
    // than the limit, so the limit decides.
    EXPECT_EQ(player->boxRect().size(), QSize(960, 540));
    EXPECT_EQ(player->face(), LearningArticleVideoPlayer::Face::idle);
    view->setCompact(true);
    settle();
    // In the compact layout the box fills the whole width of the player.
    EXPECT_EQ(player->boxRect().width(), player->width());
}

} // namespace

#include "learning_article_rich_text_test.moc"

TEST_F(LearningArticleRichTextTest, LargePicturesShowAtTheTextWidthDecodedNoLarger) {
    // The picture shapes of the shared table, a few of the many, in one article.
    QString html;
    // The two lists run in parallel: sizes[i] is the original size of the picture at addresses[i].
    QStringList addresses;
    QList<QSize> sizes;
    for (const HostilePictureShape& shape : hostilePictureShapes()) {
        const QByteArray png = imgtest::solidPng(shape.size.width(), shape.size.height());
        // Takes at most three pictures of each shape, which keeps the article small enough to load
        // in a test.
        for (int i = 0; i < std::min(shape.count, 3); ++i) {
            // Size and running number make each address unique. Pictures are looked up by address,
            // so two with the same one would share a single entry.
            const QString path = QStringLiteral("/img/%1x%2-%3.png").arg(shape.size.width()).arg(shape.size.height()).arg(i);
            server.answer("GET " + path.toUtf8(), PeerResponse::text(png, 200, "image/png"));
            addresses << server.peer().baseUrl() + path;
            sizes << shape.size;
            html += QStringLiteral("<p>图%1</p><p><img src=\"%2\"></p>").arg(addresses.size()).arg(addresses.back());
        }
    }
    show(html);
    ASSERT_NE(view->document(), nullptr);
    // Waits until no picture is still loading, not until all have loaded. One that failed then
    // shows up in the state check below, under its own address, and not as a bare timeout.
    ASSERT_TRUE(waitUntil([&] {
        return std::all_of(addresses.begin(), addresses.end(), [&](const QString& a) {
            return view->picture(a).state != LearningArticleRichText::PictureState::loading;
        });
    }));
    settle();
    const QList<QRect> rects = view->embedRects();
    // The article holds no items besides the pictures, so rects[i] belongs to addresses[i].
    ASSERT_EQ(rects.size(), addresses.size());
    for (qsizetype i = 0; i < addresses.size(); ++i) {
        SCOPED_TRACE(addresses[i].toStdString());
        const auto& p = view->picture(addresses[i]);
        ASSERT_EQ(p.state, LearningArticleRichText::PictureState::loaded);
        // Decoded at about the width it is shown at, never at its own 24-48 MP.
        EXPECT_LE(p.image.width(), std::max(view->width(), 720));
        // The lower limit catches the opposite mistake, a picture decoded so small that it would
        // look blurred at the text width.
        EXPECT_GE(p.image.width(), 360);
        // Compares height over width of the decoded and original pictures; the tolerance allows
        // for rounding to whole pixels.
        EXPECT_NEAR(double(p.image.height()) / p.image.width(), double(sizes[i].height()) / sizes[i].width(), 0.01);
        // Shown within the text's width at its own shape.
        EXPECT_LE(rects[i].width(), view->editor()->viewport()->width());
        EXPECT_GT(rects[i].height(), 100);
    }
}
