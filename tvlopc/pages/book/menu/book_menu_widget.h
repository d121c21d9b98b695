#pragma once
// The catalogue sidebar of the book editor: the header with its tabs and buttons, the
// chapter tree, the outline list and the planning lists, or the sort, batch and trash view of
// the current page mode, with the width handle along its right edge. Hidden (no width) while
// the editor is immersive or the catalogue collapsed.
#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>

class BookEditorLogic;
class BookMenuHeaderWidget;
class BookMenuListWidget;
class BookMenuLogic;
class BookMenuOutlineListWidget;
class BookMenuResizeHandle;
class BookMenuTimeDialog;
class BookMenuTimeLogic;
class EditorConfigLogic;
class QStackedWidget;
class QVBoxLayout;

class BookMenuWidget : public QWidget {
    Q_OBJECT
public:
    // The view of a planning tab (角色, 伏笔, 脑图), given the controller and the book id.
    using TabViewFactory = std::function<QWidget*(BookMenuLogic* menu, const QString& bookId)>;
    // The view of a page mode other than 0, given the book id and its close action.
    using PageViewFactory = std::function<QWidget*(const QString& bookId, std::function<void()> close)>;

    BookMenuWidget(BookMenuLogic* menu, EditorConfigLogic* config, QWidget* parent = nullptr);
    ~BookMenuWidget() override;

    // Rebuilds from the controllers; runs on each of their change notifications.
    void refresh();

    BookMenuHeaderWidget* header() const { return _header; }
    BookMenuListWidget* chapterList() const { return _chapterList; }
    BookMenuOutlineListWidget* outlineList() const { return _outlineList; }
    QStackedWidget* tabStack() const { return _tabStack; }
    BookMenuResizeHandle* resizeHandle() const { return _handle; }
    // The view of the current page mode other than 0, else nullptr.
    QWidget* pageView() const { return _pageView; }
    int shownPageMode() const { return _shownMode; }
    BookMenuTimeDialog* timeDialog() const { return _timeDialog.get(); }

    // Where the planning lists and the working modes can be replaced (tests); without a
    // registered view each tab and mode shows its own.
    static TabViewFactory& tabViewFactory(int tab);
    static PageViewFactory& pageViewFactory(int pageMode);

protected:
    void paintEvent(QPaintEvent*) override;
    void resizeEvent(QResizeEvent*) override;

private:
    void buildTabs();
    void buildPageView(int mode);
    void clearContent();
    void closePageView(int mode);
    void bindRowActions(BookMenuListWidget* list);

    QPointer<BookMenuLogic> _menu;
    QPointer<EditorConfigLogic> _config;
    QPointer<BookEditorLogic> _editor;
    QWidget* _panel = nullptr;
    QVBoxLayout* _panelLayout = nullptr;
    QWidget* _content = nullptr;
    BookMenuHeaderWidget* _header = nullptr;
    QStackedWidget* _tabStack = nullptr;
    BookMenuListWidget* _chapterList = nullptr;
    BookMenuOutlineListWidget* _outlineList = nullptr;
    QWidget* _pageView = nullptr;
    BookMenuResizeHandle* _handle = nullptr;
    int _shownMode = -1;
    BookMenuTimeLogic* _timeLogic = nullptr;
    std::unique_ptr<BookMenuTimeDialog> _timeDialog;
    bool _refreshing = false;
};
