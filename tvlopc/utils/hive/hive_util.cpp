#include "utils/hive/hive_util.h"

#include "utils/hive/hive_frame_codec.h"
#include "utils/hive/hive_store_file.h"

#include "platform/clock/clock.h"

#include <QCoreApplication>
#include <QDebug>
#include <QMutex>
#include <QStandardPaths>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>
#include <atomic>
#include <coroutine>
#include <deque>
#include <memory>
#include <qcoro/qcorofuture.h>
#include <utility>
#include <vector>

namespace {

// A rewrite pays off once this many frames are dead and they are a noticeable share of the
// live keys.
constexpr qint64 rewriteMinSuperseded = 60;
constexpr double rewriteMinShare = 0.15;

// The end of one write: set on the UI thread from the event the worker posts for its batch.
struct WriteEnd {
    bool done = false;
    QString error;
    std::coroutine_handle<> waiter;

    struct Awaiter {
        std::shared_ptr<WriteEnd> end;
        bool await_ready() const noexcept { return end->done; }
        void await_suspend(std::coroutine_handle<> h) { end->waiter = h; }
        void await_resume() const noexcept {}
    };
};

// The file side of the store, used from the worker thread only (and by close once the worker
// is idle). Writes queue up here in issue order. One drain job at a time waits in the pool: it
// writes every frame queued by the time it runs with one sync (a group commit), and hands the
// ends of that batch to the UI thread in one event. A batch of deferred writes alone is written
// without a sync.
class Persister {
public:
    Persister(QString folder, QString name) : _file(std::move(folder), std::move(name)) {}

    HiveOpenResult open() { return _file.open(); }

    // Queues a job; true when the caller has to start a drain job (none is waiting to run).
    bool enqueue(QByteArray bytes, bool rewrite, bool synced, std::shared_ptr<WriteEnd> end) {
        QMutexLocker lock(&_mutex);
        _pending.push_back({rewrite, synced, std::move(bytes), std::move(end)});
        return !std::exchange(_drainQueued, true);
    }

    // Writes everything queued, in order.
    void drain() {
        std::deque<Job> jobs;
        {
            QMutexLocker lock(&_mutex);
            jobs.swap(_pending);
            _drainQueued = false;
        }
        std::vector<std::pair<std::shared_ptr<WriteEnd>, QString>> ends;
        ends.reserve(jobs.size());
        QByteArray batch;
        qsizetype batchStart = 0; // the first job of the batch
        bool batchSynced = false;
        auto flush = [&](qsizetype upTo) {
            if (batchStart == upTo)
                return;
            const QString error = _file.append(batch, batchSynced);
            if (error.isEmpty()) {
                ++_appends;
                _syncs += batchSynced ? 1 : 0;
            }
            for (qsizetype i = batchStart; i < upTo; ++i) {
                if (jobs[i].end)
                    ends.emplace_back(std::move(jobs[i].end), error);
            }
            batch.clear();
            batchStart = upTo;
            batchSynced = false;
        };
        for (qsizetype i = 0; i < qsizetype(jobs.size()); ++i) {
            Job& job = jobs[i];
            if (!job.rewrite) {
                batch.append(job.bytes);
                batchSynced = batchSynced || job.synced;
                continue;
            }
            flush(i);
            // A failed rewrite loses nothing: the data file stays and appends go on there.
            const QString error = _file.rewrite(job.bytes);
            if (!error.isEmpty()) {
                qWarning().noquote() << QStringLiteral("设置存储：重写数据文件失败：%1").arg(error);
            }
            if (job.end)
                ends.emplace_back(std::move(job.end), QString());
            batchStart = i + 1;
        }
        flush(qsizetype(jobs.size()));
        _unsynced = _file.hasUnsyncedFrames();
        QCoreApplication* app = QCoreApplication::instance();
        if (ends.empty() || !app) {
            return;
        }
        QMetaObject::invokeMethod(
            app,
            [ends = std::move(ends)]() mutable {
                for (auto& [end, error] : ends) {
                    end->done = true;
                    end->error = std::move(error);
                }
                // Marked first: a resumed writer may look at a later write of the batch.
                for (auto& [end, error] : ends) {
                    if (std::coroutine_handle<> h = std::exchange(end->waiter, {}))
                        h.resume();
                }
            },
            Qt::QueuedConnection);
    }

    // Syncs deferred writes that no synced write has covered since.
    void syncDeferred() {
        if (!_file.hasUnsyncedFrames()) {
            return;
        }
        const QString error = _file.syncAppended();
        if (error.isEmpty()) {
            ++_syncs;
        } else {
            qWarning().noquote() << QStringLiteral("设置存储：同步数据文件失败：%1").arg(error);
        }
        _unsynced = _file.hasUnsyncedFrames();
    }

