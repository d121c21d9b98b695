#include "pages/book/foreshadows/widgets/book_foreshadow_trash_widget.h"

#include "data/local/mapper/writer/tb_book_foreshadow.h"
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
#include "utils/theme_util.h"
#include "widget/custom_alert_dialog.h"
#include "widget/dialog_frame.h"
#include "widget/mouse_hover.h"
#include "widget/small_views.h"

#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>
#include <QStackedWidget>
#include <QVBoxLayout>

BookForeshadowTrashWidget::BookForeshadowTrashWidget(QString bookId, std::function<void()> onDone,
                                                     EditorConfigLogic* config, QWidget* parent)
    : QWidget(parent), _bookId(std::move(bookId)), _onDone(std::move(onDone)), _config(config) {
    setObjectName(QStringLiteral("BookForeshadowTrashWidget"));
    if (!_config) _config = ServiceLocator::instance().find<EditorConfigLogic>();
    resolveBookId();
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    QPointer<BookForeshadowTrashWidget> self(this);
    _clear = BookMenuModeKit::clearButton(_config, QStringLiteral("清空回收站"), [self] {
        if (self) self->_confirmClean();
    });
    _clear->setObjectName(QStringLiteral("foreshadowTrashClear"));
    MouseHover* done = BookMenuModeKit::doneButton([self] {
        if (self && self->_onDone) self->_onDone();
    });
    column->addWidget(BookMenuModeKit::header(_config, QString(), QList<QWidget*>{done}, QList<QWidget*>{_clear}));

    _body = BookMenuModeKit::trashBody(this, QStringLiteral("foreshadowTrashList"));
    column->addWidget(_body.stack, 1);
    if (_config) connect(_config, &EditorConfigLogic::changed, this, [this] { update(); });
    rebuild();
    ErrorZone::spawn(_load());
}

void BookForeshadowTrashWidget::resolveBookId() {
    _bookId = SyncUtil::resolveIdentity(QStringLiteral("book"), _bookId);
}

QStringList BookForeshadowTrashWidget::linesOf(const BookForeshadowEntity& f) {
    return {f.displayTitle(),
            f.statusLabel() + QStringLiteral(" · 剩余保留时间: ") + TrashUtil::getRemainingTime(f.deletedAt)};
}

QString BookForeshadowTrashWidget::emptyText() const {
    return _body.emptyText();
}

QCoro::Task<void> BookForeshadowTrashWidget::_load() {
    QPointer<BookForeshadowTrashWidget> self(this);
    resolveBookId();
    BookForeshadowListFilter filter;
    filter.bookId = _bookId;
    filter.isDeleted = true;
    filter.isExpunged = false;
    TBBookForeshadow mapper;
    QCoro::Task<QList<BookForeshadowEntity>> reading = mapper.findForeshadowList(filter);
    QList<BookForeshadowEntity> list = co_await std::move(reading);
    if (!self) co_return;
    _items = std::move(list);
    _loading = false;
    rebuild();
    Q_EMIT loaded();
}

void BookForeshadowTrashWidget::rebuild() {
    // The clear button acts only while something is listed.
    BookMenuModeKit::setClearEnabled(_clear, !_loading && !_items.isEmpty());
    QList<QWidget*> rows;
    QPointer<BookForeshadowTrashWidget> self(this);
    for (const BookForeshadowEntity& f : _items) {
        const QStringList lines = linesOf(f);
        // Title, then status and time left.
        auto* row = new BookMenuTrashRow(_config, lines, {{12, 18, 13}, {36, 15, 11}}, [self, f](QPoint pos) {
            if (self) self->showRowMenu(f, pos);
        });
        row->setMinimumHeight(rowMinHeight);
        row->setObjectName(QStringLiteral("foreshadowTrashRow:") + f.id.value());
        row->setAccessibleName(lines.value(0) + QStringLiteral("，") + f.statusLabel() +
                               QStringLiteral("，右键可恢复或彻底删除"));
        rows.append(row);
    }
    _body.show(_loading, rows);
}

