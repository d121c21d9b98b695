/*
 * Builds the book editor page and ties its life to that of the editor's controllers. The
 * constructor registers the controllers in the service locator, points the shared chapter services
 * at them, then builds the widgets over them. Afterwards a change in the catalogue, the editor or
 * the right sidebar leads to relayout(), which derives the visible areas afresh from the
 * controllers' state. The destructor puts the earlier services back and starts a coroutine that
 * stores the panes and removes the controllers, so that work can outlast the page. An editor whose
 * panes could not be stored moves to a process-wide map and is tried again by later flushes.
 */
#include "pages/book/book_editor_page.h"

#include "pages/book/characters/dialogs/book_character_quick_dialog.h"
#include "pages/book/characters/utils/character_quick_create_service.h"
#include "pages/book/foreshadows/dialogs/book_foreshadow_quick_dialog.h"
#include "pages/book/foreshadows/utils/foreshadow_selection_action_service.h"
#include "pages/book/logics/book_editor_logic.h"
#include "pages/book/logics/book_full_search_logic.h"
#include "pages/book/logics/book_menu_logic.h"
#include "pages/book/logics/editor_body_tab_manager_logic.h"
#include "pages/book/logics/editor_bottom_bar_logic.h"
#include "pages/book/logics/editor_chapter_services.h"
#include "pages/book/logics/editor_config_logic.h"
#include "pages/book/logics/editor_fishing_reminder_logic.h"
#include "pages/book/logics/editor_reference_logic.h"
#include "pages/book/logics/editor_search_box_logic.h"
#include "pages/book/logics/editor_top_bar_logic.h"
#include "pages/book/logics/right_sidebar_logic.h"
#include "pages/book/logics/text_smart_correction_logic.h"
#include "pages/book/menu/book_menu_widget.h"
#include "pages/book/mind_maps/widgets/book_mind_map_editor_widget.h"
#include "pages/book/utils/editor_window_activity_observer.h"
#include "pages/book/widgets/book_full_search_widget.h"
#include "pages/book/widgets/correction_quote_dialog.h"
#include "pages/book/widgets/editor_activity_region.h"
#include "pages/book/widgets/editor_background_widget.h"
#include "pages/book/widgets/editor_body_widget.h"
#include "pages/book/widgets/editor_bottom_bar_widget.h"
#include "pages/book/widgets/editor_pane_layout_widget.h"
#include "pages/book/widgets/editor_reference_widget.h"
#include "pages/book/widgets/editor_reminder_pause_scope.h"
#include "pages/book/widgets/editor_search_box_widget.h"
#include "pages/book/widgets/editor_setting_widget.h"
#include "pages/book/widgets/editor_top_bar_widget.h"
#include "pages/book/widgets/right_sidebar_widget.h"
#include "pages/book/widgets/speech/speech_panel.h"
#include "pages/book/widgets/text_smart_correction_widget.h"
#include "platform/router/service_locator.h"
#include "services/sync/sync_util.h"
#include "utils/error_zone.h"
#include "utils/hud_util.h"
#include "utils/memory_trim.h"
#include "utils/pending_save_util.h"
#include "utils/theme_util.h"
#include "widget/content_visibility_guard.h"
#include "widget/small_views.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QStackedLayout>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>
#include <map>
#include <memory>

namespace {
// Numbers the pages so that each has its own pending-save key: the first gets
// "book_editor_page_1", the second "book_editor_page_2". With a shared key, a page being destroyed
// would unregister the callback of the page that followed it.
int g_pageSerial = 0;
// Raised when disposeControllers starts and lowered when it reaches its end, so several closed
// pages may be counted at once.
int g_pendingDisposals = 0;
// The page whose pane manager the sync engine reloads after a conflict resolution.
const BookEditorPage* g_conflictReloaderOwner = nullptr;

// The centre's stack draws no frame, yet QFrame would begin a painter for it each time the text
// or the bottom bar under it repaints: on every key.
class FramelessStack : public QStackedWidget {
public:
    using QStackedWidget::QStackedWidget;

protected:
    bool event(QEvent* e) override {
        // Paint is swallowed only when there is nothing to draw: with a frame shape set or a style
        // sheet on the widget, the event goes to the base class as usual. The children get paint
        // events of their own and are not affected.
        if (e->type() == QEvent::Paint && frameShape() == QFrame::NoFrame && !testAttribute(Qt::WA_StyleSheet)) {
            return true;
        }
        return QStackedWidget::event(e);
    }
};

// Hands ownership to the locator and returns a plain pointer. Callers keep it in a QPointer, which
// turns null when the locator deletes the object.
template <class T> T* put(std::unique_ptr<T> object) {
    return ServiceLocator::instance().put<T>(std::move(object));
}

// Removes the controller when the registration is still the page's own (a newer editor may
// have replaced it meanwhile); its close step runs first.
template <class T> void removeOwn(const QPointer<T>& object) {
    ServiceLocator& locator = ServiceLocator::instance();
    // The null test must come first: a controller that is already gone could otherwise match an
    // empty lookup, and onClose() would be called on null.
    if (object && locator.find<T>() == object.data()) {
        object->onClose();
        locator.remove<T>();
    }
}
} // namespace

