#pragma once
// Texts the reference panel derives from stored bodies.
#include <QString>

// A chapter body without its trailing white space (leading indentation stays).
QString prepareEditorReferenceChapterPreviewText(const QString& content);
// A memo's one-paragraph excerpt: images as "[图片]", every white-space run (line breaks and
// U+3000 included) as one space, trimmed; "暂无正文" when nothing is left.
QString editorReferenceMemoExcerpt(const QString& plainText);
