// The catalogue controller: start-up tab and reveal, tab and filter changes, reveal requests
// and their cancelling, the order toggle, the sidebar, and the two dialogs' writes.
#include "catalog/catalog_fixture.h"
#include "pages/book/dialogs/create_outline_dialog.h"
#include "pages/book/dialogs/move_volume_dialog.h"
#include "support/file_picker_driver.h"

#include <QSignalSpy>

using tvlo::db::sqlArgs;
using tvlo::test::runSync;

namespace {

// Seeds one book that holds each kind of row the catalogue shows, on top of the database and
// controllers of CatalogTest. Call addBook() before start(): the controllers work on the book that
// start() loads, so rows added later are not in it.
class BookMenuLogicTest : public CatalogTest {
protected:
    // v1 (c1, c2), v2 (c3), loose x, outline items o1 (type 1) and o3 (type 3).
    void addBook(const char* recent) {
        // Sorts count separately for volumes, for the chapters of one volume, for loose chapters
        // and for outline items. That is why c1, c3, x and o1 can all have sort 1.
        addVolume("v1", 1);
        addVolume("v2", 2);
        addChapter("c1", "第1章", "", 1, "v1");
        addChapter("c2", "第2章", "", 2, "v1");
        addChapter("c3", "第3章", "", 1, "v2");
        addChapter("x", "番外", "", 1);
        addChapter("o1", "总纲", "", 1, "", 1);
        addChapter("o3", "细纲", "", 2, "", 3);
        // The recent chapter is written straight to the row. An empty string stands for a book
        // without one, and activeChapterId() is then nullopt after start().
        exec("UPDATE book SET recentChapterId=? WHERE id='b1'", sqlArgs(std::string(recent)));
    }
    // Row ids carry their kind as a prefix, such as "volume:v2" or "chapter:o3", so a volume and a
    // chapter with the same id would still be told apart.
    QStringList rowIds(const BookMenuLayout& layout) {
        QStringList ids;
        for (const BookMenuRow& r : layout.rows()) ids << r.id();
        return ids;
    }
};

// Runs the start-up once per table row: an outline item or a body chapter as the recent one, each
// with the jump on and off. Without the jump the tab stays 0 and nothing is to be revealed, but
// the recent chapter is still the active one.
TEST_F(BookMenuLogicTest, StartsOnTheRecentChapter) {
    struct Case {
        const char* recent;
        bool jump;
        int tab;
        std::optional<QString> chapterReveal, outlineReveal;
    } cases[] = {
        {"o3", true, 1, std::nullopt, QStringLiteral("chapter:o3")},
        {"o3", false, 0, std::nullopt, std::nullopt},
        {"c3", true, 0, QStringLiteral("chapter:c3"), std::nullopt},
        {"c3", false, 0, std::nullopt, std::nullopt},
    };
    // The rows are inserted once, since their ids may not repeat. Each pass below changes only the
    // recent chapter.
    addBook("");
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.recent << " jump=" << c.jump);
        // There is no menu yet on the first pass. Later passes close and remove the old
        // controllers, the menu before the editor whose book it shows, so that start() can
        // register new ones.
        if (menu) {
            menu->onClose();
            ServiceLocator::instance().remove<BookMenuLogic>();
            ServiceLocator::instance().remove<BookEditorLogic>();
        }
        // Must come before start(), because the start-up tab is chosen from the book as loaded
        // there.
        exec("UPDATE book SET recentChapterId=? WHERE id='b1'", sqlArgs(std::string(c.recent)));
        config->setIsJumpToRecentChapter(c.jump);
        start(false);
        EXPECT_EQ(menu->currentTabIndex(), c.tab);
        EXPECT_EQ(menu->tabController()->index(), c.tab);
        EXPECT_EQ(menu->activeChapterId(), QString::fromUtf8(c.recent));
        auto chapterPending = menu->chapterScrollState().pending();
        auto outlinePending = menu->outlineScrollState().pending();
        // No pending request and a request without a row both read as nullopt here, so these two
        // lines check the row and not whether a request exists.
        EXPECT_EQ(chapterPending ? chapterPending->rowId : std::nullopt, c.chapterReveal);
        EXPECT_EQ(outlinePending ? outlinePending->rowId : std::nullopt, c.outlineReveal);
        // A recent body chapter's volume is expanded, with or without the jump.
        const bool c3Shown = menu->chapterLayout()->indexOf("chapter:c3").has_value();
        EXPECT_EQ(c3Shown, QString::fromUtf8(c.recent) == "c3");
        // A collapsed volume has no chapter rows in the layout. The missing c1 therefore shows
        // that v1 stayed closed while v2 was opened for c3.
        EXPECT_FALSE(menu->chapterLayout()->indexOf("chapter:c1").has_value());
    }
}

