/*
 * Shows the selected tier as a clickable row, opens a menu of tiers next to it and passes the
 * choice to the session. The row's coroutine waits for the menu, which reports only a tier id; the
 * session is changed by the row afterwards, not by the menu. Both listen to the session: the menu
 * rebuilds its options, and the row closes the menu once switching is not allowed. A pick, a
 * dismissal or the menu's destruction ends the wait, each checking isDone so that the first one
 * wins. A tag made from the row's address ties row and menu together.
 */
#include "pages/book/widgets/correction_tier_selector.h"

#include "data/correction/correction_session.h"
#include "pages/book/utils/correction_tier_format.h"
#include "platform/overlay/overlay_manager.h"
#include "utils/error_zone.h"
#include "utils/motion_preferences.h"
#include "utils/theme_util.h"
#include "widget/dialog_frame.h"
#include "widget/svg_asset_widget.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QKeyEvent>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>

namespace {
constexpr int kTierOptionHeight = 40;
constexpr int kTierOptionSecondLine = 18;
constexpr int kTierSelectorHeight = 40;
constexpr const char* kTierCheckMark = "assets/svgs/check_mark.svg";

QFont tierFont(const QWidget* w, int px, bool bold = false) {
    QFont f = w->font();
    f.setPixelSize(px);
    f.setBold(bold);
    return f;
}
} // namespace

// Trigger and screen share one coordinate space. A 240 by 40 trigger at (500, 400) on an 800 by
// 600 screen has 144 px below and 384 above, so the menu opens upward, 320 px high at most, with
// its left edge at 500.
CorrectionTierMenuPlacement correctionTierMenuPlacement(const QRectF& trigger, const QSizeF& screen) {
    CorrectionTierMenuPlacement p;
    p.width = std::min(trigger.width(), std::max(0.0, screen.width() - 24));
    const double below = screen.height() - trigger.top() - trigger.height() - 16;
    const double above = trigger.top() - 16;
    // Below wins as soon as it offers 200 px, even if there is more room above; under that the
    // larger side is taken, and a tie goes below.
    p.below = below >= 200 || below >= above;
    p.maxHeight = std::clamp(p.below ? below : above, 0.0, 320.0);
    // The inner max keeps the upper bound from falling under 12 on a very narrow screen;
    // std::clamp is undefined when its bounds are reversed.
    p.left = std::clamp(trigger.left(), 12.0, std::max(12.0, screen.width() - p.width - 12));
    return p;
}

// ---- option ---------------------------------------------------------------------------------

CorrectionTierOption::CorrectionTierOption(const CorrectionTierEntity& tier, bool selected, bool highlighted,
                                           std::function<void()> onTap, QWidget* parent)
    : MouseHover(parent), _tier(tier), _selected(selected), _highlighted(highlighted), _onTap(std::move(onTap)) {
    setObjectName(QStringLiteral("correction-tier-option-") + tier.tierId);
    // The handler is set even for an option that cannot be picked; an empty _onTap makes the tap
    // do nothing.
    setOnTap([this](QWidget*, QPoint) {
        if (_onTap) {
            _onTap();
        }
    });
    setCursor(_onTap ? Qt::PointingHandCursor : Qt::ArrowCursor);
    setAccessibleName(correctionTierAccessibility(tier));
    // The height is fixed here because _rebuild adds up the options' heights right after creating
    // them, before any layout has run.
    setFixedHeight(sizeHint().height());
}

bool CorrectionTierOption::_hasSecondLine() const {
    return !_tier.available || correctionTierQuota(_tier).has_value();
}

QSize CorrectionTierOption::sizeHint() const {
    // 40 px for name and price alone, 58 with the line for the closed state or the quota.
    return {200, kTierOptionHeight + (_hasSecondLine() ? kTierOptionSecondLine : 0)};
}

