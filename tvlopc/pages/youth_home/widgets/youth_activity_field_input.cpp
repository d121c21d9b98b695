/*
 * Builds the input for one form field from its fieldType: a text box, a row of option chips or a
 * single line, with a title above and an error text below. Choices live in _selected, while typed
 * text stays in its editor; value() turns either into JSON. An edit goes through _changed(), which
 * removes a shown error and reports to the owner. validate() runs the static errorFor() on the
 * current value and shows what it returns.
 */
#include "pages/youth_home/widgets/youth_activity_field_input.h"

#include "pages/learning/widgets/learning_style.h"
#include "pages/youth_home/widgets/youth_common_widgets.h"
#include "utils/theme_util.h"
#include "widget/text_fields.h"

#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QRegularExpressionValidator>
#include <QVBoxLayout>

namespace {

bool yafChoice(const QString& kind) {
    return kind == QLatin1String("radio") || kind == QLatin1String("checkbox");
}

// Counts whole characters: an emoji outside the basic plane takes two units in a QString but
// counts as 1 here, both in the counter and in the length checks.
qint64 yafCodePoints(const QString& text) {
    return text.toUcs4().size();
}

// Strings come out without quotes and null as empty text; other values use their JSON form, so 5
// becomes "5".
QString yafText(const Json& v) {
    if (v.is_string()) return QString::fromStdString(v.get<std::string>());
    if (v.is_null()) return QString();
    return QString::fromStdString(v.dump());
}

// An option chip: the wrapping row places its children by their size hints.
class YafChip : public YouthDesktopAction {
public:
    // The 48 added to the text width are what the painter needs: 12 before the mark, 12 for the
    // mark, 8 up to the text and 16 left at the end.
    YafChip(const QString& label, const QString& option, QWidget* parent)
        : YouthDesktopAction(label, {}, parent),
          _hint(QFontMetrics(YouthKit::font(13)).horizontalAdvance(option) + 48, 34) {}
    QSize sizeHint() const override { return _hint; }
    QSize minimumSizeHint() const override { return _hint; }

private:
    QSize _hint;
};

} // namespace

