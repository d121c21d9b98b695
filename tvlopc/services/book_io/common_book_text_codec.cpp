#include "services/book_io/common_book_text_codec.h"

#include "entity/book/book_entity.h"
#include "services/book_io/book_io_text.h"

#include <QRegularExpression>

namespace {

// ECMAScript classes spelled out: QRegularExpression's \s, \S and . differ (U+3000, U+FEFF,
// the line terminators), and its $ also matches before a final LF.
#define TVLO_WS_CHARS                                                                                        \
    u"\\t\\n\\x{0B}\\f\\r "                                                                                  \
    u"\\x{A0}\\x{1680}\\x{2000}-\\x{200A}\\x{2028}\\x{2029}\\x{202F}\\x{205F}\\x{3000}\\x{FEFF}"
#define TVLO_WS u"[" TVLO_WS_CHARS u"]"
#define TVLO_NWS u"[^" TVLO_WS_CHARS u"]"
#define TVLO_ANY u"[^\\n\\r\\x{2028}\\x{2029}]"
#define TVLO_NUM u"[0-9０-９零〇○一二三四五六七八九十百千万两壹贰叁肆伍陆柒捌玖拾佰仟]"
#define TVLO_SEP u"[：:—－-]"
#define TVLO_TAIL u"(?:(?:" TVLO_WS u"+|" TVLO_SEP u")" TVLO_ANY u"*)?\\z"

QRegularExpression pattern(const char16_t* source) {
    QRegularExpression re(QString::fromUtf16(source));
    re.optimize();
    return re;
}

const QRegularExpression& bookTitlePattern() {
    static const QRegularExpression re = pattern(u"^《(" TVLO_ANY u"+?)》\\z");
    return re;
}
const QRegularExpression& namedBookTitlePattern() {
    static const QRegularExpression re =
        pattern(u"^(?:书" TVLO_WS u"*名|作品名)" TVLO_WS u"*[：:]" TVLO_WS u"*(" TVLO_ANY u"+)\\z");
    return re;
}
const QRegularExpression& authorPattern() {
    static const QRegularExpression re =
        pattern(u"^(?:作" TVLO_WS u"*者|著者)" TVLO_WS u"*[：:]" TVLO_WS u"*(" TVLO_ANY u"*)\\z");
    return re;
}
const QRegularExpression& markdownTitlePattern() {
    static const QRegularExpression re = pattern(u"^#{1,6}" TVLO_WS u"+(" TVLO_ANY u"+)\\z");
    return re;
}
const QRegularExpression& chapterUnitTitlePattern() {
    static const QRegularExpression re = pattern(
        u"^第" TVLO_NUM u"{1,16}[章回节卷部篇集话幕册](?:\\z|(?:" TVLO_WS u"+|" TVLO_SEP u")" TVLO_ANY u"+)");
    return re;
}
const QRegularExpression& prefixedChapterUnitPattern() {
    static const QRegularExpression re = pattern(u"^[卷章回节篇部话幕册]" TVLO_NUM u"{1,16}" TVLO_TAIL);
    return re;
}
// Matched against the line with its ASCII letters lower-cased: case-insensitive for ASCII
// only, as ECMAScript's /i is for these letters.
const QRegularExpression& englishChapterPattern() {
    static const QRegularExpression re =
        pattern(u"^(?:(?:chapter|part|volume|"
                u"book)" TVLO_WS u"+(?:[0-9]+|[ivxlcdm]+)|prologue|epilogue|preface|afterword)" TVLO_TAIL);
    return re;
}
const QRegularExpression& chapterUnitWithoutSeparatorPattern() {
    static const QRegularExpression re =
        pattern(u"^第" TVLO_NUM u"{1,16}[章回节卷部篇集话幕册][^" TVLO_WS_CHARS u"，。！？；,!?;]{1,40}\\z");
    return re;
}
const QRegularExpression& supplementaryTitlePattern() {
    static const QRegularExpression re = pattern(
        u"^(?:序章|序言|前言|楔子|引子|后记|尾声|终章|番外" TVLO_NUM u"*|附录" TVLO_NUM u"*)" TVLO_TAIL);
    return re;
}
const QRegularExpression& numberedTitlePattern() {
    static const QRegularExpression re =
        pattern(u"^" TVLO_WS u"*(?:(?:[（(]?[0-9０-９]{1,6}[）)]|[0-9０-９]{1,6}[、.．])|(?:[（(]["
                             u"零〇○一二三四五六七八"
                u"九十百千万两]+[）)]|[零〇○一二三四五六七八九十百千万两]+[、.．]))" TVLO_WS u"*(?:" TVLO_NWS
                    TVLO_ANY u"*)?\\z");
    return re;
}
const QRegularExpression& numberOnlyTitlePattern() {
    static const QRegularExpression re = pattern(u"^[0-9０-９]{1,6}\\z");
    return re;
}
const QRegularExpression& leadingArabicNumberPattern() {
    static const QRegularExpression re = pattern(u"^[（(]?([0-9０-９]{1,6})");
    return re;
}

#undef TVLO_WS_CHARS
#undef TVLO_WS
#undef TVLO_NWS
#undef TVLO_ANY
#undef TVLO_NUM
#undef TVLO_SEP
#undef TVLO_TAIL

bool matches(const QRegularExpression& re, const QString& text) {
    return re.match(text).hasMatch();
}

QString asciiLower(const QString& text) {
    QString out = text;
    for (QChar& c : out) {
        if (c.unicode() >= u'A' && c.unicode() <= u'Z') {
            c = QChar(c.unicode() + 32);
        }
    }
    return out;
}

QString trimStart(const QString& text) {
    const QString trimmed = BookIoText::trim(text + QStringLiteral("x"));
    return trimmed.left(trimmed.size() - 1);
}

void appendChapter(BookEntity& book, const QString& title, const QStringList& lines) {
    ChapterEntity chapter;
    chapter.id = BookIoText::newId();
    chapter.bookId = book.id.value();
    chapter.title = title;
    chapter.content = CommonBookTextCodec::_joinWithoutTrailingEmptyLines(lines);
    chapter.type = 0;
    chapter.sort = book.chapterList.size() + 1;
    book.chapterList.append(std::move(chapter));
}

} // namespace

