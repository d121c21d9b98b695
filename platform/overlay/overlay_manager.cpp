#include "platform/overlay/overlay_manager.h"

#include "platform/clock/clock.h"

#include <QAbstractSpinBox>
#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMetaMethod>
#include <QPlainTextEdit>
#include <QTextEdit>
#include <QGraphicsOpacityEffect>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QVariantAnimation>
#include <algorithm>

// ---------------------------------------------------------------------------------------------
// OverlayEntry

namespace {

// A dialog entry is a modal dialog named by its title for screen readers.
class OverlayEntryAccessible : public QAccessibleWidget {
public:
    explicit OverlayEntryAccessible(OverlayEntry* entry)
        : QAccessibleWidget(entry, entry->kind() == OverlayEntry::Kind::dialog ? QAccessible::Dialog
                                                                                 : QAccessible::Pane) {}
    QAccessible::State state() const override {
        QAccessible::State s = QAccessibleWidget::state();
        if (static_cast<OverlayEntry*>(widget())->kind() == OverlayEntry::Kind::dialog) s.modal = true;
        return s;
    }
    QString text(QAccessible::Text t) const override {
        auto* entry = static_cast<OverlayEntry*>(widget());
        if (t == QAccessible::Name) return entry->title();
        // A message dialog's message, read after its title.
        if (t == QAccessible::Description && entry->accessibleDescription().isEmpty() && entry->content())
            return entry->content()->accessibleDescription();
        return QAccessibleWidget::text(t);
    }
};

QAccessibleInterface* overlayEntryFactory(const QString& className, QObject* object) {
    if (className == QLatin1String("OverlayEntry") && object && object->isWidgetType())
        return new OverlayEntryAccessible(static_cast<OverlayEntry*>(object));
    return nullptr;
}

// A field may keep out of the dialog's conventions ("plainDialogField"): it is not focused on
// open and Enter in it does not submit.
bool isPlainField(const QWidget* w) { return w->property("plainDialogField").toBool(); }

bool isTextField(const QWidget* w) {
    return !isPlainField(w) && (qobject_cast<const QLineEdit*>(w) || qobject_cast<const QTextEdit*>(w) ||
                                qobject_cast<const QPlainTextEdit*>(w) || qobject_cast<const QAbstractSpinBox*>(w));
}

bool isTabStop(const QWidget* w) {
    return w->isVisible() && w->isEnabled() && (w->focusPolicy() & Qt::TabFocus) && !w->focusProxy();
}

// Presses a control through its accessible Press action, the one way every kind of button of
// the kit (and Qt's own) answers; false when it is not there or disabled.
bool pressControl(QWidget* w) {
    if (!w || !w->isVisible() || !w->isEnabled()) return false;
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(w);
    if (!iface || iface->state().disabled) return false;
    QAccessibleActionInterface* actions = iface->actionInterface();
    if (!actions || !actions->actionNames().contains(QAccessibleActionInterface::pressAction())) return false;
    actions->doAction(QAccessibleActionInterface::pressAction());
    return true;
}

// Tells whether a line edit's Return is already handled by its owner.
struct LineEditPeek : QLineEdit {
    static bool handlesReturn(const QLineEdit* edit) {
        static const QMetaMethod signal = QMetaMethod::fromSignal(&QLineEdit::returnPressed);
        return (edit->*(&LineEditPeek::isSignalConnected))(signal);
    }
};

} // namespace

OverlayEntry::OverlayEntry(OverlayManager& manager, Kind kind, OverlayOptions options, QWidget* host)
    : QWidget(host), _manager(manager), _kind(kind), _options(std::move(options)) {
    setObjectName(QStringLiteral("overlayEntry"));
    static const bool accessible = [] {
        QAccessible::installFactory(overlayEntryFactory);
        return true;
    }();
    (void)accessible;
    setFocusPolicy(Qt::StrongFocus);
    if (_options.maskPassesClicks || kind == Kind::toast) {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setFocusPolicy(Qt::NoFocus);
    }
    setFade(0);
    setGeometry(host->rect());
}

