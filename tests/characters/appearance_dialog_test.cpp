// The appearance dialog on a real database: excerpts, loading in catalogue order, the
// rescan with its progress, identity repairs, and jumps into a real editor page.
#include "character_dialog_fixture.h"
#include "data/local/mapper/writer/tb_book_character.h"
#include "data/local/mapper/writer/tb_chapter.h"
#include "data/local/mapper/writer/tb_volume.h"
#include "editor_page/editor_page_fixture.h"
#include "pages/book/characters/character_mention_service.h"
#include "pages/book/characters/dialogs/book_character_appearance_dialog.h"
#include "pages/book/characters/dialogs/book_character_edit_dialog.h"
#include "pages/book/characters/widgets/character_dialog_frame.h"
#include "services/sync/sync_util.h"
#include "support/png_capture.h"

#include <QLabel>
#include <QProgressBar>
#include <QTimer>
#include <gtest/gtest.h>
#include <qcoro/qcorosignal.h>

using tvlo::db::sqlArgs;
using tvlo::test::runSync;
using tvlo::test::waitUntil;

namespace {

// The character at index i is the digit i % 10, so repeatDigits(12) gives "012345678901". A slice
// taken one place off therefore begins with a different digit and fails the comparison.
QString repeatDigits(int n) {
    QString out;
    for (int i = 0; i < n; ++i) {
        out.append(QChar(u'0' + i % 10));
    }
    return out;
}

// The texts shown in the summary box, by label.
QString summaryValue(QWidget* root, const QString& label) {
    // A widget that has the label but no appearanceValue child is passed over and the search goes
    // on. If nothing matches, the result is a null string, which fails against the non-empty texts
    // the tests expect.
    for (QWidget* cell : root->findChildren<QWidget*>()) {
        if (cell->accessibleName() == label) {
            if (auto* value = cell->findChild<QLabel*>(QStringLiteral("appearanceValue"))) {
                return value->text();
            }
        }
    }
    return {};
}

// A repair result from (data type, old id, new id) triples.
SyncIdentityRepairResult repairOf(std::initializer_list<std::tuple<QString, QString, QString>> pairs) {
    SyncIdentityRepairResult result;
    for (const auto& [type, from, to] : pairs) {
        // operator[] creates the inner map on the first pair of a type, so pairs of different
        // types can be mixed in one call.
        result.replacements[type].insert(from, to);
    }
    return result;
}

} // namespace

TEST(AppearanceExcerpt, CutsAroundThePosition) {
    const QString text = repeatDigits(100);
    struct Case {
        const char* what;
        QString content;
        Json position;
        AppearanceExcerpt expected;
    };
    // The excerpt keeps up to 18 units before the match and 30 after it. With 100 digits and
    // offset 90, the text before is 72 to 89 and the text after is the 8 units from 92. The
    // ellipses stand on both sides even where nothing was cut. An offset given as the string "2"
    // is read as 2. Offsets count in the raw content: in the white-space case 张 is unit 8 before
    // the runs are collapsed.
    const QList<Case> cases{
        {"five before, two found, thirty after", text, Json{{"offset", 5}, {"length", 2}},
         {"…" + text.mid(0, 5), text.mid(5, 2), text.mid(7, 30) + "…"}},
        {"eighteen before, eight left after", text, Json{{"offset", 90}, {"length", 2}},
         {"…" + text.mid(72, 18), text.mid(90, 2), text.mid(92) + "…"}},
        {"the length of the text when none is given", "甲乙丙丁", Json{{"offset", 1}, {"text", "乙丙"}},
         {"…甲", "乙丙", "丁…"}},
        {"no length and no text: nothing found", "甲乙丙丁", Json{{"offset", "2"}}, {"…甲乙", "", "丙丁…"}},
        {"white-space runs become one space", "a \n\t b\u3000\u3000张三  \r\nc", Json{{"offset", 8}, {"length", 2}},
         {"…a b ", "张三", " c…"}},
        {"offsets past the end are clamped", "甲乙", Json{{"offset", 9}, {"length", 3}}, {"…甲乙", "", "…"}},
        {"an unreadable offset reads 0", "甲乙", Json{{"offset", "x"}, {"length", 1}}, {"…", "甲", "乙…"}},
    };
    for (const Case& c : cases) {
        const AppearanceExcerpt e = BookCharacterAppearanceContent::excerptFor(c.content, c.position);
        EXPECT_EQ(e.before, c.expected.before) << c.what;
        EXPECT_EQ(e.found, c.expected.found) << c.what;
        EXPECT_EQ(e.after, c.expected.after) << c.what;
    }
    // Opening a position without a length selects as many units as the name has.
    EXPECT_EQ(BookCharacterAppearanceContent::openTarget(Json{{"offset", 4}}, QStringLiteral("𠀋三")),
              std::pair(4, 3));
    // A length in the position wins over the name. In the call above, the first character of the
    // name is a surrogate pair, so the name counts 2 + 1 = 3 units.
    EXPECT_EQ(BookCharacterAppearanceContent::openTarget(Json{{"offset", 4}, {"length", 2}}, "张三"), std::pair(4, 2));
}

