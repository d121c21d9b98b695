// The catalogue's writes on a real writing database: new chapters and volumes, renames and
// type changes that touch only their column, deletions in one transaction and whole-book
// formatting.
#include "catalog/catalog_fixture.h"
#include "data/local/mapper/writer/tb_book_character.h"

using tvlo::db::sqlArgs;
using tvlo::test::runSync;
using tvlo::test::waitUntil;

namespace {

// Two ideographic spaces, the indent that formatting puts before a paragraph and that a new
// chapter starts with when the format setting is on.
const QString indent = QStringLiteral("\u3000\u3000");

class CatalogOperationsTest : public CatalogTest {};

TEST_F(CatalogOperationsTest, NewChapterTakesTheNextSortOfItsOwnList) {
    addVolume("v1", 1);
    addChapter("a", "第3章 开端", "", 2, "v1");
    addChapter("gone", "第3章 开端", "", 7, "v1", 0, 1000); // trashed rows still count
    addChapter("x", "12 楔子", "", 3);
    addChapter("o", "大纲", "", 50, "", 1); // outline items are another list
    start();

    VolumeEntity v1 = editor->book().volumeList.at(0);
    // The setting is on for the first chapter only, so one gets the indent as its content and the
    // other stays empty.
    config->setIsFormatIntent(true);
    runSync(menu->createChapter(v1));
    config->setIsFormatIntent(false);
    runSync(menu->createChapter(std::nullopt, QStringLiteral("番外")));

    const auto created = rows("SELECT * FROM book_chapter WHERE id NOT IN ('a','gone','x','o') ORDER BY sort");
    ASSERT_EQ(created.size(), 2u);
    // The rows come ordered by sort, so the loose chapter with 4 is before the one in the volume
    // with 8, though it was created second.
    const Json loose = created[0];
    const Json inVolume = created[1];
    // The trashed chapter holds sort 7, so the new one gets 8. Going by the visible chapter a
    // alone would give 3.
    EXPECT_EQ(intOf(inVolume, "sort"), 8);
    EXPECT_EQ(textOf(inVolume, "volumeId"), "v1");
    // No title was passed, so it is made from the chapters of the volume: 第3章 leads to 第4章.
    EXPECT_EQ(textOf(inVolume, "title"), "第4章");
    EXPECT_EQ(textOf(inVolume, "content"), indent);
    // Follows x with 3. The outline item with sort 50 has no volume either but is left out of the
    // count.
    EXPECT_EQ(intOf(loose, "sort"), 4);
    EXPECT_EQ(textOf(loose, "title"), "番外");
    EXPECT_EQ(textOf(loose, "content"), "");
    for (const Json& r : created) {
        EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9a-f]{32}$")).match(textOf(r, "id")).hasMatch());
        EXPECT_EQ(intOf(r, "dirty"), 1);
        EXPECT_EQ(intOf(r, "type"), 0);
        EXPECT_EQ(textOf(r, "bookId"), "b1");
        // The mapper fixture's clock stands still unless a test advances it, so times can be
        // compared exactly.
        EXPECT_EQ(intOf(r, "createdAt"), clock.nowMs());
    }
    // The book was reloaded: the catalogue shows both.
    EXPECT_NE(inMemory(textOf(loose, "id").toUtf8().constData()), nullptr);
    EXPECT_NE(inMemory(textOf(inVolume, "id").toUtf8().constData()), nullptr);
}

TEST_F(CatalogOperationsTest, QuickRepeatedCreationsNeverShareASort) {
    start();
    // Started together, before either has finished.
    std::vector<QCoro::Task<void>> running;
    // A QCoro task starts to run when it is called, not when it is awaited. All four are therefore
    // under way before the first one is waited for, and reading the highest sort and inserting
    // must not interleave between them.
    for (int i = 0; i < 4; ++i) running.push_back(menu->createChapter(std::nullopt));
    for (QCoro::Task<void>& t : running) runSync(std::move(t));
    const auto sorts = rows("SELECT sort FROM book_chapter WHERE bookId='b1' ORDER BY sort");
    ASSERT_EQ(sorts.size(), 4u);
    // The book was empty, so the four sorts are 1 to 4 without a gap or a repeat.
    for (int i = 0; i < 4; ++i) EXPECT_EQ(TBBase::parseInt(sorts[i]["sort"]), i + 1);
}

