// The jump from a foreshadow to its anchor: every way it cannot complete, and a pane whose
// chapter holds edits not yet saved.
#include "foreshadow_fixture.h"
#include "pages/book/foreshadows/utils/foreshadow_chapter_navigation.h"
#include "pages/book/logics/editor_body_tab_logic.h"

using tvlo::test::runSync;

namespace {

// Offsets:                 0 1 2 3 4 5 6 7 8 9 10 11 12
const QString kNavigationChapter = QStringLiteral("　　他摸出旧怀表。表停了。");

// Jumps to anchors in chapters stored in a real database and checks what the editor pane ends up
// showing. Each test stores its chapters, starts the editor, then hands
// ForeshadowChapterNavigation a foreshadow built in memory, so the anchor fields come from that
// object and need no stored row. The answer is a bool; the tests compare it with the active tab's
// chapter and selection, and on success also with the catalog and the book row.
class ForeshadowNavigationTest : public ForeshadowTest {
protected:
    BookForeshadowEntity anchored(const QString& chapterId, const QString& text, qint64 hint, const QString& prefix = {},
                                  const QString& suffix = {}) {
        BookForeshadowEntity f;
        f.id = QStringLiteral("f1");
        f.bookId = QStringLiteral("b1");
        f.status = 1;
        f.plantChapterId = chapterId;
        f.plantText = text;
        f.plantOffsetHint = hint;
        f.plantPrefix = prefix;
        f.plantSuffix = suffix;
        return f;
    }
    // Cuts the selection out of the pane's current text, so it also holds when that text differs
    // from the stored chapter.
    QString selected() {
        EditorBodyTabLogic* tab = manager->getActiveTabLogic();
        const TextSelection s = tab->contentController().selection();
        return tab->contentController().text().mid(s.start(), s.end() - s.start());
    }
};

TEST_F(ForeshadowNavigationTest, EveryFailureAnswersFalseAndOpensNothing) {
    addChapter("c1", kNavigationChapter);
    addChapter("trashed", kNavigationChapter, 99);
    // The text 表 stands at offsets 0 and 2. With a hint of -1 and no prefix or suffix nothing
    // tells them apart, so the jump has to give up rather than pick one.
    addChapter("twice", QStringLiteral("表，表"));
    addChapter("gone-expunged", kNavigationChapter);
    exec("UPDATE book_chapter SET expunged=1 WHERE id='gone-expunged'");
    start();
    struct Case {
        const char* name;
        BookForeshadowEntity f;
    };
    const QList<Case> cases = {
        {"no chapter id", anchored({}, QStringLiteral("旧怀表"), 5)},
        {"a chapter that does not exist", anchored(QStringLiteral("nowhere"), QStringLiteral("旧怀表"), 5)},
        {"a trashed chapter", anchored(QStringLiteral("trashed"), QStringLiteral("旧怀表"), 5)},
        {"an expunged chapter", anchored(QStringLiteral("gone-expunged"), QStringLiteral("旧怀表"), 5)},
        {"the text is gone", anchored(QStringLiteral("c1"), QStringLiteral("金戒指"), 5)},
        {"two equal places", anchored(QStringLiteral("twice"), QStringLiteral("表"), -1)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(runSync(ForeshadowChapterNavigation::open(c.f, ForeshadowAnchorType::plant)));
        // The editor is not restarted between cases, so a chapter opened by one case would show up
        // here at once.
        EXPECT_FALSE(manager->getActiveTabLogic()->currentChapterId().has_value());
    }
    // The payoff set is read for the payoff kind: empty here.
    EXPECT_FALSE(runSync(ForeshadowChapterNavigation::open(anchored(QStringLiteral("c1"), QStringLiteral("旧怀表"), 5),
                                                           ForeshadowAnchorType::payoff)));
}

TEST_F(ForeshadowNavigationTest, ASuccessfulJumpSelectsMarksAndRecords) {
    addChapter("c1", kNavigationChapter);
    start();
    // The stored anchor fits exactly: 旧怀表 at 5 to 7, 摸出 just before it at 3 and 4, and 。表 just
    // after it at 8 and 9.
    ASSERT_TRUE(runSync(ForeshadowChapterNavigation::open(
        anchored(QStringLiteral("c1"), QStringLiteral("旧怀表"), 5, QStringLiteral("摸出"), QStringLiteral("。表")),
        ForeshadowAnchorType::plant)));
    EXPECT_EQ(manager->getActiveTabLogic()->currentChapterId(), "c1");
    EXPECT_EQ(selected(), "旧怀表");
    EXPECT_EQ(menu->activeChapterId(), "c1");
    EXPECT_EQ(editor->book().recentChapterId, "c1");
    const Json book = row("SELECT recentChapterId, dirty FROM book WHERE id='b1'");
    EXPECT_EQ(textOf(book, "recentChapterId"), "c1");
    // The new recent chapter is a change to the book, so its row is marked for the next sync.
    EXPECT_EQ(intOf(book, "dirty"), 1);
}

TEST_F(ForeshadowNavigationTest, APaneWithUnsavedEditsIsSearchedInItsOwnText) {
    addChapter("c1", kNavigationChapter);
    start();
    ASSERT_TRUE(runSync(manager->openChapterInActivePane(QStringLiteral("c1"))));
    // Typed at the start and not yet stored: the stored offset 5 now points at other text.
    EditorBodyTabLogic* tab = manager->getActiveTabLogic();
    TextEditingValue v = tab->contentController().value();
    // Four characters in front move 旧怀表 from offset 5 to 9; offset 5 now falls on the second wide
    // space. Only the text and its surroundings still lead to the right place.
    v.text = QStringLiteral("夜深了。") + v.text;
    v.selection = TextSelection::collapsed(4);
    tab->contentController().setValue(v);
    // Guards the test itself: had the edit been stored already, searching the stored chapter would
    // succeed too and prove nothing.
    ASSERT_NE(textOf(row("SELECT content FROM book_chapter WHERE id='c1'"), "content"), v.text);
    ASSERT_TRUE(runSync(ForeshadowChapterNavigation::open(
        anchored(QStringLiteral("c1"), QStringLiteral("旧怀表"), 5, QStringLiteral("摸出"), QStringLiteral("。表")),
        ForeshadowAnchorType::plant)));
    EXPECT_EQ(selected(), "旧怀表");
}

} // namespace
