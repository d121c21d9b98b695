/*
 * Builds the world that the editor page tests run in and takes it down again in the reverse
 * direction. SetUp writes a book into the test database, puts a router in a shown window and
 * registers the editor route, which reads routeArgument at the moment of the push. A test then
 * sets the recent chapter, calls openEditor(), waits with waitForChapter() and writes through
 * focusBody() and type(), which act on the active pane's controllers rather than on key events.
 * Time moves only through advance() on the shared manual clock, so anything that waits on the
 * clock needs a step from the test. TearDown lets the page finish its disposal while database,
 * clock and services still exist.
 */
#pragma once
// A real signed-out writing database with one book and two chapters, the settings store, a
// manual clock, and a window whose navigator has a plain "/" route and the editor route; the
// window's close button is held back as the main page holds it.
#include "data/account/account.h"
#include "data/local/mapper/writer/tb_book.h"
#include "data/local/mapper/writer/tb_book_mind_map.h"
#include "data/local/mapper/writer/tb_chapter.h"
#include "data/local/mapper/writer/tb_volume.h"
#include "data/local/tb_base.h"
#include "local_db/local_db_fixture.h"
#include "mindmap_engine/src/widgets/mind_map_widget.h"
#include "pages/book/book_editor_page.h"
#include "pages/book/logics/book_editor_logic.h"
#include "pages/book/logics/book_menu_logic.h"
#include "pages/book/logics/editor_body_tab_manager_logic.h"
#include "pages/book/logics/editor_bottom_bar_logic.h"
#include "pages/book/logics/editor_chapter_services.h"
#include "pages/book/logics/editor_config_logic.h"
#include "pages/book/mind_maps/widgets/book_mind_map_editor_widget.h"
#include "pages/book/widgets/editor_top_bar_widget.h"
#include "platform/overlay/overlay_manager.h"
#include "platform/router/app_router.h"
#include "platform/router/service_locator.h"
#include "platform/window/window_manager.h"
#include "services/hot_key/hot_key_util.h"
#include "services/sync/sync_util.h"
#include "services/visibility/content_visibility_service.h"
#include "support/manual_clock.h"
#include "utils/hive/hive_util.h"
#include "utils/hud_util.h"
#include "utils/theme_util.h"
#include "widget/app_hud.h"

#include <QVBoxLayout>
#include <memory>

// Every book is visible.
struct VisibleBackend : ContentVisibilityBackend {
    bool isAvailable() const override { return true; }
    // Finishes without suspending, so the visibility check adds no delay to an opening.
    QCoro::Task<bool> isVisible(QString, QString) override { co_return true; }
};

// The sync engine as the window close sees it: how dirty the data is, and what was started.
class RecordingSync : public SyncUtil {
public:
    bool dirty = false;
    QList<SyncTriggerSource> syncs;
    int refreshes = 0;
    // While set, refreshExistsDirtyData waits until it is cleared.
    bool hold = false;
    // The call is counted before it waits, so a test can see that a held check has begun. The
    // value of dirty is read after the wait and may be changed while the call is held.
    QCoro::Task<bool> refreshExistsDirtyData() override {
        ++refreshes;
        while (hold) {
            // Clearing hold is not enough by itself: the clock also has to pass the current 10 ms
            // step before the loop looks again.
            co_await Clock::delay(10);
        }
        co_return dirty;
    }
    QCoro::Task<void> doSync(SyncTriggerSource source) override {
        // Records the source and ends at once; the order in the list is the order of the calls.
        syncs << source;
        co_return;
    }
};

class EditorPageTest : public LocalDbTest {
protected:
    // A fixed start makes times repeatable. The member outlives SetUp and TearDown, which install
    // and remove its address.
    ManualClock clock{1'700'000'000'000};
    TBBase base;
    std::unique_ptr<QWidget> window;
    AppRouter* router = nullptr;
    RecordingSync* sync = nullptr;
    int destroyed = 0;
    QStringList toasts;

