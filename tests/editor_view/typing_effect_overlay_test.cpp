// The typing effect over a real body field: which changes play, where the effect stands, how
// fast typing collapses into one effect, and what stops it. Keys and input-method events go
// through the field; the timeline is driven by hand where its position matters.
#include "editor_view_fixture.h"
#include "pages/book/utils/typing_effect_text_util.h"
#include "pages/book/widgets/typing_effect_overlay.h"
#include "support/manual_clock.h"
#include "support/png_capture.h"
#include "utils/motion_preferences.h"

#include <QBackingStore>
#include <QInputMethodEvent>
#include <QPaintEvent>
#include <QScrollArea>
#include <QVariantAnimation>

namespace {

// A body field with the overlay laid over it, as the pane stacks them.
struct EffectField {
    // Declared before the window, so it is destroyed after it: the field and the overlay are
    // children of the window and were both given a pointer to this controller.
    RichTextEditingController controller;
    QWidget window;
    // Both widgets are created with the window as parent, which deletes them; these pointers only
    // give the tests access.
    ChapterBodyTextEdit* edit;
    TypingEffectOverlay* overlay;

    // The field and the overlay's area both fill the 480 by 360 window from its top left corner,
    // so window, field and area coordinates agree until a test calls setArea.
    explicit EffectField(TypingEffectType type = TypingEffectType::confetti) {
        window.resize(480, 360);
        edit = new ChapterBodyTextEdit(&window);
        edit->setGeometry(0, 0, 480, 360);
        edit->setController(&controller);
        QFont f(QStringLiteral("Noto Sans CJK SC"));
        f.setPixelSize(20);
        edit->setTextAppearance(f, QColor(0x33, 0x33, 0x33), 1.5);
        // Created after the field, so it stacks above its sibling without a call to raise it.
        overlay = new TypingEffectOverlay(&controller, edit, type, &window);
        overlay->setArea(QRect(0, 0, 480, 360));
        // The field has to hold real focus before a test types, since a change made without focus
        // only moves the baseline. Focus in turn needs a window that is shown and active.
        window.show();
        window.activateWindow();
        edit->setFocus();
        settle();
    }
    // Replaces the text without playing an effect. Focus is dropped around setValue so that the
    // change counts as a load and not as typing; the played count of a new field is therefore
    // still 0 afterwards. The caret is an offset in UTF-16 units.
    void load(const QString& text, int caret) {
        edit->clearFocus();
        controller.setValue(TextEditingValue::of(text, caret));
        edit->setFocus();
        settle();
    }
    // Runs the call that follows the frame.
    static void settle() {
        // Several passes, because an event handled in one pass may post another that only the next
        // one delivers.
        for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
    }
    void key(int k, Qt::KeyboardModifiers mods = {}) { QTest::keyClick(edit, Qt::Key(k), mods); }
    // Sends a composition step: the event carries preedit text but no commit string, so nothing is
    // final yet. Each further call replaces the preedit before it.
    void compose(const QString& preedit) {
        QInputMethodEvent e(preedit, {});
        QApplication::sendEvent(edit, &e);
    }
    // Ends a composition the way an input method does: the empty preedit clears the composing text
    // and the commit string goes in with the same event.
    void commit(const QString& text) {
        QInputMethodEvent e(QString(), {});
        e.setCommitString(text);
        QApplication::sendEvent(edit, &e);
    }
    // Counts starts, not finished effects: typing that restarts a playing effect adds one more.
    int played() const { return overlay->startedEffects(); }
    // The caret's centre in overlay coordinates.
    QPointF caretInOverlay() const {
        const int caret = controller.selection().extentOffset;
        // The caret rectangle is relative to the field's viewport, so it is mapped to the window
        // first and then made relative to the overlay's area. The area is used and not the
        // widget's own position, as the widget covers only the rows of the playing effect.
        return edit->caretRectAt(caret).center() +
               QPointF(edit->viewport()->mapTo(&window, QPoint()) - overlay->area().topLeft());
    }
};

}  // namespace

