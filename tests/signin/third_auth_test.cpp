// QQ and WeChat sign-in in a real web view against a provider stub on 127.0.0.1 (a second
// peer for every provider host, the shared peer as the product's web site), and the
// missing-web-view alert.
#include "signin_fixture.h"

#include "config/deployment_config.h"
#include "pages/main/edit_account_dialog.h"
#include "pages/main/login_dialog.h"
#include "platform/webview/webview_window.h"
#include "services/account/tencent_util.h"
#include "services/account/wechat_util.h"
#include "support/log_catcher.h"
#include "support/process_maps.h"
#include "support/png_capture.h"
#include "utils/error_zone.h"
#include "utils/file_util.h"

#include <QFile>
#include <QTemporaryDir>
#include <QUrlQuery>
#include <csignal>
#include <sys/stat.h>
#include <unistd.h>

namespace {
// How the provider stub answers.
struct ProviderScript {
    // Guards the fields below: answer() holds it while it builds a reply, and a test takes it to
    // change the script between attempts.
    QMutex mutex;
    QString redirectState;                                            // empty: echo the request's state
    // Needs a question mark in it already, because answer() appends the state with an ampersand.
    QString redirectPath = "/oauth/connect.php?mod=login&code=CODE1"; // on the site
    Json token = {{"access_token", "AT1"}};
    Json me = {{"openid", "OPEN1"}, {"unionid", "UNION1"}};
    QByteArray meText;      // when set, replaces me (not JSON)
    bool dropToken = false; // the token request is closed unanswered
    Json wechat = {{"openid", "WXOPEN"}, {"unionid", "WXUNION"}};
};

// Gives the percent-decoded value, so a redirect_uri sent as http%3A%2F%2F compares equal to the
// plain address. A key that is absent gives an empty string.
QString queryValue(const QByteArray& query, const char* key) {
    return QUrlQuery(QString::fromLatin1(query)).queryItemValue(QString::fromLatin1(key), QUrl::FullyDecoded);
}
} // namespace

