// The open note's life without the notebook's views: load, type, save, switch, flush and
// clear over a real writing database, with the views' side seen through the signals.
#include "memo_page_fixture.h"
#include "pages/memo/utils/memo_delta_codec.h"
#include "platform/rich_text/rich_text_document.h"

using tvlo::test::runSync;

namespace {

// Drives a MemoOpenNoteController directly: a test selects notes by id, types into the
// controller's document, then compares the stored row with the document and with what the signals
// reported. SetUp connects the signals to counters and to the last shown title. Edits are saved
// without an explicit call, so a test waits with waitStored before reading a row, unless an
// awaited select or flush has already stored it. The transitionStepForTesting hook lets a test act
// in the middle of a switch.
class MemoOpenNoteControllerTest : public MemoPageTest {
protected:
    // Read through the callback given to the controller, so a test sets it before it selects a
    // note.
    bool inTrash = false;
    std::unique_ptr<MemoOpenNoteController> ctl;
    int loads = 0;
    int releases = 0;
    QString shownTitle;
    QList<MemoNoteEntity> stored;

    void SetUp() override {
        MemoPageTest::SetUp();
        ctl = std::make_unique<MemoOpenNoteController>([this] { return inTrash; });
        QObject::connect(ctl.get(), &MemoOpenNoteController::noteLoaded, [this] { ++loads; });
        QObject::connect(ctl.get(), &MemoOpenNoteController::documentReleasing, [this] { ++releases; });
        QObject::connect(ctl.get(), &MemoOpenNoteController::titleReplaced,
                         [this](const QString& text, int) { shownTitle = text; });
        QObject::connect(ctl.get(), &MemoOpenNoteController::noteStored,
                         [this](const MemoNoteEntity& n) { stored.append(n); });
    }
    void TearDown() override {
        // The controller must be gone before the base class takes down what it works on; left to
        // the destructor, it would outlive that step.
        ctl.reset();
        MemoPageTest::TearDown();
    }

