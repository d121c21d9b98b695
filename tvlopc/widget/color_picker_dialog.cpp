/*
 * Lets the user choose a colour by dragging in a palette or typing hex digits, shows it in a
 * preview and hands it to the caller on confirm. The palette keeps hue, saturation, value and
 * alpha as separate numbers, while a shared PickerState holds the colour that confirm returns. A
 * drag goes through onChanged to the field, the state and the preview; typed text that parses goes
 * through setColor to the palette, then to the state and the preview. Neither path may trigger the
 * other: setColor does not call onChanged, and the syncing flag mutes the field's signal while
 * code writes to it.
 */
#include "widget/color_picker_dialog.h"

#include "platform/overlay/overlay_manager.h"
#include "utils/theme_util.h"
#include "widget/dialog_frame.h"
#include "widget/mouse_hover.h"
#include "widget/svg_asset_widget.h"
#include "widget/text_fields.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QRegularExpression>
#include <QVBoxLayout>
#include <QValidator>
#include <algorithm>
#include <memory>

namespace {
constexpr double kThumbRadius = 8;

void paintChecker(QPainter& p, const QRectF& r) {
    p.save();
    p.setClipRect(r);
    p.fillRect(r, Qt::white);
    const int cell = 6;
    for (int y = 0; y * cell < r.height(); ++y) {
        // Odd rows start one cell further in, which makes the pattern: row 0 has grey cells at 0
        // and 12, row 1 at 6 and 18. Cells that stick out at the right or bottom are cut by the
        // clip.
        for (int x = (y % 2); x * cell < r.width(); x += 2) {
            p.fillRect(QRectF(r.left() + x * cell, r.top() + y * cell, cell, cell), QColor(0xCC, 0xCC, 0xCC));
        }
    }
    p.restore();
}

void paintThumb(QPainter& p, QPointF centre, QColor fill) {
    p.setPen(QPen(Qt::white, 2));
    // A translucent fill gets the checker beneath it, clipped to the disc, so that its alpha can
    // be seen.
    if (fill.alpha() < 255) {
        QPainterPath disc;
        disc.addEllipse(centre, kThumbRadius, kThumbRadius);
        p.save();
        p.setClipPath(disc);
        paintChecker(p, disc.boundingRect());
        p.restore();
    }
    p.setBrush(fill);
    p.drawEllipse(centre, kThumbRadius, kThumbRadius);
    p.setPen(QPen(QColor(0, 0, 0, 0x30), 1));
    // Without clearing the brush, this outer ring would be filled and cover the thumb just drawn.
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(centre, kThumbRadius + 1, kThumbRadius + 1);
}

// Corrects the text in place instead of refusing it. Every result is acceptable, because a
// half-typed colour such as "12" must be allowed to stand; whether the text is a colour is left to
// parseHex.
class HexValidator : public QValidator {
public:
    using QValidator::QValidator;
    State validate(QString& input, int& pos) const override {
        const QString filtered = ColorPickerDialog::filterHexInput(input);
        if (filtered != input) {
            // The cursor keeps its distance from the end of the text. A ninth digit typed at the
            // end is cut and the cursor goes from 9 to 8. The clamp covers a larger cut: "12G34"
            // with the cursor at 1 becomes "12", and 2 - 4 would be negative.
            const int fromEnd = static_cast<int>(input.size()) - pos;
            input = filtered;
            pos = std::clamp(static_cast<int>(input.size()) - fromEnd, 0, static_cast<int>(input.size()));
        }
        return Acceptable;
    }
};

// The sample (or the caller's view) in the colour, clipped to a rounded rectangle.
class ColorPreview : public QWidget {
public:
    ColorPreview(const ColorPickerDialog& d, QWidget* parent = nullptr)
        : QWidget(parent), _builder(d.previewBuilder) {
        setObjectName(QStringLiteral("colorPreview"));
        if (d.background) {
            _background = d.background();
            if (_background) {
                // Becoming a child hands ownership to the preview. It also happens before the
                // sample is created, so the sample lies on top of the background.
                _background->setParent(this);
                _background->setObjectName(QStringLiteral("colorPreviewBackground"));
            }
        }
        _sample = new QLabel(QString::fromUtf8(ColorPickerDialog::sampleText), this);
        _sample->setObjectName(QStringLiteral("colorPreviewSample"));
        _sample->setWordWrap(true);
        _sample->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        _sample->setContentsMargins(5, 5, 5, 5);
        QFont f = _sample->font();
        f.setPixelSize(14);
        _sample->setFont(f);
        _sample->setAttribute(Qt::WA_TranslucentBackground);
    }
    void setColor(QColor c) {
        if (_builder) {
            // A caller's builder is asked for a new view on every colour change, so the old one is
            // deleted first, which also sets the weak pointer to null. If the builder returns
            // null, the sample and background show instead.
            delete _custom;
            _custom = _builder(c);
            if (_custom) {
                _custom->setParent(this);
                _custom->setObjectName(QStringLiteral("colorPreviewCustom"));
                _custom->setGeometry(rect());
                // A child added to a parent that is already visible stays hidden until it is shown
                // explicitly.
                _custom->show();
            }
        }
        const bool custom = _custom != nullptr;
        if (_background) {
            _background->setVisible(!custom);
        }
        _sample->setVisible(!custom);
        QPalette pal = _sample->palette();
        pal.setColor(QPalette::WindowText, c);
        _sample->setPalette(pal);
    }

protected:
    void resizeEvent(QResizeEvent*) override {
        // There is no layout here: the views are stacked and each one fills the whole preview.
        for (QWidget* w : {_background, static_cast<QWidget*>(_sample), _custom.data()}) {
            if (w) {
                w->setGeometry(rect());
            }
        }
        QPainterPath round;
        round.addRoundedRect(QRectF(rect()), 5, 5);
        // A mask cuts the child widgets too, including a caller's view, which rounded painting in
        // this widget could not do.
        setMask(QRegion(round.toFillPolygon().toPolygon()));
    }

private:
    std::function<QWidget*(QColor)> _builder;
    QWidget* _background = nullptr;
    QLabel* _sample;
    QPointer<QWidget> _custom;
};

QWidget* colorTopBar(const QString& title, std::function<void()> onClose) {
    auto* bar = new QWidget();
    bar->setObjectName(QStringLiteral("colorPickerTopBar"));
    bar->setFixedHeight(40);
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    // Balances the 40 wide close button on the right, so the title is centred in the whole bar.
    row->addSpacing(40);
    auto* label = DialogFrame::themedLabel(
        title, 14, bar, [] { return ThemeUtil::titleColor(); }, true);
    label->setObjectName(QStringLiteral("colorPickerTitle"));
    label->setAlignment(Qt::AlignCenter);
    row->addWidget(label, 1);
    auto* close = new MouseHover(bar);
    close->setObjectName(QStringLiteral("closeButton"));
    close->setFixedContentSize(QSize(40, 40));
    close->setCursor(Qt::PointingHandCursor);
    close->setAccessibleName(QStringLiteral("关闭"));
    const QString asset = QStringLiteral("assets/svgs/close.svg");
    close->setPainter([asset](QPainter& p, const QRect& r, bool) {
        const double h = 12;
        const QImage icon = SvgAssetWidget::render(asset, QSizeF(h, h), ThemeUtil::titleColor(),
                                                   p.device()->devicePixelRatioF());
        // The icon is rendered at the screen's pixel ratio, so centring needs its logical size: at
        // ratio 2 an icon 24 pixels high still counts as 12.
        const QSizeF s = icon.deviceIndependentSize();
        p.drawImage(QPointF((r.width() - s.width()) / 2, (r.height() - s.height()) / 2), icon);
    });
    close->setOnTap([onClose = std::move(onClose)](QWidget*, QPoint) { onClose(); });
    row->addWidget(close);
    return bar;
}

// Shared by the callbacks of the palette, the field and the confirm button. They run after
// buildContent has returned, so each holds it through a shared pointer.
struct PickerState {
    QColor current;
    bool syncing = false;
};

QWidget* buildContent(const ColorPickerDialog& d) {
    auto state = std::make_shared<PickerState>();
    state->current = d.color;
    const QString tag = d.tag;
    auto* card = new DialogCard(400);
    card->setObjectName(QStringLiteral("colorPickerDialog"));
    // By its tag, or as the most recent dialog when it has none.
    auto close = [tag] { OverlayManager::instance().close(tag); };

    auto* body = new QWidget();
    body->setFixedWidth(400);
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(colorTopBar(d.title, close));
    column->addSpacing(5);

    auto* palette = new ColorPalette(d.color);
    palette->setObjectName(QStringLiteral("colorPalette"));
    column->addWidget(palette, 0, Qt::AlignHCenter);

    auto* row = new QWidget();
    row->setFixedHeight(120);
    auto* rowLayout = new QHBoxLayout(row);
    rowLayout->setContentsMargins(15, 0, 15, 0);
    rowLayout->setSpacing(0);
    auto* hash =
        DialogFrame::themedLabel(QStringLiteral("#"), 20, row, [] { return ThemeUtil::titleColor(); });
    QFont hashFont = hash->font();
    hashFont.setWeight(QFont::DemiBold);
    hash->setFont(hashFont);
    // The input itself is 110 wide: eight digits fit without scrolling.
    auto* hexBox = new QWidget();
    hexBox->setFixedHeight(38);
    auto* hexRow = new QHBoxLayout(hexBox);
    hexRow->setContentsMargins(0, 0, 0, 0);
    hexRow->setSpacing(5);
    hexRow->addWidget(hash);
    CenteredSingleLineTextField::Options o;
    o.hintText = QStringLiteral("自定义颜色");
    o.height = 38;
    o.fontSize = 14;
    o.horizontalPadding = 10;
    o.cornerRadius = 5;
    // These colours are read once, when the dialog is built, while the themed labels are given a
    // function that supplies theirs.
    o.textColor = ThemeUtil::titleColor();
    o.hintColor = ThemeUtil::placeholderColor();
    o.border = TextFieldBorder{ThemeUtil::containerShadowColor(), 0.5};
    o.focusedBorder = TextFieldBorder{ThemeUtil::accentColor(), 1};
    auto* field = new CenteredSingleLineTextField(o);
    field->setObjectName(QStringLiteral("hexField"));
    QLineEdit* edit = field->edit();
    edit->setObjectName(QStringLiteral("hexInput"));
    edit->setValidator(new HexValidator(edit));
    field->setFixedWidth(110);
    hexRow->addWidget(field);
    rowLayout->addWidget(hexBox, 0, Qt::AlignVCenter);
    rowLayout->addSpacing(15);
    auto* preview = new ColorPreview(d);
    rowLayout->addWidget(preview, 1);
    column->addWidget(row);
    column->addSpacing(15);

    // The common end of both input paths. It leaves the palette and the field alone, since one of
    // them is where the change came from.
    auto changeColor = [state, preview](QColor c) {
        state->current = c;
        preview->setColor(c);
    };
    preview->setColor(state->current);
    // The field starts with the colour when it is empty.
    state->syncing = true;
    edit->setText(ColorPickerDialog::hexText(d.color));
    state->syncing = false;
    palette->onChanged = [state, edit, changeColor](QColor c) {
        // Without the flag, setText would send the colour back through parseHex into the palette,
        // rounded to 8 bits a channel. Dragging along the black bottom edge would then lose its
        // place, since black reads back with saturation 0 and the thumb would jump to the left.
        state->syncing = true;
        edit->setText(ColorPickerDialog::hexText(c));
        state->syncing = false;
        changeColor(c);
    };
    QObject::connect(edit, &QLineEdit::textChanged, edit, [state, palette, changeColor](const QString& text) {
        if (state->syncing) {
            return;
        }
        // The field keeps the text as typed; a colour that parses moves the palette.
        if (const std::optional<QColor> c = ColorPickerDialog::parseHex(text)) {
            palette->setColor(*c);
            changeColor(*c);
        }
    });

    const auto onConfirm = d.onConfirm;
    auto* cancel = DialogFrame::cancelButton(QStringLiteral("取消"), close);
    auto* confirm = DialogFrame::confirmButton(QStringLiteral("确定"), [tag, state, onConfirm] {
        // The colour is copied out of the state, and the closing callback captures that copy and
        // the caller's function, so it needs nothing from the dialog's widgets.
        const QColor chosen = state->current;
        OverlayManager::instance().close(tag, [onConfirm, chosen] {
            if (onConfirm) {
                onConfirm(chosen);
            }
        });
    });
    QWidget* bottom = DialogFrame::bottomBar({cancel, confirm});
    bottom->layout()->setContentsMargins(0, 0, 20, 25);
    column->addWidget(bottom);
    card->column()->addWidget(body);
    return card;
}
} // namespace

