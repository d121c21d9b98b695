/*
 * Lets the user drag volumes, chapters or outline items into a new order and stores that order.
 * The base class loads the book, gives its entries keys and runs the saving; the two derived
 * classes supply the rows, the move rules and the writes. While dragging, _onReorder changes only
 * the copy in _book, and the drop then starts a pass that numbers the entries from 1. One pass
 * runs at a time, and a drop during it asks for another over the latest order. Derived
 * constructors must call start, which begins the loading.
 */
#include "pages/book/widgets/book_chapter_sort_widget.h"

#include "data/local/mapper/writer/tb_chapter.h"
#include "data/local/mapper/writer/tb_volume.h"
#include "pages/book/logics/editor_config_logic.h"
#include "pages/book/widgets/book_menu_mode_kit.h"
#include "services/sync/sync_util.h"
#include "utils/error_zone.h"
#include "utils/log_util.h"
#include "utils/theme_util.h"
#include "widget/drag_reorder_list.h"
#include "widget/mouse_hover.h"
#include "widget/svg_asset_widget.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

namespace {

constexpr const char* sortHint = "*按住四线图标可拖拽完成排序";

// The four-line handle, 20 px, 15 px from the row's right edge.
QWidget* sortHandle() {
    auto* box = new QWidget;
    box->setObjectName(QStringLiteral("sortHandle"));
    auto* row = new QHBoxLayout(box);
    // The 15 px margin and the 20 px icon add up to the 35 px that the rows reserve for the
    // handle.
    row->setContentsMargins(0, 0, 15, 0);
    row->addStretch(1);
    auto* icon = new SvgAssetWidget(QStringLiteral("assets/svgs/reorder.svg"), 20, ThemeUtil::titleColor(), box);
    icon->setAttribute(Qt::WA_TransparentForMouseEvents);
    row->addWidget(icon);
    return box;
}

}  // namespace

// Builds the parts common to both views but loads nothing: the load ends in rebuild, which belongs
// to a derived class that isn't constructed yet at this point.
BookSortWidgetBase::BookSortWidgetBase(QString bookId, std::function<void()> onDone, EditorConfigLogic* config,
                                       bool outline, QWidget* parent)
    : QWidget(parent), _onDone(std::move(onDone)), _config(config), _outline(outline) {
    _bookId = SyncUtil::resolveIdentity(QStringLiteral("book"), bookId);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    QPointer<BookSortWidgetBase> self(this);
    QWidget* done = BookMenuModeKit::doneButton([self] {
        if (self && self->_onDone) self->_onDone();
    });
    column->addWidget(BookMenuModeKit::header(_config, QString::fromUtf8(sortHint), QList<QWidget*>{done}));
    _list = new DragReorderList(this);
    _list->setObjectName(QStringLiteral("bookSortList"));
    _list->setDragFill(BookMenuModeColors::from(_config).hover);
    // Moves and drops are separate: the move handler reports whether the order changed, and the
    // drop handler starts the saving.
    _list->setOnMove([this](quint64 dragged, quint64 target) { return _onReorder(dragged, target); });
    _list->setOnDrop([this](quint64 dragged) { _onReorderDone(dragged); });
    // The list and the empty placeholder take the same space, and _getBook shows one or the other.
    // The list stays hidden until a book has arrived.
    _list->hide();
    column->addWidget(_list, 1);
    _empty = new QWidget(this);
    column->addWidget(_empty, 1);
}

BookSortWidgetBase::~BookSortWidgetBase() {
    SyncUtil::unregisterIdentityRepairListener(this);
}

// Called at the end of the derived constructors, when calls to rebuild reach the derived version.
// Both the repair listener and the load depend on that.
void BookSortWidgetBase::start() {
    QPointer<BookSortWidgetBase> self(this);
    SyncUtil::registerIdentityRepairListener(this, [self](SyncIdentityRepairResult result) -> QCoro::Task<void> {
        if (self) co_await self->_handleIdentityRepair(result);
    });
    ErrorZone::spawn(_getBook());
}

