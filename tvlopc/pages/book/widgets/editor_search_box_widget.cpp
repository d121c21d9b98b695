/*
 * Shows the find and replace card floating over an area widget and passes its input to the
 * controller, which holds the texts, the matches and the position. The controller's changed signal
 * leads to refresh, which places, shows or hides the card and repaints it if its visible state
 * differs; fieldsChanged leads to syncFields, which copies the texts into the edits. Typing goes
 * back the other way, guarded by _syncing so that a copied text is not taken for input. A mouse
 * press can become a drag of the card or a click on a control, and the release decides which.
 */
#include "pages/book/widgets/editor_search_box_widget.h"

#include "widget/spoken_status.h"

#include "pages/book/logics/editor_config_logic.h"
#include "pages/book/logics/editor_search_box_logic.h"
#include "pages/book/widgets/editor_activity_region.h"
#include "utils/theme_util.h"
#include "widget/mouse_hover.h"
#include "widget/svg_asset_widget.h"
#include "widget/text_fields.h"

#include <QApplication>
#include <QKeyEvent>
#include <QHideEvent>
#include <QLabel>
#include <QMoveEvent>
#include <QShowEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QTimer>
#include <algorithm>
#include <cmath>
#include <vector>

namespace {
// Vertical positions inside the card, in logical pixels. The search field covers 46 to 80, the
// replace field 88 to 122 and the bottom row 134 to 164, so a change to one height has to move the
// rows below it.
constexpr int kPadding = 16;
constexpr int kTitleTop = 8;
constexpr int kRowHeight = 34;
constexpr int kSearchTop = 46;
constexpr int kReplaceTop = 88;
constexpr int kButtonsTop = 134;
constexpr int kButtonHeight = 30;

// Places its one child's top-left corner at an offset of the area; a new rule lays out again
// only when its offset differs from the previous one's.
class OffsetLayoutDelegate {
public:
    explicit OffsetLayoutDelegate(QPoint offset) : _offset(offset) {}
    bool shouldRelayout(const OffsetLayoutDelegate& previous) const { return previous._offset != _offset; }
    void apply(QWidget* child) const { child->move(_offset); }

private:
    QPoint _offset;
};

QColor accent() {
    return QColor::fromRgba(0xFF0099FF);
}
} // namespace

