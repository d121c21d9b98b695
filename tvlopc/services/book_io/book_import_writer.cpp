/*
 * Stores an imported book in two stages. A worker thread first normalises the data, counts words
 * and turns mind map documents into their stored form; then a single transaction writes the rows.
 * The book row comes first, then outline items and chapters, then the optional characters,
 * foreshadows and mind maps. The later parts translate archive refs into the ids that the
 * catalogue entities already carry, so those ids must be set before the transaction starts. A ref
 * or document that cannot be accepted there ends the transaction's action with an exception.
 */
#include "services/book_io/book_import_writer.h"

#include "data/local/mapper/writer/tb_book.h"
#include "data/local/mapper/writer/tb_book_character.h"
#include "data/local/mapper/writer/tb_book_character_group.h"
#include "data/local/mapper/writer/tb_book_character_relation.h"
#include "data/local/mapper/writer/tb_book_foreshadow.h"
#include "data/local/mapper/writer/tb_book_mind_map.h"
#include "data/local/mapper/writer/tb_chapter.h"
#include "data/local/mapper/writer/tb_group.h"
#include "data/local/mapper/writer/tb_volume.h"
#include "model/book_format_exception.h"
#include "services/book_io/book_import_normalizer.h"
#include "services/book_io/book_io_text.h"
#include "services/book_io/book_io_worker.h"
#include "utils/log_util.h"
#include "utils/mind_map/mind_map_document_util.h"
#include "utils/string_util.h"

#include <QThreadPool>
#include <memory>
#include <qcoro/qcorofuture.h>

using tvlo::db::SqlTransaction;

namespace {

// What the worker hands back to save: the normalised book and the converted mind maps, moved as
// one object so that both can later be freed together.
struct PreparedImport {
    BookImportPreparation preparation;
    // Runs parallel to mindMapData's items, index by index. An empty entry marks a document that
    // was refused, and _saveMindMaps throws when it meets one.
    QList<std::optional<QString>> mindMapDocuments;
};

// Overwrites any count that came with the data, so the stored figure always follows from the
// stored content.
void countWords(QList<ChapterEntity>& chapters) {
    for (auto& chapter : chapters) {
        chapter.wordCount = StringUtil::getTextContentCount(chapter.content);
    }
}

// Runs on the worker: everything that reads the whole book or parses documents.
PreparedImport prepare(BookImportData data) {
    // Normalising comes first because everything below works on its result. An exception from here
    // travels through BookIoWorkerOutcome and makes save answer invalidData.
    PreparedImport out{BookImportNormalizer::prepareForWrite(std::move(data)), {}};
    BookEntity& book = out.preparation.data.book;
    countWords(book.outlineList);
    countWords(book.chapterList);
    for (auto& volume : book.volumeList) {
        countWords(volume.chapterList);
    }
    if (const auto& mindMaps = out.preparation.data.mindMapData) {
        // Refs are positions in the catalogue lists, so the map is built from the normalised
        // lists, not from the input. Passing true adds outline items, so a ref such as "o0"
        // resolves as well as "c0" or "v0c1".
        const QHash<QString, QString> targets = BookIoText::idsByRef(book, true);
        for (const auto& item : mindMaps->items) {
            // A document the exporter would refuse must not reach the database: every later
            // export and backup of the book would stop on it.
            int dropped = 0;
            std::optional<QString> document =
                MindMapDocumentUtil::fromArchiveJson(item.documentJson, targets, &dropped);
            // Dropped bindings are only logged: the rest of the document is still imported.
            if (dropped > 0) {
                LogUtil::w(QStringLiteral("导入脑图《%1》时移除了%2个无效的节点绑定").arg(item.title).arg(dropped));
            }
            if (document && !MindMapDocumentUtil::isValidDocument(*document)) {
                document.reset();
            }
            // Appended even when empty, since skipping an entry would shift every later document
            // onto the wrong item.
            out.mindMapDocuments.append(std::move(document));
        }
    }
    return out;
}

} // namespace