ColorPalette::ColorPalette(QColor color, QWidget* parent) : QWidget(parent) {
    // Below the area come two slider rows, hue and then alpha, each with a gap above it.
    setFixedSize(paletteWidth, areaHeight + 2 * (gap + sliderHeight));
    setCursor(Qt::PointingHandCursor);
    setColor(color);
}

// Hue is kept in degrees while fromHsvF takes a share of the circle, hence the division; the other
// three are already shares from 0 to 1.
QColor ColorPalette::color() const {
    return QColor::fromHsvF(static_cast<float>(_hue / 360.0), static_cast<float>(_saturation),
                            static_cast<float>(_value), static_cast<float>(_alpha));
}

// Moves the thumbs without calling onChanged, so whoever sets the colour updates the rest. Setting
// 808080 brings saturation to 0 and value to about 0.5 but leaves the hue bar where it was.
void ColorPalette::setColor(QColor c) {
    const QColor hsv = c.toHsv();
    // A grey has no hue of its own: the one shown stays.
    if (hsv.hsvHueF() >= 0) {
        _hue = hsv.hsvHueF() * 360.0;
    }
    _saturation = hsv.hsvSaturationF();
    _value = hsv.valueF();
    _alpha = c.alphaF();
    update();
}

QRectF ColorPalette::areaRect() const {
    return {0, 0, double(paletteWidth), double(areaHeight)};
}

