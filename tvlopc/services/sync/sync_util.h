#pragma once
// The process-wide cloud sync engine. One guarded cycle at a time saves pending edits, checks
// the device, reads the server's usn, pulls what changed on the server page by page and then
// pushes; every stage is reported as a SyncStateUpdateEvent with a readable error text.
// Between cycles it keeps the "unsynced changes exist" and "chapters in conflict exist" flags
// (re-checked every second) and runs the automatic-sync timer.
//
// Tests replace the engine with install(); an installed engine runs no timers until start().
#include "data/http/api.h"
#include "data/http/response_entity.h"
#include "data/local/sync_identity_repair_result.h"
#include "entity/mind_map/book_mind_map_entity.h"
#include "event/event_bus.h"
#include "event/events.h"
#include "services/upload/qny_util.h"

#include <QMap>
#include <QMetaObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>

class BookEntity;
class ChapterEntity;
class CodeWordPlanEntity;
class MemoGroupEntity;
class MemoNoteEntity;
class TBBookMindMap;
struct SyncPushRow;
namespace tvlo::db {
class SqlTransaction;
}
class QObject;
class ClockTimer;
struct SyncConflictRecovery;

enum class SyncTriggerSource { manual, automatic, login, beforeExit, retry, recovery };
QString syncTriggerSourceName(SyncTriggerSource source);

// What the repair of ids the server refused made of one refused push request.
enum class _IdentityRepairStatus { notConflict, repaired, failed };

// The body, query and retry choice of one sync request.
struct SyncRequest {
    Json data = nullptr;
    Json queryParameters = nullptr;
    bool retryTransientNetwork = false;
};

class SyncUtil {
public:
    SyncUtil();
    virtual ~SyncUtil();
    SyncUtil(const SyncUtil&) = delete;
    SyncUtil& operator=(const SyncUtil&) = delete;

    static SyncUtil& instance();
    // Creates and starts the process's engine (start-up); later calls keep the first.
    static SyncUtil& create();
    static void install(std::unique_ptr<SyncUtil> engine);

    // The timers and listeners of a running engine: the automatic sync, a visibility sync now
    // and after every sign-in, and the one-second local-state check.
    void start();

    virtual QCoro::Task<void> doSync(SyncTriggerSource triggerSource = SyncTriggerSource::manual);
    // False when signed out, else checkExistsDirtyData; the flag follows.
    virtual QCoro::Task<bool> refreshExistsDirtyData();

    // Minutes between automatic syncs (settings key autoSyncDuration); below 1 means off.
    virtual int autoSyncDuration() const { return _autoSyncDuration; }
    static constexpr const char* autoSyncDurationKey = "autoSyncDuration";
    // Shown when a memo note the cloud deleted for good is kept for its unsent writing.
    static constexpr const char* keptMemoNoteText = "云端已删除该备忘录，本地未同步内容已另存为新备忘录";
    // The same for a mind map and a foreshadow.
    static constexpr const char* keptMindMapText = "云端已删除该脑图，本地未同步内容已另存为新脑图";
    static constexpr const char* keptForeshadowText = "云端已删除该伏笔，本地未同步内容已另存为新伏笔";
    // Shows one of the kept texts above as a toast.
    static void _toastKept(const char* text);
    // Stores the value in the field and the settings; the caller then calls checkAutoSyncTimer.
    void setAutoSyncDuration(int minutes);
    virtual void checkAutoSyncTimer();
    bool isAutoSyncTimerActive() const;

    QCoro::Task<bool> checkExistsDirtyData();
    QCoro::Task<bool> checkExistsConflictData();
    bool isExistsDirty() const { return _isExistsDirty; }
    bool isExistsConflict() const { return _isExistsConflict; }
    void setIsExistsDirty(bool value);
    void setIsExistsConflict(bool value);
    // The latest reported state was an error (false while signed out).
    bool hasSyncError() const;
    SyncErrorKind lastErrorKind() const { return _lastErrorKind; }
    bool isSyncing() const { return _isSyncing; }
    // The item total the current run estimated from the server's summary; 0 before it asked.
    int syncProgressTotal() const { return _progressTotal; }
    // What the sync views show, read without creating an engine: all clear while none exists.
    struct Flags {
        bool isSyncing = false;
        bool isExistsConflict = false;
        bool isExistsDirty = false;
        bool hasSyncError = false;
        int syncProgressTotal = 0;
        // The latest failure as the pill shows it: its text for the writer and whether a plain
        // retry may help (empty and false without a failure).
        QString syncErrorMessage;
        bool syncErrorCanRetry = false;
    };
    static Flags flags();
    // Whether the server holds changes newer than lastSyncUsn (one request, no retries).
    QCoro::Task<bool> checkServerData();

