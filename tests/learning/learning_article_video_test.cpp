// Article videos: a clip made with ffmpeg at test time, served with ranges by the learning
// peer, played by libmpv in the article box and in full screen. The process runs offscreen,
// where frames come from mpv's software renderer; the player's tests run again in a child
// process on a private Xvfb, where mpv draws with OpenGL (Mesa's software GL).
#include "learning_kit_fixture.h"
#include "pages/learning/widgets/learning_article_video_player.h"
#include "platform/clock/completion_signal.h"
#include "platform/window/window_manager.h"
#include "platform/window/window_state_source.h"
#include "support/png_capture.h"
#include "support/xvfb_server.h"
#include "utils/url_launch_util.h"
#include "support/prerequisite.h"

#include <QDir>
#include <QProcess>
#include <QWindow>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <limits>
#include <memory>

namespace {

// 3 s of a solid green 320×180 picture, made once per run.
const QByteArray& lavtClip() {
    // The lambda runs once, on first use, and later calls share the bytes. If ffmpeg is missing or
    // fails, the array stays empty and the fixture's SetUp reports it.
    static QByteArray clip = [] {
        static QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("green.mp4"));
        QProcess ffmpeg;
        // The lavfi input generates the picture, so no sample file is needed: 3 s at 25 frames a
        // second. The faststart flag moves the index to the front of the file, so a player can
        // begin without first reading the end.
        ffmpeg.start(QStringLiteral("ffmpeg"),
                     {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-f"), QStringLiteral("lavfi"),
                      QStringLiteral("-i"), QStringLiteral("color=c=0x00ff00:s=320x180:d=3:r=25"), QStringLiteral("-c:v"),
                      QStringLiteral("mpeg4"), QStringLiteral("-q:v"), QStringLiteral("2"), QStringLiteral("-pix_fmt"),
                      QStringLiteral("yuv420p"), QStringLiteral("-movflags"), QStringLiteral("+faststart"), QStringLiteral("-y"),
                      path});
        ffmpeg.waitForFinished(60000);
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }();
    return clip;
}

// Answers a Range request with 206 and the part asked for.
PeerResponse lavtServe(const RecordedRequest& r) {
    const QByteArray& clip = lavtClip();
    PeerResponse out;
    out.headers = {{"Content-Type", "video/mp4"}, {"Accept-Ranges", "bytes"}};
    const std::optional<QByteArray> range = r.header("Range");
    // A request without a byte range gets the whole clip.
    if (!range || !range->startsWith("bytes=")) {
        out.body = clip;
        return out;
    }
    // "bytes=100-" splits into "100" and an empty part, which means up to the last byte.
    // "bytes=0-99" gives both ends. An end beyond the clip is cut to its last byte.
    const QList<QByteArray> ends = range->mid(6).split('-');
    const qint64 from = ends.value(0).toLongLong();
    const qint64 to = ends.value(1).isEmpty() ? clip.size() - 1 : std::min<qint64>(ends.value(1).toLongLong(), clip.size() - 1);
    out.status = 206;
    // Both ends are inclusive, hence the extra one: 0 to 99 is 100 bytes.
    out.body = clip.mid(from, to - from + 1);
    out.headers.append({"Content-Range", "bytes " + QByteArray::number(from) + '-' + QByteArray::number(to) + '/' +
                                             QByteArray::number(clip.size())});
    return out;
}

// Set in the child process that runs on an X display.
bool lavtGlChild() { return qEnvironmentVariableIsSet("TVLO_LEARNING_VIDEO_GL_CHILD"); }

// The child must draw with OpenGL, whatever the player says is available, so a silent fall back to
// software fails there. The parent accepts the path its own platform offers.
MpvRenderPath lavtExpectedPath() {
    return lavtGlChild() || MpvPlayer::glAvailable() ? MpvRenderPath::gl : MpvRenderPath::software;
}

