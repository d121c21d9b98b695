// The random-name dialog on a window with the overlay layer and a real name database: its
// size and grid, the table-read tabs, copying, the person tab's controls and the sign-in
// step of the length selector, with a capture of every tab.
#include "data/account/account.h"
#include "pages/book/dialogs/editor_random_name_dialog.h"
#include "pages/book/logics/person_name_logic.h"
#include "platform/overlay/overlay_manager.h"
#include "random_name_fixture.h"
#include "support/manual_clock.h"
#include "support/picture_checks.h"
#include "support/png_capture.h"
#include "support/shown_toast.h"
#include "support/theme_window.h"
#include "utils/hive/hive_util.h"
#include "utils/hud_util.h"
#include "widget/mouse_hover.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QSet>
#include <QTest>

using tvlo::test::runSync;
using tvlo::test::waitUntil;

namespace {

// Each row opens with the group it belongs to, and the tabs and their chips pick rows by it. 11
// and 12 feed the two chips of tab 1, 10 feeds tab 2, 2 feeds tab 3, 6 feeds tab 4 and 7 feeds tab
// 5. Group 10 has no second part on purpose, so tab 2 stays empty until a suffix is typed.
QByteArray rndAsset() {
    return "h\n"
           "1,1,1,,王\n1,1,1,,欧阳\n1,2,1,1,明\n1,2,1,1,晓明\n1,2,1,2,芳\n"
           "1,1,3,,史密斯\n1,2,3,1,让·保罗\n"
           "11,,,,青石镇\n11,,,,落霞城\n12,,,,艾尔堡\n"
           "10,1,,,天剑\n10,1,,,青云\n10,1,,,玄冥\n"
           "2,,,,流云剑法\n"
           "6,1,,,青霜\n6,2,,,剑\n"
           "7,,,,九转丹\n";
}

// The account, overlay manager, database and sign-in hook are process-wide, so SetUp and TearDown
// have to leave them neutral for the next test.
class RandomNameDialogTest : public RandomNameFixture {
protected:
    void SetUp() override {
        RandomNameFixture::SetUp();
        Account::instance().resetForTesting();
        useAsset(rndAsset());
        runSync(HiveUtil::init());
        window = std::make_unique<QWidget>();
        window->resize(1000, 700);
        tvlo::test::useTheme(window.get(), false);
        window->show();
        OverlayManager::instance().attach(window.get());
        HUDUtil::init();
        OverlayDefaults d = OverlayManager::instance().defaults();
        // With zero durations, opening, closing and toasts need no animation time, so a test can
        // check right after an action.
        d.dialogAnimationMs = 0;
        d.attachedAnimationMs = 0;
        d.toastAnimationMs = 0;
        OverlayManager::instance().setDefaults(d);
    }
    void TearDown() override {
        // A test may install a lambda that captures its own locals by reference. Leaving it in
        // place would keep dangling references after the test ends.
        EditorRandomNameDialog::loginDialog() = {};
        OverlayManager::instance().reset();
        // Detaches the overlay manager before the window is destroyed, so it does not keep a
        // pointer to a dead widget.
        OverlayManager::instance().attach(nullptr);
        window.reset();
        Account::instance().resetForTesting();
        HiveUtil::closeForTesting();
        RandomNameFixture::TearDown();
    }

