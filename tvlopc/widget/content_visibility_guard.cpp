/*
 * Switches between a wrapped page and a notice with a link, according to an asynchronous
 * visibility check. Construction, a new target, bus events and a retry click start check(), which
 * stores its outcome in _visible, _resolved and _error; rebuild() then turns these into the
 * stack's current page. Checks may overlap, so after a wait a check goes on only while its number
 * is still the latest. The account session is remembered at the first check that runs, and under a
 * later session the target counts as not visible.
 */
#include "widget/content_visibility_guard.h"

#include "data/account/account.h"
#include "event/events.h"
#include "platform/router/app_router.h"
#include "services/visibility/content_visibility_service.h"
#include "utils/error_zone.h"
#include "utils/log/shell_log.h"
#include "utils/pending_save_util.h"
#include "utils/theme_util.h"
#include "widget/press_control.h"

#include <QApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QStackedLayout>
#include <QVBoxLayout>

namespace {
// For the keyboard and a reader a button named by its text.
class LinkLabel : public PressableView<QLabel> {
public:
    LinkLabel(std::function<void()> onClick, QWidget* parent)
        : PressableView<QLabel>(parent), _onClick(std::move(onClick)) {
        PressControl::install();
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::TabFocus);
    }
    void setLinkText(const QString& text) {
        setText(text);
        // The accessible name follows the text, which changes between going back and retrying.
        setAccessibleName(text);
    }
    bool canPress() const override { return true; }
    void press() override { _onClick(); }

protected:
    void mouseReleaseEvent(QMouseEvent* e) override {
        // A release after dragging off the label does not count as a click.
        if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint())) {
            press();
        }
    }

private:
    std::function<void()> _onClick;
};

void setPixelSizeAndColor(QLabel* label, int px, const QColor& color) {
    QFont f = label->font();
    f.setPixelSize(px);
    label->setFont(f);
    QPalette pal = label->palette();
    pal.setColor(QPalette::WindowText, color);
    label->setPalette(pal);
}

bool isCurrentRoute(const QWidget* w) {
    AppRouter* router = AppRouter::current();
    const AppRoute* route = router ? router->routeOf(w) : nullptr;
    // Testing route first keeps two null pointers from comparing equal when there is no router or
    // w is on no route.
    return route && route == router->currentRoute();
}
}  // namespace

ContentVisibilityGuard::ContentVisibilityGuard(const QString& targetType, const QString& targetId, QWidget* child,
                                               QWidget* parent)
    : QWidget(parent), _targetType(targetType), _targetId(targetId), _child(child) {
    _stack = new QStackedLayout(this);
    _stack->setContentsMargins(0, 0, 0, 0);
    if (_child) {
        _stack->addWidget(_child);
    }
    _blocked = new QWidget();
    _blocked->setObjectName(QStringLiteral("contentVisibilityBlocked"));
    _blocked->setAutoFillBackground(true);
    auto* column = new QVBoxLayout(_blocked);
    column->setSpacing(12);
    column->addStretch(1);
    _notice = new QLabel(QStringLiteral("该内容已隐藏或不可用"), _blocked);
    _notice->setAlignment(Qt::AlignCenter);
    column->addWidget(_notice, 0, Qt::AlignHCenter);
    _link = new LinkLabel([this] { clickLink(); }, _blocked);
    _link->setAlignment(Qt::AlignCenter);
    column->addWidget(_link, 0, Qt::AlignHCenter);
    column->addStretch(1);
    _stack->addWidget(_blocked);
    // The notice may stay up across a theme switch.
    ThemeUtil::follow(this, [this] {
        QPalette pal = _blocked->palette();
        pal.setColor(QPalette::Window, ThemeUtil::containerColor());
        _blocked->setPalette(pal);
        setPixelSizeAndColor(_notice, 13, ThemeUtil::subtitleColor());
        setPixelSizeAndColor(_link, 14, ThemeUtil::titleColor());
    });

    // The handlers hold a weak pointer, so an event that arrives after the guard is gone does
    // nothing.
    QPointer<ContentVisibilityGuard> self = this;
    _subscriptions.push_back(eventBus().on<ContentVisibilityChangedEvent>([self](const ContentVisibilityChangedEvent& e) {
        if (self && e.displayChanged) self->startCheck();
    }));
    _subscriptions.push_back(eventBus().on<AccountSessionChangedEvent>([self](const AccountSessionChangedEvent&) {
        if (self) self->startCheck();
    }));
    _subscriptions.push_back(eventBus().on<SyncStateUpdateEvent>([self](const SyncStateUpdateEvent& e) {
        if (self && e.status == SyncStatus::finished) self->startCheck();
    }));
    // Picks a page before the first result: with a target to check, _visible is still false and
    // the blocked page comes up with its notice text hidden.
    rebuild();
    startCheck();
}

ContentVisibilityGuard::~ContentVisibilityGuard() {
    // Outdates the number of a suspended check, so current() fails even while the weak pointer is
    // still set during destruction.
    ++_checks;
    _subscriptions.clear();
}

void ContentVisibilityGuard::setTarget(const QString& targetType, const QString& targetId) {
    if (targetType == _targetType && targetId == _targetId) {
        return;
    }
    _targetType = targetType;
    _targetId = targetId;
    // Needed besides the check, since check() returns early for an empty id and would not bring
    // the child up.
    rebuild();
    startCheck();
}

