/*
 * Shows a book's volumes and chapters as selectable rows and runs bulk actions on the ticked
 * chapters. The selection lives in the isSelected flags of the loaded copy in _book; a tap changes
 * that copy and rebuild then draws the list again from it. An action takes a snapshot of the
 * selected chapters, resolves their ids and works on the stored rows in coroutines, and the ones
 * that change the database finish with _getBook to load the book afresh. The widget can be
 * destroyed during any wait, so it is reached through a QPointer that is tested after the wait.
 */
#include "pages/book/widgets/book_batch_edit_widget.h"

#include "data/local/mapper/writer/tb_chapter.h"
#include "pages/book/dialogs/export_book_dialog.h"
#include "pages/book/dialogs/move_volume_dialog.h"
#include "pages/book/logics/book_editor_logic.h"
#include "pages/book/logics/book_menu_logic.h"
#include "pages/book/logics/editor_body_tab_manager_logic.h"
#include "pages/book/logics/editor_config_logic.h"
#include "pages/book/widgets/book_menu_mode_kit.h"
#include "platform/router/service_locator.h"
#include "services/sync/sync_util.h"
#include "utils/error_zone.h"
#include "utils/hud_util.h"
#include "utils/id_util.h"
#include "utils/string_util.h"
#include "utils/theme_util.h"
#include "widget/custom_alert_dialog.h"
#include "widget/dialog_frame.h"
#include "widget/mouse_hover.h"
#include "widget/single_field_dialog.h"
#include "widget/svg_asset_widget.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

namespace {

// The empty state leaves the switch and shares the final return, so the function has a result for
// every path.
QString batchCheckIcon(BookBatchEditWidget::CheckState state) {
    switch (state) {
        case BookBatchEditWidget::CheckState::partial: return QStringLiteral("assets/svgs/checkbox_stroke_non.svg");
        case BookBatchEditWidget::CheckState::full: return QStringLiteral("assets/svgs/checkbox_fill.svg");
        case BookBatchEditWidget::CheckState::empty: break;
    }
    return QStringLiteral("assets/svgs/checkbox_stroke.svg");
}

// The 44 px wide check box at a row's right edge.
MouseHover* batchCheckBox(BookBatchEditWidget::CheckState state, std::function<void()> onTap) {
    auto* box = new MouseHover;
    box->setObjectName(QStringLiteral("batchCheck"));
    box->setProperty("checkIcon", batchCheckIcon(state));
    box->setCursor(Qt::PointingHandCursor);
    auto* layout = new QHBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* icon = new SvgAssetWidget(batchCheckIcon(state), 14, ThemeUtil::accentColor(), box);
    // The icon lets mouse events through, so the box around it gets the tap and the hover.
    icon->setAttribute(Qt::WA_TransparentForMouseEvents);
    layout->addWidget(icon, 0, Qt::AlignCenter);
    box->setOnTap([onTap](QWidget*, QPoint) {
        if (onTap) onTap();
    });
    return box;
}

}  // namespace

