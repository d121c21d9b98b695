// The reference panel's controller on a real database: the stored tab, the memo list's order
// and groups, memo previews, the other books with their chapters and previews, and how syncs,
// show-hidden changes and failing reads keep the panel consistent.
#include "reference_fixture.h"
#include "support/log_catcher.h"

using tvlo::test::runSync;
using tvlo::test::waitUntil;

namespace {

// The real visibility rules, answering only after 10 ms of the test's clock: a chapter opening
// stays in flight until the test moves the clock.
class SlowVisibility : public ContentVisibilityServiceBackend {
public:
    // The qualified call to the base class reaches the real rules instead of calling this override
    // again. The delay runs on the test's clock, so without an advance of 10 ms the answer never
    // comes.
    QCoro::Task<bool> isVisible(QString targetType, QString id) override {
        co_await Clock::delay(10);
        QCoro::Task<bool> asking = ContentVisibilityServiceBackend::isVisible(targetType, id);
        co_return co_await std::move(asking);
    }
};

class ReferenceMemoShelfTest : public ReferenceTest {
protected:
    // A category tells which data the running sync has touched, and the closing status is fired
    // without one. Settling lets the listeners run before the test looks, but a reload they start
    // may still be in flight.
    void fireSync(SyncStatus status, std::optional<SyncDataCategory> category = std::nullopt) {
        SyncStateUpdateEvent e(QString(), status);
        e.syncDataCategory = category;
        eventBus().fire(e);
        settle();
    }
    // Chapter c3 has no volume and no text, so it covers both the chapters outside volumes and the
    // empty body. The blank lines at the end of c1 let the preview test show that the body is kept
    // exactly as stored.
    void seedShelf() {
        addBook("b1", "长夜", 1, QStringLiteral("某人"));
        addVolume("v1", "b1", "第一卷", 1);
        addChapter("c1", "b1", "v1", "第一章", "　　夜色。\n\n", 1);
        addChapter("c2", "b1", "v1", "第二章", "　　天明。", 2);
        addChapter("c3", "b1", "", "番外", "", 3);
    }
};

} // namespace

TEST_F(ReferenceMemoShelfTest, StoredTabOpensOnlyValidIndexes) {
    // The valid indexes tried are 1 and 2. A missing value, 3 above the range and -1 below it all
    // fall back to the memo tab.
    const struct {
        std::optional<int> stored;
        EditorReferenceTab tab;
    } rows[] = {{std::nullopt, EditorReferenceTab::memo},
                {3, EditorReferenceTab::memo},
                {-1, EditorReferenceTab::memo},
                {2, EditorReferenceTab::bookshelf},
                {1, EditorReferenceTab::favorite}};
    for (const auto& r : rows) {
        // The 99 only labels the row without a stored value in a failure message; it is never
        // stored.
        SCOPED_TRACE(r.stored.value_or(99));
        if (r.stored) {
            runSync(HiveUtil().setInt("editorReferenceTab", *r.stored));
        } else {
            runSync(HiveUtil().remove("editorReferenceTab"));
        }
        open();
        EXPECT_EQ(logic->currentTab, r.tab);
        EXPECT_FALSE(logic->memosLoaded); // nothing loads before the panel's first frame
        // Each row needs a new controller, because the stored tab is read when one is opened.
        closeLogic();
    }
}

TEST_F(ReferenceMemoShelfTest, SwitchingTabsStoresAndLoadsOnce) {
    seedShelf();
    open();
    runSync(logic->switchTab(EditorReferenceTab::memo)); // the open tab: nothing stored or loaded
    EXPECT_FALSE(HiveUtil().containsKey("editorReferenceTab"));
    EXPECT_FALSE(logic->memosLoaded);
    EXPECT_EQ(notifications, 0);

    runSync(logic->switchTab(EditorReferenceTab::bookshelf));
    // Polled instead of read once, so the check does not depend on the write being finished when
    // switchTab returns.
    EXPECT_TRUE(waitUntil([] { return HiveUtil().getInt("editorReferenceTab") == 2; }));
    EXPECT_TRUE(logic->ownBooksLoaded);
    EXPECT_EQ(bookIds(), QStringList{"b1"}); // the open book is never listed
    EXPECT_FALSE(logic->memosLoaded);
}