bool ContentVisibilityGuard::showsChild() const {
    return _child && _stack->currentWidget() == _child;
}

void ContentVisibilityGuard::startCheck() {
    ErrorZone::spawn(check());
}

QCoro::Task<void> ContentVisibilityGuard::check() {
    // Nothing to ask here; rebuild() tests the same two conditions and shows the child.
    if (_targetId.isEmpty() || !ContentVisibilityBackend::instance().isAvailable()) {
        co_return;
    }
    // If check 4 is waiting when check 5 starts, _checks is 5 and current() is false for 4, so its
    // late result is dropped.
    const int counter = ++_checks;
    if (!_session) {
        _session = Account::instance().sessionGeneration();
    }
    const int session = *_session;
    // Copies in the coroutine frame stay unchanged if setTarget() runs during a wait.
    const QString type = _targetType;
    const QString id = _targetId;
    QPointer<ContentVisibilityGuard> self = this;
    auto current = [self, counter] { return self && self->_checks == counter; };

    bool visible = false;
    // The page goes under the keyboard: the notice's link takes the focus, never nothing.
    bool focusNotice = false;
    QString failure;
    // Failures are kept in variables because C++ does not allow co_await inside a catch handler,
    // and the failure path has to wait for a flush.
    bool failed = false;
    try {
        visible = Account::instance().sessionGeneration() == session;
        if (visible) {
            QCoro::Task<bool> task = ContentVisibilityPolicy::isVisible(type, id);
            const bool itemVisible = co_await std::move(task);
            // Compared again because the account may have changed during the wait.
            visible = itemVisible && Account::instance().sessionGeneration() == session;
        }
        if (!current()) {
            co_return;
        }
        // Applies only when a page that was visible goes within the same session; a first check
        // that finds the item hidden has no page to flush.
        if (!visible && _visible && Account::instance().sessionGeneration() == session) {
            // The page goes: its unsaved edits first, and no hidden editor keeps the keys.
            co_await PendingSaveUtil::flushAll();
            if (!current()) {
                co_return;
            }
            focusNotice = isCurrentRoute(this);
        }
    } catch (const std::exception& e) {
        failed = true;
        failure = QString::fromUtf8(e.what());
    } catch (...) {
        failed = true;
        failure = QStringLiteral("未知错误");
    }
    if (!current()) {
        co_return;
    }
    if (failed) {
        ShellLog::e(QStringLiteral("检查内容显隐失败：") + failure, QString(), false);
        // Unknown is not visible: the page goes as it would for hidden content, its edits
        // written first.
        if (_visible) {
            bool flushFailed = false;
            try {
                co_await PendingSaveUtil::flushAll();
            } catch (...) {
                flushFailed = true;
            }
            if (flushFailed) {
                ShellLog::e(QStringLiteral("检查内容显隐失败后保存未完成"), QString(), false);
            }
            if (!current()) {
                co_return;
            }
            focusNotice = isCurrentRoute(this);
        }
        // Set only after the flush, so the page stays up while its edits are being written.
        _visible = false;
        _resolved = true;
        _error = QString::fromUtf8(checkFailedText);
    } else {
        _visible = visible;
        _resolved = true;
        _error.reset();
    }
    rebuild();
    if (focusNotice && !showsChild()) {
        QWidget* focused = QApplication::focusWidget();
        // Focus moves only if nothing has it or it is inside the guard, so a check finishing in
        // the background does not take it from another widget.
        if (!focused || focused == this || isAncestorOf(focused)) _link->setFocus(Qt::OtherFocusReason);
    }
}

void ContentVisibilityGuard::rebuild() {
    QWidget* next = _blocked;
    if (_child && (_visible || _targetId.isEmpty() || !ContentVisibilityBackend::instance().isAvailable())) {
        next = _child;
    } else {
        // Until a check has finished the notice would claim something not yet known, so only the
        // link shows.
        _notice->setVisible(_resolved);
        static_cast<LinkLabel*>(_link)->setLinkText(_error ? *_error : QStringLiteral("返回列表"));
    }
    QWidget* shown = _stack->currentWidget();
    const QWidget* focused = QApplication::focusWidget();
    const bool carryFocus = next != shown && shown && focused && (focused == shown || shown->isAncestorOf(focused));
    // The stack drops the focus of the page it hides: the guard holds it while the pages change,
    // then the page shown takes it (the notice at its link).
    if (carryFocus) setFocus(Qt::OtherFocusReason);
    _stack->setCurrentWidget(next);
    // For the child, focusWidget() names the widget inside it that last had the focus, so typing
    // can resume there.
    if (carryFocus) AppRouter::focusOpenerOrFirstStop(next, next == _blocked ? _link : next->focusWidget());
}

void ContentVisibilityGuard::clickLink() {
    // An error comes before the back handler, because the link then reads as a retry.
    if (_error) {
        startCheck();
        return;
    }
    if (_onBack) {
        _onBack();
        return;
    }
    // Pops only while this page's route is the current one; otherwise another route on top would
    // be closed.
    if (isCurrentRoute(this)) {
        AppRouter::current()->pop();
    }
}