// Follows one controller through a chain of reveals, where each step starts from the tab, filter
// and requests the last one left behind.
TEST_F(BookMenuLogicTest, AutoScrollPicksTabAndFilter) {
    addBook("");
    start(false);
    EXPECT_EQ(menu->activeChapterId(), std::nullopt);
    QSignalSpy repaints(menu, &BookMenuLogic::changed);

    // 作品大纲 selected, an item of type 3: the filter goes back to 全部.
    menu->setOutlineSelectedIndex(1);
    // The second argument becomes the request's animated flag. The call further down leaves it out
    // and gets an animated request.
    menu->autoScrollToChapter(*inMemory("o3"), false);
    EXPECT_EQ(menu->outlineSelectedIndex(), 0);
    EXPECT_EQ(menu->currentTabIndex(), 1);
    ASSERT_NE(menu->outlineScrollState().pending(), nullptr);
    EXPECT_EQ(menu->outlineScrollState().pending()->rowId, "chapter:o3");
    EXPECT_FALSE(menu->outlineScrollState().pending()->animated);

    // 章节大纲 selected: the filter stays.
    menu->setOutlineSelectedIndex(3);
    menu->autoScrollToChapter(*inMemory("o3"));
    EXPECT_EQ(menu->outlineSelectedIndex(), 3);
    EXPECT_TRUE(menu->outlineScrollState().pending()->animated);

    // A body chapter: tab 0, its volume opens; the outline request is cancelled by the switch.
    menu->autoScrollToChapter(*inMemory("c2"), true);
    // The outline tab was selected until here, so both the switch to tab 0 and the loss of the
    // outline request come from this one call.
    EXPECT_EQ(menu->currentTabIndex(), 0);
    EXPECT_TRUE(menu->chapterLayout()->indexOf("chapter:c2").has_value());
    EXPECT_EQ(menu->chapterScrollState().pending()->rowId, "chapter:c2");
    EXPECT_EQ(menu->outlineScrollState().pending(), nullptr);

    // Stale callers and unknown chapters change nothing.
    const int seen = repaints.count();
    // The guard is already false when the call is made. Without it o1, an outline item, would move
    // the menu to tab 1.
    menu->autoScrollToChapter(*inMemory("o1"), true, [] { return false; });
    ChapterEntity missing = *inMemory("c1");
    // Only the id differs from c1, so the lookup has to go by id and not by the other fields of
    // the entity handed in.
    missing.id = QStringLiteral("nope");
    menu->autoScrollToChapter(missing);
    EXPECT_EQ(repaints.count(), seen);
    EXPECT_EQ(menu->currentTabIndex(), 0);

    // The same filter again: no repaint.
    menu->setOutlineSelectedIndex(3);
    // The count taken before the stale calls still serves here, as neither of them added a signal.
    EXPECT_EQ(repaints.count(), seen);
}

