// The share poster (geometry, fallbacks, its QR code read back by zbarimg), the share text and
// the share dialog's copy, count and save.
#include "circle_fixture.h"

#include "config/deployment_config.h"
#include "pages/circle/pictures/circle_post_share_dialog.h"
#include "pages/circle/pictures/circle_post_share_poster.h"
#include "support/file_picker_driver.h"
#include "support/scoped_environment.h"
#include "support/shown_toast.h"
#include "utils/file_util.h"
#include "support/prerequisite.h"

#include <QClipboard>
#include <QDir>
#include <QGuiApplication>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

namespace {
// Returns the decoded text without the symbol type in front, which --raw leaves out. If the tool
// cannot start or finds no code the result is empty, so the caller's comparison fails instead of
// passing unnoticed.
QString cpsZbar(const QString& path) {
    QProcess p;
    p.start(QStringLiteral("zbarimg"), {QStringLiteral("--quiet"), QStringLiteral("--raw"), path});
    p.waitForFinished(30000);
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

// A plain filled picture is enough, since only its width and height decide the layout.
QImage cpsPicture(int w, int h) {
    QImage image(w, h, QImage::Format_ARGB32_Premultiplied);
    image.fill(QColor(40, 120, 200));
    return image;
}
} // namespace

class CirclePostShareTest : public CircleTest {};

TEST_F(CirclePostShareTest, PosterHeightFollowsTheHeroRatio) {
    const struct {
        // The hero's height depends on width divided by height: below 0.72 it is 900, from 0.72 up
        // to and including 1.45 it is 720, above that 620, and 560 without a picture. The pairs
        // 719/720 and 1450/1451 over 1000 sit on both sides of each limit.
        int w, h, hero;
    } cases[] = {{719, 1000, 900}, {720, 1000, 720}, {1450, 1000, 720}, {1451, 1000, 620}, {0, 0, 560}};
    // QImage::save does not create folders. The saved posters are there to be looked at; no check
    // reads them.
    QDir().mkpath(QStringLiteral("/tmp/postpictures"));
    const CirclePostEntity p = post({{"id", 9}, {"title", "标题"}, {"author", {{"nick", "作者甲"}}}});
    for (const auto& c : cases) {
        CirclePostSharePosterImages images;
        // The 0 by 0 row leaves the hero image null, which selects the layout without a picture.
        if (c.w > 0)
            images.hero = cpsPicture(c.w, c.h);
        const QImage poster = CirclePostSharePosterGenerator::render(p, images, QStringLiteral("https://x.test/d"));
        // The part under the hero is 360 high whatever the picture, so a hero of 900 gives a
        // poster of 1260.
        EXPECT_EQ(poster.size(), QSize(1080, c.hero + 360)) << c.w;
        poster.save(QStringLiteral("/tmp/postpictures/poster_%1.png").arg(c.hero));
    }
}

TEST_F(CirclePostShareTest, TitleSummaryAndTheLockedPostFallBackAsTheRulesSay) {
    // Row by row: the title is trimmed and runs of blanks in the summary become one space; without
    // a title the summary moves up, and content that repeats it is not shown again; with no text
    // at all a fixed title stands alone. The locked row's two strings are not used.
    const struct {
        Json json;
        const char* title;
        const char* summary;
    } cases[] = {
        {{{"title", "  题  "}, {"summary", " 摘  要\n 文 "}}, "题", "摘 要 文"},
        {{{"summary", "同一句"}, {"content", "同一句"}}, "同一句", ""},
        {{{"content", ""}}, "网文社区帖子", ""},
        {{{"pointsUnlock", true}, {"canReadFull", false}, {"content", "锁住的  内容"}, {"previewPercent", 50}},
         "", ""},
    };
    for (const auto& c : cases) {
        const CirclePostEntity p = post(c.json);
        // The title is worked out first and handed to summary(), which leaves out a text that
        // would only repeat it.
        const QString title = CirclePostSharePosterGenerator::title(p);
        // A locked post shows its visible part as both, even when they repeat each other.
        const bool locked = !p.isFullContentReadable();
        // For a locked post the expected text comes from visibleContent(): trimmed for the title,
        // with inner blanks also collapsed for the summary.
        EXPECT_EQ(title, locked ? p.visibleContent().trimmed() : QString::fromUtf8(c.title));
        EXPECT_EQ(CirclePostSharePosterGenerator::summary(p, title),
                  locked ? p.visibleContent().simplified() : QString::fromUtf8(c.summary));
    }
    // The name is the post id and 13 digits, without an extension; the name suggested when saving
    // adds .png.
    const QString a = CirclePostSharePosterGenerator::fileName(post({{"id", 12}}));
    EXPECT_TRUE(a.contains(QRegularExpression(QStringLiteral("^circle-post-12-\\d{13}$")))) << a.toStdString();
}

TEST_F(CirclePostShareTest, ShareTextLinesAndTheSummaryCutOnAWholeCharacter) {
    const QString url = DeploymentConfig::instance().downloadPageUrl.trimmed();
    const QString eighty(80, u'字');
    // The emoji takes two UTF-16 units, the 80th and 81st here. A cut at 80 would split it, so the
    // expected line keeps 79 characters before the dots.
    const QString emojiAt80 = QString(79, u'字') + QStringLiteral("😀") + QStringLiteral("尾");
    // A summary of exactly 80 units stays whole and one of 81 is cut to 80 plus dots. A nickname
    // is trimmed, and a blank one drops the author line altogether.
    const struct {
        Json json;
        QStringList lines;
    } cases[] = {
        {{{"title", "标题"}, {"summary", eighty.toStdString()}, {"author", {{"nick", " 甲 "}}}},
         {"我在Tavlio看到一篇网文社区帖子：标题", "作者：甲", eighty, "下载Tavlio参与讨论：" + url}},
        {{{"title", "标题"}, {"summary", (eighty + "多").toStdString()}, {"author", {{"nick", "  "}}}},
         {"我在Tavlio看到一篇网文社区帖子：标题", eighty + "...", "下载Tavlio参与讨论：" + url}},
        {{{"title", "标题"}, {"summary", emojiAt80.toStdString()}},
         {"我在Tavlio看到一篇网文社区帖子：标题", QString(79, u'字') + "...", "下载Tavlio参与讨论：" + url}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CirclePostShareDialog::shareText(post(c.json)).split(u'\n'), c.lines);
    // A locked post carries only its visible part, and no summary line repeating the title.
    const CirclePostEntity locked = post({{"pointsUnlock", true}, {"canReadFull", false}, {"content", "可见的部分和看不见的部分"}, {"previewPercent", 50}});
    EXPECT_EQ(CirclePostShareDialog::shareText(locked).split(u'\n'),
              (QStringList{"我在Tavlio看到一篇网文社区帖子：" + locked.visibleContent().trimmed(), "下载Tavlio参与讨论：" + url}));
}

TEST_F(CirclePostShareTest, ThePosterFileCarriesTheDownloadPageInItsQrCode) {
    TVLO_REQUIRE_PREREQUISITE(!QStandardPaths::findExecutable(QStringLiteral("zbarimg")).isEmpty(),
                              "zbarimg (zbar-tools) is missing");
    const QString path = tvlo::test::runSync(CirclePostSharePosterGenerator::generate(post({{"id", 33}})));
    EXPECT_TRUE(path.startsWith(QDir(FileUtil::baseDirectory(DirectoryType::temporary)).filePath("circle_share/circle-post-33-")));
    const QImage poster(path);
    // This post has no picture, so the height is 560 for the hero plus 360 below it.
    EXPECT_EQ(poster.size(), QSize(1080, 920));
    QFile::copy(path, QStringLiteral("/tmp/postpictures/poster_banner.png"));
    // The code is read from the finished file with the whole poster around it, so its size,
    // contrast and margin are tested along with its content.
    EXPECT_EQ(cpsZbar(path), DeploymentConfig::instance().downloadPageUrl.trimmed());
    // The quiet zone: the QR square's first 4 modules are white.
    const int T = 560;
    // Walks 12 pixels down the diagonal from (842, 676) to (853, 687); four modules in 12 pixels
    // makes 3 pixels a module.
    for (int d = 0; d < 12; ++d)
        EXPECT_EQ(poster.pixel(842 + d, T + 116 + d), qRgb(255, 255, 255));
}

TEST_F(CirclePostShareTest, CopyCountsTheShareWhenSignedInAndSaveWritesThePoster) {
    signIn();
    serve("/app/circle/post/44/share", {{"status", 200}, {"data", true}});
    // The count starts at 2^32, so adding one gives 4294967297 only if it is kept in 64 bits
    // throughout.
    auto p = std::make_shared<CirclePostEntity>(post({{"id", 44}, {"title", "分享我"}, {"shareCount", 4294967296LL}}));
    int shared = 0;
    // show() finishes while the dialog is still open, so the counter captured by reference has to
    // outlive the dialog.
    tvlo::test::runSync(CirclePostShareDialog::show(p, [&] { ++shared; }));
    ASSERT_TRUE(waitUntil([&] { return topName() == "circlePostShareDialog"; }));
    auto* content = find<CirclePostShareDialogContent>(QStringLiteral("circlePostShareDialog"));
    if (!content)
        content = dynamic_cast<CirclePostShareDialogContent*>(topContent());
    ASSERT_NE(content, nullptr);
    tvlo::test::capturePng(content, QStringLiteral("share_dialog_light"))
        .save(QStringLiteral("/tmp/postpictures/share_dialog.png"));
    ThemeUtil::setDarkModeForTesting(true);
    content->update();
    tvlo::test::capturePng(content, QStringLiteral("share_dialog_dark"))
        .save(QStringLiteral("/tmp/postpictures/share_dialog_dark.png"));
    // Set back before the remaining steps, as the switch is not tied to this dialog.
    ThemeUtil::setDarkModeForTesting(false);
    // One copy fills the clipboard, sends one share request, raises the post's count by one and
    // runs the callback once.
    tvlo::test::runSync(content->_copyText());
    EXPECT_TRUE(QGuiApplication::clipboard()->text().startsWith(QStringLiteral("我在Tavlio看到一篇网文社区帖子：分享我")));
    EXPECT_EQ(requestsTo("/app/circle/post/44/share").size(), 1);
    EXPECT_EQ(*p->shareCount, 4294967297LL);
    EXPECT_EQ(shared, 1);

    FilePickerDriver picker;
    QTemporaryDir dir;
    const QString target = dir.filePath(QStringLiteral("saved.png"));
    // The answer must be queued before _saveImage() asks for a file name.
    picker.answers.push_back(target);
    tvlo::test::runSync(content->_saveImage());
    // value(0) gives an empty string when no name was suggested, so the check fails cleanly
    // instead of reading past the list.
    EXPECT_TRUE(picker.suggestedNames.value(0).contains(QRegularExpression(QStringLiteral("^circle-post-44-\\d{13}\\.png$"))));
    EXPECT_EQ(QImage(target).size(), QImage(content->posterPath()).size());
    EXPECT_TRUE(waitForToast(QStringLiteral("保存成功")));

    signOut();
    tvlo::test::runSync(content->_copyText());
    // Signed out, copying sends no request, so the log still holds one share and the count stays
    // where the first copy left it.
    EXPECT_EQ(requestsTo("/app/circle/post/44/share").size(), 1);
    EXPECT_EQ(*p->shareCount, 4294967297LL);
}

TEST_F(CirclePostShareTest, APosterThatCannotBeWrittenOpensNoDialogAndARefusedShareShowsTheServersMessage) {
    QTemporaryDir home;
    const QString blocker = home.filePath(QStringLiteral("blocker"));
    {
        QFile file(blocker); // a file where the cache folder should be
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    auto p = std::make_shared<CirclePostEntity>(post({{"id", 45}, {"title", "写不下"}}));
    {
        // No folder can be made beneath a plain file, so writing the poster fails. The variable is
        // restored at the closing brace, which the second show() below relies on.
        const tvlo::test::ScopedEnvironment cache("XDG_CACHE_HOME", QFile::encodeName(blocker + QStringLiteral("/cache")));
        tvlo::test::runSync(CirclePostShareDialog::show(p, {}));
        EXPECT_TRUE(waitForToast(QStringLiteral("生成分享图片失败")));
        EXPECT_NE(topName(), QStringLiteral("circlePostShareDialog"));
    }

    signIn();
    serve("/app/circle/post/45/share", {{"status", 500}, {"message", "分享太频繁"}});
    tvlo::test::runSync(CirclePostShareDialog::show(p, {}));
    ASSERT_TRUE(waitUntil([&] { return topName() == "circlePostShareDialog"; }));
    auto* content = dynamic_cast<CirclePostShareDialogContent*>(topContent());
    ASSERT_NE(content, nullptr);
    tvlo::test::runSync(content->_copyText());
    EXPECT_TRUE(waitForToast(QStringLiteral("分享太频繁")));
    // The post came without a count and still has none: a refused share is not counted.
    EXPECT_FALSE(p->shareCount);
}
