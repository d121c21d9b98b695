/*
 * Shows the chapters whose local and cloud versions conflict and lets the writer settle them one
 * by one or all at once. The constructor builds the frame, subscribes to identity repairs and
 * conflict events, and starts _getChapterList, which refills _chapters and has rebuild redraw the
 * rows and, if needed, the bottom buttons. A row tap loads both versions and opens the
 * single-chapter dialog, while the bottom buttons confirm first and then run _handleConflict. Both
 * routes lead back to _getChapterList, which closes the dialog once its last conflict is gone. The
 * dialog can be destroyed during any wait, so code resuming after one checks a QPointer before
 * touching members.
 */
#include "pages/book/dialogs/conflict_chapter_list_dialog.h"

#include "data/local/mapper/writer/tb_book.h"
#include "data/local/mapper/writer/tb_chapter.h"
#include "data/local/mapper/writer/tb_chapter_conflict.h"
#include "event/events.h"
#include "pages/book/dialogs/chapter_diff_panel.h"
#include "pages/book/dialogs/conflict_chapter_dialog.h"
#include "platform/overlay/overlay_manager.h"
#include "services/sync/sync_util.h"
#include "utils/error_zone.h"
#include "utils/hud_util.h"
#include "utils/log_util.h"
#include "utils/theme_util.h"
#include "utils/time_util.h"
#include "widget/mouse_hover.h"

#include <QPainter>
#include <QPointer>
#include <QScrollArea>
#include <QVBoxLayout>

// Null when the overlay gives no entry or its content is of another type, so callers must check
// the result.
ConflictChapterListDialog* ConflictChapterListDialog::show() {
    OverlayOptions o;
    o.maskColor = ThemeUtil::dialogMaskColor();
    o.maskClickCloses = false;
    OverlayEntry* entry = OverlayManager::instance().show([] { return new ConflictChapterListDialog(); }, std::move(o));
    return entry ? qobject_cast<ConflictChapterListDialog*>(entry->content()) : nullptr;
}

ConflictChapterListDialog::ConflictChapterListDialog() : DialogCard(400) {
    setObjectName(QStringLiteral("conflictChapterListDialog"));
    auto* frame = new QWidget;
    // Follows the diff panel's height but never drops below 300: a height of 260 still gives 300.
    frame->setFixedSize(400, std::max(300, ChapterDiffPanel::dialogHeight()));
    auto* column = new QVBoxLayout(frame);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(DialogFrame::topBar(QStringLiteral("章节冲突列表"), [] { OverlayManager::instance().close(); }));
    // The empty widget is a placeholder; rebuild swaps in the real rows after each load.
    _list = DialogFrame::transparentScroll(new QWidget, frame);
    _list->setObjectName(QStringLiteral("conflictList"));
    column->addWidget(_list, 1);
    QPointer<ConflictChapterListDialog> self(this);
    // Kept so that relabelButtons can later exchange the bar in its place in this layout.
    _frameColumn = column;
    // The ordinary wording matches the initial _barForDeletions of false; the two must agree or
    // relabelButtons would skip a needed change.
    _bottomBar = makeBottomBar(false);
    column->addWidget(_bottomBar);
    this->column()->addWidget(frame);

    // The dialog's address is the key of this registration, so the destructor must unregister with
    // the same pointer.
    SyncUtil::registerIdentityRepairListener(this, [self](SyncIdentityRepairResult result) -> QCoro::Task<void> {
        if (self) co_await self->_handleIdentityRepair(result);
    });
    // An event that arrives while the dialog is closing or gone is ignored, since a reload would
    // then work for nothing.
    _subscription = EventBus::instance().on<ConflictDataUpdateEvent>([self](const ConflictDataUpdateEvent&) {
        if (self && ConflictChapterResolution::isShown(self)) ErrorZone::spawn(self->_getChapterList());
    });
    ErrorZone::spawn(_getChapterList());
}

ConflictChapterListDialog::~ConflictChapterListDialog() {
    SyncUtil::unregisterIdentityRepairListener(this);
    _subscription.cancel();
}