TEST(TypingEffectTextUtil, InsertedText) {
    // Offsets count UTF-16 units. Each Chinese character here is one unit, so in 甲a乙 the offset 2
    // lies just after the a.
    auto value = [](const char* text, int base, int extent, TextRange composing = {}) {
        return TextEditingValue{QString::fromUtf8(text), TextSelection{base, extent}, composing};
    };
    struct Case {
        const char* what;
        TextEditingValue previous, current;
        std::optional<QString> inserted;
    };
    // In the first three cases the insertion runs from the start of the old selection to the new
    // caret: 甲乙丙 with 1 to 3 selected becomes 甲x with the caret at 2, and the units from 1 to 2
    // are x. For aa becoming aaa the common prefix already takes both old letters, so the suffix
    // must not count them again, or nothing would be left as inserted.
    const Case cases[] = {
        {"typing at the caret", value("甲乙", 1, 1), value("甲a乙", 2, 2), QStringLiteral("a")},
        {"typing over a selection", value("甲乙丙", 1, 3), value("甲x", 2, 2), QStringLiteral("x")},
        // The composition is compared with the value before it began.
        {"input-method commit", value("甲乙", 1, 1), value("甲两个乙", 3, 3), QStringLiteral("两个")},
        {"a deletion", value("甲乙丙", 2, 2), value("甲丙", 1, 1), std::nullopt},
        {"undoing a typed character", value("甲a乙", 2, 2), value("甲乙", 1, 1), std::nullopt},
        {"no change", value("甲乙", 1, 1), value("甲乙", 0, 0), std::nullopt},
        // The caret is not after the insertion: the texts' common prefix and suffix decide.
        {"a change elsewhere", value("甲乙丙", 0, 0), value("甲乙XY丙", 0, 0), QStringLiteral("XY")},
        {"a repeated letter", value("aa", 0, 0), value("aaa", 0, 0), QStringLiteral("a")},
        {"a replacement", value("甲乙丙", 3, 3), value("甲丁丙", 3, 3), QStringLiteral("丁")},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(TypingEffectTextUtil::insertedText(c.previous, c.current), c.inserted) << c.what;
    }
    // Texts longer than the blocks the comparison takes at once, the change inside a block.
    const QString run = QStringLiteral("甲").repeated(1300);
    const TextEditingValue longBefore{run + run + QStringLiteral("乙"), TextSelection::collapsed(0), {}};
    const TextEditingValue longAfter{run + QStringLiteral("XY") + run + QStringLiteral("乙"), TextSelection::collapsed(0), {}};
    EXPECT_EQ(TypingEffectTextUtil::insertedText(longBefore, longAfter), QStringLiteral("XY"));
}

TEST(TypingEffectTextUtil, GraphemesAndTheLastVisibleGlyph) {
    // Four emoji of two UTF-16 units each, held together by three zero-width joiners: 11 units
    // that a reader sees as one character.
    const QString family = QStringLiteral("👨\u200D👩\u200D👧\u200D👦");
    EXPECT_EQ(TypingEffectTextUtil::graphemeCount(family), 1);
    // The letter and its combining accent form one grapheme and 中 is the second, although the
    // string holds three units.
    EXPECT_EQ(TypingEffectTextUtil::graphemeCount(QStringLiteral("e\u0301中")), 2);
    struct Case {
        QString text, glyph;
    };
    // Trailing line breaks, ideographic spaces, no-break spaces and U+FEFF are passed over, and
    // text with nothing else gives an empty string. The family has to come back whole, not as its
    // last member.
    const Case cases[] = {
        {QStringLiteral("你好"), QStringLiteral("好")},
        {QStringLiteral("好\n\u3000\u3000"), QStringLiteral("好")},
        {QStringLiteral("\n\u3000\u3000"), QString()},
        {QStringLiteral(" \u00A0\uFEFF"), QString()},
        {QStringLiteral("ab") + family + QStringLiteral(" "), family},
    };
    for (const Case& c : cases) EXPECT_EQ(TypingEffectTextUtil::lastVisibleGlyph(c.text), c.glyph) << c.text.toStdString();
}