void CorrectionTierOption::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (_onTap && (isHovering() || _highlighted)) {
        p.fillRect(rect(), ThemeUtil::pageBgColor());
    }
    const int pad = 12;
    const int check = 14;
    // Room for the check mark is set aside on unselected options too, so names and prices line up.
    // At a width of 240, inner is 240 - 24 - 14 - 8 = 194, of which the name gets 86 and the price
    // 108.
    const int inner = width() - 2 * pad - check - 8;
    const int nameW = inner * 4 / 9;
    const QRect first(pad, 0, inner, kTierOptionHeight);
    p.setFont(tierFont(this, 13, _selected));
    p.setPen(_tier.available ? ThemeUtil::titleColor() : ThemeUtil::subtitleColor());
    const QRect nameBox(first.left(), first.top(), nameW, first.height());
    p.drawText(nameBox, Qt::AlignLeft | Qt::AlignVCenter,
               p.fontMetrics().elidedText(_tier.name, Qt::ElideRight, nameBox.width()));
    p.setFont(tierFont(this, 12));
    p.setPen(ThemeUtil::subtitleColor());
    const QRect priceBox(first.left() + nameW, first.top(), inner - nameW, first.height());
    p.drawText(priceBox, Qt::AlignRight | Qt::AlignVCenter,
               p.fontMetrics().elidedText(correctionTierPrice(_tier), Qt::ElideLeft, priceBox.width()));
    if (showsCheckMark()) {
        const QImage mark = SvgAssetWidget::render(QString::fromUtf8(kTierCheckMark), QSizeF(check, check),
                                                   ThemeUtil::accentColor(), devicePixelRatioF());
        // Centred in the first line, not in the whole option: the mark starts at y = 13 whether or
        // not there is a second line.
        p.drawImage(QRectF(width() - pad - check, (kTierOptionHeight - check) / 2.0, check, check), mark);
    }
    if (_hasSecondLine()) {
        QStringList parts;
        if (!_tier.available) {
            parts << QStringLiteral("未开放");
        }
        if (const auto quota = correctionTierQuota(_tier)) {
            parts << *quota;
        }
        p.setFont(tierFont(this, 11));
        p.setPen(ThemeUtil::mutedTextColor());
        // The second line begins at 32, 8 px inside the first line's box, to sit close under the
        // name. It ends at 50 of the option's 58 px.
        p.drawText(QRect(pad, kTierOptionHeight - 8, width() - 2 * pad, kTierOptionSecondLine),
                   Qt::AlignLeft | Qt::AlignTop, parts.join(QStringLiteral("  ")));
    }
}

// ---- menu content --------------------------------------------------------------------------

CorrectionTierDropdownContent::CorrectionTierDropdownContent(CorrectionSession* session, QString tag, double width,
                                                             double maxHeight, Result result, QWidget* parent)
    : QWidget(parent), _session(session), _tag(std::move(tag)), _width(width), _maxHeight(maxHeight),
      _result(std::move(result)) {
    setObjectName(QStringLiteral("correction-tier-menu"));
    setFocusPolicy(Qt::StrongFocus);
    _scroll = new QScrollArea(this);
    _scroll->setFrameShape(QFrame::NoFrame);
    _scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The scroll area must not take the focus, since the arrow, Enter and Escape keys are handled
    // by the menu widget itself.
    _scroll->setFocusPolicy(Qt::NoFocus);
    _scroll->setWidgetResizable(true);
    DialogFrame::styleThinScrollBar(_scroll->verticalScrollBar());
    _scroll->viewport()->setAutoFillBackground(false);
    _column = new QWidget;
    _columnLayout = new QVBoxLayout(_column);
    _columnLayout->setContentsMargins(0, 0, 0, 0);
    _columnLayout->setSpacing(0);
    _scroll->setWidget(_column);
    _column->setAutoFillBackground(false);
    if (_session) {
        // Starting from the selected tier makes the first arrow key move from there. The highlight
        // is drawn only when _keyboardActive is set, which an arrow, Home or End key does.
        _highlightedId = _session->selectedTierId();
        connect(_session, &CorrectionSession::changed, this, [this] { _rebuild(); });
    }
    _rebuild();
    // Focus and scrolling need a menu that is shown and laid out, which it is not yet inside its
    // constructor. The zero timer waits for the event loop, and does nothing if the menu is still
    // hidden then.
    QTimer::singleShot(0, this, [this] {
        if (!isVisible()) {
            return;
        }
        setFocus(Qt::OtherFocusReason);
        _revealHighlighted();
    });
}