// The controllers this page registered, as non-owning pointers. The struct can be copied into the
// disposal coroutine and read after the page is gone; a controller deleted in the meantime simply
// reads as null.
struct BookEditorPage::Controllers {
    QPointer<EditorBottomBarLogic> bottomBar;
    QPointer<EditorFishingReminderLogic> reminder;
    QPointer<BookEditorLogic> editor;
    QPointer<BookMenuLogic> menu;
    QPointer<EditorBodyTabManagerLogic> manager;
    QPointer<EditorTopBarLogic> topBar;
    QPointer<EditorSearchBoxLogic> searchBox;
    QPointer<RightSidebarLogic> sidebar;
    QPointer<EditorReferenceLogic> reference;
    QPointer<BookFullSearchLogic> fullSearch;
    QPointer<TextSmartCorrectionLogic> correction;
};

// The shared callbacks as they stood before this page replaced them. installChapterServices()
// fills this and the destructor writes it back, so a callback replaced there needs a field here
// and a line in both places.
struct BookEditorPage::SavedServices {
    std::function<void(const ChapterEntity&)> updateExistsChapter;
    std::function<void(QString)> recentChapterChanged;
    std::function<void()> recordEditorInput;
    std::function<QString()> openBookName;
    std::function<std::optional<ChapterEntity>(QString)> catalogueChapter;
    std::function<void(BookCharacterEntity, std::function<void()>)> openCharacterDetail;
    decltype(EditorBodyServices::createCharacter) createCharacter;
    decltype(EditorChapterServices::openForeshadowDetail) openForeshadowDetail;
    decltype(EditorBodyServices::showForeshadowActions) showForeshadowActions;
};