YouthActivityFieldInput::YouthActivityFieldInput(YouthActivityFieldEntity field,
                                                 std::function<void(const Json&)> onChanged, const Json& initial,
                                                 bool last, bool enabled, QWidget* parent)
    : QWidget(parent), _field(std::move(field)), _onChanged(std::move(onChanged)), _enabled(enabled) {
    // Read from _field, since the parameter has already been moved from.
    const QString& kind = _field.fieldType;
    if (kind == QLatin1String("checkbox") && initial.is_array()) {
        for (const Json& item : initial) {
            const QString text = yafText(item);
            // Answers that are no longer offered and repeats are dropped: with options A, B, C, an
            // initial ["B", "X", "B"] selects only B.
            if (_field.options.contains(text) && !_selected.contains(text)) _selected.append(text);
        }
    } else if (kind == QLatin1String("radio") && initial.is_string() && _field.options.contains(yafText(initial))) {
        _selected = {yafText(initial)};
    }
    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(8);
    // The title is shown as rich text for the red star, so the label is escaped to keep characters
    // such as "<" literal.
    QString title = _field.label.toHtmlEscaped();
    if (_field.required) title += QStringLiteral(" <span style=\"color:%1\">*</span>").arg(ThemeUtil::errorColor().name());
    QLabel* label = YouthKit::label(title, 13, &ThemeUtil::titleColor, QFont::Medium, this);
    label->setTextFormat(Qt::RichText);
    col->addWidget(label);
    // The spoken name says in words that the field is required, which the star shows only to the
    // eye.
    const QString announced = _field.required ? _field.label + QStringLiteral("，必填") : _field.label;
    const QString hint = QStringLiteral("请输入") + _field.label;
    const QString initialText = (!yafChoice(kind) && !initial.is_null()) ? yafText(initial) : QString();
    if (kind == QLatin1String("multi_line")) {
        _box = new QPlainTextEdit(this);
        _box->setPlaceholderText(hint);
        _box->setMinimumHeight(96);
        // The box may grow to eight lines plus 16 pixels; longer text scrolls inside it.
        _box->setMaximumHeight(8 * _box->fontMetrics().lineSpacing() + 16);
        _box->setAccessibleName(announced);
        // Set before the handler is connected, so filling in the initial text is not reported as
        // an edit.
        _box->setPlainText(initialText);
        QLabel* counter = nullptr;
        if (_field.maxLength) {
            counter = YouthKit::label(QString(), 12, &ThemeUtil::mutedTextColor, QFont::Normal, this);
            counter->setObjectName(QStringLiteral("youthFieldCounter"));
            counter->setAlignment(Qt::AlignRight);
            counter->setText(QStringLiteral("%1/%2").arg(yafCodePoints(initialText)).arg(*_field.maxLength));
        }
        connect(_box, &QPlainTextEdit::textChanged, this, [this, counter] {
            QString text = _box->toPlainText();
            if (_field.maxLength && yafCodePoints(text) > *_field.maxLength) {
                // The box refuses what goes beyond the limit.
                const QList<uint> points = text.toUcs4().mid(0, int(*_field.maxLength));
                // Cut by code points, so a surrogate pair is not split. With a limit of 5,
                // "abcdef" becomes "abcde" and the counter shows 5/5.
                text = QString::fromUcs4(reinterpret_cast<const char32_t*>(points.constData()), points.size());
                // Replacing the text would emit textChanged and run this handler again inside
                // itself.
                QSignalBlocker block(_box);
                _box->setPlainText(text);
                // Setting the text puts the cursor at the start, where further typing would land.
                _box->moveCursor(QTextCursor::End);
            }
            if (counter) counter->setText(QStringLiteral("%1/%2").arg(yafCodePoints(text)).arg(*_field.maxLength));
            _changed(Json(text.toStdString()));
        });
        col->addWidget(_box);
        if (counter) col->addWidget(counter);
    } else if (yafChoice(kind)) {
        auto* row = new YouthWrapRow(8, 8, this);
        // The row passes the pointer through by default; these chips are what is clicked.
        row->setAttribute(Qt::WA_TransparentForMouseEvents, false);
        for (const QString& option : _field.options) row->add(_option(option));
        col->addWidget(row);
    } else {
        CenteredSingleLineTextField::Options o;
        o.hintText = hint;
        o.height = 38;
        o.background = ThemeUtil::containerColor();
        o.textColor = ThemeUtil::titleColor();
        o.hintColor = ThemeUtil::placeholderColor();
        o.border = TextFieldBorder{ThemeUtil::containerSeparatorColor(), 1};
        o.focusedBorder = TextFieldBorder{QColor::fromRgba(YouthKit::accent), 1};
        o.enabled = enabled;
        auto* input = new CenteredSingleLineTextField(o, this);
        _line = input->edit();
        _line->setAccessibleName(announced);
        if (kind == QLatin1String("number")) {
            // Only keeps other characters out while typing and still takes "1-2"; errorFor()
            // judges the finished text.
            _line->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[-+0-9.]*")), _line));
        } else if (kind == QLatin1String("phone")) {
            _line->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[+0-9\\s-]*")), _line));
        }
        _line->setText(initialText);
        // textEdited comes from the user's edits and not from setText(), so text set by code is
        // not reported.
        connect(_line, &QLineEdit::textEdited, this, [this](const QString& text) { _changed(Json(text.toStdString())); });
        connect(_line, &QLineEdit::returnPressed, this, [this, last] {
            // The last field gives up the focus; the others keep it and leave the next step to
            // whoever receives submitted().
            if (last) _line->clearFocus();
            Q_EMIT submitted(last);
        });
        col->addWidget(input);
    }
    _errorLabel = YouthKit::label(QString(), 12, &ThemeUtil::errorColor, QFont::Normal, this);
    _errorLabel->setWordWrap(true);
    // A hidden label takes no room in the layout, so the field grows only when there is an error.
    _errorLabel->hide();
    col->addWidget(_errorLabel);
    setEnabled(enabled);
    if (!enabled) {
        // Fades the whole field, title included, as the painted chips do not look at the enabled
        // state themselves.
        auto* dim = new QGraphicsOpacityEffect(this);
        dim->setOpacity(0.68);
        setGraphicsEffect(dim);
    }
}

