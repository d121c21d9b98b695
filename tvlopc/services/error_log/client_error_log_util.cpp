/*
 * Gathers errors into a list of pending records, stores that list as JSON and sends it to the
 * server in batches. record cleans and fingerprints an error and mergeRecord folds it into the
 * list; before init has run it stays in memory, afterwards persistRecords writes it out and upload
 * is tried. upload is also started by a repeating timer and by login and logout, and acknowledge
 * takes out what the server accepted. A failed or partly refused batch sets a waiting time that
 * holds back later uploads. The coroutines share the list and flags, so conditions are checked
 * again after a suspension.
 */
#include "services/error_log/client_error_log_util.h"

#include "data/account/account_session_state.h"
#include "data/http/http.h"
#include "event/events.h"
#include "extension/text_ext.h"
#include "utils/error_zone.h"
#include "utils/hive/hive_util.h"
#include "utils/log/log_sanitizer.h"
#include "utils/log_util.h"

#include <QCryptographicHash>
#include <QSet>
#include <stdexcept>

namespace {

const QString kPendingKey = QStringLiteral("clientErrorLogPending");
// Fixed for all versions: stored records carry scopes derived from it.
const QString kScopePrefix = QStringLiteral("tavlio-client-error-scope:");

// A JSON string is taken without its quotes, while other values become their JSON text: the number
// 12 gives "12" and an object gives its dump.
QString text(const Json& v) {
    if (v.is_string()) {
        return QString::fromStdString(v.get<std::string>());
    }
    return JsonUtil::dumpQ(v);
}

QString textOr(const Json& json, const char* key, const QString& fallback) {
    auto it = json.find(key);
    return it == json.end() || it->is_null() ? fallback : text(*it);
}

// Accepts a number or its text form: 12 and "12" both give 12. A missing or null value, 1.5 or
// "abc" gives none, so the caller's fallback applies.
std::optional<qint64> integerOf(const Json& json, const char* key) {
    auto it = json.find(key);
    if (it == json.end() || it->is_null()) {
        return std::nullopt;
    }
    if (it->is_number_integer()) {
        return it->get<qint64>();
    }
    bool ok = false;
    const qint64 v = text(*it).toLongLong(&ok);
    return ok ? std::optional<qint64>(v) : std::nullopt;
}

QString md5Hex(const QString& s) {
    return QString::fromLatin1(QCryptographicHash::hash(TextExt::toUtf8(s), QCryptographicHash::Md5).toHex());
}

// Data of another shape gives an empty set rather than an error, which upload then treats as
// nothing confirmed. Null and empty entries are skipped.
QSet<QString> fingerprintSet(const Json& data, const char* key) {
    QSet<QString> set;
    if (!data.is_object()) {
        return set;
    }
    auto it = data.find(key);
    if (it == data.end() || !it->is_array()) {
        return set;
    }
    for (const Json& e : *it) {
        const QString t = e.is_null() ? QString() : text(e);
        if (!t.isEmpty()) {
            set.insert(t);
        }
    }
    return set;
}

} // namespace

Json ClientErrorRecord::toReportJson() const {
    Json j = Json::object();
    j["fingerprint"] = JsonUtil::s(fingerprint);
    j["logType"] = JsonUtil::s(logType);
    j["severity"] = severity;
    j["eventAt"] = eventAt;
    j["message"] = JsonUtil::s(message);
    j["stackTrace"] = JsonUtil::s(stackTrace);
    j["metadataJson"] = JsonUtil::s(metadataJson);
    j["count"] = count;
    return j;
}

Json ClientErrorRecord::toStorageJson() const {
    Json j = toReportJson();
    j["accountScope"] = JsonUtil::s(accountScope);
    return j;
}