// Runs the sign-ins end to end. The web view asks the stub for the authorisation page, answer()
// redirects it to the site, the flow catches that redirect and then exchanges the code at the
// stub. Steps of the page are awaited with pumpUntil(), which leaves the manual clock alone, so
// the flow's own delays pass only when a test advances the clock. The AccountBindTest fixture
// further down reuses all of this.
class ThirdAuthTest : public SignInTest {
protected:
    void SetUp() override {
        SignInTest::SetUp();
        provider = std::make_unique<HttpTestPeer>();
        provider->setHandler([this](const RecordedRequest& r) { return answer(r); });
        // The shared peer stays the API server and the web site; every provider host is the stub.
        const DeploymentConfig& c = DeploymentConfig::instance();
        Json config = Json::object();
        config["apiBaseUrl"] = c.apiBaseUrl.toStdString();
        config["webSiteUrl"] = c.webSiteUrl.toStdString();
        config["requestSignatureSuffix"] = c.requestSignatureSuffix.toStdString();
        config["qqAuthHost"] = provider->baseUrl().toStdString();
        config["wechatOpenHost"] = provider->baseUrl().toStdString();
        config["wechatApiHost"] = provider->baseUrl().toStdString();
        config["qqClientId"] = "101234567";
        config["qqClientSecret"] = "QQSECRET16CHARSX";
        config["wechatClientId"] = "wx0123456789abcdef";
        config["wechatClientSecret"] = "0123456789abcdef0123456789abcdef";
        // Copied before the load: c refers to the shared instance, which is about to take on the
        // stub's hosts.
        previousConfig = c;
        const QString path = configDir.filePath("tavlio-deployment.json");
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray::fromStdString(config.dump()));
        f.close();
        DeploymentConfig::loadFrom(path);
        site = c.webSiteUrl;
    }
    void TearDown() override {
        // The flows are singletons and outlive the test, so a window left open would carry over
        // into the next one.
        for (ThirdAuthFlow* flow : {&TencentUtil::instance().flow(), &WechatUtil::instance().flow()}) {
            if (WebviewWindow* w = flow->window()) {
                w->close();
            }
        }
        // Lets the closing be handled while the stub is still there to answer.
        QCoreApplication::processEvents();
        WebviewWindow::setForcedUnavailableForTesting(false);
        if (provider) {
            // Restore the shared peer's deployment.
            QTemporaryDir dir;
            // Holds just the values for the API and the site. The stub's hosts and client ids are
            // left out, because the stub is destroyed right after this.
            Json config = Json::object();
            config["apiBaseUrl"] = previousConfig.apiBaseUrl.toStdString();
            config["webSiteUrl"] = previousConfig.webSiteUrl.toStdString();
            config["requestSignatureSuffix"] = previousConfig.requestSignatureSuffix.toStdString();
            QFile f(dir.filePath("d.json"));
            if (f.open(QIODevice::WriteOnly)) {
                f.write(QByteArray::fromStdString(config.dump()));
                f.close();
                DeploymentConfig::loadFrom(dir.filePath("d.json"));
            }
        }
        provider.reset();
        SignInTest::TearDown();
    }

    // Plays both providers, told apart by path alone. The two authorisation paths redirect to the
    // site at once, as if the user had agreed; the token and identity paths return what the script
    // holds, and other paths get a plain page.
    PeerResponse answer(const RecordedRequest& r) {
        QMutexLocker lock(&script.mutex);
        if (r.path == "/oauth2.0/authorize" || r.path == "/connect/qrconnect") {
            const QString state =
                script.redirectState.isEmpty() ? queryValue(r.query, "state") : script.redirectState;
            // The WeChat target is fixed, so redirectPath affects the QQ sign-in only.
            const QString target =
                r.path == "/connect/qrconnect" ? QStringLiteral("/wechat?code=WXCODE") : script.redirectPath;
            PeerResponse resp = PeerResponse::text("", 302, "text/html");
            // With the defaults the QQ location reads as the site followed by
            // /oauth/connect.php?mod=login&code=CODE1&state= and the state the request came with.
            resp.headers.append({"Location", (site + target + "&state=" + state).toUtf8()});
            return resp;
        }
        if (r.path == "/oauth2.0/token") {
            if (script.dropToken) {
                PeerResponse dropped;
                dropped.dropConnection = true;
                return dropped;
            }
            return PeerResponse::json(script.token);
        }
        if (r.path == "/oauth2.0/me") {
            return script.meText.isEmpty() ? PeerResponse::json(script.me)
                                           : PeerResponse::text(script.meText, 200, "text/html");
        }
        if (r.path == "/sns/oauth2/access_token") {
            return PeerResponse::json(script.wechat);
        }
        return PeerResponse::text("<html><body>provider</body></html>", 200, "text/html");
    }
    // The path is recorded apart from the query, so an exact comparison finds a request whatever
    // its parameters are.
    QList<RecordedRequest> providerRequests(const QByteArray& path) const {
        QList<RecordedRequest> out;
        for (const RecordedRequest& r : provider->requests()) {
            if (r.path == path) {
                out << r;
            }
        }
        return out;
    }
    // Events only: the manual clock stays where it is.
    bool pumpUntil(const std::function<bool()>& done, int ms = 15000) {
        // The limit is in real time: the manual clock stands still here and would never reach a
        // deadline.
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < ms) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            if (done()) {
                return true;
            }
            QThread::msleep(2);
        }
        // One last look, for a condition met during the final round.
        return done();
    }
    // Counts the reports as well as keeping the last one, so a test can tell no report from a
    // failed one, and one from two.
    struct Outcome {
        int calls = 0;
        ThirdAuthResult result;
    };
    // Returns once the window has opened; the result arrives later through the callback. The
    // callback holds its own share of the outcome, so a late report still has valid memory to
    // write to.
    std::shared_ptr<Outcome> startQQ() {
        auto out = std::make_shared<Outcome>();
        const bool opened =
            tvlo::test::runSync(TencentUtil::instance().qqLogin([out](const ThirdAuthResult& r) {
                ++out->calls;
                out->result = r;
            }));
        EXPECT_TRUE(opened);
        return out;
    }
    std::shared_ptr<Outcome> startWechat() {
        auto out = std::make_shared<Outcome>();
        const bool opened =
            tvlo::test::runSync(WechatUtil::instance().wechatLogin([out](const ThirdAuthResult& r) {
                ++out->calls;
                out->result = r;
            }));
        EXPECT_TRUE(opened);
        return out;
    }

    std::unique_ptr<HttpTestPeer> provider;
    ProviderScript script;
    QTemporaryDir configDir;
    DeploymentConfig previousConfig;
    QString site;
};

