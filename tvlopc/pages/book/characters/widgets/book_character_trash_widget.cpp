#include "pages/book/characters/widgets/book_character_trash_widget.h"

#include "data/local/mapper/writer/tb_book_character.h"
#include "data/local/mapper/writer/tb_character_scan_meta.h"
#include "event/event_bus.h"
#include "event/events.h"
#include "pages/book/characters/widgets/character_dialog_frame.h"
#include "pages/book/logics/editor_body_tab_manager_logic.h"
#include "pages/book/logics/editor_config_logic.h"
#include "pages/book/widgets/book_menu_mode_kit.h"
#include "platform/router/service_locator.h"
#include "services/sync/sync_util.h"
#include "services/trash/trash_util.h"
#include "utils/error_zone.h"
#include "utils/hud_util.h"
#include "utils/log_util.h"
#include "utils/theme_util.h"
#include "widget/custom_alert_dialog.h"
#include "widget/dialog_frame.h"
#include "widget/mouse_hover.h"
#include "widget/small_views.h"
#include "widget/svg_asset_widget.h"

#include <QAccessible>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>
#include <QStackedWidget>
#include <QVBoxLayout>

BookCharacterTrashWidget::BookCharacterTrashWidget(QString bookId, std::function<void()> onDone,
                                                   EditorConfigLogic* config, QWidget* parent)
    : QWidget(parent), _bookId(std::move(bookId)), _onDone(std::move(onDone)), _config(config) {
    setObjectName(QStringLiteral("BookCharacterTrashWidget"));
    if (!_config) _config = ServiceLocator::instance().find<EditorConfigLogic>();
    resolveBookId();
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    QPointer<BookCharacterTrashWidget> self(this);
    // Always enabled: emptying an empty trash still tells the other views.
    MouseHover* clear = BookMenuModeKit::clearButton(_config, QStringLiteral("清空角色回收站"), [self] {
        if (self) self->_showCleanTrashDialog();
    });
    clear->setObjectName(QStringLiteral("characterTrashClear"));
    MouseHover* done = BookMenuModeKit::doneButton([self] {
        if (self && self->_onDone) self->_onDone();
    });
    column->addWidget(BookMenuModeKit::header(_config, QString(), QList<QWidget*>{done}, QList<QWidget*>{clear}));

    _body = new QStackedWidget(this);
    auto* spinnerPage = new QWidget(_body);
    auto* spinnerColumn = new QVBoxLayout(spinnerPage);
    spinnerColumn->addStretch(1);
    spinnerColumn->addWidget(characterBusySpinner(spinnerPage), 0, Qt::AlignHCenter);
    spinnerColumn->addStretch(2);
    _body->addWidget(spinnerPage);
    _scroll = DialogFrame::transparentScroll(new QWidget, _body);
    _scroll->setObjectName(QStringLiteral("characterTrashList"));
    _body->addWidget(_scroll);
    _empty = new EmptyDataPlaceholder(QStringLiteral("角色回收站为空"), _body);
    _body->addWidget(_empty);
    column->addWidget(_body, 1);
    if (_config) connect(_config, &EditorConfigLogic::changed, this, [this] { update(); });
    ErrorZone::spawn(_load());
}

void BookCharacterTrashWidget::resolveBookId() {
    _bookId = SyncUtil::resolveIdentity(QStringLiteral("book"), _bookId);
}

QStringList BookCharacterTrashWidget::linesOf(const BookCharacterEntity& character) {
    const QString summary = character.summary.trimmed();
    return {character.name, summary.isEmpty() ? QStringLiteral("暂无简介") : character.summary,
            QStringLiteral("剩余保留时间: ") + TrashUtil::getRemainingTime(character.deletedAt)};
}

QString BookCharacterTrashWidget::emptyText() const {
    return _body->currentWidget() == _empty ? static_cast<EmptyDataPlaceholder*>(_empty)->text() : QString();
}

QCoro::Task<void> BookCharacterTrashWidget::_load() {
    QPointer<BookCharacterTrashWidget> self(this);
    resolveBookId();
    BookCharacterListFilter filter;
    filter.bookId = _bookId;
    filter.isDeleted = true;
    filter.isExpunged = false;
    TBBookCharacter mapper;
    QCoro::Task<QList<BookCharacterEntity>> reading = mapper.findCharacterList(filter);
    QList<BookCharacterEntity> characters = co_await std::move(reading);
    if (!self) co_return;
    _deletedCharacters = std::move(characters);
    _loading = false;
    rebuild();
    Q_EMIT loaded();
}

void BookCharacterTrashWidget::rebuild() {
    if (_loading) {
        _body->setCurrentIndex(0);
        return;
    }
    if (_deletedCharacters.isEmpty()) {
        DialogFrame::setScrollContent(_scroll, new QWidget);
        _body->setCurrentWidget(_empty);
        return;
    }
    auto* content = new QWidget;
    auto* rows = new QVBoxLayout(content);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(0);
    QPointer<BookCharacterTrashWidget> self(this);
    for (const BookCharacterEntity& character : _deletedCharacters) {
        // Name, summary, time left.
        auto* row = new BookMenuTrashRow(_config, linesOf(character), {{7, 18, 13}, {26, 13, 10}, {40, 13, 10}},
                                         [self, character](QPoint pos) {
                                             if (self) self->showRowMenu(character, pos);
                                         });
        row->setFixedHeight(rowMinHeight);
        row->setCursor(Qt::PointingHandCursor);
        row->setObjectName(QStringLiteral("characterTrashRow:") + character.id.value());
        rows->addWidget(row);
    }
    rows->addStretch(1);
    DialogFrame::setScrollContent(_scroll, content);
    _body->setCurrentWidget(_scroll);
}

