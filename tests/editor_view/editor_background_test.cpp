// Editor backgrounds against real peers on 127.0.0.1 (the API and an object storage), real
// picture files in a fresh application folder and offscreen renderings: the cloud upload
// with its confirmation retries, the cloud list, selecting and deleting, the own pictures, the
// background view and the picture grids.
#include "data/account/account.h"
#include "data/http/network_state_util.h"
#include "event/events.h"
#include "images/image_fixtures.h"
#include "pages/book/logics/editor_config_logic.h"
#include "pages/book/widgets/editor_background_actions.h"
#include "pages/book/widgets/editor_background_rows.h"
#include "pages/book/widgets/editor_background_widget.h"
#include "pages/book/widgets/editor_setting_widget.h"
#include "platform/overlay/overlay_manager.h"
#include "support/coro.h"
#include "support/file_picker_driver.h"
#include "support/http_test_peer.h"
#include "support/log_catcher.h"
#include "support/manual_clock.h"
#include "support/png_capture.h"
#include "support/shown_toast.h"
#include "support/temp_app_support.h"
#include "utils/hive/hive_util.h"
#include "utils/hud_util.h"
#include "utils/image/image_cache_util.h"
#include "utils/theme_util.h"
#include "widget/mouse_hover.h"

#include <QDir>
#include <QMutex>
#include <QPainter>
#include <QTest>
#include <QThreadPool>
#include <QUrlQuery>
#include <QVBoxLayout>
#include <gtest/gtest.h>

using tvlo::test::runSync;
using tvlo::test::shownToastText;
using tvlo::test::waitUntil;

namespace {

// Builds a token of three parts joined by colons. The last part is the JSON policy in URL-safe
// base64, so code that reads the policy finds real JSON in it.
QString bgtToken() {
    const QByteArray policy = QByteArray::fromStdString(
        JsonUtil::dump(Json{{"scope", "tavlio-bucket"}, {"deadline", 1893456000}}));
    return QStringLiteral("test-ak:c2lnbmF0dXJl:") + QString::fromLatin1(policy.toBase64(QByteArray::Base64UrlEncoding));
}

// Left quarter red, middle half green, right quarter blue: covering a square shows green only.
QImage bgtBands(int w, int h) {
    QImage image(w, h, QImage::Format_RGB32);
    QPainter p(&image);
    p.fillRect(0, 0, w / 4, h, QColor(0xFF, 0, 0));
    p.fillRect(w / 4, 0, w / 2, h, QColor(0, 0xC0, 0));
    // The last band takes whatever is left, so no column stays unpainted when the width is not a
    // multiple of four. For a width of 10 the bands are 2, 5 and 3 columns wide.
    p.fillRect(w * 3 / 4, 0, w - w * 3 / 4, h, QColor(0, 0, 0xFF));
    return image;
}

// Encodes a real picture, because the upload also has to cope with bytes that are no picture and
// the good cases must differ from that one.
QByteArray bgtJpeg(QRgb color = 0xFF3366AA) {
    QImage image(64, 48, QImage::Format_RGB32);
    image.fill(color);
    return imgtest::encode(image, "jpg");
}

// The storage key follows from the id, so the id "a" gets "bg/a.jpg", a path the scripted API can
// serve as a picture.
Json bgtItem(const std::string& id, bool selected = false) {
    return Json{{"id", id}, {"qiniuKey", "bg/" + id + ".jpg"}, {"selected", selected}, {"sizeBytes", 10},
                {"mimeType", "image/jpeg"}, {"updatedAt", "2026-01-01"}};
}

UserEntity bgtUser(qint64 id) {
    UserEntity user;
    user.userId = id;
    return user;
}

// What the scripted API answers; set by the test, read on the peer's thread.
struct BgtScript {
    // Both reply functions hold it while they build an answer. A test that changes the script
    // while a request may be running has to take it as well.
    QMutex mutex;
    // The key in this reply differs from the key the storage answers with, so the confirmation
    // reveals which of the two was used.
    Json tokenReply = Json{{"status", 200}, {"data", {{"token", bgtToken().toStdString()}, {"key", "bg/token.jpg"}}}};
    Json listReply = Json{{"status", 200}, {"data", {{"enabled", true}, {"limit", 3}, {"items", Json::array()}}}};
    Json selectReply = Json{{"status", 200}, {"data", true}};
    Json deleteReply = Json{{"status", 200}, {"data", true}};
    // Counts down with each refused confirmation.
    int conflicts = 0;          // confirmations answered with a conflict on the sent id
    bool conflictOtherId = false;
    bool holdList = false;      // list replies wait at listHeld
    ReplyHold listHeld;
    ReplyHold slowPictureHeld;  // the slow picture answers only after the test
    bool storageOmitsKey = false;
    bool storageFails = false;
    QByteArray picture;         // served under /bg/
};

} // namespace

class EditorBackgroundTest : public AppSupportTest {
protected:
    void SetUp() override {
        ThemeUtil::setDarkModeForTesting(false);
        ThemeUtil::applyTheme();
        runSync(HiveUtil::init());
        Account::instance().resetForTesting();
        // Detaches the real network state and reports a wifi connection instead, so the result
        // does not depend on the machine that runs the tests.
        NetworkStateUtil::instance().detachSystemBackend();
        NetworkStateUtil::instance()._networkStateListener({ConnectivityResult::wifi});
        // The API peer is shared by the whole binary, so requests recorded by an earlier test are
        // dropped before this one counts its own.
        api().reset();
        // Points the API and the storage at the two local peers. It has to stand before anything
        // can send a request.
        deployment = std::make_unique<imgtest::DeploymentOverride>(api().baseUrl(), storage.baseUrl());
        ImageCacheSettings cache = ImageCacheUtil::defaultSettings();
        // The cache lies in the temporary application folder, so a picture cached by one test
        // cannot answer a request of another.
        cache.folder = appSupport.appSupportPath() + "/cache";
        cache.downloadTimeoutMs = 3000;
        ImageCacheUtil::setCacheSettingsForTesting(cache);
        api().setHandler([this](const RecordedRequest& r) { return apiReply(r); });
        storage.setHandler([this](const RecordedRequest& r) { return storageReply(r); });
        config = std::make_unique<EditorConfigLogic>();
        config->onInit();
        host = std::make_unique<QWidget>();
        host->resize(900, 700);
        host->show();
        // Toasts, dialogs and popovers are placed on this widget, so it is attached before any
        // action can open one.
        OverlayManager::instance().attach(host.get());
        HUDUtil::init();
        actions = new EditorBackgroundActions(config.get(), host.get());
        // Another suite of this binary empties the hook when it ends.
        EditorSettingWidget::backgroundRows() = &editorBackgroundRows;
    }
    void TearDown() override {
        // Background work is finished and its results delivered while the host and the
        // configuration still exist; afterwards the callbacks would find them gone.
        QThreadPool::globalInstance()->waitForDone();
        settle();
        OverlayManager::instance().reset();
        // The overlay manager lives longer than the test, so it lets go of the host before the
        // host is deleted.
        OverlayManager::instance().attach(nullptr);
        // Widgets created on the host hold a plain pointer to the configuration, so the host is
        // destroyed first.
        host.reset();
        config.reset();
        Account::instance().resetForTesting();
        deployment.reset();
        api().reset();
        HiveUtil::closeForTesting();
    }