CorrectionTierDropdownContent::~CorrectionTierDropdownContent() {
    // The overlay may drop the menu without its dismissal (a reset): the opener still ends.
    if (!_result.isDone()) {
        _result.complete(std::nullopt);
    }
}

QList<CorrectionTierOption*> CorrectionTierDropdownContent::options() const {
    return _column->findChildren<CorrectionTierOption*>(QString(), Qt::FindDirectChildrenOnly);
}

void CorrectionTierDropdownContent::_rebuild() {
    for (CorrectionTierOption* o : options()) {
        o->hide();
        // Deferred deletion keeps an option alive if the rebuild is reached from its own event
        // handling. Hiding it takes it out of the layout at once, so old and new options do not
        // stack up.
        o->deleteLater();
    }
    _optionByTier.clear();
    int total = 0;
    if (_session) {
        const bool working = _session->isWorking();
        for (const CorrectionTierEntity& tier : _session->tiers()) {
            const QString id = tier.tierId;
            std::function<void()> tap;
            // An option gets a tap only if its tier is open and no check is running. Each session
            // change rebuilds the list, so this state follows the session.
            if (tier.available && !working) {
                tap = [this, id] { _select(id); };
            }
            auto* option = new CorrectionTierOption(tier, id == _session->selectedTierId(),
                                                    _keyboardActive && id == _highlightedId, tap, _column);
            _columnLayout->addWidget(option);
            _optionByTier.insert(id, option);
            total += option->height();
        }
    }
    // The extra 2 px are the frame, 1 px on each side. Three 40 px options give a menu of 122 with
    // a scroll area of 120; if the total exceeds the limit, the scroll area scrolls.
    const int h = int(std::min<double>(_maxHeight, total + 2));
    _scroll->setGeometry(1, 1, int(_width) - 2, std::max(0, h - 2));
    setFixedSize(int(_width), std::max(0, h));
    update();
}

void CorrectionTierDropdownContent::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The half-pixel inset puts the 1 px outline on pixel centres, so it lies inside the widget
    // and stays sharp.
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    paintCardShadow(p, box, 5, ThemeUtil::containerShadowColor(), 8, 0);
    p.setPen(QPen(ThemeUtil::containerSeparatorColor(), 1));
    p.setBrush(ThemeUtil::containerColor());
    p.drawRoundedRect(box, 5, 5);
}

void CorrectionTierDropdownContent::_revealHighlighted() {
    // The highlighted tier may have left the list since the last rebuild; nothing scrolls then.
    const auto it = _optionByTier.constFind(_highlightedId);
    if (it != _optionByTier.constEnd() && *it) {
        _scroll->ensureWidgetVisible(*it, 0, 0);
    }
}

void CorrectionTierDropdownContent::keyPressEvent(QKeyEvent* e) {
    // Escape is handled before the session is looked at, so the menu can be closed even while a
    // check runs or when the session is gone.
    if (e->key() == Qt::Key_Escape) {
        OverlayManager::instance().close(_tag);
        e->accept();
        return;
    }
    // Only open tiers are collected, so the arrow keys step over the closed ones.
    QStringList available;
    if (_session) {
        for (const CorrectionTierEntity& t : _session->tiers()) {
            if (t.available) {
                available << t.tierId;
            }
        }
    }
    if (available.isEmpty() || !_session || _session->isWorking()) {
        e->ignore();
        return;
    }
    const int key = e->key();
    if (key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Space) {
        if (!_highlightedId.isEmpty()) {
            // The highlight may still be on a selected tier that is closed; _select checks this
            // and ignores it.
            _select(_highlightedId);
        }
        e->accept();
        return;
    }
    const int count = int(available.size());
    // This is -1 when the highlighted tier is not among the open ones. Down then goes to the first
    // and Up to the last; otherwise both stop at the ends without wrapping, so with three tiers
    // Down from index 2 stays at 2.
    const int at = int(available.indexOf(_highlightedId));
    int next = at;
    switch (key) {
    case Qt::Key_Down:
        next = std::clamp(at + 1, 0, count - 1);
        break;
    case Qt::Key_Up:
        next = at < 0 ? count - 1 : std::clamp(at - 1, 0, count - 1);
        break;
    case Qt::Key_Home:
        next = 0;
        break;
    case Qt::Key_End:
        next = count - 1;
        break;
    default:
        e->ignore();
        return;
    }
    _highlightedId = available[next];
    _keyboardActive = true;
    _rebuild();
    // The rebuild has just replaced the options, and the new ones get their positions only when
    // the layout runs, so scrolling waits for the event loop.
    QTimer::singleShot(0, this, [this] { _revealHighlighted(); });
    e->accept();
}