// Draws the shadow for a box of this size into an image that is larger by blur on every side, so
// that the soft edge has room to fade out.
QImage EditorSearchBoxShadow::picture(QSize box, double dpr) {
    // A rounded rectangle's alpha blurred by three box passes each way (close to a Gaussian of
    // the blur's size), in the shadow's black.
    const QSize device(int(std::ceil((box.width() + 2 * blur) * dpr)), int(std::ceil((box.height() + 2 * blur) * dpr)));
    // The mask is sized in device pixels, rounded up so that a fractional scale does not cut off
    // the last row or column. Only coverage matters while blurring, so one alpha byte per pixel is
    // enough.
    QImage mask(device, QImage::Format_Alpha8);
    mask.fill(0);
    {
        QPainter p(&mask);
        p.setRenderHint(QPainter::Antialiasing);
        p.scale(dpr, dpr);
        p.setPen(Qt::NoPen);
        p.setBrush(Qt::black);
        p.drawRoundedRect(QRectF(blur, blur, box.width(), box.height()), 8, 8);
    }
    // Three passes of radius r spread a pixel by up to 3r, hence a third of the blur. If blur *
    // dpr is 24, the radius is 8 and each pass averages 17 pixels; the minimum of 1 keeps a very
    // small blur from becoming no blur.
    const int radius = std::max(1, int(std::lround(blur * dpr / 3.0)));
    const int w = device.width();
    const int h = device.height();
    // Holds the unblurred values of the row or column in work, because the pass writes its result
    // back into the same mask. It is sized for the longer side so that both directions can use it.
    std::vector<int> line(size_t(std::max(w, h)));
    auto pass = [&](bool horizontal) {
        const int count = horizontal ? h : w;
        const int length = horizontal ? w : h;
        for (int k = 0; k < count; ++k) {
            // Lets one loop serve both directions: k picks the row or column, i the pixel along
            // it.
            auto at = [&](int i) -> uchar& {
                return horizontal ? mask.scanLine(k)[i] : mask.scanLine(i)[k];
            };
            for (int i = 0; i < length; ++i) line[size_t(i)] = at(i);
            int sum = 0;
            // Sum of the window around pixel 0. Positions outside the image count as transparent.
            for (int i = -radius; i <= radius; ++i) sum += (i >= 0 && i < length) ? line[size_t(i)] : 0;
            for (int i = 0; i < length; ++i) {
                // A running sum keeps the cost per pixel the same for every radius. With radius 1
                // and values 0, 30, 60 the first sum is 30 and gives 10; then 60 enters and the
                // sum of 90 gives 30; for the last pixel nothing enters, a 0 leaves, and it gives
                // 30 again.
                at(i) = uchar(sum / (2 * radius + 1));
                const int out = i - radius;
                const int in = i + radius + 1;
                sum += (in < length ? line[size_t(in)] : 0) - (out >= 0 ? line[size_t(out)] : 0);
            }
        }
    };
    for (int n = 0; n < 3; ++n) {
        pass(true);
        pass(false);
    }
    QImage shadow(device, QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < h; ++y) {
        const uchar* a = mask.constScanLine(y);
        auto* out = reinterpret_cast<QRgb*>(shadow.scanLine(y));
        for (int x = 0; x < w; ++x) {
            // Scales the mask so that full coverage, 255, ends at exactly alpha. The colour is
            // black, so the channels are 0 at any opacity and need no premultiplying.
            const int value = a[x] * alpha / 255;
            out[x] = qRgba(0, 0, 0, value);
        }
    }
    // Tags the image with its scale, so it is drawn at the box's logical size plus the margins.
    shadow.setDevicePixelRatio(dpr);
    return shadow;
}

EditorSearchBoxShadow::EditorSearchBoxShadow(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("EditorSearchBoxShadow"));
    // The shadow reaches beyond the card; clicks on that margin have to get through to the widgets
    // below.
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void EditorSearchBoxShadow::follow(const QRect& box) {
    // Grows the box by blur on each side, matching the margins of picture, and shifts the result
    // down by offsetY.
    setGeometry(box.adjusted(-blur, -blur + offsetY, blur, blur + offsetY));
    // Only a new size discards the picture. Dragging the card changes just the position and reuses
    // it.
    if (_box != box.size()) {
        _box = box.size();
        _picture = QImage();
        update();
    }
}

void EditorSearchBoxShadow::paintEvent(QPaintEvent*) {
    const double dpr = devicePixelRatioF();
    // Made on the first paint and again when the scale changes, as when the window moves to a
    // screen with another pixel ratio.
    if (_picture.isNull() || _picture.devicePixelRatio() != dpr) _picture = picture(_box, dpr);
    QPainter p(this);
    p.drawImage(QPointF(0, 0), _picture);
}