OverlayEntry::~OverlayEntry() = default;

QColor OverlayEntry::effectiveMaskColor() const {
    return _options.maskColor;
}

void OverlayEntry::setContent(QWidget* content) {
    if (_content) {
        _content->removeEventFilter(this);
        _content->hide();
        _content->deleteLater();
    }
    _content = content;
    if (_content) {
        _content->setParent(this);
        _content->installEventFilter(this);
        _content->show();
    }
    relayout();
}

bool OverlayEntry::eventFilter(QObject* watched, QEvent* event) {
    if (watched == _content && event->type() == QEvent::LayoutRequest) {
        relayout();
    }
    return QWidget::eventFilter(watched, event);
}

void OverlayEntry::relayout() {
    if (_state == State::closed) {
        return; // emptied on its way out
    }
    if (parentWidget()) {
        setGeometry(parentWidget()->rect());
    }
    if (!_content) {
        return;
    }
    const QRect area = rect();
    // A content of fixed size and no layout has no size hint: its minimum size is its size.
    QSize s =
        _content->sizeHint().expandedTo(_content->minimumSizeHint()).expandedTo(_content->minimumSize());
    if (_kind == Kind::toast) {
        s.setWidth(std::min(s.width(), std::max(0, area.width() - 2 * _manager.defaults().toastSideMargin)));
    }
    if (_content->hasHeightForWidth()) {
        s.setHeight(_content->heightForWidth(s.width()));
    }
    if (_kind == Kind::toast) {
        const auto& d = _manager.defaults();
        _content->setGeometry(QRect(
            QPoint((area.width() - s.width()) / 2, area.height() - d.toastBottomMargin - s.height()), s));
        return;
    }
    if (_kind == Kind::attached) {
        QPointF anchorOffset;
        QSizeF anchorSize;
        if (_anchor && parentWidget()) {
            anchorOffset = _anchor->mapTo(parentWidget(), QPoint(0, 0));
            anchorSize = _anchor->size();
        }
        QPointF point = anchorOffset + QPointF(anchorSize.width() / 2, anchorSize.height());
        if (_targetBuilder) {
            point = _targetBuilder(anchorOffset, anchorSize);
        }
        _content->setGeometry(QRect(QPoint(qRound(point.x() - s.width() / 2.0), qRound(point.y())), s));
        return;
    }
    s = s.boundedTo(area.size());
    QPoint topLeft((area.width() - s.width()) / 2, (area.height() - s.height()) / 2);
    const Qt::Alignment a = _options.alignment;
    if (a & Qt::AlignLeft)
        topLeft.setX(0);
    if (a & Qt::AlignRight)
        topLeft.setX(area.width() - s.width());
    if (a & Qt::AlignTop)
        topLeft.setY(0);
    if (a & Qt::AlignBottom)
        topLeft.setY(area.height() - s.height());
    // Dialogs aligned to a side slide in from it.
    if (_kind == Kind::dialog && a != Qt::AlignCenter && _progress < 1) {
        const double away = 1 - _progress;
        if (a & Qt::AlignLeft)
            topLeft.rx() -= qRound(away * s.width());
        if (a & Qt::AlignRight)
            topLeft.rx() += qRound(away * s.width());
        if (a & Qt::AlignTop)
            topLeft.ry() -= qRound(away * s.height());
        if (a & Qt::AlignBottom)
            topLeft.ry() += qRound(away * s.height());
    }
    _content->setGeometry(QRect(topLeft, s));
}

void OverlayEntry::setProgress(double p) {
    _progress = p;
    const bool slides = _kind == Kind::dialog && _options.alignment != Qt::AlignCenter;
    if (slides || p >= 1 || _animationMs <= 0) {
        // A fully shown entry paints without the effect (sharper text, cheaper frames). It is
        // removed, not only disabled: under a disabled effect the scroll areas inside stay
        // unpainted on screen (blank lists, text boxes without their hint) until clicked.
        setFade(std::nullopt);
        if (slides) {
            relayout();
        }
    } else {
        setFade(p);
    }
    // A plain update dirties the whole rectangle, mask or not.
    if (mask().isEmpty()) {
        update();
    } else {
        update(mask());
    }
}

