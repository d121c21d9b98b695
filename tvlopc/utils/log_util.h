#pragma once
// The one logging entry of the application. Each line is one JSON object (see LogLineFormat),
// printed to the console and, from level info on, handed to the log writer, which keeps
// rotating files in "tvlo_logs" under the application-support folder. Every message and trace
// passes the sanitiser first; every console print passes it once more.
//
// Callable from any thread: a line logged elsewhere is formatted there and handed to the
// writer on the UI thread.
#include <QString>
#include <functional>
#include <optional>
#include <qcoro/qcorotask.h>

class LocalLogWriter;

class LogUtil {
public:
    static constexpr int levelDebug = 10;
    static constexpr int levelInfo = 20;
    static constexpr int levelWarn = 30;
    static constexpr int levelError = 40;

    static void d(const QString& message);
    static void i(const QString& message);
    static void w(const QString& message);
    // Also hands the error to the error reporter unless `report` is false (callers that record
    // the error in the reporter themselves).
    static void e(const QString& message, const std::optional<QString>& stackTrace = std::nullopt,
                  bool report = true);

    // Master switch: while off nothing is printed, written or reported. Off until the start-up
    // turns it on.
    static void setEnabled(bool on);
    static bool isEnabled();
    // Whether lines of level info and above go to the files. Off until the start-up turns it on.
    static void setWriteToFile(bool on);
    static bool writeToFile();
    // Lines below it are dropped everywhere (10 until the start-up sets 20).
    static void setMinimumLevel(int level);
    static int minimumLevel();

    // The run identifier, fixed at its first use.
    static QString sessionId();
    // One line (no line break) from a message, a level name and an optional trace; sanitises and
    // cuts both texts itself.
    static QString getLogFormat(const QString& message, const QString& levelName,
                                const std::optional<QString>& stackTrace = std::nullopt);

    // Writes the buffered lines now; finishes when that write is done (with empty buffers: when
    // the writes already queued are done). Fails when the write failed.
    static QCoro::Task<void> flush();
    // The same, waiting on the calling thread; failures are swallowed (fatal messages, tests).
    static void flushBlocking();
    // The log folder, created with its parents; throws std::runtime_error when it cannot be.
    static QCoro::Task<QString> getLogsDirectory();
    // Start-up: creates the folder, runs the retention and size maintenance and removes the
    // log files that earlier versions left in the temporary folder. Throws on failure.
    static QCoro::Task<void> initializeStorage();
    // "<application support>/tvlo_logs"; not created.
    static QString resolveLogsDirectory();
    // Where earlier versions logged: "tvlo_logs-<user id>" in the temporary folder.
    static QString legacyLogsDirectory();

    // Routes every console print of the process through LogSanitizer::sanitizeConsoleLine and
    // installs the Qt message handler. A second call does nothing.
    static void installGlobalConsoleSanitizer();
    // Qt's own messages (qDebug, qInfo, qWarning, qCritical, qFatal) become log lines of level
    // debug, info, warn, error, error; while logging is off they are only sanitised and
    // printed. A second call does nothing.
    static void installQtMessageHandler();

    // The console hook: every console print of the process goes through it.
    static void consolePrint(const QString& text);
    // Where console prints end after sanitising (default: standard error). Tests capture it.
    using ConsoleSink = std::function<void(const QString& text)>;
    static void setConsoleSink(ConsoleSink sink);

    // Installed by the client error reporter; receives the sanitised, cut message and trace.
    using ErrorReporter = std::function<void(const QString& message, const std::optional<QString>& stackTrace)>;
    static void setErrorReporter(ErrorReporter reporter);

    // The process's writer, created at first use.
    static LocalLogWriter& writer();

private:
    static void printToSink(const QString& text);
    // Deletes the old log files in the folder when it and they are plainly ours.
    static void removeLegacyLogFiles(const QString& folder);
    static void emitLine(int level, const QString& levelName, const QString& message,
                         const std::optional<QString>& stackTrace, bool report);
    static void qtMessageHandler(QtMsgType type, const QMessageLogContext& context, const QString& message);
};
