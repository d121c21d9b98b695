/*
 * Runs a web page in a child process and presents it as a WebviewWindow. Creation checks that the
 * programs are there, settles the data folder and waits for the child to start; from then on
 * commands go out as JSON lines, and reports are read as the child's output arrives. A close, a
 * closed report, a failure and the child's end all meet in finishClose, which acts once, hands the
 * process to letEnd and lets the object delete itself. Reports can run callers' code that closes
 * or deletes the window, so the reading code checks for both before going on.
 */
#include "platform/webview/webview_window.h"

#include "platform/webview/webview_protocol.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonObject>
#include <QLibraryInfo>
#include <QProcess>
#include <QTimer>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
// Shared by the whole process, so a test that sets either one changes every later create until it
// is set back.
bool forcedUnavailable = false;
QString programOverride;

// How long the page's program may take to show its window, and to end once asked to close.
constexpr int readyTimeoutMs = 30000;
constexpr int closeGraceMs = 5000;

// The sign-in cookies live in the data folder: it must be a real folder of this user that
// nobody else can open. A missing one is made with mode 0700; an existing one of ours is
// narrowed to 0700; anything else (another owner, a link, a file) is refused.
bool isPrivateFolder(const QString& folder) {
    // Only the parents are made with default permissions. The folder itself comes from the mkdir
    // below, so a new one starts out no wider than 0700.
    const QFileInfo info(folder);
    if (!QDir().mkpath(info.absolutePath())) {
        return false;
    }
    const QByteArray path = QFile::encodeName(folder);
    // EEXIST is no failure: something already has the name, and the checks on the descriptor
    // decide whether it will do.
    if (::mkdir(path.constData(), 0700) != 0 && errno != EEXIST) {
        return false;
    }
    // O_NOFOLLOW refuses a link as the last part of the path, O_DIRECTORY a file. Owner and mode
    // are then read and changed through this descriptor, so both concern the same folder even if
    // the path is renamed meanwhile.
    const int fd = ::open(path.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    struct stat st {};
    // The owner is checked before fchmod is tried. A folder of ours with mode 0755 fails the
    // comparison and is narrowed, one with 0700 is left alone; the mask 07777 makes a sticky or
    // set-id bit count as a difference too.
    const bool ours = ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
                      ((st.st_mode & 07777) == 0700 || ::fchmod(fd, 0700) == 0);
    ::close(fd);
    return ours;
}

QString programPath() {
    if (!programOverride.isEmpty()) {
        return programOverride;
    }
    return QDir(QCoreApplication::applicationDirPath())
        .filePath(QString::fromLatin1(WebviewProtocol::programName));
}

bool helperProcessFound() {
    // A set variable replaces the library folder altogether: if it names nothing executable, the
    // answer is false.
    const QByteArray overridden = qgetenv("QTWEBENGINE_PROCESS_PATH");
    if (!overridden.isEmpty()) {
        return QFileInfo(QString::fromLocal8Bit(overridden)).isExecutable();
    }
    const QString dir = QLibraryInfo::path(QLibraryInfo::LibraryExecutablesPath);
    return QFileInfo(QDir(dir).filePath(QStringLiteral("QtWebEngineProcess"))).isExecutable();
}

// A program asked to close is left to end on its own, and killed if it does not; it is
// reaped either way, after the window object has gone.
void letEnd(QProcess* process) {
    // The old connections lead into a window that may be going away, so they are cut first.
    // Dropping the parent keeps the window's destructor from deleting, and so killing, a child
    // that is still running.
    QObject::disconnect(process, nullptr, nullptr, nullptr);
    process->setParent(nullptr);
    // A process that has ended will not emit finished again, so waiting for it would leave the
    // object undeleted.
    if (process->state() == QProcess::NotRunning) {
        process->deleteLater();
        return;
    }
    QObject::connect(process, &QProcess::finished, process, &QObject::deleteLater);
    // The process is the timer's context: if it ends within the five seconds and is deleted, the
    // kill is dropped with it.
    QTimer::singleShot(closeGraceMs, process, [process] { process->kill(); });
}

class ProcessWebviewWindow : public WebviewWindow {
public:
    ProcessWebviewWindow(const WebviewWindowOptions& options, QString folder)
        : _folder(std::move(folder)), _process(new QProcess(this)) {
        // The page's own diagnostics go where ours go.
        _process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        QObject::connect(_process, &QProcess::readyReadStandardOutput, this, [this] { readReports(); });
        // Its last reports may still be unread when it ends; an end without "closed" is a failure.
        QObject::connect(_process, &QProcess::finished, this, [this] {
            // Reading may run a slot that deletes this window; the pointer then turns null and
            // fail is skipped. If the last reports include closed, _closed is set and fail does
            // nothing.
            QPointer<ProcessWebviewWindow> self(this);
            readReports();
            if (self) {
                fail("ended");
            }
        });
        _readyTimer.setSingleShot(true);
        QObject::connect(&_readyTimer, &QTimer::timeout, this, [this] { fail("did not show its window"); });
        QStringList args{QString::fromLatin1(WebviewProtocol::titleOption),  options.title,
                         QString::fromLatin1(WebviewProtocol::widthOption),  QString::number(options.width),
                         QString::fromLatin1(WebviewProtocol::heightOption), QString::number(options.height)};
        if (!_folder.isEmpty()) {
            args << QString::fromLatin1(WebviewProtocol::folderOption) << _folder;
        }
        if (!options.failureText.isEmpty()) {
            args << QString::fromLatin1(WebviewProtocol::failureOption) << options.failureText;
        }
        // The arguments go over as a list with no shell between, so a title with spaces stays one
        // argument.
        _process->start(programPath(), args);
    }
    ~ProcessWebviewWindow() override {
        if (_process) {
            letEnd(_process);
        }
    }

    bool started() {
        // Blocks the caller for up to ten seconds. The ready timer starts only afterwards, so the
        // child's 30 seconds do not include this wait.
        if (!_process->waitForStarted(10000)) {
            return false;
        }
        _readyTimer.start(readyTimeoutMs);
        return true;
    }

    void setApplicationNameForUserAgent(const QString& name) override {
        send({{QStringLiteral("op"), QStringLiteral("agent")}, {QStringLiteral("name"), name}});
    }
    void setOnUrlRequest(std::function<bool(const QUrl&)> hook) override { _hook = std::move(hook); }
    void launch(const QUrl& url) override {
        send({{QStringLiteral("op"), QStringLiteral("load")},
              {QStringLiteral("url"), QString::fromUtf8(url.toEncoded())}});
    }
    void stop() override { send({{QStringLiteral("op"), QStringLiteral("stop")}}); }
    void close() override {
        if (_closed) {
            return;
        }
        // Sent before finishClose, since send drops every command once _closed is set.
        send({{QStringLiteral("op"), QStringLiteral("close")}});
        finishClose();
    }
    bool isClosed() const override { return _closed; }
    QUrl url() const override { return _url; }
    QString title() const override { return _title; }
    QSize size() const override { return _size; }
    QString storageFolder() const override { return _folder; }
    qint64 processId() const override {
        return _process && _process->state() == QProcess::Running ? _process->processId() : 0;
    }

private:
    void send(const QJsonObject& command) {
        // Nothing waits for the ready report: a load sent right after create is handed to the
        // child's input at once.
        if (!_closed && _process) {
            _process->write(WebviewProtocol::line(command));
        }
    }

    void readReports() {
        if (_closed) {
            return;
        }
        // A read may stop in the middle of a line, so bytes gather here and only finished lines
        // are handled. For {"ev":"ready"}, a newline and half a line, end is 14, the slice is 14
        // bytes, start becomes 15 and the half line stays for the next call.
        _buffer += _process->readAllStandardOutput();
        qsizetype start = 0;
        while (!_closed) {
            const qsizetype end = _buffer.indexOf('\n', start);
            if (end < 0) {
                break;
            }
            const std::optional<QJsonObject> report =
                WebviewProtocol::parse(QByteArrayView(_buffer).sliced(start, end - start));
            start = end + 1;
            if (!report) {
                fail("sent a line that is no report");
                return;
            }
            QPointer<ProcessWebviewWindow> self(this);
            handle(*report);
            if (!self) {
                return;
            }
        }
        if (_closed) {
            return;
        }
        // What is left has no newline. Up to 65536 bytes can still become a line that parse
        // accepts; beyond that the child is given up, so the buffer cannot grow without end.
        _buffer.remove(0, start);
        if (_buffer.size() > WebviewProtocol::maxLineBytes) {
            fail("sent a line over 64 KB");
        }
    }

    void handle(const QJsonObject& report) {
        const QString ev = report.value(QStringLiteral("ev")).toString();
        if (ev == QLatin1String("navigate")) {
            const QUrl url = QUrl::fromEncoded(report.value(QStringLiteral("url")).toString().toUtf8());
            const qint64 id = report.value(QStringLiteral("id")).toInteger();
            QPointer<ProcessWebviewWindow> self(this);
            // Without a hook every navigation is allowed. A hook that deletes the window leaves
            // self null; one that closes it makes send drop the answer.
            const bool allow = _hook ? _hook(url) : true;
            if (self) {
                send({{QStringLiteral("op"), QStringLiteral("answer")},
                      {QStringLiteral("id"), id},
                      {QStringLiteral("allow"), allow}});
            }
        } else if (ev == QLatin1String("loaded")) {
            // Set before the signal, so a slot that asks url() gets the page that has just loaded.
            _url = QUrl::fromEncoded(report.value(QStringLiteral("url")).toString().toUtf8());
            Q_EMIT loadFinished(report.value(QStringLiteral("ok")).toBool(), _url);
        } else if (ev == QLatin1String("url")) {
            _url = QUrl::fromEncoded(report.value(QStringLiteral("url")).toString().toUtf8());
        } else if (ev == QLatin1String("ready")) {
            _readyTimer.stop();
            _title = report.value(QStringLiteral("title")).toString();
            _size = QSize(report.value(QStringLiteral("width")).toInt(),
                          report.value(QStringLiteral("height")).toInt());
        } else if (ev == QLatin1String("closed")) {
            finishClose();
        } else {
            // A report without "ev" reads as an empty string and ends here too.
            fail("sent an unknown report");
        }
    }

    void fail(const char* why) {
        if (_closed) {
            return;
        }
        qWarning().noquote()
            << QStringLiteral("网页窗口：网页程序出错（%1），窗口已关闭").arg(QString::fromLatin1(why));
        // Killed first, while _process is still set: a slot on failed may call close, which clears
        // it. The finishClose below then returns at once, so closed is still emitted once.
        _process->kill();
        Q_EMIT failed();
        finishClose();
    }

    void finishClose() {
        if (_closed) {
            return;
        }
        // Set before closed is emitted, so a slot that calls close again has no effect.
        // deleteLater keeps the object alive until control is back in the event loop, so callers
        // further up the stack can finish.
        _closed = true;
        _hook = nullptr;
        _readyTimer.stop();
        letEnd(_process);
        _process = nullptr;
        Q_EMIT closed();
        deleteLater();
    }

    QString _folder;
    // Owned as a child object until letEnd takes it over; null from finishClose on.
    QProcess* _process;
    QTimer _readyTimer;
    QByteArray _buffer;
    std::function<bool(const QUrl&)> _hook;
    QUrl _url;
    QString _title;
    QSize _size;
    bool _closed = false;
};
} // namespace