void OverlayEntry::setFade(std::optional<double> opacity) {
    if (!opacity) {
        if (_opacity) {
            setGraphicsEffect(nullptr); // deletes it
            _opacity = nullptr;
            // What changed beneath the entry during the fade was not put on screen either. A
            // masked entry covers only its mask, and an entry not shown yet covers nothing.
            QWidget* host = parentWidget();
            if (host && isVisible()) {
                host->update(mask().isEmpty() ? QRegion(geometry()) : mask().translated(pos()));
            }
        }
        return;
    }
    if (!_opacity) {
        _opacity = new QGraphicsOpacityEffect(this);
        setGraphicsEffect(_opacity);
    }
    _opacity->setOpacity(*opacity);
}

void OverlayEntry::animateTo(double target, int ms, std::function<void()> done) {
    _animationMs = ms;
    _animationTimer.reset();
    if (_animation) {
        _animation->stop();
        _animation->deleteLater();
        _animation = nullptr;
    }
    if (ms <= 0) {
        setProgress(target);
        if (done)
            done();
        return;
    }
    _animation = new QVariantAnimation(this);
    _animation->setStartValue(_progress);
    _animation->setEndValue(target);
    _animation->setDuration(ms);
    connect(_animation, &QVariantAnimation::valueChanged, this,
            [this](const QVariant& v) { setProgress(v.toDouble()); });
    _animation->start();
    // The end is timed on Clock so that it is the same instant for views and tests.
    _animationTimer = Clock::instance().singleShot(ms, [this, target, done = std::move(done)] {
        if (_animation) {
            _animation->stop();
            _animation->deleteLater();
            _animation = nullptr;
        }
        setProgress(target);
        if (done)
            done();
    });
}

void OverlayEntry::paintEvent(QPaintEvent*) {
    if (_kind == Kind::toast) {
        return;
    }
    const QColor mask = _options.maskColor;
    if (mask.alpha() == 0) {
        return;
    }
    QPainter p(this);
    p.fillRect(rect(), mask);
}

void OverlayEntry::mousePressEvent(QMouseEvent* e) {
    _pressOnMask = !_content || !_content->geometry().contains(e->position().toPoint());
    e->accept();
}

void OverlayEntry::mouseReleaseEvent(QMouseEvent* e) {
    const bool onMask = !_content || !_content->geometry().contains(e->position().toPoint());
    e->accept();
    if (_pressOnMask && onMask && _options.maskClickCloses && _state != State::closing &&
        (_kind == Kind::dialog || _kind == Kind::attached)) {
        _manager.closeEntry(this, {});
    }
    _pressOnMask = false;
}

QList<QWidget*> OverlayEntry::tabStops() const {
    QList<QWidget*> out;
    if (!_content) return out;
    for (QWidget* w : _content->findChildren<QWidget*>()) {
        if (isTabStop(w)) out.append(w);
    }
    return out;
}

QWidget* OverlayEntry::initialFocus() const {
    const QList<QWidget*> stops = tabStops();
    for (QWidget* w : stops)
        if (isTextField(w)) return w;
    for (QWidget* w : stops)
        if (w->property("defaultAction").toBool()) return w;
    if (!stops.isEmpty()) return stops.first();
    return const_cast<OverlayEntry*>(this);
}

QString OverlayEntry::title() const {
    if (!_content) return {};
    // A frame's title label, where it holds a title (an empty one is a frame's unused bar).
    if (auto* label = _content->findChild<QLabel*>(QStringLiteral("dialogTitle")); label && !label->text().isEmpty())
        return label->text();
    if (!_content->accessibleName().isEmpty()) return _content->accessibleName();
    if (_kind != Kind::dialog) return {};
    // A dialog of its own build: its first text is its heading.
    for (QLabel* label : _content->findChildren<QLabel*>()) {
        if (label->isVisibleTo(_content) && !label->text().trimmed().isEmpty()) return label->text().trimmed();
    }
    return {};
}