// Seeds one character, c1 in book b1, and offers helpers that write volumes, chapters and mention
// rows straight to the database. Tests seed first and then call openDialog(), because the dialog
// reads its rows while opening.
class AppearanceDialogTest : public CharacterDialogTest {
protected:
    // Shared with the dialog, which writes the counts and any repaired ids into it, so tests read
    // the results back from here.
    std::shared_ptr<BookCharacterEntity> record;
    // Counts calls of the callback given to the dialog. It goes up once for the first load and
    // once for each later reload, which lets a test tell a reload from none.
    int changed = 0;

    void SetUp() override {
        CharacterDialogTest::SetUp();
        BookCharacterEntity c;
        c.id = "c1";
        c.bookId = "b1";
        c.name = "张三";
        c.highlightColor = "#12345";
        runSync(TBBookCharacter().createCharacter(c));
        record = std::make_shared<BookCharacterEntity>(c);
    }
    void TearDown() override {
        // Waits until book b1 has left the scan queue, so that no queued scan is still pending
        // when the base fixture is taken down.
        ASSERT_TRUE(waitUntil([] { return !CharacterMentionService::instance()._isBookQueued("b1"); }));
        CharacterDialogTest::TearDown();
    }
    void addVolume(const QString& id, qint64 sort) {
        VolumeEntity v;
        v.id = id;
        v.bookId = "b1";
        v.title = id;
        v.sort = sort;
        runSync(TBVolume().createVolume(v));
    }
    // An empty volumeId leaves the chapter outside any volume.
    void addChapter(const QString& id, const QString& content, const QString& volumeId = {}, qint64 sort = 0) {
        ChapterEntity c;
        c.id = id;
        c.bookId = "b1";
        c.title = "章节" + id;
        c.content = content;
        c.volumeId = volumeId;
        c.sort = sort;
        runSync(TBChapter().createChapter(c));
    }
    void addMentions(const std::string& chapter, qint64 count, const std::string& positions, qint64 generation = 1) {
        // The row bypasses the scanner, so count and positions need not agree with the chapter's
        // text. The statement names no columns, so the values must keep the order of the table's
        // columns. Generation 1 is the default because that is the one read when there is no scan
        // metadata.
        exec("INSERT INTO book_character_mention VALUES('b1',?,'c1',?,?,'h',?,0)",
             sqlArgs(chapter, count, positions, generation));
    }
    QPointer<BookCharacterAppearanceContent> openDialog() {
        // A QPointer turns null when the content is deleted, so the wait below and the callers can
        // test it instead of touching a dead widget.
        QPointer<BookCharacterAppearanceContent> content =
            BookCharacterAppearanceDialog::open("b1", record, {}, [this] { ++changed; });
        EXPECT_TRUE(waitUntil([&] { return content && !content->isLoading(); }));
        settle();
        return content;
    }
    QStringList rowChapters(const BookCharacterAppearanceContent* content) {
        QStringList out;
        for (const AppearanceRow& r : content->rows()) {
            out.append(r.chapter.id.value());
        }
        return out;
    }
};

