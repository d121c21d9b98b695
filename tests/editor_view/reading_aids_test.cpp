// The pane's reading aids over a real pane: dialogue colouring that follows each key, the focus
// range with the dimmed title, the current-line band and the grid lines measured from the
// body's live layout, rendered to PNG.
#include "editor_view_fixture.h"
#include "pages/book/logics/editor_highlight_logic.h"
#include "pages/book/widgets/editor_line_highlight_surface.h"
#include "pages/book/widgets/grid_line_editor_surface.h"
#include "support/png_capture.h"
#include "pages/book/utils/sensitive_util.h"
#include "widget/text_editor_controller/dialogue_highlight_parser.h"
#include "widget/text_editor_controller/editor_focus_range_resolver.h"

#include <QPaintEvent>
#include <QPainter>
#include <QTest>
#include <QScrollArea>
#include <QScrollBar>
#include <QInputMethodEvent>
#include <QTemporaryDir>

using tvlo::test::runSync;

namespace {
// The pane pointer is null until openPane has run, and aids(), text(), caret(), key() and
// focused() work on pane_1 after that. A test that shows the window by itself has to fetch the
// body with body("pane_1") instead.
struct ReadingAidsTest : EditorViewTest {
    EditorBodyWidget* pane = nullptr;

    // The chapter row is written before the window is shown and the chapter opened, so the pane
    // loads this content rather than the fixture's own. The body widget is looked up last, once
    // the event loop has settled.
    void openPane(const char* id, const QString& content, int width = 800, int height = 600) {
        exec("UPDATE book_chapter SET content=? WHERE id=?",
             tvlo::db::sqlArgs(content.toStdString(), std::string(id)));
        show(width, height);
        open(QString::fromUtf8(id));
        settleUi();
        pane = body("pane_1");
    }
    EditorHighlightLogic& aids() { return *manager->getHighlightLogic(QStringLiteral("pane_1")); }
    RichTextEditingController& text() { return pane->tabLogic()->contentController(); }
    // Sets the selection on the controller directly, without a mouse or key event. Offsets count
    // UTF-16 units, so one Chinese character or quotation mark in these texts is one step.
    void caret(int offset) { text().setSelection(TextSelection::collapsed(offset)); }
    // Types one character at the caret as the writer would (through the pane's formatter).
    void key(const QString& c) {
        // Builds the value as it would stand after the key, then gives the old and the new value
        // to formatContentInput and stores what it returns. The text is inserted at the extent and
        // no selected text is removed, so callers put a collapsed caret first.
        EditorBodyTabLogic* tab = pane->tabLogic();
        TextEditingValue v = text().value();
        const int at = v.selection.extentOffset;
        v.text.insert(at, c);
        v.selection = TextSelection::collapsed(at + int(c.size()));
        text().setValue(tab->formatContentInput(text().value(), v));
    }
    // Turns the focus range into the text it covers, so that expectations can be written as
    // sentences. An empty range gives an empty string, which is why the empty-paragraph case
    // compares the range itself.
    QString focused() {
        const TextRange r = text().focusRange();
        return text().text().mid(r.start, r.end - r.start);
    }
};
} // namespace

