#include "utils/hive/hive_util.h"

#include "utils/hive/hive_frame_codec.h"
#include "utils/hive/hive_store_file.h"

#include <QDebug>
#include <QMutex>
#include <QStandardPaths>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>
#include <deque>
#include <memory>
#include <qcoro/qcorofuture.h>

namespace {

// A rewrite pays off once this many frames are dead and they are a noticeable share of the
// live keys.
constexpr qint64 rewriteMinSuperseded = 60;
constexpr double rewriteMinShare = 0.15;

// The file side of the store, used from the worker thread only (and by close once the worker
// is idle). Writes queue up here in issue order; whichever worker job runs first writes every
// queued frame with one sync (a group commit), and later jobs find their result recorded.
class Persister {
public:
    Persister(QString folder, QString name) : _file(std::move(folder), std::move(name)) {}

    HiveOpenResult open() { return _file.open(); }

    quint64 enqueue(QByteArray bytes, bool rewrite) {
        QMutexLocker lock(&_mutex);
        const quint64 seq = ++_issued;
        _pending.push_back({seq, rewrite, std::move(bytes)});
        return seq;
    }

    // Persists every queued job up to at least seq; the error text of seq, or empty.
    QString persistThrough(quint64 seq) {
        std::deque<Job> jobs;
        {
            QMutexLocker lock(&_mutex);
            if (seq <= _done) {
                return _failures.take(seq);
            }
            jobs.swap(_pending);
        }
        QHash<quint64, QString> failures;
        QByteArray batch;
        QList<quint64> batchSeqs;
        auto flush = [&] {
            if (batchSeqs.isEmpty())
                return;
            const QString error = _file.append(batch);
            if (!error.isEmpty()) {
                for (quint64 s : batchSeqs)
                    failures.insert(s, error);
            }
            batch.clear();
            batchSeqs.clear();
        };
        for (Job& job : jobs) {
            if (!job.rewrite) {
                batch.append(job.bytes);
                batchSeqs.append(job.seq);
                continue;
            }
            flush();
            // A failed rewrite loses nothing: the data file stays and appends go on there.
            const QString error = _file.rewrite(job.bytes);
            if (!error.isEmpty()) {
                qWarning().noquote() << QStringLiteral("设置存储：重写数据文件失败：%1").arg(error);
            }
        }
        flush();
        QMutexLocker lock(&_mutex);
        if (!jobs.empty()) {
            _done = jobs.back().seq;
        }
        _failures.insert(failures);
        return _failures.take(seq);
    }

    void close() {
        QMutexLocker lock(&_mutex);
        _file.close();
    }

private:
    struct Job {
        quint64 seq;
        bool rewrite;
        QByteArray bytes;
    };
    HiveStoreFile _file;
    QMutex _mutex;
    std::deque<Job> _pending;
    quint64 _issued = 0;
    quint64 _done = 0;
    QHash<quint64, QString> _failures;
};

struct Store {
    QHash<QString, HiveValue> values;
    QHash<quint32, HiveValue> intKeyValues;
    QList<QByteArray> unknownFrames; // kept as read: a newer version may still need them
    qint64 superseded = 0;
    std::shared_ptr<Persister> persister;
    // One thread: jobs run one at a time, in the order they were started.
    QThreadPool pool;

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

QCoro::Task<void> awaitWrite(QFuture<QString> future) {
    const QString error = co_await future;
    if (!error.isEmpty()) {
        throw HiveWriteError(error.toStdString());
    }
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

QCoro::Task<void> persist(Store& s, QByteArray frame) {
    const std::shared_ptr<Persister> p = s.persister;
    const quint64 seq = p->enqueue(std::move(frame), false);
    QFuture<QString> future = QtConcurrent::run(&s.pool, [p, seq] { return p->persistThrough(seq); });

    const qint64 live = s.values.size() + s.intKeyValues.size();
    if (s.superseded > rewriteMinSuperseded && s.superseded > rewriteMinShare * live) {
        s.superseded = 0;
        const quint64 rewriteSeq = p->enqueue(snapshot(s), true);
        QThreadPool* pool = &s.pool;
        pool->start([p, rewriteSeq] { p->persistThrough(rewriteSeq); });
    }
    return awaitWrite(std::move(future));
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
    g_store->pool.waitForDone();
    g_store->persister->close();
    g_store.reset();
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

QCoro::Task<void> HiveUtil::setBool(const QString& key, HiveValue value) const {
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
    return persist(s, std::move(frame));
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
    const std::shared_ptr<Persister> p = s.persister;
    const quint64 seq = p->enqueue(snapshot(s), true);
    QFuture<QString> future = QtConcurrent::run(&s.pool, [p, seq] { return p->persistThrough(seq); });
    return awaitWrite(std::move(future));
}