QString CommonBookTextCodec::encode(const BookEntity& book, BookExportScope scope) {
    QString out;
    const QChar lf(u'\n');
    out += QStringLiteral("《") + book.name.value() + QStringLiteral("》") + lf;
    out += QStringLiteral("作者：") + book.author + lf + lf;
    if (scope != BookExportScope::body) {
        for (const ChapterEntity& item : book.outlineList) {
            out += item.title.value() + lf + item.content + lf;
        }
    }
    if (scope != BookExportScope::outline) {
        for (const VolumeEntity& volume : book.volumeList) {
            for (const ChapterEntity& chapter : volume.chapterList) {
                out += chapter.title.value() + QStringLiteral(" | ") + volume.title.value() + lf +
                       chapter.content + lf;
            }
        }
        for (const ChapterEntity& chapter : book.chapterList) {
            out += chapter.title.value() + lf + chapter.content + lf;
        }
    }
    return out;
}

bool CommonBookTextCodec::hasContent(const BookEntity& book, BookExportScope scope) {
    if (scope != BookExportScope::body && !book.outlineList.isEmpty()) {
        return true;
    }
    if (scope == BookExportScope::outline) {
        return false;
    }
    if (!book.chapterList.isEmpty()) {
        return true;
    }
    for (const VolumeEntity& volume : book.volumeList) {
        if (!volume.chapterList.isEmpty()) {
            return true;
        }
    }
    return false;
}

QStringList CommonBookTextCodec::_splitLines(const QString& text) {
    QString unified = text;
    unified.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    unified.replace(u'\r', u'\n');
    return unified.split(u'\n');
}

QString CommonBookTextCodec::_removeExplicitHeadingMarker(const QString& line) {
    const qsizetype at = line.indexOf(CommonBookText::headingMarker);
    if (at < 0 || !BookIoText::isBlank(line.left(at))) {
        return line;
    }
    return line.left(at) + line.mid(at + CommonBookText::headingMarker.size());
}

CommonBookTextCodec::_BookHeader CommonBookTextCodec::_parseHeader(const QStringList& lines) {
    _BookHeader header;
    auto nextNonEmpty = [&](qsizetype from) {
        for (qsizetype i = from; i < lines.size(); ++i) {
            if (!BookIoText::trim(lines[i]).isEmpty()) {
                return i;
            }
        }
        return lines.size();
    };
    const qsizetype first = nextNonEmpty(0);
    if (first >= lines.size()) {
        return header;
    }
    QString line = lines[first];
    const qsizetype bom = line.indexOf(QChar(0xFEFF));
    if (bom >= 0) {
        line.remove(bom, 1);
    }
    line = BookIoText::trim(line);
    QRegularExpressionMatch match = bookTitlePattern().match(line);
    if (!match.hasMatch()) {
        match = namedBookTitlePattern().match(line);
    }
    if (!match.hasMatch()) {
        return header;
    }
    const QString title = BookIoText::trim(match.captured(1));
    if (!title.isEmpty()) {
        header.title = title;
    }
    const qsizetype next = nextNonEmpty(first + 1);
    if (next < lines.size()) {
        const QRegularExpressionMatch author = authorPattern().match(BookIoText::trim(lines[next]));
        if (author.hasMatch()) {
            header.author = BookIoText::trim(author.captured(1));
            header.bodyStartLine = nextNonEmpty(next + 1);
            return header;
        }
    }
    header.bodyStartLine = next;
    return header;
}