TEST_F(CatalogOperationsTest, NewVolumeSortsAfterTrashedOnesWithoutLeadingBlanks) {
    addVolume("v1", 1);
    addVolume("v9", 9, 1000);
    start();
    runSync(menu->createVolume(QStringLiteral("\u3000 第二卷 ")));
    const Json v = row("SELECT * FROM book_volume WHERE id NOT IN ('v1','v9')");
    // The ideographic space and the blank in front are cut, the blank at the end stays.
    EXPECT_EQ(textOf(v, "title"), "第二卷 ");
    // The trashed volume has sort 9, so the new one gets 10.
    EXPECT_EQ(intOf(v, "sort"), 10);
    EXPECT_EQ(intOf(v, "dirty"), 1);
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9a-f]{32}$")).match(textOf(v, "id")).hasMatch());
}

TEST_F(CatalogOperationsTest, RenameAndRetypeWriteOnlyTheirColumn) {
    addVolume("v1", 1);
    addChapter("o", "人物小传", "　　旧文", 1, "", 1);
    start();
    // Rows moved on behind the catalogue's copies (another device, a pane's save).
    clock.advance(1000);
    // Changes the rows but not the loaded book, which still has sort 1 and the old title. Writing
    // a whole entity back from memory would undo these values, and the checks below would show it.
    exec("UPDATE book_volume SET sort=5 WHERE id='v1'");
    exec("UPDATE book_chapter SET title='新标题', wordCount=9, sort=4 WHERE id='o'");

    clock.advance(1000);
    runSync(menu->renameVolume(QStringLiteral("v1"), QStringLiteral("第一卷")));
    Json v = volumeRow("v1");
    EXPECT_EQ(textOf(v, "title"), "第一卷");
    EXPECT_EQ(intOf(v, "sort"), 5);
    EXPECT_EQ(intOf(v, "dirty"), 1);
    // The clock was advanced once more after the SQL above, so this time can only come from the
    // rename.
    EXPECT_EQ(intOf(v, "updatedAt"), clock.nowMs());
    EXPECT_EQ(editor->book().volumeList.at(0).title.value(), "第一卷");

    runSync(menu->changeOutlineType(QStringLiteral("o"), 5));
    Json o = chapterRow("o");
    EXPECT_EQ(intOf(o, "type"), 5);
    EXPECT_EQ(textOf(o, "title"), "新标题");
    EXPECT_EQ(intOf(o, "wordCount"), 9);
    EXPECT_EQ(intOf(o, "sort"), 4);
    EXPECT_EQ(textOf(o, "content"), "　　旧文");
    EXPECT_EQ(intOf(o, "dirty"), 1);
    EXPECT_EQ(inMemory("o")->type, 5);
    // The filter of the old kind no longer lists it.
    menu->setOutlineSelectedIndex(1);
    // Filter 1 lists the items of type 1, and the only outline item is now of type 5.
    EXPECT_EQ(menu->outlineLayout()->size(), 0);
    menu->setOutlineSelectedIndex(5);
    EXPECT_EQ(menu->outlineLayout()->size(), 1);

    // Renaming to the same title, or retyping to the same kind, leaves the rows clean.
    exec("UPDATE book_volume SET dirty=0");
    exec("UPDATE book_chapter SET dirty=0");
    // Both flags were just cleared by hand, so a write of the same value would show as dirty
    // again.
    runSync(menu->renameVolume(QStringLiteral("v1"), QStringLiteral("第一卷")));
    runSync(menu->changeOutlineType(QStringLiteral("o"), 5));
    EXPECT_EQ(intOf(volumeRow("v1"), "dirty"), 0);
    EXPECT_EQ(intOf(chapterRow("o"), "dirty"), 0);
}