namespace {
// Editors whose panes could not be stored when their page went: kept alive off screen with
// their texts, each under its pending-save key, until a later global flush (sync, sign-out,
// exit) stores them.
std::map<QString, std::shared_ptr<EditorBodyTabManagerLogic>>& retainedEditors() {
    static std::map<QString, std::shared_ptr<EditorBodyTabManagerLogic>> editors;
    return editors;
}

// The key is taken by value because the coroutine may suspend: its own copy stays valid even if
// the callback that passed it is destroyed meanwhile.
QCoro::Task<void> storeRetainedEditor(QString key) {
    auto it = retainedEditors().find(key);
    if (it == retainedEditors().end()) {
        co_return;
    }
    // Held by this frame too, so that releasing the entry cannot delete it mid-save.
    std::shared_ptr<EditorBodyTabManagerLogic> manager = it->second;
    // Once the account's session has ended no save is tried, and the editor is released below with
    // whatever it still holds.
    if (!manager->isAccountSessionEnded()) {
        QCoro::Task<void> saving = manager->saveOpenChaptersNow();
        co_await std::move(saving); // a failure keeps the editor and fails the flush
    }
    // Reached only when the save did not throw or was not needed. Callback and map entry go
    // together, since a callback without its entry would find nothing to store.
    PendingSaveUtil::unregisterCallback(key);
    retainedEditors().erase(key);
    manager->onClose();
}

// Takes over an editor whose dispose() reported false. The map becomes its owner, and the
// registered callback holds only the key, so erasing the entry is enough to let the editor go.
void retainUnsavedEditor(std::shared_ptr<EditorBodyTabManagerLogic> manager) {
    manager->keepSavesOverTheirBase();
    static int serial = 0;
    const QString key = QStringLiteral("retained_editor_%1").arg(++serial);
    retainedEditors().emplace(key, std::move(manager));
    PendingSaveUtil::registerCallback(key, [key] { return storeRetainedEditor(key); });
    HUDUtil::showToast(QString::fromUtf8(EditorBodyTabText::saveIncomplete));
}

// Removes the editor's controllers in their order. The pane manager stores every pane before
// it goes, so a pop that bypassed the back button loses nothing typed; it is taken from the
// route first, since the route deletes its controllers right after the page while the save
// may still run.
QCoro::Task<void> disposeControllers(BookEditorPage::Controllers c) {
    // A QCoro task runs at once up to its first suspension, so the count is already raised when
    // the call in the page's destructor returns.
    ++g_pendingDisposals;
    // The editor and the menu go before the panes are stored. The controllers removed further down
    // stay registered until that save has finished.
    removeOwn(c.editor);
    removeOwn(c.menu);
    ServiceLocator& locator = ServiceLocator::instance();
    std::shared_ptr<EditorBodyTabManagerLogic> manager;
    // When a newer editor has registered its own pane manager, that one is left alone and no save
    // is made here.
    if (c.manager && locator.find<EditorBodyTabManagerLogic>() == c.manager.data()) {
        manager = locator.take<EditorBodyTabManagerLogic>();
    }
    if (manager) {
        QCoro::Task<bool> storing = manager->dispose();
        const bool closed = co_await std::move(storing);
        // False means that some pane was not stored, so the manager must not be freed: ownership
        // moves to the retained editors. After true, the local pointer releases it when the
        // coroutine ends.
        if (!closed) {
            retainUnsavedEditor(std::move(manager));
        }
    }
    // The wait above may have been long enough for another editor page to open. Each removeOwn()
    // therefore compares with the registration of this moment, and leaves a controller that has
    // been replaced.
    removeOwn(c.topBar);
    removeOwn(c.bottomBar);
    removeOwn(c.searchBox);
    removeOwn(c.sidebar);
    removeOwn(c.reference);
    removeOwn(c.fullSearch);
    removeOwn(c.correction);
    removeOwn(c.reminder);
    --g_pendingDisposals;
}
} // namespace

int BookEditorPage::retainedUnsavedEditors() {
    return int(retainedEditors().size());
}

int BookEditorPage::pendingDisposals() {
    return g_pendingDisposals;
}

