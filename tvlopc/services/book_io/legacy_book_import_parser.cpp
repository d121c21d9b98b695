/*
 * Turns the text of a sectioned book backup into a book with its details, outline, loose chapters
 * and volumes. The text is walked twice, line by line: a first pass counts the header rows and
 * refuses a text with too many, and a second builds the entities. In both, a marker line selects
 * the section, which decides how the following lines are read. Within the outline and chapter
 * sections, a line that parses as a header opens a new entry and other lines become the body of
 * the entry opened last. Bodies gather a newline after each line, so a final step strips the
 * trailing ones.
 */
#include "services/book_io/legacy_book_import_parser.h"

#include "model/book_format_exception.h"
#include "services/book_io/book_io_text.h"

#include <QStringTokenizer>

namespace {

const QString infoSection = QStringLiteral("###书籍信息###");
const QString outlineSection = QStringLiteral("###大纲内容###");
const QString chapterSection = QStringLiteral("###章节内容###");
const QString namePrefix = QStringLiteral("书名：");
const QString authorPrefix = QStringLiteral("作者：");
const QString synopsisPrefix = QStringLiteral("简介：");
const QString quickInputPrefix = QStringLiteral("快捷输入：");
const QString outlineMark = QStringLiteral("#O#");
const QString chapterMark = QStringLiteral("#C#");
const QString volumeMark = QStringLiteral("#V#");
const QString volumeSeparator = QStringLiteral("#C# | #V#");

enum class Section { none, info, outline, chapters };

// The book's id must be set before this is called, since the chapter takes it as its bookId.
ChapterEntity newChapter(const BookEntity& book, const QString& title, qint64 type, qint64 sort) {
    ChapterEntity chapter;
    chapter.id = BookIoText::newId();
    chapter.bookId = book.id.value();
    chapter.title = title;
    chapter.type = type;
    chapter.sort = sort;
    return chapter;
}

// "#O#" + title + "#O#" + kind, the title at least one character, the kind an integer.
std::optional<std::pair<QString, qint64>> outlineHeader(const QString& line) {
    if (!line.startsWith(outlineMark)) {
        return std::nullopt;
    }
    // Searching for the last mark lets the title itself contain one. For "#O#a#O#2" the mark is
    // found at 4, giving the title "a" and the kind 2. A position of 3 or less means an empty
    // title or no separate closing mark.
    const qsizetype last = line.lastIndexOf(outlineMark);
    if (last <= 3) {
        return std::nullopt;
    }
    bool ok = false;
    const qint64 kind = line.mid(last + outlineMark.size()).toLongLong(&ok);
    if (!ok) {
        return std::nullopt;
    }
    return std::pair{line.mid(3, last - 3), kind};
}

// The lines of the text, as views (a backup may hold millions).
template <typename Visit> void forEachLine(const QString& text, const Visit& visit) {
    // Splits at '\n' only, so a '\r' left at a line's end would keep a section marker from
    // comparing equal. Empty lines are visited too, which preserves blank lines inside bodies.
    for (const QStringView line : QStringTokenizer(text, u'\n')) {
        visit(line);
    }
}

// A marker counts only when it is the whole line; other lines leave the section as it was.
Section sectionOf(QStringView line, Section current) {
    if (line == infoSection) {
        return Section::info;
    }
    if (line == outlineSection) {
        return Section::outline;
    }
    if (line == chapterSection) {
        return Section::chapters;
    }
    return current;
}

void appendLine(QString& content, QStringView line) {
    content += line;
    content += u'\n';
}

void removeTrailing(QString& content) {
    qsizetype end = content.size();
    while (end > 0 && content[end - 1] == u'\n') {
        --end;
    }
    content.truncate(end);
}

} // namespace

BookImportData LegacyBookImportParser::parse(const QString& text) {
    BookImportData data;
    data.format = BookImportFormat::legacyDedicatedText;
    data.book = _parseLegacyText(text);
    return data;
}

std::optional<LegacyBookImportParser::_ChapterHeader>
LegacyBookImportParser::_parseChapterHeader(const QString& line) {
    if (!line.startsWith(chapterMark)) {
        return std::nullopt;
    }
    // The volume form is tried first. In "#C#T#C# | #V#A#V#" the separator is at 4, so the title
    // is the one character from 3, and the volume runs from 13 to 14, which is "A".
    if (line.endsWith(volumeMark)) {
        const qsizetype at = line.lastIndexOf(volumeSeparator);
        if (at > 3) {
            const QString title = line.mid(3, at - 3);
            const qsizetype volumeStart = at + volumeSeparator.size();
            const qsizetype volumeEnd = line.size() - volumeMark.size();
            // When the line ends with the separator itself, its "#V#" also serves as the closing
            // mark and the end falls before the start; the volume is then empty and the line is no
            // header.
            const QString volume =
                volumeEnd > volumeStart ? line.mid(volumeStart, volumeEnd - volumeStart) : QString();
            if (!title.isEmpty() && !volume.isEmpty()) {
                return _ChapterHeader{title, volume};
            }
        }
    }
    // The two marks take 6 characters, so a longer line guarantees a title of at least one:
    // "#C#T#C#" has 7 and gives "T".
    if (line.endsWith(chapterMark) && line.size() > 6) {
        return _ChapterHeader{line.mid(3, line.size() - 6), std::nullopt};
    }
    return std::nullopt;
}