// The centre of what the view shows is the clip's green, drawn by the path this process must use.
void lavtExpectGreenPicture(VideoView* view, const QString& name) {
    ASSERT_NE(view, nullptr);
    ASSERT_NE(view->player(), nullptr);
    EXPECT_EQ(view->player()->renderPath(), lavtExpectedPath());
    EXPECT_EQ(view->glSurface() != nullptr, lavtExpectedPath() == MpvRenderPath::gl);
    // On the GL path this is the surface's own framebuffer, as mpv rendered it.
    const QImage picture = view->grabPicture();
    ASSERT_FALSE(picture.isNull());
    const QString dir = QCoreApplication::applicationDirPath() + QStringLiteral("/test_png/");
    QDir().mkpath(dir);
    // The path is part of the file name, so parent and child do not overwrite each other's
    // pictures.
    picture.save(dir + name + (lavtExpectedPath() == MpvRenderPath::gl ? QStringLiteral("_gl.png") : QStringLiteral("_software.png")));
    // The clip is stored as lossy YUV, so the colour that comes back is near pure green, not equal
    // to it. The limits leave room for that and still reject a black or grey picture.
    const QColor centre = picture.pixelColor(picture.width() / 2, picture.height() / 2);
    EXPECT_GT(centre.green(), 200) << name.toStdString();
    EXPECT_LT(centre.red(), 60) << name.toStdString();
    EXPECT_LT(centre.blue(), 60) << name.toStdString();
}

LearningArticleEmbedData lavtItem(LearningArticleEmbedKind kind, const QString& url, const QString& title = QStringLiteral("示范片段")) {
    LearningArticleEmbedData item;
    item.kind = kind;
    item.url = url;
    item.title = title;
    return item;
}

// A source that answers once the gate opens; its inputs live in the coroutine's own frame.
QCoro::Task<std::optional<LearningArticleVideoSource>> lavtGated(std::shared_ptr<CompletionSignal> gate, int* resolved,
                                                                 QString url) {
    // The gate is a shared pointer held by this frame, so it outlives the player and the test's
    // lambda. The counter behind the raw pointer must stay alive until the coroutine has passed
    // this point.
    co_await CompletionSignal::wait(gate);
    // Lets a test see that the late answer was really delivered, even when there is no player left
    // to show it.
    ++*resolved;
    co_return LearningArticleVideoSource{{LearningArticleVideoSegment{url, {}}}, url};
}

class LearningArticleVideoTest : public LearningKitTest {
protected:
    std::unique_ptr<LearningArticleVideoPlayer> player;
    QList<QUrl> opened;

    // Prepares what a player needs before one is made: the clip, the peer's answers, the link
    // opener and the window that full screen acts on.
    void SetUp() override {
        LearningKitTest::SetUp();
        ASSERT_FALSE(lavtClip().isEmpty()) << "ffmpeg made no clip";
        // Sound goes to mpv's null output, so no audio device is needed.
        MpvPlayer::setExtraOptions({{"ao", "null"}});
        for (const char* path : {"/media/green.mp4", "/media/seg1.mp4", "/media/seg2.mp4", "/media/seg3.mp4"}) {
            // The four paths serve the same clip; the tests tell segments apart by the requested
            // path.
            server.answer(QByteArray("GET ") + path, lavtServe);
        }
        server.answer("GET /media/missing.mp4", PeerResponse::text("no", 404));
        // Links are recorded instead of opened on the desktop. Returning true reports that opening
        // worked.
        UrlLaunchUtil::setOpenerForTesting([this](const QUrl& url) {
            opened.append(url);
            return true;
        });
        WindowManager::instance().setWindow(window.get());
    }
    void TearDown() override {
        // The player goes first: it is a child of the window but owned by this pointer, so it must
        // not be left for the window to delete. Settling then lets delayed clean-up run while the
        // window and the mpv options are still in place.
        player.reset();
        settle();
        WindowManager::instance().setWindow(nullptr);
        // The installed opener captures this fixture and must not outlive it.
        UrlLaunchUtil::setOpenerForTesting({});
        MpvPlayer::setExtraOptions({});
        LearningKitTest::TearDown();
    }
    QString peerUrl(const QString& path) const { return server.peer().baseUrl() + path; }
    LearningArticleVideoPlayer* make(const LearningArticleEmbedData& item,
                                     LearningArticleVideoSourceFunction source = resolveLearningArticleVideoSource) {
        // The new player is built before the assignment destroys the previous one, so for a moment
        // both exist.
        player = std::make_unique<LearningArticleVideoPlayer>(item, false, std::move(source), window.get());
        player->setGeometry(20, 20, 640, player->heightForWidth(640));
        player->show();
        settle();
        return player.get();
    }
    void clickIdle() {
        // A click on another face would not start playback, so the state is checked first. The
        // click goes to the current face widget, since that is what covers the box.
        ASSERT_EQ(player->face(), LearningArticleVideoPlayer::Face::idle);
        QTest::mouseClick(player->faceWidget(), Qt::LeftButton, {}, player->faceWidget()->rect().center());
    }
    // Put into failure messages: the face's number, then the error text if there is one.
    std::string faceText() const {
        return std::to_string(int(player->face())) + " " + player->errorText().value_or(QString()).toStdString();
    }
    // Half a second of progress shows that the clip is running, not just opened. The face and the
    // player are tested first because the player can be null before playback.
    bool playing() {
        return player->face() == LearningArticleVideoPlayer::Face::video && player->player() &&
               player->player()->position() > 0.5;
    }
    // The site's play-address answer: durl entries on the peer.
    void answerSite(QStringList segments) {
        // One durl entry is made per path, in the given order, which becomes the order of the
        // playlist.
        Json durl = Json::array();
        for (const QString& s : segments) durl.push_back({{"url", JsonUtil::s(peerUrl(s))}});
        server.answer("GET /x/player/playurl", PeerResponse::json({{"code", 0}, {"data", {{"durl", durl}}}}));
    }
    // The same peer also answers the site's queries, so those are filtered out here.
    QList<RecordedRequest> mediaRequests() const {
        QList<RecordedRequest> out;
        for (const RecordedRequest& r : server.peer().requests()) {
            if (r.path.startsWith("/media/")) out.append(r);
        }
        return out;
    }
    // With the cid in the link the page list is not asked, and answerSite has to script only the
    // play-address query.
    QString siteLink() const { return QStringLiteral("https://player.example.test/player.html?bvid=BV1xx&cid=77"); }
};