// Bad data found during preparation gives invalidData before the database is touched; a
// transaction that reports false gives writeFailed. The parameters are taken by value because the
// coroutine suspends while it still needs them.
QCoro::Task<BookImportWriteResult> BookImportWriter::save(BookImportData data, BookIoProgressRef progress,
                                                          int progressFrom) {
    // Shared, because the transaction's action needs the data as well as this function.
    std::shared_ptr<PreparedImport> prepared;
    {
        // The future keeps a copy of its result: it goes at once, so that the book's last
        // owner is the one that frees it on a worker below.
        auto future = runBookIoWorker([data = std::move(data)]() mutable { return prepare(std::move(data)); });
        BookIoWorkerOutcome<PreparedImport> outcome = co_await future;
        // take rethrows what the worker caught, so preparation errors surface here on the awaiting
        // side. Both handlers give the same result and differ only in where the logged text comes
        // from.
        try {
            prepared = std::make_shared<PreparedImport>(outcome.take());
        } catch (const BookFormatException& e) {
            LogUtil::e(QStringLiteral("导入书籍数据未通过写入前校验: ") + e.message());
            co_return BookImportWriteResult{BookImportWriteStatus::invalidData, 0, {}};
        } catch (const std::exception& e) {
            LogUtil::e(QStringLiteral("导入书籍数据未通过写入前校验: ") + QString::fromUtf8(e.what()));
            co_return BookImportWriteResult{BookImportWriteStatus::invalidData, 0, {}};
        }
    }
    const int truncated = prepared->preparation.truncatedTitleCount;
    // Any group named by the data is dropped, so the new book starts ungrouped.
    prepared->preparation.data.book.groupId = QString();
    auto counter = std::make_shared<ChapterProgress>();
    counter->progress = std::move(progress);
    counter->from = progressFrom;
    {
        // Counts exactly the items for which step is called: outline items, loose chapters and
        // volume chapters, but not the volumes themselves. With progressFrom 40 and 20 items in
        // all, the fifth item reports 40 + 60 * 5 / 20 = 55.
        const BookEntity& book = prepared->preparation.data.book;
        counter->total = book.outlineList.size() + book.chapterList.size();
        for (const auto& volume : book.volumeList) {
            counter->total += volume.chapterList.size();
        }
    }

    auto action = [prepared, counter](SqlTransaction& txn) -> QCoro::Task<void> {
        // Captures live in the lambda object, not in the coroutine's frame. These local copies
        // keep both objects alive across the suspensions below, whatever becomes of the lambda.
        const std::shared_ptr<ChapterProgress> chapters = counter;
        const std::shared_ptr<PreparedImport> state = prepared;
        BookImportData& import = state->preparation.data;
        BookEntity& book = import.book;
        TBGroup groups(&txn);
        // Read inside the transaction that also stores the book. The new book gets the next value
        // up: a top sort of 7 gives it 8.
        const qint64 topSort = co_await groups.getZeroGroupBookAndGroupSort();
        book.sort = topSort + 1;
        // The mappers re-read the record they store from its columns, which drops the
        // catalogue lists: store a copy.
        BookEntity row = book;
        TBBook books(&txn);
        // The book row goes in before the rows that carry its id. The mapper works on the copy, so
        // nothing it sets there reaches book, whose own id is used from here on.
        co_await books.createBook(row);
        co_await _saveOutlines(txn, book, chapters.get());
        co_await _saveChapters(txn, book, chapters.get());
        if (import.characterData) {
            co_await _saveCharacters(txn, book, *import.characterData);
        }
        if (import.foreshadowData) {
            co_await _saveForeshadows(txn, book, *import.foreshadowData);
        }
        if (import.mindMapData) {
            co_await _saveMindMaps(txn, book, *import.mindMapData, state->mindMapDocuments);
        }
    };
    bool ok = false;
    {
        // The action is a named local, so it outlives the whole await.
        QCoro::Task<bool> committing = TBBase::runTransaction(action);
        ok = co_await committing;
    }
    // Copied out now, because the move below empties the shared object.
    const QString name = prepared->preparation.data.book.name.value();
    // Freeing the whole book (thousands of chapter texts) holds a thread for a frame or more:
    // a worker frees it. The book is moved out, as copies of the transaction's action may
    // still hold the shared state for a while.
    auto doomed = std::make_shared<PreparedImport>(std::move(*prepared));
    // The lambda is mutable so that it can reset its own pointer, which puts the release inside
    // the task on the pool thread.
    QThreadPool::globalInstance()->start([doomed = std::move(doomed)]() mutable { doomed.reset(); });
    co_return BookImportWriteResult{ok ? BookImportWriteStatus::success : BookImportWriteStatus::writeFailed,
                                    truncated, name};
}