bool OverlayEntry::focusNextPrevChild(bool next) {
    if (_kind == Kind::toast || focusPolicy() == Qt::NoFocus) return QWidget::focusNextPrevChild(next);
    // Tab and Shift+Tab go round the entry's own controls, never into the page beneath.
    const QList<QWidget*> stops = tabStops();
    if (stops.isEmpty()) {
        setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
        return true;
    }
    QWidget* current = QApplication::focusWidget();
    // The stop that holds the focus, the innermost one where stops nest (a field in a
    // scrolling area that is a stop itself).
    qsizetype at = stops.indexOf(current);
    if (at < 0) {
        for (qsizetype i = 0; i < stops.size(); ++i) {
            if (stops[i]->isAncestorOf(current) && (at < 0 || stops[at]->isAncestorOf(stops[i]))) at = i;
        }
    }
    qsizetype to;
    if (at < 0) to = next ? 0 : stops.size() - 1;
    else to = (at + (next ? 1 : stops.size() - 1)) % stops.size();
    stops[to]->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
    return true;
}

void OverlayEntry::escape() {
    if (_state == State::closing) return;
    // Escape does what a shown close button does, also where the back gesture is blocked; a
    // dialog without one (a lock, a forced update) keeps the back rule.
    if (_content && !_options.permanent) {
        QWidget* close = _content->findChild<QWidget*>(QStringLiteral("closeButton"));
        if (pressControl(close)) return;
    }
    _manager.handleBackRequest();
}

bool OverlayEntry::submitFromField() {
    auto* edit = qobject_cast<QLineEdit*>(QApplication::focusWidget());
    if (!edit || !isAncestorOf(edit) || isPlainField(edit) || LineEditPeek::handlesReturn(edit)) return false;
    for (QWidget* w : tabStops()) {
        if (w->property("defaultAction").toBool()) return pressControl(w);
    }
    // A default button that is disabled is not a Tab stop, and Enter does nothing.
    return false;
}

void OverlayEntry::keyPressEvent(QKeyEvent* e) {
    if (e->key() == Qt::Key_Escape) {
        escape();
        e->accept();
        return;
    }
    if ((e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) && _kind == Kind::dialog) {
        submitFromField();
        e->accept();
        return;
    }
    // A modal entry keeps keys from the page beneath.
    e->accept();
}

// ---------------------------------------------------------------------------------------------
// OverlayManager

OverlayManager& OverlayManager::instance() {
    static OverlayManager m;
    return m;
}

void OverlayManager::attach(QWidget* host) {
    if (_host == host) {
        return;
    }
    reset();
    if (_host) {
        _host->removeEventFilter(this);
    }
    _host = host;
    if (_host) {
        _host->installEventFilter(this);
    }
}

QSize OverlayManager::windowSize() const {
    return _host ? _host->size() : QSize();
}

bool OverlayManager::eventFilter(QObject* watched, QEvent* event) {
    if (watched == _host) {
        switch (event->type()) {
        case QEvent::Resize:
            for (auto* e : _host->findChildren<OverlayEntry*>(Qt::FindDirectChildrenOnly)) {
                e->relayout();
            }
            break;
        case QEvent::ChildAdded: {
            auto* ce = static_cast<QChildEvent*>(event);
            if (!qobject_cast<OverlayEntry*>(ce->child())) {
                QMetaObject::invokeMethod(
                    this, [this] { restack(); }, Qt::QueuedConnection);
            }
            break;
        }
        case QEvent::KeyPress:
            if (static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
                for (auto it = _dialogs.crbegin(); it != _dialogs.crend(); ++it) {
                    OverlayEntry* e = *it;
                    if (!e || e->_state == OverlayEntry::State::closing || e->_options.permanent) continue;
                    e->escape();
                    return true;
                }
            }
            break;
        default:
            break;
        }
    }
    return QObject::eventFilter(watched, event);
}