TEST_F(LearningArticleVideoTest, BoxSizes) {
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        double available;
        bool compact;
        double width;
    };
    // The width is the available width up to 960, and the height is 9/16 of it: 250 gives 140.625,
    // 1400 gives 960 by 540. An unbounded width must also end at 960 instead of passing infinity
    // on.
    for (const Case& c : {Case{250, true, 250}, Case{250, false, 250}, Case{1400, false, 960}, Case{inf, false, 960},
                          Case{500, false, 500}}) {
        const QSizeF box = LearningArticleVideoPlayer::boxSize(c.available, c.compact);
        EXPECT_DOUBLE_EQ(box.width(), c.width) << c.available;
        EXPECT_DOUBLE_EQ(box.height(), c.width * 9 / 16) << c.available;
    }
    make(lavtItem(LearningArticleEmbedKind::video, peerUrl(QStringLiteral("/media/green.mp4"))));
    player->setGeometry(0, 0, 1400, player->heightForWidth(1400));
    // The spare width is split evenly: (1400 - 960) / 2 = 220.
    EXPECT_EQ(player->boxRect(), QRect(220, 0, 960, 540)); // centred in its row
}

TEST_F(LearningArticleVideoTest, SiteVideoPlaysWithItsHeadersOnEverySegmentRequest) {
    // One segment is enough here, because the subject is the headers sent with it.
    answerSite({QStringLiteral("/media/green.mp4")});
    make(lavtItem(LearningArticleEmbedKind::external, siteLink(), QStringLiteral("站点视频")));
    EXPECT_EQ(player->faceWidget()->accessibleName(), QStringLiteral("播放站点视频"));
    tvlo::test::capturePng(player.get(), "learning_article_video_idle");
    clickIdle();
    // The face changes with the click itself, before the site has answered.
    EXPECT_EQ(player->face(), LearningArticleVideoPlayer::Face::loading);
    EXPECT_EQ(player->faceWidget()->accessibleName(), QStringLiteral("视频加载中"));
    ASSERT_TRUE(waitUntil([&] { return playing(); }, 10000)) << player->errorText().value_or(QString()).toStdString();
    // The position can move on before a picture is ready, so the frame is awaited separately
    // before anything is captured.
    ASSERT_TRUE(waitUntil([&] { return player->player()->hasFrame(); }));
    settle();
    tvlo::test::capturePng(player->videoView(), "learning_article_video_frame");
    lavtExpectGreenPicture(player->videoView(), QStringLiteral("learning_article_video_picture"));

    const QList<RecordedRequest> media = mediaRequests();
    // Without this the loop below would pass on an empty list.
    ASSERT_FALSE(media.isEmpty());
    for (const RecordedRequest& r : media) {
        // The tests' site runs over http; the page address follows its scheme.
        EXPECT_EQ(r.header("Referer"), QByteArray("http://www.example.test/video/BV1xx"));
        EXPECT_EQ(r.header("Accept"), QByteArray("*/*"));
        EXPECT_TRUE(r.header("User-Agent").value_or("").startsWith("Mozilla/5.0 (Macintosh"));
        // The headers are counted by hand, in any letter case, because a lookup by name would not
        // reveal a Range sent twice.
        int ranges = 0;
        for (const auto& h : r.headers) ranges += h.first.compare("Range", Qt::CaseInsensitive) == 0;
        EXPECT_LE(ranges, 1);
    }
    // The segment record keeps its Range header, but mpv is never handed it: with a caller's
    // Range ffmpeg sends no own one, and every seek would read from byte 0 again.
    const QString fields = player->player()->stringProperty("http-header-fields");
    EXPECT_TRUE(fields.contains(QStringLiteral("Accept: */*"))) << fields.toStdString();
    EXPECT_FALSE(fields.contains(QStringLiteral("Range"), Qt::CaseInsensitive)) << fields.toStdString();
    // ffmpeg's own first request: the whole file from byte 0.
    EXPECT_EQ(media.first().header("Range"), QByteArray("bytes=0-"));

    // After a site source, "外部打开" opens the video's page on the site.
    player->_openExternally();
    EXPECT_EQ(opened, QList<QUrl>{QUrl(QStringLiteral("http://www.example.test/video/BV1xx"))});
}

