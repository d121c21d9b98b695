/*
 * Turns a loaded book into the text of an archive file. The three loaders run one after the other
 * and replace database ids by refs that have a meaning inside the file: list positions for groups,
 * characters and outline items, and the refs from BookIoText for chapters and mind map targets.
 * Their results and the book's own texts are joined in one record, which a worker turns into JSON,
 * reads back and encodes. Links that lead nowhere are cleared or dropped on the way, while a
 * damaged mind map ends the export with an exception.
 */
#include "services/book_io/book_archive_exporter.h"

#include "data/local/mapper/writer/tb_book_character.h"
#include "data/local/mapper/writer/tb_book_character_group.h"
#include "data/local/mapper/writer/tb_book_character_relation.h"
#include "data/local/mapper/writer/tb_book_foreshadow.h"
#include "data/local/mapper/writer/tb_book_mind_map.h"
#include "entity/book/book_entity.h"
#include "extension/text_ext.h"
#include "services/book_io/book_archive_codec.h"
#include "services/book_io/book_io_text.h"
#include "services/book_io/book_io_worker.h"
#include "utils/book_cover_util.h"
#include "utils/log_util.h"
#include "utils/mind_map/mind_map_document_util.h"

#include <qcoro/qcorofuture.h>

namespace {

// The chapter's id is left out on purpose of the format: links in the archive go by position or
// ref, and the importer gives each chapter a new id.
BookArchiveChapterData archiveChapter(const ChapterEntity& chapter) {
    return {chapter.title.value(), chapter.content, chapter.type, chapter.sort};
}

// Keeps the order of the list. Outline indexes and refs are derived from positions, so sorting or
// skipping entries here would make them point at other chapters.
QList<BookArchiveChapterData> archiveChapters(const QList<ChapterEntity>& chapters) {
    QList<BookArchiveChapterData> out;
    out.reserve(chapters.size());
    for (const auto& chapter : chapters) {
        out.append(archiveChapter(chapter));
    }
    return out;
}

// Returns an empty string for a sound mind map, and otherwise the name to show to the user. The
// conversion is the last condition, so it runs only when the cheaper checks have passed. An empty
// return therefore also means that converted holds a value, which the caller relies on when it
// dereferences it.
QString mindMapDamage(const BookMindMapEntity& mindMap, const QHash<QString, QString>& targets,
                      std::optional<QString>& converted) {
    const QString title = BookIoText::trim(mindMap.title);
    const bool damaged = title.isEmpty() || TextExt::codePointLength(mindMap.title) > 100 ||
                         mindMap.sort < 0 || mindMap.sort > 2147483647 ||
                         !MindMapDocumentUtil::isValidDocument(mindMap.documentJson) ||
                         !(converted = MindMapDocumentUtil::toArchiveJson(mindMap.documentJson, targets));
    if (!damaged) {
        return QString();
    }
    // A blank title is itself a kind of damage, so it needs a substitute here: returning the empty
    // title would read as "not damaged".
    return title.isEmpty() ? QStringLiteral("未命名脑图") : title;
}

} // namespace

// The book is taken by value so that it lives in the coroutine frame. The loaders receive it by
// reference and suspend while they query, and the caller's own object may be gone by then.
QCoro::Task<QString> BookArchiveExporter::encode(BookEntity book, BookIoProgressRef progress, int progressFrom) {
    BookArchiveCharacterData characters = co_await _loadCharacterData(book);
    BookArchiveForeshadowData foreshadows = co_await _loadForeshadowData(book);
    BookArchiveMindMapData mindMaps = co_await _loadMindMapData(book);
    // The record shares its texts with the book; the JSON map, which copies them, is built
    // on the worker so that a large book does not stall the window.
    BookArchiveData archive =
        _createArchiveData(book, std::move(characters), std::move(foreshadows), std::move(mindMaps));
    // Building the map, reading it back and compressing have no inner measure: each finished
    // stage moves the progress on. The marker is joined there too, since the copy of a large
    // container is itself a stall.
    auto future = runBookIoWorker([archive = std::move(archive), progress, progressFrom]() mutable {
        // Captures by reference, which holds because it is called only inside the worker's body,
        // where the captured progress and progressFrom live. The progress is optional, hence the
        // test before each report.
        auto reached = [&](int share) {
            if (progress) {
                progress->span(progressFrom, 100, share, 100);
            }
        };
        Json map = archive.toJson();
        // Drops the record as soon as the map has its own copies, so that the two are not both
        // held during compression. This assignment is also why the lambda is mutable.
        archive = BookArchiveData();
        reached(20);
        QString container = _encodeBookArchive(std::move(map));
        reached(90);
        QString text = BookArchiveCodec::marker + u'\n' + container;
        // The joined text is a full second copy of the container. The first one is released here
        // instead of being kept until the worker ends.
        container.clear();
        reached(100);
        return text;
    });
    BookIoWorkerOutcome<QString> encoded = co_await future;
    QString out = encoded.take();
    co_return out;
}