// Each way of leaving a tree has to drop its request, or the list would jump when the user comes
// back to it. The requests are armed again before each step because the step before has cleared
// them.
TEST_F(BookMenuLogicTest, PendingRequestsAreCancelled) {
    addBook("c1");
    start(false);
    // Sets both requests directly on the scroll states, which autoScrollToChapter() would not
    // leave side by side: its switch of tab cancels the other one.
    auto arm = [&] {
        menu->chapterScrollState().reveal(QStringLiteral("chapter:c1"));
        menu->outlineScrollState().reveal(QStringLiteral("chapter:o1"));
    };
    arm();
    menu->enterPageMode(BookMenuLogic::chapterTrashMode);
    EXPECT_EQ(menu->pageMode(), 4);
    EXPECT_EQ(menu->chapterScrollState().pending(), nullptr);
    EXPECT_EQ(menu->outlineScrollState().pending(), nullptr);

    // Leaves the trash mode first, so that the next step tests the tab change alone.
    menu->setPageMode(0);
    arm();
    // Tab 2 is neither the chapter tab (0) nor the outline tab (1), so both requests have to go.
    menu->selectTab(2);
    EXPECT_EQ(menu->chapterScrollState().pending(), nullptr);
    EXPECT_EQ(menu->outlineScrollState().pending(), nullptr);

    arm();
    menu->updateCollapseStatus();
    EXPECT_TRUE(menu->isCollapsed());
    EXPECT_EQ(menu->chapterScrollState().pending(), nullptr);

    // Clicking a volume cancels only the chapter tree's request.
    menu->updateCollapseStatus();
    // Armed only after the sidebar is open again. Armed earlier, the requests could be lost to the
    // toggle and not to the click.
    arm();
    // Index 1 is v2, as the volumes are listed by sort. It starts collapsed, so the click expands
    // it and its create-chapter row appears.
    menu->onLeftClickVolume(editor->book().volumeList.at(1));
    EXPECT_EQ(menu->chapterScrollState().pending(), nullptr);
    EXPECT_NE(menu->outlineScrollState().pending(), nullptr);
    EXPECT_TRUE(editor->book().volumeList.at(1).isExpanded);
    EXPECT_TRUE(menu->chapterLayout()->indexOf("create-chapter:v2").has_value());
}

// The collapsed sidebar reports width 0, so the 320 has to be remembered apart from it for the
// second toggle to bring it back.
TEST_F(BookMenuLogicTest, SidebarCollapseRestoresTheWidth) {
    addBook("");
    start(false);
    menu->setSidebarWidth(320);
    menu->updateCollapseStatus();
    EXPECT_EQ(menu->sidebarWidth(), 0);
    menu->updateCollapseStatus();
    EXPECT_FALSE(menu->isCollapsed());
    EXPECT_EQ(menu->sidebarWidth(), 320);
}

TEST_F(BookMenuLogicTest, SearchVolumeRevealAndIdRepair) {
    addBook("");
    start(false);
    // The guard captures this flag by reference and is asked again whenever pending() is read.
    // Setting the flag to false further down is enough to make the request vanish, with no call to
    // the menu.
    bool current = true;
    // Starts from the outline tab so that the return to tab 0 is visible.
    menu->selectTab(1);
    menu->revealSearchVolume(QStringLiteral("v2"), [&] { return current; });
    EXPECT_EQ(menu->currentTabIndex(), 0);
    EXPECT_TRUE(editor->book().volumeList.at(1).isExpanded);
    auto request = menu->chapterScrollState().pending();
    ASSERT_NE(request, nullptr);
    EXPECT_EQ(request->rowId, "volume:v2");
    EXPECT_TRUE(request->alignTop);

    // An id repair renames the pending row; the options stay.
    menu->replaceCatalogIdentities({}, {{QStringLiteral("v2"), QStringLiteral("v2new")}});
    // Read again after the repair, so that the check is on what the scroll state now holds.
    request = menu->chapterScrollState().pending();
    EXPECT_EQ(request->rowId, "volume:v2new");
    EXPECT_TRUE(request->alignTop);
    current = false;
    EXPECT_EQ(menu->chapterScrollState().pending(), nullptr);

    // The empty volume id means the top; a closed controller drops its request.
    menu->revealSearchVolume(QString(), {});
    request = menu->chapterScrollState().pending();
    ASSERT_NE(request, nullptr);
    EXPECT_EQ(request->rowId, std::nullopt);
    // A request without a row resolves to offset 0, the top of the list.
    EXPECT_EQ(menu->chapterLayout()->revealOffset(request->alignTop, request->rowId, 120, 300), 0);
    // An unknown volume id must not leave a request for a row that does not exist, so the pending
    // row id is still empty.
    menu->revealSearchVolume(QStringLiteral("missing"), {});
    EXPECT_EQ(menu->chapterScrollState().pending()->rowId, std::nullopt);
    menu->onClose();
    // Arms the state again with the earlier request's own isCurrent check. After onClose() even
    // such a late request has to read as none.
    menu->chapterScrollState().reveal(std::nullopt, true, false, request->isCurrent);
    EXPECT_EQ(menu->chapterScrollState().pending(), nullptr);
}

