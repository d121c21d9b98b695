/*
 * Paints the buttons of two title bars and fits them to the space there is. The region and toolbar
 * controls keep their state in fields that a painter callback reads at paint time, so their
 * setInputs() stores the values, renews label, handler, width and spinner, and then asks for a
 * repaint. The home bar holds one Inputs value and pushes it through relayout() on construction,
 * on new inputs and on a resize, so that one method decides what shows at which width. The venue
 * bar has a fixed height, and after construction just its region button takes new values.
 */
#include "pages/youth_home/widgets/youth_top_bars.h"

#include "pages/learning/widgets/learning_style.h"
#include "pages/youth_home/widgets/youth_common_widgets.h"
#include "utils/theme_util.h"
#include "widget/app_hud.h"
#include "widget/press_control.h"
#include "widget/svg_asset_widget.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

using namespace YouthKit;

namespace {

// The controls' box: radius 8, the learning border, the hover fill or the page background.
void ytbControlBox(QPainter& p, const QRect& r, bool hovered) {
    p.setPen(QPen(LearningStyle::borderColor(), 1));
    p.setBrush(hovered ? LearningStyle::hoverColor() : ThemeUtil::pageBgColor());
    // A 1 px pen is centred on its path, so the half-pixel inset keeps the whole line inside r: in
    // a 36 px high box the path runs from 0.5 to 35.5 and the ink from 0 to 36.
    p.drawRoundedRect(QRectF(r).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
}

// The size is in logical pixels and the device's pixel ratio is passed along separately; drawing
// into a logical rectangle keeps the icon's place the same on any screen.
void ytbIcon(QPainter& p, const QString& asset, QPointF topLeft, double size, const QColor& color) {
    const QImage image = SvgAssetWidget::render(asset, QSizeF(size, size), color, p.device()->devicePixelRatioF());
    p.drawImage(QRectF(topLeft, QSizeF(size, size)), image);
}

} // namespace

// ---- region control ------------------------------------------------------------------------

_YouthRegionControl::_YouthRegionControl(QWidget* parent) : YouthDesktopAction(QString(), {}, parent) {
    setFixedHeight(36);
    // The callback captures this and reads _name and _busy when it paints, so a changed name needs
    // an update() but no new painter.
    setPainter([this](QPainter& p, const QRect& r, YouthDesktopActionState s) {
        ytbControlBox(p, r, s.hovered);
        const QColor ink = s.enabled ? ThemeUtil::titleColor() : ThemeUtil::disabledTextColor();
        ytbIcon(p, QStringLiteral("assets/svgs/location_pin.svg"), QPointF(9, (r.height() - 17) / 2.0), 17, ink);
        p.setFont(YouthKit::font(13, QFont::Medium));
        p.setPen(ink);
        // The left 31 px hold margin, pin and gap, the right 27 px gap, arrow and margin. Together
        // they are the 58 in widthFor(), so the two must change together. A longer name is elided
        // to what remains.
        const QRect text(9 + 17 + 5, 0, r.width() - (9 + 17 + 5) - (2 + 16 + 9), r.height());
        p.drawText(text, Qt::AlignVCenter | Qt::AlignLeft, p.fontMetrics().elidedText(_name, Qt::ElideRight, text.width()));
        // While busy the arrow's place belongs to the spinner, a child widget that setInputs()
        // positions there.
        if (!_busy) ytbIcon(p, QStringLiteral("assets/svgs/arrow_down.svg"), QPointF(r.width() - 9 - 16, (r.height() - 16) / 2.0), 16, ink);
    });
}

// A 30 px name needs 100 and is raised to 112 compact or 120 otherwise; an 80 px name gives 150 in
// both; a 200 px name is held at 176 or 196 and then elided by the painter.
int _YouthRegionControl::widthFor(const QString& regionName, bool compact) {
    const int text = QFontMetrics(YouthKit::font(13, QFont::Medium)).horizontalAdvance(regionName);
    return compact ? std::clamp(text + 58 + 12, 112, 176) : std::clamp(text + 58 + 12, 120, 196);
}

void _YouthRegionControl::setInputs(const QString& regionName, bool busy, bool compact, std::function<void()> onClick) {
    _name = regionName;
    _busy = busy;
    _compact = compact;
    _onClick = std::move(onClick);
    setLabel(busy ? QStringLiteral("正在切换地区") : QStringLiteral("切换地区，当前") + regionName);
    // While busy the handler is empty, so a click cannot ask for another region; the next call
    // with busy false installs the callback again.
    setOnClick(busy ? std::function<void()>() : _onClick);
    // The width has to be set before the spinner is moved, because its position is counted from
    // width().
    setFixedWidth(widthFor(regionName, compact));
    // Made at the first busy state and owned by this control; later calls show or hide the same
    // spinner.
    if (busy && !_spinner) _spinner = YouthKit::spinner(12, 2, ThemeUtil::mutedTextColor(), this);
    if (_spinner) {
        _spinner->setVisible(busy);
        // Centres the 12 px spinner where the arrow was: the arrow spans width - 25 to width - 9,
        // and both have their middle at width - 17.
        _spinner->move(width() - 9 - 14, (36 - 12) / 2);
    }
    update();
}

// ---- search control ------------------------------------------------------------------------

_YouthSearchControl::_YouthSearchControl(std::function<void()> onClick, QWidget* parent)
    : YouthDesktopAction(QStringLiteral("搜索青年之家"), std::move(onClick), parent) {
    setFixedHeight(36);
    setPainter([](QPainter& p, const QRect& r, YouthDesktopActionState s) {
        ytbControlBox(p, r, s.hovered);
        const QColor ink = ThemeUtil::placeholderColor();
        ytbIcon(p, QStringLiteral("assets/svgs/search.svg"), QPointF(12, (r.height() - 18) / 2.0), 18, ink);
        p.setFont(YouthKit::font(13));
        p.setPen(ink);
        // 38 px on the left for margin, icon and gap, and 12 on the right: the 210 px box leaves
        // 160 for the hint, the 270 px box 220.
        const QRect text(12 + 18 + 8, 0, r.width() - 12 - 18 - 8 - 12, r.height());
        p.drawText(text, Qt::AlignVCenter | Qt::AlignLeft,
                   p.fontMetrics().elidedText(QStringLiteral("搜索场所、服务或活动"), Qt::ElideRight, text.width()));
    });
}

// ---- toolbar control -----------------------------------------------------------------------

_YouthToolbarControl::_YouthToolbarControl(const QString& icon, QWidget* parent)
    : YouthDesktopAction(QString(), {}, parent), _icon(icon) {
    setFixedHeight(36);
    setPainter([this](QPainter& p, const QRect& r, YouthDesktopActionState s) {
        ytbControlBox(p, r, s.hovered);
        // Busy counts like enabled here, so the label keeps its normal colour while the handler is
        // taken away and the spinner runs.
        const QColor ink = s.enabled || _busy ? ThemeUtil::titleColor() : ThemeUtil::disabledTextColor();
        const int inset = _showLabel ? 11 : 8;
        // Without a label the icon is centred, at x = 9 in the 36 px square; with one it starts at
        // the 11 px inset.
        const double iconX = _showLabel ? inset : (r.width() - 18) / 2.0;
        if (!_busy) ytbIcon(p, _icon, QPointF(iconX, (r.height() - 18) / 2.0), 18, ink);
        if (_showLabel) {
            p.setFont(YouthKit::font(13, QFont::Medium));
            p.setPen(ink);
            // An empty visible text falls back to the accessible label. sizeHint() makes the same
            // choice with the same font; if they differed, the text would not fit its box.
            p.drawText(QRect(inset + 18 + 6, 0, r.width() - inset - 18 - 6 - inset, r.height()),
                       Qt::AlignVCenter | Qt::AlignLeft, _visible.isEmpty() ? label() : _visible);
        }
        if (_badge) {
            p.setPen(Qt::NoPen);
            p.setBrush(ThemeUtil::errorColor());
            const int right = _showLabel ? 7 : 5;
            // In the 36 px square the dot covers x 25 to 31 and y 5 to 11, over the icon's upper
            // right corner.
            p.drawEllipse(QRectF(r.width() - right - 6, 5, 6, 6));
        }
    });
}

// With a label the width is the text plus 46, exactly what the painter takes off again: a 52 px
// text gives 98, and 52 are left for drawing.
QSize _YouthToolbarControl::sizeHint() const {
    if (!_showLabel) return {36, 36};
    const int text = QFontMetrics(YouthKit::font(13, QFont::Medium)).horizontalAdvance(_visible.isEmpty() ? label() : _visible);
    return {std::max(36, 11 + 18 + 6 + text + 11), 36};
}

void _YouthToolbarControl::setInputs(const QString& accessibleLabel, const QString& visibleLabel, bool showLabel,
                                     bool busy, bool badge, std::function<void()> onClick) {
    _visible = visibleLabel;
    _showLabel = showLabel;
    _busy = busy;
    _badge = badge;
    setLabel(accessibleLabel);
    setOnClick(busy ? std::function<void()>() : std::move(onClick));
    // sizeHint() reads _showLabel, _visible and label(), so this must follow their assignment
    // above, and the spinner's placing must follow this.
    setFixedWidth(sizeHint().width());
    if (busy && !_spinner) _spinner = YouthKit::spinner(14, 2, ThemeUtil::mutedTextColor(), this);
    if (_spinner) {
        _spinner->setVisible(busy);
        // Beside a label, 2 px in from the icon's left edge centres the 14 px spinner in the 18 px
        // icon space; without one it is centred in the control.
        _spinner->move(_showLabel ? 11 + 2 : (width() - 14) / 2, (36 - 14) / 2);
    }
    update();
}

// ---- back control --------------------------------------------------------------------------

_YouthBackControl::_YouthBackControl(std::function<void()> onClick, QWidget* parent)
    : YouthDesktopAction(QStringLiteral("返回青年之家首页"), std::move(onClick), parent) {
    const int text = QFontMetrics(YouthKit::font(13, QFont::Medium)).horizontalAdvance(QStringLiteral("青年之家"));
    // The caption never changes, so the size is settled once: the text plus 38 for margins, arrow
    // and gap.
    setFixedSize(8 + 16 + 6 + text + 8, 36);
    setPainter([](QPainter& p, const QRect& r, YouthDesktopActionState s) {
        if (s.hovered) {
            p.setPen(Qt::NoPen);
            p.setBrush(LearningStyle::hoverColor());
            p.drawRoundedRect(QRectF(r), 7, 7);
        }
        ytbIcon(p, QStringLiteral("assets/svgs/arrow_left.svg"), QPointF(8, (r.height() - 16) / 2.0), 16, ThemeUtil::titleColor());
        p.setFont(YouthKit::font(13, QFont::Medium));
        p.setPen(ThemeUtil::titleColor());
        p.drawText(r.adjusted(8 + 16 + 6, 0, 0, 0), Qt::AlignVCenter | Qt::AlignLeft, QStringLiteral("青年之家"));
    });
}

// ---- home top bar --------------------------------------------------------------------------

YouthHomeTopBar::YouthHomeTopBar(Inputs inputs, QWidget* parent) : QWidget(parent), _inputs(std::move(inputs)) {
    setObjectName(QStringLiteral("youthHomeTopBar"));
    auto* row = new QHBoxLayout(this);
    // The side insets add up to the 50 that innerWidth() subtracts; changing one without the other
    // shifts the width limits in relayout().
    row->setContentsMargins(25, 44, 25, 18);
    row->setSpacing(0);
    auto* titles = new QVBoxLayout();
    titles->setSpacing(7);
    QLabel* title = YouthKit::label(QStringLiteral("青年之家"), 24, &ThemeUtil::titleColor, QFont::DemiBold, this);
    title->setObjectName(QStringLiteral("youthHomeTitle"));
    PressControl::setHeading(title);
    // An ignored horizontal size hint lets the title give way on a narrow bar instead of forcing a
    // minimum width; the stretch on its column hands it the free space.
    title->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    titles->addWidget(title);
    _slogan = YouthKit::label(QString(), 13, &ThemeUtil::mutedTextColor, QFont::Normal, this);
    _slogan->setObjectName(QStringLiteral("youthHomeSlogan"));
    _slogan->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    titles->addWidget(_slogan);
    row->addLayout(titles, 1);
    row->addSpacing(18);
    _region = new _YouthRegionControl(this);
    row->addWidget(_region);
    row->addSpacing(8);
    // The callback is looked up in _inputs at click time, so this control needs no new handler
    // when the inputs change.
    _searchBox = new _YouthSearchControl([this] { if (_inputs.onSearch) _inputs.onSearch(); }, this);
    row->addWidget(_searchBox);
    // Both forms of the search exist from the start, and relayout() shows one of them.
    _searchIcon = new _YouthToolbarControl(QStringLiteral("assets/svgs/search.svg"), this);
    row->addWidget(_searchIcon);
    row->addSpacing(12);
    _follows = new _YouthToolbarControl(QStringLiteral("assets/svgs/bookmark_outline.svg"), this);
    _rights = new _YouthToolbarControl(QStringLiteral("assets/svgs/ticket_outline.svg"), this);
    _notifications = new _YouthToolbarControl(QStringLiteral("assets/svgs/notice.svg"), this);
    _refresh = new _YouthToolbarControl(QStringLiteral("assets/svgs/refresh.svg"), this);
    for (QWidget* c : {(QWidget*)_follows, (QWidget*)_rights, (QWidget*)_notifications}) {
        row->addWidget(c);
        row->addSpacing(8);
    }
    row->addWidget(_refresh);
    // The bar does not have its final width yet; this gives the controls their first values, and
    // resizeEvent() repeats the fitting.
    relayout();
}

void YouthHomeTopBar::setInputs(Inputs inputs) {
    _inputs = std::move(inputs);
    relayout();
}

bool YouthHomeTopBar::sloganShown() const {
    // isHidden() reports what relayout() set, even while the bar itself is not on screen, where
    // isVisible() would be false.
    return !_slogan->isHidden();
}

bool YouthHomeTopBar::searchIsIcon() const {
    return _searchBox->isHidden();
}

int YouthHomeTopBar::searchBoxWidth() const {
    return _searchBox->isHidden() ? 0 : _searchBox->width();
}

void YouthHomeTopBar::relayout() {
    // A bar 1000 px wide has w = 950: slogan shown, compact region button, a 210 px search box and
    // no labels. At 700, w = 650 keeps the slogan but swaps the search box for its icon.
    const int w = innerWidth();
    const bool labels = w >= 1240;
    _slogan->setText(_inputs.slogan);
    _slogan->setVisible(w >= 640);
    _region->setInputs(_inputs.regionName, _inputs.regionBusy, w < 980, _inputs.onRegion);
    _searchBox->setVisible(w >= 760);
    _searchBox->setFixedWidth(w < 980 ? 210 : 270);
    _searchIcon->setVisible(w < 760);
    _searchIcon->setInputs(QStringLiteral("搜索"), QString(), false, false, false, _inputs.onSearch);
    _follows->setInputs(QStringLiteral("关注场所"), QStringLiteral("关注场所"), labels, false, false, _inputs.onFollows);
    _rights->setInputs(QStringLiteral("我的权益"), QStringLiteral("我的权益"), labels, false, false, _inputs.onRights);
    _notifications->setInputs(_inputs.hasUnread ? QStringLiteral("通知，有未读消息") : QStringLiteral("通知"),
                              QStringLiteral("通知"), labels, false, _inputs.hasUnread, _inputs.onNotifications);
    _refresh->setInputs(_inputs.refreshing ? QStringLiteral("刷新，请稍候") : QStringLiteral("刷新"), QStringLiteral("刷新"),
                        labels, _inputs.refreshing, false, _inputs.onRefresh);
    // Visibility and widths changed with the width: place them now, not after the next pass.
    layout()->activate();
}

void YouthHomeTopBar::resizeEvent(QResizeEvent* e) {
    QWidget::resizeEvent(e);
    relayout();
}

void YouthHomeTopBar::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), ThemeUtil::containerColor());
    p.fillRect(QRect(0, height() - 1, width(), 1), ThemeUtil::containerSeparatorColor());
}

