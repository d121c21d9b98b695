/*
 * Builds the catalogue sidebar and keeps it in step with its controllers. Change signals from the
 * menu controller, the editor, the configuration and the time relay lead to refresh(), which
 * carries visibility, width, page mode and tab over to the child widgets; clicks travel the other
 * way through callbacks into the menu controller. The content is either the tab stack or one
 * working view, rebuilt only when the page mode differs from the one shown. clearContent() has to
 * run before either build, since both fill the same member pointers. Controllers are held by
 * QPointer, so refreshes and clicks stop once the menu controller is gone.
 */
#include "pages/book/menu/book_menu_widget.h"

#include "pages/book/characters/widgets/book_character_list_widget.h"
#include "pages/book/characters/widgets/book_character_trash_widget.h"
#include "pages/book/foreshadows/widgets/book_foreshadow_list_widget.h"
#include "pages/book/foreshadows/widgets/book_foreshadow_trash_widget.h"
#include "pages/book/logics/book_editor_logic.h"
#include "pages/book/logics/book_menu_logic.h"
#include "pages/book/logics/editor_config_logic.h"
#include "pages/book/mind_maps/widgets/book_mind_map_list_widget.h"
#include "pages/book/mind_maps/widgets/book_mind_map_trash_widget.h"
#include "pages/book/menu/book_menu_header_widget.h"
#include "pages/book/menu/book_menu_list_widget.h"
#include "pages/book/menu/book_menu_outline_list_widget.h"
#include "pages/book/menu/book_menu_resize_handle.h"
#include "pages/book/menu/book_menu_time_dialog.h"
#include "pages/book/menu/book_menu_time_logic.h"
#include "pages/book/utils/book_menu_time_util.h"
#include "pages/book/widgets/book_batch_edit_widget.h"
#include "pages/book/widgets/book_chapter_sort_widget.h"
#include "pages/book/widgets/book_trash_widget.h"
#include "platform/router/service_locator.h"
#include "utils/error_zone.h"
#include "utils/theme_util.h"
#include "widget/small_views.h"

#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>
#include <map>

namespace {

// Chapters and outline take tabs 0 and 1, the planning lists 2 to 4. buildTabs adds this many
// pages and refresh clamps the index to them.
constexpr int kTabCount = 5;

// The catalogue's own working modes: sorting, batch edit and the trashes.
QWidget* catalogPageView(int mode, const QString& bookId, std::function<void()> close, EditorConfigLogic* config) {
    // An unknown mode gives nullptr, which buildPageView replaces with a blank widget.
    switch (mode) {
        case BookMenuLogic::characterTrashMode: return new BookCharacterTrashWidget(bookId, std::move(close), config);
        case BookMenuLogic::foreshadowTrashMode: return new BookForeshadowTrashWidget(bookId, std::move(close), config);
        case BookMenuLogic::mindMapTrashMode: return new BookMindMapTrashWidget(bookId, std::move(close), config);
        case 1: return new BookOutlineSortWidget(bookId, std::move(close), config);
        case 2: return new BookChapterSortWidget(bookId, std::move(close), config);
        case 3: return new BookBatchEditWidget(bookId, std::move(close), config);
        case 4: return new BookTrashWidget(bookId, std::move(close), config);
        default: return nullptr;
    }
}

}  // namespace

BookMenuWidget::TabViewFactory& BookMenuWidget::tabViewFactory(int tab) {
    static std::map<int, TabViewFactory> factories;
    // Indexing inserts an empty factory for a tab not yet registered. It tests false, so the
    // caller falls back to the built-in view, and the reference stays valid while other tabs are
    // added.
    return factories[tab];
}

BookMenuWidget::PageViewFactory& BookMenuWidget::pageViewFactory(int pageMode) {
    static std::map<int, PageViewFactory> factories;
    return factories[pageMode];
}

