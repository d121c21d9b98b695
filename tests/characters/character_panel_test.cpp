// The catalog's 角色 panel on a real database: grouping, search and order, rows, the events it
// reloads on and how it coalesces them, the row menu's delete, the more-menu and what it
// reaches, and the panel and trash inside a real catalog, rendered in both themes.
#include "character_panel_fixture.h"
#include "data/local/mapper/writer/tb_character_scan_meta.h"
#include "pages/book/characters/character_mention_service.h"
#include "pages/book/characters/dialogs/book_character_edit_dialog.h"
#include "pages/book/characters/utils/character_copy.h"
#include "pages/book/characters/widgets/book_character_list_widget.h"
#include "pages/book/characters/widgets/book_character_trash_widget.h"
#include "pages/book/menu/book_menu_widget.h"
#include "support/png_capture.h"
#include "utils/error_zone.h"
#include "widget/app_hud.h"
#include "widget/custom_popover_menu.h"

#include "support/accessibility_walk.h"

#include <QAccessible>
#include <QApplication>
#include <QLineEdit>
#include <QTest>
#include <QListView>
#include <QStackedWidget>
#include <QToolTip>

using tvlo::test::runSync;
using tvlo::test::waitUntil;

namespace {

// Seeds rows through the fixture, opens a panel whose first load has finished, then drives it by
// search text, keys, mouse, fired events or direct calls. Results are read back from the panel's
// rows and entries, from the overlays it opens and from the stored rows. The roster read counter
// tells a repaint from memory apart from a new read of the store. Tests that use the catalog's
// menu call start() first, and settle() or waitUntil() must run before the outcome of asynchronous
// work is checked.
class CharacterListPanelTest : public CharacterPanelTest {
protected:
    // Owns the panels although each one also has the window as its Qt parent. The raw pointers
    // handed out by openPanel() stay valid until the entry is erased or the vector is cleared.
    std::vector<std::unique_ptr<BookCharacterListWidget>> panels;

    void TearDown() override {
        // The panels must go before the base class tears down. If the window went first, it would
        // delete them as its children and these pointers would free them a second time.
        panels.clear();
        CharacterPanelTest::TearDown();
    }

