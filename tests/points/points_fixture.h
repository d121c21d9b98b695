#pragma once
// The points dialogs' fixture: a real overlay window, a scripted server on 127.0.0.1, a
// signed-in writer and readers of what was sent.
#include "characters/character_dialog_fixture.h"
#include "data/account/account.h"
#include "data/http/network_client_factory.h"
#include "pages/main/dialogs/points_dialog_kit.h"
#include "support/http_test_peer.h"
#include "support/learning_server.h"
#include "utils/error_zone.h"
#include "utils/theme_util.h"
#include "widget/small_views.h"

#include <QTest>

using tvlo::test::runSync;
using tvlo::test::waitUntil;

class PointsTest : public CharacterDialogTest {
protected:
    LearningServer server; // on the shared peer, whose deployment names a download page

    void SetUp() override {
        CharacterDialogTest::SetUp();
        OverlayDefaults d = OverlayManager::instance().defaults();
        d.loadingAnimationMs = 0;
        OverlayManager::instance().setDefaults(d);
        server.install();
        Account::instance().resetForTesting();
        UserEntity u;
        u.userId = 7;
        u.nick = QStringLiteral("写手");
        u.gold = 50;
        u.mobile = QStringLiteral("13800000000");
        Account::instance().setSignedIn(u, QStringLiteral("token-7"));
        server.answer("GET /app/user/info",
                      LearningServer::ok({{"userId", 7}, {"nick", "写手"}, {"gold", 50}}));
        settle();
    }
    void TearDown() override {
        server.peer().reset();
        Account::instance().resetForTesting();
        CharacterDialogTest::TearDown();
    }
    QList<RecordedRequest> sent(const char* method, const char* path) const {
        return server.sent(method, path);
    }
    template <class W> W* top() {
        const QList<OverlayEntry*> entries = OverlayManager::instance().dialogs();
        for (int i = int(entries.size()) - 1; i >= 0; --i) {
            OverlayEntry* e = entries[i];
            if (e->state() == OverlayEntry::State::closing || e->state() == OverlayEntry::State::closed)
                continue;
            if (auto* w = qobject_cast<W*>(e->content()))
                return w;
            if (e->content()) {
                if (auto* w = e->content()->template findChild<W*>())
                    return w;
            }
        }
        return nullptr;
    }
    // Waits for the dialog of that class to show and for its requests to settle.
    template <class W> W* waitFor() {
        W* w = nullptr;
        waitUntil([&] { return (w = top<W>()) != nullptr; });
        return w;
    }
    static void click(QWidget* w) {
        ASSERT_NE(w, nullptr);
        QTest::mouseClick(w, Qt::LeftButton, {}, w->rect().center());
    }
    // The visible labels' texts under a widget, in tree order.
    static QStringList texts(const QWidget* root) {
        QStringList out;
        for (const QLabel* l : root->findChildren<QLabel*>()) {
            if (l->isVisibleTo(root))
                out << l->text();
        }
        return out;
    }
    // The caption of the empty-list placeholder shown under the widget, "" without one.
    static QString placeholderText(const QWidget* root) {
        for (QWidget* w : root->findChildren<QWidget*>()) {
            if (auto* p = dynamic_cast<EmptyDataPlaceholder*>(w); p && p->isVisibleTo(root))
                return p->text();
        }
        return QString();
    }
    // The alert's button with the label (the confirmation's "兑换", "取消").
    MouseHover* alertButton(const QString& label) {
        for (OverlayEntry* e : OverlayManager::instance().dialogs()) {
            if (!e->content())
                continue;
            for (MouseHover* h : e->content()->findChildren<MouseHover*>()) {
                if (h->accessibleName() == label &&
                    e->content()->objectName() == QStringLiteral("customAlertDialog"))
                    return h;
            }
        }
        return nullptr;
    }
};

// Waits for the next toast, then reads every toast shown until the queue is empty.
#define POINTS_TOASTS()                                                                                      \
    (waitUntil([] {                                                                                          \
         return !tvlo::test::shownToastText().isEmpty() || OverlayManager::instance().queuedToasts() > 0;    \
     }),                                                                                                     \
     takeToasts())
