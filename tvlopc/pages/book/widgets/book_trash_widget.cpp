#include "pages/book/widgets/book_trash_widget.h"

#include "data/local/mapper/writer/tb_volume.h"
#include "pages/book/menu/book_menu_row_painter.h"
#include "pages/book/widgets/book_menu_mode_kit.h"
#include "services/sync/sync_util.h"
#include "services/trash/trash_util.h"
#include "utils/error_zone.h"
#include "utils/hud_util.h"
#include "utils/theme_util.h"
#include "widget/custom_alert_dialog.h"
#include "widget/custom_popover_menu.h"
#include "widget/dialog_frame.h"
#include "widget/mouse_hover.h"
#include "widget/svg_asset_widget.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>

BookTrashWidget::BookTrashWidget(QString bookId, std::function<void()> onDone, EditorConfigLogic* config,
                                 QWidget* parent)
    : QWidget(parent), _bookId(std::move(bookId)), _onDone(std::move(onDone)), _config(config) {
    setObjectName(QStringLiteral("BookTrashWidget"));
    _bookId = SyncUtil::resolveIdentity(QStringLiteral("book"), _bookId);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    QPointer<BookTrashWidget> self(this);
    MouseHover* clear = BookMenuModeKit::clearButton(_config, QStringLiteral("清空回收站"), [self] {
        if (self) self->_showCleanTrashDialog();
    });
    clear->setObjectName(QStringLiteral("trashClear"));
    MouseHover* done = BookMenuModeKit::doneButton([self] {
        if (self && self->_onDone) self->_onDone();
    });
    column->addWidget(BookMenuModeKit::header(_config, QString(), QList<QWidget*>{done}, QList<QWidget*>{clear}));
    _scroll = DialogFrame::transparentScroll(new QWidget, this);
    _scroll->setObjectName(QStringLiteral("trashList"));
    column->addWidget(_scroll, 1);
    ErrorZone::spawn(_getData());
}

QCoro::Task<void> BookTrashWidget::_getData() {
    QPointer<BookTrashWidget> self(this);
    _bookId = SyncUtil::resolveIdentity(QStringLiteral("book"), _bookId);
    VolumeListFilter filter;
    filter.bookId = _bookId;
    TBVolume volumeMapper;
    QCoro::Task<QList<VolumeEntity>> readingVolumes = volumeMapper.findVolumeList(filter);
    QList<VolumeEntity> volumes = co_await std::move(readingVolumes);
    if (!self) co_return;
    QCoro::Task<QList<ChapterEntity>> readingChapters = TrashUtil::instance().getDeletedChaptersByBookId(_bookId);
    QList<ChapterEntity> chapters = co_await std::move(readingChapters);
    if (!self) co_return;
    _volumes = std::move(volumes);
    _chapters = std::move(chapters);
    rebuild();
    Q_EMIT loaded();
}

QString BookTrashWidget::titleLine(const ChapterEntity& chapter) const {
    if (!chapter.volumeId.isEmpty()) {
        for (const VolumeEntity& v : _volumes) {
            if (v.id.value() == chapter.volumeId && !v.title.value().isEmpty()) {
                return chapter.title.value() + QStringLiteral(" - ") + v.title.value();
            }
        }
    }
    return chapter.title.value();
}

QStringList BookTrashWidget::detailsOf(const ChapterEntity& chapter) {
    return {QStringLiteral("%1字").arg(chapter.wordCount),
            QStringLiteral("剩余保留时间: ") + TrashUtil::getRemainingTime(chapter.deletedAt)};
}

void BookTrashWidget::rebuild() {
    auto* content = new QWidget;
    auto* rows = new QVBoxLayout(content);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(0);
    QPointer<BookTrashWidget> self(this);
    for (const ChapterEntity& chapter : _chapters) {
        auto* row = new BookMenuModeRow(_config);
        row->setObjectName(QStringLiteral("trashRow:") + chapter.id.value());
        row->setLeftInset(20);
        row->setRightInset(15);
        row->setTitle(titleLine(chapter));
        if (chapter.type > 0) row->setLabel(BookMenuRowContent::outlineKindLabel(chapter.type));
        row->setDetails(detailsOf(chapter));
        row->setOnSecondaryTap([self, chapter](QPoint pos) {
            if (self) self->showRowMenu(chapter, pos);
        });
        rows->addWidget(row);
    }
    rows->addStretch(1);
    DialogFrame::setScrollContent(_scroll, content);
}

