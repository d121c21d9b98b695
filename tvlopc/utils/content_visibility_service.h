#pragma once
// The content-visibility services the views build on: whether an item is visible, the
// show-hidden preference of each scope, the hide and unhide actions and the visibility sync.
// The sync service installs the real backend; until then the unavailable backend answers:
// checks fail with a clear message and actions tell the writer they are unavailable.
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
    virtual bool showHidden(bool memo);
    virtual QCoro::Task<bool> setHidden(QString targetType, QStringList ids, bool hidden);
    virtual QCoro::Task<void> toggleDisplay(bool memo);
    virtual QCoro::Task<void> retry();
    virtual bool hasBlockedChanges();
    virtual QCoro::Task<void> run(bool push);

    static ContentVisibilityBackend& instance();
    static void install(std::unique_ptr<ContentVisibilityBackend> backend);
};

struct ContentVisibilityPolicy {
    static QCoro::Task<bool> isVisible(QString targetType, QString id) {
        return ContentVisibilityBackend::instance().isVisible(std::move(targetType), std::move(id));
    }
};
struct ContentVisibilityPreferences {
    static bool showHidden(bool memo = false) { return ContentVisibilityBackend::instance().showHidden(memo); }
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
    static QCoro::Task<void> run(bool push = false) { return ContentVisibilityBackend::instance().run(push); }
};
