#include "pages/book/foreshadows/widgets/book_foreshadow_trash_widget.h"

#include "data/local/mapper/writer/tb_book_foreshadow.h"
#include "event/event_bus.h"
#include "event/events.h"
#include "services/trash/trash_util.h"
#include "utils/error_zone.h"

namespace {

class ForeshadowTrashModel : public BookTrashModel<BookForeshadowEntity> {
public:
    explicit ForeshadowTrashModel(QString bookId) : BookTrashModel(std::move(bookId)) {
        texts.restoreAction = QStringLiteral("恢复伏笔");
        texts.deleteTitle = QStringLiteral("彻底删除伏笔");
        texts.deleteContent = QStringLiteral("彻底删除后将无法恢复，是否继续？");
        texts.cleanTitle = QStringLiteral("清空回收站");
        texts.cleanContent = QStringLiteral("清空后所有伏笔都将无法恢复，是否继续？");
        texts.cleanOnlyWithRows = true;
        texts.deleteFailed = QStringLiteral("删除失败，请稍后重试");
    }

    QStringList lines(qsizetype row) const override { return BookForeshadowTrashWidget::linesOf(items.at(row)); }

    QCoro::Task<Taking> load() override {
        BookForeshadowListFilter filter;
        filter.bookId = resolveBookId();
        filter.isDeleted = true;
        filter.isExpunged = false;
        TBBookForeshadow mapper;
        QCoro::Task<QList<BookForeshadowEntity>> reading = mapper.findForeshadowList(filter);
        const QList<BookForeshadowEntity> list = co_await std::move(reading);
        co_return taking(list);
    }

    QCoro::Task<bool> restoreItem(BookForeshadowEntity f) override {
        const BookForeshadowEntity target = resolved(std::move(f));
        TBBookForeshadow mapper;
        // A failure stops here, before the notice and the reload.
        QCoro::Task<int> restoring = mapper.restoreForeshadow(target.id.value());
        co_await std::move(restoring);
        co_return true;
    }

    QCoro::Task<bool> deleteItem(BookForeshadowEntity f) override {
        const BookForeshadowEntity target = resolved(std::move(f));
        QCoro::Task<bool> deleting = TrashUtil::instance().hardDeleteForeshadow(target);
        const bool ok = co_await std::move(deleting);
        co_return ok;
    }

    QCoro::Task<void> changed() override {
        eventBus().fire(ForeshadowDataChangedEvent(resolveBookId()));
        co_return;
    }

private:
    BookForeshadowEntity resolved(BookForeshadowEntity f) {
        resolveBookId();
        f.id = SyncUtil::resolveIdentity(QStringLiteral("foreshadow"), f.id.value());
        f.bookId = SyncUtil::resolveIdentity(QStringLiteral("book"), f.bookId);
        f.plantChapterId = SyncUtil::resolveIdentity(QStringLiteral("chapter"), f.plantChapterId);
        f.payoffChapterId = SyncUtil::resolveIdentity(QStringLiteral("chapter"), f.payoffChapterId);
        return f;
    }
};

} // namespace

BookForeshadowTrashWidget::BookForeshadowTrashWidget(QString bookId, std::function<void()> onDone,
                                                     EditorConfigLogic* config, QWidget* parent)
    : BookMenuTrashView(std::make_shared<ForeshadowTrashModel>(std::move(bookId)), std::move(onDone), config,
                        {QStringLiteral("BookForeshadowTrashWidget"), QStringLiteral("清空回收站"),
                         QStringLiteral("foreshadowTrashClear"), QStringLiteral("foreshadowTrashList"),
                         QStringLiteral("回收站为空")},
                        parent) {
    ErrorZone::spawn(_load());
}

QStringList BookForeshadowTrashWidget::linesOf(const BookForeshadowEntity& f) {
    return {f.displayTitle(), f.statusLabel() + QStringLiteral(" · ") + TrashModel::retentionText(f.deletedAt)};
}

QWidget* BookForeshadowTrashWidget::makeRow(qsizetype row) {
    // Title, then status and time left.
    BookMenuTrashRow* widget = trashRow(row, {{12, 18, 13}, {36, 15, 11}}, QStringLiteral("foreshadowTrashRow:"));
    widget->setMinimumHeight(rowMinHeight);
    widget->setAccessibleName(widget->lines().value(0) + QStringLiteral("，") + items().at(row).statusLabel() +
                              QStringLiteral("，右键可恢复或彻底删除"));
    return widget;
}