EditorSearchBoxWidget::EditorSearchBoxWidget(EditorConfigLogic* config, EditorSearchBoxLogic* logic,
                                             QWidget* area)
    : QWidget(area), _config(config), _logic(logic), _area(area) {
    setObjectName(QStringLiteral("EditorSearchBoxWidget"));
    setFixedSize(int(EditorSearchBoxLogic::boxWidth), int(EditorSearchBoxLogic::boxHeight));
    // The hover highlight needs move events while no button is held.
    setMouseTracking(true);
    setAttribute(Qt::WA_Hover);
    // The card's shadow is a picture of its own behind it, blurred once for its size and the
    // screen's scale: a drop-shadow effect blurs again at every repaint of the card, which the
    // text under it causes at every key.
    if (_area) {
        // The shadow is a child of the area, not of the card, since a child would be clipped to
        // the card's own rectangle. It therefore has to be moved, shown, hidden and deleted
        // alongside the card.
        _shadow = new EditorSearchBoxShadow(_area);
        _shadow->hide();
    }
    setAccessibleName(QStringLiteral("查找替换"));
    // The order has to match the enum's order from close onwards, because controlButton turns the
    // enum value into an index of _buttons.
    const std::pair<Control, const char*> named[] = {{Control::close, "关闭"},
                                                     {Control::replace, "替换"},
                                                     {Control::replaceAll, "替换全部"},
                                                     {Control::previous, "上一个"},
                                                     {Control::next, "下一个"}};
    for (const auto& [control, name] : named) {
        // These buttons lie over the controls that paintEvent draws and share controlRect,
        // activate and isActive with the mouse code, so both routes act alike. The copy c is
        // needed because a structured binding cannot be captured by name before C++20.
        auto* button = new PaintedControlButton(
            QString::fromUtf8(name), [this, c = control] { activate(c); }, [this, c = control] { return isActive(c); },
            this);
        button->setObjectName(QStringLiteral("searchBoxButton"));
        button->setGeometry(controlRect(control));
        _buttons.append(button);
    }
    _counter = new QLabel(this);
    _counter->setObjectName(QStringLiteral("searchBoxCounter"));
    // A press on the counter goes through to the card, so a drag can start there too.
    _counter->setAttribute(Qt::WA_TransparentForMouseEvents);
    _counter->setAlignment(Qt::AlignCenter);
    {
        QFont small = font();
        small.setPixelSize(12);
        _counter->setFont(small);
        const QRect prev = controlRect(Control::previous);
        // QRect::right() is the last pixel inside the rectangle, one less than left plus width. Of
        // the 48 px between the two arrows the label gets 41, with 4 free on its left and 3 on its
        // right.
        _counter->setGeometry(prev.right() + 5, kButtonsTop, controlRect(Control::next).left() - prev.right() - 8, 30);
    }
    buildFields();
    new EditorActivityRegion(this, EditorWorkSurface::search);
    if (_area) {
        _area->installEventFilter(this);
    }
    if (_logic) {
        connect(_logic, &EditorSearchBoxLogic::changed, this, &EditorSearchBoxWidget::refresh);
        connect(_logic, &EditorSearchBoxLogic::fieldsChanged, this, &EditorSearchBoxWidget::syncFields);
        connect(_logic, &EditorSearchBoxLogic::searchFieldFocusRequested, this, [this] {
            if (_search && isVisible()) {
                _search->edit()->setFocus(Qt::OtherFocusReason);
            }
        });
    }
    if (_config) {
        // The fields get their colours through the options at construction, so new colours mean
        // new fields.
        connect(_config, &EditorConfigLogic::changed, this, [this] {
            buildFields();
            update();
        });
    }
    ThemeUtil::follow(this, [this] {
        buildFields();
        syncCounter();
        update();
    });
    // The controller may already be shown when the card is created, so its state is applied once
    // without waiting for a signal.
    refresh();
    // refresh updates the counter only when the painted state differs from the stored one; this
    // direct call gives the label its text in any case, 0/0 if there is no controller.
    syncCounter();
}

QWidget* EditorSearchBoxWidget::controlButton(Control control) const {
    const int i = int(control) - int(Control::close);
    // Gives null for none and for a button that has not been created yet.
    return control == Control::none || i >= _buttons.size() ? nullptr : _buttons[i];
}

void EditorSearchBoxWidget::syncCounter() {
    if (!_counter) return;
    const bool matches = _logic && _logic->hasMatches();
    const QColor secondary = _config ? _config->chromeSecondaryTextColor() : ThemeUtil::subtitleColor();
    QPalette pal = _counter->palette();
    pal.setColor(QPalette::WindowText, matches ? ThemeUtil::titleColor() : secondary);
    _counter->setPalette(pal);
    const QString counter = _logic ? _logic->counterText() : QStringLiteral("0/0");
    _counter->setText(counter);
    // A reader hears the count of matches as it changes.
    SpokenStatus::say(_counter, counter);
}

