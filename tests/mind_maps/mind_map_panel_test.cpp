// The 脑图 tab on a real database: row texts and their cache, the empty and failure states,
// creating, selecting with pending saves, renaming, duplicating and trashing.
#include "mind_map_fixture.h"
#include "pages/book/mind_maps/widgets/book_mind_map_list_widget.h"
#include "utils/error_zone.h"
#include "utils/pending_save_util.h"
#include "utils/time_util.h"
#include "widget/custom_popover_menu.h"
#include "widget/single_field_dialog.h"

#include <QAccessible>
#include <QFuture>
#include <QLineEdit>
#include <QPromise>
#include <QScrollArea>
#include <QScrollBar>
#include <qcoro/qcorofuture.h>

using tvlo::test::runSync;
using tvlo::test::waitUntil;

namespace {

// Drives the mind-map list panel against a real database and checks what the user would see: row
// texts, selection, dialogs, toasts and the rows left in the table. Tests store maps first and
// then call open(), which builds the panel for book b1 and waits for its first load. Later writes
// made directly to the table reach the panel through a fired MindMapDataChangedEvent, so tests
// note a counter, fire, and wait for it to move. The panel and the catalogue menu share the
// selection, and the fixture records each change of it. Static hooks (the loader, the pending-save
// callback) outlive a test unless TearDown clears them.
constexpr qint64 kWhen = 1'700'000'000'000;

class MindMapPanelTest : public MindMapViewTest {
protected:
    // Also a child of the window, so it has two owners. Deleting it here detaches it from the
    // window; if the window went first, this pointer would dangle and be deleted twice.
    std::unique_ptr<BookMindMapListWidget> panel;
    QList<std::optional<QString>> selections; // what the catalogue was told, in order
    int flushes = 0;
    std::shared_ptr<QPromise<void>> flushReply;
    bool flushFails = false;

