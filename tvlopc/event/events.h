/*
 * These structs are the payloads that the event bus moves into shared const storage and hands to
 * listeners by reference. Each derives directly from the base event, so a listener for one class
 * receives none of the others, and one for the base class receives them all. Firing code fills the
 * fields before it fires, because handlers see the event only as const.
 */
#pragma once
// Every event class of the application, declared together. Events are immutable values; an
// event without fields carries its meaning in its class alone.
#include "event/event_bus.h"
#include "extension/json_util.h"

#include <QString>
#include <QStringList>
#include <memory>
#include <optional>

// A forward declaration is enough here, since a shared pointer may hold an incomplete type; code
// that reads the message must include its full definition.
class RoomMessageEntity;

struct AccountSessionChangedEvent : Event {};
struct AccountSessionReadyEvent : Event {
    // Delivery is queued, so a handler sees the number as it was at firing, not as it may be when
    // the handler runs.
    explicit AccountSessionReadyEvent(int g) : generation(g) {}
    int generation;
};
struct AutoCleanBookTrashEvent : Event {};
struct AutoCleanChapterTrashEvent : Event {};
struct AutoCleanMemoTrashEvent : Event {};
struct BookshelfCreateEntryChangedEvent : Event {};
struct CharacterDataChangedEvent : Event {
    explicit CharacterDataChangedEvent(QString id) : bookId(std::move(id)) {}
    QString bookId;
};
struct CharacterMentionStatisticsUpdatedEvent : Event {
    explicit CharacterMentionStatisticsUpdatedEvent(QString id) : bookId(std::move(id)) {}
    QString bookId;
};
struct CodeWordPlanUpdatedEvent : Event {};
struct ConflictDataUpdateEvent : Event {};
struct ContentVisibilityChangedEvent : Event {
    explicit ContentVisibilityChangedEvent(bool changed) : displayChanged(changed) {}
    bool displayChanged;
};
struct DirtyDataUpdateEvent : Event {};
struct EditorDeleteChapterEvent : Event {
    explicit EditorDeleteChapterEvent(QString id) : chapterId(std::move(id)) {}
    QString chapterId;
};
struct ForeshadowDataChangedEvent : Event {
    explicit ForeshadowDataChangedEvent(QString id) : bookId(std::move(id)) {}
    QString bookId;
};
struct HotKeyChangedEvent : Event {};
struct LoginSuccessEvent : Event {};
struct LogoutSuccessEvent : Event {};
struct MainPageTabSwitchEvent : Event {
    explicit MainPageTabSwitchEvent(int i) : index(i) {}
    int index;  // 0 to 5
};
struct MemoDataChangedEvent : Event {};
// The memo search index's fill after an upgrade: notes indexed so far of those stored before.
struct MemoSearchIndexProgressEvent : Event {
    qint64 done = 0;
    qint64 total = 0;
    bool complete = false;
};
struct MindMapDataChangedEvent : Event {
    explicit MindMapDataChangedEvent(QString id) : bookId(std::move(id)) {}
    QString bookId;
};

// The writing rooms' event kinds that are fired on the bus.
enum class RoomEventType { updateRoomInfo, updateMessageList, roomStartPkCountdownStart, roomStartPkCountdownEnd, roomExit };
// All room kinds share one class, so a listener for it receives every kind and has to test the
// type itself.
struct RoomEvent : Event {
    explicit RoomEvent(RoomEventType t) : type(t) {}
    RoomEventType type;
};
struct RoomListNeedUpdateEvent : Event {};
struct RoomMessageReceivedEvent : Event {
    explicit RoomMessageReceivedEvent(std::shared_ptr<const RoomMessageEntity> m) : message(std::move(m)) {}
    // Listeners share this one message rather than copies, and the queued event keeps it alive
    // until they have run.
    std::shared_ptr<const RoomMessageEntity> message;
};

enum class SyncStatus { started, syncing, finished, error };
enum class SyncDataDirection { push, pull };
enum class SyncDataCategory {
    group, book, volume, chapter, statistic, codeWordPlan, memoGroup, memoNote, memoAsset,
    character, characterGroup, characterRelation, foreshadow, mindMap
};
enum class SyncErrorKind { none, network, authentication, device, conflict, localData, server, security, unknown };

// The constructor takes only the text and the status; the rest is assigned before firing. An empty
// optional means not stated, which differs from a stated zero, false or empty list: isFullPull
// without a value is not the same as false.
struct SyncStateUpdateEvent : Event {
    SyncStateUpdateEvent(QString msg, SyncStatus st) : message(std::move(msg)), status(st) {}
    QString message;
    SyncStatus status;
    std::optional<SyncDataDirection> syncDataDirection;
    std::optional<SyncDataCategory> syncDataCategory;
    std::optional<QStringList> syncDataIdList;
    std::optional<int> syncProgressCurrent;
    std::optional<int> syncProgressTotal;
    std::optional<QString> syncProgressStage;
    std::optional<bool> isFullPull;
    // Not derived from the status: an event built with SyncStatus::error still says none here
    // until the firing code sets a kind.
    SyncErrorKind errorKind = SyncErrorKind::none;
    bool canRetry = false;
    bool requiresInteraction = false;
};

struct TokenInvalidEvent : Event {};
struct UserInfoUpdatedEvent : Event {};
struct WebSocketDisconnectedEvent : Event {};
struct WebSocketReceivedDataEvent : Event {
    WebSocketReceivedDataEvent(int c, Json d) : command(c), data(std::move(d)) {}
    int command;
    // Handlers get it as const, where indexing with a key that is absent is undefined in
    // nlohmann's library, so look a key up with find or contains first.
    Json data;  // an object
};
struct YouthContentChangedEvent : Event {};