    // Entries that are closing or closed are skipped, so a dialog on its way out already counts as
    // gone.
    OverlayEntry* entry(const QString& tag) {
        for (OverlayEntry* e : OverlayManager::instance().dialogs()) {
            if (e->tag() == tag && e->state() != OverlayEntry::State::closing &&
                e->state() != OverlayEntry::State::closed) {
                return e;
            }
        }
        return nullptr;
    }
    // Looked up anew on each call and null when the dialog is not open; find() and logic() pass
    // that null on.
    QWidget* content() {
        OverlayEntry* e = entry(EditorRandomNameDialog::tag);
        return e ? e->content() : nullptr;
    }
    template <class T = QWidget> T* find(const QString& name) {
        return content() ? content()->findChild<T*>(name) : nullptr;
    }
    PersonNameLogic* logic() { return content() ? content()->findChild<PersonNameLogic*>() : nullptr; }
    // A failed ASSERT here or in settle() and tap() returns from the helper only; the calling test
    // carries on.
    void open() {
        EditorRandomNameDialog().show();
        ASSERT_TRUE(content());
        settle();
    }
    // Waits until the person run and every table read have come back, then flushes what they
    // queued; a flush that starts another read waits again.
    void settle() {
        const auto idle = [this] {
            // A missing logic counts as idle, so settle() also works after a tap that closed the
            // dialog.
            return EditorRandomNameDialog::readsInFlightForTesting() == 0 && (!logic() || !logic()->isGenerating());
        };
        // Idle is checked again after the flush, because delivering queued events may start a new
        // read. The limit of ten rounds turns an endless chain of reads into a failure instead of
        // a hang.
        for (int round = 0; round < 10; ++round) {
            ASSERT_TRUE(waitUntil(idle)) << "the random-name dialog's reads did not end";
            QCoreApplication::processEvents();
            if (idle()) {
                return;
            }
        }
        FAIL() << "the random-name dialog kept starting reads";
    }
    // Returns only after the reads set off by the click have ended, so callers can check the
    // result at once.
    void tap(QWidget* w) {
        ASSERT_TRUE(w);
        QTest::mouseClick(w, Qt::LeftButton, {}, w->rect().center());
        settle();
    }
    void tab(int index) { tap(find(QStringLiteral("tab%1").arg(index))); }
    // Reads the accessible name of each cell and drops its first five characters, a lead-in before
    // the name itself. Needs an open dialog.
    QStringList names() {
        QStringList out;
        for (QWidget* cell : content()->findChildren<QWidget*>("nameCell")) {
            out << cell->accessibleName().mid(5);
        }
        return out;
    }
    // For results whose order is random. It also hides repeats, so tests that care about the count
    // use names().
    QSet<QString> nameSet() {
        const QStringList list = names();
        return QSet<QString>(list.begin(), list.end());
    }
    // A hidden line reads as empty, so isEmpty() in a test means that no message is shown, even if
    // the label still holds old text.
    QString status() {
        auto* s = find<QLabel>("statusLine");
        return s && s->isVisibleTo(content()) ? s->text() : QString();
    }
    QString toast() { return tvlo::test::shownToastText(); }
    // Key presses that carry CJK text, one per character.
    static void typeText(QWidget* edit, const QString& text) {
        // The key code is 0 because these characters have no key; the field takes the event's
        // text. The events are sent synchronously and nothing settles afterwards, so a test can
        // look at the state before the debounce ends.
        for (const QChar c : text) {
            QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
            QCoreApplication::sendEvent(edit, &press);
            QKeyEvent release(QEvent::KeyRelease, 0, Qt::NoModifier, QString(c));
            QCoreApplication::sendEvent(edit, &release);
        }
    }

    // Time stands still until a test advances it, so a debounce cannot run out by itself between
    // two checks.
    ManualClock clock;
    std::unique_ptr<QWidget> window;
};

} // namespace

TEST_F(RandomNameDialogTest, SizeAndGridColumnsFollowTheWindow) {
    EXPECT_EQ(EditorRandomNameDialog::sizeFor({1000, 700}), QSize(700, 555));
    // The dialog is 32 narrower and 60 lower than this window. The next case is smaller than both
    // margins and must give zero, not a negative size.
    EXPECT_EQ(EditorRandomNameDialog::sizeFor({600, 400}), QSize(568, 340));
    EXPECT_EQ(EditorRandomNameDialog::sizeFor({20, 40}), QSize(0, 0));
    // The widths sit on both sides of each step: the second column appears at 175 and the third at
    // 270.
    for (auto [width, columns] : {std::pair{174, 1}, std::pair{175, 2}, std::pair{269, 2}, std::pair{270, 3}}) {
        EXPECT_EQ(EditorRandomNameDialog::columnsFor(width), columns) << width;
    }
    open();
    EXPECT_EQ(content()->size(), QSize(700, 555));
    EXPECT_LE(find("settingsColumn")->width(), 330);
}

