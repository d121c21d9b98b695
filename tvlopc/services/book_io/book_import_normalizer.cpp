/*
 * Brings imported text into one form before parsing, and parsed book data into storable form
 * before writing. prepareForWrite branches on the format: archives are only validated, while other
 * books pass through repairs of structure, book fields, chapter titles and, where present,
 * character data. Book repairs change the entities in place; character data is rebuilt as a new
 * object, so unusable entries drop out. Default titles have to be set before lengths are cut, and
 * groups settled before characters, characters before relations.
 */
#include "services/book_io/book_import_normalizer.h"

#include "generated/json/json_convert.h"
#include "services/book_io/book_archive_import_validator.h"
#include "services/book_io/book_io_text.h"
#include "utils/string_util.h"

#include <QRegularExpression>
#include <QSet>

namespace {

constexpr qint64 kNormalizerMaxSort = 2147483647;

// Zero is a valid sort; the upper bound is the largest signed 32-bit integer.
bool sortInRange(qint64 sort) {
    return sort >= 0 && sort <= kNormalizerMaxSort;
}

QString cutRunes(const QString& text, qsizetype n) {
    return StringUtil::limitStringLength(text, n);
}

// Trimming comes first so that leading blanks don't use up the length limit.
QString trimCut(const QString& text, qsizetype n) {
    return cutRunes(BookIoText::trim(text), n);
}

QString orDefaultText(const QString& text, const QString& fallback) {
    return text.isEmpty() ? fallback : text;
}

// A missing key and a JSON null both read as empty text, so callers need one emptiness test for
// either.
QString normalizerText(const Json& object, const char* key) {
    auto it = object.find(key);
    return it == object.end() || it->is_null() ? QString() : JsonConvert::textForm(*it);
}

// Sorts in range stay as they are, even when repeated. One out of range becomes the entry's
// position counted from 1: a third entry with sort -5 gets 3.
void normalizeChapters(QList<ChapterEntity>& chapters, const QString& untitled, bool isOutline) {
    for (qsizetype i = 0; i < chapters.size(); ++i) {
        ChapterEntity& chapter = chapters[i];
        if (BookIoText::isBlank(chapter.title.value())) {
            chapter.title = untitled;
        }
        // Chapters are forced to type 0 whatever they brought. Outline items keep types 1 to 6,
        // and any other value, such as 0 or 9, becomes 6.
        if (!isOutline) {
            chapter.type = 0;
        } else if (chapter.type < 1 || chapter.type > 6) {
            chapter.type = 6;
        }
        if (!sortInRange(chapter.sort)) {
            chapter.sort = i + 1;
        }
    }
}

} // namespace

BookImportPreparation BookImportNormalizer::prepareForWrite(BookImportData data) {
    if (data.format == BookImportFormat::archiveV1) {
        // Validation reads the data before it is moved into the result, and a throw here means
        // nothing is returned. No title is cut on this path, hence the count of 0.
        BookArchiveImportValidator::validate(data);
        return {std::move(data), 0};
    }
    _normalizeLooseBookStructure(data.book);
    _normalizeBookFields(data.book);
    const int cuts = _normalizeBookChapterTitles(data.book);
    if (data.characterData) {
        // The repairs above neither add nor remove outline items, so the list size is still the
        // right bound for the characters' outline indexes.
        data.characterData = _normalizeLooseCharacterData(*data.characterData, data.book.outlineList.size());
    }
    return {std::move(data), cuts};
}

bool BookImportNormalizer::normalizeChapterTitle(ChapterEntity& chapter) {
    auto [head, tail] = StringUtil::splitStringAtRuneLength(chapter.title.value(), 255);
    // A title of exactly 255 code points leaves no tail and the chapter untouched. With 300, the
    // last 45 go in front of the content, and the joining LF is left out when there was no
    // content.
    if (tail.isEmpty()) {
        return false;
    }
    chapter.title = head;
    chapter.content = chapter.content.isEmpty() ? tail : tail + u'\n' + chapter.content;
    return true;
}

void BookImportNormalizer::_normalizeLooseBookStructure(BookEntity& book) {
    normalizeChapters(book.outlineList, QStringLiteral("未命名大纲"), true);
    normalizeChapters(book.chapterList, QStringLiteral("未命名章节"), false);
    for (qsizetype i = 0; i < book.volumeList.size(); ++i) {
        VolumeEntity& volume = book.volumeList[i];
        // Only the default is set here; the length of volume titles is cut later in
        // _normalizeBookFields.
        if (BookIoText::isBlank(volume.title.value())) {
            volume.title = QStringLiteral("未命名分卷");
        }
        if (!sortInRange(volume.sort)) {
            volume.sort = i + 1;
        }
        normalizeChapters(volume.chapterList, QStringLiteral("未命名章节"), false);
    }
}

