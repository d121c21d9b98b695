#pragma once
// A web page in a small window of its own, for the providers' OAuth sign-in pages. The
// interface is narrow on purpose: only the web-view library's own file includes the engine,
// so the rest of the application builds without its headers.
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <functional>

class QWidget;

struct WebviewWindowOptions {
    int width = 800;
    int height = 600;
    QString title;
    // The window manager draws the title bar here; these two are kept for the callers' options.
    int titleBarHeight = 10;
    int titleBarTopPadding = 20;
    // Where the page's cookies and cache live: a folder of this user alone (made with mode
    // 0700). Empty, or a folder that is not private to this user, keeps nothing: the page then
    // runs off the record.
    QString userDataFolder;
};

class WebviewWindow : public QObject {
    Q_OBJECT
public:
    // Answers whether a web view can start here, at once: the engine ships with the program,
    // so only a missing engine helper process (or a test) makes it false.
    static bool isAvailable();
    // Makes isAvailable false and create fail (tests of the missing-web-view paths).
    static void setForcedUnavailableForTesting(bool unavailable);
    // A new window, shown; nullptr when no web view can be made. It deletes itself after it
    // has closed.
    static WebviewWindow* create(const WebviewWindowOptions& options);

    ~WebviewWindow() override;

    // Added to the engine's user agent, after a space.
    virtual void setApplicationNameForUserAgent(const QString& name) = 0;
    // Asked before every load of the main frame (links, scripts and server redirects alike):
    // true lets it load, false blocks it.
    virtual void setOnUrlRequest(std::function<bool(const QUrl&)> hook) = 0;
    virtual void launch(const QUrl& url) = 0;
    virtual void stop() = 0;
    // Closes the window; closed is emitted once, whoever closes it.
    virtual void close() = 0;
    virtual bool isClosed() const = 0;
    virtual QUrl url() const = 0;
    // The window itself (tests and screenshots).
    virtual QWidget* widget() const = 0;
    // The folder the page's cookies and cache are stored in; empty when off the record.
    virtual QString storageFolder() const = 0;

Q_SIGNALS:
    void closed();
    // A page finished loading (tests wait for it).
    void loadFinished(bool ok, const QUrl& url);

protected:
    WebviewWindow() = default;
};