TEST_F(AppearanceDialogTest, ListsLiveChaptersInCatalogueOrderWithTheirCounts) {
    addVolume("v2", 2);
    addVolume("v1", 1);
    const std::string five = R"([{"offset":0,"length":2,"text":"张三"},{"offset":3,"length":2},{"offset":6,"length":2},)"
                             R"({"offset":9,"length":2},{"offset":12,"length":2}])";
    // The sort values are set against the expected order: loose has sort 0 yet comes last for want
    // of a volume, and v2a has a lower sort than both v1 chapters yet follows them because v2
    // comes after v1. Within v1, sort 2 puts v1b before v1a with 5.
    addChapter("loose", "张三", {}, 0);
    addChapter("v2a", "张三", "v2", 1);
    addChapter("v1b", "张三 张三 张三 张三 张三", "v1", 2);
    addChapter("v1a", "张三", "v1", 5);
    addChapter("trashed", "张三", "v1", 0);
    // The chapter's row stays but is marked deleted, so its 4 mentions must not reach the totals.
    exec("UPDATE book_chapter SET deletedAt=1 WHERE id='trashed'");
    addMentions("loose", 1, "[{\"offset\":0,\"length\":2}]");
    // The positions cannot be decoded, but the count of 2 still goes into the total.
    addMentions("v2a", 2, "不是JSON");
    addMentions("v1b", 5, five);
    addMentions("v1a", 1, "[{\"offset\":0,\"length\":2}]");
    addMentions("trashed", 4, "[]");
    // No chapter with this id was added, so the row has nothing to be listed under.
    addMentions("gone", 4, "[]");
    addMentions("v1a", 7, "[]", 2); // another generation
    addMentions("zero", 0, "[]");

    QPointer<BookCharacterAppearanceContent> content = openDialog();
    ASSERT_TRUE(content);
    // Without scan metadata generation 1 is read; the volumes' order comes before sort.
    EXPECT_EQ(rowChapters(content), (QStringList{"v1b", "v1a", "v2a", "loose"}));
    // The sum is 5 + 1 + 2 + 1 over the four listed chapters; the 4 of trashed, the 4 of gone and
    // the 7 of generation 2 are left out.
    EXPECT_EQ(summaryValue(content, "出场次数"), "9");
    EXPECT_EQ(summaryValue(content, "涉及章节"), "4");
    EXPECT_EQ(summaryValue(content, "扫描进度"), "已完成");
    // Loading also writes the totals into the caller's record and then calls the callback once.
    EXPECT_EQ(record->mentionCount, 9);
    EXPECT_EQ(record->chapterCount, 4);
    EXPECT_EQ(changed, 1);

    // Five positions show three excerpts; undecodable positions none.
    const QList<QWidget*> blocks = content->findChildren<QWidget*>(QStringLiteral("appearanceRow"));
    ASSERT_EQ(blocks.size(), 4);
    // Blocks follow the row order checked above, so index 0 is v1b with its five positions and
    // index 2 is v2a with the undecodable ones.
    EXPECT_EQ(blocks[0]->findChildren<QWidget*>(QStringLiteral("appearanceExcerptRow")).size(), 3);
    EXPECT_EQ(blocks[2]->findChildren<QWidget*>(QStringLiteral("appearanceExcerptRow")).size(), 0);
    EXPECT_EQ(content->frame()->geometry().width, 620);
    EXPECT_EQ(content->findChild<QLabel*>(QStringLiteral("dialogTitle"))->text(), "张三的出场记录");
    tvlo::test::capturePng(window.get(), "appearance_dialog");
}

TEST_F(AppearanceDialogTest, WithoutRowsShowsTheEmptyState) {
    QPointer<BookCharacterAppearanceContent> content = openDialog();
    ASSERT_TRUE(content);
    EXPECT_NE(content->findChild<QWidget*>(QStringLiteral("appearanceEmpty")), nullptr);
    QStringList texts;
    for (QLabel* l : content->findChildren<QLabel*>()) {
        texts.append(l->text());
    }
    // The texts are joined into the failure message, so a changed wording shows up at once.
    EXPECT_TRUE(texts.contains("暂无出场记录，请先扫描出场统计")) << texts.join('|').toStdString();
    // The progress reads as finished whenever no scan is running, even if none has ever filled the
    // table.
    EXPECT_EQ(summaryValue(content, "扫描进度"), "已完成");
}