TEST_F(ThirdAuthTest, QQRedirectClosesAt350msAndExchangesAtOneSecond) {
    // Created before the sign-in starts, so that the search for the secret covers the lines of the
    // whole attempt.
    LogCatcher logs;
    auto out = startQQ();
    WebviewWindow* window = TencentUtil::instance().flow().window();
    ASSERT_NE(window, nullptr);
    // Turns null when the window is deleted, so the waits below accept a window that is closed as
    // well as one that is already gone.
    QPointer<WebviewWindow> guard(window);
    ASSERT_TRUE(pumpUntil([&] { return guard && !guard->title().isEmpty(); }));
    EXPECT_EQ(window->title(), "QQ登录");
    EXPECT_EQ(window->size(), QSize(500, 450));
    // the redirect is caught: loading shown, nothing exchanged yet
    ASSERT_TRUE(pumpUntil([&] { return overlay().isLoadingShown(); }));
    const auto authorize = providerRequests("/oauth2.0/authorize");
    ASSERT_EQ(authorize.size(), 1);
    // The web view's own suffix has to come last in the user agent.
    EXPECT_TRUE(authorize[0].header("User-Agent").value_or("").endsWith(" Webview/1.0.0"));
    EXPECT_EQ(queryValue(authorize[0].query, "redirect_uri"), site + "/oauth/connect.php?mod=login");
    // Checks the raw query, since the decoded comparison above would also pass for an address sent
    // without escaping.
    EXPECT_TRUE(authorize[0].query.contains("redirect_uri=http%3A%2F%2F127.0.0.1%3A"));
    EXPECT_EQ(queryValue(authorize[0].query, "client_id"), "101234567");
    EXPECT_TRUE(requestsTo("/oauth/connect.php").isEmpty()); // blocked, never loaded

    // The steps add up to 349 + 1 + 649 + 1 = 1000 ms from the caught redirect, with a stop 1 ms
    // before each of the two deadlines.
    clock.advance(349);
    QCoreApplication::processEvents();
    EXPECT_TRUE(guard && !guard->isClosed());
    clock.advance(1);
    ASSERT_TRUE(pumpUntil([&] { return !guard || guard->isClosed(); }));
    // The exchange waits on the manual clock alone: just before its second nothing went out.
    clock.advance(649);
    QCoreApplication::processEvents();
    EXPECT_TRUE(providerRequests("/oauth2.0/token").isEmpty());
    EXPECT_EQ(out->calls, 0);
    clock.advance(1);
    ASSERT_TRUE(pumpUntil([&] { return out->calls == 1; }));
    EXPECT_TRUE(out->result.success);
    EXPECT_EQ(out->result.openId, "OPEN1");
    EXPECT_EQ(out->result.unionId, "UNION1");
    const auto token = providerRequests("/oauth2.0/token");
    ASSERT_EQ(token.size(), 1);
    EXPECT_EQ(queryValue(token[0].query, "code"), "CODE1");
    // The secret is part of this request's address, so a log line with the full address would give
    // it away; the loop below looks for that.
    EXPECT_EQ(queryValue(token[0].query, "client_secret"), "QQSECRET16CHARSX");
    EXPECT_EQ(queryValue(providerRequests("/oauth2.0/me")[0].query, "access_token"), "AT1");
    // the secret is in no log line
    for (const QString& line : logs.all()) {
        EXPECT_FALSE(line.contains("QQSECRET16CHARSX")) << line.toStdString();
    }
    EXPECT_TRUE(logs.contains("QQ登录授权成功"));
    EXPECT_TRUE(logs.contains("关闭弹窗"));
}