    void SetUp() override {
        LocalDbTest::SetUp();
        Clock::setInstance(&clock);
        // Runs after the clock is set and before the config logic is created further down.
        tvlo::test::runSync(HiveUtil::init());
        ThemeUtil::setDarkModeForTesting(false);
        // The account decides which database file is in use, so it is signed out before the book
        // is written.
        Account::instance().resetForTesting();
        EditorChapterServices::reset();
        ContentVisibilityBackend::install(std::make_unique<VisibleBackend>());
        sync = new RecordingSync();
        // Ownership goes to SyncUtil; the raw pointer is a view for the tests and must not be used
        // once TearDown installs nothing in its place.
        SyncUtil::install(std::unique_ptr<SyncUtil>(sync));
        auto* config = ServiceLocator::instance().put(std::make_unique<EditorConfigLogic>());
        config->onInit();

        BookEntity book;
        book.id = QStringLiteral("b1");
        book.name = QStringLiteral("山海旧事");
        tvlo::test::runSync(TBBook().createBook(book));
        addChapter("c1", "第一章 雨夜", "　　正文一");
        addChapter("c2", "第二章 晨光", "　　正文二");

        window = std::make_unique<QWidget>();
        window->resize(1280, 800);
        auto* layout = new QVBoxLayout(window.get());
        layout->setContentsMargins(0, 0, 0, 0);
        auto* host = new QWidget();
        layout->addWidget(host);
        auto* hostLayout = new QVBoxLayout(host);
        hostLayout->setContentsMargins(0, 0, 0, 0);
        router = new AppRouter();
        hostLayout->addWidget(router);
        // The plain route stays below the editor, so leaving the editor has somewhere to land and
        // the depth with an open editor is 2.
        router->registerRoute("/", RouteSpec{[] { return new QWidget(); }, RouteTransition::none, 0});
        // The argument is read when the page is built, not when the route is registered, so it
        // must be set before each push.
        router->registerRoute("/bookEditor", RouteSpec{[this] { return new BookEditorPage(routeArgument); },
                                                       RouteTransition::none, 0, true});
        router->pushNamed("/");
        OverlayManager::instance().attach(host);
        HUDUtil::init();
        window->show();
        WindowManager::instance().setWindow(window.get());
        WindowManager::instance().setPreventClose(true);
        // Counts the window's destroy calls and notes, at that very moment, how much of the
        // writing statistics was still unsaved.
        WindowManager::instance().setDestroyHandlerForTesting([this] {
            ++destroyed;
            auto* bar = ServiceLocator::instance().find<EditorBottomBarLogic>();
            // Without a bottom bar the result is -1, so a 0 proves that the bar was there and had
            // nothing left to store.
            statisticsUnsavedAtDestroy = bar ? unsavedStatistics(*bar) : -1;
        });
    }
    void TearDown() override {
        // A test that has already left the editor stands on another route and needs no second pop.
        if (router && router->currentRouteName() == "/bookEditor") {
            router->pop();
        }
        // Disposal still saves text, so it has to end before the database, the clock and the
        // services below are taken away.
        EXPECT_TRUE(tvlo::test::waitUntil([] { return BookEditorPage::pendingDisposals() == 0; }));
        OverlayManager::instance().reset();
        OverlayManager::instance().attach(nullptr);
        WindowManager::instance().setWindow(nullptr);
        WindowManager::instance().setDestroyHandlerForTesting({});
        WindowManager::instance().setPreventClose(false);
        // Destroys the router and the pages with it; router and page point to nothing valid from
        // here on.
        window.reset();
        // processEvents() does not deliver deferred deletions outside an event loop, so they are
        // sent by hand while the services still exist.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        tvlo::test::runSync(HotKeyUtil::instance().unregisterAll());
        ServiceLocator::instance().resetForTesting();
        SyncUtil::install(nullptr);
        ContentVisibilityBackend::install(nullptr);
        EditorChapterServices::reset();
        Account::instance().resetForTesting();
        HiveUtil::closeForTesting();
        // The clock is a member of this test and would otherwise stay installed after its
        // destruction.
        Clock::setInstance(nullptr);
        LocalDbTest::TearDown();
    }