TEST_F(CatalogOperationsTest, DeletingAChapterIsOneTransaction) {
    addChapter("c1", "第1章", "　　正文", 1);
    addChapter("c2", "第2章", "　　正文", 2);
    addChapter("o1", "角色", "", 1, "", 5);
    exec("UPDATE book SET recentChapterId='o1', dirty=0 WHERE id='b1'");
    // The character points to the outline item o1, and the loop below gives it mentions in both o1
    // and c2. The deletion has to clear the link and only one set of mentions.
    exec("INSERT INTO book_character(id, bookId, name, outlineChapterId, dirty, updatedAt) "
         "VALUES('p1','b1','甲','o1',0,0)");
    for (const char* chapter : {"o1", "c2"}) {
        exec("INSERT INTO book_character_mention(bookId, chapterId, characterId, mentionCount, generation) "
             "VALUES('b1',?,'p1',3,1)",
             sqlArgs(std::string(chapter)));
    }
    start();
    // Without the recent chapter in memory the later check for an empty id would prove nothing.
    ASSERT_EQ(editor->book().recentChapterId, "o1");
    clock.advance(5000);

    // A copy, because the book no longer holds o1 once the deletion is done.
    ChapterEntity o1 = *inMemory("o1");
    EXPECT_TRUE(runSync(menu->deleteChapter(o1)));
    const Json r = chapterRow("o1");
    EXPECT_EQ(intOf(r, "deletedAt"), clock.nowMs());
    EXPECT_EQ(intOf(r, "dirty"), 1);
    const Json p = row("SELECT * FROM book_character WHERE id='p1'");
    // The character itself survives. Only its link to the deleted item is emptied, and the row is
    // marked dirty as it has changed.
    EXPECT_EQ(textOf(p, "outlineChapterId"), "");
    EXPECT_EQ(intOf(p, "dirty"), 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM book_character_mention WHERE chapterId='o1'"), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM book_character_mention WHERE chapterId='c2'"), 1);
    EXPECT_EQ(textOf(row("SELECT recentChapterId FROM book WHERE id='b1'"), "recentChapterId"), "");
    EXPECT_EQ(editor->book().recentChapterId, "");
    EXPECT_EQ(inMemory("o1"), nullptr);
    EXPECT_TRUE(toasts.isEmpty());

    // Deleting a chapter that is not the recent one leaves the book row alone.
    exec("UPDATE book SET dirty=0");
    // The flag was cleared just before, so a write to the book row would show. There is no recent
    // chapter left to clear, so none is needed.
    EXPECT_TRUE(runSync(menu->deleteChapter(*inMemory("c2"))));
    EXPECT_EQ(intOf(row("SELECT dirty FROM book WHERE id='b1'"), "dirty"), 0);
}

TEST_F(CatalogOperationsTest, AFailedChapterDeletionChangesNothing) {
    addChapter("c1", "第1章", "　　正文", 1);
    // The trigger below fires once per deleted row, so without a mention row the deletion would go
    // through.
    exec("INSERT INTO book_character_mention(bookId, chapterId, characterId, mentionCount, generation) "
         "VALUES('b1','c1','p1',3,1)");
    // The mention rows cannot be deleted: the whole transaction rolls back.
    exec("CREATE TRIGGER keep_mentions BEFORE DELETE ON book_character_mention "
         "BEGIN SELECT RAISE(ABORT, 'kept'); END");
    start();
    EXPECT_FALSE(runSync(menu->deleteChapter(*inMemory("c1"))));
    EXPECT_EQ(intOf(chapterRow("c1"), "deletedAt"), 0);
    EXPECT_EQ(intOf(chapterRow("c1"), "dirty"), 0);
    // The loaded book must agree with the database: the chapter is dropped from memory only when
    // the transaction has succeeded.
    EXPECT_NE(inMemory("c1"), nullptr);
    EXPECT_EQ(toasts, QStringList{"删除失败，请稍后重试"});
}

