#pragma once
// Creates a book (no book given) or edits a book's name, author, introduction and cover.
#include "entity/book/book_entity.h"

#include <functional>
#include <optional>

class EditBookDialog {
public:
    static constexpr const char* tag = "edit_book_dialog";
    static constexpr const char* presetTag = "book_cover_preset_dialog";
    // Asks for the picture of a custom cover; an empty path means the writer cancelled. The
    // system's file panel unless replaced (tests replace it).
    using ImageFileChooser = std::function<QString()>;
    static void setImageFileChooser(ImageFileChooser chooser);
    static void show(std::optional<BookEntity> book, QString groupId, std::function<void(const BookEntity&)> onComplete);
};