// Builds the header, the scroll area and the action bar once; later changes replace the scroll
// content alone. A null config is accepted here and kept in a QPointer.
BookBatchEditWidget::BookBatchEditWidget(QString bookId, std::function<void()> onDone, EditorConfigLogic* config,
                                         QWidget* parent)
    : QWidget(parent), _onDone(std::move(onDone)), _config(config) {
    setObjectName(QStringLiteral("BookBatchEditWidget"));
    // The resolved id is stored, because setBookId compares resolved ids to decide whether to load
    // again.
    _bookId = SyncUtil::resolveIdentity(QStringLiteral("book"), bookId);
    openExport = [](const QList<ChapterEntity>& chapters) { ExportBookDialog::showChapters(chapters); };
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    QPointer<BookBatchEditWidget> self(this);
    MouseHover* all = BookMenuModeKit::pillButton(
        QStringLiteral("全选"), _config, [self] { return self && self->isAllSelected(); },
        [self] {
            if (self) self->_switchSelectedAllStatus();
        });
    all->setObjectName(QStringLiteral("batchSelectAll"));
    MouseHover* done = BookMenuModeKit::doneButton([self] {
        if (self && self->_onDone) self->_onDone();
    });
    column->addWidget(BookMenuModeKit::header(_config, QStringLiteral("*点击分卷可选中分卷内所有章节"), QList<QWidget*>{all, done}));
    // An empty placeholder fills the scroll area until the first load reaches rebuild.
    _scroll = DialogFrame::transparentScroll(new QWidget, this);
    _scroll->setObjectName(QStringLiteral("batchList"));
    column->addWidget(_scroll, 1);
    _bottom = bottomBar();
    column->addWidget(_bottom);

    // The listener is registered under this widget's address and has to be removed under the same
    // address in the destructor.
    SyncUtil::registerIdentityRepairListener(this, [self](SyncIdentityRepairResult result) -> QCoro::Task<void> {
        if (self) co_await self->_handleIdentityRepair(result);
    });
    // Loading starts last, since rebuild needs _scroll and _bottom to exist.
    ErrorZone::spawn(_getBook());
}

BookBatchEditWidget::~BookBatchEditWidget() {
    SyncUtil::unregisterIdentityRepairListener(this);
}

// Two ids that resolve to the same book cause no reload. For a different book the old rows stay on
// screen until the new load completes.
void BookBatchEditWidget::setBookId(const QString& bookId) {
    const QString resolved = SyncUtil::resolveIdentity(QStringLiteral("book"), bookId);
    if (resolved == _bookId) return;
    _bookId = resolved;
    ErrorZone::spawn(_getBook());
}

QCoro::Task<void> BookBatchEditWidget::_getBook() {
    QPointer<BookBatchEditWidget> self(this);
    // Each load takes a new number, and a result is used only if its number is still the latest.
    // If load 1 returns after load 2 has started, 1 differs from 2 and the result is dropped, so a
    // slow read can't replace a newer book.
    const quint64 generation = ++_loadGeneration;
    QCoro::Task<std::optional<BookEntity>> loading = BookMenuModeKit::loadBook(_bookId);
    std::optional<BookEntity> fresh = co_await std::move(loading);
    if (!self || generation != self->_loadGeneration) co_return;
    // Must run before _book is replaced, because the old copy is the second argument here.
    if (fresh) BookMenuModeKit::keepExpanded(*fresh, _book);
    _book = std::move(fresh);
    // When no book was found _book is now empty, and rebuild leaves a list without rows.
    rebuild();
    Q_EMIT loaded();
}

// Changes the ids inside the loaded copy instead of reading the book again. The book id is
// remapped even while no book is loaded, so that a later load asks for the new one.
QCoro::Task<void> BookBatchEditWidget::_handleIdentityRepair(SyncIdentityRepairResult result) {
    _bookId = BookMenuModeKit::remapped(result.bookReplacements(), _bookId);
    if (_book) {
        BookMenuModeKit::remap(*_book, result);
        rebuild();
    }
    co_return;
}

// Gate for the bulk actions and source of the label colour in the bottom bar. Chapters in
// collapsed volumes count too.
bool BookBatchEditWidget::isAnySelected() const {
    if (!_book) return false;
    for (const VolumeEntity& v : _book->volumeList) {
        for (const ChapterEntity& c : v.chapterList) {
            if (c.isSelected) return true;
        }
    }
    for (const ChapterEntity& c : _book->chapterList) {
        if (c.isSelected) return true;
    }
    return false;
}

// False without a book, but true for a loaded book with no chapters, as nothing in it is
// unselected.
bool BookBatchEditWidget::isAllSelected() const {
    if (!_book) return false;
    for (const VolumeEntity& v : _book->volumeList) {
        for (const ChapterEntity& c : v.chapterList) {
            if (!c.isSelected) return false;
        }
    }
    for (const ChapterEntity& c : _book->chapterList) {
        if (!c.isSelected) return false;
    }
    return true;
}

