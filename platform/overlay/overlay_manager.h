#pragma once
// The overlay layer of the window: modal dialogs over a dimming mask, anchored popups, the
// loading indicator and queued toasts, stacked above the page in that order. Entries are
// full-window children of the host widget; a fade (or a slide for dialogs aligned to a side)
// plays on open and close, and its end is timed on Clock so tests can step through it.
#include <QColor>
#include <QPointer>
#include <QWidget>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>

#include "platform/clock/clock.h"
class QGraphicsOpacityEffect;
class QVariantAnimation;

// Builds an entry's content; the overlay parents and places it.
using OverlayBuilder = std::function<QWidget*()>;
// Given the anchor's top-left corner (in host coordinates) and size, returns the attach point;
// the attached view's top edge is centred on that point.
using OverlayTargetBuilder = std::function<QPointF(QPointF anchorOffset, QSizeF anchorSize)>;

struct OverlayOptions {
    QColor maskColor = QColor(0, 0, 0, 0x40);
    QString tag;
    Qt::Alignment alignment = Qt::AlignCenter;
    bool maskClickCloses = true;
    bool backCloses = true;  // false: a back request is blocked and does nothing
    bool keepSingle = false;
    bool maskPassesClicks = false;
    // Kept while pages come and go (a floating button, flying comments): an untagged close or
    // a back request passes over it, only its own tag closes it.
    bool permanent = false;
    int animationMs = -1;  // -1: the manager's default for the entry's kind
    std::function<void()> onDismiss;
    // The page the dialog belongs to: the dialog closes when that page goes.
    QPointer<QWidget> owner;
};

struct OverlayDefaults {
    int dialogAnimationMs = 200;
    int attachedAnimationMs = 200;
    int loadingAnimationMs = 200;
    QColor loadingMaskColor = QColor(0, 0, 0, 0x75);  // black at 46 %
    int toastAnimationMs = 200;
    qint64 toastDisplayMs = 2000;
    qint64 toastGapMs = 500;
    int toastBottomMargin = 50;
    int toastSideMargin = 30;
};

class OverlayManager;

// One entry of the dialog stack as others may look at it.
struct OverlayDialogInfo {
    QString tag;
    QString kind;  // "dialog" or "attached"
    bool permanent = false;
    bool shown = false;  // on screen now (not closing, not hidden)
};

class OverlayEntry : public QWidget {
    Q_OBJECT
public:
    enum class Kind { dialog, attached, loading, toast };
    enum class State { opening, open, closing, closed };

    Kind kind() const { return _kind; }
    State state() const { return _state; }
    const QString& tag() const { return _options.tag; }
    const OverlayOptions& options() const { return _options; }
    QWidget* content() const { return _content; }
    // The visible share of the entry, 0 (gone) to 1 (fully shown).
    double progress() const { return _progress; }
    QColor effectiveMaskColor() const;
    // The duration of the running or last animation.
    int animationMs() const { return _animationMs; }

    ~OverlayEntry() override;

    // What takes the focus when the entry opens: its first text field (one with the
    // "plainDialogField" property excepted), else its default
    // button (the widget with the "defaultAction" property), else its first Tab stop, else
    // the entry itself.
    QWidget* initialFocus() const;
    // The entry's Tab stops in reading order (the order of the widget tree).
    QList<QWidget*> tabStops() const;
    // The widget that had the focus when the entry opened; it gets it back on close.
    QWidget* opener() const { return _opener; }
    // The accessible name: the title of the dialog.
    QString title() const;

protected:
    void paintEvent(QPaintEvent*) override;
    void mousePressEvent(QMouseEvent*) override;
    void mouseReleaseEvent(QMouseEvent*) override;
    void keyPressEvent(QKeyEvent*) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    bool focusNextPrevChild(bool next) override;

private:
    friend class OverlayManager;
    // Escape does what the close button does; without one it is a back request.
    void escape();
    // Enter in a single-line field without a handler of its own presses the default button.
    bool submitFromField();
    OverlayEntry(OverlayManager& manager, Kind kind, OverlayOptions options, QWidget* host);
    void setContent(QWidget* content);
    void relayout();
    void animateTo(double target, int ms, std::function<void()> done);
    void setProgress(double p);

