// Foreshadow anchors in the body, taps on highlights and the ids an identity repair rewrites.
#include "data/local/mapper/writer/tb_book_foreshadow.h"
#include "editor_logic_fixture.h"
#include "event/events.h"

#include <QTimer>
#include <qcoro/qcorosignal.h>

using tvlo::test::runSync;

namespace {
// Offsets:    0 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16
const QString kText = QStringLiteral("　　李白举杯，明月照我。又见明月。");

// Builds the record only; store() writes it. The id doubles as the title, and the book is always
// b1, the one the editor tests work in. The hint is a character offset into the chapter's text,
// with -1 for none, and prefix and suffix are the text expected right before and after the anchor.
BookForeshadowEntity foreshadow(const char* id, const char* chapterId, const char* text, qint64 hint,
                                const char* prefix = "", const char* suffix = "",
                                qint64 status = BookForeshadowEntity::planted) {
    BookForeshadowEntity f;
    f.id = QString::fromUtf8(id);
    f.bookId = QStringLiteral("b1");
    f.title = QString::fromUtf8(id);
    f.status = status;
    f.plantChapterId = QString::fromUtf8(chapterId);
    f.plantText = QString::fromUtf8(text);
    f.plantOffsetHint = hint;
    f.plantPrefix = QString::fromUtf8(prefix);
    f.plantSuffix = QString::fromUtf8(suffix);
    return f;
}

// Waits until the row is written, so an open() that follows can already read it.
void store(BookForeshadowEntity f) {
    runSync(TBBookForeshadow().createForeshadow(f));
}

// Reduces annotations to start, end and id, keeping their order, so a comparison checks the order
// as well. The end is exclusive: "举杯" at offset 4 gives {4, 6}. A missing id becomes an empty
// string.
QList<std::tuple<int, int, QString>> marks(const QList<RichTextAnnotation>& list) {
    QList<std::tuple<int, int, QString>> out;
    for (const auto& a : list) {
        out << std::tuple{a.range.start, a.range.end, a.dataId.value_or(QString())};
    }
    return out;
}

using Marks = QList<std::tuple<int, int, QString>>;
} // namespace

// Calls the locator directly, without an editor or a database. It returns nothing when the anchor
// cannot be found, otherwise an offset and a flag telling whether another occurrence was equally
// good.
TEST(ForeshadowAnchorLocate, ScoresContextThenDistance) {
    EditorChapterServices::reset();
    const auto& locate = EditorChapterServices::instance().locateForeshadowAnchor;
    struct Case {
        const char* name;
        QString text, anchor;
        qint64 hint;
        QString prefix, suffix;
        std::optional<int> offset;
        bool ambiguous;
    };
    // Context is weighed before distance: in the second case "明月" stands at 2 and 8, and 8 wins
    // through "又见" and "。" although the hint 0 is nearer to 2. Without context, hint 5 has
    // distances 5, 3 and 1 to the occurrences at 0, 2 and 6, so 6 wins. Hint 1 is equally far from
    // 0 and 2, so the first is kept and marked ambiguous. With "aaa" the search must advance by
    // one character to find the match at 1.
    const QList<Case> cases = {
        {"a single occurrence, context and hint lost", "甲乙丙丁", "丙", 900, "xx", "yy", 2, false},
        {"whole context beats a nearer occurrence", "ab明月cd又见明月。", "明月", 0, "又见", "。", 8, false},
        {"equal scores: nearer to the hint", "月x月xxx月", "月", 5, "", "", 6, false},
        {"equal distance around the hint is ambiguous", "月x月", "月", 1, "", "", 0, true},
        {"no hint: first best, ambiguous", "ab月c月", "月", -1, "", "", 2, true},
        {"a strictly better later one clears the mark", "月x月x月y", "月", -1, "", "y", 4, false},
        {"overlapping occurrences are scored", "aaa", "aa", 1, "", "", 1, false},
        {"absent text", "甲乙", "丙", 0, "", "", std::nullopt, false},
        {"empty anchor", "甲乙", "", 0, "", "", std::nullopt, false},
        {"empty chapter", "", "甲", 0, "", "", std::nullopt, false},
    };
    for (const Case& c : cases) {
        const auto at = locate(c.text, c.anchor, c.hint, c.prefix, c.suffix);
        // Presence is asserted before the value is read, so a wrongly missing result stops the
        // test with the case's name.
        ASSERT_EQ(at.has_value(), c.offset.has_value()) << c.name;
        if (at) {
            EXPECT_EQ(at->offset, *c.offset) << c.name;
            EXPECT_EQ(at->ambiguous, c.ambiguous) << c.name;
        }
    }
}

