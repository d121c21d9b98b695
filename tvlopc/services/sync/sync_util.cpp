/*
 * Runs the cloud sync of the signed-in user and keeps the flags that tell the rest of the program
 * how it stands. doSync admits one cycle at a time, and _performSync takes it through saving the
 * editor, checking the device, first pulls of newer features, pull, push, a second pull where
 * needed and the visibility sync. Requests go through _requestSync, which records the last failure
 * kind and status; _fireEvent reads those to turn an error into a kind and a text. Timers start
 * automatic cycles and refresh the dirty and conflict flags. Coroutines may outlive the engine, so
 * they hold a weak reference to _self and test it after waiting, before touching members.
 */
#include "services/sync/sync_util.h"

#include "data/account/account.h"
#include "data/http/device_util.h"
#include "data/http/http.h"
#include "data/http/network_state_util.h"
#include "data/local/mapper/writer/tb_content_visibility.h"
#include "data/local/mapper/writer/tb_feature_sync_state.h"
#include "data/local/mapper/writer/tb_sync.h"
#include "data/local/tb_base.h"
#include "platform/clock/clock.h"
#include "platform/router/service_locator.h"
#include "services/sync/sync_feedback_policy.h"
#include "services/sync/sync_util_members.h"
#include "services/visibility/content_visibility_service.h"
#include "utils/alert_util.h"
#include "utils/error_zone.h"
#include "utils/hive/hive_util.h"
#include "utils/hud_util.h"
#include "utils/log_util.h"
#include "utils/pending_save_util.h"

#include <cmath>
#include <string>
#include <vector>

namespace {
// The single slot for the engine, empty until create or install fills it; replacing its content
// destroys the engine before it.
std::unique_ptr<SyncUtil>& engine() {
    static std::unique_ptr<SyncUtil> e;
    return e;
}

const QString kAutoSyncDurationKey = QString::fromLatin1(SyncUtil::autoSyncDurationKey);
constexpr qint64 kLocalStateCheckMs = 1000;

QString boolText(bool b) {
    return b ? QStringLiteral("true") : QStringLiteral("false");
}

// The plain name of a failure kind ("timeout").
QString failureKindName(HttpFailureKind kind) {
    // Cuts everything up to the first dot. Without a dot indexOf gives -1, so the cut starts at 0
    // and the whole text is kept.
    const QString text = httpFailureKindText(kind);
    return text.mid(text.indexOf(QLatin1Char('.')) + 1);
}

// Failures that may pass within a second or so. Being offline is not among them, nor is a bad
// certificate or an unreadable answer, so _requestSync does not repeat those.
bool isTransient(HttpFailureKind kind) {
    return kind == HttpFailureKind::connection || kind == HttpFailureKind::timeout ||
           kind == HttpFailureKind::serverUnavailable;
}

// The unsynced rows of the fourteen synchronised tables; chapters in conflict are held back
// from the push, so the estimate leaves them out.
const char* const kPushTotalSql =
    "SELECT (SELECT COUNT(*) FROM book_group WHERE dirty=1)"
    " + (SELECT COUNT(*) FROM book WHERE dirty=1)"
    " + (SELECT COUNT(*) FROM book_volume WHERE dirty=1)"
    " + (SELECT COUNT(*) FROM book_chapter WHERE dirty=1 AND COALESCE(conflict,0)<>1)"
    " + (SELECT COUNT(*) FROM book_statistic WHERE dirty=1)"
    " + (SELECT COUNT(*) FROM code_word_plan WHERE dirty=1)"
    " + (SELECT COUNT(*) FROM memo_group WHERE dirty=1)"
    " + (SELECT COUNT(*) FROM memo_note WHERE dirty=1)"
    " + (SELECT COUNT(*) FROM memo_asset WHERE dirty=1)"
    // Each picture still to upload is a step of its own before its row goes up.
    " + (SELECT COUNT(*) FROM memo_asset WHERE qiniuKey='' AND localPath<>'' AND expunged=0)"
    " + (SELECT COUNT(*) FROM book_character WHERE dirty=1)"
    " + (SELECT COUNT(*) FROM book_character_group WHERE dirty=1)"
    " + (SELECT COUNT(*) FROM book_character_relation WHERE dirty=1)"
    " + (SELECT COUNT(*) FROM book_foreshadow WHERE dirty=1)"
    " + (SELECT COUNT(*) FROM book_mind_map WHERE dirty=1) AS total";

// Whether any of the fourteen tables holds an unsynced row (chapters in conflict count): each
// probe stops at its first row, so the answer costs a few index lookups.
const char* const kAnyDirtySql = "SELECT EXISTS(SELECT 1 FROM book_group WHERE dirty=1)"
                                 " OR EXISTS(SELECT 1 FROM book WHERE dirty=1)"
                                 " OR EXISTS(SELECT 1 FROM book_volume WHERE dirty=1)"
                                 " OR EXISTS(SELECT 1 FROM book_chapter WHERE dirty=1)"
                                 " OR EXISTS(SELECT 1 FROM book_statistic WHERE dirty=1)"
                                 " OR EXISTS(SELECT 1 FROM code_word_plan WHERE dirty=1)"
                                 " OR EXISTS(SELECT 1 FROM memo_group WHERE dirty=1)"
                                 " OR EXISTS(SELECT 1 FROM memo_note WHERE dirty=1)"
                                 " OR EXISTS(SELECT 1 FROM memo_asset WHERE dirty=1)"
                                 " OR EXISTS(SELECT 1 FROM book_character WHERE dirty=1)"
                                 " OR EXISTS(SELECT 1 FROM book_character_group WHERE dirty=1)"
                                 " OR EXISTS(SELECT 1 FROM book_character_relation WHERE dirty=1)"
                                 " OR EXISTS(SELECT 1 FROM book_foreshadow WHERE dirty=1)"
                                 " OR EXISTS(SELECT 1 FROM book_mind_map WHERE dirty=1) AS anyDirty";

// A pull-only visibility sync nobody waits for; it reports its own failures.
QCoro::Task<void> pullContentVisibility() {
    QCoro::Task<bool> run = ContentVisibilitySync::run(false);
    co_await run;
}

// Empty both when no user is loaded and when the user has no id yet, so callers need a single
// test.
std::optional<qint64> currentUserId() {
    const auto& user = Account::instance().user();
    if (!user || !user->userId) {
        return std::nullopt;
    }
    return *user->userId;
}
} // namespace

