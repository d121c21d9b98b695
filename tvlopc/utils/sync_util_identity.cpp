// The registry of views that hold ids and the lookup of replaced ids.
#include "utils/sync_util.h"

#include <QHash>
#include <QObject>

namespace {
// The owner pointer serves only as a key and is not dereferenced here.
QHash<const QObject*, SyncUtil::IdentityRepairListener>& identityRepairListeners() {
    static QHash<const QObject*, SyncUtil::IdentityRepairListener> listeners;
    return listeners;
}
} // namespace

QString SyncUtil::resolveIdentity(const QString& dataType, const QString& id) {
    Q_UNUSED(dataType);
    return id;
}

void SyncUtil::registerIdentityRepairListener(const QObject* owner, IdentityRepairListener listener) {
    if (!owner || !listener)
        return;
    // One listener per owner: a second registration replaces the first.
    identityRepairListeners().insert(owner, std::move(listener));
}

// An owner must call this before it is destroyed; an unknown owner changes nothing.
void SyncUtil::unregisterIdentityRepairListener(const QObject* owner) {
    identityRepairListeners().remove(owner);
}
