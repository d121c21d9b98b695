// The cached network image and the user decoration views against a picture server on
// 127.0.0.1, with their placeholders rendered to PNG.
#include "data/account/account.h"
#include "support/coro.h"
#include "support/http_test_peer.h"
#include "support/png_capture.h"
#include "support/temp_app_support.h"
#include "utils/image/image_cache_util.h"
#include "view_kit/view_fixture.h"
#include "widget/cached_image.h"
#include "widget/user_decoration_views.h"

#include <QBuffer>
#include <QHBoxLayout>
#include <QImageWriter>
#include <QPainter>
#include <gtest/gtest.h>

using tvlo::test::waitUntil;

namespace {

// Encodes a single-colour ellipse on a transparent ground, inset by 4% on each side. At 96 by 96
// the inset is 3.84, so the disc is 88.32 across and the corners stay clear.
QByteArray encodedPicture(int w, int h, QColor color, const char* format = "png") {
    QImage image(w, h, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setBrush(color);
    p.setPen(Qt::NoPen);
    p.drawEllipse(QRectF(0, 0, w, h).adjusted(w * 0.04, h * 0.04, -w * 0.04, -h * 0.04));
    // The painter is ended before the encoder reads the image, so that the drawing is complete in
    // its pixels.
    p.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    // The format is named because a buffer, unlike a file, has no suffix to tell it by.
    QImageWriter(&buffer, format).write(image);
    return bytes;
}

// A ring with a gap: the avatar shows through its middle.
QByteArray framePicture() {
    QImage image(120, 120, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    // The pen is 10 wide and centred on an outline that starts 8 in. The ring thus covers 3 to 13
    // from the edge and leaves a clear disc 94 across.
    p.setPen(QPen(QColor(0xE0, 0xA0, 0x20), 10));
    p.drawEllipse(QRectF(8, 8, 104, 104));
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0xD0, 0x40, 0x40));
    // The dot spans 48 to 72, so it is centred on x = 60, over the top of the ring.
    p.drawEllipse(QRectF(48, 0, 24, 24));
    p.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter(&buffer, "png").write(image);
    return bytes;
}

} // namespace