// The order matters. The controllers come first, because the service callbacks, the flush callback
// and the widgets all take pointers to them. The signals are connected once the widgets exist,
// since relayout() uses the slots without testing them for null. The route argument is only passed
// on to the editor's controller.
BookEditorPage::BookEditorPage(QVariant routeArguments, QWidget* parent)
    : QWidget(parent), _controllers(std::make_unique<Controllers>()) {
    setObjectName(QStringLiteral("BookEditorPage"));
    _pendingSaveKey = QStringLiteral("book_editor_page_%1").arg(++g_pageSerial);
    // Looked up, not created: the configuration belongs to others, so it is not among the
    // controllers removed at disposal.
    _config = ServiceLocator::instance().find<EditorConfigLogic>();
    registerControllers(routeArguments);
    installChapterServices();

    // Set-up: every global flush (sync, sign-in, sign-out, exit, global searches) stores the
    // panes first, then the statistics, while the account that wrote them is still current.
    QPointer<BookEditorLogic> editor = _editor;
    QPointer<EditorBottomBarLogic> statistics = _controllers->bottomBar;
    // The callback captures guarded pointers instead of the page. The statistics pointer is tested
    // only after the panes have been awaited, because the controller may disappear during that
    // wait. If storing the panes throws, the statistics are not saved in that round.
    PendingSaveUtil::registerCallback(_pendingSaveKey, [editor, statistics]() -> QCoro::Task<void> {
        if (editor && !editor->isClosed()) {
            co_await editor->flushPendingEdits();
        }
        if (statistics) {
            QCoro::Task<void> saving = statistics->saveStatistic();
            co_await std::move(saving);
        }
    });
    QPointer<EditorFishingReminderLogic> reminder = _controllers->reminder;
    // Passes the window's focus changes on to the reminder. The page owns the observer, while the
    // reminder may go first, hence the guarded pointer.
    _windowActivityObserver = std::make_unique<EditorWindowActivityObserver>(
        [reminder](bool active) {
            if (reminder) {
                reminder->setWindowFocused(active);
            }
        },
        nullptr);
    _windowActivityObserver->start();

    // Back to front: the background, then the bars, catalogue, centre and right sidebar.
    auto* stack = new QWidget();
    auto* layers = new QStackedLayout(stack);
    layers->setStackingMode(QStackedLayout::StackAll);
    auto* content = new QWidget();
    content->setObjectName(QStringLiteral("editorContent"));
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    _topBar = new EditorTopBarWidget(content);
    // Each area of the page is bound to the work surface it counts as: the top bar to settings,
    // and further down the catalogue, the main document and the right sidebar, which counts as
    // reference.
    new EditorActivityRegion(_topBar, EditorWorkSurface::settings);
    column->addWidget(_topBar);
    auto* row = new QHBoxLayout();
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    column->addLayout(row, 1);

    // The slot, not the catalogue inside it, is what relayout() sizes and hides.
    _catalogSlot = new QWidget(content);
    _catalogSlot->setObjectName(QStringLiteral("catalogSlot"));
    auto* catalogLayout = new QVBoxLayout(_catalogSlot);
    catalogLayout->setContentsMargins(0, 0, 0, 0);
    _catalog = new BookMenuWidget(_menu, _config, _catalogSlot);
    catalogLayout->addWidget(_catalog);
    new EditorActivityRegion(_catalogSlot, EditorWorkSurface::catalog);
    row->addWidget(_catalogSlot);

    _centre = new FramelessStack(content);
    _centre->setObjectName(QStringLiteral("editorCentre"));
    auto* documentArea = new QWidget();
    documentArea->setObjectName(QStringLiteral("mainDocument"));
    auto* documentColumn = new QVBoxLayout(documentArea);
    documentColumn->setContentsMargins(0, 0, 0, 0);
    documentColumn->setSpacing(0);
    documentColumn->addWidget(new EditorPaneLayoutWidget(_manager, _config, documentArea), 1);
    _bottomBarSlot = new QWidget(documentArea);
    _bottomBarSlot->setObjectName(QStringLiteral("bottomBarSlot"));
    auto* bottomBarLayout = new QVBoxLayout(_bottomBarSlot);
    bottomBarLayout->setContentsMargins(0, 0, 0, 0);
    bottomBarLayout->addWidget(new EditorBottomBarWidget(_bottomBarSlot));
    documentColumn->addWidget(_bottomBarSlot);
    // Added first, so the document area is index 0 of the stack and the mind-map slot added below
    // is index 1. relayout() and showsMindMapCentre() use these numbers, so a page inserted before
    // either would break them.
    _centre->addWidget(documentArea);
    new EditorActivityRegion(documentArea, EditorWorkSurface::mainDocument);
    // The find box floats over the panes; the mind-map tab hides the area with it.
    new EditorSearchBoxWidget(_config, _controllers->searchBox, documentArea);
    // Filled while the mind-map tab is shown: its pause scope lives only as long as that.
    _mindMapSlot = new QWidget();
    _mindMapSlot->setObjectName(QStringLiteral("mindMapSlot"));
    auto* mindMapLayout = new QVBoxLayout(_mindMapSlot);
    mindMapLayout->setContentsMargins(0, 0, 0, 0);
    _centre->addWidget(_mindMapSlot);
    row->addWidget(_centre, 1);

    _rightSlot = new QWidget(content);
    _rightSlot->setObjectName(QStringLiteral("rightSidebarSlot"));
    // Stays closed until relayout() reads the sidebar's current width.
    _rightSlot->setFixedWidth(0);
    row->addWidget(_rightSlot);
    new EditorActivityRegion(_rightSlot, EditorWorkSurface::reference);
    // The panel registry is static and can outlast this page, so the factories capture nothing of
    // it. Each looks up its controller when a panel is built and so gets the one registered at
    // that time.
    RightSidebarWidget::registerPanel(FeaturePanelType::fullSearch, [](const RightSidebarPanelContext& c) -> QWidget* {
        return new BookFullSearchWidget(ServiceLocator::instance().find<BookFullSearchLogic>(), c.config, c.parent);
    });
    RightSidebarWidget::registerPanel(FeaturePanelType::smartCorrection, [](const RightSidebarPanelContext& c) -> QWidget* {
        return new TextSmartCorrectionWidget(ServiceLocator::instance().find<TextSmartCorrectionLogic>(), c.config,
                                             c.parent);
    });
    RightSidebarWidget::registerPanel(FeaturePanelType::reference, [](const RightSidebarPanelContext& c) -> QWidget* {
        return new EditorReferenceWidget(c.parent);
    });
    RightSidebarWidget::registerPanel(FeaturePanelType::speech, [](const RightSidebarPanelContext& c) -> QWidget* {
        RightSidebarLogic* sidebar = c.sidebar;
        // Without a speech session there is nothing to show, and the factory returns null instead
        // of a panel.
        if (!sidebar || !sidebar->speechSession()) {
            return nullptr;
        }
        const QPointer<RightSidebarLogic> owner(sidebar);
        return new SpeechPanel(
            sidebar->speechSession(),
            [owner] {
                if (owner) {
                    owner->closeSpeechPanel();
                }
            },
            c.config, c.parent);
    });
    EditorSettingWidget::registerSidebarPanels();
    // All panels are registered by this point, so the sidebar widget built here can find each of
    // them.
    if (auto* sidebar = _controllers->sidebar.data()) {
        sidebar->isPanelAvailable = &RightSidebarWidget::hasPanel;
        auto* rightLayout = new QVBoxLayout(_rightSlot);
        rightLayout->setContentsMargins(0, 0, 0, 0);
        rightLayout->addWidget(new RightSidebarWidget(sidebar, _config, _rightSlot));
        connect(sidebar, &RightSidebarLogic::changed, this, [this] { relayout(); });
    }
    // The dialogue colour differs between the themes: every pane's aids follow a switch.
    _dialogueColor = ThemeUtil::editorDialogueHighlightColor();
    ThemeUtil::follow(this, [this] {
        const QColor now = ThemeUtil::editorDialogueHighlightColor();
        // A theme notification that leaves the dialogue colour as it was costs no refresh of the
        // panes.
        if (now == _dialogueColor) {
            return;
        }
        _dialogueColor = now;
        QPointer<EditorBodyTabManagerLogic> manager = _manager;
        // Put off to the next turn of the event loop, by which time the manager may be gone or
        // replaced by that of another editor; both are checked. If the page goes first, the timer
        // is dropped with it.
        QTimer::singleShot(0, this, [manager] {
            if (manager && ServiceLocator::instance().find<EditorBodyTabManagerLogic>() == manager.data()) {
                manager->refreshAllReadingAids();
            }
        });
    });

    QWidget* background = currentBgWidget(_config);
    layers->addWidget(background);
    layers->addWidget(content);
    // With StackAll both layers stay visible, and the current one is raised. Without this call the
    // background, added first, would be the current widget and lie over the content.
    layers->setCurrentWidget(content);

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    const QString bookId = _editor ? _editor->book().id.value() : QString();
    outer->addWidget(new ContentVisibilityGuard(QStringLiteral("book"), bookId, stack, this));
    // An opaque background makes the page opaque: a key's repaint no longer paints the main
    // page that lies under the editor's route.
    if (auto* view = qobject_cast<EditorBackgroundWidget*>(background)) view->setCoveredAncestor(this);

    if (_manager) {
        // The panes belong to an account that is no longer signed in: nothing more can be
        // stored, so leave (the page's disposal still flushes what the old session allows).
        connect(_manager, &EditorBodyTabManagerLogic::accountSessionEnded, this, [this] {
            // Queued, so that the manager's signal has returned before the pop, which leads to the
            // removal of the page and then of the manager itself.
            QMetaObject::invokeMethod(
                this,
                [this] {
                    AppRouter* router = AppRouter::current();
                    const AppRoute* route = router ? router->currentRoute() : nullptr;
                    // Only a page that is on top may pop. With another route above it, pop() would
                    // close that one instead.
                    if (route && route->page == this) {
                        router->pop();
                    }
                },
                Qt::QueuedConnection);
        });
    }
    if (_menu) {
        connect(_menu, &BookMenuLogic::changed, this, [this] { relayout(); });
    }
    if (_menu && _manager) {
        // The catalogue highlights the active pane's chapter: after a click into another pane,
        // and after the active one closed.
        QPointer<BookMenuLogic> menu = _menu;
        connect(_manager, &EditorBodyTabManagerLogic::activeChapterChanged, this, [menu](const QString& chapterId) {
            // Skips the update when the catalogue already marks this chapter, as when the change
            // came from the catalogue itself.
            if (menu && menu->activeChapterId() != chapterId) {
                menu->updateActiveChapter(chapterId);
            }
        });
    }
    if (_editor) {
        connect(_editor, &BookEditorLogic::changed, this, [this] { relayout(); });
    }
    // The connections above report only later changes, so the first layout has to be asked for.
    relayout();

    // Ready steps run after the first frame.
    QTimer::singleShot(0, _editor, [editor, statistics] {
        if (statistics) {
            statistics->onReady();
        }
        if (editor) {
            editor->onReady();
        }
    });
}

