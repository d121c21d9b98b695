/*
 * Turns a book into plain text and reads any text back into a book of chapters and volumes.
 * Writing runs through the outline, the volumes and the loose chapters in order. Reading makes two
 * passes over the same body: after line ends are unified and the header is cut off, the first pass
 * gives each line a class and gathers counts. The plan then decides from those counts which
 * classes are headings, and refuses a text with too many chapters. The second pass walks the lines
 * in step with the recorded classes and builds the chapters, so both passes must split the body
 * alike.
 */
#include "services/book_io/common_book_text_codec.h"

#include "entity/book/book_entity.h"
#include "services/book_io/book_io_progress.h"
#include "model/book_format_exception.h"
#include "services/book_io/book_import_data.h"
#include "services/book_io/book_io_text.h"

#include <QRegularExpression>
#include <vector>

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
// The hyphen stands last in the class so that it is a literal and not a range.
#define TVLO_SEP u"[：:—－-]"
// After a heading's number there must be the end of the line, white space or a separator: "chapter
// 3: x" passes, "chapter 3rd" does not.
#define TVLO_TAIL u"(?:(?:" TVLO_WS u"+|" TVLO_SEP u")" TVLO_ANY u"*)?\\z"

// Callers keep the result in a function static, so a pattern is compiled once, on first use;
// optimize() does that work here instead of at the first match.
QRegularExpression pattern(const char16_t* source) {
    QRegularExpression re(QString::fromUtf16(source));
    re.optimize();
    return re;
}

// Nothing may follow the closing bracket, so 《甲》 is a title and 《甲》乙 is ordinary text. At least
// one character is needed inside.
const QRegularExpression& bookTitlePattern() {
    static const QRegularExpression re = pattern(u"^《(" TVLO_ANY u"+?)》\\z");
    return re;
}
const QRegularExpression& namedBookTitlePattern() {
    static const QRegularExpression re =
        pattern(u"^(?:书" TVLO_WS u"*名|作品名)" TVLO_WS u"*[：:]" TVLO_WS u"*(" TVLO_ANY u"+)\\z");
    return re;
}
// The name may be empty, because encode writes the bare "作者：" for a book without an author and
// that line must still count as header, not as body.
const QRegularExpression& authorPattern() {
    static const QRegularExpression re =
        pattern(u"^(?:作" TVLO_WS u"*者|著者)" TVLO_WS u"*[：:]" TVLO_WS u"*(" TVLO_ANY u"*)\\z");
    return re;
}
const QRegularExpression& markdownTitlePattern() {
    static const QRegularExpression re = pattern(u"^#{1,6}" TVLO_WS u"+(" TVLO_ANY u"+)\\z");
    return re;
}
// "第3章" and "第3章 风起" match here; "第3章风起" has no separator and falls to the weaker pattern below.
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
// The rest must be 1 to 40 characters without white space or the listed punctuation. That keeps
// out prose such as "第一章讲完了，他走了", which merely begins like a title.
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
    // Deliberately broad: "1、x", "(1) x" and "二．x" match, but so does a line starting with a
    // decimal, as "1.5 x" reads as "1." and text. A match is therefore just a candidate, and
    // numberedPlausible judges the whole series.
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
// Chinese numerals do not match, so such titles carry no number for the rise and fall test. Six
// digits at most keep the value far inside qint64.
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

// Works on a copy; characters outside A to Z stay as they are, so positions and length do not
// change.
QString asciiLower(const QString& text) {
    QString out = text;
    for (QChar& c : out) {
        if (c.unicode() >= u'A' && c.unicode() <= u'Z') {
            c = QChar(c.unicode() + 32);
        }
    }
    return out;
}

// The lines of a text with LF line ends, as views; one more than it has LFs, as split gives.
class LineCursor {
public:
    // Holds a view, and the lines it gives are views too: the string behind the text must outlive
    // both.
    explicit LineCursor(QStringView text) : _text(text) {}

