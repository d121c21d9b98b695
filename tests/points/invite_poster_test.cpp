// The invitation poster: its file, size, pixels, QR content and the preview's save and copy.
#include "pages/main/dialogs/invite_poster_dialog.h"
#include "points_fixture.h"
#include "services/points/invite_poster_generator.h"
#include "support/file_picker_driver.h"
#include "utils/file_util.h"
#include "support/prerequisite.h"

#include <QClipboard>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>

namespace {

// Tests poster generation both directly, through InvitePosterGenerator::generate, and through the
// dialog, which opens a preview only when generation succeeds. iptHome builds the input record,
// iptDecode reads the finished PNG back with an external decoder, and iptNear compares single
// pixels. The layout checks work on measurements alone and need no image. In the preview test the
// toasts are taken after each button press, so an expectation sees just the toasts of the step
// before it.
InviteHomeEntity iptHome(std::optional<QString> code, std::optional<QString> url) {
    InviteHomeEntity h;
    h.inviteCode = code;
    h.inviteUrl = url;
    return h;
}

// What zbarimg reads from the PNG ("QR-Code:<text>" lines), without the prefix.
QString iptDecode(const QString& path) {
    // Blocks for up to 30 seconds. A decoder that does not start, or finds no code, leaves the
    // output empty, so the failure appears in the caller's comparison.
    QProcess p;
    p.start(QStringLiteral("zbarimg"), {QStringLiteral("--quiet"), QStringLiteral("--raw"), path});
    p.waitForFinished(30000);
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

// Compares red, green and blue separately and ignores alpha. With the default tolerance of 3, a
// channel of 0xF8 accepts 0xF5 to 0xFB.
bool iptNear(QRgb a, QRgb b, int tolerance = 3) {
    return std::abs(qRed(a) - qRed(b)) <= tolerance && std::abs(qGreen(a) - qGreen(b)) <= tolerance &&
           std::abs(qBlue(a) - qBlue(b)) <= tolerance;
}

using InvitePosterTest = PointsTest;

TEST_F(InvitePosterTest, ThePosterIsWrittenUnderInviteShareWithItsColoursAndADecodableLink) {
    // Checked before any poster is made, because without the decoder iptDecode would return empty
    // text and look like a wrong QR code.
    TVLO_REQUIRE_PREREQUISITE(!QStandardPaths::findExecutable(QStringLiteral("zbarimg")).isEmpty(),
                              "zbarimg (zbar-tools) is missing");
    const QString path = runSync(InvitePosterGenerator::generate(
        iptHome(QStringLiteral("AB12CD"), QStringLiteral("  https://t.example/i/AB12CD "))));
    const QFileInfo file(path);
    EXPECT_EQ(file.dir().dirName(), QStringLiteral("invite_share"));
    EXPECT_EQ(file.dir().absolutePath(),
              FileUtil::absolutePath(QStringLiteral("invite_share"), DirectoryType::temporary));
    // The digits after the code are a millisecond time that changes on each run, so the name is
    // matched by pattern.
    EXPECT_TRUE(
        QRegularExpression(QStringLiteral("^invite-AB12CD-\\d+\\.png$")).match(file.fileName()).hasMatch())
        << file.fileName().toStdString();
    const QImage poster(path);
    EXPECT_EQ(poster.size(), QSize(1080, 1728));
    // Keeps a copy beside the test program for viewing. QImage::save does not create folders,
    // hence the mkpath first.
    QDir().mkpath(QCoreApplication::applicationDirPath() + QStringLiteral("/test_png"));
    poster.save(QCoreApplication::applicationDirPath() + QStringLiteral("/test_png/invite_poster.png"));
    EXPECT_TRUE(iptNear(poster.pixel(0, 0), 0xFFF8FBFF));
    // The last pixel of a 1080 x 1728 image, since coordinates start at 0. Its colour differs from
    // the top left corner's.
    EXPECT_TRUE(iptNear(poster.pixel(1079, 1727), 0xFFF2FBF7));
    EXPECT_TRUE(iptNear(poster.pixel(78, 934), 0xFFE8EDF3, 1)); // the card's outline, left edge
    EXPECT_EQ(iptDecode(path), QStringLiteral("https://t.example/i/AB12CD"));

    // No link: the download page is encoded; no code: "invite" in the name.
    const QString fallback =
        runSync(InvitePosterGenerator::generate(iptHome(std::nullopt, QStringLiteral(" "))));
    // The url passed here is a single space, not an absent value, so blank text has to be treated
    // as no link.
    EXPECT_TRUE(QFileInfo(fallback).fileName().startsWith(QStringLiteral("invite-invite-")));
    EXPECT_EQ(iptDecode(fallback), QStringLiteral("https://www.tavlio.example/download"));
}

TEST_F(InvitePosterTest, LongCodesShrinkToTheirAreaAndBadWidthsAreRefused) {
    const QRectF area = InvitePosterCodeLayout::resolveBounds(QRectF(QPointF(716, 772), QPointF(914, 970)));
    // The area's right edge is 130 + 550 = 680, which is 36 short of the given rectangle's left
    // edge at 716, so a code kept within the area cannot reach that rectangle.
    EXPECT_EQ(area, QRectF(130, 846, 550, 100));
    const InvitePosterCodeLayout shortCode =
        InvitePosterCodeLayout::resolve(QStringLiteral("AB12"), area.width());
    EXPECT_EQ(shortCode.scale(), 1);
    EXPECT_EQ(shortCode.fontSize(), 92);
    const InvitePosterCodeLayout longCode =
        InvitePosterCodeLayout::resolve(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWX"), area.width());
    EXPECT_LT(longCode.scale(), 1);
    EXPECT_GE(longCode.scale(), 0.01);
    EXPECT_LE(longCode.width(), 550);
    EXPECT_GT(longCode.width(), 450); // the largest scale that fits, not merely one that does
    // Zero and NaN give no usable width. The 4000 letters below would still be far wider than 1 at
    // a scale of 0.01, so resolve throws instead of returning an unreadable layout.
    EXPECT_THROW(InvitePosterCodeLayout::resolve(QStringLiteral("A"), 0), std::invalid_argument);
    EXPECT_THROW(InvitePosterCodeLayout::resolve(QStringLiteral("A"), std::nan("")), std::invalid_argument);
    EXPECT_THROW(InvitePosterCodeLayout::resolve(QString(4000, QLatin1Char('W')), 1), std::invalid_argument);

    // currentNick takes no argument and reads the signed-in account, so the blank nick is set by
    // signing in again with a changed copy. The dereference relies on SetUp having signed a user
    // in.
    UserEntity blank = *Account::instance().user();
    blank.nick = QStringLiteral("  ");
    Account::instance().setSignedIn(blank, QStringLiteral("token-7"));
    EXPECT_EQ(InvitePosterGenerator::currentNick(), QStringLiteral("Tavlio用户"));
}

TEST_F(InvitePosterTest, ThePreviewSavesTheFileOrSaysWhyNotAndCopiesTheShareText) {
    FilePickerDriver picker;
    QTemporaryDir out;
    runSync(InvitePosterDialog::show(
        iptHome(QStringLiteral("AB12CD"), QStringLiteral("https://t.example/i/AB12CD"))));
    InvitePosterPreview* preview = waitFor<InvitePosterPreview>();
    ASSERT_NE(preview, nullptr);
    const QString target = out.filePath(QStringLiteral("poster.png"));
    // The answer has to be queued before the button is triggered, as the save asks the picker for
    // its target.
    picker.answers.push_back(target);
    preview->saveButton()->trigger();
    EXPECT_EQ(takeToasts(), QStringList{QStringLiteral("保存成功")});
    EXPECT_EQ(QImage(target).size(), QSize(1080, 1728));
    ASSERT_EQ(picker.suggestedNames.size(), 1);
    EXPECT_TRUE(picker.suggestedNames[0].startsWith(QStringLiteral("invite-AB12CD-")));
    EXPECT_TRUE(picker.suggestedNames[0].endsWith(QStringLiteral(".png")));

    // The parent folders do not exist, so the file cannot be written there. The preview must stay
    // open after the failure.
    picker.answers.push_back(out.filePath(QStringLiteral("missing/folder/poster.png")));
    preview->saveButton()->trigger();
    EXPECT_EQ(takeToasts(), QStringList{QStringLiteral("保存失败")});
    EXPECT_EQ(top<InvitePosterPreview>(), preview);

    preview->copyButton()->trigger();
    EXPECT_TRUE(
        QGuiApplication::clipboard()->text().endsWith(QStringLiteral("：https://t.example/i/AB12CD")));
    EXPECT_EQ(takeToasts(), QStringList{QStringLiteral("已复制分享文案")});
}

TEST_F(InvitePosterTest, AGenerationFailureToastsAndOpensNoPreview) {
    // A QR code holds at most 2953 bytes in byte mode, and lower-case letters rule out the denser
    // alphanumeric mode, so 3000 of them cannot be encoded and generation fails.
    runSync(InvitePosterDialog::show(iptHome(QStringLiteral("AB"), QString(3000, QLatin1Char('x')))));
    EXPECT_EQ(takeToasts(), QStringList{QStringLiteral("生成邀请图片失败")});
    EXPECT_EQ(top<InvitePosterPreview>(), nullptr);
}

} // namespace
