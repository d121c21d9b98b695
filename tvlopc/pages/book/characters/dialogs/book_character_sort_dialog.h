#pragma once
// 角色排序: the book's characters dragged into order within each group.
#include <QString>
#include <functional>

class BookCharacterSortDialog {
public:
    static constexpr const char* tag = "book-character-sort";
    // Opens the dialog for the book; changed runs after every stored change.
    static void show(const QString& bookId, std::function<void()> changed);
};
