/*
 * Reacts to application state changes and to a few widget events, and passes the child through in
 * a layout without margins. State changes arrive by signal and lead either to the resume work or
 * to a log flush; the widget events are only logged. MaxScaleTextWidget just hosts its child.
 */
#include "widget/app_life_cycle_widget.h"

#include "data/socket/socket.h"
#include "services/visibility/content_visibility_service.h"
#include "utils/log/shell_log.h"

#include <QGuiApplication>
#include <QResizeEvent>
#include <QVBoxLayout>

namespace {
QString stateName(Qt::ApplicationState state) {
    switch (state) {
    case Qt::ApplicationActive:
        return QStringLiteral("resumed");
    case Qt::ApplicationInactive:
        return QStringLiteral("inactive");
    case Qt::ApplicationHidden:
        return QStringLiteral("hidden");
    case Qt::ApplicationSuspended:
        return QStringLiteral("paused");
    }
    // Reached for a value outside the four cases; the switch has no default.
    return QStringLiteral("detached");
}

QVBoxLayout* fill(QWidget* w, QWidget* child) {
    auto* layout = new QVBoxLayout(w);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    if (child) {
        layout->addWidget(child);
    }
    return layout;
}
}  // namespace

AppLifeCycleWidget::AppLifeCycleWidget(QWidget* child, QWidget* parent) : QWidget(parent), _child(child) {
    fill(this, child);
    connect(qGuiApp, &QGuiApplication::applicationStateChanged, this,
            [this](Qt::ApplicationState state) { didChangeAppLifecycleState(state); });
}

void AppLifeCycleWidget::didChangeAppLifecycleState(Qt::ApplicationState state) {
    // Logged before the branch, so the line for leaving the active state is written ahead of the
    // flush below.
    ShellLog::d(QStringLiteral("生命周期变化时回调 ") + stateName(state));
    if (state == Qt::ApplicationActive) {
        Socket::instance().reconnectWhenAppResumed();
        // The returned task is dropped, so nothing here waits for the sync or sees its result.
        [[maybe_unused]] auto task = ContentVisibilitySync::run(false);
    } else {
        ShellLog::flush();
    }
}

bool AppLifeCycleWidget::event(QEvent* event) {
    switch (event->type()) {
    case QEvent::Resize: {
        auto* e = static_cast<QResizeEvent*>(event);
        ShellLog::d(QStringLiteral("应用尺寸改变时回调，例如旋转 宽：%1 高：%2").arg(e->size().width()).arg(e->size().height()));
        break;
    }
    case QEvent::LocaleChange:
        ShellLog::d(QStringLiteral("用户本地设置变化时调用，如系统语言改变"));
        break;
    case QEvent::ApplicationPaletteChange:
        ShellLog::d(QStringLiteral("平台亮度改变"));
        break;
    default:
        break;
    }
    // Every event still goes to the base class, which does the real resize and change handling.
    return QWidget::event(event);
}

MaxScaleTextWidget::MaxScaleTextWidget(QWidget* child, QWidget* parent) : QWidget(parent), _child(child) {
    fill(this, child);
}

QSize MaxScaleTextWidget::sizeHint() const {
    // The pointer clears itself when the child is deleted, and the size then falls to zero.
    return _child ? _child->sizeHint() : QSize(0, 0);
}