// Builds the controllers one after another, each registered before its own set-up steps run and
// before the next is built. The bottom bar and the reminder need each other, so the bar is made
// first, the reminder receives callbacks into it, and the bar's own callbacks are set last. All of
// these go through guarded pointers, as either may be removed before the other.
void BookEditorPage::registerControllers(const QVariant& routeArguments) {
    // The page removes what it registers itself (awaiting the panes' saves), so nothing is
    // tied to the route's own clean-up.
    ServiceLocator::OwnerScope processWide{QString()};
    Controllers& c = *_controllers;
    c.bottomBar = put(std::make_unique<EditorBottomBarLogic>());
    QPointer<EditorBottomBarLogic> bottomBar = c.bottomBar;
    c.reminder = put(std::make_unique<EditorFishingReminderLogic>(
        [bottomBar] {
            if (bottomBar) {
                bottomBar->recordSessionActivity();
            }
        },
        [bottomBar](bool eligible) {
            if (bottomBar) {
                bottomBar->setSessionEligible(eligible);
            }
        }));
    QPointer<EditorFishingReminderLogic> reminder = c.reminder;
    c.bottomBar->sessionEligibilityCheck = [reminder] {
        // Looked up at each check because the pane manager is registered only further down. A
        // session counts when the reminder can track writing, a pane is active and its tab has a
        // chapter open; if one of these is missing, the answer is false.
        auto* manager = ServiceLocator::instance().find<EditorBodyTabManagerLogic>();
        if (!reminder || !reminder->canTrackWriting() || !manager || manager->activePaneId().isEmpty()) {
            return false;
        }
        EditorBodyTabLogic* tab = manager->getActiveTabLogic();
        return tab && tab->currentChapter().has_value();
    };
    c.bottomBar->onDocumentInput = [reminder] {
        if (reminder) {
            reminder->activateDocumentForInput();
        }
    };
    c.editor = _editor = put(std::make_unique<BookEditorLogic>(routeArguments));
    _editor->onInit();
    c.menu = _menu = put(std::make_unique<BookMenuLogic>());
    _menu->onInit();
    c.manager = _manager = put(std::make_unique<EditorBodyTabManagerLogic>(_config));
    _manager->initialize();
    _manager->onInit();
    c.topBar = put(std::make_unique<EditorTopBarLogic>());
    c.searchBox = put(std::make_unique<EditorSearchBoxLogic>());
    c.searchBox->onReady();
    c.sidebar = put(std::make_unique<RightSidebarLogic>());
    c.reference = put(std::make_unique<EditorReferenceLogic>());
    c.reference->onInit();
    c.fullSearch = put(std::make_unique<BookFullSearchLogic>());
    c.fullSearch->onInit();
    c.fullSearch->onReady();
    c.correction = put(std::make_unique<TextSmartCorrectionLogic>());
    c.correction->onInit();
    // A check that reserves points starts only after the writer confirmed its quote.
    c.correction->session().setConfirmQuote(&confirmCorrectionQuote);
}