    // ---- steps of the cycle; open for the engine's tests ----------------------------
    static constexpr int maxAttempts = 3;
    // One sync request; GET (and retryTransientNetwork) requests are tried up to 3 times on
    // connection, timeout and server-unavailable failures, after 350 ms and 1 s.
    QCoro::Task<ResponseEntity> _requestSync(API api, SyncRequest request = {});
    // Completes the error fields (classified, reworded for errors) and publishes the event.
    void _fireEvent(const SyncStateUpdateEvent& event);
    QCoro::Task<void> _checkLocalDataState();
    // The pull chain of the cycle: every member from afterUsn; after all succeeded the cursor
    // becomes serverUsn, the server's usn read before the first member.
    QCoro::Task<bool> _doPull(qint64 afterUsn, bool isFull, qint64 serverUsn);
    QCoro::Task<bool> _doPush();
    // After a push whose acknowledged usns the cursor could not follow (another computer
    // pushed between the state read and the push), the chain again from the cursor.
    QCoro::Task<bool> _pullAfterOverlappingPush();
    // Stores the open editors' pending edits and the running writing statistics; throws.
    static QCoro::Task<void> _flushEditorNow();
    static int _parseProgressInt(const Json& value);

    struct PullMember;

    // ---- chapter conflicts ----------------------------------------------------------
    // Reloads the views showing the given chapters; set by the open book editor, null while
    // none is open.
    std::function<QCoro::Task<void>(QSet<QString> chapterIds)> conflictChapterReloader;
    void beginResolvingConflictChapters(const QSet<QString>& chapterIds);
    void endResolvingConflictChapters(const QSet<QString>& chapterIds);
    bool isResolvingConflictChapter(const QString& chapterId) const;
    // Calls the reload hook and waits for it; nothing for an empty set or without a hook.
    QCoro::Task<void> reloadResolvedConflictChapters(QSet<QString> chapterIds);
    // The chapter's cloud copy: the stored one, else fetched once from the server (concurrent
    // callers share one request); none when it cannot be had.
    QCoro::Task<std::optional<ChapterEntity>> recoverMissingConflictChapter(QString chapterId);
    // Heals every chapter in conflict without its cloud copy; how many were healed.
    QCoro::Task<int> repairMissingConflictData();
    // The engine when one exists; never creates one (the editor's save check).
    static SyncUtil* existing();
    // The sign-in dialog behind the "单机模式" prompt, and the save of the open editor's
    // writing statistics before a sync: views above this layer set them at start-up.
    static std::function<QCoro::Task<void>()>& loginDialog();
    static std::function<QCoro::Task<void>()>& statisticSaver();
    // The blocking plan conflict dialog (local plan first): true keeps the local plan. Set by
    // the views at start-up; without it a plan conflict stops the sync.
    using CodeWordPlanConflictPrompt =
        std::function<QCoro::Task<bool>(CodeWordPlanEntity local, CodeWordPlanEntity cloud)>;
    static CodeWordPlanConflictPrompt& codeWordPlanConflictPrompt();

    // ---- identity repair ------------------------------------------------------------
    // Views that hold ids learn the replacements through a listener registered under their
    // owner (one per owner; a later one replaces it) and resolve stored ids on opening.
    using IdentityRepairListener = std::function<QCoro::Task<void>(SyncIdentityRepairResult)>;
    // The id that replaced the given one in the repairs recorded for the signed-in account,
    // else the id itself (also for an empty id or while signed out).
    static QString resolveIdentity(const QString& dataType, const QString& id);
    static void registerIdentityRepairListener(const QObject* owner, IdentityRepairListener listener);
    static void unregisterIdentityRepairListener(const QObject* owner);
    // Adds a repair's pairs to the signed-in account's remembered replacements (dropping those
    // of another account first); an id replaced again resolves to its newest id.
    static void _rememberIdentityRepair(const SyncIdentityRepairResult& result);
    // Forgets the remembered replacements (tests start each case from a fresh process state).
    static void _forgetIdentityRepairs();
    // Every registered listener in registration order, each awaited; failures are logged.
    static QCoro::Task<void> _notifyIdentityRepairListeners(SyncIdentityRepairResult result);