TEST_F(ThirdAuthTest, WechatExchangesAtOnce) {
    auto out = startWechat();
    WebviewWindow* window = WechatUtil::instance().flow().window();
    ASSERT_NE(window, nullptr);
    QPointer<WebviewWindow> guard(window);
    ASSERT_TRUE(pumpUntil([&] { return !guard || guard->size().isValid(); }));
    if (guard) { // it may have closed already, after the redirect
        EXPECT_EQ(window->size(), QSize(360, 450));
    }
    // The clock has not been advanced and pumpUntil() does not move it, so a report arriving here
    // shows that the exchange waits for no delay.
    ASSERT_TRUE(pumpUntil([&] { return out->calls == 1; }));
    EXPECT_TRUE(out->result.success);
    EXPECT_EQ(out->result.openId, "WXOPEN");
    const auto exchange = providerRequests("/sns/oauth2/access_token");
    ASSERT_EQ(exchange.size(), 1);
    EXPECT_EQ(queryValue(exchange[0].query, "code"), "WXCODE");
    EXPECT_EQ(queryValue(exchange[0].query, "secret"), "0123456789abcdef0123456789abcdef");
    EXPECT_EQ(queryValue(providerRequests("/connect/qrconnect")[0].query, "scope"), "snsapi_login");
}

TEST_F(ThirdAuthTest, ForeignStateOrMissingIdentityIsAFailure) {
    LogCatcher logs; // the caught redirect logs one line per attempt
    {
        QMutexLocker lock(&script.mutex);
        // A state the flow did not send. The attempt has to fail at the redirect itself, before
        // any token request, which is why the clock needs no step here.
        script.redirectState = "0123456789abcdef0123456789abcdef";
    }
    auto foreign = startQQ();
    ASSERT_TRUE(pumpUntil([&] { return foreign->calls == 1; }));
    EXPECT_FALSE(foreign->result.success);
    EXPECT_TRUE(providerRequests("/oauth2.0/token").isEmpty());

    {
        QMutexLocker lock(&script.mutex);
        script.redirectState.clear();
        // Well-formed JSON with an open id but no union id; success needs both.
        script.me = {{"openid", "OPEN1"}};
    }
    auto noUnion = startQQ();
    ASSERT_TRUE(pumpUntil([&] { return overlay().isLoadingShown(); }));
    clock.advance(1000);
    ASSERT_TRUE(pumpUntil([&] { return noUnion->calls == 1; }));
    EXPECT_FALSE(noUnion->result.success);

    {
        QMutexLocker lock(&script.mutex);
        // Takes precedence over me in answer(), so the identity step receives a body that is not
        // JSON.
        script.meText = "<html>502 Bad Gateway</html>";
    }
    // The wait below counts log lines, since a loading view could still be the one from the
    // attempt before. The two lines are those of noUnion and of this attempt; the one with the
    // foreign state must add none.
    auto html = startQQ();
    // The redirect is caught (its exchange armed on the clock) before the clock moves.
    ASSERT_TRUE(pumpUntil([&] { return logs.count("QQ登录授权成功") == 2; }));
    clock.advance(1000);
    ASSERT_TRUE(pumpUntil([&] { return html->calls == 1; }));
    EXPECT_FALSE(html->result.success);

    {
        QMutexLocker lock(&script.mutex);
        // Cuts the attempt off one step earlier. The HTML text is still set but no longer matters,
        // as the identity request comes after the token.
        script.dropToken = true;
    }
    auto dropped = startQQ();
    ASSERT_TRUE(pumpUntil([&] { return logs.count("QQ登录授权成功") == 3; }));
    clock.advance(1000);
    ASSERT_TRUE(pumpUntil([&] { return dropped->calls == 1; }));
    EXPECT_FALSE(dropped->result.success);
}