void CorrectionTierDropdownContent::_select(const QString& tierId) {
    if (_selecting || !_session || _session->isWorking()) {
        return;
    }
    const auto& tiers = _session->tiers();
    // The id was captured when the option was built, so it is checked against the session's
    // current tiers before it is reported.
    const bool valid = std::any_of(tiers.cbegin(), tiers.cend(), [&](const CorrectionTierEntity& t) {
        return t.tierId == tierId && t.available;
    });
    if (!valid) {
        return;
    }
    _selecting = true;
    if (!_result.isDone()) {
        // Must come before the close: the dismissal callback completes the result with no choice
        // if it finds it still open.
        _result.complete(std::optional<QString>(tierId));
    }
    OverlayManager::instance().close(_tag);
}

QCoro::Task<std::optional<QString>> showCorrectionTierDropdown(QWidget* trigger, CorrectionSession* session,
                                                               QString tag) {
    OverlayManager& overlay = OverlayManager::instance();
    QWidget* host = overlay.host();
    if (!trigger || !session || !host) {
        co_return std::nullopt;
    }
    // The trigger is mapped into the host's coordinates, the same space as the host's size used
    // for the placement.
    const QRectF triggerBox(QPointF(trigger->mapTo(host, QPoint(0, 0))), QSizeF(trigger->size()));
    const CorrectionTierMenuPlacement placement = correctionTierMenuPlacement(triggerBox, QSizeF(host->size()));
    CorrectionTierDropdownContent::Result result;
    auto content = std::make_shared<QPointer<QWidget>>();
    OverlayOptions options;
    options.tag = tag;
    options.maskColor = Qt::transparent;
    options.animationMs = MotionPreferences::animationsDisabled() ? 0 : -1;
    options.onDismiss = [result]() mutable {
        if (!result.isDone()) {
            result.complete(std::nullopt);
        }
    };
    // The builder holds the session through a guarded pointer; if it is gone by the time the menu
    // is built, the menu is simply empty.
    QPointer<CorrectionSession> guard(session);
    overlay.showAttached(
        [guard, tag, placement, result, content]() -> QWidget* {
            auto* menu = new CorrectionTierDropdownContent(guard, tag, placement.width, placement.maxHeight, result);
            *content = menu;
            return menu;
        },
        trigger, options,
        [placement, content](QPointF anchor, QSizeF size) {
            // The height is read from the menu itself, because a short list is lower than the
            // placement's maximum. For a trigger at y = 400 and 40 px high, a menu below starts at
            // 445, while one of 122 px above starts at 273.
            const double menuHeight = *content ? (*content)->height() : 0;
            const double y = placement.below ? anchor.y() + size.height() + 5 : anchor.y() - 5 - menuHeight;
            // The x given back is the middle of the menu, not its left edge: left 500 and width
            // 240 give 620.
            return QPointF(placement.left + placement.width / 2, y);
        });
    const std::optional<QString> chosen = co_await result;
    co_return chosen;
}

// ---- selector ---------------------------------------------------------------------------------

