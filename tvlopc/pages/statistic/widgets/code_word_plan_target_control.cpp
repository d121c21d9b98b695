/*
 * Keeps a slider, a number field and a large animated number in step around one value that the
 * owner holds. Slider moves and field commits only report through _onChanged; _options.value
 * changes when the owner calls setOptions, which also refreshes the slider and starts the number's
 * animation. The field commits on Enter, on losing the focus or through commitIfFocused. _edited
 * records whether the user typed, which decides if new options may replace the text and if the
 * text is clamped. sliderPosition and valueAt convert between words and the slider's 0 to 1 scale.
 */
#include "pages/statistic/widgets/code_word_plan_target_control.h"

#include "utils/theme_util.h"
#include "widget/dialog_frame.h"
#include "widget/tabular_number_label.h"
#include "widget/text_fields.h"
#include "widget/thin_slider.h"

#include <QEasingCurve>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>
#include <QVariantAnimation>
#include <algorithm>
#include <cmath>

// _shown is initialised from the member _options, since the parameter has already been moved from
// by then.
CodeWordPlanTargetControl::CodeWordPlanTargetControl(Options options, std::function<void(qint64)> onChanged,
                                                     QWidget* parent)
    : QWidget(parent), _options(std::move(options)), _onChanged(std::move(onChanged)),
      _animation(new QVariantAnimation(this)), _shown(double(_options.value)) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);

    auto* first = new QHBoxLayout();
    first->setSpacing(10);
    auto* titles = new QVBoxLayout();
    titles->setSpacing(3);
    _label = DialogFrame::themedLabel(_options.label, 14, nullptr, &ThemeUtil::titleColor, true);
    _hint = DialogFrame::themedLabel(_options.hint, 11, nullptr, &ThemeUtil::mutedTextColor);
    _hint->setObjectName(QStringLiteral("targetHint"));
    titles->addWidget(_label);
    titles->addWidget(_hint);
    first->addLayout(titles, 1);
    _number = new TabularNumberLabel(QString::number(_options.value), 22);
    _number->setObjectName(QStringLiteral("targetNumber"));
    _number->setMedium(true);
    _number->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    _number->setMinimumWidth(96);
    first->addWidget(_number);
    first->addWidget(DialogFrame::themedLabel(QStringLiteral("精确输入"), 12, nullptr, &ThemeUtil::subtitleColor));
    CenteredSingleLineTextField::Options fieldOptions;
    fieldOptions.hintText = QStringLiteral("字数");
    fieldOptions.height = 30;
    fieldOptions.fontSize = 13;
    fieldOptions.background = ThemeUtil::pageBgColor();
    fieldOptions.textColor = ThemeUtil::titleColor();
    fieldOptions.hintColor = ThemeUtil::placeholderColor();
    fieldOptions.cursorColor = ThemeUtil::accentColor();
    fieldOptions.keyboardType = TextKeyboardType::number;
    auto* fieldBox = new CenteredSingleLineTextField(fieldOptions);
    fieldBox->setFixedWidth(84);
    _field = fieldBox->edit();
    _field->setObjectName(QStringLiteral("targetField"));
    // Seven characters keep typed numbers far below the qint64 limit; text that is no number is
    // dealt with in commitField.
    _field->setMaxLength(7);
    _field->setAlignment(Qt::AlignCenter);
    _field->setText(QString::number(_options.value));
    // The filter is needed for FocusIn, for which QLineEdit has no signal; it also sees FocusOut.
    _field->installEventFilter(this);
    // textEdited fires for the user's edits but not for setText, so values written by the control
    // do not count as typed.
    connect(_field, &QLineEdit::textEdited, this, [this] { _edited = true; });
    connect(_field, &QLineEdit::returnPressed, this, [this] {
        commitField();
        _skipFocusCommit = true; // the focus-out below is the same commit
        // clearFocus delivers the focus-out before it returns, so the flag covers just this one
        // event. Left set, it would suppress the commit of the next real focus loss.
        _field->clearFocus();
        _skipFocusCommit = false;
    });
    first->addWidget(fieldBox);
    first->addWidget(DialogFrame::themedLabel(QStringLiteral("字"), 13, nullptr, &ThemeUtil::titleColor));
    column->addLayout(first);

    auto* second = new QHBoxLayout();
    second->setSpacing(10);
    _minLabel = DialogFrame::themedLabel(QString::number(_options.min), 11, nullptr, &ThemeUtil::mutedTextColor);
    second->addWidget(_minLabel);
    // The slider runs over positions 0 to 1, not over words; moveSlider turns a position back into
    // a value.
    _slider = new ThinSlider(0, 1, sliderPosition(_options.value, _options.max));
    _slider->setObjectName(QStringLiteral("targetSlider"));
    _slider->setAccessibleName(QStringLiteral("目标字数"));
    _slider->setFixedHeight(24);
    _slider->onChanged = [this](double p) { moveSlider(p); };
    second->addWidget(_slider, 1);
    _maxLabel = DialogFrame::themedLabel(QString::number(_options.max), 11, nullptr, &ThemeUtil::mutedTextColor);
    second->addWidget(_maxLabel);
    column->addLayout(second);

    _animation->setDuration(valueAnimationMs);
    _animation->setEasingCurve(QEasingCurve::OutCubic);
    connect(_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        _shown = v.toDouble();
        _number->setText(shownValueText());
    });
    setAccessibleName(_options.label + QStringLiteral("，当前") + QString::number(_options.value) + QStringLiteral("字"));
}

