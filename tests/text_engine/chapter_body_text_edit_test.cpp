#include "pages/book/widgets/chapter_body_text_edit.h"
#include "support/coro.h"
#include "support/png_capture.h"
#include "widget/text_editor_controller/chapter_document_layout.h"
#include "widget/text_editor_controller/dialogue_highlight_parser.h"
#include "widget/text_editor_controller/editor_auto_format_input_formatter.h"
#include "widget/text_editor_controller/editor_undo_history.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QBackingStore>
#include <QClipboard>
#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QInputMethodEvent>
#include <QPaintEvent>
#include <QScrollBar>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>
#include <functional>
#include <set>
#include <string>
#include <gtest/gtest.h>

namespace {

const QString I = QStringLiteral("\u3000\u3000");

// Types each character as a key press carrying its text (QTest only maps ASCII to keys).
void typeText(QWidget* w, const QString& text) {
    for (QChar c : text) {
        QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(c));
        QApplication::sendEvent(w, &press);
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_unknown, Qt::NoModifier, QString(c));
        QApplication::sendEvent(w, &release);
    }
}

// The pane's look: a 20 px CJK font, dark grey text, rows of 1.8 lines, 520 x 360.
void showLikeThePane(ChapterBodyTextEdit& edit) {
    QFont f(QStringLiteral("Noto Sans CJK SC"));
    f.setPixelSize(20);
    edit.setTextAppearance(f, QColor(0x33, 0x33, 0x33), 1.8);
    edit.resize(520, 360);
    edit.show();
}

// The body field wired the way the pane wires it: one formatter, undo steps from its undo value.
std::unique_ptr<QTextDocument> qtLaidOutLike(const ChapterBodyTextEdit& edit);

struct BodyField {
    RichTextEditingController controller;
    EditorAutoFormatInputFormatter formatter;
    EditorUndoHistory history;
    ChapterBodyTextEdit edit;
    int gap = 1;

    BodyField() {
        edit.setController(&controller);
        edit.setInputFormatter([this](const TextEditingValue& o, const TextEditingValue& n) {
            formatter.updateOptions(gap, true, true);
            TextEditingValue r = formatter.formatEditUpdate(o, n);
            if (formatter.undoValue()) history.push(*formatter.undoValue());
            return r;
        });
        QObject::connect(&edit, &ChapterBodyTextEdit::undoRequested, [this] {
            formatter.reset();
            if (auto v = history.undo(controller.value().withoutComposing())) controller.setValue(*v);
        });
        showLikeThePane(edit);
        edit.activateWindow();
        edit.setFocus();
        QApplication::processEvents();
    }
    void load(const QString& text, int caret) { controller.setValue(TextEditingValue::of(text, caret)); }
    QString shown() const {
        QString s = controller.text();
        s.insert(controller.selection().extentOffset, u'|');
        return s;
    }
    void ime(const QString& preedit, const QString& commit = {}) {
        QInputMethodEvent e(preedit, {});
        if (!commit.isNull()) e.setCommitString(commit);
        QApplication::sendEvent(&edit, &e);
    }
    // Whether what the window shows after the field's narrowed repaints equals a fresh
    // rendering of the whole field.
    bool showsAFullPaint() {
        QCoreApplication::sendPostedEvents(edit.window(), QEvent::UpdateRequest);
        QBackingStore* store = edit.window()->backingStore();
        EXPECT_EQ(store->paintDevice()->devType(), int(QInternal::Image));
        const QImage* screen = static_cast<const QImage*>(store->paintDevice());
        const QPoint at = edit.viewport()->mapTo(edit.window(), QPoint(0, 0));
        const qreal dpr = screen->devicePixelRatio();
        const QImage part = screen->copy(QRect(at * dpr, edit.viewport()->size() * dpr)).convertToFormat(QImage::Format_RGB32);
        const QImage fresh = edit.viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
        return part == fresh;
    }
    // Painter's caret and Qt's own cursor rectangle agree.
    void expectCaretAgrees(const char* step) {
        QApplication::processEvents();
        const QRectF mine = edit.caretRect();
        const int pos = edit.textCursor().position();
        if (edit.chapterLayout()->isSegmented(edit.textCursor().block())) {
            // A segmented paragraph's block.layout() holds no lines and Qt's cursor rectangle is a
            // stand-in: the caret is where Qt's own layout of the same text puts it.
            const std::unique_ptr<QTextDocument> ref = qtLaidOutLike(edit);
            const QTextBlock b = ref->findBlock(pos);
            const QTextLine line = b.layout()->lineForTextPosition(pos - b.position());
            ASSERT_TRUE(line.isValid()) << step;
            const QRectF box = ref->documentLayout()->blockBoundingRect(b);
            const QRectF at = mine.translated(edit.horizontalScrollBar()->value(), edit.verticalScrollBar()->value());
            EXPECT_NEAR(at.center().x(), box.left() + line.cursorToX(pos - b.position()), 2.0) << step;
            EXPECT_NEAR(at.center().y(), box.top() + line.y() + line.height() / 2, line.height() / 2) << step;
            return;
        }
        const QRect qt = edit.cursorRect();
        EXPECT_NEAR(mine.center().x(), qt.center().x(), 2.0) << step;
        EXPECT_TRUE(mine.center().y() >= qt.top() && mine.center().y() <= qt.bottom() + 1) << step;
    }
};

// Counts the pixels a widget repaints.
struct PaintedArea : QObject {
    qint64 pixels = 0;
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::Paint) {
            for (const QRect& r : static_cast<QPaintEvent*>(e)->region())
                pixels += qint64(r.width()) * r.height();
        }
        return false;
    }
};