TEST_F(LearningArticleVideoTest, ThreeSegmentsMakeOnePlaylistFromTheFirst) {
    answerSite({QStringLiteral("/media/seg1.mp4"), QStringLiteral("/media/seg2.mp4"), QStringLiteral("/media/seg3.mp4")});
    make(lavtItem(LearningArticleEmbedKind::external, siteLink()));
    clickIdle();
    ASSERT_TRUE(waitUntil([&] { return playing(); }, 10000)) << faceText();
    // mpv gets the segments as one list, so it can go from one to the next without a new attempt
    // by the player. At this point it must still be on entry 0.
    EXPECT_EQ(player->player()->intProperty("playlist-count"), 3);
    EXPECT_EQ(player->player()->playlistPosition(), 0);
    EXPECT_EQ(mediaRequests().first().path, QByteArray("/media/seg1.mp4"));

    // The controls show at first, fade once the pointer rests, come back when it moves; a click
    // on the picture pauses.
    VideoView* view = player->videoView();
    ASSERT_NE(view, nullptr);
    EXPECT_TRUE(view->controlsShown());
    // The wait is on the widget's visibility, so it ends when the fade is over, not when it
    // begins.
    ASSERT_TRUE(waitUntil([&] { return !view->controls()->isVisible(); }, 8000));
    // The event is sent straight to the view, without depending on where the real pointer is.
    QMouseEvent move(QEvent::MouseMove, QPointF(100, 40), view->mapToGlobal(QPointF(100, 40)), Qt::NoButton, Qt::NoButton,
                     Qt::NoModifier);
    QApplication::sendEvent(view, &move);
    EXPECT_TRUE(view->controlsShown());
    // The point lies on the picture, away from the controls, so the click counts as pause.
    QTest::mouseClick(view, Qt::LeftButton, {}, QPoint(100, 40));
    ASSERT_TRUE(waitUntil([&] { return player->player()->paused(); }));
}