    bool next(QStringView& line) {
        // The test is > and not >=, so that a final LF still yields its empty last line: "a\n"
        // gives "a" and then "", and an empty text gives one empty line.
        if (_at > _text.size()) {
            return false;
        }
        qsizetype end = _text.indexOf(u'\n', _at);
        if (end < 0) {
            end = _text.size();
        }
        line = _text.sliced(_at, end - _at);
        // Steps over the LF. After the last line this is size + 1, one past the valid offsets,
        // which is what ends the iteration.
        _at = end + 1;
        return true;
    }
    // Where the next line starts.
    qsizetype offset() const { return _at; }

private:
    QStringView _text;
    qsizetype _at = 0;
};

// A chapter's text: its lines, each followed by LF, written as they come.
struct ChapterText {
    QString text;
    // A line of spaces sets this flag but not the next. This one decides whether text before the
    // first heading becomes a chapter; the other, whether a marked heading has text of its own.
    bool anyNonEmptyLine = false;
    bool anyNonBlankLine = false;

    void appendLine(QStringView line) {
        text += line;
        text += u'\n';
        anyNonEmptyLine = anyNonEmptyLine || !line.isEmpty();
        // The copy for isBlank is made only until the first non-blank line has been seen.
        anyNonBlankLine = anyNonBlankLine || (!line.isEmpty() && !BookIoText::isBlank(line.toString()));
    }
};

// A loose chapter, or one of the volume's when one is given.
void appendChapter(BookEntity& book, const QString& title, ChapterText&& lines, VolumeEntity* volume = nullptr) {
    ChapterEntity chapter;
    chapter.id = BookIoText::newId();
    chapter.bookId = book.id.value();
    chapter.title = title;
    // Trailing empty lines are dropped: the LFs at the end.
    QString content = std::move(lines.text);
    // Only LFs are cut, so a last line made of spaces stays, as do empty lines at the start.
    // Content of nothing but empty lines becomes an empty string.
    qsizetype end = content.size();
    while (end > 0 && content[end - 1] == u'\n') {
        --end;
    }
    content.truncate(end);
    chapter.content = std::move(content);
    chapter.type = 0;
    if (volume) {
        chapter.volumeId = volume->id.value();
        // Sort numbers start at 1 and run separately in each volume and among the loose chapters.
        // The size is read before the append.
        chapter.sort = volume->chapterList.size() + 1;
        volume->chapterList.append(std::move(chapter));
    } else {
        chapter.sort = book.chapterList.size() + 1;
        book.chapterList.append(std::move(chapter));
    }
    // The text was moved out but the flags were not; without this reset the next chapter would
    // inherit them.
    lines = ChapterText{};
}

// Gives an index and not a pointer, since a later append may move the list's elements.
qsizetype addVolume(BookEntity& book, const QString& title) {
    VolumeEntity volume;
    volume.id = BookIoText::newId();
    volume.bookId = book.id.value();
    volume.title = title;
    volume.sort = book.volumeList.size() + 1;
    book.volumeList.append(std::move(volume));
    return book.volumeList.size() - 1;
}

// A line of a typed contents list: a title, leader dots or a tab, a page number.
const QRegularExpression& contentsEntryPattern() {
    // The match is tied to the end of the line only. "第一章 起风……12" is an entry; "第一章 起风 12" is not,
    // because a plain space is no leader.
    static const QRegularExpression re(
        QStringLiteral(u"(?:\\t|[.．·•。]{2,}|[…⋯])[ \\t\\x{3000}]*(?:[0-9０-９]+|[ivxlcdmIVXLCDM]+)\\z"));
    return re;
}

} // namespace

