/*
 * Lets a signed-in writer choose whether the catalogue rows show modification or creation time,
 * and leads a signed-out one through a toast to the sign-in hook. The work runs in coroutines and
 * callbacks around a shared State, so a suspended step still has valid state after the dialog
 * object is gone. The session generation read at the start of a show travels through showSelection
 * into save, and both test State::isCurrent before acting. dispose() sets the flag those tests
 * read, then closes the overlays by tag.
 */
#include "pages/book/menu/book_menu_time_dialog.h"

#include "data/account/account.h"
#include "pages/book/menu/book_menu_time_logic.h"
#include "pages/book/utils/book_menu_time_util.h"
#include "platform/overlay/overlay_manager.h"
#include "utils/error_zone.h"
#include "utils/hud_util.h"
#include "widget/single_selection_dialog.h"

#include <QPointer>

struct BookMenuTimeDialog::State {
    QPointer<BookMenuTimeLogic> logic;
    std::function<bool()> isOwnerActive;
    QString tag;
    bool opening = false;
    bool disposed = false;

    // An empty callback counts as an active owner.
    bool ownerActive() const { return !isOwnerActive || isOwnerActive(); }
    // The generation is compared as well as readiness: if 4 was captured and the account now
    // stands at 5, the check fails even though the new session is ready.
    bool isCurrent(int generation) const {
        const Account& account = Account::instance();
        return !disposed && ownerActive() && generation == account.sessionGeneration() && account.sessionReady();
    }
};

namespace {

using State = BookMenuTimeDialog::State;

QCoro::Task<void> save(std::shared_ptr<State> state, bool value, int generation) {
    if (!state->isCurrent(generation)) co_return;
    bool failed = false;
    try {
        co_await BookMenuTimeUtil::setShowCreatedAt(value, generation);
    } catch (...) {
        // co_await is not allowed inside a handler, so the failure is only noted here and the
        // toast awaited afterwards.
        failed = true;
    }
    // A false result means the session moved on in between: nothing to tell the writer.
    if (failed && state->isCurrent(generation)) {
        QCoro::Task<void> toast = HUDUtil::showToast(QStringLiteral("保存设置失败，请重试"));
        co_await std::move(toast);
    }
}

void showSelection(const std::shared_ptr<State>& state, int generation) {
    if (!state->isCurrent(generation)) return;
    SingleSelectionDialog dialog;
    dialog.tag = state->tag + QStringLiteral("-selection");
    dialog.title = QStringLiteral("目录时间显示");
    dialog.options = {QStringLiteral("修改时间"), QStringLiteral("创建时间")};
    dialog.initialIndex = BookMenuTimeUtil::showCreatedAt() ? 1 : 0;
    // Held weakly, so an open selection does not keep the state alive; a confirm after it has gone
    // does nothing.
    std::weak_ptr<State> weak = state;
    dialog.onConfirm = [weak, generation](int index) {
        if (auto s = weak.lock()) {
            ErrorZone::spawn(save(s, index == 1, generation));
        }
    };
    dialog.show();
}

QCoro::Task<void> runShow(std::shared_ptr<State> state) {
    if (state->disposed || state->opening || !state->ownerActive()) co_return;
    state->opening = true;
    const int generation = Account::instance().sessionGeneration();
    try {
        if (Account::instance().isLogin()) {
            showSelection(state, generation);
        } else {
            QCoro::Task<void> toast = HUDUtil::showToast(QStringLiteral("请先登录后使用目录时间显示"));
            co_await std::move(toast);
            const auto& hook = BookMenuTimeDialog::loginDialog();
            if (hook) {
                const QString loginTag = state->tag + QStringLiteral("-login");
                QCoro::Task<void> login = hook(loginTag);
                co_await std::move(login);
            }
        }
    } catch (...) {
        // Without this reset a failed show would leave the flag set, and each later show would
        // return at once.
        state->opening = false;
        throw;
    }
    state->opening = false;
}

}  // namespace

BookMenuTimeDialog::BookMenuTimeDialog(BookMenuTimeLogic* logic, std::function<bool()> isOwnerActive)
    : _state(std::make_shared<State>()) {
    _state->logic = logic;
    _state->isOwnerActive = std::move(isOwnerActive);
    // The state's address in hex keeps tags of coexisting dialogs apart: 0x7f10 gives
    // "book-menu-time-7f10".
    _state->tag = QStringLiteral("book-menu-time-%1").arg(reinterpret_cast<quintptr>(_state.get()), 0, 16);
}

BookMenuTimeDialog::~BookMenuTimeDialog() { dispose(); }

QCoro::Task<void> BookMenuTimeDialog::show() { return runShow(_state); }

void BookMenuTimeDialog::dispose() {
    if (_state->disposed) return;
    _state->disposed = true;
    auto& overlay = OverlayManager::instance();
    const QString selection = _state->tag + QStringLiteral("-selection");
    const QString dropdown = selection + QStringLiteral("-dropdown");
    // Entries already closing or closed are skipped. The break leaves the loop right after close,
    // so the entry list is not walked further once it may have changed.
    for (const QString& t : {dropdown, selection}) {
        for (OverlayEntry* e : overlay.dialogs()) {
            if (e->tag() == t && e->state() != OverlayEntry::State::closing && e->state() != OverlayEntry::State::closed) {
                overlay.close(t);
                break;
            }
        }
    }
}

QString BookMenuTimeDialog::tag() const { return _state->tag; }
bool BookMenuTimeDialog::isOpening() const { return _state->opening; }
bool BookMenuTimeDialog::isDisposed() const { return _state->disposed; }
BookMenuTimeLogic* BookMenuTimeDialog::logic() const { return _state->logic; }

BookMenuTimeDialog::LoginDialogHook& BookMenuTimeDialog::loginDialog() {
    static LoginDialogHook hook;
    return hook;
}
