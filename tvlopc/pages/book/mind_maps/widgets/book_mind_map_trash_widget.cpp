#include "pages/book/mind_maps/widgets/book_mind_map_trash_widget.h"

#include "data/local/mapper/writer/tb_book_mind_map.h"
#include "event/event_bus.h"
#include "event/events.h"
#include "services/trash/trash_util.h"
#include "utils/error_zone.h"
#include "utils/log_util.h"

namespace {

class MindMapTrashModel : public BookTrashModel<BookMindMapEntity> {
public:
    explicit MindMapTrashModel(QString bookId) : BookTrashModel(std::move(bookId)) {
        texts.restoreAction = QStringLiteral("恢复脑图");
        texts.deleteTitle = QStringLiteral("彻底删除脑图");
        texts.deleteContent = QStringLiteral("彻底删除后将无法恢复，是否继续？");
        texts.cleanTitle = QStringLiteral("清空回收站");
        texts.cleanContent = QStringLiteral("清空后所有脑图都将无法恢复，是否继续？");
        texts.cleanOnlyWithRows = true;
        texts.restoreFailed = QStringLiteral("恢复失败，请稍后重试");
        texts.deleteFailed = QStringLiteral("删除失败，请稍后重试");
    }

    QStringList lines(qsizetype row) const override { return BookMindMapTrashWidget::linesOf(items.at(row)); }

    QCoro::Task<Taking> load() override {
        BookMindMapListFilter filter;
        filter.bookId = resolveBookId();
        filter.isDeleted = true;
        filter.isExpunged = false;
        QList<BookMindMapEntity> list;
        try {
            TBBookMindMap mapper;
            QCoro::Task<QList<BookMindMapEntity>> reading = mapper.findMindMapList(filter);
            list = co_await std::move(reading);
        } catch (const std::exception& e) {
            // The trash stays as it was (the spinner on the first load).
            LogUtil::w(QStringLiteral("读取脑图回收站失败: ") + QString::fromUtf8(e.what()));
            co_return Taking();
        }
        co_return taking(list);
    }

    QCoro::Task<bool> restoreItem(BookMindMapEntity m) override {
        const BookMindMapEntity target = resolved(std::move(m));
        bool ok = false;
        try {
            TBBookMindMap mapper;
            QCoro::Task<int> restoring = mapper.restoreMindMap(target.id.value());
            const int restored = co_await std::move(restoring);
            ok = restored > 0;
        } catch (const std::exception& e) {
            LogUtil::w(QStringLiteral("恢复脑图失败: ") + QString::fromUtf8(e.what()));
        }
        co_return ok;
    }

    QCoro::Task<bool> deleteItem(BookMindMapEntity m) override {
        const BookMindMapEntity target = resolved(std::move(m));
        QCoro::Task<bool> deleting = TrashUtil::instance().hardDeleteMindMap(target);
        const bool ok = co_await std::move(deleting);
        co_return ok;
    }

    QCoro::Task<void> changed() override {
        eventBus().fire(MindMapDataChangedEvent(resolveBookId()));
        co_return;
    }

private:
    BookMindMapEntity resolved(BookMindMapEntity m) {
        resolveBookId();
        m.id = SyncUtil::resolveIdentity(QStringLiteral("mindMap"), m.id.value());
        m.bookId = SyncUtil::resolveIdentity(QStringLiteral("book"), m.bookId);
        return m;
    }
};

} // namespace

BookMindMapTrashWidget::BookMindMapTrashWidget(QString bookId, std::function<void()> onDone, EditorConfigLogic* config,
                                               QWidget* parent)
    : BookMenuTrashView(std::make_shared<MindMapTrashModel>(std::move(bookId)), std::move(onDone), config,
                        {QStringLiteral("BookMindMapTrashWidget"), QStringLiteral("清空回收站"),
                         QStringLiteral("mindMapTrashClear"), QStringLiteral("mindMapTrashList"),
                         QStringLiteral("回收站为空")},
                        parent) {
    ErrorZone::spawn(_load());
}

QStringList BookMindMapTrashWidget::linesOf(const BookMindMapEntity& m) {
    return {m.title, TrashModel::retentionText(m.deletedAt)};
}

QWidget* BookMindMapTrashWidget::makeRow(qsizetype row) {
    // The title in bold, then the time left.
    BookMenuTrashRow* widget = trashRow(row, {{10, 20, 14}, {33, 15, 11}}, QStringLiteral("mindMapTrashRow:"));
    widget->setFixedHeight(rowHeight);
    widget->setAccessibleName(widget->lines().join(QStringLiteral("，")) + QStringLiteral("，右键可恢复或彻底删除"));
    return widget;
}
