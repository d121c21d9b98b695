#pragma once
// The catalogue's chapter trash: the book's trashed chapters and outline items, newest
// deletion first, with the time each is still kept; a right click restores one or deletes it
// for good, the header's button empties this book's trash.
#include "entity/book/chapter_entity.h"
#include "entity/book/volume_entity.h"

#include <QPointer>
#include <QWidget>
#include <functional>
#include <qcoro/qcorotask.h>

class EditorConfigLogic;
class QScrollArea;

class BookTrashWidget : public QWidget {
    Q_OBJECT
public:
    BookTrashWidget(QString bookId, std::function<void()> onDone, EditorConfigLogic* config = nullptr,
                    QWidget* parent = nullptr);

    const QString& bookId() const { return _bookId; }
    const QList<ChapterEntity>& chapters() const { return _chapters; }
    // "title - volume title" when the chapter's volume exists and has a title, else the title.
    QString titleLine(const ChapterEntity& chapter) const;
    // "N字" and "剩余保留时间: …" at this moment.
    static QStringList detailsOf(const ChapterEntity& chapter);

    QCoro::Task<void> _getData();
    QCoro::Task<void> _restoreChapter(ChapterEntity chapter);
    void _showHardDeleteChapter(ChapterEntity chapter);
    QCoro::Task<void> _hardDeleteChapter(ChapterEntity chapter);
    void _showCleanTrashDialog();
    // Deletes every listed chapter for good; a failure does not stop the others and is told.
    QCoro::Task<void> _cleanTrash();
    void showRowMenu(const ChapterEntity& chapter, QPoint globalPos);

Q_SIGNALS:
    void loaded();

private:
    void rebuild();
    ChapterEntity resolved(ChapterEntity chapter);

    QString _bookId;
    std::function<void()> _onDone;
    QPointer<EditorConfigLogic> _config;
    QList<ChapterEntity> _chapters;
    QList<VolumeEntity> _volumes;
    QScrollArea* _scroll = nullptr;
    bool _cleaning = false;
};