QString BookArchiveExporter::_encodeBookArchive(Json map) {
    // Encodes what a reader would get from the map, not the record as it was built. Data that the
    // reading rules refuse thus fails during the export, before there is a file that could not be
    // read again.
    const BookArchiveData archive = BookArchiveData::fromJson(std::move(map));
    return BookArchiveCodec::encode(archive);
}

BookArchiveData BookArchiveExporter::_createArchiveData(const BookEntity& book,
                                                        BookArchiveCharacterData characters,
                                                        BookArchiveForeshadowData foreshadows,
                                                        BookArchiveMindMapData mindMaps) {
    BookArchiveData archive;
    archive.coverPreset = BookCoverUtil::resolvePreset(book.coverPreset);
    archive.name = book.name.value();
    archive.author = book.author;
    archive.tag = book.tag;
    archive.quickInput = book.quickInput;
    archive.mindMapMarkerJson = book.mindMapMarkerJson;
    // The lists go in exactly the order in which the loaders saw them, because outlineIndex and
    // the refs were computed from the same book.
    archive.outlines = archiveChapters(book.outlineList);
    archive.chapters = archiveChapters(book.chapterList);
    for (const auto& volume : book.volumeList) {
        archive.volumes.append({volume.title.value(), volume.sort, archiveChapters(volume.chapterList)});
    }
    archive.characterData = std::move(characters);
    archive.foreshadowData = std::move(foreshadows);
    archive.mindMapData = std::move(mindMaps);
    return archive;
}

QCoro::Task<BookArchiveCharacterData> BookArchiveExporter::_loadCharacterData(const BookEntity& book) {
    const QString bookId = book.id.value();
    // Maps an outline item's id to its position, since the id means nothing in another database. A
    // character linked to the third outline item is written with outlineIndex 2.
    QHash<QString, qsizetype> outlineIndex;
    for (qsizetype i = 0; i < book.outlineList.size(); ++i) {
        outlineIndex.insert(book.outlineList[i].id.value(), i);
    }

    TBBookCharacterGroup groupMapper;
    BookCharacterGroupListFilter groupFilter;
    groupFilter.bookId = bookId;
    groupFilter.isExpunged = false;
    const QList<BookCharacterGroupEntity> groups = co_await groupMapper.findGroupList(groupFilter);
    TBBookCharacter characterMapper;
    BookCharacterListFilter characterFilter;
    characterFilter.bookId = bookId;
    characterFilter.isExpunged = false;
    characterFilter.isDeleted = false;
    const QList<BookCharacterEntity> characters = co_await characterMapper.findCharacterList(characterFilter);
    TBBookCharacterRelation relationMapper;
    BookCharacterRelationListFilter relationFilter;
    relationFilter.bookId = bookId;
    relationFilter.isExpunged = false;
    relationFilter.isDeleted = false;
    const QList<BookCharacterRelationEntity> relations =
        co_await relationMapper.findRelationList(relationFilter);

    BookArchiveCharacterData out;
    QHash<QString, QString> groupRefs;
    // Refs are made from the position in the query result: the first group is "g0", the second
    // "g1". They have to be unique within this archive only.
    for (qsizetype i = 0; i < groups.size(); ++i) {
        const QString ref = QStringLiteral("g") + QString::number(i);
        groupRefs.insert(groups[i].id.value(), ref);
        out.groups.append({ref, groups[i].name, groups[i].sort});
    }
    QHash<QString, QString> characterRefs;
    for (qsizetype i = 0; i < characters.size(); ++i) {
        const BookCharacterEntity& character = characters[i];
        BookArchiveCharacterItemData item;
        item.ref = QStringLiteral("c") + QString::number(i);
        characterRefs.insert(character.id.value(), item.ref);
        // An empty or unknown group id finds no entry and gives an empty ref, which the import
        // validator accepts as "no group".
        item.groupRef = groupRefs.value(character.groupId);
        item.name = character.name;
        item.aliases = character.aliases();
        item.summary = character.summary;
        item.tags = character.tags();
        item.attributes = character.attributes();
        // -1 stands for no outline item. It is also written when the id is set but the item is not
        // in the loaded list, so a stale link is cleared and the character is still exported.
        item.outlineIndex =
            character.outlineChapterId.isEmpty() ? -1 : outlineIndex.value(character.outlineChapterId, -1);
        item.highlightColor = character.highlightColor;
        item.sort = character.sort;
        out.characters.append(std::move(item));
    }
    for (const auto& relation : relations) {
        const QString a = characterRefs.value(relation.characterAId);
        const QString b = characterRefs.value(relation.characterBId);
        // A character that the query did not return has no ref, so a relation to it comes out with
        // an empty side. Such relations, and those of a character with itself, would be refused by
        // the import validator for the whole book, so they are logged and left out.
        if (a.isEmpty() || b.isEmpty() || a == b) {
            LogUtil::w(QStringLiteral("导出书籍时忽略了引用无效的角色关系: ") + relation.id.value());
            continue;
        }
        out.relations.append(
            {a, b, relation.aToBLabel, relation.bToALabel, relation.description, relation.color});
    }
    co_return out;
}

