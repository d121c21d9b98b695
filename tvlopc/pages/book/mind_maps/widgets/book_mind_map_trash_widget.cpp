/*
 * Fills the shared trash view and model with what is particular to mind maps. The constructor
 * builds a model from the Kind that mindMaps() assembles: the texts, the list query, the restore
 * and delete calls, the id repair, the row lines and the change event. The view gets mindMapRow as
 * its row builder, so this code only supplies parts and leaves the running of the trash to the
 * base class.
 */
#include "pages/book/mind_maps/widgets/book_mind_map_trash_widget.h"

#include "data/local/mapper/writer/tb_book_mind_map.h"
#include "event/event_bus.h"
#include "event/events.h"

namespace {

using MindMapTrash = PlanningTrashModel<BookMindMapEntity, TBBookMindMap, BookMindMapListFilter>;

// Works on its own copy, so the caller's entity keeps the ids it had. The map must already have an
// id, and the book's id is resolved too, as it may have been replaced just like the map's.
BookMindMapEntity resolved(BookMindMapEntity m) {
    m.id = SyncUtil::resolveIdentity(QStringLiteral("mindMap"), m.id.value());
    m.bookId = SyncUtil::resolveIdentity(QStringLiteral("book"), m.bookId);
    return m;
}

// Fires the event before the task is returned and never suspends; it is a coroutine only to have
// the signature the Kind takes.
QCoro::Task<void> announce(QString bookId) {
    eventBus().fire(MindMapDataChangedEvent(bookId));
    co_return;
}

// A restore that changed nothing is told, with no notice and no reload.
MindMapTrash::Kind mindMaps() {
    TrashModel::Texts texts = TrashModel::Texts::asking(
        QStringLiteral("恢复脑图"), QStringLiteral("彻底删除脑图"), QStringLiteral("彻底删除后将无法恢复，是否继续？"),
        QStringLiteral("清空回收站"), QStringLiteral("清空后所有脑图都将无法恢复，是否继续？"));
    texts.cleanOnlyWithRows = true;
    texts.restoreFailed = QStringLiteral("恢复失败，请稍后重试");
    texts.deleteFailed = QStringLiteral("删除失败，请稍后重试");
    // Filled by position, so the entries must stay in the order of Kind's fields.
    return {texts,    QStringLiteral("脑图"), &TBBookMindMap::findMindMapList, &TBBookMindMap::restoreMindMap,
            &TrashUtil::hardDeleteMindMap, resolved, &BookMindMapTrashWidget::linesOf, announce, true};
}

// The title in bold, then the time left.
QWidget* mindMapRow(BookMenuTrashView& view, qsizetype row) {
    BookMenuTrashRow* widget = view.trashRow(row, {{10, 20, 14}, {33, 15, 11}}, QStringLiteral("mindMapTrashRow:"));
    widget->setFixedHeight(BookMindMapTrashWidget::rowHeight);
    // Set once when the row is built, so the time left that is read aloud is the one of that
    // moment. The hint is spoken because nothing in the row's lines mentions the right click.
    widget->setAccessibleName(widget->lines().join(QStringLiteral("，")) + QStringLiteral("，右键可恢复或彻底删除"));
    return widget;
}

} // namespace

// The book id is moved into the model, where bookId() reads it back; the widget keeps no second
// copy that could drift.
BookMindMapTrashWidget::BookMindMapTrashWidget(QString bookId, std::function<void()> onDone, EditorConfigLogic* config,
                                               QWidget* parent)
    : BookMenuTrashView(std::make_shared<MindMapTrash>(std::move(bookId), mindMaps()), std::move(onDone), config,
                        {QStringLiteral("BookMindMapTrashWidget"), QStringLiteral("清空回收站"),
                         QStringLiteral("mindMapTrashClear"), QStringLiteral("mindMapTrashList"),
                         QStringLiteral("回收站为空"), mindMapRow},
                        parent) {}

QStringList BookMindMapTrashWidget::linesOf(const BookMindMapEntity& m) {
    return {m.title, TrashModel::retentionText(m.deletedAt)};
}