void BookForeshadowTrashWidget::showRowMenu(const BookForeshadowEntity& f, QPoint globalPos) {
    QPointer<BookForeshadowTrashWidget> self(this);
    BookMenuModeKit::showTrashRowMenu(
        this, QStringLiteral("恢复伏笔"),
        [self, f] {
            if (self) ErrorZone::spawn(self->_restore(f));
        },
        [self, f] {
            if (self) self->_confirmHardDelete(f);
        },
        globalPos);
}

void BookForeshadowTrashWidget::_notify() {
    resolveBookId();
    eventBus().fire(ForeshadowDataChangedEvent(_bookId));
}

BookForeshadowEntity BookForeshadowTrashWidget::_resolveIdentity(BookForeshadowEntity f) {
    resolveBookId();
    f.id = SyncUtil::resolveIdentity(QStringLiteral("foreshadow"), f.id.value());
    f.bookId = SyncUtil::resolveIdentity(QStringLiteral("book"), f.bookId);
    f.plantChapterId = SyncUtil::resolveIdentity(QStringLiteral("chapter"), f.plantChapterId);
    f.payoffChapterId = SyncUtil::resolveIdentity(QStringLiteral("chapter"), f.payoffChapterId);
    return f;
}

QCoro::Task<void> BookForeshadowTrashWidget::_restore(BookForeshadowEntity f) {
    QPointer<BookForeshadowTrashWidget> self(this);
    const BookForeshadowEntity target = _resolveIdentity(std::move(f));
    TBBookForeshadow mapper;
    // A failure stops here, before the event and the reload.
    QCoro::Task<int> restoring = mapper.restoreForeshadow(target.id.value());
    co_await std::move(restoring);
    if (!self) co_return;
    _notify();
    QCoro::Task<void> reloading = _load();
    co_await std::move(reloading);
}

void BookForeshadowTrashWidget::_confirmHardDelete(BookForeshadowEntity f) {
    QPointer<BookForeshadowTrashWidget> self(this);
    CustomAlertDialog alert;
    alert.title = QStringLiteral("彻底删除伏笔");
    alert.content = QStringLiteral("彻底删除后将无法恢复，是否继续？");
    alert.dismissible = false;
    alert.onConfirm = [self, f] {
        if (self) ErrorZone::spawn(self->_hardDelete(f));
    };
    alert.show();
}

QCoro::Task<void> BookForeshadowTrashWidget::_hardDelete(BookForeshadowEntity f) {
    QPointer<BookForeshadowTrashWidget> self(this);
    const BookForeshadowEntity target = _resolveIdentity(std::move(f));
    QCoro::Task<bool> deleting = TrashUtil::instance().hardDeleteForeshadow(target);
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

void BookForeshadowTrashWidget::_confirmClean() {
    if (_items.isEmpty()) return;
    QPointer<BookForeshadowTrashWidget> self(this);
    CustomAlertDialog alert;
    alert.title = QStringLiteral("清空回收站");
    alert.content = QStringLiteral("清空后所有伏笔都将无法恢复，是否继续？");
    alert.dismissible = false;
    alert.onConfirm = [self] {
        if (self) ErrorZone::spawn(self->_clean());
    };
    alert.show();
}

QCoro::Task<void> BookForeshadowTrashWidget::_clean() {
    if (_cleaning || _items.isEmpty()) co_return;
    QPointer<BookForeshadowTrashWidget> self(this);
    _cleaning = true;
    const QList<BookForeshadowEntity> listed = _items;
    QCoro::Task<int> deleting = BookMenuModeKit::deleteEach(int(listed.size()), [self, listed](int i) -> QCoro::Task<bool> {
        const BookForeshadowEntity target = self ? self->_resolveIdentity(listed[i]) : listed[i];
        QCoro::Task<bool> one = TrashUtil::instance().hardDeleteForeshadow(target);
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
