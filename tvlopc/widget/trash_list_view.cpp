/*
 * Runs the actions of a trash list: loading, restoring, deleting for good and emptying, with their
 * menus, confirmations and notices. The work itself is done by the shared model; after a change
 * the view first awaits the model's change notice, then reloads through _load(), then shows a
 * toast. A generation number lets only the newest read replace the rows. Since the view can be
 * destroyed while a coroutine is suspended, the coroutines hold a QPointer to it and their own
 * reference to the model.
 */
#include "widget/trash_list_view.h"

#include "platform/clock/clock.h"
#include "utils/error_zone.h"
#include "utils/hud_util.h"
#include "utils/theme_util.h"
#include "widget/custom_alert_dialog.h"
#include "widget/custom_popover_menu.h"

#include <QPointer>

TrashListView::TrashListView(std::shared_ptr<TrashModel> model, QWidget* parent)
    : QWidget(parent), _model(std::move(model)) {}

int TrashListView::beginRead() {
    _reading = true;
    // Raising the number makes reads still under way outdated.
    return ++_generation;
}

bool TrashListView::endRead(int read) {
    // An outdated read leaves _reading set, because a newer one is still running. If read 1 ends
    // after read 2 began, the generation is 2 and read 1 is dropped.
    if (read != _generation) return false;
    _reading = false;
    return true;
}

QCoro::Task<void> TrashListView::_load() {
    QPointer<TrashListView> self(this);
    const std::shared_ptr<TrashModel> model = _model;
    const int read = beginRead();
    QCoro::Task<TrashModel::Taking> reading = model->load();
    const TrashModel::Taking taking = co_await std::move(reading);
    // The order matters: self is tested first because endRead() touches members. An empty taking
    // ends the read but leaves the rows as they were.
    if (!self || !endRead(read) || !taking) co_return;
    // The loaded data is put in place only now, after the checks, so a stale result does not
    // overwrite a newer one.
    taking();
    _loading = false;
    showRows();
    Q_EMIT loaded();
}

void TrashListView::showRowMenu(qsizetype row, QPoint globalPos) {
    // The row number may be out of date by the time the menu is asked for, so it is checked
    // against the present count.
    if (row < 0 || row >= _model->count()) return;
    showItemMenu(_model->item(row), _model->id(row), globalPos);
}

void TrashListView::showItemMenu(std::any item, QString id, QPoint globalPos) {
    QPointer<TrashListView> self(this);
    // Identity repairs and reads may have changed the record since the menu opened.
    auto current = [self, item, id]() -> std::any {
        if (self) {
            for (qsizetype i = 0; i < self->_model->count(); ++i) {
                if (self->_model->id(i) == id) return self->_model->item(i);
            }
        }
        return item;
    };
    const TrashModel::Texts& texts = _model->texts;
    CustomPopoverMenu menu;
    menu.anchorContext = this;
    if (texts.menuWidth > 0)
        menu.width = texts.menuWidth;
    else
        menu.autoWidth = true;
    menu.items = {
        {texts.restoreAction, std::nullopt, QString(),
         [self, current] {
             if (self) ErrorZone::spawn(self->_restore(current()));
         },
         std::nullopt},
        {QStringLiteral("彻底删除"), ThemeUtil::errorColor(), QString(),
         [self, current] {
             // Deleting for good goes through a confirmation first, while restoring starts at
             // once.
             if (self) self->_confirmHardDelete(current());
         },
         std::nullopt},
    };
    menu.placeAtGlobalPoint(globalPos);
    menu.show();
}

void TrashListView::toast(const QString& message) {
    // Not awaited: a toast waits for the loading overlay's shortest time, the caller does not.
    if (!message.isEmpty()) ErrorZone::spawn(HUDUtil::showToast(message));
}

QCoro::Task<void> TrashListView::afterChange(QString message, bool restored) {
    // The other views follow before the trash list does.
    QPointer<TrashListView> self(this);
    const std::shared_ptr<TrashModel> model = _model;
    // A restore has its own notice in the model; deletions, including failed ones, use the general
    // one.
    QCoro::Task<void> telling = restored ? model->restoredChanged() : model->changed();
    co_await std::move(telling);
    if (!self) co_return;
    QCoro::Task<void> reloading = _load();
    // The reload is awaited before the toast, so the message appears over a list that has already
    // been read again.
    co_await std::move(reloading);
    toast(message);
}

