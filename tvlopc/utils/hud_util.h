#pragma once
// Toasts and the loading indicator, shown in the overlay layer.
#include <QString>
#include <functional>
#include <memory>
#include <qcoro/qcorotask.h>

// The handle of one delayed loading indicator: the indicator appears only if the handle is
// not dismissed within 250 ms, and once it has appeared it stays at least 350 ms.
class HUDLoadingController {
public:
    static constexpr qint64 showDelayMs = 250;
    static constexpr qint64 minimumVisibleMs = 350;

    // Idempotent: every call completes with the first one.
    QCoro::Task<void> dismiss();
    bool isDismissed() const;
    bool wasShown() const;

    struct State;

private:
    friend class HUDUtil;
    std::shared_ptr<State> _state;
};

struct HUDLoadingArgs {
    QString msg = QStringLiteral("加载中");
    qint64 displayTime = 15000;
    bool waitForFrame = false;
};

class QWidget;

class HUDUtil {
public:
    // The toast and loading views for a message. They live with the widgets, which sit above
    // this floor; the program binds them when the application object is created.
    using View = std::function<QWidget*(const QString& message)>;
    static void setViews(View toast, View loading);

    // Sets the overlay's defaults for dialogs, attached views, the loading view and toasts.
    static void init();
    // Ends a showing loading indicator first, then queues the toast.
    static QCoro::Task<void> showToast(QString message);
    // Shows the loading view; it closes by itself after displayTime unless closed before.
    static QCoro::Task<void> showLoading(HUDLoadingArgs args = {});
    static QCoro::Task<void> dismiss();
    static HUDLoadingController showDelayedLoading(QString message, qint64 displayTime = 15000);
    // The share of a long operation done, after the loading view's message ("加载中 42%").
    // A report also restarts the view's auto-close: the work is still alive.
    static void setLoadingProgress(int percent);
    // The object name of the loading view's message label.
    static constexpr const char* loadingMessageName = "hudLoadingMessage";
};