TEST_F(AppearanceDialogTest, ARescanShowsProgressThenReportsAndReloads) {
    addChapter("ch1", "张三来了");
    addChapter("ch2", "不见人");
    QPointer<BookCharacterAppearanceContent> content = openDialog();
    ASSERT_TRUE(content->rows().isEmpty());

    // Hold the book's queue so that the running state can be seen.
    QTimer release;
    release.setSingleShot(true);
    // The coroutine stays suspended until the timer fires. It refers to the local timer, so it has
    // to finish inside this test, which the runSync on its task below ensures.
    std::function<QCoro::Task<bool>()> held = [&]() -> QCoro::Task<bool> {
        co_await qCoro(&release, &QTimer::timeout);
        co_return true;
    };
    // This must be queued before the click: scans of one book wait their turn, so the dialog's own
    // scan stays behind this task and its running state holds still for the checks.
    QCoro::Task<bool> holding = CharacterMentionService::instance()._enqueueBookScan("b1", held);
    click(named(content, "重新扫描"));
    settle();
    EXPECT_TRUE(content->isScanning());
    EXPECT_NE(named(content, "扫描中"), nullptr);
    EXPECT_EQ(summaryValue(content, "扫描进度"), "0/0");
    auto* bar = content->findChild<QProgressBar*>(QStringLiteral("appearanceScanProgress"));
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(bar->maximum(), 0); // indeterminate until the total is known
    // A zero timeout fires from the event loop and not inside start(), so the held task goes on
    // once runSync turns the loop.
    release.start(0);
    runSync(std::move(holding));
    // The end of the scan and the reloaded rows are separate events, so both are waited for.
    ASSERT_TRUE(waitUntil([&] { return !content->isScanning() && !content->rows().isEmpty(); }));
    EXPECT_EQ(takeToasts(), QStringList{"出场统计已更新"});
    // Both chapters count as scanned, though only ch1 contains the name and gets a row.
    EXPECT_EQ(content->scanDone(), 2);
    EXPECT_EQ(content->scanTotal(), 2);
    EXPECT_EQ(rowChapters(content), QStringList{"ch1"});
    EXPECT_EQ(summaryValue(content, "扫描进度"), "已完成");
    // The rescan wrote its rows under a new generation and made it the active one; before it, the
    // default of 1 applied.
    EXPECT_EQ(row("SELECT activeGeneration FROM character_scan_meta")["activeGeneration"], 2);

    // A failed rebuild reports so and shows what the active generation holds.
    exec("CREATE TRIGGER failing BEFORE INSERT ON book_character_mention BEGIN SELECT RAISE(ABORT,'满'); END");
    click(named(content, "重新扫描"));
    ASSERT_TRUE(waitUntil([&] { return !content->isScanning(); }));
    EXPECT_EQ(takeToasts(), QStringList{"出场统计更新失败"});
    // The three calls are the first load, the reload after the good scan and the reload after the
    // failed one. That last reload may still be running when isScanning() turns false, hence the
    // wait.
    ASSERT_TRUE(waitUntil([&] { return changed == 3; }));
    EXPECT_EQ(rowChapters(content), QStringList{"ch1"});
}

TEST_F(AppearanceDialogTest, IdentityRepairsReloadOnlyWhenTheyConcernTheDialog) {
    addChapter("ch1", "张三");
    addMentions("ch1", 1, "[]");
    QPointer<BookCharacterAppearanceContent> content = openDialog();
    ASSERT_EQ(changed, 1);

    // Neither id belongs to a listed chapter, to the character or to the book, so there is no
    // reload and the counter stays at 1.
    runSync(content->_handleIdentityRepair(repairOf({{"chapter", "other", "other2"}})));
    EXPECT_EQ(changed, 1);

    // The database gets the new ids first, because the handler reloads from it; the repair result
    // itself just tells which ids were replaced.
    exec("UPDATE book_chapter SET id='ch1n' WHERE id='ch1'");
    exec("UPDATE book_character_mention SET chapterId='ch1n'");
    runSync(content->_handleIdentityRepair(repairOf({{"chapter", "ch1", "ch1n"}})));
    EXPECT_EQ(changed, 2);
    EXPECT_EQ(rowChapters(content), QStringList{"ch1n"});

    // The caller's record follows a renamed character and book.
    exec("UPDATE book_character SET id='c1n', bookId='b1n'");
    exec("UPDATE book_character_mention SET characterId='c1n', bookId='b1n'");
    // One repair carries both changes. The record must take the two new ids before the reload,
    // since the mention row is now stored under c1n and b1n.
    runSync(content->_handleIdentityRepair(repairOf({{"character", "c1", "c1n"}, {"book", "b1", "b1n"}})));
    EXPECT_EQ(record->id.value(), "c1n");
    EXPECT_EQ(record->bookId, "b1n");
    EXPECT_EQ(content->bookId(), "b1n");
    EXPECT_EQ(record->mentionCount, 1);

    // Once closed, the dialog is no longer told.
    OverlayManager::instance().close(BookCharacterAppearanceDialog::tagFor("c1"));
    // The dialog was closed by the tag of the id it was opened with, c1, although its character is
    // now c1n. Its closing runs on the fixture's clock, so each poll advances that by 50 and
    // delivers the deferred deletions by hand, until the content is gone.
    ASSERT_TRUE(waitUntil([&] {
        clock.advance(50);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return content.isNull();
    }));
    // This goes through the listener registry, not through the handler directly, so an unchanged
    // id and counter show that the closed dialog is no longer registered.
    runSync(SyncUtil::_notifyIdentityRepairListeners(repairOf({{"character", "c1n", "c1x"}})));
    EXPECT_EQ(record->id.value(), "c1n");
    EXPECT_EQ(changed, 3);
}