bool CommonBookTextCodec::hasBookHeader(const QString& text) {
    if (text.isEmpty()) {
        return false;
    }
    QStringList lines = _splitLines(text);
    for (QString& line : lines) {
        line = _removeExplicitHeadingMarker(line);
    }
    return _parseHeader(lines).title.has_value();
}

std::optional<CommonBookTextCodec::_HeadingCandidate>
CommonBookTextCodec::_toHeadingCandidate(qsizetype index, const QString& rawLine, const QString& cleanLine) {
    const QString title = BookIoText::trim(cleanLine);
    if (title.isEmpty()) {
        return std::nullopt;
    }
    if (trimStart(rawLine).startsWith(CommonBookText::headingMarker)) {
        if (title.size() > 255) {
            return std::nullopt;
        }
        return _HeadingCandidate{index, title, _HeadingKind::explicitHeading, 10, std::nullopt};
    }
    if (title.size() > 120) {
        return std::nullopt;
    }
    const QRegularExpressionMatch markdown = markdownTitlePattern().match(title);
    if (markdown.hasMatch()) {
        return _HeadingCandidate{index, BookIoText::trim(markdown.captured(1)), _HeadingKind::structural, 5,
                                 std::nullopt};
    }
    if (matches(chapterUnitTitlePattern(), title) || matches(prefixedChapterUnitPattern(), title) ||
        matches(englishChapterPattern(), asciiLower(title))) {
        return _HeadingCandidate{index, title, _HeadingKind::structural, 5, std::nullopt};
    }
    if (matches(chapterUnitWithoutSeparatorPattern(), title)) {
        return _HeadingCandidate{index, title, _HeadingKind::structural, 2, std::nullopt};
    }
    if (matches(supplementaryTitlePattern(), title)) {
        return _HeadingCandidate{index, title, _HeadingKind::supplementary, 4, std::nullopt};
    }
    if (matches(numberedTitlePattern(), title) || matches(numberOnlyTitlePattern(), title)) {
        return _HeadingCandidate{index, title, _HeadingKind::numbered, 2, _parseLeadingArabicNumber(title)};
    }
    return std::nullopt;
}

QHash<qsizetype, QString> CommonBookTextCodec::_selectHeadings(const QStringList& rawLines,
                                                               const QStringList& cleanLines) {
    QList<_HeadingCandidate> explicitList, structural, supplementary, numbered;
    for (qsizetype i = 0; i < cleanLines.size(); ++i) {
        std::optional<_HeadingCandidate> candidate = _toHeadingCandidate(i, rawLines[i], cleanLines[i]);
        if (!candidate) {
            continue;
        }
        switch (candidate->kind) {
        case _HeadingKind::explicitHeading:
            explicitList.append(std::move(*candidate));
            break;
        case _HeadingKind::structural:
            structural.append(std::move(*candidate));
            break;
        case _HeadingKind::supplementary:
            supplementary.append(std::move(*candidate));
            break;
        case _HeadingKind::numbered:
            numbered.append(std::move(*candidate));
            break;
        }
    }
    auto strong = [](const QList<_HeadingCandidate>& list) {
        QList<_HeadingCandidate> out;
        for (const auto& c : list) {
            if (c.score >= 4) {
                out.append(c);
            }
        }
        return out;
    };
    QList<_HeadingCandidate> chosen;
    if (!explicitList.isEmpty()) {
        chosen = explicitList + strong(structural);
    } else if (_structuralCandidatesAreDominant(structural, numbered, cleanLines)) {
        const QList<_HeadingCandidate> strongOnes = strong(structural);
        chosen = strongOnes.isEmpty() ? structural : strongOnes;
    } else if (_numberedCandidatesArePlausible(numbered, cleanLines)) {
        chosen = numbered;
    }
    chosen += supplementary;
    QHash<qsizetype, QString> out;
    out.reserve(chosen.size());
    for (const auto& c : chosen) {
        out.insert(c.lineIndex, c.title);
    }
    return out;
}