QCoro::Task<BookArchiveForeshadowData> BookArchiveExporter::_loadForeshadowData(const BookEntity& book) {
    const QHash<QString, QString> anchors = BookIoText::refsById(book, false);
    TBBookForeshadow mapper;
    BookForeshadowListFilter filter;
    filter.bookId = book.id.value();
    filter.isExpunged = false;
    filter.isDeleted = false;
    const QList<BookForeshadowEntity> foreshadows = co_await mapper.findForeshadowList(filter);

    BookArchiveForeshadowData out;
    for (const auto& foreshadow : foreshadows) {
        const QString plantRef = anchors.value(foreshadow.plantChapterId);
        const QString payoffRef = anchors.value(foreshadow.payoffChapterId);
        // A foreshadow counts as planted only if its chapter has a ref. When that chapter is
        // missing from the book, an item with status 2 and offset hint 120 is written with status
        // 0, hint -1 and completedAt 0, while its text stays as a snapshot. The validator demands
        // this: a non-zero status needs a plant chapter, and a hint without a chapter must be -1.
        const bool planted = !plantRef.isEmpty();
        BookArchiveForeshadowItemData item;
        item.title = foreshadow.title;
        item.note = foreshadow.note;
        item.status = planted ? foreshadow.status : 0;
        item.plantChapterRef = plantRef;
        item.plantText = foreshadow.plantText;
        item.plantOffsetHint = planted ? foreshadow.plantOffsetHint : -1;
        item.plantPrefix = foreshadow.plantPrefix;
        item.plantSuffix = foreshadow.plantSuffix;
        item.payoffChapterRef = payoffRef;
        item.payoffText = foreshadow.payoffText;
        // The payoff side is cleared on its own, without touching the status: a lost payoff
        // chapter resets just this hint.
        item.payoffOffsetHint = payoffRef.isEmpty() ? -1 : foreshadow.payoffOffsetHint;
        item.payoffPrefix = foreshadow.payoffPrefix;
        item.payoffSuffix = foreshadow.payoffSuffix;
        item.completedAt = planted ? foreshadow.completedAt : 0;
        out.items.append(std::move(item));
    }
    co_return out;
}

QCoro::Task<BookArchiveMindMapData> BookArchiveExporter::_loadMindMapData(const BookEntity& book) {
    const QHash<QString, QString> targets = BookIoText::refsById(book, true);
    TBBookMindMap mapper;
    BookMindMapListFilter filter;
    filter.bookId = book.id.value();
    filter.isExpunged = false;
    filter.isDeleted = false;
    QList<BookMindMapEntity> mindMaps = co_await mapper.findMindMapList(filter);

    // Documents can be large: the checks and conversions run off the UI thread.
    struct Converted {
        BookArchiveMindMapData data;
        QString damagedId;
        QString damagedName;
    };
    // The worker owns its input: the list is moved in and the targets are copied, so nothing
    // refers to this coroutine's locals while it is suspended.
    auto future = runBookIoWorker([mindMaps = std::move(mindMaps), targets]() {
        Converted out;
        for (const auto& mindMap : mindMaps) {
            std::optional<QString> converted;
            out.damagedName = mindMapDamage(mindMap, targets, converted);
            if (!out.damagedName.isEmpty()) {
                out.damagedId = mindMap.id.value();
                // The first damaged map ends the loop, as the export is going to fail anyway. The
                // maps converted before it are discarded with the result.
                break;
            }
            out.data.items.append({mindMap.title, *converted, mindMap.sort});
        }
        return out;
    });
    BookIoWorkerOutcome<Converted> outcome = co_await future;
    Converted converted = outcome.take();
    // Unlike a broken relation, a damaged mind map is not skipped, because the backup would then
    // lack content without the user knowing. The log gets the id and the message gets the title.
    if (!converted.damagedName.isEmpty()) {
        LogUtil::w(QStringLiteral("导出书籍时发现内容损坏的脑图: ") + converted.damagedId);
        throw BookArchiveExportException(QStringLiteral("脑图《") + converted.damagedName +
                                         QStringLiteral("》内容异常，为避免备份丢失数据，已停止导出"));
    }
    BookArchiveMindMapData out = std::move(converted.data);
    co_return out;
}