// Follows one pane through loading, typing, deleting, a change event and a sync event. Highlights
// are expected only for planted, undeleted foreshadows of this chapter whose place is unambiguous.
TEST_F(EditorLogicTest, PlantedAnchorsOfTheChapterAreHighlightedAndFollowTheText) {
    addChapter("c3", "第三章", kText.toUtf8().constData());
    // "举杯" covers offsets 4 and 5, with "李白" before it and "，明" after it, so hint and context
    // agree.
    store(foreshadow("f1", "c3", "举杯", 4, "李白", "，明"));
    store(foreshadow("f2", "c3", "明月", -1)); // twice, equally good: lost
    store(foreshadow("f3", "c3", "又见明月", 12, "", "", BookForeshadowEntity::paidOff));
    store(foreshadow("f4", "c1", "举杯", 4));               // planted in another chapter
    store(foreshadow("f5", "c3", "明月", 0, "又见", "。")); // its context picks the second
    // The text "照我" does stand at offset 9, so only the soft deletion keeps f6 from being
    // highlighted.
    BookForeshadowEntity trashed = foreshadow("f6", "c3", "照我", 9);
    store(trashed);
    runSync(TBBookForeshadow().softDeleteForeshadow(QStringLiteral("f6")));
    start();
    open("c3");
    auto& body = pane().contentController();
    EXPECT_TRUE(body.isEnableForeshadow());
    ASSERT_EQ(marks(body.foreshadowAnnotations()), (Marks{{4, 6, "f1"}, {14, 16, "f5"}}));
    const TextStyle& style = body.foreshadowAnnotations().front().style;
    EXPECT_EQ(style.decorationStyle, TextDecorationStyle::dotted);
    EXPECT_EQ(style.decorationThickness, 1.2);
    // Compared with a tolerance because a colour keeps its alpha in integer steps.
    EXPECT_NEAR(style.backgroundColor->alphaF(), 0.1, 0.01);

    // Typing moves the highlights at once, without reading the database.
    body.setValue({QStringLiteral("甲") + kText, TextSelection::collapsed(1), {}});
    // One character in front moves both ranges by 1, from 4 to 5 and from 14 to 15, although the
    // stored hints still name the old offsets.
    EXPECT_EQ(marks(body.foreshadowAnnotations()), (Marks{{5, 7, "f1"}, {15, 17, "f5"}}));
    // Deleting an anchor's text drops its highlight.
    QString cut = kText;
    // Removes "举杯" itself. f1 has nothing left to match, and f5 moves back by 2, from 14 to 12.
    cut.remove(4, 2);
    body.setValue({cut, TextSelection::collapsed(4), {}});
    EXPECT_EQ(marks(body.foreshadowAnnotations()), (Marks{{12, 14, "f5"}}));

    // A foreshadow planted elsewhere in the book arrives with the book's change event.
    body.setValue({kText, TextSelection::collapsed(0), {}});
    store(foreshadow("f7", "c3", "照我", 9));
    // The first event names another book; the second names b1, the book of the open chapter.
    eventBus().fire(ForeshadowDataChangedEvent(QStringLiteral("other-book")));
    eventBus().fire(ForeshadowDataChangedEvent(QStringLiteral("b1")));
    // The reload runs asynchronously, so the test waits for the count before it compares the
    // ranges.
    ASSERT_TRUE(tvlo::test::waitUntil([&] { return body.foreshadowAnnotations().size() == 3; }));
    EXPECT_EQ(marks(body.foreshadowAnnotations()), (Marks{{4, 6, "f1"}, {9, 11, "f7"}, {14, 16, "f5"}}));
    // Foreshadows pulled by a sync arrive with its progress report.
    exec("DELETE FROM book_foreshadow WHERE id='f7'");
    // The row was removed by plain SQL, so the pane has to learn of it from this event. Its
    // category says that foreshadows were pulled.
    SyncStateUpdateEvent pulled(QString(), SyncStatus::syncing);
    pulled.syncDataCategory = SyncDataCategory::foreshadow;
    eventBus().fire(pulled);
    ASSERT_TRUE(tvlo::test::waitUntil([&] { return body.foreshadowAnnotations().size() == 2; }));
}

