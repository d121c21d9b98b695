#pragma once
// 批量操作: the writer selects books of the top level or of one group and hides or unhides
// them, moves them to a group or moves them to the trash in one step. The selection lives on
// the loaded records, so every reload clears it.
#include "pages/bookshelf/logics/bookshelf_logic.h"

#include <QWidget>

class BookshelfGridView;
class ContentVisibilityBatchButton;
class ContentVisibilityRefresh;
class MouseHover;

class BookshelfBatchEditPage : public QWidget {
    Q_OBJECT
public:
    // groupId '' edits the top level's books.
    explicit BookshelfBatchEditPage(QString groupId, QWidget* parent = nullptr);
    ~BookshelfBatchEditPage() override;

    const QList<BookEntity>& bookList() const { return _bookList; }
    int loadsShown() const { return _loadsShown; }
    BookshelfGridView* grid() const { return _grid; }
    ContentVisibilityBatchButton* visibilityButton() const { return _visibilityButton; }
    MouseHover* moveButton() const { return _moveButton; }
    MouseHover* deleteButton() const { return _deleteButton; }

    void _getBookListInGroup();
    void _switchSelectedItemStatus(const QString& bookId);
    bool _isExistsSelected() const;
    void _deleteOfSelected();
    void _showSelectGroupDialog();
    void _moveToGroupOfSelected(const QString& targetGroupId);
    // The book's ids as they are now, after any identity repair.
    static void _resolveBookIdentity(BookEntity& book);

private:
    QCoro::Task<void> load();
    QCoro::Task<void> softDeleteSelected(QList<BookEntity> books);
    QCoro::Task<void> moveSelected(QList<BookEntity> books, QString target);
    void selectionChanged();

    QString _groupId;
    QList<BookEntity> _bookList;
    int _loadsShown = 0;
    BookshelfGridView* _grid;
    ContentVisibilityBatchButton* _visibilityButton;
    MouseHover* _moveButton;
    MouseHover* _deleteButton;
    ContentVisibilityRefresh* _visibilityRefresh = nullptr;
};