    // Only the id is filled in. Title and body must come from the database, so a test that sees
    // them knows the note was really loaded.
    static MemoNoteEntity entry(const QString& id) {
        MemoNoteEntity n;
        n.id = id;
        return n;
    }
    // Returns once the switch has ended, also when it was refused, so callers check openId
    // afterwards.
    void select(const QString& id) { runSync(ctl->select(entry(id))); }
    QString openId() const { return ctl->currentNote() ? ctl->currentNote()->id.value() : QString(); }
    QString bodyText() const { return ctl->document() ? MemoDeltaCodec::plainText(*ctl->document()) : QString(); }
    // A key at the end of the body, as the editor hands it to the document.
    void typeKey(const QString& key) { ctl->document()->insertText(ctl->document()->length() - 1, key); }
    // Both conditions are needed: between a request and its pass nothing is saving, yet the saved
    // revision still lags. A timeout records a failure but ends only this helper, not the calling
    // test.
    void waitStored() {
        ASSERT_TRUE(tvlo::test::waitUntil([this] {
            return !ctl->saveCoordinator().isSaving() &&
                   ctl->saveCoordinator().savedRevision() >= ctl->saveCoordinator().requestedRevision();
        }));
    }
};

TEST_F(MemoOpenNoteControllerTest, ATypedNoteIsStoredAndTheNextOneOpensInItsPlace) {
    addNote("a", "甲", "一");
    addNote("b", "乙", "二");
    select("a");
    EXPECT_EQ(openId(), "a");
    EXPECT_EQ(loads, 1);
    EXPECT_EQ(shownTitle, "甲");
    EXPECT_EQ(bodyText(), "一");
    EXPECT_TRUE(ctl->isWritable());

    typeKey("x");
    ctl->titleEdited(QStringLiteral("甲丙"), 2);
    waitStored();
    EXPECT_EQ(note("a")["plainText"], "一x");
    EXPECT_EQ(note("a")["title"], "甲丙");
    // The key and the title may be stored in one pass or in several, so only the last stored note
    // is compared.
    ASSERT_FALSE(stored.isEmpty());
    EXPECT_EQ(stored.last().title, "甲丙");
    EXPECT_EQ(ctl->currentNote()->plainText, "一x");

    // Opening the open note again is no transition.
    const int releasesBefore = releases;
    select("a");
    EXPECT_EQ(releases, releasesBefore);

    // No wait follows this key: the switch itself has to store it before b replaces a.
    typeKey("y");
    select("b");
    EXPECT_EQ(openId(), "b");
    EXPECT_EQ(bodyText(), "二");
    EXPECT_EQ(shownTitle, "乙");
    EXPECT_EQ(note("a")["plainText"], "一xy");
    EXPECT_EQ(releases, releasesBefore + 1);
    // Opening a note is no edit of it.
    waitStored();
    EXPECT_EQ(writes("b"), 0);
}

TEST_F(MemoOpenNoteControllerTest, KeysTypedAtEveryWaitOfASwitchStayWithTheirNote) {
    addNote("a", "甲", "一");
    addNote("b", "乙", "二");
    select("a");
    // Starts with the stored bodies and grows with each key, so it holds the text each note should
    // have.
    QMap<QString, QString> typed{{"a", "一"}, {"b", "二"}};
    int serial = 0;
    auto key = [&] {
        // A new character each time, so a lost, doubled or misplaced key shows in the comparison.
        const QString k(QChar(char16_t(0x4E00 + 200 + serial++)));
        typeKey(k);
        typed[openId()] += k;
    };
    // Two keys per wait, so that the second arrives when the first may already have started a
    // save.
    ctl->transitionStepForTesting = [&] {
        key();
        key();
    };
    for (int i = 0; i < 20; ++i) {
        SCOPED_TRACE(i);
        const QString next = openId() == "a" ? "b" : "a";
        key();
        select(next);
        ASSERT_EQ(openId(), next);
        // From the second switch on, the note opened here was typed into before, so this also
        // proves that its earlier keys were stored and loaded again.
        ASSERT_EQ(bodyText(), typed[next]);
    }
    // The hook refers to locals of this test, while the controller lives until TearDown.
    ctl->transitionStepForTesting = {};
    waitStored();
    EXPECT_EQ(note("a")["plainText"], typed["a"].toStdString());
    EXPECT_EQ(note("b")["plainText"], typed["b"].toStdString());
}

TEST_F(MemoOpenNoteControllerTest, AFailedFlushKeepsTheNoteOpenUntilItCanBeStored) {
    addNote("a", "甲", "一");
    addNote("b", "乙", "二");
    select("a");
    // Empties the toasts so that the one read below comes from the failed save.
    takeToasts();
    // Makes each update of a note row fail, while reading still works; b could be loaded, so only
    // the failed store holds the switch back.
    exec("CREATE TRIGGER test_fail BEFORE UPDATE ON memo_note BEGIN SELECT RAISE(ABORT, 'disk full'); END");
    typeKey("k");
    EXPECT_FALSE(runSync(ctl->flushBeforeTransition()));
    select("b");
    EXPECT_EQ(openId(), "a");
    EXPECT_EQ(bodyText(), "一k");
    EXPECT_EQ(nextToast(), "备忘录保存失败，请重试");

    exec("DROP TRIGGER test_fail");
    // No new key is typed: the text kept from the failed attempts is what gets stored now.
    EXPECT_TRUE(runSync(ctl->flushBeforeTransition()));
    EXPECT_EQ(note("a")["plainText"], "一k");
    select("b");
    EXPECT_EQ(openId(), "b");
}

TEST_F(MemoOpenNoteControllerTest, ATitleOverTheLimitIsCutAndTheFieldShowsTheCut) {
    addNote("a", "甲", "一");
    select("a");
    const QString typed = QString(45, QChar(u'字'));
    ctl->titleEdited(typed, typed.size());
    // 45 characters are cut to 40. The field learns of it through titleReplaced, and the
    // controller and the row must hold the same cut.
    EXPECT_EQ(shownTitle, QString(40, QChar(u'字')));
    EXPECT_EQ(ctl->title(), QString(40, QChar(u'字')));
    waitStored();
    EXPECT_EQ(QString::fromStdString(note("a")["title"].get<std::string>()), QString(40, QChar(u'字')));
}

TEST_F(MemoOpenNoteControllerTest, ATrashedOrUnreadableNoteOpensReadOnlyAndIsNeverWritten) {
    // A null delta keeps the body that addNote wrote; the other row stores JSON that breaks off,
    // which cannot be parsed.
    const struct {
        const char* name;
        bool trash;
        const char* delta;
    } rows[] = {{"trashed", true, nullptr}, {"unreadable", false, "[{\"insert\":"}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const QString id = QString::fromLatin1(row.name);
        addNote(id, "题", "文");
        if (row.trash) exec("UPDATE memo_note SET deletedAt=5 WHERE id=?", tvlo::db::sqlArgs(JsonUtil::s(id)));
        if (row.delta) {
            exec("UPDATE memo_note SET contentDelta=? WHERE id=?",
                 tvlo::db::sqlArgs(std::string(row.delta), JsonUtil::s(id)));
        }
        inTrash = row.trash;
        select(id);
        ASSERT_EQ(openId(), id);
        EXPECT_FALSE(ctl->isWritable());
        EXPECT_EQ(ctl->isUnreadable(), row.delta != nullptr);
        // Three ways to ask for a save. The requested revision staying 0 shows that they are
        // turned away at the start, not merely left unwritten.
        ctl->markChanged();
        ctl->titleEdited(QStringLiteral("改"), 1);
        runSync(ctl->save());
        EXPECT_EQ(ctl->saveCoordinator().requestedRevision(), 0);
        EXPECT_EQ(writes(id), 1); // the set-up's own update only
        // Closes the note so that the next row starts with none open.
        ctl->clear();
    }
}

TEST_F(MemoOpenNoteControllerTest, AClearDuringALoadLeavesNoNoteOpen) {
    addNote("a", "甲", "一");
    addNote("b", "乙", "二");
    select("a");
    typeKey("k");
    bool cleared = false;
    ctl->transitionStepForTesting = [&] {
        // The first wait after the leaving note was stored: the load of b is still to come.
        if (!cleared && note("a")["plainText"] == "一k") {
            // Set before clearing, so that later waits of the same switch do not clear again.
            cleared = true;
            ctl->clear();
        }
    };
    // The switch goes on after the clear, and must not bring b in when its load ends.
    select("b");
    ctl->transitionStepForTesting = {};
    EXPECT_TRUE(cleared);
    EXPECT_FALSE(ctl->currentNote());
    EXPECT_EQ(ctl->document(), nullptr);
    EXPECT_EQ(shownTitle, QString());
    // The clear drops the open note, not the key that was stored before it.
    EXPECT_EQ(note("a")["plainText"], "一k");
}

} // namespace
