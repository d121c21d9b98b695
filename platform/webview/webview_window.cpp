#include "platform/webview/webview_window.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QVBoxLayout>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineView>
#include <QWidget>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
bool forcedUnavailable = false;

// The sign-in cookies live in the data folder: it must be a real folder of this user that
// nobody else can open. A missing one is made with mode 0700; an existing one of ours is
// narrowed to 0700; anything else (another owner, a link, a file) is refused.
bool isPrivateFolder(const QString& folder) {
    const QFileInfo info(folder);
    if (!QDir().mkpath(info.absolutePath())) {
        return false;
    }
    const QByteArray path = QFile::encodeName(folder);
    if (::mkdir(path.constData(), 0700) != 0 && errno != EEXIST) {
        return false;
    }
    const int fd = ::open(path.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    struct stat st {};
    const bool ours = ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
                      ((st.st_mode & 07777) == 0700 || ::fchmod(fd, 0700) == 0);
    ::close(fd);
    return ours;
}

// One profile per data folder and process: the engine keeps a profile's storage open until it
// is destroyed, and a second profile on the same folder would fight over it. Without a usable
// folder the page runs off the record: nothing of it is stored.
QWebEngineProfile* profileFor(const QString& folder) {
    static QHash<QString, QWebEngineProfile*> profiles;
    static QWebEngineProfile* offTheRecord = nullptr;
    if (folder.isEmpty() || !isPrivateFolder(folder)) {
        if (!folder.isEmpty()) {
            const QString note =
                QStringLiteral("网页窗口：数据文件夹不是本用户的私有文件夹，改用不保存数据的配置：");
            qWarning().noquote() << note << folder;
        }
        if (!offTheRecord) {
            offTheRecord = new QWebEngineProfile(qApp);
        }
        return offTheRecord;
    }
    QWebEngineProfile*& profile = profiles[folder];
    if (!profile) {
        const QString name =
            QFileInfo(folder).fileName().isEmpty() ? QStringLiteral("webview") : QFileInfo(folder).fileName();
        profile = new QWebEngineProfile(name, qApp);
        profile->setPersistentStoragePath(folder);
        profile->setCachePath(QDir(folder).filePath(QStringLiteral("cache")));
    }
    return profile;
}

class HookedPage : public QWebEnginePage {
public:
    HookedPage(QWebEngineProfile* profile, QObject* parent) : QWebEnginePage(profile, parent) {}
    std::function<bool(const QUrl&)> hook;

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType, bool isMainFrame) override {
        if (!isMainFrame || !hook) {
            return true;
        }
        return hook(url);
    }
};

class WindowWidget : public QWidget {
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

class EngineWebviewWindow : public WebviewWindow {
public:
    explicit EngineWebviewWindow(const WebviewWindowOptions& options) {
        _profile = profileFor(options.userDataFolder);
        _baseAgent = _profile->httpUserAgent();
        _window = new WindowWidget;
        _window->setObjectName(QStringLiteral("webviewWindow"));
        _window->setAttribute(Qt::WA_DeleteOnClose, false);
        _window->setWindowTitle(options.title);
        _window->resize(options.width, options.height);
        auto* col = new QVBoxLayout(_window);
        col->setContentsMargins(0, 0, 0, 0);
        _view = new QWebEngineView(_window);
        _page = new HookedPage(_profile, _view);
        _view->setPage(_page);
        col->addWidget(_view);
        QObject::connect(_page, &QWebEnginePage::loadFinished, this,
                         [this](bool ok) { Q_EMIT loadFinished(ok, _page->url()); });
        _window->onClose = [this] { finishClose(); };
        _window->show();
    }
    ~EngineWebviewWindow() override { delete _window; }

    void setApplicationNameForUserAgent(const QString& name) override {
        _profile->setHttpUserAgent(_baseAgent + QLatin1Char(' ') + name);
    }
    void setOnUrlRequest(std::function<bool(const QUrl&)> hook) override { _page->hook = std::move(hook); }
    void launch(const QUrl& url) override {
        if (!_closed) {
            _page->load(url);
        }
    }
    void stop() override {
        if (!_closed) {
            _page->triggerAction(QWebEnginePage::Stop);
        }
    }
    void close() override {
        if (!_closed) {
            _window->close();
        }
    }
    bool isClosed() const override { return _closed; }
    QUrl url() const override { return _page->url(); }
    QWidget* widget() const override { return _window; }
    QString storageFolder() const override {
        return _profile->isOffTheRecord() ? QString() : _profile->persistentStoragePath();
    }

private:
    void finishClose() {
        if (_closed) {
            return;
        }
        _closed = true;
        _page->hook = nullptr;
        _page->triggerAction(QWebEnginePage::Stop);
        Q_EMIT closed();
        deleteLater();
    }

    QWebEngineProfile* _profile = nullptr;
    QString _baseAgent;
    WindowWidget* _window = nullptr;
    QWebEngineView* _view = nullptr;
    HookedPage* _page = nullptr;
    bool _closed = false;
};

bool helperProcessFound() {
    const QByteArray overridden = qgetenv("QTWEBENGINE_PROCESS_PATH");
    if (!overridden.isEmpty()) {
        return QFileInfo(QString::fromLocal8Bit(overridden)).isExecutable();
    }
    const QString dir = QLibraryInfo::path(QLibraryInfo::LibraryExecutablesPath);
    return QFileInfo(QDir(dir).filePath(QStringLiteral("QtWebEngineProcess"))).isExecutable();
}
} // namespace

WebviewWindow::~WebviewWindow() = default;

bool WebviewWindow::isAvailable() {
    if (forcedUnavailable) {
        return false;
    }
    static const bool found = helperProcessFound();
    return found;
}

void WebviewWindow::setForcedUnavailableForTesting(bool unavailable) {
    forcedUnavailable = unavailable;
}

WebviewWindow* WebviewWindow::create(const WebviewWindowOptions& options) {
    if (!isAvailable()) {
        return nullptr;
    }
    return new EngineWebviewWindow(options);
}
