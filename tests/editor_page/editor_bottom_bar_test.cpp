// The bottom bar on the open editor page: its status text, the plan figure, the quick-input
// strip and the phrases dialog, on the page's real writing database.
#include "data/local/mapper/writer/tb_statistic.h"
#include "editor_page_fixture.h"
#include "event/event_bus.h"
#include "event/events.h"
#include "pages/book/dialogs/book_quick_input_dialog.h"
#include "pages/book/widgets/chapter_body_text_edit.h"
#include "pages/book/widgets/editor_body_widget.h"
#include "pages/book/widgets/editor_bottom_bar_widget.h"
#include "services/plan/code_word_plan_repository.h"
#include "support/png_capture.h"
#include "support/theme_window.h"
#include "utils/pending_save_util.h"
#include "widget/drag_reorder_list.h"
#include "widget/mouse_hover.h"

#include <QApplication>
#include <QInputMethodEvent>
#include <QLineEdit>
#include <QPaintEvent>
#include <QRegion>
#include <QTest>

using tvlo::test::runSync;

namespace {

// The parts are read as local time, so 23:59:40 means twenty seconds before midnight in whatever
// zone the test machine runs in.
qint64 bbLocalMs(int y, int m, int d, int h, int min, int s = 0) {
    return QDateTime(QDate(y, m, d), QTime(h, min, s)).toMSecsSinceEpoch();
}

// The helpers look widgets up in the live window on each call, so bar() has something to find only
// once openOnFirstChapter() has run. config() comes from the service locator instead, and the
// tests also use it to set preferences before the page is built.
class EditorBottomBarTest : public EditorPageTest {
protected:
    EditorBottomBarWidget* bar() const { return window->findChild<EditorBottomBarWidget*>(); }
    EditorConfigLogic* config() const { return ServiceLocator::instance().find<EditorConfigLogic>(); }
    // What the page should load on opening, such as stored phrases or a plan, is written to the
    // database before this call. The result is returned rather than asserted, so that the test
    // itself stops when the chapter does not come up.
    bool openOnFirstChapter() {
        setRecentChapter("c1");
        openEditor();
        return waitForChapter("c1");
    }
    // Turns the event loop before reading, so a refresh still queued by the last edit is in the
    // text. That also lets it serve as the condition of waitUntil, where each try moves the page
    // on.
    QString status() {
        pump();
        return bar()->shownStatusText();
    }
    // The column comes back whole, not split at the semicolons, as a list of one. An empty list
    // means the column holds no string, which keeps it apart from a stored empty text, a list
    // holding "".
    QStringList storedPhrases() {
        auto r = runSync(base.rawQuery("SELECT quickInput FROM book WHERE id='b1'", {}));
        const Json v = r.front()["quickInput"];
        return v.is_string() ? QStringList{QString::fromStdString(v.get<std::string>())} : QStringList{};
    }
    // Writes past the editor straight to the table, so it is called before the page opens and
    // reads the book.
    void storePhrases(const QString& joined) {
        runSync(base.rawUpdate("UPDATE book SET quickInput=? WHERE id='b1'",
                               tvlo::db::sqlArgs(joined.toStdString())));
    }
    // Waits for the first finished load, since the rows mean nothing before it. The checks here
    // are EXPECT because ASSERT cannot be used in a function that returns a value; callers assert
    // that the pointer is not null before using it.
    BookQuickInputContent* openPhrasesDialog() {
        bottomBar()->showBookQuickInputDialog();
        advance(250);
        auto* content = window->findChild<BookQuickInputContent*>();
        EXPECT_TRUE(content && tvlo::test::waitUntil([content] { return content->finishedLoads() > 0; }));
        return content;
    }
    // What the screen shows of the bar against a fresh paint of the whole window there.
    void expectBarShownAsFreshlyPainted() {
        pump();
        // In window coordinates, because both pictures are taken of the window and not of the bar.
        const QRect r(bar()->mapTo(window.get(), QPoint(0, 0)), bar()->size());
        // Both pictures are brought to one format without alpha, as QImage compares unequal when
        // the formats differ.
        const QImage shown = tvlo::test::captureScreen(window.get()).copy(r).convertToFormat(QImage::Format_RGB32);
        const QImage fresh = window->grab(r).toImage().convertToFormat(QImage::Format_RGB32);
        EXPECT_TRUE(shown == fresh) << "stale pixels left on screen";
    }
    // Waits until the dialog stored and loaded again, and the editor took the list.
    void waitStored(BookQuickInputContent* content, int stores) {
        // The number counts all stores since the dialog was opened, not those since the last wait.
        // A test therefore passes 1, 2, 3 and so on as it goes.
        ASSERT_TRUE(tvlo::test::waitUntil([&] { return content->finishedStores() >= stores; }));
        // The editor takes the new list separately from the store, so a finished store alone does
        // not mean the strip can be checked.
        ASSERT_TRUE(tvlo::test::waitUntil([&] { return editor()->quickInputs() == content->texts(); }));
        pump();
    }
};

// The region painted in each widget it watches.
class BottomBarPaintLog : public QObject {
public:
    // Regions are in the coordinates of the widget painted and are united over time: a spot
    // painted five times counts once. Clear the hash to start a new measurement.
    QHash<const QObject*, QRegion> painted;
    // Returning false lets the paint go on to the widget; the log only looks on.
    bool eventFilter(QObject* o, QEvent* e) override {
        if (e->type() == QEvent::Paint) {
            painted[o] += static_cast<QPaintEvent*>(e)->region();
        }
        return false;
    }
    void watch(QWidget* w) { w->installEventFilter(this); }
    // value() gives an empty region for a widget that never painted, without adding an entry.
    bool paintedAny(const QWidget* w) const { return !painted.value(w).isEmpty(); }
};

} // namespace