bool CommonBookTextCodec::_structuralCandidatesAreDominant(const QList<_HeadingCandidate>& structural,
                                                           const QList<_HeadingCandidate>& numbered,
                                                           const QStringList& cleanLines) {
    if (structural.isEmpty()) {
        return false;
    }
    for (const auto& c : structural) {
        if (c.score >= 4) {
            return true;
        }
    }
    if (structural.size() == 1) {
        if (numbered.size() >= 2) {
            return false;
        }
        return _isNearDocumentStart(structural.first().lineIndex, cleanLines);
    }
    if (numbered.size() < structural.size()) {
        return true;
    }
    if (!_numberedCandidatesArePlausible(numbered, cleanLines)) {
        return true;
    }
    return numbered.first().lineIndex >= structural.first().lineIndex;
}

bool CommonBookTextCodec::_numberedCandidatesArePlausible(const QList<_HeadingCandidate>& numbered,
                                                          const QStringList& cleanLines) {
    if (numbered.isEmpty()) {
        return false;
    }
    if (numbered.size() == 1) {
        return _isNearDocumentStart(numbered.first().lineIndex, cleanLines);
    }
    QList<qint64> numbers;
    for (const auto& c : numbered) {
        if (c.number) {
            numbers.append(*c.number);
        }
    }
    if (numbers.size() < 2) {
        return true;
    }
    int rises = 0;
    int falls = 0;
    for (qsizetype i = 1; i < numbers.size(); ++i) {
        if (numbers[i] > numbers[i - 1]) {
            ++rises;
        } else if (numbers[i] < numbers[i - 1]) {
            ++falls;
        }
    }
    return rises >= 1 && falls <= 1;
}

bool CommonBookTextCodec::_isNearDocumentStart(qsizetype lineIndex, const QStringList& cleanLines) {
    int nonEmpty = 0;
    for (qsizetype i = 0; i < lineIndex && i < cleanLines.size(); ++i) {
        if (!BookIoText::trim(cleanLines[i]).isEmpty() && ++nonEmpty > 10) {
            return false;
        }
    }
    return true;
}

std::optional<qint64> CommonBookTextCodec::_parseLeadingArabicNumber(const QString& title) {
    const QRegularExpressionMatch match = leadingArabicNumberPattern().match(title);
    if (!match.hasMatch()) {
        return std::nullopt;
    }
    qint64 value = 0;
    for (const QChar c : match.capturedView(1)) {
        char16_t u = c.unicode();
        if (u >= 0xFF10 && u <= 0xFF19) {
            u -= 0xFEE0;
        }
        value = value * 10 + (u - u'0');
    }
    return value;
}

QString CommonBookTextCodec::_joinWithoutTrailingEmptyLines(const QStringList& lines) {
    qsizetype end = lines.size();
    while (end > 0 && lines[end - 1].isEmpty()) {
        --end;
    }
    qsizetype length = 0;
    for (qsizetype i = 0; i < end; ++i) {
        length += lines[i].size() + 1;
    }
    QString out;
    out.reserve(length);
    for (qsizetype i = 0; i < end; ++i) {
        if (i > 0) {
            out += u'\n';
        }
        out += lines[i];
    }
    return out;
}

BookEntity CommonBookTextCodec::decode(const QString& text) {
    const QStringList rawLines = _splitLines(text);
    QStringList cleanLines;
    cleanLines.reserve(rawLines.size());
    for (const QString& line : rawLines) {
        cleanLines.append(_removeExplicitHeadingMarker(line));
    }
    const _BookHeader header = _parseHeader(cleanLines);
    BookEntity book;
    book.id = BookIoText::newId();
    book.name = header.title.value_or(QStringLiteral("未命名"));
    book.author = header.author.value_or(QString());

    const QStringList rawBody = rawLines.mid(header.bodyStartLine);
    const QStringList body = cleanLines.mid(header.bodyStartLine);
    const QHash<qsizetype, QString> headings = _selectHeadings(rawBody, body);

    std::optional<QString> currentTitle;
    QStringList chapterLines;
    QStringList prefaceLines;
    for (qsizetype i = 0; i < body.size(); ++i) {
        const auto heading = headings.constFind(i);
        if (heading == headings.constEnd()) {
            (currentTitle ? chapterLines : prefaceLines).append(body[i]);
            continue;
        }
        if (currentTitle) {
            appendChapter(book, *currentTitle, chapterLines);
        } else {
            for (const QString& line : prefaceLines) {
                if (!line.isEmpty()) {
                    appendChapter(book, QStringLiteral("序言"), prefaceLines);
                    break;
                }
            }
        }
        chapterLines.clear();
        currentTitle = *heading;
    }
    if (!currentTitle) {
        appendChapter(book, QStringLiteral("正文"), body);
    } else {
        appendChapter(book, *currentTitle, chapterLines);
    }
    return book;
}
