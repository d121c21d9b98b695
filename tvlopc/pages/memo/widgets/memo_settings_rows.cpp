/*
 * Builds the rows of a settings page: some are composed of labels and controls, others are painted
 * by hand. Whether a row is enabled comes from its callback: the isEnabled methods here hide
 * QWidget's own and test only whether a callback was given. That answer selects the text colour,
 * the pointing cursor and the hover fill. Clicks count on release inside the widget and end in the
 * stored callback, directly or through the drop-down list. Colours are read from the theme on each
 * paint, or set again through ThemeUtil::follow for labels.
 */
#include "pages/memo/widgets/memo_settings_rows.h"

#include "utils/theme_util.h"
#include "widget/custom_switch.h"
#include "widget/dropdown_dialog.h"
#include "widget/svg_asset_widget.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>

namespace {
constexpr int memoSettingsRowHeight = 48;
constexpr int memoSettingsSide = 20;

QColor memoSettingsTextColor(bool enabled) { return enabled ? ThemeUtil::titleColor() : ThemeUtil::placeholderColor(); }

// Sizes are in pixels, so they keep their proportion to the fixed row heights whatever the base
// font's point size is.
QFont memoSettingsFont(const QFont& base, int px) {
    QFont f = base;
    f.setPixelSize(px);
    return f;
}

// The colour is passed as a function rather than a value, so each theme update asks for it again.
// The label has no parent yet; the layout it is added to gives it one.
QLabel* memoSettingsLabel(const QString& text, int px, std::function<QColor()> color) {
    auto* l = new QLabel(text);
    l->setFont(memoSettingsFont(l->font(), px));
    ThemeUtil::follow(l, [l, color] {
        QPalette pal = l->palette();
        pal.setColor(QPalette::WindowText, color());
        l->setPalette(pal);
    });
    return l;
}

// The value box of a choice: the value, cut to fit, a drop-down arrow and a rule below.
class MemoSettingsChoiceBox : public QWidget {
public:
    // Reads the owner's label and value, so the owner must have set those members before it
    // creates the box, as its initializer list does.
    MemoSettingsChoiceBox(MemoSettingsChoice* owner, int width) : _owner(owner) {
        setObjectName(QStringLiteral("memoSettingsChoiceBox"));
        setFixedSize(width, 32);
        if (owner->isEnabled()) setCursor(Qt::PointingHandCursor);
        setAccessibleName(owner->label() + QLatin1Char(' ') + owner->valueText());
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const bool enabled = _owner->isEnabled();
        if (_hover && enabled) p.fillRect(rect(), ThemeUtil::pageBgColor());
        p.fillRect(QRect(0, height() - 1, width(), 1), ThemeUtil::containerSeparatorColor());
        const QFont f = memoSettingsFont(font(), 13);
        p.setFont(f);
        p.setPen(memoSettingsTextColor(enabled));
        // Leaves 8 px on the left and 22 px on the right for the arrow. In a box 160 wide the text
        // spans 8 to 138, and the arrow, centred at 148, spans 144 to 152. A longer value is cut
        // with an ellipsis.
        const QRect text(8, 0, width() - 8 - 22, height());
        p.drawText(text, Qt::AlignVCenter | Qt::AlignLeft,
                   QFontMetrics(f).elidedText(_owner->valueText(), Qt::ElideRight, text.width()));
        // The arrow: a small chevron pointing down.
        QPen pen(enabled ? ThemeUtil::subtitleColor() : ThemeUtil::placeholderColor(), 1.4);
        p.setPen(pen);
        const QPointF c(width() - 12, height() / 2.0);
        p.drawPolyline(QList<QPointF>{c + QPointF(-4, -2), c + QPointF(0, 2), c + QPointF(4, -2)});
    }
    void enterEvent(QEnterEvent*) override {
        _hover = true;
        update();
    }
    void leaveEvent(QEvent*) override {
        _hover = false;
        update();
    }
    void mouseReleaseEvent(QMouseEvent* e) override {
        // Pressing and then dragging off the box opens nothing. The owner's open() checks for the
        // callback, so no enabled test is needed here.
        if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint())) _owner->open();
    }

private:
    MemoSettingsChoice* _owner;
    bool _hover = false;
};
} // namespace

MemoSettingsSectionHeader::MemoSettingsSectionHeader(const QString& title, QWidget* parent)
    : QWidget(parent), _title(title) {
    setObjectName(QStringLiteral("memoSettingsSectionHeader"));
    setFixedHeight(40);
}