TEST_F(ThirdAuthTest, TheSitesOtherPathsLoadAndAClosedWindowCallsNothing) {
    LogCatcher logs; // the caught redirect logs one line per attempt
    {
        QMutexLocker lock(&script.mutex);
        script.redirectPath = "/?from=qq"; // the site's home page, not the redirect path
    }
    auto out = startQQ();
    QPointer<WebviewWindow> window = TencentUtil::instance().flow().window();
    // This request reaching the site shows that the page really loaded; a caught redirect is
    // blocked and would not get here.
    ASSERT_TRUE(pumpUntil([&] { return !requestsTo("/").isEmpty(); }));
    EXPECT_FALSE(overlay().isLoadingShown());
    window->close();
    ASSERT_TRUE(pumpUntil([&] { return !window || window->isClosed(); }));
    // Past every deadline of the flow: nothing was caught, so nothing reports.
    clock.advance(2000);
    QCoreApplication::processEvents();
    EXPECT_FALSE(logs.contains("QQ登录授权成功"));
    EXPECT_EQ(out->calls, 0);
}

TEST_F(ThirdAuthTest, TheSignInPageKeepsItsCookiesInAFolderOfThisUserAlone) {
    auto out = startQQ();
    WebviewWindow* window = TencentUtil::instance().flow().window();
    ASSERT_NE(window, nullptr);
    const QString expected = FileUtil::absolutePath(QString::fromLatin1(ThirdAuthFlow::dataFolder),
                                                    DirectoryType::applicationSupport);
    EXPECT_EQ(QDir::cleanPath(window->storageFolder()), QDir::cleanPath(expected));
    // Makes sure that the folder lies inside the test's own data directory and not in the real one
    // of whoever runs the tests.
    EXPECT_TRUE(expected.startsWith(appSupport.dataHome())) << expected.toStdString();
    struct stat st {};
    // Unlike stat(), lstat() does not follow a link, so a link to a directory would fail the next
    // check.
    ASSERT_EQ(::lstat(QFile::encodeName(expected).constData(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_uid, ::geteuid());
    // The mask takes in the set-id and sticky bits besides the permissions, so the mode must be
    // exactly 0700.
    EXPECT_EQ(st.st_mode & 07777, 0700u);
}

TEST_F(ThirdAuthTest, AWebViewFolderNotPrivateToThisUserIsNarrowedOrLeftUnused) {
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    const QString elsewhere = root.filePath("elsewhere");
    ASSERT_TRUE(QDir().mkpath(elsewhere));
    // Each row puts something in place at the folder's path and says whether the web view may then
    // keep its data there.
    struct Row {
        const char* name;
        std::function<bool(const QString& folder)> prepare; // false: skip the row here
        bool persists;
    };
    const Row rows[] = {
        {"missing: made with mode 0700", [](const QString&) { return true; }, true},
        {"ours but open to all: narrowed",
         [](const QString& f) {
             // The mode is set explicitly, because the umask would narrow the one that mkpath()
             // gives.
             return QDir().mkpath(f) && ::chmod(QFile::encodeName(f).constData(), 0777) == 0;
         },
         true},
        {"a link to another folder: refused", [&](const QString& f) { return QFile::link(elsewhere, f); },
         false},
        {"a plain file: refused",
         [](const QString& f) {
             QFile file(f);
             return file.open(QIODevice::WriteOnly);
         },
         false},
        {"another user's: refused (root can hand it over)",
         [](const QString& f) {
             // Without root the first condition fails before anything is created, and the row is
             // skipped. With root the mode is a proper 0700, so the owner is the only thing wrong.
             return ::geteuid() == 0 && QDir().mkpath(f) &&
                    ::chown(QFile::encodeName(f).constData(), 65534, 65534) == 0 &&
                    ::chmod(QFile::encodeName(f).constData(), 0700) == 0;
         },
         false},
    };
    int n = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A new path for each row, so nothing prepared for one is found by the next.
        const QString folder = root.filePath(QStringLiteral("profile%1").arg(++n));
        if (!row.prepare(folder)) {
            continue;
        }
        WebviewWindowOptions options;
        options.userDataFolder = folder;
        QPointer<WebviewWindow> window = WebviewWindow::create(options);
        ASSERT_TRUE(window);
        if (row.persists) {
            EXPECT_EQ(QDir::cleanPath(window->storageFolder()), QDir::cleanPath(folder));
            struct stat st {};
            ASSERT_EQ(::lstat(QFile::encodeName(folder).constData(), &st), 0);
            EXPECT_EQ(st.st_mode & 07777, 0700u);
        } else {
            // A refused folder does not stop the window from being created; it merely runs without
            // a storage folder.
            EXPECT_TRUE(window->storageFolder().isEmpty()) << window->storageFolder().toStdString();
        }
        window->close();
        // The result is ignored on purpose: this only gives the window up to 2 s to go away before
        // the next row.
        pumpUntil([&] { return !window; }, 2000);
    }
}

TEST_F(ThirdAuthTest, ANewerAttemptDropsTheEarliersResult) {
    LogCatcher logs; // the caught redirect logs one line per attempt
    auto first = startQQ();
    ASSERT_TRUE(pumpUntil([&] { return overlay().isLoadingShown(); }));
    // The clock has not moved since the first redirect, so both exchanges come due at the same
    // moment.
    auto second = startQQ(); // before the first one's exchange at 1 s
    // The loading view is already up from the first attempt and could not show that the second
    // redirect was caught; the second log line can.
    ASSERT_TRUE(pumpUntil([&] { return logs.count("QQ登录授权成功") == 2; }));
    // Both exchanges fire at this second; the earlier one's ends at once, unreported.
    clock.advance(1000);
    ASSERT_TRUE(pumpUntil([&] { return second->calls == 1; }));
    // One more round of events, in which a report from the first attempt would still be counted.
    QCoreApplication::processEvents();
    EXPECT_EQ(first->calls, 0);
    EXPECT_TRUE(second->result.success);
}

TEST_F(ThirdAuthTest, SignInDialogUnboundAccountLeadsToBinding) {
    // The agreement is stored as accepted before the dialog opens, so the click can go straight to
    // the sign-in.
    tvlo::test::runSync(HiveUtil().setBool(QString::fromLatin1(LoginDialog::agreementKey), true));
    // A success without data means that no account belongs to this identity yet.
    serve("/app/auth/thirdLogin", {{"status", 200}, {"data", nullptr}});
    ErrorZone::spawn(LoginDialog::show());
    settle();
    click("qqLoginButton");
    ASSERT_TRUE(pumpUntil([&] { return overlay().isLoadingShown(); }));
    clock.advance(1000);
    ASSERT_TRUE(pumpUntil([&] { return !requestsTo("/app/auth/thirdLogin").isEmpty(); }));
    const Json body = requestsTo("/app/auth/thirdLogin").first().json();
    // The identity comes first and the device fields after it, the same order that the binding
    // request uses.
    EXPECT_EQ(keysOf(body), QStringList({"authType", "openId", "unionId"}) + deviceKeys());
    EXPECT_EQ(body["authType"], "1");
    EXPECT_EQ(body["unionId"], "UNION1");
    ASSERT_TRUE(waitUntil([this] { return topName() == "smsVerifyDialog"; }));
    EXPECT_EQ(find<QLabel>("formTitle")->text(), "绑定手机");
    settle();
    tvlo::test::capturePng(window.get(), "sms_verify_bind");
}

TEST_F(ThirdAuthTest, SignInDialogToastsAFailedAuthorisation) {
    tvlo::test::runSync(HiveUtil().setBool(QString::fromLatin1(LoginDialog::agreementKey), true));
    {
        QMutexLocker lock(&script.mutex);
        script.me = {{"openid", "OPEN1"}};
    }
    ErrorZone::spawn(LoginDialog::show());
    settle();
    click("qqLoginButton");
    ASSERT_TRUE(pumpUntil([&] { return overlay().isLoadingShown(); }));
    clock.advance(1000);
    ASSERT_TRUE(waitForToast("QQ授权失败")); // the toast first ends the loading view
    EXPECT_EQ(topName(), "loginDialog");
    // An incomplete identity ends in the client; the API is never asked to sign in with it.
    EXPECT_TRUE(requestsTo("/app/auth/thirdLogin").isEmpty());
}

// The page runs in a program of its own: killed mid-sign-in, the attempt ends with the
// sign-in's failure text and the writer's window carries on.
TEST_F(ThirdAuthTest, APageProgramKilledMidSignInEndsWithTheFailureText) {
    {
        QMutexLocker lock(&script.mutex);
        script.redirectPath = "/?from=qq"; // the writer is still on the provider's pages
    }
    tvlo::test::runSync(HiveUtil().setBool(QString::fromLatin1(LoginDialog::agreementKey), true));
    ErrorZone::spawn(LoginDialog::show());
    settle();
    click("qqLoginButton");
    // Once the site has been asked for its home page, the page program is running and no redirect
    // has been caught.
    ASSERT_TRUE(pumpUntil([&] { return !requestsTo("/").isEmpty(); }));
    QPointer<WebviewWindow> page = TencentUtil::instance().flow().window();
    ASSERT_TRUE(page);
    const qint64 pid = page->processId();
    // Needed before the kill: a pid of 0 would signal the test's own process group, and a negative
    // one a whole group or more.
    ASSERT_GT(pid, 0);
    ASSERT_EQ(::kill(pid_t(pid), SIGKILL), 0);
    ASSERT_TRUE(waitForToast("QQ授权失败"));
    EXPECT_TRUE(!page || page->isClosed());
    EXPECT_EQ(topName(), "loginDialog");
    // This is the fixture's main window, not the page that was just killed.
    EXPECT_TRUE(window->isVisible());
    // The engine never came into this process.
    EXPECT_EQ(tvlo::test::heavyGraphicsLibraries(QCoreApplication::applicationPid()), QStringList());
}

// A web-view program that is missing is the missing-web-view case; one that says something
// it must not (no JSON, a line without end) is ended and reported as failed, never a hang.
TEST_F(ThirdAuthTest, AMissingOrMisbehavingPageProgramFailsTheWindow) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    struct Row {
        const char* name;
        QByteArray script; // empty: no program at all
    };
    // In the rows with sleep, exec replaces the shell, so the process to be ended has the very pid
    // read below. Its 60 s outlast the 15 s of pumpUntil(), so if it is gone in time it was ended
    // and did not just finish.
    const Row rows[] = {
        {"missing", {}},
        {"not JSON", "#!/bin/sh\necho 'hello there'\nexec sleep 60\n"},
        {"a report of no kind", "#!/bin/sh\necho '{\"ev\":\"dance\"}'\nexec sleep 60\n"},
        {"an endless line", "#!/bin/sh\nhead -c 100000 /dev/zero | tr '\\0' x\nexec sleep 60\n"},
        {"ends at once", "#!/bin/sh\nexit 0\n"},
    };
    // The program setting is global. A destructor puts it back even when a failed assertion leaves
    // the test early.
    struct Restore {
        ~Restore() { WebviewWindow::setProgramForTesting({}); }
    } restore;
    int n = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const QString path = dir.filePath(QStringLiteral("page%1").arg(++n));
        // For an empty script no file is written, so the path set below leads nowhere.
        if (!row.script.isEmpty()) {
            QFile f(path);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(row.script);
            // Closed before it is run, since Linux refuses to execute a file that is still open
            // for writing.
            f.close();
            ASSERT_TRUE(f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
        }
        WebviewWindow::setProgramForTesting(path);
        if (row.script.isEmpty()) {
            EXPECT_FALSE(WebviewWindow::isAvailable());
            EXPECT_EQ(WebviewWindow::create({}), nullptr);
            continue;
        }
        QPointer<WebviewWindow> page = WebviewWindow::create({});
        ASSERT_TRUE(page);
        // Read now, because the page object is gone by the time the process is looked for. Signal
        // 0 in that later check sends nothing and only asks whether the pid exists, which is still
        // so for a child that has not been reaped.
        const qint64 pid = page->processId();
        int failed = 0;
        int closed = 0;
        QObject::connect(page, &WebviewWindow::failed, [&] { ++failed; });
        QObject::connect(page, &WebviewWindow::closed, [&] { ++closed; });
        page->launch(QUrl("http://127.0.0.1:1/"));
        // Nothing here closes the window: it has to delete itself after the failure, having
        // emitted each of the two signals exactly once.
        ASSERT_TRUE(pumpUntil([&] { return !page; }));
        EXPECT_EQ(failed, 1);
        EXPECT_EQ(closed, 1);
        // The misbehaving program is ended, not left behind.
        ASSERT_TRUE(pumpUntil([&] { return pid <= 0 || ::kill(pid_t(pid), 0) != 0; }));
    }
}