// Builds the whole text in one string. Title positions are taken from its current length, so they
// are offsets in UTF-16 units into the returned text.
QString CommonBookTextCodec::encode(const BookEntity& book, BookExportScope scope, BookIoProgress* progress,
                                    int progressFrom, int progressTo, QList<qsizetype>* titleStarts,
                                    QList<BookTextVolumeSpan>* volumes) {
    QString out;
    const QChar lf(u'\n');
    // The total must count the same items the loops below write, scope for scope, or the progress
    // would not end at progressTo.
    qint64 total = scope == BookExportScope::body ? 0 : book.outlineList.size();
    if (scope != BookExportScope::outline) {
        total += book.chapterList.size();
        for (const VolumeEntity& volume : book.volumeList) {
            total += volume.chapterList.size();
        }
    }
    qint64 written = 0;
    auto wrote = [&] {
        if (progress) {
            progress->span(progressFrom, progressTo, ++written, total);
        }
    };
    out += QStringLiteral("《") + book.name.value() + QStringLiteral("》") + lf;
    // The empty line after the author is for the reader; _parseHeader skips blank lines when it
    // looks for the start of the body.
    out += QStringLiteral("作者：") + book.author + lf + lf;
    qsizetype titles = 0;
    // Must be called just before a title is appended, as it records the present end of the text.
    // The count runs even without titleStarts, because the volume spans need it.
    auto title = [&] {
        if (titleStarts) {
            titleStarts->append(out.size());
        }
        ++titles;
    };
    if (scope != BookExportScope::body) {
        for (const ChapterEntity& item : book.outlineList) {
            title();
            out += item.title.value() + lf + item.content + lf;
            wrote();
        }
    }
    if (scope != BookExportScope::outline) {
        for (const VolumeEntity& volume : book.volumeList) {
            // A span holds the index of its first title line, the number of chapters and the
            // volume's title. With 2 outline items and a first volume of 3 chapters it is {2, 3,
            // title}. A volume without chapters leaves no trace in the text.
            if (volumes && !volume.chapterList.isEmpty()) {
                volumes->append({titles, volume.chapterList.size(), volume.title.value()});
            }
            for (const ChapterEntity& chapter : volume.chapterList) {
                title();
                // decode splits this line at its last " | ", so a chapter title may itself contain
                // that sequence.
                out += chapter.title.value() + QStringLiteral(" | ") + volume.title.value() + lf +
                       chapter.content + lf;
                wrote();
            }
        }
        for (const ChapterEntity& chapter : book.chapterList) {
            title();
            out += chapter.title.value() + lf + chapter.content + lf;
            wrote();
        }
    }
    return out;
}

// Follows encode's scopes: true when at least one title line would be written. Volumes without
// chapters do not count.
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

QString CommonBookTextCodec::_unifyLineEnds(const QString& text) {
    if (!text.contains(u'\r')) {
        return text;
    }
    QString unified = text;
    // Pairs go first; replacing single CRs first would turn every CRLF into two line ends.
    unified.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    unified.replace(u'\r', u'\n');
    return unified;
}

CommonBookTextCodec::_Marker CommonBookTextCodec::_findExplicitHeadingMarker(QStringView line) {
    // The marker without its closing character, so that one search finds both the plain form and
    // the form with a level.
    static const QString lead = CommonBookText::headingMarker.chopped(1);
    const qsizetype at = line.indexOf(lead);
    if (at < 0) {
        return {};
    }
    const qsizetype after = at + lead.size();
    if (after < line.size() && line[after] == QChar(0xE001)) {
        return {at, lead.size() + 1, 1};
    }
    // Exactly one digit from 2 to 9 is taken, the range headingMarkerOf writes. The lead is 13
    // units long, so a level 3 marker gives length 16 and level 3, and a plain one gives length 14
    // and level 1.
    if (after + 2 < line.size() && line[after] == u'-' && line[after + 1] >= u'2' && line[after + 1] <= u'9' &&
        line[after + 2] == QChar(0xE001)) {
        return {at, lead.size() + 3, line[after + 1].unicode() - u'0'};
    }
    return {};
}

QString CommonBookTextCodec::_removeExplicitHeadingMarker(const QString& line) {
    const _Marker marker = _findExplicitHeadingMarker(line);
    // The search finds a marker anywhere in the line, but it counts only with nothing but blanks
    // before it. Those blanks are kept, and a marker after other text stays in the line.
    if (marker.at < 0 || !BookIoText::isBlank(line.left(marker.at))) {
        return line;
    }
    return line.left(marker.at) + line.mid(marker.at + marker.length);
}