QString syncTriggerSourceName(SyncTriggerSource source) {
    switch (source) {
    case SyncTriggerSource::manual:
        return QStringLiteral("manual");
    case SyncTriggerSource::automatic:
        return QStringLiteral("automatic");
    case SyncTriggerSource::login:
        return QStringLiteral("login");
    case SyncTriggerSource::beforeExit:
        return QStringLiteral("beforeExit");
    case SyncTriggerSource::retry:
        return QStringLiteral("retry");
    case SyncTriggerSource::recovery:
        return QStringLiteral("recovery");
    }
    return QStringLiteral("manual");
}

// A timer on the current clock that fires every period, the first time one period after it
// starts. The next tick is armed before the callback runs, so a slow callback keeps the phase.
class SyncUtil::PeriodicTimer {
public:
    PeriodicTimer(qint64 periodMs, std::function<void()> callback)
        : _periodMs(periodMs), _callback(std::move(callback)) {
        arm();
    }
    // The pending shot holds a bare pointer to this object, so it has to be cancelled before the
    // object goes.
    ~PeriodicTimer() {
        if (_timer) {
            _timer->cancel();
        }
    }
    bool isActive() const { return _timer && _timer->isActive(); }

private:
    void arm() {
        _timer = Clock::instance().singleShot(_periodMs, [this] {
            arm();
            _callback();
        });
    }
    qint64 _periodMs;
    std::function<void()> _callback;
    std::unique_ptr<ClockTimer> _timer;
};

// _self is the engine's sign of life. Coroutines and timer callbacks keep a weak pointer to it and
// go on only if it can be locked and still points to an engine.
SyncUtil::SyncUtil() : _self(std::make_shared<SyncUtil*>(this)) {
    // Without the settings store the duration keeps the member's initial value.
    if (HiveUtil::isInitialized()) {
        _autoSyncDuration = static_cast<int>(HiveUtil().getInt(kAutoSyncDurationKey));
    }
}

SyncUtil::~SyncUtil() {
    // The connection hangs on the process-wide NetworkStateUtil and would outlast this engine.
    // Clearing the pointer in _self afterwards covers a holder that has locked it at this moment,
    // for whom the lock alone would still succeed.
    QObject::disconnect(_networkRestored);
    *_self = nullptr;
}

SyncUtil& SyncUtil::instance() {
    return create();
}

SyncUtil& SyncUtil::create() {
    // The engine is put in its slot before start runs, so a call of instance() from within start
    // finds it and does not build a second one.
    if (!engine()) {
        engine() = std::make_unique<SyncUtil>();
        engine()->start();
    }
    return *engine();
}

// Unlike instance(), this creates nothing and gives null while there is no engine.
SyncUtil* SyncUtil::existing() {
    return engine().get();
}

// Does not call start: an installed engine has no timers or subscriptions until its owner starts
// it.
void SyncUtil::install(std::unique_ptr<SyncUtil> e) {
    engine() = std::move(e);
}

