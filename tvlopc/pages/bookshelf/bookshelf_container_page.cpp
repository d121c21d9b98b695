/*
 * Keeps a stack of pages above a workspace page that is never closed, and inside the workspace
 * switches between two tabs. _onClosed and _openers run parallel to the container's stack with one
 * entry per page, so a push or pop must change all three together. A push records which control to
 * return to; a pop focuses it, discards the page and then runs the page's callback. The workspace
 * gets its second tab from a factory on first use. Both classes place the keyboard focus
 * themselves, so that it does not stay in a page that is no longer shown.
 */
#include "pages/bookshelf/bookshelf_container_page.h"

#include "pages/bookshelf/bookshelf_batch_edit_page.h"
#include "pages/bookshelf/bookshelf_group_page.h"
#include "pages/bookshelf/bookshelf_page.h"
#include "pages/bookshelf/bookshelf_sort_page.h"
#include "pages/bookshelf/bookshelf_trash_page.h"
#include "pages/bookshelf/logics/bookshelf_actions.h"

#include "platform/router/app_router.h"

#include <QApplication>
#include <QVBoxLayout>

namespace {
// False when nothing has the focus. isAncestorOf() stays within one window, so a focus in a popup
// or dialog counts as outside.
bool hasFocusInside(const QWidget* view) {
    const QWidget* focused = QApplication::focusWidget();
    return focused && (focused == view || view->isAncestorOf(focused));
}
} // namespace