// Zero is tested before the full count, so a volume without chapters is empty and not full. With
// three chapters, none ticked gives empty, one or two give partial and three give full.
BookBatchEditWidget::CheckState BookBatchEditWidget::volumeState(const VolumeEntity& volume) const {
    qsizetype selected = 0;
    for (const ChapterEntity& c : volume.chapterList) selected += c.isSelected ? 1 : 0;
    if (selected == 0) return CheckState::empty;
    return selected == volume.chapterList.size() ? CheckState::full : CheckState::partial;
}

// Returns copies, so an action can keep its list across waits while the user goes on ticking
// boxes. The order matters to the merge, which joins the texts in this sequence.
QList<ChapterEntity> BookBatchEditWidget::selectedChapters() const {
    QList<ChapterEntity> out;
    if (!_book) return out;
    for (const VolumeEntity& v : _book->volumeList) {
        for (const ChapterEntity& c : v.chapterList) {
            if (c.isSelected) out.append(c);
        }
    }
    for (const ChapterEntity& c : _book->chapterList) {
        if (c.isSelected) out.append(c);
    }
    return out;
}

// Changes the flags only; the caller has to call rebuild for the rows to show it.
void BookBatchEditWidget::setSelected(const std::function<bool(const ChapterEntity&)>& pick, bool value) {
    if (!_book) return;
    for (VolumeEntity& v : _book->volumeList) {
        for (ChapterEntity& c : v.chapterList) {
            if (pick(c)) c.isSelected = value;
        }
    }
    for (ChapterEntity& c : _book->chapterList) {
        if (pick(c)) c.isSelected = value;
    }
}

void BookBatchEditWidget::_switchSelectedChapterStatus(const QString& chapterId) {
    if (!_book) return;
    // The pointer leads into _book, so the flip changes the copy that rebuild draws from. An
    // unknown id changes nothing.
    if (ChapterEntity* c = _book->getChapterEntity(chapterId)) c->isSelected = !c->isSelected;
    rebuild();
}

// A volume that isn't fully ticked becomes fully ticked, and a full one is cleared. With two of
// three chapters selected the first tap selects all three and the next tap none.
void BookBatchEditWidget::_switchSelectedVolumeStatus(const QString& volumeId) {
    if (!_book) return;
    for (VolumeEntity& v : _book->volumeList) {
        if (v.id.value() != volumeId) continue;
        bool anyOpen = false;
        // The whole volume is looked at before any flag is written, since the decision depends on
        // the old flags.
        for (const ChapterEntity& c : v.chapterList) anyOpen = anyOpen || !c.isSelected;
        for (ChapterEntity& c : v.chapterList) c.isSelected = anyOpen;
    }
    rebuild();
}

void BookBatchEditWidget::_switchSelectedAllStatus() {
    // Decided once before the flags change: one unticked chapter anywhere means select all,
    // otherwise clear all.
    const bool select = !isAllSelected();
    setSelected([](const ChapterEntity&) { return true; }, select);
    rebuild();
}

// Folding a volume leaves its chapters' flags alone, so ticked chapters stay part of an action
// while their rows are hidden.
void BookBatchEditWidget::_switchVolumeExpandStatus(const QString& volumeId) {
    if (!_book) return;
    for (VolumeEntity& v : _book->volumeList) {
        if (v.id.value() == volumeId) v.isExpanded = !v.isExpanded;
    }
    rebuild();
}

