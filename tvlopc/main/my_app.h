#pragma once
// The root view: the life-cycle wrapper around the fixed text scale around the overlay host,
// which holds the navigator with the routes "/" and "/bookEditor".
#include <QPointer>
#include <QWidget>

#include "platform/router/app_router.h"

class MyApp : public QWidget {
    Q_OBJECT
public:
    static constexpr int bookEditorSlideMs = 280;
    explicit MyApp(QWidget* parent = nullptr);
    ~MyApp() override;
    AppRouter* router() const { return _router; }
    QWidget* overlayHost() const { return _overlayHost; }

private:
    QPointer<AppRouter> _router;
    QPointer<QWidget> _overlayHost;
};

// The main window: an ordinary decorated window showing the root view.
class AppWindow : public QWidget {
    Q_OBJECT
public:
    explicit AppWindow(QWidget* parent = nullptr);
    MyApp* root() const { return _root; }
    void setRoot(MyApp* root);

private:
    QPointer<MyApp> _root;
};
