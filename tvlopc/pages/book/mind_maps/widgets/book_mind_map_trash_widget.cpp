#include "pages/book/mind_maps/widgets/book_mind_map_trash_widget.h"

#include "data/local/mapper/writer/tb_book_mind_map.h"
#include "event/event_bus.h"
#include "event/events.h"
#include "pages/book/characters/widgets/character_dialog_frame.h"
#include "pages/book/logics/editor_config_logic.h"
#include "pages/book/widgets/book_menu_mode_kit.h"
#include "platform/router/service_locator.h"
#include "services/sync/sync_util.h"
#include "services/trash/trash_util.h"
#include "utils/error_zone.h"
#include "utils/hud_util.h"
#include "utils/log_util.h"
#include "widget/custom_alert_dialog.h"
#include "widget/dialog_frame.h"
#include "widget/mouse_hover.h"
#include "widget/small_views.h"

#include <QScrollArea>
#include <QStackedWidget>
#include <QVBoxLayout>

BookMindMapTrashWidget::BookMindMapTrashWidget(QString bookId, std::function<void()> onDone, EditorConfigLogic* config,
                                               QWidget* parent)
    : QWidget(parent), _bookId(std::move(bookId)), _onDone(std::move(onDone)), _config(config) {
    setObjectName(QStringLiteral("BookMindMapTrashWidget"));
    if (!_config) _config = ServiceLocator::instance().find<EditorConfigLogic>();
    resolveBookId();
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    QPointer<BookMindMapTrashWidget> self(this);
    _clear = BookMenuModeKit::clearButton(_config, QStringLiteral("清空回收站"), [self] {
        if (self) self->_confirmClean();
    });
    _clear->setObjectName(QStringLiteral("mindMapTrashClear"));
    MouseHover* done = BookMenuModeKit::doneButton([self] {
        if (self && self->_onDone) self->_onDone();
    });
    column->addWidget(BookMenuModeKit::header(_config, QString(), QList<QWidget*>{done}, QList<QWidget*>{_clear}));

    _body = BookMenuModeKit::trashBody(this, QStringLiteral("mindMapTrashList"));
    column->addWidget(_body.stack, 1);
    if (_config) connect(_config, &EditorConfigLogic::changed, this, [this] { update(); });
    rebuild();
    ErrorZone::spawn(_load());
}

void BookMindMapTrashWidget::resolveBookId() {
    _bookId = SyncUtil::resolveIdentity(QStringLiteral("book"), _bookId);
}

QStringList BookMindMapTrashWidget::linesOf(const BookMindMapEntity& m) {
    return {m.title, QStringLiteral("剩余保留时间: ") + TrashUtil::getRemainingTime(m.deletedAt)};
}

QString BookMindMapTrashWidget::emptyText() const {
    return _body.emptyText();
}

QCoro::Task<void> BookMindMapTrashWidget::_load() {
    QPointer<BookMindMapTrashWidget> self(this);
    resolveBookId();
    BookMindMapListFilter filter;
    filter.bookId = _bookId;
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
        co_return;
    }
    if (!self) co_return;
    _items = std::move(list);
    _loading = false;
    rebuild();
    Q_EMIT loaded();
}

void BookMindMapTrashWidget::rebuild() {
    BookMenuModeKit::setClearEnabled(_clear, !_loading && !_items.isEmpty());
    QList<QWidget*> rows;
    QPointer<BookMindMapTrashWidget> self(this);
    for (const BookMindMapEntity& m : _items) {
        const QStringList lines = linesOf(m);
        // The title in bold, then the time left.
        auto* row = new BookMenuTrashRow(_config, lines, {{10, 20, 14}, {33, 15, 11}}, [self, m](QPoint pos) {
            if (self) self->showRowMenu(m, pos);
        });
        row->setFixedHeight(rowHeight);
        row->setObjectName(QStringLiteral("mindMapTrashRow:") + m.id.value());
        row->setAccessibleName(lines.join(QStringLiteral("，")) + QStringLiteral("，右键可恢复或彻底删除"));
        rows.append(row);
    }
    _body.show(_loading, rows);
}

void BookMindMapTrashWidget::showRowMenu(const BookMindMapEntity& m, QPoint globalPos) {
    QPointer<BookMindMapTrashWidget> self(this);
    BookMenuModeKit::showTrashRowMenu(
        this, QStringLiteral("恢复脑图"),
        [self, m] {
            if (self) ErrorZone::spawn(self->_restore(m));
        },
        [self, m] {
            if (self) self->_confirmHardDelete(m);
        },
        globalPos);
}