    static HttpTestPeer& api() { return HttpTestPeer::shared(); }

    // Answers by path from the current script, on the peer's thread. An unknown path gets a JSON
    // error, so an unexpected request ends as a failure in the code that sent it.
    PeerResponse apiReply(const RecordedRequest& r) {
        QMutexLocker lock(&script.mutex);
        if (r.path == "/app/editor-background/upload-token") {
            return PeerResponse::json(script.tokenReply);
        }
        if (r.path == "/app/editor-background/confirm") {
            // With conflicts at 3, three confirmations are refused and the fourth succeeds.
            // conflictOtherId refuses each confirmation whatever the count says.
            if (script.conflicts > 0 || script.conflictOtherId) {
                --script.conflicts;
                // Naming the id that was just sent makes the conflict one that a new id can solve.
                // Any other id must not lead to a retry.
                const std::string id = script.conflictOtherId ? "someone-else" : r.json().value("id", "");
                return PeerResponse::json(Json{{"status", 409},
                                               {"message", "背景标识已被占用"},
                                               {"data",
                                                {{"conflictType", "editorBackground_id_ownership"},
                                                 {"dataIds", Json::array({id})}}}});
            }
            return PeerResponse::json(Json{{"status", 200}, {"data", true}});
        }
        if (r.path == "/app/editor-background/list") {
            // The body is built when the request arrives. A held reply therefore keeps its old
            // content even if the script changes while it waits.
            PeerResponse response = PeerResponse::json(script.listReply);
            if (script.holdList) {
                response.heldBy(script.listHeld);
            }
            return response;
        }
        if (r.path == "/app/editor-background/select") {
            return PeerResponse::json(script.selectReply);
        }
        if (r.path == "/app/editor-background/delete") {
            return PeerResponse::json(script.deleteReply);
        }
        // This test comes before the general one for /bg/, which would match the same path and
        // serve a picture.
        if (r.path.startsWith("/bg/missing")) {
            return PeerResponse::text("no such object", 404);
        }
        if (r.path.startsWith("/bg/")) {
            PeerResponse response = PeerResponse::text(script.picture, 200, "image/jpeg");
            // The path alone decides whether a picture is held, so a test asks for a slow one just
            // by its key.
            if (r.path.contains("slow")) {
                response.heldBy(script.slowPictureHeld);
            }
            return response;
        }
        return PeerResponse::json(Json{{"status", 404}, {"message", "unexpected"}});
    }
    PeerResponse storageReply(const RecordedRequest&) {
        QMutexLocker lock(&script.mutex);
        // The two storage faults differ: this one is an HTTP error, while storageOmitsKey gives a
        // successful reply in which the key is missing.
        if (script.storageFails) {
            return PeerResponse::json(Json{{"error", "storage down"}}, 500);
        }
        return PeerResponse::json(script.storageOmitsKey ? Json{{"hash", "Fh"}}
                                                         : Json{{"hash", "Fh"}, {"key", "bg/stored.jpg"}});
    }

