#include "pages/book/widgets/book_trash_widget.h"

#include "data/local/mapper/writer/tb_volume.h"
#include "pages/book/menu/book_menu_row_painter.h"
#include "services/trash/trash_util.h"
#include "utils/error_zone.h"

#include <QPointer>

namespace {

class ChapterTrashModel : public BookTrashModel<ChapterEntity> {
public:
    explicit ChapterTrashModel(QString bookId) : BookTrashModel(std::move(bookId)) {
        texts.restoreAction = QStringLiteral("恢复章节");
        texts.deleteTitle = QStringLiteral("彻底删除章节");
        texts.deleteContent = QStringLiteral("彻底删除章节后，无法恢复，请谨慎操作！是否确认彻底删除？");
        texts.cleanTitle = QStringLiteral("清空回收站");
        texts.cleanContent = QStringLiteral("清空回收站后，无法恢复，请谨慎操作！是否确认清空？");
    }

    QCoro::Task<Taking> load() override {
        VolumeListFilter filter;
        filter.bookId = resolveBookId();
        TBVolume volumeMapper;
        QCoro::Task<QList<VolumeEntity>> readingVolumes = volumeMapper.findVolumeList(filter);
        const QList<VolumeEntity> volumeList = co_await std::move(readingVolumes);
        const QString bookId = filter.bookId.value_or(QString());
        QCoro::Task<QList<ChapterEntity>> readingChapters = TrashUtil::instance().getDeletedChaptersByBookId(bookId);
        const QList<ChapterEntity> chapters = co_await std::move(readingChapters);
        co_return [this, volumeList, chapters] {
            volumes = volumeList;
            items = chapters;
        };
    }

    QCoro::Task<bool> restoreItem(ChapterEntity chapter) override {
        QCoro::Task<bool> restoring = TrashUtil::instance().restoreChapter(resolved(std::move(chapter)));
        const bool ok = co_await std::move(restoring);
        co_return ok;
    }

    QCoro::Task<bool> deleteItem(ChapterEntity chapter) override {
        QCoro::Task<bool> deleting = TrashUtil::instance().hardDeleteChapter(resolved(std::move(chapter)));
        const bool ok = co_await std::move(deleting);
        co_return ok;
    }

    QList<VolumeEntity> volumes;

private:
    ChapterEntity resolved(ChapterEntity chapter) {
        resolveBookId();
        BookMenuModeKit::resolveChapter(chapter);
        return chapter;
    }
};

} // namespace

BookTrashWidget::BookTrashWidget(QString bookId, std::function<void()> onDone, EditorConfigLogic* config,
                                 QWidget* parent)
    : BookMenuTrashView(std::make_shared<ChapterTrashModel>(std::move(bookId)), std::move(onDone), config,
                        {QStringLiteral("BookTrashWidget"), QStringLiteral("清空回收站"), QStringLiteral("trashClear"),
                         QStringLiteral("trashList"), QString()},
                        parent) {
    ErrorZone::spawn(_load());
}

QString BookTrashWidget::titleLine(const ChapterEntity& chapter) const {
    if (!chapter.volumeId.isEmpty()) {
        for (const VolumeEntity& v : static_cast<const ChapterTrashModel&>(model()).volumes) {
            if (v.id.value() == chapter.volumeId && !v.title.value().isEmpty()) {
                return chapter.title.value() + QStringLiteral(" - ") + v.title.value();
            }
        }
    }
    return chapter.title.value();
}

QStringList BookTrashWidget::detailsOf(const ChapterEntity& chapter) {
    return {QStringLiteral("%1字").arg(chapter.wordCount), TrashModel::retentionText(chapter.deletedAt)};
}

QWidget* BookTrashWidget::makeRow(qsizetype row) {
    const ChapterEntity& chapter = chapters().at(row);
    auto* widget = new BookMenuModeRow(config());
    widget->setObjectName(QStringLiteral("trashRow:") + chapter.id.value());
    widget->setLeftInset(20);
    widget->setRightInset(15);
    widget->setTitle(titleLine(chapter));
    if (chapter.type > 0) widget->setLabel(BookMenuRowContent::outlineKindLabel(chapter.type));
    widget->setDetails(detailsOf(chapter));
    QPointer<BookTrashWidget> self(this);
    widget->setOnSecondaryTap([self, row](QPoint pos) {
        if (self) self->showRowMenu(row, pos);
    });
    return widget;
}
