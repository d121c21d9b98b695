#pragma once
// The trash: rows keep deletedAt for the retention period and a timer run deletes for good
// whatever outlived it. Permanent deletes of rows the server knows leave tombstones
// (expunged = 1, dirty = 1) for the next push; rows never synced are removed outright.
// Every changing operation is one transaction and returns whether it committed.
#include "entity/book/book_entity.h"
#include "entity/book/chapter_entity.h"
#include "entity/book/group_entity.h"
#include "entity/book/volume_entity.h"
#include "entity/character/book_character_entity.h"
#include "entity/foreshadow/book_foreshadow_entity.h"
#include "entity/memo/memo_asset_entity.h"
#include "entity/memo/memo_group_entity.h"
#include "entity/memo/memo_note_entity.h"
#include "entity/mind_map/book_mind_map_entity.h"
#include "platform/clock/clock.h"

#include <QList>
#include <QString>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>

namespace tvlo::db {
class SqlExecutor;
}

class TrashUtil {
public:
    static constexpr int retentionDays = 30;
    static constexpr qint64 dayMs = 86'400'000;
    static constexpr qint64 retentionMs = retentionDays * dayMs;
    static constexpr qint64 firstRunDelayMs = 5'000;
    static constexpr qint64 runIntervalMs = 600'000;

    // The process-wide service; the first call starts the cleaning timers.
    static TrashUtil& instance();
    // A service of its own with its timers on the current clock (tests own one).
    TrashUtil();
    ~TrashUtil();
    TrashUtil(const TrashUtil&) = delete;
    TrashUtil& operator=(const TrashUtil&) = delete;

    bool isCleanUpAvailable() const { return true; }

    // One cleaning run: every item whose time is up is deleted for good.
    QCoro::Task<void> checkTrashData();

    // Trash lists, newest deletion first, regardless of content visibility.
    QCoro::Task<QList<BookEntity>> getDeletedBooks();
    QCoro::Task<QList<ChapterEntity>> getAllDeletedChapters();
    QCoro::Task<QList<ChapterEntity>> getDeletedChaptersByBookId(QString bookId);
    QCoro::Task<QList<MemoNoteEntity>> getAllDeletedMemos();
    QCoro::Task<QList<BookCharacterEntity>> getAllDeletedCharacters();
    QCoro::Task<QList<BookForeshadowEntity>> getAllDeletedForeshadows();
    QCoro::Task<QList<BookMindMapEntity>> getAllDeletedMindMaps();

    // Time left before the automatic delete, in its largest unit ("3天", "5小时", "0分钟").
    static QString getRemainingTime(qint64 deletedAt);
    static qint64 remainingMs(qint64 deletedAt);

    // Permanent deletes. The stored usn decides between a tombstone and removing the row.
    // With expiredBefore (a timed run) the row as stored also decides whether it goes: only
    // while it is still trashed since no later than that time; otherwise nothing changes and
    // the answer is false. Without it the item goes as the caller listed it.
    QCoro::Task<bool> hardDeleteBook(BookEntity book, std::optional<qint64> expiredBefore = std::nullopt);
    QCoro::Task<bool> hardDeleteChapter(ChapterEntity chapter,
                                        std::optional<qint64> expiredBefore = std::nullopt);
    // The note and every image asset of it (the assets always become tombstones); once that
    // committed, the assets' image files go too.
    QCoro::Task<bool> hardDeleteMemo(MemoNoteEntity note, std::optional<qint64> expiredBefore = std::nullopt);
    // The character with its relations (either end) and its mention counts.
    QCoro::Task<bool> hardDeleteCharacter(BookCharacterEntity character,
                                          std::optional<qint64> expiredBefore = std::nullopt);
    QCoro::Task<bool> hardDeleteForeshadow(BookForeshadowEntity foreshadow,
                                           std::optional<qint64> expiredBefore = std::nullopt);
    QCoro::Task<bool> hardDeleteMindMap(BookMindMapEntity mindMap,
                                        std::optional<qint64> expiredBefore = std::nullopt);
    // Moves the listed chapters and the volume to the trash; a volume without any chapter
    // row is deleted for good at once.
    QCoro::Task<bool> deleteVolume(VolumeEntity volume);
    // Restores a trashed chapter together with its trashed volume.
    QCoro::Task<bool> restoreChapter(ChapterEntity chapter);
    // Deletes a bookshelf group; its books become ungrouped.
    QCoro::Task<bool> deleteGroup(GroupEntity group);
    // Deletes a memo group; its notes become ungrouped. A group already gone or expunged is
    // left as it is (still true).
    QCoro::Task<bool> deleteMemoGroup(MemoGroupEntity group);

    // Removes the local image files of memo assets whose rows a committed transaction deleted;
    // a file that cannot go is logged and the others still go.
    static QCoro::Task<void> deleteMemoAssetFiles(QList<MemoAssetEntity> assets);

private:
    void scheduleRun(qint64 delayMs);

    std::unique_ptr<ClockTimer> _timer;
};