    // Copies the matching requests in the order the peer lists them, so index 0 is the earliest
    // and last() the newest.
    QList<RecordedRequest> requestsTo(const QByteArray& path) const {
        QList<RecordedRequest> out;
        for (const RecordedRequest& r : api().requests()) {
            if (r.path == path) {
                out << r;
            }
        }
        return out;
    }
    QStringList stagedFiles() const {
        // The pattern matches only files staged for the cloud. Own pictures lie in the same folder
        // under names that begin with background_ and are not counted.
        return QDir(appSupport.appSupportPath() + "/tvlo_images").entryList({"cloud_background_*"}, QDir::Files);
    }
    // A session as restored at start-up: no sign-in event, so no list load yet.
    void restoreSession(qint64 user = 7) {
        Account::instance().setSignedIn(bgtUser(user), "token-" + QString::number(user));
    }
    // A sign-in, and the list load it starts once it has ended; the peer forgets that load.
    void signIn(qint64 user = 7) {
        Account::instance().setSignedIn(bgtUser(user), "token-" + QString::number(user));
        eventBus().fire(LoginSuccessEvent());
        // The load has to be under way before the loop below asks whether it is still loading;
        // otherwise a load that has not begun would look like one that has ended.
        settle();
        settle();
        EXPECT_TRUE(waitUntil([&] {
            settle();
            return !config->isCloudBgLoading();
        }));
        api().reset();
        // The handler is installed again after the reset, here and wherever a test resets the peer
        // halfway through.
        api().setHandler([this](const RecordedRequest& r) { return apiReply(r); });
    }
    // Moves the test clock and then handles events in several passes, because handling one event
    // can post the next. Deferred deletions are sent explicitly, since processEvents alone leaves
    // those of this level pending.
    void settle(qint64 ms = 0) {
        clock.advance(ms);
        for (int i = 0; i < 3; ++i) {
            QCoreApplication::processEvents();
        }
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    // The toast on screen once the queue has moved.
    QString toast() {
        // Four steps of 100 ms let an earlier toast make room and the next one appear. Tests that
        // must not see an older toast reset the overlay manager first.
        for (int i = 0; i < 4; ++i) {
            settle(100);
        }
        return shownToastText();
    }
    // A picture under tvlo_images; returns its stored path.
    QString writeOwnPicture(const QString& name, const QImage& image) const {
        QDir().mkpath(appSupport.appSupportPath() + "/tvlo_images");
        EXPECT_TRUE(image.save(appSupport.appSupportPath() + "/tvlo_images/" + name, "PNG"));
        // Returns the path relative to the application folder, the form in which the configuration
        // keeps its own pictures.
        return "tvlo_images/" + name;
    }

    // Declared first and so destroyed last of these members, which keeps the clock alive for
    // objects that may still have timers on it.
    ManualClock clock;
    HttpTestPeer storage;
    std::unique_ptr<imgtest::DeploymentOverride> deployment;
    BgtScript script;
    std::unique_ptr<EditorConfigLogic> config;
    std::unique_ptr<QWidget> host;
    EditorBackgroundActions* actions = nullptr;
};

// ---- cloud upload ----

TEST_F(EditorBackgroundTest, CloudUploadSendsTheProtocolAndReloadsTheList) {
    // Signing in first takes the list load it triggers out of the way, so the single list request
    // counted below belongs to the upload.
    signIn();
    {
        QMutexLocker lock(&script.mutex);
        script.listReply["data"]["items"] = Json::array({bgtItem("old"), bgtItem("new")});
    }
    const QByteArray bytes = bgtJpeg(0xFF2060A0);
    // Starts with the finished crop bytes and so leaves out the file panel and the crop dialog.
    runSync(actions->_uploadCloudBgImage(bytes));

    const auto tokens = requestsTo("/app/editor-background/upload-token");
    ASSERT_EQ(tokens.size(), 1);
    const Json token = tokens[0].json();
    EXPECT_EQ(token.value("clientFamily", ""), "desktop");
    EXPECT_EQ(token.value("ext", ""), "jpg");
    const std::string id = token.value("resourceId", "");
    // The id is made by the client and sent with the token request. The confirmation has to repeat
    // it.
    EXPECT_EQ(id.size(), 32u);
    EXPECT_EQ(storage.requestCount(), 1);

    const auto confirms = requestsTo("/app/editor-background/confirm");
    ASSERT_EQ(confirms.size(), 1);
    // The confirmation carries the key from the storage reply, not bg/token.jpg from the token
    // reply, and the size of the very bytes passed in.
    EXPECT_EQ(confirms[0].json(), (Json{{"id", id},
                                        {"clientFamily", "desktop"},
                                        {"qiniuKey", "bg/stored.jpg"},
                                        {"sizeBytes", bytes.size()},
                                        {"mimeType", "image/jpeg"},
                                        {"sha256", ""}}));
    // All but the list are signed; the list is asked for again, forced.
    EXPECT_TRUE(tokens[0].header("X-SIGNATURE").has_value());
    EXPECT_TRUE(confirms[0].header("X-SIGNATURE").has_value());
    const auto lists = requestsTo("/app/editor-background/list");
    // Exactly one reload, although a list was already loaded at sign-in.
    ASSERT_EQ(lists.size(), 1);
    EXPECT_EQ(lists[0].query, "clientFamily=desktop");
    EXPECT_EQ(lists[0].method, "GET");
    EXPECT_FALSE(lists[0].header("X-SIGNATURE").has_value());

    EXPECT_EQ(toast(), "云端背景已保存");
    EXPECT_EQ(config->cloudBgList().size(), 2);
    EXPECT_EQ(config->bgType(), 0) << "an upload selects nothing";
    ASSERT_EQ(config->backgroundBaseColorCache().size(), 1);
    // The cache key joins the background type, 3 for cloud pictures, and the storage key. The
    // colour is thus known before the picture is ever selected.
    EXPECT_EQ(config->backgroundBaseColorCache()[0].first, "3:bg/stored.jpg");
    // The staged copy is needed only for the transfer and is gone once the upload has succeeded.
    EXPECT_TRUE(stagedFiles().isEmpty());
    EXPECT_EQ(OverlayManager::instance().loadingEntry(), nullptr);
}

TEST_F(EditorBackgroundTest, ConfirmConflictsRetryUnderFreshIdsWithTheOneUpload) {
    signIn();
    script.conflicts = 3;
    runSync(actions->_uploadCloudBgImage(bgtJpeg()));
    auto confirms = requestsTo("/app/editor-background/confirm");
    // Three refusals and the one confirmation that is accepted.
    ASSERT_EQ(confirms.size(), 4);
    QSet<std::string> ids;
    for (const auto& c : confirms) {
        ids.insert(c.json().value("id", ""));
        EXPECT_EQ(c.json().value("qiniuKey", ""), "bg/stored.jpg");
    }
    // A set of four means that no id was tried twice.
    EXPECT_EQ(ids.size(), 4);
    // The first confirmation uses the id the token was requested for. Only the retries make new
    // ones, and they keep the key of the stored file.
    EXPECT_EQ(requestsTo("/app/editor-background/upload-token")[0].json().value("resourceId", ""),
              confirms[0].json().value("id", ""));
    EXPECT_EQ(storage.requestCount(), 1) << "the file is not uploaded again";
    EXPECT_EQ(toast(), "云端背景已保存");

    // Four conflicts in a row give up; the list is not reloaded.
    api().reset();
    api().setHandler([this](const RecordedRequest& r) { return apiReply(r); });
    // One more refusal than before uses up all four attempts, so no confirmation succeeds and
    // there is nothing to reload.
    script.conflicts = 4;
    // Removes the toast of the previous upload, so the text read below can only come from this
    // one.
    OverlayManager::instance().reset();
    runSync(actions->_uploadCloudBgImage(bgtJpeg()));
    EXPECT_EQ(requestsTo("/app/editor-background/confirm").size(), 4);
    EXPECT_TRUE(requestsTo("/app/editor-background/list").isEmpty());
    EXPECT_EQ(toast(), "背景标识连续冲突，请稍后重试");

    // A conflict that names another id is an ordinary failure.
    api().reset();
    api().setHandler([this](const RecordedRequest& r) { return apiReply(r); });
    script.conflicts = 0;
    script.conflictOtherId = true;
    OverlayManager::instance().reset();
    runSync(actions->_uploadCloudBgImage(bgtJpeg()));
    // One confirmation only: a conflict about someone else's id would not be solved by a new one,
    // so the server's message is shown straight away.
    EXPECT_EQ(requestsTo("/app/editor-background/confirm").size(), 1);
    EXPECT_EQ(toast(), "背景标识已被占用");
    EXPECT_TRUE(stagedFiles().isEmpty());
}

TEST_F(EditorBackgroundTest, EveryFailedUploadToastsAndLeavesNoStagedFile) {
    signIn();
    // Each row breaks one step, and the two request counts tell how far the upload got. A refused
    // token stops before the storage, while a storage fault shows one request to each peer.
    struct Case {
        const char* name;
        std::function<void()> arrange;
        QByteArray bytes;
        QString toast;
        int tokenRequests;
        int storageRequests;
    } cases[] = {
        {"token refused", [this] { script.tokenReply = Json{{"status", 403}, {"message", "凭证服务拒绝"}}; },
         bgtJpeg(), "凭证服务拒绝", 1, 0},
        {"token data not an object", [this] { script.tokenReply = Json{{"status", 200}, {"message", "格式错误"}, {"data", "x"}}; },
         bgtJpeg(), "格式错误", 1, 0},
        {"key missing", [this] { script.tokenReply = Json{{"status", 200}, {"data", {{"token", "t"}}}}; },
         bgtJpeg(), "上传凭证错误", 1, 0},
        {"storage answers no key", [this] { script.storageOmitsKey = true; }, bgtJpeg(), "图片上传失败", 1, 1},
        {"storage fails", [this] { script.storageFails = true; }, bgtJpeg(), "图片上传失败", 1, 1},
        {"crop is no picture", [] {}, QByteArray("not a picture"), "图片上传失败", 1, 0},
        {"staged file gone", [this] {
             // Runs once the crop has been written to its staged file and deletes that file. The
             // upload notices it before asking for a token, hence no request at all in this row.
             actions->onStagedForTesting = [this](const QString& staged) {
                 QFile::remove(appSupport.appSupportPath() + "/" + staged);
             };
         }, bgtJpeg(), "图片保存失败", 0, 0},
    };
    // Several rows overwrite the token reply, so the good one is kept and put back before each
    // row.
    const Json goodToken = script.tokenReply;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        api().reset();
        api().setHandler([this](const RecordedRequest& r) { return apiReply(r); });
        storage.reset();
        storage.setHandler([this](const RecordedRequest& r) { return storageReply(r); });
        OverlayManager::instance().reset();
        script.tokenReply = goodToken;
        script.storageOmitsKey = false;
        script.storageFails = false;
        // The remaining switches are cleared too, so that a row does not inherit the fault of the
        // row before it.
        actions->onStagedForTesting = nullptr;
        k.arrange();
        runSync(actions->_uploadCloudBgImage(k.bytes));
        // The message of the API is preferred when it sends one, as with 格式错误 in a reply of status
        // 200. A reply without a message leads to the client's own text.
        EXPECT_EQ(toast(), k.toast);
        EXPECT_EQ(requestsTo("/app/editor-background/upload-token").size(), k.tokenRequests);
        EXPECT_EQ(storage.requestCount(), k.storageRequests);
        // None of these rows may reach the confirmation, because a confirmed entry without a
        // stored file would show up in the list.
        EXPECT_TRUE(requestsTo("/app/editor-background/confirm").isEmpty());
        EXPECT_TRUE(stagedFiles().isEmpty());
        EXPECT_EQ(OverlayManager::instance().loadingEntry(), nullptr);
    }
}