void SyncUtil::start() {
    checkAutoSyncTimer();
    ErrorZone::spawn(pullContentVisibility());
    _loginSubscription = eventBus().on<LoginSuccessEvent>(
        [](const LoginSuccessEvent&) { ErrorZone::spawn(pullContentVisibility()); });
    // Drops the connection of an earlier start, so a second call does not make each reconnect pull
    // twice.
    QObject::disconnect(_networkRestored);
    _networkRestored = QObject::connect(&NetworkStateUtil::instance(), &NetworkStateUtil::connectionRestored,
                                        [] { ErrorZone::spawn(pullContentVisibility()); });
    std::weak_ptr<SyncUtil*> self = _self;
    // Keeps the dirty and conflict flags in step with the database even when the code that wrote a
    // row does not report it.
    _localStateTimer = std::make_unique<PeriodicTimer>(kLocalStateCheckMs, [self] {
        if (auto s = self.lock(); s && *s) {
            ErrorZone::spawn((*s)->_checkLocalDataState());
        }
    });
}

// ---- triggers ---------------------------------------------------------------------------

QCoro::Task<void> SyncUtil::doSync(SyncTriggerSource triggerSource) {
    const QString trigger = syncTriggerSourceName(triggerSource);
    // Only a trigger that stands for a wish of the writer may open a dialog; the automatic and
    // login triggers just leave a log line. Confirming opens the login but does not resume this
    // sync.
    if (!Account::instance().isLogin()) {
        if (triggerSource != SyncTriggerSource::automatic && triggerSource != SyncTriggerSource::login) {
            AlertRequest dialog;
            dialog.title = QStringLiteral("单机模式");
            dialog.content = QStringLiteral("您目前尚未登录，无法使用云同步功能，请先登录后再同步");
            dialog.cancelText = QStringLiteral("取消");
            dialog.confirmText = QStringLiteral("登录");
            dialog.onConfirm = [] {
                // The opener is looked up when the button is pressed, and an empty one makes the
                // button do nothing more.
                if (loginDialog()) {
                    ErrorZone::spawn(loginDialog()());
                }
            };
            dialog.dismissible = false;
            AlertUtil::show(dialog);
        } else {
            LogUtil::i(QStringLiteral("忽略未登录状态下的后台云同步 trigger=") + trigger);
        }
        co_return;
    }
    // A request during a running cycle is dropped, not queued. Nothing is awaited between this
    // test and raising the flag below, so two calls on one thread cannot both pass.
    if (_isSyncing) {
        LogUtil::d(QStringLiteral("忽略重复云同步 trigger=") + trigger + QStringLiteral(", activeTrigger=") +
                   syncTriggerSourceName(_activeTrigger));
        co_return;
    }
    _activeTrigger = triggerSource;
    _isSyncing = true;
    LogUtil::i(QStringLiteral("云同步流程开始 trigger=") + trigger + QStringLiteral(", dirty=") +
               boolText(_isExistsDirty) + QStringLiteral(", conflict=") + boolText(_isExistsConflict));
    std::weak_ptr<SyncUtil*> self = _self;
    // Null means that nothing was thrown. The test below asks isNull, not isEmpty, so an exception
    // with an empty text still counts as a failure.
    QString failure;
    // Whatever the cycle throws is held here, because leaving early would keep _isSyncing raised
    // and block every later sync.
    try {
        QCoro::Task<void> cycle = _performSync();
        co_await cycle;
    } catch (const std::exception& e) {
        failure = QString::fromUtf8(e.what());
    } catch (...) {
        failure = QStringLiteral("unknown");
    }
    auto alive = self.lock();
    if (!alive || !*alive) {
        co_return; // the engine was replaced while the cycle ran
    }
    if (!failure.isNull()) {
        LogUtil::e(QStringLiteral("同步过程发生异常: ") + failure);
        // The recorded reply may belong to a request that went well or failed for another reason,
        // so it is reset before the event is classified. With unknown and -1 the text below
        // matches none of the word groups, gets the kind unknown and reaches the writer unchanged.
        _lastHttpFailureKind = HttpFailureKind::unknown;
        _lastHttpStatus = -1;
        _fireEvent(SyncStateUpdateEvent(QStringLiteral("同步发生异常，请稍后重试"), SyncStatus::error));
    }
    LogUtil::i(QStringLiteral("云同步流程结束 trigger=") + trigger + QStringLiteral(", hasError=") +
               boolText(_hasSyncError) + QStringLiteral(", errorKind=") + syncErrorKindName(_lastErrorKind) +
               QStringLiteral(", httpFailureKind=") + failureKindName(_lastHttpFailureKind) +
               QStringLiteral(", status=") + QString::number(_lastHttpStatus) +
               QStringLiteral(", localDataSaved=") + boolText(_localDataSaved));
    // Lowered after the last log line and event, which still name the active trigger.
    _isSyncing = false;
    _activeTrigger = SyncTriggerSource::manual;
}

// ---- the cycle --------------------------------------------------------------------------