// The four volumes stand for the four ways a deletion can go. What decides is whether chapter rows
// exist, trashed ones included, and for a volume without them whether it was ever synced.
TEST_F(CatalogOperationsTest, DeletingVolumes) {
    addVolume("empty", 1);                // never synced, no chapter row: removed
    addVolume("synced", 2, 0, 5);         // synced, no chapter row: tombstone
    addVolume("trashed", 3);              // only trashed chapters: into the trash
    addChapter("t1", "第1章", "", 1, "trashed", 0, 1000);
    addVolume("full", 4);
    addChapter("f1", "第1章", "", 1, "full");
    addChapter("f2", "第2章", "", 2, "full");
    exec("UPDATE book SET recentChapterId='f2' WHERE id='b1'");
    start();
    // Looks the volume up in the current book at each call and returns a copy. An unknown id fails
    // the test and gives an empty entity, so the run can go on.
    auto volume = [&](const char* id) {
        for (const VolumeEntity& v : editor->book().volumeList)
            if (v.id.value() == id) return v;
        ADD_FAILURE() << id;
        return VolumeEntity();
    };
    // Moves the clock away from the time the rows were made, so the deletion times are new values.
    clock.advance(1000);
    // The record handed over may be older: the chapters held in memory now are trashed.
    VolumeEntity stale = volume("full");
    stale.chapterList.clear();
    EXPECT_TRUE(runSync(menu->deleteVolume(stale)));
    EXPECT_EQ(intOf(chapterRow("f1"), "deletedAt"), clock.nowMs());
    EXPECT_EQ(intOf(chapterRow("f2"), "deletedAt"), clock.nowMs());
    EXPECT_EQ(intOf(volumeRow("full"), "deletedAt"), clock.nowMs());
    // The recent chapter f2 went into the trash with its volume, so the book may not point to it
    // any longer.
    EXPECT_EQ(textOf(row("SELECT recentChapterId FROM book WHERE id='b1'"), "recentChapterId"), "");
    EXPECT_EQ(editor->book().recentChapterId, "");

    EXPECT_TRUE(runSync(menu->deleteVolume(volume("empty"))));
    // With usn 0 and no chapter row nothing else can refer to the volume, so the row is gone and
    // not just marked.
    EXPECT_TRUE(volumeRow("empty").is_null());
    EXPECT_TRUE(runSync(menu->deleteVolume(volume("synced"))));
    // A synced volume keeps its row with expunged set, so that the deletion itself can still be
    // passed on.
    EXPECT_EQ(intOf(volumeRow("synced"), "expunged"), 1);
    EXPECT_TRUE(runSync(menu->deleteVolume(volume("trashed"))));
    EXPECT_EQ(intOf(volumeRow("trashed"), "deletedAt"), clock.nowMs());
    // The volume keeps its place in the trash beside its trashed chapter t1, so it is not
    // expunged.
    EXPECT_EQ(intOf(volumeRow("trashed"), "expunged"), 0);
    EXPECT_TRUE(editor->book().volumeList.isEmpty());
    EXPECT_EQ(menu->chapterLayout()->size(), 1); // the loose create-chapter row only
}

