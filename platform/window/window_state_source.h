#pragma once
// What the main window tells of its state: focus, blur, minimise, restore, show, hide and the
// application's lifecycle. The editor's idle reminder and the writing rooms' flying comments
// follow it; tests drive a source of their own.
#include <QObject>
#include <QPointer>
#include <qcoro/qcorotask.h>

struct EditorWindowState {
    bool focused = false;
    bool visible = false;
    bool minimized = false;
};

// What the window tells; tests drive one of their own.
class EditorWindowStateSource : public QObject {
    Q_OBJECT
public:
    enum class Change { focus, blur, minimize, restore, maximize, show, hide, lifecycle };
    // May fail with the reason.
    virtual QCoro::Task<EditorWindowState> read() = 0;
    // Starts or stops emitting changed().
    virtual void listen(bool on) = 0;

Q_SIGNALS:
    void changed(EditorWindowStateSource::Change change);
};

// The main window's QWindow and the application's lifecycle.
class QtEditorWindowStateSource : public EditorWindowStateSource {
public:
    QCoro::Task<EditorWindowState> read() override;
    void listen(bool on) override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void attach();
    void followActivation();
    QPointer<QObject> _watched;
    QMetaObject::Connection _lifecycleConnection;
    QMetaObject::Connection _activeConnection;
    bool _wasMinimized = false;
};
