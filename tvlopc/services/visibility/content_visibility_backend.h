#pragma once
// The account's content-visibility backend behind the facades of content_visibility_service.h:
// visibility checks on the current database (content_visibility_policy.cpp), the hide, show,
// display and retry actions with their toasts (content_visibility_actions.cpp), and the
// visibility sync with its own cursor, push receipts and run state
// (content_visibility_sync.cpp). Every step that spans an await captures the account session
// generation first and ends quietly when it changed.
#include "services/visibility/content_visibility_service.h"

#include <QSet>
#include <functional>
#include <functional>
#include <optional>

class ContentVisibilitySyncScheduler;
namespace tvlo::db {
class SqlTransaction;
}

class ContentVisibilityServiceBackend : public ContentVisibilityBackend {
public:
    bool isAvailable() const override { return true; }
    QCoro::Task<bool> isVisible(QString targetType, QString id) override;
    QCoro::Task<bool> setHidden(QString targetType, QStringList ids, bool hidden) override;
    QCoro::Task<void> toggleDisplay(bool memo) override;
    QCoro::Task<void> retry() override;
    bool hasBlockedChanges() override;
    QString error() override;
    QCoro::Task<bool> run(bool push) override;

    // The sign-in dialog under a tag, completing when it closed; set by the views at start-up.
    static std::function<QCoro::Task<void>(QString tag)>& loginDialog();
    static constexpr const char* loginTag = "content-visibility-login";
    static constexpr const char* retryTag = "content-visibility-retry";

    // One run (push phase when asked, pull phase, blocked-rows check); the scheduler's runner.
    static QCoro::Task<bool> _run(bool push);
    // The session key of the scheduler: the generation while signed in with session and data
    // ready, else none.
    static std::optional<int> _sessionKey();
    static ContentVisibilitySyncScheduler& scheduler();
    // The confirmed retry: re-submits every waiting and blocked row.
    static QCoro::Task<void> _retryConfirmed();
    // One transaction on the signed-in account's database, for the session of the generation:
    // the action starts only while that session is current (else
    // WriterDatabaseSessionChangedException); its failures are rethrown.
    static QCoro::Task<void> _accountTransaction(int generation,
                                                 std::function<QCoro::Task<void>(tvlo::db::SqlTransaction&)> action);
    static bool _isCurrent(int generation);
    // The session generations whose display switch is running.
    static QSet<int>& _displaySessions();
    // Forgets the run state and the display sessions (tests start from a fresh process state).
    static void _resetForTesting();

    static constexpr int pushBatchSize = 100;
    static constexpr int pullPageSize = 100;
};
