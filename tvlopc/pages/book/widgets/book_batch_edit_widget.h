#pragma once
// The catalogue's batch mode: the book's volumes and chapters with a check box on each, and
// four actions on the selected chapters: move to a volume, merge into a new chapter, export,
// move to the trash. Outline items are not listed.
#include "data/local/sync_identity_repair_result.h"
#include "entity/book/book_entity.h"

#include <QPointer>
#include <QWidget>
#include <functional>
#include <optional>
#include <qcoro/qcorotask.h>

class EditorConfigLogic;
class MouseHover;
class QScrollArea;
class QVBoxLayout;

class BookBatchEditWidget : public QWidget {
    Q_OBJECT
public:
    enum class CheckState { empty, partial, full };

    BookBatchEditWidget(QString bookId, std::function<void()> onDone, EditorConfigLogic* config = nullptr,
                        QWidget* parent = nullptr);
    ~BookBatchEditWidget() override;

    const QString& bookId() const { return _bookId; }
    void setBookId(const QString& bookId);
    const std::optional<BookEntity>& book() const { return _book; }

    bool isAnySelected() const;
    bool isAllSelected() const;
    CheckState volumeState(const VolumeEntity& volume) const;
    // The selected chapters in display order: volumes in order with their chapters, then the
    // loose chapters.
    QList<ChapterEntity> selectedChapters() const;

    QCoro::Task<void> _getBook();
    QCoro::Task<void> _handleIdentityRepair(SyncIdentityRepairResult result);
    void _switchSelectedChapterStatus(const QString& chapterId);
    void _switchSelectedVolumeStatus(const QString& volumeId);
    void _switchSelectedAllStatus();
    void _switchVolumeExpandStatus(const QString& volumeId);

    QCoro::Task<void> _moveToVolumeOfSelected(QString volumeId);
    QCoro::Task<void> _mergeOfSelected(QString title);
    QCoro::Task<void> _exportOfSelected();
    QCoro::Task<void> _deleteOfSelected();
    void _showSelectVolumeDialog();
    void _showMergeNewChapterDialog();
    void _showDeleteOfSelectedDialog();

    // The export dialog, given the chapters read for it (replaceable in tests).
    std::function<void(const QList<ChapterEntity>&)> openExport;

Q_SIGNALS:
    void loaded();

private:
    void rebuild();
    void setSelected(const std::function<bool(const ChapterEntity&)>& pick, bool value);
    QWidget* bottomBar();

    QString _bookId;
    std::function<void()> _onDone;
    QPointer<EditorConfigLogic> _config;
    std::optional<BookEntity> _book;
    QScrollArea* _scroll = nullptr;
    QWidget* _bottom = nullptr;
    bool _busy = false;
    quint64 _loadGeneration = 0;
};