    void SetUp() override {
        MindMapViewTest::SetUp();
        start();
        // The signal carries no value, so the handler reads the selection itself and skips
        // repeats. After selections.clear() the next signal is recorded whatever it holds, even an
        // unchanged selection.
        QObject::connect(menu, &BookMenuLogic::changed, menu, [this] {
            if (selections.isEmpty() || selections.last() != menu->selectedMindMapId())
                selections << menu->selectedMindMapId();
        });
    }
    // Order matters: the callback captures this fixture and the panel hangs below the window, so
    // both go before the base class tears down. The loader is static, and a failing one left in
    // place would break the next test.
    void TearDown() override {
        PendingSaveUtil::unregisterCallback(QStringLiteral("mind-map-test"));
        panel.reset();
        BookMindMapListWidget::resetLoader();
        MindMapViewTest::TearDown();
    }
    // Uses EXPECT because ASSERT needs a void function, so a load that never ends is reported but
    // the test runs on. Waiting for isLoading() covers the list itself, not summaries still being
    // counted in the background.
    BookMindMapListWidget* open(bool descending = false) {
        panel = std::make_unique<BookMindMapListWidget>(QStringLiteral("b1"), descending, config.get());
        panel->setParent(window.get());
        panel->setGeometry(0, 0, 300, 400);
        panel->show();
        QObject::connect(panel.get(), &BookMindMapListWidget::loaded, panel.get(), [this] { ++loadsDone; });
        EXPECT_TRUE(waitUntil([this] { return !panel->isLoading(); }));
        settle();
        return panel.get();
    }
    // Grows over the whole test and is never reset, so a caller compares it with a value it noted
    // before firing the event. Noting it afterwards could miss a quick reload and wait for one
    // that never comes.
    int loadsDone = 0;
    // Waits for the reload a change event starts to apply its result.
    void reloaded(int after) {
        ASSERT_TRUE(waitUntil([&] { return loadsDone > after; }));
        settle();
    }
    // Reads the display list, the one that turns round when the order is reversed, so the result
    // is the order on screen.
    QStringList shownIds() {
        QStringList ids;
        for (const BookMindMapEntity& m : panel->_displayItems()) ids << m.id.value();
        return ids;
    }
    // From here on pending saves hang until the test finishes flushReply, which makes the time
    // between a click and its selection observable. With flushReply reset to null the callback
    // does not wait at all, which suits a test that wants an immediate failure.
    void holdFlushes() {
        flushReply = std::make_shared<QPromise<void>>();
        flushReply->start();
        PendingSaveUtil::registerCallback(QStringLiteral("mind-map-test"), [this]() -> QCoro::Task<void> {
            ++flushes;
            // Held in the coroutine's own frame so that the promise survives a reset of the member
            // during the wait. A QPromise destroyed unfinished cancels its future.
            std::shared_ptr<QPromise<void>> reply = flushReply;
            if (reply) {
                QFuture<void> f = reply->future();
                co_await f;
            }
            // Read after the wait, so a test may still decide on failure while the flush is held.
            if (flushFails) throw std::runtime_error("保存失败");
        });
    }
    // The ASSERT leaves this helper, not the calling test. It is there to keep a missing row from
    // being clicked through a null pointer.
    void click(const QString& id) {
        BookMindMapListRow* r = panel->row(id);
        ASSERT_TRUE(r) << id.toStdString();
        QTest::mouseClick(r, Qt::LeftButton, {}, QPoint(20, 20));
    }
    std::optional<QString> selected() { return menu->selectedMindMapId(); }
    // Dereferences the row unchecked, so the id must be on screen.
    QString statusOf(const char* id) { return panel->row(QString::fromLatin1(id))->status(); }
    // Makes the database itself reject a kind of write, so the real store code runs into a real
    // error. The first word names the trigger: "UPDATE" gives refuse_update BEFORE UPDATE. Nothing
    // drops it again, so writes of that kind that must succeed come earlier in the test.
    void refuse(const char* when) {
        exec(QStringLiteral("CREATE TRIGGER refuse_%1 BEFORE %2 ON book_mind_map BEGIN SELECT RAISE(FAIL, 'refused'); END")
                 .arg(QString::fromLatin1(when).split(' ').first().toLower(), QString::fromLatin1(when))
                 .toStdString());
    }
};

TEST_F(MindMapPanelTest, RowsShowCountTimeAndSyncState) {
    const QString when = TimeUtil::dateTimeStr(kWhen);
    // The trailing 1 marks the row as changed since the last sync, which adds 尚未同步 to its status.
    // The other rows leave that field at its default or pass 0.
    addMindMap({"story", "故事主线", MindMapPresets::createDocument("x", "storyLine", "minimal", "side"), 0, kWhen, 1});
    addMindMap({"broken", "坏了的", "{not json", 1, kWhen});
    // Valid JSON without a root node still counts as damaged, as does a children value that is an
    // object instead of an array in the next row.
    addMindMap({"noRoot", "没有根", R"({"schemaVersion":1,"data":{}})", 2, kWhen});
    addMindMap({"oddKids", "奇怪的子节点", R"({"data":{"nodeData":{"id":"r","children":{"a":1}}}})", 3, kWhen});
    addMindMap({"undated", "没有时间", plainDocument(), 4, 0});
    addMindMap({"trashed", "回收站里", plainDocument(), 5, kWhen, 0, kWhen});
    addMindMap({"other", "别的书", plainDocument(), 6, kWhen, 0, 0, 0, QStringLiteral("b2")});
    open();
    // The row with a deletedAt time and the row of book b2 are filtered out; the rest follow their
    // sort values 0 to 4.
    EXPECT_EQ(shownIds(), (QStringList{"story", "broken", "noRoot", "oddKids", "undated"}));
    struct Row {
        const char* id;
        QString status;
        bool error;
    };
    // The storyLine template has 13 nodes: the root, 4 stages and 8 points below them. A damaged
    // document loses its count but keeps its time, and an updatedAt of 0 reads as 时间未知 and is no
    // error.
    const Row rows[] = {
        {"story", "13 个节点 · " + when + " · 尚未同步", false},
        {"broken", "数据异常 · " + when, true},
        {"noRoot", "数据异常 · " + when, true},
        {"oddKids", "数据异常 · " + when, true},
        {"undated", "1 个节点 · 时间未知", false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.id);
        EXPECT_EQ(statusOf(r.id), r.status);
        EXPECT_EQ(panel->row(QString::fromLatin1(r.id))->isError(), r.error);
    }
    // Nothing was selected: the first row shown is.
    EXPECT_EQ(selected(), "story");
    ASSERT_TRUE(waitUntil([&] { return panel->row("story")->isSelected(); }));
    EXPECT_EQ(panel->row("story")->accessibleName(), "故事主线，13 个节点 · " + when + " · 尚未同步");
    // A list item, selected while its map is open.
    QAccessibleInterface* story = QAccessible::queryAccessibleInterface(panel->row("story"));
    EXPECT_EQ(story->role(), QAccessible::ListItem);
    EXPECT_TRUE(story->state().selected);
    EXPECT_EQ(story->parent()->role(), QAccessible::List);
    EXPECT_FALSE(QAccessible::queryAccessibleInterface(panel->row("broken"))->state().selected);
    captureBothThemes(panel.get(), QStringLiteral("mind_map_panel"));

    // Redraws and reloads reuse the parsed summaries while the stored text stays.
    const int parses = panel->summaryParses();
    menu->selectMindMap(QStringLiteral("broken"));
    int loads = loadsDone;
    eventBus().fire(MindMapDataChangedEvent(QStringLiteral("b1")));
    reloaded(loads);
    EXPECT_EQ(panel->summaryParses(), parses);
    EXPECT_TRUE(panel->row("broken")->isSelected());
    EXPECT_FALSE(panel->row("story")->isSelected());
    // Only the time changes here, not the document text, yet one new parse is expected: a summary
    // is not reused once updatedAt has moved. Deleting noRoot costs no parse but must drop its
    // cache entry, or entries of removed maps would pile up.
    exec("UPDATE book_mind_map SET updatedAt=updatedAt+1 WHERE id='undated'");
    exec("DELETE FROM book_mind_map WHERE id='noRoot'");
    loads = loadsDone;
    eventBus().fire(MindMapDataChangedEvent(QStringLiteral("b1")));
    reloaded(loads);
    EXPECT_EQ(panel->summaryParses(), parses + 1);
    EXPECT_FALSE(panel->summaryCache().contains("noRoot"));
    // Other books' events and unrelated sync steps do not reload.
    const int generation = panel->loadGeneration();
    eventBus().fire(MindMapDataChangedEvent(QStringLiteral("b2")));
    // Carries no data category, unlike the later syncing event marked mindMap, which must reload
    // the list.
    SyncStateUpdateEvent started(QString(), SyncStatus::started);
    eventBus().fire(started);
    settle();
    // A reload that must not happen cannot be waited for. The generation would have risen if one
    // had been taken up while the events settled.
    EXPECT_EQ(panel->loadGeneration(), generation);
    SyncStateUpdateEvent syncing(QString(), SyncStatus::syncing);
    syncing.syncDataCategory = SyncDataCategory::mindMap;
    loads = loadsDone;
    eventBus().fire(syncing);
    ASSERT_TRUE(waitUntil([&] { return panel->loadGeneration() > generation; }));
    reloaded(loads);
}

TEST_F(MindMapPanelTest, ALargeDocumentIsCountedAwayFromTheWindow) {
    QString big = MindMapPresets::createDocument("x", "threeAct", "minimal", "side");
    // The padding alone is as long as the inline limit, so the whole text exceeds it whatever the
    // template adds. It goes in front of an existing key and ends in a comma, which keeps the JSON
    // valid, and a note adds no node, so the count stays 13.
    big.insert(big.indexOf(QStringLiteral("\"expanded\"")),
               QStringLiteral("\"note\":\"%1\",").arg(QString(BookMindMapListWidget::inlineSummaryLength, 'n')));
    addMindMap({"big", "大图", big, 0, kWhen});
    open();
    // The list is already loaded at this point; the count of a long document arrives later and
    // needs its own wait.
    ASSERT_TRUE(waitUntil([&] { return !panel->hasPendingSummaries(); }));
    settle();
    EXPECT_EQ(statusOf("big"), "13 个节点 · " + TimeUtil::dateTimeStr(kWhen));
}

TEST_F(MindMapPanelTest, EmptyAndFailedLoads) {
    open();
    EXPECT_EQ(panel->bodyState(), "empty");
    EXPECT_EQ(selected(), std::nullopt);
    captureBothThemes(panel.get(), QStringLiteral("mind_map_panel_empty"));
    QTest::mouseClick(panel->findChild<QWidget*>("mindMapEmptyCreate"), Qt::LeftButton, {}, QPoint(5, 5));
    settle();
    EXPECT_TRUE(dialog(BookMindMapCreateDialog::tag));
    OverlayManager::instance().reset();

    // A failure with nothing shown says so and offers a retry.
    BookMindMapListWidget::loader() = [](QString) -> QCoro::Task<QList<BookMindMapEntity>> {
        throw std::runtime_error("磁盘坏了");
        // Never reached, but the keyword turns the lambda into a coroutine. Without it the
        // exception would leave the call directly instead of surfacing where the task is awaited.
        co_return {};
    };
    // Plain assignment would build the new panel before destroying the old one, and a dying panel
    // clears its hooks in the menu, as the last test checks.
    panel.reset();
    // Not connected to loadsDone, so the waits below watch bodyState() and loadGeneration()
    // instead.
    panel = std::make_unique<BookMindMapListWidget>(QStringLiteral("b1"), false, config.get());
    panel->setParent(window.get());
    panel->setGeometry(0, 0, 300, 400);
    panel->show();
    ASSERT_TRUE(waitUntil([&] { return panel->bodyState() == "failed"; }));
    EXPECT_EQ(panel->findChild<QLabel*>("mindMapLoadFailed")->text(), "脑图列表加载失败");
    EXPECT_EQ(panel->findChild<QWidget*>("mindMapRetry")->accessibleName(), "重新加载脑图列表");
    captureBothThemes(panel.get(), QStringLiteral("mind_map_panel_failed"));
    // The real loader must be back before the click, and the row added next gives the retry
    // something to list.
    BookMindMapListWidget::resetLoader();
    addMindMap({"a", "甲"});
    QTest::mouseClick(panel->findChild<QWidget*>("mindMapRetry"), Qt::LeftButton, {}, QPoint(5, 5));
    ASSERT_TRUE(waitUntil([&] { return panel->bodyState() == "list"; }));

    // With rows on screen a failing reload changes nothing.
    BookMindMapListWidget::loader() = [](QString) -> QCoro::Task<QList<BookMindMapEntity>> {
        throw std::runtime_error("磁盘坏了");
        co_return {};
    };
    // The failing reload leaves nothing visible to wait for. A higher generation shows that it was
    // taken up, and settle() lets the failure play out before the rows are checked.
    const int generation = panel->loadGeneration();
    eventBus().fire(MindMapDataChangedEvent(QStringLiteral("b1")));
    ASSERT_TRUE(waitUntil([&] { return panel->loadGeneration() > generation; }));
    settle();
    EXPECT_EQ(panel->bodyState(), "list");
    EXPECT_TRUE(panel->row("a"));
    EXPECT_TRUE(takeToasts().isEmpty());
}

TEST_F(MindMapPanelTest, CreatingFromTheCatalogueStoresSelectsAndReveals) {
    // Zero-padded ids m00 to m11 with sort values 0 to 11, so a map appended at the end must get
    // sort 12.
    for (int i = 0; i < 12; ++i) addMindMap({QStringLiteral("m%1").arg(i, 2, 10, QChar('0')), QStringLiteral("图%1").arg(i), plainDocument(), i});
    open();
    menu->selectTab(BookMenuLogic::mindMapTabIndex);
    menu->onClickAdd(nullptr);
    settle();
    ASSERT_TRUE(dialog(BookMindMapCreateDialog::tag));
    ASSERT_TRUE(pressFrameButton("创建"));
    // Both conditions are needed: the dialog closing alone does not show that the new row has
    // reached the panel.
    ASSERT_TRUE(waitUntil([&] { return !dialog(BookMindMapCreateDialog::tag) && panel->items().size() == 13; }));
    const BookMindMapEntity created = panel->items().last();
    EXPECT_EQ(created.title, "新建脑图");
    EXPECT_EQ(created.sort, 12);
    EXPECT_EQ(created.dirty, 1);
    const Json doc = JsonUtil::parse(created.documentJson);
    EXPECT_EQ(doc["template"], "blank");
    EXPECT_EQ(doc["style"], "minimal");
    EXPECT_EQ(doc["data"]["direction"], "side");
    EXPECT_EQ(doc["data"]["nodeData"]["topic"], "新建脑图");
    EXPECT_EQ(selected(), created.id.value());
    EXPECT_EQ(mindMapChanges, QStringList{"b1"});
    // The new row, last of twelve in a 400 px list, is scrolled into view.
    QScrollBar* bar = panel->scrollArea()->verticalScrollBar();
    // Thirteen rows by now, so the target is the full content height less the visible part, the
    // very bottom. Each poll moves the test clock on by 50, so a scroll paced by it can reach its
    // end.
    ASSERT_TRUE(waitUntil([&] {
        clock.advance(50);
        return bar->value() == 13 * BookMindMapListWidget::rowHeight - panel->scrollArea()->viewport()->height();
    }));

    // A store that fails leaves the dialog open with its toast.
    refuse("INSERT");
    menu->onClickAdd(nullptr);
    settle();
    ASSERT_TRUE(pressFrameButton("创建"));
    ASSERT_TRUE(waitForToast("创建失败，请稍后重试"));
    EXPECT_TRUE(dialog(BookMindMapCreateDialog::tag));
    EXPECT_EQ(mindMapCount(), 13);
}

TEST_F(MindMapPanelTest, ClicksSelectAfterThePendingSavesAndOnlyTheLatestWins) {
    // The character code serves as the sort value: 97, 98 and 99 keep a, b and c in that order.
    for (const char* id : {"a", "b", "c"}) addMindMap({id, id, plainDocument(), id[0]});
    open();
    ASSERT_EQ(selected(), "a");
    holdFlushes();
    // Drops the automatic selection of the first row, so the list below holds just what the clicks
    // cause.
    selections.clear();
    // Clicking the row that is already selected switches nothing and so must not start a flush.
    click("a");
    settle();
    EXPECT_EQ(flushes, 0);
    click("b");
    click("c");
    settle();
    EXPECT_EQ(flushes, 1); // the second click shares the running flush
    EXPECT_EQ(selected(), "a");
    flushReply->finish();
    ASSERT_TRUE(waitUntil([&] { return selected() == "c"; }));
    settle();
    // Exactly one entry: b was clicked first but overtaken by c while the flush was held, and the
    // menu never saw it.
    EXPECT_EQ(selections, (QList<std::optional<QString>>{QStringLiteral("c")}));
    EXPECT_TRUE(panel->row("c")->isSelected());

    // A failing flush keeps the selection and says why.
    flushReply.reset();
    flushFails = true;
    click("b");
    ASSERT_TRUE(waitForToast("切换脑图失败，请稍后重试"));
    EXPECT_EQ(selected(), "c");
}

TEST_F(MindMapPanelTest, TrashingMovesTheSelectionAndTheLastLeavesTheEmptyState) {
    for (const char* id : {"a", "b", "c"}) addMindMap({id, id, plainDocument(), id[0]});
    // Reversed before opening, because the panel is given its order when it is built and has to
    // agree with the menu.
    menu->switchMindMapListOrder();
    open(menu->isMindMapDescOrder());
    // Reversed: the automatic choice is the last stored row, shown first.
    EXPECT_EQ(shownIds(), (QStringList{"c", "b", "a"}));
    EXPECT_EQ(selected(), "c");
    menu->selectMindMap(QStringLiteral("b"));
    // Index 1 is b in either order, being the middle of three.
    panel->_confirmDelete(panel->items()[1]);
    settle();
    EXPECT_EQ(topDialogTexts(), (QStringList{"删除脑图", "删除后仍可在恢复有效期内从回收站恢复，是否继续？"}));
    ASSERT_TRUE(pressInTopDialog("confirmButton"));
    ASSERT_TRUE(waitUntil([&] { return panel->items().size() == 2; }));
    // c is the first row shown and also the one directly above the trashed b.
    EXPECT_EQ(selected(), "c");
    // Trashing keeps the row: it stamps deletedAt and marks the row dirty so that the change is
    // synced.
    EXPECT_GT(intOf(mindMapRow("b"), "deletedAt"), 0);
    EXPECT_EQ(intOf(mindMapRow("b"), "dirty"), 1);
    for (const char* id : {"c", "a"}) {
        // Calls the move directly, without the confirmation dialog, on a freshly read entity. The
        // selected c goes first, so the selection has to move once more before the last map leaves
        // none.
        runSync(panel->_trash(*runSync(TBBookMindMap().findMindMap(QString::fromLatin1(id)))));
        ASSERT_TRUE(waitUntil([&] { return !shownIds().contains(QString::fromLatin1(id)); }));
        settle();
    }
    EXPECT_EQ(selected(), std::nullopt);
    EXPECT_EQ(panel->bodyState(), "empty");
    EXPECT_EQ(panel->findChild<QLabel*>("mindMapEmpty")->text(), "还没有脑图");

    // A refused move is told and nothing changes.
    addMindMap({"d", "丁"});
    eventBus().fire(MindMapDataChangedEvent(QStringLiteral("b1")));
    ASSERT_TRUE(waitUntil([&] { return panel->items().size() == 1; }));
    // Trashing is an UPDATE of the row, so this is the write to refuse. It comes after the insert
    // and reload that the test still needs.
    refuse("UPDATE");
    mindMapChanges.clear();
    ErrorZone::spawn(panel->_trash(panel->items().first()));
    ASSERT_TRUE(waitForToast("删除失败，请稍后重试"));
    EXPECT_TRUE(mindMapChanges.isEmpty());
    EXPECT_EQ(intOf(mindMapRow("d"), "deletedAt"), 0);
}

TEST_F(MindMapPanelTest, DuplicatesCopyTheStoredDocumentUnderAShortenedTitle) {
    struct Title {
        int length;
        QString expected;
    };
    const QString base = QString(98, QChar(u'长'));
    // The limit is 100 code points and the suffix with its space takes 3. A title of 97 fits whole
    // (97 + 3 = 100); one of 98 would reach 101, so it is cut to 96 plus an ellipsis (96 + 1 + 3 =
    // 100).
    for (const Title& t : {Title{98, QString(96, QChar(u'长')) + QStringLiteral("… 副本")},
                           Title{97, QString(97, QChar(u'长')) + QStringLiteral(" 副本")},
                           Title{1, QStringLiteral("长 副本")}}) {
        const QString out = BookMindMapListWidget::duplicateTitle(base.left(t.length));
        EXPECT_EQ(out, t.expected) << t.length;
        EXPECT_LE(out.toUcs4().size(), 100);
    }
    // Code points, not UTF-16 units: 97 astral characters still fit whole.
    const QString astral = QString::fromUcs4(std::u32string(97, U'𠀀').c_str());
    EXPECT_EQ(BookMindMapListWidget::duplicateTitle(astral), astral + QStringLiteral(" 副本"));

    const QString doc = MindMapPresets::createDocument("源", "clueChain", "ink", "left");
    addMindMap({"src", "原图", doc, 3});
    open();
    // The stored text is re-read: a change after the load is copied too.
    exec("UPDATE book_mind_map SET documentJson=? WHERE id='src'",
         tvlo::db::sqlArgs(MindMapPresets::createDocument("新源", "clueChain", "ink", "left").toStdString()));
    // The entity passed in still holds the text from before the update, so a copy made from it
    // would fail the comparison below.
    runSync(panel->_duplicate(panel->items().first()));
    ASSERT_TRUE(waitUntil([&] { return panel->items().size() == 2; }));
    const BookMindMapEntity copy = panel->items().last();
    // The title gets the suffix, but the document is copied unchanged, so its root topic stays 新源.
    EXPECT_EQ(copy.title, "原图 副本");
    EXPECT_EQ(copy.documentJson, textOf(mindMapRow("src"), "documentJson"));
    EXPECT_NE(copy.id.value(), "src");
    EXPECT_EQ(selected(), copy.id.value());
    EXPECT_FALSE(panel->isDuplicating());

    // The source went to the trash meanwhile.
    const BookMindMapEntity source = panel->items().first();
    // Changed behind the panel's back, without an event, so the entity in hand still looks alive
    // and the refusal has to come from a fresh read.
    exec("UPDATE book_mind_map SET deletedAt=5 WHERE id='src'");
    ErrorZone::spawn(panel->_duplicate(source));
    ASSERT_TRUE(waitForToast("创建副本失败，请稍后重试"));
    // The trashed source and the first copy; the refused attempt added no row.
    EXPECT_EQ(mindMapCount(), 2);
    // The flag has to drop after a failure too, not just after a finished copy.
    EXPECT_FALSE(panel->isDuplicating());
}

TEST_F(MindMapPanelTest, RenamingWritesOnlyANewTitle) {
    addMindMap({"a", "旧名"});
    open();
    const BookMindMapEntity m = panel->items().first();
    // The same title, the same title once trimmed, and nothing but blanks: each must leave the row
    // untouched, with no event, no new time and no dirty mark.
    for (const QString& same : {QStringLiteral("旧名"), QStringLiteral("  旧名 "), QStringLiteral("   ")}) {
        runSync(panel->_applyRename(m, same));
    }
    EXPECT_TRUE(mindMapChanges.isEmpty());
    EXPECT_EQ(intOf(mindMapRow("a"), "updatedAt"), kWhen);
    EXPECT_EQ(intOf(mindMapRow("a"), "dirty"), 0);

    panel->_rename(m);
    settle();
    OverlayEntry* d = topDialog();
    ASSERT_TRUE(d);
    auto* field = d->findChild<QLineEdit*>();
    ASSERT_TRUE(field);
    EXPECT_EQ(field->text(), "旧名");
    field->setText(QStringLiteral("  新名字 "));
    ASSERT_TRUE(pressInTopDialog("confirmButton"));
    ASSERT_TRUE(waitUntil([&] { return panel->items().first().title == "新名字"; }));
    EXPECT_EQ(intOf(mindMapRow("a"), "dirty"), 1);
    // One event in all, although three renames without effect came before this one.
    EXPECT_EQ(mindMapChanges, QStringList{"b1"});

    refuse("UPDATE");
    ErrorZone::spawn(panel->_applyRename(panel->items().first(), QStringLiteral("第三个")));
    ASSERT_TRUE(waitForToast("重命名失败，请稍后重试"));
    EXPECT_EQ(textOf(mindMapRow("a"), "title"), "新名字");
}

TEST_F(MindMapPanelTest, TheCatalogueReachesTheMenusWhileThePanelLives) {
    addMindMap({"a", "甲"});
    addMindMap({"b", "乙", plainDocument(), 1});
    open();
    auto titles = [](const QList<CustomPopoverMenuItem>& items) {
        QStringList out;
        for (const auto& i : items) out << i.title;
        return out;
    };
    EXPECT_EQ(titles(panel->itemMenuItems(panel->items().first())), (QStringList{"重命名", "创建副本", "删除脑图"}));
    EXPECT_EQ(titles(panel->moreMenuItems()), (QStringList{"倒序显示", "回收站"}));
    EXPECT_TRUE(menu->onCreateMindMap);
    EXPECT_TRUE(menu->onMindMapMore);
    // The entry names the order it switches to, so its label turns from 倒序显示 to 正序显示. The menu,
    // which holds the setting, and the open panel must both follow.
    panel->moreMenuItems().first().action();
    settle();
    EXPECT_TRUE(menu->isMindMapDescOrder());
    EXPECT_TRUE(panel->isDescending());
    EXPECT_EQ(shownIds(), (QStringList{"b", "a"}));
    EXPECT_EQ(titles(panel->moreMenuItems()).first(), "正序显示");
    panel->moreMenuItems().last().action();
    EXPECT_EQ(menu->pageMode(), int(BookMenuLogic::mindMapTrashMode));
    panel.reset();
    // The menu outlives the panel, and hooks left behind would call into a deleted widget.
    EXPECT_FALSE(menu->onCreateMindMap);
    EXPECT_FALSE(menu->onMindMapMore);
}

} // namespace