// ---- cloud list ----

TEST_F(EditorBackgroundTest, CloudListLoadsOnceFollowsTheLimitAndNeedsASignIn) {
    // Takes the place of the system file panel and records in asked what was requested.
    FilePickerDriver picker;
    // Signed out: nothing is asked, and adding asks for a sign-in.
    runSync(actions->_loadCloudBgList());
    EXPECT_EQ(api().requestCount(), 0);
    runSync(actions->_selectCloudBgImage());
    EXPECT_EQ(toast(), "请先登录后使用云端背景");
    // The sign-in check comes before the file panel, so nobody chooses a picture that cannot be
    // uploaded.
    EXPECT_TRUE(picker.asked.isEmpty());

    // Restores the account without a sign-in event, so the counts below start without an automatic
    // load.
    restoreSession();
    script.listReply = Json{{"status", 500}, {"message", "列表服务异常"}};
    runSync(actions->_loadCloudBgList());
    EXPECT_EQ(requestsTo("/app/editor-background/list").size(), 1);
    OverlayManager::instance().reset();
    EXPECT_EQ(toast(), "") << "a silent load shows nothing";
    // The first argument forces a load and the second makes it silent. This call is not forced,
    // yet it sends a request because the one before it failed.
    runSync(actions->_loadCloudBgList(false, false));
    EXPECT_EQ(toast(), "列表服务异常");

    // A failure lets the next build ask again; a success ends the unforced asking.
    script.listReply = Json{{"status", 200},
                            {"data", {{"enabled", true}, {"limit", 0}, {"items", Json::array({bgtItem("a"), 5, bgtItem("b")})}}}};
    runSync(actions->_loadCloudBgList());
    // Two failed loads and this successful one.
    EXPECT_EQ(requestsTo("/app/editor-background/list").size(), 3);
    EXPECT_EQ(config->cloudBgList().size(), 2) << "an item that is not an object is left out";
    // The limit of 0 in the reply is not usable, so the title shows the default of 3.
    EXPECT_EQ(actions->_cloudBgTitle(), "云端背景（最多3个，右键删除）");
    runSync(actions->_loadCloudBgList());
    // Still three: once a load has succeeded, an unforced call sends nothing.
    EXPECT_EQ(requestsTo("/app/editor-background/list").size(), 3);

    // With a limit of 5 the fifth picture may be added, a sixth not.
    Json items = Json::array();
    for (int i = 0; i < 4; ++i) {
        items.push_back(bgtItem("p" + std::to_string(i)));
    }
    script.listReply = Json{{"status", 200}, {"data", {{"enabled", true}, {"limit", 5}, {"items", items}}}};
    // The load has to be forced now, otherwise the new limit would not be fetched.
    runSync(actions->_loadCloudBgList(true));
    EXPECT_EQ(actions->_cloudBgDisplayLimit(), 5);
    // The driver has no answer prepared, which acts like a cancelled panel. The request is
    // recorded but nothing is uploaded.
    runSync(actions->_selectCloudBgImage());
    ASSERT_EQ(picker.asked.size(), 1) << "the fifth add reaches the file panel";
    EXPECT_EQ(picker.asked[0].label, "image");
    EXPECT_EQ(picker.asked[0].extensions, (QStringList{"png", "jpeg", "jpg"}));
    items.push_back(bgtItem("p4"));
    script.listReply["data"]["items"] = items;
    runSync(actions->_loadCloudBgList(true));
    OverlayManager::instance().reset();
    runSync(actions->_selectCloudBgImage());
    EXPECT_EQ(toast(), "云端背景图片达到上限");
    // With five pictures the limit is reached before the panel opens, so the count of requests to
    // the panel stays at one.
    EXPECT_EQ(picker.asked.size(), 1);
}