    // ---- the push -------------------------------------------------------------------
    // Answers of a cloud book lookup: completed with the live cloud book, completed without
    // one, or not completed (the server gave no usable answer).
    struct _CloudLookupResult {
        bool completed = false;
        std::optional<Json> record;
    };
    using _CloudBookLookupResult = _CloudLookupResult;
    using _CloudMemoGroupLookupResult = _CloudLookupResult;
    using _CloudMemoNoteLookupResult = _CloudLookupResult;
    QCoro::Task<bool> _pushGroup();
    QCoro::Task<bool> _pushBook();
    QCoro::Task<bool> _pushVolume();
    QCoro::Task<bool> _pushChapter(bool expunged);
    QCoro::Task<bool> _uploadBookCover();
    QCoro::Task<bool> _pushStatistic();
    QCoro::Task<bool> _pushCodeWordPlan(bool allowConflictRetry = true);
    // Asks the writer which plan continues and writes the outcome in one transaction: true
    // when the local plan was kept. None when it could not be asked or written; the error
    // event has been fired then.
    QCoro::Task<std::optional<bool>> _resolveCodeWordPlanConflict(CodeWordPlanEntity local,
                                                                  CodeWordPlanEntity cloud);
    // Restarts of one plan push after storing an ended cloud plan, before it gives up.
    static constexpr int maxCodeWordPlanRestarts = 3;
    // The cursor moves over the returned usns that follow it without a gap, never back.
    static QCoro::Task<void> _advanceLastSyncUsn(tvlo::db::SqlTransaction& txn, QList<qint64> usns);
    static QString _getFileExt(const QString& path);
    static QString _getImageMimeType(const QString& ext);
    QCoro::Task<int> _repairCloudDeletedLocalBooksBeforePush();
    QCoro::Task<int> _repairOrphanVolumesBeforePush();
    QCoro::Task<int> _repairOrphanChaptersBeforePush();
    QCoro::Task<std::optional<BookEntity>> _findActiveLocalBook(QString bookId);
    QCoro::Task<_CloudBookLookupResult> _lookupActiveCloudBook(QString bookId);
    QCoro::Task<std::optional<bool>> _hasActiveCloudBook(QString bookId);
    QCoro::Task<std::optional<bool>> _recoverParentBookBeforeChapterPush(QString bookId);
    QCoro::Task<bool> _markOrphanVolumeExpunged(QString volumeId);
    QCoro::Task<bool> _markOrphanChapterExpunged(QString chapterId);
    QCoro::Task<bool> _deleteCloudDeletedLocalBook(QString bookId);