ClientErrorRecord ClientErrorRecord::fromJson(const Json& json, qint64 nowMs) {
    ClientErrorRecord r;
    r.fingerprint = textOr(json, "fingerprint", QString());
    r.logType = textOr(json, "logType", QStringLiteral("unknown"));
    auto sev = json.find("severity");
    // Severity has no fallback, unlike the other fields: a missing value, or the text "2" in place
    // of the number, throws. trimRecords picks its victims by this value.
    if (sev == json.end() || !sev->is_number_integer()) {
        throw std::invalid_argument("severity 不是整数");
    }
    r.severity = sev->get<int>();
    // A record without a time counts as made now, so the retention check does not drop it straight
    // away.
    r.eventAt = integerOf(json, "eventAt").value_or(nowMs);
    r.message = textOr(json, "message", QString());
    r.stackTrace = textOr(json, "stackTrace", QString());
    r.metadataJson = textOr(json, "metadataJson", QString());
    r.count = integerOf(json, "count").value_or(1);
    // "legacy" marks a record that names no account; upload sends such records without
    // authorization, whoever is signed in.
    r.accountScope = textOr(json, "accountScope", QStringLiteral("legacy"));
    return r;
}

QString FrameworkErrorReport::toString() const {
    QString out = QStringLiteral("%1: %2").arg(library, error);
    if (context) {
        out += QStringLiteral("\n") + *context;
    }
    return out;
}

ClientErrorLogUtil& ClientErrorLogUtil::instance() {
    // Never deleted, so the callbacks that capture this for the timer and the events stay valid
    // until the process ends.
    static ClientErrorLogUtil* reporter = new ClientErrorLogUtil();
    return *reporter;
}

ClientErrorLogUtil::ClientErrorLogUtil() {
    // The callback runs later, when an error is logged, and not inside this constructor, so its
    // call to instance() does not re-enter the static's initialisation. An empty message gets a
    // placeholder because record drops errors without text.
    LogUtil::setErrorReporter([](const QString& message, const std::optional<QString>& stackTrace) {
        Json metadata = {{"source", "LogUtil"}};
        instance().record(QStringLiteral("logged_error"),
                          message.isEmpty() ? QStringLiteral("未知错误") : message, std::move(metadata), 2,
                          stackTrace);
    });
}

QString ClientErrorLogUtil::_truncate(const QString& text, int limit) {
    return TextExt::leftWhole(text, limit, TextExt::LengthUnit::codePoint);
}

QString ClientErrorLogUtil::_normalizeName(const QString& name) {
    QString out = name.trimmed();
    for (QChar& c : out) {
        const char16_t u = c.unicode();
        const bool ok = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') ||
                        u == '_' || u == '.' || u == '-';
        // Replaces each UTF-16 unit outside ASCII letters, digits, '_', '.' and '-', so the length
        // stays the same: "ui error!" becomes "ui_error_".
        if (!ok) {
            c = QLatin1Char('_');
        }
    }
    if (out.isEmpty()) {
        return QStringLiteral("unknown");
    }
    return _truncate(out, 32);
}

QString ClientErrorLogUtil::_currentAccountScope() {
    const AccountSessionState& account = AccountSessionState::instance();
    if (!account.isLogin() || account.userId() == 0) {
        return QStringLiteral("anonymous");
    }
    // Records carry a SHA-256 of the prefix and the user id instead of the id itself. The same id
    // gives the same scope after a restart, which lets upload match stored records to the
    // signed-in account.
    const QString source = kScopePrefix + QString::number(account.userId());
    return QString::fromLatin1(QCryptographicHash::hash(source.toUtf8(), QCryptographicHash::Sha256).toHex());
}

