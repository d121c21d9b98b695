#pragma once
// The content-visibility services the views build on: whether an item is visible, the
// show-hidden preference of each scope, the hide and unhide actions and the visibility sync.
// Start-up installs the account's backend (content_visibility_backend.h); until then the
// unavailable backend answers: checks fail with a clear message and actions tell the writer
// they are unavailable. The preferences are plain settings and work with either.
#include "data/local/mapper/writer/content_visibility_scope.h"

#include <QString>
#include <QStringList>
#include <memory>
#include <qcoro/qcorotask.h>

class ContentVisibilityBackend {
public:
    virtual ~ContentVisibilityBackend() = default;
    // False for the stand-in that answers until the visibility service is installed: nothing
    // can be hidden then, so guarded views show their content.
    virtual bool isAvailable() const { return false; }
    virtual QCoro::Task<bool> isVisible(QString targetType, QString id);
    // The stored show-hidden preference of the scope for the current user.
    virtual bool showHidden(bool memo);
    virtual QCoro::Task<bool> setHidden(QString targetType, QStringList ids, bool hidden);
    virtual QCoro::Task<void> toggleDisplay(bool memo);
    virtual QCoro::Task<void> retry();
    virtual bool hasBlockedChanges();
    virtual QString error();
    // True when the run ended without error or nothing had to run.
    virtual QCoro::Task<bool> run(bool push);

    static ContentVisibilityBackend& instance();
    static void install(std::unique_ptr<ContentVisibilityBackend> backend);
};

struct ContentVisibilityPolicy {
    static QCoro::Task<bool> isVisible(QString targetType, QString id) {
        return ContentVisibilityBackend::instance().isVisible(std::move(targetType), std::move(id));
    }
    // The id after the identity repairs of the signed-in account; the id itself without one.
    // Throws std::invalid_argument "不支持的显隐类型" for a type other than the three.
    static QString resolveId(const QString& targetType, const QString& id);
    // The data type under which the identity repair replaces ids of the target type; throws
    // like resolveId.
    static QString identityKind(const QString& targetType);
};

struct ContentVisibilityPreferences {
    // "contentVisibility.<userId>.books" or "….memo"; user 0 while signed out.
    static QString key(bool memo);
    static bool showHidden(bool memo = false) { return ContentVisibilityBackend::instance().showHidden(memo); }
    static ContentVisibilityScope books() { return ContentVisibilityScope(showHidden(false)); }
    static ContentVisibilityScope memos() { return ContentVisibilityScope(showHidden(true)); }
    // Stores the preference, then notifies with displayChanged.
    static QCoro::Task<void> setShowHidden(bool value, bool memo);
    // ContentVisibilityChangedEvent: lists reload when displayChanged is true.
    static void notify(bool displayChanged = true);
};

struct ContentVisibilityActions {
    static QCoro::Task<bool> setHidden(QString targetType, QStringList ids, bool hidden) {
        return ContentVisibilityBackend::instance().setHidden(std::move(targetType), std::move(ids), hidden);
    }
    static QCoro::Task<void> toggleDisplay(bool memo = false) {
        return ContentVisibilityBackend::instance().toggleDisplay(memo);
    }
    static QCoro::Task<void> retry() { return ContentVisibilityBackend::instance().retry(); }
};

struct ContentVisibilitySync {
    static bool hasBlockedChanges() { return ContentVisibilityBackend::instance().hasBlockedChanges(); }
    // The user-facing text of the latest run's failure, '' after a good run.
    static QString error() { return ContentVisibilityBackend::instance().error(); }
    static QCoro::Task<bool> run(bool push = false) { return ContentVisibilityBackend::instance().run(push); }
};
