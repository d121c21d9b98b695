/*
 * Buffers log lines per channel and appends them to dated .tlg files on a low-priority thread of
 * its own. append() collects text until a buffer fills, a timer fires or the caller asks; flush()
 * then moves the buffers into a task that makes the folder, cleans up if that is still to be done,
 * writes, and enforces the total size. Once the thread has started, State is touched only by
 * queued tasks, and a mutex guards the task list. The buffers have no lock, so append() and
 * flush() must run on one thread, the timer's callback included.
 */
#include "utils/log/local_log_writer.h"

#include "extension/text_ext.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPromise>
#include <QThread>
#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <stdexcept>

struct LocalLogWriter::State {
    Limits limits;
    bool maintained = false;  // writer thread only
};

// The write queue: tasks run on the writer thread strictly in the order queued. A plain queue
// rather than the thread's event loop, so that draining it does not depend on event delivery
// (which ends with the application, before static objects go).
struct LocalLogWriter::Queue {
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::function<void()>> tasks;
    bool stopping = false;

    void run() {
        while (true) {
            std::function<void()> task;
            {
                std::unique_lock lock(mutex);
                wake.wait(lock, [this] { return stopping || !tasks.empty(); });
                if (tasks.empty()) {
                    return;  // stopping, and everything queued before is done
                }
                task = std::move(tasks.front());
                tasks.pop_front();
            }
            // Run without the lock, so callers can queue more work while a slow disk write is
            // going on.
            task();
        }
    }
};

namespace {

[[noreturn]] void fail(const QString& what, const QString& path) {
    throw std::runtime_error((what + path).toStdString());
}

void ensureFolder(const QString& folder) {
    if (!QDir().mkpath(folder)) {
        fail(QStringLiteral("无法创建日志文件夹："), folder);
    }
}

void removeFile(const QFileInfo& info) {
    QFile file(info.absoluteFilePath());
    if (!file.remove() && file.exists()) {
        fail(QStringLiteral("无法删除日志文件："), info.absoluteFilePath());
    }
}

bool isLogFile(const QFileInfo& info) { return info.fileName().endsWith(QLatin1String(".tlg")); }

bool isTemporaryArchive(const QFileInfo& info) {
    return info.fileName().startsWith(QLatin1String("logs_")) && info.fileName().endsWith(QLatin1String(".zip"));
}

QFileInfoList plainFiles(const QString& folder) {
    return QDir(folder).entryInfoList(QDir::Files | QDir::NoSymLinks | QDir::Hidden | QDir::System, QDir::NoSort);
}

qint64 modifiedMs(const QFileInfo& info) { return info.lastModified().toMSecsSinceEpoch(); }

void enforceTotalSize(const LocalLogWriter::Limits& limits, const QString& folder) {
    if (!QFileInfo(folder).isDir()) {
        return;
    }
    QFileInfoList files;
    qint64 total = 0;
    for (const QFileInfo& info : plainFiles(folder)) {
        if (isLogFile(info)) {
            files << info;
            total += info.size();
        }
    }
    std::stable_sort(files.begin(), files.end(),
                     [](const QFileInfo& a, const QFileInfo& b) { return modifiedMs(a) < modifiedMs(b); });
    for (const QFileInfo& info : files) {
        // The oldest go first: with a limit of 100 and files of 60, 50 and 40, removing the first
        // leaves 90 and the loop stops. The newest file has no exemption if it alone is over the
        // limit.
        if (total <= limits.maxTotalBytes) {
            break;
        }
        removeFile(info);
        // QFileInfo keeps the size it read while summing; asking the disk now would give 0 for the
        // removed file.
        total -= info.size();
    }
}

void maintain(LocalLogWriter::State& state, const QString& folder, qint64 nowMs) {
    const qint64 cutOff = nowMs - state.limits.retentionMs;
    if (QFileInfo(folder).isDir()) {
        for (const QFileInfo& info : plainFiles(folder)) {
            const bool archive = isTemporaryArchive(info);
            if (!archive && !isLogFile(info)) {
                continue;
            }
            const qint64 modified = modifiedMs(info);
            // An archive goes at whichever of the two ages it passes first; a log file is held
            // only to retentionMs.
            if (modified < cutOff || (archive && modified < nowMs - state.limits.archiveRetentionMs)) {
                removeFile(info);
            }
        }
    }
    enforceTotalSize(state.limits, folder);
    // Reached only when nothing above threw, so a failed cleanup is tried again by the next flush.
    state.maintained = true;
}

void writeSegment(const LocalLogWriter::Limits& limits, const QString& folder, const QString& channel,
                  const QByteArray& segment, qint64 nowMs) {
    const QString base = QDir(folder).filePath(LocalLogWriter::baseName(channel, nowMs));
    QString path;
    for (int seq = 0;; ++seq) {
        path = seq == 0 ? base + QStringLiteral(".tlg") : QStringLiteral("%1-%2.tlg").arg(base).arg(seq);
        const QFileInfo info(path);
        // Takes the first file with room: with a limit of 100, a base file of 90 and a "-1" file
        // of 40, a segment of 20 goes to "-1". A file that does not exist yet accepts any size,
        // which ends the loop even for a segment over the limit.
        if (!info.exists() || info.size() + segment.size() <= limits.maxFileBytes) {
            break;
        }
    }
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append) || file.write(segment) != segment.size()) {
        fail(QStringLiteral("写入日志文件失败："), path);
    }
}