void BookMindMapTrashWidget::_notify() {
    resolveBookId();
    eventBus().fire(MindMapDataChangedEvent(_bookId));
}

BookMindMapEntity BookMindMapTrashWidget::_resolveIdentity(BookMindMapEntity m) {
    resolveBookId();
    m.id = SyncUtil::resolveIdentity(QStringLiteral("mindMap"), m.id.value());
    m.bookId = SyncUtil::resolveIdentity(QStringLiteral("book"), m.bookId);
    return m;
}

QCoro::Task<void> BookMindMapTrashWidget::_restore(BookMindMapEntity m) {
    QPointer<BookMindMapTrashWidget> self(this);
    const BookMindMapEntity target = _resolveIdentity(std::move(m));
    bool ok = false;
    try {
        TBBookMindMap mapper;
        QCoro::Task<int> restoring = mapper.restoreMindMap(target.id.value());
        ok = co_await std::move(restoring) > 0;
    } catch (const std::exception& e) {
        LogUtil::w(QStringLiteral("恢复脑图失败: ") + QString::fromUtf8(e.what()));
    }
    if (!ok) {
        // Nothing changed: no event, no reload, but a word.
        QCoro::Task<void> toast = HUDUtil::showToast(QStringLiteral("恢复失败，请稍后重试"));
        co_await std::move(toast);
        co_return;
    }
    if (!self) co_return;
    _notify();
    QCoro::Task<void> reloading = _load();
    co_await std::move(reloading);
}

void BookMindMapTrashWidget::_confirmHardDelete(BookMindMapEntity m) {
    QPointer<BookMindMapTrashWidget> self(this);
    CustomAlertDialog alert;
    alert.title = QStringLiteral("彻底删除脑图");
    alert.content = QStringLiteral("彻底删除后将无法恢复，是否继续？");
    alert.dismissible = false;
    alert.onConfirm = [self, m] {
        if (self) ErrorZone::spawn(self->_hardDelete(m));
    };
    alert.show();
}

QCoro::Task<void> BookMindMapTrashWidget::_hardDelete(BookMindMapEntity m) {
    QPointer<BookMindMapTrashWidget> self(this);
    const BookMindMapEntity target = _resolveIdentity(std::move(m));
    QCoro::Task<bool> deleting = TrashUtil::instance().hardDeleteMindMap(target);
    const bool ok = co_await std::move(deleting);
    if (!self) co_return;
    _notify();
    QCoro::Task<void> reloading = _load();
    co_await std::move(reloading);
    if (!ok) {
        // Told rather than silent: the row is still listed.
        QCoro::Task<void> toast = HUDUtil::showToast(QStringLiteral("删除失败，请稍后重试"));
        co_await std::move(toast);
    }
}

void BookMindMapTrashWidget::_confirmClean() {
    if (_items.isEmpty()) return;
    QPointer<BookMindMapTrashWidget> self(this);
    CustomAlertDialog alert;
    alert.title = QStringLiteral("清空回收站");
    alert.content = QStringLiteral("清空后所有脑图都将无法恢复，是否继续？");
    alert.dismissible = false;
    alert.onConfirm = [self] {
        if (self) ErrorZone::spawn(self->_clean());
    };
    alert.show();
}

QCoro::Task<void> BookMindMapTrashWidget::_clean() {
    if (_cleaning || _items.isEmpty()) co_return;
    QPointer<BookMindMapTrashWidget> self(this);
    _cleaning = true;
    const QList<BookMindMapEntity> listed = _items;
    QCoro::Task<int> deleting = BookMenuModeKit::deleteEach(int(listed.size()), [self, listed](int i) -> QCoro::Task<bool> {
        const BookMindMapEntity target = self ? self->_resolveIdentity(listed[i]) : listed[i];
        QCoro::Task<bool> one = TrashUtil::instance().hardDeleteMindMap(target);
        const bool ok = co_await std::move(one);
        co_return ok;
    });
    const int failed = co_await std::move(deleting);
    if (!self) {
        QCoro::Task<void> dismissing = HUDUtil::dismiss();
        co_await std::move(dismissing);
        co_return;
    }
    _notify();
    QCoro::Task<void> reloading = _load();
    co_await std::move(reloading);
    if (self) _cleaning = false;
    // Never passed off as emptied while an item is still listed.
    QCoro::Task<void> toast = BookMenuModeKit::toastCleanResult(failed);
    co_await std::move(toast);
}
