#pragma once
// The bookshelf tab: the writer's other books, one book's chapters by volume, and one
// chapter's text read-only (selectable, not editable).
#include "pages/book/widgets/editor_reference_widget.h"

class QTextEdit;

class EditorReferenceBookshelfWidget : public EditorReferenceTabBody {
    Q_OBJECT
public:
    static constexpr const char* booksKey = "editor-reference-own-books";
    EditorReferenceBookshelfWidget(EditorReferenceLogic* logic, EditorReferenceScrollMemory* memory,
                                   QWidget* parent = nullptr);
    void rebuild() override;

    EditorReferenceLazyList* list() const { return _list; }
    QTextEdit* previewText() const { return _preview; }

    // "某人 · 12章 · 35000字" (no author: the counts alone).
    static QString bookMetaText(const BookEntity& book);
    // "查看书籍长夜，12章 · 35000字": never the author.
    static QString bookAccessibleLabel(const BookEntity& book);
    static QString bookName(const BookEntity& book);
    static bool hasChapters(const BookEntity& book);
    // The chapter list's rows: volume headings with their chapters, then the loose chapters.
    static QList<EditorReferenceListRow> chapterRows(const BookEntity& book, const QString& openingChapterId,
                                                     std::function<void(const ChapterEntity&)> onTap,
                                                     const QFont& base);

private:
    void _bookList(QVBoxLayout* column);
    void _chapterList(QVBoxLayout* column);
    void _chapterPreview(QVBoxLayout* column);

    EditorReferenceLazyList* _list = nullptr;
    QTextEdit* _preview = nullptr;
    QString _previewChapterId;
};
