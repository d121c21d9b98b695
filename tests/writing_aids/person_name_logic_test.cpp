// The person-name controller against a real name database: the typing debounce and input-
// method composition, the status texts, total lengths and the account session, failures and
// disposal.
#include "data/account/account.h"
#include "pages/book/logics/person_name_logic.h"
#include "random_name_fixture.h"
#include "support/log_catcher.h"
#include "support/manual_clock.h"

using tvlo::test::runSync;
using tvlo::test::waitUntil;

namespace {

// China: 王 and 欧阳; 20 male and 21 female given names of two characters, and 晓 alone.
// Japan: 佐藤 with 翔 (length 3 only). Western: nothing.
QByteArray pnlAsset() {
    // The first line is a throwaway header. After it come type, location, category, condition and
    // content. Type 1 is a person name, location 1 a surname and 2 a given name, category the
    // country and condition the gender, so "1,2,1,1,晓" is a Chinese male given name.
    QByteArray text = "h\n1,1,1,,王\n1,1,1,,欧阳\n1,2,1,1,晓\n1,1,2,,佐藤\n1,2,2,1,翔\n";
    // Twenty consecutive characters from U+4E00 keep the names distinct. With 晓 that makes 21 male
    // given names, exactly the count at which the status text disappears.
    for (int i = 0; i < 20; ++i) {
        text += "1,2,1,1,明" + QString(QChar(0x4E00 + i)).toUtf8() + "\n";
    }
    for (int i = 0; i < 21; ++i) {
        text += "1,2,1,2,芳" + QString(QChar(0x4E00 + i)).toUtf8() + "\n";
    }
    return text;
}

class PersonNameLogicTest : public RandomNameFixture {
protected:
    void SetUp() override {
        RandomNameFixture::SetUp();
        Account::instance().resetForTesting();
        // The asset is written before the controller exists, so the first run that loads the table
        // reads these rows.
        useAsset(pnlAsset());
        logic = std::make_unique<PersonNameLogic>();
        QObject::connect(logic.get(), &PersonNameLogic::changed, [this] {
            ++notified;
            // Counts a notification as a finished run when the controller is no longer generating,
            // so a second run started by mistake would show up as a higher count.
            finishedRuns += logic->isGenerating() ? 0 : 1;
        });
    }
    void TearDown() override {
        // The controller goes first, so it is no longer alive when the account is reset and the
        // base class closes the database.
        logic.reset();
        Account::instance().resetForTesting();
        RandomNameFixture::TearDown();
    }

    void run() {
        runSync(logic->generate());
    }
    // Runs started by a setter or by the debounce hand back no task to wait on, so the flag is
    // polled instead. False means that the wait ran out.
    bool settle() {
        return waitUntil([this] { return !logic->isGenerating(); });
    }
    // Text, cursor and composing range arrive in one setValue, as from an input method. The
    // default range stands for committed text.
    void type(PersonNameTextController* field, const QString& text, TextRange composing = {}) {
        TextEditingValue v = TextEditingValue::of(text, static_cast<int>(text.size()));
        v.composing = composing;
        field->setValue(v);
    }

    // Declared before the controller, so it is destroyed after it. The debounce moves only when a
    // test advances this clock.
    ManualClock clock;
    std::unique_ptr<PersonNameLogic> logic;
    int notified = 0;
    int finishedRuns = 0;
};

} // namespace

TEST_F(PersonNameLogicTest, StatusNamesTheCountBelowTwentyOne) {
    // Single surname 王 with the 20 male names of two characters, and 晓 of one.
    run();
    // Length 2 is 王晓 and length 3 is 王 with a two-character name. 欧阳 is left out because a run
    // uses single surnames unless told otherwise.
    EXPECT_EQ(logic->lengths(), (QList<int>{2, 3}));
    EXPECT_EQ(logic->names().size(), 21);
    EXPECT_FALSE(logic->statusMessage());

    // A total length can be chosen only when signed in.
    Account::instance().setSignedIn(randomNameWriter(), "token-1");
    run(); // the session changed: nothing was chosen, so nothing is noticed
    EXPECT_FALSE(logic->notice());
    ASSERT_TRUE(logic->selectFullLength(3));
    ASSERT_TRUE(settle());
    // Length 3 drops 王晓, so 21 names become 20 and the count is shown.
    EXPECT_EQ(logic->names().size(), 20);
    EXPECT_EQ(logic->statusMessage(), QStringLiteral("当前条件下共有 20 个名字"));

    // The argument counts from 0 while the asset's country column counts from 1, so 2 asks for
    // country 3, which has no rows here.
    logic->selectCountry(2);
    ASSERT_TRUE(settle());
    EXPECT_TRUE(logic->names().isEmpty());
    EXPECT_EQ(logic->statusMessage(), QStringLiteral("没有符合条件的名字，请调整设置"));
}

TEST_F(PersonNameLogicTest, KeystrokesWithinTheDebounceStartOneRun) {
    PersonNameTextController* surname = logic->surnameController();
    type(surname, "欧");
    clock.advance(100);
    type(surname, "欧阳");
    clock.advance(100);
    type(surname, "欧");
    EXPECT_TRUE(logic->isGenerating());
    EXPECT_TRUE(logic->names().isEmpty());
    // The keystrokes fall at 0, 100 and 200 ms, and this step ends at 449. Timers left over from
    // the first two would have fired at 250 and 350, so silence here shows that each keystroke
    // restarts the 250 ms wait.
    clock.advance(249);
    EXPECT_EQ(finishedRuns, 0);
    clock.advance(1);
    ASSERT_TRUE(settle());
    EXPECT_EQ(finishedRuns, 1);

    // Moving the cursor changes nothing.
    const int before = notified;
    // Only the selection differs from the current value, so neither a timer nor a notification may
    // follow.
    TextEditingValue moved = surname->value();
    moved.selection = TextSelection::collapsed(0);
    surname->setValue(moved);
    EXPECT_EQ(notified, before);
    EXPECT_EQ(clock.pendingTimers(), 0);
    EXPECT_FALSE(logic->isGenerating());
}