void MemoSettingsSectionHeader::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setFont(memoSettingsFont(font(), 12));
    p.setPen(ThemeUtil::subtitleColor());
    // The title sits at the bottom of the 40 px header, 6 px above its edge, which brings it
    // closer to the rows it heads.
    p.drawText(rect().adjusted(memoSettingsSide, 0, -memoSettingsSide, -6), Qt::AlignLeft | Qt::AlignBottom, _title);
}

MemoSettingsNote::MemoSettingsNote(const QString& text, QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("memoSettingsNote"));
    auto* l = new QVBoxLayout(this);
    l->setContentsMargins(memoSettingsSide, 6, memoSettingsSide, 6);
    _label = memoSettingsLabel(text, 12, &ThemeUtil::subtitleColor);
    // With word wrap the note grows in height with its text, which is why this row has no fixed
    // height, unlike the other rows.
    _label->setWordWrap(true);
    l->addWidget(_label);
}

QString MemoSettingsNote::text() const { return _label->text(); }

MemoSettingsSwitch::MemoSettingsSwitch(const QString& label, bool value, std::function<void(bool)> onChanged,
                                       QWidget* parent)
    : QWidget(parent), _label(label) {
    setObjectName(QStringLiteral("memoSettingsSwitch"));
    setFixedHeight(memoSettingsRowHeight);
    // Must be read before onChanged is moved into the switch below, because a moved-from function
    // no longer tells whether a callback was given.
    const bool enabled = static_cast<bool>(onChanged);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(memoSettingsSide, 0, memoSettingsSide, 0);
    // The stretch of 1 gives the label all spare width and so pushes the switch to the right edge.
    row->addWidget(memoSettingsLabel(label, 14, [enabled] { return memoSettingsTextColor(enabled); }), 1);
    _switch = new CustomSwitch(value, std::move(onChanged));
    _switch->setAccessibleName(label);
    row->addWidget(_switch);
}

MemoSettingsChoice::MemoSettingsChoice(const QString& id, const QString& label, const QStringList& options,
                                       int selectedIndex, std::optional<QString> valueText, double width,
                                       std::function<void(int)> onSelected, QWidget* parent)
    : QWidget(parent), _id(id), _label(label), _options(options), _selectedIndex(selectedIndex),
      _valueText(std::move(valueText)), _width(width), _onSelected(std::move(onSelected)) {
    setObjectName(QStringLiteral("memoSettingsChoice"));
    setFixedHeight(memoSettingsRowHeight);
    // Asks the member _onSelected, which already holds the callback. The parameter has been moved
    // from by now and must not be tested.
    const bool enabled = isEnabled();
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(memoSettingsSide, 0, memoSettingsSide, 0);
    row->addWidget(memoSettingsLabel(label, 14, [enabled] { return memoSettingsTextColor(enabled); }), 1);
    _box = new MemoSettingsChoiceBox(this, qRound(width));
    row->addWidget(_box, 0, Qt::AlignRight | Qt::AlignVCenter);
}

// A given text wins even when it is empty. Otherwise the selected option is shown; QList::value
// returns an empty string for an index out of range, so index 5 of two options shows nothing
// instead of failing.
QString MemoSettingsChoice::valueText() const {
    if (_valueText) return *_valueText;
    return _options.value(_selectedIndex);
}

// Without a callback no list appears. The list gets the box as its anchor and takes the box's
// actual width, falling back to the requested width when the box has none. The id goes into the
// tag, so the lists of different rows can be told apart.
void MemoSettingsChoice::open() {
    if (!_onSelected) return;
    DropdownDialog d;
    d.tag = QStringLiteral("memo-settings-choice-") + _id;
    d.anchor = _box;
    d.items = _options;
    d.selectedIndex = _selectedIndex;
    d.width = _box && _box->width() > 0 ? _box->width() : qRound(_width);
    d.onSelected = _onSelected;
    d.show();
}

// A button without an action is also marked disabled for PressableWidget and passes false to the
// focus policy, so keyboard and mouse agree on its state.
MemoSettingsReset::MemoSettingsReset(const QString& label, std::function<void()> onTap, QWidget* parent)
    : PressableWidget(parent), _label(label), _onTap(std::move(onTap)) {
    setObjectName(QStringLiteral("memoSettingsReset"));
    setAccessibleName(label);
    setFixedHeight(44);
    if (_onTap) setCursor(Qt::PointingHandCursor);
    setActionDisabled(!_onTap);
    PressControl::updateFocusPolicy(this, static_cast<bool>(_onTap));
}

