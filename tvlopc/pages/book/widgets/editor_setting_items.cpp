/*
 * Builds the rows of the editor's settings: switch, arrow, slider, dropdown, colour grids and a
 * two-way mode choice, along with a preview and a helper that opens a colour picker. Rows keep
 * little state of their own: a user's action goes out through a callback given at construction,
 * and the owner brings the stored result back through setters such as setSelectedIndex,
 * setSelection or setMode. Painted colours are asked of the config while painting, with ThemeUtil
 * colours in their place when there is no config. The hand-painted dropdown and colour grids also
 * answer screen readers, so a change of value, selection or current cell is announced as well as
 * repainted.
 */
#include "pages/book/widgets/editor_setting_items.h"

#include "pages/book/logics/editor_config_logic.h"
#include "pages/book/utils/editor_highlight_config.h"
#include "pages/book/widgets/editor_background_widget.h"
#include "pages/book/utils/editor_theme_palette.h"
#include "utils/motion_preferences.h"
#include "utils/theme_util.h"
#include "widget/color_picker_dialog.h"
#include "widget/custom_popover_menu.h"
#include "widget/custom_switch.h"
#include "widget/dropdown_dialog.h"
#include "widget/svg_asset_widget.h"
#include "widget/thin_slider.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QAccessibleWidget>
#include <QEasingCurve>
#include <QFocusEvent>
#include <QPointer>
#include <QVariantAnimation>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

// Sets no family, so the text follows the application's default font. The weight is a plain number
// on Qt's scale, 400 for normal and 600 for demi-bold.
QFont EditorSettingStyle::font(int px, int weight) {
    QFont f;
    f.setPixelSize(px);
    f.setWeight(QFont::Weight(weight));
    return f;
}