// Reading order: the title row, the two fields, then the bottom row left to right.
void EditorSearchBoxWidget::orderTabs() {
    QList<QWidget*> chain{controlButton(Control::close), _search->edit(), _replace->edit()};
    for (Control c : {Control::replace, Control::replaceAll, Control::previous, Control::next})
        chain << controlButton(c);
    // setTabOrder links two widgets at a time, so the chain is joined pair by pair, leaving out
    // any pair with a missing button.
    for (int i = 1; i < chain.size(); ++i) {
        if (chain[i - 1] && chain[i]) QWidget::setTabOrder(chain[i - 1], chain[i]);
    }
}

// Replaces both edits. Focus is noted before the deletion and given back at the end; the texts
// return through syncFields, since the controller holds them. On the first call both fields are
// still null.
void EditorSearchBoxWidget::buildFields() {
    const bool searchFocused = _search && _search->edit()->hasFocus();
    const bool replaceFocused = _replace && _replace->edit()->hasFocus();
    delete _search;
    delete _replace;
    auto make = [this](const char* hint, const char* name) {
        CenteredSingleLineTextField::Options o;
        o.hintText = QString::fromUtf8(hint);
        o.height = kRowHeight;
        o.fontSize = 13;
        o.horizontalPadding = 10;
        o.cornerRadius = 4;
        o.background = _config ? _config->chromeControlSurfaceColor() : ThemeUtil::containerColor();
        o.border = TextFieldBorder{
            _config ? _config->chromeControlOutlineColor() : ThemeUtil::containerSeparatorColor(), 1};
        o.focusedBorder = TextFieldBorder{accent(), 1};
        auto* field = new CenteredSingleLineTextField(o, this);
        field->setObjectName(QString::fromUtf8(name));
        field->setGeometry(kPadding, 0, width() - 2 * kPadding, kRowHeight);
        // A child added to a parent that is already visible stays hidden until it is shown
        // explicitly.
        field->show();
        return field;
    };
    _search = make("要查找的内容", "searchBoxSearchField");
    _search->move(kPadding, kSearchTop);
    _replace = make("要替换的内容", "searchBoxReplaceField");
    _replace->move(kPadding, kReplaceTop);
    // Filled before the signals are connected, so putting the stored text in is not reported as
    // typing.
    syncFields();
    connect(_search->edit(), &QLineEdit::textChanged, this, [this](const QString& text) {
        if (_logic && !_syncing) {
            _logic->setSearchText(text);
        }
    });
    connect(_replace->edit(), &QLineEdit::textChanged, this, [this](const QString& text) {
        if (_logic && !_syncing) {
            _logic->setReplaceText(text);
        }
    });
    if (searchFocused) {
        _search->edit()->setFocus();
    } else if (replaceFocused) {
        _replace->edit()->setFocus();
    }
    // New edits join the end of the focus chain, so the order has to be set again after each
    // rebuild. During construction the buttons already exist at this point.
    if (!_buttons.isEmpty()) orderTabs();
}

void EditorSearchBoxWidget::syncFields() {
    if (!_logic) {
        return;
    }
    // setText emits textChanged before it returns; while this count is above zero the handlers
    // ignore it. A count, unlike a flag, stays correct if calls nest.
    ++_syncing;
    // setText moves the cursor to the end. Skipping an equal text keeps the cursor in place when
    // the controller echoes what the user is typing.
    if (_search->edit()->text() != _logic->searchText()) {
        _search->edit()->setText(_logic->searchText());
    }
    if (_replace->edit()->text() != _logic->replaceText()) {
        _replace->edit()->setText(_logic->replaceText());
    }
    --_syncing;
}