// ---- venue top bar -------------------------------------------------------------------------

YouthVenueTopBar::YouthVenueTopBar(const QString& title, const QString& regionName, bool regionBusy,
                                   std::function<void()> onBack, std::function<void()> onRegion, QWidget* parent)
    : QWidget(parent), _onRegion(std::move(onRegion)) {
    setObjectName(QStringLiteral("youthVenueTopBar"));
    auto* row = new QHBoxLayout(this);
    // The last pixel at the bottom is kept free of controls for the separator line that
    // paintEvent() draws; it is also the final 1 in the fixed height.
    row->setContentsMargins(22, 26, 22, 1);
    row->setSpacing(0);
    _back = new _YouthBackControl(std::move(onBack), this);
    row->addWidget(_back);
    row->addSpacing(12);
    auto* line = new YouthDivider(this);
    line->setFixedSize(1, 18);
    row->addWidget(line);
    row->addSpacing(14);
    QLabel* t = YouthKit::label(title, 18, &ThemeUtil::titleColor, QFont::DemiBold, this);
    PressControl::setHeading(t);
    t->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    row->addWidget(t, 1);
    row->addSpacing(12);
    _region = new _YouthRegionControl(this);
    row->addWidget(_region);
    setFixedHeight(26 + 58 + 1);
    // Needs _region and _onRegion, so it comes last.
    setRegion(regionName, regionBusy);
}

void YouthVenueTopBar::setRegion(const QString& regionName, bool busy) {
    // This bar uses the compact width limits at any size and hands over the stored callback again,
    // since setInputs() replaces the handler.
    _region->setInputs(regionName, busy, true, _onRegion);
}

void YouthVenueTopBar::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), ThemeUtil::containerColor());
    p.fillRect(QRect(0, height() - 1, width(), 1), ThemeUtil::containerSeparatorColor());
}