BookshelfContainerPage::BookshelfContainerPage(QWidget* parent) : QWidget(parent), _stack(new QStackedWidget(this)) {
    setObjectName(QStringLiteral("BookshelfContainerPage"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(_stack);
    _stack->addWidget(new BookshelfWorkspacePage());
    // Empty entries for the workspace page keep both vectors as long as the stack. pop() stops at
    // one page, so they are never taken off.
    _onClosed.emplace_back();
    _openers.emplace_back();
}

// The search starts at the parent, so a view finds its container only after it has been put into
// the stack.
BookshelfContainerPage* BookshelfContainerPage::of(const QWidget* view) {
    for (QWidget* w = view ? view->parentWidget() : nullptr; w; w = w->parentWidget()) {
        if (auto* c = qobject_cast<BookshelfContainerPage*>(w)) {
            return c;
        }
    }
    return nullptr;
}

void BookshelfContainerPage::pushNamed(const QString& name, const QString& argument, std::function<void()> onClosed) {
    QWidget* page = nullptr;
    if (name == QLatin1String("/bookGroup")) {
        page = new BookshelfGroupPage(argument);
    } else if (name == QLatin1String("/bookSort")) {
        page = new BookshelfSortPage(argument);
    } else if (name == QLatin1String("/bookBatchEdit")) {
        page = new BookshelfBatchEditPage(argument);
    } else if (name == QLatin1String("/bookTrash")) {
        page = new BookshelfTrashPage();
    } else {
        page = new BookshelfWorkspacePage();
    }
    pushPage(page, std::move(onClosed));
}

void BookshelfContainerPage::pushPage(QWidget* page, std::function<void()> onClosed) {
    // A menu entry opens the page while the focus is in the menu: its opener is then the
    // control of the page below that had the focus last (the menu's button).
    QWidget* focused = QApplication::focusWidget();
    QWidget* below = _stack->currentWidget();
    QWidget* opener = focused && isAncestorOf(focused) ? focused : below ? below->focusWidget() : nullptr;
    _stack->addWidget(page);
    _onClosed.push_back(std::move(onClosed));
    // Kept as a QPointer because the control may be deleted while the page is open; pop() then
    // passes nullptr, as the call below does for a new page.
    _openers.emplace_back(opener);
    // A push made while the focus is elsewhere in the window, or in a menu, leaves the focus where
    // it is.
    const bool hadFocus = focused && (focused == this || isAncestorOf(focused));
    _stack->setCurrentWidget(page);
    if (hadFocus) AppRouter::focusOpenerOrFirstStop(page, nullptr);
}

bool BookshelfContainerPage::pop() {
    if (_stack->count() <= 1) {
        return false;
    }
    QWidget* page = _stack->widget(_stack->count() - 1);
    // Asked before anything is changed, so a refusal leaves the stack, the focus and both vectors
    // as they were. The guard is a plain class mixed into a page, hence the dynamic_cast.
    if (auto* guard = dynamic_cast<BookshelfPopGuard*>(page); guard && guard->refusePop()) {
        return false;
    }
    QWidget* focused = QApplication::focusWidget();
    // Unlike in pushPage(), no focus at all counts as having had it, so closing a page still gives
    // the keyboard a place.
    const bool hadFocus = !focused || focused == this || isAncestorOf(focused);
    // The page below is shown and focused before the top one goes, so that its focus never
    // moves on to whatever follows in the window.
    _stack->setCurrentIndex(_stack->count() - 2);
    if (hadFocus) AppRouter::focusOpenerOrFirstStop(_stack->currentWidget(), _openers.back());
    _openers.pop_back();
    _stack->removeWidget(page);
    // removeWidget() only takes the page out of the stack. Deletion is deferred because pop() is
    // often called from the page's own back button, whose handler is still running.
    page->deleteLater();
    // Moved out and taken off the vector before it runs, so a callback that pushes or pops again
    // finds the stack and both vectors in step.
    auto done = std::move(_onClosed.back());
    _onClosed.pop_back();
    if (done) {
        done();
    }
    return true;
}

// One factory for the whole program, returned by reference so that it can be assigned. It must be
// bound before the first switchToMemo(), which asks for it only once.
BookshelfWorkspacePage::MemoTabFactory& BookshelfWorkspacePage::memoTabFactory() {
    static MemoTabFactory factory;
    return factory;
}

BookshelfWorkspacePage::BookshelfWorkspacePage(QWidget* parent) : QWidget(parent), _stack(new QStackedWidget(this)) {
    setObjectName(QStringLiteral("BookshelfWorkspacePage"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(_stack);
    _bookshelf = new BookshelfPage([this] { switchToMemo(); });
    _stack->addWidget(_bookshelf);
    _stack->addWidget(new QWidget()); // the memo notebook's place until first opened
}

void BookshelfWorkspacePage::switchToMemo() {
    if (_tab == Tab::memo && _memoCreated) {
        return;
    }
    // The keyboard in the workspace goes with the switch to the tab shown (see focusShownTab);
    // elsewhere no hidden view keeps it.
    const bool hadFocus = hasFocusInside(this);
    if (QWidget* focus = QApplication::focusWidget(); focus && !hadFocus) {
        focus->clearFocus();
    }
    // Done once, whether or not a factory is bound. The new page goes in at index 1 and pushes the
    // placeholder to 2; removing the placeholder then leaves the memo page at the index used
    // below.
    if (!_memoCreated) {
        _memoCreated = true;
        QWidget* placeholder = _stack->widget(1);
        const MemoTabFactory& factory = memoTabFactory();
        if (factory) _memo = factory([this] { switchToBookshelf(); });
        if (_memo.page) {
            _stack->insertWidget(1, _memo.page);
            _stack->removeWidget(placeholder);
            placeholder->deleteLater();
        }
    }
    _tab = Tab::memo;
    _stack->setCurrentIndex(1);
    _bookshelf->setActive(false);
    if (_memo.setActive) _memo.setActive(true);
    focusShownTab(hadFocus);
}

void BookshelfWorkspacePage::switchToBookshelf() {
    if (_tab == Tab::bookshelf) {
        return;
    }
    // The keyboard in the workspace goes with the switch to the tab shown (see focusShownTab);
    // elsewhere no hidden view keeps it.
    const bool hadFocus = hasFocusInside(this);
    if (QWidget* focus = QApplication::focusWidget(); focus && !hadFocus) {
        focus->clearFocus();
    }
    _tab = Tab::bookshelf;
    _stack->setCurrentIndex(0);
    _bookshelf->setActive(true);
    if (_memo.setActive) _memo.setActive(false);
    focusShownTab(hadFocus);
}

// Does nothing while the workspace itself is hidden, for example under a pushed page, so the focus
// is not pulled away from what is on show. The tab to focus is found by its object name inside the
// shown page.
void BookshelfWorkspacePage::focusShownTab(bool hadFocus) {
    if (!hadFocus || !isVisible()) return;
    QWidget* shown = _stack->currentWidget();
    AppRouter::focusOpenerOrFirstStop(shown, shown->findChild<QWidget*>(QStringLiteral("currentTopTab")));
}
