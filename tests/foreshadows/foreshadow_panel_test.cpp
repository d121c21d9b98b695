// The 伏笔 tab on a real database: its hints, order, rows, reloads and the catalog's buttons.
#include "foreshadow_fixture.h"
#include "pages/book/foreshadows/widgets/book_foreshadow_list_widget.h"
#include "widget/custom_popover_menu.h"
#include "utils/error_zone.h"
#include "widget/small_views.h"

#include <QFuture>
#include <QPromise>
#include <qcoro/qcorofuture.h>

using tvlo::test::runSync;
using tvlo::test::waitUntil;

namespace {

// Runs the foreshadow list against stored rows or a replaced loader and checks what it shows, when
// it reloads and what it offers. Most tests go through open(), which puts the panel in the window
// and waits for its first load; later changes reach it through events on the bus, each reload
// raising loadGeneration. items() is what was loaded, while _visible() is that list after filter
// and order. Tests that use the catalog call start() first, because the menu holds the order flag
// and the panel's button callbacks.
class ForeshadowPanelTest : public ForeshadowTest {
protected:
    std::unique_ptr<BookForeshadowListWidget> panel;

    void TearDown() override {
        // The panel is owned here but is also a child of the window. If the window went first it
        // would delete the panel, and this pointer would delete it again.
        panel.reset();
        ForeshadowTest::TearDown();
    }
    BookForeshadowListWidget* open(bool descending = false) {
        panel = std::make_unique<BookForeshadowListWidget>(QStringLiteral("b1"), descending, config.get());
        panel->setParent(window.get());
        panel->setGeometry(0, 0, 300, 600);
        panel->show();
        // EXPECT and not ASSERT, because ASSERT returns without a value and cannot be used in a
        // function that returns one.
        EXPECT_TRUE(waitUntil([this] { return !panel->isLoading(); }));
        return panel.get();
    }
    QStringList visibleIds() {
        QStringList ids;
        for (const BookForeshadowEntity& f : panel->_visible()) ids << f.id.value();
        return ids;
    }
    QWidget* rowOf(const QString& id) { return panel->findChild<QWidget*>(QStringLiteral("foreshadowRow:") + id); }
    QStringList texts(QWidget* row, const char* name) {
        QStringList out;
        // The full text is compared, so a row too narrow to show it all does not change the
        // result.
        for (auto* t : row->findChildren<OverflowTooltipText*>(QString::fromLatin1(name))) out << t->fullText();
        return out;
    }
    QStringList menuTitles(const QList<CustomPopoverMenuItem>& items) {
        QStringList out;
        for (const auto& i : items) out << i.title;
        return out;
    }
};

TEST_F(ForeshadowPanelTest, HintsTellAnEmptyBookFromAnEmptyFilter) {
    open();
    // -1 stands for no filter. In an empty book all four settings must give the same hint, since
    // changing the filter would not help.
    for (int filter : {-1, 0, 1, 2}) {
        panel->setStatusFilter(filter);
        EXPECT_EQ(panel->emptyText(), "还没有伏笔，点击右上角 + 开始记录") << filter;
    }
    addForeshadow({"f1", "旧怀表", "说明", 0});
    // Seeding writes the row without announcing it, so the event is what makes the panel load it.
    eventBus().fire(ForeshadowDataChangedEvent(QStringLiteral("b1")));
    ASSERT_TRUE(waitUntil([&] { return panel->items().size() == 1; }));
    // The loop left the filter at 2 while f1 has status 0: the book has a row, but none that
    // passes.
    EXPECT_EQ(panel->emptyText(), "当前状态下没有伏笔");
    panel->setStatusFilter(0);
    EXPECT_EQ(panel->emptyText(), "");
}

TEST_F(ForeshadowPanelTest, OrderFiltersAndRowContents) {
    addChapter("c1", "　　正文");
    addForeshadow({"planted-old", "甲", "说明甲", 1, "c1", "正文", 2, {}, {}, 100});
    addForeshadow({"planted-new", "乙", "说明乙", 1, "c1", "正文", 2, "c1", "存下的回收", 200});
    addForeshadow({"paid", "丙", "说明丙", 2, "c1", "正文", 2, "c1", "回收", 300});
    addForeshadow({"blank-title", "   ", "只有说明", 0, {}, {}, -1, {}, {}, 400});
    addForeshadow({"odd", "怪状态", "", 9, {}, {}, -1, {}, {}, 500});
    // Takes the seed's default updatedAt of 1000, which puts it ahead of blank-title with 400
    // inside status 0.
    addForeshadow({"lost-chapter", "丢了章节", "x", 0, {}, "孤零零的原文"});
    addForeshadow({"elsewhere", "别的书", "x", 0, {}, {}, -1, {}, {}, 1'000, 0, 0, QStringLiteral("b2")});
    addForeshadow({"trashed", "回收站里", "x", 0, {}, {}, -1, {}, {}, 1'000, 5});
    open();
    // Status ascending, then the latest change first; status 9 sorts by its value.
    EXPECT_EQ(visibleIds(), (QStringList{"lost-chapter", "blank-title", "planted-new", "planted-old", "paid", "odd"}));
    // Turns the whole list round, the times within a status included: planted-old with 100 now
    // comes before planted-new with 200.
    panel->setDescending(true);
    EXPECT_EQ(visibleIds(), (QStringList{"odd", "paid", "planted-old", "planted-new", "blank-title", "lost-chapter"}));
    panel->setStatusFilter(1);
    EXPECT_EQ(visibleIds(), (QStringList{"planted-old", "planted-new"}));
    // The rows checked below have statuses 0, 1 and 2, so the filter has to be lifted before
    // looking for their widgets.
    panel->setStatusFilter(-1);

    struct Row {
        const char* id;
        QStringList title, note, quote, jumps, menu;
    };
    const QList<Row> rows = {
        // A stored payoff of a foreshadow still waiting is not offered.
        {"planted-new", {"乙"}, {"说明乙"}, {"“正文”"}, {"埋下位置"}, {"编辑伏笔", "埋下位置", "删除伏笔"}},
        {"paid", {"丙"}, {"说明丙"}, {"“正文”"}, {"埋下位置", "回收位置"},
         {"编辑伏笔", "埋下位置", "回收位置", "删除伏笔"}},
        // The note becomes the heading and is not repeated.
        {"blank-title", {"只有说明"}, {}, {}, {}, {"编辑伏笔", "删除伏笔"}},
        // The quoted text stays without its jump.
        {"lost-chapter", {"丢了章节"}, {"x"}, {"“孤零零的原文”"}, {}, {"编辑伏笔", "删除伏笔"}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.id);
        QWidget* row = rowOf(QString::fromLatin1(r.id));
        ASSERT_TRUE(row);
        EXPECT_EQ(texts(row, "foreshadowRowTitle"), r.title);
        EXPECT_EQ(texts(row, "foreshadowRowNote"), r.note);
        EXPECT_EQ(texts(row, "foreshadowRowQuote"), r.quote);
        QStringList jumps;
        for (auto* w : row->findChildren<QWidget*>()) {
            // The prefix is 15 characters long, so what remains is the name of the jump.
            if (w->objectName().startsWith("foreshadowJump:")) jumps << w->objectName().mid(15);
        }
        EXPECT_EQ(jumps, r.jumps);
        const auto it = std::find_if(panel->items().begin(), panel->items().end(),
                                     [&](const BookForeshadowEntity& f) { return f.id.value() == r.id; });
        EXPECT_EQ(menuTitles(panel->itemMenuItems(*it)), r.menu);
    }
    // An unknown status reads as 待埋下 in the title colour.
    auto* odd = rowOf("odd")->findChild<QLabel*>("foreshadowRowStatus");
    EXPECT_EQ(odd->text(), "待埋下");
    EXPECT_EQ(panel->_statusColor(9), ThemeUtil::titleColor());
    EXPECT_EQ(panel->_statusColor(1), QColor::fromRgba(0xFF0099FF));
    EXPECT_EQ(rowOf("paid")->accessibleName(), "编辑伏笔，已回收，丙");
    captureBothThemes(panel.get(), QStringLiteral("foreshadow_panel"));
}

TEST_F(ForeshadowPanelTest, TheCatalogOrderFlagReversesTheWholeList) {
    start();
    addForeshadow({"a", "甲", "x", 0});
    addForeshadow({"b", "乙", "x", 2});
    open(menu->isForeshadowDescOrder());
    EXPECT_EQ(visibleIds(), (QStringList{"a", "b"}));
    // The entry names the order a click would switch to, not the current one, so it reads 伏笔正序
    // once the list is reversed.
    EXPECT_EQ(menuTitles(panel->moreMenuItems()), (QStringList{"伏笔倒序", "回收站"}));
    panel->moreMenuItems().first().action();
    settle();
    EXPECT_TRUE(menu->isForeshadowDescOrder());
    EXPECT_EQ(visibleIds(), (QStringList{"b", "a"}));
    EXPECT_EQ(menuTitles(panel->moreMenuItems()).first(), "伏笔正序");
    panel->moreMenuItems().last().action();
    EXPECT_EQ(menu->pageMode(), int(BookMenuLogic::foreshadowTrashMode));
}

TEST_F(ForeshadowPanelTest, ReloadsOnItsBooksChangesAndOnAFinishedSync) {
    open();
    // Opening has already loaded once, so the checks count from here instead of from a fixed
    // number.
    const int first = panel->loadGeneration();
    eventBus().fire(ForeshadowDataChangedEvent(QStringLiteral("b2")));
    settle();
    EXPECT_EQ(panel->loadGeneration(), first);
    SyncStateUpdateEvent started(QString(), SyncStatus::started);
    eventBus().fire(started);
    settle();
    EXPECT_EQ(panel->loadGeneration(), first);
    SyncStateUpdateEvent finished(QString(), SyncStatus::finished);
    eventBus().fire(finished);
    // Each expected reload is awaited before the next event fires, so the steps of 1, 2 and 3 show
    // exactly one reload per event.
    ASSERT_TRUE(waitUntil([&] { return panel->loadGeneration() == first + 1; }));
    SyncStateUpdateEvent syncing(QString(), SyncStatus::syncing);
    syncing.syncDataCategory = SyncDataCategory::foreshadow;
    eventBus().fire(syncing);
    ASSERT_TRUE(waitUntil([&] { return panel->loadGeneration() == first + 2; }));
    eventBus().fire(ForeshadowDataChangedEvent(QStringLiteral("b1")));
    ASSERT_TRUE(waitUntil([&] { return panel->loadGeneration() == first + 3; }));
}

TEST_F(ForeshadowPanelTest, AnOlderLoadAnsweringLastIsDropped) {
    QList<std::shared_ptr<QPromise<QList<BookForeshadowEntity>>>> replies;
    // Each load hangs on a promise kept in replies until the test finishes it, which lets the test
    // choose the order of the answers.
    BookForeshadowListWidget::loader() = [&replies](QString) -> QCoro::Task<QList<BookForeshadowEntity>> {
        auto promise = std::make_shared<QPromise<QList<BookForeshadowEntity>>>();
        promise->start();
        replies.append(promise);
        QFuture<QList<BookForeshadowEntity>> future = promise->future();
        QList<BookForeshadowEntity> list = co_await future;
        co_return list;
    };
    auto named = [](const char* id) {
        BookForeshadowEntity f;
        f.id = QString::fromLatin1(id);
        return QList<BookForeshadowEntity>{f};
    };
    panel = std::make_unique<BookForeshadowListWidget>(QStringLiteral("b1"), false, config.get());
    // The constructor starts a load on its own, which is the first reply; the call below adds a
    // second while that one is still open.
    ASSERT_EQ(replies.size(), 1);
    ErrorZone::spawn(panel->_load());
    ASSERT_EQ(replies.size(), 2);
    replies[1]->addResult(named("newer"));
    replies[1]->finish();
    // The newest load alone decides this flag: it clears although the first load has not answered
    // yet.
    ASSERT_TRUE(waitUntil([&] { return !panel->isLoading(); }));
    replies[0]->addResult(named("older"));
    replies[0]->finish();
    // A dropped answer changes nothing that could be waited for, so the event loop is simply given
    // two rounds in which a wrong overwrite would appear.
    settle();
    settle();
    ASSERT_EQ(panel->items().size(), 1);
    EXPECT_EQ(panel->items().first().id.value(), "newer");
}

TEST_F(ForeshadowPanelTest, AFailedLoadKeepsThePanelAsItWas) {
    addForeshadow({"a", "甲", "x", 0});
    open();
    BookForeshadowListWidget::loader() = [](QString) -> QCoro::Task<QList<BookForeshadowEntity>> {
        throw std::runtime_error("磁盘坏了");
        // Never reached, but it makes the lambda a coroutine, so the exception travels in the task
        // instead of escaping from the call itself.
        co_return {};
    };
    // The error still reaches whoever awaits the load; only the rows shown before it are left
    // alone.
    EXPECT_THROW(runSync(panel->_load()), std::runtime_error);
    ASSERT_EQ(panel->items().size(), 1);
    EXPECT_TRUE(rowOf("a"));
}

TEST_F(ForeshadowPanelTest, TheCatalogButtonsReachThePanelWhileItLives) {
    start();
    open();
    ASSERT_TRUE(menu->onCreateForeshadow);
    menu->onCreateForeshadow();
    settle();
    EXPECT_TRUE(dialog("book-foreshadow-edit-new"));
    OverlayManager::instance().reset();
    // A newer panel's actions survive the older one's end.
    auto newer = std::make_unique<BookForeshadowListWidget>(QStringLiteral("b1"), false, config.get());
    // The newer panel has already put its own callbacks in the menu, so the older one must not
    // clear them as it goes. Otherwise the buttons would stop working while a panel is still
    // there.
    panel.reset();
    EXPECT_TRUE(menu->onCreateForeshadow);
    newer.reset();
    // With the last panel gone the callbacks must be empty, or a click would call into a destroyed
    // widget.
    EXPECT_FALSE(menu->onCreateForeshadow);
    EXPECT_FALSE(menu->onForeshadowMore);
}

TEST_F(ForeshadowPanelTest, DeletingMovesToTheTrashAfterConfirming) {
    addForeshadow({"a", "甲", "x", 0});
    open();
    clock.advance(5'000);
    panel->_delete(panel->items().first());
    settle();
    EXPECT_EQ(topDialogTexts(), (QStringList{"删除伏笔", "删除后仍可在回收站中恢复。"}));
    ASSERT_TRUE(pressInTopDialog("confirmButton"));
    // The list empties only after the deletion is stored and the panel has caught up, so the row
    // can be read from here on.
    ASSERT_TRUE(waitUntil([&] { return panel->items().isEmpty(); }));
    const Json r = foreshadowRow("a");
    EXPECT_EQ(intOf(r, "deletedAt"), clock.nowMs());
    EXPECT_EQ(intOf(r, "dirty"), 1);
    EXPECT_EQ(foreshadowChanges, QStringList{"b1"});
}

} // namespace
