/*
 * Supplies the parts dialogs are put together from: a card with a painted shadow, title and button
 * bars, a padded content area, counters, labels and scroll areas. The DialogFrame functions create
 * widgets, wire their callbacks and return them for the caller to place, and those that are given
 * a child widget reparent it. Colours come from ThemeUtil: painted parts ask for them on each
 * paint, while palettes and style sheets are set by closures passed to ThemeUtil::follow().
 */
#include "widget/dialog_frame.h"

#include "utils/theme_util.h"
#include "widget/mouse_hover.h"
#include "widget/svg_asset_widget.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

// The outlines overlap, so opacity builds up towards the card. The save() and restore() pair keeps
// the caller's pen, brush and hints unchanged.
void paintCardShadow(QPainter& p, const QRectF& rect, double radius, const QColor& color, double blur,
                     double spread, QPointF offset) {
    // A stack of growing translucent outlines approximates a Gaussian shadow.
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    // One outline per pixel of blur, and at least one, which keeps the division by steps below
    // valid when blur is 0.
    const int steps = std::max(1, static_cast<int>(std::ceil(blur)));
    const QRectF base = rect.translated(offset).adjusted(-spread, -spread, spread, spread);
    for (int i = steps; i >= 1; --i) {
        QColor c = color;
        const double share = (1.0 - double(i) / (steps + 1));
        // With blur 8 the outermost outline (i = 8) has a share of 1/9 and about 0.003 of the
        // colour's alpha, the innermost (i = 1) a share of 8/9 and about 0.22.
        c.setAlphaF(color.alphaF() * share * share / steps * 2.2);
        const double grow = i;
        p.setBrush(c);
        // The radius grows with the rectangle so that the corners stay concentric.
        p.drawRoundedRect(base.adjusted(-grow, -grow, grow, grow), radius + grow, radius + grow);
    }
    p.restore();
}

DialogCard::DialogCard(int maxCardWidth, QWidget* parent) : QWidget(parent), _maxCardWidth(maxCardWidth) {
    setObjectName(QStringLiteral("dialogCard"));
    _column = new QVBoxLayout(this);
    // The same margin as in cardRect(), so the children lie on the painted card and the shadow has
    // the rim to itself.
    _column->setContentsMargins(shadowMargin, shadowMargin, shadowMargin, shadowMargin);
    _column->setSpacing(0);
    // The layout resizes the card to its size hint whenever the content changes; setting a size
    // from outside does not last.
    _column->setSizeConstraint(QLayout::SetFixedSize);
    // The limit is for the visible card; the shadow rim on both sides comes on top.
    // setMaxCardWidth() and sizeHint() add the same amount and must stay in step.
    setMaximumWidth(maxCardWidth + 2 * shadowMargin);
}

void DialogCard::setMaxCardWidth(int maxCardWidth) {
    _maxCardWidth = maxCardWidth;
    setMaximumWidth(maxCardWidth + 2 * shadowMargin);
    updateGeometry();
}

QRect DialogCard::cardRect() const {
    return rect().adjusted(shadowMargin, shadowMargin, -shadowMargin, -shadowMargin);
}

QSize DialogCard::sizeHint() const {
    QSize s = QWidget::sizeHint();
    s.setWidth(std::min(s.width(), _maxCardWidth + 2 * shadowMargin));
    return s;
}

void DialogCard::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF card = cardRect();
    // Before any offset the shadow reaches 8 + 2.5 = 10.5 pixels beyond the card; whatever exceeds
    // shadowMargin is cut off at the widget's edge. The card is painted afterwards and covers the
    // inner part.
    paintCardShadow(p, card, 8, ThemeUtil::containerShadowColor(), 8, 2.5);
    p.setPen(Qt::NoPen);
    p.setBrush(ThemeUtil::containerColor());
    p.drawRoundedRect(card, 8, 8);
}

DialogSeparatorLine::DialogSeparatorLine(QWidget* parent) : QWidget(parent) {
    setFixedHeight(1);
}

void DialogSeparatorLine::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), ThemeUtil::containerSeparatorColor());
}

void DialogFrame::styleThinScrollBar(QScrollBar* bar) {
    // A style sheet holds the colour as fixed text, so the whole string is rebuilt inside the
    // closure. HexArgb keeps the alpha channel, which a plain #RRGGBB name would drop.
    ThemeUtil::follow(bar, [bar] {
        bar->setStyleSheet(
            QStringLiteral("QScrollBar:vertical{width:4px;background:transparent;margin:0}"
                           "QScrollBar::handle:vertical{background:%1;border-radius:2px;min-height:20px}"
                           "QScrollBar::add-line,QScrollBar::sub-line{height:0}"
                           "QScrollBar::add-page,QScrollBar::sub-page{background:transparent}")
                .arg(ThemeUtil::subtitleColor().name(QColor::HexArgb)));
    });
}

