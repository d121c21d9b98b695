/*
 * Carries out what the shelf's menus and buttons offer. The menus lead to dialogs, and a confirmed
 * dialog starts a coroutine that awaits a BookshelfLogic write before it calls reload, so the
 * shelf reads the finished change. Opening a book works differently: the entity found is put in
 * the shared editorBook() slot, the editor route is pushed, and a router observer holds the reload
 * back until that route is popped. Handlers capture entities and callbacks by value because they
 * run later than the function that built them.
 */
#include "pages/bookshelf/logics/bookshelf_actions.h"

#include "pages/bookshelf/dialogs/edit_book_dialog.h"
#include "pages/bookshelf/dialogs/move_group_dialog.h"
#include "platform/router/app_router.h"
#include "services/book_io/book_ie_util.h"
#include "utils/error_zone.h"
#include "utils/hud_util.h"
#include "utils/theme_util.h"
#include "widget/custom_alert_dialog.h"
#include "widget/content_visibility_menus.h"
#include "widget/custom_popover_menu.h"
#include "widget/mouse_hover.h"
#include "widget/single_field_dialog.h"
#include "widget/workspace_frame.h"

#include <QPainter>

namespace {

// Waits for "/bookEditor" to leave, then reloads the shelf once.
class EditorReturnObserver : public RouteObserver {
public:
    // Must be created with new and not owned elsewhere, because it deletes itself on the pop it
    // waits for.
    EditorReturnObserver(AppRouter* router, std::function<void()> done) : _router(router), _done(std::move(done)) {}
    void didPush(const AppRoute&, const AppRoute*) override {}
    void didPop(const AppRoute& route, const AppRoute*) override {
        // Routes that come and go above the editor do not end the wait.
        if (route.name != QLatin1String("/bookEditor")) {
            return;
        }
        // The order matters: the callback is moved to a local because the members are gone after
        // the delete, and the observer is removed first so the router keeps no pointer to it. From
        // the delete on, only the local may be used.
        auto done = std::move(_done);
        if (_router) {
            _router->removeObserver(this);
        }
        delete this;
        if (done) {
            done();
        }
    }

private:
    // Becomes null if the router is destroyed first; there is then nothing to unregister from.
    QPointer<AppRouter> _router;
    std::function<void()> _done;
};

// page is a QPointer because the page can be destroyed while the lookup is suspended. It is
// therefore tested again after the await.
QCoro::Task<void> openBookTask(QPointer<QWidget> page, BookEntity book, BookshelfActions::Reload reload) {
    const QString bookId = book.id.value();
    const auto scope = BookshelfLogic::scope();
    QCoro::Task<std::optional<BookEntity>> finding = BookshelfLogic::findBookForEditor(bookId, scope);
    std::optional<BookEntity> found = co_await finding;
    AppRouter* router = AppRouter::current();
    // The route is checked after the await, since another click may have opened the editor during
    // the lookup; this keeps it from being pushed twice.
    if (found && page && router && router->currentRouteName() != QLatin1String("/bookEditor")) {
        // Filled before the push, because the editor route takes its book from this slot. The
        // observer is likewise in place before the route can be popped.
        BookshelfActions::editorBook() = *found;
        router->addObserver(new EditorReturnObserver(router, reload));
        if (router->pushNamed(QStringLiteral("/bookEditor"))) {
            // Leaves the reload to the observer, which runs it when the writer comes back.
            co_return;
        }
    }
    // Reached when the editor was not opened, for example because the book was not found. The
    // shelf may then be showing an outdated entry, so it is reloaded at once, provided the page
    // still exists.
    if (page && reload) {
        reload();
    }
}

void spawnWrite(QCoro::Task<void> task) {
    ErrorZone::spawn(std::move(task));
}

} // namespace

// Returns a reference to one static slot, so the application installs its handler by assigning to
// the result. The slot starts empty.
BookshelfActions::ExportBook& BookshelfActions::exportBookHandler() {
    static ExportBook handler;
    return handler;
}

std::optional<BookEntity>& BookshelfActions::editorBook() {
    static std::optional<BookEntity> book;
    return book;
}

// The raw page pointer turns into a QPointer in this call, before the coroutine can suspend.
void BookshelfActions::openBook(QWidget* page, BookEntity book, Reload reload) {
    ErrorZone::spawn(openBookTask(page, std::move(book), std::move(reload)));
}

void BookshelfActions::showBookMenu(QWidget* page, BookEntity book, QPoint globalPos, Reload reload) {
    CustomPopoverMenu menu;
    menu.anchorContext = page;
    menu.autoWidth = true;
    // The visibility change reloads the shelf through its event; a failed one changes nothing.
    menu.items.append(ContentVisibilityMenus::target(book.visibilityHidden, book.id.value(), book.visibilitySyncError,
                                                     ContentVisibilityTarget::book, book.groupVisibilityHidden));
    menu.items.append({QStringLiteral("修改信息"), std::nullopt, QString(), [book, reload] {
                           EditBookDialog::show(book, QString(), [reload](const BookEntity&) { reload(); });
                       }, std::nullopt});
    menu.items.append({QStringLiteral("移动分组"), std::nullopt, QString(), [book, reload] { moveBook(book, reload); }, std::nullopt});
    menu.items.append({QStringLiteral("导出书籍"), std::nullopt, QString(),
                       [book] {
                           // The handler is looked up on the click, not when the menu is built.
                           // With none installed the item does nothing.
                           if (const auto& open = exportBookHandler()) {
                               open(book);
                           }
                       }, std::nullopt});
    menu.items.append({QStringLiteral("删除书籍"), ThemeUtil::errorColor(), QString(),
                       [book, reload] { confirmDelete(book, reload); }, std::nullopt});
    menu.placeAtGlobalPoint(globalPos);
    menu.show();
}