    // Returns once the first load is over, so rows meant for that load must be added before the
    // call. The panel is shown because a hidden one only notes that a load is due. A timeout is
    // recorded as a failure, but the panel is still returned.
    BookCharacterListWidget* openPanel(bool descending = false) {
        auto panel = std::make_unique<BookCharacterListWidget>(QStringLiteral("b1"), descending, config.get());
        panel->setParent(window.get());
        panel->setGeometry(0, 0, 300, 640);
        panel->show();
        BookCharacterListWidget* p = panel.get();
        EXPECT_TRUE(waitUntil([p] { return !p->isLoading(); }));
        panels.push_back(std::move(panel));
        return p;
    }
    // Flattens the rows into strings for comparison. A header becomes "#title count", such as "#正派
    // 2", and a character row is resolved through its index into entries(), so a wrong index shows
    // up as a wrong name.
    static QStringList shown(const BookCharacterListWidget* p) {
        QStringList out;
        for (const CharacterListRow& r : p->rows()) {
            out << (r.kind == CharacterListRow::Kind::header ? QStringLiteral("#%1 %2").arg(r.title).arg(r.count)
                                                             : p->entries().at(r.entry).character.name);
        }
        return out;
    }
    // Groups 正派 and 反派 and an empty one; 甲 answers to XAB, 乙 carries the tag Abc, 丙's
    // alias ZAB does not take part in recognition and its group is gone, 丁 has none.
    void seedRoster() {
        addGroup("g1", "正派", 1);
        addGroup("g2", "反派", 2);
        addGroup("g3", "路人", 3);
        // The fields are positional: id, name, group id, sort, aliases as JSON and tags as JSON,
        // with the intro, outline id and deletion time following where a test needs them.
        addCharacter({"a", "甲", "g1", 1, R"([{"id":"x","name":"XAB","enableMatch":true}])"});
        addCharacter({"e", "戊", "g1", 2});
        addCharacter({"b", "乙", "g2", 3, "[]", R"(["Abc"])"});
        addCharacter({"c", "丙", "gone", 4, R"([{"id":"z","name":"ZAB","enableMatch":false}])"});
        addCharacter({"d", "丁", "", 5});
    }
};

TEST_F(CharacterListPanelTest, GroupsSearchAndOrder) {
    seedRoster();
    BookCharacterListWidget* p = openPanel();
    // An unknown group lands in 未分组, which comes last; an empty group has no header.
    EXPECT_EQ(shown(p), (QStringList{"#正派 2", "甲", "戊", "#反派 1", "乙", "#未分组 2", "丙", "丁"}));
    // Descending order reverses the groups among themselves and the characters within each, but
    // 未分组 stays last: 丙, 丁 become 丁, 丙 in the same final place.
    p->setDescending(true);
    EXPECT_EQ(shown(p), (QStringList{"#反派 1", "乙", "#正派 2", "戊", "甲", "#未分组 2", "丁", "丙"}));
    p->setDescending(false);

    struct Case {
        const char* query;
        QStringList rows;
    };
    const Case cases[] = {
        {"ab", {"甲", "乙"}},     // an enabled alias and a tag; never the disabled alias
        {"  AB ", {"甲", "乙"}},  // trimmed, case folded
        {"戊", {"戊"}},           // a search shows no headers
        {"zab", {}},
    };
    // The rows are compared right after setText() with no wait, so filtering has to be
    // synchronous. The query without a match must stay last, because the empty text checked after
    // the loop depends on it.
    for (const Case& c : cases) {
        p->searchField()->setText(QString::fromUtf8(c.query));
        EXPECT_EQ(shown(p), c.rows) << c.query;
    }
    EXPECT_EQ(p->emptyText(), QStringLiteral("没有匹配的角色"));
    p->searchField()->clear();
    EXPECT_EQ(p->emptyText(), QString());
    // The search reads nothing from the store.
    EXPECT_EQ(p->rosterReads(), 1);
}

// By keys alone: Tab goes from the search field to the list, which reads as its rows (group
// headings as texts, characters as items named by what they show); the arrows pass over the
// headings, Enter opens the character and the Menu key its menu.
TEST_F(CharacterListPanelTest, TheSearchAndTheListAreReachedByTabAndRowsOpenByKeys) {
    seedRoster();
    BookCharacterListWidget* p = openPanel();
    // Qt gives keyboard focus only within the active window, so without this the focus checks
    // below would fail.
    QApplication::setActiveWindow(window.get());
    auto* search = p->findChild<QLineEdit*>(QStringLiteral("characterSearch"));
    QListView* list = p->listView();
    search->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(search->hasFocus());
    QTest::keyClick(search, Qt::Key_Tab);
    ASSERT_EQ(QApplication::focusWidget(), list);
    QAccessibleInterface* reader = QAccessible::queryAccessibleInterface(list);
    EXPECT_EQ(reader->role(), QAccessible::List);
    // Headings count as children too: the seeded roster gives three headings and five characters,
    // eight in all.
    EXPECT_EQ(reader->childCount(), int(p->rows().size()));
    EXPECT_EQ(reader->child(0)->role(), QAccessible::StaticText);
    EXPECT_TRUE(reader->child(0)->text(QAccessible::Name).startsWith(QStringLiteral("正派，2个角色")));
    // Child 0 is a heading, yet the list's focused child on arrival is 甲, the first row that can
    // be opened.
    ASSERT_TRUE(reader->focusChild());
    EXPECT_EQ(reader->focusChild()->role(), QAccessible::ListItem);
    EXPECT_TRUE(reader->focusChild()->text(QAccessible::Name).startsWith(QStringLiteral("甲"))) << reader->focusChild()->text(QAccessible::Name).toStdString();
    EXPECT_EQ(tvlo::test::accessibilityProblems(p), QStringList{});
    // 甲 戊 | 反派: 乙
    QTest::keyClick(list, Qt::Key_Down);
    // The rows are heading, 甲, 戊, heading, 乙. The first Down goes from 甲 to 戊, and the second
    // skips the 反派 heading and lands on 乙, whose spoken name goes on with its tag.
    QTest::keyClick(list, Qt::Key_Down);
    EXPECT_TRUE(reader->focusChild()->text(QAccessible::Name).startsWith(QStringLiteral("乙，Abc")))
        << reader->focusChild()->text(QAccessible::Name).toStdString();
    QTest::keyClick(list, Qt::Key_Menu);
    // The menu takes focus asynchronously, so events are pumped until its first item holds it.
    // Sending Escape earlier would reach the wrong widget.
    ASSERT_TRUE(waitUntil([] {
        QCoreApplication::processEvents();
        return QApplication::focusWidget() && QApplication::focusWidget()->objectName() == QStringLiteral("popoverItem0");
    }));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    settle();
    // Closing the menu must not move the current row: Return still acts on 乙, hence the dialog
    // tagged with id b.
    list->setFocus(Qt::TabFocusReason);
    QTest::keyClick(list, Qt::Key_Return);
    settle();
    EXPECT_NE(dialog(QStringLiteral("book-character-edit-b")), nullptr);
}

TEST_F(CharacterListPanelTest, WithoutGroupsTheListIsPlainAndAnEmptyBookInvitesCreation) {
    BookCharacterListWidget* empty = openPanel();
    EXPECT_EQ(empty->emptyText(), QStringLiteral("暂无角色，点击右上角新建"));
    // This group id matches nothing, and the book has no groups at all. In that case even the 未分组
    // heading is left out, unlike in the seeded roster, where other groups exist.
    addCharacter({"a", "甲", "g-gone", 1});
    addCharacter({"b", "乙", "", 2});
    BookCharacterListWidget* p = openPanel(true);
    EXPECT_EQ(shown(p), (QStringList{"乙", "甲"}));
}

TEST_F(CharacterListPanelTest, RowColourTagsAndAppearanceLine) {
    struct ColourCase {
        const char* text;
        QRgb rgb;
    };
    // Six digits get full opacity, and eight digits carry the alpha first, so #805B8FF9 keeps
    // 0x80. Everything else falls back to one default colour, including "red", which Qt itself
    // would accept as a colour name.
    for (const ColourCase& c : {ColourCase{"#5B8FF9", 0xFF5B8FF9}, ColourCase{"#805B8FF9", 0x805B8FF9},
                                ColourCase{"red", 0xFFE85D75}, ColourCase{"", 0xFFE85D75},
                                ColourCase{"#XYZ", 0xFFE85D75}}) {
        EXPECT_EQ(BookCharacterListWidget::_color(QString::fromUtf8(c.text)), c.rgb) << c.text;
    }
    struct TagCase {
        QStringList tags;
        QString tooltip;
    };
    // Several tags are joined with 、 and a single long one is given whole. A single short tag or
    // no tag gives an empty string, which means no tooltip.
    for (const TagCase& c : {TagCase{{"甲", "乙"}, "甲、乙"}, TagCase{{"甲"}, ""},
                             TagCase{{"一个很长很长的标签"}, "一个很长很长的标签"}, TagCase{{}, ""}}) {
        EXPECT_EQ(BookCharacterListWidget::tagTooltip(c.tags), c.tooltip) << c.tags.join(",").toStdString();
    }

    // Counts of the active scan generation, or the pending text while the scan is stale.
    addCharacter({"a", "甲", "", 1, "[]", R"(["甲","乙"])", "一句话简介"});
    addCharacter({"b", "乙", "", 2, "[]", R"(["主角","正派","路人"])"});
    // The active generation is 1 and the status 0, meaning up to date. The mention rows below
    // carry generation 1 as well, since only counts of the active generation are shown.
    exec("INSERT INTO character_scan_meta (bookId, activeGeneration, targetGeneration, matcherHash, scanStatus, "
         "totalChapters, scannedChapters, lastScanAt) VALUES ('b1', 1, 1, '', 0, 2, 2, 0)");
    // The second character of the chapter id picks the count: c1 gets 3 and c2 gets 2, which makes
    // the 5 appearances over 2 chapters expected below.
    for (const char* chapter : {"c1", "c2"}) {
        exec("INSERT INTO book_character_mention (bookId, chapterId, characterId, mentionCount, positionsJson, "
             "contentHash, generation, updatedAt) VALUES ('b1', ?, 'a', ?, '[]', '', 1, 0)",
             tvlo::db::sqlArgs(std::string(chapter), qint64(chapter[1] == '1' ? 3 : 2)));
    }
    BookCharacterListWidget* p = openPanel();
    const BookCharacterEntity& a = p->entries().at(0).character;
    EXPECT_EQ(CharacterCopy::appearanceSummary(a.mentionCount, a.chapterCount, a.characterScanStatus != 0),
              QStringLiteral("出场5次 · 涉及2章"));
    // The mark is written straight to the store, so the panel learns of it only through the
    // explicit reload on the next line.
    runSync(TBCharacterScanMeta().markStale(QStringLiteral("b1")));
    runSync(p->_load());
    EXPECT_NE(p->entries().at(0).character.characterScanStatus, 0);

    // Two tags: the tooltip "甲、乙" appears only after 800 ms of hover over the chips.
    const QRect tags = p->tagGroupRect(0);
    ASSERT_FALSE(tags.isEmpty());
    QWidget* viewport = p->listView()->viewport();
    QTest::mouseMove(viewport, tags.center());
    settle();
    // The test clock moves only when told to, so the delay can be checked to the millisecond:
    // nothing one step before the limit, the tooltip exactly at it.
    clock.advance(BookCharacterListWidget::tagTooltipDelayMs - 1);
    settle();
    EXPECT_EQ(p->shownTagTooltip(), QString());
    clock.advance(1);
    settle();
    EXPECT_EQ(p->shownTagTooltip(), QStringLiteral("甲、乙"));
    // Leaving the chips hides the tooltip without any advance of the clock; only showing it is
    // delayed.
    QTest::mouseMove(viewport, QPoint(2, 2));
    settle();
    EXPECT_EQ(p->shownTagTooltip(), QString());

    for (bool dark : {false, true}) {
        tvlo::test::useTheme(window.get(), dark);
        config->changed();
        settle();
        tvlo::test::capturePng(p, dark ? QStringLiteral("character_panel_dark") : QStringLiteral("character_panel_light"));
    }
}

TEST_F(CharacterListPanelTest, OutlineLinkOpensOnlyALiveSettingOutline) {
    start();
    // Type 5 is the kind of outline a character can be bound to. The second outline differs by its
    // deletion time, which makes the link of 乙 a dead one.
    addOutline("o1", "人物小传", 5);
    addOutline("gone", "删掉的", 5, 1'690'000'000'000);
    addCharacter({"a", "甲", "", 1, "[]", "[]", "", "o1"});
    addCharacter({"b", "乙", "", 2, "[]", "[]", "", "gone"});
    BookCharacterListWidget* p = openPanel();
    const QStringList entries = {"编辑角色", "打开大纲", "出场记录", "删除角色"};
    QStringList titles;
    for (const auto& item : p->itemMenuItems(p->entries().at(1).character)) titles << item.title;
    // The link and the entry show even when the outline is gone; they then do nothing.
    EXPECT_EQ(titles, entries);
    // With no groups there are no headings, so row 1 is also entry 1, the character with the
    // deleted outline. It is clicked first, while nothing is open yet, so a wrongly opened tab
    // would be seen.
    ASSERT_FALSE(p->outlineLinkRect(1).isEmpty());
    QTest::mouseClick(p->listView()->viewport(), Qt::LeftButton, {}, p->outlineLinkRect(1).center());
    settle();
    EXPECT_TRUE(openTags().isEmpty());
    EXPECT_NE(menu->activeChapterId().value_or(QString()), QStringLiteral("gone"));

    QTest::mouseClick(p->listView()->viewport(), Qt::LeftButton, {}, p->outlineLinkRect(0).center());
    ASSERT_TRUE(waitUntil([&] { return menu->activeChapterId() == QStringLiteral("o1"); }));
    // Elsewhere on the row the card opens for reading.
    QTest::mouseClick(p->listView()->viewport(), Qt::LeftButton, {}, p->listView()->visualRect(p->listView()->model()->index(0, 0)).topLeft() + QPoint(20, 12));
    settle();
    EXPECT_NE(dialog(QStringLiteral("book-character-edit-a")), nullptr);
}

TEST_F(CharacterListPanelTest, ReloadsOnlyOnItsOwnBooksEventsAndRelevantSyncs) {
    addCharacter({"a", "甲", "", 1});
    BookCharacterListWidget* p = openPanel();
    // Builds a sync event for one status and category. The category is set afterwards because the
    // constructor used here takes only the id and the status.
    auto sync = [](SyncStatus status, SyncDataCategory category) {
        SyncStateUpdateEvent e(QString(), status);
        e.syncDataCategory = category;
        return e;
    };
    struct Case {
        const char* what;
        std::function<void()> fire;
        bool reloads;
    };
    // Chapter and group data reload the panel while a sync is still running, whereas book data
    // counts only once its sync has finished. Data and count events must name this panel's book,
    // b1.
    const Case cases[] = {
        {"chapter syncing", [&] { eventBus().fire(sync(SyncStatus::syncing, SyncDataCategory::chapter)); }, true},
        {"group syncing", [&] { eventBus().fire(sync(SyncStatus::syncing, SyncDataCategory::characterGroup)); }, true},
        {"book syncing", [&] { eventBus().fire(sync(SyncStatus::syncing, SyncDataCategory::book)); }, false},
        {"book finished", [&] { eventBus().fire(sync(SyncStatus::finished, SyncDataCategory::book)); }, true},
        {"other book's data", [] { eventBus().fire(CharacterDataChangedEvent(QStringLiteral("b2"))); }, false},
        {"own data", [] { eventBus().fire(CharacterDataChangedEvent(QStringLiteral("b1"))); }, true},
        {"other book's counts", [] { eventBus().fire(CharacterMentionStatisticsUpdatedEvent(QStringLiteral("b2"))); }, false},
        {"own counts", [] { eventBus().fire(CharacterMentionStatisticsUpdatedEvent(QStringLiteral("b1"))); }, true},
    };
    for (const Case& c : cases) {
        // A load left over from the previous case would absorb or add a read, so each case starts
        // from an idle panel. The settle() after firing also gives an unwanted reload time to
        // appear in the count.
        ASSERT_TRUE(waitUntil([&] { return !p->isLoadRunning(); }));
        const int before = p->rosterReads();
        c.fire();
        settle();
        ASSERT_TRUE(waitUntil([&] { return !p->isLoadRunning(); }));
        EXPECT_EQ(p->rosterReads() - before, c.reloads ? 1 : 0) << c.what;
    }
}

TEST_F(CharacterListPanelTest, BurstsCoalesceAndAHiddenPanelOnlyNotesALoadIsDue) {
    addCharacter({"a", "甲", "", 1});
    BookCharacterListWidget* p = openPanel();
    const int before = p->rosterReads();
    ErrorZone::spawn(p->_load());
    // A read may finish before anything waits for it; only a running one coalesces.
    const bool running = p->isLoadRunning();
    // Requests made during a running load fold into a single follow-up. If the first read had
    // already ended, each of the 20 could cause its own, which gives the upper bound of 21 with
    // the first.
    for (int i = 0; i < 20; ++i) p->requestLoad();
    ASSERT_TRUE(waitUntil([&] {
        settle();
        return !p->isLoadRunning();
    }));
    // One running and one queued: two reads for the burst.
    if (running) {
        EXPECT_EQ(p->rosterReads() - before, 2);
    } else {
        EXPECT_LE(p->rosterReads() - before, 21);
    }
    const int afterBurst = p->rosterReads();
    p->hide();
    addCharacter({"b", "乙", "", 2});
    // Twenty events reach a hidden panel and cost no read; they leave one flag behind. Showing the
    // panel then does a single read, which picks up 乙 and clears the flag.
    for (int i = 0; i < 20; ++i) eventBus().fire(CharacterDataChangedEvent(QStringLiteral("b1")));
    settle();
    EXPECT_EQ(p->rosterReads(), afterBurst);
    EXPECT_TRUE(p->isLoadDue());
    p->show();
    ASSERT_TRUE(waitUntil([&] { return p->entries().size() == 2; }));
    EXPECT_EQ(p->rosterReads(), afterBurst + 1);
    EXPECT_FALSE(p->isLoadDue());

    // A load finishing after the panel went is dropped.
    eventBus().fire(CharacterDataChangedEvent(QStringLiteral("b1")));
    // The event just fired may have a load in flight when its panel is destroyed. The settle()
    // that follows lets the rest of that load run, which must not touch the deleted widget.
    panels.clear();
    settle();
}

TEST_F(CharacterListPanelTest, DisposingAPanelLeavesAnotherPanelsCatalogActions) {
    start();
    BookCharacterListWidget* first = openPanel();
    EXPECT_TRUE(menu->onCreateCharacter && menu->onCharacterMore);
    // Both panels install their actions on the same menu, so the second replaces those of the
    // first. A panel may therefore clear the actions on its way out only if they are still its
    // own.
    BookCharacterListWidget* second = openPanel();
    panels.erase(panels.begin());  // the first goes after the second installed its actions
    ASSERT_TRUE(menu->onCreateCharacter);
    // Tab 2 is the 角色 tab. The catalog's add button is routed by the current tab, so this has to
    // come before onClickAdd() for the create dialog to open.
    menu->selectTab(2);
    menu->onClickAdd(nullptr);
    settle();
    EXPECT_NE(dialog(QStringLiteral("book-character-edit-new")), nullptr);
    OverlayManager::instance().reset();
    (void)first;
    (void)second;
    // Now the owner of the installed actions goes, and the menu must be left without callbacks
    // into a deleted panel.
    panels.clear();
    EXPECT_FALSE(menu->onCreateCharacter);
    EXPECT_FALSE(menu->onCharacterMore);
}

TEST_F(CharacterListPanelTest, DeletingARowTrashesItMarksTheScanStaleAndFiresNothing) {
    start();
    addCharacter({"a", "甲", "", 1});
    addCharacter({"b", "乙", "", 2});
    BookCharacterListWidget* p = openPanel();
    clock.advance(5'000);
    // A copy, not a reference: the reload after the deletion replaces the entries, and the same
    // character is passed to _delete() twice.
    const BookCharacterEntity a = p->entries().at(0).character;
    p->_delete(a);
    settle();
    EXPECT_EQ(topDialogTexts(), (QStringList{"删除角色", "删除后角色会进入回收站，正文和绑定的角色设定大纲不会被删除。"}));
    ASSERT_TRUE(pressInTopDialog(QStringLiteral("cancelButton")));
    EXPECT_EQ(intOf(characterRow("a"), "deletedAt"), 0);

    p->_delete(a);
    settle();
    ASSERT_TRUE(pressInTopDialog(QStringLiteral("confirmButton")));
    // The panel reloads by itself after deleting. No data change event is involved, as the empty
    // list of changed books at the end confirms.
    ASSERT_TRUE(waitUntil([&] { return p->entries().size() == 1; }));
    const Json row = characterRow("a");
    EXPECT_EQ(intOf(row, "deletedAt"), clock.nowMs());
    EXPECT_EQ(intOf(row, "updatedAt"), clock.nowMs());
    EXPECT_EQ(intOf(row, "dirty"), 1);
    // Status 2 is the stale mark: the stored counts no longer fit the roster once a character has
    // left it.
    EXPECT_EQ(scanStatus(), 2);
    EXPECT_TRUE(changedBooks.isEmpty());
}

TEST_F(CharacterListPanelTest, MoreMenuListsItsEntriesAndFollowsTheOrderFlag) {
    start();
    addCharacter({"a", "甲", "", 1});
    addCharacter({"b", "乙", "", 2});
    BookCharacterListWidget* p = openPanel(menu->isCharacterDescOrder());
    auto titlesAndIcons = [&] {
        QStringList out;
        // Only the file name of the icon path is kept, so the expected list does not depend on the
        // resource folder.
        for (const auto& item : p->moreMenuItems()) out << item.title + " " + item.icon.section('/', -1);
        return out;
    };
    EXPECT_EQ(titlesAndIcons(),
              (QStringList{"角色关系 character_relation.svg", "角色倒序 sort.svg", "角色排序 article_sort.svg",
                           "分组管理 group_edit.svg", "出场统计 full_search.svg", "高亮设置 edit.svg",
                           "回收站 trash_stroke.svg"}));
    p->_showMore(window.get());
    settle();
    OverlayEntry* shownMenu = topDialog();
    ASSERT_NE(shownMenu, nullptr);
    auto* content = shownMenu->content();
    // The width constant covers the items alone; the popover adds its margin on both sides.
    EXPECT_EQ(content->width(), BookCharacterListWidget::moreMenuWidth + 2 * CustomPopoverMenu::margin);
    // 角色倒序 flips the catalog's flag, and the panel re-renders from memory.
    QTest::mouseClick(content->findChild<QWidget*>(QStringLiteral("popoverItem1")), Qt::LeftButton);
    settle();
    EXPECT_TRUE(menu->isCharacterDescOrder());
    EXPECT_TRUE(p->isDescending());
    EXPECT_EQ(shown(p), (QStringList{"乙", "甲"}));
    EXPECT_EQ(p->moreMenuItems().at(1).title, QStringLiteral("角色正序"));
    // The one read is that of the opening. Flipping the order sorts the entries already held and
    // does not go back to the store.
    EXPECT_EQ(p->rosterReads(), 1);

    p->moreMenuItems().last().action();
    EXPECT_EQ(menu->pageMode(), BookMenuLogic::characterTrashMode);
}

TEST_F(CharacterListPanelTest, StatisticsScansShowTheirProgressAndResult) {
    addCharacter({"a", "甲", "", 1});
    BookCharacterListWidget* p = openPanel();
    // What the scanner answers for this book decides the toast; the panel's side is the same
    // whatever the scanner is.
    const bool scanned = runSync(CharacterMentionService::instance().scanBook(QStringLiteral("b1"), false));
    const QString result = scanned ? QStringLiteral("出场统计已更新") : QStringLiteral("出场统计更新失败");

    p->_showStatisticsMenu();
    settle();
    OverlayEntry* menuDialog = dialog(QStringLiteral("book-character-statistics"));
    ASSERT_NE(menuDialog, nullptr);
    choose(QStringLiteral("book-character-statistics"), 1);
    // The rebuild asks first; 取消 starts nothing.
    EXPECT_EQ(topDialogTexts().value(1), QStringLiteral("将重新扫描全书正文并替换已有统计缓存。角色与正文不会被修改。"));
    ASSERT_TRUE(pressInTopDialog(QStringLiteral("cancelButton")));
    EXPECT_EQ(OverlayManager::instance().loadingEntry(), nullptr);

    const int reads = p->rosterReads();
    p->_rebuild();
    settle();
    ASSERT_TRUE(pressInTopDialog(QStringLiteral("confirmButton")));
    // The scan can end before the loading overlay is ever observed, so a toast is accepted as
    // well, and the overlay's message is checked only if it is still up.
    ASSERT_TRUE(waitUntil([&] {
        settle();
        return OverlayManager::instance().loadingEntry() != nullptr || !seenToasts.isEmpty();
    }));
    if (OverlayEntry* l = OverlayManager::instance().loadingEntry()) {
        EXPECT_EQ(dynamic_cast<AppHudLoading*>(l->content())->message(), QStringLiteral("正在重建出场统计"));
    }
    ASSERT_TRUE(waitForToast(result));
    // The panel reads its roster again after the scan whichever toast came, so the counter must
    // have moved past the value taken before.
    ASSERT_TRUE(waitUntil([&] { return p->rosterReads() > reads && !p->isLoadRunning(); }));

    // Without this the toast of the rebuild would satisfy the next waitForToast() at once, before
    // the second scan had reported anything.
    seenToasts.clear();
    OverlayManager::instance().reset();
    ErrorZone::spawn(p->_scan(false));
    // No settle() comes in between: _scan() has to put up its loading overlay before it first
    // suspends.
    ASSERT_NE(OverlayManager::instance().loadingEntry(), nullptr);
    EXPECT_EQ(dynamic_cast<AppHudLoading*>(OverlayManager::instance().loadingEntry()->content())->message(),
              QStringLiteral("正在扫描出场统计"));
    EXPECT_TRUE(waitForToast(result));
}

TEST_F(CharacterListPanelTest, HighlightStyleOffReachesThePreferences) {
    BookCharacterListWidget* p = openPanel();
    // Starts from a mode other than 0, so that the final check can pass only if the choice was
    // written to the preferences.
    config->setCharacterHighlightModeIndex(2);
    p->_showHighlightSetting();
    settle();
    ASSERT_NE(dialog(QStringLiteral("book-character-highlight-style")), nullptr);
    choose(QStringLiteral("book-character-highlight-style"), 0);
    EXPECT_EQ(config->characterHighlightModeIndex(), 0);
}

TEST_F(CharacterListPanelTest, CreatingOffersSettingOutlinesWithTheBoundOnesUnavailable) {
    addOutline("o1", "人物小传", 5);
    addOutline("o2", "另一个", 5);
    addOutline("w", "世界观", 1);
    addCharacter({"a", "甲", "", 1, "[]", "[]", "", "o1"});
    BookCharacterListWidget* p = openPanel();
    p->_openCreate();
    settle();
    OverlayEntry* d = dialog(QStringLiteral("book-character-edit-new"));
    ASSERT_NE(d, nullptr);
    auto* form = d->findChild<CharacterForm*>();
    ASSERT_NE(form, nullptr);
    QStringList outlineIds;
    // The form lists both outlines of type 5 and leaves out the type 1 one. o1 is bound to 甲, so
    // it stays in the list but is marked unavailable, and o2 alone is offered.
    for (const ChapterEntity& o : *form->outlines()) outlineIds << o.id.value();
    EXPECT_EQ(outlineIds, (QStringList{"o1", "o2"}));
    EXPECT_EQ(form->unavailableOutlineIds(), QSet<QString>{"o1"});
    QStringList offered;
    for (const ChapterEntity& o : form->availableOutlines()) offered << o.id.value();
    EXPECT_EQ(offered, QStringList{"o2"});
}

TEST_F(CharacterListPanelTest, TheCatalogHostsThePanelAndTheCharacterTrash) {
    addCharacter({"a", "甲", "", 1, "[]", R"(["主角","正派","路人"])", "主角，出身寒门"});
    // Put in the trash one hour ago (3,600,000 ms). It must be absent from the panel, which shows
    // one entry, and be the single row of the trash page.
    addCharacter({"t", "被删的", "", 2, "[]", "[]", "  ", "", clock.nowMs() - 3'600'000});
    start();
    auto catalog = std::make_unique<BookMenuWidget>(menu, config.get(), window.get());
    catalog->setGeometry(0, 0, 300, 700);
    catalog->show();
    settle();
    // Built with the tabs but hidden: nothing read yet.
    auto* panel = catalog->findChild<BookCharacterListWidget*>();
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(panel->rosterReads(), 0);
    // Showing the tab is what triggers the first load, so the read count is still 0 up to here.
    menu->selectTab(2);
    ASSERT_TRUE(waitUntil([&] { return !panel->isLoading(); }));
    EXPECT_EQ(panel->entries().size(), 1);

    for (bool dark : {false, true}) {
        tvlo::test::useTheme(window.get(), dark);
        config->changed();
        settle();
        const QString suffix = dark ? QStringLiteral("_dark") : QStringLiteral("_light");
        tvlo::test::capturePng(catalog.get(), QStringLiteral("character_catalog_panel") + suffix);
        // The header's more button reaches the panel's menu while 角色 is shown.
        QTest::mouseClick(catalog->findChild<QWidget*>(QStringLiteral("bookMenuMoreButton")), Qt::LeftButton);
        settle();
        ASSERT_NE(topDialog(), nullptr);
        tvlo::test::capturePng(window.get(), QStringLiteral("character_more_menu") + suffix);
        // Closes the menu just captured; otherwise it would lie over the row menu in the next
        // picture.
        OverlayManager::instance().reset();
        panel->_showItemMenu(panel->entries().at(0).character, panel->mapToGlobal(QPoint(120, 90)));
        settle();
        tvlo::test::capturePng(window.get(), QStringLiteral("character_row_menu") + suffix);
        OverlayManager::instance().reset();
    }
    tvlo::test::useTheme(window.get(), false);

    menu->enterCharacterTrash();
    settle();
    // Entering the trash swaps the catalog's page, so the widget is fetched only after settle().
    // The cast gives null if another page is in place.
    auto* trash = qobject_cast<BookCharacterTrashWidget*>(catalog->pageView());
    ASSERT_NE(trash, nullptr);
    ASSERT_TRUE(waitUntil([&] { return !trash->isLoading(); }));
    ASSERT_EQ(trash->deletedCharacters().size(), 1);
    for (bool dark : {false, true}) {
        tvlo::test::useTheme(window.get(), dark);
        config->changed();
        settle();
        tvlo::test::capturePng(catalog.get(), dark ? QStringLiteral("character_trash_dark") : QStringLiteral("character_trash_light"));
    }
    tvlo::test::useTheme(window.get(), false);
    QTest::mouseClick(trash->findChild<QWidget*>(QStringLiteral("bookMenuModeDone")), Qt::LeftButton);
    settle();
    EXPECT_EQ(menu->pageMode(), 0);
    // The catalog is a child of the window and uses its config, so it has to be gone before
    // TearDown() releases them.
    catalog.reset();
}

} // namespace