CodeWordPlanTargetControl::~CodeWordPlanTargetControl() {
    // The field outlives this body as a child of the widget. Without the filter, a focus-out
    // during teardown cannot reach commitField and call the owner.
    _field->removeEventFilter(this);
}

double CodeWordPlanTargetControl::sliderPosition(qint64 value, qint64 max) {
    // Guards the division below against zero and std::clamp against an upper bound under its lower
    // one.
    if (max <= lowerBound) {
        return 0;
    }
    // A value beyond the bounds puts the slider at its end. With max 100000, the value 25075 gives
    // sqrt(24975 / 99900) = 0.5.
    const double clamped = double(std::clamp(value, lowerBound, max));
    return std::sqrt((clamped - double(lowerBound)) / double(max - lowerBound));
}

// Inverse of sliderPosition apart from the rounding: position 0.5 with max 100000 gives 25075, and
// step 100 makes it 25100. step must not be zero and max must be at least lowerBound.
qint64 CodeWordPlanTargetControl::valueAt(double position, qint64 max, qint64 step) {
    const double p = std::clamp(position, 0.0, 1.0);
    const double raw = p * p * double(max - lowerBound) + double(lowerBound);
    const qint64 stepped = step * qint64(std::round(raw / double(step)));
    // Clamped after rounding, which can overshoot: with max 1050 and step 100 the right end rounds
    // to 1100 and comes back as 1050.
    return std::clamp(stepped, lowerBound, max);
}

QString CodeWordPlanTargetControl::shownValueText() const {
    return QString::number(qint64(std::llround(_shown)));
}

void CodeWordPlanTargetControl::setOptions(const Options& options) {
    // Saved before _options is overwritten, because the animation below runs only when the value
    // differs.
    const qint64 previous = _options.value;
    _options = options;
    _label->setText(options.label);
    _hint->setText(options.hint);
    _minLabel->setText(QString::number(options.min));
    _maxLabel->setText(QString::number(options.max));
    // The focus may have arrived with the very change that brings the value (Tab out of the
    // other field commits it): a field not typed into yet shows the value it would commit.
    if (!_field->hasFocus() || !_edited) {
        // setText drops the selection. A fully selected field is selected again, so that the next
        // key still replaces the whole number.
        const bool allSelected = _field->hasSelectedText() && _field->selectedText() == _field->text();
        _field->setText(QString::number(options.value));
        if (allSelected) {
            _field->selectAll();
        }
    }
    if (!_slider->isDragging()) {
        // Skipped during a drag, as the rounded value lies slightly off the pointer: position 0.5
        // gives 25100, which maps back to about 0.50025.
        _slider->setValue(sliderPosition(options.value, options.max));
    }
    if (options.value != previous) {
        _animation->stop();
        // Starting from the number shown now lets a change during a running animation continue
        // without a jump.
        _animation->setStartValue(_shown);
        _animation->setEndValue(double(options.value));
        _animation->start();
    }
    setAccessibleName(options.label + QStringLiteral("，当前") + QString::number(options.value) + QStringLiteral("字"));
}

void CodeWordPlanTargetControl::moveSlider(double position) {
    const qint64 v = valueAt(position, _options.max, _options.step);
    if (v != _options.value) {
        // Written here because setOptions leaves a focused, typed-in field alone, and the slider
        // has to win over that text.
        _field->setText(QString::number(v));
        if (_onChanged) {
            _onChanged(v);
        }
    }
}

void CodeWordPlanTargetControl::commitIfFocused() {
    if (_field->hasFocus()) {
        commitField();
    }
}

void CodeWordPlanTargetControl::commitField() {
    const bool typed = _edited;
    // Cleared before the callback: if the owner answers at once with setOptions, the still focused
    // field then takes the owner's value.
    _edited = false;
    bool ok = false;
    qint64 v = _field->text().toLongLong(&ok);
    if (!ok) {
        // An empty field ends up here too and falls back to the owner's value.
        v = _options.value;
    }
    // A field the focus only passed through keeps the value it holds, a stored one beyond the
    // bounds (from another device) included; what is typed is held to them.
    if (typed || v != _options.value) {
        // Typed 50 becomes 100, and typed 250000 with max 100000 becomes 100000. There is no
        // rounding to step, so 1234 stays 1234.
        v = std::clamp(v, lowerBound, _options.max);
    }
    _field->setText(QString::number(v));
    if (_onChanged) {
        // Called even when the value is unchanged, so the owner must accept repeated reports of
        // the same number.
        _onChanged(v);
    }
}

bool CodeWordPlanTargetControl::eventFilter(QObject* watched, QEvent* event) {
    if (watched == _field && event->type() == QEvent::FocusIn) {
        _edited = false;
    }
    if (watched == _field && event->type() == QEvent::FocusOut && !_skipFocusCommit) {
        commitField();
    }
    // The focus events are only observed; the field still has to receive them itself.
    return QWidget::eventFilter(watched, event);
}
