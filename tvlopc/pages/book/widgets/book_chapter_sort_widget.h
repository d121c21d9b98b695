#pragma once
// The catalogue's sorting modes: the chapter sort view reorders volumes, the chapters inside
// them and the loose chapters, and moves chapters between volumes; the outline sort view
// reorders the outline items. Both change their own copy of the book while the pointer
// drags and write the new numbers when the drag ends, only for rows whose numbers changed.
#include "data/local/sync_identity_repair_result.h"
#include "entity/book/book_entity.h"

#include <QPointer>
#include <QWidget>
#include <functional>
#include <optional>
#include <qcoro/qcorotask.h>

class DragReorderList;
class EditorConfigLogic;

// What the two sorting views share: the book, its loading, the list and the write passes.
class BookSortWidgetBase : public QWidget {
    Q_OBJECT
public:
    ~BookSortWidgetBase() override;

    const QString& bookId() const { return _bookId; }
    // The catalogue rebuilt the view for a book: a different resolved id loads that book.
    void setBookId(const QString& bookId);
    const std::optional<BookEntity>& book() const { return _book; }
    DragReorderList* list() const { return _list; }
    // A write pass is running or waiting.
    bool isWriting() const { return _passRunning; }
    // Rows the last finished pass changed in the database.
    int lastPassWrites() const { return _lastPassWrites; }

    QCoro::Task<void> _getBook();
    virtual bool _onReorder(quint64 draggedKey, quint64 targetKey) = 0;
    // Writes the order; a drop while a pass runs makes that pass stop and a new one start
    // over the newest order.
    void _onReorderDone(quint64 draggedKey);
    QCoro::Task<void> _handleIdentityRepair(SyncIdentityRepairResult result);
    // One pass over the current order; the rows it wrote.
    QCoro::Task<int> writeOrder();

Q_SIGNALS:
    void loaded();
    void passFinished();

protected:
    BookSortWidgetBase(QString bookId, std::function<void()> onDone, EditorConfigLogic* config, bool outline,
                       QWidget* parent);
    void start();
    virtual void rebuild() = 0;
    // Writes the rows of the current order one after the other; false when the pass was
    // stopped for a newer one.
    virtual QCoro::Task<bool> writeRows(int& written) = 0;
    bool passSuperseded() const { return _passAgain; }

    QString _bookId;
    std::function<void()> _onDone;
    QPointer<EditorConfigLogic> _config;
    std::optional<BookEntity> _book;
    DragReorderList* _list = nullptr;
    QWidget* _empty = nullptr;
    bool _outline;

private:
    QCoro::Task<void> runPasses();
    bool _passRunning = false;
    bool _passAgain = false;
    int _lastPassWrites = 0;
    quint64 _loadGeneration = 0;
};

class BookChapterSortWidget : public BookSortWidgetBase {
    Q_OBJECT
public:
    BookChapterSortWidget(QString bookId, std::function<void()> onDone, EditorConfigLogic* config = nullptr,
                          QWidget* parent = nullptr);

    // The top-level rows in display order: the volumes, then the loose chapters.
    const QList<VolumeEntity>& volumes() const { return _book->volumeList; }
    const QList<ChapterEntity>& looseChapters() const { return _book->chapterList; }
    bool _onReorder(quint64 draggedKey, quint64 targetKey) override;
    void toggleVolume(quint64 volumeKey);
    // The key of a volume or chapter by id (tests and the view's rows).
    std::optional<quint64> keyOf(const QString& id) const;

protected:
    void rebuild() override;
    QCoro::Task<bool> writeRows(int& written) override;

private:
    struct Place {
        int volume = -1;  // -1: a loose chapter
        int index = -1;
    };
    std::optional<Place> findChapter(quint64 key) const;
    int findVolume(quint64 key) const;
    QList<ChapterEntity>& chaptersOf(int volume);
};

class BookOutlineSortWidget : public BookSortWidgetBase {
    Q_OBJECT
public:
    BookOutlineSortWidget(QString bookId, std::function<void()> onDone, EditorConfigLogic* config = nullptr,
                          QWidget* parent = nullptr);

    const QList<ChapterEntity>& outlines() const { return _book->outlineList; }
    bool _onReorder(quint64 draggedKey, quint64 targetKey) override;
    std::optional<quint64> keyOf(const QString& id) const;

protected:
    void rebuild() override;
    QCoro::Task<bool> writeRows(int& written) override;
};