QString ClientErrorLogUtil::encodeMetadata(const Json& metadata) {
    try {
        Json map = Json::object();
        // Set before the caller's entries are copied in, so a caller's own "buildMode" replaces
        // it.
        map["buildMode"] = "release";
        if (metadata.is_object()) {
            for (auto it = metadata.begin(); it != metadata.end(); ++it) {
                map[it.key()] = it.value();
            }
        }
        const Json sanitized = LogSanitizer::sanitizeMap(map);
        const QString encoded = JsonUtil::dumpQ(sanitized);
        // Counted in UTF-16 units, not bytes. Longer metadata is replaced by a small object
        // holding up to 32 of its key names, because cutting the text itself would leave broken
        // JSON.
        if (encoded.size() <= 4096) {
            return encoded;
        }
        Json keys = Json::array();
        for (auto it = sanitized.begin(); it != sanitized.end() && keys.size() < 32; ++it) {
            keys.push_back(it.key());
        }
        return JsonUtil::dumpQ(Json{{"truncated", true}, {"keys", keys}});
    } catch (...) {
        // A value that cannot be encoded costs the metadata, not the record: the marker is stored
        // in its place.
        return JsonUtil::dumpQ(Json{{"metadataEncodingFailed", true}});
    }
}

QString ClientErrorLogUtil::buildFingerprint(const QString& type, const QString& message,
                                             const QString& stack) {
    // Takes the first six non-blank lines, so stacks that differ just further down share a
    // fingerprint. Message and lines are normalised before hashing, which lets mergeRecord count
    // repeats whose normalised text is equal.
    QStringList head;
    for (const QString& line : stack.split(QLatin1Char('\n'))) {
        if (!line.trimmed().isEmpty()) {
            head.append(line);
            if (head.size() == 6) {
                break;
            }
        }
    }
    return md5Hex(type + QLatin1Char('\n') + LogSanitizer::normalizeForFingerprint(message) +
                  QLatin1Char('\n') + LogSanitizer::normalizeForFingerprint(head.join(QLatin1Char('\n'))));
}

// The parameters are taken by value because the coroutine can suspend and outlive the caller's
// variables. Everything up to the merge runs without a suspension, so the record is in the pending
// list before control first returns to the caller.
QCoro::Task<void> ClientErrorLogUtil::record(QString logType, QString message, Json metadata, int severity,
                                             std::optional<QString> stackTrace) {
    std::exception_ptr failure;
    bool stored = false;
    try {
        const QString cleanMessage =
            LogSanitizer::sanitizeAndCut(message, [](const QString& t) { return _truncate(t.trimmed(), 2048); });
        // An error with no text left after cleaning is dropped without a record or a log line.
        if (cleanMessage.isEmpty()) {
            co_return;
        }
        const QString type = _normalizeName(logType);
        if (severity < 1 || severity > 3) {
            throw std::invalid_argument("Invalid argument (severity): 必须为 1、2 或 3");
        }
        const QString stack = LogSanitizer::sanitizeAndCut(
            stackTrace.value_or(QString()), [](const QString& t) { return _truncate(t.trimmed(), 16000); });
        ClientErrorRecord r;
        r.logType = type;
        r.severity = severity;
        r.message = cleanMessage;
        r.stackTrace = stack;
        r.metadataJson = encodeMetadata(metadata);
        r.fingerprint = buildFingerprint(type, cleanMessage, stack);
        r.eventAt = Clock::instance().nowMs();
        r.count = 1;
        r.accountScope = _currentAccountScope();
        mergeRecord(r);
        // Before init the record waits in memory, and init merges it with the stored ones later.
        stored = _initialized;
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        // Logged as a warning and not as an error, since the error log reports back into record
        // and a failure here could then feed itself.
        LogUtil::w(QStringLiteral("记录客户端错误日志失败: ") + ErrorZone::describe(failure) +
                   QStringLiteral("\n"));
        co_return;
    }
    if (stored) {
        co_await persistRecords();
        if (_uploadEnabled) {
            upload();
        }
    }
}

void ClientErrorLogUtil::recordUncaughtError(const QString& error, const QString& stackTrace) {
    // The returned task is dropped on purpose: a QCoro task starts at the call and runs on without
    // its Task object, so the caller does not wait for the storing.
    record(QStringLiteral("uncaught"), error, Json{{"source", "Zone"}}, 3, stackTrace);
}