void BookSortWidgetBase::setBookId(const QString& bookId) {
    const QString resolved = SyncUtil::resolveIdentity(QStringLiteral("book"), bookId);
    if (resolved == _bookId) return;
    _bookId = resolved;
    ErrorZone::spawn(_getBook());
}

QCoro::Task<void> BookSortWidgetBase::_getBook() {
    QPointer<BookSortWidgetBase> self(this);
    // A later load raises the number, so an earlier one that finishes late is dropped and can't
    // put an outdated order back.
    const quint64 generation = ++_loadGeneration;
    const QString id = _bookId;
    QCoro::Task<std::optional<BookEntity>> loading = BookMenuModeKit::loadBook(id);
    std::optional<BookEntity> fresh = co_await std::move(loading);
    if (!self || generation != self->_loadGeneration) co_return;
    if (fresh) {
        // The outline view draws no volumes, so it has no expanded state to carry over.
        if (!_outline) BookMenuModeKit::keepExpanded(*fresh, _book);
        // Rows are identified by key, and rebuild reads the keys without testing them, so they
        // must be assigned before it runs.
        BookMenuModeKit::assignKeys(*fresh);
    }
    _book = std::move(fresh);
    _list->setVisible(_book.has_value());
    _empty->setVisible(!_book.has_value());
    if (_book) rebuild();
    Q_EMIT loaded();
}

// A drop during a running pass only sets a flag. Two passes at once could mix the numbers of two
// different orders.
void BookSortWidgetBase::_onReorderDone(quint64) {
    if (!_book) return;
    if (_passRunning) {
        _passAgain = true;
        return;
    }
    ErrorZone::spawn(runPasses());
}

// Repeats the pass until no drop came in while it ran. Three drops during one pass cause a single
// further pass, since it starts from the order as it is then.
QCoro::Task<void> BookSortWidgetBase::runPasses() {
    QPointer<BookSortWidgetBase> self(this);
    _passRunning = true;
    do {
        // Cleared before the pass starts; clearing it afterwards would lose a drop made during the
        // writes.
        _passAgain = false;
        QCoro::Task<int> pass = writeOrder();
        const int written = co_await std::move(pass);
        if (!self) co_return;
        // Holds the count of the latest pass, not a sum over the repeated ones.
        _lastPassWrites = written;
    } while (_passAgain);
    _passRunning = false;
    if (_book) rebuild();
    Q_EMIT passFinished();
}

// Passes the counter by reference, so the rows written before an exception are still counted. The
// exception is logged and ends here, which lets runPasses go on to clear _passRunning; otherwise
// later drops would only set the flag and never be saved.
QCoro::Task<int> BookSortWidgetBase::writeOrder() {
    int written = 0;
    try {
        QCoro::Task<bool> rows = writeRows(written);
        co_await std::move(rows);
    } catch (const std::exception& e) {
        // The rows written so far keep their numbers; the view keeps the dragged order.
        LogUtil::e(QStringLiteral("排序写入失败: ") + QString::fromUtf8(e.what()));
    }
    co_return written;
}

// Ids are replaced in the loaded copy without a reload, which would discard a dragged order not
// yet written.
QCoro::Task<void> BookSortWidgetBase::_handleIdentityRepair(SyncIdentityRepairResult result) {
    _bookId = BookMenuModeKit::remapped(result.bookReplacements(), _bookId);
    if (_book) {
        BookMenuModeKit::remap(*_book, result, _outline);
        rebuild();
    }
    co_return;
}

// ---- chapters and volumes ------------------------------------------------------------

BookChapterSortWidget::BookChapterSortWidget(QString bookId, std::function<void()> onDone, EditorConfigLogic* config,
                                             QWidget* parent)
    : BookSortWidgetBase(std::move(bookId), std::move(onDone), config, false, parent) {
    setObjectName(QStringLiteral("BookChapterSortWidget"));
    start();
}

int BookChapterSortWidget::findVolume(quint64 key) const {
    if (!_book) return -1;
    for (int i = 0; i < _book->volumeList.size(); ++i) {
        if (_book->volumeList[i].key == key) return i;
    }
    return -1;
}