TEST_F(BookMenuLogicTest, OrderToggleStoresAndKeepsTheActiveChapterInView) {
    addBook("c2");
    // With the jump off no reveal is pending after the start, so the request seen after the toggle
    // can only come from the toggle.
    config->setIsJumpToRecentChapter(false);
    start(false);
    // The order entry is at index 2 in the menus of both tabs. Its title names the order a click
    // would switch to, so it reads 倒序 while the list is ascending and 正序 once it is descending.
    auto orderTitle = [&](int tab) { return menu->moreMenuItems(tab).at(2).title; };
    EXPECT_EQ(orderTitle(0), "章节倒序");
    EXPECT_EQ(orderTitle(1), "大纲倒序");
    EXPECT_EQ(menu->chapterScrollState().pending(), nullptr);

    menu->toggleListOrder(0);
    EXPECT_TRUE(menu->isDescOrder());
    // Read through a HiveUtil of its own, which shows that the choice was stored and not just kept
    // in the controller.
    EXPECT_TRUE(HiveUtil().getBool(QStringLiteral("IS_BOOK_MENU_DESC_ORDER")));
    EXPECT_EQ(orderTitle(0), "章节正序");
    EXPECT_EQ(rowIds(*menu->chapterLayout()).first(), "volume:v2");
    ASSERT_NE(menu->chapterScrollState().pending(), nullptr);
    // c2 has a row to scroll to because its volume v1 was expanded at the start for the recent
    // chapter.
    EXPECT_EQ(menu->chapterScrollState().pending()->rowId, "chapter:c2");
    EXPECT_TRUE(menu->chapterScrollState().pending()->animated);

    // The outline order on tab 1, where the active chapter (a body chapter) is not listed.
    menu->selectTab(1);
    menu->toggleListOrder(1);
    EXPECT_TRUE(HiveUtil().getBool(QStringLiteral("IS_BOOK_MENU_OUTLINE_DESC_ORDER")));
    EXPECT_EQ(rowIds(*menu->outlineLayout()), (QStringList{"chapter:o3", "chapter:o1"}));
    EXPECT_EQ(menu->outlineScrollState().pending(), nullptr);

    // A new controller reads both orders back.
    menu->onClose();
    // The old controller has to leave the locator before a new one takes its place. The new one is
    // given nothing but the config, so the orders it reports come from storage.
    ServiceLocator::instance().remove<BookMenuLogic>();
    menu = ServiceLocator::instance().put(std::make_unique<BookMenuLogic>(config.get()));
    menu->onInit();
    EXPECT_TRUE(menu->isDescOrder());
    EXPECT_TRUE(menu->isOutlineDescOrder());
}