QCoro::Task<void> SyncUtil::_performSync() {
    // Clears what the cycle before left behind; otherwise an error fired before the first reply
    // would be classified by an old status, or claim that the local text is saved.
    _progressTotal = 0;
    _lastHttpFailureKind = HttpFailureKind::none;
    _lastHttpStatus = -1;
    _localDataSaved = false;
    {
        // Announces the cycle before its size is known. A second started event follows once the
        // total has been estimated.
        SyncStateUpdateEvent started(QStringLiteral("同步开始"), SyncStatus::started);
        started.syncProgressCurrent = 0;
        started.syncProgressTotal = 0;
        started.syncProgressStage = QStringLiteral("准备同步");
        _fireEvent(started);
    }

    // Comes before everything else so that the push finds the latest text in the database. On
    // failure the event has already been fired inside.
    const bool saved = co_await _flushCurrentEditorData();
    if (!saved) {
        co_return;
    }
    // From here on network and server errors may tell the writer that the local text is saved.
    _localDataSaved = true;

    DeviceUtil& device = DeviceUtil::instance();
    SyncRequest deviceCheck;
    deviceCheck.data = Json{{"deviceName", device.deviceName.toStdString()},
                            {"deviceUuid", device.deviceUuid.toStdString()}};
    // Lets _requestSync repeat this check after a passing network failure whatever its method is.
    deviceCheck.retryTransientNetwork = true;
    const API deviceApi = API::checkDevice();
    const ResponseEntity deviceReply = co_await _requestSync(deviceApi, deviceCheck);
    if (deviceReply.status != 200) {
        _fireEvent(SyncStateUpdateEvent(deviceReply.message, SyncStatus::error));
        co_return;
    }

    const bool bootstrapped = co_await _bootstrapNewSyncFeatures();
    if (!bootstrapped) {
        co_return;
    }

    const API stateApi = API::getSyncState();
    const SyncRequest stateRequest;
    const ResponseEntity state = co_await _requestSync(stateApi, stateRequest);
    // A good status without a whole number counts as a failure too, since there is nothing to
    // compare the cursor with. If the reply has no message and no failure kind, the writer reads
    // "云同步未完成；本地内容已保存，可稍后重试".
    if (state.status != 200 || !state.data.is_number_integer()) {
        _fireEvent(SyncStateUpdateEvent(state.message, SyncStatus::error));
        co_return;
    }
    const qint64 serverUsn = state.data.get<qint64>();

    TBSync syncMapper;
    const qint64 lastSyncUsn = co_await syncMapper.findLastSyncUsn();
    // A cursor of 0 means that no regular pull has completed on this database. If the server
    // stands at 0 as well, the pull below is skipped and the cycle goes straight to the push.
    const bool isFull = lastSyncUsn == 0;

    _progressTotal = co_await _estimateSyncProgressTotal(lastSyncUsn, serverUsn, isFull);
    {
        SyncStateUpdateEvent started(QStringLiteral("同步开始"), SyncStatus::started);
        started.syncProgressCurrent = 0;
        started.syncProgressTotal = _progressTotal;
        started.syncProgressStage = isFull ? QStringLiteral("加载云端数据") : QStringLiteral("云同步中");
        started.isFullPull = isFull;
        _fireEvent(started);
    }

    bool result = true;
    // With the cursor at 40 and the server at 55 the pull starts after 40 and aims at 55; with
    // both at 55 there is nothing to fetch.
    if (lastSyncUsn < serverUsn) {
        LogUtil::d(QStringLiteral("下载数据 lastSyncUsn=%1, serverSyncUsn=%2, isFullPull=%3")
                       .arg(lastSyncUsn)
                       .arg(serverUsn)
                       .arg(boolText(isFull)));
        result = co_await _doPull(lastSyncUsn, isFull, serverUsn);
    }
    if (result) {
        LogUtil::d(QStringLiteral("上传数据"));
        // Shared by all cycles, so it starts again from 0 here; a value left from an earlier push
        // could set off a needless second pull.
        syncpush::acknowledgedUsnCeiling() = 0;
        result = co_await _doPush();
    }
    if (result) {
        result = co_await _pullAfterOverlappingPush();
    }

    // The visibility sync runs after a failed pull or push too, pushing only after a good push;
    // its failure does not fail the cycle, it only qualifies the finish message.
    QCoro::Task<bool> visibility = ContentVisibilitySync::run(result);
    const bool visibilitySynced = co_await visibility;

    // Asked after the visibility sync because unsynced visibility rows count as dirty too. It also
    // runs after a failed cycle, where rows may remain.
    const bool dirty = co_await checkExistsDirtyData();
    setIsExistsDirty(dirty);

    // A failed pull or push fires no finished event, since that would clear the error state
    // _fireEvent keeps.
    if (result) {
        const QString message = visibilitySynced
                                    ? QStringLiteral("同步结束")
                                    : QStringLiteral("正文同步完成，") + ContentVisibilitySync::error();
        SyncStateUpdateEvent finished(message, SyncStatus::finished);
        // Set to the total, so the progress ends full even where the estimate was not met exactly.
        finished.syncProgressCurrent = _progressTotal;
        finished.syncProgressTotal = _progressTotal;
        _fireEvent(finished);
    }
}