void EditorSearchBoxWidget::refresh() {
    const bool shown = _logic && _logic->isShown();
    if (shown) {
        // Placed before it is shown, so the card does not appear at an old position first.
        place();
        // isHidden tells whether the card itself was hidden, whereas isVisible would also be false
        // when only a parent is hidden.
        if (isHidden()) {
            // Remembers who had the focus, unless it is inside the card, to return it on closing.
            if (QWidget* focused = QApplication::focusWidget(); focused && !isAncestorOf(focused)) _opener = focused;
            show();
            raise();
        }
    } else if (!isHidden()) {
        // Focus goes back before hide(), while the card still owns it. hideEvent then finds the
        // focus elsewhere and leaves it alone.
        QWidget* focused = QApplication::focusWidget();
        if (focused && isAncestorOf(focused) && _opener && _opener->isVisible() && _opener->isEnabled())
            _opener->setFocus(Qt::OtherFocusReason);
        hide();
    }
    // The controller announces every change of the text; the card repaints only when what it
    // shows (the counter and which buttons act) changed.
    const QString painted = !_logic ? QString()
                                    : _logic->counterText() + QChar(_logic->hasMatches() ? u'1' : u'0') +
                                          QChar(_logic->hasCurrentMatch() ? u'1' : u'0');
    // The key is the counter text plus two flags: 2/5 with matches and a current match gives
    // "2/511". A text change that leaves the key equal costs no repaint.
    if (painted != _painted) {
        _painted = painted;
        syncCounter();
        for (QWidget* button : std::as_const(_buttons)) {
            // Readers hear which buttons act now.
            if (QAccessible::isActive()) {
                // The event names the state that may have changed, not its new value, so it can go
                // to all the buttons without comparing each one.
                QAccessible::State changed;
                changed.disabled = true;
                QAccessibleStateChangeEvent ev(button, changed);
                QAccessible::updateAccessibility(&ev);
            }
        }
        update();
    }
}

void EditorSearchBoxWidget::moveEvent(QMoveEvent* event) {
    // The shadow is a sibling and does not move with the card by itself.
    if (_shadow) _shadow->follow(geometry());
    QWidget::moveEvent(event);
}

void EditorSearchBoxWidget::showEvent(QShowEvent* event) {
    QWidget* focused = QApplication::focusWidget();
    // Noted at every show, including one caused by a parent, which does not pass through refresh.
    // Focus already inside the card leaves nothing to restore.
    _focusBefore = focused && focused != this && !isAncestorOf(focused) ? focused : nullptr;
    if (_shadow) {
        _shadow->follow(geometry());
        _shadow->show();
        // Siblings are drawn in stacking order, so the shadow has to be directly below the card.
        _shadow->stackUnder(this);
    }
    QWidget::showEvent(event);
}

void EditorSearchBoxWidget::hideEvent(QHideEvent* event) {
    if (_shadow) _shadow->hide();
    // Qt would hand the focus to the next widget in the chain, not to the text.
    QWidget* focused = QApplication::focusWidget();
    // Read before the base handler runs. This covers hiding that did not come through refresh, or
    // cases where refresh had no usable opener to return the focus to.
    const bool hadFocus = focused && (focused == this || isAncestorOf(focused));
    QWidget::hideEvent(event);
    if (hadFocus && _focusBefore && _focusBefore->isVisible()) _focusBefore->setFocus(Qt::OtherFocusReason);
}

