#pragma once
// The youth tests' world: a window with the overlay layer, the real settings store, a pinned
// clock, and a scripted portal server on the shared peer.
#include "characters/character_dialog_fixture.h"
#include "data/account/account.h"
#include "data/http/network_client_factory.h"
#include "pages/youth_home/dialogs/youth_registration_result_dialog.h"
#include "pages/youth_home/utils/youth_login.h"
#include "services/youth/youth_home_session.h"
#include "support/coro.h"
#include "support/learning_server.h"
#include "support/theme_window.h"

using tvlo::test::runSync;
using tvlo::test::waitUntil;

class YouthTest : public CharacterDialogTest {
protected:
    LearningServer server;
    QStringList loginTags;
    // The reply whose pending state a test looks at waits here until the test lets it go.
    ReplyHold held;

    // Waits until n replies wait at the hold (their requests arrived), then lets them go.
    void releaseHeld(int n = 1) {
        EXPECT_TRUE(tvlo::test::waitUntil([&] { return held.waiting() >= n; })) << "the held request never arrived";
        held.release();
    }
    // Waits until no reply is out: what a request sent so far would change has happened.
    bool noReplyOut() {
        const bool done = tvlo::test::waitUntil([] { return NetworkClient::repliesInFlight() == 0; });
        settle();
        return done;
    }

    void SetUp() override {
        CharacterDialogTest::SetUp();
        server.install();
        Account::instance().resetForTesting();
        YouthHomeSession::instance().resetForTesting();
        YouthLogin::loginDialog() = [this](QString tag) -> QCoro::Task<void> {
            loginTags.append(tag);
            co_return;
        };
    }
    void TearDown() override {
        YouthLogin::loginDialog() = {};
        YouthHomeSession::instance().resetForTesting();
        server.peer().reset();
        Account::instance().resetForTesting();
        CharacterDialogTest::TearDown();
    }

    // A theme switch as the app makes it: the palette, then every view restyles.
    void switchTheme(bool dark) {
        tvlo::test::useTheme(window.get(), dark);
        Q_EMIT ThemeUtil::notifier().themeChanged();
        settle();
    }
    void signIn(qint64 id) {
        UserEntity u;
        u.userId = id;
        Account::instance().setSignedIn(u, QStringLiteral("token-%1").arg(id));
    }
    QList<RecordedRequest> sent(const QByteArray& method, const QByteArray& path) const {
        return server.sent(method, path);
    }
    static PeerResponse ok(const Json& data) { return LearningServer::ok(data); }
    static PeerResponse refuse(const char* message, int status = 500) { return LearningServer::fail(message, status); }
    static Json page(qint64 current, qint64 total, qint64 count, Json list) {
        return LearningServer::page(current, total, count, std::move(list));
    }
    // The keys of a recorded JSON body, in order.
    static QStringList keysOf(const RecordedRequest& r) {
        QStringList keys;
        const Json body = r.json();
        for (auto it = body.begin(); it != body.end(); ++it) keys.append(QString::fromStdString(it.key()));
        return keys;
    }
};

// A window whose focus and visibility the test moves.
class YouthScriptedWindow : public EditorWindowStateSource {
public:
    QCoro::Task<EditorWindowState> read() override { co_return EditorWindowState{true, true, false}; }
    void listen(bool) override {}
    void send(Change c) { Q_EMIT changed(c); }
};

// The youth world with the dialogs reading the scripted window, signed in as writer 42.
class YouthWindowTest : public YouthTest {
protected:
    YouthScriptedWindow* window_ = nullptr;
    std::function<std::unique_ptr<EditorWindowStateSource>()> saved;

    void SetUp() override {
        YouthTest::SetUp();
        saved = YouthRegistrationResultDialog::windowSource();
        YouthRegistrationResultDialog::windowSource() = [this] {
            auto w = std::make_unique<YouthScriptedWindow>();
            window_ = w.get();
            return std::unique_ptr<EditorWindowStateSource>(std::move(w));
        };
        signIn(42);
    }
    void TearDown() override {
        OverlayManager::instance().reset();
        settle();
        YouthRegistrationResultDialog::windowSource() = saved;
        YouthTest::TearDown();
    }
};