void ClientErrorLogUtil::recordFrameworkError(const FrameworkErrorReport& report) {
    Json metadata = {{"source", "FrameworkError"}, {"library", JsonUtil::s(report.library)}};
    if (report.context) {
        metadata["context"] = JsonUtil::s(*report.context);
    }
    metadata["silent"] = report.silent;
    // A silent report gets severity 1, which makes it one of the first to go when the list is
    // full. Without a trace the report's text stands in, so the fingerprint still has lines to
    // work with.
    record(QStringLiteral("framework"), report.error, std::move(metadata), report.silent ? 1 : 2,
           report.stackTrace.value_or(report.toString()));
}

void ClientErrorLogUtil::mergeRecord(const ClientErrorRecord& record) {
    for (ClientErrorRecord& existing : _pending) {
        if (existing.fingerprint == record.fingerprint && existing.logType == record.logType &&
            existing.accountScope == record.accountScope) {
            // Counts add up while the other details come from the later merge: a record with count
            // 3 merged with a new one has count 4 and the new message. The time keeps the larger
            // value, so merging an older record cannot bring its expiry forward.
            existing.count += record.count;
            existing.eventAt = std::max(existing.eventAt, record.eventAt);
            existing.severity = record.severity;
            existing.message = record.message;
            existing.stackTrace = record.stackTrace;
            existing.metadataJson = record.metadataJson;
            return;
        }
    }
    _pending.append(record);
    trimRecords();
}

// First drops records older than seven days, then removes one at a time until at most 80 remain.
// Answers whether anything went, so that upload knows to write the list again.
bool ClientErrorLogUtil::trimRecords() {
    const qsizetype before = _pending.size();
    const qint64 cutoff = Clock::instance().nowMs() - retentionMs;
    _pending.removeIf([cutoff](const ClientErrorRecord& r) { return r.eventAt < cutoff; });
    while (_pending.size() > maxRecords) {
        qsizetype victim = 0;
        for (qsizetype i = 1; i < _pending.size(); ++i) {
            const ClientErrorRecord& a = _pending[i];
            const ClientErrorRecord& v = _pending[victim];
            // The least severe record goes first, and the oldest among equals: with severities 2,
            // 1, 1 and times 10, 30, 20 the third one is removed.
            if (a.severity < v.severity || (a.severity == v.severity && a.eventAt < v.eventAt)) {
                victim = i;
            }
        }
        _pending.removeAt(victim);
    }
    return _pending.size() != before;
}

QCoro::Task<void> ClientErrorLogUtil::persistRecords() {
    if (!_initialized) {
        co_return;
    }
    Json list = Json::array();
    // The list is turned into text before the first suspension, so what is written is one
    // consistent state even if records arrive during the write.
    for (const ClientErrorRecord& r : _pending) {
        list.push_back(r.toStorageJson());
    }
    const QString textValue = JsonUtil::dumpQ(list);
    const HiveValue value(textValue);
    co_await HiveUtil().setBool(kPendingKey, value);
}

QList<ClientErrorRecord> ClientErrorLogUtil::readCachedRecords() {
    QList<ClientErrorRecord> out;
    try {
        const QString stored = HiveUtil().getString(kPendingKey);
        if (stored.isEmpty()) {
            return out;
        }
        const auto parsed = JsonUtil::tryParse(stored);
        if (!parsed || !parsed->is_array()) {
            return out;
        }
        const qint64 now = Clock::instance().nowMs();
        for (const Json& e : *parsed) {
            if (!e.is_object()) {
                continue;
            }
            ClientErrorRecord r = ClientErrorRecord::fromJson(e, now);
            if (r.eventAt >= now - retentionMs) {
                out.append(std::move(r));
            }
        }
    } catch (const std::exception& e) {
        LogUtil::w(QStringLiteral("读取客户端错误日志缓存失败: ") + QString::fromUtf8(e.what()) +
                   QStringLiteral("\n"));
        // A record that fails to parse ends the reading, and the part read so far is discarded
        // too; collecting goes on with an empty cache.
        out.clear();
    }
    return out;
}