namespace {
// Calls the given config getter, or returns the fallback when the config is null. Callers pass
// _config.data(), so a row that outlives its config still paints.
QColor chromeOr(EditorConfigLogic* c, QColor (EditorConfigLogic::*getter)(), QColor fallback) {
    return c ? (c->*getter)() : fallback;
}

// Insets the left side only: nothing is kept free for the control on the right, and a long label
// is not elided.
void paintRowLabel(QPainter& p, const QRect& r, const QString& label) {
    p.setPen(ThemeUtil::titleColor());
    p.setFont(EditorSettingStyle::font(13));
    p.drawText(r.adjusted(EditorSettingStyle::sidePadding, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter, label);
}

class SettingDropdownField;

// A dropdown row's field reads as a combo box named by the row's label, its value the selected
// option ("当前" and its text), pressed to open the list.
class SettingDropdownAccessible : public QAccessibleWidget {
public:
    // Holds the row weakly, because a reader may keep this interface after the row has gone; text
    // and doAction then do nothing.
    SettingDropdownAccessible(QWidget* field, DropdownSelectorItem* row)
        : QAccessibleWidget(field, QAccessible::ComboBox), _row(row) {
        addControllingSignal(QStringLiteral("destroyed(QObject*)"));
    }
    QString text(QAccessible::Text t) const override {
        if (!_row) return QString();
        if (t == QAccessible::Name) return _row->label();
        // The same wording is sent by DropdownSelectorItem::setSelectedIndex when the value
        // changes; keep the two alike, or a reader hears one text on change and another on asking.
        if (t == QAccessible::Value) return QStringLiteral("当前") + _row->selectedText();
        return QAccessibleWidget::text(t);
    }
    QStringList actionNames() const override { return {pressAction()}; }
    void doAction(const QString& name) override {
        if (name == pressAction() && _row) _row->openList();
    }

private:
    QPointer<DropdownSelectorItem> _row;
};

QAccessibleInterface* settingDropdownAccessible(const QString&, QObject* object);

// The field of a dropdown row: takes keyboard focus and opens the list.
class SettingDropdownField : public QWidget {
public:
    DropdownSelectorItem* row;
    // The row is held as a plain pointer: the field is its child and is deleted with it.
    explicit SettingDropdownField(DropdownSelectorItem* owner) : QWidget(owner), row(owner) {
        setObjectName(QStringLiteral("dropdownField"));
        setFocusPolicy(Qt::StrongFocus);
        setCursor(Qt::PointingHandCursor);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setFont(EditorSettingStyle::font(13));
        p.setPen(ThemeUtil::titleColor());
        // Leaves 16 px on the right for the arrow and 2 px below for the underline. In a field 100
        // px wide the text ends before x 84, while the arrow spans 89 to 97.
        const QRect textRect = rect().adjusted(2, 0, -16, -2);
        p.drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter,
                   p.fontMetrics().elidedText(row->selectedText(), Qt::ElideRight, textRect.width()));
        // The down arrow.
        QPen pen(ThemeUtil::subtitleColor(), 1.3);
        p.setPen(pen);
        const double cx = width() - 7, cy = height() / 2.0;
        p.drawPolyline(QList<QPointF>{{cx - 4, cy - 2}, {cx, cy + 2}, {cx + 4, cy - 2}});
        // The highlight is a flag of the row, set in focusInEvent, and not hasFocus(): a field
        // focused by a mouse click keeps the thin grey line.
        const bool focus = row->focusHighlight();
        EditorConfigLogic* c = row->config();
        const QColor line = focus ? QColor::fromRgba(EditorSettingStyle::accent)
                                  : chromeOr(c, &EditorConfigLogic::chromeControlOutlineColor,
                                             ThemeUtil::containerSeparatorColor());
        const int thickness = focus ? 2 : 1;
        p.fillRect(QRect(0, height() - thickness, width(), thickness), line);
    }
    void mousePressEvent(QMouseEvent* e) override {
        if (e->button() == Qt::LeftButton) {
            row->openList();
        }
    }
    void keyPressEvent(QKeyEvent* e) override {
        switch (e->key()) {
        case Qt::Key_Return:
        case Qt::Key_Enter:
        case Qt::Key_Space:
        case Qt::Key_Down:
            row->openList();
            return;
        default:
            // Keys not taken here must reach the base class, which ignores them so that they
            // travel on to the parent.
            QWidget::keyPressEvent(e);
        }
    }
    void focusInEvent(QFocusEvent* e) override {
        const Qt::FocusReason r = e->reason();
        // Only focus that came by keyboard is highlighted. Focus given back by a closing popup or
        // by the window becoming active has another reason and leaves the highlight off.
        if (r == Qt::TabFocusReason || r == Qt::BacktabFocusReason || r == Qt::ShortcutFocusReason) {
            row->setFocusHighlight(true);
        }
        QWidget::focusInEvent(e);
    }
    void focusOutEvent(QFocusEvent* e) override {
        row->setFocusHighlight(false);
        QWidget::focusOutEvent(e);
    }
};

// Qt offers each object to the installed factories in turn, so null for anything but this field
// lets another factory or the default answer. The cast is used instead of the class name because
// the field has no Q_OBJECT and reports itself as a plain QWidget.
QAccessibleInterface* settingDropdownAccessible(const QString&, QObject* object) {
    auto* field = dynamic_cast<SettingDropdownField*>(object);
    return field ? new SettingDropdownAccessible(field, field->row) : nullptr;
}

// One segment of the chrome mode control: a checkable button in an exclusive pair, so that
// it takes the focus, answers Space and Enter, and reads as a selectable button. The control
// paints both; a segment paints nothing of its own.
class ChromeModeSegment : public QAbstractButton {
public:
    EditorChromeModeSelectorItem* row;
    EditorChromeMode mode;
    bool keyboardFocus = false;
    ChromeModeSegment(EditorChromeModeSelectorItem* owner, EditorChromeMode m, QWidget* parent)
        : QAbstractButton(parent), row(owner), mode(m) {
        setObjectName(m == EditorChromeMode::adaptive ? QStringLiteral("chromeModeAdaptive")
                                                      : QStringLiteral("chromeModeTransparent"));
        setText(m == EditorChromeMode::adaptive ? QStringLiteral("清晰融合模式") : QStringLiteral("通透背景模式"));
        setCheckable(true);
        // Exclusive among the siblings in one parent, which is why both segments are children of
        // the same ChromeModeSegments.
        setAutoExclusive(true);
        setFocusPolicy(Qt::StrongFocus);
        setCursor(Qt::PointingHandCursor);
        // Mouse, Space and Enter all end in clicked, so this is the one way from a segment to the
        // row. The choice is compared and passed on there, not here.
        connect(this, &QAbstractButton::clicked, this, [this] { row->choose(mode); });
    }

protected:
    void paintEvent(QPaintEvent*) override {}
    // The checked state follows the stored mode only: a click asks for the change.
    void nextCheckState() override {}
    void keyPressEvent(QKeyEvent* e) override {
        switch (e->key()) {
        case Qt::Key_Return:
        case Qt::Key_Enter:
            click();
            return;
        case Qt::Key_Left:
        case Qt::Key_Right:
        case Qt::Key_Up:
        case Qt::Key_Down: {
            // Arrows move between the two segments; Enter or Space chooses.
            const EditorChromeMode other =
                mode == EditorChromeMode::adaptive ? EditorChromeMode::transparent : EditorChromeMode::adaptive;
            // The tab reason is given on purpose: focusInEvent counts it as keyboard focus, so the
            // focus overlay follows the arrows. With the default reason the focus would move
            // unseen.
            if (QWidget* next = row->segmentButton(other)) next->setFocus(Qt::TabFocusReason);
            return;
        }
        default:
            QAbstractButton::keyPressEvent(e);
        }
    }
    void focusInEvent(QFocusEvent* e) override {
        const Qt::FocusReason r = e->reason();
        keyboardFocus = r == Qt::TabFocusReason || r == Qt::BacktabFocusReason || r == Qt::ShortcutFocusReason;
        // The segment's own paintEvent is empty, so a change of focus or hover shows only when the
        // parent repaints.
        parentWidget()->update();
        QAbstractButton::focusInEvent(e);
    }
    void focusOutEvent(QFocusEvent* e) override {
        keyboardFocus = false;
        parentWidget()->update();
        QAbstractButton::focusOutEvent(e);
    }
    void enterEvent(QEnterEvent* e) override {
        // The parent reads underMouse() while painting, so entering and leaving both have to ask
        // it for a repaint.
        parentWidget()->update();
        QAbstractButton::enterEvent(e);
    }
    void leaveEvent(QEvent* e) override {
        parentWidget()->update();
        QAbstractButton::leaveEvent(e);
    }
};

// Paints the frame, the sliding fill, the overlays and both captions in one pass, while its two
// child buttons take the input. The chosen mode belongs to the row; here are just the checked
// states and the place of the fill, both brought in line by showMode.
class ChromeModeSegments : public QWidget {
public:
    EditorChromeModeSelectorItem* row;
    QPointer<EditorConfigLogic> config;
    ChromeModeSegment* adaptive;
    ChromeModeSegment* transparent;
    // Where the selected fill stands: 0 over the first segment, 1 over the second.
    double fill = 0;
    QVariantAnimation* fillAnimation;
    ChromeModeSegments(EditorChromeModeSelectorItem* owner, EditorConfigLogic* c, EditorChromeMode mode)
        : QWidget(owner), row(owner), config(c) {
        setObjectName(QStringLiteral("chromeModeSegments"));
        setFixedHeight(32);
        setCursor(Qt::PointingHandCursor);
        adaptive = new ChromeModeSegment(owner, EditorChromeMode::adaptive, this);
        transparent = new ChromeModeSegment(owner, EditorChromeMode::transparent, this);
        fill = mode == EditorChromeMode::adaptive ? 0 : 1;
        fillAnimation = new QVariantAnimation(this);
        fillAnimation->setDuration(200);
        fillAnimation->setEasingCurve(QEasingCurve::InOutCubic);
        connect(fillAnimation, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
            fill = v.toDouble();
            update();
        });
        // Has to come last: showMode touches both segments and stops the animation, so all three
        // must exist.
        showMode(mode, false);
    }
    ChromeModeSegment* segment(EditorChromeMode m) const {
        return m == EditorChromeMode::adaptive ? adaptive : transparent;
    }
    // Brings the buttons and the fill to a mode. Without animation, with motion switched off or
    // with the fill already there, the fill jumps to its target.
    void showMode(EditorChromeMode mode, bool animate) {
        // Qt refuses to uncheck the checked button of an exclusive pair. Going to transparent,
        // this call therefore changes nothing, and the next one checks the other button and so
        // clears this one.
        adaptive->setChecked(mode == EditorChromeMode::adaptive);
        transparent->setChecked(mode == EditorChromeMode::transparent);
        const double target = mode == EditorChromeMode::adaptive ? 0 : 1;
        fillAnimation->stop();
        if (animate && !MotionPreferences::animationsDisabled() && fill != target) {
            // Starts from where the fill stands now, not from 0 or 1: switched back at 0.4, it
            // returns from 0.4 without a jump.
            fillAnimation->setStartValue(fill);
            fillAnimation->setEndValue(target);
            fillAnimation->start();
        } else {
            fill = target;
        }
        update();
    }

protected:
    void resizeEvent(QResizeEvent*) override {
        // segmentRect reads the row's _segments pointer, which is set only after this object's
        // constructor has returned. Geometry therefore belongs here and must not be asked for
        // during construction.
        adaptive->setGeometry(row->segmentRect(EditorChromeMode::adaptive));
        transparent->setGeometry(row->segmentRect(EditorChromeMode::transparent));
    }
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        EditorConfigLogic* c = config.data();
        const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        p.setPen(QPen(chromeOr(c, &EditorConfigLogic::chromeControlOutlineColor, ThemeUtil::containerSeparatorColor()), 1));
        p.setBrush(chromeOr(c, &EditorConfigLogic::chromeControlSurfaceColor, ThemeUtil::containerColor()));
        p.drawRoundedRect(box, 6, 6);
        const QColor selectedFill = chromeOr(c, &EditorConfigLogic::chromeSelectedColor, ThemeUtil::pageBgColor());
        // The selected fill, sliding from one segment to the other while the mode changes.
        const QRectF first = QRectF(row->segmentRect(EditorChromeMode::adaptive)).adjusted(2, 2, -2, -2);
        const QRectF second = QRectF(row->segmentRect(EditorChromeMode::transparent)).adjusted(2, 2, -2, -2);
        // Left edge and width are both interpolated, as the halves may differ by a pixel. At a
        // width of 201 the inset rects are 96 wide at x 2 and 97 wide at x 102; with fill at 0.5
        // the fill is 96.5 wide at x 52.
        const QRectF fillRect(first.left() + (second.left() - first.left()) * fill, first.top(),
                              first.width() + (second.width() - first.width()) * fill, first.height());
        p.setPen(Qt::NoPen);
        p.setBrush(selectedFill);
        p.drawRoundedRect(fillRect, 5, 5);
        for (ChromeModeSegment* seg : {adaptive, transparent}) {
            const QRect r = seg->geometry();
            EditorChromeInteractions states;
            if (seg->underMouse()) states |= EditorChromeInteraction::hovered;
            if (seg->isDown()) states |= EditorChromeInteraction::pressed;
            // hasFocus alone would also mark a segment focused by a click; keyboardFocus limits
            // the overlay to focus that came by key.
            if (seg->hasFocus() && seg->keyboardFocus) states |= EditorChromeInteraction::focused;
            // The states are combined first and resolved into a single colour, so a segment that
            // is hovered and pressed gets one overlay and not two on top of each other.
            const QColor overlay = resolveEditorChromeModeOverlay(states, selectedFill);
            if (overlay.alpha() > 0) {
                p.setPen(Qt::NoPen);
                p.setBrush(overlay);
                p.drawRoundedRect(QRectF(r).adjusted(2, 2, -2, -2), 5, 5);
            }
            // Taken from the row's mode, not from the fill, so the caption changes colour and
            // weight at once while the fill is still sliding.
            const bool selected = seg->mode == row->mode();
            p.setPen(selected ? chromeOr(c, &EditorConfigLogic::chromeBrandTextColor, ThemeUtil::accentColor())
                              : ThemeUtil::titleColor());
            p.setFont(EditorSettingStyle::font(13, selected ? 600 : 400));
            p.drawText(r, Qt::AlignCenter,
                       seg->mode == EditorChromeMode::adaptive ? QStringLiteral("清晰融合") : QStringLiteral("通透背景"));
        }
        p.fillRect(QRectF(width() / 2.0 - 0.5, height() / 2.0 - 7, 1, 14),
                   chromeOr(c, &EditorConfigLogic::chromeDividerColor, ThemeUtil::containerSeparatorColor()));
    }
    // The segments cover this widget and take left presses themselves. A left press that does
    // arrive here is split at the middle: at a width of 200, x 99 chooses adaptive and x 100
    // transparent.
    void mousePressEvent(QMouseEvent* e) override {
        if (e->button() != Qt::LeftButton) {
            return;
        }
        const EditorChromeMode hitMode =
            e->position().x() < width() / 2.0 ? EditorChromeMode::adaptive : EditorChromeMode::transparent;
        row->choose(hitMode);
    }
};
} // namespace