// Calls the static functions on made-up figures, so no page is opened. The local base hides the
// fixture's database of the same name.
TEST_F(EditorBottomBarTest, TheStatusTextJoinsItsGroupsAsTheSettingsSay) {
    EditorBottomBarFigures base;
    base.writingWordCount = 1200;
    // 1200 words in 600 seconds are 2 a second, which makes the 7200 an hour expected below.
    base.speed = EditorBottomBarLogic::speedFor(1200, 600);
    // The three times agree with each other: 5400 s is 1:30:00, less 61 s idle (0:01:01) leaves
    // 5339 s, or 1:28:59.
    base.sessionSeconds = 5400;
    base.idleSeconds = 61;
    base.focusSeconds = 5339;
    base.chapterWordCount = 3456;
    struct Row {
        const char* name;
        std::function<void(EditorBottomBarFigures&)> change;
        QString expected;
    };
    const QString speed = QStringLiteral("码字: 1200字 | 速度: 7200字/时 | 时长: 1:30:00 | 摸鱼: 0:01:01 | 专注: 1:28:59");
    // Rows name only what differs from base, where speed and word count are shown and no plan is
    // set. The fee follows from the chapter's count, not from the words written in the session:
    // 3456 / 1000 × 30 = 103.68.
    const QList<Row> table = {
        {"all groups, no plan", [](EditorBottomBarFigures&) {}, speed + QStringLiteral(" | 本章字数: 3456")},
        {"a selection of 12", [](EditorBottomBarFigures& f) { f.selectedCount = 12; },
         speed + QStringLiteral(" | 本章字数: 12/3456")},
        {"fee 30 per thousand", [](EditorBottomBarFigures& f) { f.feePer1kWords = 30; },
         speed + QStringLiteral(" | 本章字数: 3456 | 稿费: ￥103.68")},
        {"plan not reached",
         [](EditorBottomBarFigures& f) {
             f.dailyTarget = 3000;
             // One word short of the target, the last value without the tick; the next row sets
             // both equal, which is enough to earn it.
             f.planDone = 2999;
         },
         speed + QStringLiteral(" | 今日计划: 2999 / 3000 | 本章字数: 3456")},
        {"plan reached",
         [](EditorBottomBarFigures& f) {
             f.dailyTarget = 3000;
             f.planDone = 3000;
             f.showWordCount = false;
         },
         speed + QStringLiteral(" | 今日计划: 3000 / 3000 ✓")},
        {"speed off: the plan leads",
         [](EditorBottomBarFigures& f) {
             // With the first group gone the text must not begin with a separator.
             f.showSpeed = false;
             f.dailyTarget = 3000;
             f.planDone = 10;
         },
         QStringLiteral("今日计划: 10 / 3000 | 本章字数: 3456")},
        {"speed and plan off", [](EditorBottomBarFigures& f) { f.showSpeed = false; }, QStringLiteral("本章字数: 3456")},
        {"plan shown only with a plan",
         [](EditorBottomBarFigures& f) {
             f.showSpeed = false;
             f.showWordCount = false;
         },
         QString()},
    };
    for (const Row& row : table) {
        SCOPED_TRACE(row.name);
        // A fresh copy for each row, so one row's change does not reach the next.
        EditorBottomBarFigures f = base;
        row.change(f);
        EXPECT_EQ(EditorBottomBarWidget::statusText(f), row.expected);
    }
    // The selected count walks the selection; blanks and line feeds count nothing.
    const QString text = QStringLiteral("　　十二个字的一句话也不短。\n \n");
    // Offsets 0 and 1 are the wide indent blanks, 2 to 13 the sentence with its full stop, 14 to
    // 16 a line feed, a blank and a line feed. The stop counts, hence 12 for the range 2 to 14.
    EXPECT_EQ(EditorBottomBarWidget::selectedCount(text, 2, 14), 12);
    EXPECT_EQ(EditorBottomBarWidget::selectedCount(text, 14, 17), 0);
    // No selection is nullopt, unlike the 0 of a selection holding only blanks. An end outside the
    // text gives nullopt too instead of being clamped: the text is 17 long, so 18 is one too far.
    EXPECT_EQ(EditorBottomBarWidget::selectedCount(text, 3, 3), std::nullopt);
    EXPECT_EQ(EditorBottomBarWidget::selectedCount(text, -1, 3), std::nullopt);
    EXPECT_EQ(EditorBottomBarWidget::selectedCount(text, 0, 18), std::nullopt);
}