// Splits the text into lines (at "\n", "\r\n" or "\r") and writes them in segments of at most
// the file limit, so that no write pushes a file far past it; a longer single line is a segment
// of its own.
void writeChunk(const LocalLogWriter::Limits& limits, const QString& folder, const QString& channel,
                const QString& text, qint64 nowMs) {
    const QByteArray bytes = TextExt::toUtf8(text);
    QByteArray segment;
    segment.reserve(std::min<qsizetype>(bytes.size() + 1, limits.maxFileBytes));
    const qsizetype n = bytes.size();
    qsizetype start = 0;
    while (start < n) {
        qsizetype end = start;
        // Bytes can be searched directly because UTF-8 never uses the values of these two
        // characters inside a multi-byte one.
        while (end < n && bytes[end] != '\n' && bytes[end] != '\r') {
            ++end;
        }
        // The extra byte is the newline each line gets, whatever ended it in the text.
        const qsizetype lineSize = end - start + 1;
        if (!segment.isEmpty() && segment.size() + lineSize > limits.maxFileBytes) {
            writeSegment(limits, folder, channel, segment, nowMs);
            segment.clear();
        }
        segment.append(bytes.constData() + start, end - start);
        segment.append('\n');
        // Skips the second half of "\r\n", which would otherwise read as an empty line: "a\r\nb"
        // is written as "a\nb\n".
        if (end < n && bytes[end] == '\r' && end + 1 < n && bytes[end + 1] == '\n') {
            ++end;
        }
        start = end + 1;
    }
    if (!segment.isEmpty()) {
        writeSegment(limits, folder, channel, segment, nowMs);
    }
}

}  // namespace

LocalLogWriter::LocalLogWriter(FolderResolver folder, Limits limits)
    : _folder(std::move(folder)), _state(std::make_shared<State>()), _limits(limits) {
    _state->limits = limits;
    _queue = std::make_shared<Queue>();
    _thread = QThread::create([queue = _queue] { queue->run(); });
    _thread->setObjectName(QStringLiteral("tvlo-log-writer"));
    _thread->start(QThread::LowPriority);
}

LocalLogWriter::~LocalLogWriter() {
    // The timer's callback uses this object, so it is cancelled before anything else. Text still
    // in _buffers is not queued here; call flush() beforehand to have it written.
    if (_timer) {
        _timer->cancel();
    }
    {
        std::lock_guard lock(_queue->mutex);
        _queue->stopping = true;  // the tasks already queued still run
    }
    _queue->wake.notify_one();
    _thread->wait();
    delete _thread;
}