QCoro::Task<bool> SyncUtil::_pullAfterOverlappingPush() {
    // The server may store a push based on an older usn, over another computer's push of the
    // same row that this one never saw; the usns its answers skipped are pulled at once, so
    // the cycle ends with what the server holds.
    TBSync syncMapper;
    // Read again after the push, not taken from the start of the cycle, because the pull may have
    // moved it.
    const qint64 cursor = co_await syncMapper.findLastSyncUsn();
    const qint64 ceiling = syncpush::acknowledgedUsnCeiling();
    // With the cursor at 120 a ceiling of 120 needs nothing more, while 125 pulls once more from
    // 120 up to 125.
    if (ceiling <= cursor) {
        co_return true;
    }
    LogUtil::d(QStringLiteral("上传期间有其他设备的更新，再次下载 lastSyncUsn=%1, pushedUsn=%2")
                   .arg(cursor)
                   .arg(ceiling));
    // Every row up to the highest acknowledged usn is pulled or replaced by a newer one, so
    // the cursor may take that usn.
    const bool pulled = co_await _doPull(cursor, false, ceiling);
    co_return pulled;
}

// Returns a reference so that the user interface can put its login opener here; it is empty until
// then, so callers test it before calling.
std::function<QCoro::Task<void>()>& SyncUtil::loginDialog() {
    static std::function<QCoro::Task<void>()> open;
    return open;
}

// A slot like loginDialog, for saving the writing statistics; an empty one is skipped.
std::function<QCoro::Task<void>()>& SyncUtil::statisticSaver() {
    static std::function<QCoro::Task<void>()> save;
    return save;
}

QCoro::Task<void> SyncUtil::_flushEditorNow() {
    // Lets an exception through to its caller: _flushCurrentEditorData turns it into an error
    // event, the conflict resolution into a failed status.
    QCoro::Task<void> flush = PendingSaveUtil::flushAll();
    co_await flush;
    if (statisticSaver()) {
        QCoro::Task<void> statistic = statisticSaver()();
        co_await statistic;
    }
}

QCoro::Task<bool> SyncUtil::_flushCurrentEditorData() {
    try {
        QCoro::Task<void> flush = _flushEditorNow();
        co_await flush;
    } catch (const std::exception& e) {
        LogUtil::e(QStringLiteral("云同步前保存本地数据失败: ") + QString::fromUtf8(e.what()));
        // _localDataSaved is still false here. As no request has gone out in this cycle, the words
        // decide: "本地" makes this localData, which keeps the text as it is, offers no retry and
        // asks for attention.
        _fireEvent(SyncStateUpdateEvent(QStringLiteral("本地数据保存失败，请稍后重试"), SyncStatus::error));
        co_return false;
    }
    co_return true;
}

QCoro::Task<bool> SyncUtil::_bootstrapNewSyncFeatures() {
    // Each feature's kinds are pulled in full once per database, in this order, before the
    // regular pull; a feature is marked only after all its pulls succeeded. Each kind keeps
    // its cursor as its pages are stored: a retry after a cut, and the chain of a first sync,
    // go on after the rows this computer already holds.
    using Member = QCoro::Task<bool> (SyncUtil::*)(qint64, bool);
    struct Feature {
        const char* key;
        std::vector<Member> pulls;
    };
    static const std::vector<Feature> featureList = {
        {"memo", {&SyncUtil::_pullMemoGroup, &SyncUtil::_pullMemoNote, &SyncUtil::_pullMemoAsset}},
        {"codeWordPlan", {&SyncUtil::_pullCodeWordPlan}},
        {"character",
         {&SyncUtil::_pullCharacterGroup, &SyncUtil::_pullCharacter, &SyncUtil::_pullCharacterRelation}},
        {"foreshadow", {&SyncUtil::_pullForeshadow}},
        {"mindMap", {&SyncUtil::_pullMindMap}}};
    // The pulls wait on the network, long enough for the engine to be replaced between two of
    // them.
    std::weak_ptr<SyncUtil*> self = _self;
    const _MemberCursorScope cursors(*this);
    TBFeatureSyncState features;
    for (const Feature& entry : featureList) {
        const std::string feature = entry.key;
        const bool initialized = co_await features.isInitialized(feature);
        if (initialized) {
            continue;
        }
        for (Member pull : entry.pulls) {
            const qint64 fromStart = 0;
            const bool pulled = co_await (this->*pull)(fromStart, true);
            auto s = self.lock();
            // Leaves the feature unmarked, so the next cycle goes through all its pulls again. If
            // the second character pull fails, memo and codeWordPlan stay marked, character starts
            // over with its groups, and foreshadow and mindMap wait for that cycle.
            if (!pulled || !s || !*s) {
                co_return false;
            }
        }
        co_await features.markInitialized(feature);
    }
    co_return true;
}