BookMenuWidget::BookMenuWidget(BookMenuLogic* menu, EditorConfigLogic* config, QWidget* parent)
    : QWidget(parent), _menu(menu), _config(config) {
    setObjectName(QStringLiteral("BookMenuWidget"));
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
    _editor = ServiceLocator::instance().find<BookEditorLogic>();

    _panel = new QWidget(this);
    _panel->setObjectName(QStringLiteral("bookMenuPanel"));
    _panelLayout = new QVBoxLayout(_panel);
    // The right border stays clear of the content.
    _panelLayout->setContentsMargins(0, 0, 1, 0);
    _panelLayout->setSpacing(0);

    _handle = new BookMenuResizeHandle(
        [this] { return _menu ? _menu->sidebarWidth() : BookMenuLogic::minSidebarWidth; },
        [this](double w) {
            if (_menu) _menu->setSidebarWidth(w);
        },
        this);

    if (_menu) {
        connect(_menu, &BookMenuLogic::changed, this, &BookMenuWidget::refresh);
        // The rows' time text follows the preference at once, without a reload.
        if (!_menu->showTimeDisplayDialog) {
            _timeLogic = new BookMenuTimeLogic(this);
            QPointer<BookMenuLogic> guard = _menu;
            _timeDialog = std::make_unique<BookMenuTimeDialog>(_timeLogic, [guard] { return guard && !guard->isClosed(); });
            BookMenuTimeDialog* dialog = _timeDialog.get();
            _menu->showTimeDisplayDialog = [dialog] { ErrorZone::spawn(dialog->show()); };
            connect(_timeLogic, &BookMenuTimeLogic::changed, this, &BookMenuWidget::refresh);
        }
    }
    if (_editor) connect(_editor, &BookEditorLogic::changed, this, &BookMenuWidget::refresh);
    // The same records under another time choice: a refresh finds no row changed, yet every
    // shown row's time text is.
    connect(&BookMenuTimeUtil::changes(), &BookMenuTimeChanges::changed, this, [this] {
        // The lists exist only while the tabs are shown; in a working mode both pointers are null.
        if (_chapterList) _chapterList->viewport()->update();
        if (_outlineList) _outlineList->list()->viewport()->update();
    });
    // The panel paints only its surface and divider in the chrome colours: it repaints when they
    // may have changed, not on every refresh (a save refreshes the catalogue).
    if (_config) connect(_config, &EditorConfigLogic::changed, this, [this] {
        refresh();
        update();
    });
    ThemeUtil::follow(this, [this] { update(); });
    // _shownMode starts at -1, so the first refresh that is not hidden builds content even for
    // mode 0.
    refresh();
}

BookMenuWidget::~BookMenuWidget() {
    if (_timeDialog) {
        _timeDialog->dispose();
        // The hook captured a raw pointer to the dialog, which dies with this widget, so it must
        // be emptied here or a later call would reach a destroyed object.
        if (_menu) _menu->showTimeDisplayDialog = {};
    }
    if (_timeLogic) _timeLogic->dispose();
}

void BookMenuWidget::refresh() {
    // The setters below can send notifications that lead back here. A nested call is dropped
    // rather than queued, so state changed during a refresh must be read later in this pass or
    // announced again.
    if (_refreshing || !_menu) return;
    _refreshing = true;
    const bool hidden = (_editor && _editor->isImmersive()) || _menu->isCollapsed();
    // While hidden, a changed page mode is not built. _shownMode keeps its old value, so the next
    // visible refresh notices the difference.
    if (hidden) {
        _panel->hide();
        _handle->hide();
        setFixedWidth(0);
    } else {
        setFixedWidth(qRound(_menu->sidebarWidth()));
        const int mode = _menu->pageMode();
        if (mode != _shownMode) {
            clearContent();
            if (mode == 0) buildTabs();
            else buildPageView(mode);
            _shownMode = mode;
        }
        if (mode == 0) {
            _header->tabBar()->setCurrentIndex(_menu->currentTabIndex());
            // The stack index is clamped to its pages: 7 becomes 4 and -1 becomes 0.
            _tabStack->setCurrentIndex(std::clamp(_menu->currentTabIndex(), 0, kTabCount - 1));
            _chapterList->setActiveChapterId(_menu->activeChapterId());
            _chapterList->setLooseChapterCount(_menu->book().chapterList.size());
            // The scroll state is passed by address and lives in the controller, so the offset
            // survives a list torn down by a mode switch.
            _chapterList->setModel(*_menu->chapterLayout(), &_menu->chapterScrollState(), _menu);
            _outlineList->refresh();
        }
        _panel->show();
        _handle->show();
        // The panel fills the whole widget and overlaps the handle's strip, so the handle has to
        // lie on top to get the pointer.
        _handle->raise();
    }
    _refreshing = false;
}