    HiveDiskStats stats() const { return {_appends.load(), _syncs.load(), _unsynced.load()}; }

    void close() {
        QMutexLocker lock(&_mutex);
        _file.close();
    }

private:
    struct Job {
        bool rewrite;
        bool synced;
        QByteArray bytes;
        std::shared_ptr<WriteEnd> end; // none when nobody waits
    };
    HiveStoreFile _file;
    std::atomic<qint64> _appends = 0;
    std::atomic<qint64> _syncs = 0;
    std::atomic<bool> _unsynced = false;
    QMutex _mutex;
    std::deque<Job> _pending;
    bool _drainQueued = false;
};

struct Store {
    QHash<QString, HiveValue> values;
    QHash<quint32, HiveValue> intKeyValues;
    QList<QByteArray> unknownFrames; // kept as read: a newer version may still need them
    qint64 superseded = 0;
    std::shared_ptr<Persister> persister;
    // One thread: jobs run one at a time, in the order they were started.
    QThreadPool pool;
    // Syncs deferred writes; armed by the first of them after it last ran, so that none waits
    // longer than deferredSyncMs. Destroyed before the pool.
    std::unique_ptr<ClockTimer> deferredSync;

    Store() { pool.setMaxThreadCount(1); }
    ~Store() { pool.waitForDone(); }
};

std::unique_ptr<Store> g_store;
bool g_opening = false;

Store& requireStore() {
    Q_ASSERT_X(g_store, "HiveUtil", "settings store used before HiveUtil::init completed");
    if (!g_store) {
        throw std::logic_error("设置存储尚未初始化");
    }
    return *g_store;
}

QCoro::Task<void> awaitWrite(std::shared_ptr<WriteEnd> end) {
    WriteEnd::Awaiter written{end};
    co_await written;
    if (!end->error.isEmpty()) {
        throw HiveWriteError(end->error.toStdString());
    }
}

// Queues a write and, unless a drain job already waits to run, starts one.
std::shared_ptr<WriteEnd> enqueueWrite(Store& s, QByteArray bytes, bool rewrite, bool synced, bool awaited) {
    std::shared_ptr<WriteEnd> end = awaited ? std::make_shared<WriteEnd>() : nullptr;
    const std::shared_ptr<Persister> p = s.persister;
    if (p->enqueue(std::move(bytes), rewrite, synced, end)) {
        s.pool.start([p] { p->drain(); });
    }
    return end;
}

QCoro::Task<void> completed() {
    co_return;
}

// Every live entry as one frame each, after the frames this version cannot read (so that a
// later write of the same key still wins): the content of a rewrite.
QByteArray snapshot(const Store& s) {
    QByteArray out;
    for (const QByteArray& frame : s.unknownFrames) {
        out.append(frame);
    }
    for (auto it = s.intKeyValues.cbegin(); it != s.intKeyValues.cend(); ++it) {
        out.append(HiveFrameCodec::encodeFrame(HiveKey(it.key()), &it.value()));
    }
    for (auto it = s.values.cbegin(); it != s.values.cend(); ++it) {
        out.append(HiveFrameCodec::encodeFrame(HiveKey(it.key()), &it.value()));
    }
    return out;
}

QCoro::Task<void> persist(Store& s, QByteArray frame, HiveDurability durability = HiveDurability::synced) {
    const bool synced = durability == HiveDurability::synced;
    std::shared_ptr<WriteEnd> end = enqueueWrite(s, std::move(frame), false, synced, true);
    if (!synced && !(s.deferredSync && s.deferredSync->isActive())) {
        const std::shared_ptr<Persister> p = s.persister;
        QThreadPool* pool = &s.pool;
        // The sync job queues behind the write just started.
        s.deferredSync = Clock::instance().singleShot(HiveUtil::deferredSyncMs,
                                                      [p, pool] { pool->start([p] { p->syncDeferred(); }); });
    }

    const qint64 live = s.values.size() + s.intKeyValues.size();
    if (s.superseded > rewriteMinSuperseded && s.superseded > rewriteMinShare * live) {
        s.superseded = 0;
        enqueueWrite(s, snapshot(s), true, true, false);
    }
    return awaitWrite(std::move(end));
}

template <typename T, typename Get> T typed(const QString& key, T absent, Get get) {
    const Store& s = requireStore();
    const auto it = s.values.constFind(key);
    if (it == s.values.cend() || it->isNone()) {
        return absent;
    }
    try {
        return get(*it);
    } catch (const HiveTypeError& e) {
        throw HiveTypeError(
            QStringLiteral("设置项“%1”：%2").arg(key, QString::fromUtf8(e.what())).toStdString());
    }
}

} // namespace