// The opening mark sits at offset 3 and the closing one at 6, so the content between them is the
// range 4 to 6, with an exclusive end. The test then compares the parse count before and after
// typing to show that the layer was kept up by adjusting it, not by parsing the chapter again.
TEST_F(ReadingAidsTest, DialogueFollowsEachKeyWithoutParsingTheWholeText) {
    config->setEditorDialogueHighlightMode(EditorDialogueHighlightMode::content);
    openPane("c1", QStringLiteral("他说：“你好”。"));
    clock.advance(200);
    ASSERT_TRUE(text().isEnableDialogue());
    ASSERT_EQ(text().dialogueAnnotations().size(), 1);
    EXPECT_EQ(text().dialogueAnnotations()[0].range, (TextRange{4, 6}));
    EXPECT_EQ(text().dialogueAnnotations()[0].style.color, config->currentEditorDialogueHighlightColor());

    // The layer is right as soon as a key changed the text, before any pause: a letter typed
    // before the quotation moves its colour along, a new quotation is coloured once closed.
    const int before = aids().dialogueParseCount();
    caret(0);
    key(QStringLiteral("甲"));
    ASSERT_EQ(text().dialogueAnnotations().size(), 1);
    EXPECT_EQ(text().dialogueAnnotations()[0].range, (TextRange{5, 7}));
    // The caret moves to the end, behind the first quotation, so the keys that follow must leave
    // its range alone while they build a second one.
    caret(int(text().text().size()));
    // Five keys give an opening mark and four characters. The quotation is still open all that
    // time, so the count must stay at one, even with 50 ms passing after each key.
    for (int i = 0; i < 5; ++i) {
        key(i == 0 ? QStringLiteral("“") : QStringLiteral("啊"));
        EXPECT_EQ(text().dialogueAnnotations().size(), 1);
        clock.advance(50);
    }
    key(QStringLiteral("”"));
    EXPECT_EQ(text().dialogueAnnotations().size(), 2);
    // A parse of the full text made by the test serves as the reference. The text is now 15 long
    // with the new opening mark at 9 and the closing mark at 14, so the second range should be 10
    // to 14.
    const QList<TextRange> whole = DialogueHighlightParser::parse(text().text(), false);
    ASSERT_EQ(text().dialogueAnnotations().size(), whole.size());
    for (int i = 0; i < whole.size(); ++i) EXPECT_EQ(text().dialogueAnnotations()[i].range, whole[i]);
    // The clock moves on after the last key, so a full parse that was merely put off until the
    // writer pauses would be counted as well.
    clock.advance(200);
    EXPECT_EQ(aids().dialogueParseCount(), before);

    // Caret moves never parse.
    for (int i = 0; i < 4; ++i) {
        caret(i);
        clock.advance(100);
    }
    EXPECT_EQ(aids().dialogueParseCount(), before);

    // With the marks: the quotation includes them.
    config->setEditorDialogueHighlightMode(EditorDialogueHighlightMode::contentAndSymbols);
    // The inserted first character moved the opening mark to 4 and the closing mark to 7. With the
    // marks included, the range starts on the first and ends just after the second, which gives 4
    // to 8.
    EXPECT_EQ(text().dialogueAnnotations()[0].range, (TextRange{4, 8}));

    // Mode off: the layer is emptied and hidden at once.
    config->setEditorDialogueHighlightMode(EditorDialogueHighlightMode::off);
    EXPECT_FALSE(text().isEnableDialogue());
    EXPECT_TRUE(text().dialogueAnnotations().isEmpty());
}