// ---- previews and pickers ----

namespace {
class SettingPreviewSample : public QWidget {
public:
    SettingPreview::Painter painter;
    SettingPreviewSample(SettingPreview::Painter p, QWidget* parent) : QWidget(parent), painter(std::move(p)) {
        // The sample covers the whole preview; without this it would take the clicks meant for
        // what holds the preview.
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // Calling an empty std::function throws, so a preview without a painter shows the
        // background alone.
        if (painter) {
            painter(p, rect());
        }
    }
};
} // namespace

SettingPreview::SettingPreview(EditorConfigLogic* config, Painter painter, QWidget* parent) : QWidget(parent) {
    _bg = currentBgWidget(config, this);
    // Made after the background, because later siblings are stacked above earlier ones.
    _sample = new SettingPreviewSample(std::move(painter), this);
}

void SettingPreview::setCornerRadius(double radius) {
    _radius = radius;
    // Called directly to apply the new radius at the present size. Null works because resizeEvent
    // does not read its event; keep it so.
    resizeEvent(nullptr);
}

void SettingPreview::resizeEvent(QResizeEvent*) {
    _bg->setGeometry(rect());
    _sample->setGeometry(rect());
    if (_radius > 0) {
        QPainterPath round;
        round.addRoundedRect(QRectF(rect()), _radius, _radius);
        // The mask clips the child widgets too, which painting rounded corners could not do. It is
        // fixed to one size and has to be built anew on each resize.
        setMask(QRegion(round.toFillPolygon().toPolygon()));
    }
}

