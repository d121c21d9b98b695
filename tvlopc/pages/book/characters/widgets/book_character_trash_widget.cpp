/*
 * Fits the shared planning trash model and view to the characters of one book. characters()
 * bundles the texts, the database calls, the row lines and two hooks: resolved, which swaps in
 * current ids, and announce, which passes a change on to other parts of the program. The
 * constructor hands that bundle to a CharacterTrash model and the row builder to
 * BookMenuTrashView, whose shared code then drives them.
 */
#include "pages/book/characters/widgets/book_character_trash_widget.h"

#include "data/local/mapper/writer/tb_book_character.h"
#include "data/local/mapper/writer/tb_character_scan_meta.h"
#include "event/event_bus.h"
#include "event/events.h"
#include "pages/book/logics/editor_body_tab_manager_logic.h"
#include "platform/router/service_locator.h"

namespace {

using CharacterTrash = PlanningTrashModel<BookCharacterEntity, TBBookCharacter, BookCharacterListFilter>;

// Works on its own copy and looks up each of the four ids under its own kind, since the resolver
// takes the kind along with the id. The character must already have an id: it is read without a
// check.
BookCharacterEntity resolved(BookCharacterEntity character) {
    character.id = SyncUtil::resolveIdentity(QStringLiteral("character"), character.id.value());
    character.bookId = SyncUtil::resolveIdentity(QStringLiteral("book"), character.bookId);
    character.groupId = SyncUtil::resolveIdentity(QStringLiteral("characterGroup"), character.groupId);
    character.outlineChapterId = SyncUtil::resolveIdentity(QStringLiteral("chapter"), character.outlineChapterId);
    return character;
}

// The scan goes stale, and the panel and the editor's highlights follow.
QCoro::Task<void> announce(QString bookId) {
    TBCharacterScanMeta meta;
    // A failed mark is logged and goes no further, so the event and the highlight refresh still
    // follow. Marking comes first so that, when it succeeds, listeners to the event find the scan
    // state already updated.
    try {
        QCoro::Task<qint64> marking = meta.markStale(bookId);
        co_await std::move(marking);
    } catch (const std::exception& e) {
        LogUtil::e(QStringLiteral("角色扫描状态标记失败: ") + QString::fromUtf8(e.what()));
    }
    eventBus().fire(CharacterDataChangedEvent(bookId));
    // The lookup may find no tab manager; the refresh is then skipped.
    if (auto* manager = ServiceLocator::instance().find<EditorBodyTabManagerLogic>()) {
        QCoro::Task<void> refreshing = manager->refreshAllCharacterHighlights();
        co_await std::move(refreshing);
    }
}

CharacterTrash::Kind characters() {
    TrashModel::Texts texts = TrashModel::Texts::asking(
        QStringLiteral("恢复角色"), QStringLiteral("彻底删除角色"),
        QStringLiteral("彻底删除后无法恢复，绑定的角色设定大纲仍会保留。"), QStringLiteral("清空角色回收站"),
        QStringLiteral("清空角色回收站后，所有角色都将无法恢复，是否确认清空？"));
    texts.cleanFailed = QStringLiteral("有%1个角色未能删除，请稍后重试");
    return {texts, QStringLiteral("角色"), &TBBookCharacter::findCharacterList, &TBBookCharacter::restoreCharacter,
            &TrashUtil::hardDeleteCharacter, resolved, &BookCharacterTrashWidget::linesOf, announce};
}

// Name, summary, time left.
QWidget* characterRow(BookMenuTrashView& view, qsizetype row) {
    BookMenuTrashRow* widget =
        view.trashRow(row, {{7, 18, 13}, {26, 13, 10}, {40, 13, 10}}, QStringLiteral("characterTrashRow:"));
    widget->setFixedHeight(BookCharacterTrashWidget::rowMinHeight);
    widget->setCursor(Qt::PointingHandCursor);
    return widget;
}

} // namespace

// The clear button is always enabled: emptying an empty trash still tells the other views.
BookCharacterTrashWidget::BookCharacterTrashWidget(QString bookId, std::function<void()> onDone,
                                                   EditorConfigLogic* config, QWidget* parent)
    : BookMenuTrashView(std::make_shared<CharacterTrash>(std::move(bookId), characters()), std::move(onDone), config,
                        {QStringLiteral("BookCharacterTrashWidget"), QStringLiteral("清空角色回收站"),
                         QStringLiteral("characterTrashClear"), QStringLiteral("characterTrashList"),
                         QStringLiteral("角色回收站为空"), characterRow},
                        parent) {}

QStringList BookCharacterTrashWidget::linesOf(const BookCharacterEntity& character) {
    // The trimmed text serves only for the emptiness test: a summary of spaces shows the
    // placeholder, while one with leading spaces is returned as stored.
    const QString summary = character.summary.trimmed();
    return {character.name, summary.isEmpty() ? QStringLiteral("暂无简介") : character.summary,
            TrashModel::retentionText(character.deletedAt)};
}