// Gives each test a freshly reset picture server, a signed-out account and known cache settings.
// These three are shared beyond one test, so whatever a test changes in them has to be undone in
// TearDown.
class CachedImageTest : public ViewKitTest {
protected:
    void SetUp() override {
        ViewKitTest::SetUp();
        peer().reset();
        // Paths are matched by prefix and the first match answers; any other path gets the 404 at
        // the end. The handler uses the fixture's slowReplies, so it must not be called after the
        // fixture is gone.
        peer().setHandler([this](const RecordedRequest& r) {
            if (r.path.startsWith("/img/avatar")) {
                return PeerResponse::text(encodedPicture(96, 96, QColor(0x3A, 0x69, 0xB6)), 200, "image/png");
            }
            if (r.path.startsWith("/img/frame")) {
                return PeerResponse::text(framePicture(), 200, "image/png");
            }
            if (r.path.startsWith("/img/badge")) {
                return PeerResponse::text(encodedPicture(54, 18, QColor(0xF0, 0x90, 0x20)), 200, "image/png");
            }
            if (r.path.startsWith("/img/denied")) {
                return PeerResponse::text("AccessDenied", 403);
            }
            if (r.path.startsWith("/img/slow")) {
                // Never answered while the test runs: the picture stays loading unless a time-out
                // ends it.
                return PeerResponse::text(encodedPicture(10, 10, Qt::red), 200, "image/png").heldBy(slowReplies);
            }
            return PeerResponse::text("missing", 404);
        });
        // Generous, so that pictures still load on a busy machine; the time-out row sets its own.
        setDownloadTimeout(20'000);
        // The account is one shared instance: without this, a user signed in elsewhere would give
        // the badge a size where a test expects none.
        Account::instance().resetForTesting();
    }
    // The shared state is put back first and the base class, which was set up first, is torn down
    // last.
    void TearDown() override {
        Account::instance().resetForTesting();
        ImageCacheUtil::setCacheSettingsForTesting(ImageCacheUtil::defaultSettings());
        peer().reset();
        ViewKitTest::TearDown();
    }
    // Starts from the defaults each time, so a second call replaces the first: the 300 ms of the
    // failure test supersedes the 20 000 ms of SetUp.
    static void setDownloadTimeout(int ms) {
        ImageCacheSettings settings = ImageCacheUtil::defaultSettings();
        settings.downloadTimeoutMs = ms;
        ImageCacheUtil::setCacheSettingsForTesting(settings);
    }
    static HttpTestPeer& peer() { return HttpTestPeer::shared(); }
    static QString url(const char* path) { return peer().baseUrl() + QString::fromLatin1(path); }
    // The window is passed as the parent and owns the view, so tests use the pointer without
    // deleting it.
    CachedImage* image(CachedImageOptions options) {
        auto* view = new CachedImage(std::move(options), window.get());
        view->show();
        return view;
    }
    // Settled means any state but loading, failures included, so a caller still checks which one
    // it got. It returns false if the picture is still loading when the wait gives up.
    static bool settles(CachedImage* view) {
        return waitUntil([view] { return view->state() != CachedImageState::loading; });
    }
    static void signIn(UserEntity user) {
        Account::instance().setSignedIn(std::move(user), QStringLiteral("token-1"));
    }
    // Without a second argument the preview address stays empty. The frame test passes a blank
    // resource with a preview to see which of the two is used.
    static DecorationItemEntity decoration(const QString& resource, const QString& preview = QString()) {
        DecorationItemEntity d;
        d.resourceUrl = resource;
        d.previewUrl = preview;
        return d;
    }
    TempAppSupport support;
    // Held by the fixture, not by the handler, so that the hold lasts as long as the test that
    // waits on it.
    ReplyHold slowReplies;
};

// Both views here must end without a request, which the count of 0 at the end checks for the two
// together.
TEST_F(CachedImageTest, EmptyAndNotDisplayablePicturesLoadNothing) {
    CachedImageOptions blank;
    // Spaces alone must count as no address, not just a string of length zero.
    blank.url = QStringLiteral("   ");
    blank.width = 100;
    blank.height = 80;
    CachedImage* empty = image(blank);
    EXPECT_EQ(empty->state(), CachedImageState::empty);
    ASSERT_TRUE(empty->statePlaceholder());
    EXPECT_EQ(empty->statePlaceholder()->text(), "暂无图片");
    EXPECT_EQ(empty->statePlaceholder()->icon(), CachedImageIcons().empty);

    // The copy keeps the size and gets an address the server would answer with a picture, so the
    // displayable flag alone is what stops the load.
    CachedImageOptions hidden = blank;
    hidden.url = url("/img/avatar.png");
    hidden.displayable = false;
    // With the cache's index already read, removing a picture it does not hold ends before it
    // is awaited: the builds of the same turn must still share that one removal.
    tvlo::test::runSync(ImageCacheUtil::cacheManager().getFileFromCache(QStringLiteral("warm")));
    CachedImage* withdrawn = image(hidden);
    // With the first build this makes six in one turn of the event loop, and a single removal is
    // expected for them.
    for (int i = 0; i < 5; ++i) {
        withdrawn->rebuild();
    }
    EXPECT_EQ(withdrawn->state(), CachedImageState::notDisplayable);
    EXPECT_EQ(withdrawn->statePlaceholder()->text(), "图片不可显示");
    // Read before the wait below, which lets the removal finish and the set empty itself.
    EXPECT_TRUE(CachedImage::evictingUnavailableUrls().contains(hidden.url));
    ASSERT_TRUE(waitUntil([] { return CachedImage::evictingUnavailableUrls().isEmpty(); }));
    // Counted once the set is empty, so a second removal from the same turn would have shown by
    // now.
    EXPECT_EQ(ImageCacheUtil::cacheManager().removeCount(), 1);
    // A build after the removal finished starts another.
    withdrawn->rebuild();
    ASSERT_TRUE(waitUntil([] { return ImageCacheUtil::cacheManager().removeCount() == 2; }));
    EXPECT_EQ(peer().requestCount(), 0);
}

// Each row loads a real address and checks the resulting state together with the text the reader
// sees. The second half checks the wording test behind the padlock on its own.
TEST_F(CachedImageTest, FailuresChooseThePadlockOrTheBrokenPicture) {
    struct Row {
        const char* name;
        const char* path;
        CachedImageState state;
        const char* text;
    };
    const std::vector<Row> rows = {
        {"403", "/img/denied.png", CachedImageState::accessDenied, "图片不可访问"},
        {"time-out", "/img/slow.png", CachedImageState::failed, "图片无法访问"},
        {"404", "/img/missing.png", CachedImageState::failed, "图片无法访问"},
    };
    // The held picture ends by this time-out; with the 20 000 ms of SetUp its row would wait 20 s.
    setDownloadTimeout(300);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        CachedImageOptions o;
        o.url = url(row.path);
        o.width = 120;
        o.height = 90;
        CachedImage* view = image(o);
        // No reply can have been handled yet, because the event loop has not turned since the view
        // was made. The check therefore has to come before settles().
        EXPECT_EQ(view->state(), CachedImageState::loading);
        ASSERT_TRUE(settles(view));
        EXPECT_EQ(view->state(), row.state);
        ASSERT_TRUE(view->statePlaceholder());
        EXPECT_EQ(view->statePlaceholder()->text(), row.text);
    }
    // Upper or lower case and a missing space make no difference, and 401 and token errors count
    // as denied as well. The last two rows are ordinary failures and must not bring the padlock.
    const std::vector<std::pair<const char*, bool>> texts = {
        {"HTTP 403 Forbidden", true},        {"Error: FORBIDDEN", true},
        {"<Code>AccessDenied</Code>", true}, {"access denied by policy", true},
        {"401 Unauthorized", true},          {"download token invalid", true},
        {"token not specified", true},       {"图片下载失败：连接超时", false},
        {"HTTP 404 Not Found", false},
    };
    for (const auto& [text, denied] : texts) {
        EXPECT_EQ(CachedImage::_isAccessDeniedError(QString::fromUtf8(text)), denied) << text;
    }
}