// The setter is passed as a member pointer, so one helper serves any colour of the config. It runs
// only on confirm.
void openSettingColorPicker(EditorConfigLogic* config, const QString& title, const QString& tag, QColor initial,
                            std::function<QWidget*(QColor)> preview,
                            void (EditorConfigLogic::*apply)(const QColor&)) {
    // The colour is confirmed from a callback, and the config may be gone by then; the weak
    // pointer turns that confirm into nothing.
    QPointer<EditorConfigLogic> c = config;
    ColorPickerDialog d;
    d.title = title;
    d.tag = tag;
    d.color = initial;
    d.previewBuilder = std::move(preview);
    d.onConfirm = [c, apply](QColor color) {
        if (c) {
            (c.data()->*apply)(color);
        }
    };
    d.show();
}

// ---- base rows ----

EditorSettingRow::EditorSettingRow(QString kind, QString label, EditorConfigLogic* config, QWidget* parent)
    : QWidget(parent), _config(config), _kind(std::move(kind)), _label(std::move(label)) {
    // Reads _label because the parameter has already been moved from and may be empty.
    setAccessibleName(_label);
}

EditorSettingDivider::EditorSettingDivider(EditorConfigLogic* config, QWidget* parent)
    : EditorSettingRow(QStringLiteral("divider"), QString(), config, parent) {
    setFixedHeight(1);
}

void EditorSettingDivider::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), chromeOr(_config.data(), &EditorConfigLogic::chromeDividerColor,
                                ThemeUtil::containerSeparatorColor()));
}

SwitchItem::SwitchItem(const QString& label, bool value, std::function<void(bool)> onChanged, EditorConfigLogic* config,
                       QWidget* parent)
    : EditorSettingRow(QStringLiteral("switch"), label, config, parent) {
    setFixedHeight(EditorSettingStyle::rowHeight);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(EditorSettingStyle::sidePadding, 0, EditorSettingStyle::sidePadding, 0);
    row->addStretch(1);
    // The callback goes straight to the switch, and the row keeps neither it nor the value.
    // CustomSwitch is the single holder of the state, which is why setValue compares with it.
    _switch = new CustomSwitch(value, std::move(onChanged), this);
    _switch->setFixedSize(_switch->sizeHint());
    // The label is painted by the row: the switch is named by it for a reader.
    _switch->setAccessibleName(label);
    row->addWidget(_switch);
}

void SwitchItem::setValue(bool value) {
    if (_switch->value() != value) {
        _switch->setValue(value);
    }
}

void SwitchItem::paintEvent(QPaintEvent*) {
    QPainter p(this);
    paintRowLabel(p, rect(), label());
}

ArrowItem::ArrowItem(const QString& label, const QString& detail, std::function<void()> onTap,
                     EditorConfigLogic* config, QWidget* parent)
    : EditorSettingRow(QStringLiteral("arrow"), label, config, parent), _detail(detail) {
    setFixedHeight(EditorSettingStyle::rowHeight);
    // One hover widget covers the whole row and paints it all, so a click anywhere on the row
    // counts. ArrowItem itself paints nothing.
    _tap = new MouseHover(this);
    _tap->setObjectName(QStringLiteral("arrowItemTap"));
    _tap->setAccessibleName(label);
    _tap->setCursor(Qt::PointingHandCursor);
    _tap->setOnTap([onTap](QWidget*, QPoint) {
        if (onTap) {
            onTap();
        }
    });
    _tap->setPainter([this](QPainter& p, const QRect& r, bool) {
        p.setRenderHint(QPainter::Antialiasing);
        // this-> is needed here: the constructor's parameter label hides the method of the same
        // name.
        paintRowLabel(p, r, this->label());
        const QImage arrow =
            SvgAssetWidget::render(QStringLiteral("assets/svgs/arrow_right.svg"), QSizeF(12, 12),
                                   chromeOr(_config.data(), &EditorConfigLogic::chromeSecondaryTextColor,
                                            ThemeUtil::subtitleColor()),
                                   devicePixelRatioF());
        const double ax = r.width() - EditorSettingStyle::sidePadding - 12;
        p.drawImage(QRectF(ax, (r.height() - 12) / 2.0, 12, 12), arrow);
        p.setFont(EditorSettingStyle::font(12));
        p.setPen(chromeOr(_config.data(), &EditorConfigLogic::chromeSecondaryTextColor, ThemeUtil::subtitleColor()));
        // Measured with the 13 px font of the label, since the painter has already been switched
        // to 12 px for the detail.
        const int labelWidth = QFontMetrics(EditorSettingStyle::font(13)).horizontalAdvance(this->label());
        // The detail gets what is left between label and arrow, with gaps of 10 and 4 px. Say the
        // row is 300 wide, the padding 12 and the label 52: the arrow starts at 276 and the detail
        // runs from 74 for 198 px, to 272.
        const QRect detailRect(EditorSettingStyle::sidePadding + labelWidth + 10, 0,
                               int(ax) - 4 - (EditorSettingStyle::sidePadding + labelWidth + 10), r.height());
        p.drawText(detailRect, Qt::AlignRight | Qt::AlignVCenter,
                   p.fontMetrics().elidedText(_detail, Qt::ElideRight, detailRect.width()));
    });
}