// The outline item contains its anchor text at offset 0, so it is the kind of item, not a failed
// search, that keeps the highlight away. The empty chapter has nothing to search.
TEST_F(EditorLogicTest, OutlineItemsAndEmptyBodiesShowNoForeshadows) {
    addChapter("o1", "大纲", "举杯", 1);
    addChapter("e1", "空章", "");
    store(foreshadow("f1", "o1", "举杯", 0));
    store(foreshadow("f2", "e1", "举杯", 0));
    start();
    for (const char* id : {"o1", "e1"}) {
        open(id);
        EXPECT_FALSE(pane().contentController().isEnableForeshadow()) << id;
        EXPECT_TRUE(pane().contentController().foreshadowAnnotations().isEmpty()) << id;
    }
}

TEST_F(EditorLogicTest, ATapOpensTheForeshadowUnderTheCaretBeforeTheCharacter) {
    addChapter("c3", "第三章", kText.toUtf8().constData());
    // The anchor "白" covers [3, 4) and the name [2, 4), so offset 3 lies in both and offset 2 in
    // the name alone.
    store(foreshadow("f1", "c3", "白", 3, "李", "举")); // inside the name 李白 [2, 4)
    start();
    open("c3");
    auto& tab = pane();
    BookCharacterEntity li;
    li.id = QStringLiteral("ch1");
    li.bookId = QStringLiteral("b1");
    li.name = QStringLiteral("李白");
    // Hands the character to the pane directly, with no row in the database.
    tab.setLoadedCharacters({li});
    ASSERT_EQ(tab.contentController().characterAnnotations().size(), 1);

    QStringList opened;
    std::function<void()> reloadForeshadows;
    auto& services = EditorChapterServices::instance();
    services.openCharacterDetail = [&](BookCharacterEntity c, std::function<void()>) {
        opened << c.id.value();
    };
    // Clears the record first, so the returned list holds what this one tap opened. The caret must
    // be placed before the handler runs, since the handler goes by its position.
    auto tapAt = [&](int offset) {
        opened.clear();
        tab.contentController().setSelection(TextSelection::collapsed(offset));
        runSync(tab.handleAnnotationTap());
        return opened;
    };
    // Without a foreshadow dialog the character's opens even on the anchor.
    EXPECT_EQ(tapAt(3), QStringList{"ch1"});
    // Installed only now, so that the tap above ran without a foreshadow dialog. The callback it
    // receives is kept and called later, in place of a save in the dialog.
    services.openForeshadowDetail = [&](BookForeshadowEntity f, std::function<void()> afterSave) {
        opened << f.id.value();
        reloadForeshadows = afterSave;
    };
    // The foreshadow wins where both overlap, at 3; at 2 only the character is under the caret,
    // and 8 lies in neither.
    EXPECT_EQ(tapAt(3), QStringList{"f1"});
    EXPECT_EQ(tapAt(2), QStringList{"ch1"});
    EXPECT_EQ(tapAt(8), QStringList{});

    // The dialog's save reloads the pane's foreshadows.
    store(foreshadow("f2", "c3", "照我", 9));
    // Calling an empty std::function would throw, so the test first makes sure that the dialog
    // hook was given one.
    ASSERT_TRUE(reloadForeshadows);
    reloadForeshadows();
    ASSERT_TRUE(
        tvlo::test::waitUntil([&] { return tab.contentController().foreshadowAnnotations().size() == 2; }));
}

