/*
 * Holds the single definition of removable white space behind trimming and blank tests, and the
 * single walk over a book's catalogue from which both ref maps are filled. Because both directions
 * share that walk, they agree on which item a ref names.
 */
#include "services/book_io/book_io_text.h"

#include "utils/id_util.h"

#include "entity/book/book_entity.h"


namespace BookIoText {

namespace {

// Tests one UTF-16 unit, which is enough because all the listed characters fit in one. U+200B lies
// just past the listed range and counts as text.
bool isTrimmed(char16_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000 || c == 0xFEFF;
}

// Refs come from zero-based positions: the first loose chapter is "c0" and the second chapter of
// the first volume "v0c1". Reordering a list therefore changes what a ref means.
template <typename Visit> void eachRef(const BookEntity& book, bool withOutlines, const Visit& visit) {
    if (withOutlines) {
        for (qsizetype i = 0; i < book.outlineList.size(); ++i) {
            visit(book.outlineList[i].id.value(), outlineRef(i));
        }
    }
    for (qsizetype i = 0; i < book.chapterList.size(); ++i) {
        visit(book.chapterList[i].id.value(), looseChapterRef(i));
    }
    for (qsizetype v = 0; v < book.volumeList.size(); ++v) {
        const auto& chapters = book.volumeList[v].chapterList;
        for (qsizetype i = 0; i < chapters.size(); ++i) {
            visit(chapters[i].id.value(), volumeChapterRef(v, i));
        }
    }
}

} // namespace

bool isSpace(QChar c) {
    return isTrimmed(c.unicode());
}

QString trim(const QString& text) {
    qsizetype start = 0;
    qsizetype end = text.size();
    while (start < end && isTrimmed(text[start].unicode())) {
        ++start;
    }
    // Stopping at start keeps an all-blank text from running backwards past it; the result is then
    // empty. For two spaces, "a" and a space, start is 2 and end 3.
    while (end > start && isTrimmed(text[end - 1].unicode())) {
        --end;
    }
    return start == 0 && end == text.size() ? text : text.mid(start, end - start);
}

// An empty text counts as blank.
bool isBlank(const QString& text) {
    for (QChar c : text) {
        if (!isTrimmed(c.unicode())) {
            return false;
        }
    }
    return true;
}

QString newId() {
    return IDUtil::getId();
}

QString looseChapterRef(qsizetype index) {
    return QStringLiteral("c") + QString::number(index);
}

QString volumeChapterRef(qsizetype volume, qsizetype index) {
    return QStringLiteral("v") + QString::number(volume) + QStringLiteral("c") + QString::number(index);
}

QString outlineRef(qsizetype index) {
    return QStringLiteral("o") + QString::number(index);
}

QHash<QString, QString> refsById(const BookEntity& book, bool withOutlines) {
    QHash<QString, QString> out;
    eachRef(book, withOutlines, [&out](const QString& id, const QString& ref) { out.insert(id, ref); });
    return out;
}

QHash<QString, QString> idsByRef(const BookEntity& book, bool withOutlines) {
    QHash<QString, QString> out;
    eachRef(book, withOutlines, [&out](const QString& id, const QString& ref) { out.insert(ref, id); });
    return out;
}

} // namespace BookIoText