TEST_F(EditorBottomBarTest, TheBarFollowsTypingTheSelectionAndTheChapterInBothThemes) {
    ASSERT_TRUE(openOnFirstChapter());
    // Without a fee the chapter's count is the last group, which the endsWith checks below rely
    // on.
    config()->setFeePer1kWords(0);
    focusBody(true);
    EXPECT_TRUE(status().startsWith(QStringLiteral("码字: 0字 | 速度: 0字/时"))) << status().toStdString();
    type(QStringLiteral("又写了五字"));
    EXPECT_TRUE(status().startsWith(QStringLiteral("码字: 5字")));
    // Five typed characters on top of the three the chapter held. The session's figure above
    // counts the five alone.
    EXPECT_TRUE(status().endsWith(QStringLiteral("本章字数: 8")));
    // Select all: the selected count comes first.
    TextEditingValue v = pane()->contentController().value();
    v.selection = TextSelection{0, int(v.text.size())};
    pane()->contentController().setValue(v);
    EXPECT_TRUE(status().endsWith(QStringLiteral("本章字数: 8/8")));
    EXPECT_FALSE(bar()->shownClockText().isEmpty());
    for (bool dark : {false, true}) {
        tvlo::test::useTheme(window.get(), dark);
        pump();
        const QImage shot = tvlo::test::capturePng(bar(), dark ? "bottom_bar_dark" : "bottom_bar_light");
        // One row and one pixel is the whole height: no phrase strip adds to it here.
        EXPECT_EQ(shot.height(), EditorBottomBarWidget::rowHeight + 1);
    }
    tvlo::test::useTheme(window.get(), false);

    // Without a chapter only the clock and the buttons remain.
    manager()->getActiveTabLogic()->clearDeletedChapter(QStringLiteral("c1"));
    // The session's groups go as well, although five words were written in this stay.
    EXPECT_EQ(status(), QString());
    EXPECT_FALSE(bar()->shownClockText().isEmpty());
    ASSERT_NE(bar()->button("nightMode"), nullptr);
    ASSERT_NE(bar()->button("quickInput"), nullptr);
    config()->setIsHideBottomToolBar(true);
    pump();
    EXPECT_FALSE(bar()->isVisible());
    config()->setIsHideBottomToolBar(false);
}

