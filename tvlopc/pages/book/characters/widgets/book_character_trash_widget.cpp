#include "pages/book/characters/widgets/book_character_trash_widget.h"

#include "data/local/mapper/writer/tb_book_character.h"
#include "data/local/mapper/writer/tb_character_scan_meta.h"
#include "event/event_bus.h"
#include "event/events.h"
#include "pages/book/logics/editor_body_tab_manager_logic.h"
#include "platform/router/service_locator.h"
#include "services/trash/trash_util.h"
#include "utils/error_zone.h"
#include "utils/log_util.h"

namespace {

class CharacterTrashModel : public BookTrashModel<BookCharacterEntity> {
public:
    explicit CharacterTrashModel(QString bookId) : BookTrashModel(std::move(bookId)) {
        texts.restoreAction = QStringLiteral("恢复角色");
        texts.deleteTitle = QStringLiteral("彻底删除角色");
        texts.deleteContent = QStringLiteral("彻底删除后无法恢复，绑定的角色设定大纲仍会保留。");
        texts.cleanTitle = QStringLiteral("清空角色回收站");
        texts.cleanContent = QStringLiteral("清空角色回收站后，所有角色都将无法恢复，是否确认清空？");
        texts.cleanFailed = QStringLiteral("有%1个角色未能删除，请稍后重试");
    }

    QStringList lines(qsizetype row) const override { return BookCharacterTrashWidget::linesOf(items.at(row)); }

    QCoro::Task<Taking> load() override {
        BookCharacterListFilter filter;
        filter.bookId = resolveBookId();
        filter.isDeleted = true;
        filter.isExpunged = false;
        TBBookCharacter mapper;
        QCoro::Task<QList<BookCharacterEntity>> reading = mapper.findCharacterList(filter);
        const QList<BookCharacterEntity> characters = co_await std::move(reading);
        co_return taking(characters);
    }

    QCoro::Task<bool> restoreItem(BookCharacterEntity character) override {
        const BookCharacterEntity target = resolved(std::move(character));
        TBBookCharacter mapper;
        QCoro::Task<int> restoring = mapper.restoreCharacter(target.id.value());
        co_await std::move(restoring);
        co_return true;
    }

    QCoro::Task<bool> deleteItem(BookCharacterEntity character) override {
        const BookCharacterEntity target = resolved(std::move(character));
        QCoro::Task<bool> deleting = TrashUtil::instance().hardDeleteCharacter(target);
        const bool ok = co_await std::move(deleting);
        co_return ok;
    }

    // The scan goes stale, and the panel and the editor's highlights follow.
    QCoro::Task<void> changed() override {
        const QString bookId = resolveBookId();
        TBCharacterScanMeta meta;
        try {
            QCoro::Task<qint64> marking = meta.markStale(bookId);
            co_await std::move(marking);
        } catch (const std::exception& e) {
            LogUtil::e(QStringLiteral("角色扫描状态标记失败: ") + QString::fromUtf8(e.what()));
        }
        eventBus().fire(CharacterDataChangedEvent(bookId));
        if (auto* manager = ServiceLocator::instance().find<EditorBodyTabManagerLogic>()) {
            QCoro::Task<void> refreshing = manager->refreshAllCharacterHighlights();
            co_await std::move(refreshing);
        }
    }

private:
    BookCharacterEntity resolved(BookCharacterEntity character) {
        resolveBookId();
        character.id = SyncUtil::resolveIdentity(QStringLiteral("character"), character.id.value());
        character.bookId = SyncUtil::resolveIdentity(QStringLiteral("book"), character.bookId);
        character.groupId = SyncUtil::resolveIdentity(QStringLiteral("characterGroup"), character.groupId);
        character.outlineChapterId = SyncUtil::resolveIdentity(QStringLiteral("chapter"), character.outlineChapterId);
        return character;
    }
};

} // namespace

BookCharacterTrashWidget::BookCharacterTrashWidget(QString bookId, std::function<void()> onDone,
                                                   EditorConfigLogic* config, QWidget* parent)
    // The clear button is always enabled: emptying an empty trash still tells the other views.
    : BookMenuTrashView(std::make_shared<CharacterTrashModel>(std::move(bookId)), std::move(onDone), config,
                        {QStringLiteral("BookCharacterTrashWidget"), QStringLiteral("清空角色回收站"),
                         QStringLiteral("characterTrashClear"), QStringLiteral("characterTrashList"),
                         QStringLiteral("角色回收站为空")},
                        parent) {
    ErrorZone::spawn(_load());
}

QStringList BookCharacterTrashWidget::linesOf(const BookCharacterEntity& character) {
    const QString summary = character.summary.trimmed();
    return {character.name, summary.isEmpty() ? QStringLiteral("暂无简介") : character.summary,
            TrashModel::retentionText(character.deletedAt)};
}

QWidget* BookCharacterTrashWidget::makeRow(qsizetype row) {
    // Name, summary, time left.
    BookMenuTrashRow* widget =
        trashRow(row, {{7, 18, 13}, {26, 13, 10}, {40, 13, 10}}, QStringLiteral("characterTrashRow:"));
    widget->setFixedHeight(rowMinHeight);
    widget->setCursor(Qt::PointingHandCursor);
    return widget;
}