QCoro::Task<void> ClientErrorLogUtil::init(bool uploadEnabled) {
    _uploadEnabled = uploadEnabled;
    // Later calls just switch the uploading on or off; loading again would merge the stored counts
    // a second time.
    if (_initialized) {
        if (uploadEnabled) {
            startTimer();
            upload();
        } else {
            stopTimer();
        }
        co_return;
    }
    if (!_cacheLoaded) {
        QList<ClientErrorRecord> all = readCachedRecords();
        // Stored records come before those of this run, because mergeRecord keeps the details of
        // the later one. The pending list is emptied before the merge, otherwise its records would
        // be counted twice.
        all.append(_pending);
        _pending.clear();
        for (const ClientErrorRecord& r : all) {
            mergeRecord(r);
        }
        _cacheLoaded = true;
    }
    // Must be set before persistRecords, which does nothing until then. Errors recorded while it
    // is writing also see the flag and store themselves.
    _initialized = true;
    co_await persistRecords();
    if (!_subscribed) {
        _subscribed = true;
        // The account decides which records may be sent, so a login can free records that were
        // waiting for that account.
        _loginSub = eventBus().on<LoginSuccessEvent>([this](const LoginSuccessEvent&) { upload(); });
        _logoutSub = eventBus().on<LogoutSuccessEvent>([this](const LogoutSuccessEvent&) { upload(); });
    }
    if (_uploadEnabled) {
        startTimer();
        upload();
    }
}

QCoro::Task<void> ClientErrorLogUtil::setUploadEnabled(bool enabled) {
    _uploadEnabled = enabled;
    // Before init just the flag changes, and init sets it again from its own argument.
    if (!_initialized) {
        co_return;
    }
    if (enabled) {
        startTimer();
        co_await upload();
    } else {
        stopTimer();
    }
}

void ClientErrorLogUtil::startTimer() {
    // A running countdown is left alone, so repeated calls do not push the next upload back.
    if (_timer && _timer->isActive()) {
        return;
    }
    _timer = Clock::instance().singleShot(uploadIntervalMs, [this] {
        _timer.reset();
        if (_uploadEnabled && _initialized) {
            // The timer is single-shot, so it is set again here, before the upload, and the ticks
            // go on whatever the upload's outcome.
            startTimer();
            upload();
        }
    });
}

void ClientErrorLogUtil::stopTimer() {
    _timer.reset();
}

void ClientErrorLogUtil::scheduleBackoff() {
    // The waiting time doubles up to a cap: failures in a row give 30, 60, 120, 240 and then 480
    // seconds.
    const int exponent = std::min(_failureCount, 4);
    _nextUploadAtMs = Clock::instance().nowMs() + uploadIntervalMs * (qint64(1) << exponent);
    ++_failureCount;
}

void ClientErrorLogUtil::resetBackoff() {
    _failureCount = 0;
    _nextUploadAtMs.reset();
}

void ClientErrorLogUtil::acknowledge(const QList<ClientErrorRecord>& batch, const QSet<QString>& accepted) {
    if (accepted.isEmpty()) {
        return;
    }
    for (const ClientErrorRecord& copy : batch) {
        if (!accepted.contains(copy.fingerprint)) {
            continue;
        }
        for (qsizetype i = 0; i < _pending.size(); ++i) {
            ClientErrorRecord& r = _pending[i];
            if (r.fingerprint == copy.fingerprint && r.logType == copy.logType &&
                r.accountScope == copy.accountScope) {
                // Subtracts what was sent instead of deleting the record, as repeats may have come
                // in during the request: sent with count 3 and grown to 5, it stays with 2 for a
                // later batch.
                r.count -= copy.count;
                if (r.count < 1) {
                    _pending.removeAt(i);
                }
                // mergeRecord keeps one record per fingerprint, type and scope, so the search can
                // end here; after removeAt the reference and the index must not be used again.
                break;
            }
        }
    }
}