// Creates the whole row list anew from _book. Tap handlers carry ids rather than references to
// entities, because _book may be replaced by a reload before the tap comes.
void BookBatchEditWidget::rebuild() {
    auto* content = new QWidget;
    auto* rows = new QVBoxLayout(content);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(0);
    QPointer<BookBatchEditWidget> self(this);
    // Captures the locals by reference, which is fine as long as the lambda is used inside this
    // call only; the handler it creates copies what it needs.
    auto chapterRow = [&](const ChapterEntity& c, bool inVolume) {
        BookMenuModeRow* row = BookMenuModeRow::chapter(_config, c, inVolume);
        const QString id = c.id.value();
        auto flip = [self, id] {
            if (self) self->_switchSelectedChapterStatus(id);
        };
        // For a chapter the box and the rest of the row do the same thing, so a tap anywhere on
        // the row flips it.
        row->setTrailing(batchCheckBox(c.isSelected ? CheckState::full : CheckState::empty, flip), 44);
        row->setOnTap(flip);
        rows->addWidget(row);
    };
    if (_book) {
        for (const VolumeEntity& v : _book->volumeList) {
            BookMenuModeRow* row = BookMenuModeRow::volume(_config, v);
            const QString id = v.id.value();
            // On a volume row the two differ: the box ticks or clears the volume's chapters, while
            // the row itself folds or unfolds it.
            row->setTrailing(batchCheckBox(volumeState(v),
                                           [self, id] {
                                               if (self) self->_switchSelectedVolumeStatus(id);
                                           }),
                             44);
            row->setOnTap([self, id] {
                if (self) self->_switchVolumeExpandStatus(id);
            });
            rows->addWidget(row);
            // A collapsed volume contributes its own row and no chapter rows.
            if (v.isExpanded) {
                for (const ChapterEntity& c : v.chapterList) chapterRow(c, true);
            }
        }
        for (const ChapterEntity& c : _book->chapterList) chapterRow(c, false);
    }
    // Takes up the spare height so that a short list stays at the top.
    rows->addStretch(1);
    DialogFrame::setScrollContent(_scroll, content);
    update();
    // The select-all button sits in the header and isn't rebuilt with the rows. Its look depends
    // on isAllSelected, so it needs its own repaint, as do the bottom bar's labels, which ask
    // isAnySelected while painting.
    for (QWidget* w : findChildren<QWidget*>()) {
        if (w->objectName() == QLatin1String("batchSelectAll")) w->update();
    }
    if (_bottom) _bottom->update();
    for (QWidget* w : _bottom->findChildren<QWidget*>()) w->update();
}

// Builds the four equal buttons from one table of labels and actions. The index names the buttons
// batchAction0 to batchAction3 and puts a divider before each one but the first.
QWidget* BookBatchEditWidget::bottomBar() {
    auto* bar = new QWidget(this);
    bar->setObjectName(QStringLiteral("batchBottomBar"));
    bar->setFixedHeight(44);
    auto* row = new QHBoxLayout(bar);
    // One pixel is left free at the top for the separating line added below.
    row->setContentsMargins(0, 1, 0, 0);
    row->setSpacing(0);
    QPointer<BookBatchEditWidget> self(this);
    const QList<std::pair<QString, std::function<void()>>> actions{
        {QStringLiteral("移至分卷"), [self] { if (self) self->_showSelectVolumeDialog(); }},
        {QStringLiteral("合并章节"), [self] { if (self) self->_showMergeNewChapterDialog(); }},
        {QStringLiteral("导出"), [self] { if (self) ErrorZone::spawn(self->_exportOfSelected()); }},
        {QStringLiteral("删除"), [self] { if (self) self->_showDeleteOfSelectedDialog(); }},
    };
    // Painters run long after this call, so they hold the config through a guarded pointer of
    // their own.
    QPointer<EditorConfigLogic> config = _config;
    for (int i = 0; i < actions.size(); ++i) {
        if (i > 0) {
            auto* divider = new MouseHover(bar);
            divider->setFixedSize(1, 44);
            divider->setPainter([config](QPainter& p, const QRect& r, bool) {
                // Centres a 15 px stroke in the 44 px height: it starts at (44 - 15) / 2 = 14.5.
                p.fillRect(QRectF(0, (r.height() - 15) / 2.0, 0.5, 15), BookMenuModeColors::from(config).divider);
            });
            row->addWidget(divider);
        }
        auto* button = new MouseHover(bar);
        button->setObjectName(QStringLiteral("batchAction%1").arg(i));
        button->setFixedHeight(44);
        button->setCursor(Qt::PointingHandCursor);
        // Label and action are copied out of the table, which is a local and gone by the time a
        // button is painted or tapped.
        const QString label = actions[i].first;
        button->setPainter([self, config, label](QPainter& p, const QRect& r, bool hovering) {
            if (hovering) p.fillRect(r, BookMenuModeColors::from(config).hover);
            QFont f;
            f.setPixelSize(12);
            f.setWeight(QFont::Medium);
            p.setFont(f);
            // Asked on each paint, so a repaint is enough to change the colour. The grey label
            // doesn't block the tap; the action itself returns when nothing is selected.
            const bool on = self && self->isAnySelected();
            p.setPen(on ? ThemeUtil::titleColor() : ThemeUtil::disabledTextColor());
            p.drawText(r, Qt::AlignCenter, label);
        });
        auto action = actions[i].second;
        button->setOnTap([action](QWidget*, QPoint) { action(); });
        row->addWidget(button, 1);
    }
    // Lies outside the layout at a fixed 4000 px width and is clipped by the bar, so it needs no
    // resizing. It ignores the mouse to leave clicks to the buttons.
    auto* line = new MouseHover(bar);
    line->setAttribute(Qt::WA_TransparentForMouseEvents);
    line->setPainter([config](QPainter& p, const QRect& r, bool) {
        p.fillRect(QRectF(0, 0, r.width(), 0.5), BookMenuModeColors::from(config).divider);
    });
    line->setGeometry(0, 0, 4000, 1);
    line->raise();
    return bar;
}

