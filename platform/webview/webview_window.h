#pragma once
// A web page in a small window of its own, for the providers' OAuth sign-in pages. The page
// runs in a program of its own beside this one (the web engine, its GL stack and its threads
// stay out of the writer's process until a sign-in asks for them, and a crash of the page
// never takes the writer's window with it); this object speaks to it over its standard input
// and output.
#include <QObject>
#include <QPointer>
#include <QSize>
#include <QString>
#include <QUrl>
#include <functional>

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
    // What the window shows when its page cannot be reached.
    QString failureText;
};

class WebviewWindow : public QObject {
    Q_OBJECT
public:
    // Answers whether a web view can start here, at once: the web-view program beside this
    // one and the engine's helper process are both there.
    static bool isAvailable();
    // Makes isAvailable false and create fail (tests of the missing-web-view paths).
    static void setForcedUnavailableForTesting(bool unavailable);
    // Runs another program as the web view (tests of a broken one); empty: the one beside us.
    static void setProgramForTesting(const QString& path);
    // A new window; nullptr when no web view can be started. It deletes itself after it has
    // closed.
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
    // The window's title and size as the page's program reports them (empty until it is up).
    virtual QString title() const = 0;
    virtual QSize size() const = 0;
    // The folder the page's cookies and cache are stored in; empty when off the record.
    virtual QString storageFolder() const = 0;
    // The page's program (tests); 0 once it has ended.
    virtual qint64 processId() const = 0;

Q_SIGNALS:
    // The page's program failed: it did not start, crashed, was killed or said something it
    // must not. closed follows.
    void failed();
    void closed();
    // A page finished loading (tests wait for it).
    void loadFinished(bool ok, const QUrl& url);

protected:
    WebviewWindow() = default;
};
