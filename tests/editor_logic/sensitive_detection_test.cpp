// Sensitive-word detection of a pane: typing keeps the highlights right, only the newest
// text applies, source switches restart a waiting detection, the caret marks the current
// word, the bar counts and jumps, and switching off clears everything.
#include "editor_logic_fixture.h"
#include "pages/book/logics/editor_config_logic.h"
#include "pages/book/logics/editor_sensitive_logic.h"
#include "pages/book/utils/sensitive_util.h"
#include "pages/book/widgets/editor_sensitive_widget.h"
#include "services/sensitive/sensitive_word_input_util.h"
#include "support/coro.h"
#include "utils/hive/hive_util.h"

#include <QTemporaryDir>

namespace {

// Makes its own manager in SetUp, because start() passes no configuration and the detection needs
// one. Tests here call open() and pane() directly.
class SensitiveDetectionTest : public EditorLogicTest {
protected:
    void SetUp() override {
        EditorLogicTest::SetUp();
        tvlo::test::runSync(HiveUtil::init());
        ASSERT_TRUE(dir.isValid());
        SensitiveUtil::instance().resetForTesting();
        // Neither path exists in the fresh directory, so the word list set below is the only
        // source of matches.
        SensitiveUtil::instance().setAssetPathsForTesting(dir.filePath("none"), dir.filePath("none.txt"));
        config.setIsUseLocalSensitive(false);
        config.setIsUseDiySensitive(true);
        // The third word also occurs in the bodies of c1 and c2, so those chapters start with a
        // highlight at 2-4.
        config.setDiySensitiveList({QStringLiteral("赌博"), QStringLiteral("吸毒"), QStringLiteral("正文")});
        config.setIsSensitiveHighlight(true);
        manager = std::make_unique<EditorBodyTabManagerLogic>(&config);
        manager->initialize();
        manager->onInit();
    }
    void TearDown() override {
        // Closes the manager first, while the storage and the word matcher it works with are still
        // there.
        EditorLogicTest::TearDown();
        HiveUtil::closeForTesting();
        SensitiveUtil::instance().resetForTesting();
    }
    EditorSensitiveLogic& sensitive() { return *manager->getSensitiveLogic(manager->activePaneId()); }
    // The detections started so far have applied.
    bool settled(EditorBodyTabLogic& tab) {
        // Polls until title and body both show what a plain search for the configured words finds.
        // Text and word list are read anew on each round, so it also follows edits made meanwhile.
        // Gives false if that does not happen in time.
        return tvlo::test::waitUntil([&] {
            QCoreApplication::processEvents();
            const auto expected = [&](RichTextEditingController& c) {
                return RichTextAnnotation::matchWordList(c.text(), SensitiveUtil::highlightStyle(),
                                                         AnnotationType::sensitive,
                                                         SensitiveWordInputUtil::normalizeWordList(config.diySensitiveList()));
            };
            return annotationListsEqual(tab.titleController().sensitiveAnnotations(), expected(tab.titleController())) &&
                   annotationListsEqual(tab.contentController().sensitiveAnnotations(), expected(tab.contentController()));
        });
    }
    // Writes each highlight as start-end, with the end excluded: a word of two characters at the
    // very start is "0-2".
    static QStringList ranges(const RichTextEditingController& c) {
        QStringList out;
        for (const RichTextAnnotation& a : c.sensitiveAnnotations()) {
            out << QStringLiteral("%1-%2").arg(a.range.start).arg(a.range.end);
        }
        return out;
    }

