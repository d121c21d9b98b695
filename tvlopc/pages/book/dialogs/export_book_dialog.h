#pragma once
// Saves a book, one chapter or several chapters into a file the writer picks in the save
// panel. A book goes out as the archive (the whole book) or as text or DOCX in a scope;
// chapters as text or DOCX. Every text is read afresh from the database when saving.
#include "entity/book/book_entity.h"

#include <QList>
#include <QString>
#include <optional>

enum class ExportMode { book, singleChapter, multiChapter };
enum class ExportType { txt, docx };

class ExportBookDialog {
public:
    static constexpr int nameMaxLength = 20;

    ExportMode mode = ExportMode::book;
    std::optional<BookEntity> book; // book mode
    QList<ChapterEntity> chapters;  // chapter modes; single-chapter mode uses the first

    // "book-export-" and a number of this dialog, fixed on first use.
    QString tag() const;
    // Opens centred over a 25 % black mask that a click does not close. Returns at once.
    void show() const;

    static void showBook(const BookEntity& book);
    // Single-chapter mode for one chapter, several-chapters mode for more; nothing for none.
    static void showChapters(const QList<ChapterEntity>& chapters);

private:
    mutable QString _tag;
};