    // An empty volumeId leaves the chapter loose, directly under the book. The book b1 has to
    // exist in the database in use.
    void addChapter(const char* id, const char* title, const char* content, const char* volumeId = "") {
        ChapterEntity c;
        c.id = QString::fromUtf8(id);
        c.bookId = QStringLiteral("b1");
        c.volumeId = QString::fromUtf8(volumeId);
        c.title = QString::fromUtf8(title);
        c.content = QString::fromUtf8(content);
        tvlo::test::runSync(TBChapter().createChapter(c));
    }
    // A folded volume "第一卷" of the book, first in its order.
    void addVolume(const char* id) {
        VolumeEntity v;
        v.id = QString::fromUtf8(id);
        v.bookId = QStringLiteral("b1");
        v.title = QStringLiteral("第一卷");
        v.sort = 1;
        tvlo::test::runSync(TBVolume().createVolume(v));
    }
    void setRecentChapter(const QString& id) {
        tvlo::test::runSync(TBBook().updateBookRecentChapterId("b1", id));
    }
    // Reads the stored row, not the pane's text, from the database of the current account. A
    // missing row gives a null Json, which tests use to prove absence.
    Json chapterRow(const char* id) {
        auto r = tvlo::test::runSync(
            base.rawQuery("SELECT * FROM book_chapter WHERE id=?", tvlo::db::sqlArgs(std::string(id))));
        return r.empty() ? Json() : r.front();
    }

    // Map m1 of the book: a root and one node bound to 第二章.
    void addBoundMap() {
        BookMindMapEntity m;
        m.id = QStringLiteral("m1");
        m.bookId = QStringLiteral("b1");
        m.title = QStringLiteral("人物");
        m.documentJson = QStringLiteral(
            R"({"schemaVersion":1,"template":"blank","style":"minimal","data":{"nodeData":)"
            R"({"id":"root","topic":"中心主题","expanded":true,"children":[{"id":"a","topic":"雨夜",)"
            R"("binding":{"type":"chapter","targetId":"c2","label":"章节"}}]},"direction":"side"}})");
        tvlo::test::runSync(TBBookMindMap().createMindMap(m));
    }
    // Opens the map and waits until its view shows it.
    BookMindMapEditorWidget* openMap() {
        // The tab comes first, then the selection: the map's page is created in the centre that
        // the tab shows.
        menu()->selectTab(BookMenuLogic::mindMapTabIndex);
        menu()->selectMindMap(QStringLiteral("m1"));
        BookMindMapEditorWidget* map = nullptr;
        EXPECT_TRUE(tvlo::test::waitUntil([&] {
            pump();
            map = page->findChild<BookMindMapEditorWidget*>();
            return map && !map->isLoading() && map->mapView() && map->mapView()->initialViewReady();
        })) << (map ? map->isLoading() : -1) << " " << (map && map->mapView()) << " "
            << (map && map->mapView() && map->mapView()->isVisible()) << " " << menu()->isMindMapTab();
        // The bar folds what does not fit once its layout has settled.
        EXPECT_TRUE(map && tvlo::test::waitUntil([&] {
            pump();
            return mapToolbarFits(map);
        }));
        // The checks above do not stop the test, so null is possible here and callers assert the
        // pointer.
        return map;
    }
    // Every shown button of the map's bar lies inside the window.
    bool mapToolbarFits(BookMindMapEditorWidget* map) const {
        const QRect inside = window->rect();
        for (auto* b : map->toolbarWidget()->findChildren<BookMindMapToolbarButton*>()) {
            // Positions are mapped to the window because the rectangle starts at its corner. A 32
            // wide button at x 1260 ends at 1291, past the last column 1279 of a 1280 wide window.
            // Hidden buttons are the folded ones and do not count.
            if (b->isVisible() && !inside.contains(QRect(b->mapTo(window.get(), QPoint(0, 0)), b->size()))) return false;
        }
        return true;
    }

