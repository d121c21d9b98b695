#pragma once
// Keeps the sentence being read aloud in view: whenever the body's speech range moves, or the
// pane is laid out again, one step after the frame scrolls the pane so that the spoken text
// sits comfortably in the viewport. A writer scrolling by hand wins for 2 s.
#include "utils/after_frame_call.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QRectF>
#include <functional>
#include <optional>

class QScrollBar;
class QVariantAnimation;
class RichTextEditingController;

// The scroll offset that brings a spoken range into place; none when no scroll is needed.
// top and bottom are measured from the viewport's top.
struct SpeechScrollPolicy {
    static std::optional<double> target(double top, double bottom, double lineHeight, double viewportHeight,
                                        double offset, double minOffset, double maxOffset);
};

class EditorSpeechFollower : public QObject {
    Q_OBJECT
public:
    static constexpr qint64 userScrollPauseMs = 2000;
    static constexpr int animationMs = 250;

    // What the follower reads of the pane's view (the pane body view sets it).
    struct View {
        QPointer<QScrollBar> scrollBar;
        // The viewport's height; below 1 while it is not laid out.
        std::function<double()> viewportHeight;
        // The boxes of [start, end) in viewport coordinates; none while the body is not laid out.
        std::function<std::optional<QList<QRectF>>(int start, int end)> selectionBoxes;
    };

    explicit EditorSpeechFollower(RichTextEditingController* controller, QObject* parent = nullptr);
    ~EditorSpeechFollower() override;

    void setView(View view);
    void attach();
    void dispose();
    // One follow step after the next frame, however often it is asked for meanwhile.
    void schedule();

    bool isAttached() const { return _isAttached; }
    bool isScheduled() const { return _step.isPending(); }
    // Follow steps that reached the scroll position (tests).
    int scrollCount() const { return _scrollCount; }

private:
    void _rangeChanged();
    void _userScrolled();
    void _follow();
    bool _pausedByUser() const;
    void _scrollTo(QScrollBar* bar, double target);

    QPointer<RichTextEditingController> _controller;
    View _view;
    QMetaObject::Connection _controllerConnection;
    QMetaObject::Connection _scrollConnection;
    QPointer<QVariantAnimation> _animation;
    // Monotonic reading of the writer's last own scroll; none while the watch is stopped.
    std::optional<qint64> _userScrollAt;
    int _lastStart = -1;
    int _lastEnd = -1;
    bool _isAttached = false;
    bool _isDisposed = false;
    AfterFrameCall _step;
    int _scrollCount = 0;
};