int OverlayManager::durationFor(OverlayEntry::Kind kind, int requested) const {
    if (requested >= 0)
        return requested;
    switch (kind) {
    case OverlayEntry::Kind::dialog:
        return _defaults.dialogAnimationMs;
    case OverlayEntry::Kind::attached:
        return _defaults.attachedAnimationMs;
    case OverlayEntry::Kind::loading:
        return _defaults.loadingAnimationMs;
    case OverlayEntry::Kind::toast:
        return _defaults.toastAnimationMs;
    }
    return 0;
}

OverlayEntry* OverlayManager::create(OverlayEntry::Kind kind, OverlayOptions options) {
    auto* entry = new OverlayEntry(*this, kind, std::move(options), _host);
    return entry;
}

void OverlayManager::open(OverlayEntry* entry, int ms) {
    if (ms <= 0) {
        // Without a fade the entry never needs the effect: shown under it, it would be repainted
        // whole, its mask ignored.
        entry->setFade(std::nullopt);
    }
    entry->show();
    restack();
    if (entry->focusPolicy() != Qt::NoFocus) {
        if (!entry->_opener) {
            // The window's own focus widget: it is kept while the window is not active.
            QWidget* before = entry->window()->focusWidget();
            if (before && before != entry && !entry->isAncestorOf(before)) entry->_opener = before;
        }
        entry->initialFocus()->setFocus(Qt::OtherFocusReason);
    }
    QPointer<OverlayEntry> guard(entry);
    entry->animateTo(1, ms, [guard] {
        if (guard && guard->_state == OverlayEntry::State::opening)
            guard->_state = OverlayEntry::State::open;
    });
}

OverlayEntry* OverlayManager::show(const OverlayBuilder& builder, OverlayOptions options) {
    if (!_host) {
        qWarning("overlay: dialog requested without a window");
        return nullptr;
    }
    if (options.keepSingle && _single && _single->_state != OverlayEntry::State::closing) {
        // Reuse the slot: the new content replaces the old one in place.
        OverlayEntry* entry = _single;
        auto previousDismiss = std::move(entry->_options.onDismiss);
        entry->_options = std::move(options);
        entry->setContent(builder());
        entry->update();
        if (previousDismiss)
            previousDismiss();
        return entry;
    }
    const int ms = durationFor(OverlayEntry::Kind::dialog, options.animationMs);
    const bool single = options.keepSingle;
    auto* entry = create(OverlayEntry::Kind::dialog, std::move(options));
    entry->setContent(builder());
    if (QWidget* owner = entry->_options.owner) {
        connect(owner, &QObject::destroyed, entry, [this, entry] { closeDialog(entry); });
    }
    _dialogs.append(entry);
    if (single)
        _single = entry;
    open(entry, ms);
    return entry;
}

OverlayEntry* OverlayManager::showAttached(const OverlayBuilder& builder, QWidget* anchor,
                                           OverlayOptions options, OverlayTargetBuilder targetBuilder) {
    if (!_host) {
        qWarning("overlay: attached view requested without a window");
        return nullptr;
    }
    const int ms = durationFor(OverlayEntry::Kind::attached, options.animationMs);
    auto* entry = create(OverlayEntry::Kind::attached, std::move(options));
    entry->_anchor = anchor;
    entry->_targetBuilder = std::move(targetBuilder);
    entry->setContent(builder());
    _dialogs.append(entry);
    open(entry, ms);
    return entry;
}

void OverlayManager::close(const QString& tag, std::function<void()> done) {
    OverlayEntry* target = nullptr;
    for (auto it = _dialogs.crbegin(); it != _dialogs.crend(); ++it) {
        OverlayEntry* e = *it;
        if (!e || e->_state == OverlayEntry::State::closing)
            continue;
        if (tag.isEmpty() ? !e->_options.permanent : e->tag() == tag) {
            target = e;
            break;
        }
    }
    if (!target) {
        if (done)
            done();
        return;
    }
    closeEntry(target, std::move(done));
}

void OverlayManager::closeDialog(OverlayEntry* entry, std::function<void()> done) {
    if (!entry || !_dialogs.contains(entry)) {
        if (done)
            done();
        return;
    }
    closeEntry(entry, std::move(done));
}