    // Opens the editor for the stored book, as the bookshelf does.
    BookEditorPage* openEditor() {
        std::optional<BookEntity> book =
            tvlo::test::runSync(TBBook().findBook("b1", true, BookFindOptions{}));
        // The book must be found: the value is taken without a check.
        routeArgument = QVariant::fromValue(*book);
        EXPECT_TRUE(router->pushNamed("/bookEditor"));
        page = qobject_cast<BookEditorPage*>(router->currentRoute()->page.data());
        pump();
        EXPECT_TRUE(tvlo::test::waitUntil([this] {
            // Ready means a pane with no chapter, or one whose chapter is not being saved, plus
            // registered hot keys. A pane whose chapter has yet to load passes too, so tests that
            // need the text call waitForChapter() next.
            EditorBodyTabLogic* tab = pane();
            return tab && (!tab->currentChapter() || !tab->isSaving()) &&
                   HotKeyUtil::instance().hasEditorCallback();
        }));
        pump();
        return page;
    }
    // Waits until the first pane shows the chapter.
    bool waitForChapter(const QString& id) {
        return tvlo::test::waitUntil([&] { return pane() && pane()->currentChapterId() == id; });
    }

    BookEditorLogic* editor() const { return ServiceLocator::instance().find<BookEditorLogic>(); }
    BookMenuLogic* menu() const { return ServiceLocator::instance().find<BookMenuLogic>(); }
    EditorBodyTabManagerLogic* manager() const {
        return ServiceLocator::instance().find<EditorBodyTabManagerLogic>();
    }
    // Null before the editor opens and after its disposal; focusBody() and type() use it unchecked
    // and need an open editor.
    EditorBodyTabLogic* pane() const { return manager() ? manager()->getActiveTabLogic() : nullptr; }
    EditorBottomBarLogic* bottomBar() const {
        return ServiceLocator::instance().find<EditorBottomBarLogic>();
    }

    void pump(int rounds = 6) {
        for (int i = 0; i < rounds; ++i) {
            // One round can queue work for the next, hence several rounds.
            QCoreApplication::processEvents();
        }
    }
    void advance(qint64 ms) {
        clock.advance(ms);
        pump();
    }
    // The toast on screen, empty when none.
    QString toastText() const {
        OverlayEntry* e = OverlayManager::instance().toastEntry();
        auto* toast = e ? dynamic_cast<AppHudToast*>(e->content()) : nullptr;
        return toast ? toast->message() : QString();
    }
    // Puts the caret at the end of the body and gives the body or the title the focus.
    void focusBody(bool body) {
        TextEditingValue v = pane()->contentController().value();
        v.selection = TextSelection::collapsed(int(v.text.size()));
        pane()->contentController().setValue(v);
        pane()->setContentFocused(body);
        // The two flags are set as opposites, so exactly one of body and title has the focus.
        pane()->setTitleFocused(!body);
    }
    void type(const QString& text) {
        EditorBodyTabLogic& tab = *pane();
        TextEditingValue v = tab.contentController().value();
        int caret = v.selection.isValid() ? v.selection.extentOffset : int(v.text.size());
        v.text.insert(caret, text);
        v.selection = TextSelection::collapsed(caret + int(text.size()));
        // The formatter gets the old and the proposed value, and its result is what is stored, so
        // an insertion can come out changed.
        tab.contentController().setValue(tab.formatContentInput(tab.contentController().value(), v));
    }

    QVariant routeArgument;
    BookEditorPage* page = nullptr;
    // Typed words, input seconds, whole session seconds and batches not stored yet.
    static qint64 unsavedStatistics(const EditorBottomBarLogic& bar) {
        const WritingStatisticAccumulator& a = bar.accumulator();
        qint64 n = qint64(a.inFlightBatches().size() + a.pendingBatches().size());
        for (const auto& [day, d] : a.days()) {
            // Both times are added before the division, so their fractions count together: 600,000
            // and 500,000 microseconds give 1 second, where separate divisions would give 0.
            n += d.words + d.inputSeconds + (d.focusMicros + d.idleMicros) / 1'000'000;
        }
        return n;
    }
    // Stays -1 until the destroy handler has run, which keeps "never destroyed" apart from
    // "nothing unsaved".
    qint64 statisticsUnsavedAtDestroy = -1;
};