void EditorSearchBoxWidget::keyPressEvent(QKeyEvent* event) {
    // Only a plain Escape closes the card; with a modifier, or while the controller says it is not
    // shown, the key takes the normal route.
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier && _logic && _logic->isShown()) {
        _logic->closeSearchBox();
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

EditorSearchBoxWidget::~EditorSearchBoxWidget() {
    // The area owns the shadow as its parent, so it would otherwise outlive the card. If the area
    // has already deleted it, the guarded pointer is null and the delete does nothing.
    delete _shadow.data();
}

void EditorSearchBoxWidget::place() {
    if (!_logic || !_area || _area->width() <= 0 || _area->height() <= 0) {
        return;
    }
    // The controller gets the current size before its offset is read, so the offset can take that
    // size into account. An area with no size yet is skipped above.
    _logic->layoutArea(_area->width(), _area->height());
    const QPointF offset = _logic->boxOffset();
    const OffsetLayoutDelegate next(QPoint(int(std::lround(offset.x())), int(std::lround(offset.y()))));
    // Compares whole pixels with the present position, so an offset of 10.6 against a card at 11
    // moves nothing.
    if (next.shouldRelayout(OffsetLayoutDelegate(pos()))) {
        next.apply(this);
    }
}

bool EditorSearchBoxWidget::eventFilter(QObject* watched, QEvent* event) {
    // A hidden card needs no placing on resize, because refresh places it before showing. The
    // event is only observed and still goes on to the area.
    if (watched == _area && event->type() == QEvent::Resize && _logic && _logic->isShown()) {
        place();
    }
    return QWidget::eventFilter(watched, event);
}

// The single source of the control positions: painting, hit testing and the button geometry all
// use it. With right as the inner edge, next starts at right - 30 and previous at right - 108,
// which leaves 48 px for the counter between them.
QRect EditorSearchBoxWidget::controlRect(Control control) const {
    const int right = width() - kPadding;
    switch (control) {
    case Control::close:
        return QRect(width() - 8 - 34, kTitleTop, 34, 34);
    case Control::replace:
        return QRect(kPadding, kButtonsTop, 56, kButtonHeight);
    case Control::replaceAll:
        return QRect(kPadding + 56 + 8, kButtonsTop, 76, kButtonHeight);
    case Control::next:
        return QRect(right - 30, kButtonsTop, 30, 30);
    case Control::previous:
        return QRect(right - 30 - 48 - 30, kButtonsTop, 30, 30);
    case Control::none:
        break;
    }
    return {};
}

EditorSearchBoxWidget::Control EditorSearchBoxWidget::controlAt(QPoint p) const {
    for (Control c :
         {Control::close, Control::replace, Control::replaceAll, Control::previous, Control::next}) {
        if (controlRect(c).contains(p)) {
            return c;
        }
    }
    return Control::none;
}

// Replace needs a current match, while replace all and the arrows need only some match. Without a
// controller nothing is active, close included.
bool EditorSearchBoxWidget::isActive(Control control) const {
    if (!_logic) {
        return false;
    }
    switch (control) {
    case Control::close:
        return true;
    case Control::replace:
        return _logic->hasCurrentMatch();
    case Control::replaceAll:
    case Control::previous:
    case Control::next:
        return _logic->hasMatches();
    case Control::none:
        break;
    }
    return false;
}

void EditorSearchBoxWidget::activate(Control control) {
    if (!_logic) {
        return;
    }
    // Inactive buttons still reach the controller, which then does nothing.
    switch (control) {
    case Control::close:
        _logic->closeSearchBox();
        break;
    case Control::replace:
        _logic->replace();
        break;
    case Control::replaceAll:
        _logic->replaceAll();
        break;
    case Control::previous:
        _logic->selectPrev();
        break;
    case Control::next:
        _logic->selectNext();
        break;
    case Control::none:
        break;
    }
}

void EditorSearchBoxWidget::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The editor's chrome colours apply when there is a config, otherwise the theme's. They are
    // read at each paint, so an update() is enough to show new ones.
    const QColor surface = _config ? _config->chromeControlSurfaceColor() : ThemeUtil::containerColor();
    const QColor hover = _config ? _config->chromeHoverColor() : ThemeUtil::containerSeparatorColor();
    const QColor secondary = _config ? _config->chromeSecondaryTextColor() : ThemeUtil::subtitleColor();
    const QColor track = _config ? _config->chromeInactiveTrackColor() : ThemeUtil::disabledTextColor();
    const QColor title = ThemeUtil::titleColor();
    p.setPen(Qt::NoPen);
    p.setBrush(surface);
    p.drawRoundedRect(QRectF(rect()), 8, 8);

    QFont f = font();
    f.setPixelSize(16);
    f.setWeight(QFont::Medium);
    p.setFont(f);
    p.setPen(title);
    p.drawText(QRect(kPadding, kTitleTop, 200, 34), Qt::AlignVCenter | Qt::AlignLeft,
               QStringLiteral("查找替换"));

    const double dpr = devicePixelRatioF();
    const QRect close = controlRect(Control::close);
    if (_hovered == Control::close) {
        p.setPen(Qt::NoPen);
        p.setBrush(hover);
        p.drawRoundedRect(QRectF(close), 4, 4);
    }
    // Rendered at the screen's scale, so the icon stays sharp on a high-density display.
    const QImage closeIcon =
        SvgAssetWidget::render(QStringLiteral("assets/svgs/close.svg"), QSizeF(12, 12), title, dpr);
    p.drawImage(QRectF(close.center().x() - 5.5, close.center().y() - 5.5, 12, 12), closeIcon);

    QFont small = font();
    small.setPixelSize(12);
    p.setFont(small);
    for (Control c : {Control::replace, Control::replaceAll}) {
        const QRect r = controlRect(c);
        p.setPen(Qt::NoPen);
        // Asked for each button separately: with matches but no current one, replace is drawn
        // inactive and replace all active.
        p.setBrush(isActive(c) ? title : track);
        p.drawRoundedRect(QRectF(r), 4, 4);
        p.setPen(ThemeUtil::containerColor());
        p.drawText(r, Qt::AlignCenter,
                   c == Control::replace ? QStringLiteral("替换") : QStringLiteral("替换全部"));
    }
    const bool matches = _logic && _logic->hasMatches();
    for (Control c : {Control::previous, Control::next}) {
        const QRect r = controlRect(c);
        // The arrows get a hover background only while there are matches to step through.
        if (matches && _hovered == c) {
            p.setPen(Qt::NoPen);
            p.setBrush(hover);
            p.drawRoundedRect(QRectF(r), 4, 4);
        }
        const QString asset = c == Control::previous ? QStringLiteral("assets/svgs/arrow_left.svg")
                                                     : QStringLiteral("assets/svgs/arrow_right.svg");
        const QImage icon = SvgAssetWidget::render(asset, QSizeF(20, 20), matches ? title : secondary, dpr);
        p.drawImage(QRectF(r.center().x() - 9.5, r.center().y() - 9.5, 20, 20), icon);
    }
    // The counter is the label over the card.
}