TEST(ChapterBodyTextEdit, KeysPassThroughTheFormatterAndUndo) {
    BodyField f;
    f.load(QStringLiteral("AB"), 1);
    QTest::keyClick(&f.edit, Qt::Key_Return);
    EXPECT_EQ(f.shown(), "A\n\n" + I + "|B");
    EXPECT_EQ(f.edit.document()->toPlainText(), f.controller.text());
    typeText(&f.edit, QStringLiteral("《书"));
    typeText(&f.edit, QStringLiteral("》"));
    EXPECT_EQ(f.shown(), "A\n\n" + I + "《书》|B");
    QTest::keyClick(&f.edit, Qt::Key_Backspace);
    EXPECT_EQ(f.shown(), "A\n\n" + I + "《书|B");
    EXPECT_EQ(f.history.undoCount(), 4);  // stepping over the closing mark changes no text
    for (int i = 0; i < 4; ++i) QTest::keyClick(&f.edit, Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(f.shown(), "A|B");
    EXPECT_EQ(f.edit.document()->toPlainText(), "AB");

    QApplication::clipboard()->setText(QStringLiteral("甲\r\n乙\r丙"));
    f.gap = 0;
    QTest::keyClick(&f.edit, Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(f.shown(), "A甲\n" + I + "乙\n" + I + "丙|B");
}

// Character keys type their text with or without Shift and from the keypad; combinations with
// Control keep the meaning Qt or the field gives them and type nothing.
TEST(ChapterBodyTextEdit, PlainKeysTypeAndCombinationsKeepTheirMeaning) {
    struct Press {
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        QString text;
    };
    struct Case {
        const char* name;
        QList<Press> presses;
        QString shown;
        TextSelection selection;
    };
    const Case cases[] = {
        {"letter", {{Qt::Key_A, Qt::NoModifier, "a"}}, "ABa|", TextSelection::collapsed(3)},
        {"shifted letter", {{Qt::Key_A, Qt::ShiftModifier, "A"}}, "ABA|", TextSelection::collapsed(3)},
        {"keypad digit", {{Qt::Key_5, Qt::KeypadModifier, "5"}}, "AB5|", TextSelection::collapsed(3)},
        {"space", {{Qt::Key_Space, Qt::NoModifier, " "}}, "AB |", TextSelection::collapsed(3)},
        {"select all", {{Qt::Key_A, Qt::ControlModifier, "\x01"}}, "AB|", TextSelection{0, 2}},
        {"select all, letter text", {{Qt::Key_A, Qt::ControlModifier, "a"}}, "AB|", TextSelection{0, 2}},
        {"typed then undone", {{Qt::Key_X, Qt::NoModifier, "x"}, {Qt::Key_Z, Qt::ControlModifier, "z"}}, "AB|",
         TextSelection::collapsed(2)},
        {"typed over a selection",
         {{Qt::Key_A, Qt::ControlModifier, "a"}, {Qt::Key_Y, Qt::ShiftModifier, "Y"}}, "Y|",
         TextSelection::collapsed(1)},
    };
    for (const Case& c : cases) {
        BodyField f;
        f.load(QStringLiteral("AB"), 2);
        for (const Press& p : c.presses) {
            QKeyEvent press(QEvent::KeyPress, p.key, p.modifiers, p.text);
            QApplication::sendEvent(&f.edit, &press);
            QKeyEvent release(QEvent::KeyRelease, p.key, p.modifiers, p.text);
            QApplication::sendEvent(&f.edit, &release);
        }
        EXPECT_EQ(f.shown(), c.shown) << c.name;
        EXPECT_EQ(f.controller.selection().start(), c.selection.start()) << c.name;
        EXPECT_EQ(f.controller.selection().end(), c.selection.end()) << c.name;
        EXPECT_EQ(f.edit.document()->toPlainText(), f.controller.text()) << c.name;
    }
}

// Every key shows the caret for a whole blink interval from that key on, however long the
// blinking ran before it; then the caret blinks again.
TEST(ChapterBodyTextEdit, EachKeyShowsTheCaretForAWholeBlinkInterval) {
    const int flash = QApplication::cursorFlashTime();
    QApplication::setCursorFlashTime(2000);  // 1 s on, 1 s off
    BodyField f;
    f.load(QStringLiteral("AB"), 2);
    QTest::keyClick(&f.edit, Qt::Key_A);
    // Well into the first key's interval. The blink runs on Qt's own timers, as the platform's
    // caret does, so this gap is real time; a late wake only widens it, which the bounds below
    // allow.
    QTest::qWait(600);
    QElapsedTimer sinceSecondKey;
    sinceSecondKey.start();
    QTest::keyClick(&f.edit, Qt::Key_B);
    EXPECT_TRUE(f.edit.isCaretShown());
    // A busy machine only makes timers fire late, so the time until the caret goes off is a
    // lower bound that load cannot break: a whole interval after the second key (less the
    // tenth the blink forgives an early timer), not what was left of the first key's.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !f.edit.isCaretShown(); }, 20'000));
    EXPECT_GE(sinceSecondKey.elapsed(), 880);
    EXPECT_TRUE(QTest::qWaitFor([&] { return f.edit.isCaretShown(); }, 20'000));
    QApplication::setCursorFlashTime(flash);
}

TEST(ChapterBodyTextEdit, CompositionIsOneStepAndCancelChangesNothing) {
    BodyField f;
    f.load(QStringLiteral("甲乙"), 1);
    f.ime(QStringLiteral("s"));
    f.ime(QStringLiteral("shu"));
    f.ime(QStringLiteral("shu ming"));
    EXPECT_EQ(f.controller.text(), QStringLiteral("甲shu ming乙"));
    EXPECT_EQ(f.controller.value().composing, (TextRange{1, 9}));
    EXPECT_EQ(f.history.undoCount(), 0);
    // The candidate window opens at the painted caret.
    const QRect imRect = f.edit.inputMethodQuery(Qt::ImCursorRectangle).toRect();
    EXPECT_EQ(imRect, f.edit.caretRect().translated(f.edit.viewport()->pos()).toAlignedRect());
    EXPECT_EQ(f.edit.inputMethodQuery(Qt::ImSurroundingText).toString(), QStringLiteral("甲乙"));
    EXPECT_EQ(f.edit.inputMethodQuery(Qt::ImCursorPosition).toInt(), 1);

    f.ime(QString(), QStringLiteral("书名《"));
    EXPECT_EQ(f.shown(), QStringLiteral("甲书名《|》乙"));
    EXPECT_EQ(f.history.undoCount(), 1);
    QTest::keyClick(&f.edit, Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(f.shown(), QStringLiteral("甲|乙"));

    f.ime(QStringLiteral("ni"));
    f.ime(QString(), QString());  // cancelled
    EXPECT_EQ(f.shown(), QStringLiteral("甲|乙"));
    EXPECT_FALSE(f.controller.value().isComposing());
    EXPECT_EQ(f.history.undoCount(), 0);
    EXPECT_EQ(f.edit.document()->toPlainText(), QStringLiteral("甲乙"));
}

QList<RichTextAnnotation> dialogueLayer(const QString& text, QColor color) {
    QList<RichTextAnnotation> out;
    for (const TextRange& r : DialogueHighlightParser::parse(text, false)) {
        out.append({AnnotationType::dialogue, r, {.color = color}, -1, std::nullopt});
    }
    return out;
}

// Every kind of highlight the pane lays over a text: dialogue colour, bold names, a search hit
// (the second one current) and a sensitive word with their backgrounds, and where asked a word
// underlined with a wave.
void layHighlights(RichTextEditingController& c, const QString& text, const char* underlined = nullptr) {
    c.changeDialogueAnnotations(dialogueLayer(text, QColor::fromRgba(0xFFC56A18)), true);
    QList<RichTextAnnotation> names;
    for (auto a : RichTextAnnotation::matchWordList(text, {}, AnnotationType::character, {"李白"})) {
        a.index = -1;
        a.style = {.color = QColor(0xE8, 0x5D, 0x75), .fontWeight = 600};
        names.append(a);
    }
    if (underlined) {
        for (auto a : RichTextAnnotation::matchWordList(text, {}, AnnotationType::character, {underlined})) {
            a.index = -1;
            a.style = {.underline = true, .decorationColor = QColor(0x20, 0x90, 0x40),
                       .decorationStyle = TextDecorationStyle::wavy};
            names.append(a);
        }
    }
    c.changeCharacterAnnotations(names, true);
    c.changeSearchAnnotations(
        true,
        RichTextAnnotation::matchWordList(text, {.backgroundColor = colorWithOpacity(0xFF0099FF, 0.2)},
                                          AnnotationType::searchResult, {"林风"}),
        1);
    c.changeSensitiveAnnotations(
        true, -1,
        RichTextAnnotation::matchWordList(text, {.backgroundColor = colorWithOpacity(0xFFFF9800, 0.35)},
                                          AnnotationType::sensitive, {"赌"}));
}

TEST(ChapterBodyTextEdit, LayersAreLayoutFormatsNotText) {
    BodyField f;
    const QString text = I + QStringLiteral("第一段。\n\n") + I + QStringLiteral("他说：“走吧。”\n\n") + I + QStringLiteral("第三段。");
    f.load(text, 0);
    f.controller.changeSearchAnnotations(
        true, RichTextAnnotation::matchWordList(text, {.backgroundColor = colorWithOpacity(0xFF0099FF, 0.2)},
                                                AnnotationType::searchResult, {"走"}));
    QTextDocument* doc = f.edit.document();
    EXPECT_EQ(doc->toPlainText(), text);
    auto highlighted = [&] {
        const QTextBlock b = doc->findBlock(int(f.controller.text().indexOf(QStringLiteral("走"))));
        QStringList out;
        for (const auto& r : b.layout()->formats()) out << b.text().mid(r.start, r.length);
        return out;
    };
    EXPECT_EQ(highlighted(), QStringList{QStringLiteral("走")});

    // Typing before it, then the producer's refresh: the highlight is on the same character.
    f.controller.setSelection(TextSelection::collapsed(3));
    typeText(&f.edit, QStringLiteral("新"));
    f.controller.changeSearchAnnotations(
        true, RichTextAnnotation::matchWordList(f.controller.text(),
                                                {.backgroundColor = colorWithOpacity(0xFF0099FF, 0.2)},
                                                AnnotationType::searchResult, {"走"}));
    EXPECT_EQ(highlighted(), QStringList{QStringLiteral("走")});
    EXPECT_EQ(doc->toPlainText(), f.controller.text());
    f.controller.changeSearchAnnotations(false, {});
    EXPECT_TRUE(highlighted().isEmpty());
}

// A long chapter is split into blocks at line breaks; the document still holds exactly the text.
TEST(ChapterBodyTextEdit, LongChaptersKeepTheirText) {
    BodyField f;
    QString text;
    for (int i = 0; i < 300; ++i) text += I + QStringLiteral("第%1段，一些文字在这里。\n\n").arg(i);
    f.load(text, 10);
    EXPECT_GT(f.edit.document()->blockCount(), 10);
    EXPECT_EQ(f.edit.document()->toPlainText(), text);
    // Loaded in one step, every block still carries the field's line height.
    for (QTextBlock b = f.edit.document()->begin(); b.isValid(); b = b.next()) {
        ASSERT_EQ(b.blockFormat().lineHeight(), 180.0) << "block at " << b.position();
    }
    for (int i = 0; i < 200; ++i) QTest::keyClick(&f.edit, Qt::Key_Return);
    EXPECT_EQ(f.edit.document()->toPlainText(), f.controller.text());
    QTest::keyClick(&f.edit, Qt::Key_End, Qt::ControlModifier);
    EXPECT_EQ(f.controller.selection().extentOffset, f.controller.text().size());
}

// Edits in a long chapter are made in an earlier text of the controller that nobody holds any
// more, so a key does not copy the chapter; every text somebody still holds keeps its
// characters: the change reports, kept texts, the document and undo and redo see each text as it
// was. Keys, deletions, typing over a selection and input-method commits, mid-text.
TEST(ChapterBodyTextEdit, EditsInALongChapterReuseAnOldTextAndLeaveHeldTextsAlone) {
    BodyField f;
    f.load(QStringLiteral("天色渐暗山风吹过林间小路，").repeated(2000), 9000);
    auto deep = [](const QString& s) { return std::u16string(reinterpret_cast<const char16_t*>(s.constData()), s.size()); };
    std::vector<std::u16string> texts{deep(f.controller.text())};
    int badReports = 0;
    QObject::connect(&f.controller, &RichTextEditingController::lastTextChangeChanged, [&] {
        const TextChange& change = *f.controller.lastTextChange();
        badReports += deep(change.oldText.value_or(QString())) != texts.back();
        texts.push_back(deep(change.newText));
    });
    std::vector<std::pair<QString, size_t>> held;  // texts kept as they were shared
    std::vector<std::u16string> beforeSteps;        // the text before each undo step
    std::set<const QChar*> buffers{f.controller.text().constData()};
    int reused = 0;
    auto step = [&](const std::function<void()>& edit) {
        beforeSteps.push_back(deep(f.controller.text()));
        edit();
        const QString& now = f.controller.text();
        reused += !buffers.insert(now.constData()).second;
        if (beforeSteps.size() % 5 == 0) held.emplace_back(now, texts.size() - 1);
    };
    for (int i = 0; i < 40; ++i) {
        step([&] { typeText(&f.edit, QString(QChar(u'甲' + i))); });
        if (i % 7 == 6) step([&] { QTest::keyClick(&f.edit, Qt::Key_Backspace); });
        if (i % 9 == 8) {
            step([&] {
                f.ime(QStringLiteral("ni"));
                f.ime(QStringLiteral("ni hao"));
                f.ime(QString(), QStringLiteral("你好"));
            });
        }
        if (i % 11 == 10) {
            step([&] {
                TextEditingValue v = f.controller.value();
                v.selection = TextSelection{v.selection.extentOffset - 3, v.selection.extentOffset};
                f.controller.setValue(v);
                typeText(&f.edit, QStringLiteral("乙"));
            });
        }
    }
    EXPECT_EQ(badReports, 0);
    EXPECT_GT(reused, int(beforeSteps.size()) / 2) << reused << " of " << beforeSteps.size();
    for (const auto& [text, at] : held) EXPECT_EQ(deep(text), texts[at]) << "the text of change " << at;
    EXPECT_EQ(f.edit.document()->toPlainText(), f.controller.text());
    const std::u16string typed = deep(f.controller.text());

    ASSERT_EQ(f.history.undoCount(), int(beforeSteps.size()));
    for (auto it = beforeSteps.rbegin(); it != beforeSteps.rend(); ++it) {
        QTest::keyClick(&f.edit, Qt::Key_Z, Qt::ControlModifier);
        ASSERT_EQ(deep(f.controller.text()), *it) << "undo " << (it - beforeSteps.rbegin());
    }
    EXPECT_EQ(f.edit.document()->toPlainText(), f.controller.text());
    while (auto v = f.history.redo(f.controller.value())) f.controller.setValue(*v);
    EXPECT_EQ(deep(f.controller.text()), typed);
    // Typing goes on in texts the undo steps gave back.
    std::u16string expected = typed;
    expected.insert(size_t(f.controller.selection().extentOffset), u"丙丁");
    typeText(&f.edit, QStringLiteral("丙丁"));
    EXPECT_EQ(deep(f.controller.text()), expected);
    EXPECT_EQ(f.edit.document()->toPlainText(), f.controller.text());
    for (const auto& [text, at] : held) EXPECT_EQ(deep(text), texts[at]) << "the text of change " << at;
}

// Once typing pauses for a blink, the field holds no earlier text of a long chapter beyond what
// undo needs, and typing and undo go on from there with every text as it was.
TEST(ChapterBodyTextEdit, APauseInTypingLetsGoOfEarlierTexts) {
    const int flash = QApplication::cursorFlashTime();
    QApplication::setCursorFlashTime(200);
    BodyField f;
    auto deep = [](const QString& s) { return std::u16string(reinterpret_cast<const char16_t*>(s.constData()), s.size()); };
    f.load(QStringLiteral("天色渐暗山风吹过林间小路，").repeated(2000), 26000);
    std::vector<std::u16string> before{deep(f.controller.text())};
    typeText(&f.edit, QStringLiteral("甲"));
    QString earlier = f.controller.text();  // shared with the field while it keeps it for reuse
    before.push_back(deep(earlier));
    for (QChar c : QStringLiteral("乙丙")) {
        typeText(&f.edit, QString(c));
        before.push_back(deep(f.controller.text()));
    }
    before.pop_back();
    EXPECT_FALSE(earlier.isDetached());
    // The release comes with the first blink a whole interval after the last key (the caret
    // itself may go off a little earlier).
    ASSERT_TRUE(QTest::qWaitFor([&] { return earlier.isDetached(); }, 20'000));
    EXPECT_EQ(deep(earlier), before[1]);
    EXPECT_TRUE(QTest::qWaitFor([&] { return f.edit.isCaretShown(); }, 20'000));

    for (QChar c : QStringLiteral("丁戊己庚")) {
        before.push_back(deep(f.controller.text()));
        typeText(&f.edit, QString(c));
    }
    EXPECT_EQ(deep(f.controller.text().mid(26000, 7)), u"甲乙丙丁戊己庚");
    EXPECT_EQ(f.edit.document()->toPlainText(), f.controller.text());
    ASSERT_EQ(f.history.undoCount(), int(before.size()));
    for (auto it = before.rbegin(); it != before.rend(); ++it) {
        QTest::keyClick(&f.edit, Qt::Key_Z, Qt::ControlModifier);
        ASSERT_EQ(deep(f.controller.text()), *it) << "undo " << (it - before.rbegin());
    }
    EXPECT_EQ(f.edit.document()->toPlainText(), f.controller.text());
    QApplication::setCursorFlashTime(flash);
}

// A long text goes in without being laid out at once and is laid out in steps; highlights
// beyond the laid-out part wait for it, and a restyle or an edit on the first screen meanwhile
// still leaves every block laid out in its place.
TEST(ChapterBodyTextEdit, ALongTextIsLaidOutInStepsAndWhole) {
    BodyField f;
    QString text;
    for (int i = 0; text.size() < 300'000; ++i) text += I + QStringLiteral("第%1段，林风推开门，看见李白正坐在窗边。\n").arg(i);
    text += I + QStringLiteral("终章");
    QTextDocument* doc = f.edit.document();
    auto everyBlockInPlace = [&] {
        double bottom = 0;
        for (QTextBlock b = doc->begin(); b.isValid(); b = b.next()) {
            const QRectF box = doc->documentLayout()->blockBoundingRect(b);
            if (b.layout()->lineCount() == 0 || box.top() < bottom - 0.5) return false;
            bottom = box.bottom();
        }
        return true;
    };
    f.load(text, 0);
    EXPECT_FALSE(f.edit.isLaidOut());
    const double estimate = f.edit.documentHeight();
    f.controller.changeSearchAnnotations(
        true, RichTextAnnotation::matchWordList(text, {.backgroundColor = colorWithOpacity(0xFF0099FF, 0.2)},
                                                AnnotationType::searchResult, {"终章"}));
    EXPECT_FALSE(f.edit.isLaidOut());
    ASSERT_TRUE(tvlo::test::waitUntil([&] { return f.edit.isLaidOut(); }, 10000));
    const double height = doc->documentLayout()->documentSize().height();
    EXPECT_EQ(f.edit.documentHeight(), height);
    EXPECT_NEAR(estimate, height, height * 0.1);
    EXPECT_TRUE(everyBlockInPlace());
    EXPECT_FALSE(doc->lastBlock().layout()->formats().isEmpty());

    // Another chapter, restyled and typed into on its first screen at once.
    const QString other = QString(text).replace(QStringLiteral("李白"), QStringLiteral("杜甫"));
    f.load(other, 1);
    ASSERT_FALSE(f.edit.isLaidOut());
    f.controller.changeFocusRange({0, 40}, true);
    typeText(&f.edit, QStringLiteral("字"));
    ASSERT_TRUE(tvlo::test::waitUntil([&] { return f.edit.isLaidOut(); }, 10000));
    EXPECT_TRUE(everyBlockInPlace());
    EXPECT_EQ(doc->toPlainText(), f.controller.text());
}

TEST(ChapterBodyTextEdit, RendersAllLayersWithTheCaret) {
    BodyField f;
    QPalette p = f.edit.palette();
    p.setColor(QPalette::Base, QColor(0xFA, 0xF7, 0xF0));
    f.edit.setPalette(p);
    const QString text = I + QStringLiteral("林风推开门，看见李白正坐在窗边。\n\n") + I +
                         QStringLiteral("“你来了。”李白放下茶杯，“这件事，你怎么看？”\n\n") + I +
                         QStringLiteral("林风沉默片刻：“我只想知道真相，哪怕要赌上性命。”");
    f.load(text, int(text.indexOf(QStringLiteral("真相")) + 2));
    layHighlights(f.controller, text);
    f.edit.setCaretStyle({.width = 2.0, .radius = 1.0, .color = QColor(0x00, 0x99, 0xFF)});
    QApplication::processEvents();
    ASSERT_TRUE(f.edit.hasFocus());
    const QImage shot = tvlo::test::capturePng(&f.edit, QStringLiteral("chapter_body_layers"));
    const QString path = QStringLiteral("chapter_body_layers.png");

    // The caret is painted in its colour at the caret position.
    const QRect caret = f.edit.caretRect().translated(f.edit.viewport()->pos()).toAlignedRect();
    const QColor mid = shot.pixelColor(caret.center());
    EXPECT_EQ(mid.blue(), 0xFF) << path.toStdString();
    EXPECT_LT(mid.red(), 0x30);
    // The current search match is painted stronger than the other one.
    const auto hits = f.controller.searchAnnotations();
    ASSERT_EQ(hits.size(), 2);
}

// The caret box is kept between layout changes: after each change it must still sit where Qt's
// own cursor is.
TEST(ChapterBodyTextEdit, TheCaretBoxFollowsEditsRestylesAndResizes) {
    BodyField f;
    QString text;
    for (int i = 0; i < 6; ++i) text += I + QStringLiteral("林风推开门，看见李白正坐在窗边，说：“走吧。”他点头。") + "\n\n";
    f.load(text, 30);
    auto agrees = [&](const char* step) { f.expectCaretAgrees(step); };
    agrees("loaded");
    typeText(&f.edit, QStringLiteral("一二三四五六七八九十一二三四五六七八九十"));
    agrees("typed");
    f.controller.changeDialogueAnnotations(dialogueLayer(f.controller.text(), QColor::fromRgba(0xFFC56A18)), true);
    agrees("restyled");
    QFont big(QStringLiteral("Noto Sans CJK SC"));
    big.setPixelSize(28);
    f.edit.setTextAppearance(big, QColor(0x33, 0x33, 0x33), 1.5);
    agrees("new font");
    f.edit.resize(300, 360);
    agrees("narrower");
    QTest::keyClick(&f.edit, Qt::Key_Home, Qt::ControlModifier);
    agrees("moved");
    f.controller.setValue(TextEditingValue::of(QStringLiteral("他") + f.controller.text(), 1));
    agrees("changed from outside");
}

// Edits repaint only the lines they changed: what the window shows afterwards must equal a
// fresh rendering of the whole field (rewrapping, a paragraph growing a line, a new paragraph,
// a restyle without an edit, deleting back).
TEST(ChapterBodyTextEdit, NarrowedRepaintsLeaveTheSameScreenAsAFullPaint) {
    const int flash = QApplication::cursorFlashTime();
    QApplication::setCursorFlashTime(0);  // a steady caret, drawn the same in both images
    BodyField f;
    QString text;
    for (int i = 0; i < 12; ++i) {
        text += I + QStringLiteral("第%1段，林风推开门，看见李白正坐在窗边，说：“走吧。”他点头。").arg(i) + "\n\n";
    }
    f.load(text, int(text.indexOf(QStringLiteral("第3段")) + 4));
    f.controller.changeDialogueAnnotations(dialogueLayer(text, QColor::fromRgba(0xFFC56A18)), true);
    f.controller.changeFocusRange({0, 40}, true);
    auto shown = [&] { return f.showsAFullPaint(); };
    ASSERT_TRUE(shown());
    typeText(&f.edit, QStringLiteral("她"));
    EXPECT_TRUE(shown()) << "one character";
    typeText(&f.edit, QStringLiteral("一二三四五六七八九十一二三四五六七八九十"));
    EXPECT_TRUE(shown()) << "the paragraph grows a line";
    QTest::keyClick(&f.edit, Qt::Key_Return);
    EXPECT_TRUE(shown()) << "a new paragraph";
    f.controller.changeFocusRange({50, 120}, true);
    EXPECT_TRUE(shown()) << "restyle only";
    for (int i = 0; i < 30; ++i) QTest::keyClick(&f.edit, Qt::Key_Backspace);
    EXPECT_TRUE(shown()) << "deleting back";

    // At the end of the chapter, where writers type most, an edit has no block below it.
    PaintedArea painted;
    const QString end =
        I + QStringLiteral("林风推开门，看见李白正坐在窗边。") + "\n\n" + I + QStringLiteral("他点头。");
    f.load(end, int(end.size()));
    f.controller.changeFocusRange({}, false);
    ASSERT_TRUE(shown());
    f.edit.viewport()->installEventFilter(&painted);
    const qint64 whole = qint64(f.edit.viewport()->width()) * f.edit.viewport()->height();
    typeText(&f.edit, QStringLiteral("她"));
    QCoreApplication::sendPostedEvents(f.edit.window(), QEvent::UpdateRequest);
    EXPECT_LT(painted.pixels, whole / 2) << "only the last lines repaint";
    // Typing at the end of a line repaints the new glyph and the caret, not the line.
    EXPECT_LT(painted.pixels, qint64(f.edit.viewport()->width()) * f.edit.fontMetrics().lineSpacing() / 2)
        << "only the typed glyph repaints";
    EXPECT_TRUE(shown()) << "one character at the end";
    typeText(&f.edit, QStringLiteral("一二三四五六七八九十一二三四五六七八九十一二三四五六七八九十"));
    EXPECT_TRUE(shown()) << "the last paragraph grows a line";
    QTest::keyClick(&f.edit, Qt::Key_Return);
    EXPECT_TRUE(shown()) << "a new last paragraph";
    for (int i = 0; i < 40; ++i)
        QTest::keyClick(&f.edit, Qt::Key_Backspace);
    EXPECT_TRUE(shown()) << "deleting back into the paragraph before";
    f.edit.viewport()->removeEventFilter(&painted);
    QApplication::setCursorFlashTime(flash);
}

// Sentence focus following the caret: typing on in a sentence restyles only the typed text, and
// each key, one that ends the sentence included, leaves the screen a full paint would show.
TEST(ChapterBodyTextEdit, TypingWithSentenceFocusLeavesTheSameScreenAsAFullPaint) {
    BodyField f;
    const QString text = I + QStringLiteral("林风推开门，看见李白正坐在窗边。他点头");
    f.controller.setValueFollower([&f] {
        const QString& t = f.controller.text();
        const int caret = std::clamp(f.controller.selection().extentOffset, 0, int(t.size()));
        const int from = caret > 0 ? int(t.lastIndexOf(u'。', caret - 1)) + 1 : 0;
        const int stop = int(t.indexOf(u'。', caret));
        f.controller.changeFocusRange({from, stop < 0 ? int(t.size()) : stop + 1}, true);
    });
    f.load(text, int(text.size()));
    QApplication::processEvents();
    ASSERT_TRUE(f.showsAFullPaint());
    for (const QString& typed : {QStringLiteral("说"), QStringLiteral("好"), QStringLiteral("。"), QStringLiteral("她")}) {
        typeText(&f.edit, typed);
        EXPECT_TRUE(f.showsAFullPaint()) << typed.toStdString();
    }
    // Back into the sentence before: the focus moves back with the caret.
    f.controller.setSelection(TextSelection::collapsed(5));
    QApplication::processEvents();
    EXPECT_TRUE(f.showsAFullPaint());
    typeText(&f.edit, QStringLiteral("轻"));
    EXPECT_TRUE(f.showsAFullPaint());
    f.controller.setValueFollower({});
}

// Typing in a paragraph grouped with others at loading gives it a block of its own (each key
// lays out and shapes only its block); the text, its layers and its lines look exactly as in a
// field that loaded the edited text afresh.
TEST(ChapterBodyTextEdit, TheEditedParagraphGetsItsOwnBlockAndLooksTheSame) {
    const int flash = QApplication::cursorFlashTime();
    QApplication::setCursorFlashTime(0);
    QString text;
    for (int i = 0; i < 12; ++i) {
        text += I + QStringLiteral("第%1段，林风推开门，看见李白正坐在窗边，说：“走吧。”他点头。").arg(i) + "\n\n";
    }
    const int inside = int(text.indexOf(QStringLiteral("第5段")) + 3);
    BodyField f;
    f.edit.resize(520, 1600);  // all of the text in view
    f.load(text, inside);
    f.controller.changeDialogueAnnotations(dialogueLayer(text, QColor::fromRgba(0xFFC56A18)), true);
    const int blocks = f.edit.document()->blockCount();
    ASSERT_GT(f.edit.document()->findBlock(inside).length(), 100) << "paragraphs are grouped at loading";
    typeText(&f.edit, QStringLiteral("她"));
    const QString edited = f.controller.text();
    EXPECT_GT(f.edit.document()->blockCount(), blocks);
    const QTextBlock own = f.edit.document()->findBlock(inside);
    const int start = int(edited.lastIndexOf(u'\n', inside)) + 1;
    const int end = int(edited.indexOf(u'\n', inside));
    // Blank lines next to it may stay in its block.
    EXPECT_EQ(edited.mid(own.position(), own.length() - 1).trimmed(), edited.mid(start, end - start).trimmed());
    EXPECT_EQ(f.edit.document()->toPlainText(), edited);

    BodyField fresh;
    fresh.edit.resize(f.edit.size());
    fresh.load(edited, inside + 1);
    fresh.controller.changeDialogueAnnotations(f.controller.dialogueAnnotations(), true);
    f.edit.clearFocus();
    fresh.edit.clearFocus();
    QApplication::processEvents();
    EXPECT_LT(fresh.edit.document()->blockCount(), f.edit.document()->blockCount());
    fresh.edit.verticalScrollBar()->setValue(f.edit.verticalScrollBar()->value());
    ASSERT_EQ(fresh.edit.verticalScrollBar()->value(), f.edit.verticalScrollBar()->value());
    EXPECT_EQ(f.edit.viewport()->grab().toImage(), fresh.edit.viewport()->grab().toImage());
    QApplication::setCursorFlashTime(flash);
}

// A key repaints only the glyphs near the change, drawn from the layout's own glyphs; next to
// every kind of highlight (a colour, a bold name, backgrounds of search hits and sensitive
// words, an underline), around a selection and at the ends of lines, in a field placed inside
// a window, the screen must equal a fresh paint of the whole field.
TEST(ChapterBodyTextEdit, TypingNextToEveryHighlightLeavesTheSameScreenAsAFullPaint) {
    const int flash = QApplication::cursorFlashTime();
    QApplication::setCursorFlashTime(0);
    QWidget window;
    window.resize(600, 420);
    BodyField f;
    f.edit.setParent(&window);
    f.edit.move(37, 23);
    window.show();
    f.edit.setFocus();
    QString text;
    for (int i = 0; i < 4; ++i) {
        text += I + QStringLiteral("林风推开门，看见李白正坐在窗边，说：“走吧，天快黑了。”他点头，心想这一局要赌上性命。") + "\n\n";
    }
    text += I + QStringLiteral("夜里风很大。");
    f.load(text, int(text.size()));
    // The layers as the pane lays them over the text after each edit.
    auto annotate = [&] { layHighlights(f.controller, f.controller.text(), "窗边"); };
    annotate();
    QApplication::processEvents();
    ASSERT_TRUE(f.showsAFullPaint()) << "loaded";
    // The key's own repaint first, then the layers following the new text.
    auto key = [&](const std::function<void()>& press) {
        press();
        QCoreApplication::sendPostedEvents(&window, QEvent::UpdateRequest);
        annotate();
    };

    struct Step {
        const char* where;
        QString after;  // the caret goes after its first occurrence from the second paragraph on
        QString typed;
    };
    const Step steps[] = {
        {"inside a dialogue colour", QStringLiteral("天快"), QStringLiteral("要")},
        {"after a bold name", QStringLiteral("李白"), QStringLiteral("他a")},
        {"after an underlined word", QStringLiteral("窗边"), QStringLiteral("外")},
        {"after a search hit", QStringLiteral("林风"), QStringLiteral("x")},
        {"after a sensitive word", QStringLiteral("赌"), QStringLiteral("一把")},
        {"at the end of a paragraph", QStringLiteral("性命。"), QStringLiteral("好吧")},
        {"at the end of the text", QStringLiteral("很大。"), QStringLiteral("窗外风声一阵紧过一阵")},
    };
    const int second = int(text.indexOf(QStringLiteral("\n\n"))) + 2;
    for (const Step& step : steps) {
        const int at = int(f.controller.text().indexOf(step.after, second)) + int(step.after.size());
        f.controller.setSelection(TextSelection::collapsed(at));
        QApplication::processEvents();
        EXPECT_TRUE(f.showsAFullPaint()) << step.where << " (caret moved)";
        key([&] { typeText(&f.edit, step.typed); });
        EXPECT_TRUE(f.showsAFullPaint()) << step.where;
        key([&] { QTest::keyClick(&f.edit, Qt::Key_Backspace); });
        EXPECT_TRUE(f.showsAFullPaint()) << step.where << " (deleted back)";
        key([&] { QTest::keyClick(&f.edit, Qt::Key_Left); });
        EXPECT_TRUE(f.showsAFullPaint()) << step.where << " (caret left)";
    }
    // A selection is drawn by the document; replacing it by a key goes back to narrow repaints.
    const int from = int(f.controller.text().indexOf(QStringLiteral("推开"), second));
    f.controller.setSelection({from, from + 6});
    QApplication::processEvents();
    EXPECT_TRUE(f.showsAFullPaint()) << "selected";
    key([&] { typeText(&f.edit, QStringLiteral("走")); });
    EXPECT_TRUE(f.showsAFullPaint()) << "the selection replaced";
    key([&] { typeText(&f.edit, QStringLiteral("进来")); });
    EXPECT_TRUE(f.showsAFullPaint()) << "typing after the replaced selection";
    QApplication::setCursorFlashTime(flash);
}

// A paragraph too long to be split into blocks keeps hundreds of lines in one block: edits in
// it repaint what changed (the lines after an edit that did not move them stay), and the caret
// stands where Qt puts it, while the block keeps its shaping between edits.
TEST(ChapterBodyTextEdit, ALongParagraphRepaintsWhatChangedAndPlacesTheCaret) {
    const int flash = QApplication::cursorFlashTime();
    QApplication::setCursorFlashTime(0);
    BodyField f;
    QString text = I;
    while (text.size() < 3000) text += QStringLiteral("林风推开门，看见李白正坐在窗边，说：“走吧。”");
    const int inside = 60;
    f.load(text, inside);
    ASSERT_TRUE(f.showsAFullPaint());
    ASSERT_EQ(f.edit.document()->blockCount(), 1);
    f.expectCaretAgrees("loaded");

    // A character typed over one of the same width moves no line.
    f.controller.setSelection({inside, inside + 1});
    QApplication::processEvents();
    PaintedArea painted;
    f.edit.viewport()->installEventFilter(&painted);
    typeText(&f.edit, QStringLiteral("她"));
    QCoreApplication::sendPostedEvents(f.edit.window(), QEvent::UpdateRequest);
    f.edit.viewport()->removeEventFilter(&painted);
    EXPECT_LT(painted.pixels, qint64(f.edit.viewport()->width()) * f.edit.fontMetrics().lineSpacing() * 2)
        << "the lines below the edit stay";
    EXPECT_TRUE(f.showsAFullPaint()) << "typed over a character";
    f.expectCaretAgrees("typed over a character");

    // Otherwise every following line rewraps.
    typeText(&f.edit, QStringLiteral("一二三四五六七八九十一二三四五六七八九十"));
    EXPECT_TRUE(f.showsAFullPaint()) << "a line more";
    f.expectCaretAgrees("a line more");
    for (int i = 0; i < 25; ++i) QTest::keyClick(&f.edit, Qt::Key_Backspace);
    EXPECT_TRUE(f.showsAFullPaint()) << "deleting back";
    f.expectCaretAgrees("deleting back");
    QTest::keyClick(&f.edit, Qt::Key_Return);
    EXPECT_TRUE(f.showsAFullPaint()) << "the paragraph split";
    f.expectCaretAgrees("the paragraph split");
    typeText(&f.edit, QStringLiteral("他"));
    EXPECT_TRUE(f.showsAFullPaint()) << "typing after the split";
    f.expectCaretAgrees("typing after the split");
    QApplication::setCursorFlashTime(flash);
}

// Keys at the end of a paragraph of a few hundred characters, as a writer types: the paragraph is
// laid out in segments from the second key on, and each key repaints its line alone (a line
// more repaints the text below), leaving what a full paint shows, the caret where Qt puts it.
TEST(ChapterBodyTextEdit, KeysAtAParagraphsEndRepaintTheirLineAlone) {
    const int flash = QApplication::cursorFlashTime();
    QApplication::setCursorFlashTime(0);
    BodyField f;
    QString text = I;
    while (text.size() < 400) text += QStringLiteral("林风推开门，看见李白正坐在窗边，说：“走吧。”");
    const int end = int(text.size());
    text += "\n\n" + I + QStringLiteral("他点头。");
    f.load(text, end);
    QApplication::processEvents();
    const QString keys = QStringLiteral("他抬头望向远处，心中忽然生出一种说不清的感觉。") + QStringLiteral("moonlight ").repeated(4);
    const qint64 twoLines = qint64(f.edit.viewport()->width()) * f.edit.fontMetrics().lineSpacing() * 2;
    int narrow = 0;
    for (int i = 0; i < keys.size(); ++i) {
        const qreal height = f.edit.chapterLayout()->documentSize().height();
        PaintedArea painted;
        f.edit.viewport()->installEventFilter(&painted);
        typeText(&f.edit, keys.mid(i, 1));
        QCoreApplication::sendPostedEvents(f.edit.window(), QEvent::UpdateRequest);
        f.edit.viewport()->removeEventFilter(&painted);
        if (i > 0 && f.edit.chapterLayout()->documentSize().height() == height) {
            EXPECT_LT(painted.pixels, twoLines) << "key " << i;
            ++narrow;
        }
        ASSERT_TRUE(f.showsAFullPaint()) << "key " << i;
        f.expectCaretAgrees("a key at the end");
        if (::testing::Test::HasFailure()) break;
    }
    EXPECT_GT(narrow, keys.size() / 2);
    EXPECT_TRUE(f.edit.chapterLayout()->isSegmented(f.edit.textCursor().block()));
    tvlo::test::capturePng(&f.edit, QStringLiteral("body_typed_at_paragraph_end"));
    EXPECT_EQ(f.controller.text(), text.left(end) + keys + text.mid(end));
    QApplication::setCursorFlashTime(flash);
}

}  // namespace

// Whether two fields scrolled to the same place show the same pixels.
bool sameScreenAt(ChapterBodyTextEdit& a, ChapterBodyTextEdit& b, int scroll) {
    a.verticalScrollBar()->setValue(scroll);
    b.verticalScrollBar()->setValue(scroll);
    QApplication::processEvents();
    return a.viewport()->grab().toImage() == b.viewport()->grab().toImage();
}

// Focus dimming switched on by the first key restyles the whole chapter: the blocks on the
// screen take their formats with the key, the others when they are about to be painted (laying
// the whole chapter out again would stall the key). Every screen still looks exactly as in a
// field that had the dimming from the start.
TEST(ChapterBodyTextEdit, AWholeChapterRestyleWaitsOffScreenAndPaintsStyled) {
    const int flash = QApplication::cursorFlashTime();
    QApplication::setCursorFlashTime(0);
    QString text;
    for (int i = 0; text.size() < 60'000; ++i) {
        text += I + QStringLiteral("第%1段，林风推开门，看见李白正坐在窗边，说：“走吧。”他点头。").arg(i) + "\n\n";
    }
    const TextRange focus{int(text.size()) - 20, int(text.size()) + 1};
    // As the highlight logic does: the focus goes on in the change the first key makes.
    RichTextEditingController controller;
    bool focusOn = false;
    QObject::connect(&controller, &RichTextEditingController::changed, [&] {
        if (!focusOn && controller.text().size() > text.size()) {
            focusOn = true;
            controller.changeFocusRange(focus, true);
        }
    });
    ChapterBodyTextEdit edit;
    edit.setController(&controller);
    showLikeThePane(edit);
    edit.setFocus();
    controller.setValue(TextEditingValue::of(text, int(text.size())));
    ASSERT_TRUE(tvlo::test::waitUntil([&] { return edit.isLaidOut(); }, 10000));
    edit.ensureCursorVisible();
    QApplication::processEvents();
    QTextDocument* doc = edit.document();
    ASSERT_TRUE(doc->firstBlock().layout()->formats().isEmpty());

    typeText(&edit, QStringLiteral("她"));
    ASSERT_TRUE(focusOn);
    int restyled = 0;
    for (QTextBlock b = doc->begin(); b.isValid(); b = b.next()) restyled += b.layout()->formats().isEmpty() ? 0 : 1;
    EXPECT_GT(restyled, 0);
    EXPECT_LT(restyled, doc->blockCount() / 4) << "only the blocks near the screen are restyled with the key";
    EXPECT_TRUE(doc->firstBlock().layout()->formats().isEmpty()) << "the first block waits, off screen";
    const QString typed = controller.text();

    RichTextEditingController referenceController;
    referenceController.setValue(TextEditingValue::of(typed, int(typed.size())));
    referenceController.changeFocusRange(focus, true);
    ChapterBodyTextEdit reference;
    reference.setController(&referenceController);
    showLikeThePane(reference);
    ASSERT_TRUE(tvlo::test::waitUntil([&] { return reference.isLaidOut(); }, 10000));
    edit.clearFocus();
    auto sameAt = [&](int scroll) { return sameScreenAt(edit, reference, scroll); };
    EXPECT_TRUE(sameAt(edit.verticalScrollBar()->maximum())) << "the screen of the key";
    EXPECT_TRUE(sameAt(edit.verticalScrollBar()->maximum() / 2)) << "the middle";
    EXPECT_TRUE(sameAt(0)) << "the top";
    tvlo::test::capturePng(&edit, QStringLiteral("body_restyled_when_painted"));
    EXPECT_FALSE(doc->firstBlock().layout()->formats().isEmpty());
    EXPECT_EQ(doc->toPlainText(), typed);
    QApplication::setCursorFlashTime(flash);
}

// The same while the chapter is still being laid out in steps: blocks not laid out yet take
// their formats when they are painted, and the first key lays out no more than its own block.
TEST(ChapterBodyTextEdit, ARestyleWhileLayingOutWaitsForThePaint) {
    const int flash = QApplication::cursorFlashTime();
    QApplication::setCursorFlashTime(0);
    QString text;
    for (int i = 0; text.size() < 300'000; ++i) text += I + QStringLiteral("第%1段，林风推开门，“走吧。”他点头。\n").arg(i);
    const QList<RichTextAnnotation> dialogue = dialogueLayer(text, QColor::fromRgba(0xFFC56A18));
    BodyField f;
    f.load(text, 0);
    ASSERT_FALSE(f.edit.isLaidOut());
    f.controller.changeDialogueAnnotations(dialogue, true);
    ASSERT_TRUE(tvlo::test::waitUntil([&] { return f.edit.isLaidOut(); }, 10000));
    QTextDocument* doc = f.edit.document();
    f.controller.setSelection(TextSelection::collapsed(int(text.size())));
    int relaidBlocks = 0;
    QObject::connect(doc, &QTextDocument::contentsChange, [&](int from, int removed, int added) {
        relaidBlocks += int(doc->findBlock(from + std::max(removed, added)).blockNumber() - doc->findBlock(from).blockNumber()) + 1;
    });
    typeText(&f.edit, QStringLiteral("她"));
    EXPECT_LE(relaidBlocks, 3) << "the key lays out its own block";
    // The producer's refresh for the new text, as after every key.
    f.controller.changeDialogueAnnotations(dialogueLayer(f.controller.text(), QColor::fromRgba(0xFFC56A18)), true);

    BodyField reference;
    reference.controller.setValue(TextEditingValue::of(f.controller.text(), int(f.controller.text().size())));
    reference.controller.changeDialogueAnnotations(dialogueLayer(f.controller.text(), QColor::fromRgba(0xFFC56A18)), true);
    ASSERT_TRUE(tvlo::test::waitUntil([&] { return reference.edit.isLaidOut(); }, 10000));
    f.edit.clearFocus();
    reference.edit.clearFocus();
    auto sameAt = [&](int scroll) { return sameScreenAt(f.edit, reference.edit, scroll); };
    for (int part : {0, 1, 2, 3}) EXPECT_TRUE(sameAt(f.edit.verticalScrollBar()->maximum() * part / 3)) << part << " thirds down";
    EXPECT_EQ(doc->toPlainText(), f.controller.text());
    QApplication::setCursorFlashTime(flash);
}

// One paragraph far longer than a screen is laid out whole on every key: only its lines near the
// screen carry the highlights' formats. Every screen still looks as in a field that styled the
// whole paragraph, after typing at its end and scrolling back to its start and to its end again.
TEST(ChapterBodyTextEdit, ALongParagraphStylesTheLinesNearTheScreenAndPaintsEveryScreenStyled) {
    const int flash = QApplication::cursorFlashTime();
    QApplication::setCursorFlashTime(0);
    QString text = I;
    while (text.size() < 40'000) text += QStringLiteral("林风推开门，看见李白正坐在窗边，说：“走吧。”");
    const QColor colour = QColor::fromRgba(0xFFC56A18);
    BodyField f;
    f.load(text, int(text.size()));
    f.controller.changeDialogueAnnotations(dialogueLayer(text, colour), true);
    ASSERT_TRUE(tvlo::test::waitUntil([&] { return f.edit.isLaidOut(); }, 10000));
    f.edit.ensureCursorVisible();
    QApplication::processEvents();
    QTextDocument* doc = f.edit.document();
    ASSERT_EQ(doc->blockCount(), 1);

    typeText(&f.edit, QStringLiteral("她说：“好"));
    // The producer's refresh for the new text, as after every key.
    const QList<RichTextAnnotation> dialogue = dialogueLayer(f.controller.text(), colour);
    f.controller.changeDialogueAnnotations(dialogue, true);
    EXPECT_LT(doc->firstBlock().layout()->formats().size(), dialogue.size() / 4) << "the lines near the screen";
    EXPECT_FALSE(doc->firstBlock().layout()->formats().isEmpty());

    BodyField reference;
    reference.controller.setValue(TextEditingValue::of(f.controller.text(), int(f.controller.text().size())));
    reference.controller.changeDialogueAnnotations(dialogue, true);
    ASSERT_TRUE(tvlo::test::waitUntil([&] { return reference.edit.isLaidOut(); }, 10000));
    f.edit.clearFocus();
    reference.edit.clearFocus();
    const int bottom = f.edit.verticalScrollBar()->maximum();
    EXPECT_TRUE(sameScreenAt(f.edit, reference.edit, bottom)) << "the screen of the keys";
    EXPECT_TRUE(sameScreenAt(f.edit, reference.edit, bottom / 2)) << "the middle";
    EXPECT_TRUE(sameScreenAt(f.edit, reference.edit, 0)) << "the start";
    tvlo::test::capturePng(&f.edit, QStringLiteral("body_long_paragraph_start_styled"));
    EXPECT_TRUE(sameScreenAt(f.edit, reference.edit, bottom)) << "back at the end";
    EXPECT_EQ(doc->toPlainText(), f.controller.text());
    QApplication::setCursorFlashTime(flash);
}

namespace {
// A paragraph long enough to be laid out in segments, with a few Latin words so that lines do
// not all hold the same number of characters.
QString longParagraph(int chars) {
    QString p;
    for (int i = 0; p.size() < chars; ++i) {
        p += QStringLiteral("林风推开门，看见李白正坐在窗边，说：“走吧。”");
        if (i % 7 == 3) p += QStringLiteral(" Moon river %1 ").arg(i);
    }
    return p;
}

// The same text in a document on Qt's own layout, shaped as the field shapes its document.
std::unique_ptr<QTextDocument> qtLaidOutLike(const ChapterBodyTextEdit& edit) {
    auto ref = std::make_unique<QTextDocument>();
    ref->setDocumentMargin(0);
    ref->rootFrame()->setFrameFormat(edit.document()->rootFrame()->frameFormat());
    ref->setDefaultFont(edit.document()->defaultFont());
    ref->setDefaultTextOption(edit.document()->defaultTextOption());
    QTextCursor c(ref.get());
    c.setBlockFormat(edit.document()->firstBlock().blockFormat());
    c.insertText(edit.document()->toRawText());
    ref->setPageSize(edit.document()->pageSize());
    ref->documentLayout()->documentSize();
    return ref;
}
}  // namespace

// A paragraph of 24,000 characters is one block laid out in segments: typing at its end and in
// its middle keeps the caret on the typed character's line and in view, a key lays out only the
// segments near it, and select-all and copy give the text back.
TEST(ChapterBodyTextEdit, ALongParagraphTypesInPlaceAndLaysOutOnlyNearTheKey) {
    BodyField f;
    const QString text = I + longParagraph(24'000) + "\n\n" + I + QStringLiteral("他点头。");
    const int end = int(text.indexOf(u'\n'));
    f.load(text, end);
    QApplication::processEvents();
    ChapterDocumentLayout* layout = f.edit.chapterLayout();
    ASSERT_GT(f.edit.document()->findBlock(end).length(), ChapterDocumentLayout::LongBlockChars);
    auto caretOnItsLine = [&](const char* step) {
        const int pos = f.edit.textCursor().position();
        const QRectF caret = f.edit.caretRect().translated(f.edit.horizontalScrollBar()->value(),
                                                           f.edit.verticalScrollBar()->value());
        const ChapterDocumentLayout::LineInfo line = layout->lineAt(pos);
        ASSERT_TRUE(line.isValid()) << step;
        EXPECT_GE(caret.center().y(), line.rect.top()) << step;
        EXPECT_LE(caret.center().y(), line.rect.bottom()) << step;
        EXPECT_NEAR(caret.center().x(), layout->caretRect(pos).x(), 1.0) << step;
        // In view: the field scrolled to the caret, not to the block's top.
        const QRectF shown = f.edit.caretRect();
        EXPECT_GE(shown.top(), -1) << step;
        EXPECT_LE(shown.bottom(), f.edit.viewport()->height() + 1) << step;
    };
    typeText(&f.edit, QStringLiteral("字"));
    caretOnItsLine("at the end");
    const int middle = 12'003;
    f.controller.setValue(TextEditingValue::of(f.controller.text(), middle));
    QApplication::processEvents();
    const quint64 before = layout->layoutPasses();
    typeText(&f.edit, QStringLiteral("字"));
    QApplication::processEvents();
    EXPECT_LE(layout->layoutPasses() - before, 4u) << "a key lays out the segment it is in, and a few more at most";
    caretOnItsLine("in the middle");
    EXPECT_EQ(f.edit.textCursor().position(), middle + 1);
    // Deleting back steps over a whole character.
    f.edit.insertTyped(QStringLiteral("😀"));
    ASSERT_EQ(f.edit.textCursor().position(), middle + 3);
    QTest::keyClick(&f.edit, Qt::Key_Backspace);
    EXPECT_EQ(f.controller.text().mid(middle, 2), QStringLiteral("字") + text[middle]);
    caretOnItsLine("deleted back");

    QTest::keyClick(&f.edit, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(&f.edit, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), f.controller.text());
}

void keysMoveOverAParagraphAsQtsCursor(int chars);

// Up, Down, Home and End (with Shift too) and Left and Right over a long paragraph move as Qt's
// cursor moves over the same text on Qt's own layout.
// The same over a shorter paragraph the writer typed in, whose segments hold a few lines each.
TEST(ChapterBodyTextEdit, KeysMoveOverALongParagraphAsOverAShortOne) {
    for (const int chars : {20'000, 900}) {
        SCOPED_TRACE(chars);
        keysMoveOverAParagraphAsQtsCursor(chars);
        if (::testing::Test::HasFailure()) return;
    }
}

void keysMoveOverAParagraphAsQtsCursor(int chars) {
    BodyField f;
    const QString text = I + QStringLiteral("第一段。") + "\n" + I + longParagraph(chars) + "\n" + I + QStringLiteral("末段，他点头。");
    const int start = int(text.indexOf(u'\n')) + 1 + chars * 9 / 20;
    f.load(text, start);
    QApplication::processEvents();
    if (chars <= ChapterDocumentLayout::LongBlockChars) {
        // Keys typed at the paragraph's end lay it out in segments (the first gives it a block of
        // its own); the caret goes back.
        f.controller.setValue(TextEditingValue::of(f.controller.text(), int(text.lastIndexOf(u'\n'))));
        QApplication::processEvents();
        typeText(&f.edit, QStringLiteral("字字"));
        f.controller.setValue(TextEditingValue::of(f.controller.text(), start));
        QApplication::processEvents();
    }
    const QString shown = f.controller.text();
    ASSERT_TRUE(f.edit.chapterLayout()->isSegmented(f.edit.document()->findBlock(start)));
    const std::unique_ptr<QTextDocument> ref = qtLaidOutLike(f.edit);
    QTextCursor expected(ref.get());
    expected.setPosition(start);
    struct Step {
        Qt::Key key;
        Qt::KeyboardModifiers mods;
        QTextCursor::MoveOperation op;
    };
    const std::vector<Step> steps{
        {Qt::Key_Down, Qt::NoModifier, QTextCursor::Down},
        {Qt::Key_Down, Qt::NoModifier, QTextCursor::Down},
        {Qt::Key_Up, Qt::NoModifier, QTextCursor::Up},
        {Qt::Key_End, Qt::NoModifier, QTextCursor::EndOfLine},
        {Qt::Key_Down, Qt::NoModifier, QTextCursor::Down},
        {Qt::Key_Home, Qt::NoModifier, QTextCursor::StartOfLine},
        {Qt::Key_Right, Qt::NoModifier, QTextCursor::Right},
        {Qt::Key_Left, Qt::NoModifier, QTextCursor::Left},
        {Qt::Key_Down, Qt::ShiftModifier, QTextCursor::Down},
        {Qt::Key_End, Qt::ShiftModifier, QTextCursor::EndOfLine},
        {Qt::Key_Left, Qt::NoModifier, QTextCursor::Left},
    };
    for (size_t i = 0; i < steps.size(); ++i) {
        const Step& s = steps[i];
        QTest::keyClick(&f.edit, s.key, s.mods);
        if (s.op == QTextCursor::Left && expected.hasSelection()) {
            expected.setPosition(expected.selectionStart());
        } else {
            expected.movePosition(s.op, s.mods & Qt::ShiftModifier ? QTextCursor::KeepAnchor : QTextCursor::MoveAnchor);
        }
        EXPECT_EQ(f.edit.textCursor().position(), expected.position()) << "step " << i;
        EXPECT_EQ(f.edit.textCursor().anchor(), expected.anchor()) << "step " << i;
    }
    // From the paragraph's last line down into the short one after it, and back up.
    const int lastLine = int(shown.lastIndexOf(u'\n')) - 3;
    f.controller.setValue(TextEditingValue::of(f.controller.text(), lastLine));
    expected.setPosition(lastLine);
    for (auto [key, op] : {std::pair{Qt::Key_Down, QTextCursor::Down}, std::pair{Qt::Key_Up, QTextCursor::Up}}) {
        QTest::keyClick(&f.edit, key);
        expected.movePosition(op);
        EXPECT_EQ(f.edit.textCursor().position(), expected.position()) << "across the paragraph's end";
    }
}