TEST_F(LearningArticleVideoTest, FailuresShowTheErrorFaceWithBothButtons) {
    struct Case {
        LearningArticleEmbedData item;
        QString text;
    };
    // A missing file and a refused connection fail while loading and share one text. The player
    // link without ids gives no source at all, so it gets the text for unsupported videos, where
    // trying again would not help.
    const Case cases[] = {
        {lavtItem(LearningArticleEmbedKind::video, peerUrl(QStringLiteral("/media/missing.mp4"))),
         QStringLiteral("视频加载失败，请重试")},
        {lavtItem(LearningArticleEmbedKind::video, QStringLiteral("http://127.0.0.1:%1/v.mp4").arg(HttpTestPeer::refusedPort())),
         QStringLiteral("视频加载失败，请重试")},
        {lavtItem(LearningArticleEmbedKind::external, QStringLiteral("https://player.example.test/player.html")),
         QStringLiteral("当前视频源暂不支持应用内播放")},
    };
    for (const Case& c : cases) {
        opened.clear();
        make(c.item);
        clickIdle();
        // The 15 s limit leaves mpv time to give up on an address by itself.
        ASSERT_TRUE(waitUntil([&] { return player->face() == LearningArticleVideoPlayer::Face::error; }, 15000))
            << c.item.url.toStdString();
        EXPECT_EQ(player->errorText(), c.text);
        settle();
        tvlo::test::capturePng(player.get(), "learning_article_video_error");
        // The buttons are looked up by object name on the current face, because each attempt may
        // bring a new face widget.
        auto* external = player->faceWidget()->findChild<QAbstractButton*>(QStringLiteral("learningVideoExternal"));
        ASSERT_NE(player->faceWidget()->findChild<QAbstractButton*>(QStringLiteral("learningVideoReload")), nullptr);
        ASSERT_NE(external, nullptr);
        // Before a source resolved (or a direct file) this is the item's own address.
        click(external);
        EXPECT_EQ(opened, QList<QUrl>{QUrl(c.item.url)});
    }
    // "重新加载" starts a new attempt, which fails the same way.
    make(cases[0].item);
    clickIdle();
    ASSERT_TRUE(waitUntil([&] { return player->face() == LearningArticleVideoPlayer::Face::error; }, 15000));
    // Side by side, 10 apart; on a narrow face they wrap with 8 between the lines.
    for (const int width : {480, 150}) {
        SCOPED_TRACE(width);
        player->resize(width, 300);
        settle();
        const QWidget* reload = player->faceWidget()->findChild<QAbstractButton*>(QStringLiteral("learningVideoReload"));
        const QWidget* external = player->faceWidget()->findChild<QAbstractButton*>(QStringLiteral("learningVideoExternal"));
        ASSERT_TRUE(reload && external);
        // Both rectangles are mapped into the player's coordinates, since the buttons may sit in
        // different parents.
        const QRect r(reload->mapTo(player.get(), QPoint()), reload->size());
        const QRect e(external->mapTo(player.get(), QPoint()), external->size());
        if (width == 480) {
            EXPECT_EQ(r.top(), e.top());
            // QRect::right() is the last pixel inside, one less than the true edge. A button at
            // 100 with width 80 has right() 179; with the next one starting at 190 the gap is 190
            // - 179 - 1 = 10.
            EXPECT_EQ(e.left() - r.right() - 1, 10);
        } else {
            EXPECT_EQ(e.top() - r.bottom() - 1, 8);
        }
        tvlo::test::capturePng(player.get(), QStringLiteral("learning_article_video_error_%1").arg(width));
    }
    // The count before the click separates the attempts: the error face alone could still be the
    // first one's, while a new media request proves that the file was asked for again.
    const qsizetype asked = mediaRequests().size();
    click(player->faceWidget()->findChild<QAbstractButton*>(QStringLiteral("learningVideoReload")));
    // The click must leave the error face at once, before the new attempt has an outcome.
    EXPECT_NE(player->face(), LearningArticleVideoPlayer::Face::error);
    ASSERT_TRUE(waitUntil([&] {
        return mediaRequests().size() > asked && player->face() == LearningArticleVideoPlayer::Face::error;
    }, 15000));

    // An ftp address is not handed to the opener; the user gets a toast instead.
    make(lavtItem(LearningArticleEmbedKind::video, QStringLiteral("ftp://example.test/v.mp4")));
    player->_openExternally();
    EXPECT_EQ(takeToasts(), QStringList{QStringLiteral("视频地址不可用")});
}