void BookImportNormalizer::_normalizeBookFields(BookEntity& book) {
    const QString name =
        BookIoText::isBlank(book.name.value()) ? QStringLiteral("未命名") : book.name.value();
    book.name = cutRunes(name, 40);
    book.author = cutRunes(book.author, 40);
    book.tag = cutRunes(book.tag, 600);
    book.quickInput = _normalizeQuickInput(book.quickInput);
    // A volume title simply loses what lies beyond the limit, unlike a chapter title, whose rest
    // is kept in the content.
    for (auto& volume : book.volumeList) {
        volume.title = cutRunes(volume.title.value(), 40);
    }
}

// Each phrase is trimmed and cut on its own and empty ones are dropped, so " a ;; b" becomes
// "a;b". Repeated phrases stay.
QString BookImportNormalizer::_normalizeQuickInput(const QString& quickInput) {
    QStringList phrases;
    for (const QString& piece : quickInput.split(u';')) {
        const QString phrase = trimCut(piece, 40);
        if (!phrase.isEmpty()) {
            phrases.append(phrase);
        }
    }
    return phrases.join(u';');
}

// Counts cut titles over outline items, loose chapters and chapters inside volumes; the sum is
// reported as truncatedTitleCount.
int BookImportNormalizer::_normalizeBookChapterTitles(BookEntity& book) {
    int cuts = 0;
    for (auto& outline : book.outlineList) {
        cuts += normalizeChapterTitle(outline) ? 1 : 0;
    }
    for (auto& chapter : book.chapterList) {
        cuts += normalizeChapterTitle(chapter) ? 1 : 0;
    }
    for (auto& volume : book.volumeList) {
        for (auto& chapter : volume.chapterList) {
            cuts += normalizeChapterTitle(chapter) ? 1 : 0;
        }
    }
    return cuts;
}

BookArchiveCharacterData
BookImportNormalizer::_normalizeLooseCharacterData(const BookArchiveCharacterData& data,
                                                   qsizetype outlineCount) {
    BookArchiveCharacterData out;
    QSet<QString> groupRefs;
    for (qsizetype i = 0; i < data.groups.size(); ++i) {
        BookArchiveCharacterGroupData group = data.groups[i];
        group.ref = BookIoText::trim(group.ref);
        // The first group with a given ref wins. Later ones with the same ref are dropped, as are
        // groups whose ref is empty after trimming.
        if (group.ref.isEmpty() || groupRefs.contains(group.ref)) {
            continue;
        }
        groupRefs.insert(group.ref);
        group.name = cutRunes(orDefaultText(BookIoText::trim(group.name), QStringLiteral("未命名分组")), 30);
        // The position is that in the source list, so dropped entries leave gaps: if the second of
        // three is dropped, the third still gets 3.
        if (!sortInRange(group.sort)) {
            group.sort = i + 1;
        }
        out.groups.append(std::move(group));
    }
    QSet<QString> characterRefs;
    for (qsizetype i = 0; i < data.characters.size(); ++i) {
        BookArchiveCharacterItemData character = data.characters[i];
        character.ref = BookIoText::trim(character.ref);
        if (character.ref.isEmpty() || characterRefs.contains(character.ref)) {
            continue;
        }
        characterRefs.insert(character.ref);
        // An unknown group costs the character only its group reference, not its place in the
        // import.
        if (!groupRefs.contains(character.groupRef)) {
            character.groupRef.clear();
        }
        character.name =
            cutRunes(orDefaultText(BookIoText::trim(character.name), QStringLiteral("未命名角色")), 100);
        character.summary = cutRunes(character.summary, 300);
        QStringList tags;
        for (const QString& tag : character.tags) {
            const QString kept = trimCut(tag, 20);
            // Tags are compared after trimming and cutting, so two long tags that agree in their
            // first 20 characters end up as one.
            if (!kept.isEmpty() && !tags.contains(kept)) {
                tags.append(kept);
            }
        }
        character.tags = tags;
        character.aliases = _normalizeAliases(character.aliases);
        character.attributes = _normalizeAttributes(character.attributes);
        // With three outline items, 0 to 2 are kept and everything else becomes -1.
        if (character.outlineIndex < 0 || character.outlineIndex >= outlineCount) {
            character.outlineIndex = -1;
        }
        character.highlightColor = cutRunes(character.highlightColor, 16);
        if (!sortInRange(character.sort)) {
            character.sort = i + 1;
        }
        out.characters.append(std::move(character));
    }
    for (BookArchiveCharacterRelationData relation : data.relations) {
        // Both ends must be characters kept above, and they must differ. This also removes
        // relations to characters that were dropped for an empty ref.
        if (!characterRefs.contains(relation.characterARef) ||
            !characterRefs.contains(relation.characterBRef) ||
            relation.characterARef == relation.characterBRef) {
            continue;
        }
        relation.aToBLabel = cutRunes(relation.aToBLabel, 100);
        relation.bToALabel = cutRunes(relation.bToALabel, 100);
        relation.description = cutRunes(relation.description, 2000);
        relation.color = cutRunes(relation.color, 16);
        out.relations.append(std::move(relation));
    }
    return out;
}

