#pragma once
// The sync views on the engine tests' ground: a signed-in account with its own writing file,
// the scripted sync server, a manual clock, and a shown window hosting the overlay layer.
// RecordingSync replaces the engine where a test only needs to see which sync was asked for.
#include "event/events.h"
#include "platform/clock/completion_signal.h"
#include "platform/overlay/overlay_manager.h"
#include "support/coro.h"
#include "support/shown_toast.h"
#include "sync_engine_fixture.h"
#include "utils/hud_util.h"
#include "widget/elided_text_view.h"
#include "widget/mouse_hover.h"

#include <QApplication>
#include <QLabel>
#include <QMouseEvent>

// An engine whose syncs only note their trigger.
class RecordingSync : public SyncUtil {
public:
    QList<SyncTriggerSource> triggers;
    QCoro::Task<void> doSync(SyncTriggerSource triggerSource) override {
        triggers << triggerSource;
        co_return;
    }
};

// An engine whose syncs note their trigger and then wait until the test lets them end.
class HeldSync : public RecordingSync {
public:
    std::shared_ptr<CompletionSignal> release = std::make_shared<CompletionSignal>();
    int ended = 0;
    QCoro::Task<void> doSync(SyncTriggerSource triggerSource) override {
        triggers << triggerSource;
        std::shared_ptr<CompletionSignal> waiting = release;
        co_await CompletionSignal::wait(waiting);
        ++ended;
    }
};

class SyncViewsTest : public SyncEngineTest {
protected:
    void SetUp() override {
        SyncEngineTest::SetUp();
        host = std::make_unique<QWidget>();
        host->resize(1000, 760);
        host->show();
        OverlayManager::instance().attach(host.get());
        HUDUtil::init();
    }
    void TearDown() override {
        OverlayManager::instance().reset();
        OverlayManager::instance().attach(nullptr);
        host.reset();
        SyncEngineTest::TearDown();
    }

    RecordingSync* installRecording() {
        auto owned = std::make_unique<RecordingSync>();
        RecordingSync* r = owned.get();
        SyncUtil::install(std::move(owned));
        engine = r;
        return r;
    }
    // Publishes the event as it stands (no engine rewording) and lets the views follow.
    static void fire(const SyncStateUpdateEvent& e) {
        eventBus().fire(SyncStateUpdateEvent(e));
        pump();
    }
    static SyncStateUpdateEvent event(SyncStatus status, QString message = {}) {
        return SyncStateUpdateEvent(std::move(message), status);
    }
    void advance(qint64 ms) {
        clock.advance(ms);
        pump();
    }
    void signOut() {
        Account::instance().resetForTesting();
        eventBus().fire(LogoutSuccessEvent());
        pump();
    }

    // The dialogs on screen, bottom to top.
    static QList<OverlayEntry*> openDialogs() {
        QList<OverlayEntry*> out;
        for (OverlayEntry* e : OverlayManager::instance().dialogs()) {
            if (e->state() == OverlayEntry::State::open || e->state() == OverlayEntry::State::opening) {
                out << e;
            }
        }
        return out;
    }
    static QStringList dialogTitles() {
        QStringList out;
        for (OverlayEntry* e : openDialogs()) {
            auto* title = e->findChild<QLabel*>(QStringLiteral("dialogTitle"));
            out << (title ? title->text() : e->content()->objectName());
        }
        return out;
    }
    static OverlayEntry* topDialog() {
        const auto all = openDialogs();
        return all.isEmpty() ? nullptr : all.last();
    }
    static QString topMessage() {
        OverlayEntry* e = topDialog();
        auto* m = e ? e->findChild<ElidedTextView*>(QStringLiteral("alertMessage")) : nullptr;
        return m ? m->visibleLines().join(QString()) : QString();
    }
    // The accessible names of the top dialog's bottom buttons, left to right.
    static QStringList topButtons() {
        QStringList out;
        OverlayEntry* e = topDialog();
        if (!e) return out;
        for (const char* name : {"cancelButton", "confirmButton"}) {
            if (auto* b = e->findChild<QWidget*>(QString::fromLatin1(name))) out << b->accessibleName();
        }
        return out;
    }
    static void click(QWidget* w) {
        const QPointF at(w->width() / 2.0, w->height() / 2.0);
        QMouseEvent press(QEvent::MouseButtonPress, at, w->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton,
                          Qt::NoModifier);
        QMouseEvent release(QEvent::MouseButtonRelease, at, w->mapToGlobal(at), Qt::LeftButton, Qt::NoButton,
                            Qt::NoModifier);
        QApplication::sendEvent(w, &press);
        QApplication::sendEvent(w, &release);
        pump();
    }
    bool clickTopButton(const char* name) {
        OverlayEntry* e = topDialog();
        QWidget* b = e ? e->findChild<QWidget*>(QString::fromLatin1(name)) : nullptr;
        if (!b) return false;
        click(b);
        advance(300);
        return true;
    }
    // Steps the clock and the events until the condition holds.
    template <typename Pred> bool waitFor(Pred pred, int timeoutMs = 5000) {
        return tvlo::test::waitUntil(
            [&] {
                clock.advance(5);
                QCoreApplication::processEvents();
                return pred();
            },
            timeoutMs);
    }
    // The server's usn reply for /app/sync/state, given `times` times.
    void answerState(Json data, int times = 1, int status = 200) {
        server->addFault("/app/sync/state", SyncTestServer::Fault::reply(Json{{"status", status}, {"data", data}}),
                         times);
    }

    std::unique_ptr<QWidget> host;
};
