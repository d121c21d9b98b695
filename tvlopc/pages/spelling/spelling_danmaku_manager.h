#pragma once
// The flying comments and entry notices over the window; not built yet, so every call does
// nothing.
class RoomEntryNoticeEntity;

class SpellingDanmakuManager {
public:
    static void start() {}
    static void clear() {}
    static void syncRoomState() {}
    static void handleEntryNotice(const RoomEntryNoticeEntity& notice) { (void)notice; }
};