// Gives the volume index and the position in it, with volume -1 for a loose chapter. chaptersOf
// takes that same -1, so a Place can be handed on without a special case.
std::optional<BookChapterSortWidget::Place> BookChapterSortWidget::findChapter(quint64 key) const {
    if (!_book) return std::nullopt;
    for (int v = 0; v < _book->volumeList.size(); ++v) {
        const QList<ChapterEntity>& chapters = _book->volumeList[v].chapterList;
        for (int i = 0; i < chapters.size(); ++i) {
            if (chapters[i].key == key) return Place{v, i};
        }
    }
    for (int i = 0; i < _book->chapterList.size(); ++i) {
        if (_book->chapterList[i].key == key) return Place{-1, i};
    }
    return std::nullopt;
}

// Returns the list inside _book itself, so changes to it take effect there. Needs a loaded book
// and an index that is in range or negative.
QList<ChapterEntity>& BookChapterSortWidget::chaptersOf(int volume) {
    return volume < 0 ? _book->chapterList : _book->volumeList[volume].chapterList;
}

std::optional<quint64> BookChapterSortWidget::keyOf(const QString& id) const {
    if (!_book) return std::nullopt;
    for (const VolumeEntity& v : _book->volumeList) {
        if (v.id.value() == id) return v.key;
        for (const ChapterEntity& c : v.chapterList) {
            if (c.id.value() == id) return c.key;
        }
    }
    for (const ChapterEntity& c : _book->chapterList) {
        if (c.id.value() == id) return c.key;
    }
    return std::nullopt;
}

// Applies one drag step to the copy in memory and returns true only if the order changed. Accepted
// are volume onto volume, chapter onto chapter, and chapter onto an empty volume; a volume over a
// chapter or an unknown key is refused.
bool BookChapterSortWidget::_onReorder(quint64 draggedKey, quint64 targetKey) {
    if (!_book || draggedKey == targetKey) return false;
    const int draggedVolume = findVolume(draggedKey);
    const int targetVolume = findVolume(targetKey);
    const std::optional<Place> draggedChapter = findChapter(draggedKey);
    const std::optional<Place> targetChapter = findChapter(targetKey);
    QList<VolumeEntity>& volumes = _book->volumeList;

    if (draggedVolume >= 0 && targetVolume >= 0) {
        // Only collapsed volumes trade places.
        if (volumes[draggedVolume].isExpanded || volumes[targetVolume].isExpanded) return false;
        volumes.move(draggedVolume, targetVolume);
    } else if (draggedChapter && targetChapter) {
        const Place from = *draggedChapter;
        const Place to = *targetChapter;
        // Where the dragged chapter stands against the target in the item list: volumes come
        // before the loose chapters, so a loose chapter is below every volume.
        bool above;
        // Within one list the indices decide. A chapter from a volume is above a loose target and
        // lands after it; a loose one is below a target in a volume and lands before it.
        if (from.volume == to.volume) above = from.index < to.index;
        else if (from.volume < 0) above = false;
        else if (to.volume < 0) above = true;
        else above = false;  // into another volume: always before the target
        if (from.volume >= 0 && to.volume >= 0 && from.volume != to.volume) above = false;
        ChapterEntity moving = chaptersOf(from.volume).takeAt(from.index);
        QList<ChapterEntity>& into = chaptersOf(to.volume);
        int at = to.index;
        // Dragging A onto C in A B C D leaves B C D, so the target is now at 1 and A goes in at 2:
        // B C A D. Dragging D onto B needs no correction and gives A D B C.
        if (from.volume == to.volume && from.index < to.index) --at;  // the target moved up by one
        into.insert(above ? at + 1 : at, moving);
    } else if (draggedChapter && targetVolume >= 0) {
        VolumeEntity& volume = volumes[targetVolume];
        // A volume that has chapters takes a new one through a drop on one of them. The heading
        // accepts a chapter only when there is no such target.
        if (!volume.chapterList.isEmpty()) return false;
        ChapterEntity moving = chaptersOf(draggedChapter->volume).takeAt(draggedChapter->index);
        // Opened because rebuild gives no rows to the chapters of a collapsed volume, and the
        // dragged row would vanish.
        volume.isExpanded = true;
        volume.chapterList.append(moving);
    } else {
        return false;
    }
    rebuild();
    return true;
}