// Repairs first and reads second, so the rows come from data that has already been healed. Each
// wait is followed by a check that the dialog still exists.
QCoro::Task<void> ConflictChapterListDialog::_getChapterList() {
    QPointer<ConflictChapterListDialog> self(this);
    QCoro::Task<int> repairing = SyncUtil::instance().repairMissingConflictData();
    co_await std::move(repairing);
    if (!self) co_return;
    ChapterListFilter filter;
    filter.isConflict = true;
    TBChapter chapters;
    QCoro::Task<QList<ChapterEntity>> reading = chapters.findChapterList(filter);
    QList<ChapterEntity> list = co_await std::move(reading);
    if (!self) co_return;
    _chapters = std::move(list);
    // The sync engine's conflict flag is set from the list just read, so it goes false as soon as
    // nothing is left.
    SyncUtil::instance().setIsExistsConflict(!_chapters.isEmpty());
    rebuild();
    // Emitted after rebuild, so a listener finds rows that match chapters().
    Q_EMIT loaded();
    // Once the last listed conflict is settled the list has nothing left to offer: it goes,
    // so that no later click lands on its buttons.
    const bool settled = _hadRows && _chapters.isEmpty();
    // Stays true once any load has found a row. Going from 2 rows to 0 closes the dialog, while a
    // dialog that opens on an empty list stays open, because there was nothing to settle.
    _hadRows = _hadRows || !_chapters.isEmpty();
    if (settled && ConflictChapterResolution::isShown(this)) {
        // Closes the entry that holds this dialog, which is its parent widget, rather than
        // whichever overlay happens to be on top.
        OverlayManager::instance().closeDialog(qobject_cast<OverlayEntry*>(parentWidget()));
    }
}

// An empty list counts as false, which keeps the ordinary button wording. One chapter that still
// exists is enough for false as well: expunged values of 1, 1, 0 give false.
bool ConflictChapterListDialog::allDeletedHere() const {
    if (_chapters.isEmpty()) return false;
    for (const ChapterEntity& c : _chapters) {
        if (c.expunged != 1) return false;
    }
    return true;
}

// Only builds the bar; the caller places and stores it. The wording is fixed here, but the choose
// methods look at the list again when clicked.
QWidget* ConflictChapterListDialog::makeBottomBar(bool deletedHere) {
    QPointer<ConflictChapterListDialog> self(this);
    return ConflictChapterResolution::bottomBar(
        [self] {
            if (self) self->chooseKeepLocal();
        },
        [self] {
            if (self) self->chooseTakeCloud();
        },
        deletedHere);
}

void ConflictChapterListDialog::relabelButtons() {
    const bool deletions = allDeletedHere();
    // Most reloads leave the kind of list unchanged, and returning here keeps the existing bar
    // with its hover and focus state.
    if (!_bottomBar || !_frameColumn || deletions == _barForDeletions) return;
    QWidget* bar = makeBottomBar(deletions);
    _frameColumn->replaceWidget(_bottomBar, bar);
    _bottomBar->hide();
    _bottomBar->setParent(nullptr); // out of the dialog's children at once
    // Deferred deletion keeps the old buttons alive until control is back in the event loop, in
    // case one of their handlers is still on the stack.
    _bottomBar->deleteLater();
    _bottomBar = bar;
    _barForDeletions = deletions;
}