TEST_F(EditorBottomBarTest, ThePlanFigureRollsOverAtMidnightWhileTheStayGoesOn) {
    // Set before the page opens, so that the session begins on the old day, twenty seconds before
    // its end.
    clock.setNowMs(bbLocalMs(2024, 5, 10, 23, 59, 40));
    // Saved before the page opens, so the plan is there to be read on opening; 3000 is the target
    // seen in the status text.
    runSync(CodeWordPlanRepository::instance().save(CodeWordPlanSaveArgs{2, 3000, 1, 60000}));
    ASSERT_TRUE(openOnFirstChapter());
    focusBody(true);
    type(QStringLiteral("深夜三字"));
    // The typed phrase has four characters, whatever its wording says.
    ASSERT_TRUE(tvlo::test::waitUntil([this] { return status().contains(QStringLiteral("今日计划: 4 / 3000")); }));
    // A store between loads neither loses nor doubles the words.
    runSync(bottomBar()->saveStatistic());
    // Makes the bar load the plan's figures again, now that the four words are in the database.
    // Counted from both the store and the session they would show as 8, from neither as 0.
    eventBus().fire(CodeWordPlanUpdatedEvent{});
    pump();
    // The status text read 4 before the reload too, so waiting for it would prove nothing; the
    // loaded snapshot is waited for instead.
    ASSERT_TRUE(tvlo::test::waitUntil([this] { return bar()->planSnapshot().todayWords() == 4; }));
    EXPECT_TRUE(status().contains(QStringLiteral("今日计划: 4 / 3000")));
    // Midnight: the bar fires the update itself and the figure starts again from the new day.
    advance(25'000);
    // 23:59:40 plus 25 seconds is 00:00:05, five seconds into the new day, which has no words yet.
    ASSERT_TRUE(tvlo::test::waitUntil([this] { return status().contains(QStringLiteral("今日计划: 0 / 3000")); }));
    // Only the plan's figure belongs to the day. The session's count keeps its 4 across midnight.
    EXPECT_TRUE(status().startsWith(QStringLiteral("码字: 4字")));
}

TEST_F(EditorBottomBarTest, AGlobalFlushStoresTheStatisticsOfTheAccountThatWroteThem) {
    ASSERT_TRUE(openOnFirstChapter());
    focusBody(true);
    type(QStringLiteral("登录前写的"));
    // Goes through the global flush and not through the bar's own saveStatistic(), so it also
    // shows that the open bar takes part in that flush.
    runSync(PendingSaveUtil::flushAll());
    const auto rows = runSync(base.rawQuery("SELECT inputWordCount FROM book_statistic", {}));
    // Asserted before front() is read, which needs a row to be there.
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows.front()["inputWordCount"], 5);
}

TEST_F(EditorBottomBarTest, TheStripInsertsPhrasesAndTheBarsAddDialogDropsSemicolons) {
    // Splits into three pieces: the phrase, nothing, and two wide blanks.
    storePhrases(QStringLiteral("他说;;　　"));
    config()->setIsShowQuickInput(true);
    ASSERT_TRUE(openOnFirstChapter());
    pump();
    // Stored pieces come back untrimmed, empty ones included.
    EXPECT_EQ(bar()->stripPhrases(), (QStringList{"他说", "", "　　"}));
    EXPECT_TRUE(bar()->isStripShown());
    focusBody(true);
    auto phrases = bar()->findChildren<MouseHover*>("quickInputPhrase");
    // The empty piece and the blank one have a place of their own on the strip, so positions here
    // match those in the stored list.
    ASSERT_EQ(phrases.size(), 3);
    QTest::mouseClick(phrases[0], Qt::LeftButton);
    pump();
    EXPECT_TRUE(pane()->contentController().text().endsWith(QStringLiteral("正文一他说")));
    // An inserted phrase counts as written words, just as typing does.
    EXPECT_EQ(bottomBar()->writingWordCount(), 2);

    // The bar's own add dialog: at most 40 characters, ";" dropped.
    bottomBar()->showAddQuickInputTextDialog();
    advance(250);
    auto* field = window->findChild<QLineEdit*>("singleFieldInput");
    ASSERT_NE(field, nullptr);
    QTest::keyClicks(field, QString(45, QLatin1Char('x')));
    EXPECT_EQ(field->text().size(), 40);
    // The semicolon separates phrases in the stored text, so one kept inside a phrase would split
    // it in two at the next load.
    field->setText(QStringLiteral("且;听"));
    QTest::mouseClick(window->findChild<QWidget*>("confirmButton"), Qt::LeftButton);
    advance(250);
    ASSERT_TRUE(tvlo::test::waitUntil([this] { return editor()->quickInputs().size() == 4; }));
    EXPECT_EQ(editor()->quickInputs().last(), QStringLiteral("且听"));
    // The editor's list and the strip are waited for one after the other, as the list can be ready
    // before the strip shows it.
    ASSERT_TRUE(tvlo::test::waitUntil([this] { return bar()->stripPhrases().size() == 4; }));
    EXPECT_EQ(bar()->stripPhrases().last(), QStringLiteral("且听"));
    // The strip's button switches the strip off and stores the preference.
    QTest::mouseClick(bar()->button("quickInput"), Qt::LeftButton);
    pump();
    EXPECT_FALSE(config()->isShowQuickInput());
    EXPECT_FALSE(bar()->isStripShown());
}

