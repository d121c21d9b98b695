/*
 * Exercises the editing side of a pane: undo and redo, composed input, chapter formatting,
 * insertion at the caret and character highlights. The tests change the content controller's value
 * or call the pane's own commands, then compare text, selection, undo count and annotation ranges.
 * Offsets are UTF-16 positions in the text, with the end of a range exclusive.
 */
#include "editor_logic_fixture.h"
#include "pages/book/logics/editor_config_logic.h"
#include "services/book_io/chapter_content_formatter.h"

using tvlo::test::runSync;

namespace {
// Builds a character of book b1. aliases is a JSON array whose entries carry id, name and
// enableMatch; the default has none.
BookCharacterEntity character(const char* id, const char* name, const char* aliases = "[]") {
    BookCharacterEntity c;
    c.id = QString::fromUtf8(id);
    c.bookId = QStringLiteral("b1");
    c.name = QString::fromUtf8(name);
    c.aliasesJson = QString::fromUtf8(aliases);
    c.highlightColor = QStringLiteral("#1A2B3C");
    return c;
}
// Reduces annotations to start and end pairs so that a whole list can be compared at once, as {0,
// 2} for 李白 at the start.
QList<std::pair<int, int>> ranges(const QList<RichTextAnnotation>& list) {
    QList<std::pair<int, int>> out;
    for (const auto& a : list) {
        out << std::pair{a.range.start, a.range.end};
    }
    return out;
}
}  // namespace

TEST_F(EditorLogicTest, UndoRestoresKeysAndRedoReplays) {
    start();
    open("c1");
    auto& tab = pane();
    const QString original = tab.contentController().text();
    type(tab, "a");
    type(tab, "b");
    type(tab, "c");
    tab.undo();
    tab.undo();
    tab.undo();
    EXPECT_EQ(tab.contentController().text(), original);
    EXPECT_FALSE(tab.isCanUndo());
    tab.redo();
    EXPECT_EQ(tab.contentController().text(), original + "a");
    type(tab, "x");
    // Typing x after one redo drops the remaining steps b and c, so nothing is left to replay.
    EXPECT_FALSE(tab.isCanCancelUndo());
    // The restored text is saved like any change.
    runSync(tab.flushPendingSave());
    EXPECT_EQ(chapterRow("c1")["content"], (original + "ax").toStdString());
}

TEST_F(EditorLogicTest, ACompositionIsOneUndoStep) {
    start();
    open("c1");
    auto& tab = pane();
    const TextEditingValue start = tab.contentController().value();
    const int end = int(start.text.size());
    // Plays one input method update: the full new text, the caret at its end and the composing
    // range, passed through formatContentInput against the current value before it is set.
    auto feed = [&](const QString& text, TextRange composing) {
        TextEditingValue v{start.text + text, TextSelection::collapsed(end + int(text.size())), composing};
        tab.contentController().setValue(tab.formatContentInput(tab.contentController().value(), v));
    };
    feed("n", {end, end + 1});
    feed("ni", {end, end + 2});
    // The empty composing range ends the composition, and 你 replaces the interim letters. One undo
    // must therefore go back to the text before n.
    feed("你", {});
    EXPECT_EQ(tab.undoCount(), 1);
    tab.undo();
    EXPECT_EQ(tab.contentController().text(), start.text);
}

TEST_F(EditorLogicTest, FormattingAFormattedChapterAddsNoStep) {
    EditorConfigLogic config;
    config.setIsFormatIntent(true);
    config.setEmptyRowCountIndex(1);
    manager = std::make_unique<EditorBodyTabManagerLogic>(&config);
    manager->initialize();
    open("c1");
    auto& tab = pane();
    tab.contentController().setValue({QStringLiteral("甲\n\n  乙"), TextSelection::collapsed(0), {}});
    tab.formatChapter();
    // The blank line goes, and the two plain spaces before 乙 give way to the two U+3000 of the
    // indent.
    EXPECT_EQ(tab.contentController().text(), "　　甲\n　　乙");
    EXPECT_EQ(tab.undoCount(), 1);
    tab.formatChapter();
    EXPECT_EQ(tab.undoCount(), 1);
    manager->onClose();
    manager.reset();
}

TEST_F(EditorLogicTest, InsertingAtTheCaretKeepsTheSelectionAfterIt) {
    start();
    open("c1");
    auto& tab = pane();
    tab.contentController().setValue({QStringLiteral("0123456"), TextSelection{2, 5}, {}});
    // The text goes in at 2, the start of the selection, and replaces nothing: 234 stays, and the
    // extent ends at 2 + 2 = 4.
    tab.insertTextAtCurrentCursor("ab");
    EXPECT_EQ(tab.contentController().text(), "01ab23456");
    EXPECT_EQ(tab.contentController().selection().extentOffset, 4);
    // Without a valid caret there is no place to insert, so the user gets an alert.
    tab.contentController().setSelection(TextSelection::invalid());
    tab.insertTextAtCurrentCursor("z");
    EXPECT_EQ(alerts, QStringList{"请先激活光标再操作"});
}

TEST_F(EditorLogicTest, CharacterHighlightsPreferTheLongestUnambiguousName) {
    start();
    open("c1");
    auto& tab = pane();
    tab.contentController().setValue({QStringLiteral("李白来了"), TextSelection::collapsed(0), {}});
    // Both names match at offset 0; the longer one wins, and no second range {0, 1} remains for 李.
    tab.setLoadedCharacters({character("1", "李"), character("2", "李白")});
    EXPECT_EQ(ranges(tab.contentController().characterAnnotations()), (QList<std::pair<int, int>>{{0, 2}}));
    EXPECT_EQ(tab.contentController().characterAnnotations()[0].dataId, "2");

    // A name that is another character's enabled alias is not highlighted at all.
    tab.setLoadedCharacters(
        {character("1", "李白"), character("2", "太白", R"([{"id":"a","name":"李白","enableMatch":true}])")});
    EXPECT_TRUE(tab.contentController().characterAnnotations().isEmpty());

    // Latin names match regardless of case; edits move the highlights at once.
    tab.setLoadedCharacters({character("1", "Tom")});
    type(tab, QStringLiteral(" tOM"));
    // The caret was at 0, so the typed space takes offset 0 and tOM covers 1 to 4.
    EXPECT_EQ(ranges(tab.contentController().characterAnnotations()), (QList<std::pair<int, int>>{{1, 4}}));

    // The characters come through the pane's source on a load.
    EditorChapterServices::instance().loadCharacters = [](QString) -> QCoro::Task<QList<BookCharacterEntity>> {
        co_return QList<BookCharacterEntity>{character("9", "正文")};
    };
    open("c2");
    // Opening c2 replaces the list set by hand with the source's; 正文 follows the two-character
    // indent.
    EXPECT_EQ(ranges(tab.contentController().characterAnnotations()), (QList<std::pair<int, int>>{{2, 4}}));
}

TEST_F(EditorLogicTest, CharacterColoursParseOrFallBack) {
    // Six hex digits give an opaque colour, alpha FF. A colour name such as red is not accepted
    // and yields the default.
    EXPECT_EQ(EditorBodyTabLogic::parseCharacterColor("#1A2B3C").rgba(), 0xFF1A2B3Cu);
    EXPECT_EQ(EditorBodyTabLogic::parseCharacterColor("red").rgba(), 0xFFE85D75u);
}
