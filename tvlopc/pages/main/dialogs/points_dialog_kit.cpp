/*
 * Supplies the building blocks of the points dialogs: theme-based colours, a card with a
 * replaceable body, self-painted buttons, small widget factories and the call that opens a dialog
 * over a mask. Colours are worked out from the theme on each call, so painting picks up a theme
 * change at the next repaint. A card widget is larger than the card it shows, and its layout and
 * its painting must leave the same shadow margin. A button has no separate enabled flag: holding
 * an action is what enables it.
 */
#include "pages/main/dialogs/points_dialog_kit.h"

#include "pages/learning/dialogs/learning_book_dialogs.h"
#include "pages/learning/widgets/learning_style.h"
#include "platform/overlay/overlay_manager.h"
#include "utils/pc_screen_util.h"
#include "utils/theme_util.h"
#include "widget/dialog_frame.h"
#include "widget/svg_asset_widget.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QScrollArea>
#include <QSvgRenderer>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

QColor pointsAccentTint() {
    QColor c = ThemeUtil::titleColor();
    // Multiplies the alpha already present instead of replacing it: a title colour at 0.8 gives
    // 0.048 in light mode.
    c.setAlphaF(c.alphaF() * (ThemeUtil::isDarkMode() ? 0.10 : 0.06));
    return c;
}

// Scaled like the tint but about twice as strong, so that the outline stands out around it.
QColor pointsAccentOutline() {
    QColor c = ThemeUtil::titleColor();
    c.setAlphaF(c.alphaF() * (ThemeUtil::isDarkMode() ? 0.18 : 0.12));
    return c;
}

QColor pointsSecondaryTextColor() {
    return ThemeUtil::isDarkMode() ? QColor::fromRgba(0xFFA1A9B3) : QColor::fromRgba(0xFF66707C);
}

double pointsDialogMaxHeight() {
    return PcScreenUtil::instance().dialogMaxHeight();
}

QSize pointsCardSize(int width, double height) {
    const QSize window = OverlayManager::instance().windowSize();
    // Leaves room for the margins that the card adds: a 460 wide card in a 400 wide window shrinks
    // to 376, which fills the window with its margins. With an empty window size the width asked
    // for is kept, as the subtraction could turn negative.
    const int w =
        window.isEmpty() ? width : std::min(width, window.width() - 2 * PointsDialogCard::shadowMargin);
    return {w, int(height)};
}

PointsDialogCard::PointsDialogCard(const QString& title, QSize cardSize, std::function<void()> onClose,
                                   QWidget* parent)
    : QWidget(parent) {
    // The size given is that of the visible card: 460 x 600 makes a 484 x 624 widget. The layout
    // margins begin with the same shadow margin and add the card's inner padding.
    setFixedSize(cardSize + QSize(2 * shadowMargin, 2 * shadowMargin));
    _column = new QVBoxLayout(this);
    _column->setContentsMargins(shadowMargin + 20, shadowMargin + 8, shadowMargin + 20, shadowMargin + 16);
    _column->setSpacing(10);
    _header = new QWidget(this);
    _header->setObjectName(QStringLiteral("pointsDialogHeader"));
    auto* row = new QHBoxLayout(_header);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(12);
    QLabel* titleLabel = pointsLabel(title, 18, ThemeUtil::titleColor, QFont::DemiBold, _header);
    titleLabel->setObjectName(QStringLiteral("pointsDialogTitle"));
    row->addWidget(titleLabel);
    row->addStretch(1);
    if (!onClose)
        onClose = [] { OverlayManager::instance().close(); };
    row->addWidget(DialogFrame::closeButton(std::move(onClose), _header));
    _column->addWidget(_header);
}

// Takes over a non-null widget, which must not be the current body, since that one is scheduled
// for deletion.
void PointsDialogCard::setBody(QWidget* body) {
    if (_body) {
        _column->removeWidget(_body);
        // Hidden at once because deletion waits for the event loop. The delay lets a handler
        // inside the old body replace it while still running.
        _body->hide();
        _body->deleteLater();
    }
    _body = body;
    _column->addWidget(body, 1);
    body->show();
}

// Must be called from the widget's own paint event. The shadow comes first so that the fill covers
// its inner part, and what reaches beyond the margin is cut off at the widget's edge.
void pointsPaintCard(QWidget* widget, int margin, const QColor& shadow, double blur, double spread) {
    QPainter p(widget);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF card = QRectF(widget->rect()).adjusted(margin, margin, -margin, -margin);
    paintCardShadow(p, card, 8, shadow, blur, spread);
    p.setPen(Qt::NoPen);
    p.setBrush(ThemeUtil::containerColor());
    p.drawRoundedRect(card, 8, 8);
}

void PointsDialogCard::paintEvent(QPaintEvent*) {
    pointsPaintCard(this, shadowMargin, ThemeUtil::containerShadowColor(), 8, 2.5);
}

PointsButton::PointsButton(const QString& text, PointsButtonLook look, std::function<void()> onTap,
                           QSize size, QWidget* parent)
    : MouseHover(parent), _text(text), _look(look) {
    setFixedSize(size);
    setAccessibleName(text);
    setPainter([this](QPainter& p, const QRect& r, bool hovering) { paintLook(p, r, hovering); });
    // The tap handler stays fixed and goes through trigger(), so clicks and direct calls behave
    // alike and setAction() can swap the action at any time.
    setOnTap([this](QWidget*, QPoint) { trigger(); });
    setAction(std::move(onTap));
}

// The size stays as constructed, so a new text has to fit it.
void PointsButton::setText(const QString& text) {
    _text = text;
    setAccessibleName(text);
    update();
}