// Counts outline entries and chapters together. It recognises headers through the same functions
// as _parseLegacyText, so the limit applies to the entries that would really be built; keep the
// two in step.
qsizetype LegacyBookImportParser::_countChapterRows(const QString& text) {
    Section section = Section::none;
    qsizetype rows = 0;
    forEachLine(text, [&](QStringView line) {
        const Section next = sectionOf(line, section);
        if (next != section) {
            section = next;
            return;
        }
        if (section == Section::outline || section == Section::chapters) {
            const QString lineText = line.toString();
            rows += (section == Section::outline ? outlineHeader(lineText).has_value()
                                                 : _parseChapterHeader(lineText).has_value())
                        ? 1
                        : 0;
        }
    });
    return rows;
}

BookEntity LegacyBookImportParser::_parseLegacyText(const QString& text) {
    // Counted first: a backup of millions of empty chapters is refused without building them.
    if (_countChapterRows(text) > maxImportChapters) {
        throw BookTooLargeException(tooManyChaptersMessage());
    }
    BookEntity book;
    book.id = BookIoText::newId();
    book.name = QStringLiteral("未命名");
    Section section = Section::none;
    bool synopsisContinues = false;
    qint64 outlineSort = 0;
    qint64 looseSort = 0;
    qint64 volumeSort = 0;
    QString currentVolume;
    forEachLine(text, [&](QStringView line) {
        const QString lineText = line.toString();
        if (lineText == infoSection) {
            section = Section::info;
            synopsisContinues = false;
            return;
        }
        if (lineText == outlineSection) {
            section = Section::outline;
            synopsisContinues = false;
            return;
        }
        // The synopsis flag needs no reset here: it is read only in the info section, and entering
        // that section clears it.
        if (lineText == chapterSection) {
            section = Section::chapters;
            return;
        }
        switch (section) {
        case Section::none:
            break;
        case Section::info:
            if (lineText.startsWith(namePrefix)) {
                book.name = BookIoText::trim(lineText.mid(namePrefix.size()));
                synopsisContinues = false;
            } else if (lineText.startsWith(authorPrefix)) {
                book.author = BookIoText::trim(lineText.mid(authorPrefix.size()));
                synopsisContinues = false;
            } else if (lineText.startsWith(quickInputPrefix)) {
                book.quickInput = BookIoText::trim(lineText.mid(quickInputPrefix.size()));
                synopsisContinues = false;
            } else if (lineText.startsWith(synopsisPrefix)) {
                book.tag = lineText.mid(synopsisPrefix.size());
                synopsisContinues = true;
            } else if (synopsisContinues) {
                // The newline goes before each continued line, so the synopsis gains none at its
                // end. The prefixes are tested earlier, so a line starting with one is read as
                // that field instead of as more synopsis.
                book.tag += u'\n';
                book.tag += lineText;
            }
            break;
        case Section::outline:
            if (const auto header = outlineHeader(lineText)) {
                book.outlineList.append(newChapter(book, header->first, header->second, ++outlineSort));
            } else if (!book.outlineList.isEmpty()) {
                // Lines ahead of the first outline header have no entry to join and are dropped.
                appendLine(book.outlineList.last().content, lineText);
            }
            break;
        case Section::chapters: {
            const std::optional<_ChapterHeader> header = _parseChapterHeader(lineText);
            if (header && !header->volumeTitle) {
                book.chapterList.append(newChapter(book, header->title, 0, ++looseSort));
                // An empty currentVolume sends the following body lines to the loose chapter just
                // added. It works as a flag because _parseChapterHeader never returns an empty
                // volume title.
                currentVolume.clear();
            } else if (header) {
                currentVolume = *header->volumeTitle;
                // Only the last volume is compared. Chapters of A, B, then A again give three
                // volumes, while a loose chapter between two chapters of A leaves them in one.
                if (book.volumeList.isEmpty() || book.volumeList.last().title.value() != currentVolume) {
                    VolumeEntity volume;
                    volume.id = BookIoText::newId();
                    volume.bookId = book.id.value();
                    volume.title = currentVolume;
                    volume.sort = ++volumeSort;
                    book.volumeList.append(std::move(volume));
                }
                // Taken after the append above, which could otherwise move the list's elements and
                // leave the reference dangling.
                VolumeEntity& volume = book.volumeList.last();
                // Numbering starts at 1 in each volume, apart from the loose chapters' own count.
                const qint64 sort = volume.chapterList.isEmpty() ? 1 : volume.chapterList.last().sort + 1;
                ChapterEntity chapter = newChapter(book, header->title, 0, sort);
                chapter.volumeId = volume.id.value();
                volume.chapterList.append(std::move(chapter));
            } else if (!currentVolume.isEmpty()) {
                if (!book.volumeList.isEmpty() && !book.volumeList.last().chapterList.isEmpty()) {
                    appendLine(book.volumeList.last().chapterList.last().content, lineText);
                }
            } else if (!book.chapterList.isEmpty()) {
                appendLine(book.chapterList.last().content, lineText);
            }
            break;
        }
        }
    });
    _removeTrailingNewLines(book);
    return book;
}

// Run once all lines are read, because a body may still grow until then. It also removes blank
// lines that ended a body: "a\n\n\n" becomes "a".
void LegacyBookImportParser::_removeTrailingNewLines(BookEntity& book) {
    for (ChapterEntity& item : book.outlineList) {
        removeTrailing(item.content);
    }
    for (ChapterEntity& chapter : book.chapterList) {
        removeTrailing(chapter.content);
    }
    for (VolumeEntity& volume : book.volumeList) {
        for (ChapterEntity& chapter : volume.chapterList) {
            removeTrailing(chapter.content);
        }
    }
}
