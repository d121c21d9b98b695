/*
 * Trims a chapter body and flattens a memo, each in one pass over the characters with a shared
 * white-space test.
 */
#include "pages/book/utils/editor_reference_chapter_text_util.h"

namespace {
// The white space of ECMAScript's \s, which QChar::isSpace covers but for U+FEFF.
bool ercIsSpace(QChar c) {
    return c.isSpace() || c == QChar(0xFEFF);
}
} // namespace

QString prepareEditorReferenceChapterPreviewText(const QString& content) {
    qsizetype end = content.size();
    while (end > 0 && ercIsSpace(content[end - 1])) {
        --end;
    }
    return content.left(end);
}

QString editorReferenceMemoExcerpt(const QString& plainText) {
    QString out;
    out.reserve(plainText.size());
    bool pendingSpace = false;
    for (QChar c : plainText) {
        if (ercIsSpace(c)) {
            pendingSpace = true;
            continue;
        }
        // The space is written only before a later visible character, so runs at either end
        // vanish: " a \n b " becomes "a b".
        if (pendingSpace && !out.isEmpty()) {
            out += QLatin1Char(' ');
        }
        pendingSpace = false;
        // U+FFFC is the object replacement character, which Qt's plain text holds where an image
        // is embedded.
        if (c == QChar(0xFFFC)) {
            out += QStringLiteral("[图片]");
        } else {
            out += c;
        }
    }
    return out.isEmpty() ? QStringLiteral("暂无正文") : out;
}