// Builds a whole new content widget from _chapters instead of patching rows, so it has to run
// after every change to that list.
void ConflictChapterListDialog::rebuild() {
    auto* content = new QWidget;
    auto* rows = new QVBoxLayout(content);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(0);
    QPointer<ConflictChapterListDialog> self(this);
    for (const ChapterEntity& c : _chapters) {
        auto* row = new MouseHover;
        row->setObjectName(QStringLiteral("conflictRow:") + c.id.value());
        row->setFixedHeight(50);
        row->setCursor(Qt::PointingHandCursor);
        const QString title = c.title.value().trimmed();
        // A chapter deleted here has no useful word count, so its state is shown instead;
        // otherwise a count of 1200 reads "1200字".
        const QString words =
            c.expunged == 1 ? QStringLiteral("本地已删除") : QStringLiteral("%1字").arg(c.wordCount);
        const QString when = TimeUtil::dateTimeStr(c.updatedAt);
        // The painter holds copies of the strings, not a reference to the chapter, because
        // _chapters can be replaced while the row is still on screen.
        row->setPainter([title, words, when](QPainter& p, const QRect& r, bool hovering) {
            if (hovering) p.fillRect(r, ThemeUtil::pageBgColor());
            QFont f;
            f.setPixelSize(12);
            f.setWeight(QFont::DemiBold);
            p.setFont(f);
            p.setPen(ThemeUtil::titleColor());
            const QRect line(30, 8, r.width() - 60, 18);
            p.drawText(line, Qt::AlignLeft | Qt::AlignVCenter, QFontMetrics(f).elidedText(title, Qt::ElideRight, line.width()));
            QFont small;
            small.setPixelSize(10);
            p.setFont(small);
            p.setPen(ThemeUtil::subtitleColor());
            // The date starts 15 px after the words: words 40 px wide put it at 30 + 40 + 15 = 85,
            // and in a 400 px row it gets 285 px.
            const int x = 30 + QFontMetrics(small).horizontalAdvance(words) + 15;
            p.drawText(QRect(30, 28, r.width() - 60, 14), Qt::AlignLeft | Qt::AlignVCenter, words);
            p.drawText(QRect(x, 28, r.width() - x - 30, 14), Qt::AlignLeft | Qt::AlignVCenter, when);
            p.fillRect(QRect(30, r.height() - 1, r.width() - 60, 1), ThemeUtil::containerSeparatorColor());
        });
        // The tap handler carries the id, not an index, so a list that has changed cannot make it
        // open the wrong chapter.
        const QString id = c.id.value();
        row->setOnTap([self, id](QWidget*, QPoint) {
            if (self) ErrorZone::spawn(self->_showChapterConflictDialog(id));
        });
        rows->addWidget(row);
    }
    rows->addStretch(1);
    DialogFrame::setScrollContent(_list, content);
    // Comes last because the wording depends on the same _chapters that filled the rows.
    relabelButtons();
}

// Reads both versions afresh by id instead of using the listed copy, which may be out of date by
// the time of the tap.
QCoro::Task<void> ConflictChapterListDialog::_showChapterConflictDialog(QString chapterId) {
    QPointer<ConflictChapterListDialog> self(this);
    TBChapter chapters;
    TBChapterConflict conflicts;
    QCoro::Task<std::optional<ChapterEntity>> readingLocal = chapters.findChapter(chapterId);
    std::optional<ChapterEntity> local = co_await std::move(readingLocal);
    QCoro::Task<std::optional<ChapterEntity>> readingCloud = conflicts.findChapter(chapterId);
    std::optional<ChapterEntity> cloud = co_await std::move(readingCloud);
    // Only the cloud side can be fetched again; without a local row there is nothing to recover it
    // for.
    if (local && !cloud) {
        QCoro::Task<std::optional<ChapterEntity>> recovering = SyncUtil::instance().recoverMissingConflictChapter(chapterId);
        cloud = co_await std::move(recovering);
    }
    if (!self) co_return;
    if (local && local->expunged == 1 && !cloud) {
        // A deletion is never settled without the cloud's text: the writer tries again later.
        HUDUtil::showToast(QString::fromUtf8(ConflictChapterResolution::cloudUnavailableText));
        co_return;
    }
    // Reached with no local row, or with no cloud version of a chapter that still exists here; the
    // deleted chapter has already returned above.
    if (!local || !cloud) {
        // Never an empty comparison: the data is healed and the writer syncs again.
        LogUtil::e(QStringLiteral("冲突章节数据异常: ") + chapterId);
        QCoro::Task<int> repairing = SyncUtil::instance().repairMissingConflictData();
        co_await std::move(repairing);
        if (!self) co_return;
        ErrorZone::spawn(_getChapterList());
        HUDUtil::showToast(QStringLiteral("已修复异常冲突数据，请重新同步"));
        co_return;
    }
    // The book is read only for its name in the headline. A missing book does not stop the dialog,
    // which gets an empty name.
    TBBook books;
    QCoro::Task<std::optional<BookEntity>> readingBook = books.findBook(local->bookId.value());
    const std::optional<BookEntity> book = co_await std::move(readingBook);
    if (!self)
        co_return;
    // The callback lets the chapter dialog refresh this list after a resolution, and does nothing
    // if the list has gone by then.
    ConflictChapterDialog::show(
        *local, *cloud,
        [self]() -> QCoro::Task<void> {
            if (self)
                co_await self->_getChapterList();
        },
        book ? book->name.value() : QString());
}