QRectF ColorPalette::hueRect() const {
    // The bar is inset by the thumb's radius at both ends, so a thumb at 0 or at the far end does
    // not lose half its disc at the widget's edge. It is 12 high, centred in its slider row.
    return {kThumbRadius, areaHeight + gap + (sliderHeight - 12) / 2.0, paletteWidth - 2 * kThumbRadius, 12};
}

QRectF ColorPalette::alphaRect() const {
    return hueRect().translated(0, gap + sliderHeight);
}

void ColorPalette::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF area = areaRect();
    QPainterPath areaPath;
    areaPath.addRoundedRect(area, 5, 5);
    p.save();
    p.setClipPath(areaPath);
    // Two gradients laid over each other give the saturation and value square: white to the pure
    // hue across, then clear to black downwards. For red at the centre, the first gives about
    // (255, 128, 128) and half black turns that into (128, 64, 64), which is saturation 0.5 and
    // value 0.5.
    QLinearGradient across(area.topLeft(), area.topRight());
    across.setColorAt(0, Qt::white);
    across.setColorAt(1, QColor::fromHsvF(static_cast<float>(_hue / 360.0), 1, 1));
    p.fillRect(area, across);
    QLinearGradient down(area.topLeft(), area.bottomLeft());
    down.setColorAt(0, QColor(0, 0, 0, 0));
    down.setColorAt(1, QColor(0, 0, 0, 255));
    p.fillRect(area, down);
    p.restore();

    const QColor opaque = QColor::fromHsvF(static_cast<float>(_hue / 360.0), static_cast<float>(_saturation),
                                           static_cast<float>(_value));
    paintThumb(p,
               QPointF(area.left() + _saturation * area.width(), area.top() + (1 - _value) * area.height()),
               opaque);

    const QRectF hue = hueRect();
    QLinearGradient rainbow(hue.topLeft(), hue.topRight());
    for (int i = 0; i <= 6; ++i) {
        // Seven stops stand 60 degrees apart, and between neighbours a single colour channel
        // changes, so a straight blend gives the hues in between. The last one stays just short of
        // the full turn, which is the same red as the first.
        rainbow.setColorAt(i / 6.0, QColor::fromHsvF(static_cast<float>(i == 6 ? 0.9999 : i / 6.0), 1, 1));
    }
    p.setPen(Qt::NoPen);
    p.setBrush(rainbow);
    p.drawRoundedRect(hue, hue.height() / 2, hue.height() / 2);
    paintThumb(p, QPointF(hue.left() + _hue / 360.0 * hue.width(), hue.center().y()),
               QColor::fromHsvF(static_cast<float>(_hue / 360.0), 1, 1));

    const QRectF alpha = alphaRect();
    QPainterPath alphaPath;
    alphaPath.addRoundedRect(alpha, alpha.height() / 2, alpha.height() / 2);
    p.save();
    p.setClipPath(alphaPath);
    paintChecker(p, alpha);
    QLinearGradient fade(alpha.topLeft(), alpha.topRight());
    // The fade runs from the chosen colour at alpha 0 to the same colour opaque, so the checker
    // shows through on the left and is covered on the right.
    QColor clear = opaque;
    clear.setAlpha(0);
    fade.setColorAt(0, clear);
    fade.setColorAt(1, opaque);
    p.fillRect(alpha, fade);
    p.restore();
    paintThumb(p, QPointF(alpha.left() + _alpha * alpha.width(), alpha.center().y()), color());
}