void BookCharacterTrashWidget::showRowMenu(const BookCharacterEntity& character, QPoint globalPos) {
    QPointer<BookCharacterTrashWidget> self(this);
    BookMenuModeKit::showTrashRowMenu(
        this, QStringLiteral("恢复角色"),
        [self, character] {
            if (self) ErrorZone::spawn(self->_restore(character));
        },
        [self, character] {
            if (self) self->_confirmHardDelete(character);
        },
        globalPos);
}

QCoro::Task<void> BookCharacterTrashWidget::_notifyChanged() {
    resolveBookId();
    const QString bookId = _bookId;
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

BookCharacterEntity BookCharacterTrashWidget::_resolveIdentity(BookCharacterEntity character) {
    resolveBookId();
    character.id = SyncUtil::resolveIdentity(QStringLiteral("character"), character.id.value());
    character.bookId = SyncUtil::resolveIdentity(QStringLiteral("book"), character.bookId);
    character.groupId = SyncUtil::resolveIdentity(QStringLiteral("characterGroup"), character.groupId);
    character.outlineChapterId = SyncUtil::resolveIdentity(QStringLiteral("chapter"), character.outlineChapterId);
    return character;
}

QCoro::Task<void> BookCharacterTrashWidget::_restore(BookCharacterEntity character) {
    QPointer<BookCharacterTrashWidget> self(this);
    const BookCharacterEntity target = _resolveIdentity(std::move(character));
    TBBookCharacter mapper;
    QCoro::Task<int> restoring = mapper.restoreCharacter(target.id.value());
    co_await std::move(restoring);
    if (!self) co_return;
    QCoro::Task<void> finishing = notifyAndReload();
    co_await std::move(finishing);
}

QCoro::Task<void> BookCharacterTrashWidget::notifyAndReload() {
    // The panel and the editor's highlights follow before the trash list does.
    QPointer<BookCharacterTrashWidget> self(this);
    QCoro::Task<void> notifying = _notifyChanged();
    co_await std::move(notifying);
    if (!self) co_return;
    QCoro::Task<void> reloading = _load();
    co_await std::move(reloading);
}

void BookCharacterTrashWidget::_confirmHardDelete(BookCharacterEntity character) {
    QPointer<BookCharacterTrashWidget> self(this);
    CustomAlertDialog alert;
    alert.title = QStringLiteral("彻底删除角色");
    alert.content = QStringLiteral("彻底删除后无法恢复，绑定的角色设定大纲仍会保留。");
    alert.dismissible = false;
    alert.onConfirm = [self, character] {
        if (self) ErrorZone::spawn(self->_hardDelete(character));
    };
    alert.show();
}

QCoro::Task<void> BookCharacterTrashWidget::_hardDelete(BookCharacterEntity character) {
    QPointer<BookCharacterTrashWidget> self(this);
    const BookCharacterEntity target = _resolveIdentity(std::move(character));
    QCoro::Task<bool> deleting = TrashUtil::instance().hardDeleteCharacter(target);
    co_await std::move(deleting);
    if (!self) co_return;
    QCoro::Task<void> finishing = notifyAndReload();
    co_await std::move(finishing);
}

void BookCharacterTrashWidget::_showCleanTrashDialog() {
    QPointer<BookCharacterTrashWidget> self(this);
    CustomAlertDialog alert;
    alert.title = QStringLiteral("清空角色回收站");
    alert.content = QStringLiteral("清空角色回收站后，所有角色都将无法恢复，是否确认清空？");
    alert.dismissible = false;
    alert.onConfirm = [self] {
        if (self) ErrorZone::spawn(self->_cleanTrash());
    };
    alert.show();
}

QCoro::Task<void> BookCharacterTrashWidget::_cleanTrash() {
    if (_cleaning) co_return;
    QPointer<BookCharacterTrashWidget> self(this);
    _cleaning = true;
    QCoro::Task<void> showing = HUDUtil::showLoading();
    co_await std::move(showing);
    const QList<BookCharacterEntity> listed = _deletedCharacters;
    int failed = 0;
    for (const BookCharacterEntity& character : listed) {
        const BookCharacterEntity target = self ? _resolveIdentity(character) : character;
        QCoro::Task<bool> deleting = TrashUtil::instance().hardDeleteCharacter(target);
        const bool ok = co_await std::move(deleting);
        if (!ok) ++failed;
    }
    if (!self) {
        QCoro::Task<void> dismissing = HUDUtil::dismiss();
        co_await std::move(dismissing);
        co_return;
    }
    QCoro::Task<void> finishing = notifyAndReload();
    co_await std::move(finishing);
    if (self) _cleaning = false;
    // A character whose deletion failed is still listed; it is told, not passed off as emptied.
    const QString message = failed == 0 ? QStringLiteral("清空成功")
                                         : QStringLiteral("有%1个角色未能删除，请稍后重试").arg(failed);
    QCoro::Task<void> toast = HUDUtil::showToast(message);
    co_await std::move(toast);
}
