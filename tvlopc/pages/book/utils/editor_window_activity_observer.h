#pragma once
// Whether the editor's window is in front for the writer (active, visible, not minimised),
// published to the idle reminder. Changes of the window and of the application's state
// trigger a fresh read, a 1 s poll catches what no event tells; focus loss, minimising and
// hiding count as inactive at once, before any read.
#include "platform/clock/clock.h"
#include "platform/window/window_state_source.h"

#include <QObject>
#include <QPointer>
#include <functional>
#include <memory>
#include <optional>
#include <vector>
#include <coroutine>
#include <qcoro/qcorotask.h>

class EditorWindowActivityObserver : public QObject {
public:
    static constexpr qint64 pollMs = 1000;

    EditorWindowActivityObserver(std::function<void(bool)> onActiveChanged,
                                 std::unique_ptr<EditorWindowStateSource> source);
    ~EditorWindowActivityObserver() override;

    void start();
    // Completes when the read loop that takes this request has ended.
    QCoro::Task<void> refresh();
    void dispose();

    bool isStarted() const { return _started; }
    std::optional<bool> lastPublished() const { return _lastPublished; }
    EditorWindowStateSource* source() const { return _source.get(); }

private:
    void handleWindowChange(bool pauseImmediately);
    void publish(bool value);
    void schedulePoll();
    QCoro::Task<void> readLoop();

    std::function<void(bool)> _onActiveChanged;
    std::unique_ptr<EditorWindowStateSource> _source;
    bool _started = false;
    std::optional<bool> _lastPublished;
    int _generation = 0;
    bool _refreshRequested = false;
    bool _readInFlight = false;
    // Requests waiting for the running loop's end.
    std::vector<std::coroutine_handle<>> _waiters;
    std::unique_ptr<ClockTimer> _pollTimer;
};