QCoro::Task<void> TrashListView::_restore(std::any item) {
    QPointer<TrashListView> self(this);
    const std::shared_ptr<TrashModel> model = _model;
    QCoro::Task<bool> restoring = model->restore(std::move(item));
    const bool ok = co_await std::move(restoring);
    if (!ok) {
        // Nothing changed: no notice and no reload.
        toast(model->texts.restoreFailed);
        co_return;
    }
    // From here on the view's own members are needed, so a view destroyed during the restore ends
    // the work.
    if (!self) co_return;
    QCoro::Task<void> finishing = afterChange(model->texts.restored, true);
    co_await std::move(finishing);
}

void TrashListView::_confirmHardDelete(std::any item) {
    QPointer<TrashListView> self(this);
    CustomAlertDialog alert;
    alert.title = _model->texts.deleteTitle;
    alert.content = _model->texts.deleteContent;
    alert.dismissible = _model->texts.dismissible;
    // The item is copied into the callback, so the confirmed deletion concerns the record the
    // dialog was opened for, even if the rows change meanwhile.
    alert.onConfirm = [self, item] {
        if (self) ErrorZone::spawn(self->_hardDelete(item));
    };
    alert.show();
}

QCoro::Task<void> TrashListView::_hardDelete(std::any item) {
    QPointer<TrashListView> self(this);
    const std::shared_ptr<TrashModel> model = _model;
    const bool loading = model->texts.loadingWhileDeleting;
    // Read once, so the overlay is dismissed below only if it was shown here.
    if (loading) {
        QCoro::Task<void> showing = HUDUtil::showLoading();
        co_await std::move(showing);
    }
    QCoro::Task<bool> deleting = model->deleteForGood(std::move(item));
    const bool ok = co_await std::move(deleting);
    // With the view gone afterChange() cannot run and no toast follows, so the overlay is
    // dismissed here.
    if (!self) {
        if (loading) {
            QCoro::Task<void> dismissing = HUDUtil::dismiss();
            co_await std::move(dismissing);
        }
        co_return;
    }
    // A failure is told, not passed off: the row is still listed.
    QCoro::Task<void> finishing = afterChange(ok ? model->texts.deleted : model->texts.deleteFailed);
    co_await std::move(finishing);
}

void TrashListView::_confirmClean() {
    // For models that set this flag, an empty list does not even open the dialog.
    if (_model->texts.cleanOnlyWithRows && _model->count() == 0) return;
    QPointer<TrashListView> self(this);
    CustomAlertDialog alert;
    alert.title = _model->texts.cleanTitle;
    alert.content = _model->texts.cleanContent;
    alert.dismissible = _model->texts.dismissible;
    alert.onConfirm = [self] {
        // The time is read at the moment of confirmation, not when the dialog opened, and before
        // cleanTrash() waits for the overlay.
        if (self) ErrorZone::spawn(self->cleanTrash(Clock::instance().nowMs()));
    };
    alert.show();
}

QCoro::Task<void> TrashListView::_clean() {
    // Empties without a dialog, so the moment of the call counts as the confirmation.
    return cleanTrash(Clock::instance().nowMs());
}

QCoro::Task<void> TrashListView::cleanTrash(qint64 confirmedAt) {
    const std::shared_ptr<TrashModel> model = _model;
    // The row count is tested again because the list may have changed while the dialog was open,
    // and _clean() skips that dialog altogether.
    if (_cleaning || (model->texts.cleanOnlyWithRows && model->count() == 0)) co_return;
    QPointer<TrashListView> self(this);
    // Set before the first co_await, so a second call made while this one is suspended returns at
    // once.
    _cleaning = true;
    HUDLoadingArgs args;
    args.msg = model->texts.cleaningMessage;
    QCoro::Task<void> showing = HUDUtil::showLoading(args);
    co_await std::move(showing);
    QCoro::Task<int> emptying = model->empty(confirmedAt);
    // The result is the number of items that could not be removed; 0 means success.
    const int failed = co_await std::move(emptying);
    if (!self) {
        QCoro::Task<void> dismissing = HUDUtil::dismiss();
        co_await std::move(dismissing);
        co_return;
    }
    QCoro::Task<void> telling = model->changed();
    co_await std::move(telling);
    if (!self) co_return;
    QCoro::Task<void> reloading = _load();
    co_await std::move(reloading);
    // Released only after the reload, so another emptying cannot start while the old rows are
    // still shown.
    if (self) _cleaning = false;
    // Never passed off as emptied while an item is still stored.
    QString message = failed == 0 ? model->texts.cleaned : model->texts.cleanFailed;
    // A failure text may carry %1 for the count: with 3 items left it is replaced by "3". A text
    // without the mark is shown unchanged.
    toast(message.replace(QStringLiteral("%1"), QString::number(failed)));
}
