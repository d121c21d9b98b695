/*
 * Builds labelled rows for a settings panel: one with a choice of chips, one with a text field,
 * and a small note set under the controls. The chip row reports a tap through its callback and
 * leaves its own selection alone; its owner moves the mark with setSelectedIndex(). Chips are
 * painted from the row's current fields, so a change of selection or enabled state only needs
 * restyle(). The text row shows its inner line edit for reading and writing.
 */
#include "pages/book/widgets/random_name_setting_rows.h"

#include "pages/book/characters/widgets/character_wrap_row.h"
#include "utils/theme_util.h"
#include "widget/mouse_hover.h"
#include "widget/text_fields.h"
#include "widget/text_input_formatters.h"

#include <QAccessible>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>

namespace {

constexpr int rnsChipHeight = 26;
constexpr int rnsChipGap = 8;
constexpr int rnsChipPadding = 12;

// Used both to measure a chip and to paint it; a different font in one of the two would make the
// text miss its chip's width.
QFont rnsChipFont() {
    QFont f;
    f.setPixelSize(13);
    return f;
}

QLabel* rnsLabel(const QString& text, QWidget* parent) {
    auto* l = new QLabel(text, parent);
    QFont f = l->font();
    f.setPixelSize(13);
    l->setFont(f);
    l->setFixedWidth(randomNameLabelWidth);
    // The callback reads the theme colour each time it runs and changes only the text colour of
    // the label's palette.
    ThemeUtil::follow(l, [l] {
        QPalette p = l->palette();
        p.setColor(QPalette::WindowText, ThemeUtil::subtitleColor());
        l->setPalette(p);
    });
    return l;
}

} // namespace

// An index outside the options, such as -1, starts the row with no chip marked.
SettingSingleSelectionWidget::SettingSingleSelectionWidget(QString label, QStringList options, int selectedIndex,
                                                           std::function<void(int)> onChanged, bool enabled,
                                                           QWidget* parent)
    : QWidget(parent), _label(std::move(label)), _options(std::move(options)), _selected(selectedIndex),
      _onChanged(std::move(onChanged)), _enabled(enabled) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    QLabel* labelView = rnsLabel(_label, this);
    // The label is as high as one chip and aligned to the top, so it stays level with the first
    // line when the chips wrap.
    labelView->setFixedHeight(rnsChipHeight);
    row->addWidget(labelView, 0, Qt::AlignTop);
    auto* chips = new CharacterWrapRow(rnsChipGap, this);
    row->addWidget(chips, 1);
    const QFontMetrics fm(rnsChipFont());
    for (int i = 0; i < _options.size(); ++i) {
        auto* chip = new MouseHover(chips);
        chip->setObjectName(QStringLiteral("chip%1").arg(i));
        // Text width plus padding on both sides: a 39 px text makes a chip 39 + 24 = 63 wide.
        chip->setFixedSize(fm.horizontalAdvance(_options.at(i)) + 2 * rnsChipPadding, rnsChipHeight);
        const QString text = _options.at(i);
        // Selection, enabled state and theme colours are read at paint time, so a repaint is
        // enough to show a change. The text is captured by value.
        chip->setPainter([this, i, text](QPainter& p, const QRect& r, bool) {
            p.setRenderHint(QPainter::Antialiasing);
            const bool selected = shownSelection() == i;
            const QColor accent = ThemeUtil::accentColor();
            QColor border = selected ? accent : ThemeUtil::withAlpha(ThemeUtil::mutedTextColor().rgba(), 0.3);
            QColor textColor = selected ? accent
                                        : (_enabled ? ThemeUtil::mutedTextColor() : ThemeUtil::disabledTextColor());
            p.setPen(QPen(border, 1));
            p.setBrush(Qt::NoBrush);
            // The half pixel inset puts the 1 px border on pixel centres and keeps it inside the
            // chip.
            p.drawRoundedRect(QRectF(r).adjusted(0.5, 0.5, -0.5, -0.5), 4, 4);
            p.setFont(rnsChipFont());
            p.setPen(textColor);
            p.drawText(r, Qt::AlignCenter, text);
        });
        // Only reports the index, and does so for the chip already selected too. _selected stays
        // as it was until setSelectedIndex() is called.
        chip->setOnTap([this, i](QWidget*, QPoint) {
            if (_enabled && _onChanged) {
                _onChanged(i);
            }
        });
        chips->addWidget(chip);
        _chips.append(chip);
    }
    restyle();
}

// Brings cursor, enabled state, accessible texts and painting of all chips in line with the
// fields. In a disabled row no chip counts as selected, but _selected is kept, so the mark returns
// when the row is enabled again.
void SettingSingleSelectionWidget::restyle() {
    for (int i = 0; i < _chips.size(); ++i) {
        MouseHover* chip = _chips.at(i);
        chip->setCursor(_enabled ? Qt::PointingHandCursor : Qt::ArrowCursor);
        chip->setEnabled(_enabled);
        chip->setAccessibleName(_label + _options.at(i));
        chip->setAccessibleDescription(shownSelection() == i ? QStringLiteral("已选中") : QString());
        chip->update();
    }
}

// Doesn't call _onChanged, so an owner can call it from inside that callback without a loop. An
// unchanged index does nothing.
void SettingSingleSelectionWidget::setSelectedIndex(int index) {
    if (_selected != index) {
        _selected = index;
        restyle();
    }
}

void SettingSingleSelectionWidget::setRowEnabled(bool enabled) {
    if (_enabled != enabled) {
        _enabled = enabled;
        restyle();
    }
}

SettingTextFieldWidget::SettingTextFieldWidget(QString label, QString hint, std::function<void()> onSubmit,
                                               QWidget* parent)
    : QWidget(parent) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    row->addWidget(rnsLabel(label, this));
    CenteredSingleLineTextField::Options o;
    o.hintText = std::move(hint);
    o.height = 30;
    o.fontSize = 13;
    o.background = ThemeUtil::pageBgColor();
    o.textColor = ThemeUtil::titleColor();
    o.hintColor = ThemeUtil::placeholderColor();
    o.cursorColor = ThemeUtil::accentColor();
    _field = new CenteredSingleLineTextField(o, this);
    _field->setObjectName(QStringLiteral("settingField"));
    TextInputFilters{false, 10}.install(_field->edit());
    _field->edit()->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    // An empty onSubmit is never connected, since calling an empty std::function throws.
    if (onSubmit) {
        QObject::connect(_field->edit(), &QLineEdit::returnPressed, this, [onSubmit] { onSubmit(); });
    }
    row->addWidget(_field, 1);
}

// The edit belongs to the field inside this row, so callers must not delete it or keep it longer
// than the row.
QLineEdit* SettingTextFieldWidget::edit() const {
    return _field->edit();
}

void SettingTextFieldWidget::setHint(const QString& hint) {
    _field->edit()->setPlaceholderText(hint);
}

QWidget* randomNameHint(const QString& text, QWidget* parent) {
    auto* l = new QLabel(text, parent);
    l->setObjectName(QStringLiteral("settingHint"));
    QFont f = l->font();
    f.setPixelSize(11);
    l->setFont(f);
    l->setWordWrap(true);
    // Label width plus the 8 px spacing of both rows, 40 + 8 = 48, puts the note under the
    // controls. A change of the row spacing has to be made here as well.
    l->setContentsMargins(randomNameLabelWidth + 8, 0, 0, 0);
    ThemeUtil::follow(l, [l] {
        QPalette p = l->palette();
        p.setColor(QPalette::WindowText, ThemeUtil::mutedTextColor());
        l->setPalette(p);
    });
    return l;
}