void MemoSettingsReset::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The button is inset within its row: a row 300 by 44 gives a box from x 20 to 280 and from y
    // 6 to 42.
    const QRectF box = QRectF(rect()).adjusted(memoSettingsSide, 6, -memoSettingsSide, -2);
    p.setPen(Qt::NoPen);
    p.setBrush(_hover && _onTap ? ThemeUtil::pageBgColor() : ThemeUtil::containerColor());
    p.drawRoundedRect(box, 6, 6);
    p.setPen(QPen(ThemeUtil::containerSeparatorColor(), 1));
    p.setBrush(Qt::NoBrush);
    // Moving the outline in by half a pixel centres the 1 px pen within a pixel, so the straight
    // edges stay sharp under antialiasing and inside the filled box.
    p.drawRoundedRect(box.adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
    p.setFont(memoSettingsFont(font(), 13));
    p.setPen(memoSettingsTextColor(isEnabled()));
    p.drawText(box, Qt::AlignCenter, _label);
}

void MemoSettingsReset::mouseReleaseEvent(QMouseEvent* e) {
    // Shares tap() with the keyboard path through press(), and tap() does nothing when there is no
    // callback.
    if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint())) tap();
}
void MemoSettingsReset::enterEvent(QEnterEvent*) {
    _hover = true;
    update();
}
void MemoSettingsReset::leaveEvent(QEvent*) {
    _hover = false;
    update();
}

// The title is the accessible name and the value its description, because both are painted by hand
// and no child label would expose them.
MemoSettingsAction::MemoSettingsAction(const QString& title, const QString& value, std::function<void()> onTap,
                                       QWidget* parent)
    : PressableWidget(parent), _title(title), _value(value), _onTap(std::move(onTap)) {
    setObjectName(QStringLiteral("memoSettingsAction"));
    setAccessibleName(title);
    setAccessibleDescription(value);
    setFixedHeight(memoSettingsRowHeight);
    if (_onTap) setCursor(Qt::PointingHandCursor);
    setActionDisabled(!_onTap);
    PressControl::updateFocusPolicy(this, static_cast<bool>(_onTap));
}

void MemoSettingsAction::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (_hover && _onTap) p.fillRect(rect(), ThemeUtil::pageBgColor());
    const bool enabled = isEnabled();
    const QRect inner = rect().adjusted(memoSettingsSide, 0, -memoSettingsSide, 0);
    const QFont f = memoSettingsFont(font(), 14);
    p.setFont(f);
    p.setPen(memoSettingsTextColor(enabled));
    p.drawText(inner, Qt::AlignVCenter | Qt::AlignLeft, _title);
    const int icon = 16;
    // The value gets what the title and the arrow leave over. In a row 360 wide with a title of
    // 80, it starts at 20 + 80 + 12 = 112 and is 320 - 80 - 12 - 16 - 6 = 206 wide. It ends at
    // 318, just before the arrow at 323. The title is measured in its own font, so f must stay the
    // font it was drawn with.
    const QRect valueBox(inner.left() + QFontMetrics(f).horizontalAdvance(_title) + 12, 0,
                         inner.width() - QFontMetrics(f).horizontalAdvance(_title) - 12 - icon - 6, height());
    const QFont vf = memoSettingsFont(font(), 13);
    p.setFont(vf);
    p.setPen(enabled ? ThemeUtil::subtitleColor() : ThemeUtil::placeholderColor());
    p.drawText(valueBox, Qt::AlignVCenter | Qt::AlignRight, QFontMetrics(vf).elidedText(_value, Qt::ElideRight, valueBox.width()));
    // Rendered on every paint with the current colour and pixel ratio, so a theme change or a move
    // to a denser screen needs only a repaint.
    const QImage arrow = SvgAssetWidget::render(QStringLiteral("assets/svgs/arrow_right.svg"), QSizeF(icon, icon),
                                                enabled ? ThemeUtil::subtitleColor() : ThemeUtil::placeholderColor(),
                                                devicePixelRatioF());
    p.drawImage(QPointF(inner.right() - icon, (height() - icon) / 2.0), arrow);
}

void MemoSettingsAction::mouseReleaseEvent(QMouseEvent* e) {
    if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint())) tap();
}
void MemoSettingsAction::enterEvent(QEnterEvent*) {
    _hover = true;
    update();
}
void MemoSettingsAction::leaveEvent(QEvent*) {
    _hover = false;
    update();
}