// Directs the process-wide chapter services to this page's controllers. The callbacks hold guarded
// pointers, so one called after its controller has gone does nothing or returns an empty result.
void BookEditorPage::installChapterServices() {
    EditorChapterServices& services = EditorChapterServices::instance();
    // This copy must be made before the first assignment below, or the destructor would put back
    // this page's own callbacks.
    _savedServices = std::make_unique<SavedServices>(
        SavedServices{services.updateExistsChapter, services.recentChapterChanged, services.recordEditorInput,
                      services.openBookName, services.catalogueChapter, services.openCharacterDetail,
                      EditorBodyServices::instance().createCharacter, services.openForeshadowDetail,
                      EditorBodyServices::instance().showForeshadowActions});
    // A tapped name shows its card; a selected one can become a character.
    services.openCharacterDetail = &BookCharacterQuickDialog::openFromEditor;
    EditorBodyServices::instance().createCharacter = &CharacterQuickCreateService::create;
    // A tapped underline shows its foreshadow; a selection can become an anchor.
    services.openForeshadowDetail = &BookForeshadowQuickDialog::openFromEditor;
    EditorBodyServices::instance().showForeshadowActions = &ForeshadowSelectionActionService::show;
    QPointer<BookEditorLogic> editor = _editor;
    services.updateExistsChapter = [editor](const ChapterEntity& chapter) {
        if (editor) {
            editor->updateExistsChapter(chapter);
        }
    };
    services.recentChapterChanged = [editor](QString chapterId) {
        if (editor) {
            editor->book().recentChapterId = chapterId;
        }
    };
    services.recordEditorInput = [editor] {
        if (editor) {
            editor->recordEditorInput();
        }
    };
    services.openBookName = [editor] {
        // An unset name and a closed editor both give an empty string.
        return editor ? editor->book().name.slot().value_or(QString()) : QString();
    };
    services.catalogueChapter = [editor](QString chapterId) -> std::optional<ChapterEntity> {
        // as_const selects the const form of book() for this read-only lookup. The chapter found
        // is returned as a copy, so the caller keeps no pointer into the catalogue.
        const ChapterEntity* listed =
            editor ? std::as_const(*editor).book().getChapterEntity(chapterId) : nullptr;
        return listed ? std::optional<ChapterEntity>(*listed) : std::nullopt;
    };
    // Without an existing sync engine no reloader is set, and the page does not become its owner.
    if (SyncUtil* sync = SyncUtil::existing()) {
        QPointer<EditorBodyTabManagerLogic> manager = _manager;
        sync->conflictChapterReloader = [manager](QSet<QString> chapterIds) -> QCoro::Task<void> {
            if (manager) {
                QCoro::Task<void> reloading = manager->reloadResolvedConflictChapters(chapterIds);
                co_await reloading;
            }
        };
        g_conflictReloaderOwner = this;
    }
}