    OverlayManager& _manager;
    Kind _kind;
    OverlayOptions _options;
    QPointer<QWidget> _content;
    State _state = State::opening;
    double _progress = 0;
    int _animationMs = 0;
    bool _pressOnMask = false;
    QPointer<QWidget> _anchor;
    QPointer<QWidget> _opener;
    OverlayTargetBuilder _targetBuilder;
    // The fade while opening or closing; none while fully shown.
    void setFade(std::optional<double> opacity);
    QGraphicsOpacityEffect* _opacity = nullptr;
    QVariantAnimation* _animation = nullptr;
    std::unique_ptr<ClockTimer> _animationTimer;
    std::unique_ptr<ClockTimer> _displayTimer;
    std::vector<std::function<void()>> _closeWaiters;
};

class OverlayManager : public QObject {
    Q_OBJECT
public:
    static OverlayManager& instance();

    // The window content the overlay lives on; replaces an earlier host (its entries go).
    void attach(QWidget* host);
    QWidget* host() const { return _host; }
    // The host's size; the empty size without a host.
    QSize windowSize() const;

    void setDefaults(const OverlayDefaults& defaults) { _defaults = defaults; }
    const OverlayDefaults& defaults() const { return _defaults; }

    // Opens a dialog aligned in the window. Without a host nothing happens (nullptr).
    OverlayEntry* show(const OverlayBuilder& builder, OverlayOptions options);
    // Opens a view attached to an anchor (bottom-centre), over a transparent mask by default.
    OverlayEntry* showAttached(const OverlayBuilder& builder, QWidget* anchor, OverlayOptions options,
                               OverlayTargetBuilder targetBuilder = {});
    // Closes the dialog with the tag, or the most recent dialog when the tag is empty; done
    // runs once it has left the screen (at once when there is nothing to close).
    void close(const QString& tag = {}, std::function<void()> done = {});
    QCoro::Task<void> dismiss(QString tag = {});
    // Closes that dialog, wherever it lies in the stack.
    void closeDialog(OverlayEntry* entry, std::function<void()> done = {});
    // A back request (Escape): closes the top-most dialog when it allows it. True when a
    // dialog was there to take the request (closed or blocked).
    bool handleBackRequest();

    void showToast(const OverlayBuilder& builder);
    void showLoading(const OverlayBuilder& builder);
    void closeLoading(std::function<void()> done = {});
    bool isLoadingShown() const;

    // Open dialogs and attached views, bottom to top (closing ones included until they leave).
    QList<OverlayEntry*> dialogs() const;
    QList<OverlayDialogInfo> dialogStack() const;
    OverlayEntry* loadingEntry() const { return _loading; }
    OverlayEntry* toastEntry() const { return _toast; }
    int queuedToasts() const { return static_cast<int>(_toastQueue.size()); }
    // Clears every entry without animation (tests, host teardown).
    void reset();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    friend class OverlayEntry;
    OverlayEntry* create(OverlayEntry::Kind kind, OverlayOptions options);
    void open(OverlayEntry* entry, int ms);
    void closeEntry(OverlayEntry* entry, std::function<void()> done);
    void finishClose(OverlayEntry* entry);
    void restack();
    void pumpToasts();
    int durationFor(OverlayEntry::Kind kind, int requested) const;

    QPointer<QWidget> _host;
    OverlayDefaults _defaults;
    QList<QPointer<OverlayEntry>> _dialogs;
    QPointer<OverlayEntry> _single;
    QPointer<OverlayEntry> _loading;
    QPointer<OverlayEntry> _toast;
    std::deque<OverlayBuilder> _toastQueue;
    std::unique_ptr<ClockTimer> _toastGapTimer;
};