void ColorPalette::mousePressEvent(QMouseEvent* e) {
    if (e->button() != Qt::LeftButton) {
        return;
    }
    const QPointF q = e->position();
    const auto near = [&](const QRectF& r) {
        // The bars accept presses a little outside themselves: 8 to each side, where a thumb
        // overhangs, and 6 above and below, which makes a 12 high bar 24 high to the mouse.
        return r.adjusted(-kThumbRadius, -6, kThumbRadius, 6).contains(q);
    };
    // The part pressed is remembered until release, so a drag that strays off a bar or over
    // another part still steers the one it began on. A press between the parts gives none, and the
    // moves that follow do nothing.
    _dragging = areaRect().contains(q) ? Part::area
                : near(hueRect())      ? Part::hue
                : near(alphaRect())    ? Part::alpha
                                       : Part::none;
    moveTo(_dragging, q);
}

void ColorPalette::mouseMoveEvent(QMouseEvent* e) {
    moveTo(_dragging, e->position());
}

void ColorPalette::mouseReleaseEvent(QMouseEvent* e) {
    if (e->button() == Qt::LeftButton) {
        moveTo(_dragging, e->position());
        _dragging = Part::none;
    }
}

void ColorPalette::moveTo(Part part, QPointF q) {
    const auto share = [](double v, double from, double length) {
        // A pointer beyond either end counts as being at that end, so a drag outside the widget
        // still yields a share from 0 to 1.
        return std::clamp((v - from) / length, 0.0, 1.0);
    };
    switch (part) {
    case Part::none:
        return;
    case Part::area: {
        const QRectF a = areaRect();
        _saturation = share(q.x(), a.left(), a.width());
        _value = 1 - share(q.y(), a.top(), a.height());
        break;
    }
    case Part::hue: {
        const QRectF h = hueRect();
        // The right end would give 360 degrees; capping it at 359.99 keeps the share passed to
        // fromHsvF below 1.
        _hue = std::min(share(q.x(), h.left(), h.width()) * 360.0, 359.99);
        break;
    }
    case Part::alpha: {
        const QRectF a = alphaRect();
        _alpha = share(q.x(), a.left(), a.width());
        break;
    }
    }
    update();
    // Runs for a press, each move and the release, even when the colour has not changed.
    if (onChanged) {
        onChanged(color());
    }
}