// The account settings bind QQ through the same window: the identity is sent, the row follows
// the refreshed record and no toast is shown; an incomplete identity sends nothing.
class AccountBindTest : public ThirdAuthTest {
protected:
    void openSettings() {
        UserEntity u;
        u.userId = 7;
        u.nick = QStringLiteral("作者");
        Account::instance().setSignedIn(u, QStringLiteral("token-7"));
        // Set before the dialog opens, so that the record it loads says QQ is not bound.
        serve("/app/user/info", {{"status", 200}, {"data", {{"id", 7}, {"openQQ", false}}}});
        ErrorZone::spawn(EditAccountDialog::show());
        ASSERT_TRUE(pumpUntil([this] { return topName() == "editAccountDialog"; }));
        settle();
    }
    // The settings rows share one object name, so the row is picked by its accessible name,
    // leaving out those hidden within the dialog.
    QWidget* qqRow() {
        for (QWidget* row : topContent()->findChildren<QWidget*>(QStringLiteral("settingsRow"))) {
            if (row->accessibleName() == "QQ" && row->isVisibleTo(topContent())) {
                return row;
            }
        }
        return nullptr;
    }
    // Looks the row up again on each call, so no pointer is kept across a refresh. A missing row
    // or subtitle gives an empty string.
    QString qqValue() {
        QWidget* row = qqRow();
        QWidget* value = row ? row->findChild<QWidget*>(QStringLiteral("rowSubtitle")) : nullptr;
        return value ? value->accessibleName() : QString();
    }
    void clickBind() {
        QWidget* row = qqRow();
        ASSERT_NE(row, nullptr);
        QTest::mouseClick(row->findChild<QWidget*>(QStringLiteral("rowButton")), Qt::LeftButton);
    }
};