// Outline items are stored through the chapter mapper. The book is not const because each item's
// bookId is set in place before it is written.
QCoro::Task<void> BookImportWriter::_saveOutlines(SqlTransaction& txn, BookEntity& book,
                                                  ChapterProgress* progress) {
    TBChapter chapters(&txn);
    for (auto& outline : book.outlineList) {
        outline.bookId = book.id.value();
        co_await chapters.createChapter(outline);
        if (progress) {
            progress->step();
        }
    }
}

// Each volume is stored before its chapters, so a chapter's volumeId names a row that was already
// written in this transaction. Loose chapters follow at the end.
QCoro::Task<void> BookImportWriter::_saveChapters(SqlTransaction& txn, BookEntity& book,
                                                  ChapterProgress* progress) {
    TBVolume volumes(&txn);
    TBChapter chapters(&txn);
    for (auto& volume : book.volumeList) {
        volume.bookId = book.id.value();
        // A copy for the same reason as the book row: the mapper would drop the chapter list that
        // the loop below walks.
        VolumeEntity row = volume;
        co_await volumes.createVolume(row);
        for (auto& chapter : volume.chapterList) {
            chapter.bookId = book.id.value();
            chapter.volumeId = volume.id.value();
            co_await chapters.createChapter(chapter);
            if (progress) {
                progress->step();
            }
        }
    }
    for (auto& chapter : book.chapterList) {
        chapter.bookId = book.id.value();
        // An empty volumeId is what makes the chapter loose, so a leftover value must not survive.
        chapter.volumeId = QString();
        co_await chapters.createChapter(chapter);
        if (progress) {
            progress->step();
        }
    }
}

// Works in three passes, groups, characters and relations, because each pass needs the ids the one
// before it created. Every record gets a fresh id, and the two hashes translate archive refs into
// them.
QCoro::Task<void> BookImportWriter::_saveCharacters(SqlTransaction& txn, const BookEntity& book,
                                                    const BookArchiveCharacterData& part) {
    // Checks all indexes before the first group is written. With three outline items, 0 to 2 pass
    // and 3 throws; a negative index passes here and means no outline item.
    for (const auto& character : part.characters) {
        if (character.outlineIndex >= book.outlineList.size()) {
            throw BookFormatException(QStringLiteral("角色大纲引用超出范围"));
        }
    }
    const QString bookId = book.id.value();
    TBBookCharacterGroup groupMapper(&txn);
    QHash<QString, QString> groupIds;
    for (const auto& entry : part.groups) {
        BookCharacterGroupEntity group;
        group.id = BookIoText::newId();
        group.bookId = bookId;
        group.name = entry.name;
        group.sort = entry.sort;
        co_await groupMapper.createGroup(group);
        groupIds.insert(entry.ref, group.id.value());
    }
    TBBookCharacter characterMapper(&txn);
    QHash<QString, QString> characterIds;
    for (const auto& entry : part.characters) {
        BookCharacterEntity character;
        character.id = BookIoText::newId();
        character.bookId = bookId;
        character.name = entry.name;
        character.sort = entry.sort;
        character.highlightColor = entry.highlightColor;
        // A group ref that matches no group gives an empty id too, so that character ends up
        // ungrouped rather than stopping the import. Relations below are stricter.
        character.groupId = entry.groupRef.isEmpty() ? QString() : groupIds.value(entry.groupRef);
        character.setAliases(entry.aliases);
        character.setTags(entry.tags);
        character.setAttributes(entry.attributes);
        character.summary = entry.summary;
        // Relies on the check at the top for the upper bound and on the outline entities already
        // having their ids.
        character.outlineChapterId =
            entry.outlineIndex >= 0 ? book.outlineList[entry.outlineIndex].id.value() : QString();
        co_await characterMapper.createCharacter(character);
        characterIds.insert(entry.ref, character.id.value());
    }
    TBBookCharacterRelation relationMapper(&txn);
    for (const auto& entry : part.relations) {
        // A relation needs both of its ends, so one unknown ref refuses the archive instead of
        // storing half a link.
        if (!characterIds.contains(entry.characterARef) || !characterIds.contains(entry.characterBRef)) {
            throw BookFormatException(QStringLiteral("角色关系引用无效"));
        }
        BookCharacterRelationEntity relation;
        relation.id = BookIoText::newId();
        relation.bookId = bookId;
        relation.characterAId = characterIds.value(entry.characterARef);
        relation.characterBId = characterIds.value(entry.characterBRef);
        relation.aToBLabel = entry.aToBLabel;
        relation.bToALabel = entry.bToALabel;
        relation.description = entry.description;
        relation.color = entry.color;
        co_await relationMapper.createRelation(relation);
    }
}

