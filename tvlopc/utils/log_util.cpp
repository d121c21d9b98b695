#include "utils/log_util.h"

#include "extension/text_ext.h"
#include "platform/clock/clock.h"
#include "utils/log/local_log_writer.h"
#include "utils/log/log_line_format.h"
#include "utils/log/log_sanitizer.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QMutex>
#include <QStandardPaths>
#include <QThread>
#include <QtConcurrent/QtConcurrentRun>
#include <atomic>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <qcoro/qcorofuture.h>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace {

struct LogState {
    std::atomic<bool> enabled{false};
    std::atomic<bool> writeToFile{false};
    std::atomic<int> minimumLevel{LogUtil::levelDebug};
    std::atomic<bool> consoleSanitized{false};
    std::atomic<bool> qtHandlerInstalled{false};
    QMutex mutex;  // guards the two callbacks and the previous Qt handler
    LogUtil::ConsoleSink sink;
    LogUtil::ErrorReporter reporter;
    QtMessageHandler previousQtHandler = nullptr;
};

LogState& state() {
    static LogState s;
    return s;
}

// Set while this thread is inside the logger, so that a Qt message raised by the logging itself
// is printed instead of logged again.
thread_local bool t_inLog = false;

struct InLog {
    InLog() { t_inLog = true; }
    ~InLog() { t_inLog = false; }
};

void printToStandardError(const QString& text) {
    static QMutex mutex;
    QByteArray bytes = TextExt::toUtf8(text);
    bytes.append('\n');
    QMutexLocker lock(&mutex);
    std::fwrite(bytes.constData(), 1, bytes.size(), stderr);
    std::fflush(stderr);
}

QString consoleText(const QString& text) {
    try {
        return LogSanitizer::sanitizeConsoleLine(text);
    } catch (...) {
        return QStringLiteral("[LOG_SANITIZATION_FAILED]");
    }
}

QString prepare(const QString& text, qsizetype limit) {
    return LogSanitizer::sanitizeAndCut(text, [limit](const QString& t) { return LogLineFormat::truncate(t, limit); });
}

bool onUiThread() {
    const QCoreApplication* app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

// Runs `fn` on the UI thread: now when already there, else queued. Without an application
// there is no UI thread and nothing runs.
template <typename Fn>
void onUi(Fn&& fn) {
    if (onUiThread()) {
        fn();
    } else if (QCoreApplication* app = QCoreApplication::instance()) {
        QMetaObject::invokeMethod(app, std::forward<Fn>(fn), Qt::QueuedConnection);
    }
}

const QString kDebug = QStringLiteral("debug");
const QString kInfo = QStringLiteral("info");
const QString kWarn = QStringLiteral("warn");
const QString kError = QStringLiteral("error");

}  // namespace

void LogUtil::d(const QString& message) { emitLine(levelDebug, kDebug, message, std::nullopt, false); }
void LogUtil::i(const QString& message) { emitLine(levelInfo, kInfo, message, std::nullopt, false); }
void LogUtil::w(const QString& message) { emitLine(levelWarn, kWarn, message, std::nullopt, false); }
void LogUtil::e(const QString& message, const std::optional<QString>& stackTrace, bool report) {
    emitLine(levelError, kError, message, stackTrace, report);
}

void LogUtil::setEnabled(bool on) { state().enabled = on; }
bool LogUtil::isEnabled() { return state().enabled; }
void LogUtil::setWriteToFile(bool on) { state().writeToFile = on; }
bool LogUtil::writeToFile() { return state().writeToFile; }
void LogUtil::setMinimumLevel(int level) { state().minimumLevel = level; }
int LogUtil::minimumLevel() { return state().minimumLevel; }

QString LogUtil::sessionId() {
    static const QString id = LogLineFormat::sessionIdFor(Clock::instance().nowUs());
    return id;
}

QString LogUtil::getLogFormat(const QString& message, const QString& levelName,
                              const std::optional<QString>& stackTrace) {
    std::optional<QString> trace;
    if (stackTrace) {
        trace = prepare(*stackTrace, LogLineFormat::stackTraceLimit);
    }
    return LogLineFormat::format(Clock::instance().nowUs(), levelName, sessionId(),
                                 prepare(message, LogLineFormat::messageLimit), trace);
}

void LogUtil::emitLine(int level, const QString& levelName, const QString& message,
                       const std::optional<QString>& stackTrace, bool report) {
    LogState& s = state();
    if (!s.enabled || level < s.minimumLevel) {
        return;
    }
    InLog guard;
    const QString text = prepare(message, LogLineFormat::messageLimit);
    std::optional<QString> trace;
    if (stackTrace) {
        trace = prepare(*stackTrace, LogLineFormat::stackTraceLimit);
    }
    const QString line = LogLineFormat::format(Clock::instance().nowUs(), levelName, sessionId(), text, trace);
    // The line is built from sanitised texts and the sanitiser does not change its own output,
    // so the console pass would return it unchanged: it goes to the sink directly.
    printToSink(line);
    if (s.writeToFile && level >= levelInfo) {
        const bool now = level >= levelError;
        onUi([line, now] { writer().append(line, now); });
    }
    if (report && level >= levelError) {
        onUi([text, trace] {
            ErrorReporter reporter;
            {
                QMutexLocker lock(&state().mutex);
                reporter = state().reporter;
            }
            if (reporter) {
                try {
                    reporter(text, trace);
                } catch (...) {
                }
            }
        });
    }
}