TEST_F(ReferenceMemoShelfTest, MemosArePinnedFirstAndGroupedInOnePass) {
    // A name of spaces only is shown as 未命名分组, while the group itself still keeps its place by its
    // order number.
    addGroup("g1", "   ", 1);
    addGroup("g2", "空组", 2);
    addGroup("g3", "人物", 3);
    // The last argument pins a note and sorts first, the one before it breaks ties. Both tie notes
    // have 200, so 90 goes before 10; pinOld with 100 follows them although its 50 is higher than
    // that 10. The unpinned notes come after, 80 before 5.
    addNote("pinOld", "g3", "甲", 50, 100);
    addNote("pinTieNew", "g1", "乙", 90, 200);
    addNote("pinTieOld", "g3", "丙", 10, 200);
    addNote("plainNew", "", "丁", 80);
    // The group id matches no group, so the note must land under 未分组 with the ungrouped ones
    // instead of disappearing.
    addNote("plainOld", "expunged-group", "戊", 5);
    addNote("hiddenInG2", "g2", "己", 70);
    addNote("trashed", "g3", "庚", 60);
    hide("memo_note", "hiddenInG2");
    exec("UPDATE memo_note SET deletedAt=1 WHERE id='trashed'");
    open();
    runSync(logic->loadMemos());

    EXPECT_EQ(noteIds(), (QStringList{"pinTieNew", "pinTieOld", "pinOld", "plainNew", "plainOld"}));
    // Sections follow the order of the groups with the ungrouped notes last, and inside a section
    // the notes keep their order from the full list.
    const QList<EditorReferenceMemoSection> sections = logic->memoSections();
    ASSERT_EQ(sections.size(), 3); // 空组 has no visible note, so no section
    EXPECT_EQ(sections[0].title, "未命名分组");
    EXPECT_EQ(sections[0].notes.size(), 1);
    EXPECT_EQ(sections[1].title, "人物");
    EXPECT_EQ(sections[1].notes[0].id.value(), "pinTieOld");
    EXPECT_EQ(sections[1].notes[1].id.value(), "pinOld");
    EXPECT_EQ(sections[2].title, "未分组");
    EXPECT_EQ(sections[2].notes.size(), 2);
}

TEST_F(ReferenceMemoShelfTest, MemoPreviewFollowsReloadsAndVisibility) {
    addNote("n1", "", "第一条", 10);
    addNote("n2", "", "第二条", 20);
    open();
    runSync(logic->loadMemos());
    // The list runs n2, n1 because 20 sorts before 10, so index 1 is n1.
    runSync(logic->selectMemo(logic->memoNotes[1]));
    ASSERT_TRUE(logic->selectedMemo);
    EXPECT_EQ(logic->selectedMemo->id.value(), "n1");

    // A note hidden meanwhile does not open; the preview stays as it was.
    hide("memo_note", "n2");
    // The list in memory still holds n2, so selectMemo has to ask for the visibility itself and
    // cannot rely on the list.
    runSync(logic->selectMemo(logic->memoNotes[0]));
    EXPECT_EQ(logic->selectedMemo->id.value(), "n1");

    // A reload that no longer finds the note closes the preview.
    exec("UPDATE memo_note SET deletedAt=1 WHERE id='n1'");
    runSync(logic->loadMemos());
    EXPECT_FALSE(logic->selectedMemo);
    // One note is deleted and the other hidden, which leaves nothing to list.
    EXPECT_TRUE(logic->memoNotes.isEmpty());
}