TEST_F(BookMenuLogicTest, MenusListTheirEntries) {
    addBook("");
    start(false);
    auto titles = [](const QList<CustomPopoverMenuItem>& items) {
        QStringList t;
        for (const auto& i : items) t << i.title;
        return t;
    };
    EXPECT_EQ(titles(menu->chapterMenuItems(*inMemory("c1"))), (QStringList{"分屏编辑", "导出章节", "删除章节"}));
    EXPECT_EQ(titles(menu->chapterMenuItems(*inMemory("o1"))),
              (QStringList{"分屏编辑", "修改类型", "导出大纲", "删除大纲"}));
    EXPECT_EQ(titles(menu->volumeMenuItems(editor->book().volumeList.at(0))),
              (QStringList{"新建章节", "重命名", "导出分卷", "删除分卷"}));
    EXPECT_EQ(titles(menu->moreMenuItems(0)),
              (QStringList{"修改信息", "时间显示", "章节倒序", "大纲排序", "章节排序", "批量操作", "导入章节",
                           "全书排版", "导出书籍", "回收站", "删除书籍"}));
    // Page-mode entries set the mode; the import asks for a chapter file (here cancelled) and
    // an empty volume's export says why nothing happens.
    FilePickerDriver picker;
    // The entries are called by their position: 4 is 章节排序 and 6 is 导入章节 in the list checked above.
    // A new entry in front of them shifts both numbers.
    const auto more = menu->moreMenuItems(0);
    more.at(4).action();
    EXPECT_EQ(menu->pageMode(), 2);
    more.at(6).action();
    // Has to be an ASSERT: reading element 0 below is not allowed on an empty list.
    ASSERT_EQ(picker.asked.size(), 1);
    EXPECT_EQ(picker.asked.at(0).label, "chapter");
    EXPECT_EQ(picker.asked.at(0).extensions, (QStringList{"txt", "docx"}));
    // A copy, so the editor's book stays as it is. Both the list and the id are changed, which
    // leaves no chapters to be found by either.
    VolumeEntity empty = editor->book().volumeList.at(0);
    empty.chapterList.clear();
    empty.id = QStringLiteral("none");
    menu->exportVolume(empty);
    EXPECT_EQ(toasts, (QStringList{"没有可导出章节"}));
    // v1 holds 第1章 and 第2章, so the next title counts on to 第3章.
    EXPECT_EQ(BookMenuLogic::parseNextChapterTitle(editor->book().volumeList.at(0).chapterList), "第3章");
}

// The dialog functions need only the database, so no controller is started.
TEST_F(BookMenuLogicTest, CreateOutlineWrites) {
    addChapter("old", "旧纲", "", 4, "", 2, 1000); // trashed, still counts for the sort
    // Ideographic space, blank and tab all count as blank. Such a title yields nullopt and writes
    // no row: the count of 1 is the trashed item.
    EXPECT_EQ(runSync(CreateOutlineDialog::createOutline(QStringLiteral("b1"), 4, QStringLiteral("\u3000 \t"), true)),
              std::nullopt);
    EXPECT_EQ(count("SELECT COUNT(*) FROM book_chapter"), 1);
    const auto item =
        runSync(CreateOutlineDialog::createOutline(QStringLiteral("b1"), 4, QStringLiteral(" 灵感 "), true));
    ASSERT_TRUE(item.has_value());
    const Json r = chapterRow(item->id.value().toUtf8().constData());
    EXPECT_EQ(textOf(r, "title"), "灵感");
    EXPECT_EQ(intOf(r, "type"), 4);
    // The highest sort is 4, on a trashed item of type 2, so the new item of type 4 gets 5. The
    // outline types share one sequence.
    EXPECT_EQ(intOf(r, "sort"), 5);
    EXPECT_EQ(textOf(r, "volumeId"), "");
    EXPECT_EQ(textOf(r, "content"), "\u3000\u3000");
    EXPECT_EQ(intOf(r, "dirty"), 1);
    // Without the last argument's indent the content stays empty. The sort follows the item just
    // made: 5 + 1 = 6.
    const auto plain = runSync(CreateOutlineDialog::createOutline(QStringLiteral("b1"), 1, QStringLiteral("总纲"), false));
    EXPECT_EQ(intOf(chapterRow(plain->id.value().toUtf8().constData()), "sort"), 6);
    EXPECT_EQ(textOf(chapterRow(plain->id.value().toUtf8().constData()), "content"), "");
}

