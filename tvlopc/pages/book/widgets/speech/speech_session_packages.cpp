/*
 * Adapts a speech session and its download store to the package interface that the read-aloud
 * panel works with. Queries and commands pass through the guarded _session pointer to the session
 * or its download(), and they give an empty answer or do nothing when either is null. Changes
 * travel the other way: the session's changed signal is re-emitted as the source's own. install()
 * registers the factory that makes an adapter on demand, together with the joins for system-voice
 * previews. The adapter is a child of its session, and that is how the factory finds it again.
 */
#include "pages/book/widgets/speech/speech_session_packages.h"

#include "data/speech/speech_download.h"
#include "data/speech/speech_session.h"

namespace {
// Translates the store's phase into the panel's own enum, so the panel need not know the store's
// type. A value that matches no case ends as failed. A new store phase therefore needs a case
// here, or the panel shows it as a failure.
SpeechPackagePhase speechPanelPhase(SpeechDownloadPhase phase) {
    switch (phase) {
    case SpeechDownloadPhase::confirming:
        return SpeechPackagePhase::confirming;
    case SpeechDownloadPhase::transferring:
        return SpeechPackagePhase::transferring;
    case SpeechDownloadPhase::pausing:
        return SpeechPackagePhase::pausing;
    case SpeechDownloadPhase::paused:
        return SpeechPackagePhase::paused;
    case SpeechDownloadPhase::installing:
        return SpeechPackagePhase::installing;
    case SpeechDownloadPhase::finishing:
        return SpeechPackagePhase::finishing;
    case SpeechDownloadPhase::installed:
        return SpeechPackagePhase::installed;
    case SpeechDownloadPhase::failed:
        return SpeechPackagePhase::failed;
    }
    return SpeechPackagePhase::failed;
}

// Builds a separate panel status by reading the store's one field by field, so the result holds no
// reference to the store's entry.
SpeechPackageStatus speechPanelStatus(const SpeechDownloadStatus& s) {
    SpeechPackageStatus out;
    out.phase = speechPanelPhase(s.phase());
    out.receivedBytes = s.receivedBytes();
    out.progress = s.progress();
    out.detail = s.detail();
    out.message = s.message();
    return out;
}
} // namespace

SpeechSessionPackages::SpeechSessionPackages(SpeechSession* session) : _session(session) {
    // Parenting to the session ends the adapter with it, and it is also what lets the provider's
    // child search find the adapter.
    setParent(session);
    // The session forwards its store's changes.
    connect(session, &SpeechSession::changed, this, &SpeechPackageSource::changed);
}

void SpeechSessionPackages::install() {
    SpeechPackageSource::setProvider([](SpeechSession* session) -> SpeechPackageSource* {
        // The empty name matches by type alone, so a second request for the same session returns
        // the first adapter instead of stacking up another with its own signal connection.
        if (auto* made = session->findChild<SpeechSessionPackages*>(QString(), Qt::FindDirectChildrenOnly)) {
            return made;
        }
        return new SpeechSessionPackages(session);
    });
    SpeechPanelJoins::install(std::make_unique<SpeechSessionPreviewJoins>());
}

// Undoes both halves of install(). It deletes no adapter already made: those remain children of
// their sessions.
void SpeechSessionPackages::uninstall() {
    SpeechPackageSource::setProvider({});
    SpeechPanelJoins::install(nullptr);
}

QList<SpeechPackageEntity> SpeechSessionPackages::packages() const {
    return _session ? _session->packages() : QList<SpeechPackageEntity>{};
}

bool SpeechSessionPackages::busy() const {
    SpeechDownload* d = _session ? _session->download() : nullptr;
    return d && d->busy();
}

// No store and no active package both come back as nullopt, so the caller cannot tell them apart.
std::optional<qint64> SpeechSessionPackages::activePackageId() const {
    SpeechDownload* d = _session ? _session->download() : nullptr;
    return d ? d->activePackageId() : std::nullopt;
}