// The selection is tested before the dialog opens and again in _moveToVolumeOfSelected, because it
// can change while the user is choosing.
void BookBatchEditWidget::_showSelectVolumeDialog() {
    if (!isAnySelected()) return;
    QPointer<BookBatchEditWidget> self(this);
    MoveVolumeDialog::show(_bookId, [self](QString volumeId) {
        if (self) ErrorZone::spawn(self->_moveToVolumeOfSelected(volumeId));
    });
}

// The dialog only collects the title, at most 40 long; the merge starts from its confirm callback,
// and only if the widget still exists.
void BookBatchEditWidget::_showMergeNewChapterDialog() {
    if (!isAnySelected()) return;
    QPointer<BookBatchEditWidget> self(this);
    SingleFieldDialog dialog;
    dialog.title = QStringLiteral("合并章节");
    dialog.hintText = QStringLiteral("请输入合并后的章节名");
    dialog.confirmText = QStringLiteral("确定");
    dialog.maxLength = 40;
    dialog.onConfirm = [self](const QString& title) {
        if (self) ErrorZone::spawn(self->_mergeOfSelected(title));
    };
    dialog.show();
}

// Nothing is deleted until the confirm callback runs, which tests the selection once more.
void BookBatchEditWidget::_showDeleteOfSelectedDialog() {
    if (!isAnySelected()) return;
    QPointer<BookBatchEditWidget> self(this);
    CustomAlertDialog alert;
    alert.title = QStringLiteral("删除选中章节");
    alert.content = QStringLiteral("删除章节后，可以在恢复有效期内在回收站恢复章节，是否确认删除？");
    alert.dismissible = false;
    alert.onConfirm = [self] {
        if (self) ErrorZone::spawn(self->_deleteOfSelected());
    };
    alert.show();
}

