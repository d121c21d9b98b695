// The web-view program: one web page in a window of its own, driven by the writer's program
// over standard input and output (see webview_protocol.h). It is the only program that links
// the web engine; it ends with its window, or when the writer's program goes away.
#include "platform/webview/webview_protocol.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QJsonObject>
#include <QQueue>
#include <QSocketNotifier>
#include <QTimer>
#include <QLabel>
#include <QStackedLayout>
#include <QWebEngineLoadingInfo>
#include <QWebEnginePage>
#include <QWebEngineSettings>
#include <QWebEngineProfile>
#include <QWebEngineView>
#include <QWidget>
#include <cerrno>
#include <poll.h>
#include <unistd.h>

namespace {
// A navigation waits this long for the writer's program's answer, then is blocked.
constexpr int answerTimeoutMs = 10000;

void report(const QJsonObject& message) {
    const QByteArray line = WebviewProtocol::line(message);
    qsizetype done = 0;
    while (done < line.size()) {
        const ssize_t n = ::write(STDOUT_FILENO, line.constData() + done, size_t(line.size() - done));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return; // the writer's program is gone: its end reaches us on standard input
        }
        done += n;
    }
}

// Reads the commands. Answers to navigations are waited for inside the engine's navigation
// call, so reading is done here by hand rather than through the event loop alone: the other
// commands that arrive meanwhile are kept and run afterwards, in order.
class Commands : public QObject {
public:
    std::function<void(const QJsonObject&)> run;
    std::function<void()> ended;

    Commands() : _notifier(STDIN_FILENO, QSocketNotifier::Read) {
        QObject::connect(&_notifier, &QSocketNotifier::activated, this, [this] {
            readSome();
            runQueued();
        });
    }

    // The answer to navigation id; false when none comes in time or input ends.
    bool waitForAnswer(qint64 id) {
        const bool allow = awaitAnswer(id);
        // What was read meanwhile runs once the engine's call has returned.
        if (!_queue.isEmpty() || _ended) {
            QTimer::singleShot(0, this, [this] { runQueued(); });
        }
        return allow;
    }

    void runQueued() {
        while (!_queue.isEmpty()) {
            const QJsonObject command = _queue.dequeue();
            run(command);
        }
        if (_ended && ended) {
            ended();
        }
    }

private:
    bool awaitAnswer(qint64 id) {
        QDeadlineTimer deadline(answerTimeoutMs);
        while (!_ended) {
            const auto it = _answers.find(id);
            if (it != _answers.end()) {
                const bool allow = it.value();
                _answers.erase(it);
                return allow;
            }
            if (_closeQueued) {
                return false;
            }
            pollfd p{STDIN_FILENO, POLLIN, 0};
            const int remaining = int(deadline.remainingTime());
            if (remaining <= 0) {
                return false;
            }
            const int ready = ::poll(&p, 1, remaining);
            if (ready < 0 && errno != EINTR) {
                return false;
            }
            if (ready > 0) {
                readSome();
            }
        }
        return false;
    }

    void readSome() {
        char chunk[16384];
        const ssize_t n = ::read(STDIN_FILENO, chunk, sizeof chunk);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) {
            return;
        }
        if (n <= 0) {
            end();
            return;
        }
        _buffer.append(chunk, n);
        qsizetype start = 0;
        for (qsizetype nl; (nl = _buffer.indexOf('\n', start)) >= 0; start = nl + 1) {
            const std::optional<QJsonObject> command =
                WebviewProtocol::parse(QByteArrayView(_buffer).sliced(start, nl - start));
            if (!command) {
                continue; // a line we cannot read changes nothing
            }
            if (command->value(QStringLiteral("op")).toString() == QLatin1String("answer")) {
                _answers.insert(command->value(QStringLiteral("id")).toInteger(),
                                command->value(QStringLiteral("allow")).toBool());
            } else {
                _closeQueued |= command->value(QStringLiteral("op")).toString() == QLatin1String("close");
                _queue.enqueue(*command);
            }
        }
        _buffer.remove(0, start);
        if (_buffer.size() > WebviewProtocol::maxLineBytes) {
            end();
        }
    }
    void end() {
        _ended = true;
        _notifier.setEnabled(false);
        QTimer::singleShot(0, this, [this] { runQueued(); });
    }

    QSocketNotifier _notifier;
    QByteArray _buffer;
    QHash<qint64, bool> _answers;
    QQueue<QJsonObject> _queue;
    bool _closeQueued = false;
    bool _ended = false;
};

class HookedPage : public QWebEnginePage {
public:
    HookedPage(QWebEngineProfile* profile, Commands* commands, QObject* parent)
        : QWebEnginePage(profile, parent), _commands(commands) {}

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType, bool isMainFrame) override {
        if (!isMainFrame) {
            return true;
        }
        const qint64 id = ++_next;
        report({{QStringLiteral("ev"), QStringLiteral("navigate")},
                {QStringLiteral("id"), id},
                {QStringLiteral("url"), QString::fromUtf8(url.toEncoded())}});
        return _commands->waitForAnswer(id);
    }

private:
    Commands* _commands;
    qint64 _next = 0;
};

class Window : public QWidget {
public:
    std::function<void()> onClose;

protected:
    void closeEvent(QCloseEvent* e) override {
        QWidget::closeEvent(e);
        if (onClose) {
            onClose();
        }
    }
};

