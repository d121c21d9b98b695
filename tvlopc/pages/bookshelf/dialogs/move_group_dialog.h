#pragma once
// Chooses where books go: the top level ("") or a group; a group may be created on the spot.
#include <QString>
#include <functional>

class MoveGroupDialog {
public:
    static constexpr const char* tag = "move_group_dialog";
    std::function<void()> onGroupCreated;
    std::function<void(const QString& groupId)> onComplete;
    void show() const;
};