TEST_F(EditorBottomBarTest, ThePhrasesDialogAddsChangesReordersAndDeletesByRow) {
    storePhrases(QStringLiteral("一;二;三"));
    config()->setIsShowQuickInput(true);
    ASSERT_TRUE(openOnFirstChapter());
    // Taken as a starting point, because the editor has other keys besides the numbered ones; only
    // the difference is checked.
    const int keysBefore = int(HotKeyUtil::instance().editorKeys().size());
    BookQuickInputContent* dialog = openPhrasesDialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->texts(), (QStringList{"一", "二", "三"}));
    tvlo::test::capturePng(window.get(), "quick_input_dialog");

    // Adding: the field stops at 20; a blank Enter adds nothing; ";" is dropped.
    QLineEdit* input = dialog->inputField();
    QTest::keyClicks(input, QString(25, QLatin1Char('z')));
    // This field stops at 20, while the modification dialog further down takes 40.
    EXPECT_EQ(input->text().size(), 20);
    input->setText(QStringLiteral("   "));
    QTest::keyClick(input, Qt::Key_Return);
    EXPECT_EQ(dialog->texts().size(), 3);
    input->setText(QStringLiteral("四;"));
    QTest::keyClick(input, Qt::Key_Return);
    EXPECT_TRUE(input->text().isEmpty());
    waitStored(dialog, 1);
    EXPECT_EQ(storedPhrases(), QStringList{"一;二;三;四"});
    // The editor follows without reopening: the strip and one more numbered key.
    EXPECT_EQ(bar()->stripPhrases(), (QStringList{"一", "二", "三", "四"}));
    ASSERT_TRUE(tvlo::test::waitUntil(
        [&] { return int(HotKeyUtil::instance().editorKeys().size()) == keysBefore + 1; }));

    // Dragging by key: the first onto the third, then the third onto the first.
    auto keys = [dialog] {
        QList<quint64> out;
        for (const QuickInput& r : dialog->rows()) {
            out << r.key;
        }
        return out;
    };
    // Holds the keys in the order of the rows at this moment. A key stays with its row when the
    // row moves, so the list is read again after each move before an index is used.
    QList<quint64> k = keys();
    // The moved row takes the place of the one it is dropped on: going down it lands after the
    // target, going up, as in the next move, before it.
    EXPECT_TRUE(dialog->_onReorder(k[0], k[2]));
    EXPECT_EQ(dialog->texts(), (QStringList{"二", "三", "一", "四"}));
    k = keys();
    EXPECT_TRUE(dialog->_onReorder(k[2], k[0]));
    EXPECT_EQ(dialog->texts(), (QStringList{"一", "二", "三", "四"}));
    // The moves change the rows in the dialog; this call ends the drag and leads to the store.
    // Both moves are covered by one call, so the count waited for rises by one.
    dialog->_onReorderDone();
    waitStored(dialog, 2);

    // The modification dialog takes 40 characters and refuses a blank entry.
    dialog->_modifyQuickInputText(keys()[1]);
    advance(250);
    auto* field = window->findChild<QLineEdit*>("singleFieldInput");
    ASSERT_NE(field, nullptr);
    EXPECT_EQ(field->text(), QStringLiteral("二"));
    QTest::keyClicks(field, QString(45, QLatin1Char('y')));
    EXPECT_EQ(field->text().size(), 40);
    field->setText(QStringLiteral("  "));
    QTest::mouseClick(window->findChild<QWidget*>("confirmButton"), Qt::LeftButton);
    pump();
    // The refusal leaves the dialog open, and the same field is filled again below.
    EXPECT_EQ(toastText(), QStringLiteral("您还未输入任何内容"));
    // Deliberately the same text as the first row, to set up the pair of equal phrases needed
    // next.
    field->setText(QStringLiteral("一"));
    QTest::mouseClick(window->findChild<QWidget*>("confirmButton"), Qt::LeftButton);
    advance(250);
    waitStored(dialog, 3);
    EXPECT_EQ(storedPhrases(), QStringList{"一;一;三;四"});

    // Two equal phrases stay apart while dragging: the second "一" moves, not the first.
    k = keys();
    EXPECT_TRUE(dialog->_onReorder(k[1], k[3]));
    EXPECT_EQ(dialog->texts(), (QStringList{"一", "三", "四", "一"}));
    // The texts cannot tell which of the two equal phrases moved, since moving the first would
    // give the same list. Only the key left in the first row shows it.
    EXPECT_EQ(keys()[0], k[0]);
    dialog->_onReorderDone();
    waitStored(dialog, 4);

    // Deleting every phrase stores the empty text; the editor has none.
    for (int i = 0; i < 4; ++i) {
        // The first key is read anew each time, as the row it named is gone after the delete. The
        // four deletes wait for stores 5 to 8.
        dialog->_deleteQuickInputText(keys()[0]);
        waitStored(dialog, 5 + i);
    }
    // An empty text is stored, not a null. Read back it means no phrases at all, although an empty
    // piece between two semicolons does count as one.
    EXPECT_EQ(storedPhrases(), QStringList{""});
    EXPECT_TRUE(editor()->quickInputs().isEmpty());
    EXPECT_TRUE(bar()->stripPhrases().isEmpty());
}