void BookshelfActions::showGroupMenu(QWidget* page, GroupEntity group, QPoint globalPos, Reload reload) {
    CustomPopoverMenu menu;
    menu.anchorContext = page;
    menu.autoWidth = true;
    menu.items.append(ContentVisibilityMenus::target(group.visibilityHidden, group.id.value(),
                                                     group.visibilitySyncError, ContentVisibilityTarget::bookGroup));
    menu.items.append({QStringLiteral("修改分组"), std::nullopt, QString(), [group, reload] { renameGroup(group, reload); }, std::nullopt});
    // The adapter drops the result, so the shelf reloads even when dissolving reports false.
    menu.items.append({QStringLiteral("解散分组"), ThemeUtil::errorColor(), QString(),
                       [group, reload] { confirmDissolve(group, [reload](bool) { reload(); }); }, std::nullopt});
    menu.placeAtGlobalPoint(globalPos);
    menu.show();
}

void BookshelfActions::renameGroup(GroupEntity group, Reload reload) {
    SingleFieldDialog dialog;
    dialog.title = QStringLiteral("修改分组名称");
    dialog.initialText = group.name.value();
    dialog.hintText = QStringLiteral("请输入新的分组名称");
    dialog.confirmText = QStringLiteral("确定");
    dialog.maxLength = 40;
    dialog.onConfirm = [group, reload](const QString& name) {
        // The lambda captures nothing and takes copies as parameters, which live in the coroutine
        // frame until the write ends. If the write throws, r() is not reached.
        spawnWrite([](GroupEntity g, QString n, Reload r) -> QCoro::Task<void> {
            co_await BookshelfLogic::renameGroup(g, n);
            r();
        }(group, name, reload));
    };
    dialog.show();
}

void BookshelfActions::createGroup(Reload reload) {
    SingleFieldDialog dialog;
    dialog.title = QStringLiteral("新建分组");
    dialog.hintText = QStringLiteral("请输入分组名称");
    dialog.confirmText = QStringLiteral("新建分组");
    dialog.maxLength = 40;
    dialog.onConfirm = [reload](const QString& name) {
        spawnWrite([](QString n, Reload r) -> QCoro::Task<void> {
            co_await BookshelfLogic::createGroup(n);
            r();
        }(name, reload));
    };
    dialog.show();
}

void BookshelfActions::confirmDissolve(GroupEntity group, std::function<void(bool)> done) {
    CustomAlertDialog alert;
    alert.title = QStringLiteral("解散分组");
    // A hidden group gets its own warning, because dissolving it makes books visible again that
    // were hidden only through the group; those hidden individually stay hidden.
    alert.content = group.visibilityHidden
                        ? QStringLiteral("解散后，组内书籍将回到码字台，仅随分组隐藏的书籍会重新显示，单独隐藏的书籍保持隐藏。是否继续？")
                        : QStringLiteral("解散分组，组内书籍会默认回到码字台，是否确认解散？");
    alert.onConfirm = [group, done] {
        spawnWrite([](GroupEntity g, std::function<void(bool)> d) -> QCoro::Task<void> {
            // The outcome is passed on either way, so the caller decides what false means. done is
            // called without a test and must therefore hold a function.
            const bool ok = co_await BookshelfLogic::dissolveGroup(g);
            d(ok);
        }(group, done));
    };
    alert.show();
}

void BookshelfActions::confirmDelete(BookEntity book, Reload reload) {
    CustomAlertDialog alert;
    alert.title = QStringLiteral("删除书籍");
    alert.content =
        QStringLiteral("是否确认删除书籍？在删除后，您仍然可以在恢复有效期内从回收站中恢复被删除的书籍。");
    alert.dismissible = false;
    alert.onConfirm = [book, reload] {
        spawnWrite([](QString id, Reload r) -> QCoro::Task<void> {
            co_await BookshelfLogic::deleteBook(id);
            r();
        }(book.id.value(), reload));
    };
    alert.show();
}

void BookshelfActions::moveBook(BookEntity book, Reload reload) {
    MoveGroupDialog dialog;
    // reload serves two separate events: a group created inside the dialog, which counts even if
    // the move is then cancelled, and the finished move below.
    dialog.onGroupCreated = reload;
    // An empty groupId is a valid target, the top level, and is handed on unchanged.
    dialog.onComplete = [book, reload](const QString& groupId) {
        spawnWrite([](QString id, QString target, Reload r) -> QCoro::Task<void> {
            co_await BookshelfLogic::moveBook(id, target);
            r();
        }(book.id.value(), groupId, reload));
    };
    dialog.show();
}

QWidget* BookshelfActions::moreButton(std::function<void(QWidget*)> onTap) { return WorkspaceFrame::moreButton(std::move(onTap)); }

void BookshelfActions::importBook(Reload reload) {
    // reload is moved into the coroutine's own parameter, so it survives for as long as the file
    // dialog and the import take.
    ErrorZone::spawn([](Reload done) -> QCoro::Task<void> {
        auto task = BookIEUtil::showSelectImportBookFileDialog();
        co_await std::move(task);
        done();
    }(std::move(reload)));
}