    // ---- memos ----------------------------------------------------------------------
    QCoro::Task<bool> _pushMemoGroup();
    QCoro::Task<bool> _pushMemoNote();
    QCoro::Task<bool> _pushMemoAsset();
    // Uploads every picture that needs it, oldest first, a few at a time. A picture that
    // cannot go up (missing file, failed token, upload or confirmation, no image) stays back,
    // dirty and keyless, for the next cycle and stops the push with its reason; the pictures
    // already in flight finish and keep their keys.
    QCoro::Task<bool> _uploadMemoImages();
    static constexpr int maxMemoUploadsInFlight = 4;
    // Gives every dirty note that shows another note's picture an asset of its own.
    QCoro::Task<bool> _ownSharedMemoPictures();
    QCoro::Task<int> _repairCloudDeletedLocalMemoGroupsBeforePush();
    QCoro::Task<int> _repairCloudDeletedLocalMemoNotesBeforePush();
    QCoro::Task<int> _repairOrphanMemoNotesBeforePush();
    QCoro::Task<int> _repairOrphanMemoAssetsBeforePush();
    QCoro::Task<std::optional<MemoGroupEntity>> _findActiveLocalMemoGroup(QString groupId);
    QCoro::Task<std::optional<MemoNoteEntity>> _findActiveLocalMemoNote(QString noteId);
    QCoro::Task<_CloudMemoGroupLookupResult> _lookupActiveCloudMemoGroup(QString groupId);
    QCoro::Task<_CloudMemoNoteLookupResult> _lookupActiveCloudMemoNote(QString noteId);
    QCoro::Task<std::optional<bool>> _hasActiveCloudMemoGroup(QString groupId);
    QCoro::Task<std::optional<bool>> _hasActiveCloudMemoNote(QString noteId);
    QCoro::Task<std::optional<bool>> _recoverParentMemoGroupBeforeNotePush(QString groupId);
    QCoro::Task<std::optional<bool>> _recoverParentMemoNoteBeforeAssetPush(QString noteId);
    QCoro::Task<bool> _deleteCloudDeletedLocalMemoGroup(QString groupId);
    // A note the cloud deleted: removed with its assets when nothing of it is unsynced; a
    // note that is dirty or has dirty assets goes to the memo trash under fresh ids instead.
    QCoro::Task<bool> _deleteCloudDeletedLocalMemoNote(QString noteId);
    QCoro::Task<bool> _moveOrphanMemoNoteToDefaultGroup(QString noteId);
    QCoro::Task<bool> _markOrphanMemoAssetExpunged(QString assetId);
    // The copy of a pulled note that conflicts with a dirty local one: the cloud version as a
    // new local note titled "<display title>（云端版本 MM-dd HH:mm）", at most 40 graphemes.
    static QString _memoConflictCopyTitle(const MemoNoteEntity& pulled);
    // The hand-off of a refused push request to the repair of refused ids: a 409 naming
    // refused ids gives them new ids (repaired: push this type again), at most three times
    // per type and push (then failed, like a repair that did not commit); any other reply is
    // notConflict.
    virtual QCoro::Task<_IdentityRepairStatus> _repairIdentityConflict(ResponseEntity reply,
                                                                       SyncDataCategory category,
                                                                       QString dataType, QStringList ids);
    // What the writer reads of a refused push that was no repairable identity conflict: a 409
    // the repair could not use is unreadable server data, anything else says its own message.
    static QString _pushRefusalText(const ResponseEntity& reply);
    // Data type name to the identity repairs done in the current push.
    QMap<QString, int> _identityRepairCounts;

    struct PushMember;

