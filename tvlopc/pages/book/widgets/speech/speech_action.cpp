/*
 * Supplies the labels, notes and clickable actions that the read-aloud views are built from,
 * together with their colours and fonts. A palette is read once and copied into each action,
 * whereas theme colours are looked up again at each paint. An action's size hint and its painting
 * share the font, padding and icon size but each repeat the gaps, so a change to a gap has to be
 * made in both. Whether an action got a callback decides if it starts enabled, and a click runs
 * that callback.
 */
#include "pages/book/widgets/speech/speech_action.h"

#include "pages/book/logics/editor_config_logic.h"
#include "utils/theme_util.h"
#include "widget/svg_asset_widget.h"

#include <QPainter>
#include <QPainterPath>

SpeechPalette SpeechPalette::of(EditorConfigLogic* config) {
    if (!config) {
        // Outside the editor (no preference controller) the app theme stands in.
        const QColor sep = ThemeUtil::containerSeparatorColor();
        // The values go by field order, so reordering the struct would silently swap colours.
        // Surface, divider, hover and selected share one colour here, which leaves hovering and
        // selection without a fill of their own.
        return {sep, sep, sep, sep, ThemeUtil::disabledTextColor(), ThemeUtil::subtitleColor()};
    }
    return {config->chromeControlSurfaceColor(), config->chromeDividerColor(),    config->chromeHoverColor(),
            config->chromeSelectedColor(),       config->chromeControlOutlineColor(), config->chromeSecondaryTextColor()};
}

QFont SpeechPaint::font(const QFont& base, int pixelSize, int weight) {
    QFont f = base;
    f.setPixelSize(pixelSize);
    f.setWeight(QFont::Weight(weight));
    return f;
}

QLabel* speechNote(const QString& text, const SpeechPalette& palette, QWidget* parent) {
    auto* note = new QLabel(text, parent);
    // By default QLabel guesses the format and would render text that looks like HTML as markup.
    note->setTextFormat(Qt::PlainText);
    note->setWordWrap(true);
    note->setFont(SpeechPaint::font(note->font(), 12));
    QPalette pal = note->palette();
    pal.setColor(QPalette::WindowText, palette.secondaryText);
    note->setPalette(pal);
    return note;
}

QString SpeechPaint::icon(const char* fileName) {
    return QStringLiteral("assets/svgs/") + QLatin1String(fileName);
}

SpeechLabel::SpeechLabel(const QString& text, const QFont& font, const QColor& color, QWidget* parent)
    : QLabel(parent), _full(text) {
    setTextFormat(Qt::PlainText);
    setFont(font);
    QPalette pal = palette();
    pal.setColor(QPalette::WindowText, color);
    setPalette(pal);
    setText(text);
    // The ignored horizontal policy keeps a long text from widening the panel: the label takes
    // whatever width the layout gives it and elides to fit.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
}

QSize SpeechLabel::minimumSizeHint() const {
    // A zero minimum width lets the layout shrink the label below its text, while the height still
    // comes from the font.
    return {0, QLabel::minimumSizeHint().height()};
}

void SpeechLabel::resizeEvent(QResizeEvent* e) {
    // Eliding starts from the full text, not from the text on display, so characters cut at a
    // narrow width come back when the label widens.
    setText(fontMetrics().elidedText(_full, Qt::ElideRight, width()));
    QLabel::resizeEvent(e);
}

QString speechActionStyleName(SpeechActionStyle style) {
    switch (style) {
    case SpeechActionStyle::primary:
        return QStringLiteral("SpeechActionStyle.primary");
    case SpeechActionStyle::chip:
        return QStringLiteral("SpeechActionStyle.chip");
    case SpeechActionStyle::text:
        break;
    }
    // The text style leaves the switch by its break and is named here, as would be a value outside
    // the enum.
    return QStringLiteral("SpeechActionStyle.text");
}

SpeechAction::SpeechAction(const QString& label, std::function<void()> onTap, SpeechActionStyle style,
                           const SpeechPalette& palette, const QString& semanticLabel, const QString& icon,
                           const QString& trailingIcon, bool selected, QWidget* parent)
    : QAbstractButton(parent), _style(style), _palette(palette), _icon(icon), _trailingIcon(trailingIcon),
      _selected(selected), _onTap(std::move(onTap)) {
    setText(label);
    setAccessibleName(semanticLabel.isEmpty() ? label : semanticLabel);
    // The check reads the member because the parameter has already been moved from and no longer
    // tells whether a callback was given.
    setEnabled(static_cast<bool>(_onTap));
    setCursor(_onTap ? Qt::PointingHandCursor : Qt::ArrowCursor);
    // Tab reaches the action, but a click does not take the keyboard focus away from where it was.
    setFocusPolicy(Qt::TabFocus);
    // The size hint is the upper limit in width; a tight layout may go down to the minimum hint,
    // and the label is then elided.
    setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    connect(this, &QAbstractButton::clicked, this, [this] {
        if (_onTap) {
            // The tap may rebuild the panel that holds this action: run it from a copy.
            std::function<void()> tap = _onTap;
            tap();
        }
    });
}

