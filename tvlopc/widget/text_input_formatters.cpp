#include "widget/text_input_formatters.h"

#include <QLineEdit>
#include <QRegularExpression>
#include <QTextBoundaryFinder>

QString TextInputFilters::cutToGraphemes(const QString& text, int maxLength) {
    if (maxLength < 0) return text;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    int count = 0;
    qsizetype pos = 0;
    while (count < maxLength) {
        const qsizetype next = finder.toNextBoundary();
        if (next < 0) return text;
        pos = next;
        ++count;
    }
    return text.left(pos);
}

QString TextInputFilters::apply(const QString& input) const {
    QString t = input;
    if (denySpaces) t.remove(QLatin1Char(' '));
    if (maxLength != -1) t = cutToGraphemes(t, maxLength);
    if (keyboardType == TextKeyboardType::number) {
        static const QRegularExpression nonDigit(QStringLiteral("[^0-9]"));
        t.remove(nonDigit);
    } else if (keyboardType == TextKeyboardType::decimal) {
        static const QRegularExpression leading(QStringLiteral("^[0-9]*\\.?[0-9]*"));
        t = leading.match(t).captured(0);
    }
    return t;
}

void TextInputFilters::install(QLineEdit* edit) const {
    const TextInputFilters filters = *this;
    if (keyboardType != TextKeyboardType::text) {
        edit->setInputMethodHints(keyboardType == TextKeyboardType::number ? Qt::ImhDigitsOnly
                                                                           : Qt::ImhFormattedNumbersOnly);
    }
    QObject::connect(edit, &QLineEdit::textEdited, edit, [edit, filters](const QString& text) {
        const QString filtered = filters.apply(text);
        if (filtered == text) return;
        // Keep the caret where it was relative to the end of the text.
        const int fromEnd = static_cast<int>(text.size()) - edit->cursorPosition();
        edit->setText(filtered);
        edit->setCursorPosition(std::max(0, static_cast<int>(filtered.size()) - fromEnd));
    });
}