// The sized rows fit 0.36 of the shorter side, held between 18 and 32: 40 gives 14.4 and is raised
// to 18, 60 gives 21.6, and 120 gives 43.2 and is cut to 32. With no bounds at all 64 stands in
// for the side, and a size of zero has its own value, 22.
TEST_F(CachedImageTest, PlaceholderIconAndTextFollowTheSize) {
    struct Row {
        const char* name;
        // An empty optional means that direction has no bound, which differs from 0: the unbounded
        // row shows its text and the zero row does not.
        std::optional<double> width, height, availableWidth, availableHeight;
        double icon;
        bool text;
    };
    const std::vector<Row> rows = {
        {"40 by 40", 40, 40, 40, 40, 18, false},
        {"200 by 120", 200, 120, 200, 120, 32, true},
        {"unbounded in a list", {}, {}, {}, {}, 0.36 * 64, true},
        {"width only", 50, {}, 50, {}, 18, false},
        {"zero", 0, 0, 0, 0, 22, false},
        {"80 by 60", 80, 60, 80, 60, 21.6, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The icon follows both the asked and the available size, while the text depends on the
        // available size alone.
        const double ref = ImageStatePlaceholder::referenceSize(row.width, row.height, row.availableWidth,
                                                                row.availableHeight);
        EXPECT_DOUBLE_EQ(ImageStatePlaceholder::iconSizeFor(ref), row.icon);
        EXPECT_EQ(ImageStatePlaceholder::textFits(row.availableWidth, row.availableHeight), row.text);
    }
    // The same two results seen through a real view. With no address the view is in its empty
    // state at once, so the placeholder can be read without a wait.
    CachedImageOptions small;
    small.width = 40;
    small.height = 40;
    CachedImage* view = image(small);
    EXPECT_DOUBLE_EQ(view->statePlaceholder()->iconSize(), 18);
    EXPECT_FALSE(view->statePlaceholder()->showsText());
    CachedImageOptions large;
    large.width = 200;
    large.height = 120;
    CachedImage* big = image(large);
    EXPECT_DOUBLE_EQ(big->statePlaceholder()->iconSize(), 32);
    EXPECT_TRUE(big->statePlaceholder()->showsText());

    // No fit is set on either view: a centre slice turns the default from scaling down to filling.
    CachedImageOptions sliced;
    sliced.centerSlice = QRect(10, 10, 20, 20);
    EXPECT_EQ(CachedImage(sliced).effectiveFit(), ImageFit::fill);
    EXPECT_EQ(CachedImage(CachedImageOptions()).effectiveFit(), ImageFit::scaleDown);
}

TEST_F(CachedImageTest, FivePlaceholderStatesInBothThemes) {
    for (const bool dark : {false, true}) {
        useTheme(dark);
        auto* row = new QWidget(window.get());
        auto* layout = new QHBoxLayout(row);
        layout->setContentsMargins(12, 12, 12, 12);
        layout->setSpacing(12);
        // The views keep the order of the path list, and the checks below rely on it: 0 is empty,
        // 1 hidden, 2 slow, 3 missing and 4 denied.
        std::vector<CachedImage*> views;
        for (const char* path : {"", "hidden", "/img/slow.png", "/img/missing.png", "/img/denied.png"}) {
            CachedImageOptions o;
            o.width = 120;
            o.height = 90;
            // The word "hidden" is a marker, not a path: it becomes the avatar's address with
            // displayable off. The empty string stays an empty address, and the rest go to the
            // server as they are.
            o.url = QByteArray(path) == "hidden" ? url("/img/avatar.png") : (*path ? url(path) : QString());
            o.displayable = QByteArray(path) != "hidden";
            auto* view = new CachedImage(o, row);
            layout->addWidget(view);
            views.push_back(view);
        }
        // The width is two margins and four gaps of 12 plus five views of 120, 672 in all; the
        // height is 90 plus two margins, 114. Each view thus gets exactly the size it asked for.
        row->resize(12 * 6 + 120 * 5, 114);
        row->show();
        // The loading placeholder as it first shows, then the settled failures.
        tvlo::test::capturePng(row, dark ? "cached_image_loading_dark" : "cached_image_loading_light");
        // Only the two failures are waited for. The slow picture is held and must still be loading
        // when the second capture is taken.
        ASSERT_TRUE(waitUntil([&] {
            return views[3]->state() == CachedImageState::failed &&
                   views[4]->state() == CachedImageState::accessDenied;
        }));
        const QImage png =
            tvlo::test::capturePng(row, dark ? "cached_image_states_dark" : "cached_image_states_light");
        // The layout's margin is 12, so this point lies 2 pixels inside the first view, near its
        // corner and away from the icon and text.
        EXPECT_EQ(png.pixelColor(14, 14), ThemeUtil::imagePlaceholderColor());
        EXPECT_EQ(views[0]->state(), CachedImageState::empty);
        EXPECT_EQ(views[1]->state(), CachedImageState::notDisplayable);
        EXPECT_EQ(views[2]->state(), CachedImageState::loading);
        // The views are children of the row and go with it, so the next theme starts with new
        // ones.
        delete row;
    }
}

// The same options are reused for three views, so size and scale stay equal and just the frame
// differs.
TEST_F(CachedImageTest, AvatarWithFrameKeepsTheAvatarCentredUnderItsFrame) {
    AvatarWithFrameOptions o;
    o.avatarUrl = url("/img/avatar.png");
    o.size = 30;
    o.frameScale = 1.18;
    auto* plain = new AvatarWithFrame(o, window.get());
    // 30 × 1.18 is 35.4. The widget rounds that up to 36 whole pixels, and the avatar sits (36 −
    // 30) / 2 = 3 in from each side.
    EXPECT_DOUBLE_EQ(plain->sideLength(), 35.4);
    EXPECT_EQ(plain->size(), QSize(36, 36));
    EXPECT_EQ(plain->avatarView()->geometry(), QRect(3, 3, 30, 30));
    EXPECT_EQ(plain->frameView(), nullptr);

    // The resource address is blank, so the frame has to fall back to the preview address.
    o.avatarFrame = decoration(QStringLiteral("  "), url("/img/frame.png"));
    auto* framed = new AvatarWithFrame(o, window.get());
    ASSERT_TRUE(framed->frameView());
    EXPECT_EQ(framed->frameView()->options().url, url("/img/frame.png"));
    EXPECT_EQ(framed->frameView()->geometry(), QRect(0, 0, 36, 36));
    // A frame must not move the avatar: this is the same rectangle as without one.
    EXPECT_EQ(framed->avatarView()->geometry(), QRect(3, 3, 30, 30));

    // This path does not start with "/img/frame", so the server answers 404.
    o.avatarFrame = decoration(url("/img/missing-frame.png"));
    auto* failing = new AvatarWithFrame(o, window.get());
    ASSERT_TRUE(settles(failing->frameView()));
    ASSERT_TRUE(settles(failing->avatarView()));
    EXPECT_EQ(failing->frameView()->state(), CachedImageState::failed);
    EXPECT_EQ(failing->frameView()->statePlaceholder(), nullptr) << "a failing frame shows nothing";
    // The avatar loads by itself, whatever becomes of its frame.
    EXPECT_EQ(failing->avatarView()->state(), CachedImageState::loaded);
}

TEST_F(CachedImageTest, SignedInUserCardPartsFollowTheAccount) {
    // Made before the sign-in, so that the badge has to pick up the account later, through
    // refresh().
    auto* badge = new UserBadgeWidget(27, window.get());
    EXPECT_EQ(badge->size(), QSize(0, 0)) << "signed out the badge has no size";

    UserEntity user;
    user.userId = 7;
    user.nick = QStringLiteral("青衫");
    // The account's flag must win over the avatar address given below, which the server could
    // deliver.
    user.avatarAvailable = false;
    user.decorationMap = DecorationMap{{QStringLiteral("badge"), decoration(url("/img/badge.png"))}};
    signIn(user);
    auto* avatar = new UserAvatarWithFrame(url("/img/avatar.png"), 40, 1.18, window.get());
    // No wait is needed, since a picture that may not be displayed never enters loading.
    EXPECT_EQ(avatar->avatarView()->state(), CachedImageState::notDisplayable);
    ASSERT_TRUE(avatar->avatarView()->statePlaceholder());
    EXPECT_EQ(avatar->avatarView()->statePlaceholder()->text(), "头像不可显示");
    EXPECT_EQ(avatar->avatarView()->statePlaceholder()->icon(), CachedImageIcons::avatar().notDisplayable);

    badge->refresh();
    ASSERT_TRUE(badge->badgeView());
    ASSERT_TRUE(settles(badge->badgeView()));
    // The width follows the picture's own proportions, 54 × 27 / 18 = 81, so it can be checked
    // only after the badge has settled.
    EXPECT_EQ(badge->size(), QSize(81, 27)) << "54 × 18 shown 27 high";

    auto* nickname =
        new UserNickname(QStringLiteral("很长很长很长的作者笔名"), QStringLiteral("：今天更新了"),
                         std::nullopt, std::nullopt, window.get());
    // 80 pixels are too few for this name. The drawn text is cut, while a screen reader still gets
    // the whole of it.
    nickname->resize(80, 20);
    EXPECT_EQ(nickname->accessibleName(), "很长很长很长的作者笔名：今天更新了");
    EXPECT_TRUE(nickname->displayedText().endsWith(QStringLiteral("…")));
    EXPECT_EQ(RedDotWidget(4).size(), QSize(4, 4));
}