WebviewWindow::~WebviewWindow() = default;

bool WebviewWindow::isAvailable() {
    if (forcedUnavailable) {
        return false;
    }
    // Looks only at the two files and starts nothing, so create can still return nullptr after a
    // true answer.
    return QFileInfo(programPath()).isExecutable() && helperProcessFound();
}

void WebviewWindow::setForcedUnavailableForTesting(bool unavailable) {
    forcedUnavailable = unavailable;
}

void WebviewWindow::setProgramForTesting(const QString& path) {
    programOverride = path;
}

WebviewWindow* WebviewWindow::create(const WebviewWindowOptions& options) {
    if (!isAvailable()) {
        return nullptr;
    }
    // Without a usable folder the page runs off the record: nothing of it is stored.
    QString folder = options.userDataFolder;
    if (!folder.isEmpty() && !isPrivateFolder(folder)) {
        qWarning().noquote() << QStringLiteral(
                                    "网页窗口：数据文件夹不是本用户的私有文件夹，改用不保存数据的配置：")
                             << folder;
        folder.clear();
    }
    auto* window = new ProcessWebviewWindow(options, folder);
    if (!window->started()) {
        qWarning().noquote() << QStringLiteral("网页窗口：网页程序无法启动");
        // Deleted directly, not through close: the caller has no pointer to connect to yet, so
        // nullptr is the whole report.
        delete window;
        return nullptr;
    }
    return window;
}