QCoro::Task<int> SyncUtil::_estimateSyncProgressTotal(qint64 afterUsn, qint64 serverUsn, bool isFull) {
    int pullPart = 0;
    // The server is asked for its share only if there is something to pull.
    if (afterUsn < serverUsn) {
        // The total serves the progress display alone, so a failed or unreadable summary leaves
        // the pull share at 0 and the cycle goes on. A pullTotal of 12 with 3 unsynced rows gives
        // 15.
        try {
            SyncRequest summary;
            summary.queryParameters = Json{{"afterUsn", afterUsn}, {"isFull", isFull}};
            const API summaryApi = API::getSyncSummary();
            const ResponseEntity reply = co_await _requestSync(summaryApi, summary);
            if (reply.status == 200 && reply.data.is_object()) {
                pullPart = _parseProgressInt(reply.data.value("pullTotal", Json()));
            }
        } catch (const std::exception& e) {
            LogUtil::w(QStringLiteral("获取同步概览失败: ") + QString::fromUtf8(e.what()));
        }
    }
    const int pushPart = co_await _getLocalPushTotal();
    co_return pullPart + pushPart;
}

QCoro::Task<int> SyncUtil::_getLocalPushTotal() {
    const TBBase base;
    const std::string sql = kPushTotalSql;
    const TBBase::SqlRows rows = co_await base.rawQuery(sql);
    co_return static_cast<int>(TBBase::firstInt(rows));
}

int SyncUtil::_parseProgressInt(const Json& value) {
    // Takes the number in whatever form it comes: 12, 12.9 and "12" all give 12, while "12.5",
    // true, null and a missing field give 0.
    if (value.is_number_integer()) {
        return static_cast<int>(value.get<qint64>());
    }
    if (value.is_number()) {
        return static_cast<int>(std::trunc(value.get<double>()));
    }
    const QString text = value.is_null()     ? QString()
                         : value.is_string() ? QString::fromStdString(value.get<std::string>())
                                             : QString::fromStdString(value.dump());
    bool ok = false;
    const int n = text.toInt(&ok, 10);
    return ok ? n : 0;
}

// ---- requests and events ----------------------------------------------------------------

QCoro::Task<ResponseEntity> SyncUtil::_requestSync(API api, SyncRequest request) {
    // A GET changes nothing on the server and may be repeated; any other method is repeated only
    // if the request asks for it.
    const bool mayRetry =
        request.retryTransientNetwork || api.method.compare("get", Qt::CaseInsensitive) == 0;
    std::weak_ptr<SyncUtil*> self = _self;
    for (int attempt = 1;; ++attempt) {
        HttpRequestArgs args;
        args.data = request.data;
        args.queryParameters = request.queryParameters;
        if (api.method.compare("get", Qt::CaseInsensitive) != 0) {
            // A push the server may have stored goes out once; only the rules here retry.
            HttpOptions once;
            once.sendOnce = true;
            args.options = once;
        }
        ResponseEntity reply = co_await Http::request(api, std::move(args));
        auto alive = self.lock();
        // The engine has gone, so the reply is handed back without recording it in members that no
        // longer exist.
        if (!alive || !*alive) {
            co_return reply;
        }
        // _fireEvent classifies an error by these two fields, so a caller has to fire its error
        // before it sends another request.
        _lastHttpFailureKind = reply.failureKind;
        _lastHttpStatus = reply.status;
        // Success ends here too, as its kind is not a transient one. A transient failure is handed
        // back once maxAttempts is reached.
        if (!mayRetry || reply.failureKind == HttpFailureKind::noNetwork || !isTransient(reply.failureKind) ||
            attempt >= maxAttempts) {
            co_return reply;
        }
        // The second attempt follows after 350 ms, each later one after 1000 ms.
        const qint64 waitMs = attempt == 1 ? 350 : 1000;
        LogUtil::w(
            QStringLiteral("云同步请求准备重试 trigger=") + syncTriggerSourceName(_activeTrigger) +
            QStringLiteral(", url=") + api.url + QStringLiteral(", method=") + api.method +
            QStringLiteral(", nextAttempt=%1/%2, delayMs=%3").arg(attempt + 1).arg(maxAttempts).arg(waitMs) +
            QStringLiteral(", failureKind=") + failureKindName(reply.failureKind) +
            QStringLiteral(", status=") + QString::number(reply.status) + QStringLiteral(", message=") +
            reply.message);
        // The engine may go during this wait, so up to the next test of self the loop works with
        // its own arguments and locals.
        co_await Clock::delay(waitMs);
    }
}

