#pragma once
// The 码字台 tab: a page stack of its own (so a sub-page survives visits to other main tabs)
// whose bottom page is the workspace with its 码字台 / 备忘录 top tabs.
#include <QStackedWidget>
#include <QWidget>
#include <functional>

class BookshelfPage;
class MemoPage;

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
    // Closes the top page unless it refuses (BookshelfPopGuard).
    bool pop();

    int depth() const { return _stack->count(); }
    QWidget* currentPage() const { return _stack->currentWidget(); }

private:
    QStackedWidget* _stack;
    std::vector<std::function<void()>> _onClosed;
};

// The bottom page: the bookshelf and, once opened, the memo notebook.
class BookshelfWorkspacePage : public QWidget {
    Q_OBJECT
public:
    enum class Tab { bookshelf, memo };
    explicit BookshelfWorkspacePage(QWidget* parent = nullptr);
    Tab currentTab() const { return _tab; }
    bool memoCreated() const { return _memoCreated; }
    BookshelfPage* bookshelfPage() const { return _bookshelf; }
    MemoPage* memoPage() const { return _memo; }
    void switchToMemo();
    void switchToBookshelf();

private:
    Tab _tab = Tab::bookshelf;
    bool _memoCreated = false;
    QStackedWidget* _stack;
    BookshelfPage* _bookshelf;
    MemoPage* _memo = nullptr;
};

// 码字台 and 备忘录; the current one is larger and takes no taps.
class WorkspaceTopTabs : public QWidget {
public:
    WorkspaceTopTabs(BookshelfWorkspacePage::Tab current, std::function<void()> onBookshelf,
                     std::function<void()> onMemo, QWidget* parent = nullptr);
    // The top bar of a workspace page: the tabs at the left at their own size, a flexible
    // space, then the trailing views; the same at every width.
    static QWidget* topBar(WorkspaceTopTabs* tabs, const QList<QWidget*>& trailing);
};

// The back title of the sub-pages: the left arrow and a title; a tap runs the callback.
class WorkspaceBackTitle : public QWidget {
public:
    WorkspaceBackTitle(QString title, std::function<void()> onTap, QWidget* parent = nullptr);
    const QString& title() const { return _title; }
    QWidget* button() const { return _button; }

private:
    QString _title;
    QWidget* _button;
};