TEST_F(CatalogOperationsTest, FormattingTheWholeBook) {
    addVolume("v1", 1);
    addChapter("a", "第1章", "第一段\n\n\n第二段", 1, "v1");
    addChapter("done", "第2章", "　　已排好\n　　第二段", 2, "v1");
    addChapter("x", "番外", "  前有空格\r\n后一段", 1);
    addChapter("o", "大纲", "设定", 1, "", 1);
    config->setIsFormatIntent(true);
    config->setEmptyRowCountIndex(1); // 0 blank rows: paragraphs on consecutive lines
    config->setIsFormatRemoveSpace(true);
    start();
    // Chapter a is open during the formatting, so the new text has to reach the pane as well as
    // the row.
    runSync(manager->openChapterInActivePane(QStringLiteral("a")));
    EditorBodyTabLogic& pane = *manager->getActiveTabLogic();
    settle(pane);
    // Taken after the pane has settled and before the clock moves. If the chapter were rewritten,
    // its time would differ from this one by a minute.
    const qint64 before = intOf(chapterRow("done"), "updatedAt");
    clock.advance(60'000);

    runSync(menu->formatAllChapters());
    EXPECT_EQ(loadings, QStringList{"正在排版"});
    EXPECT_EQ(toasts, QStringList{"排版完成"});
    // The two blank lines go and each paragraph gets its indent.
    EXPECT_EQ(textOf(chapterRow("a"), "content"), "　　第一段\n　　第二段");
    // Three characters in each of the two paragraphs; the indents and the line break do not count.
    EXPECT_EQ(intOf(chapterRow("a"), "wordCount"), 6);
    EXPECT_EQ(textOf(chapterRow("o"), "content"), "　　设定");
    EXPECT_EQ(textOf(chapterRow("x"), "content").left(2), indent);
    for (const char* id : {"a", "x", "o"}) {
        SCOPED_TRACE(id);
        EXPECT_EQ(intOf(chapterRow(id), "dirty"), 1);
        EXPECT_EQ(intOf(chapterRow(id), "updatedAt"), clock.nowMs());
    }
    // This chapter already has the wanted form. It is not written, so it does not become dirty and
    // keeps its time.
    EXPECT_EQ(intOf(chapterRow("done"), "dirty"), 0);
    EXPECT_EQ(intOf(chapterRow("done"), "updatedAt"), before);
    EXPECT_EQ(inMemory("a")->wordCount, 6);
    // The open pane shows the formatted text.
    EXPECT_EQ(pane.contentController().text(), "　　第一段\n　　第二段");
}

TEST_F(CatalogOperationsTest, AFailedFormatWritesNothing) {
    addChapter("a", "第1章", "第一段", 1);
    addChapter("b", "第2章", "第二段", 2);
    // Only b is refused. Chapter a could be written by itself, so its unchanged text and clean
    // flag show that both belong to one transaction.
    exec("CREATE TRIGGER refuse BEFORE UPDATE ON book_chapter WHEN NEW.id='b' "
         "BEGIN SELECT RAISE(ABORT, 'refused'); END");
    config->setIsFormatIntent(true);
    start();
    runSync(menu->formatAllChapters());
    EXPECT_EQ(toasts, QStringList{"排版失败"});
    EXPECT_EQ(textOf(chapterRow("a"), "content"), "第一段");
    EXPECT_EQ(intOf(chapterRow("a"), "dirty"), 0);
}

TEST_F(CatalogOperationsTest, OpeningAChapterMakesItActiveAndRecent) {
    addChapter("c1", "第1章", "　　一", 1);
    addChapter("c2", "第2章", "　　二", 2);
    start();
    // Needs the pane manager, which start() adds by default, as the chapter opens in the active
    // pane.
    runSync(menu->onLeftClickChapter(*inMemory("c2")));
    EXPECT_EQ(menu->activeChapterId(), "c2");
    EXPECT_EQ(editor->book().recentChapterId, "c2");
    EXPECT_EQ(textOf(row("SELECT recentChapterId FROM book WHERE id='b1'"), "recentChapterId"), "c2");

    // A second pane for c1; asking again for c2 switches to the pane that shows it.
    runSync(menu->openChapterInNewPane(*inMemory("c1")));
    // The first pane keeps c2 while c1 gets the second one and becomes the active chapter.
    ASSERT_EQ(manager->panes().size(), 2);
    EXPECT_EQ(menu->activeChapterId(), "c1");
    runSync(menu->openChapterInNewPane(*inMemory("c2")));
    // c2 is already shown in the first pane, so that pane becomes active and no third one is
    // added.
    EXPECT_EQ(manager->panes().size(), 2);
    EXPECT_EQ(manager->getActiveTabLogic()->currentChapterId(), "c2");
}

} // namespace