void SyncUtil::_fireEvent(const SyncStateUpdateEvent& event) {
    // Built anew with the fields copied one by one: a field added to the event has to be copied
    // here or it is lost. The error kind, retry and interaction fields are not taken from the
    // caller but worked out below.
    SyncStateUpdateEvent out(event.message, event.status);
    out.syncDataDirection = event.syncDataDirection;
    out.syncDataCategory = event.syncDataCategory;
    out.syncDataIdList = event.syncDataIdList;
    out.syncProgressCurrent = event.syncProgressCurrent;
    out.syncProgressTotal = event.syncProgressTotal;
    out.syncProgressStage = event.syncProgressStage;
    out.isFullPull = event.isFullPull;
    // Both ends of a cycle clear the error. A status other than these and error passes through and
    // leaves the stored error as it is.
    if (event.status == SyncStatus::started || event.status == SyncStatus::finished) {
        _hasSyncError = false;
        _lastErrorKind = SyncErrorKind::none;
        _lastErrorMessage.clear();
        _lastErrorCanRetry = false;
    } else if (event.status == SyncStatus::error) {
        // The kind comes from the original message, before userMessage rewrites it; the log line
        // below keeps both texts.
        const SyncErrorKind kind =
            SyncFeedbackPolicy::classify(_lastHttpFailureKind, _lastHttpStatus, event.message);
        out.message =
            SyncFeedbackPolicy::userMessage(kind, _lastHttpFailureKind, _localDataSaved, event.message);
        out.errorKind = kind;
        out.canRetry = SyncFeedbackPolicy::canRetry(kind);
        out.requiresInteraction = SyncFeedbackPolicy::requiresInteraction(kind);
        // Kept after the event has passed, so that flags() can show the error to a view opened
        // later.
        _hasSyncError = true;
        _lastErrorKind = kind;
        _lastErrorMessage = out.message;
        _lastErrorCanRetry = out.canRetry;
        LogUtil::w(QStringLiteral("云同步失败 trigger=") + syncTriggerSourceName(_activeTrigger) +
                   QStringLiteral(", errorKind=") + syncErrorKindName(kind) +
                   QStringLiteral(", httpFailureKind=") + failureKindName(_lastHttpFailureKind) +
                   QStringLiteral(", status=") + QString::number(_lastHttpStatus) +
                   QStringLiteral(", localDataSaved=") + boolText(_localDataSaved) +
                   QStringLiteral(", originalMessage=") + event.message + QStringLiteral(", userMessage=") +
                   out.message);
    }
    eventBus().fire(std::move(out));
}

// ---- flags, timers and checks -----------------------------------------------------------

void SyncUtil::setAutoSyncDuration(int minutes) {
    // Does not touch the running timer: a new period takes hold with the next checkAutoSyncTimer.
    // A value of 0 silences the old timer at once, because each tick tests it.
    _autoSyncDuration = minutes;
    if (HiveUtil::isInitialized()) {
        ErrorZone::spawn(HiveUtil().setInt(kAutoSyncDurationKey, minutes));
    }
}

void SyncUtil::checkAutoSyncTimer() {
    // Destroying the old timer cancels its pending shot, so two periods do not run side by side. A
    // duration below 1 leaves automatic sync off.
    _autoSyncTimer.reset();
    if (_autoSyncDuration < 1) {
        return;
    }
    std::weak_ptr<SyncUtil*> self = _self;
    // 5 minutes become 300000 ms. The widening comes before the multiplication, as an int would
    // overflow from 35792 minutes on.
    _autoSyncTimer = std::make_unique<PeriodicTimer>(qint64(_autoSyncDuration) * 60'000, [self] {
        auto s = self.lock();
        // The login is tested at each tick, so the timer may run on while the user is signed out
        // and simply starts nothing.
        if (s && *s && Account::instance().isLogin() && (*s)->_autoSyncDuration > 0) {
            ErrorZone::spawn((*s)->doSync(SyncTriggerSource::automatic));
        }
    });
}

bool SyncUtil::isAutoSyncTimerActive() const {
    return _autoSyncTimer && _autoSyncTimer->isActive();
}

void SyncUtil::setIsExistsDirty(bool value) {
    // The state check sets this every second, so listeners are told only of a change. The event is
    // built without a value, which is why the flag is stored before it is fired.
    if (_isExistsDirty == value) {
        return;
    }
    _isExistsDirty = value;
    eventBus().fire(DirtyDataUpdateEvent());
}

void SyncUtil::setIsExistsConflict(bool value) {
    if (_isExistsConflict == value) {
        return;
    }
    _isExistsConflict = value;
    eventBus().fire(ConflictDataUpdateEvent());
}

SyncUtil::Flags SyncUtil::flags() {
    Flags f;
    // Reads the slot without creating an engine, so asking for the flags does not start timers or
    // a sync; without one the defaults are returned.
    if (const SyncUtil* e = engine().get()) {
        f.isSyncing = e->isSyncing();
        f.isExistsConflict = e->isExistsConflict();
        f.isExistsDirty = e->isExistsDirty();
        f.hasSyncError = e->hasSyncError();
        f.syncProgressTotal = e->syncProgressTotal();
        if (f.hasSyncError) {
            f.syncErrorMessage = e->_lastErrorMessage;
            f.syncErrorCanRetry = e->_lastErrorCanRetry;
        }
    }
    return f;
}

