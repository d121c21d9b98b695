// Keys typed into the open note while another one loads: each wait of the switch types into the
// leaving note's editor, which stays live until the new note replaces it.
#include "memo_page_fixture.h"
#include "pages/memo/utils/memo_delta_codec.h"

using tvlo::test::runSync;

namespace {

class MemoNoteSwitchTest : public MemoPageTest {
protected:
    QMap<QString, QString> typed;
    int serial = 0;

    // One key at the end of the open note's body, remembered for the note it went to.
    void typeKey(const QString& text = {}) {
        const QString key = text.isEmpty() ? QString(QChar(char16_t(0x4E00 + 100 + serial++ % 5000))) : text;
        body()->setFocus();
        body()->setSelection(page->documentController()->length() - 1, 0);
        type(body(), key);
        typed[currentId()] += key;
    }
};

TEST_F(MemoNoteSwitchTest, AHundredSwitchesWhileTypingKeepEveryKey) {
    addNote("a", "甲", "一", {}, 2000);
    addNote("b", "乙", "二", {}, 1000);
    open();
    openNote("a");
    typed = {{"a", "一"}, {"b", "二"}};
    // At every wait: one key that starts a pass, and one that waits behind it.
    page->openNote().transitionStepForTesting = [this] {
        typeKey();
        typeKey();
    };
    for (int i = 0; i < 100; ++i) {
        SCOPED_TRACE(i);
        const QString next = currentId() == "a" ? "b" : "a";
        typeKey();
        runSync(page->_selectNote(listed(next)));
        ASSERT_EQ(currentId(), next);
        ASSERT_EQ(MemoDeltaCodec::plainText(*page->documentController()), typed[next]);
    }
    page->openNote().transitionStepForTesting = {};
    waitSaved();
    EXPECT_EQ(note("a")["plainText"], typed["a"].toStdString());
    EXPECT_EQ(note("b")["plainText"], typed["b"].toStdString());
}

TEST_F(MemoNoteSwitchTest, AKeyTypedDuringTheSwitchThatCannotBeStoredKeepsTheNoteOpen) {
    addNote("a", "甲", "一", {}, 2000);
    addNote("b", "乙", "二", {}, 1000);
    open();
    openNote("a");
    takeToasts();
    exec("CREATE TRIGGER test_fail BEFORE UPDATE ON memo_note WHEN NEW.plainText LIKE '%X%' "
         "BEGIN SELECT RAISE(ABORT, 'disk full'); END");
    typeKey("k");
    page->openNote().transitionStepForTesting = [this] { typeKey("X"); };
    runSync(page->_selectNote(listed("b")));
    page->openNote().transitionStepForTesting = {};
    EXPECT_EQ(currentId(), "a");
    EXPECT_EQ(nextToast(), "备忘录保存失败，请重试");
    EXPECT_EQ(note("a")["plainText"], "一k");
    EXPECT_EQ(MemoDeltaCodec::plainText(*page->documentController()), "一" + typed["a"]);

    exec("DROP TRIGGER test_fail");
    runSync(page->_selectNote(listed("b")));
    EXPECT_EQ(currentId(), "b");
    EXPECT_EQ(note("a")["plainText"], ("一" + typed["a"]).toStdString());
}

} // namespace