// Renames ids while one pane shows c3 and the other is halfway from c1 to c2. Shown chapters, the
// chapter being opened, and the references inside loaded characters and foreshadows must all end
// up with the new ids.
TEST_F(EditorLogicTest, AnIdentityRepairRenamesShownAndOpeningChaptersAndTheirReferences) {
    addChapter("c3", "第三章", kText.toUtf8().constData());
    store(foreshadow("f1", "c3", "举杯", 4, "李白", "，明"));
    auto& m = start();
    open("c3");
    // Kept now because the active pane changes once c1 opens in a new one.
    EditorBodyTabLogic* first = m.getActiveTabLogic();
    BookCharacterEntity li;
    li.id = QStringLiteral("ch1");
    li.bookId = QStringLiteral("b1");
    li.name = QStringLiteral("李白");
    // A second reference to c3, held by the character, which the repair has to rewrite as well.
    li.outlineChapterId = QStringLiteral("c3");
    first->setLoadedCharacters({li});
    ASSERT_TRUE(runSync(m.openChapterInNewPane(QStringLiteral("c1"))));
    EditorBodyTabLogic* second = m.getActiveTabLogic();
    // This unsaved character gives the pane something to store before it can move on to c2.
    type(*second, QStringLiteral("末"));

    // Opening c2 in the second pane first stores c1; its mention rescan holds the load there,
    // before c2 is read, until the repair has arrived.
    QTimer release;
    release.setSingleShot(true);
    bool held = false;
    EditorChapterServices::instance().scanChapterMentions = [&held, &release](QString, QString,
                                                                              ChapterSavedText) -> QCoro::Task<void> {
        // Only the first scan waits. Later ones, such as the one a save of c3n may start, pass
        // straight through, because the timer is started just once.
        if (!held) {
            held = true;
            co_await qCoro(&release, &QTimer::timeout);
        }
    };
    // The task starts running at this call and is kept, to be awaited only after the repair.
    QCoro::Task<bool> opening = m.openChapterInActivePane(QStringLiteral("c2"));
    // Waiting for the hook makes sure that the repair falls between the storing of c1 and the
    // reading of c2.
    ASSERT_TRUE(tvlo::test::waitUntil([&] { return held; }));
    ASSERT_TRUE(m.openingPaneFor(QStringLiteral("c2")).has_value());
    // The sync's repair renames the rows, then tells the editor.
    exec("UPDATE book SET id='b1n' WHERE id='b1'");
    // From here on no row is called c2, so the waiting load can succeed only if it asks for c2n.
    exec("UPDATE book_chapter SET id='c2n' WHERE id='c2'");
    exec("UPDATE book_chapter SET id='c3n' WHERE id='c3'");
    exec("UPDATE book_chapter SET bookId='b1n'");
    // Maps each kind of record to its old and new ids. The character and the foreshadow are
    // renamed here but not in the tables above, so their new ids are checked in the pane's loaded
    // lists and annotations.
    const EditorBodyTabLogic::IdentityReplacements repair{
        {QStringLiteral("chapter"),
         {{QStringLiteral("c3"), QStringLiteral("c3n")}, {QStringLiteral("c2"), QStringLiteral("c2n")}}},
        {QStringLiteral("book"), {{QStringLiteral("b1"), QStringLiteral("b1n")}}},
        {QStringLiteral("character"), {{QStringLiteral("ch1"), QStringLiteral("ch1n")}}},
        {QStringLiteral("foreshadow"), {{QStringLiteral("f1"), QStringLiteral("f1n")}}},
    };
    m.replaceOpenChapterIdentities(repair);
    // The entry for the chapter being opened moves to the new id and keeps its pane; the old id no
    // longer finds one.
    EXPECT_EQ(m.openingPaneFor(QStringLiteral("c2n")), second->paneId());
    EXPECT_FALSE(m.openingPaneFor(QStringLiteral("c2")).has_value());
    // A timeout of 0 fires only when the event loop runs, which happens while the next line waits
    // for the task.
    release.start(0);
    EXPECT_TRUE(runSync(std::move(opening)));
    EXPECT_EQ(second->currentChapterId(), "c2n");
    EXPECT_EQ(second->contentController().text(), "　　正文二");
    EXPECT_FALSE(m.openingPaneFor(QStringLiteral("c2n")).has_value());
    // c1 kept its own id, and the character typed before the switch was stored in its row.
    EXPECT_EQ(chapterRow("c1")["content"], "　　正文一末");
    EXPECT_TRUE(alerts.isEmpty()) << alerts.join(',').toStdString();

    EXPECT_EQ(first->currentChapterId(), "c3n");
    EXPECT_EQ(first->currentChapter()->bookId.value(), "b1n");
    // These asserts guard the calls to front() below, which need lists that are not empty.
    ASSERT_FALSE(first->loadedCharacters().isEmpty());
    ASSERT_FALSE(first->loadedForeshadows().isEmpty());
    ASSERT_FALSE(first->contentController().characterAnnotations().isEmpty());
    EXPECT_EQ(first->loadedCharacters().front().id.value(), "ch1n");
    EXPECT_EQ(first->loadedCharacters().front().outlineChapterId, "c3n");
    EXPECT_EQ(first->loadedForeshadows().front().plantChapterId, "c3n");
    // Only the id changes; the range stays [4, 6) because the text did not.
    EXPECT_EQ(marks(first->contentController().foreshadowAnnotations()), (Marks{{4, 6, "f1n"}}));
    EXPECT_EQ(first->contentController().characterAnnotations().front().dataId, "ch1n");
    EXPECT_EQ(m.findPaneByChapterId(QStringLiteral("c3n"))->id, "pane_1");

    // The renamed chapter keeps saving under its new id.
    type(*first, QStringLiteral("续"));
    // The edit must reach the row c3n. An update still aimed at c3 would match no row, and the
    // content would lack "续".
    runSync(first->flushPendingSave());
    EXPECT_EQ(chapterRow("c3n")["content"], (kText + "续").toStdString());
}