// Nothing is written until the confirmation calls _handleConflict(true). A list that mixes deleted
// and existing chapters gets the ordinary wording.
void ConflictChapterListDialog::chooseKeepLocal() {
    if (_chapters.isEmpty()) {
        HUDUtil::showToast(QStringLiteral("没有需要解决的冲突"));
        return;
    }
    QPointer<ConflictChapterListDialog> self(this);
    if (allDeletedHere()) {
        ConflictChapterResolution::confirm(
            QStringLiteral("全部保留删除"),
            QStringLiteral("批量操作，保留删除后，云端版本会移入回收站，可在回收站中恢复，是否确认操作？"), [self] {
                if (self) ErrorZone::spawn(self->_handleConflict(true));
            });
        return;
    }
    ConflictChapterResolution::confirm(QStringLiteral("全部保留本地版本"),
                                       QStringLiteral("批量操作，保留本地版本会删除云端版本，是否确认操作？"), [self] {
                                           if (self) ErrorZone::spawn(self->_handleConflict(true));
                                       });
}

// The counterpart of chooseKeepLocal: the same checks, but the confirmation passes false, so the
// cloud versions win.
void ConflictChapterListDialog::chooseTakeCloud() {
    if (_chapters.isEmpty()) {
        HUDUtil::showToast(QStringLiteral("没有需要解决的冲突"));
        return;
    }
    QPointer<ConflictChapterListDialog> self(this);
    if (allDeletedHere()) {
        ConflictChapterResolution::confirm(
            QStringLiteral("全部恢复云端版本"),
            QStringLiteral("批量操作，恢复云端版本会连同所在书籍一起恢复这些章节，是否确认操作？"), [self] {
                if (self) ErrorZone::spawn(self->_handleConflict(false));
            });
        return;
    }
    ConflictChapterResolution::confirm(QStringLiteral("全部替换为云端版本"),
                                       QStringLiteral("批量操作，替换为云端版本会删除本地版本，是否确认操作？"), [self] {
                                           if (self) ErrorZone::spawn(self->_handleConflict(false));
                                       });
}

QCoro::Task<void> ConflictChapterListDialog::_handleConflict(bool keepLocal) {
    // Drops a second request while one is running, so two bulk resolutions cannot overlap.
    if (_busy) co_return;
    QPointer<ConflictChapterListDialog> self(this);
    _busy = true;
    // An empty id means every conflict rather than one chapter.
    const std::optional<QString> all;
    QCoro::Task<ChapterConflictResolutionResult> running = ConflictChapterResolution::runWithLoading(keepLocal, all);
    const ChapterConflictResolutionResult result = co_await std::move(running);
    if (!self) co_return;
    // Released before the outcome is handled, so the writer can try again after a failure.
    _busy = false;
    if (!ConflictChapterResolution::isShown(this)) co_return;
    switch (result.status) {
        case ChapterConflictResolutionStatus::resolved:
            // The reload removes the settled rows and closes the dialog if none remain.
            ErrorZone::spawn(_getChapterList());
            break;
        case ChapterConflictResolutionStatus::noConflict: {
            // Awaited, unlike the resolved case, so the toast appears over an up-to-date list; the
            // reload may outlast the dialog, hence the second check.
            QCoro::Task<void> reloading = _getChapterList();
            co_await std::move(reloading);
            if (self) HUDUtil::showToast(QStringLiteral("没有需要解决的冲突"));
            break;
        }
        case ChapterConflictResolutionStatus::cloudUnavailable:
            HUDUtil::showToast(QString::fromUtf8(ConflictChapterResolution::cloudUnavailableText));
            break;
        case ChapterConflictResolutionStatus::failed:
            HUDUtil::showToast(QString::fromUtf8(ConflictChapterResolution::failedText));
            break;
    }
}

// Rewrites the ids in the loaded chapters without reading the database. The rows are rebuilt
// because their tap handlers still carry the old ids.
QCoro::Task<void> ConflictChapterListDialog::_handleIdentityRepair(SyncIdentityRepairResult result) {
    for (ChapterEntity& c : _chapters) ConflictChapterResolution::remap(c, result);
    if (ConflictChapterResolution::isShown(this)) rebuild();
    co_return;
}