void BookMenuWidget::clearContent() {
    if (_content) {
        // Lists hand their offsets back to their scroll states before they go.
        _content->hide();
        // Deletion is deferred because closePageView can lead here from a callback of the very
        // view being removed, which must survive until that callback has returned.
        _content->deleteLater();
        _panelLayout->removeWidget(_content);
    }
    // The other pointers refer to _content or widgets inside it; clearing them together keeps the
    // null tests elsewhere truthful.
    _content = nullptr;
    _header = nullptr;
    _tabStack = nullptr;
    _chapterList = nullptr;
    _outlineList = nullptr;
    _pageView = nullptr;
}

void BookMenuWidget::buildTabs() {
    _content = new QWidget(_panel);
    _content->setObjectName(QStringLiteral("bookMenuTabs"));
    auto* column = new QVBoxLayout(_content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    _header = new BookMenuHeaderWidget(_config, _content);
    _header->tabBar()->setTitles(BookMenuLogic::tabTitles());
    // The header callbacks capture this guarded copy instead of the widget, so a click after the
    // controller has gone does nothing.
    QPointer<BookMenuLogic> menu = _menu;
    _header->tabBar()->setOnSelect([menu](int index) {
        if (menu) menu->selectTab(index);
    });
    _header->setOnMore([menu](QWidget* anchor) {
        if (menu) menu->moreFunction(anchor);
    });
    _header->setOnAdd([menu](QWidget* anchor) {
        if (menu) menu->onClickAdd(anchor);
    });
    column->addWidget(_header);

    _tabStack = new QStackedWidget(_content);
    _tabStack->setObjectName(QStringLiteral("bookMenuTabStack"));
    _chapterList = new BookMenuListWidget(_config, _tabStack);
    _chapterList->setAccessibleName(QStringLiteral("章节"));
    bindRowActions(_chapterList);
    _tabStack->addWidget(_chapterList);
    _outlineList = new BookMenuOutlineListWidget(_menu, _config, _tabStack);
    bindRowActions(_outlineList->list());
    _tabStack->addWidget(_outlineList);
    const QString bookId = _menu->bookId();
    // Pages are added in tab order after the chapter and outline lists, so a stack index equals
    // its tab index. A registered factory is asked first; if it is absent or returns null, the
    // built-in list is used.
    for (int tab = 2; tab < kTabCount; ++tab) {
        QWidget* view = nullptr;
        if (const TabViewFactory& factory = tabViewFactory(tab)) view = factory(_menu, bookId);
        // The roster is built with the tabs; hidden, it only notes that a load is due.
        if (!view && tab == 2) view = new BookCharacterListWidget(bookId, _menu->isCharacterDescOrder(), _config);
        if (!view && tab == 3) view = new BookForeshadowListWidget(bookId, _menu->isForeshadowDescOrder(), _config);
        // No tab test here: whatever is left gets the mind map list, which is tab 4 with the
        // present count. A further tab needs its own branch above.
        if (!view) view = new BookMindMapListWidget(bookId, _menu->isMindMapDescOrder(), _config);
        view->setParent(_tabStack);
        _tabStack->addWidget(view);
    }
    column->addWidget(_tabStack, 1);
    _panelLayout->addWidget(_content);
}

void BookMenuWidget::buildPageView(int mode) {
    QPointer<BookMenuWidget> self = this;
    // The mode is captured because closePageView sets the controller's mode to 0 but still has to
    // know which view closed.
    auto close = [self, mode] {
        if (self) self->closePageView(mode);
    };
    QWidget* view = nullptr;
    if (const PageViewFactory& factory = pageViewFactory(mode)) view = factory(_menu->bookId(), close);
    // close was copied into the factory, not moved, so the fallback still receives a working one.
    if (!view) view = catalogPageView(mode, _menu->bookId(), close, _config);
    // A blank view keeps _content set and the panel empty for a mode nobody handles.
    if (!view) view = new QWidget;
    view->setParent(_panel);
    _content = view;
    _pageView = view;
    _panelLayout->addWidget(_content);
}

void BookMenuWidget::closePageView(int mode) {
    if (!_menu) return;
    _menu->setPageMode(0);
    // Sorting, batch edit and the chapter trash changed chapters: the tree comes back only
    // after the book has been reloaded. The planning trashes change nothing shown here.
    if (mode >= 1 && mode <= 4 && _editor) {
        // The lambda captures nothing and takes both pointers as parameters: a coroutine frame
        // copies its parameters, while captures would vanish with the lambda at the end of this
        // block. The view is tested again after the await, since it may have been destroyed
        // meanwhile.
        auto reload = [](QPointer<BookMenuWidget> view, QPointer<BookEditorLogic> editor) -> QCoro::Task<void> {
            co_await editor->getBook();
            if (view) view->refresh();
        };
        ErrorZone::spawn(reload(QPointer<BookMenuWidget>(this), _editor));
        return;
    }
    // Reached for modes outside 1 to 4, or without an editor to reload from; the tabs are then
    // rebuilt at once from the data already held.
    refresh();
}

void BookMenuWidget::bindRowActions(BookMenuListWidget* list) {
    QPointer<BookMenuLogic> menu = _menu;
    list->setOnLeftClick([menu](const BookMenuRow& row, QWidget*, QPoint) {
        if (!menu) return;
        switch (row.type()) {
            case BookMenuRowType::volume:
                if (row.volume()) menu->onLeftClickVolume(*row.volume());
                break;
            case BookMenuRowType::chapter:
                if (row.chapter()) ErrorZone::spawn(menu->onLeftClickChapter(*row.chapter()));
                break;
            case BookMenuRowType::createChapter: {
                std::optional<VolumeEntity> volume;
                // The volume is copied out of the row; a row without one passes an empty optional.
                if (row.volume()) volume = *row.volume();
                ErrorZone::spawn(menu->createChapter(std::move(volume)));
                break;
            }
            case BookMenuRowType::ungroupedHeader:
                break;
        }
    });
    // Only chapter and volume rows react to a right click; the create row and the ungrouped header
    // are ignored.
    list->setOnRightClick([menu](const BookMenuRow& row, QWidget*, QPoint globalPosition) {
        if (!menu) return;
        if (row.type() == BookMenuRowType::chapter && row.chapter()) {
            menu->onRightClickChapter(*row.chapter(), QPointF(globalPosition));
        } else if (row.type() == BookMenuRowType::volume && row.volume()) {
            menu->onRightClickVolume(*row.volume(), QPointF(globalPosition));
        }
    });
}

void BookMenuWidget::paintEvent(QPaintEvent*) {
    if (width() <= 0) return;
    QPainter p(this);
    const QColor surface = _config ? _config->chromeSurfaceColor() : ThemeUtil::containerColor();
    const QColor divider = _config ? _config->chromeDividerColor() : ThemeUtil::containerSeparatorColor();
    p.fillRect(rect(), surface);
    // The divider takes the last pixel column, x = 279 at width 280, which the panel layout's
    // right margin of 1 leaves free.
    p.fillRect(QRect(width() - 1, 0, 1, height()), divider);
}

void BookMenuWidget::resizeEvent(QResizeEvent*) {
    // Neither child is in a layout of this widget, so both are placed by hand: the panel over the
    // full area, the handle over its right edge.
    _panel->setGeometry(rect());
    _handle->setGeometry(width() - BookMenuResizeHandle::handleWidth, 0, BookMenuResizeHandle::handleWidth, height());
}