CommonBookTextCodec::_BookHeader CommonBookTextCodec::_parseHeader(QStringView text) {
    // Only the first three non-blank lines matter: read no further.
    LineCursor cursor(text);
    qsizetype index = -1;
    // Leaves start at the offset of the line it found, because the offset is taken before each
    // step of the cursor. When the text runs out, start is its size, which makes the body empty.
    auto nextNonBlank = [&](QString& clean, qsizetype& start) {
        QStringView line;
        for (start = cursor.offset(); cursor.next(line); start = cursor.offset()) {
            ++index;
            clean = _removeExplicitHeadingMarker(line.toString());
            if (!BookIoText::isBlank(clean)) {
                return true;
            }
        }
        ++index; // past the last line: the line count
        start = text.size();
        return false;
    };
    _BookHeader header;
    QString line;
    qsizetype start = 0;
    if (!nextNonBlank(line, start)) {
        return header;
    }
    // The mark is taken out of this copy alone: when no header follows, the body still begins at
    // offset 0 with it.
    const qsizetype bom = line.indexOf(QChar(0xFEFF));
    if (bom >= 0) {
        line.remove(bom, 1);
    }
    line = BookIoText::trim(line);
    QRegularExpressionMatch match = bookTitlePattern().match(line);
    header.bracketedTitle = match.hasMatch();
    if (!match.hasMatch()) {
        match = namedBookTitlePattern().match(line);
    }
    if (!match.hasMatch()) {
        // Without a title line the body offset stays 0, so the first line remains part of the
        // body.
        return header;
    }
    const QString title = BookIoText::trim(match.captured(1));
    // A title of blanks, as in 《 》, is left unset, yet its line is still skipped as header; the
    // book then gets the default name.
    if (!title.isEmpty()) {
        header.title = title;
    }
    QString next;
    // When the second non-blank line is no author line, start already points at it and the body
    // begins there. Otherwise one more step moves start past the author; its result can be ignored
    // because start is set either way.
    if (nextNonBlank(next, start)) {
        const QRegularExpressionMatch author = authorPattern().match(BookIoText::trim(next));
        if (author.hasMatch()) {
            header.author = BookIoText::trim(author.captured(1));
            QString body;
            nextNonBlank(body, start);
        }
    }
    header.bodyStartLine = index;
    header.bodyStartOffset = start;
    return header;
}

bool CommonBookTextCodec::hasBookHeader(const QString& text) {
    if (text.isEmpty()) {
        return false;
    }
    return _parseHeader(_unifyLineEnds(text)).title.has_value();
}