void EditorSearchBoxWidget::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || !_logic) {
        return;
    }
    // A press anywhere on the card, even on a control, may turn into a drag; the choice is left to
    // the move and release handlers.
    _pressing = true;
    _dragging = false;
    _pressPos = event->position().toPoint();
    _pressed = controlAt(_pressPos);
    // The controller gets the starting point at the press, not when the drag threshold is passed,
    // so the distance covered before that is not lost.
    _logic->dragStart(mapTo(window(), event->position().toPoint()));
    event->accept();
}

void EditorSearchBoxWidget::mouseMoveEvent(QMouseEvent* event) {
    const Control over = controlAt(event->position().toPoint());
    if (over != _hovered) {
        _hovered = over;
        // An inactive control and the empty card both get the arrow, as isActive is false for
        // none.
        setCursor(isActive(over) ? Qt::PointingHandCursor : Qt::ArrowCursor);
        update();
    }
    if (!_pressing || !_logic) {
        return;
    }
    // Small movements still count as a click. With a drag distance of 10, moving 6 across and 4
    // down reaches it; from then on the drag stays on even if the pointer returns to its start.
    if (!_dragging &&
        (event->position().toPoint() - _pressPos).manhattanLength() >= QApplication::startDragDistance()) {
        _dragging = true;
    }
    if (_dragging) {
        // The pointer's window position: the box moving under it does not change it.
        _logic->dragUpdate(mapTo(window(), event->position().toPoint()));
    }
}

void EditorSearchBoxWidget::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || !_pressing) {
        return;
    }
    _pressing = false;
    // A finished drag must not also click: the card follows the pointer, so the release would
    // usually land on the control that was pressed.
    if (_dragging) {
        _dragging = false;
        if (_logic) {
            _logic->dragEnd();
        }
        return;
    }
    const Control released = controlAt(event->position().toPoint());
    // Press and release have to hit the same control, so sliding from one button to another
    // triggers neither.
    if (released != Control::none && released == _pressed) {
        activate(released);
    }
}

void EditorSearchBoxWidget::leaveEvent(QEvent*) {
    // No move event arrives once the pointer is outside, so the highlight has to be cleared here.
    if (_hovered != Control::none) {
        _hovered = Control::none;
        update();
    }
}