bool SpeechSessionPackages::isInstalled(const QString& sha256) const {
    return _session && _session->isInstalled(sha256);
}

bool SpeechSessionPackages::hasTask(qint64 packageId) const {
    SpeechDownload* d = _session ? _session->download() : nullptr;
    return d && d->tasks().contains(packageId);
}

std::optional<SpeechPackageStatus> SpeechSessionPackages::status(qint64 packageId) const {
    SpeechDownload* d = _session ? _session->download() : nullptr;
    if (!d) {
        return std::nullopt;
    }
    // A package without an entry gives nullopt, the same answer as a missing store.
    const auto it = d->statuses().constFind(packageId);
    return it == d->statuses().constEnd() ? std::nullopt : std::optional(speechPanelStatus(*it));
}

bool SpeechSessionPackages::canPause() const {
    SpeechDownload* d = _session ? _session->download() : nullptr;
    return d && d->canPause();
}

bool SpeechSessionPackages::tasksUnreadable() const {
    SpeechDownload* d = _session ? _session->download() : nullptr;
    return d && d->tasksUnreadable();
}

QString SpeechSessionPackages::message() const {
    SpeechDownload* d = _session ? _session->download() : nullptr;
    return d ? d->message() : QString();
}

bool SpeechSessionPackages::canPreviewLocal(const SpeechPackageEntity& package, const SpeechVoiceEntity& voice) const {
    return _session && _session->canPreviewLocal(package, voice);
}

// The package is taken by value because a coroutine can suspend, and a reference to the caller's
// object might dangle by then. No member is read after the co_await, so the rest of this coroutine
// does not depend on the adapter.
QCoro::Task<void> SpeechSessionPackages::download(SpeechPackageEntity package, bool confirmed) {
    SpeechDownload* d = _session ? _session->download() : nullptr;
    if (!d) {
        co_return;
    }
    QCoro::Task<void> downloading = d->download(std::move(package), confirmed);
    co_await std::move(downloading);
}

void SpeechSessionPackages::pause() {
    if (SpeechDownload* d = _session ? _session->download() : nullptr) {
        d->pause();
    }
}

void SpeechSessionPackages::forgetTask(qint64 packageId) {
    if (SpeechDownload* d = _session ? _session->download() : nullptr) {
        d->forgetTask(packageId);
    }
}

QCoro::Task<void> SpeechSessionPackages::removePackage(SpeechPackageEntity package) {
    // The guard is tested once, before the call. As in download(), no member is touched after the
    // wait.
    if (!_session) {
        co_return;
    }
    QCoro::Task<void> removing = _session->removePackage(std::move(package));
    co_await std::move(removing);
}

QCoro::Task<void> SpeechSessionPackages::selectLocal(SpeechPackageEntity package, SpeechVoiceEntity voice) {
    if (!_session) {
        co_return;
    }
    QCoro::Task<void> selecting = _session->selectLocal(std::move(package), std::move(voice));
    co_await std::move(selecting);
}

QCoro::Task<void> SpeechSessionPackages::previewLocal(SpeechPackageEntity package, SpeechVoiceEntity voice) {
    if (!_session) {
        co_return;
    }
    QCoro::Task<void> previewing = _session->previewLocal(std::move(package), std::move(voice));
    co_await std::move(previewing);
}

QCoro::Task<void> SpeechSessionPackages::stopPreview() {
    if (!_session) {
        co_return;
    }
    QCoro::Task<void> stopping = _session->stopPreview();
    co_await std::move(stopping);
}

// Unlike the adapter's methods, this one is handed the session and dereferences it at once, so the
// caller must pass a live one.
QCoro::Task<void> SpeechSessionPreviewJoins::previewSystem(SpeechSession* session, SystemSpeechVoice voice) {
    QCoro::Task<void> previewing = session->previewSystem(std::move(voice));
    co_await std::move(previewing);
}

QCoro::Task<void> SpeechSessionPreviewJoins::stopPreview(SpeechSession* session) {
    QCoro::Task<void> stopping = session->stopPreview();
    co_await std::move(stopping);
}
