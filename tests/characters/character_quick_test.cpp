// Quick creation from a selection and the quick profile card, on a real database.
#include "character_panel_fixture.h"
#include "pages/book/characters/dialogs/book_character_quick_dialog.h"
#include "pages/book/characters/utils/character_copy.h"
#include "pages/book/characters/utils/character_quick_create_service.h"
#include "pages/book/characters/widgets/character_dialog_frame.h"
#include "support/png_capture.h"

using tvlo::test::runSync;
using tvlo::test::waitUntil;

namespace {

using Status = CharacterQuickCreateStatus;

// Checks quick creation from the text rule up to the stored row, then the profile card up to the
// full dialog. A selection is first normalized to a candidate name, then compared with the live
// characters and their enabled aliases, and only then stored together with the stale mark on the
// scan. The recorded change events tell whether the rest of the program was notified.
class CharacterQuickTest : public CharacterPanelTest {
protected:
    // Counts by exact name and leaves out trashed rows, so a deleted namesake does not hide
    // whether a new character was stored.
    qint64 liveCount(const QString& name) {
        return intOf(row("SELECT COUNT(*) n FROM book_character WHERE name=? AND deletedAt=0",
                         tvlo::db::sqlArgs(name.toStdString())),
                     "n");
    }
};

TEST_F(CharacterQuickTest, CandidatesAreOneLineOfOneToAHundredCodeUnits) {
    const QString emoji = QString::fromUtf8("😀");
    struct Case {
        QString text;
        std::optional<QString> candidate;
    };
    // Length is counted in UTF-16 units, as QString does: 50 emoji make 100 units and pass, and
    // one more 林 makes 101 and is refused.
    const Case cases[] = {
        {"林", "林"},
        {emoji, emoji},                                  // a surrogate pair counts two
        {QString(100, u'林'), QString(100, u'林')},
        {QString(101, u'林'), std::nullopt},
        {emoji.repeated(50), emoji.repeated(50)},
        {emoji.repeated(50) + u'林', std::nullopt},
        {"  林远 ", "林远"},
        {"林远\n", std::nullopt},                        // even where trimming would drop it
        {"林\r远", std::nullopt},
        {"   ", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CharacterQuickCreateService::normalizeCandidate(c.text).value_or("<none>"), c.candidate.value_or("<none>"))
            << c.text.toStdString();
    }
}

TEST_F(CharacterQuickTest, CreationComparesWholeEnabledNamesIgnoringCase) {
    addCharacter({"a", "林远", "", 4, R"([{"id":"x","name":"Lin","enableMatch":true},)"
                                      R"({"id":"y","name":"阿远","enableMatch":false}])"});
    addCharacter({"t", "苏晴", "", 9, "[]", "[]", "", "", 1'690'000'000'000});
    struct Case {
        const char* selection;
        Status status;
        const char* name;
    };
    // The cases share one database and run in order, so characters created by earlier ones stay.
    // The returned name is the trimmed selection in its own casing: " LIN " gives LIN although the
    // alias is stored as Lin.
    const Case cases[] = {
        {" LIN ", Status::alreadyExists, "LIN"},   // an enabled alias, case folded
        {"林远", Status::alreadyExists, "林远"},
        {"林", Status::created, "林"},              // part of a name is a name of its own
        {"阿远", Status::created, "阿远"},          // the alias takes no part in recognition
        {"苏晴", Status::created, "苏晴"},          // a namesake in the trash does not count
        {"林远\n", Status::invalidSelection, ""},
    };
    for (const Case& c : cases) {
        // Emptied for each case, so that an event from an earlier creation is not credited to this
        // one. Only a successful creation may announce b1.
        changedBooks.clear();
        const CharacterQuickCreateResult r =
            runSync(CharacterQuickCreateService::create(QStringLiteral("b1"), QString::fromUtf8(c.selection)));
        EXPECT_EQ(r.status, c.status) << c.selection;
        EXPECT_EQ(r.name, QString::fromUtf8(c.name)) << c.selection;
        EXPECT_EQ(changedBooks, c.status == Status::created ? QStringList{"b1"} : QStringList{}) << c.selection;
    }
    EXPECT_EQ(runSync(CharacterQuickCreateService::create(QString(), QStringLiteral("新人"))).status,
              Status::invalidSelection);
    // The new character: after the highest sort, trashed ones included, with the defaults.
    const Json created = row("SELECT * FROM book_character WHERE name='林'");
    // 林 is the first one created. The highest sort at that time is 9, held by the trashed 苏晴, so
    // it gets 10 and not the 5 that the live 林远 alone would give.
    EXPECT_EQ(intOf(created, "sort"), 10);
    EXPECT_EQ(intOf(created, "dirty"), 1);
    EXPECT_EQ(QString::fromStdString(created["highlightColor"].get<std::string>()), QStringLiteral("#5B8FF9"));
    EXPECT_EQ(QString::fromStdString(created["aliasesJson"].get<std::string>()), QStringLiteral("[]"));
    EXPECT_EQ(intOf(created, "createdAt"), clock.nowMs());
    EXPECT_EQ(scanStatus(), 2);
    EXPECT_EQ(liveCount(QStringLiteral("苏晴")), 1);
    EXPECT_EQ(CharacterCopy::quickCreateAlreadyExists("LIN"), QStringLiteral("“LIN”已是角色或角色别名"));
    EXPECT_EQ(CharacterCopy::quickCreateSucceeded("林"), QStringLiteral("已新建角色「林」"));
}

TEST_F(CharacterQuickTest, AFailedStaleMarkLeavesNoCharacter) {
    // Two triggers block the stale mark whether it is written as a new row or as an update. The
    // character must then be rolled back with it, and no event may be sent.
    exec("CREATE TRIGGER refuse_meta BEFORE INSERT ON character_scan_meta BEGIN SELECT RAISE(ABORT, 'no'); END");
    exec("CREATE TRIGGER refuse_meta_update BEFORE UPDATE ON character_scan_meta BEGIN SELECT RAISE(ABORT, 'no'); END");
    const CharacterQuickCreateResult r = runSync(CharacterQuickCreateService::create(QStringLiteral("b1"), QStringLiteral("新人")));
    EXPECT_EQ(r.status, Status::failed);
    EXPECT_EQ(liveCount(QStringLiteral("新人")), 0);
    EXPECT_TRUE(changedBooks.isEmpty());
}

TEST_F(CharacterQuickTest, TheProfileCardNamesTheGroupAndLeadsOnToTheFullDialog) {
    addGroup("g1", "主角团", 1);
    // Inserted by hand to set the expunged flag. The card still shows such a group's name, while a
    // group id without a row falls back to 未分组.
    exec("INSERT INTO book_character_group (id, bookId, name, sort, expunged) VALUES ('gx', 'b1', '旧分组', 2, 1)");
    struct Case {
        const char* groupId;
        const char* shown;
    };
    for (const Case& c : {Case{"", "未分组"}, Case{"nowhere", "未分组"}, Case{"g1", "主角团"}, Case{"gx", "旧分组"}}) {
        CharacterQuickProfile profile(addCharacter({QStringLiteral("p-") + c.groupId, "林远", c.groupId, 1}));
        // With an empty group id there is no lookup to wait for, and the name must be right at
        // once.
        if (*c.groupId) {
            ASSERT_TRUE(waitUntil([&] { return profile.groupLookedUp(); })) << c.groupId;
        }
        EXPECT_EQ(profile.groupName(), QString::fromUtf8(c.shown)) << c.groupId;
    }

    BookCharacterEntity character = addCharacter({"c1", "苏晴", "g1", 2, R"([{"id":"x","name":"晴儿","enableMatch":false}])",
                                                  R"(["主角"])", "一句话"});
    QStringList order;
    BookCharacterQuickDialog card;
    card.character = character;
    // Records whether the card is still open at the moment of the callback. The expected "card
    // closed" fixes the order: close first, then lead on to the details.
    card.onViewDetails = [&] { order << (dialog(BookCharacterQuickDialog::tagFor("c1")) ? "card open" : "card closed"); };
    card.show();
    settle();
    OverlayEntry* entry = dialog(QStringLiteral("book-character-quick-c1"));
    ASSERT_NE(entry, nullptr);
    auto* frame = entry->content()->findChild<CharacterDialogFrame*>();
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(frame->geometry().width, 420);
    EXPECT_EQ(entry->content()->findChild<QLabel*>(QStringLiteral("dialogTitle"))->text(), QStringLiteral("角色资料"));
    QStringList texts;
    for (QLabel* l : entry->content()->findChildren<QLabel*>()) texts << l->text();
    EXPECT_FALSE(texts.contains(QStringLiteral("角色设定大纲")));
    EXPECT_FALSE(texts.contains(QStringLiteral("正文高亮颜色")));
    EXPECT_FALSE(texts.contains(QStringLiteral("不参与正文识别")));
    // The group name arrives after the card is shown, so the labels are searched afresh on each
    // pass.
    ASSERT_TRUE(waitUntil([&] {
        settle();
        for (QLabel* l : entry->content()->findChildren<QLabel*>())
            if (l->text() == QStringLiteral("主角团")) return true;
        return false;
    }));
    tvlo::test::capturePng(window.get(), QStringLiteral("character_quick_profile"));
    click(named(entry->content(), QStringLiteral("查看角色详情")));
    settle();
    EXPECT_EQ(order, QStringList{"card closed"});

    // The editor's way: the card, then the full dialog reading the card, with fresh lists.
    addOutline("o1", "小传", 5);
    // Added after the character entity was read, so the full dialog can know that o1 is taken only
    // by loading its lists when it opens.
    addCharacter({"other", "别人", "", 3, "[]", "[]", "", "o1"});
    BookCharacterQuickDialog::openFromEditor(character, [] {});
    settle();
    OverlayEntry* again = dialog(QStringLiteral("book-character-quick-c1"));
    ASSERT_NE(again, nullptr);
    click(named(again->content(), QStringLiteral("查看角色详情")));
    ASSERT_TRUE(waitUntil([&] {
        settle();
        return dialog(QStringLiteral("book-character-edit-c1")) != nullptr;
    }));
    EXPECT_EQ(dialog(QStringLiteral("book-character-quick-c1")), nullptr);
    auto* form = dialog(QStringLiteral("book-character-edit-c1"))->findChild<CharacterForm*>();
    ASSERT_NE(form, nullptr);
    EXPECT_FALSE(form->isEditing());
    // Two group rows exist, but the expunged one is not offered for choosing, even though the card
    // would still name it.
    EXPECT_EQ(form->groups()->size(), 1);
    EXPECT_EQ(form->outlines()->size(), 1);
    EXPECT_EQ(form->unavailableOutlineIds(), QSet<QString>{"o1"});
}

} // namespace