void LogUtil::consolePrint(const QString& text) {
    printToSink(state().consoleSanitized ? consoleText(text) : text);
}

void LogUtil::printToSink(const QString& out) {
    LogState& s = state();
    ConsoleSink sink;
    {
        QMutexLocker lock(&s.mutex);
        sink = s.sink;
    }
    if (sink) {
        sink(out);
    } else {
        printToStandardError(out);
    }
}

void LogUtil::setConsoleSink(ConsoleSink sink) {
    QMutexLocker lock(&state().mutex);
    state().sink = std::move(sink);
}

void LogUtil::setErrorReporter(ErrorReporter reporter) {
    QMutexLocker lock(&state().mutex);
    state().reporter = std::move(reporter);
}

LocalLogWriter& LogUtil::writer() {
    static LocalLogWriter w(&LogUtil::resolveLogsDirectory);
    return w;
}

QString LogUtil::resolveLogsDirectory() {
    // FileUtil's application-support folder is the same place; resolved here directly so the
    // logger has no dependency that might itself want to log.
    return QDir(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation))
        .filePath(QStringLiteral("tvlo_logs"));
}

QCoro::Task<void> LogUtil::flush() {
    QFuture<void> written = writer().flush();
    co_await written;
}

void LogUtil::flushBlocking() {
    // Off the UI thread the writer's buffers are not ours to touch.
    if (onUiThread()) {
        writer().flushBlocking();
    }
}

QCoro::Task<QString> LogUtil::getLogsDirectory() {
    const QString folder = resolveLogsDirectory();
    // The future is built outside the co_await: g++ 12 destroys temporaries with captures
    // inside an awaited expression twice.
    QFuture<bool> created = QtConcurrent::run([folder] { return QDir().mkpath(folder); });
    const bool made = co_await created;
    if (!made) {
        throw std::runtime_error(("无法创建日志文件夹：" + folder).toStdString());
    }
    co_return folder;
}

QString LogUtil::legacyLogsDirectory() {
    // The temporary folder may be shared by every user: each has a folder of their own.
    return QDir(QDir::tempPath()).filePath(QStringLiteral("tvlo_logs-%1").arg(::getuid()));
}

void LogUtil::removeLegacyLogFiles(const QString& folder) {
    // Opened once without following a link and then worked through by descriptor, so that
    // nobody can swap in a link to another folder between the checks and the deletes. A
    // folder or file that is not ours, or not a plain one, is left alone; failures are silent.
    const int dirFd =
        ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dirFd < 0) {
        return;
    }
    struct stat folderStat {};
    if (::fstat(dirFd, &folderStat) != 0 || folderStat.st_uid != ::getuid()) {
        ::close(dirFd);
        return;
    }
    DIR* dir = ::fdopendir(dirFd); // owns dirFd from here on
    if (dir == nullptr) {
        ::close(dirFd);
        return;
    }
    while (const dirent* entry = ::readdir(dir)) {
        const QString name = QFile::decodeName(entry->d_name);
        const bool legacyFile =
            name.endsWith(QLatin1String(".tlg")) ||
            (name.startsWith(QLatin1String("logs_")) && name.endsWith(QLatin1String(".zip")));
        struct stat st {};
        if (legacyFile && ::fstatat(dirFd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISREG(st.st_mode) && st.st_uid == ::getuid()) {
            ::unlinkat(dirFd, entry->d_name, 0);
        }
    }
    ::closedir(dir);
}

QCoro::Task<void> LogUtil::initializeStorage() {
    QFuture<void> maintained = writer().initialize();
    co_await maintained;
    // Earlier versions kept their logs in the temporary folder.
    const QString legacy = legacyLogsDirectory();
    const QString current = resolveLogsDirectory();
    QFuture<void> cleaned = QtConcurrent::run([legacy, current] {
        if (QDir::cleanPath(legacy) != QDir::cleanPath(current)) {
            removeLegacyLogFiles(legacy);
        }
    });
    co_await cleaned;
}

void LogUtil::installGlobalConsoleSanitizer() {
    state().consoleSanitized = true;
    installQtMessageHandler();
}

void LogUtil::installQtMessageHandler() {
    if (state().qtHandlerInstalled.exchange(true)) {
        return;
    }
    QtMessageHandler previous = qInstallMessageHandler(&LogUtil::qtMessageHandler);
    QMutexLocker lock(&state().mutex);
    state().previousQtHandler = previous;
}

void LogUtil::qtMessageHandler(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    QString text = message;
    if (context.category && qstrcmp(context.category, "default") != 0) {
        text = QString::fromUtf8(context.category) + QStringLiteral(": ") + message;
    }
    LogState& s = state();
    if (!s.enabled || t_inLog) {
        QtMessageHandler previous;
        {
            QMutexLocker lock(&s.mutex);
            previous = s.previousQtHandler;
        }
        const QString safe = consoleText(text);
        if (previous) {
            previous(type, context, safe);
        } else {
            printToStandardError(safe);
        }
        return;
    }
    switch (type) {
    case QtDebugMsg: emitLine(levelDebug, kDebug, text, std::nullopt, false); break;
    case QtInfoMsg: emitLine(levelInfo, kInfo, text, std::nullopt, false); break;
    case QtWarningMsg: emitLine(levelWarn, kWarn, text, std::nullopt, false); break;
    case QtCriticalMsg: emitLine(levelError, kError, text, std::nullopt, false); break;
    case QtFatalMsg:
        emitLine(levelError, kError, text, std::nullopt, false);
        flushBlocking();  // the process aborts when this returns
        break;
    }
}