TEST_F(EditorBackgroundTest, ReplyOfAnEarlierSessionIsDropped) {
    restoreSession(7);
    script.holdList = true;
    script.listReply["data"]["items"] = Json::array({bgtItem("mine")});
    // The coroutine runs up to its first wait as soon as it is called, so the request is already
    // on its way while the test goes on.
    QCoro::Task<void> loading = actions->_loadCloudBgList();
    // From here on the reply with "mine" is fixed and waits at the peer. Changing the script
    // earlier could have put the second user's list into it.
    ASSERT_TRUE(script.listHeld.waitUntilWaiting());
    {
        QMutexLocker lock(&script.mutex);
        script.listReply["data"]["items"] = Json::array({bgtItem("theirs")});
        // Only the first reply is held; the list request of the second user is answered at once.
        script.holdList = false;
    }
    // Another user signs in while the first user's reply is on its way; their own list is
    // asked for at once.
    Account::instance().resetForTesting();
    // The account changes before the event is fired, because the handlers of the event act for
    // whoever is signed in at that moment.
    Account::instance().setSignedIn(bgtUser(8), "token-8");
    eventBus().fire(LoginSuccessEvent());
    QStringList shown;
    // Collects the ids at each change, so a list that appeared only briefly and was then replaced
    // is noticed as well.
    QObject::connect(config.get(), &EditorConfigLogic::changed, host.get(), [&] {
        for (const auto& item : config->cloudBgList()) {
            shown << item.id;
        }
    });
    script.listHeld.release(); // the first user's reply comes after the change
    // Lets the first load run to its end, so its reply has really been handled before the final
    // state is checked.
    runSync(std::move(loading));
    ASSERT_TRUE(waitUntil([&] {
        settle();
        return config->isCloudBgLoaded();
    }));
    EXPECT_FALSE(shown.contains("mine")) << "the first user's reply is dropped";
    ASSERT_EQ(config->cloudBgList().size(), 1);
    EXPECT_EQ(config->cloudBgList()[0].id, "theirs");
    // One request for each user: the pending load of the first did not keep the second from
    // asking.
    EXPECT_EQ(requestsTo("/app/editor-background/list").size(), 2);
}

TEST_F(EditorBackgroundTest, SelectingAndDeletingCloudPictures) {
    restoreSession();
    script.listReply["data"]["items"] = Json::array({bgtItem("a"), bgtItem("b"), bgtItem("c")});
    runSync(actions->_loadCloudBgList());
    ASSERT_EQ(config->cloudBgList().size(), 3);
    // The argument is a position in the list, and the request carries the id found there, here
    // "c".
    runSync(actions->selectCloudBgImage(2));
    ASSERT_EQ(requestsTo("/app/editor-background/select").size(), 1);
    EXPECT_EQ(requestsTo("/app/editor-background/select").last().json(), (Json{{"id", "c"}, {"clientFamily", "desktop"}}));
    EXPECT_EQ(config->bgType(), 3);
    EXPECT_EQ(config->bgIndex(), 2);

    // A refused selection keeps the current one.
    script.selectReply = Json{{"status", 400}, {"message", "背景不存在"}};
    runSync(actions->selectCloudBgImage(0));
    EXPECT_EQ(toast(), "背景不存在");
    // The request was sent but refused. Position and selected mark change only after the server
    // has agreed, so both still point to "c".
    EXPECT_EQ(config->bgIndex(), 2);
    EXPECT_TRUE(config->cloudBgList()[2].selected);
    runSync(actions->selectCloudBgImage(9));
    // Position 9 is outside the list of three and sends no request, so the count stays at the two
    // from before.
    EXPECT_EQ(requestsTo("/app/editor-background/select").size(), 2);

    // Deleting asks nothing; the chosen one falls back to colour 0.
    runSync(actions->removeCloudBgImage(2));
    EXPECT_TRUE(OverlayManager::instance().dialogs().isEmpty());
    ASSERT_EQ(requestsTo("/app/editor-background/delete").size(), 1);
    EXPECT_EQ(requestsTo("/app/editor-background/delete").last().json(), (Json{{"id", "c"}, {"clientFamily", "desktop"}}));
    EXPECT_EQ(config->cloudBgList().size(), 2);
    // The deleted picture was the selected one. Its position no longer exists, so the type returns
    // to 0.
    EXPECT_EQ(config->bgType(), 0);
    script.deleteReply = Json{{"status", 500}, {"message", "删除失败"}};
    OverlayManager::instance().reset();
    runSync(actions->removeCloudBgImage(0));
    EXPECT_EQ(toast(), "删除失败");
    // A failed deletion leaves the entry in place, so the list goes on matching the server.
    EXPECT_EQ(config->cloudBgList().size(), 2);
}

// ---- own pictures ----

TEST_F(EditorBackgroundTest, OwnPicturesBecomeTheBackgroundUpToThree) {
    LogCatcher log;
    for (int i = 0; i < 3; ++i) {
        // Enters behind the crop dialog with the encoded picture, as the cloud tests do.
        runSync(actions->_saveDiyBgImage(imgtest::encode(bgtBands(40, 20), "png")));
        EXPECT_EQ(config->bgType(), 2);
        // Each saved picture is selected at once, so the index follows the newest entry.
        EXPECT_EQ(config->bgIndex(), i);
    }
    const QStringList paths = config->diyBgImageNameList();
    ASSERT_EQ(paths.size(), 3);
    EXPECT_EQ(QSet<QString>(paths.begin(), paths.end()).size(), 3) << "each picture has its own file";
    EXPECT_TRUE(paths[0].startsWith("tvlo_images/background_"));
    EXPECT_TRUE(paths[0].endsWith(".png"));
    // The base colour is computed when a picture is saved, one entry for each.
    EXPECT_EQ(config->backgroundBaseColorCache().size(), 3);
    const QString folder = appSupport.appSupportPath() + "/tvlo_images";
    EXPECT_EQ(QDir(folder).entryList(QDir::Files).size(), 3);

    // The fourth is refused before anything is written.
    runSync(actions->_saveDiyBgImage(imgtest::encode(bgtBands(40, 20), "png")));
    EXPECT_EQ(toast(), "本地背景图片达到上限");
    EXPECT_EQ(config->diyBgImageNameList().size(), 3);
    // The number of files is checked beside the list, because a file without an entry would stay
    // in the folder unnoticed.
    EXPECT_EQ(QDir(folder).entryList(QDir::Files).size(), 3);

    // Removing the selected one goes back to colour 0 and takes its file.
    actions->removeDiyBgImage(2);
    EXPECT_TRUE(log.contains("背景图片移除 删除2, 当前2"));
    EXPECT_EQ(config->bgType(), 0);
    // Polls the folder, so the file may also disappear after the entry has left the list.
    ASSERT_TRUE(waitUntil([&] { return QDir(folder).entryList(QDir::Files).size() == 2; }));
}