TEST_F(AccountBindTest, TheAuthorisedIdentityIsBoundWithoutAToast) {
    openSettings();
    // The first record request must be in before the reply is switched to bound below; otherwise
    // the row could read as bound without any binding.
    ASSERT_TRUE(pumpUntil([&] { return !requestsTo("/app/user/info").isEmpty(); }));
    clickBind();
    serve("/app/user/info", {{"status", 200}, {"data", {{"id", 7}, {"openQQ", true}}}});
    ASSERT_TRUE(pumpUntil([&] { return overlay().isLoadingShown(); }));
    clock.advance(1000);
    ASSERT_TRUE(pumpUntil([&] { return !requestsTo("/app/user/bindThird").isEmpty(); }));
    EXPECT_EQ(requestsTo("/app/user/bindThird").first().json().dump(),
              R"({"authType":"1","openId":"OPEN1","unionId":"UNION1"})");
    // the loading view's close is timed on the clock
    ASSERT_TRUE(waitUntil([&] { return qqValue() == "已绑定"; }));
    EXPECT_FALSE(overlay().isLoadingShown());
    EXPECT_EQ(tvlo::test::shownToastText(), "");
}

TEST_F(AccountBindTest, AnIdentityWithoutUnionIdIsRefusedLocally) {
    {
        QMutexLocker lock(&script.mutex);
        // The key is present but its value is empty, which has to count the same as a missing one.
        script.me = {{"openid", "OPEN1"}, {"unionid", ""}};
    }
    openSettings();
    clickBind();
    ASSERT_TRUE(pumpUntil([&] { return overlay().isLoadingShown(); }));
    clock.advance(1000);
    ASSERT_TRUE(waitForToast("QQ授权失败"));
    EXPECT_TRUE(requestsTo("/app/user/bindThird").isEmpty());
    // The row still reads as unbound, as no binding was sent.
    EXPECT_EQ(qqValue(), "未绑定");
}