// Each case acts on a fresh field holding 甲乙丙 with the caret at 2, then checks how many effects
// started and which glyph the last one took.
TEST(TypingEffectOverlay, PlaysForWhatWasTypedOnly) {
    const QString family = QStringLiteral("👨\u200D👩\u200D👧\u200D👦");
    struct Case {
        const char* what;
        TypingEffectType type;
        std::function<void(EffectField&)> act;
        int played;
        QString glyph;
    };
    // The limit is eight graphemes, not units: the family and seven characters make 18 UTF-16
    // units but still play, while nine plain characters do not. A line break with its indentation
    // plays as confetti with an empty glyph, but the glyph echo has no glyph to draw from it and
    // stays still.
    const Case cases[] = {
        {"a key", TypingEffectType::confetti, [](EffectField& f) { f.key(Qt::Key_A); }, 1, QStringLiteral("a")},
        {"a key over a selection", TypingEffectType::confetti,
         [](EffectField& f) {
             f.controller.setSelection({0, 2});
             f.key(Qt::Key_B);
         },
         1, QStringLiteral("b")},
        {"eight characters, one an emoji family", TypingEffectType::confetti,
         [&](EffectField& f) { f.edit->insertTyped(family + QStringLiteral("一二三四五六七")); }, 1,
         QStringLiteral("七")},
        {"a paste of nine", TypingEffectType::confetti,
         [](EffectField& f) { f.edit->insertTyped(QStringLiteral("一二三四五六七八九")); }, 0, QString()},
        {"a line break and its indentation", TypingEffectType::confetti,
         [](EffectField& f) { f.edit->insertTyped(QStringLiteral("\n\u3000\u3000")); }, 1, QString()},
        {"white space with the glyph echo", TypingEffectType::glyphEcho,
         [](EffectField& f) { f.edit->insertTyped(QStringLiteral("\n\u3000\u3000")); }, 0, QString()},
        {"backspace", TypingEffectType::confetti, [](EffectField& f) { f.key(Qt::Key_Backspace); }, 0, QString()},
        {"caret moves and selecting", TypingEffectType::confetti,
         [](EffectField& f) {
             f.key(Qt::Key_Left);
             f.key(Qt::Key_Left, Qt::ShiftModifier);
         },
         0, QString()},
        {"a typed change that leaves a selection", TypingEffectType::confetti,
         [](EffectField& f) {
             // The field keeps its focus and an x is inserted, so the selection left behind is
             // what keeps this change from playing.
             f.controller.setValue({QStringLiteral("甲乙x丙"), TextSelection{0, 2}, {}});
         },
         0, QString()},
        {"undoing a typed key", TypingEffectType::confetti,
         [](EffectField& f) {
             const TextEditingValue before = f.controller.value();
             f.key(Qt::Key_A);
             // Lets the effect of the typed key start before the undo. Without this the two
             // changes would fall into the same frame, and the count of 1 would not show that the
             // undo itself adds nothing.
             EffectField::settle();
             f.controller.setValue(before);
         },
         1, QStringLiteral("a")},
        // A chapter load or a replace-all moves the baseline: the next key compares with it.
        {"changes without focus", TypingEffectType::confetti,
         [](EffectField& f) {
             f.edit->clearFocus();
             // If this did not move the baseline, the z below would be compared with 甲乙丙 and could
             // not come out as the only inserted text.
             f.controller.setValue(TextEditingValue::of(QStringLiteral("全部替换后的另一段很长的文字"), 3));
             EffectField::settle();
             f.edit->setFocus();
             f.key(Qt::Key_Z);
         },
         1, QStringLiteral("z")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EffectField f(c.type);
        f.load(QStringLiteral("甲乙丙"), 2);
        c.act(f);
        EffectField::settle();
        EXPECT_EQ(f.played(), c.played);
        // With no effect started there is no glyph or position to check. An expected empty glyph
        // with a count of 1 is the line break case.
        if (c.played) {
            EXPECT_EQ(f.overlay->effectGlyph(), c.glyph);
            // Read straight after the start, before the timeline has moved on from its first
            // frame.
            EXPECT_EQ(f.overlay->progress(), 0.0);
        }
    }
}

TEST(TypingEffectOverlay, AnInputMethodPlaysOnceForTheWholeCommit) {
    EffectField f;
    f.load(QStringLiteral("甲乙"), 1);
    f.compose(QStringLiteral("liang"));
    f.compose(QStringLiteral("liang ge"));
    EffectField::settle();
    // The preedit changes alone must not play, even after the events have run; the commit is then
    // measured against the text before the composition, which gives 两个 and not the pinyin.
    EXPECT_EQ(f.played(), 0);
    f.commit(QStringLiteral("两个"));
    EffectField::settle();
    EXPECT_EQ(f.controller.text(), QStringLiteral("甲两个乙"));
    EXPECT_EQ(f.played(), 1);
    EXPECT_EQ(f.overlay->effectGlyph(), QStringLiteral("个"));
}

TEST(TypingEffectOverlay, FastTypingPlaysOnceAtTheLatestCaret) {
    // The start time is in milliseconds, held still so that the seed can be predicted.
    ManualClock clock(1'700'000'000'123);
    EffectField f;
    f.load(QStringLiteral("甲乙"), 2);
    // Two keys before the frame: one effect, for the later one, where the caret ended up.
    f.key(Qt::Key_A);
    f.key(Qt::Key_B);
    EXPECT_EQ(f.played(), 0);
    EffectField::settle();
    EXPECT_EQ(f.played(), 1);
    EXPECT_EQ(f.overlay->effectGlyph(), QStringLiteral("b"));
    ASSERT_TRUE(f.overlay->effectOrigin());
    const QPointF caret = f.caretInOverlay();
    // The origin keeps 36 px from every edge of the area, so x stays within 36 to 444 and y within
    // 36 to 324. A caret centre at y 15, for example, would give an origin at y 36.
    EXPECT_NEAR(f.overlay->effectOrigin()->x(), std::clamp(caret.x(), 36.0, 480.0 - 36), 0.01);
    EXPECT_NEAR(f.overlay->effectOrigin()->y(), std::clamp(caret.y(), 36.0, 360.0 - 36), 0.01);
    // The seed is the clock in microseconds, cut to its low 31 bits so that it fits a non-negative
    // int.
    EXPECT_EQ(f.overlay->effectSeed(), int(1'700'000'000'123'000LL & 0x7FFFFFFF));

    // A key while the effect plays starts it again from the beginning, with a new seed.
    f.overlay->timeline()->pause();
    f.overlay->timeline()->setCurrentTime(300);
    EXPECT_NEAR(f.overlay->progress(), 300.0 / 560, 1e-9);
    // The seed follows the clock, so without this step the restarted effect would get the same
    // seed again.
    clock.advance(300);
    f.key(Qt::Key_C);
    EffectField::settle();
    EXPECT_EQ(f.played(), 2);
    // A bound and not exactly 0, as the restarted timeline runs in real time and may have ticked;
    // 0.1 allows for 56 ms.
    EXPECT_LT(f.overlay->progress(), 0.1);
    // The timeline was paused above, so the restart has to set it running again as well as rewind
    // it.
    EXPECT_EQ(f.overlay->timeline()->state(), QAbstractAnimation::Running);
    EXPECT_EQ(f.overlay->effectSeed(), int(1'700'000'000'423'000LL & 0x7FFFFFFF));
}

// Where the effect stands when the caret is near or past the overlay's edge. A line break puts
// the caret at the field's left edge.
TEST(TypingEffectOverlay, OriginKeepsOffTheEdgesAndSkipsACaretScrolledAway) {
    struct Case {
        const char* what;
        QRect area;  // in field coordinates
        // Where the origin is expected to stand within the overlay's area; no value means that no
        // effect may start.
        std::optional<double> x;
    };
    // A caret 20 px outside is pulled in to the 36 px margin, while one 40 px outside counts as
    // scrolled away. An area 60 px wide has no room for 36 px on both sides, so the origin goes to
    // its middle, at 30.
    const Case cases[] = {
        {"caret 20 px left of the overlay", QRect(20, 0, 300, 300), 36.0},
        {"caret 40 px left of it", QRect(40, 0, 300, 300), std::nullopt},
        {"an overlay 60 px wide", QRect(-10, 0, 60, 300), 30.0},
        {"an overlay of no size", QRect(0, 0, 0, 0), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EffectField f;
        f.load(QStringLiteral("甲乙"), 2);
        // Set after the load and before the key, because the effect is placed by the area it finds
        // when it starts.
        f.overlay->setArea(c.area);
        f.key(Qt::Key_Return);
        EffectField::settle();
        // Guards the premise of the cases: the caret stands at the start of an empty second line,
        // with no indentation that would move it right.
        ASSERT_EQ(f.controller.text(), QStringLiteral("甲乙\n"));
        EXPECT_EQ(f.played(), c.x ? 1 : 0);
        if (c.x) {
            EXPECT_NEAR(f.overlay->effectOrigin()->x(), *c.x, 0.01);
        }
    }
}

TEST(TypingEffectOverlay, OffAndReducedMotionStopTheEffect) {
    EffectField f;
    f.load(QStringLiteral("甲"), 1);
    f.key(Qt::Key_A);
    EffectField::settle();
    // The effect must still be playing here, or the checks below could not tell a stopped effect
    // from one that had run out.
    ASSERT_LT(f.overlay->progress(), 1.0);
    // A new type plays at its own length.
    f.overlay->setType(TypingEffectType::lightning);
    EXPECT_EQ(f.overlay->timeline()->duration(), 280);
    f.overlay->setType(TypingEffectType::confetti);
    EXPECT_EQ(f.overlay->timeline()->duration(), 560);

    // Takes effect within the call: the running effect jumps to its end and its box empties
    // without any events being processed. The switch is shared by the whole process, so it has to
    // be turned back before the test ends. The checks up to there are EXPECT, as a failing ASSERT
    // would leave the function with motion still reduced.
    MotionPreferences::setReduceMotion(true);
    EXPECT_EQ(f.overlay->progress(), 1.0);
    EXPECT_TRUE(f.overlay->effectBox().isEmpty());
    f.key(Qt::Key_B);
    EffectField::settle();
    // The key typed under reduced motion is not counted, and it is not made up for later: the next
    // key brings the count to 2, not 3.
    EXPECT_EQ(f.played(), 1);
    MotionPreferences::setReduceMotion(false);

    f.key(Qt::Key_C);
    EffectField::settle();
    ASSERT_EQ(f.played(), 2);
    // Turning the effect off also ends the one in progress at once, and the next key starts none.
    f.overlay->setType(TypingEffectType::off);
    EXPECT_EQ(f.overlay->progress(), 1.0);
    f.key(Qt::Key_D);
    EffectField::settle();
    EXPECT_EQ(f.played(), 2);

    // A new controller: its value is the baseline, so the swap plays nothing.
    f.overlay->setType(TypingEffectType::confetti);
    RichTextEditingController other;
    other.setValue(TextEditingValue::of(QStringLiteral("另一个分栏的正文"), 2));
    f.overlay->setController(&other);
    // Moving the caret makes the new controller report a change with its text as it was. Compared
    // with the old controller's text this would look like an insertion.
    other.setSelection(TextSelection::collapsed(3));
    EffectField::settle();
    EXPECT_EQ(f.played(), 2);
}

// The widget covers the playing effect's rows only and is hidden in between, so the page still
// scrolls by blitting; clicks pass through it to the text.
TEST(TypingEffectOverlay, CoversOnlyThePlayingEffectAndLetsClicksThrough) {
    EffectField f;
    f.load(QStringLiteral("甲乙"), 2);
    EXPECT_TRUE(f.overlay->isHidden());
    f.key(Qt::Key_A);
    EffectField::settle();
    const QRect box = f.overlay->effectBox();
    ASSERT_FALSE(box.isEmpty());
    EXPECT_TRUE(QRect(0, 0, 480, 360).contains(box));
    EXPECT_FALSE(f.overlay->isHidden());
    // The widget takes the full width of the area but only the rows of the effect's box.
    EXPECT_EQ(f.overlay->geometry(), QRect(0, box.top(), 480, box.height()));
    // A quarter of the area is 43200 square pixels.
    EXPECT_LT(box.width() * box.height(), 480 * 360 / 4);
    // childAt passes over widgets that are transparent for mouse events, so it finds the field's
    // viewport although the overlay lies above it.
    EXPECT_EQ(f.window.childAt(box.center()), f.edit->viewport());
    // What shows is the painter's frame over the text.
    const QImage shown = f.window.grab(box).toImage();
    f.overlay->hide();
    const QImage text = f.window.grab(box).toImage();
    EXPECT_NE(shown, text);
    f.overlay->timeline()->setCurrentTime(f.overlay->timeline()->duration());
    EffectField::settle();
    EXPECT_TRUE(f.overlay->isHidden());
}

// Typing along a line leaves the widget where it stands, and a frame repaints only what it and
// the frame before it draw on: the window then shows what a full repaint shows, no piece left
// behind, until the effect ends.
TEST(TypingEffectOverlay, FramesRepaintOnlyTheirPiecesAndLeaveNothingBehind) {
    EffectField f;
    f.load(QStringLiteral("甲乙丙丁"), 2);
    f.key(Qt::Key_A);
    EffectField::settle();
    const QRect geometry = f.overlay->geometry();
    f.key(Qt::Key_B);
    EffectField::settle();
    ASSERT_EQ(f.played(), 2);
    // The second key stands further along the same line, and the widget must not move for it,
    // since a move would repaint more than the pieces.
    EXPECT_EQ(f.overlay->geometry(), geometry);
    // Adds up the area the overlay is asked to paint. The rectangles of a region do not overlap,
    // so their sum is the exact number of pixels. Returning false lets the paint event go on to
    // the overlay.
    struct PaintedArea : QObject {
        qint64 pixels = 0;
        bool eventFilter(QObject*, QEvent* e) override {
            if (e->type() == QEvent::Paint) {
                for (const QRect& r : static_cast<QPaintEvent*>(e)->region()) pixels += qint64(r.width()) * r.height();
            }
            return false;
        }
    } painted;
    f.overlay->installEventFilter(&painted);
    // Compares what partial repaints have left in the window's backing store with a fresh
    // rendering of the whole window. Pending updates are flushed first so that the store is
    // current. The copy is cut to the window's size in device pixels, as the store may be larger,
    // and both images become RGB32 so that only colours count. The cast needs a raster platform,
    // where the store's paint device is a QImage.
    auto showsAFullPaint = [&] {
        QCoreApplication::sendPostedEvents(&f.window, QEvent::UpdateRequest);
        const QImage* screen = static_cast<const QImage*>(f.window.backingStore()->paintDevice());
        const qreal dpr = screen->devicePixelRatio();
        const QImage shown = screen->copy(QRect(QPoint(), f.window.size() * dpr)).convertToFormat(QImage::Format_RGB32);
        return shown == f.window.grab().toImage().convertToFormat(QImage::Format_RGB32);
    };
    QVariantAnimation* timeline = f.overlay->timeline();
    timeline->pause();
    const QRect box = f.overlay->effectBox();
    for (int at : {40, 80, 200, 330, 480}) {
        // Reset before each step because the grab in showsAFullPaint also sends paint events to
        // the overlay, which would otherwise be added to the next frame.
        painted.pixels = 0;
        timeline->setCurrentTime(at);
        EffectField::settle();
        EXPECT_GT(painted.pixels, 0) << at;
        if (at <= 80) EXPECT_LT(painted.pixels, box.width() * box.height() / 4) << at;
        EXPECT_TRUE(showsAFullPaint()) << at;
    }
    timeline->setCurrentTime(timeline->duration());
    EffectField::settle();
    EXPECT_TRUE(f.overlay->isHidden());
    EXPECT_TRUE(showsAFullPaint());
}

TEST_F(EditorViewTest, PanesCarryTheOverlayWhileAnEffectIsChosen) {
    show(900);
    open("c1");
    settleUi();
    EditorBodyWidget* pane = body("pane_1");
    // A pane has no overlay object at all while no effect is chosen.
    EXPECT_EQ(pane->typingEffectOverlay(), nullptr);
    config->setTypingEffectIndex(int(TypingEffectType::bubbles));
    settleUi();
    TypingEffectOverlay* overlay = pane->typingEffectOverlay();
    ASSERT_NE(overlay, nullptr);
    EXPECT_EQ(overlay->type(), TypingEffectType::bubbles);
    // A child of the scroll viewport and not of the page, so it stays with the visible part while
    // the text scrolls beneath it.
    EXPECT_EQ(overlay->parentWidget(), pane->pageScroll()->viewport());
    EXPECT_EQ(overlay->area(), pane->pageScroll()->viewport()->rect());
    EXPECT_TRUE(overlay->testAttribute(Qt::WA_TransparentForMouseEvents));
    EXPECT_EQ(overlay->frame().textColor, config->currentFontColor());
    EXPECT_EQ(overlay->frame().fontSize, std::optional<double>(config->currentFontPixelSize()));

    window->activateWindow();
    pane->bodyField()->setFocus();
    settleUi();
    // Puts the caret at the end of the chapter, with no selection, so that the x is a plain
    // insertion.
    QTest::keyClick(pane->bodyField(), Qt::Key_End, Qt::ControlModifier);
    QTest::keyClick(pane->bodyField(), Qt::Key_X);
    settleUi();
    EXPECT_EQ(overlay->startedEffects(), 1);
    EXPECT_EQ(overlay->effectGlyph(), QStringLiteral("x"));
    // Holds the effect at 150 ms, so that the captured picture does not depend on how long the
    // events take.
    overlay->timeline()->pause();
    overlay->timeline()->setCurrentTime(150);
    settleUi();
    tvlo::test::capturePng(window.get(), QStringLiteral("typing_effect_pane"));

    // The pane drops its overlay within this call and has one again as soon as motion returns,
    // both without processing events. The pointer taken above must not be used from here on.
    MotionPreferences::setReduceMotion(true);
    EXPECT_EQ(pane->typingEffectOverlay(), nullptr);
    MotionPreferences::setReduceMotion(false);
    ASSERT_NE(pane->typingEffectOverlay(), nullptr);
    config->setTypingEffectIndex(0);
    settleUi();
    EXPECT_EQ(pane->typingEffectOverlay(), nullptr);
}

// The timeline ticks about every 16 ms; the effect repaints (the page and the text under its box
// with it) at most every 33 ms of it, and the overlay goes at the end.
TEST(TypingEffectOverlay, FramesRepaintAtMostThirtyTimesASecondOfTheEffect) {
    EffectField f;
    f.load(QStringLiteral("甲乙"), 2);
    f.key(Qt::Key_A);
    EffectField::settle();
    ASSERT_EQ(f.played(), 1);
    QVariantAnimation* timeline = f.overlay->timeline();
    // From here only setCurrentTime moves the effect, so the number of steps does not depend on
    // the machine's speed.
    timeline->pause();
    struct PaintCount : QObject {
        int paints = 0;
        bool eventFilter(QObject*, QEvent* e) override {
            paints += e->type() == QEvent::Paint;
            return false;
        }
    } counter;
    f.overlay->installEventFilter(&counter);
    const int duration = timeline->duration();
    int frames = 0;
    // Steps like the real ticks: from 16 to 544 ms of the 560, which makes 34.
    for (int at = 16; at < duration; at += 16) {
        counter.paints = 0;
        timeline->setCurrentTime(at);
        EffectField::settle();
        // Counts a step once however many paint events it brings.
        frames += counter.paints > 0;
        // The progress follows every tick, including those that do not repaint.
        EXPECT_NEAR(f.overlay->progress(), double(at) / duration, 1e-9);
    }
    // A caret blink under the box may add a paint of its own.
    EXPECT_LE(frames, duration / 33 + 2);
    // For 560 ms the bounds are 8 and 18 frames. Painting on each of the 34 steps would break the
    // upper one, and an effect that hardly moves would break the lower one.
    EXPECT_GE(frames, duration / 66);
    timeline->setCurrentTime(duration);
    EffectField::settle();
    EXPECT_FALSE(f.overlay->isVisible());
}