void ArrowItem::setDetail(const QString& detail) {
    if (detail != _detail) {
        _detail = detail;
        // The row has no painting of its own, so the child that draws the detail is the one to
        // update.
        _tap->update();
    }
}

void ArrowItem::resizeEvent(QResizeEvent*) {
    _tap->setGeometry(rect());
}

// ---- sliders ----

SliderItem::SliderItem(const QString& label, double value, std::function<void(double)> onChanged,
                       EditorConfigLogic* config, QWidget* parent)
    : EditorSettingRow(QStringLiteral("slider"), label, config, parent) {
    setFixedHeight(EditorSettingStyle::rowHeight);
    _slider = new ThinSlider(0, 100, std::clamp(value, 0.0, 100.0), this);
    _slider->setObjectName(QStringLiteral("settingSlider"));
    if (config) {
        // The slider holds a copy of this colour and does not ask the config again. setValue
        // copies it anew, so a changed colour arrives with the next value.
        _slider->inactiveTrackColor = config->chromeInactiveTrackColor();
    }
    _slider->onChanged = std::move(onChanged);
}

void SliderItem::setValue(double value) {
    // While the thumb is dragged, a value coming back from the store is dropped, or it would pull
    // the thumb away from the pointer. The track colour below is still refreshed.
    if (!_slider->isDragging()) {
        _slider->setValue(std::clamp(value, 0.0, 100.0));
    }
    if (_config) {
        _slider->inactiveTrackColor = _config->chromeInactiveTrackColor();
    }
}

void SliderItem::paintEvent(QPaintEvent*) {
    QPainter p(this);
    paintRowLabel(p, rect(), label());
}

void SliderItem::resizeEvent(QResizeEvent*) {
    // 100 px of travel: one pixel a step of the 0..100 scale.
    const int w = 100 + 2 * int(ThinSlider::thumbRadius);
    _slider->setGeometry(width() - EditorSettingStyle::sidePadding - w, (height() - 20) / 2, w, 20);
}

// Reports once at the end of a drag instead of on each step. The base gets an empty callback, and
// the slider's two callbacks are then set here: given 30 and dragged to 45, the steps change just
// _internal, and the release calls onCommit(45).
DelayedSliderItem::DelayedSliderItem(const QString& label, double value, std::function<void(double)> onCommit,
                                     EditorConfigLogic* config, QWidget* parent)
    : SliderItem(label, value, {}, config, parent), _given(value), _internal(value) {
    _slider->onChanged = [this](double v) { _internal = v; };
    _slider->onChangeEnd = [this, onCommit](double v) {
        _internal = v;
        // A drag that ends on the given value commits nothing.
        if (_internal != _given && onCommit) {
            onCommit(_internal);
        }
    };
}

// ---- dropdown ----

DropdownSelectorItem::DropdownSelectorItem(const QString& label, QStringList options, int selectedIndex,
                                           double listWidth, std::function<void(int)> onSelect,
                                           EditorConfigLogic* config, QWidget* parent)
    : EditorSettingRow(QStringLiteral("dropdown"), label, config, parent), _options(std::move(options)),
      _selected(selectedIndex), _listWidth(listWidth), _onSelect(std::move(onSelect)) {
    setFixedHeight(EditorSettingStyle::rowHeight);
    // A static local is initialised once, so the factory is installed with the first dropdown row
    // and shared by later ones. It stands before the field is made, so that a reader finds the
    // factory for this first field too.
    static const bool factoryInstalled = [] {
        QAccessible::installFactory(settingDropdownAccessible);
        return true;
    }();
    Q_UNUSED(factoryInstalled);
    _field = new SettingDropdownField(this);
}

QString DropdownSelectorItem::selectedText() const {
    // An index outside the list, such as -1 for no selection, gives an empty text instead of
    // reading past the options.
    return _selected >= 0 && _selected < _options.size() ? _options[_selected] : QString();
}

void DropdownSelectorItem::setOptions(QStringList options, int selectedIndex) {
    if (options != _options) {
        _options = std::move(options);
    }
    // Comes after the options are replaced, because the announcement in setSelectedIndex looks its
    // text up in _options.
    setSelectedIndex(selectedIndex);
}

void DropdownSelectorItem::setSelectedIndex(int index) {
    if (index != _selected) {
        // Stored before the announcement, as selectedText() reads it. The event is built only
        // while assistive technology is in use.
        _selected = index;
        if (QAccessible::isActive()) {
            QAccessibleValueChangeEvent changed(_field, QStringLiteral("当前") + selectedText());
            QAccessible::updateAccessibility(&changed);
        }
        _field->update();
    }
}

void DropdownSelectorItem::setFocusHighlight(bool on) {
    if (on != _focusHighlight) {
        _focusHighlight = on;
        // The underline belongs to the field, so the field is repainted and not the row.
        _field->update();
    }
}

// Shows the options anchored to the field. Picking one does not change _selected here: the index
// goes to the callback, and the row shows it once the owner calls setSelectedIndex.
void DropdownSelectorItem::openList() {
    DropdownDialog d;
    d.tag = _tag;
    d.anchor = _field;
    d.selectedIndex = _selected;
    d.itemHeight = 40;
    d.width = int(_listWidth);
    d.maxVisibleItems = 6;
    d.items = _options;
    QPointer<DropdownSelectorItem> self(this);
    // The callback is copied into the dialog's closure, so a choice still reaches the owner if
    // this row has been deleted while the list was open.
    auto onSelect = _onSelect;
    d.onSelected = [onSelect](int i) {
        if (onSelect) {
            onSelect(i);
        }
    };
    d.show();
}

void DropdownSelectorItem::paintEvent(QPaintEvent*) {
    QPainter p(this);
    paintRowLabel(p, rect(), label());
}