TEST_F(ReferenceMemoShelfTest, FailingMemoReadKeepsTheListAndClearsLoading) {
    addNote("n1", "", "第一条", 10);
    open();
    runSync(logic->loadMemos());
    LogCatcher logs;
    // Renaming the table makes the read fail while the rows stay intact. It is renamed back at the
    // end so that later steps find the schema they expect.
    exec("ALTER TABLE memo_note RENAME TO memo_note_gone");
    runSync(logic->loadMemos());
    // The flag has to be cleared on the failing path too, or the panel would look busy for good.
    EXPECT_FALSE(logic->loadingMemos);
    EXPECT_EQ(noteIds(), QStringList{"n1"});
    EXPECT_TRUE(logs.contains(QStringLiteral("参考面板备忘录加载失败")));
    exec("ALTER TABLE memo_note_gone RENAME TO memo_note");
}

TEST_F(ReferenceMemoShelfTest, SyncReloadsOnlyWhatWasLoadedAndTouched) {
    addNote("n1", "", "第一条", 10);
    seedShelf();
    open();
    fireSync(SyncStatus::syncing, SyncDataCategory::memoNote);
    fireSync(SyncStatus::finished);
    EXPECT_FALSE(logic->memosLoaded); // never loaded: nothing to refresh

    runSync(logic->loadMemos());
    // Written straight to the database, so the controller can only learn of n2 by reloading.
    addNote("n2", "", "第二条", 20);
    fireSync(SyncStatus::syncing, SyncDataCategory::memoGroup);
    fireSync(SyncStatus::error);
    // The finished status after an error must not bring a reload for the group change noted
    // earlier in the same run.
    fireSync(SyncStatus::finished);
    EXPECT_EQ(noteIds(), QStringList{"n1"}); // the run ended in an error

    fireSync(SyncStatus::syncing, SyncDataCategory::chapter); // books were never loaded
    fireSync(SyncStatus::syncing, SyncDataCategory::memoNote);
    fireSync(SyncStatus::finished);
    // The reload is started by the event and not awaited by fireSync, hence the polling. The
    // chapter category of this run must not load the books as a side effect.
    ASSERT_TRUE(waitUntil([this] { return logic->memoNotes.size() == 2; }));
    EXPECT_FALSE(logic->ownBooksLoaded);
}

TEST_F(ReferenceMemoShelfTest, BooksChaptersAndPreview) {
    seedShelf();
    open();
    runSync(logic->loadOwnBooks());
    runSync(logic->openOwnBook(logic->ownBooks[0]));
    ASSERT_TRUE(logic->currentOwnBook);
    // The volume holds c1 and c2, and c3 is listed directly under the book.
    ASSERT_EQ(logic->currentOwnBook->volumeList.size(), 1);
    ASSERT_EQ(logic->currentOwnBook->volumeList[0].chapterList.size(), 2);
    ASSERT_EQ(logic->currentOwnBook->chapterList.size(), 1);
    EXPECT_TRUE(logic->currentOwnBook->chapterList[0].content.isEmpty()); // the list holds no bodies

    // A second tap while one chapter opens does nothing.
    ContentVisibilityBackend::install(std::make_unique<SlowVisibility>());
    ChapterEntity first = logic->currentOwnBook->volumeList[0].chapterList[0];
    ChapterEntity second = logic->currentOwnBook->volumeList[0].chapterList[1];
    // The task runs up to the delayed visibility check and stops there, so the id of the opening
    // chapter is already set when it returns.
    QCoro::Task<void> opening = logic->openOwnBookChapter(first);
    EXPECT_EQ(logic->openingOwnChapterId, "c1");
    // This call can finish only because it is refused at once. Had it gone on to the visibility
    // check, it would wait for a clock that has not moved yet.
    runSync(logic->openOwnBookChapter(second));
    clock.advance(10);
    runSync(std::move(opening));
    ASSERT_TRUE(logic->previewOwnChapter);
    EXPECT_EQ(logic->previewOwnChapter->id.value(), "c1");
    // The body is read when the chapter opens, unchanged, with its indent and blank lines.
    EXPECT_EQ(logic->previewOwnChapter->content, "　　夜色。\n\n");
    EXPECT_TRUE(logic->openingOwnChapterId.isEmpty());

    // Going back closes one level at a time: first the chapter, with the book still open, then the
    // book.
    logic->backOwnChapterList();
    EXPECT_FALSE(logic->previewOwnChapter);
    EXPECT_TRUE(logic->currentOwnBook);
    logic->backOwnBookList();
    EXPECT_FALSE(logic->currentOwnBook);
}

