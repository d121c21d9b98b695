#include "utils/string_util.h"

#include "extension/text_ext.h"

#include <stdexcept>
#include <string>

qsizetype StringUtil::getRuneLength(const QString& text) { return TextExt::codePointLength(text); }

std::pair<QString, QString> StringUtil::splitStringAtRuneLength(const QString& text, qsizetype n) {
    if (n < 1) {
        return {QString(), text};
    }
    const qsizetype size = text.size();
    qsizetype i = 0;
    for (qsizetype runes = 0; runes < n && i < size; ++runes) {
        const bool pair = text.at(i).isHighSurrogate() && i + 1 < size && text.at(i + 1).isLowSurrogate();
        i += pair ? 2 : 1;
    }
    if (i >= size) {
        return {text, QString()};
    }
    return {text.left(i), text.mid(i)};
}

QString StringUtil::limitStringLength(const QString& text, qsizetype n) { return splitStringAtRuneLength(text, n).first; }

qsizetype StringUtil::countContentUnits(const char16_t* data, qsizetype length) {
    // Branch-free so the compiler can vectorise it: whole chapters are counted on every edit.
    qsizetype skipped = 0;
    for (qsizetype i = 0; i < length; ++i) {
        const char16_t c = data[i];
        skipped += (c == u'\n') | (c == u'\r') | (c == u' ') | (c == u'\u3000');
    }
    return length - skipped;
}

qsizetype StringUtil::getTextContentCount(const QString& text) {
    return countContentUnits(reinterpret_cast<const char16_t*>(text.utf16()), text.size());
}

qsizetype StringUtil::getTextContentCountInRange(const QString& text, qsizetype start, qsizetype end) {
    if (start < 0 || start > end || end > text.size()) {
        throw std::out_of_range("字数统计范围无效：" + std::to_string(start) + ".." + std::to_string(end) + "，文本长度 " +
                                std::to_string(text.size()));
    }
    return countContentUnits(reinterpret_cast<const char16_t*>(text.utf16()) + start, end - start);
}

QString StringUtil::concealMobile(const QString& text) {
    if (text.size() < 11) {
        return text;
    }
    return text.left(3) + QStringLiteral("*****") + text.mid(8);
}
