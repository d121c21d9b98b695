#pragma once
// The catalogue's chapter trash: the book's trashed chapters and outline items, newest
// deletion first, with the time each is still kept; a right click restores one or deletes it
// for good, the header's button empties this book's trash.
#include "entity/book/chapter_entity.h"
#include "pages/book/widgets/book_menu_trash_view.h"

class BookTrashWidget : public BookMenuTrashView {
    Q_OBJECT
public:
    BookTrashWidget(QString bookId, std::function<void()> onDone, EditorConfigLogic* config = nullptr,
                    QWidget* parent = nullptr);

    const QString& bookId() const { return modelOf<ChapterEntity>().bookId; }
    const QList<ChapterEntity>& chapters() const { return modelOf<ChapterEntity>().items; }
    // "title - volume title" when the chapter's volume exists and has a title, else the title.
    QString titleLine(const ChapterEntity& chapter) const;
    // "N字" and "剩余保留时间: …" at this moment.
    static QStringList detailsOf(const ChapterEntity& chapter);

    QCoro::Task<void> _getData() { return _load(); }
    QCoro::Task<void> _restoreChapter(ChapterEntity chapter) { return _restore(std::move(chapter)); }
    void _showHardDeleteChapter(ChapterEntity chapter) { _confirmHardDelete(std::move(chapter)); }
    QCoro::Task<void> _hardDeleteChapter(ChapterEntity chapter) { return _hardDelete(std::move(chapter)); }
    void _showCleanTrashDialog() { _confirmClean(); }
    // Deletes every listed chapter for good; a failure does not stop the others and is told.
    QCoro::Task<void> _cleanTrash() { return _clean(); }
};