TEST_F(EditorBackgroundTest, PickingAnOwnPictureGoesThroughTheCropDialog) {
    FilePickerDriver picker;
    // Lies outside the application folder, as a picture chosen by the user would.
    const QString picked = appSupport.dataHome() + "/picked.png";
    ASSERT_TRUE(bgtBands(300, 150).save(picked, "PNG"));
    // Only one answer is queued. The second call at the end finds none and behaves like a
    // cancelled panel.
    picker.answers.push_back(picked);
    runSync(actions->_selectDiyBgImage());
    QWidget* confirm = nullptr;
    // The picture is loaded and the dialog opened after the picker has returned, so the button is
    // searched for repeatedly while the clock moves on.
    ASSERT_TRUE(waitUntil([&] {
        settle(50);
        const auto dialogs = OverlayManager::instance().dialogs();
        confirm = dialogs.isEmpty() ? nullptr : dialogs.last()->findChild<QWidget*>("confirmButton");
        return confirm != nullptr;
    }));
    QTest::mouseClick(confirm, Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] {
        settle(50);
        return config->diyBgImageNameList().size() == 1;
    }));
    EXPECT_EQ(config->bgType(), 2);
    const QImage kept(appSupport.appSupportPath() + "/" + config->diyBgImageNameList()[0]);
    // The crop frame was not touched, so it covers the whole picture and the saved file keeps the
    // full 300 x 150 pixels.
    EXPECT_EQ(kept.size(), QSize(300, 150));

    // Cancelling the file panel does nothing.
    runSync(actions->_selectDiyBgImage());
    settle(300);
    EXPECT_TRUE(OverlayManager::instance().dialogs().isEmpty());
}

// ---- the background view ----