TEST_F(RandomNameDialogTest, TwoPartNamesTakeTheFixedSuffixOrTheSuffixParts) {
    // The suffix is trimmed and, without suffix parts, goes on every leading part. Three parts
    // fill 21 places by repeating in order, seven rounds of three.
    const QStringList fixed = EditorRandomNameDialog::combine({"天剑", "青云", "玄冥"}, {}, " 门 ");
    ASSERT_EQ(fixed.size(), 21);
    for (int i = 0; i < 21; ++i) {
        EXPECT_EQ(fixed.at(i), QStringList({"天剑门", "青云门", "玄冥门"}).at(i % 3));
    }
    // With no fixed suffix the suffix parts take turns, so one leading part gives 剑, 刀, then 剑
    // again.
    EXPECT_EQ(EditorRandomNameDialog::combine({"青霜"}, {"剑", "刀"}, "").mid(0, 3),
              (QStringList{"青霜剑", "青霜刀", "青霜剑"}));
    // A suffix of spaces counts as none, and with no suffix parts either there is nothing to
    // combine. Missing leading parts empty the result too, whatever suffix is given.
    EXPECT_TRUE(EditorRandomNameDialog::combine({"天剑"}, {}, "  ").isEmpty());
    EXPECT_TRUE(EditorRandomNameDialog::combine({}, {"门"}, "门").isEmpty());

    // 势力 in the fixture has leading parts but no suffix rows.
    open();
    tab(2);
    EXPECT_TRUE(names().isEmpty());
    EXPECT_EQ(status(), QStringLiteral("暂无可用名字，请点击生成重试"));
    auto* suffix = find("settingPanel2")->findChild<QLineEdit*>();
    ASSERT_TRUE(suffix);
    EXPECT_EQ(suffix->placeholderText(), QStringLiteral("输入势力后缀（可选）"));
    // The typed suffix replaces the missing suffix rows, so the three leading parts now fill all
    // 21 cells.
    typeText(suffix, "门");
    tap(find("generateButton"));
    EXPECT_EQ(names().size(), 21);
    EXPECT_TRUE(status().isEmpty());
    for (const QString& n : names()) {
        EXPECT_TRUE(n.endsWith("门")) << n.toStdString();
    }
}

TEST_F(RandomNameDialogTest, TabsReadTheirRowsAndForgetTheirSettings) {
    open();
    tab(1);
    EXPECT_EQ(nameSet(), (QSet<QString>{"青石镇", "落霞城"}));
    // The second chip moves from the rows of group 11 to those of group 12, which has a single
    // name.
    tap(find("settingPanel1")->findChild<QWidget*>("chip1"));
    EXPECT_EQ(names(), QStringList{"艾尔堡"});

    tab(4);
    QWidget* panel = find("settingPanel4");
    auto* suffix = panel->findChild<QLineEdit*>();
    EXPECT_EQ(suffix->placeholderText(), QStringLiteral("输入穿戴后缀（可选）"));
    EXPECT_EQ(status(), QStringLiteral("暂无可用名字，请点击生成重试"));
    tap(panel->findChild<QWidget*>("chip1"));
    EXPECT_EQ(suffix->placeholderText(), QStringLiteral("输入武器后缀（可选）"));
    // One leading part and one suffix part still fill 21 cells, all with 青霜剑.
    ASSERT_EQ(names().size(), 21);
    EXPECT_EQ(names().first(), QStringLiteral("青霜剑"));
    // Typed only so that there is something to forget when the tab is left.
    typeText(suffix, "刃");

    tab(1);
    tab(4);
    // Looked up again, so the check does not depend on the old panel surviving the tab switch.
    suffix = find("settingPanel4")->findChild<QLineEdit*>();
    EXPECT_TRUE(suffix->text().isEmpty());
    EXPECT_EQ(suffix->placeholderText(), QStringLiteral("输入穿戴后缀（可选）"));
    EXPECT_EQ(status(), QStringLiteral("暂无可用名字，请点击生成重试"));
}

TEST_F(RandomNameDialogTest, AClickedNameIsCopiedExactly) {
    open();
    tab(3);
    ASSERT_EQ(names(), QStringList{"流云剑法"});
    // Puts other text on the clipboard first, so the check below passes only if the click really
    // copied.
    QGuiApplication::clipboard()->setText("旧内容");
    tap(content()->findChild<QWidget*>("nameCell"));
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("流云剑法"));
    EXPECT_EQ(toast(), QStringLiteral("拷贝成功"));
}