    QTemporaryDir dir;
    EditorConfigLogic config;
};

TEST_F(SensitiveDetectionTest, LoadingAndTypingKeepEveryWordHighlighted) {
    addChapter("c3", "赌博之章", "　　他去赌博，又吸毒。");
    open("c3");
    auto& tab = pane();
    ASSERT_TRUE(settled(tab));
    EXPECT_EQ(ranges(tab.titleController()), QStringList{"0-2"});
    EXPECT_EQ(ranges(tab.contentController()), (QStringList{"4-6", "8-10"}));
    EXPECT_TRUE(tab.contentController().isEnableSensitive());
    EditorSensitiveWidget bar(tab.paneId(), manager.get(), &config);
    // The count covers title and body: one word there, two here.
    EXPECT_EQ(bar.label(), QStringLiteral("敏感词: 3个"));

    // Keystrokes apply at once, without another whole scan: a word split, joined, grown.
    const int scans = sensitive().fullScanCount();
    // Position 5 lies inside the word at 4-6. The x splits it, so only the second word is left,
    // moved from 8-10 to 9-11.
    tab.contentController().setSelection(TextSelection::collapsed(5));
    type(tab, QStringLiteral("x"));
    EXPECT_EQ(ranges(tab.contentController()), QStringList{"9-11"});
    // Puts the old text back in one step, with 11, the length of the text, as the position. The
    // two halves join into a word again, and the next typing goes to the end, at 11-13.
    tab.contentController().setValue(TextEditingValue::of(QStringLiteral("　　他去赌博，又吸毒。"), 11));
    EXPECT_EQ(ranges(tab.contentController()), (QStringList{"4-6", "8-10"}));
    type(tab, QStringLiteral("正文"));
    EXPECT_EQ(ranges(tab.contentController()), (QStringList{"4-6", "8-10", "11-13"}));
    // Splitting, joining and appending were all handled without scanning the whole text again.
    EXPECT_EQ(sensitive().fullScanCount(), scans);
    EXPECT_EQ(bar.label(), QStringLiteral("敏感词: 4个"));
}

// The logic reports every key; the bar measures, moves and repaints only for a new count.
TEST_F(SensitiveDetectionTest, TheBarRepaintsOnlyForANewCount) {
    addChapter("c4", "赌博之章", "　　他去赌博，又吸毒。");
    open("c4");
    auto& tab = pane();
    ASSERT_TRUE(settled(tab));
    QWidget host;
    host.resize(400, 300);
    auto* bar = new EditorSensitiveWidget(tab.paneId(), manager.get(), &config, &host);
    bar->place(host.rect());
    host.show();
    ASSERT_TRUE(tvlo::test::waitUntil([&] { return bar->isVisible(); }));
    QCoreApplication::processEvents();
    // Counts the paint events on their way to the bar and returns false, so the bar still receives
    // them.
    struct Paints : QObject {
        int count = 0;
        bool eventFilter(QObject*, QEvent* e) override {
            count += e->type() == QEvent::Paint ? 1 : 0;
            return false;
        }
    } paints;
    bar->installEventFilter(&paints);
    const QRect before = bar->geometry();
    tab.contentController().setSelection(TextSelection::collapsed(int(tab.contentController().text().size())));
    // This character completes no word, so the count stays at 3.
    type(tab, QStringLiteral("他"));
    // Delivers a waiting repaint, if there is one, so a count of 0 means that none was asked for.
    QCoreApplication::sendPostedEvents(&host, QEvent::UpdateRequest);
    EXPECT_EQ(bar->label(), QStringLiteral("敏感词: 3个"));
    EXPECT_EQ(paints.count, 0);
    EXPECT_EQ(bar->geometry(), before);

    // Seven more words: 3 + 7 = 10. The second digit makes the label wider, so the bar must
    // measure itself again.
    type(tab, QStringLiteral("赌博赌博赌博赌博赌博赌博赌博"));
    QCoreApplication::sendPostedEvents(&host, QEvent::UpdateRequest);
    EXPECT_EQ(bar->label(), QStringLiteral("敏感词: 10个"));
    EXPECT_GT(paints.count, 0);
    EXPECT_GT(bar->width(), before.width());
    // The bar grows to the left; its distance from the right edge stays the same.
    EXPECT_EQ(bar->geometry().right(), host.rect().right() - EditorSensitiveWidget::rightMargin);
    bar->removeEventFilter(&paints);
}

TEST_F(SensitiveDetectionTest, OnlyTheNewestTextAppliesAfterAWaitingScan) {
    open("c1");
    auto& tab = pane();
    ASSERT_TRUE(settled(tab));
    // A new word list: the next detection waits for a new matcher while three keys come in.
    config.setDiySensitiveList({QStringLiteral("一赌")});
    // Whatever lands in the body is the result for the text it shows at that moment.
    int stale = 0;
    QList<RichTextAnnotation> shown = tab.contentController().sensitiveAnnotations();
    // Looks at the body each time the logic reports a change, to catch a result that belongs to an
    // older text even if a later one soon replaces it.
    QObject::connect(&sensitive(), &EditorSensitiveLogic::changed, [&] {
        RichTextEditingController& body = tab.contentController();
        // A report without new highlights is skipped. Highlights of the old word list that merely
        // remain until the scan is done are not counted as stale.
        if (annotationListsEqual(body.sensitiveAnnotations(), shown)) return;
        shown = body.sensitiveAnnotations();
        stale += annotationListsEqual(shown, RichTextAnnotation::matchWordList(body.text(), SensitiveUtil::highlightStyle(),
                                                                              AnnotationType::sensitive,
                                                                              config.diySensitiveList()))
                     ? 0
                     : 1;
    });
    const int scans = sensitive().fullScanCount();
    // The caret goes to the end of the five characters, right behind the one that starts the new
    // word. The first key completes it at 4-6, and the other two only follow it.
    tab.contentController().setSelection(TextSelection::collapsed(5));
    tab.detectAllSensitive();
    for (const char* key : {"赌", "赌", "博"}) {
        type(tab, QString::fromUtf8(key));
    }
    ASSERT_TRUE(settled(tab));
    EXPECT_EQ(ranges(tab.contentController()), QStringList{"4-6"});
    // Title and body scanned once each; the typing caught up without another scan.
    EXPECT_EQ(sensitive().fullScanCount(), scans + 2);
    // In the end the right highlights are there, and no wrong ones were put in on the way.
    EXPECT_EQ(stale, 0);
}

TEST_F(SensitiveDetectionTest, ASourceSwitchWhileWaitingRestartsTheDetection) {
    open("c1");
    auto& tab = pane();
    ASSERT_TRUE(settled(tab));
    // This word is replaced before its detection has run. It would give 2-3, while the newer one
    // gives 3-5, so the final check tells which list was used.
    config.setDiySensitiveList({QStringLiteral("正")});
    tab.detectAllSensitive();
    // As the settings dialog does: every change is followed by a detection, which finds the
    // waiting one and leaves the newest sources to it.
    config.setDiySensitiveList({QStringLiteral("文一")});
    tab.detectAllSensitive();
    ASSERT_TRUE(settled(tab)) << ranges(tab.titleController()).join(' ').toStdString() << " | "
                              << ranges(tab.contentController()).join(' ').toStdString() << " scans "
                              << sensitive().fullScanCount();
    EXPECT_EQ(ranges(tab.contentController()), QStringList{"3-5"});
}

TEST_F(SensitiveDetectionTest, TheCaretMarksTheWordItIsIn) {
    addChapter("c3", "题", "赌博吸毒x");
    open("c3");
    auto& tab = pane();
    ASSERT_TRUE(settled(tab));
    RichTextEditingController& body = tab.contentController();
    // The words lie at 0-2 and 2-4. On the border between them, at 2, the later word wins; at 4
    // the caret still belongs to the word that ends there; at 5 it is in none.
    for (auto [caret, expected] : {std::pair{0, 0}, std::pair{2, 1}, std::pair{4, 1}, std::pair{5, -1}}) {
        SCOPED_TRACE(caret);
        body.setSelection(TextSelection::collapsed(caret));
        EXPECT_EQ(body.sensitiveAnnotationIndex(), expected);
    }
    // A selection that is not collapsed marks no word, although it touches both.
    body.setSelection({1, 3});
    EXPECT_EQ(body.sensitiveAnnotationIndex(), -1);
}

TEST_F(SensitiveDetectionTest, SwitchingOffClearsBothLayersAndHidesTheBar) {
    addChapter("c3", "赌博", "吸毒");
    open("c3");
    auto& tab = pane();
    ASSERT_TRUE(settled(tab));
    EditorSensitiveWidget bar(tab.paneId(), manager.get(), &config);
    EXPECT_EQ(bar.count(), 2);
    config.setIsSensitiveHighlight(false);
    // The detection run is what clears the highlights after the setting has changed.
    tab.detectAllSensitive();
    QCoreApplication::processEvents();
    for (RichTextEditingController* c : {&tab.titleController(), &tab.contentController()}) {
        EXPECT_TRUE(c->sensitiveAnnotations().isEmpty());
        EXPECT_FALSE(c->isEnableSensitive());
    }
    EXPECT_TRUE(bar.label().isEmpty());
    EXPECT_TRUE(bar.isHidden());
    // Plants index 0 by hand. With highlighting off, moving the caret must leave it alone, whereas
    // a search through the empty list would find no word.
    tab.contentController().changeSensitiveAnnotations(std::nullopt, 0);
    tab.contentController().setSelection(TextSelection::collapsed(1));
    EXPECT_EQ(tab.contentController().sensitiveAnnotationIndex(), 0);
}

TEST_F(SensitiveDetectionTest, TheBarJumpsToTheTitleWordFirstThenToTheBody) {
    addChapter("c3", "题赌博", "　　吸毒");
    open("c3");
    auto& tab = pane();
    ASSERT_TRUE(settled(tab));
    QList<EditorEntryScroll> scrolled;
    QObject::connect(&tab, &EditorBodyTabLogic::entryScrollRequested,
                     [&](EditorEntryScroll where, int) { scrolled << where; });
    // The title word at 1-3 comes first: the view is asked to scroll to the top and the caret
    // lands at 3, behind the word.
    sensitive().scrollToFirstSensitive();
    EXPECT_EQ(scrolled, QList<EditorEntryScroll>{EditorEntryScroll::top});
    EXPECT_EQ(tab.titleController().selection(), TextSelection::collapsed(3));

    std::optional<TextRange> revealed;
    // Stands in for the view and reports success, so the test can see which range was to be shown.
    tab.revealTextRange = [&](TextRange r) {
        revealed = r;
        return true;
    };
    // Without a word in the title the jump goes on to the body, to the word at 2-4, with the caret
    // behind it at 4.
    tab.titleController().setText(QStringLiteral("题"));
    ASSERT_TRUE(settled(tab));
    sensitive().scrollToFirstSensitive();
    EXPECT_EQ(revealed, (TextRange{2, 4}));
    EXPECT_EQ(tab.contentController().selection(), TextSelection::collapsed(4));
    // The hook refers to a local variable, so it is removed before the test ends.
    tab.revealTextRange = {};
}

TEST_F(SensitiveDetectionTest, ClosingThePaneWhileADetectionWaitsChangesNothing) {
    open("c1");
    auto& tab = pane();
    ASSERT_TRUE(settled(tab));
    // Another word list, so that the detection started below has to wait for a new matcher.
    config.setDiySensitiveList({QStringLiteral("正文")});
    // Becomes null by itself when the object is destroyed, so it can be asked after the manager is
    // gone.
    QPointer<EditorSensitiveLogic> logic(&sensitive());
    tab.detectAllSensitive();
    manager->onClose();
    manager.reset();
    // Gives the waiting detection the chance to go on after its pane has closed; it must not touch
    // anything that is gone.
    for (int i = 0; i < 20; ++i) {
        QCoreApplication::processEvents();
    }
    // processEvents() leaves deferred deletes waiting here, so they are sent before the pointer is
    // checked.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(logic.isNull());
}

}  // namespace
