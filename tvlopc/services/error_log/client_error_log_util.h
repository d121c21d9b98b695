#pragma once
// Collects the application's errors as de-duplicated records, keeps them across restarts in
// the settings store and uploads them in batches once the user has accepted the agreement.
// Repeats of one error (same fingerprint, type and account) are one record with a count.
// Records made under a signed-in account are only ever sent with that account's credentials;
// anonymous and legacy records go without any.
//
// Everything runs on the UI thread; timers go through the clock.
#include "event/event_bus.h"
#include "extension/json_util.h"
#include "platform/clock/clock.h"

#include <QList>
#include <QString>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>

struct ClientErrorRecord {
    QString fingerprint;
    QString logType;
    int severity = 2;
    qint64 eventAt = 0;
    QString message;
    QString stackTrace;
    QString metadataJson;
    qint64 count = 1;
    QString accountScope;

    // fingerprint, logType, severity, eventAt, message, stackTrace, metadataJson, count.
    Json toReportJson() const;
    // The report form with accountScope last.
    Json toStorageJson() const;
    // Throws std::invalid_argument when severity is not an integer.
    static ClientErrorRecord fromJson(const Json& json, qint64 nowMs);
};

// What the UI toolkit tells about one of its errors.
struct FrameworkErrorReport {
    QString library;
    std::optional<QString> context;
    bool silent = false;
    QString error;
    std::optional<QString> stackTrace;
    // The whole report as text (used as the trace when there is none).
    QString toString() const;
};

class ClientErrorLogUtil {
public:
    static constexpr int maxRecords = 80;
    static constexpr int batchSize = 20;
    static constexpr qint64 retentionMs = 7LL * 24 * 3600 * 1000;
    static constexpr qint64 uploadIntervalMs = 30'000;

    // Created at first use; installs itself as the error reporter of LogUtil::e.
    static ClientErrorLogUtil& instance();

    // Loads the stored records, merges those collected so far and starts uploading when
    // enabled (the user accepted the agreement).
    QCoro::Task<void> init(bool uploadEnabled);
    QCoro::Task<void> setUploadEnabled(bool enabled);
    bool isUploadEnabled() const { return _uploadEnabled; }

    // Records one error; never fails to its caller. Completes when the record is stored.
    QCoro::Task<void> record(QString logType, QString message, Json metadata, int severity,
                             std::optional<QString> stackTrace);
    void recordUncaughtError(const QString& error, const QString& stackTrace);
    void recordFrameworkError(const FrameworkErrorReport& report);

    // Sends one batch when the conditions hold (initialised, enabled, idle, something to
    // send, not backing off).
    QCoro::Task<void> upload();

    QList<ClientErrorRecord> pendingRecords() const { return _pending; }
    bool isUploading() const { return _uploading; }
    bool isInitialized() const { return _initialized; }
    // Forgets all state, as a fresh process would start (tests).
    void resetForTesting();

    // Exposed for tests.
    static QString _truncate(const QString& text, int limit);
    static QString _normalizeName(const QString& name);
    static QString _currentAccountScope();

private:
    ClientErrorLogUtil();
    void mergeRecord(const ClientErrorRecord& record);
    bool trimRecords();
    QCoro::Task<void> persistRecords();
    QList<ClientErrorRecord> readCachedRecords();
    void acknowledge(const QList<ClientErrorRecord>& batch, const QSet<QString>& accepted);
    void scheduleBackoff();
    void resetBackoff();
    void startTimer();
    void stopTimer();
    static QString encodeMetadata(const Json& metadata);
    static QString buildFingerprint(const QString& type, const QString& message, const QString& stack);

    QList<ClientErrorRecord> _pending;
    bool _initialized = false;
    bool _cacheLoaded = false;
    bool _uploadEnabled = false;
    bool _uploading = false;
    int _failureCount = 0;
    std::optional<qint64> _nextUploadAtMs;
    std::unique_ptr<ClockTimer> _timer;
    EventSubscription _loginSub;
    EventSubscription _logoutSub;
    bool _subscribed = false;
};