QWidget* YouthActivityFieldInput::_option(const QString& option) {
    const bool radio = _field.fieldType == QLatin1String("radio");
    auto* chip = new YafChip(_field.label + QStringLiteral("，") + option, option, this);
    chip->setSelected(_selected.contains(option));
    // A disabled field's chips get no click handler, so _toggle() is not reached through them.
    if (_enabled) chip->setOnClick([this, option] { _toggle(option); });
    chip->setPainter([this, option, radio](QPainter& p, const QRect& r, YouthDesktopActionState state) {
        // Looked up at each paint, so the mark follows _selected as soon as the chip is updated.
        const bool selected = _selected.contains(option);
        const QColor accent = QColor::fromRgba(YouthKit::accent);
        p.setRenderHint(QPainter::Antialiasing);
        // Selection wins over hovering, so a chosen chip keeps its accent fill under the pointer.
        QColor fill = selected ? YouthKit::accentAt(0.18, 0.11) : state.hovered ? LearningStyle::hoverColor()
                                                                                : ThemeUtil::pageBgColor();
        p.setPen(QPen(selected ? accent : ThemeUtil::containerSeparatorColor(), 1));
        p.setBrush(fill);
        // Moved in by half a pixel so that the one-pixel outline falls on whole pixels and stays
        // inside the chip.
        p.drawRoundedRect(QRectF(r).adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
        const QRectF mark(r.left() + 12, r.center().y() - 6, 12, 12);
        p.setPen(QPen(selected ? accent : ThemeUtil::mutedTextColor(), 1.2));
        p.setBrush(selected ? QBrush(accent) : Qt::NoBrush);
        if (radio) p.drawEllipse(mark);
        else p.drawRoundedRect(mark, 2, 2);
        p.setPen(ThemeUtil::titleColor());
        p.setFont(YouthKit::font(13));
        p.drawText(QRectF(mark.right() + 8, r.top(), r.width() - mark.right() - 8, r.height()),
                   Qt::AlignVCenter | Qt::AlignLeft, option);
    });
    _chips.append(chip);
    return chip;
}

void YouthActivityFieldInput::_toggle(const QString& option) {
    if (_field.fieldType == QLatin1String("radio")) {
        // Clicking the chosen radio option again keeps it, so a radio answer cannot be cleared by
        // a click.
        _selected = {option};
    } else if (_selected.contains(option)) {
        _selected.removeAll(option);
    } else {
        // Added at the end, so the reported list follows the order of the clicks: A, C, then A off
        // and on again gives C, A.
        _selected.append(option);
    }
    for (YouthDesktopAction* chip : _chips) {
        chip->setSelected(_selected.contains(chip->label().section(QStringLiteral("，"), -1)));
        chip->update();
    }
    _changed(value());
}

void YouthActivityFieldInput::_changed(const Json& value) {
    // The message goes at the first edit, even if the new value is still wrong; the next
    // validate() brings it back.
    if (_error) _showError(std::nullopt);
    if (_onChanged) _onChanged(value);
}

// A checkbox gives an array, possibly empty, and a radio gives null or one string. Text is
// trimmed, so an entry of blanks counts as empty.
Json YouthActivityFieldInput::value() const {
    const QString& kind = _field.fieldType;
    if (kind == QLatin1String("checkbox")) {
        Json list = Json::array();
        for (const QString& s : _selected) list.push_back(s.toStdString());
        return list;
    }
    if (kind == QLatin1String("radio")) return _selected.isEmpty() ? Json() : Json(_selected.first().toStdString());
    const QString text = _box ? _box->toPlainText() : _line ? _line->text() : QString();
    return Json(text.trimmed().toStdString());
}

bool YouthActivityFieldInput::isEmptyValue(const Json& value) {
    if (value.is_null()) return true;
    if (value.is_string()) return value.get<std::string>().empty();
    if (value.is_array()) return value.empty();
    // Numbers, booleans and objects count as filled in.
    return false;
}

// Needs no widget, so a value can be checked by itself. The first failed rule wins, in the order
// required, shortest length, longest length, format.
std::optional<QString> YouthActivityFieldInput::errorFor(const YouthActivityFieldEntity& field, const Json& value) {
    const QString quoted = QStringLiteral("“") + field.label + QStringLiteral("”");
    const bool empty = isEmptyValue(value);
    if (field.required && empty) {
        return (yafChoice(field.fieldType) ? QStringLiteral("请选择") : QStringLiteral("请填写")) + quoted;
    }
    // An optional field left empty passes even if it has a minimum length, and the list of a
    // checkbox has no text to measure.
    if (empty || !value.is_string()) return std::nullopt;
    const QString text = yafText(value);
    const qint64 length = yafCodePoints(text);
    if (field.minLength && length < *field.minLength) {
        return quoted + QStringLiteral("至少填写 %1 个字符").arg(*field.minLength);
    }
    if (field.maxLength && length > *field.maxLength) {
        return quoted + QStringLiteral("不能超过 %1 个字符").arg(*field.maxLength);
    }
    if (field.fieldType == QLatin1String("phone")) {
        static const QRegularExpression strip(QStringLiteral("[\\s-]"));
        static const QRegularExpression phone(QStringLiteral("^\\+?[0-9]{6,15}$"));
        // Blanks and hyphens are removed before the digits are counted: "+12 345-67" passes with 7
        // digits, while "12-345" fails with 5.
        if (!phone.match(QString(text).remove(strip)).hasMatch()) return quoted + QStringLiteral("手机号码格式不正确");
    }
    if (field.fieldType == QLatin1String("number")) {
        // Takes "5.", ".5" and "-1e3"; a lone "." or "-" fails because at least one digit is
        // required.
        static const QRegularExpression number(QStringLiteral("^[-+]?(?:[0-9]+\\.?[0-9]*|\\.[0-9]+)(?:[eE][-+]?[0-9]+)?$"));
        if (!number.match(text).hasMatch()) return quoted + QStringLiteral("需要填写数字");
    }
    return std::nullopt;
}

std::optional<QString> YouthActivityFieldInput::validate() {
    std::optional<QString> error = errorFor(_field, value());
    // Called for a valid value too, which removes an earlier message.
    _showError(error);
    return error;
}

void YouthActivityFieldInput::_showError(std::optional<QString> error) {
    // An unchanged message leaves the label alone, so repeated checks cause no new layout.
    if (error == _error) return;
    _error = std::move(error);
    _errorLabel->setText(_error.value_or(QString()));
    _errorLabel->setVisible(_error.has_value());
}