// Plant and payoff positions are kept as text, offset hint and surrounding context; only the
// chapter refs are translated.
QCoro::Task<void> BookImportWriter::_saveForeshadows(SqlTransaction& txn, const BookEntity& book,
                                                     const BookArchiveForeshadowData& data) {
    // Outline items are left out, so only loose and volume chapters can be targets. A missing or
    // unknown ref looks up as an empty string, and the foreshadow is stored without that chapter.
    const QHash<QString, QString> chapterIds = BookIoText::idsByRef(book, false);
    TBBookForeshadow mapper(&txn);
    for (const auto& item : data.items) {
        BookForeshadowEntity foreshadow;
        foreshadow.id = BookIoText::newId();
        foreshadow.bookId = book.id.value();
        foreshadow.title = item.title;
        foreshadow.note = item.note;
        foreshadow.status = item.status;
        foreshadow.plantChapterId = chapterIds.value(item.plantChapterRef);
        foreshadow.plantText = item.plantText;
        foreshadow.plantOffsetHint = item.plantOffsetHint;
        foreshadow.plantPrefix = item.plantPrefix;
        foreshadow.plantSuffix = item.plantSuffix;
        foreshadow.payoffChapterId = chapterIds.value(item.payoffChapterRef);
        foreshadow.payoffText = item.payoffText;
        foreshadow.payoffOffsetHint = item.payoffOffsetHint;
        foreshadow.payoffPrefix = item.payoffPrefix;
        foreshadow.payoffSuffix = item.payoffSuffix;
        foreshadow.completedAt = item.completedAt;
        co_await mapper.createForeshadow(foreshadow);
    }
}

QCoro::Task<void> BookImportWriter::_saveMindMaps(SqlTransaction& txn, const BookEntity& book,
                                                  const BookArchiveMindMapData& data,
                                                  const QList<std::optional<QString>>& documents) {
    TBBookMindMap mapper(&txn);
    for (qsizetype i = 0; i < data.items.size(); ++i) {
        // The size test guards the index in case the two lists differ in length. One refused
        // document ends the whole import, not just its own mind map.
        if (i >= documents.size() || !documents[i]) {
            throw BookFormatException(QStringLiteral("脑图归档内容无效"));
        }
        BookMindMapEntity mindMap;
        mindMap.id = BookIoText::newId();
        mindMap.bookId = book.id.value();
        mindMap.title = data.items[i].title;
        mindMap.documentJson = *documents[i];
        mindMap.sort = data.items[i].sort;
        co_await mapper.createMindMap(mindMap);
    }
}