// An unknown key, or no loaded book, gives -1 and changes nothing. Folding alone writes nothing to
// the database.
void BookChapterSortWidget::toggleVolume(quint64 volumeKey) {
    const int v = findVolume(volumeKey);
    if (v < 0) return;
    _book->volumeList[v].isExpanded = !_book->volumeList[v].isExpanded;
    rebuild();
}

// Turns the copy into a flat list of rows, with volumes and their visible chapters first and loose
// chapters last. Keys stay with their entries across a rebuild, so the same entry can be found
// again during a drag.
void BookChapterSortWidget::rebuild() {
    if (!_book) return;
    QList<DragReorderRow> rows;
    QPointer<BookChapterSortWidget> self(this);
    auto chapterRow = [this](const ChapterEntity& c, bool inVolume) {
        BookMenuModeRow* row = BookMenuModeRow::chapter(_config, c, inVolume);
        QWidget* handle = sortHandle();
        row->setTrailing(handle, 35);
        return DragReorderRow{*c.key, row, handle};
    };
    for (const VolumeEntity& v : _book->volumeList) {
        BookMenuModeRow* row = BookMenuModeRow::volume(_config, v);
        QWidget* handle = nullptr;
        // An open volume gets no handle, matching _onReorder, which lets only collapsed volumes
        // change places.
        if (!v.isExpanded) {
            handle = sortHandle();
            row->setTrailing(handle, 35);
        }
        // Copied for the tap handler, which may run after the entity has moved or been replaced.
        const quint64 key = *v.key;
        row->setOnTap([self, key] {
            if (self) self->toggleVolume(key);
        });
        rows.append({key, row, handle});
        if (v.isExpanded) {
            for (const ChapterEntity& c : v.chapterList) rows.append(chapterRow(c, true));
        }
    }
    for (const ChapterEntity& c : _book->chapterList) rows.append(chapterRow(c, false));
    _list->setRows(std::move(rows));
}

// Writes a number for every volume and chapter, moved or not, and adds the affected rows to
// written. Returns false as soon as the widget is gone or a newer drop has made this order
// outdated.
QCoro::Task<bool> BookChapterSortWidget::writeRows(int& written) {
    QPointer<BookChapterSortWidget> self(this);
    // The pass works on a copy of the order at its start; a newer drop stops it.
    const QList<VolumeEntity> volumes = _book->volumeList;
    const QList<ChapterEntity> loose = _book->chapterList;
    TBVolume volumeMapper;
    TBChapter chapterMapper;
    qint64 volumeNumber = 0;
    for (const VolumeEntity& v : volumes) {
        // Resolved right before the write, since the copied order keeps its old ids if a repair
        // happens during an earlier wait.
        const QString volumeId = SyncUtil::resolveIdentity(QStringLiteral("volume"), v.id.value());
        const qint64 sort = ++volumeNumber;
        QCoro::Task<int> volumeWrite = volumeMapper.updateVolumeSort(volumeId, sort);
        written += co_await std::move(volumeWrite);
        // Tested after each write, the widget first because passSuperseded is called on it. The
        // rows already written are left for the next pass to renumber.
        if (!self || self->passSuperseded()) co_return false;
        // Chapter numbers start again in each volume: volumes with two and three chapters get 1, 2
        // and 1, 2, 3.
        qint64 chapterNumber = 0;
        for (const ChapterEntity& c : v.chapterList) {
            const QString chapterId = SyncUtil::resolveIdentity(QStringLiteral("chapter"), c.id.value());
            const qint64 chapterSort = ++chapterNumber;
            // Volume and number are stored in one call, so a chapter dragged to another volume
            // needs no separate step.
            QCoro::Task<int> chapterWrite = chapterMapper.updateChapterVolume(chapterId, volumeId, chapterSort);
            written += co_await std::move(chapterWrite);
            if (!self || self->passSuperseded()) co_return false;
        }
    }
    qint64 looseNumber = 0;
    for (const ChapterEntity& c : loose) {
        const QString chapterId = SyncUtil::resolveIdentity(QStringLiteral("chapter"), c.id.value());
        const qint64 sort = ++looseNumber;
        // The empty volume id stores the chapter as a loose one, which also takes it out of the
        // volume it was dragged from.
        QCoro::Task<int> chapterWrite = chapterMapper.updateChapterVolume(chapterId, QString(), sort);
        written += co_await std::move(chapterWrite);
        if (!self || self->passSuperseded()) co_return false;
    }
    // The copy now carries the numbers it wrote.
    if (self && self->_book) {
        qint64 n = 0;
        for (VolumeEntity& v : self->_book->volumeList) {
            v.sort = ++n;
            qint64 k = 0;
            for (ChapterEntity& c : v.chapterList) {
                c.sort = ++k;
                // A drag moves the entity between lists without touching its volumeId, so the
                // field is brought in line here.
                c.volumeId = v.id.value();
            }
        }
        qint64 m = 0;
        for (ChapterEntity& c : self->_book->chapterList) {
            c.sort = ++m;
            c.volumeId = QString();
        }
    }
    co_return true;
}