QList<Json> BookImportNormalizer::_normalizeAliases(const QList<Json>& aliases) {
    QList<Json> out;
    for (qsizetype i = 0; i < aliases.size(); ++i) {
        const Json& alias = aliases[i];
        const QString name = trimCut(normalizerText(alias, "name"), 100);
        if (name.isEmpty()) {
            continue;
        }
        // The fallback id uses the source index, so generated ids differ from each other even when
        // entries are skipped: an alias at index 2 without an id gets import-alias-2.
        const QString id = orDefaultText(trimCut(normalizerText(alias, "id"), 64),
                                         QStringLiteral("import-alias-") + QString::number(i));
        auto match = alias.find("enableMatch");
        // Matching is off only for an explicit boolean false. A missing key, null or the string
        // "false" leaves it on.
        const bool enabled = !(match != alias.end() && match->is_boolean() && !match->get<bool>());
        // A fresh object is built so that just these three keys, with known types, reach the
        // result.
        Json entry = Json::object();
        entry["id"] = JsonUtil::s(id);
        entry["name"] = JsonUtil::s(name);
        entry["enableMatch"] = enabled;
        out.append(std::move(entry));
    }
    return out;
}

QList<Json> BookImportNormalizer::_normalizeAttributes(const QList<Json>& attributes) {
    QList<Json> out;
    for (qsizetype i = 0; i < attributes.size(); ++i) {
        const Json& attribute = attributes[i];
        const QString name = trimCut(normalizerText(attribute, "name"), 50);
        if (name.isEmpty()) {
            continue;
        }
        const QString id = orDefaultText(trimCut(normalizerText(attribute, "id"), 64),
                                         QStringLiteral("import-attribute-") + QString::number(i));
        // The default covers a missing key only; a value that is present is trimmed and cut
        // instead.
        const QString inputType = attribute.contains("inputType")
                                      ? trimCut(normalizerText(attribute, "inputType"), 20)
                                      : QStringLiteral("single");
        Json entry = Json::object();
        entry["id"] = JsonUtil::s(id);
        entry["name"] = JsonUtil::s(name);
        // The value is the user's text and is neither trimmed nor cut.
        entry["value"] = JsonUtil::s(normalizerText(attribute, "value"));
        entry["inputType"] = JsonUtil::s(inputType);
        // Any sort the attribute brought is replaced by its source index, counted from 0, which
        // keeps the list order.
        entry["sort"] = i;
        out.append(std::move(entry));
    }
    return out;
}

QString BookImportNormalizer::normalizeContent(const QString& text) {
    QString unified = text;
    // CRLF has to go first: replacing lone CR before it would turn every CRLF into two line ends.
    unified.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    unified.replace(u'\r', u'\n');
    // The mark is removed before the pattern runs, since the pattern accepts only blanks and LF
    // and would stop at it.
    if (unified.startsWith(QChar(0xFEFF))) {
        unified.remove(0, 1);
    }
    // Takes whole blank lines, then the indentation of the first line with text; two spaces, LF
    // and a tab before a marker give 4. It also matches nothing at all, with length 0.
    static const QRegularExpression leading(QStringLiteral("^(?:[ \t]*\n)*[ \t]*"));
    const qsizetype skipped = leading.match(unified).capturedLength(0);
    // A view into unified, so testing for markers copies nothing; unified must not change while it
    // is in use.
    const QStringView candidate = QStringView(unified).mid(skipped);
    if (candidate.startsWith(QStringLiteral("###TVLO-BOOK-ARCHIVE###")) ||
        candidate.startsWith(QStringLiteral("###书籍信息###"))) {
        // Shared rather than copied when nothing is cut: the import normalises one text
        // of up to 20 MiB three times.
        return skipped == 0 ? unified : candidate.toString();
    }
    return unified;
}
