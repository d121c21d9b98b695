/*
 * Checks the editor's shortcut keys by sending them to the top bar and reading the outcome from
 * the pane's text, the toast or the immersive flag. Because the keys don't go to the text field,
 * what decides their effect is whether the body has the focus: Tab, undo, redo and the phrase keys
 * need it, while formatting works without it. The phrase keys are also counted in the global hot
 * key registry, which has to follow the book's phrase list. Each test opens the editor itself,
 * after storing whatever chapter or phrases it needs at opening.
 */
#include "editor_page_fixture.h"

#include <QTest>

namespace {
// The registered quick-input keys: the digit keys with the quick-input modifier.
int quickKeyCount() {
    int n = 0;
    for (const HotKey& k : GlobalHotKey::instance().registeredHotKeys()) {
        for (int i = 0; i < 10; ++i) {
            // The comparison adds 0 or 1. Requiring a single modifier leaves out a digit key
            // registered with a second one.
            n += k.key.usageCode == HotKeyUtil::quickKeyUsage(i) && k.modifiers.size() == 1;
        }
    }
    return n;
}
} // namespace

TEST_F(EditorPageTest, TabIndentsOnlyWhileTheBodyHasFocus) {
    setRecentChapter("c1");
    openEditor();
    ASSERT_TRUE(waitForChapter("c1"));
    struct Row {
        const char* name;
        bool body;
        // The order of the rows matters, as both work on the same open chapter: the first must
        // leave the text alone, and the second adds two full-width spaces at its end.
        QString text;
    } rows[] = {{"title focused", false, "　　正文一"}, {"body focused", true, "　　正文一　　"}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        focusBody(r.body);
        QTest::keyClick(page->topBar(), Qt::Key_Tab);
        pump();
        EXPECT_EQ(pane()->contentController().text(), r.text);
        EXPECT_FALSE(pane()->contentController().text().contains('\t'));
    }
}

TEST_F(EditorPageTest, TheFormatKeyFormatsTheOpenChapterAndSaysNothingWithoutOne) {
    openEditor(); // no chapter yet
    QTest::keyClick(page->topBar(), Qt::Key_L, Qt::ControlModifier);
    pump();
    advance(300);
    EXPECT_EQ(toastText(), "");

    // Added after the editor has opened without a chapter, so it is put into the pane by hand on
    // the next line.
    addChapter("c3", "第三章", "第一段\n第二段");
    tvlo::test::runSync(pane()->updateEditChapterInfo(QStringLiteral("c3")));
    ASSERT_TRUE(waitForChapter("c3"));
    focusBody(false); // formatting does not need the body's focus
    QTest::keyClick(page->topBar(), Qt::Key_L, Qt::ControlModifier);
    pump();
    advance(300);
    EXPECT_EQ(toastText(), "排版完成");
    EXPECT_TRUE(pane()->contentController().text().startsWith("　　第一段"));
}

TEST_F(EditorPageTest, UndoRedoAndQuickInputActOnlyWithBodyFocus) {
    QStringList phrases;
    // Twelve phrases are more than the ten digit keys, so the count below must stop at 10.
    for (int i = 1; i <= 12; ++i) {
        phrases << QStringLiteral("短语%1").arg(i);
    }
    tvlo::test::runSync(TBBook().updateBookQuickInputList("b1", phrases));
    setRecentChapter("c1");
    openEditor();
    ASSERT_TRUE(waitForChapter("c1"));
    // The phrases may arrive after the chapter does, and a digit pressed before then would have
    // nothing to insert.
    ASSERT_TRUE(tvlo::test::waitUntil([this] { return editor()->quickInputs().size() == 12; }));
    EXPECT_EQ(quickKeyCount(), 10);

    focusBody(false);
    QTest::keyClick(page->topBar(), Qt::Key_0, Qt::ControlModifier);
    EXPECT_EQ(pane()->contentController().text(), "　　正文一");
    focusBody(true);
    QTest::keyClick(page->topBar(), Qt::Key_0, Qt::ControlModifier); // digit 0: the tenth phrase
    EXPECT_EQ(pane()->contentController().text(), "　　正文一短语10");
    QTest::keyClick(page->topBar(), Qt::Key_1, Qt::ControlModifier);
    EXPECT_EQ(pane()->contentController().text(), "　　正文一短语10短语1");

    focusBody(false);
    QTest::keyClick(page->topBar(), Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(pane()->contentController().text(), "　　正文一短语10短语1");
    focusBody(true);
    // Each phrase is an undo step of its own: one undo takes off "短语1" and leaves "短语10", and the
    // redo puts it back.
    QTest::keyClick(page->topBar(), Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(pane()->contentController().text(), "　　正文一短语10");
    QTest::keyClick(page->topBar(), Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(pane()->contentController().text(), "　　正文一短语10短语1");
}

TEST_F(EditorPageTest, AddingAPhraseRegistersTheKeysAgainWithTheNewCount) {
    openEditor();
    EXPECT_EQ(quickKeyCount(), 0);
    tvlo::test::runSync(editor()->addQuickInputText(QStringLiteral("他说")));
    // Polled, because the keys may be registered again after the add itself has finished.
    ASSERT_TRUE(tvlo::test::waitUntil([] { return quickKeyCount() == 1; }));
    EXPECT_EQ(tvlo::test::runSync(TBBook().findBookQuickInputList("b1")), QStringList{"他说"});
    EXPECT_EQ(editor()->book().quickInput, "他说");
}

TEST_F(EditorPageTest, TheImmersiveKeyFlipsTheModeAndKeysStopWhenTheWindowLosesFocus) {
    openEditor();
    QTest::keyClick(page->topBar(), Qt::Key_K, Qt::ControlModifier);
    EXPECT_TRUE(editor()->isImmersive());
    QTest::keyClick(page->topBar(), Qt::Key_K, Qt::ControlModifier);
    EXPECT_FALSE(editor()->isImmersive());

    // The mode is off at this point, so a key that still worked would turn it on and fail the next
    // check.
    editor()->onWindowBlur();
    QTest::keyClick(page->topBar(), Qt::Key_K, Qt::ControlModifier);
    EXPECT_FALSE(editor()->isImmersive());
    editor()->onWindowFocus();
    QTest::keyClick(page->topBar(), Qt::Key_K, Qt::ControlModifier);
    EXPECT_TRUE(editor()->isImmersive());
}