TEST_F(EditorBottomBarTest, DraggingAHandleReordersTheStoredPhrases) {
    storePhrases(QStringLiteral("甲;乙;丙"));
    ASSERT_TRUE(openOnFirstChapter());
    BookQuickInputContent* dialog = openPhrasesDialog();
    ASSERT_NE(dialog, nullptr);
    DragReorderList* list = dialog->list();
    const QList<quint64> keys = list->keys();
    ASSERT_EQ(keys.size(), 3);
    QWidget* third = list->rowWidget(keys[2]);
    // Drag positions are in the viewport's coordinates, so points inside a row are mapped there
    // first.
    const QPoint start = list->rowWidget(keys[0])->mapTo(list->viewport(), QPoint(5, 20));
    ASSERT_TRUE(list->beginDrag(keys[0], start));
    list->dragTo(third->mapTo(list->viewport(), QPoint(5, 30)));
    // Nothing here calls _onReorderDone(): ending the drag has to reach the store through the list
    // itself. The other dialog test calls the handlers directly.
    list->endDrag();
    waitStored(dialog, 1);
    EXPECT_EQ(storedPhrases(), QStringList{"乙;丙;甲"});
}

TEST_F(EditorBottomBarTest, AKeyRepaintsOnlyTheChangedFiguresOfTheStatusText) {
    ASSERT_TRUE(openOnFirstChapter());
    focusBody(true);
    // One key before the log is attached, so the step from nothing written to the first word stays
    // out of the measurement.
    type(QStringLiteral("新"));
    pump();
    auto* text = bar()->findChild<QWidget*>(QStringLiteral("bottomBarStatusText"));
    auto* clockText = bar()->findChild<QWidget*>(QStringLiteral("bottomBarClock"));
    ASSERT_TRUE(text && clockText);
    BottomBarPaintLog log;
    for (QWidget* w : {static_cast<QWidget*>(bar()), text, clockText, static_cast<QWidget*>(bar()->button("nightMode")),
                       static_cast<QWidget*>(bar()->button("quickInput"))}) {
        log.watch(w);
    }
    const QString before = status();
    // No advance() between the keys, so the clock has no tick to paint and any paint of it would
    // come from typing.
    for (int i = 0; i < 5; ++i) {
        type(QStringLiteral("字"));
        pump();
    }
    ASSERT_NE(status(), before);
    EXPECT_FALSE(log.paintedAny(clockText));
    EXPECT_FALSE(log.paintedAny(bar()->button("nightMode")));
    EXPECT_FALSE(log.paintedAny(bar()->button("quickInput")));
    // All the bar painted lies under the status text (nothing, where the text fills the bar's
    // opaque surface itself), and only a small part of it: the digits.
    const QRect textArea(text->mapTo(bar(), QPoint(0, 0)), text->size());
    const QRegion barPainted = log.painted.value(bar());
    EXPECT_TRUE(barPainted.isEmpty() || textArea.contains(barPainted.boundingRect()));
    // The rectangles of a QRegion do not overlap, so their areas add up to the exact number of
    // pixels painted.
    qint64 pixels = 0;
    for (const QRect& r : log.painted.value(text)) {
        pixels += qint64(r.width()) * r.height();
    }
    // Without this lower bound the next check would also pass if the text had not been repainted
    // at all.
    EXPECT_GT(pixels, 0);
    EXPECT_LT(pixels, qint64(text->width()) * text->height() / 4);
    // The other half of the check: painting little is only right if nothing out of date stays on
    // the screen.
    expectBarShownAsFreshlyPainted();

    // The clock's tick repaints the clock, still not the icons.
    log.painted.clear();
    advance(1000);
    EXPECT_TRUE(log.paintedAny(clockText));
    EXPECT_FALSE(log.paintedAny(bar()->button("nightMode")));
    expectBarShownAsFreshlyPainted();

    // A theme change seen at the next refresh repaints the text in its new colour and the
    // highlighted night-mode icon, with nothing of the old look left behind.
    log.painted.clear();
    // Changes the mode without applying the theme, so the widgets hear nothing of it until the key
    // below makes the bar refresh.
    ThemeUtil::setDarkModeForTesting(true);
    type(QStringLiteral("夜"));
    pump();
    EXPECT_TRUE(log.paintedAny(bar()->button("nightMode")));
    // The exact full rectangle, unlike the small part allowed for digits: every character changes
    // colour.
    EXPECT_EQ(log.painted.value(text), QRegion(text->rect()));
    expectBarShownAsFreshlyPainted();
    // The mode is shared by the whole process, so it is put back for the tests that follow.
    ThemeUtil::setDarkModeForTesting(false);
}

