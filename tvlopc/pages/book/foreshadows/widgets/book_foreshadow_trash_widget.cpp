/*
 * Fits foreshadows into a generic trash view. The constructor builds a model from texts, database
 * calls and small callbacks, then hands it to the base view together with a row builder. The
 * widget keeps no state of its own: the rows live in the model, and the row builder reads them
 * back through the view it is given.
 */
#include "pages/book/foreshadows/widgets/book_foreshadow_trash_widget.h"

#include "data/local/mapper/writer/tb_book_foreshadow.h"
#include "event/event_bus.h"
#include "event/events.h"

namespace {

using ForeshadowTrash = PlanningTrashModel<BookForeshadowEntity, TBBookForeshadow, BookForeshadowListFilter>;

// Works on its own copy, so the caller's record stays as it was. The record's id and the three ids
// it points to are each resolved under their own kind, which keeps a row's links in step with its
// id.
BookForeshadowEntity resolved(BookForeshadowEntity f) {
    f.id = SyncUtil::resolveIdentity(QStringLiteral("foreshadow"), f.id.value());
    f.bookId = SyncUtil::resolveIdentity(QStringLiteral("book"), f.bookId);
    f.plantChapterId = SyncUtil::resolveIdentity(QStringLiteral("chapter"), f.plantChapterId);
    f.payoffChapterId = SyncUtil::resolveIdentity(QStringLiteral("chapter"), f.payoffChapterId);
    return f;
}

QCoro::Task<void> announce(QString bookId) {
    eventBus().fire(ForeshadowDataChangedEvent(bookId));
    co_return;
}

ForeshadowTrash::Kind foreshadows() {
    TrashModel::Texts texts = TrashModel::Texts::asking(
        QStringLiteral("恢复伏笔"), QStringLiteral("彻底删除伏笔"), QStringLiteral("彻底删除后将无法恢复，是否继续？"),
        QStringLiteral("清空回收站"), QStringLiteral("清空后所有伏笔都将无法恢复，是否继续？"));
    texts.cleanOnlyWithRows = true;
    texts.deleteFailed = QStringLiteral("删除失败，请稍后重试");
    // These entries are matched by position, so a restore and a delete function swapped here could
    // change what a menu choice does.
    return {texts, QStringLiteral("伏笔"), &TBBookForeshadow::findForeshadowList, &TBBookForeshadow::restoreForeshadow,
            &TrashUtil::hardDeleteForeshadow, resolved, &BookForeshadowTrashWidget::linesOf, announce};
}

// Title, then status and time left.
QWidget* foreshadowRow(BookMenuTrashView& view, qsizetype row) {
    BookMenuTrashRow* widget = view.trashRow(row, {{12, 18, 13}, {36, 15, 11}}, QStringLiteral("foreshadowTrashRow:"));
    widget->setMinimumHeight(BookForeshadowTrashWidget::rowMinHeight);
    // The unchecked cast holds because the constructor below pairs this row builder with a
    // ForeshadowTrash model; used with another model it would be undefined behaviour.
    const auto& shown = static_cast<const ForeshadowTrash&>(view.model()).items.at(row);
    widget->setAccessibleName(widget->lines().value(0) + QStringLiteral("，") + shown.statusLabel() +
                              QStringLiteral("，右键可恢复或彻底删除"));
    return widget;
}

} // namespace

BookForeshadowTrashWidget::BookForeshadowTrashWidget(QString bookId, std::function<void()> onDone,
                                                     EditorConfigLogic* config, QWidget* parent)
    : BookMenuTrashView(std::make_shared<ForeshadowTrash>(std::move(bookId), foreshadows()), std::move(onDone),
                        config,
                        {QStringLiteral("BookForeshadowTrashWidget"), QStringLiteral("清空回收站"),
                         QStringLiteral("foreshadowTrashClear"), QStringLiteral("foreshadowTrashList"),
                         QStringLiteral("回收站为空"), foreshadowRow},
                        parent) {}

QStringList BookForeshadowTrashWidget::linesOf(const BookForeshadowEntity& f) {
    return {f.displayTitle(), f.statusLabel() + QStringLiteral(" · ") + TrashModel::retentionText(f.deletedAt)};
}
