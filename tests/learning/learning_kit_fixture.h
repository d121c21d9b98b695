/*
 * Gives the learning widget tests one starting state and the helpers that drive it. A test scripts
 * replies on the server, taps an entry or shows a dialog, settles, then finds the dialog's content
 * by its tag. The account, the scripted peer and the sign-in hook are reached through shared
 * objects, so they are put back around each test.
 */
#pragma once
// The learning dialogs' fixture: a real overlay window, a scripted learning server on
// 127.0.0.1, a settled signed-out account and a counted sign-in dialog.
#include "characters/character_dialog_fixture.h"
#include "data/account/account.h"
#include "data/http/network_client_factory.h"
#include "learning_fixture.h"
#include "pages/learning/dialogs/learning_article_detail_dialog.h"
#include "pages/learning/dialogs/learning_article_unlock_dialog.h"
#include "pages/learning/utils/learning_article_actions.h"
#include "pages/learning/widgets/learning_buttons.h"
#include "support/learning_server.h"
#include "utils/motion_preferences.h"

#include <QTest>

using tvlo::test::runSync;
using tvlo::test::waitUntil;

namespace {

LearningArticleSummaryEntity lktSummary(std::optional<qint64> id, std::optional<bool> locked, qint64 gold = 0) {
    LearningArticleSummaryEntity s;
    s.id = id;
    s.locked = locked;
    s.title = QStringLiteral("人物小传");
    s.unlockGold = gold;
    return s;
}

class LearningKitTest : public CharacterDialogTest {
protected:
    LearningServer server{&tvlo::test::learningPeer()};
    int loginDialogs = 0;

    void SetUp() override {
        CharacterDialogTest::SetUp();
        server.install();
        Account::instance().resetForTesting();
        runSync(Account::instance().clear()); // a settled signed-out session
        // The hook is shared and the coroutine captures this fixture, so TearDown has to empty it
        // before the fixture is destroyed.
        LearningArticleActions::loginDialog() = [this]() -> QCoro::Task<void> {
            ++loginDialogs;
            co_return;
        };
        MotionPreferences::setReduceMotion(false);
    }
    void TearDown() override {
        LearningArticleActions::loginDialog() = {};
        server.peer().reset();
        Account::instance().resetForTesting();
        CharacterDialogTest::TearDown();
    }
    void signIn(qint64 gold) {
        UserEntity u;
        u.userId = 7;
        u.nick = QStringLiteral("写手");
        u.gold = gold;
        Account::instance().setSignedIn(u, QStringLiteral("token-7"));
        // The scripted profile carries the same balance as the account, so a later refresh does
        // not change what a test set.
        server.answer("GET /app/user/info", LearningServer::ok({{"userId", 7}, {"nick", "写手"}, {"gold", gold}}));
        settle();
    }
    int sent(const char* method, const QString& path) { return int(server.sent(method, path.toUtf8()).size()); }
    void tap(const LearningArticleSummaryEntity& s, LearningArticleTapCallbacks callbacks = {}) {
        runSync(handleLearningArticleTap(s, std::move(callbacks)));
        settle();
    }
    // Gives null both when no dialog has the tag and when its content is of another type; tests
    // use null to mean closed.
    template <class W> W* inDialog(const char* tag) {
        OverlayEntry* e = dialog(QString::fromUtf8(tag));
        return e ? qobject_cast<W*>(e->content()) : nullptr;
    }
    LearningArticleUnlockContent* unlockDialog() { return inDialog<LearningArticleUnlockContent>(LearningArticleUnlockDialog::tag); }
    LearningArticleDetailDialogContent* detailDialog() {
        return inDialog<LearningArticleDetailDialogContent>(LearningArticleDetailDialog::tag);
    }
    // A failed ASSERT leaves only this helper, not the calling test. A real click is sent so that
    // a disabled button gets its chance to ignore it.
    static void tapButton(LearningButton* b) {
        ASSERT_NE(b, nullptr);
        QTest::mouseClick(b, Qt::LeftButton, {}, b->rect().center());
    }
};

} // namespace