void DropdownSelectorItem::resizeEvent(QResizeEvent*) {
    // The field takes half the row less 10 px, but at least 70 and at most the list's width. With
    // a list of 200, a 300 px row gives 140, a 600 px row 200 and a 120 px row 70.
    const int w = std::min(int(_listWidth), std::max(70, width() / 2 - 10));
    _field->setGeometry(width() - EditorSettingStyle::sidePadding - w, (height() - 28) / 2, w, 28);
}

// ---- colour grids ----

ColorGridView::ColorGridView(bool withAddCell, EditorConfigLogic* config, QWidget* parent)
    : QWidget(parent), _withAdd(withAddCell), _config(config) {
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setAccessibleName(withAddCell ? QStringLiteral("自定义颜色") : QStringLiteral("预设颜色"));
    _accessibility = std::make_unique<PaintedListAccessibility>(this, this);
    QSizePolicy sp(QSizePolicy::Preferred, QSizePolicy::Preferred);
    // Without this flag a layout ignores heightForWidth, and the grid would not grow as its
    // colours wrap onto more lines.
    sp.setHeightForWidth(true);
    setSizePolicy(sp);
}

// Two ways of counting meet in this class: _selected and the callbacks count colours, while
// _current and the accessibility rows count cells, where the add cell, if there is one, is 0. With
// it, colour 0 is cell 1; without it, both are 0.
void ColorGridView::setColors(QStringList colors, int selected) {
    if (colors != _colors) {
        _colors = std::move(colors);
        // Keeps the keyboard's cell inside a list that got shorter. With no cells left it becomes
        // -1, the same as no current cell.
        if (_current >= cellCount()) _current = cellCount() - 1;
        updateGeometry();
        _accessibility->rowsChanged();
    }
    if (selected != _selected) {
        const int before = _selected;
        _selected = selected;
        QAccessible::State changed;
        // Names which state changed, not its new value, so the same object serves the colour that
        // lost the selection and the one that gained it.
        changed.selected = true;
        for (int colour : {before, selected})
            if (colour >= 0) _accessibility->stateChanged(colour + (_withAdd ? 1 : 0), changed);
    }
    update();
}

PaintedListRow ColorGridView::paintedRow(int index) const {
    PaintedListRow out;
    const int colour = index - (_withAdd ? 1 : 0);
    // A row out of range gets a default-made entry. The add cell has colour -1 and passes this
    // test, to be named just below.
    if (index < 0 || colour >= _colors.size()) return out;
    out.rect = cellRect(colour);
    if (colour < 0) {
        out.name = QStringLiteral("添加颜色");
        return out;
    }
    const std::optional<QColor> c = EditorHighlightColors::parseColorText(_colors[colour]);
    // The alpha is written only when it matters: an opaque red reads #FF0000, a half transparent
    // one #80FF0000, with alpha first.
    out.name = c ? QStringLiteral("颜色 ") + c->name(c->alpha() < 255 ? QColor::HexArgb : QColor::HexRgb).toUpper()
                 : QStringLiteral("空颜色");
    out.selected = colour == _selected;
    // Preset colours cannot be removed, so a menu is offered only in the grid with the add cell,
    // and only once its callback is set.
    out.hasMenu = _withAdd && static_cast<bool>(onRemoveMenu);
    return out;
}

int ColorGridView::paintedRowAt(QPoint viewPos) const {
    const int colour = hit(viewPos);
    // hit gives -2 for no cell, which becomes -1 here. With an add cell, -1 becomes row 0 and
    // colour 3 row 4.
    return colour == -2 ? -1 : colour + (_withAdd ? 1 : 0);
}

// Does for the keyboard and a reader what a left click does in mousePressEvent; a change to one
// belongs in the other.
void ColorGridView::pressPaintedRow(int index) {
    const int colour = index - (_withAdd ? 1 : 0);
    if (index < 0 || colour >= _colors.size()) return;
    if (colour < 0) {
        if (onAdd) onAdd();
    } else if (onSelect) {
        onSelect(colour);
    }
}

void ColorGridView::showPaintedRowMenu(int index) {
    const int colour = index - (_withAdd ? 1 : 0);
    if (colour < 0 || colour >= _colors.size() || !_withAdd || !onRemoveMenu) return;
    // There is no pointer position to use here, so the menu opens at the centre of the cell, in
    // global coordinates like those of a right click.
    onRemoveMenu(colour, mapToGlobal(cellRect(colour).center()));
}

// Moves the keyboard's cell without selecting it. The first move ignores the step and lands on the
// selected colour, or on cell 0 when none is selected.
void ColorGridView::moveCurrent(int step) {
    const int n = cellCount();
    if (n == 0) return;
    const int next = _current < 0 ? (_selected >= 0 ? _selected + (_withAdd ? 1 : 0) : 0) : _current + step;
    // A step past either end is dropped, not shortened: with 10 cells, Right on cell 9 stays
    // there. Cells form one sequence, so Right at the end of a line goes on to the next line.
    if (next < 0 || next >= n) return;
    _current = next;
    update();
    _accessibility->currentChanged();
}

void ColorGridView::keyPressEvent(QKeyEvent* e) {
    // Arrows from the keypad, and on macOS the ordinary arrows too, carry the keypad modifier;
    // left in, it would make the test for no modifier fail.
    const auto mods = e->modifiers() & ~Qt::KeypadModifier;
    if (mods == Qt::NoModifier) {
        switch (e->key()) {
        case Qt::Key_Left:
            moveCurrent(-1);
            return;
        case Qt::Key_Right:
            moveCurrent(1);
            return;
        case Qt::Key_Up:
            // One line up is a whole row of cells back, so the column stays the same.
            moveCurrent(-columns);
            return;
        case Qt::Key_Down:
            moveCurrent(columns);
            return;
        default:
            break;
        }
    }
    // Enter, Space and the Menu key; Up and Down were taken above.
    if (!PaintedListKeys::keyPress(e, *this, [this](int step) { moveCurrent(step); })) QWidget::keyPressEvent(e);
}