std::optional<CommonBookTextCodec::_HeadingCandidate>
CommonBookTextCodec::_toHeadingCandidate(qsizetype index, const QString& rawLine, const QString& cleanLine) {
    // The order of the tests decides the class: the first pattern that fits wins, from a marker
    // down to a bare number. The score matters only for structural lines, where 4 or more means
    // strong.
    const QString title = BookIoText::trim(cleanLine);
    if (title.isEmpty()) {
        return std::nullopt;
    }
    if (const _Marker marker = _findExplicitHeadingMarker(rawLine);
        marker.at >= 0 && BookIoText::isBlank(rawLine.left(marker.at))) {
        // A marked line may be longer than the 120 allowed to a guessed one. Over 255 it is no
        // heading at all and is not tried against the patterns.
        if (title.size() > 255) {
            return std::nullopt;
        }
        return _HeadingCandidate{index, title, _HeadingKind::explicitHeading, 10, std::nullopt, marker.level};
    }
    if (title.size() > 120) {
        return std::nullopt;
    }
    const QRegularExpressionMatch markdown = markdownTitlePattern().match(title);
    if (markdown.hasMatch()) {
        // The title loses its # signs, and their number is not kept as a level, so Markdown
        // headings do not open volumes.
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

// Classifies each line and gathers figures without choosing yet, since the choice depends on the
// totals of the whole body.
CommonBookTextCodec::_HeadingPlan CommonBookTextCodec::_planHeadings(QStringView body) {
    _HeadingPlan plan;
    LineCursor cursor(body);
    QStringView raw;
    qsizetype nonBlank = 0;
    // Unmarked strong structural lines that read as a typed contents list: an entry with its
    // page number, or one of a run of such lines with no text between them.
    std::vector<qsizetype> listed;
    qsizetype previousStrong = -1; // the last non-blank line, when it was a strong structural one
    bool previousListed = false;
    for (qsizetype i = 0; cursor.next(raw); ++i) {
        const QString rawLine = raw.toString();
        const QString cleanLine = _removeExplicitHeadingMarker(rawLine);
        if (plan.firstNonEmptyLine < 0 && !cleanLine.isEmpty()) {
            plan.firstNonEmptyLine = i;
        }
        _HeadingPlan::Class c = _HeadingPlan::none;
        const std::optional<_HeadingCandidate> candidate = _toHeadingCandidate(i, rawLine, cleanLine);
        const bool strong = candidate && candidate->kind == _HeadingKind::structural && candidate->score >= 4;
        if (strong) {
            const bool entry = contentsEntryPattern().match(candidate->title).hasMatch();
            if (previousStrong >= 0 && !previousListed) {
                listed.push_back(previousStrong);
            }
            if (entry || previousStrong >= 0) {
                listed.push_back(i);
            }
            previousListed = entry || previousStrong >= 0;
            previousStrong = i;
        } else if (!BookIoText::isBlank(cleanLine)) {
            // Any other non-blank line ends the run; blank lines between entries do not.
            previousStrong = -1;
            previousListed = false;
        }
        if (candidate) {
            switch (candidate->kind) {
            case _HeadingKind::explicitHeading:
                c = _HeadingPlan::explicitHeading;
                break;
            case _HeadingKind::structural: {
                const qsizetype structuralSoFar =
                    plan.count[_HeadingPlan::strongStructural] + plan.count[_HeadingPlan::weakStructural];
                if (structuralSoFar == 0) {
                    // nonBlank is raised at the end of the loop, so this counts the lines above
                    // the candidate without the candidate itself.
                    plan.nonBlankBeforeStructural = nonBlank;
                }
                c = candidate->score >= 4 ? _HeadingPlan::strongStructural : _HeadingPlan::weakStructural;
                break;
            }
            case _HeadingKind::supplementary:
                c = _HeadingPlan::supplementary;
                break;
            case _HeadingKind::numbered:
                c = _HeadingPlan::numbered;
                if (plan.count[c] == 0) {
                    plan.nonBlankBeforeNumbered = nonBlank;
                }
                if (candidate->number) {
                    if (plan.lastNumber) {
                        // Each number is compared with the one before it; equal neighbours count
                        // as neither a rise nor a fall.
                        plan.rises += *candidate->number > *plan.lastNumber ? 1 : 0;
                        plan.falls += *candidate->number < *plan.lastNumber ? 1 : 0;
                    }
                    plan.lastNumber = candidate->number;
                    ++plan.numbers;
                }
                break;
            }
            if (plan.count[c]++ == 0) {
                plan.first[c] = i;
            }
        }
        // One byte goes in for every line, heading or not, because decode looks the class up by
        // line index.
        plan.lineClasses.append(char(c));
        if (!BookIoText::isBlank(cleanLine)) {
            ++nonBlank;
        }
    }
    // Beside headings the document marks, such lines copy its headings: no chapters.
    if (plan.count[_HeadingPlan::explicitHeading] > 0 && !listed.empty()) {
        for (const qsizetype i : listed) {
            plan.lineClasses[i] = char(_HeadingPlan::none);
            --plan.count[_HeadingPlan::strongStructural];
        }
        // The first strong line may have been among those removed. If none is left this is -1,
        // which is not read while the count is 0.
        plan.first[_HeadingPlan::strongStructural] = plan.lineClasses.indexOf(char(_HeadingPlan::strongStructural));
    }
    return plan;
}

bool CommonBookTextCodec::_HeadingPlan::numberedPlausible() const {
    const qsizetype n = count[numbered];
    if (n == 0) {
        return false;
    }
    if (n == 1) {
        // A lone numbered line is believed only near the top, with at most ten non-blank lines
        // above it.
        return nonBlankBeforeNumbered <= 10;
    }
    // With Chinese numerals there are too few values to compare, so the series is accepted.
    if (numbers < 2) {
        return true;
    }
    // One fall is allowed for a numbering that restarts: 1, 2, 3, 1, 2 has three rises and one
    // fall and passes. 1, 2, 1, 2, 1 has two falls and is taken for lists within the text.
    return rises >= 1 && falls <= 1;
}

bool CommonBookTextCodec::_HeadingPlan::structuralDominant() const {
    const qsizetype structural = count[strongStructural] + count[weakStructural];
    if (structural == 0) {
        return false;
    }
    if (count[strongStructural] > 0) {
        return true;
    }
    const qsizetype n = count[numbered];
    if (structural == 1) {
        // A single weak line wins only near the top and against fewer than two numbered lines.
        return n < 2 && nonBlankBeforeStructural <= 10;
    }
    // Several weak lines win when they outnumber the numbered ones or when those are implausible.
    // Otherwise the kind that appears first is the chapter level: with 3 weak and 5 plausible
    // numbered lines, the weak ones win only if the first of them stands higher.
    if (n < structural || !numberedPlausible()) {
        return true;
    }
    return first[numbered] >= first[weakStructural];
}

bool CommonBookTextCodec::_HeadingPlan::chooses(Class c) const {
    switch (c) {
    case none:
        return false;
    case supplementary:
        return true;
    case explicitHeading:
        return count[explicitHeading] > 0;
    case strongStructural:
        // Strong lines are headings beside marked ones too, less those _planHeadings removed as a
        // contents list.
        return count[explicitHeading] > 0 || structuralDominant();
    case weakStructural:
        // The weak ones count only where no strong one is found.
        return count[explicitHeading] == 0 && count[strongStructural] == 0 && structuralDominant();
    case numbered:
        return count[explicitHeading] == 0 && !structuralDominant() && numberedPlausible();
    }
    return false;
}

// The highest number of chapters decode can build. Marked headings that turn into volumes are
// counted as well, so the real number may be lower.
qsizetype CommonBookTextCodec::_HeadingPlan::chapterCount() const {
    qsizetype headings = 0;
    qsizetype firstHeading = -1;
    for (int c = 0; c < classCount; ++c) {
        if (count[c] > 0 && chooses(Class(c))) {
            headings += count[c];
            firstHeading = firstHeading < 0 ? first[c] : std::min(firstHeading, first[c]);
        }
    }
    if (headings == 0) {
        // Without headings the whole body, even an empty one, becomes a single chapter.
        return 1;
    }
    return headings + (firstNonEmptyLine >= 0 && firstNonEmptyLine < firstHeading ? 1 : 0);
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
            // Maps full-width digits to ASCII, U+FF11 to '1' for example, so "（１２）" gives 12.
            u -= 0xFEE0;
        }
        value = value * 10 + (u - u'0');
    }
    return value;
}