class EditorBackgroundViewTest : public EditorBackgroundTest {
protected:
    // What the view draws by itself; untouched pixels stay transparent.
    QImage render(EditorBackgroundWidget& view, [[maybe_unused]] const char* name) {
        QImage image(view.size(), QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        // Leaves out the flag for the window background. With it the image would be filled by the
        // palette and a view that draws nothing could not be recognised.
        view.render(&image, {}, {}, QWidget::DrawChildren);
        return image;
    }
    std::unique_ptr<EditorBackgroundWidget> view(QSize size = {200, 100}) {
        // The view has no parent and belongs to the caller. It uses the configuration through a
        // plain pointer, and as a local of the test it is gone before TearDown deletes that.
        auto v = std::make_unique<EditorBackgroundWidget>(config.get());
        v->resize(size);
        return v;
    }
};

TEST_F(EditorBackgroundViewTest, EachKindDrawsItsColourOrNothing) {
    auto v = view();
    struct Case {
        const char* name;
        int type, index;
        bool dark;
        // A value of 0 is a fully transparent pixel, which means the view painted nothing there.
        QRgb want;
    } cases[] = {
        {"colour 3", 0, 3, false, 0xFFcdddee},
        {"colour outside", 0, 14, false, 0},
        {"preset outside", 1, 8, false, 0},
        {"own outside", 2, 0, false, 0},
        {"cloud outside", 3, 0, false, 0},
        {"unknown kind", 7, 0, false, 0},
        {"dark colour", 0, 3, true, 0xFF22252B},
        {"dark preset", 1, 0, true, 0xFF22252B},
        {"dark unknown", 7, 0, true, 0xFF22252B},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        // Dark mode wins over type and index, so even an unknown type gives the dark colour. In
        // light mode an index outside its list or an unknown type draws nothing.
        ThemeUtil::setDarkModeForTesting(k.dark);
        config->setBgType(k.type);
        config->setBgIndex(k.index);
        const QImage image = render(*v, k.name);
        EXPECT_EQ(image.pixel(5, 5), k.want);
        // Two points near opposite corners of the 200 x 100 view show that the whole area is
        // filled, or left alone.
        EXPECT_EQ(image.pixel(190, 90), k.want);
    }
    // Turning dark mode off brings the chosen background back.
    config->setBgType(0);
    config->setBgIndex(3);
    ThemeUtil::setDarkModeForTesting(false);
    // The test setter is followed by the signal by hand, so the view learns that the mode has
    // changed.
    Q_EMIT ThemeUtil::notifier().themeChanged();
    EXPECT_EQ(render(*v, "light again").pixel(5, 5), 0xFFcdddeeu);
}

TEST_F(EditorBackgroundViewTest, PresetsStretchOwnPicturesCover) {
    // A 2:1 picture in a square: stretched it shows all bands, covering only the middle one.
    const QImage bands = bgtBands(200, 100);
    // Stretching halves the width only: red ends up in columns 0 to 24, green in 25 to 74 and blue
    // in 75 to 99.
    const QImage stretched = EditorBackgroundWidget::scaledFor(bands, {100, 100}, true);
    EXPECT_EQ(stretched.size(), QSize(100, 100));
    EXPECT_EQ(qRed(stretched.pixel(3, 50)), 255);
    EXPECT_EQ(qBlue(stretched.pixel(97, 50)), 255);
    // The height already fits, so covering keeps the scale and cuts 50 columns off each side.
    // Columns 50 to 149 remain, exactly the green band.
    const QImage covered = EditorBackgroundWidget::scaledFor(bands, {100, 100}, false);
    EXPECT_EQ(covered.size(), QSize(100, 100));
    EXPECT_EQ(qGreen(covered.pixel(3, 50)), 0xC0);
    EXPECT_EQ(qGreen(covered.pixel(97, 50)), 0xC0);

    // The preset asset fills the view whatever its shape.
    auto v = view({300, 300});
    config->setBgType(1);
    config->setBgIndex(2);
    const QImage preset = render(*v, "preset");
    // The index counts from 0 and the asset names from 1, so index 2 belongs to picture 3.
    const QImage asset(":/assets/images/theme/book_editor_background_3.png");
    // The expected picture goes through the same scaling function, so the comparison does not
    // depend on how the pixels are smoothed.
    const QImage expected = EditorBackgroundWidget::scaledFor(asset, {300, 300}, true);
    EXPECT_EQ(preset.pixel(1, 1), expected.pixel(1, 1));
    EXPECT_EQ(preset.pixel(298, 298), expected.pixel(298, 298));

    // The own picture covers: only the green middle shows in a square view.
    config->addDiyBgImage(writeOwnPicture("background_1.png", bands));
    config->setBgType(2);
    config->setBgIndex(0);
    // An own picture is read in the background, so the view has nothing to draw until picture() is
    // filled.
    ASSERT_TRUE(waitUntil([&] {
        settle();
        return !v->picture().isNull();
    }));
    const QImage own = render(*v, "own");
    tvlo::test::capturePng(v.get(), "editor_background_own_picture");
    // Scaled to 600 x 300, the picture loses 150 columns on each side and the green band fills the
    // square up to its edges.
    EXPECT_EQ(qGreen(own.pixel(2, 150)), 0xC0);
    EXPECT_EQ(qGreen(own.pixel(297, 150)), 0xC0);
    // Near the top edge the pixel is opaque, so no empty strip is left above the picture.
    EXPECT_EQ(qAlpha(own.pixel(150, 2)), 255);

    // A missing own file draws nothing.
    config->addDiyBgImage("tvlo_images/background_gone.png");
    config->setBgIndex(1);
    settle(100);
    // There is no result to wait for when the file is missing. Draining the thread pool makes sure
    // the attempt is over before the view is checked.
    QThreadPool::globalInstance()->waitForDone();
    settle();
    EXPECT_EQ(render(*v, "own missing").pixel(150, 150), 0u);
}

TEST_F(EditorBackgroundViewTest, CloudPictureShowsOnlyOnceLoaded) {
    QImage blue(80, 40, QImage::Format_RGB32);
    blue.fill(0xFF1040C0);
    script.picture = imgtest::encode(blue, "png");
    // Fills the list directly, without a request. The two keys lead to the held picture and to the
    // 404 reply of the scripted API.
    config->updateCloudBgList([] {
        EditorBackgroundListEntity list;
        for (const char* key : {"bg/slow.jpg", "bg/missing.jpg"}) {
            EditorBackgroundItemEntity item;
            item.id = QString::fromLatin1(key);
            item.qiniuKey = QString::fromLatin1(key);
            list.items << item;
        }
        return list;
    }());
    auto v = view();
    config->setBgType(3);
    config->setBgIndex(0);
    ASSERT_NE(v->cloudImage(), nullptr);
    settle(50);
    // While the picture is on its way the view stays transparent and shows neither a placeholder
    // nor a colour.
    EXPECT_EQ(render(*v, "cloud loading").pixel(100, 50), 0u);
    // Releases the reply only when the request has reached the peer, so the loading state checked
    // above cannot end too early.
    ASSERT_TRUE(script.slowPictureHeld.releaseWhenWaiting());
    ASSERT_TRUE(waitUntil([&] {
        settle();
        return v->cloudImage()->state() == CachedImageState::loaded;
    }));
    EXPECT_EQ(render(*v, "cloud").pixel(100, 50), 0xFF1040C0u);

    config->setBgIndex(1);
    ASSERT_TRUE(waitUntil([&] {
        settle();
        // Waits for the failed state, because a transparent pixel alone would look the same as a
        // picture still loading.
        return v->cloudImage()->state() == CachedImageState::failed;
    }));
    EXPECT_EQ(render(*v, "cloud failed").pixel(100, 50), 0u);
    config->setBgType(0);
    // Leaving the cloud type gives up the image object, so a late result has nowhere to appear.
    EXPECT_EQ(v->cloudImage(), nullptr);
}

// ---- the grids ----

TEST_F(EditorBackgroundViewTest, GridsShowTheSelectionAndOfferRemovalOnOwnAndCloudTiles) {
    config->addDiyBgImage(writeOwnPicture("background_1.png", bgtBands(60, 40)));
    config->addDiyBgImage(writeOwnPicture("background_2.png", bgtBands(60, 40)));
    auto* panel = new QWidget(host.get());
    panel->setGeometry(0, 0, 250, 600);
    auto* column = new QVBoxLayout(panel);
    // Builds the rows for the current state and lays them out afresh. Deleting a layout item does
    // not delete its widget, so rows of an earlier call have to be deleted by the caller.
    auto place = [&] {
        QList<QWidget*> rows = editorBackgroundRows(config.get(), panel);
        while (column->count() > 0) {
            delete column->takeAt(0);
        }
        for (QWidget* w : rows) {
            column->addWidget(w);
        }
        column->addStretch(1);
        panel->show();
        settle();
        return rows;
    };
    QList<QWidget*> rows = place();
    // The presets and the own pictures are always offered here; the cloud row depends on the
    // sign-in.
    ASSERT_EQ(rows.size(), 2) << "no cloud grid while signed out";
    auto* presets = qobject_cast<ImageSelectorItem*>(rows[0]);
    auto* own = qobject_cast<ImageSelectorItem*>(rows[1]);
    ASSERT_TRUE(presets && own);
    EXPECT_EQ(presets->label(), "官方默认背景");
    EXPECT_EQ(own->label(), "本地背景（最多3个，右键删除）");

    // Four columns of tiles 1.5 times wider than high; the fifth starts a new line.
    ASSERT_EQ(presets->grid()->tiles().size(), 8);
    EXPECT_GE(presets->grid()->height(), presets->tile(7)->geometry().bottom()) << "no tile is cut off";
    const QRect first = presets->tile(0)->geometry();
    // Tile sizes are whole pixels, so the ratio can miss 1.5 by a little.
    EXPECT_NEAR(double(first.width()) / first.height(), 1.5, 0.05);
    EXPECT_EQ(presets->tile(3)->geometry().top(), first.top());
    EXPECT_GT(presets->tile(4)->geometry().top(), first.bottom());
    // Tile 4 is lower than tile 0 but has the same left edge, which is what makes it the start of
    // the second line.
    EXPECT_EQ(presets->tile(4)->geometry().left(), first.left());

    // A tap on a preset picture selects it, with the blue border.
    QTest::mouseClick(presets->tile(5), Qt::LeftButton);
    settle();
    EXPECT_EQ(config->bgType(), 1);
    EXPECT_EQ(config->bgIndex(), 5);
    EXPECT_TRUE(presets->tile(5)->isSelected());
    const QImage tile = presets->tile(5)->grab().toImage();
    // The middle of the top row belongs to the border, so its colour shows the selection without
    // being disturbed by the picture.
    EXPECT_EQ(tile.pixel(tile.width() / 2, 0), 0xFF0099FFu);
    tvlo::test::capturePng(panel, "editor_background_grids");

    // A right click on a preset offers nothing; on an own picture "删除图片", which removes it.
    QTest::mouseClick(presets->tile(1), Qt::RightButton);
    // Gives a popover time to open, so an empty dialog list really means that none was offered.
    settle(250);
    EXPECT_TRUE(OverlayManager::instance().dialogs().isEmpty());
    // The two own pictures and the tile for adding another.
    ASSERT_EQ(own->grid()->tiles().size(), 3);
    EXPECT_TRUE(own->addTile()->isAddTile());
    QTest::mouseClick(own->tile(0), Qt::LeftButton);
    settle();
    EXPECT_EQ(config->bgType(), 2);
    EXPECT_TRUE(own->tile(0)->isSelected());
    // Selecting in one grid clears the mark in the other, as both read the same type and index
    // from the configuration.
    EXPECT_FALSE(presets->tile(5)->isSelected());
    QTest::mouseClick(own->tile(1), Qt::RightButton);
    settle(250);
    ASSERT_FALSE(OverlayManager::instance().dialogs().isEmpty());
    auto* item = OverlayManager::instance().dialogs().last()->content()->findChild<MouseHover*>("popoverItem0");
    ASSERT_TRUE(item);
    EXPECT_EQ(item->accessibleName(), "删除图片");
    QTest::mouseClick(item, Qt::LeftButton);
    settle(250);
    EXPECT_EQ(config->diyBgImageNameList().size(), 1);
    // One picture and the add tile remain. The existing row has updated itself and was not built
    // again.
    EXPECT_EQ(own->grid()->tiles().size(), 2);

    // Signed in: the cloud grid with its title and tiles through the image view.
    for (QWidget* w : rows) {
        // The old rows would otherwise stay on the panel beside the new ones.
        delete w;
    }
    signIn();
    script.picture = imgtest::encode(bgtBands(60, 40), "png");
    // Set after signIn, whose own list load would replace this entry if it ended later.
    config->updateCloudBgList([] {
        EditorBackgroundListEntity list;
        list.limit = 4;
        EditorBackgroundItemEntity item;
        item.id = "a";
        item.qiniuKey = "bg/a.jpg";
        list.items << item;
        return list;
    }());
    rows = place();
    ASSERT_EQ(rows.size(), 3);
    auto* cloud = qobject_cast<CloudImageSelectorItem*>(rows[2]);
    ASSERT_TRUE(cloud);
    EXPECT_EQ(cloud->title(), "云端背景（最多4个，右键删除）");
    ASSERT_NE(cloud->tile(0), nullptr);
    ASSERT_NE(cloud->tile(0)->cloudImage(), nullptr);
    // The tile passes on the bare storage key as it stands in the list entry.
    EXPECT_EQ(cloud->tile(0)->cloudImage()->options().url, "bg/a.jpg");
    QTest::mouseClick(cloud->tile(0), Qt::RightButton);
    settle(250);
    // Looks up the popover again, because the earlier one belonged to the own pictures and has
    // been closed.
    item = OverlayManager::instance().dialogs().last()->content()->findChild<MouseHover*>("popoverItem0");
    ASSERT_TRUE(item);
    EXPECT_EQ(item->accessibleName(), "删除图片");
    QTest::mouseClick(item, Qt::LeftButton);
    // A cloud picture leaves the list only after the server has answered, so the result is polled
    // for, unlike the own picture above.
    ASSERT_TRUE(waitUntil([&] {
        settle(50);
        return config->cloudBgList().isEmpty();
    }));
    EXPECT_EQ(requestsTo("/app/editor-background/delete").size(), 1);
    // Only the add tile is left.
    EXPECT_EQ(cloud->grid()->tiles().size(), 1);
}

TEST_F(EditorBackgroundViewTest, ThemePageOfTheSettingsPanel) {
    // The real panel, signed in, over the chosen background: rows in order, nothing cut off.
    restoreSession();
    // Background type and picture are set before the panel is built, so its rows must show the
    // right state from the start.
    config->addDiyBgImage(writeOwnPicture("background_1.png", bgtBands(60, 40)));
    config->setBgType(1);
    config->setBgIndex(6);
    RightSidebarLogic sidebar;
    auto* page = new QWidget(host.get());
    page->setGeometry(0, 0, 250, 700);
    // Created before the settings panel, so it lies beneath it among the children of the page.
    auto* bg = currentBgWidget(config.get(), page);
    bg->setGeometry(page->rect());
    auto* panel = new EditorSettingWidget(FeaturePanelType::settingBackground, config.get(), &sidebar, page);
    panel->setGeometry(page->rect());
    page->show();
    settle(300);
    QStringList labels;
    for (EditorSettingRow* row : panel->rows()) {
        labels << row->label();
    }
    EXPECT_TRUE(labels.contains("官方默认背景"));
    EXPECT_TRUE(labels.contains("本地背景（最多3个，右键删除）"));
    // The row is found by its full title, which carries the default limit of 3 as the list reply
    // has no other.
    auto* cloud = qobject_cast<CloudImageSelectorItem*>(panel->row("云端背景（最多3个，右键删除）"));
    ASSERT_TRUE(cloud);
    // Equal texts mean that the title fits the 250 px of the panel and is not shortened.
    EXPECT_EQ(cloud->shownTitle(), cloud->title());
    auto* presets = qobject_cast<ImageSelectorItem*>(panel->row("官方默认背景"));
    ASSERT_TRUE(presets);
    EXPECT_TRUE(presets->tile(6)->isSelected());
    // The last tile must end inside its grid in the real panel as well, where the rows share the
    // height with others.
    EXPECT_GE(presets->grid()->height(), presets->tile(7)->geometry().bottom());
    tvlo::test::capturePng(page, "editor_background_theme_page");
}