// ---- outline items -------------------------------------------------------------------

BookOutlineSortWidget::BookOutlineSortWidget(QString bookId, std::function<void()> onDone, EditorConfigLogic* config,
                                             QWidget* parent)
    : BookSortWidgetBase(std::move(bookId), std::move(onDone), config, true, parent) {
    setObjectName(QStringLiteral("BookOutlineSortWidget"));
    start();
}

std::optional<quint64> BookOutlineSortWidget::keyOf(const QString& id) const {
    if (!_book) return std::nullopt;
    for (const ChapterEntity& c : _book->outlineList) {
        if (c.id.value() == id) return c.key;
    }
    return std::nullopt;
}

// Both keys must belong to outline items, or nothing moves. In A B C, dragging A onto C gives B C
// A, and dragging C onto A gives C A B.
bool BookOutlineSortWidget::_onReorder(quint64 draggedKey, quint64 targetKey) {
    if (!_book || draggedKey == targetKey) return false;
    QList<ChapterEntity>& items = _book->outlineList;
    int from = -1, to = -1;
    for (int i = 0; i < items.size(); ++i) {
        if (items[i].key == draggedKey) from = i;
        if (items[i].key == targetKey) to = i;
    }
    if (from < 0 || to < 0) return false;
    // Removing and inserting at the target's index lands after it going down, before it going up.
    items.move(from, to);
    rebuild();
    return true;
}

// Outline items form one flat list, so every row gets a handle and none folds.
void BookOutlineSortWidget::rebuild() {
    if (!_book) return;
    QList<DragReorderRow> rows;
    for (const ChapterEntity& c : _book->outlineList) {
        BookMenuModeRow* row = BookMenuModeRow::chapter(_config, c, false);
        QWidget* handle = sortHandle();
        row->setTrailing(handle, 35);
        rows.append({*c.key, row, handle});
    }
    _list->setRows(std::move(rows));
}

// Numbers the outline items from 1 in one run, with the same stop after each write as in the
// chapter view. They are stored through the chapter table's mapper with an empty volume id.
QCoro::Task<bool> BookOutlineSortWidget::writeRows(int& written) {
    QPointer<BookOutlineSortWidget> self(this);
    const QList<ChapterEntity> items = _book->outlineList;
    TBChapter chapterMapper;
    qint64 number = 0;
    for (const ChapterEntity& c : items) {
        const QString chapterId = SyncUtil::resolveIdentity(QStringLiteral("chapter"), c.id.value());
        const qint64 sort = ++number;
        QCoro::Task<int> chapterWrite = chapterMapper.updateChapterVolume(chapterId, QString(), sort);
        written += co_await std::move(chapterWrite);
        if (!self || self->passSuperseded()) co_return false;
    }
    if (self && self->_book) {
        qint64 n = 0;
        // Brings the loaded copy in line with the stored numbers; reached only when no newer drop
        // stopped the pass.
        for (ChapterEntity& c : self->_book->outlineList) c.sort = ++n;
    }
    co_return true;
}
