/*
 * Turns selected text into a new character row for a book and reports the outcome as a status plus
 * the cleaned name. The text is validated first, then one transaction looks for a name clash,
 * inserts the row and marks the book's scan metadata stale. The transaction body hands its outcome
 * back through a shared status, which counts only once the commit is known. Listeners are told
 * last.
 */
#include "pages/book/characters/utils/character_quick_create_service.h"

#include "data/local/mapper/writer/tb_book_character.h"
#include "data/local/mapper/writer/tb_character_scan_meta.h"
#include "event/event_bus.h"
#include "event/events.h"
#include "pages/book/characters/utils/character_color.h"
#include "utils/id_util.h"

#include <memory>

QCoro::Task<CharacterQuickCreateResult> CharacterQuickCreateService::create(QString bookId, QString selectedText) {
    const std::optional<QString> candidate = normalizeCandidate(selectedText);
    // An empty book id gives invalidSelection too, but the result then still carries the usable
    // name.
    if (!candidate || bookId.isEmpty()) {
        co_return CharacterQuickCreateResult{CharacterQuickCreateStatus::invalidSelection, candidate.value_or(QString())};
    }
    const QString name = *candidate;
    // Starts as failed, so a body that ends early without setting it cannot read as success.
    auto status = std::make_shared<CharacterQuickCreateStatus>(CharacterQuickCreateStatus::failed);
    auto body = [bookId, name, status](tvlo::db::SqlTransaction& txn) -> QCoro::Task<void> {
        TBBookCharacter characters(&txn);
        BookCharacterListFilter filter;
        filter.bookId = bookId;
        filter.isDeleted = false;
        filter.isExpunged = false;
        QCoro::Task<QList<BookCharacterEntity>> reading = characters.findCharacterList(filter);
        const QList<BookCharacterEntity> live = co_await std::move(reading);
        // Both sides are trimmed and lowercased, so a selected "Anna" clashes with an alias " ANNA
        // ".
        const QString key = name.toLower();
        for (const BookCharacterEntity& c : live) {
            for (const QString& taken : c.enabledMentionNames()) {
                if (taken.trimmed().toLower() == key) {
                    *status = CharacterQuickCreateStatus::alreadyExists;
                    co_return;
                }
            }
        }
        QCoro::Task<qint64> readingSort = characters.getMaxSort(bookId);
        const qint64 maxSort = co_await std::move(readingSort);
        BookCharacterEntity character;
        character.id = IDUtil::getId();
        character.bookId = bookId;
        character.name = name;
        // One past the highest sort value puts the newcomer last: 7 gives 8.
        character.sort = maxSort + 1;
        character.highlightColor = QString::fromLatin1(CharacterColor::defaultText);
        character.mentionCount = 0;
        character.chapterCount = 0;
        character.characterScanStatus = 2;
        QCoro::Task<qint64> inserting = characters.createCharacter(character);
        co_await std::move(inserting);
        TBCharacterScanMeta meta(&txn);
        QCoro::Task<qint64> marking = meta.markStale(bookId);
        co_await std::move(marking);
        *status = CharacterQuickCreateStatus::created;
    };
    QCoro::Task<bool> running = TBBase::runTransaction(body);
    const bool committed = co_await std::move(running);
    // The body may have set created before the commit failed, so the status is overruled here.
    if (!committed) {
        *status = CharacterQuickCreateStatus::failed;
    }
    // Fired after the commit, so listeners that reload find the new row.
    if (*status == CharacterQuickCreateStatus::created) {
        eventBus().fire(CharacterDataChangedEvent(bookId));
    }
    co_return CharacterQuickCreateResult{*status, name};
}
