/*
 * Filters what is typed into a line edit, by character kind and by length. install() sets a
 * validator that first runs apply() without its length limit, then lets limitEdit() compare the
 * result with the last accepted text and trim only the growth. The validator rewrites the text and
 * caret in place and reports it as acceptable, so its remembered text must be updated on each
 * call. Number and decimal fields also get an event filter that turns input-method composition
 * away.
 */
#include "widget/text_input_formatters.h"

#include <QInputMethodEvent>
#include <QInputMethodQueryEvent>
#include <QLineEdit>
#include <QRegularExpression>
#include <QValidator>
#include <algorithm>

QString TextInputFilters::cutToGraphemes(const QString& text, int maxLength) {
    if (maxLength < 0) return text;
    return TextExt::leftWhole(text, maxLength, TextExt::LengthUnit::grapheme);
}

TextInputFilters::LimitedEdit TextInputFilters::limitEdit(const QString& oldText, const QString& newText,
                                                          int newCursor, int maxLength,
                                                          TextExt::LengthUnit unit) {
    if (maxLength < 0)
        return {newText, newCursor};
    const qsizetype newLength = TextExt::lengthIn(newText, unit);
    if (newLength <= maxLength)
        return {newText, newCursor};
    const qsizetype oldLength = TextExt::lengthIn(oldText, unit);
    // Deletions and equal-length replacements pass even above the limit, so an overlong text can
    // still be shortened step by step.
    if (newLength <= oldLength)
        return {newText, newCursor};
    // The inserted run: what lies between the common start and the common end of both texts.
    qsizetype prefix = 0;
    const qsizetype shorter = std::min(oldText.size(), newText.size());
    while (prefix < shorter && oldText[prefix] == newText[prefix])
        ++prefix;
    qsizetype suffix = 0;
    // Stopping at shorter - prefix keeps both runs from overlapping: for "aa" to "aaa" the prefix
    // is 2 and the suffix 0, leaving one inserted "a".
    while (suffix < shorter - prefix &&
           oldText[oldText.size() - 1 - suffix] == newText[newText.size() - 1 - suffix])
        ++suffix;
    // Two different emoji can share their first UTF-16 unit, so the common runs may end inside a
    // surrogate pair. Stepping back moves the whole character into the inserted part.
    if (prefix > 0 && newText[prefix - 1].isHighSurrogate())
        --prefix;
    if (suffix > 0 && newText[newText.size() - suffix].isLowSurrogate())
        --suffix;
    // Example with limit 5: "abcd" becoming "abXYZcd" has inserted "XYZ", rest 4 and room 1, so
    // "X" is kept and the result is "abXcd" with the caret at 3.
    const QString inserted = newText.mid(prefix, newText.size() - prefix - suffix);
    const qsizetype rest = newLength - TextExt::lengthIn(inserted, unit);
    const qsizetype room = maxLength - rest;
    if (room <= 0 || oldLength >= maxLength) {
        // The edit is refused as a whole, with the caret put where the texts began to differ.
        return {oldText, int(std::clamp<qsizetype>(prefix, 0, oldText.size()))};
    }
    const QString kept = TextExt::leftWhole(inserted, room, unit);
    return {newText.left(prefix) + kept + newText.right(suffix), int(prefix + kept.size())};
}

QString TextInputFilters::apply(const QString& input) const {
    QString t = input;
    // Spaces go before the cut so they use up none of the limit: "12 345" with limit 5 keeps all
    // five digits.
    if (denySpaces) t.remove(QLatin1Char(' '));
    if (maxLength != -1)
        t = TextExt::leftWhole(t, maxLength, lengthUnit);
    if (keyboardType == TextKeyboardType::number) {
        static const QRegularExpression nonDigit(QStringLiteral("[^0-9]"));
        t.remove(nonDigit);
    } else if (keyboardType == TextKeyboardType::decimal) {
        // Keeps the longest leading number and drops the rest: "12.3.4" becomes "12.3". The
        // pattern also matches nothing, so "abc" becomes empty.
        static const QRegularExpression leading(QStringLiteral("^[0-9]*\\.?[0-9]*"));
        t = leading.match(t).captured(0);
    }
    return t;
}

namespace {
// Rewrites every change of the field before Qt commits it, so that no signal ever carries a
// text beyond the limit. Remembers the text it last let through: what an edit inserted is
// the difference to it.
class FilterValidator : public QValidator {
public:
    FilterValidator(TextInputFilters filters, QString initial, QObject* parent)
        : QValidator(parent), _filters(filters), _last(std::move(initial)) {}

    State validate(QString& input, int& pos) const override {
        TextInputFilters rest = _filters;
        // The length is left to limitEdit(), because apply() would cut at the end of the text even
        // when the insertion was in the middle.
        rest.maxLength = -1;
        const QString filtered = rest.apply(input);
        // Keep the caret where it was relative to the end of the text.
        const int fromEnd = static_cast<int>(input.size()) - pos;
        // For "12 3" with the caret at 3, one character follows it; after the space is removed the
        // caret lands at 2 in "123".
        const int cursor = std::max(0, static_cast<int>(filtered.size()) - fromEnd);
        const TextInputFilters::LimitedEdit limited =
            TextInputFilters::limitEdit(_last, filtered, cursor, _filters.maxLength, _filters.lengthUnit);
        // When nothing was rewritten, pos stays as Qt passed it.
        if (limited.text != input) {
            input = limited.text;
            pos = std::clamp(limited.cursor, 0, static_cast<int>(input.size()));
        }
        _last = input;
        return Acceptable;
    }

private:
    TextInputFilters _filters;
    mutable QString _last;
};
} // namespace

namespace {
// QLineEdit answers that it takes the input method whatever its attribute says: the answer is
// given here, and a preedit sent all the same is not shown.
class NumbersOnlyInputMethod : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::InputMethodQuery) {
            auto* query = static_cast<QInputMethodQueryEvent*>(event);
            const auto* widget = static_cast<QWidget*>(watched);
            const uint asked = uint(query->queries().toInt());
            // A query can ask for several properties at once, so each set bit is answered
            // separately. The test for 0 ends the loop when the top bit is asked for and the shift
            // runs out.
            for (uint bit = 1; bit != 0 && bit <= asked; bit <<= 1) {
                if (!(asked & bit)) continue;
                const auto q = Qt::InputMethodQuery(bit);
                query->setValue(q, q == Qt::ImEnabled ? QVariant(false) : widget->inputMethodQuery(q));
            }
            query->accept();
            return true;
        }
        // Events without preedit text pass through, so a plain commit still reaches the field and
        // its validator.
        if (event->type() == QEvent::InputMethod &&
            !static_cast<QInputMethodEvent*>(event)->preeditString().isEmpty()) {
            event->accept();
            return true;
        }
        return false;
    }
};
}  // namespace

void TextInputFilters::takeNumbersOnly(QLineEdit* edit, Qt::InputMethodHints hints) {
    edit->setInputMethodHints(hints);
    edit->setAttribute(Qt::WA_InputMethodEnabled, false);
    edit->installEventFilter(new NumbersOnlyInputMethod(edit));
}

void TextInputFilters::install(QLineEdit* edit) const {
    if (keyboardType != TextKeyboardType::text) {
        takeNumbersOnly(edit, keyboardType == TextKeyboardType::number ? Qt::ImhDigitsOnly
                                                                       : Qt::ImhFormattedNumbersOnly);
    }
    // Starting from the present text makes the first edit count as growth from there, not from an
    // empty field. The edit owns the new validator; a previous one is left to the caller.
    edit->setValidator(new FilterValidator(*this, edit->text(), edit));
}