namespace {
// Assistive technology reads the row as one button that says whether its menu is open.
class TierSelectorAccessible : public QAccessibleWidget {
public:
    explicit TierSelectorAccessible(CorrectionTierSelector* w) : QAccessibleWidget(w, QAccessible::Button) {}
    QAccessible::State state() const override {
        QAccessible::State s = QAccessibleWidget::state();
        const auto* selector = static_cast<const CorrectionTierSelector*>(widget());
        s.disabled = !selector->isSelectorEnabled();
        s.expandable = true;
        s.expanded = selector->isOpen();
        s.collapsed = !selector->isOpen();
        return s;
    }
    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Value) {
            return static_cast<const CorrectionTierSelector*>(widget())->accessibleValue();
        }
        return QAccessibleWidget::text(t);
    }
    int childCount() const override { return 0; }
    QAccessibleInterface* child(int) const override { return nullptr; }
};

QAccessibleInterface* tierSelectorFactory(const QString& className, QObject* object) {
    // Qt also asks the factories with the names of base classes and for objects that are not
    // widgets. Null leaves the object to the other factories.
    if (className == QLatin1String("CorrectionTierSelector") && object && object->isWidgetType()) {
        return new TierSelectorAccessible(static_cast<CorrectionTierSelector*>(object));
    }
    return nullptr;
}
}  // namespace

CorrectionTierSelector::CorrectionTierSelector(CorrectionSession* session, QWidget* parent) : MouseHover(parent) {
    setObjectName(QStringLiteral("correction-tier-trigger"));
    setOnTap([this](QWidget*, QPoint) {
        // The _open check keeps a second tap from starting another menu while the first is still
        // being awaited.
        if (isSelectorEnabled() && !_open) {
            ErrorZone::spawn(_show());
        }
    });
    // A static initializer runs once per process, so the factory is installed a single time
    // however many rows are created.
    static const bool accessible = [] {
        QAccessible::installFactory(tierSelectorFactory);
        return true;
    }();
    (void)accessible;
    // The address is unique among living rows, so closing by tag reaches only this row's own menu.
    _tag = QStringLiteral("correction-tier-%1").arg(quintptr(this), 0, 16);
    setAccessibleName(QStringLiteral("切换检查档位"));
    setSession(session);
}

CorrectionTierSelector::~CorrectionTierSelector() {
    disconnect(_listener);
    _dismiss();
}

void CorrectionTierSelector::setSession(CorrectionSession* session) {
    if (session == _session && (_listener || !session)) {
        return;
    }
    disconnect(_listener);
    _session = session;
    if (_session) {
        _listener = connect(_session, &CorrectionSession::changed, this, [this] { _sessionChanged(); });
    }
    // An open menu still lists the old session's tiers, so it is closed. A choice already made in
    // it is dropped by _show, which compares the sessions.
    _dismiss();
    _restyle();
}

bool CorrectionTierSelector::isSelectorEnabled() const {
    return _session && !_session->tiers().isEmpty() && !_session->catalogLoading() && !_session->isWorking();
}

QString CorrectionTierSelector::displayText() const {
    if (_session && _session->catalogLoading()) {
        return QStringLiteral("正在加载档位…");
    }
    const CorrectionTierEntity* tier = _session ? _session->selectedTier() : nullptr;
    return tier ? tier->name : QStringLiteral("暂无可选档位");
}

bool CorrectionTierSelector::showsUnavailable() const {
    const CorrectionTierEntity* tier = _session ? _session->selectedTier() : nullptr;
    return tier && !tier->available;
}

QString CorrectionTierSelector::accessibleValue() const {
    return displayText() + (showsUnavailable() ? QStringLiteral("，未开放") : QString());
}

QSize CorrectionTierSelector::sizeHint() const {
    // The 16 px make room for the note under a selected tier that is not open: 56 instead of 40.
    return {240, kTierSelectorHeight + (showsUnavailable() ? 16 : 0)};
}

QSize CorrectionTierSelector::minimumSizeHint() const {
    return {120, sizeHint().height()};
}

void CorrectionTierSelector::_restyle() {
    // The session notifies on every keystroke: repaint only when what the row shows changed.
    const bool enabled = isSelectorEnabled();
    const QString value = accessibleValue();
    // The enabled flag is part of the compared text, so a row whose name stays the same still
    // updates when switching becomes possible or impossible: "A1" turns into "A0".
    const QString shown = value + (enabled ? u'1' : u'0');
    if (shown == _shown) {
        return;
    }
    _shown = shown;
    setCursor(enabled ? Qt::PointingHandCursor : Qt::ArrowCursor);
    setAccessibleDescription(value);
    // The height can change with the tier, because the note for a closed one adds a line.
    setFixedHeight(sizeHint().height());
    update();
}