QString LocalLogWriter::baseName(const QString& channel, qint64 epochMs) {
    // UTC keeps the day boundary independent of the local time zone: channel "net" at 0 gives
    // "net-1970-01-01".
    const QString date = QDateTime::fromMSecsSinceEpoch(epochMs, Qt::UTC).date().toString(QStringLiteral("yyyy-MM-dd"));
    return channel.isEmpty() ? date : channel + QLatin1Char('-') + date;
}

qsizetype LocalLogWriter::bufferedUnits() const {
    qsizetype n = 0;
    for (const auto& [channel, text] : _buffers) {
        n += text.size();
    }
    return n;
}

QFuture<void> LocalLogWriter::enqueue(std::function<void(State&)> work) {
    // Shared because std::function needs a copyable callable and QPromise can only be moved.
    auto promise = std::make_shared<QPromise<void>>();
    QFuture<void> future = promise->future();
    promise->start();
    {
        std::lock_guard lock(_queue->mutex);
        _queue->tasks.push_back([state = _state, promise, work = std::move(work)] {
            try {
                work(*state);
            } catch (...) {
                promise->setException(std::current_exception());
            }
            // Follows an exception as well: the future then completes and rethrows it to whoever
            // waits.
            promise->finish();
        });
    }
    _queue->wake.notify_one();
    return future;
}

QFuture<void> LocalLogWriter::append(const QString& line, bool flushNow, const QString& channel) {
    auto it = std::find_if(_buffers.begin(), _buffers.end(), [&](const auto& b) { return b.first == channel; });
    if (it == _buffers.end()) {
        _buffers.emplace_back(channel, QString());
        it = std::prev(_buffers.end());
    }
    it->second += line;
    it->second += QLatin1Char('\n');
    // The size is counted for this channel alone, but flush() writes every channel.
    if (flushNow || it->second.size() >= _limits.bufferUnits) {
        return flush();
    }
    if (!hasPendingFlush()) {
        // Not restarted by later lines: a line waits at most the delay. The fired handle is
        // kept until the next line replaces it (it may not be destroyed inside its callback).
        _timer = Clock::instance().singleShot(_limits.flushDelayMs, [this] { flush(); });
    }
    // This future is already finished and says only that the line is buffered, not that it is
    // written.
    QPromise<void> done;
    done.start();
    done.finish();
    return done.future();
}

QFuture<void> LocalLogWriter::flush() {
    if (_timer) {
        _timer->cancel();
    }
    if (_buffers.empty()) {
        // Tasks run in order, so the future of this empty one finishes after the writes queued
        // earlier.
        return enqueue([](State&) {});
    }
    auto chunks = std::move(_buffers);
    _buffers.clear();
    // Resolved here so that the writer thread calls neither the folder resolver nor the clock.
    const QString folder = _folder();
    const qint64 nowMs = Clock::instance().nowMs();  // the date of writing names the file
    return enqueue([folder, nowMs, chunks = std::move(chunks)](State& state) {
        ensureFolder(folder);
        if (!state.maintained) {
            maintain(state, folder, nowMs);
        }
        for (const auto& [channel, text] : chunks) {
            writeChunk(state.limits, folder, channel, text, nowMs);
        }
        enforceTotalSize(state.limits, folder);
    });
}

QFuture<void> LocalLogWriter::initialize() {
    const QString folder = _folder();
    const qint64 nowMs = Clock::instance().nowMs();
    return enqueue([folder, nowMs](State& state) {
        ensureFolder(folder);
        maintain(state, folder, nowMs);
    });
}

void LocalLogWriter::flushBlocking() {
    QFuture<void> f = flush();
    try {
        // Rethrows what the task threw, which is dropped here. Calling this on the writer thread
        // would deadlock, as that thread has to run the task.
        f.waitForFinished();
    } catch (...) {
    }
}
