// The detail text and the gallery: the clean-up patterns, links limited to safe schemes,
// picture embeds, the plain fallback, the gallery's cells and its viewer.
#include "pages/youth_home/widgets/youth_desktop_action.h"
#include "pages/youth_home/widgets/youth_rich_text.h"
#include "platform/rich_text/rich_text_editor.h"
#include "support/hostile_shapes.h"
#include "support/png_capture.h"
#include "utils/string_util.h"
#include "utils/url_launch_util.h"
#include "widget/image_preview_dialog.h"
#include "youth_fixture.h"

#include <QClipboard>
#include <QDesktopServices>
#include <QTextBlock>

// Stands in for the desktop's mail program.
class YouthMailCatcher : public QObject {
    Q_OBJECT
public:
    // Filled in order of arrival, so a test can compare the whole list and catch an extra launch
    // as well as a missing one.
    QList<QUrl> urls;
public Q_SLOTS:
    // Qt finds this slot at run time by the name given to setUrlHandler. It has to stay a slot
    // called handle that takes a QUrl, because the compiler would not notice a mismatch.
    void handle(const QUrl& url) { urls.append(url); }
};

class YouthRichTextTest : public YouthTest {
protected:
    QList<QUrl> browsed;
    YouthMailCatcher mail;
    // A copy of the mail opener, taken before a test may assign another one through the reference
    // that mailOpener() returns.
    std::function<bool(const QUrl&)> savedMail;

    void SetUp() override {
        YouthTest::SetUp();
        // Web addresses are recorded instead of opened. Returning true tells the caller that the
        // launch worked, so no failure toast gets mixed into the ones a test expects.
        UrlLaunchUtil::setOpenerForTesting([this](const QUrl& u) {
            browsed.append(u);
            return true;
        });
        // The handler points at a member of this fixture, so TearDown has to unregister it before
        // the fixture is destroyed.
        QDesktopServices::setUrlHandler(QStringLiteral("mailto"), &mail, "handle");
        savedMail = YouthRichText::mailOpener();
    }
    void TearDown() override {
        QDesktopServices::unsetUrlHandler(QStringLiteral("mailto"));
        UrlLaunchUtil::setOpenerForTesting({});
        YouthRichText::mailOpener() = savedMail;
        YouthTest::TearDown();
    }
};