// Ends the outside calls into the page first: focus changes, route events and the flush callback.
// Then it puts the shared services back, and last of all hands the controllers to the disposal,
// which runs on its own.
BookEditorPage::~BookEditorPage() {
    // The chapter's document and texts are freed with the page.
    MemoryTrim::soon();
    _windowActivityObserver.reset();
    appRouteObserver().unsubscribe(this);
    PendingSaveUtil::unregisterCallback(_pendingSaveKey);
    if (_savedServices) {
        EditorChapterServices& services = EditorChapterServices::instance();
        services.updateExistsChapter = _savedServices->updateExistsChapter;
        services.recentChapterChanged = _savedServices->recentChapterChanged;
        services.recordEditorInput = _savedServices->recordEditorInput;
        services.openBookName = _savedServices->openBookName;
        services.catalogueChapter = _savedServices->catalogueChapter;
        services.openCharacterDetail = _savedServices->openCharacterDetail;
        EditorBodyServices::instance().createCharacter = _savedServices->createCharacter;
        services.openForeshadowDetail = _savedServices->openForeshadowDetail;
        EditorBodyServices::instance().showForeshadowActions = _savedServices->showForeshadowActions;
    }
    // A newer page may have installed its own reloader since; it is then the owner, and its
    // callback is left in place.
    if (g_conflictReloaderOwner == this) {
        g_conflictReloaderOwner = nullptr;
        if (SyncUtil* sync = SyncUtil::existing()) {
            sync->conflictChapterReloader = nullptr;
        }
    }
    // The struct is passed by value because _controllers is destroyed with the page while the
    // coroutine may still be waiting. A destructor cannot await, so the task is spawned.
    ErrorZone::spawn(disposeControllers(*_controllers));
}

bool BookEditorPage::showsMindMapCentre() const {
    return _centre->currentIndex() == 1;
}

