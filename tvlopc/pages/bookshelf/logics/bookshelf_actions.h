#pragma once
// The menus, dialogs and navigation the bookshelf page and the group page share. Every
// action calls reload once the shelf may show something else.
#include "pages/bookshelf/logics/bookshelf_logic.h"

#include <QPoint>
#include <QPointer>
#include <QWidget>
#include <functional>

class BookshelfActions {
public:
    using Reload = std::function<void()>;

    // The book most recently opened from the shelf: the argument of "/bookEditor".
    static std::optional<BookEntity>& editorBook();
    // Opens the export dialog for a book of the menu; installed by the application.
    using ExportBook = std::function<void(const BookEntity& book)>;
    static ExportBook& exportBookHandler();

    static void openBook(QWidget* page, BookEntity book, Reload reload);
    static void showBookMenu(QWidget* page, BookEntity book, QPoint globalPos, Reload reload);
    static void showGroupMenu(QWidget* page, GroupEntity group, QPoint globalPos, Reload reload);
    static void renameGroup(GroupEntity group, Reload reload);
    static void createGroup(Reload reload);
    static void confirmDissolve(GroupEntity group, std::function<void(bool ok)> done);
    static void confirmDelete(BookEntity book, Reload reload);
    static void moveBook(BookEntity book, Reload reload);
    // The book import from the picked file; reload runs once it has ended, whatever the outcome.
    static void importBook(Reload reload);
    // The "更多操作" button; onTap receives the button.
    static QWidget* moreButton(std::function<void(QWidget* button)> onTap);
};
