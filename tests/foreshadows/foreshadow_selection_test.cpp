// The selection menu and the quick dialog: what a confirmed choice writes, which foreshadows
// are offered and how they are labelled, and the way from the card to the edit dialog.
#include "foreshadow_fixture.h"
#include "pages/book/foreshadows/dialogs/book_foreshadow_edit_dialog.h"
#include "pages/book/foreshadows/dialogs/book_foreshadow_quick_dialog.h"
#include "pages/book/foreshadows/utils/foreshadow_selection_action_service.h"

using tvlo::test::runSync;
using tvlo::test::waitUntil;

namespace {

// Selections below are UTF-16 offsets into this text with an exclusive end. The two ideographic
// spaces of the indent take 0 and 1, so 5 to 8 covers 旧怀表 and 9 to 12 covers 表停了. Editing the
// sentence shifts both ranges.
const QString kSelectionChapter = QStringLiteral("　　他摸出旧怀表。表停了。");

class ForeshadowSelectionTest : public ForeshadowTest {
protected:
    // The result is dereferenced at once, so start and end must form a range for which
    // fromSelection yields a snapshot.
    ForeshadowAnchorSnapshot snapshot(int start, int end) {
        return *ForeshadowAnchorSnapshot::fromSelection(kSelectionChapter, start, end);
    }
};

TEST_F(ForeshadowSelectionTest, TheMenuOffersThreeWaysAndANewOneStartsPlanted) {
    ForeshadowSelectionActionService::show(QStringLiteral("b1"), QStringLiteral("c1"), snapshot(5, 8));
    settle();
    ASSERT_TRUE(dialog("foreshadow-selection-action"));
    // Choice 0 is the new foreshadow. The edit dialog opens after the menu has resumed, hence the
    // wait instead of a direct check.
    choose("foreshadow-selection-action", 0);
    ASSERT_TRUE(waitUntil([&] { return dialog("book-foreshadow-edit-new"); }));
    auto* form = dialog("book-foreshadow-edit-new")->findChild<ForeshadowForm*>();
    ASSERT_TRUE(form);
    // The form is prefilled from the selection before anything is saved: status 1, the chapter
    // passed to show, and the snapshot's text.
    EXPECT_EQ(form->item().status, 1);
    EXPECT_EQ(form->item().plantChapterId, "c1");
    EXPECT_EQ(form->item().plantText, "旧怀表");
}

// The cases share one table but each works on its own row, so their order does not influence the
// expected columns.
TEST_F(ForeshadowSelectionTest, SettingAnAnchorTable) {
    addForeshadow({"to-plant", "甲", "x", 0});
    addForeshadow({"waiting", "乙", "x", 1, "c0", "旧", 1});
    addForeshadow({"paid", "丙", "x", 2, "c0", "旧", 1, "c0", "先前的回收"});
    // The preset 9 lets the completedAt check below tell a kept completion time from a freshly
    // written one.
    exec("UPDATE book_foreshadow SET completedAt=9 WHERE id='paid'");
    struct Case {
        const char* name;
        const char* id;
        bool payoff;
        qint64 status;
        QString plantText, payoffText;
        // True when this call itself completes the foreshadow, so completedAt must equal the
        // clock.
        bool completedNow;
        QString toast;
    };
    const QList<Case> cases = {
        {"planting on 0 plants it", "to-plant", false, 1, "旧怀表", "", false, "已设置埋下位置"},
        {"payoff on 1 pays it off now", "waiting", true, 2, "旧", "表停了", true, "已设置回收位置"},
        {"planting on 2 keeps status and payoff", "paid", false, 2, "旧怀表", "先前的回收", false, "已设置埋下位置"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        clock.advance(1'000);
        const ForeshadowAnchorSnapshot s = c.payoff ? snapshot(9, 12) : snapshot(5, 8);
        // Read before the call and later compared for equality, so the clock must stand still
        // while the anchor is written.
        const qint64 at = clock.nowMs();
        runSync(ForeshadowSelectionActionService::_setAnchor(QString::fromLatin1(c.id), QStringLiteral("c1"), c.payoff, s));
        // Taking the toasts also empties the list; otherwise the second case would still see the
        // first one's message.
        EXPECT_EQ(takeToasts(), QStringList{c.toast});
        const Json r = foreshadowRow(QString::fromLatin1(c.id));
        EXPECT_EQ(intOf(r, "status"), c.status);
        EXPECT_EQ(textOf(r, "plantText"), c.plantText);
        EXPECT_EQ(textOf(r, "payoffText"), c.payoffText);
        EXPECT_EQ(textOf(r, c.payoff ? "payoffChapterId" : "plantChapterId"), "c1");
        // Three outcomes: waiting gets the current time, paid keeps its 9 because moving the
        // planting place does not complete it again, and to-plant stays at 0.
        EXPECT_EQ(intOf(r, "completedAt"), c.completedNow ? at : (c.status == 2 ? 9 : 0));
        EXPECT_EQ(intOf(r, "dirty"), 1);
    }
    // One change notice per written row, counted before the call with an unknown id, which ends in
    // a toast.
    EXPECT_EQ(foreshadowChanges.size(), 3);
    runSync(ForeshadowSelectionActionService::_setAnchor(QStringLiteral("gone"), QStringLiteral("c1"), false,
                                                         snapshot(5, 8)));
    EXPECT_EQ(takeToasts(), QStringList{"伏笔不存在或已删除"});
}

TEST_F(ForeshadowSelectionTest, SettingAnAnchorKeepsTheSyncAndTrashColumns) {
    // The last two values are the deletedAt and usn read back below. Writing an anchor has to
    // leave both alone while it still moves the status from 1 to 2.
    addForeshadow({"f1", "乙", "x", 1, "c0", "旧", 1, {}, {}, 1'000, 777, 31});
    runSync(ForeshadowSelectionActionService::_setAnchor(QStringLiteral("f1"), QStringLiteral("c1"), true, snapshot(9, 12)));
    const Json r = foreshadowRow("f1");
    EXPECT_EQ(intOf(r, "usn"), 31);
    EXPECT_EQ(intOf(r, "deletedAt"), 777);
    EXPECT_EQ(intOf(r, "status"), 2);
}

// For a payoff, a candidate needs a planting chapter as well as a status past 0. The text alone
// does not qualify lost-plant, so with these two rows the list is empty and a toast replaces the
// dialog.
TEST_F(ForeshadowSelectionTest, OnlyPlantedOnesAreOfferedForThePayoff) {
    addForeshadow({"to-plant", "甲", "x", 0});
    addForeshadow({"lost-plant", "乙", "x", 1, {}, "原文还在"}); // its chapter went for good
    runSync(ForeshadowSelectionActionService::_selectExisting(QStringLiteral("b1"), QStringLiteral("c1"), true,
                                                              snapshot(5, 8)));
    EXPECT_EQ(takeToasts(), QStringList{"暂无可回收的伏笔"});
    EXPECT_FALSE(dialog("foreshadow-selection-candidate"));

    addForeshadow({"waiting", "丙", "x", 1, "c1", "旧怀表", 5, {}, {}, 5});
    // An already paid foreshadow stays on offer, so its payoff place can be set again.
    addForeshadow({"paid", "丁", "x", 2, "c1", "旧怀表", 5, "c1", "表", 4});
    const QList<BookForeshadowEntity> live = runSync(TBBookForeshadow().findForeshadowList({QStringLiteral("b1")}));
    QStringList ids;
    for (const auto& f : ForeshadowSelectionActionService::_candidates(live, true)) ids << f.id.value();
    EXPECT_EQ(ids, (QStringList{"waiting", "paid"}));
    // Without the payoff flag nothing is filtered: the same four rows come back, including the two
    // refused above.
    EXPECT_EQ(ForeshadowSelectionActionService::_candidates(live, false).size(), 4);

    // For planting, the list is empty only when the book has no foreshadows, so the table is
    // cleared to reach the other message.
    exec("DELETE FROM book_foreshadow");
    runSync(ForeshadowSelectionActionService::_selectExisting(QStringLiteral("b1"), QStringLiteral("c1"), false,
                                                              snapshot(5, 8)));
    EXPECT_EQ(takeToasts(), QStringList{"暂无可关联的伏笔"});
}

TEST_F(ForeshadowSelectionTest, ConfirmingACandidateSetsItsAnchor) {
    addForeshadow({"waiting", "旧怀表的来历", "x", 1, "c0", "旧", 1});
    runSync(ForeshadowSelectionActionService::_selectExisting(QStringLiteral("b1"), QStringLiteral("c1"), true,
                                                              snapshot(9, 12)));
    ASSERT_TRUE(dialog("foreshadow-selection-candidate"));
    // The dialog lists one candidate, so index 0 is the waiting row. The anchor is written after
    // the choice, and the toast marks the point from which the row can be read.
    choose("foreshadow-selection-candidate", 0);
    ASSERT_TRUE(waitForToast("已设置回收位置"));
    EXPECT_EQ(intOf(foreshadowRow("waiting"), "status"), 2);
}

TEST_F(ForeshadowSelectionTest, CandidateLabels) {
    struct Case {
        QString title, note;
        qint64 status;
        QString label;
    };
    // A label is the status word and the title, with each run of whitespace, line breaks and
    // U+3000 included, reduced to one space. Twenty characters are cut to 14 plus an ellipsis,
    // while exactly 14 stay whole. A blank title falls back to the note, and the unknown status 7
    // reads like 0.
    const QList<Case> cases = {
        {QStringLiteral("一二三四五六七八九十一二三四五六七八九十"), {}, 1, "待回收 · 一二三四五六七八九十一二三四…"},
        {QStringLiteral("一二三四五六七八九十一二三四"), {}, 0, "待埋下 · 一二三四五六七八九十一二三四"},
        {QStringLiteral("旧怀表\n   来历"), {}, 2, "已回收 · 旧怀表 来历"},
        {QStringLiteral("  "), QStringLiteral("只有说明"), 7, "待埋下 · 只有说明"},
        {QStringLiteral("表\u3000\u3000盖"), {}, 1, "待回收 · 表 盖"},
    };
    for (const Case& c : cases) {
        BookForeshadowEntity f;
        f.title = c.title;
        f.note = c.note;
        f.status = c.status;
        EXPECT_EQ(ForeshadowSelectionActionService::_candidateLabel(f), c.label) << c.title.toStdString();
    }
}

TEST_F(ForeshadowSelectionTest, TheQuickCardLeadsToTheEditDialogWhoseSaveRedraws) {
    // The title is empty, which is why the card's heading is the generic caption checked below.
    const BookForeshadowEntity f = addForeshadow({"f1", "", "父亲留下的旧物", 1, "c1", "旧怀表", 5});
    int redraws = 0;
    BookForeshadowQuickDialog::openFromEditor(f, [&] { ++redraws; });
    settle();
    OverlayEntry* card = dialog(BookForeshadowQuickDialog::tagFor("f1"));
    ASSERT_TRUE(card);
    EXPECT_EQ(card->findChild<QLabel*>("foreshadowQuickHeading")->text(), "伏笔说明");
    EXPECT_EQ(card->findChild<QLabel*>("foreshadowQuickNote")->text(), "父亲留下的旧物");
    EXPECT_EQ(card->findChild<QLabel*>("foreshadowQuickStatus")->text(), "待回收");
    // Captured before the button is pressed, because the card is gone once the edit dialog is up.
    captureBothThemes(card->content(), QStringLiteral("foreshadow_quick"));
    ASSERT_TRUE(pressFrameButton("编辑伏笔"));
    ASSERT_TRUE(waitUntil([&] { return dialog("book-foreshadow-edit-f1"); }));
    EXPECT_FALSE(dialog(BookForeshadowQuickDialog::tagFor("f1")));
    auto* form = dialog("book-foreshadow-edit-f1")->findChild<ForeshadowForm*>();
    // Saves through the form directly, without any edit: even an unchanged save must call the
    // redraw callback handed to the quick card.
    form->_save();
    ASSERT_TRUE(waitUntil([&] { return redraws == 1; }));
    EXPECT_EQ(BookForeshadowQuickDialog::_statusColor(2), ThemeUtil::subtitleColor());
    // A status outside 0 to 2 takes the title colour.
    EXPECT_EQ(BookForeshadowQuickDialog::_statusColor(9), ThemeUtil::titleColor());
}

} // namespace