// Every kind of edit through the body field, with the aids on together: the layers equal what a
// whole recomputation over the new text gives, at once after the edit.
TEST_F(ReadingAidsTest, AidsAfterEachKindOfEditEqualAWholeRecomputation) {
    // The directory is new and empty, so neither asset path leads to a file. With the local list
    // switched off too, the two words set below are what the sensitive layer can match, and the
    // expected ranges can be worked out from them.
    QTemporaryDir assets;
    // SensitiveUtil is a single shared instance, so it is reset before its paths are set and again
    // at the end of the test. Otherwise words loaded by one test could show up in another.
    SensitiveUtil::instance().resetForTesting();
    SensitiveUtil::instance().setAssetPathsForTesting(assets.filePath("none"), assets.filePath("none.txt"));
    const QStringList words = {QStringLiteral("赌博"), QStringLiteral("长剑")};
    config->setIsUseLocalSensitive(false);
    config->setIsUseDiySensitive(true);
    config->setDiySensitiveList(words);
    config->setIsSensitiveHighlight(true);
    config->setEditorDialogueHighlightMode(EditorDialogueHighlightMode::content);
    config->setEditorFocusMode(EditorFocusMode::sentence);
    openPane("c1", QStringLiteral("他说：“赌博不好。”少年握紧长剑。\n\n「走吧」她说，“去城里。”"));
    ChapterBodyTextEdit* edit = pane->findChild<ChapterBodyTextEdit*>();
    ASSERT_NE(edit, nullptr);
    edit->setFocus();
    // Computes the expected ranges from the text as it is at the time of the call, so the same
    // lambda serves after every edit.
    const auto expectedSensitive = [&] {
        QList<TextRange> out;
        for (const RichTextAnnotation& a :
             RichTextAnnotation::matchWordList(text().text(), {}, AnnotationType::sensitive, words)) {
            out << a.range;
        }
        return out;
    };
    // Reduces annotations to their ranges, since the parser returns plain ranges without a style
    // and the two lists are compared directly.
    const auto shown = [](const QList<RichTextAnnotation>& list) {
        QList<TextRange> out;
        for (const RichTextAnnotation& a : list) out << a.range;
        return out;
    };
    // The first sensitive matches may arrive through the event loop, so events are processed until
    // some are there. Without this wait the first row could compare a layer that was not yet
    // filled.
    ASSERT_TRUE(tvlo::test::waitUntil([&] {
        QCoreApplication::processEvents();
        return !text().sensitiveAnnotations().isEmpty();
    }));
    // Both offsets are taken once, from the opening text: 3 for the first opening mark and 14 for
    // the second word. They do not move with the later edits, so the rows below add the shift
    // themselves.
    const int quote = int(text().text().indexOf(QChar(0x201C)));
    const int word = int(text().text().indexOf(QStringLiteral("长剑")));
    // Sends a commit without any composing text straight to the field, the way an input method
    // delivers finished characters. It is handled before sendEvent returns, so the layers can be
    // checked on the next line.
    auto commit = [&](const QString& s) {
        QInputMethodEvent e;
        e.setCommitString(s);
        QCoreApplication::sendEvent(edit, &e);
    };
    struct Row {
        const char* name;
        std::function<void()> act;
    };
    // The rows run in order on one text and each starts from what the last one left, so they
    // cannot be reordered. The letter typed before the mark moves it from 3 to 4, which is why a
    // backspace at quote + 2 removes it. Once undo has put it back, two extra letters stand before
    // the second word: it begins at 16, word + 3 is 17, between its two characters, and a
    // backspace at word + 4 removes the letter that split it.
    const Row rows[] = {
        {"key inside a quotation", [&] { caret(quote + 2); QTest::keyClick(edit, 'a'); }},
        {"key before a quotation", [&] { caret(quote); QTest::keyClick(edit, 'b'); }},
        {"backspace of an opening mark", [&] { caret(quote + 2); QTest::keyClick(edit, Qt::Key_Backspace); }},
        {"undo", [&] { pane->tabLogic()->undo(); }},
        {"a word split", [&] { caret(word + 3); QTest::keyClick(edit, 'c'); }},
        {"a word joined again", [&] { caret(word + 4); QTest::keyClick(edit, Qt::Key_Backspace); }},
        {"paste with a quotation and a word", [&] { caret(3); edit->insertTyped(QStringLiteral("“赌博”又说")); }},
        {"input-method commit opening a quotation", [&] { caret(1); commit(QStringLiteral("“好")); }},
        {"input-method commit closing it", [&] { caret(int(text().text().size())); commit(QStringLiteral("完”")); }},
        {"delete of a selection over marks", [&] { text().setSelection({quote, quote + 8}); QTest::keyClick(edit, Qt::Key_Delete); }},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        const QString before = text().text();
        r.act();
        // An edit that did nothing would leave correct layers behind and pass the checks below
        // without testing anything, so the text must have changed first.
        ASSERT_NE(text().text(), before);
        // No time passes and no events are processed between the edit and these three checks. A
        // layer that was brought up to date later, on a timer, would fail here.
        EXPECT_EQ(shown(text().dialogueAnnotations()), DialogueHighlightParser::parse(text().text(), false));
        EXPECT_EQ(shown(text().sensitiveAnnotations()), expectedSensitive());
        EXPECT_EQ(text().focusRange(), EditorFocusRangeResolver::sentence(text().text(), text().selection().extentOffset));
    }
    SensitiveUtil::instance().resetForTesting();
}

// Both aids are switched on in the settings, so what keeps them away must be the kind of item or
// the lack of one. openPane is not used because it writes a chapter and opens it at once, while
// the empty pane has to be looked at first.
TEST_F(ReadingAidsTest, OutlineItemsAndEmptyPanesGetNoAids) {
    config->setEditorDialogueHighlightMode(EditorDialogueHighlightMode::content);
    config->setEditorFocusMode(EditorFocusMode::paragraph);
    addChapter("o1", "大纲", "“对白”在大纲里", 1);
    show(800);
    // No chapter: nothing.
    EXPECT_FALSE(body("pane_1")->tabLogic()->contentController().isEnableDialogue());
    open(QStringLiteral("o1"));
    settleUi();
    clock.advance(200);
    RichTextEditingController& c = body("pane_1")->tabLogic()->contentController();
    // Offset 2 lies between the two quoted characters in a paragraph with text. An ordinary
    // chapter would have both a quotation to colour and a paragraph to focus here.
    c.setSelection(TextSelection::collapsed(2));
    EXPECT_FALSE(c.isEnableDialogue());
    EXPECT_TRUE(c.dialogueAnnotations().isEmpty());
    EXPECT_FALSE(c.isEnableFocus());
    EXPECT_FALSE(manager->getHighlightLogic(QStringLiteral("pane_1"))->isFocusVisualActive());
}