TEST_F(EditorBottomBarTest, ANarrowStatusTextBreaksIntoTwoLinesAndRepaintsWhatChanged) {
    ASSERT_TRUE(openOnFirstChapter());
    focusBody(true);
    window->resize(560, 800);
    pump();
    auto* text = bar()->findChild<QWidget*>(QStringLiteral("bottomBarStatusText"));
    ASSERT_NE(text, nullptr);
    // The premise of the test: on one line the text would not fit. If a font or a shorter text
    // made it fit, the checks below would say nothing about wrapping.
    ASSERT_LT(text->width(), QFontMetrics(text->font()).horizontalAdvance(status()));
    // Ink in both halves: the text went on to a second line.
    const QImage shot = tvlo::test::capturePng(text, "bottom_bar_two_lines").convertToFormat(QImage::Format_RGB32);
    // Ink is any pixel unlike the top left corner, which is taken to be bare ground.
    auto inkIn = [&shot](int top, int bottom) {
        const QRgb ground = shot.pixel(0, 0);
        for (int y = top; y < bottom; ++y) {
            for (int x = 0; x < shot.width(); ++x) {
                if (shot.pixel(x, y) != ground) {
                    return true;
                }
            }
        }
        return false;
    };
    const int half = shot.height() / 2;
    EXPECT_TRUE(inkIn(0, half));
    EXPECT_TRUE(inkIn(half, shot.height()));
    // One character and then nine take the session's count from 0 to 1 and on to 10. The extra
    // digit pushes along what follows it, so more than the digits themselves has to be painted
    // again.
    for (const QString& key : {QStringLiteral("一"), QStringLiteral("二三四五六七八九十")}) {
        type(key);
        expectBarShownAsFreshlyPainted();
    }
    // Back at the wide size the text is laid out anew, and nothing of the narrow layout may
    // remain.
    window->resize(1280, 800);
    pump();
    expectBarShownAsFreshlyPainted();
}

TEST_F(EditorBottomBarTest, AClickedPhraseGivesTheKeyboardBackToTheBodyAndWaitsForAComposition) {
    storePhrases(QStringLiteral("他说"));
    config()->setIsShowQuickInput(true);
    ASSERT_TRUE(openOnFirstChapter());
    window->activateWindow();
    // QApplication::focusWidget() is null while no window of the application is active, so the
    // focus checks need this wait.
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    auto* body = window->findChild<EditorBodyWidget*>()->bodyField();
    body->setFocus(Qt::MouseFocusReason);
    focusBody(true);
    pump();
    auto phrases = bar()->findChildren<MouseHover*>("quickInputPhrase");
    ASSERT_EQ(phrases.size(), 1);
    QTest::mouseClick(phrases[0], Qt::LeftButton);
    pump();
    EXPECT_TRUE(pane()->contentController().text().endsWith(QStringLiteral("正文一他说")));
    // The click went to the strip, yet the keyboard must be with the body again. The next key is
    // sent to whichever widget has the focus, so it tests the same thing by its effect.
    EXPECT_EQ(QApplication::focusWidget(), body);
    // The next key goes on where the phrase ended.
    QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("x"));
    pump();
    EXPECT_TRUE(pane()->contentController().text().endsWith(QStringLiteral("正文一他说x")));

    // An open composition is the input method's: the click changes neither text nor caret.
    QInputMethodEvent composing(QStringLiteral("ta"), {});
    QCoreApplication::sendEvent(body, &composing);
    pump();
    const TextEditingValue before = pane()->contentController().value();
    // Makes sure the composition is really open; otherwise the click would be an ordinary one and
    // the comparison below would mean something else.
    ASSERT_TRUE(before.isComposing());
    // The press does not take the keyboard away from the composition either.
    QTest::mousePress(phrases[0], Qt::LeftButton);
    // Press and release are sent apart so the focus can be checked between them: a loss on the
    // press that the release made good would go unseen in a full click.
    EXPECT_EQ(QApplication::focusWidget(), body);
    QTest::mouseRelease(phrases[0], Qt::LeftButton);
    pump();
    EXPECT_EQ(pane()->contentController().text(), before.text);
    EXPECT_EQ(pane()->contentController().selection(), before.selection);
    EXPECT_EQ(QApplication::focusWidget(), body);
}