MouseHover* DialogFrame::closeButton(std::function<void()> onClose, QWidget* parent) {
    auto* close = new MouseHover(parent);
    close->setObjectName(QStringLiteral("closeButton"));
    close->setAccessibleName(QStringLiteral("关闭"));
    close->setFixedSize(34, 34);
    close->setPainter([](QPainter& p, const QRect& r, bool hovering) {
        if (hovering)
            p.fillRect(r, ThemeUtil::pageBgColor());
        const QString asset = QStringLiteral("assets/svgs/close.svg");
        const double w = 12 * 1.0;
        // Rendered at the device's pixel ratio to stay sharp on scaled screens.
        const QImage icon = SvgAssetWidget::render(asset, QSizeF(w, SvgAssetWidget::heightFor(asset, w)),
                                                   ThemeUtil::titleColor(), p.device()->devicePixelRatioF());
        // Centring needs logical pixels, not image pixels: an icon 12 wide in the 34 wide button
        // starts at (34 - 12) / 2 = 11.
        const QSizeF s = icon.deviceIndependentSize();
        p.drawImage(QPointF((r.width() - s.width()) / 2, (r.height() - s.height()) / 2), icon);
    });
    close->setOnTap([onClose = std::move(onClose)](QWidget*, QPoint) {
        // An empty callback is allowed and leaves the button without effect.
        if (onClose)
            onClose();
    });
    return close;
}

QWidget* DialogFrame::topBar(const QString& title, std::function<void()> onClose, QWidget* parent) {
    auto* bar = new QWidget(parent);
    bar->setObjectName(QStringLiteral("dialogTopBar"));
    auto* col = new QVBoxLayout(bar);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(0);
    auto* row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->addStretch(1);
    auto* close = closeButton(std::move(onClose), bar);
    row->addWidget(close);
    col->addLayout(row);
    auto* label = new QLabel(title, bar);
    label->setObjectName(QStringLiteral("dialogTitle"));
    QFont f = label->font();
    f.setPixelSize(16);
    f.setWeight(QFont::Medium);
    label->setFont(f);
    ThemeUtil::follow(label, [label] {
        QPalette pal = label->palette();
        pal.setColor(QPalette::WindowText, ThemeUtil::titleColor());
        label->setPalette(pal);
    });
    // The left margin of 30 equals the one in contentArea(), which lines the title up with the
    // content.
    label->setContentsMargins(30, 0, 0, 0);
    col->addWidget(label);
    return bar;
}

// The background is passed as a function and called on each paint, so a repaint is enough to show
// a new theme colour. The size is fixed: a label wider than 76 - 8 = 68 pixels is elided.
MouseHover* DialogFrame::plainButton(const QString& label, std::function<QColor()> background,
                                     std::function<void()> onTap, QWidget* parent) {
    auto* b = new MouseHover(parent);
    b->setFixedSize(76, 30);
    b->setAccessibleName(label);
    b->setPainter(
        [label, background = std::move(background), font = b->font()](QPainter& p, const QRect& r, bool) {
            p.setPen(Qt::NoPen);
            p.setBrush(background());
            p.drawRoundedRect(QRectF(r), 5, 5);
            QFont f = font;
            f.setPixelSize(12);
            p.setFont(f);
            p.setPen(ThemeUtil::containerColor());
            p.drawText(r, Qt::AlignCenter, QFontMetrics(f).elidedText(label, Qt::ElideRight, r.width() - 8));
        });
    b->setOnTap([onTap = std::move(onTap)](QWidget*, QPoint) {
        if (onTap)
            onTap();
    });
    return b;
}

MouseHover* DialogFrame::cancelButton(const QString& label, std::function<void()> onTap) {
    // Created without a parent; bottomBar() gives it one when it takes the button in.
    auto* b = plainButton(label, &ThemeUtil::subtitleColor, std::move(onTap));
    b->setObjectName(QStringLiteral("cancelButton"));
    return b;
}