QCoro::Task<void> ClientErrorLogUtil::upload() {
    if (!_initialized || !_uploadEnabled || _uploading || _pending.isEmpty() ||
        (_nextUploadAtMs && *_nextUploadAtMs > Clock::instance().nowMs())) {
        co_return;
    }
    if (trimRecords()) {
        co_await persistRecords();
    }
    // Trimming may have emptied the list, and another upload may have started while the list was
    // being written.
    if (_pending.isEmpty() || _uploading) {
        co_return;
    }
    const QString current = _currentAccountScope();
    // Anonymous and legacy records can go at any time; a record with an account scope has to wait
    // until that same account is signed in.
    const auto sendable = [&current](const ClientErrorRecord& r) {
        return r.accountScope == QLatin1String("anonymous") || r.accountScope == QLatin1String("legacy") ||
               (current != QLatin1String("anonymous") && current == r.accountScope);
    };
    const auto first = std::find_if(_pending.cbegin(), _pending.cend(), sendable);
    if (first == _pending.cend()) {
        co_return;
    }
    // No suspension lies between the check above and this line, so two uploads cannot both pass
    // it.
    _uploading = true;
    const QString batchScope = first->accountScope;
    QList<ClientErrorRecord> batch;
    Json reports = Json::array();
    // A batch holds one scope, since one request carries one authorization choice. With scopes X,
    // anonymous, X and X signed in, the two X records go now and the anonymous one waits for a
    // later upload. The records are copied because the list can change during the request.
    for (const ClientErrorRecord& r : _pending) {
        if (r.accountScope == batchScope) {
            batch.append(r);
            reports.push_back(r.toReportJson());
            if (batch.size() == batchSize) {
                break;
            }
        }
    }
    HttpRequestArgs args;
    args.data = Json{{"reports", std::move(reports)}};
    args.includeAuthorization = current != QLatin1String("anonymous") && current == batchScope;
    const API& api = API::reportClientErrorBatch();
    const ResponseEntity response = co_await Http::request(api, std::move(args));
    if (response.status == 200) {
        const QSet<QString> accepted = fingerprintSet(response.data, "acceptedFingerprints");
        const QSet<QString> dropped = fingerprintSet(response.data, "droppedFingerprints");
        acknowledge(batch, accepted);
        co_await persistRecords();
        // Refused records delay the next upload even if others in the batch were accepted; they
        // stay in the list, as acknowledge is given just the accepted ones.
        if (!dropped.isEmpty()) {
            LogUtil::w(QStringLiteral("客户端错误日志部分被服务端暂缓接收: %1条").arg(dropped.size()));
            scheduleBackoff();
        } else if (!accepted.isEmpty()) {
            resetBackoff();
        } else {
            // Status 200 alone does not confirm anything: without a named fingerprint the records
            // stay and the wait grows as after a failure.
            LogUtil::w(QStringLiteral("客户端错误日志上报响应缺少可确认记录，保留本地日志后重试"));
            scheduleBackoff();
        }
    } else {
        LogUtil::w(QStringLiteral("上传客户端错误日志失败: status=%1, message=%2")
                       .arg(response.status)
                       .arg(response.message));
        scheduleBackoff();
    }
    // Cleared after the last write, so a second upload cannot send the same records before the
    // accepted ones are taken out.
    _uploading = false;
}

void ClientErrorLogUtil::resetForTesting() {
    stopTimer();
    _loginSub.cancel();
    _logoutSub.cancel();
    _subscribed = false;
    _pending.clear();
    _initialized = false;
    _cacheLoaded = false;
    _uploadEnabled = false;
    _uploading = false;
    resetBackoff();
}