BookEntity CommonBookTextCodec::decode(const QString& text) {
    // Must stay alive and unchanged to the end of the function: the body and the cursor's lines
    // are views into it.
    const QString unified = _unifyLineEnds(text);
    const _BookHeader header = _parseHeader(unified);
    BookEntity book;
    book.id = BookIoText::newId();
    book.name = header.title.value_or(QStringLiteral("未命名"));
    book.author = header.author.value_or(QString());

    // Lines are views of the text, and chapters are built only after their number is known:
    // a text of nothing but headings must not cost a record per line before it is refused.
    const QStringView body = QStringView(unified).mid(header.bodyStartOffset);
    const _HeadingPlan plan = _planHeadings(body);
    if (plan.chapterCount() > maxImportChapters) {
        throw BookTooLargeException(tooManyChaptersMessage());
    }

    // A heading waiting for its text, and the volume it was found in.
    struct Current {
        QString title;
        int level = 0; // 0 when unmarked
        qsizetype volume = -1;
    };
    std::optional<Current> current;
    // The volume that marked headings opened, and its level; the volume of the last chapter
    // given by a "title | volume" line.
    qsizetype markedVolume = -1;
    int markedLevel = 0;
    qsizetype namedVolume = -1;
    // Only the text export's own header line makes "title | volume" lines volumes.
    const bool ownLayout = header.title.has_value() && header.bracketedTitle;
    ChapterText lines;
    auto finish = [&](Current&& done) {
        QString title = std::move(done.title);
        qsizetype volume = done.volume;
        // A chapter inside a marked volume is not split, so that volume wins over a " | " in the
        // title.
        const qsizetype bar = ownLayout && volume < 0 ? title.lastIndexOf(QStringLiteral(" | ")) : -1;
        // For "第一章 | 卷一" the bar is at 3, so the volume's title starts at 6. If either side is
        // empty after trimming, the title is kept whole.
        const QString volumeTitle = bar > 0 ? BookIoText::trim(title.mid(bar + 3)) : QString();
        const QString plain = bar > 0 ? BookIoText::trim(title.left(bar)) : QString();
        if (!volumeTitle.isEmpty() && !plain.isEmpty()) {
            // Only the volume of the chapter just before is compared. Chapters named 卷一, 卷二, 卷一
            // therefore give three volumes, which keeps the reading order.
            if (namedVolume < 0 || book.volumeList[namedVolume].title.value() != volumeTitle) {
                namedVolume = addVolume(book, volumeTitle);
            }
            volume = namedVolume;
            title = plain;
        } else if (volume < 0) {
            // A loose chapter ends the named volume; the same name after it opens a new one.
            namedVolume = -1;
        }
        // The pointer is taken after any addVolume call, since appending a volume may move the
        // elements.
        appendChapter(book, title, std::move(lines), volume >= 0 ? &book.volumeList[volume] : nullptr);
    };
    LineCursor cursor(body);
    QStringView raw;
    for (qsizetype i = 0; cursor.next(raw); ++i) {
        const QString cleanLine = _removeExplicitHeadingMarker(raw.toString());
        const auto c = _HeadingPlan::Class(plan.lineClasses.at(i));
        if (!plan.chooses(c)) {
            lines.appendLine(cleanLine);
            continue;
        }
        // The class came from this same function on the same line, and class none is not chosen,
        // so there is a candidate to dereference.
        const _HeadingCandidate heading = *_toHeadingCandidate(i, raw.toString(), cleanLine);
        // Say marked levels run 1, 2, 2, 1. The first level 2 line turns the heading above it into
        // a volume, and both level 2 chapters go there. Text between the two headings would make
        // the upper one an ordinary chapter.
        if (current && current->level > 0 && heading.level > current->level && !lines.anyNonBlankLine) {
            // A marked heading directly over lower ones: a volume holding them.
            markedVolume = addVolume(book, current->title);
            markedLevel = current->level;
            namedVolume = -1;
            lines = ChapterText{};
        } else if (current) {
            finish(std::move(*current));
        } else if (lines.anyNonEmptyLine) {
            // Reached only before the first heading, as current is set from then on. It uses the
            // same non-empty test as chapterCount, so the count and the result agree.
            appendChapter(book, QStringLiteral("序言"), std::move(lines));
        }
        lines = ChapterText{};
        // A marked heading as high as the volume's own, or higher, closes the volume. Unmarked
        // headings have level 0 and stay in it.
        if (heading.level > 0 && heading.level <= markedLevel) {
            markedVolume = -1;
            markedLevel = 0;
        }
        current = Current{heading.title, heading.level, markedVolume};
    }
    if (current) {
        // The last heading has no successor to finish it, so its text is stored here.
        finish(std::move(*current));
    } else {
        appendChapter(book, QStringLiteral("正文"), std::move(lines));
    }
    return book;
}