// An empty function disables the button, which changes both its cursor and its look.
void PointsButton::setAction(std::function<void()> onTap) {
    _action = std::move(onTap);
    setCursor(_action ? Qt::PointingHandCursor : Qt::ArrowCursor);
    update();
}

void PointsButton::trigger() {
    if (_action) {
        std::function<void()> action = _action; // the action may rebuild and delete this button
        // Nothing that touches a member may follow this call.
        action();
    }
}

void PointsButton::paintLook(QPainter& p, const QRect& r, bool hovering) {
    p.setRenderHint(QPainter::Antialiasing);
    // A one pixel outline is centred on its path, so half a pixel of inset keeps it whole and
    // inside the widget. A 110 x 36 button gets a 109 x 35 box.
    const QRectF box = QRectF(r).adjusted(0.5, 0.5, -0.5, -0.5);
    const double radius = std::min(6.0, box.height() / 2);
    QColor text;
    switch (_look) {
    case PointsButtonLook::filled:
        p.setPen(Qt::NoPen);
        if (isActionEnabled()) {
            p.setBrush(hovering ? LearningStyle::primaryActionHoverColor() : ThemeUtil::titleColor());
            text = ThemeUtil::containerColor();
        } else {
            p.setBrush(ThemeUtil::containerSeparatorColor());
            text = ThemeUtil::subtitleColor();
        }
        break;
    case PointsButtonLook::outlined:
        p.setPen(QPen(_outline ? _outline() : ThemeUtil::containerSeparatorColor(), 1));
        p.setBrush(hovering && isActionEnabled() ? LearningStyle::hoverColor() : QColor(Qt::transparent));
        // A custom outline keeps the title colour for the text even without an action, so such a
        // button does not look disabled.
        text = isActionEnabled() || _outline ? ThemeUtil::titleColor() : ThemeUtil::subtitleColor();
        break;
    case PointsButtonLook::accentPill:
        p.setPen(QPen(pointsAccentOutline(), 1));
        p.setBrush(pointsAccentTint());
        text = ThemeUtil::titleColor();
        break;
    }
    p.drawRoundedRect(box, radius, radius);
    QFont f = font();
    // The text follows the button height within limits: height 30 gives 12, height 36 gives 15 cut
    // to 14, and height 26 gives 10 raised to 11.
    f.setPixelSize(std::clamp(r.height() / 2 - 3, 11, 14));
    p.setFont(f);
    // Set only after the box is drawn, because that used the pen for its border.
    p.setPen(text);
    if (_iconAsset.isEmpty()) {
        p.drawText(r, Qt::AlignCenter, _text);
        return;
    }
    // Icon, gap and text are centred as one block. With a 14 pixel font and a 56 wide text the
    // total is 16 + 6 + 56 = 78, so in a 110 wide button it starts at 16.
    const int iconSide = f.pixelSize() + 2;
    const int textWidth = QFontMetrics(f).horizontalAdvance(_text);
    const int total = iconSide + 6 + textWidth;
    const int left = r.left() + (r.width() - total) / 2;
    const QImage icon =
        SvgAssetWidget::render(_iconAsset, QSizeF(iconSide, iconSide), text, p.device()->devicePixelRatioF());
    p.drawImage(QPointF(left, r.top() + (r.height() - iconSide) / 2.0), icon);
    // The two extra pixels leave some slack beyond the measured width, since drawText clips to its
    // rectangle.
    p.drawText(QRect(left + iconSide + 6, r.top(), textWidth + 2, r.height()),
               Qt::AlignVCenter | Qt::AlignLeft, _text);
}

PointsCoin::PointsCoin(int size, QWidget* parent) : QWidget(parent) {
    setFixedSize(size, size);
    // Lets clicks and hovering through to the widget beneath, so a coin placed on something
    // clickable does not block it.
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void PointsCoin::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QSvgRenderer renderer(QStringLiteral(":/assets/svgs/points_coin.svg"));
    renderer.render(&p, QRectF(rect()));
}

QLabel* pointsLabel(const QString& text, int px, std::function<QColor()> color, QFont::Weight weight,
                    QWidget* parent) {
    QLabel* label = DialogFrame::themedLabel(text, px, parent, std::move(color), false);
    if (weight != QFont::Normal) {
        // Starts from the label's own font so that only the weight changes.
        QFont f = label->font();
        f.setWeight(weight);
        label->setFont(f);
    }
    return label;
}

QScrollArea* pointsScroll(QWidget* content, QWidget* parent) {
    QScrollArea* scroll = DialogFrame::transparentScroll(content, parent);
    // Without this the content would keep its own size instead of following the viewport.
    scroll->setWidgetResizable(true);
    return scroll;
}

QWidget* pointsColumn(QVBoxLayout** layout, int spacing, QWidget* parent) {
    auto* w = new QWidget(parent);
    auto* l = new QVBoxLayout(w);
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(spacing);
    // The layout belongs to the widget; a caller that does not need it may pass null.
    if (layout)
        *layout = l;
    return w;
}

QWidget* pointsSpinner(QWidget* parent) {
    return learningDialogSpinner(parent);
}

void showPointsDialog(std::function<QWidget*()> builder, const QString& tag, double maskOpacity,
                      bool maskClickCloses) {
    OverlayOptions options;
    options.tag = tag;
    // Turns an opacity from 0 to 1 into an alpha byte. Rounding matters: 0.25 gives 63.75 and so
    // 64, where truncation would give 63.
    options.maskColor = QColor(0, 0, 0, int(std::lround(maskOpacity * 255)));
    options.maskClickCloses = maskClickCloses;
    OverlayManager::instance().show(std::move(builder), options);
}