bool SyncUtil::hasSyncError() const {
    // An error from before a sign-out is hidden while nobody is signed in, though it stays stored.
    return Account::instance().isLogin() && _hasSyncError;
}

QCoro::Task<bool> SyncUtil::checkExistsDirtyData() {
    const TBBase base;
    const std::string sql = kAnyDirtySql;
    const TBBase::SqlRows rows = co_await base.rawQuery(sql);
    // One unsynced row settles the answer, so the visibility table is asked only if the other
    // tables are clean.
    if (TBBase::firstInt(rows) > 0) {
        co_return true;
    }
    const TBContentVisibility visibilityMapper;
    const bool visibility = co_await visibilityMapper.hasDirty();
    co_return visibility;
}

QCoro::Task<bool> SyncUtil::refreshExistsDirtyData() {
    // Unsynced rows may well exist while signed out, but they cannot go up then, so the flag is
    // lowered without a query.
    if (!Account::instance().isLogin()) {
        setIsExistsDirty(false);
        co_return false;
    }
    std::weak_ptr<SyncUtil*> self = _self;
    const bool dirty = co_await checkExistsDirtyData();
    // The answer is still returned if the engine was replaced meanwhile; only its flag is left
    // alone.
    if (auto s = self.lock(); s && *s) {
        setIsExistsDirty(dirty);
    }
    co_return dirty;
}

QCoro::Task<bool> SyncUtil::checkExistsConflictData() {
    const TBBase base;
    const std::string sql = "SELECT COUNT(*) FROM book_chapter WHERE conflict=1";
    const TBBase::SqlRows rows = co_await base.rawQuery(sql);
    co_return TBBase::firstInt(rows) > 0;
}

bool SyncUtil::_isCurrentLoginUser(qint64 userId) const {
    // Callers note the id before they wait and compare it afterwards, which catches a sign-out as
    // well as a change to another user.
    const auto current = currentUserId();
    return Account::instance().isLogin() && current && *current == userId;
}

QCoro::Task<void> SyncUtil::_checkLocalDataState() {
    // Ticks come every second and a slow query can last longer, so a check that finds another one
    // running gives way.
    if (_isCheckingLocalState) {
        co_return;
    }
    _isCheckingLocalState = true;
    std::weak_ptr<SyncUtil*> self = _self;
    auto alive = [self] {
        auto s = self.lock();
        return s && *s;
    };
    try {
        const auto userId = currentUserId();
        if (!userId || !_isCurrentLoginUser(*userId)) {
            setIsExistsDirty(false);
            setIsExistsConflict(false);
        } else {
            const bool dirty = co_await checkExistsDirtyData();
            // The user is compared after each query. Both flags are set together at the end, so an
            // answer found for one user is not shown to the next.
            if (alive() && _isCurrentLoginUser(*userId)) {
                const bool conflict = co_await checkExistsConflictData();
                if (alive() && _isCurrentLoginUser(*userId)) {
                    setIsExistsDirty(dirty);
                    setIsExistsConflict(conflict);
                }
            }
        }
    } catch (const std::exception& e) {
        if (alive()) {
            LogUtil::e(QStringLiteral("检查本地同步状态失败: ") + QString::fromUtf8(e.what()));
        }
    }
    if (alive()) {
        // On a replaced engine the member is gone and there is nothing left to lower.
        _isCheckingLocalState = false;
    }
}

QCoro::Task<bool> SyncUtil::checkServerData() {
    const auto userId = currentUserId();
    if (!userId || !_isCurrentLoginUser(*userId)) {
        co_return false;
    }
    std::weak_ptr<SyncUtil*> self = _self;
    const API stateApi = API::getSyncState();
    HttpRequestArgs args;
    // Goes past _requestSync on purpose of effect: there is no retry, and the failure kind and
    // status a running cycle has recorded stay untouched.
    const ResponseEntity reply = co_await Http::request(stateApi, std::move(args));
    auto s = self.lock();
    // False means "nothing newer known": it also covers a failed request, an answer that is not a
    // whole number, and a user who changed during the wait.
    if (!s || !*s || reply.status != 200 || !reply.data.is_number_integer() ||
        !_isCurrentLoginUser(*userId)) {
        co_return false;
    }
    TBSync syncMapper;
    const qint64 lastSyncUsn = co_await syncMapper.findLastSyncUsn();
    // Reading the cursor waited again, so the engine and the user are tested a second time before
    // the two numbers are compared.
    s = self.lock();
    if (!s || !*s || !_isCurrentLoginUser(*userId)) {
        co_return false;
    }
    // A cursor of 40 against a server at 55 gives true; equal numbers give false.
    co_return lastSyncUsn < reply.data.get<qint64>();
}