// Appends the selected chapters to the end of the target volume, one after the other in display
// order. The loop keeps going if the widget is destroyed meanwhile, since it works on locals.
QCoro::Task<void> BookBatchEditWidget::_moveToVolumeOfSelected(QString volumeId) {
    if (!isAnySelected() || _busy) co_return;
    QPointer<BookBatchEditWidget> self(this);
    // Set before the first wait, so a second move or merge started in the meantime returns at the
    // check above.
    _busy = true;
    const QList<ChapterEntity> selected = selectedChapters();
    const QString bookId = _bookId;
    const QString target = SyncUtil::resolveIdentity(QStringLiteral("volume"), volumeId);
    TBChapter chapters;
    try {
        for (const ChapterEntity& c : selected) {
            ChapterEntity resolved = c;
            BookMenuModeKit::resolveChapter(resolved);
            // A chapter already in the target keeps its place and isn't sent to the end.
            if (resolved.volumeId == target) continue;
            // Read again for every chapter, after the previous one was written. If the volume ends
            // at 7, the first chapter gets 8, the next read finds 8 and the second gets 9.
            QCoro::Task<qint64> reading = chapters.getChapterMaxSort(bookId, target, false);
            const qint64 maxSort = co_await std::move(reading);
            // Only the volume and the sort: never the whole row of this view's copy.
            const QString id = resolved.id.value();
            const qint64 sort = maxSort + 1;
            QCoro::Task<int> moving = chapters.updateChapterVolume(id, target, sort);
            co_await std::move(moving);
        }
    } catch (...) {
        // Some chapters may have been moved before the failure, so the list is loaded again to
        // show what was stored. The exception then goes on to the caller.
        if (self) {
            self->_busy = false;
            ErrorZone::spawn(self->_getBook());
        }
        throw;
    }
    if (!self) co_return;
    _busy = false;
    co_await _getBook();
}

// Joins the stored titles and texts into one new chapter. The source chapters are read but neither
// changed nor removed here.
QCoro::Task<void> BookBatchEditWidget::_mergeOfSelected(QString title) {
    if (!isAnySelected() || _busy) co_return;
    QPointer<BookBatchEditWidget> self(this);
    _busy = true;
    const QList<ChapterEntity> selected = selectedChapters();
    const QString bookId = _bookId;
    QSet<QString> ids;
    QString targetVolume;
    for (const ChapterEntity& c : selected) {
        ChapterEntity resolved = c;
        BookMenuModeKit::resolveChapter(resolved);
        ids.insert(resolved.id.value());
        // The last selected chapter that has a volume decides. Chapters from volumes A and B
        // followed by a loose one give B; loose chapters alone leave the id empty, and the new
        // chapter is loose as well.
        if (!resolved.volumeId.isEmpty()) targetVolume = resolved.volumeId;
    }
    // Clears the flag on every way out of the coroutine, including an early return or an
    // exception, and does nothing if the widget is gone.
    struct BusyReset {
        QPointer<BookBatchEditWidget> w;
        ~BusyReset() {
            if (w) w->_busy = false;
        }
    } reset{self};
    // A pane may hold typing not yet saved: the merge reads what the writer sees.
    if (auto* manager = ServiceLocator::instance().find<EditorBodyTabManagerLogic>()) {
        std::optional<QSet<QString>> which = ids;
        QCoro::Task<void> saving = manager->saveOpenChaptersNow(which);
        co_await std::move(saving);
        if (!self) co_return;
    }
    TBChapter chapters;
    QString merged;
    // Walks the list and not the id set, because a QSet has no order. Ids are resolved again, as a
    // repair may have happened during the save.
    for (const ChapterEntity& c : selected) {
        const QString id = SyncUtil::resolveIdentity(QStringLiteral("chapter"), c.id.value());
        QCoro::Task<std::optional<ChapterEntity>> reading = chapters.findChapter(id);
        const std::optional<ChapterEntity> stored = co_await std::move(reading);
        // A chapter no longer in the database is left out of the merged text.
        if (!stored) continue;
        // Each chapter adds its title and its text as separate lines: title A with text x and
        // title B with text y become "A\nx\nB\ny\n".
        merged += stored->title.value() + QLatin1Char('\n') + stored->content + QLatin1Char('\n');
    }
    ChapterEntity created;
    created.id = IDUtil::getId();
    created.bookId = bookId;
    created.volumeId = targetVolume;
    created.title = title.trimmed();
    created.content = merged;
    // Counted over the joined text, so the titles written into it are part of what is counted.
    created.wordCount = StringUtil::getTextContentCount(merged);
    // Holds created by reference; it lives in this coroutine's frame, which waits for the
    // transaction to end. The highest sort is read in the same transaction that inserts the row,
    // and the new chapter takes the next number.
    auto insert = [&created](tvlo::db::SqlTransaction& txn) -> QCoro::Task<void> {
        const TBChapter inTxn(&txn);
        const qint64 maxSort = co_await inTxn.getChapterMaxSort(created.bookId.value(), created.volumeId, false);
        created.sort = maxSort + 1;
        co_await inTxn.createChapter(created);
    };
    std::function<QCoro::Task<void>(tvlo::db::SqlTransaction&)> action = insert;
    QCoro::Task<bool> inserting = TBBase::runTransaction(action);
    const bool ok = co_await std::move(inserting);
    if (!ok) throw std::runtime_error("合并章节失败");
    if (!self) co_return;
    // Released before the reload; the guard alone would keep it set until _getBook had finished.
    self->_busy = false;
    co_await _getBook();
}

