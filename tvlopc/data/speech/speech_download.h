#pragma once
// The voice-package store of one signed-in user and account session: the installed packages on
// disk, the remembered (paid) download tasks that survive restarts, and the one download that
// runs at a time through its phases: order, resumable transfer, verification and installation,
// completion report. Views follow it through changed().
#include "data/speech/speech_api.h"
#include "entity/speech/speech_package_entity.h"
#include "extension/json_util.h"

#include <QMap>
#include <QObject>
#include <QPointer>
#include <QString>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>

class CompletionSignal;
class QFile;

enum class SpeechDownloadPhase { confirming, transferring, pausing, paused, installing, finishing, installed, failed };

// "SpeechDownloadPhase.<value>", for diagnostics.
QString speechDownloadPhaseName(SpeechDownloadPhase phase);

class SpeechDownloadStatus {
public:
    SpeechDownloadStatus(SpeechDownloadPhase phase, qint64 receivedBytes, qint64 totalBytes, QString message)
        : _phase(phase), _receivedBytes(receivedBytes), _totalBytes(totalBytes), _message(std::move(message)) {}

    SpeechDownloadPhase phase() const { return _phase; }
    qint64 receivedBytes() const { return _receivedBytes; }
    qint64 totalBytes() const { return _totalBytes; }
    const QString& message() const { return _message; }
    // 0..1; 0 while the total is unknown.
    double progress() const;
    QString detail() const;
    // Mebibytes with one decimal: "50.0 MB".
    static QString size(qint64 bytes);

private:
    SpeechDownloadPhase _phase;
    qint64 _receivedBytes;
    qint64 _totalBytes;
    QString _message;
};

// Where the store keeps its files, under the application-support folder.
struct SpeechStorageLayout {
    static QString base();             // speech-v1
    static QString installationFile(); // speech-v1/installation
    static QString root(qint64 userId); // speech-v1/user-<id>
    // 64 lower-case hexadecimal digits: the only form a package digest may take in a path.
    static bool isSha256(const QString& text);
    // The installation id kept in the installation file, made (and written) when it is
    // missing or malformed.
    static QString installationId();
};

// Asks a running transfer to stop; one per download.
struct SpeechCancelToken {
    bool cancelled = false;
    QString reason;
    std::function<void()> onCancel; // aborts the request in flight
    void cancel(const QString& why);
};

class SpeechDownload : public QObject {
    Q_OBJECT
public:
    using FreeSpace = std::function<qint64(const QString& path)>;

    SpeechDownload(SpeechApi api, qint64 userId, std::function<bool()> isCurrent, FreeSpace freeSpace = {});
    ~SpeechDownload() override;

    QCoro::Task<void> init();
    // Ends installed or paused; throws the failure that ended it as failed. While busy, or for
    // an installed package, returns at once.
    QCoro::Task<void> download(SpeechPackageEntity package, bool confirmed);
    void pause();
    void forgetTask(qint64 packageId);
    void remove(const QString& sha256);
    void dispose();
    // Completes when the running download, if any, has ended.
    QCoro::Task<void> idle();

    QString directory(const QString& sha256) const;
    bool canPause() const;
    std::optional<SpeechDownloadStatus> activeStatus() const;

    qint64 userId() const { return _userId; }
    const QString& root() const { return _root; }
    const QString& installation() const { return _installation; }
    const QMap<QString, SpeechPackageEntity>& installed() const { return _installed; }
    const QMap<qint64, Json>& tasks() const { return _tasks; }
    const QMap<qint64, SpeechDownloadStatus>& statuses() const { return _statuses; }
    bool busy() const { return _busy; }
    std::optional<qint64> activePackageId() const { return _activePackageId; }
    std::optional<qint64> gold() const { return _gold; }
    const QString& message() const { return _message; }
    bool tasksUnreadable() const { return _tasksUnreadable; }
    bool isDisposed() const { return _disposed; }

    // The writer's text for any read-aloud failure; never throws.
    static QString safeError(std::exception_ptr failure);

    // Longest failure text sent to the server.
    static constexpr int reportedErrorLength = 300;
    static constexpr qint64 freeSpaceMargin = 16 * 1024 * 1024;
    static constexpr qint64 transferPiece = 64 * 1024;

Q_SIGNALS:
    void changed();

private:
    struct Transfer;

    void _notify();
    void _rememberStatus();
    void _ensureAuthorized() const;
    void _saveTasks(const QMap<qint64, Json>& tasks) const;
    void _finishRun();
    void _setPhase(SpeechDownloadPhase phase, const QString& message);
    QCoro::Task<void> _run(SpeechPackageEntity package, bool confirmed, std::shared_ptr<CompletionSignal> done);
    QCoro::Task<void> _transfer(QString url, QString partPath, qint64 expected);
    void _onTransferData(Transfer& transfer);
    void _installStaged(const SpeechPackageEntity& package, const QString& staging, const QString& partPath);

    SpeechApi _api;
    qint64 _userId;
    std::function<bool()> _isCurrent;
    FreeSpace _freeSpace;
    QString _root;
    QString _installation;
    QMap<QString, SpeechPackageEntity> _installed;
    QMap<qint64, Json> _tasks;
    QMap<qint64, SpeechDownloadStatus> _statuses;
    SpeechDownloadPhase _phase = SpeechDownloadPhase::confirming;
    qint64 _received = 0;
    qint64 _total = 0;
    bool _busy = false;
    std::optional<qint64> _activePackageId;
    std::optional<qint64> _gold;
    double _notifiedProgress = 0;
    QString _message;
    std::shared_ptr<SpeechCancelToken> _cancel;
    bool _disposed = false;
    bool _tasksUnreadable = false;
    std::shared_ptr<CompletionSignal> _completion;
};
