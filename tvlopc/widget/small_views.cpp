/*
 * Draws the small shared views and works out their geometry. The tab underline and the empty
 * placeholder compute their places from the space they are given at paint time. The overflow text
 * keeps the full wording apart from the shortened copy the label displays, and a clock timer
 * started when the pointer enters and dropped when it leaves decides on its tooltip. Theme colours
 * are read during painting, so a repaint is enough to pick up new ones.
 */
#include "widget/small_views.h"

#include "platform/clock/clock.h"
#include "utils/theme_util.h"
#include "widget/svg_asset_widget.h"

#include <QEvent>
#include <QPainter>
#include <QToolTip>

QRectF CustomUnderlineTabIndicator::barRect(const QRectF& tab) const {
    // The bar sits centred on the bottom edge of what the insets leave. A tab 100 wide and 40 high
    // without insets gets, by default, left = 50 - 6 = 44 and top = 40 - 2 = 38.
    const QRectF r = tab.marginsRemoved(insets);
    const double left = (r.left() + r.right()) / 2 - width / 2;
    return {left, r.bottom() - thickness, width, thickness};
}

void CustomUnderlineTabIndicator::paint(QPainter& painter, const QRectF& tab) const {
    // The stroke is centred on its line and the round caps reach half the thickness past its ends,
    // so the line is drawn that much shorter. A bar from 44 to 56 at y 38 to 40 becomes a line
    // from 45 to 55 at y = 39.
    const QRectF bar = barRect(tab).adjusted(thickness / 2, thickness / 2, -thickness / 2, -thickness / 2);
    QPen pen(color, thickness);
    pen.setCapStyle(Qt::RoundCap);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(pen);
    painter.drawLine(bar.bottomLeft(), bar.bottomRight());
    painter.restore();
}

CustomUnderlineTabIndicator CustomUnderlineTabIndicator::lerp(const CustomUnderlineTabIndicator& a,
                                                              const CustomUnderlineTabIndicator& b, double t) {
    // Linear, with t = 0 giving a and t = 1 giving b; t is not clamped. A thickness going from 2
    // to 4 is 2.5 at t = 0.25.
    auto mix = [t](double x, double y) { return x + (y - x) * t; };
    CustomUnderlineTabIndicator r;
    r.color = QColor::fromRgbF(mix(a.color.redF(), b.color.redF()), mix(a.color.greenF(), b.color.greenF()),
                               mix(a.color.blueF(), b.color.blueF()), mix(a.color.alphaF(), b.color.alphaF()));
    r.thickness = mix(a.thickness, b.thickness);
    r.insets = QMarginsF(mix(a.insets.left(), b.insets.left()), mix(a.insets.top(), b.insets.top()),
                         mix(a.insets.right(), b.insets.right()), mix(a.insets.bottom(), b.insets.bottom()));
    return r;
}

EmptyDataPlaceholder::EmptyDataPlaceholder(const QString& text, QWidget* parent) : QWidget(parent), _text(text) {
    // Read as a label: the picture only says that the text follows.
    setAccessibleName(text);
}

double EmptyDataPlaceholder::pictureOpacity() { return ThemeUtil::isDarkMode() ? 0.55 : 1.0; }

QSize EmptyDataPlaceholder::sizeHint() const {
    QFont f = font();
    f.setPixelSize(12);
    // Picture, gap of 10 and one line of text: the same sum as in paintEvent, so a change to one
    // needs the other.
    return {300, qRound(SvgAssetWidget::heightFor(QString::fromLatin1(pictureAsset), 300)) + 10 +
                     QFontMetrics(f).height()};
}

void EmptyDataPlaceholder::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const QString asset = QString::fromLatin1(pictureAsset);
    const double ph = SvgAssetWidget::heightFor(asset, 300);
    QFont f = font();
    f.setPixelSize(12);
    const double th = QFontMetricsF(f).height();
    // Centres picture and text as one block. If the widget is lower than the block, top turns
    // negative and both ends are cut equally.
    const double top = (height() - (ph + 10 + th)) / 2;
    p.setOpacity(pictureOpacity());
    const QImage pic = SvgAssetWidget::render(asset, QSizeF(300, ph), ThemeUtil::subtitleColor(), devicePixelRatioF());
    p.drawImage(QPointF((width() - 300) / 2.0, top), pic);
    // The dimming is meant for the picture alone; the text is drawn at full strength.
    p.setOpacity(1);
    p.setFont(f);
    p.setPen(ThemeUtil::subtitleColor());
    p.drawText(QRectF(0, top + ph + 10, width(), th), Qt::AlignHCenter | Qt::AlignTop, _text);
}

OverflowTooltipText::OverflowTooltipText(const QString& text, QWidget* parent) : QLabel(parent), _full(text) {
    setTextFormat(Qt::PlainText);
    setWordWrap(false);
    // The layout ignores the width of the text, so the label can shrink below it, and the
    // shortened text set by refresh does not feed back into the label's width.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    refresh();
}

OverflowTooltipText::~OverflowTooltipText() = default;

void OverflowTooltipText::setFullText(const QString& text) {
    _full = text;
    refresh();
}

bool OverflowTooltipText::isOverflowing() const {
    // Measures the full text, because text() is already cut to fit. A text exactly as wide as the
    // label does not overflow.
    return fontMetrics().horizontalAdvance(_full) > contentsRect().width();
}

void OverflowTooltipText::refresh() {
    setText(fontMetrics().elidedText(_full, Qt::ElideRight, contentsRect().width()));
}

void OverflowTooltipText::resizeEvent(QResizeEvent* e) {
    QLabel::resizeEvent(e);
    refresh();
}

void OverflowTooltipText::enterEvent(QEnterEvent* e) {
    QLabel::enterEvent(e);
    if (!isOverflowing()) return;
    // Overflow is tested once, on entry, but the wording is read when the timer fires. Storing the
    // timer replaces an earlier one.
    _tooltipTimer = Clock::instance().singleShot(tooltipDelayMs, [this] {
        _shownTooltip = _full;
        QToolTip::showText(mapToGlobal(rect().bottomLeft()), _full, this);
    });
}

void OverflowTooltipText::leaveEvent(QEvent* e) {
    QLabel::leaveEvent(e);
    // The timer goes first so that a pending tooltip cannot appear after the pointer has left. The
    // hide call is made only if this label showed a tooltip, since QToolTip is shared by the whole
    // application.
    _tooltipTimer.reset();
    if (!_shownTooltip.isEmpty()) QToolTip::hideText();
    _shownTooltip.clear();
}

bool OverflowTooltipText::event(QEvent* e) {
    // Our own timer decides when the tooltip shows.
    if (e->type() == QEvent::ToolTip) return true;
    return QLabel::event(e);
}

ContainerPanel::ContainerPanel(double radius, QWidget* parent) : QWidget(parent), _radius(radius) {
    // The colour is fetched on each paint, so a theme change needs no more than a repaint.
    ThemeUtil::follow(this, [this] { update(); });
}

void ContainerPanel::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(ThemeUtil::containerColor());
    p.drawRoundedRect(QRectF(rect()), _radius, _radius);
}
