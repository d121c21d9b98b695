/*
 * Supplies the chapter-specific half of a trash list: a model that reads, restores and deletes a
 * book's trashed chapters, and a builder for each row. The widget's constructor hands both to the
 * generic trash view, which shares the model with the widget's own accessors. Loading fetches the
 * volumes and then the chapters, but hands back a closure that stores them. Rows read the stored
 * lists, and a secondary tap on one goes back to the view by row index.
 */
#include "pages/book/widgets/book_trash_widget.h"

#include "data/local/mapper/writer/tb_volume.h"
#include "pages/book/menu/book_menu_row_painter.h"
#include "services/trash/trash_util.h"

#include <QPointer>

namespace {

class ChapterTrashModel : public BookTrashModel<ChapterEntity> {
public:
    explicit ChapterTrashModel(QString bookId) : BookTrashModel(std::move(bookId)) {
        texts = Texts::asking(QStringLiteral("恢复章节"), QStringLiteral("彻底删除章节"),
                              QStringLiteral("彻底删除章节后，无法恢复，请谨慎操作！是否确认彻底删除？"),
                              QStringLiteral("清空回收站"),
                              QStringLiteral("清空回收站后，无法恢复，请谨慎操作！是否确认清空？"));
    }

    QString titleLine(const ChapterEntity& chapter) const {
        if (!chapter.volumeId.isEmpty()) {
            for (const VolumeEntity& v : volumes) {
                // A matching volume with an empty title does not count, so the chapter falls
                // through to its bare title rather than ending in " - ".
                if (v.id.value() == chapter.volumeId && !v.title.value().isEmpty()) {
                    return chapter.title.value() + QStringLiteral(" - ") + v.title.value();
                }
            }
        }
        return chapter.title.value();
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
        // Nothing in the model changes during the two awaits: both lists are replaced together
        // when this closure runs, so titles are not paired with volumes from another load. It
        // captures this, so the model must still exist then.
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
    // Restore and hard delete both pass their chapter through here before it reaches TrashUtil.
    ChapterEntity resolved(ChapterEntity chapter) {
        // Called for its effect alone; the result is not used here.
        resolveBookId();
        BookMenuModeKit::resolveChapter(chapter);
        return chapter;
    }
};

// Title with the volume's, the outline kind's label, the word count and the time left.
QWidget* chapterRow(BookMenuTrashView& view, qsizetype row) {
    // The cast holds because BookTrashWidget's constructor pairs this builder with a
    // ChapterTrashModel; with another model type it would be undefined behaviour.
    const auto& trash = static_cast<const ChapterTrashModel&>(view.model());
    const ChapterEntity& chapter = trash.items.at(row);
    auto* widget = new BookMenuModeRow(view.config());
    widget->setObjectName(QStringLiteral("trashRow:") + chapter.id.value());
    widget->setLeftInset(20);
    widget->setRightInset(15);
    widget->setTitle(trash.titleLine(chapter));
    if (chapter.type > 0) widget->setLabel(BookMenuRowContent::outlineKindLabel(chapter.type));
    widget->setDetails(BookTrashWidget::detailsOf(chapter));
    // The callback may outlive the view, and the guarded pointer turns null when the view is
    // destroyed. It keeps the row index, not the chapter reference, so the index must still match
    // items when the tap comes.
    QPointer<BookMenuTrashView> self(&view);
    widget->setOnSecondaryTap([self, row](QPoint pos) {
        if (self) self->showRowMenu(row, pos);
    });
    return widget;
}

} // namespace

BookTrashWidget::BookTrashWidget(QString bookId, std::function<void()> onDone, EditorConfigLogic* config,
                                 QWidget* parent)
    : BookMenuTrashView(std::make_shared<ChapterTrashModel>(std::move(bookId)), std::move(onDone), config,
                        {QStringLiteral("BookTrashWidget"), QStringLiteral("清空回收站"), QStringLiteral("trashClear"),
                         QStringLiteral("trashList"), QString(), chapterRow},
                        parent) {}

QString BookTrashWidget::titleLine(const ChapterEntity& chapter) const {
    return static_cast<const ChapterTrashModel&>(model()).titleLine(chapter);
}

QStringList BookTrashWidget::detailsOf(const ChapterEntity& chapter) {
    // A wordCount of 1200 gives "1200字".
    return {QStringLiteral("%1字").arg(chapter.wordCount), TrashModel::retentionText(chapter.deletedAt)};
}