namespace {
struct CloseAwaiter {
    OverlayManager* manager;
    QString tag;
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> h) {
        manager->close(tag, [h] {
            QMetaObject::invokeMethod(
                qApp, [h] { h.resume(); }, Qt::QueuedConnection);
        });
    }
    void await_resume() const noexcept {}
};
} // namespace

QCoro::Task<void> OverlayManager::dismiss(QString tag) {
    // A named awaiter: g++ 12 destroys a temporary one (and its text) twice.
    CloseAwaiter awaiter{this, std::move(tag)};
    co_await awaiter;
}

void OverlayManager::closeEntry(OverlayEntry* entry, std::function<void()> done) {
    if (done)
        entry->_closeWaiters.push_back(std::move(done));
    if (entry->_state == OverlayEntry::State::closing) {
        return;
    }
    entry->_state = OverlayEntry::State::closing;
    entry->_displayTimer.reset();
    // The window's focus widget, not the application's: it is kept while the window is inactive.
    QWidget* focused = entry->window()->focusWidget();
    if (entry->hasFocus() || focused == entry || entry->isAncestorOf(focused)) {
        entry->clearFocus();
        // At once, not after the fade: keys typed meanwhile go where they were going before.
        OverlayEntry* below = nullptr;
        for (auto it = _dialogs.crbegin(); it != _dialogs.crend(); ++it) {
            if (*it && *it != entry && (*it)->_state != OverlayEntry::State::closing &&
                (*it)->focusPolicy() != Qt::NoFocus) {
                below = *it;
                break;
            }
        }
        QWidget* opener = entry->_opener;
        if (opener && opener->isVisible() && opener->isEnabled() && (!below || below->isAncestorOf(opener)))
            opener->setFocus(Qt::OtherFocusReason);
    }
    QPointer<OverlayEntry> guard(entry);
    entry->animateTo(0, durationFor(entry->_kind, entry->_options.animationMs), [this, guard] {
        if (guard)
            finishClose(guard);
    });
}

void OverlayManager::finishClose(OverlayEntry* entry) {
    entry->_state = OverlayEntry::State::closed;
    _dialogs.removeAll(entry);
    if (_single == entry)
        _single = nullptr;
    if (_loading == entry)
        _loading = nullptr;
    const bool wasToast = _toast == entry;
    if (wasToast)
        _toast = nullptr;
    entry->hide();
    // Its destruction repaints the rectangle it had, shown or not and whatever its mask: an
    // empty one repaints nothing.
    entry->setGeometry(QRect());
    auto onDismiss = std::move(entry->_options.onDismiss);
    auto waiters = std::move(entry->_closeWaiters);
    entry->deleteLater();
    // Give the focus back to the control that opened the entry (the editor whose tool opened a
    // loading state or a picker), unless something else took it meanwhile; else to the dialog
    // below, if any. Entries that let clicks through (a floating panel, flying comments) never
    // take it: the page under them keeps its caret.
    OverlayEntry* below = nullptr;
    for (auto it = _dialogs.crbegin(); it != _dialogs.crend(); ++it) {
        if (*it && (*it)->_state != OverlayEntry::State::closing && (*it)->focusPolicy() != Qt::NoFocus) {
            below = *it;
            break;
        }
    }
    QWidget* opener = entry->_opener;
    QWidget* now = entry->window()->focusWidget();
    const bool focusStayed = !now || now == entry || entry->isAncestorOf(now);
    const bool openerUsable = opener && opener->isVisible() && opener->isEnabled() &&
                              (!below || below->isAncestorOf(opener));
    if (entry->focusPolicy() != Qt::NoFocus && openerUsable && focusStayed) {
        opener->setFocus(Qt::OtherFocusReason);
    } else if (below && !below->isAncestorOf(QApplication::focusWidget())) {
        below->initialFocus()->setFocus(Qt::OtherFocusReason);
    }
    if (onDismiss)
        onDismiss();
    for (auto& w : waiters)
        w();
    if (wasToast) {
        _toastGapTimer = Clock::instance().singleShot(_defaults.toastGapMs, [this] {
            _toastGapTimer.reset();
            pumpToasts();
        });
    }
}