TEST_F(LearningArticleVideoTest, LateResultsAreDropped) {
    auto gate = std::make_shared<CompletionSignal>();
    int resolved = 0;
    const QString url = peerUrl(QStringLiteral("/media/green.mp4"));
    // The item is ignored: the test decides through the gate when the answer comes and what it
    // contains.
    auto source = [gate, &resolved, url](LearningArticleEmbedData) { return lavtGated(gate, &resolved, url); };
    // The baseline for the check at the end. An unchanged count there, together with no media
    // requests, shows that neither half got as far as playing.
    const int destroyed = MpvPlayer::destroyedHandles();
    make(lavtItem(LearningArticleEmbedKind::video, url), source);
    clickIdle();
    EXPECT_EQ(player->face(), LearningArticleVideoPlayer::Face::loading);
    // A new item while the old one is still resolving puts the box back to idle. The answer for
    // the old item is still on its way.
    player->setItem(lavtItem(LearningArticleEmbedKind::video, url + QStringLiteral("?other")));
    EXPECT_EQ(player->face(), LearningArticleVideoPlayer::Face::idle);
    gate->complete();
    // The late answer has to arrive before its effect can be ruled out. Settling afterwards gives
    // the player the chance to react wrongly.
    ASSERT_TRUE(waitUntil([&] { return resolved == 1; }));
    settle();
    EXPECT_EQ(player->face(), LearningArticleVideoPlayer::Face::idle);
    EXPECT_EQ(player->player(), nullptr);

    // Closing the article while resolving: nothing plays afterwards.
    auto second = std::make_shared<CompletionSignal>();
    auto later = [second, &resolved, url](LearningArticleEmbedData) { return lavtGated(second, &resolved, url); };
    make(lavtItem(LearningArticleEmbedKind::video, url), later);
    clickIdle();
    // The player is destroyed while its source is suspended at the gate; completing the gate then
    // resumes a coroutine whose player is gone.
    player.reset();
    second->complete();
    // This wait also keeps the local counter alive until the coroutine has written to it.
    ASSERT_TRUE(waitUntil([&] { return resolved == 2; }));
    settle();
    EXPECT_EQ(MpvPlayer::destroyedHandles(), destroyed);
    EXPECT_TRUE(mediaRequests().isEmpty());
}

// Qt gives a window a new native window (and QWindow) when its first GL widget arrives, which
// here is the first video played on the GL path: the window keeps the focus, and who follows
// its activation moves to the new one.
TEST_F(LearningArticleVideoTest, TheWindowsActivationIsStillFollowedAfterTheFirstGlPicture) {
    // The parent has no X display to test activation on. The child must run this, and the parent
    // checks that nothing was skipped there.
    if (!lavtGlChild()) GTEST_SKIP() << "runs in the child process on the X display";
    window->show();
    window->activateWindow();
    // The handle is fetched anew on each poll, because the native window behind it can be
    // replaced.
    ASSERT_TRUE(waitUntil([&] { return window->windowHandle() && window->windowHandle()->isActive(); }, 5000));
    QtEditorWindowStateSource source;
    QList<EditorWindowStateSource::Change> changes;
    QObject::connect(&source, &EditorWindowStateSource::changed, [&](EditorWindowStateSource::Change c) { changes.append(c); });
    // Listening begins before the first GL picture, so the source is attached to the old native
    // window and has to follow the change.
    source.listen(true);
    make(lavtItem(LearningArticleEmbedKind::video, peerUrl(QStringLiteral("/media/green.mp4"))));
    clickIdle();
    // A frame is required too, since the GL widget must be in place before the window can have
    // been replaced.
    ASSERT_TRUE(waitUntil([&] { return playing() && player->player()->hasFrame(); }, 10000)) << faceText();
    settle();
    // The new native window has the focus again.
    ASSERT_TRUE(waitUntil([&] { return window->windowHandle() && window->windowHandle()->isActive(); }, 5000));
    // Replacing the native window may itself report changes; from here on, what counts is caused
    // by the other window.
    changes.clear();
    QWidget other;
    other.resize(200, 200);
    other.show();
    // Taking the focus away must reach the source as a blur. If it still followed the old native
    // window, no change would be reported.
    other.activateWindow();
    ASSERT_TRUE(waitUntil([&] { return other.windowHandle() && other.windowHandle()->isActive(); }, 5000));
    EXPECT_TRUE(waitUntil([&] { return changes.contains(EditorWindowStateSource::Change::blur); }, 5000));
    // The list that the handler writes to is destroyed before the source, so listening ends first.
    source.listen(false);
}