    // ---- characters, foreshadows and mind maps --------------------------------------
    // A pull member described by its rules alone: endpoint, page size, how one element is
    // applied inside the page's transaction, the text of a failed page and what follows
    // each page's progress event.
    struct PullRules {
        using RowApplier = std::function<QCoro::Task<void>(tvlo::db::SqlTransaction&, const Json&)>;
        PullRules(API a, SyncDataCategory c, RowApplier apply, int pageSize = 100)
            : api(std::move(a)), category(c), applyRow(std::move(apply)), count(pageSize) {}
        API api;
        SyncDataCategory category;
        RowApplier applyRow;
        int count = 100;
        QString transactionFailureText;
        std::function<void(const Json& page)> afterProgress;
    };
    QCoro::Task<bool> _pullWithRules(PullRules rules, qint64 afterUsn, bool isFull);
    QCoro::Task<bool> _pullCharacterGroup(qint64 afterUsn, bool isFull);
    QCoro::Task<bool> _pullCharacter(qint64 afterUsn, bool isFull);
    QCoro::Task<bool> _pullCharacterRelation(qint64 afterUsn, bool isFull);
    QCoro::Task<bool> _pullForeshadow(qint64 afterUsn, bool isFull);
    QCoro::Task<bool> _pullMindMap(qint64 afterUsn, bool isFull);
    // One push of a type answered with a usn map or a conflict; restarts run in the loop.
    struct UsnMapPushMember;
    QCoro::Task<bool> _pushUsnMapMember(const UsnMapPushMember& member, QSet<QString> handledConflictIds);
    // Character groups, characters, relations, foreshadows, then mind maps.
    QCoro::Task<bool> _pushCharactersAndMindMaps();
    // Each conflict id the server reports is settled once per push of the type (the set goes
    // through every restart); a second report ends the step with the conflict's reason.
    QCoro::Task<bool> _pushCharacterGroup(QSet<QString> handledConflictIds = {});
    QCoro::Task<bool> _pushCharacter(QSet<QString> handledConflictIds = {});
    QCoro::Task<bool> _pushCharacterRelation(QSet<QString> handledConflictIds = {});
    QCoro::Task<bool> _pushForeshadow(QSet<QString> handledConflictIds = {});
    QCoro::Task<bool> _pushMindMap(QSet<QString> handledConflictIds = {});
    enum class _MindMapPushBatchStatus { success, restart, error };
    QCoro::Task<_MindMapPushBatchStatus> _pushMindMapBatch(QList<BookMindMapEntity> batch,
                                                           std::shared_ptr<QSet<QString>> handledConflictIds);
    // Cleans the markers of the dirty maps whose definition is gone, stores them and updates
    // the records in place; false (after an error event) when that could not be stored.
    QCoro::Task<bool> _sanitizeDirtyMindMapMarkers(std::shared_ptr<QList<BookMindMapEntity>> dirty);
    // The cloud's version stored as a new local map titled as a cloud copy.
    static QCoro::Task<BookMindMapEntity> _createCloudMindMapConflictCopy(TBBookMindMap& mapper,
                                                                          BookMindMapEntity cloud);
    // The local map replaced by a new one with the same content, titled as a kept local copy.
    static QCoro::Task<BookMindMapEntity> _preserveLocalMindMapAfterCloudDeletion(TBBookMindMap& mapper,
                                                                                  BookMindMapEntity local);
    // A new local map with the record's content (a document that could not go over its row),
    // titled as a kept local copy.
    static QCoro::Task<BookMindMapEntity> _keepLocalMindMapCopy(TBBookMindMap& mapper, BookMindMapEntity local);
    // Book, title, sort, expunged, deletedAt and the documents as JSON values (member order
    // aside, numbers by value) agree; unreadable documents count as none.
    static bool _sameMindMapContent(const BookMindMapEntity& a, const BookMindMapEntity& b);
    static bool _sameJsonValue(const Json& a, const Json& b);
    static QString _mindMapConflictCopyTitle(const QString& title, qint64 time);
    static QString _mindMapLocalConflictCopyTitle(const QString& title, qint64 time);

protected:
    QCoro::Task<void> _performSync();
    QCoro::Task<bool> _flushCurrentEditorData();
    QCoro::Task<bool> _bootstrapNewSyncFeatures();
    QCoro::Task<int> _estimateSyncProgressTotal(qint64 afterUsn, qint64 serverUsn, bool isFull);
    QCoro::Task<int> _getLocalPushTotal();
    bool _isCurrentLoginUser(qint64 userId) const;
    // One member of the pull chain, page by page.
    QCoro::Task<bool> _pullMember(const PullMember& member, qint64 afterUsn, bool isFull);
    // The rows other devices deleted for good, pages of 1,000; skipped on a full pull.
    QCoro::Task<bool> _pullTrash(qint64 afterUsn, bool isFull);
    QCoro::Task<bool> _pullGroup(qint64 afterUsn, bool isFull);
    QCoro::Task<bool> _pullBook(qint64 afterUsn, bool isFull);
    QCoro::Task<bool> _pullVolume(qint64 afterUsn, bool isFull);
    QCoro::Task<bool> _pullChapter(qint64 afterUsn, bool isFull);
    QCoro::Task<bool> _pullStatistic(qint64 afterUsn, bool isFull);
    QCoro::Task<bool> _pullCodeWordPlan(qint64 afterUsn, bool isFull);
    QCoro::Task<bool> _pullMemoGroup(qint64 afterUsn, bool isFull);
    QCoro::Task<bool> _pullMemoNote(qint64 afterUsn, bool isFull);
    QCoro::Task<bool> _pullMemoAsset(qint64 afterUsn, bool isFull);

private:
    QCoro::Task<bool> _pushMember(const PushMember& member);
    // One request of a push member and its acknowledgement in one transaction.
    enum class _PushRequestStatus { sent, restart, failed };
    QCoro::Task<_PushRequestStatus> _sendPushRequest(const PushMember& member, QList<SyncPushRow> rows);
    QCoro::Task<bool> _rehomeCloudDeletedBook(QString bookId);
    // One dirty volume or chapter whose live book is missing: its parent comes back from the
    // cloud (once per book and run), or it becomes a permanent deletion (true). None when the
    // engine went away.
    QCoro::Task<std::optional<bool>> _repairOrphanRow(QString id, QString bookId, qint64 usn, bool chapter,
                                                      QMap<QString, bool>* recovered);
    QCoro::Task<std::optional<ChapterEntity>> _recoverMissingConflictChapter(QString chapterId);
    QCoro::Task<bool> _keepLocalForMissingConflict(ChapterEntity chapter);
    // Pages through the cloud's list of one kind for the live record with the id; the pages
    // read are kept in the given map for the rest of the repair run. The cloud's copy, while
    // it exists, has at least the usn this computer last received for it (the row of
    // localTable), so the paging starts there: one page for a row the cloud holds.
    // The cloud's pages one repair run read of one kind, by the afterUsn they were asked with.
    struct _CloudPages {
        QMap<qint64, Json> byAfterUsn;
        void clear() { *this = _CloudPages(); }
    };
    QCoro::Task<_CloudLookupResult> _lookupActiveCloudRecord(API pullApi, _CloudPages SyncUtil::*pages,
                                                             QString id, QString failureLog,
                                                             std::string localTable);
    // One picture through the object-storage protocol: the upload token, the put, then the
    // confirmation; never throws (a picture that does not decode is a failed result).
    QCoro::Task<QnyResourceResult> _uploadResource(QnyResourceRequest resource, qint64 sizeBytes);
    struct _MemoUploadRun;
    // One of the upload's lanes: takes the run's next picture until the run is done or ended.
    QCoro::Task<void> _uploadMemoImageLane(std::shared_ptr<_MemoUploadRun> run);
    // Tells the views about notes that went to the memo trash under fresh ids.
    QCoro::Task<void> _announceRehomedMemoNotes(IdReplacementsByType maps);
    // The same for books the cloud deleted that went to the bookshelf's trash under fresh ids.
    QCoro::Task<void> _announceRehomedBooks(IdReplacementsByType maps);
    class PeriodicTimer;
    int _autoSyncDuration = 0;
    std::unique_ptr<PeriodicTimer> _autoSyncTimer;
    std::unique_ptr<PeriodicTimer> _localStateTimer;
    EventSubscription _loginSubscription;
    QMetaObject::Connection _networkRestored;
    bool _isCheckingLocalState = false;
    bool _isExistsDirty = false;
    bool _isExistsConflict = false;
    bool _isSyncing = false;
    SyncTriggerSource _activeTrigger = SyncTriggerSource::manual;
    HttpFailureKind _lastHttpFailureKind = HttpFailureKind::none;
    int _lastHttpStatus = -1;
    bool _localDataSaved = false;
    bool _hasSyncError = false;
    SyncErrorKind _lastErrorKind = SyncErrorKind::none;
    QString _lastErrorMessage;
    bool _lastErrorCanRetry = false;
    int _progressTotal = 0;
    // The current push: whether a book was acknowledged, the books whose cover failed to
    // upload (kept out of this push), and those of them never pushed, whose volumes and
    // chapters stay back too.
    bool _bookAcknowledged = false;
    QSet<QString> _coverFailedBookIds;
    QSet<QString> _heldBackParentBookIds;
    // The cloud's book pages read during one repair run, by afterUsn: every lookup of the run
    // pages through the same list.
    _CloudPages _cloudBookPages;
    // The same for memo groups and notes.
    _CloudPages _cloudMemoGroupPages;
    _CloudPages _cloudMemoNotePages;
    // Set while the cycle's first full pulls of new features and its pull chain run: their
    // members resume from and keep their own cursors, whichever of them stored a page (the
    // push's pulls do not).
    bool _pullKeepsMemberCursors = false;
    // Sets that flag while it lives.
    struct _MemberCursorScope;
    // The feature name of the member's own cursor while the flag is set, else none.
    std::optional<std::string> _memberCursorKey(const API& api) const;
    QMap<QString, int> _resolvingConflictCounts;
    QMap<QString, std::shared_ptr<SyncConflictRecovery>> _conflictRecoveries;
    // Tells the timers' callbacks and the cycle's resumptions whether the engine still exists.
    std::shared_ptr<SyncUtil*> _self;
};