TEST_F(PersonNameLogicTest, CompositionHoldsTheRunUntilTheCommit) {
    PersonNameTextController* surname = logic->surnameController();
    type(surname, "ouyang", {0, 6});
    EXPECT_TRUE(logic->isGenerating());
    // Four times the debounce passes. The range 0 to 6 covers all of "ouyang", so the text is
    // still uncommitted and the wait has not begun.
    clock.advance(1000);
    EXPECT_EQ(finishedRuns, 0);
    EXPECT_TRUE(logic->names().isEmpty());

    type(surname, "欧阳");
    clock.advance(249);
    EXPECT_EQ(finishedRuns, 0);
    clock.advance(1);
    ASSERT_TRUE(settle());
    EXPECT_EQ(finishedRuns, 1);
    EXPECT_TRUE(logic->hasCustomSurname());
    // A typed surname is used as it stands, although the default draws on single-character
    // surnames only.
    EXPECT_TRUE(logic->names().contains("欧阳晓"));
    for (const QString& n : logic->names()) {
        EXPECT_TRUE(n.startsWith("欧阳")) << n.toStdString();
    }
}

TEST_F(PersonNameLogicTest, BothFixedPartsAreRefused) {
    logic->surnameController()->setText("王");
    logic->givenNameController()->setText("明");
    // The clock never moves in this test, so the refusal comes from this direct call and not from
    // a debounce running out.
    run();
    EXPECT_FALSE(logic->isGenerating());
    EXPECT_TRUE(logic->lengths().isEmpty());
    EXPECT_TRUE(logic->names().isEmpty());
    EXPECT_EQ(logic->statusMessage(), QStringLiteral("不能同时指定姓氏和名字"));
}

TEST_F(PersonNameLogicTest, AnImpossibleLengthFallsBackToAnyLength) {
    Account::instance().setSignedIn(randomNameWriter(), "token-1");
    run();
    logic->selectSurnameLength(2);
    ASSERT_TRUE(settle());
    // 欧阳 with 晓 gives 3 characters, and with a two-character name 4.
    EXPECT_EQ(logic->lengths(), (QList<int>{3, 4}));
    ASSERT_TRUE(logic->selectFullLength(4));
    ASSERT_TRUE(settle());
    // Japan has only 佐藤翔, of 3 characters, so the chosen 4 cannot be met and the choice is cleared
    // with a notice.
    logic->selectCountry(1);
    ASSERT_TRUE(settle());
    EXPECT_FALSE(logic->fullLength());
    EXPECT_EQ(logic->notice(), QStringLiteral("当前条件不支持原字数，已切换为随机"));
    EXPECT_EQ(logic->names(), QStringList{"佐藤翔"});
    run();
    EXPECT_FALSE(logic->notice()); // a notice lasts one run
}

TEST_F(PersonNameLogicTest, AChangedSessionResetsAChosenLengthOnce) {
    Account::instance().setSignedIn(randomNameWriter(), "token-1");
    run();
    ASSERT_TRUE(logic->selectFullLength(3));
    ASSERT_TRUE(settle());
    Account::instance().resetForTesting(); // signed out: a new session generation
    EXPECT_FALSE(logic->canSelectLength());
    run();
    EXPECT_FALSE(logic->fullLength());
    EXPECT_EQ(logic->notice(), QStringLiteral("登录状态已变更，字数已切换为随机"));
    EXPECT_EQ(logic->names().size(), 21);
    run();
    EXPECT_FALSE(logic->notice());

    // Signed out, a fixed length is refused and the choice stays empty, while "any length" is
    // accepted and starts a run, which has to end before teardown.
    EXPECT_FALSE(logic->selectFullLength(3));
    EXPECT_FALSE(logic->fullLength());
    EXPECT_TRUE(logic->selectFullLength(std::nullopt));
    ASSERT_TRUE(settle());
}

TEST_F(PersonNameLogicTest, ALoadFailureIsShownAndLoggedAndRetried) {
    LogCatcher log;
    runSync(NameDB::instance().close());
    // A directory at the database path keeps SQLite from opening a file there. The database is
    // closed first, so the next run has to open it again.
    ASSERT_TRUE(QDir().mkpath(NameDB::databasePath()));
    run();
    EXPECT_TRUE(logic->names().isEmpty());
    EXPECT_TRUE(logic->lengths().isEmpty());
    EXPECT_EQ(logic->statusMessage(), QStringLiteral("名字加载失败，请点击生成重试"));
    EXPECT_TRUE(log.contains("随机人名加载失败："));

    ASSERT_TRUE(QDir(NameDB::databasePath()).removeRecursively());
    run();
    EXPECT_EQ(logic->names().size(), 21);
}

TEST_F(PersonNameLogicTest, DisposingDuringALoadCallsNoListener) {
    // A QCoro task runs at once up to its first suspension, so the load is already under way when
    // the controller is disposed.
    QCoro::Task<void> running = logic->generate();
    const int before = notified;
    logic->dispose();
    runSync(std::move(running));
    // Waits for the shared load itself and then drains the event queue, so a late notification
    // would have arrived before the count is compared.
    runSync(RandomNameUtil::ensureInitialized());
    QCoreApplication::processEvents();
    EXPECT_EQ(notified, before);
    EXPECT_TRUE(logic->names().isEmpty());
    // Even "any length", which a live controller accepts when signed out, is refused after
    // disposal.
    EXPECT_FALSE(logic->selectFullLength(std::nullopt));
}