TEST_F(RandomNameDialogTest, PersonTabFollowsTheController) {
    open();
    // 芳 is missing because the dialog opens on the other gender, and 欧阳 because it opens on
    // one-character surnames. That leaves 王 with 明 and 晓明.
    EXPECT_EQ(nameSet(), (QSet<QString>{"王明", "王晓明"}));
    EXPECT_EQ(status(), QStringLiteral("当前条件下共有 2 个名字"));
    QWidget* panel = find("settingPanel0");
    auto* surnameRow = panel->findChild<QWidget*>("surnameLengthRow");
    auto* surname = panel->findChild<QWidget*>("surnameField")->findChild<QLineEdit*>();

    // Typing a surname: the run waits for the debounce and "生成" is disabled meanwhile.
    typeText(surname, "欧阳");
    EXPECT_FALSE(find("generateButton")->isEnabled());
    EXPECT_EQ(status(), QStringLiteral("正在生成…"));
    // A typed surname brings its own length, so the length chips have no say while it is there.
    EXPECT_FALSE(surnameRow->findChild<QWidget*>("chip0")->isEnabled());
    EXPECT_TRUE(panel->findChild<QWidget*>("surnameHint")->isVisibleTo(panel));
    // The run starts only now; settle() alone would find the debounce still pending, since the
    // clock is manual.
    clock.advance(PersonNameLogic::debounceMs);
    settle();
    EXPECT_TRUE(find("generateButton")->isEnabled());
    EXPECT_EQ(nameSet(), (QSet<QString>{"欧阳明", "欧阳晓明"}));

    // Western names: no surname-length row, the dot hint.
    tap(panel->findChild<QWidget*>("countryRow")->findChild<QWidget*>("chip2"));
    EXPECT_FALSE(surnameRow->isVisibleTo(panel));
    bool dotHint = false;
    // Several hints share this object name, so the text has to be searched for among all of them.
    for (QLabel* l : panel->findChildren<QLabel*>("settingHint")) {
        dotHint = dotHint || (l->text() == QStringLiteral("含姓氏，间隔点“·”不计入字数"));
    }
    EXPECT_TRUE(dotHint);
}

TEST_F(RandomNameDialogTest, SignedOutLengthAsksForSignInThenOpensTheList) {
    QStringList loginTags;
    // Stands in for the sign-in dialog: it records the tag and signs in before returning, so the
    // selector can go on to open its list.
    EditorRandomNameDialog::loginDialog() = [&](QString tag) -> QCoro::Task<void> {
        loginTags << tag;
        Account::instance().setSignedIn(randomNameWriter(), "token-9");
        co_return;
    };
    open();
    QWidget* box = find("settingPanel0")->findChild<QWidget*>("lengthSelector");
    tap(box);
    EXPECT_EQ(toast(), QStringLiteral("请先登录后使用人名字数功能"));
    EXPECT_EQ(loginTags, QStringList{"random-person-name-login"});
    settle();
    OverlayEntry* dropdown = entry(EditorRandomNameDialog::lengthTag);
    ASSERT_TRUE(dropdown);
    // 王 with 明 makes 2 characters and with 晓明 makes 3.
    EXPECT_EQ(logic()->lengths(), (QList<int>{2, 3}));

    // A choice that is no longer possible is refused.
    clock.advance(3000);
    settle();
    // Signs out while the list is still open, so the row about to be clicked is stale.
    Account::instance().resetForTesting();
    QWidget* row = dropdown->findChild<QWidget*>("dropdownRow1");
    ASSERT_TRUE(row);
    QTest::mouseClick(row, Qt::LeftButton);
    settle();
    EXPECT_EQ(toast(), QStringLiteral("当前无法使用该字数，请重新选择"));
    EXPECT_FALSE(logic()->fullLength());
}

TEST_F(RandomNameDialogTest, AnUnreadableTableShowsTheRetryText) {
    runSync(NameDB::instance().close());
    // A directory at the database's path makes opening it fail. The database is closed first so
    // that the next read has to open it again.
    ASSERT_TRUE(QDir().mkpath(NameDB::databasePath()));
    open();
    EXPECT_EQ(status(), QStringLiteral("名字加载失败，请点击生成重试"));
    tab(5);
    EXPECT_EQ(status(), QStringLiteral("名字加载失败，请点击生成重试"));
    // With the directory gone, the button must read the table again instead of repeating the
    // earlier failure.
    ASSERT_TRUE(QDir(NameDB::databasePath()).removeRecursively());
    tap(find("generateButton"));
    waitUntil([this] { return !names().isEmpty(); });
    EXPECT_EQ(names(), QStringList{"九转丹"});
    EXPECT_TRUE(status().isEmpty());
}

TEST_F(RandomNameDialogTest, CapturesOfEveryTab) {
    Account::instance().setSignedIn(randomNameWriter(), "token-9");
    RandomNameUtil::setAssetPathForTesting({});
    open();
    QImage previous;
    for (int i = 0; i < 6; ++i) {
        SCOPED_TRACE(i);
        tab(i);
        ASSERT_NE(content(), nullptr);
        const QImage image = tvlo::test::capturePng(window.get(), QStringLiteral("random_name_tab%1").arg(i));
        EXPECT_TRUE(tvlo::test::paintedInTheme(image, tvlo::test::regionOf(image, window.get(), content()), false, 500));
        // Each picture is compared only with the one before it; the first meets a null image and
        // always differs.
        EXPECT_NE(image, previous) << "each tab shows its own face";
        previous = image;
    }
    tap(find("closeButton"));
    EXPECT_FALSE(entry(EditorRandomNameDialog::tag));
}