QColor SpeechAction::foreground() const {
    // The disabled state comes before style and selection, so a selected chip without a callback
    // is still drawn in the disabled colour.
    if (!isEnabled()) {
        return ThemeUtil::disabledTextColor();
    }
    switch (_style) {
    case SpeechActionStyle::primary:
        return ThemeUtil::containerColor();
    case SpeechActionStyle::text:
        return QColor::fromRgba(accent);
    case SpeechActionStyle::chip:
        break;
    }
    return _selected ? QColor::fromRgba(accent) : ThemeUtil::titleColor();
}

QColor SpeechAction::background(bool hovering) const {
    switch (_style) {
    case SpeechActionStyle::primary:
        return isEnabled() ? ThemeUtil::titleColor() : ThemeUtil::containerSeparatorColor();
    case SpeechActionStyle::chip:
        // Selection beats hover, so a selected chip looks the same under the pointer.
        if (_selected) {
            return _palette.selected;
        }
        return hovering && isEnabled() ? _palette.hover : _palette.controlSurface;
    case SpeechActionStyle::text:
        break;
    }
    return Qt::transparent;
}

QFont SpeechAction::labelFont() const {
    const bool primary = _style == SpeechActionStyle::primary;
    return SpeechPaint::font(font(), primary ? 12 : 11, _style == SpeechActionStyle::text ? 400 : 500);
}

QMargins SpeechAction::padding() const {
    switch (_style) {
    case SpeechActionStyle::primary:
        return {14, 8, 14, 8};
    case SpeechActionStyle::chip:
        return {8, 4, 8, 4};
    case SpeechActionStyle::text:
        break;
    }
    return {3, 4, 3, 4};
}

int SpeechAction::iconSize() const {
    return _style == SpeechActionStyle::primary ? 14 : 11;
}

QSize SpeechAction::sizeHint() const {
    const QFontMetrics fm(labelFont());
    const QMargins m = padding();
    // Painting adds the same 2 px to the text, so at this width the label fits uncut. A chip with
    // a 40 px label and a leading icon asks for 40 + 2 + 16 + 16 = 74 px.
    int w = fm.horizontalAdvance(text()) + 2 + m.left() + m.right();
    if (!_icon.isEmpty()) {
        w += iconSize() + 5;
    }
    if (!_trailingIcon.isEmpty()) {
        w += 5 + 7;
    }
    // A chip's 11 px font gives 14.85, rounded up to 15, and with 8 px of padding 23, which the
    // floor lifts to 28. The primary style gives 17 + 16 = 33, lifted to 34.
    const int lineHeight = qCeil(labelFont().pixelSize() * 1.35);
    const int h = std::max(lineHeight + m.top() + m.bottom(), _style == SpeechActionStyle::primary ? 34 : 28);
    return {std::max(w, 28), h};
}

QSize SpeechAction::minimumSizeHint() const {
    return {28, sizeHint().height()};
}

void SpeechAction::enterEvent(QEnterEvent* e) {
    _hovering = true;
    update();
    QAbstractButton::enterEvent(e);
}

void SpeechAction::leaveEvent(QEvent* e) {
    _hovering = false;
    update();
    QAbstractButton::leaveEvent(e);
}

void SpeechAction::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor bg = background(_hovering);
    if (bg.alpha() > 0) {
        const double radius = _style == SpeechActionStyle::primary ? 5 : 4;
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()), radius, radius);
        p.fillPath(path, bg);
    }
    const QColor fg = foreground();
    const QMargins m = padding();
    const QRect inner = rect().marginsRemoved(m);
    const QFont f = labelFont();
    const QFontMetrics fm(f);
    const int iconW = _icon.isEmpty() ? 0 : iconSize() + 5;
    const int trailW = _trailingIcon.isEmpty() ? 0 : 5 + 7;
    // The icons keep their full size and the text takes what is left, down to zero, so a narrow
    // action loses label characters first.
    const int textW = std::min(fm.horizontalAdvance(text()) + 2, std::max(0, inner.width() - iconW - trailW));
    // Icon, text and trailing icon are centred as one block: in 100 px, a 16 px icon part and 50
    // px of text start 17 px in. The clamp keeps the block from starting left of the padding.
    int x = inner.left() + std::max(0, (inner.width() - iconW - textW - trailW) / 2);
    const double dpr = devicePixelRatioF();
    const int cy = rect().center().y();
    if (!_icon.isEmpty()) {
        const int s = iconSize();
        p.drawImage(QRectF(x, cy - s / 2.0, s, s), SvgAssetWidget::render(_icon, QSizeF(s, s), fg, dpr));
        x += iconW;
    }
    p.setFont(f);
    p.setPen(fg);
    p.drawText(QRect(x, inner.top(), textW, inner.height()), Qt::AlignCenter,
               fm.elidedText(text(), Qt::ElideRight, textW));
    x += textW;
    if (!_trailingIcon.isEmpty()) {
        x += 5;
        p.drawImage(QRectF(x, cy - 3.5, 7, 7), SvgAssetWidget::render(_trailingIcon, QSizeF(7, 7), fg, dpr));
    }
}