bool OverlayManager::handleBackRequest() {
    for (auto it = _dialogs.crbegin(); it != _dialogs.crend(); ++it) {
        OverlayEntry* e = *it;
        if (!e || e->_state == OverlayEntry::State::closing || e->_options.permanent)
            continue;
        if (e->_options.backCloses)
            closeEntry(e, {});
        return true;
    }
    return false;
}

void OverlayManager::restack() {
    if (!_host)
        return;
    for (auto& e : _dialogs) {
        if (e)
            e->raise();
    }
    if (_loading)
        _loading->raise();
    if (_toast)
        _toast->raise();
}

void OverlayManager::showToast(const OverlayBuilder& builder) {
    if (!_host) {
        qWarning("overlay: toast requested without a window");
        return;
    }
    _toastQueue.push_back(builder);
    pumpToasts();
}

void OverlayManager::pumpToasts() {
    if (_toast || _toastGapTimer || _toastQueue.empty() || !_host)
        return;
    OverlayBuilder builder = std::move(_toastQueue.front());
    _toastQueue.pop_front();
    OverlayOptions options;
    options.maskColor = Qt::transparent;
    options.maskPassesClicks = true;
    options.maskClickCloses = false;
    options.backCloses = false;
    auto* entry = create(OverlayEntry::Kind::toast, std::move(options));
    entry->setContent(builder());
    _toast = entry;
    open(entry, _defaults.toastAnimationMs);
    QPointer<OverlayEntry> guard(entry);
    entry->_displayTimer = Clock::instance().singleShot(_defaults.toastDisplayMs, [this, guard] {
        if (guard)
            closeEntry(guard, {});
    });
}

void OverlayManager::showLoading(const OverlayBuilder& builder) {
    if (!_host) {
        qWarning("overlay: loading requested without a window");
        return;
    }
    if (_loading) {
        // A loading that follows a loading replaces it without animation.
        OverlayEntry* entry = _loading;
        entry->_state = OverlayEntry::State::open;
        auto waiters = std::move(entry->_closeWaiters);
        entry->setContent(builder());
        entry->animateTo(1, 0, {});
        for (auto& w : waiters)
            w();
        return;
    }
    OverlayOptions options;
    options.maskColor = _defaults.loadingMaskColor;
    options.maskClickCloses = false;
    options.backCloses = false;
    auto* entry = create(OverlayEntry::Kind::loading, std::move(options));
    entry->setContent(builder());
    _loading = entry;
    open(entry, _defaults.loadingAnimationMs);
}

void OverlayManager::closeLoading(std::function<void()> done) {
    if (!_loading) {
        if (done)
            done();
        return;
    }
    closeEntry(_loading, std::move(done));
}

bool OverlayManager::isLoadingShown() const {
    return _loading && _loading->_state != OverlayEntry::State::closing;
}

QList<OverlayEntry*> OverlayManager::dialogs() const {
    QList<OverlayEntry*> out;
    for (auto& e : _dialogs) {
        if (e)
            out.append(e);
    }
    return out;
}

QList<OverlayDialogInfo> OverlayManager::dialogStack() const {
    QList<OverlayDialogInfo> out;
    for (auto& e : _dialogs) {
        if (!e)
            continue;
        const bool shown = e->_state != OverlayEntry::State::closing && e->_state != OverlayEntry::State::closed &&
                           !e->isHidden();
        out.append({e->tag(), e->_kind == OverlayEntry::Kind::attached ? QStringLiteral("attached")
                                                                        : QStringLiteral("dialog"),
                    e->_options.permanent, shown});
    }
    return out;
}

void OverlayManager::reset() {
    _toastQueue.clear();
    _toastGapTimer.reset();
    QList<QPointer<OverlayEntry>> all = _dialogs;
    all.append(_loading);
    all.append(_toast);
    _dialogs.clear();
    _single = nullptr;
    _loading = nullptr;
    _toast = nullptr;
    for (auto& e : all) {
        if (e) {
            e->_animationTimer.reset();
            e->_displayTimer.reset();
            e->hide();
            delete e.data();
        }
    }
}