MouseHover* DialogFrame::confirmButton(const QString& label, std::function<void()> onTap) {
    auto* b = plainButton(label, &ThemeUtil::titleColor, std::move(onTap));
    b->setObjectName(QStringLiteral("confirmButton"));
    // The same property that a primary DesktopDialogActionButton sets on itself.
    b->setProperty("defaultAction", true);
    return b;
}

QWidget* DialogFrame::bottomBar(const QList<QWidget*>& buttons, QWidget* parent) {
    auto* bar = new QWidget(parent);
    bar->setObjectName(QStringLiteral("dialogBottomBar"));
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(0, 15, 20, 25);
    row->setSpacing(10);
    // The stretch comes first and pushes the buttons to the right, in list order from left to
    // right.
    row->addStretch(1);
    for (QWidget* b : buttons) {
        // The bar becomes the parent and so the owner of each button. The pointers must not be
        // null.
        b->setParent(bar);
        row->addWidget(b);
    }
    return bar;
}

QWidget* DialogFrame::contentArea(QWidget* child, QWidget* parent) {
    auto* area = new QWidget(parent);
    area->setObjectName(QStringLiteral("dialogContent"));
    auto* l = new QVBoxLayout(area);
    l->setContentsMargins(30, 25, 30, 10);
    l->setSpacing(0);
    child->setParent(area);
    l->addWidget(child);
    return area;
}

QLabel* DialogFrame::counterLabel(int limit, QWidget* parent, int widthLimit) {
    auto* counter = new QLabel(parent);
    QFont f = counter->font();
    f.setPixelSize(12);
    counter->setFont(f);
    counter->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    // A larger widthLimit gives counters with different limits one width: limit 20 with widthLimit
    // 200 is measured as "000/200".
    const int widthFor = std::max(limit, widthLimit);
    const QString widest = QString(QString::number(widthFor).size(), QLatin1Char('0')) + QLatin1Char('/') +
                           QString::number(widthFor);
    // Fixed so that the neighbours do not shift as the count gains digits.
    counter->setFixedWidth(QFontMetrics(f).horizontalAdvance(widest) + 4);
    ThemeUtil::follow(counter, [counter] {
        QPalette cp = counter->palette();
        cp.setColor(QPalette::WindowText, ThemeUtil::placeholderColor());
        counter->setPalette(cp);
    });
    setCount(counter, 0, limit);
    return counter;
}

// The count is shown as given, without clamping: 25 against a limit of 20 reads 25/20.
void DialogFrame::setCount(QLabel* counter, qsizetype count, int limit) {
    counter->setText(QStringLiteral("%1/%2").arg(count).arg(limit));
}

QScrollArea* DialogFrame::transparentScroll(QWidget* content, QWidget* parent) {
    auto* scroll = new QScrollArea(parent);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->viewport()->setAutoFillBackground(false);
    // The scroll area takes ownership of the content.
    scroll->setWidget(content);
    // setWidget turns the content's fill on, which would cover the card in the page colour.
    content->setAutoFillBackground(false);
    styleThinScrollBar(scroll->verticalScrollBar());
    return scroll;
}

void DialogFrame::setScrollContent(QScrollArea* scroll, QWidget* content) {
    // Read before the swap, because setWidget() deletes the old content and the scroll range
    // changes with it.
    const int position = scroll->verticalScrollBar()->value();
    scroll->setWidgetResizable(true);
    scroll->setWidget(content);
    content->setAutoFillBackground(false);
    // The scroll bar clamps the value to its range at this moment: 300 becomes 120 if the new
    // maximum is 120.
    scroll->verticalScrollBar()->setValue(position);
}

QLabel* DialogFrame::themedLabel(const QString& text, int px, QWidget* parent, std::function<QColor()> color,
                                 bool medium) {
    auto* l = new QLabel(text, parent);
    QFont f = l->font();
    f.setPixelSize(px);
    if (medium) {
        f.setWeight(QFont::Medium);
    }
    l->setFont(f);
    // The colour function is copied into the closure and called each time it runs. It is not
    // tested first, so it must not be empty.
    ThemeUtil::follow(l, [l, color] {
        QPalette pal = l->palette();
        pal.setColor(QPalette::WindowText, color());
        l->setPalette(pal);
    });
    return l;
}

void DialogUnderlinedRow::paintEvent(QPaintEvent*) {
    QPainter p(this);
    // The last pixel row: y is 39 at a height of 40. Child widgets paint after their parent, so an
    // opaque child reaching the bottom hides the line.
    p.fillRect(QRect(0, height() - 1, width(), 1), ThemeUtil::containerSeparatorColor());
}