QCoro::Task<void> HiveUtil::init() {
    if (g_store) {
        co_return;
    }
    Q_ASSERT_X(!g_opening, "HiveUtil::init", "init called again while the store is opening");
    if (g_opening) {
        throw HiveOpenError("设置存储正在打开，请稍候");
    }
    const QString base = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    if (base.isEmpty()) {
        throw HiveOpenError("找不到应用数据文件夹，无法打开设置存储");
    }
    auto store = std::make_unique<Store>();
    store->persister =
        std::make_shared<Persister>(base + QStringLiteral("/hive"), QStringLiteral("settings"));
    const std::shared_ptr<Persister> p = store->persister;
    g_opening = true;
    // Named, not a temporary inside co_await: g++ 12 may destroy such temporaries twice.
    QFuture<HiveOpenResult> opening = QtConcurrent::run(&store->pool, [p] { return p->open(); });
    HiveOpenResult r = co_await opening;
    g_opening = false;
    if (!r.error.isEmpty()) {
        throw HiveOpenError(r.error.toStdString());
    }
    store->values = std::move(r.values);
    store->intKeyValues = std::move(r.intKeyValues);
    store->unknownFrames = std::move(r.unknownFrames);
    store->superseded = r.superseded;
    const qsizetype count = store->values.size();
    g_store = std::move(store);
    qDebug().noquote() << QStringLiteral("设置存储已初始化（%1 项）").arg(count);
}

bool HiveUtil::isInitialized() {
    return g_store != nullptr;
}

void HiveUtil::closeForTesting() {
    if (!g_store) {
        return;
    }
    g_store->deferredSync.reset();
    g_store->pool.waitForDone();
    g_store->persister->close(); // syncs deferred writes
    g_store.reset();
}

HiveDiskStats HiveUtil::diskStats() {
    return g_store ? g_store->persister->stats() : HiveDiskStats{};
}

QString HiveUtil::getString(const QString& key) const {
    return typed<QString>(key, QString(), [](const HiveValue& v) { return v.toText(); });
}

bool HiveUtil::getBool(const QString& key, bool defaultValue) const {
    return typed<bool>(key, defaultValue, [](const HiveValue& v) { return v.toBool(); });
}

qint64 HiveUtil::getInt(const QString& key) const {
    return typed<qint64>(key, 0, [](const HiveValue& v) { return v.toInt(); });
}

double HiveUtil::getDouble(const QString& key) const {
    return typed<double>(key, 0.0, [](const HiveValue& v) { return v.toDouble(); });
}

QStringList HiveUtil::getStringList(const QString& key) const {
    return typed<QStringList>(key, QStringList(), [](const HiveValue& v) { return v.toTextList(); });
}

QList<qint64> HiveUtil::getIntList(const QString& key) const {
    return typed<QList<qint64>>(key, QList<qint64>(), [](const HiveValue& v) { return v.toIntList(); });
}

bool HiveUtil::containsKey(const QString& key) const {
    return requireStore().values.contains(key);
}

HiveValue HiveUtil::get(const QString& key) const {
    return requireStore().values.value(key);
}

QCoro::Task<void> HiveUtil::setBool(const QString& key, HiveValue value, HiveDurability durability) const {
    Store& s = requireStore();
    QByteArray frame = HiveFrameCodec::encodeFrame(HiveKey(key), &value); // throws before any change
    // Memory holds what the frame reads back as (integers through a double, text through UTF-8).
    HiveFrameCodec::ReadResult back = HiveFrameCodec::readFrame(frame, 0);
    if (back.status == HiveFrameCodec::ReadStatus::ok && back.frame.value) {
        value = std::move(*back.frame.value);
    }
    const auto it = s.values.find(key);
    if (it != s.values.end()) {
        ++s.superseded;
        *it = std::move(value);
    } else {
        s.values.insert(key, std::move(value));
    }
    return persist(s, std::move(frame), durability);
}

QCoro::Task<void> HiveUtil::setInt(const QString& key, qint64 value) const {
    return setBool(key, HiveValue(value));
}

QCoro::Task<void> HiveUtil::setDouble(const QString& key, double value) const {
    return setBool(key, HiveValue(value));
}

QCoro::Task<void> HiveUtil::remove(const QString& key) const {
    Store& s = requireStore();
    if (!s.values.contains(key)) {
        return completed(); // nothing on disk carries it
    }
    QByteArray frame = HiveFrameCodec::encodeFrame(HiveKey(key), nullptr);
    s.values.remove(key);
    s.superseded += 2; // the entry's frame and the deletion frame
    return persist(s, std::move(frame));
}

QCoro::Task<void> HiveUtil::compact() const {
    Store& s = requireStore();
    s.superseded = 0;
    return awaitWrite(enqueueWrite(s, snapshot(s), true, true, true));
}