// Each case pairs an input with its exact output, including what the clean-up leaves alone: an
// element without a closing tag and a handler without quotes both come back unchanged. Change
// those expectations together with the patterns.
TEST_F(YouthRichTextTest, CleanUpDropsActiveContentAndUnsafeTargets) {
    struct Case {
        const char* name;
        QString html;
        QString cleaned;
    };
    const QList<Case> cases = {
        {"script in capitals closed in lower case", QStringLiteral("a<SCRIPT src=x>alert(1)</script >b"), QStringLiteral("ab")},
        {"nearest closing of the same name", QStringLiteral("<video>1</video>2<video>3</video>"), QStringLiteral("2")},
        {"form and button", QStringLiteral("<form><button>提交</button></form>留"), QStringLiteral("留")},
        {"an element left open stays", QStringLiteral("<style>p{} <p>文</p>"), QStringLiteral("<style>p{} <p>文</p>")},
        {"lone input and meta", QStringLiteral("<input type=text><meta charset=utf-8>正文"), QStringLiteral("正文")},
        {"quoted handlers", QStringLiteral("<img src=a onclick=\"x()\" ONLOAD='y'>"), QStringLiteral("<img src=a>")},
        {"unquoted handler stays", QStringLiteral("<b onclick=x>粗</b>"), QStringLiteral("<b onclick=x>粗</b>")},
        {"javascript and data targets", QStringLiteral("<a href=\"javascript:go()\">1</a><a href=' data:text/html,x'>2</a>"),
         QStringLiteral("<a href=\"\">1</a><a href=\"\">2</a>")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(YouthRichText::_sanitize(c.html), c.cleaned);
    }
    // Many elements left open still clean in one pass, with the same result as the pattern.
    QString open;
    // Builds 200 script elements with no closing tag among them. With one closing tag added at the
    // end, the first opening tag reaches to it and everything between goes, leaving the last
    // character. With none added, nothing matches and the text comes back as it was.
    for (int i = 0; i < 200; ++i) open += QStringLiteral("<script>var a;<p>%1</p>").arg(i);
    EXPECT_EQ(YouthRichText::_sanitize(open + QStringLiteral("</script>尾")), QStringLiteral("尾"));
    EXPECT_EQ(YouthRichText::_sanitize(open), open);
}

TEST_F(YouthRichTextTest, LinksOpenOnlyForSafeSchemes) {
    // The spaces around the address are trimmed before it is opened, as the expected entry in
    // browsed shows.
    YouthRichText::_launchSafeUrl(QStringLiteral(" https://example.test/a "));
    YouthRichText::_launchSafeUrl(QStringLiteral("mailto:team@example.test"));
    // The ftp address and the empty one are both refused before either opener is reached, and each
    // gives its own toast, hence two equal messages below.
    YouthRichText::_launchSafeUrl(QStringLiteral("ftp://example.test/file"));
    YouthRichText::_launchSafeUrl(QString());
    EXPECT_EQ(browsed, QList<QUrl>({QUrl(QStringLiteral("https://example.test/a"))}));
    EXPECT_EQ(mail.urls, QList<QUrl>({QUrl(QStringLiteral("mailto:team@example.test"))}));
    EXPECT_EQ(takeToasts(), QStringList({"链接地址不可用", "链接地址不可用"}));
    // The address passes the scheme check this time and the launch itself fails, which has a
    // different message from a refused address. TearDown puts the saved opener back.
    YouthRichText::mailOpener() = [](const QUrl&) { return false; };
    YouthRichText::_launchSafeUrl(QStringLiteral("mailto:x@example.test"));
    EXPECT_EQ(takeToasts(), QStringList({"无法打开链接"}));
}

TEST_F(YouthRichTextTest, ShowsTheDocumentItsPicturesOrNothing) {
    // Once the script is removed only spaces remain, and that counts as no content, so the widget
    // takes no height.
    YouthRichText nothing(QStringLiteral("  <script>x</script> "), window.get());
    EXPECT_TRUE(nothing.showsNothing());
    EXPECT_EQ(nothing.height(), 0);

    YouthRichText text(QStringLiteral("<h2>活动介绍</h2><p>报名请点<a href=\"https://example.test\">这里</a></p>"
                                      "<p><img src=\"\"></p><p><img src=\" https://img.example.test/1.png \"></p>"),
                       window.get());
    text.resize(480, 10);
    text.show();
    settle();
    ASSERT_NE(text.document(), nullptr);
    // The plain text is the fallback, so it stays empty while the rich document is in use.
    EXPECT_TRUE(text.plainText().isEmpty());
    EXPECT_TRUE(text.document()->plainText().contains(QStringLiteral("活动介绍")));
    EXPECT_TRUE(text.document()->plainText().contains(QStringLiteral("[图片]")));
    // Addresses keep the order of the pictures. The empty one holds its place, so position 0 still
    // belongs to the first picture, and the second has lost its surrounding spaces.
    EXPECT_EQ(text.imageAddresses(), QStringList({QString(), QStringLiteral("https://img.example.test/1.png")}));
    EXPECT_EQ(_YouthRemoteImageEmbedBuilder::labelFor(QString()), QStringLiteral("详情图片暂不可用"));
    EXPECT_EQ(_YouthRemoteImageEmbedBuilder::labelFor(QStringLiteral("x")), QStringLiteral("查看详情图片"));
    EXPECT_FALSE(text.editor()->isEditable());
    EXPECT_GT(text.height(), 0);
    // A picture takes its own height and its margins, not the text's line height on top.
    EXPECT_LT(text.height(), 60 + 2 * 200 + 40);
    tvlo::test::capturePng(&text, QStringLiteral("youth_rich_text"));

    // A click on the empty picture opens nothing; on the other, the viewer.
    const QString plain = text.document()->plainText();
    // The first marker belongs to the picture with the empty address, since that one comes first
    // in the HTML. Its index in the plain text serves as the position of the embed in the
    // document.
    const int empty = int(plain.indexOf(QStringLiteral("[图片]")));
    text.activateEmbedAt(empty);
    settle();
    EXPECT_EQ(dialog(QString::fromLatin1(DesktopImagePreviewDialog::tag)), nullptr);
}

TEST_F(YouthRichTextTest, GalleryCellsShareTheWidthOrScroll) {
    // Trimming turns the first entry into a second "a", so the two become one. The null entry is
    // dropped, which leaves a and b.
    YouthMediaGallery two({QStringLiteral(" a "), QStringLiteral("a"), QString(), QStringLiteral("b")}, 210,
                          QStringLiteral("图片暂不可用"), window.get());
    two.resize(610, 210);
    two.show();
    EXPECT_EQ(two.addresses(), QStringList({"a", "b"}));
    EXPECT_FALSE(two.isStrip());
    EXPECT_EQ(two.height(), 210);
    ASSERT_EQ(two.pictures().size(), 2);
    EXPECT_EQ(two.pictures()[0]->width(), 300); // (610 − 10) / 2
    // The second cell starts after the first cell's 300 and the gap of 10.
    EXPECT_EQ(two.pictures()[1]->x(), 310);

    const QStringList five = {"p1", "p2", "p3", "p4", "p5"};
    YouthMediaGallery strip(five, 220, QStringLiteral("场所图片暂不可用"), window.get());
    // Five pictures make a strip, which is 12 taller than the picture height of 220, while the
    // shared row above is exactly as tall as its pictures.
    strip.resize(620, 232);
    strip.show();
    EXPECT_TRUE(strip.isStrip());
    EXPECT_EQ(strip.height(), 232);
    // Three pictures of 200 with two gaps of 10 fill the 620 exactly, so the other two are reached
    // by scrolling.
    EXPECT_DOUBLE_EQ(YouthMediaGallery::pictureWidth(620, 5), 200.0); // (620 − 20) / 3
    auto* third = qobject_cast<YouthDesktopAction*>(strip.pictures()[2]);
    ASSERT_NE(third, nullptr);
    // The label counts from 1, so the picture at index 2 is number 3 of 5.
    EXPECT_EQ(third->label(), QStringLiteral("查看详情图片 3，共 5 张"));
    EXPECT_TRUE(third->isImage());
    third->activate();
    settle();
    EXPECT_NE(dialog(QString::fromLatin1(DesktopImagePreviewDialog::tag)), nullptr);

    // A blank address is trimmed to nothing and dropped, and a gallery left without pictures takes
    // no height.
    YouthMediaGallery none({QStringLiteral("  ")}, 220, QString(), window.get());
    EXPECT_EQ(none.height(), 0);
}

#include "youth_rich_text_test.moc"

TEST_F(YouthRichTextTest, DetailTextOfEveryHostileShapeIsLaidOutInBoundedLinesAndCopiesAsSent) {
    for (const HostileTextShape& c : hostileTextShapes()) {
        SCOPED_TRACE(c.name);
        // White space collapses as a browser shows it.
        const QString sent = c.text.trimmed();
        // Escaped so that a shape holding angle brackets or ampersands arrives as text and is not
        // read as markup.
        YouthRichText text(QStringLiteral("<p>") + sent.toHtmlEscaped() + QStringLiteral("</p>"), window.get());
        text.resize(480, 10);
        text.show();
        ASSERT_NE(text.document(), nullptr);
        QTextDocument* doc = text.document()->textDocument();
        int longest = 0;
        QString shown;
        for (QTextBlock b = doc->begin(); b.isValid(); b = b.next()) {
            longest = std::max(longest, b.length());
            // Blocks are joined without a separator, so a long line that was split over several
            // blocks reads as one text again.
            shown += b.text();
        }
        // The length of a QTextBlock counts its closing separator, so 3001 allows 3000 characters
        // of text.
        EXPECT_LE(longest, 3001);
        // A cluster too long to shape shows shortened, marked by an ellipsis; the rest whole.
        EXPECT_EQ(shown, StringUtil::shortenedClusters(sent));
        RichTextEditor* editor = text.editor();
        editor->setFocus();
        QTest::keyClick(editor, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(editor, Qt::Key_C, Qt::ControlModifier);
        // The copy is compared with what was sent, not with what is shown: a cluster shortened on
        // screen still has to reach the clipboard whole.
        EXPECT_EQ(QApplication::clipboard()->text(), sent);
        EXPECT_GT(text.height(), 0);
        // Paints at once instead of on a later turn of the loop, so a shape that breaks painting
        // fails under its own trace.
        editor->viewport()->repaint();
    }
}