TEST_F(ReadingAidsTest, SentenceAndParagraphFocusFollowTheCaret) {
    config->setEditorFocusMode(EditorFocusMode::sentence);
    openPane("c1", QStringLiteral("他说：“走吧。”然后离开。\n\n第三段。"));
    caret(6); // after 吧
    EXPECT_TRUE(text().isEnableFocus());
    // The full stop at 6 is followed by a closing mark at 7, and the mark still belongs to the
    // sentence. The range therefore runs from 0 to 8 and the next sentence starts behind the mark.
    EXPECT_EQ(focused(), QStringLiteral("他说：“走吧。”"));
    EXPECT_TRUE(aids().isFocusVisualActive());
    // The title is dimmed by multiplying the alpha of the font colour with 0.32. The tolerance is
    // slightly more than one step of an 8-bit alpha, 1/255 or about 0.004.
    EXPECT_NEAR(pane->titleTextColor().alphaF(), config->currentFontColor().alphaF() * 0.32, 0.005);

    // An empty paragraph: an empty range, so the whole body is dimmed.
    caret(14);
    EXPECT_TRUE(text().isEnableFocus());
    // Offsets 13 and 14 hold the two line breaks, so a caret at 14 stands in the empty paragraph
    // between them. Focus stays enabled with nothing inside it, which is different from focus
    // being off.
    EXPECT_EQ(text().focusRange(), (TextRange{14, 14}));

    config->setEditorFocusMode(EditorFocusMode::paragraph);
    caret(3);
    // The paragraph runs from 0 to 13, with its last full stop but without the line break that
    // ends it.
    EXPECT_EQ(focused(), QStringLiteral("他说：“走吧。”然后离开。"));

    struct Row {
        const char* name;
        std::function<void()> on;
        std::function<void()> off;
    };
    // Each row switches on one state that suspends focus and then takes it away again, so the next
    // row starts with focus active. The search and proofreading rows pass empty lists: the flag
    // alone suspends focus, even without a match to show.
    const Row rows[] = {
        {"find box matches", [&] { text().changeSearchAnnotations(true, {}); },
         [&] { text().changeSearchAnnotations(false, {}); }},
        {"proofreading shown", [&] { text().changeCorrectionAnnotations(-1, {}, true); },
         [&] { text().changeCorrectionAnnotations(-1, {}, false); }},
        {"title focused", [&] { pane->tabLogic()->setTitleFocused(true); },
         [&] { pane->tabLogic()->setTitleFocused(false); }},
        {"a selection",
         [&] {
             text().setSelection({0, 4});
         },
         [&] { caret(3); }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        row.on();
        EXPECT_FALSE(text().isEnableFocus());
        EXPECT_FALSE(aids().isFocusVisualActive());
        // While focus is suspended the title must return to the full font colour too, or it would
        // stay dim beside an undimmed body.
        EXPECT_EQ(pane->titleTextColor(), config->currentFontColor());
        row.off();
        EXPECT_TRUE(text().isEnableFocus());
        EXPECT_TRUE(aids().isFocusVisualActive());
    }
}

TEST_F(ReadingAidsTest, VisualLineFocusKeepsTheLaidOutLineAndFollowsTheFontSize) {
    config->setEditorFocusMode(EditorFocusMode::visualLine);
    // One character repeated 300 times has no paragraph break or punctuation, so where a line ends
    // depends on the width and the font size alone.
    openPane("c1", QStringLiteral("山").repeated(300), 500);
    caret(5);
    settleUi();
    const auto line = pane->bodyField()->visualLineAt(5);
    ASSERT_TRUE(line);
    // The caret stays at 5 for the whole test. A first line of more than ten characters leaves
    // room for it to shrink with the caret still on it.
    ASSERT_GT(line->range.end, 10);
    EXPECT_EQ(text().focusRange(), line->range);
    EXPECT_EQ(text().focusRange().start, 0);

    // A larger font puts fewer characters on the line: measured again without a caret move.
    const TextRange before = text().focusRange();
    config->setFontSizeIndex(config->fontSizeIndex() + 8);
    // Settled twice, so that work queued during the first round is finished as well before the
    // range is read.
    settleUi();
    settleUi();
    EXPECT_LT(text().focusRange().end, before.end);
    EXPECT_EQ(text().focusRange(), pane->bodyField()->visualLineAt(5)->range);

    // A narrower pane breaks the line earlier: measured again, with the current-line band off.
    const TextRange wide = text().focusRange();
    const int bodyWidth = pane->bodyField()->width();
    layout->resize(layout->width() - 300, layout->height());
    settleUi();
    settleUi();
    // Makes sure that resizing the layout really reached the body. Otherwise an unchanged range
    // below would point to the measuring when the width was at fault.
    ASSERT_LT(pane->bodyField()->width(), bodyWidth);
    EXPECT_LT(text().focusRange().end, wide.end);
    EXPECT_EQ(text().focusRange(), pane->bodyField()->visualLineAt(5)->range);
}

TEST_F(ReadingAidsTest, CurrentLineBandCoversTheCaretRow) {
    config->setEditorLineHighlightMode(EditorLineHighlightMode::editorWidth);
    openPane("c1", QStringLiteral("第一行文字\n\n第三行"));
    EditorLineHighlightSurface* band = pane->lineHighlightSurface();
    // The line breaks are at 5 and 6, so the last line covers 7 to 10. The carets at 8 and 9 share
    // that row, while 6 is the empty line above it.
    caret(8);
    settleUi();
    ASSERT_TRUE(band->lineRect());
    EXPECT_EQ(band->lineRect()->left(), 0);
    EXPECT_EQ(band->lineRect()->width(), band->width());
    // A copy is kept because the band is moved later, and the empty line's band is compared with
    // this position.
    const QRectF first = *band->lineRect();
    EXPECT_NEAR(first.height(), pane->bodyField()->rowPitch(), 0.01);

    // The same row: no repaint.
    const int repaints = band->repaintCount();
    caret(9);
    settleUi();
    EXPECT_EQ(band->repaintCount(), repaints);

    config->setEditorLineHighlightMode(EditorLineHighlightMode::textLine);
    settleUi();
    const auto line = pane->bodyField()->visualLineAt(9);
    EXPECT_NEAR(band->lineRect()->width(), line->textRect.width(), 0.01);
    // Three characters fill far less than half of an 800 wide pane, so this tells the text-line
    // mode clearly from the full-width one used before.
    EXPECT_LT(band->lineRect()->width(), band->width() / 2);
    // An empty line: at least 2 wide at the caret.
    caret(6);
    settleUi();
    ASSERT_TRUE(band->lineRect());
    EXPECT_GE(band->lineRect()->width(), 2);
    EXPECT_LT(band->lineRect()->top(), first.top());

    // No band while the title has focus or the selection is no caret.
    pane->tabLogic()->setTitleFocused(true);
    settleUi();
    EXPECT_FALSE(band->lineRect());
    pane->tabLogic()->setTitleFocused(false);
    // The title has lost focus by now, so the selection is the one remaining reason for the band
    // to be missing. The collapsed caret after it brings the band back.
    text().setSelection({0, 3});
    settleUi();
    EXPECT_FALSE(band->lineRect());
    caret(1);
    settleUi();
    EXPECT_TRUE(band->lineRect());
}

namespace {
// Rows of an image (one column) whose pixel is not the background.
QList<int> paintedRows(const QImage& img, int x) {
    QList<int> rows;
    for (int y = 0; y < img.height(); ++y) {
        // Any alpha above zero counts, so a line smeared over a neighbouring row by smoothing
        // shows up as an extra row. The rows are numbered in device pixels, not in logical units.
        if (qAlpha(img.pixel(x, y)) > 0) {
            rows << y;
        }
    }
    return rows;
}

QImage paintGrid(const GridLinePainter& painter, QSize size, double dpr) {
    // The image has size times ratio device pixels, and setting the ratio before the painter
    // starts lets the grid be drawn in logical units. A new QImage holds undefined pixels, so it
    // must be filled with transparent before alpha can tell what was painted.
    QImage img(size * dpr, QImage::Format_ARGB32_Premultiplied);
    img.setDevicePixelRatio(dpr);
    img.fill(Qt::transparent);
    QPainter p(&img);
    painter.paint(p, QSizeF(size));
    return img;
}
} // namespace

TEST(GridLinePainterTest, LinesFallOnWholeDevicePixels) {
    struct Row {
        const char* name;
        double stroke;
        double dpr;
        int devicePixels;
        double snapped; // where a line at y 20.3 is drawn
    };
    // The stroke is rounded to whole device pixels and the line centred to match. Two pixels are
    // centred on a pixel edge: 20.3 at ratio 2 is 40.6, goes to 41 and gives 20.5, which covers
    // rows 40 and 41. One pixel is centred in the middle of its row, so 20.3 at ratio 1 becomes
    // 20.5 and covers row 20.
    const Row rows[] = {
        {"1.0 at ratio 2", 1.0, 2, 2, 20.5},
        {"1.75 at ratio 1", 1.75, 1, 2, 20},
        {"1.0 at ratio 1", 1.0, 1, 1, 20.5},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        GridLinePainter p;
        p.enabled = true;
        p.spacing = 30;
        p.offset = 20.3;
        p.color = Qt::black;
        p.strokeWidth = row.stroke;
        p.devicePixelRatio = row.dpr;
        EXPECT_EQ(p.devicePixels(), row.devicePixels);
        EXPECT_DOUBLE_EQ(p.snap(20.3), row.snapped);
        const QImage img = paintGrid(p, QSize(40, 100), row.dpr);
        // The first line covers exactly its device pixels, fully opaque.
        const QList<int> painted = paintedRows(img, int(20 * row.dpr));
        ASSERT_GE(painted.size(), row.devicePixels);
        QList<int> firstLine;
        // The spacing is 30, so the next line comes at about 50. Cutting off at 30 logical units
        // leaves just the rows of the first line.
        for (int y : painted) {
            if (y < 30 * row.dpr)
                firstLine << y;
        }
        EXPECT_EQ(firstLine.size(), row.devicePixels);
        for (int y : firstLine) {
            EXPECT_EQ(qAlpha(img.pixel(int(20 * row.dpr), y)), 255) << y;
        }
    }
}

TEST(GridLinePainterTest, PatternsAndVisibleRows) {
    GridLinePainter p;
    p.enabled = true;
    p.spacing = 10;
    p.offset = 5;
    p.color = Qt::black;
    p.strokeWidth = 1;

    // Dotted, 100 wide, stroke 1: radius 0.5, step 4, 25 dots.
    p.pattern = GridLinePattern::dotted;
    QImage img = paintGrid(p, QSize(100, 10), 1);
    int dots = 0;
    // Counts the places where a clear pixel is followed by a painted one, so a dot that touches
    // two pixels is still one dot. The test for x above 0 keeps the first column from reading
    // outside the image.
    for (int x = 0; x < 100; ++x) {
        const bool on = qAlpha(img.pixel(x, 5)) > 0;
        const bool before = x > 0 && qAlpha(img.pixel(x - 1, 5)) > 0;
        if (on && !before)
            ++dots;
    }
    EXPECT_EQ(dots, 25);

    // Long dashes: 8 on, 5 off, from x 0.
    p.pattern = GridLinePattern::longDash;
    img = paintGrid(p, QSize(60, 10), 1);
    // The pattern repeats every 13, so the dashes cover 0 to 8, 13 to 21 and 26 to 34. The columns
    // 20 and 33 are the last pixels of their dashes, and the clear columns below lie in the gaps
    // between.
    for (int x : {2, 6, 15, 20, 28, 33})
        EXPECT_GT(qAlpha(img.pixel(x, 5)), 100) << x;
    for (int x : {10, 11, 23, 24, 36})
        EXPECT_EQ(qAlpha(img.pixel(x, 5)), 0) << x;

    // Only the rows crossing the visible part are visited.
    p.visibleBoundsResolver = [](const QSizeF&) { return QRectF(0, 1000, 50, 100); };
    // At a spacing of 10 the full height would hold about 10000 lines. The visible part from 1000
    // to 1100 holds ten, from 1005 to 1095, and the limits below leave room for one more and for
    // snapping by less than a unit.
    const QList<double> ys = p.lineYs(QSizeF(50, 100000), QRectF(0, 0, 50, 100000));
    ASSERT_FALSE(ys.isEmpty());
    EXPECT_LE(ys.size(), 11);
    EXPECT_GE(ys.front(), 999);
    EXPECT_LE(ys.back(), 1101);
    p.enabled = false;
    EXPECT_TRUE(p.lineYs(QSizeF(50, 100), QRectF(0, 0, 50, 100)).isEmpty());
}

TEST_F(ReadingAidsTest, GridLinesRuleEveryRowInBothAlignments) {
    config->setGridLineEnabled(true);
    config->setGridLinePattern(GridLinePattern::solid);
    // The first paragraph is 400 characters long and the line breaks are at 400 and 401. The
    // offsets checked below therefore fall on the first row, a point further on in the long
    // paragraph, the empty paragraph at 401 and the last paragraph.
    openPane("c1",
             QStringLiteral("山海").repeated(200) + QStringLiteral("\n\n") +
                 QStringLiteral("旧事").repeated(30),
             600, 500);
    settleUi();
    GridLineEditorSurface* grid = pane->gridLineSurface();
    EXPECT_TRUE(grid->isMeasurementFinal());
    ChapterBodyTextEdit* field = pane->bodyField();
    const double pitch = field->rowPitch();

    for (GridLineAlignment alignment : {GridLineAlignment::rowBottom, GridLineAlignment::textBottom}) {
        SCOPED_TRACE(int(alignment));
        config->setGridLineAlignment(alignment);
        settleUi();
        const GridLinePainter painter = grid->painter();
        EXPECT_NEAR(painter.spacing, pitch, 0.01);
        // One line per row: the n-th line lies inside the n-th row, under its glyphs.
        for (int offset : {0, 150, 401, 405}) {
            const auto line = field->visualLineAt(offset);
            ASSERT_TRUE(line);
            // The row is measured in the field's viewport and the lines in the grid surface. Both
            // origins are mapped to the pane and subtracted, which gives the top of the row in the
            // coordinates of the grid.
            const double rowTop = line->rowRect.top() + field->viewport()->mapTo(pane, QPoint()).y() -
                                  grid->mapTo(pane, QPoint()).y();
            // The last line at or above the row bottom.
            const double k = std::floor((rowTop + pitch - painter.offset) / pitch + 0.001);
            // With a pitch of 30, an offset of 28 and a row top of 60, k is floor(62 / 30), which
            // is 2, and the line is at 88, inside the row from 60 to 90. The added 0.001 matters
            // when a line falls exactly on the row bottom: a quotient just under a whole number
            // would otherwise pick the line one row higher.
            const double y = painter.offset + k * pitch;
            // The baseline is in viewport coordinates, so its distance from the row's own top is
            // added to the converted top. A line above the baseline would run through the
            // characters.
            EXPECT_GT(y, rowTop + line->baseline - line->rowRect.top()) << offset;
            EXPECT_LE(y, rowTop + pitch + 0.01) << offset;
        }
    }
    tvlo::test::capturePng(pane, QStringLiteral("reading_aids_grid_lines"));

    // Scrolling repaints without measuring again.
    const int measured = grid->measureCount();
    pane->pageScroll()->verticalScrollBar()->setValue(300);
    settleUi();
    EXPECT_EQ(grid->measureCount(), measured);
}

TEST_F(ReadingAidsTest, EmptyBodyPutsTheFirstLineHalfALineBelowTheCaretCentre) {
    config->setGridLineEnabled(true);
    config->setRowSpacingIndex(0); // 1.0: the glyph box fills the row
    openPane("c1", QString());
    settleUi();
    GridLineEditorSurface* grid = pane->gridLineSurface();
    // With no text there is one empty row and no glyph to measure, so the result has a row bottom
    // worked out from the caret but no text bottom.
    const auto m = grid->measure();
    ASSERT_TRUE(m);
    EXPECT_FALSE(m->multiLine);
    EXPECT_FALSE(m->textBottom);
    const auto first = pane->bodyField()->visualLineAt(0);
    const double fieldTop =
        pane->bodyField()->viewport()->mapTo(pane, QPoint()).y() - grid->mapTo(pane, QPoint()).y();
    EXPECT_NEAR(*m->rowBottom, fieldTop + first->caretCentreY + m->lineHeight / 2, 0.6);
    // Text-bottom alignment falls back to the estimate.
    config->setGridLineAlignment(GridLineAlignment::textBottom);
    settleUi();
    // Resolved here from the line height, the font and the row spacing alone, as a reference for
    // the offset that the surface must use when it has no text bottom.
    const GridLineMetrics estimate =
        GridLineMetrics::resolve(true, m->lineHeight, pane->bodyField()->font(), config->currentRowSpacing());
    EXPECT_DOUBLE_EQ(grid->painter().offset, estimate.offset);
}

TEST_F(ReadingAidsTest, EditorWithBandAndGridLinesRendersAsAWriterSeesIt) {
    config->setGridLineEnabled(true);
    config->setGridLinePattern(GridLinePattern::shortDash);
    config->setEditorLineHighlightMode(EditorLineHighlightMode::editorWidth);
    config->setEditorDialogueHighlightMode(EditorDialogueHighlightMode::content);
    config->setEditorFocusMode(EditorFocusMode::sentence);
    openPane("c1",
             QStringLiteral("　　天色渐暗，山风吹过林间小路。他抬头望向远处的城墙，说：“今晚就走吧。”\n\n"
                            "　　少年握紧手中的长剑，脚步没有停下。街边的灯火一盏盏亮起来。"),
             720, 420);
    clock.advance(200);
    pane->bodyField()->setFocus();
    // The first paragraph ends at 37 and the second starts at 39, so offset 40 stands in the
    // indent of the second paragraph and the band lies on its first row.
    caret(40);
    settleUi();
    settleUi();
    const QImage img = tvlo::test::capturePng(pane, QStringLiteral("reading_aids_editor"));
    const QRectF band = *pane->lineHighlightSurface()->lineRect();
    const QPoint inBand = pane->lineHighlightSurface()->mapTo(pane, band.center().toPoint());
    // The band tints the row; a row elsewhere keeps the page colour.
    const QPoint outside(inBand.x(), inBand.y() + int(band.height() * 2.5));
    // Both pixels are taken from the same column, 5 in from the band's left edge, and differ only
    // in their row. The second is two and a half band heights below the middle of the band.
    EXPECT_NE(img.pixelColor(5 + pane->lineHighlightSurface()->x(), inBand.y()).rgb(),
              img.pixelColor(5 + pane->lineHighlightSurface()->x(), outside.y()).rgb());
}

// Typing at the end of a long chapter adds a line every few dozen keys: the page grows at the
// bottom and scrolls the caret's row up. Only what came into view repaints, and the screen,
// grid lines and band included, equals a fresh paint after every key.
TEST_F(ReadingAidsTest, TextGrowingAtTheEndRepaintsWhatCameIntoViewAndShowsAFullPaint) {
    config->setGridLineEnabled(true);
    config->setEditorLineHighlightMode(EditorLineHighlightMode::editorWidth);
    QString content;
    for (int i = 0; i < 30; ++i) {
        content += QStringLiteral("　　第%1段。天色渐暗，山风吹过林间小路。他抬头望向远处的城墙，说：“今晚就走吧。”\n\n").arg(i);
    }
    // The chapter ends in a very short paragraph, so the 90 keys typed behind it have to wrap it
    // at this width and make the page taller.
    content += QStringLiteral("　　末段");
    openPane("c1", content, 720, 420);
    ChapterBodyTextEdit* field = pane->bodyField();
    field->setFocus();
    caret(int(content.size()));
    clock.advance(200);
    settleUi();
    QScrollBar* bar = pane->pageScroll()->verticalScrollBar();
    bar->setValue(bar->maximum());
    settleUi();
    QWidget* viewport = pane->pageScroll()->viewport();
    // The pixels the field repainted on screen (not for the fresh paint to compare with).
    struct Painted : QObject {
        qint64 pixels = 0;
        bool counting = true;
        // Adds up the area of the region that each paint event covers; the rectangles of a region
        // do not overlap, so no pixel is counted twice. Returning false lets the field paint as
        // usual.
        bool eventFilter(QObject*, QEvent* e) override {
            if (counting && e->type() == QEvent::Paint) {
                for (const QRect& r : static_cast<QPaintEvent*>(e)->region()) pixels += qint64(r.width()) * r.height();
            }
            return false;
        }
    } painted;
    auto shownAsFreshlyPainted = [&] {
        // Pending repaints are carried out first, so the capture holds what partial repainting has
        // left on the screen. The grab then draws the same area from scratch. Counting is off
        // meanwhile, because the grab also sends paint events to the field. Both images are
        // brought to one format so that they can be compared pixel by pixel.
        QCoreApplication::sendPostedEvents(window.get(), QEvent::UpdateRequest);
        const QRect r(viewport->mapTo(window.get(), QPoint(0, 0)), viewport->size());
        const QImage shown = tvlo::test::captureScreen(window.get()).copy(r).convertToFormat(QImage::Format_RGB32);
        painted.counting = false;
        const QImage fresh = window->grab(r).toImage().convertToFormat(QImage::Format_RGB32);
        painted.counting = true;
        return shown == fresh;
    };
    ASSERT_TRUE(shownAsFreshlyPainted());
    field->viewport()->installEventFilter(&painted);
    const int heightBefore = field->height();
    const int scrollBefore = bar->value();
    qint64 largest = 0;
    for (int i = 0; i < 90; ++i) {
        // Reset for each key, so that the largest value is the cost of a single key and not a
        // running total.
        painted.pixels = 0;
        // The key's frame is painted before the caret's follow-up scrolls, as in a running loop.
        QTest::keyClick(field, char('a' + i % 26));
        QCoreApplication::sendPostedEvents(window.get(), QEvent::UpdateRequest);
        settleUi();
        // Moves the test clock on so that timed work after the key can run, and settles again
        // before the comparison. The picture then includes any scrolling that followed the key.
        clock.advance(60);
        settleUi();
        ASSERT_TRUE(shownAsFreshlyPainted()) << "after key " << i;
        largest = std::max(largest, painted.pixels);
    }
    field->viewport()->removeEventFilter(&painted);
    // These two checks prove that the typing did wrap the text and scroll the page. Without them
    // the limit on repainted pixels could hold just because nothing had moved.
    EXPECT_GT(field->height(), heightBefore) << "the text grew";
    EXPECT_GT(bar->value(), scrollBefore) << "the page scrolled";
    const qint64 visible = qint64(viewport->width()) * viewport->height();
    EXPECT_LT(largest, visible / 2) << "no key repainted the whole view";
}