TEST_F(BookMenuLogicTest, MoveVolumeDialogCreatesAndLists) {
    addVolume("v1", 1);
    addVolume("t", 6, 1000); // trashed: not listed, but the next sort follows it
    EXPECT_EQ(runSync(MoveVolumeDialog::createVolume(QStringLiteral("b1"), QStringLiteral("  \u3000"))), std::nullopt);
    const auto a = runSync(MoveVolumeDialog::createVolume(QStringLiteral("b1"), QStringLiteral("  新卷 ")));
    const auto b = runSync(MoveVolumeDialog::createVolume(QStringLiteral("b1"), QStringLiteral("再一卷")));
    ASSERT_TRUE(a && b);
    // Only leading blanks are cut from a volume title, unlike an outline title, which loses them
    // at both ends.
    EXPECT_EQ(a->title.value(), "新卷 ");
    // The trashed volume has sort 6, so the two new ones get 7 and 8 and not 2 and 3.
    EXPECT_EQ(intOf(volumeRow(a->id.value().toUtf8().constData()), "sort"), 7);
    EXPECT_EQ(intOf(volumeRow(b->id.value().toUtf8().constData()), "sort"), 8);
    const QList<VolumeEntity> listed = runSync(MoveVolumeDialog::loadVolumes(QStringLiteral("b1")));
    QStringList ids;
    for (const VolumeEntity& v : listed) ids << v.id.value();
    EXPECT_EQ(ids, (QStringList{"v1", a->id.value(), b->id.value()}));
}

TEST_F(BookMenuLogicTest, ImportedChapterFileIsAppendedToTheChosenVolume) {
    addBook("");
    start(false);
    // A refused file ends in its toast after the loading text.
    runSync(menu->importChapterFile(QStringLiteral("/nowhere/notes.md")));
    // The file does not exist either, yet the toast is about its type: the ending of the path is
    // judged first.
    EXPECT_EQ(loadings, QStringList{"正在读取章节文件"});
    EXPECT_EQ(toasts, QStringList{"仅支持导入TXT、DOCX文件"});
    toasts.clear();

    // The title is cut after 255 code points (an emoji counts once); the rest leads the text.
    const QString title = QStringLiteral("😀").repeated(255) + QStringLiteral("余下");
    // Each emoji takes two UTF-16 units, so 255 of them have a size() of 510. A cut by size()
    // would keep only about half of the title.
    ASSERT_TRUE(runSync(menu->createImportChapter(QStringLiteral("\u3000\u3000正文 一"), title, QStringLiteral("v1"))));
    EXPECT_EQ(toasts, QStringList{"章节标题超过255字，超出内容已放入正文"});
    const auto found = rows("SELECT * FROM book_chapter WHERE volumeId='v1' ORDER BY sort DESC LIMIT 1");
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(textOf(found[0], "title"), QStringLiteral("😀").repeated(255));
    // The cut-off end of the title goes on a line of its own before the text, whose indent is
    // kept.
    EXPECT_EQ(textOf(found[0], "content"), QStringLiteral("余下\n\u3000\u3000正文 一"));
    EXPECT_EQ(intOf(found[0], "sort"), 3);
    // 余下 counts 2 and 正文 一 counts 3. The line break and the blanks add nothing.
    EXPECT_EQ(intOf(found[0], "wordCount"), 5);
    EXPECT_EQ(intOf(found[0], "dirty"), 1);

    // A short title into the loose chapters: no toast, the sort follows the loose ones.
    toasts.clear();
    ASSERT_TRUE(runSync(menu->createImportChapter(QStringLiteral("正文"), QStringLiteral("附录"), QString())));
    EXPECT_TRUE(toasts.isEmpty());
    const auto loose = rows("SELECT * FROM book_chapter WHERE title='附录'");
    ASSERT_EQ(loose.size(), 1u);
    // x is the only loose body chapter, with sort 1, so the new one gets 2. The outline item o3
    // also has no volume and has sort 2, but it belongs to another list; counting it would give 3.
    EXPECT_EQ(intOf(loose[0], "sort"), 2);
    EXPECT_EQ(textOf(loose[0], "volumeId"), QString());
}

} // namespace