void ColorGridView::focusInEvent(QFocusEvent* e) {
    QWidget::focusInEvent(e);
    // On the first focus this puts the ring on a starting cell, the 0 being ignored by
    // moveCurrent. Later the cell is kept and just announced again, since a reader has been
    // elsewhere meanwhile.
    if (_current < 0) moveCurrent(0);
    else _accessibility->currentChanged();
    update();
}

void ColorGridView::focusOutEvent(QFocusEvent* e) {
    QWidget::focusOutEvent(e);
    update();
}

int ColorGridView::heightForWidth(int w) const {
    // Rounds up, so a partly filled line counts whole, and an empty grid still keeps the height of
    // one line.
    const int lines = std::max(1, (cellCount() + columns - 1) / columns);
    // The 8 px are 4 above and 4 below, matching the 4 that cellRect adds at the top. Two lines at
    // a pitch of 25.5 give 51 + 8 = 59.
    return int(std::ceil(lines * pitch(w))) + 8;
}

QSize ColorGridView::sizeHint() const {
    return {220, heightForWidth(220)};
}

// Takes a colour index, with -1 for the add cell. The circle has a diameter of 24 px at most and
// leaves at least 6 px of the pitch free: at a pitch of 26 it is 20 wide, and the first cell,
// centred on (21, 17), starts at (11, 7).
QRect ColorGridView::cellRect(int i) const {
    const int cell = i + (_withAdd ? 1 : 0);
    const double p = pitch(width());
    const double d = std::min(24.0, p - 6);
    const int col = cell % columns, line = cell / columns;
    const double cx = 8 + (col + 0.5) * p, cy = 4 + (line + 0.5) * p;
    return QRectF(cx - d / 2, cy - d / 2, d, d).toRect();
}

int ColorGridView::hit(QPoint pos) const {
    const int first = _withAdd ? -1 : 0;
    for (int i = first; i < _colors.size(); ++i) {
        // Each cell also answers 3 px around itself. Two neighbours thus use up the 6 px that
        // cellRect keeps between them; where rounding makes them meet, the earlier cell wins.
        if (cellRect(i).adjusted(-3, -3, 3, 3).contains(pos)) {
            return i;
        }
    }
    // -1 is taken by the add cell, so no hit needs a value of its own.
    return -2;
}

void ColorGridView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (_withAdd) {
        const QRect r = cellRect(-1);
        p.drawImage(QRectF(r), SvgAssetWidget::render(QStringLiteral("assets/svgs/add_circle_fill.svg"), QSizeF(r.size()),
                                                      QColor::fromRgba(EditorSettingStyle::accent), devicePixelRatioF()));
    }
    const QColor outline =
        chromeOr(_config.data(), &EditorConfigLogic::chromeControlOutlineColor, ThemeUtil::containerSeparatorColor());
    for (int i = 0; i < _colors.size(); ++i) {
        const QRectF r = cellRect(i);
        const std::optional<QColor> c = EditorHighlightColors::parseColorText(_colors[i]);
        if (c) {
            p.setPen(Qt::NoPen);
            p.setBrush(*c);
        } else {
            // Not a colour: an empty cell that can still be removed.
            p.setPen(QPen(outline, 1, Qt::DashLine));
            p.setBrush(Qt::NoBrush);
        }
        p.drawEllipse(r);
        if (i == _selected) {
            p.setPen(QPen(QColor::fromRgba(EditorSettingStyle::accent), 1.5));
            p.setBrush(Qt::NoBrush);
            // Drawn outside the circle, so that the ring does not cover the colour and stands out
            // even on a cell of the accent colour.
            p.drawEllipse(r.adjusted(-2.5, -2.5, 2.5, 2.5));
        }
    }
    // The ring shows only with keyboard focus in the grid; _current itself survives the loss of
    // focus. It counts cells, so it is turned back into a colour index for cellRect.
    if (hasFocus() && _current >= 0 && _current < cellCount())
        PaintedListKeys::paintRing(p, QRectF(cellRect(_current - (_withAdd ? 1 : 0))).adjusted(-4, -4, 4, 4), 8);
}

void ColorGridView::mousePressEvent(QMouseEvent* e) {
    const int i = hit(e->position().toPoint());
    if (i == -2) {
        return;
    }
    // Both buttons act on the press. Right acts on colours of the grid with the add cell and does
    // nothing on the add cell itself.
    if (e->button() == Qt::LeftButton) {
        if (i == -1) {
            if (onAdd) {
                onAdd();
            }
        } else if (onSelect) {
            onSelect(i);
        }
    } else if (e->button() == Qt::RightButton && i >= 0 && _withAdd && onRemoveMenu) {
        onRemoveMenu(i, e->globalPosition().toPoint());
    }
}

