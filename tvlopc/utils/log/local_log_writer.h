#pragma once
// Turns log lines into daily files "[channel-]YYYY-MM-DD[-n].tlg" in the log folder. Lines are
// buffered per channel on the owning (UI) thread and written in batches on the writer's own
// thread, one write after another: 500 ms after the first unwritten line, at once when asked
// (error lines), or when a channel's buffer reaches 256 Ki UTF-16 units. After every write the
// ".tlg" files total at most 20 MiB; once per run files older than seven days are removed.
#include "platform/clock/clock.h"

#include <QFuture>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

class QThread;

struct LocalLogWriterLimits {
    qint64 maxFileBytes = 2 * 1024 * 1024;
    qint64 maxTotalBytes = 20 * 1024 * 1024;  // counting ".tlg" files only
    qint64 retentionMs = 7LL * 24 * 3600 * 1000;
    qint64 archiveRetentionMs = 24LL * 3600 * 1000;  // "logs_*.zip" left by log exports
    qint64 flushDelayMs = 500;
    qsizetype bufferUnits = 256 * 1024;  // UTF-16 units in one channel's buffer
};

class LocalLogWriter {
public:
    using Limits = LocalLogWriterLimits;
    // Returns the log folder; called on the owning thread each time a write is queued (cheap:
    // no disk access), the folder is created by the write itself.
    using FolderResolver = std::function<QString()>;

    explicit LocalLogWriter(FolderResolver folder, Limits limits = Limits());
    ~LocalLogWriter();
    LocalLogWriter(const LocalLogWriter&) = delete;
    LocalLogWriter& operator=(const LocalLogWriter&) = delete;

    // Buffers the line (the default channel is the empty name). The future is ready at once,
    // or, when this line triggers a write, is that write's future.
    QFuture<void> append(const QString& line, bool flushNow = false, const QString& channel = QString());
    // Queues a write of every buffer; the future finishes when it is on disk and fails when the
    // write failed. With empty buffers it finishes when the writes queued before are done.
    QFuture<void> flush();
    // Creates the folder and runs the retention and size maintenance.
    QFuture<void> initialize();
    // Flushes and waits on the calling thread (fatal messages, exit paths, tests); a failed
    // write is swallowed.
    void flushBlocking();

    bool hasPendingFlush() const { return _timer && _timer->isActive(); }
    qsizetype bufferedUnits() const;

    // "[channel-]YYYY-MM-DD" for the UTC day of epochMs.
    static QString baseName(const QString& channel, qint64 epochMs);

    struct State;
    struct Queue;

private:
    QFuture<void> enqueue(std::function<void(State&)> work);

    FolderResolver _folder;
    std::shared_ptr<State> _state;  // touched only by the writer thread
    std::vector<std::pair<QString, QString>> _buffers;  // channel -> text, in order of first use
    std::unique_ptr<ClockTimer> _timer;
    std::shared_ptr<Queue> _queue;
    QThread* _thread = nullptr;
    Limits _limits;
};