TEST_F(EditorBottomBarTest, AThemeSwitchUnderADialogLeavesTextAndCaretAsTheyWere) {
    ASSERT_TRUE(openOnFirstChapter());
    auto* body = window->findChild<EditorBodyWidget*>()->bodyField();
    TextEditingValue v = pane()->contentController().value();
    // A selection with two different ends, so a lost anchor shows as well as a moved caret.
    v.selection = TextSelection{2, 4, TextAffinity::downstream, false};
    pane()->contentController().setValue(v);
    pump();
    // Read back after the pump, so the comparison starts from what the editor made of the
    // selection and not from what was asked for.
    const TextEditingValue before = pane()->contentController().value();
    BookQuickInputContent* dialog = openPhrasesDialog();
    ASSERT_NE(dialog, nullptr);
    tvlo::test::runSync(ThemeUtil::switchThemeMode());
    pump();
    OverlayManager::instance().close();
    advance(400);
    // The closing must be over before the comparison, since the body is to be judged with no
    // dialog above it.
    ASSERT_TRUE(OverlayManager::instance().dialogs().isEmpty());
    EXPECT_EQ(pane()->contentController().text(), before.text);
    EXPECT_EQ(pane()->contentController().selection(), before.selection);
    // The controller and the text field each report a selection, so the field's own cursor is
    // checked too, with its direction.
    EXPECT_EQ(body->textCursor().anchor(), 2);
    EXPECT_EQ(body->textCursor().position(), 4);
    ThemeUtil::setDarkModeForTesting(false);
    // Setting the mode alone does not restyle the application, which the switch above did; the
    // theme is applied again to match.
    ThemeUtil::applyTheme();
}

TEST_F(EditorBottomBarTest, TheStripShowsTheBarsSurfaceAroundItsPhrases) {
    storePhrases(QStringLiteral("他说"));
    config()->setIsShowQuickInput(true);
    config()->setEditorChromeMode(EditorChromeMode::transparent);
    ASSERT_TRUE(openOnFirstChapter());
    for (bool dark : {false, true}) {
        tvlo::test::useTheme(window.get(), dark);
        pump();
        auto* phrases = bar()->findChild<QWidget*>("quickInputPhrases");
        ASSERT_NE(phrases, nullptr);
        // Right of the one phrase the strip is empty: what shows there is the bar's own paint.
        const QPoint empty = phrases->mapTo(bar(), QPoint(phrases->width() - 4, phrases->height() / 2));
        // Starts fully transparent and keeps alpha, so a place nobody painted differs from one
        // painted in a translucent colour.
        QImage whole(bar()->size(), QImage::Format_ARGB32);
        whole.fill(Qt::transparent);
        bar()->render(&whole);
        QImage own(bar()->size(), QImage::Format_ARGB32);
        own.fill(Qt::transparent);
        // With this flag alone the children are left out, which gives the bar's surface without
        // the strip. The first picture uses the default flags, which draw the children as well.
        bar()->render(&own, QPoint(), QRegion(), QWidget::DrawWindowBackground);
        // The names include alpha, so a surface painted twice, and so more opaque, is caught, and
        // a failure prints readable colours.
        EXPECT_EQ(QColor::fromRgba(whole.pixel(empty)).name(QColor::HexArgb),
                  QColor::fromRgba(own.pixel(empty)).name(QColor::HexArgb))
            << (dark ? "dark" : "light");
        tvlo::test::capturePng(window.get(), dark ? "bottom_bar_transparent_dark" : "bottom_bar_transparent_light");
    }
    tvlo::test::useTheme(window.get(), false);
    // Puts the chrome mode back after the test, as the theme was on the line before.
    config()->setEditorChromeMode(EditorChromeMode::adaptive);
}