void BookTrashWidget::showRowMenu(const ChapterEntity& chapter, QPoint globalPos) {
    QPointer<BookTrashWidget> self(this);
    CustomPopoverMenu menu;
    menu.width = 85;
    menu.anchorContext = this;
    menu.items = {
        {QStringLiteral("恢复章节"), std::nullopt, QString(),
         [self, chapter] {
             if (self) ErrorZone::spawn(self->_restoreChapter(chapter));
         }},
        {QStringLiteral("彻底删除"), ThemeUtil::errorColor(), QString(),
         [self, chapter] {
             if (self) self->_showHardDeleteChapter(chapter);
         }},
    };
    menu.placeAtGlobalPoint(globalPos);
    menu.show();
}

ChapterEntity BookTrashWidget::resolved(ChapterEntity chapter) {
    _bookId = SyncUtil::resolveIdentity(QStringLiteral("book"), _bookId);
    BookMenuModeKit::resolveChapter(chapter);
    return chapter;
}

QCoro::Task<void> BookTrashWidget::_restoreChapter(ChapterEntity chapter) {
    QPointer<BookTrashWidget> self(this);
    ChapterEntity target = resolved(chapter);
    QCoro::Task<bool> restoring = TrashUtil::instance().restoreChapter(target);
    const bool ok = co_await std::move(restoring);
    if (!self || !ok) co_return;
    co_await _getData();
}

void BookTrashWidget::_showHardDeleteChapter(ChapterEntity chapter) {
    QPointer<BookTrashWidget> self(this);
    CustomAlertDialog alert;
    alert.title = QStringLiteral("彻底删除章节");
    alert.content = QStringLiteral("彻底删除章节后，无法恢复，请谨慎操作！是否确认彻底删除？");
    alert.dismissible = false;
    alert.onConfirm = [self, chapter] {
        if (self) ErrorZone::spawn(self->_hardDeleteChapter(chapter));
    };
    alert.show();
}

QCoro::Task<void> BookTrashWidget::_hardDeleteChapter(ChapterEntity chapter) {
    QPointer<BookTrashWidget> self(this);
    ChapterEntity target = resolved(chapter);
    QCoro::Task<bool> deleting = TrashUtil::instance().hardDeleteChapter(target);
    co_await std::move(deleting);
    if (!self) co_return;
    co_await _getData();
}

void BookTrashWidget::_showCleanTrashDialog() {
    QPointer<BookTrashWidget> self(this);
    CustomAlertDialog alert;
    alert.title = QStringLiteral("清空回收站");
    alert.content = QStringLiteral("清空回收站后，无法恢复，请谨慎操作！是否确认清空？");
    alert.dismissible = false;
    alert.onConfirm = [self] {
        if (self) ErrorZone::spawn(self->_cleanTrash());
    };
    alert.show();
}

QCoro::Task<void> BookTrashWidget::_cleanTrash() {
    if (_cleaning) co_return;
    QPointer<BookTrashWidget> self(this);
    _cleaning = true;
    HUDUtil::showLoading();
    const QList<ChapterEntity> listed = _chapters;
    int failed = 0;
    for (const ChapterEntity& chapter : listed) {
        ChapterEntity target = chapter;
        BookMenuModeKit::resolveChapter(target);
        QCoro::Task<bool> deleting = TrashUtil::instance().hardDeleteChapter(target);
        const bool ok = co_await std::move(deleting);
        if (!ok) ++failed;
    }
    if (!self) {
        HUDUtil::dismiss();
        co_return;
    }
    _cleaning = false;
    ErrorZone::spawn(_getData());
    // Each deletion answers for itself: a failed one is told, not passed off as emptied.
    HUDUtil::showToast(failed == 0 ? QStringLiteral("清空成功") : QStringLiteral("删除失败，请稍后重试"));
}
