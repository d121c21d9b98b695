#pragma once
// The 码字台 tab: a page stack of its own (so a sub-page survives visits to other main tabs)
// whose bottom page is the workspace with its 码字台 / 备忘录 top tabs.
#include "widget/workspace_frame.h"

#include <QPointer>
#include <QStackedWidget>
#include <QWidget>
#include <functional>

class BookshelfPage;

// A page of the stack that may refuse to be closed (a save still running); on a refusal the
// page acts on the request itself.
class BookshelfPopGuard {
public:
    virtual ~BookshelfPopGuard() = default;
    virtual bool refusePop() = 0;
};

class BookshelfContainerPage : public QWidget {
    Q_OBJECT
public:
    explicit BookshelfContainerPage(QWidget* parent = nullptr);
    // The nearest container above a view, or nullptr.
    static BookshelfContainerPage* of(const QWidget* view);

    // Builds the route's page ("/bookGroup", "/bookSort" and "/bookBatchEdit" with a group
    // id, '' for the top level; "/bookTrash"; other names give a workspace page) and shows it
    // on top; onClosed runs after it was popped.
    void pushNamed(const QString& name, const QString& argument = {}, std::function<void()> onClosed = {});
    // Shows a page built by the caller on top.
    void pushPage(QWidget* page, std::function<void()> onClosed = {});
    // Closes the top page unless it refuses (BookshelfPopGuard); the control that had the focus
    // when it was pushed has it again.
    bool pop();

    int depth() const { return _stack->count(); }
    QWidget* currentPage() const { return _stack->currentWidget(); }

private:
    QStackedWidget* _stack;
    std::vector<std::function<void()>> _onClosed;
    std::vector<QPointer<QWidget>> _openers;
};

// The bottom page: the bookshelf and, once opened, the memo notebook.
class BookshelfWorkspacePage : public QWidget {
    Q_OBJECT
public:
    using Tab = WorkspaceTab;
    // The memo notebook as the program builds it: the page, and how it is told whether it is
    // the tab shown. showBookshelf is the notebook's way back to the 码字台 tab.
    struct MemoTab {
        QWidget* page = nullptr;
        std::function<void(bool active)> setActive;
    };
    using MemoTabFactory = std::function<MemoTab(std::function<void()> showBookshelf)>;
    // Bound by the program; unbound, the 备忘录 tab stays an empty page.
    static MemoTabFactory& memoTabFactory();

    explicit BookshelfWorkspacePage(QWidget* parent = nullptr);
    Tab currentTab() const { return _tab; }
    bool memoCreated() const { return _memoCreated; }
    BookshelfPage* bookshelfPage() const { return _bookshelf; }
    QWidget* memoPage() const { return _memo.page; }
    void switchToMemo();
    void switchToBookshelf();

private:
    // The keyboard was in the tab that went: it is on the current tab of the one shown now.
    void focusShownTab(bool hadFocus);

    Tab _tab = Tab::bookshelf;
    bool _memoCreated = false;
    QStackedWidget* _stack;
    BookshelfPage* _bookshelf;
    MemoTab _memo;
};