// The base class is initialised before the members, so the title is copied out before args is
// moved into _args. From then on args may be empty, and the body reads _args.
ColorSelectorItem::ColorSelectorItem(Args args, EditorConfigLogic* config, QWidget* parent)
    : EditorSettingRow(QStringLiteral("color"), args.title, config, parent), _args(std::move(args)) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(EditorSettingStyle::sidePadding, 10, EditorSettingStyle::sidePadding, 8);
    column->setSpacing(8);
    auto* title = new QLabel(_args.title, this);
    title->setObjectName(QStringLiteral("colorSelectorTitle"));
    title->setFont(EditorSettingStyle::font(12));
    title->setWordWrap(true);
    QPalette pal = title->palette();
    pal.setColor(QPalette::WindowText,
                 chromeOr(config, &EditorConfigLogic::chromeSecondaryTextColor, ThemeUtil::subtitleColor()));
    title->setPalette(pal);
    column->addWidget(title);
    _box = new QWidget(this);
    _box->setObjectName(QStringLiteral("colorSelectorBox"));
    auto* boxColumn = new QVBoxLayout(_box);
    boxColumn->setContentsMargins(0, 4, 0, 4);
    boxColumn->setSpacing(0);
    _presets = new ColorGridView(false, config, _box);
    _presets->setObjectName(QStringLiteral("presetColorGrid"));
    _presets->setColors(_args.presets, _args.selectedPreset);
    _presets->onSelect = _args.onPreset;
    boxColumn->addWidget(_presets);
    // Without custom colours _customs is not created, which is why setSelection tests it.
    if (_args.hasCustom) {
        _customs = new ColorGridView(true, config, _box);
        _customs->setObjectName(QStringLiteral("customColorGrid"));
        _customs->setColors(_args.customs, _args.selectedCustom);
        _customs->onSelect = _args.onCustom;
        _customs->onAdd = _args.onAdd;
        auto onRemove = _args.onRemove;
        // The closures hold copies of the callback and the index, not the row, so the menu does
        // not depend on the row still being there. The index is the one at opening time.
        _customs->onRemoveMenu = [onRemove](int k, QPoint globalPos) {
            CustomPopoverMenu menu;
            menu.items = {CustomPopoverMenuItem{QStringLiteral("删除颜色"), std::nullopt, QString(),
                                                [onRemove, k] {
                                                    if (onRemove) {
                                                        onRemove(k);
                                                    }
                                                },
                                                std::nullopt}};
            menu.placeAtGlobalPoint(globalPos);
            menu.show();
        };
        boxColumn->addWidget(_customs);
    }
    column->addWidget(_box);
}

void ColorSelectorItem::setSelection(int preset, const QStringList& customs, int custom) {
    // The presets stay those given at construction and just their selection moves; the custom
    // colours come as a new list because they can be added and removed.
    _presets->setColors(_args.presets, preset);
    if (_customs) {
        _customs->setColors(customs, custom);
    }
}

void ColorSelectorItem::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The frame is painted by the row beneath _box, whose background is left unfilled. The half
    // pixel inset centres the 1 px pen on whole pixels, which keeps the line sharp.
    const QRectF box = QRectF(_box->geometry()).adjusted(0.5, 0.5, -0.5, -0.5);
    p.setPen(QPen(chromeOr(_config.data(), &EditorConfigLogic::chromeControlOutlineColor,
                           ThemeUtil::containerSeparatorColor()),
                  1));
    p.setBrush(chromeOr(_config.data(), &EditorConfigLogic::chromeControlSurfaceColor, ThemeUtil::containerColor()));
    p.drawRoundedRect(box, 6, 6);
}

// ---- chrome mode ----

QString EditorChromeModeSelectorItem::explanation(EditorChromeMode mode) {
    return mode == EditorChromeMode::adaptive ? QStringLiteral("自动融合背景色，优先保持界面层次与文字清晰")
                                              : QStringLiteral("让背景纹理透过工具栏和边栏，复杂背景可能影响辨识");
}

EditorChromeModeSelectorItem::EditorChromeModeSelectorItem(EditorChromeMode mode,
                                                           std::function<void(EditorChromeMode)> onChanged,
                                                           EditorConfigLogic* config, QWidget* parent)
    : EditorSettingRow(QStringLiteral("chromeMode"), QStringLiteral("界面样式"), config, parent), _mode(mode),
      _onChanged(std::move(onChanged)) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(EditorSettingStyle::sidePadding, 10, EditorSettingStyle::sidePadding, 6);
    column->setSpacing(8);
    auto* title = new QLabel(QStringLiteral("界面样式"), this);
    title->setFont(EditorSettingStyle::font(13));
    QPalette pal = title->palette();
    // pal is used again for the explanation below with another colour; each label takes its own
    // copy through setPalette.
    pal.setColor(QPalette::WindowText, ThemeUtil::titleColor());
    title->setPalette(pal);
    column->addWidget(title);
    _segments = new ChromeModeSegments(this, config, mode);
    column->addWidget(_segments);
    _explanation = new QLabel(explanation(mode), this);
    _explanation->setObjectName(QStringLiteral("chromeModeExplanation"));
    _explanation->setWordWrap(true);
    _explanation->setFont(EditorSettingStyle::font(11));
    pal.setColor(QPalette::WindowText,
                 chromeOr(config, &EditorConfigLogic::chromeSecondaryTextColor, ThemeUtil::subtitleColor()));
    _explanation->setPalette(pal);
    column->addWidget(_explanation);
}

// In the coordinates of _segments, not of the row. The second half takes the odd pixel, so at a
// width of 201 the parts are 100 and 101 and no gap is left at the right edge.
QRect EditorChromeModeSelectorItem::segmentRect(EditorChromeMode mode) const {
    const int half = _segments->width() / 2;
    return mode == EditorChromeMode::adaptive ? QRect(0, 0, half, _segments->height())
                                              : QRect(half, 0, _segments->width() - half, _segments->height());
}

// Asks for a change and makes none: _mode, the checked button and the fill stay as they are until
// the owner answers with setMode.
void EditorChromeModeSelectorItem::choose(EditorChromeMode mode) {
    // The selected segment stores nothing.
    if (mode != _mode && _onChanged) {
        _onChanged(mode);
    }
}

void EditorChromeModeSelectorItem::setMode(EditorChromeMode mode) {
    if (mode != _mode) {
        // Set before showMode, because the segments read the row's mode() when they paint the
        // captions.
        _mode = mode;
        _explanation->setText(explanation(mode));
        // ChromeModeSegments is known in this file alone, hence the cast. It holds because the
        // constructor puts nothing else into _segments.
        static_cast<ChromeModeSegments*>(_segments)->showMode(mode, true);
    }
}

QAbstractButton* EditorChromeModeSelectorItem::segmentButton(EditorChromeMode mode) const {
    return static_cast<ChromeModeSegments*>(_segments)->segment(mode);
}

QVariantAnimation* EditorChromeModeSelectorItem::fillAnimation() const {
    // The animation belongs to the segments and goes with them; callers must not delete it.
    return static_cast<ChromeModeSegments*>(_segments)->fillAnimation;
}