// Keeps the leading part of the text that can belong to a colour, in upper case: an optional # and
// up to eight hex digits. "#12g4" gives "#12", "xyz" gives an empty text, and a # with no digit
// after it stays so that typing can go on.
QString ColorPickerDialog::filterHexInput(const QString& text) {
    static const QRegularExpression leading(QStringLiteral("^#?[0-9a-fA-F]{1,8}"));
    const QRegularExpressionMatch m = leading.match(text.toUpper());
    return m.hasMatch() ? m.captured(0) : (text.startsWith(u'#') ? QStringLiteral("#") : QString());
}

// Reads three, six or eight digits, alpha first when there are eight. "F80" is doubled to "FF8800"
// and gets "FF" in front, an opaque orange; "80FF0000" is red at about half alpha. Other lengths,
// such as four or seven digits, give no colour.
std::optional<QColor> ColorPickerDialog::parseHex(const QString& text) {
    static const QRegularExpression form(
        QStringLiteral("^#?([0-9a-fA-F]{3}|[0-9a-fA-F]{6}|[0-9a-fA-F]{8})$"));
    const QRegularExpressionMatch m = form.match(text);
    if (!m.hasMatch()) {
        return std::nullopt;
    }
    QString digits = m.captured(1);
    if (digits.size() == 3) {
        QString doubled;
        for (QChar c : digits) {
            doubled += c;
            doubled += c;
        }
        digits = doubled;
    }
    if (digits.size() == 6) {
        digits.prepend(QStringLiteral("FF"));
    }
    bool ok = false;
    const uint argb = digits.toUInt(&ok, 16);
    if (!ok) {
        return std::nullopt;
    }
    // fromRgba keeps the alpha byte, whereas fromRgb would make the colour opaque.
    return QColor::fromRgba(argb);
}

QString ColorPickerDialog::hexText(QColor color) {
    // The number is in alpha, red, green, blue order, as parseHex expects. Padding to eight digits
    // matters when alpha is below 16: without it, alpha 0A would lose its zero and leave seven
    // digits, which do not parse.
    return QStringLiteral("%1").arg(color.rgba(), 8, 16, QLatin1Char('0')).toUpper();
}

void ColorPickerDialog::show() const {
    OverlayOptions o;
    o.maskColor = ThemeUtil::dialogMaskColor();
    o.tag = tag;
    o.maskClickCloses = false;
    o.alignment = Qt::AlignCenter;
    // The factory holds its own copy, so it does not depend on this object still existing when it
    // is called.
    const ColorPickerDialog copy = *this;
    OverlayManager::instance().show([copy] { return buildContent(copy); }, std::move(o));
}