void CorrectionTierSelector::_sessionChanged() {
    _restyle();
    // Once a check starts or the catalog loads again, a pick would no longer be valid, so an open
    // menu is closed.
    if (!isSelectorEnabled()) {
        _dismiss();
    }
}

void CorrectionTierSelector::_dismiss() {
    if (_open) {
        OverlayManager::instance().close(_tag);
    }
}

QCoro::Task<void> CorrectionTierSelector::_show() {
    // The row or the session may be destroyed while the menu is awaited. After the wait the
    // members are reached through these guarded pointers, not through this.
    QPointer<CorrectionTierSelector> self(this);
    QPointer<CorrectionSession> openedWith = _session;
    _setOpen(true);
    std::exception_ptr failure;
    std::optional<QString> chosen;
    try {
        QCoro::Task<std::optional<QString>> menu = showCorrectionTierDropdown(this, openedWith, _tag);
        chosen = co_await menu;
    } catch (...) {
        // The exception is kept instead of passed on at once, so that the row is first marked as
        // closed; otherwise _open would stay true and later taps would be ignored.
        failure = std::current_exception();
    }
    if (self) {
        // The choice counts only if the row still shows the session the menu was opened with; a
        // tier id from another session's list is not applied.
        if (!failure && chosen && openedWith && self->_session == openedWith) {
            openedWith->selectTier(*chosen);
        }
        self->_setOpen(false);
    }
    if (failure) {
        std::rethrow_exception(failure);
    }
}

void CorrectionTierSelector::_setOpen(bool open) {
    _open = open;
    update();
    QAccessible::State changed;
    // These flags name the states that changed, not their new values. Assistive technology reads
    // the values from the row's accessible state, so _open is set before the event is sent.
    changed.expanded = true;
    changed.collapsed = true;
    QAccessibleStateChangeEvent event(this, changed);
    QAccessible::updateAccessibility(&event);
}

void CorrectionTierSelector::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const bool enabled = isSelectorEnabled();
    // Three strengths: the separator colour when disabled, the title colour at 20% at rest, and
    // the full title colour while hovered or open.
    QColor outline = ThemeUtil::titleColor();
    if (!enabled) {
        outline = ThemeUtil::containerSeparatorColor();
    } else if (!_open && !isHovering()) {
        outline.setAlphaF(0.2f);
    }
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    p.setPen(QPen(outline, 1));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(box, 5, 5);

    const int pad = 12;
    p.setFont(tierFont(this, 12));
    const QString action = QStringLiteral("切换档位");
    const int actionW = p.fontMetrics().horizontalAdvance(action);
    p.setPen(enabled ? ThemeUtil::subtitleColor() : ThemeUtil::disabledTextColor());
    p.drawText(QRect(width() - pad - actionW, 0, actionW, kTierSelectorHeight), Qt::AlignVCenter, action);

    // Three pads: one at each edge and one between the texts. With a width of 240 and an action 48
    // px wide, the name may run from 12 to 168 and the action starts at 180.
    const QRect textBox(pad, 0, width() - 3 * pad - actionW, kTierSelectorHeight);
    p.setFont(tierFont(this, 13, true));
    p.setPen(ThemeUtil::titleColor());
    p.drawText(textBox, Qt::AlignLeft | Qt::AlignVCenter,
               p.fontMetrics().elidedText(displayText(), Qt::ElideRight, textBox.width()));
    if (showsUnavailable()) {
        p.setFont(tierFont(this, 11));
        p.setPen(ThemeUtil::mutedTextColor());
        // The note starts at 30, within the lower part of the 40 px main line, and ends at 48 of
        // the row's 56 px.
        p.drawText(QRect(pad, kTierSelectorHeight - 10, textBox.width(), 18), Qt::AlignLeft | Qt::AlignTop,
                   QStringLiteral("未开放"));
    }
}
