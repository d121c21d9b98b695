#pragma once
// 分组管理: a book's character groups, created, renamed, reordered and dissolved in place.
#include <QString>
#include <functional>

class BookCharacterGroupManagementDialog {
public:
    static constexpr const char* tag = "book-character-group-management";
    // Opens the dialog for the book; changed runs after every stored change.
    static void show(const QString& bookId, std::function<void()> changed);
};
