#pragma once
// Chooses the group that memo notes go to: "未分组" or one of the groups, which may be created
// on the spot. The chosen id reaches onSelected after the dialog closed (the empty text: no
// group); closing or "取消" reports nothing.
#include <QString>
#include <functional>

class MemoMoveGroupDialog {
public:
    static constexpr const char* tag = "memo-move-group";
    static constexpr int nameLimit = 40;

    MemoMoveGroupDialog(std::function<void()> onGroupsChanged, std::function<void(const QString&)> onSelected);
    void show() const;

private:
    std::function<void()> _onGroupsChanged;
    std::function<void(const QString&)> _onSelected;
};