class LearningArticleFullscreenTest : public LearningArticleVideoTest {
protected:
    // Plays a direct file, so no site answer has to be scripted. If it fails, the ASSERT ends this
    // helper and not the test.
    void startPlaying() {
        make(lavtItem(LearningArticleEmbedKind::video, peerUrl(QStringLiteral("/media/green.mp4"))));
        clickIdle();
        ASSERT_TRUE(waitUntil([&] { return playing(); }, 10000)) << faceText();
    }
    void openFullscreen() {
        ASSERT_NE(player->videoView(), nullptr);
        EXPECT_EQ(player->videoView()->fullscreenButton()->accessibleName(), QStringLiteral("全屏播放"));
        click(player->videoView()->fullscreenButton());
        // Waits for the dialog only. The window's own state may change later, so tests that depend
        // on it wait for it separately.
        ASSERT_TRUE(waitUntil([&] { return dialog(player->fullscreenTag()) != nullptr; }));
        EXPECT_EQ(player->face(), LearningArticleVideoPlayer::Face::fullscreen);
    }
    // Null when no dialog with this tag is open or when its content is of another type.
    LearningArticleVideoFullscreenContent* content() {
        OverlayEntry* e = dialog(player->fullscreenTag());
        return e ? qobject_cast<LearningArticleVideoFullscreenContent*>(e->content()) : nullptr;
    }
};

TEST_F(LearningArticleFullscreenTest, EntersFromANormalWindowAndRestoresIt) {
    startPlaying();
    ASSERT_TRUE(waitUntil([&] { return player->player()->hasFrame(); }));
    // On the GL path one surface moves between the views: mpv drops the video of a playing file
    // whose render context is freed, so the picture would stay dark after the move.
    QWidget* surface = player->player()->glSurface();

    // Remembered together with the surface: if mpv dropped the video during a move, the selected
    // track would no longer be the same.
    const QString videoTrack = player->player()->stringProperty("vid");
    openFullscreen();
    // The window started out normal, so full screen here comes from the player and has to be
    // undone by it.
    ASSERT_TRUE(waitUntil([&] { return window->windowState() & Qt::WindowFullScreen; }));
    ASSERT_NE(content(), nullptr);
    EXPECT_EQ(content()->videoView()->fullscreenButton()->accessibleName(), QStringLiteral("退出全屏"));
    settle();
    lavtExpectGreenPicture(content()->videoView(), QStringLiteral("learning_article_video_fullscreen"));
    // The grab from the view does not show whether the picture reaches the screen, so on the X
    // display the whole screen is captured as well.
    if (lavtGlChild()) tvlo::test::captureWholeScreen(window.get(), "learning_article_video_fullscreen_screen");
    // The same kind of button now leaves full screen, as its accessible name above says.
    click(content()->videoView()->fullscreenButton());
    ASSERT_TRUE(waitUntil([&] { return !(window->windowState() & Qt::WindowFullScreen); }));
    ASSERT_TRUE(waitUntil([&] { return player->face() == LearningArticleVideoPlayer::Face::video; })) << faceText();
    EXPECT_EQ(dialog(player->fullscreenTag()), nullptr);
    settle();
    lavtExpectGreenPicture(player->videoView(), QStringLiteral("learning_article_video_back_in_box"));
    // After the way there and back, the surface and the video track must be the ones from before.
    EXPECT_EQ(player->player()->glSurface(), surface);
    EXPECT_EQ(player->player()->stringProperty("vid"), videoTrack);
    if (lavtGlChild()) tvlo::test::captureWholeScreen(window.get(), "learning_article_video_box_screen");
}

TEST_F(LearningArticleFullscreenTest, AFullScreenWindowStaysFullScreen) {
    // The window is full screen before the player touches it, so closing the dialog must leave
    // that state alone instead of going back to a normal window.
    window->showFullScreen();
    settle();
    startPlaying();
    openFullscreen();
    settle();
    // Closes the dialog from its content, without going through the button.
    content()->_dismiss();
    ASSERT_TRUE(waitUntil([&] { return player->face() == LearningArticleVideoPlayer::Face::video; }));
    EXPECT_TRUE(window->windowState() & Qt::WindowFullScreen);
}

