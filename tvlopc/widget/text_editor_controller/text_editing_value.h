#pragma once

// The editing value of a text field: its text, selection and input-method composing range.
// Offsets are UTF-16 code units (QString indices), ranges end exclusive.
#include <QString>

#include <algorithm>

struct TextRange {
    int start = -1;
    int end = -1;

    static TextRange empty() { return {}; }
    static TextRange collapsed(int offset) { return {offset, offset}; }

    bool isValid() const { return start >= 0 && end >= 0; }
    bool isCollapsed() const { return start == end; }
    bool isNormalized() const { return start <= end; }
    bool isEmpty() const { return start == end; }
    int length() const { return end - start; }
    // Valid, non-empty and inside a text of the given length.
    bool isUsableIn(int textLength) const { return start >= 0 && start < end && end <= textLength; }
    bool contains(int t) const { return t >= start && t < end; }

    bool operator==(const TextRange&) const = default;
};

enum class TextAffinity { downstream, upstream };

struct TextSelection {
    int baseOffset = -1;
    int extentOffset = -1;
    TextAffinity affinity = TextAffinity::downstream;
    bool isDirectional = false;

    static TextSelection collapsed(int offset, TextAffinity affinity = TextAffinity::downstream) {
        return {offset, offset, affinity, false};
    }
    static TextSelection invalid() { return {}; }

    int start() const { return std::min(baseOffset, extentOffset); }
    int end() const { return std::max(baseOffset, extentOffset); }
    bool isValid() const { return baseOffset >= 0 && extentOffset >= 0; }
    bool isCollapsed() const { return baseOffset == extentOffset; }
    TextRange range() const { return {start(), end()}; }

    // A collapsed selection compares its affinity; a range compares its direction flag.
    bool operator==(const TextSelection& o) const {
        if (baseOffset != o.baseOffset || extentOffset != o.extentOffset) return false;
        if (isCollapsed()) return affinity == o.affinity;
        return isDirectional == o.isDirectional;
    }
};

struct TextEditingValue {
    QString text;
    TextSelection selection = TextSelection::collapsed(-1);
    TextRange composing;

    static TextEditingValue of(const QString& text, int caret) {
        return {text, TextSelection::collapsed(caret), {}};
    }

    // A composition is open while the composing range is valid and not empty.
    bool isComposing() const {
        return composing.start >= 0 && composing.end > composing.start && composing.end <= text.size();
    }
    TextEditingValue withoutComposing() const {
        TextEditingValue v = *this;
        v.composing = {};
        return v;
    }
    // The text the writer committed: the composing range left out (a copy only while composing).
    QString committedText() const {
        if (!isComposing()) return text;
        QString t = text;
        t.remove(composing.start, composing.length());
        return t;
    }
    // Whether other is committedText(), without building it.
    bool committedTextEquals(const QString& other) const {
        if (!isComposing()) return other == text;
        const qsizetype s = composing.start;
        const qsizetype e = composing.end;
        if (other.size() != text.size() - (e - s)) return false;
        const QStringView t(text);
        const QStringView o(other);
        return t.left(s) == o.left(s) && t.mid(e) == o.mid(s);
    }
    // An offset of the text as an offset of committedText(): inside the composition, its start.
    int committedOffset(int offset) const {
        if (!isComposing() || offset <= composing.start) return offset;
        return offset >= composing.end ? offset - composing.length() : composing.start;
    }

    bool operator==(const TextEditingValue& o) const {
        return selection == o.selection && composing == o.composing && text == o.text;
    }
};