// Only reads, and so neither tests nor sets _busy.
QCoro::Task<void> BookBatchEditWidget::_exportOfSelected() {
    if (!isAnySelected()) co_return;
    QPointer<BookBatchEditWidget> self(this);
    const QList<ChapterEntity> selected = selectedChapters();
    TBChapter chapters;
    QList<ChapterEntity> records;
    for (const ChapterEntity& c : selected) {
        ChapterEntity record = c;
        BookMenuModeKit::resolveChapter(record);
        QCoro::Task<std::optional<ChapterEntity>> reading = chapters.findChapter(record.id.value());
        const std::optional<ChapterEntity> stored = co_await std::move(reading);
        // Title and text come from the database when the row is found. Otherwise the chapter is
        // still exported, with what the view's copy holds.
        if (stored) {
            record.title = stored->title.value();
            record.content = stored->content;
        }
        records.append(record);
    }
    if (!self) co_return;
    if (openExport) openExport(records);
}

// Moves the chapters to the trash, then drops a reference to them from the open editor and reloads
// the list.
QCoro::Task<void> BookBatchEditWidget::_deleteOfSelected() {
    if (!isAnySelected()) co_return;
    QPointer<BookBatchEditWidget> self(this);
    QSet<QString> ids;
    for (const ChapterEntity& c : selectedChapters()) {
        ids.insert(SyncUtil::resolveIdentity(QStringLiteral("chapter"), c.id.value()));
    }
    const QString bookId = _bookId;
    auto action = [bookId, ids]() -> QCoro::Task<bool> {
        QCoro::Task<bool> trashing = BookMenuLogic::trashChapters(bookId, ids);
        const bool ok = co_await std::move(trashing);
        co_return ok;
    };
    bool ok = false;
    // With a tab manager present the trashing step is handed to it as a callback together with the
    // ids; without one it is run directly.
    if (auto* manager = ServiceLocator::instance().find<EditorBodyTabManagerLogic>()) {
        QCoro::Task<bool> deleting = manager->deleteChapters(ids, action);
        ok = co_await std::move(deleting);
    } else {
        // A coroutine lambda reads its captures from the lambda object, so action has to outlive
        // this task. As a local of the waiting coroutine it does.
        QCoro::Task<bool> deleting = action();
        ok = co_await std::move(deleting);
    }
    // After a failure the list isn't reloaded, so the selection stays as it was for another try.
    if (!ok) {
        HUDUtil::showToast(QStringLiteral("删除失败，请稍后重试"));
        co_return;
    }
    // Done before the widget is tested, because the editor's book must not keep a trashed chapter
    // as its recent one even if this view has closed. A different open book is left alone.
    if (auto* editor = ServiceLocator::instance().find<BookEditorLogic>()) {
        BookEntity& open = editor->book();
        if (open.id.value() == bookId && ids.contains(open.recentChapterId)) open.recentChapterId = QString();
    }
    if (!self) co_return;
    co_await _getBook();
}