// ---- jumps into the editor ------------------------------------------------------------------

class AppearanceJumpTest : public EditorPageTest {};

// Walks the whole path: edit dialog, appearance dialog, excerpt, editor. Here c1 is both a
// character id and the id of the chapter open at the start; the two are unrelated.
TEST_F(AppearanceJumpTest, AJumpFromTheEditDialogClosesBothAndSelectsTheName) {
    BookCharacterEntity c;
    c.id = "c1";
    c.bookId = "b1";
    c.name = "张三";
    runSync(TBBookCharacter().createCharacter(c));
    // Two ideographic spaces and four characters come before the name, so it takes units 6 and 7,
    // which matches the offset 6 in the mention row.
    runSync(base.rawUpdate("UPDATE book_chapter SET content='　　正文二里张三来了' WHERE id='c2'"));
    runSync(base.rawUpdate("INSERT INTO book_character_mention VALUES('b1','c2','c1',1,"
                           "'[{\"offset\":6}]','h',1,0)"));
    // The editor starts on another chapter than the one with the mention, so the jump has to
    // switch chapters as well as select.
    setRecentChapter("c1");
    openEditor();
    ASSERT_TRUE(waitForChapter("c1"));

    BookCharacterEditDialog edit;
    edit.bookId = "b1";
    edit.character = c;
    edit.show();
    pump();
    const QString editTag = QStringLiteral("book-character-edit-c1");
    QWidget* editContent = nullptr;
    // The edit dialog's content is reached through the overlay manager, by a tag that ends in the
    // character's id.
    for (OverlayEntry* e : OverlayManager::instance().dialogs()) {
        if (e->tag() == editTag) {
            editContent = e->content();
        }
    }
    ASSERT_NE(editContent, nullptr);
    MouseHover* link = nullptr;
    for (MouseHover* h : editContent->findChildren<MouseHover*>()) {
        if (h->accessibleName() == "出场记录") {
            link = h;
        }
    }
    ASSERT_NE(link, nullptr);
    QTest::mouseClick(link, Qt::LeftButton, {}, link->rect().center());
    BookCharacterAppearanceContent* content = nullptr;
    // The second dialog opens and loads asynchronously, so each poll looks its entry up again and
    // the null check comes before isLoading().
    ASSERT_TRUE(waitUntil([&] {
        for (OverlayEntry* e : OverlayManager::instance().dialogs()) {
            if (e->tag() == "book-character-appearances-c1") {
                content = dynamic_cast<BookCharacterAppearanceContent*>(e->content());
            }
        }
        return content && !content->isLoading();
    }));
    pump();
    ASSERT_EQ(content->rows().size(), 1);
    auto* excerpt = content->findChild<MouseHover*>(QStringLiteral("appearanceExcerptRow"));
    ASSERT_NE(excerpt, nullptr);
    QTest::mouseClick(excerpt, Qt::LeftButton, {}, excerpt->rect().center());

    ASSERT_TRUE(waitUntil([&] { return pane()->currentChapterId() == "c2"; }));
    // Entries that are closing may still be in the list, so only those open or opening count as a
    // dialog left standing.
    ASSERT_TRUE(waitUntil([&] {
        for (OverlayEntry* e : OverlayManager::instance().dialogs()) {
            if (e->state() == OverlayEntry::State::open || e->state() == OverlayEntry::State::opening) {
                return false;
            }
        }
        return true;
    }));
    // The name's length is selected (the position has none) and the body has the focus.
    EXPECT_EQ(pane()->contentController().value().selection.start(), 6);
    // The selection's end is 6 plus the name's two units.
    EXPECT_EQ(pane()->contentController().value().selection.end(), 8);
    EXPECT_TRUE(waitUntil([&] { return pane()->contentHasFocus(); }));
    EXPECT_EQ(menu()->activeChapterId(), std::optional<QString>("c2"));
    // The jump also makes c2 the book's recent chapter, which may happen after the pane has
    // switched, so it is waited for.
    EXPECT_TRUE(waitUntil([&] { return editor()->book().recentChapterId == "c2"; }));
}
