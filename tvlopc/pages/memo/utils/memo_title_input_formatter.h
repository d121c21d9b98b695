#pragma once
// The input limit of a memo note's title: 40 user-perceived characters. A stored title that is
// already longer opens whole, refuses growth and accepts deletions until it is within the
// limit.
#include "extension/text_ext.h"
#include "widget/text_input_formatters.h"

class MemoTitleInputFormatter {
public:
    static constexpr int maxLength = 40;

    explicit MemoTitleInputFormatter(const QString& initialTitle = {})
        : _legacyOverLimit(TextExt::graphemeLength(initialTitle) > maxLength) {}

    TextInputFilters::LimitedEdit formatEditUpdate(const QString& oldText, const QString& newText, int newCursor) {
        if (_legacyOverLimit) {
            if (TextExt::graphemeLength(newText) > TextExt::graphemeLength(oldText)) {
                return {oldText, static_cast<int>(oldText.size())};
            }
            _legacyOverLimit = TextExt::graphemeLength(newText) > maxLength;
            return {newText, newCursor};
        }
        return TextInputFilters::limitEdit(oldText, newText, newCursor, maxLength, TextExt::LengthUnit::grapheme);
    }
    bool legacyOverLimit() const { return _legacyOverLimit; }

private:
    bool _legacyOverLimit;
};