// Read from the command line as given: under X11 the toolkit takes "-title" (and so "--title")
// for itself before the program sees it.
QString option(int argc, char** argv, const char* name) {
    for (int i = 1; i + 1 < argc; ++i) {
        if (qstrcmp(argv[i], name) == 0) {
            return QString::fromLocal8Bit(argv[i + 1]);
        }
    }
    return {};
}
} // namespace

int main(int argc, char** argv) {
    // The engine refuses to start its sandbox as root; for everybody else it stays on.
    if (::geteuid() == 0 && qEnvironmentVariableIsEmpty("QTWEBENGINE_DISABLE_SANDBOX")) {
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    }
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    const QString title = option(argc, argv, WebviewProtocol::titleOption);
    const int width = option(argc, argv, WebviewProtocol::widthOption).toInt();
    const int height = option(argc, argv, WebviewProtocol::heightOption).toInt();
    const QString folder = option(argc, argv, WebviewProtocol::folderOption);
    const QString failureText = option(argc, argv, WebviewProtocol::failureOption);
    QApplication app(argc, argv);

    // The writer's program has checked the folder: one of this user alone, or none (the page
    // then runs off the record and nothing of it is stored).
    QWebEngineProfile* profile = nullptr;
    if (folder.isEmpty()) {
        profile = new QWebEngineProfile(&app);
    } else {
        const QString name =
            QFileInfo(folder).fileName().isEmpty() ? QStringLiteral("webview") : QFileInfo(folder).fileName();
        profile = new QWebEngineProfile(name, &app);
        profile->setPersistentStoragePath(folder);
        profile->setCachePath(QDir(folder).filePath(QStringLiteral("cache")));
    }
    const QString baseAgent = profile->httpUserAgent();

    Commands commands;
    Window window;
    window.setObjectName(QStringLiteral("webviewWindow"));
    window.setWindowTitle(title);
    window.resize(qMax(1, width), qMax(1, height));
    auto* stack = new QStackedLayout(&window);
    stack->setContentsMargins(0, 0, 0, 0);
    auto* view = new QWebEngineView(&window);
    auto* page = new HookedPage(profile, &commands, view);
    view->setPage(page);
    // An unreachable page shows the writer's own text, not the engine's page in English.
    page->settings()->setAttribute(QWebEngineSettings::ErrorPageEnabled, failureText.isEmpty());
    stack->addWidget(view);
    auto* failure = new QLabel(failureText, &window);
    failure->setObjectName(QStringLiteral("webviewFailure"));
    failure->setAlignment(Qt::AlignCenter);
    failure->setWordWrap(true);
    QFont failureFont = failure->font();
    failureFont.setPixelSize(14);
    failure->setFont(failureFont);
    stack->addWidget(failure);

    bool closed = false;
    window.onClose = [&] {
        if (closed) {
            return;
        }
        closed = true;
        page->triggerAction(QWebEnginePage::Stop);
        report({{QStringLiteral("ev"), QStringLiteral("closed")}});
        QTimer::singleShot(0, &app, &QCoreApplication::quit);
    };
    QObject::connect(page, &QWebEnginePage::loadFinished, &window, [page](bool ok) {
        report({{QStringLiteral("ev"), QStringLiteral("loaded")},
                {QStringLiteral("ok"), ok},
                {QStringLiteral("url"), QString::fromUtf8(page->url().toEncoded())}});
    });
    QObject::connect(page, &QWebEnginePage::loadingChanged, &window,
                     [stack, view, failure, failureText](const QWebEngineLoadingInfo& info) {
                         if (failureText.isEmpty()) {
                             return;
                         }
                         if (info.status() == QWebEngineLoadingInfo::LoadStartedStatus) {
                             stack->setCurrentWidget(view);
                         } else if (info.status() == QWebEngineLoadingInfo::LoadFailedStatus &&
                                    (info.errorDomain() == QWebEngineLoadingInfo::ConnectionErrorDomain ||
                                     info.errorDomain() == QWebEngineLoadingInfo::DnsErrorDomain ||
                                     info.errorDomain() == QWebEngineLoadingInfo::CertificateErrorDomain)) {
                             stack->setCurrentWidget(failure);
                         }
                     });
    QObject::connect(page, &QWebEnginePage::urlChanged, &window, [](const QUrl& url) {
        report({{QStringLiteral("ev"), QStringLiteral("url")},
                {QStringLiteral("url"), QString::fromUtf8(url.toEncoded())}});
    });
    commands.run = [&](const QJsonObject& command) {
        if (closed) {
            return;
        }
        const QString op = command.value(QStringLiteral("op")).toString();
        if (op == QLatin1String("agent")) {
            profile->setHttpUserAgent(baseAgent + QLatin1Char(' ') +
                                      command.value(QStringLiteral("name")).toString());
        } else if (op == QLatin1String("load")) {
            page->load(QUrl::fromEncoded(command.value(QStringLiteral("url")).toString().toUtf8()));
        } else if (op == QLatin1String("stop")) {
            page->triggerAction(QWebEnginePage::Stop);
        } else if (op == QLatin1String("close")) {
            window.close();
        }
    };
    // The writer's program went away (or said too much): the page goes with it.
    commands.ended = [&] { window.close(); };

    window.show();
    report({{QStringLiteral("ev"), QStringLiteral("ready")},
            {QStringLiteral("title"), window.windowTitle()},
            {QStringLiteral("width"), window.width()},
            {QStringLiteral("height"), window.height()}});
    const int status = app.exec();
    // The page and its profile go before the application object.
    delete view;
    return status;
}
