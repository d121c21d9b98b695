#pragma once
// How far a running sync has come, counted from the engine's SyncStateUpdateEvent as the
// bookshelf's pill and the editor's sync button tell it: what it does ("加载云端数据",
// "上传本地数据") and "当前进度：current/total".
#include <QString>

struct SyncStateUpdateEvent;

class SyncProgressTally {
public:
    // Follows one event; failures leave the count as it was.
    void follow(const SyncStateUpdateEvent& event);

    int current() const { return _current; }
    int total() const { return _total; }
    // What the run does now: the stage of its start, then the direction of its data.
    QString stage() const { return _stage; }
    // "当前进度：current/total", "已同步 n 条" without an estimate, "正在准备数据" before any.
    QString progressText() const;

private:
    int _current = 0;
    int _total = 0;
    QString _stage = QStringLiteral("云同步中");
};