TEST_F(LearningArticleFullscreenTest, LeavingFullScreenFromOutsideClosesTheDialog) {
    startPlaying();
    openFullscreen();
    ASSERT_TRUE(waitUntil([&] { return window->windowState() & Qt::WindowFullScreen; }));
    // Stands for a change made outside the player. The dialog has to follow the window's state, or
    // it would stay open in a normal window.
    window->showNormal();
    ASSERT_TRUE(waitUntil([&] { return dialog(player->fullscreenTag()) == nullptr; }));
    ASSERT_TRUE(waitUntil([&] { return player->face() == LearningArticleVideoPlayer::Face::video; }));
    // The video goes back to its box and is not closed along with the dialog.
    EXPECT_NE(player->videoView(), nullptr);
}

TEST_F(LearningArticleFullscreenTest, ClosingTheArticleClosesTheDialogThenDestroysTheHandleOnce) {
    startPlaying();
    openFullscreen();
    ASSERT_TRUE(waitUntil([&] { return window->windowState() & Qt::WindowFullScreen; }));
    // The tag is copied because the player that supplies it is gone when the dialog is looked up.
    const QString tag = player->fullscreenTag();
    const int destroyed = MpvPlayer::destroyedHandles();
    bool dialogGoneFirst = false;
    player.reset();
    // The dialog is looked up on the first poll that sees the count change. If it were still open
    // then, the handle would have been destroyed under a view that was showing it, and the flag
    // would stay false.
    ASSERT_TRUE(waitUntil([&] {
        if (MpvPlayer::destroyedHandles() == destroyed) return false;
        dialogGoneFirst = dialog(tag) == nullptr;
        return true;
    }));
    // Gives a second destruction time to show up, so that plus one really means once.
    settle();
    EXPECT_EQ(MpvPlayer::destroyedHandles(), destroyed + 1);
    EXPECT_TRUE(dialogGoneFirst);
    // Closing the article from full screen must also give the window its normal state back.
    ASSERT_TRUE(waitUntil([&] { return !(window->windowState() & Qt::WindowFullScreen); }));
}

// The player's tests again on an X display, where mpv draws with OpenGL.
TEST(LearningArticleVideoUnderX, PlaysAndMovesIntoFullScreenOnTheGlPath) {
    // The child runs this same program, so this stops it from starting a child of its own if the
    // filter is ever widened.
    if (lavtGlChild()) GTEST_SKIP() << "the parent of the X run";
    tvlo::test::XvfbServer server;
    TVLO_REQUIRE_PREREQUISITE(server.isRunning(), "no Xvfb");
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The first variable switches the tests to the GL expectations; the other two send the child
    // to the private display.
    env.insert(QStringLiteral("TVLO_LEARNING_VIDEO_GL_CHILD"), QStringLiteral("1"));
    env.insert(QStringLiteral("TVLO_TEST_PLATFORM"), QStringLiteral("xcb"));
    env.insert(QStringLiteral("DISPLAY"), QString::fromLatin1(server.display()));
    child.setProcessEnvironment(env);
    // Both output streams are joined, so that a failure message below shows the child's full log.
    child.setProcessChannelMode(QProcess::MergedChannels);
    // The filter names the two player fixtures and leaves this test out.
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--gtest_filter=LearningArticleVideoTest.*:LearningArticleFullscreenTest.*")});
    // One limit covers the child's whole run, including the waits inside its tests.
    ASSERT_TRUE(child.waitForFinished(180'000));
    const QString out = QString::fromUtf8(child.readAll());
    EXPECT_EQ(child.exitCode(), 0) << out.toStdString();
    EXPECT_TRUE(out.contains(QLatin1String("[  PASSED  ]"))) << out.toStdString();
    EXPECT_FALSE(out.contains(QLatin1String("[  FAILED  ]"))) << out.toStdString();
    // Skipped tests do not change the exit code, so their mark is looked for separately. Otherwise
    // a child that skipped the GL checks would pass here.
    EXPECT_FALSE(out.contains(QLatin1String("[  SKIPPED ]"))) << out.toStdString();
}

} // namespace