// Works out every width and the centre's content from the controllers' present state, so it may be
// called at any time and as often as needed. Immersive mode closes both sides; the mind-map tab
// closes only the right one.
void BookEditorPage::relayout() {
    const bool immersive = _editor && _editor->isImmersive();
    const bool mindMap = _menu && _menu->isMindMapTab();
    // The catalogue gets no room without a menu, when it is collapsed or in immersive mode.
    // Otherwise the width is cut to whole pixels, so 260.8 would give 260.
    const int width = !_menu || _menu->isCollapsed() || immersive ? 0 : int(_menu->sidebarWidth());
    _catalogSlot->setFixedWidth(width);
    _catalogSlot->setVisible(width > 0);
    QLayout* mindMapLayout = _mindMapSlot->layout();
    if (mindMap) {
        // The centre is keyed by the selected map: another map gets a fresh page, which
        // writes what the old one still held as it goes.
        const QString selected = _menu->selectedMindMapId().value_or(QString());
        if (mindMapLayout->count() == 0) {
            auto* centre = new QWidget();
            centre->setObjectName(QStringLiteral("mindMapCentre"));
            auto* centreLayout = new QVBoxLayout(centre);
            centreLayout->setContentsMargins(0, 0, 0, 0);
            mindMapLayout->addWidget(new EditorReminderPauseScope(EditorWorkSurface::mindMap, centre));
        }
        // The container was handed to the pause scope when it was built, so on later calls it is
        // found again by its object name.
        auto* centre = _mindMapSlot->findChild<QWidget*>(QStringLiteral("mindMapCentre"));
        QLayout* centreLayout = centre->layout();
        QWidget* shown = centreLayout->count() > 0 ? centreLayout->itemAt(0)->widget() : nullptr;
        // The page is rebuilt only when the key differs. With map "a" shown, a call that still
        // selects "a" keeps the page and its state, while "b" replaces it. No selection is the
        // empty key, which keeps the empty page in the same way.
        if (!shown || shown->property("mindMapKey").toString() != selected) {
            while (QLayoutItem* item = centreLayout->takeAt(0)) {
                // A layout item does not own its widget, so both are deleted. This happens before
                // the new page is built, so two map pages never stand here together.
                delete item->widget();
                delete item;
            }
            QWidget* page = selected.isEmpty() ? static_cast<QWidget*>(new BookMindMapEmptyEditorWidget())
                                               : new BookMindMapEditorWidget(selected);
            page->setProperty("mindMapKey", selected);
            centreLayout->addWidget(page);
        }
    } else if (!mindMap && mindMapLayout->count() > 0) {
        // Leaving the tab deletes the pause scope and the map page within it, so the next visit
        // builds both anew.
        while (QLayoutItem* item = mindMapLayout->takeAt(0)) {
            delete item->widget();
            delete item;
        }
    }
    _centre->setCurrentIndex(mindMap ? 1 : 0);
    auto* sidebar = ServiceLocator::instance().find<RightSidebarLogic>();
    // A missing sidebar controller counts as width 0, the same as a closed sidebar.
    const int right = mindMap || immersive || !sidebar ? 0 : int(sidebar->getCurrentWidth());
    _rightSlot->setFixedWidth(right);
    _rightSlot->setVisible(right > 0);
}

void BookEditorPage::showEvent(QShowEvent* e) {
    QWidget::showEvent(e);
    AppRouter* router = AppRouter::current();
    const AppRoute* route = router ? router->routeOf(this) : nullptr;
    // The page may be shown many times on one route, but it subscribes once per route id. The old
    // subscription is dropped first, so a changed id does not leave two behind.
    if (route && route->id != _subscribedRouteId) {
        appRouteObserver().unsubscribe(this);
        appRouteObserver().subscribe(this, route->id);
        _subscribedRouteId = route->id;
        if (_controllers->reminder) {
            // The route observer reports only later pushes and pops, so the reminder needs the
            // starting state here: visible only if this route is on top.
            _controllers->reminder->setRouteVisible(route == router->currentRoute());
        }
    }
}

// Another route now covers the editor, so the reminder is told that the page is out of sight until
// didPopNext() reverses it.
void BookEditorPage::didPushNext() {
    if (_controllers->reminder) {
        _controllers->reminder->setRouteVisible(false);
    }
}

void BookEditorPage::didPopNext() {
    if (_controllers->reminder) {
        _controllers->reminder->setRouteVisible(true);
    }
}