TEST_F(ReferenceMemoShelfTest, ChapterDeletedElsewhereToastsAndReloadsTheList) {
    seedShelf();
    open();
    runSync(logic->loadOwnBooks());
    runSync(logic->openOwnBook(logic->ownBooks[0]));
    // The copy is taken before the row is deleted, like a tap on a list that is out of date.
    const ChapterEntity gone = logic->currentOwnBook->volumeList[0].chapterList[1];
    exec("UPDATE book_chapter SET deletedAt=5 WHERE id='c2'");
    runSync(logic->openOwnBookChapter(gone));
    EXPECT_EQ(takeToasts(), QStringList{"章节不存在，或已被删除"});
    EXPECT_FALSE(logic->previewOwnChapter);
    EXPECT_TRUE(logic->openingOwnChapterId.isEmpty());
    // The volume goes from two chapters to one, so the failed opening also refreshed the list.
    EXPECT_EQ(logic->currentOwnBook->volumeList[0].chapterList.size(), 1);
}

TEST_F(ReferenceMemoShelfTest, ShowHiddenChangeClosesPreviewsAndDropsAHiddenBook) {
    seedShelf();
    addBook("b2", "白昼", 2);
    addNote("n1", "", "第一条", 10);
    open();
    runSync(logic->loadMemos());
    runSync(logic->selectMemo(logic->memoNotes[0]));
    runSync(logic->loadOwnBooks());
    runSync(logic->openOwnBook(logic->ownBooks[0]));
    runSync(logic->openOwnBookChapter(logic->currentOwnBook->volumeList[0].chapterList[0]));
    ASSERT_TRUE(logic->previewOwnChapter);

    // Only b1 is hidden; b2 stays visible so the reloaded shelf is not empty.
    hide("book", "b1");
    eventBus().fire(ContentVisibilityChangedEvent(true));
    settle();
    // Both previews are already closed after settling, while the lists may still be reloading,
    // which is why the next step waits for both loading flags.
    EXPECT_FALSE(logic->selectedMemo);
    EXPECT_FALSE(logic->previewOwnChapter);
    ASSERT_TRUE(waitUntil([this] { return !logic->loadingOwnBooks && !logic->loadingMemos; }));
    EXPECT_EQ(bookIds(), QStringList{"b2"});
    EXPECT_FALSE(logic->currentOwnBook); // the open book became hidden: back to the book list

    // A chapter of a book hidden since its list was read does not open, silently.
    ChapterEntity hiddenChapter;
    hiddenChapter.id = QStringLiteral("c1");
    hiddenChapter.bookId = QStringLiteral("b1");
    runSync(logic->openOwnBookChapter(hiddenChapter));
    EXPECT_FALSE(logic->previewOwnChapter);
    EXPECT_TRUE(logic->openingOwnChapterId.isEmpty());
    // A deleted chapter brings a toast, a hidden one does not.
    EXPECT_TRUE(takeToasts().isEmpty());
}

TEST_F(ReferenceMemoShelfTest, AloneTheOpenBookLeavesTheShelfEmpty) {
    open();
    runSync(logic->loadOwnBooks());
    // The loaded flag and the empty error text together tell a shelf without books from one that
    // failed to load.
    EXPECT_TRUE(logic->ownBooksLoaded);
    EXPECT_TRUE(logic->ownBooks.isEmpty());
    EXPECT_TRUE(logic->ownBooksError.isEmpty());
}
