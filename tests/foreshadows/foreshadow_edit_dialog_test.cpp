// The foreshadow edit dialog on a real database: how it opens, its refusals, status changes,
// jumps, a row that vanished, writes that keep what a sync or a trash move changed meanwhile,
// its length limits and an identity repair.
#include "foreshadow_fixture.h"
#include "pages/book/foreshadows/dialogs/book_foreshadow_edit_dialog.h"
#include "widget/text_fields.h"

#include <QClipboard>
#include <QPlainTextEdit>

using tvlo::test::runSync;
using tvlo::test::waitUntil;

namespace {

// Opens the edit form over a real table, changes it as a user would, and checks both the form and
// the stored row. The two open helpers fill a dialog, show it and keep the form it returns; tests
// then edit fields, call save() and look at the result. A stored save shows as the form pointer
// turning null, a refused one as a toast with the form still there. The saves counter and the
// fixture's foreshadowChanges record whether the rest of the program was told.
class ForeshadowEditDialogTest : public ForeshadowTest {
protected:
    // Turns null by itself when the form is destroyed, so !form is how the tests see that the
    // dialog closed. It must be checked before use after anything that can close the form.
    QPointer<ForeshadowForm> form;

    ForeshadowForm* openNew(std::optional<ForeshadowAnchorSnapshot> snapshot = std::nullopt,
                            const QString& chapterId = {}) {
        BookForeshadowEditDialog d;
        d.bookId = QStringLiteral("b1");
        d.chapterId = chapterId;
        d.snapshot = snapshot;
        d.afterSave = [this] { ++saves; };
        form = d.show();
        settle();
        return form;
    }
    ForeshadowForm* openExisting(const QString& id) {
        BookForeshadowEditDialog d;
        d.bookId = QStringLiteral("b1");
        // Read once, before a test alters the row with exec, which is how the tests get a form
        // holding older data than the table.
        d.foreshadow = runSync(TBBookForeshadow().findForeshadow(id));
        d.afterSave = [this] { ++saves; };
        form = d.show();
        settle();
        return form;
    }
    // An anchor shows its state either as a plain label, whose text is the answer, or as another
    // widget carrying a statusLine property. A missing widget gives an empty string, so a wrong
    // name fails the comparison instead of crashing.
    QString anchorStatus(const char* name) {
        QWidget* w = form->findChild<QWidget*>(QString::fromLatin1(name));
        if (auto* muted = qobject_cast<QLabel*>(w)) return muted->text();
        return w ? w->property("statusLine").toString() : QString();
    }
    QStringList subLabels() {
        QStringList out;
        for (auto* l : form->findChildren<QLabel*>("formRowSubLabel")) out << l->text();
        return out;
    }
    void setNote(const QString& text) { form->noteField()->setPlainText(text); }
    // Settling is enough to see a refusal, but a write may still be under way afterwards, so tests
    // that expect a stored row follow this with waitUntil on the form.
    void save() {
        form->_save();
        settle();
    }
    int saves = 0;
};

TEST_F(ForeshadowEditDialogTest, ANewOneFromThePanelWaitsForItsPlantingPlace) {
    openNew();
    ASSERT_TRUE(form);
    EXPECT_EQ(form->dialogTag(), "book-foreshadow-edit-new");
    EXPECT_TRUE(dialog("book-foreshadow-edit-new"));
    EXPECT_EQ(form->statusSelector()->property("statusLabel").toString(), "待埋下");
    EXPECT_EQ(form->statusSelector()->focusPolicy(), Qt::NoFocus);
    EXPECT_TRUE(subLabels().contains("先设置埋下位置"));
    EXPECT_EQ(anchorStatus("foreshadowPlantAnchor"), "尚未设置，请在正文中选中文字后关联");
    EXPECT_EQ(anchorStatus("foreshadowPayoffAnchor"), "尚未设置，请在正文中选中文字后关联");
    // The disabled selector opens nothing.
    form->_showStatusDropdown();
    settle();
    EXPECT_FALSE(dialog("book-foreshadow-edit-new-status-dropdown"));
    QWidget* frame = dialog("book-foreshadow-edit-new")->content();
    captureBothThemes(frame, QStringLiteral("foreshadow_edit_new"));
}

TEST_F(ForeshadowEditDialogTest, ANewOneFromASelectionIsPlantedAndJumpsOnlyOnceSaved) {
    // The range is start 5, end 8 with the end left out: two wide spaces and 他摸出 fill offsets 0 to
    // 4, so 5, 6 and 7 are 旧怀表.
    const auto snap = ForeshadowAnchorSnapshot::fromSelection(QStringLiteral("　　他摸出旧怀表。"), 5, 8);
    ASSERT_TRUE(snap);
    openNew(snap, QStringLiteral("c1"));
    // Having a planting snapshot is what starts the item at 1; without one, as in the test above,
    // it starts as 待埋下.
    EXPECT_EQ(form->item().status, 1);
    EXPECT_EQ(form->statusSelector()->property("statusLabel").toString(), "待回收");
    EXPECT_EQ(anchorStatus("foreshadowPlantAnchor"), "保存伏笔后可跳转原文");
    EXPECT_FALSE(form->findChild<QWidget*>("foreshadowPlantAnchor")->property("jumpable").toBool());
    form->titleField()->edit()->setText(QStringLiteral("  旧怀表  "));
    setNote(QStringLiteral(" 父亲留下的 "));
    // Taken before saving because the form is gone afterwards. The id already exists at this
    // point, and the row is stored under it.
    const QString id = form->item().id.value();
    save();
    ASSERT_TRUE(waitUntil([&] { return !form; }));
    EXPECT_EQ(saves, 1);
    EXPECT_EQ(foreshadowChanges, QStringList{"b1"});
    const Json r = foreshadowRow(id);
    EXPECT_EQ(textOf(r, "title"), "旧怀表");
    EXPECT_EQ(textOf(r, "note"), "父亲留下的");
    EXPECT_EQ(intOf(r, "status"), 1);
    EXPECT_EQ(textOf(r, "plantChapterId"), "c1");
    EXPECT_EQ(textOf(r, "plantText"), "旧怀表");
    EXPECT_EQ(intOf(r, "plantOffsetHint"), 5);
    // The same anchor, reopened from its stored row, now has something to jump from, so both its
    // text and its jumpable flag differ from before the save.
    openExisting(id);
    EXPECT_EQ(form->dialogTag(), "book-foreshadow-edit-" + id);
    EXPECT_EQ(anchorStatus("foreshadowPlantAnchor"), "点击跳转原文");
    EXPECT_TRUE(form->findChild<QWidget*>("foreshadowPlantAnchor")->property("jumpable").toBool());
    EXPECT_EQ(form->findChild<QWidget*>("foreshadowPlantAnchor")->accessibleName(), "跳转原文：旧怀表");
    captureBothThemes(dialog("book-foreshadow-edit-" + id)->content(), QStringLiteral("foreshadow_edit_existing"));
}

TEST_F(ForeshadowEditDialogTest, SavingRefusesWhatCannotBeStored) {
    addForeshadow({"orphan", "无根", "说明", 1});                       // waiting, but no planting place
    addForeshadow({"kept", "保留", "说明", 0, {}, "孤零零的原文"});     // text kept, chapter gone
    // A null id means a new foreshadow; otherwise the seeded row is opened.
    struct Case {
        const char* name;
        const char* id;
        QString note;
        QString toast;
    };
    const QList<Case> cases = {
        {"no description", nullptr, QString(), "请输入伏笔说明"},
        {"spaces count as empty", nullptr, QStringLiteral(" 　\n "), "请输入伏笔说明"},
        {"waiting without a planting place", "orphan", QStringLiteral("说明"), "待回收或已回收的伏笔需要设置埋下位置"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.id) openExisting(QString::fromLatin1(c.id));
        else openNew();
        // With a title filled in, the empty note is the only thing left to refuse.
        if (!c.id) form->titleField()->edit()->setText(QStringLiteral("只有标题"));
        setNote(c.note);
        save();
        EXPECT_EQ(takeToasts(), QStringList{c.toast});
        EXPECT_TRUE(form);
        EXPECT_FALSE(form->isSaving());
        // A refused save leaves its dialog open, so it is closed here before the next case opens
        // another.
        OverlayManager::instance().reset();
        settle();
    }
    // Only the two seeded rows: no refused case left a new one behind.
    EXPECT_EQ(intOf(row("SELECT COUNT(*) AS n FROM book_foreshadow"), "n"), 2);
    // A snapshot whose chapter was cleared shows as such, in red, and does not jump.
    openExisting("kept");
    EXPECT_EQ(anchorStatus("foreshadowPlantAnchor"), "原章节已清理，快照仍保留");
    EXPECT_FALSE(form->findChild<QWidget*>("foreshadowPlantAnchor")->property("jumpable").toBool());
}

TEST_F(ForeshadowEditDialogTest, BackToWaitingAsksFirstAndClearsThePayoffOnlyOnSave) {
    addForeshadow({"f1", "旧怀表", "说明", 2, "c1", "旧怀表", 5, "c2", "怀表停了"});
    // The seed has no completedAt. A nonzero value is needed for the 0 expected at the end to
    // prove that saving cleared it.
    exec("UPDATE book_foreshadow SET completedAt=77 WHERE id='f1'");
    openExisting("f1");
    form->_handleStatusSelected(1);
    settle();
    const QString confirm = form->dialogTag() + "-clear-status-data";
    ASSERT_TRUE(dialog(confirm));
    EXPECT_EQ(topDialogTexts().value(0), "修改状态");
    ASSERT_TRUE(pressFrameButton("取消"));
    EXPECT_EQ(form->item().status, 2);
    // Asked a second time, because cancelling must leave status 2 in place and the question still
    // due.
    form->_handleStatusSelected(1);
    settle();
    ASSERT_TRUE(pressFrameButton("继续"));
    ASSERT_TRUE(waitUntil([&] { return form->item().status == 1; }));
    EXPECT_TRUE(form->item().payoffText.isEmpty());
    EXPECT_EQ(anchorStatus("foreshadowPayoffAnchor"), "尚未设置，请在正文中选中文字后关联");
    // The form has already dropped the payoff, but the table still holds it: closing without
    // saving would lose nothing.
    EXPECT_EQ(textOf(foreshadowRow("f1"), "payoffText"), "怀表停了");
    save();
    ASSERT_TRUE(waitUntil([&] { return !form; }));
    const Json r = foreshadowRow("f1");
    EXPECT_EQ(intOf(r, "status"), 1);
    EXPECT_EQ(textOf(r, "payoffText"), "");
    EXPECT_EQ(intOf(r, "completedAt"), 0);
}

TEST_F(ForeshadowEditDialogTest, StatusWarningsTable) {
    BookForeshadowEntity none;
    BookForeshadowEntity planted;
    planted.plantText = QStringLiteral("x");
    BookForeshadowEntity paid = planted;
    // Only an offset, with no payoff text or chapter: that alone counts as payoff data worth a
    // warning.
    paid.payoffOffsetHint = 3;
    EXPECT_EQ(ForeshadowForm::_statusClearMessage(none, 0), "");
    EXPECT_EQ(ForeshadowForm::_statusClearMessage(planted, 0), "改为“待埋下”后将清除埋下位置和回收位置，是否继续？");
    // A warning depends on what would be lost, not on the status changing: status 1 keeps the
    // planting place, and this entity has no payoff to clear.
    EXPECT_EQ(ForeshadowForm::_statusClearMessage(planted, 1), "");
    EXPECT_EQ(ForeshadowForm::_statusClearMessage(paid, 1), "改为“待回收”后将清除回收位置，是否继续？");
    EXPECT_EQ(ForeshadowForm::_statusClearMessage(paid, 2), "");
}

TEST_F(ForeshadowEditDialogTest, PayingOffAsksNothingAndStampsTheTimeOnSave) {
    addForeshadow({"f1", "旧怀表", "说明", 1, "c1", "旧怀表", 5});
    openExisting("f1");
    // Moves the test clock on, so a completedAt equal to nowMs() cannot be a time taken when the
    // dialog opened.
    clock.advance(60'000);
    // No payoff place is set, and the save below still goes through: the seeded planting place is
    // enough for status 2.
    form->_handleStatusSelected(2);
    settle();
    EXPECT_FALSE(dialog(form->dialogTag() + "-clear-status-data"));
    save();
    ASSERT_TRUE(waitUntil([&] { return !form; }));
    EXPECT_EQ(intOf(foreshadowRow("f1"), "status"), 2);
    EXPECT_EQ(intOf(foreshadowRow("f1"), "completedAt"), clock.nowMs());
}

TEST_F(ForeshadowEditDialogTest, AJumpWaitsForEditsToBeSavedOrUndone) {
    // The chapter does not exist, so a jump that is really attempted ends in its own toast,
    // distinct from the refusal over unsaved edits.
    addForeshadow({"f1", "旧怀表", "说明", 1, "missing-chapter", "旧怀表", 5});
    openExisting("f1");
    form->titleField()->edit()->setText(QStringLiteral("新标题"));
    form->_openAnchor(ForeshadowAnchorType::plant);
    EXPECT_EQ(takeToasts(), QStringList{"请先保存伏笔，再跳转原文"});
    // Typing the old title back makes the form unchanged again: values are compared, so having
    // been edited once does not block the jump.
    form->titleField()->edit()->setText(QStringLiteral("旧怀表"));
    form->_openAnchor(ForeshadowAnchorType::plant);
    EXPECT_TRUE(waitForToast("原文位置已失效，请在正文中重新关联"));
    EXPECT_TRUE(form);
}

TEST_F(ForeshadowEditDialogTest, AVanishedRowIsToldAndTheDialogStays) {
    addForeshadow({"f1", "旧怀表", "说明", 0});
    openExisting("f1");
    exec("DELETE FROM book_foreshadow WHERE id='f1'");
    setNote(QStringLiteral("改过的说明"));
    save();
    // Waits for the saving flag to drop rather than for the form to vanish, since this failure has
    // to leave the dialog and its typed text in place.
    ASSERT_TRUE(waitUntil([&] { return form && !form->isSaving(); }));
    EXPECT_EQ(takeToasts(), QStringList{"伏笔不存在或已删除"});
    ASSERT_TRUE(form);
    EXPECT_EQ(saves, 0);
    EXPECT_TRUE(foreshadowChanges.isEmpty());
}

TEST_F(ForeshadowEditDialogTest, ASaveKeepsWhatASyncAndATrashMoveWroteMeanwhile) {
    addForeshadow({"f1", "旧怀表", "说明", 1, "c1", "旧怀表", 5});
    openExisting("f1");
    // While the dialog is open: a sync stores the server's number, another view trashes it.
    exec("UPDATE book_foreshadow SET usn=42, dirty=0, deletedAt=555 WHERE id='f1'");
    clock.advance(1'000);
    setNote(QStringLiteral("新说明"));
    save();
    ASSERT_TRUE(waitUntil([&] { return !form; }));
    const Json r = foreshadowRow("f1");
    EXPECT_EQ(textOf(r, "note"), "新说明");
    // The form was opened with usn 0 and deletedAt 0. Writing its whole copy back would undo the
    // sync's number and take the row out of the trash.
    EXPECT_EQ(intOf(r, "usn"), 42);
    EXPECT_EQ(intOf(r, "deletedAt"), 555);
    // The sync had set this to 0; the new note has to mark the row as changed again.
    EXPECT_EQ(intOf(r, "dirty"), 1);
    EXPECT_EQ(intOf(r, "updatedAt"), clock.nowMs());
}

TEST_F(ForeshadowEditDialogTest, FieldsCutPastedTextToTheirLimitsInCharacters) {
    openNew();
    const QString emoji = QString::fromUcs4(U"🕰");
    QString longTitle;
    // Each emoji takes two UTF-16 units, so 101 of them make 202. The limit of 100 counts code
    // points and leaves 200 units; counting units would leave only 50 emoji.
    for (int i = 0; i < 101; ++i) longTitle += emoji;
    QLineEdit* title = form->titleField()->edit();
    title->setFocus();
    QApplication::clipboard()->setText(longTitle);
    title->paste();
    EXPECT_EQ(title->text().toUcs4().size(), 100);
    form->noteField()->setFocus();
    // This character is a single UTF-16 unit, so size() equals the number of characters here.
    form->noteField()->insertPlainText(QString(2001, QChar(0x5B57)));
    EXPECT_EQ(form->noteField()->toPlainText().size(), 2000);
}

TEST_F(ForeshadowEditDialogTest, AnIdentityRepairRenamesWhatTheDialogSavesUnder) {
    addForeshadow({"old", "旧怀表", "说明", 1, "c-old", "旧怀表", 5});
    openExisting("old");
    // The table is renamed first, then the form is told through a map of kind, old id and new id.
    // A form still holding "old" would save to a row that no longer exists.
    exec("UPDATE book_foreshadow SET id='new', plantChapterId='c-new' WHERE id='old'");
    SyncIdentityRepairResult repair;
    repair.replacements[QStringLiteral("foreshadow")][QStringLiteral("old")] = QStringLiteral("new");
    repair.replacements[QStringLiteral("chapter")][QStringLiteral("c-old")] = QStringLiteral("c-new");
    form->_handleIdentityRepair(repair);
    EXPECT_EQ(form->item().plantChapterId, "c-new");
    setNote(QStringLiteral("改名之后"));
    save();
    ASSERT_TRUE(waitUntil([&] { return !form; }));
    EXPECT_EQ(textOf(foreshadowRow("new"), "note"), "改名之后");
    EXPECT_EQ(textOf(foreshadowRow("new"), "plantChapterId"), "c-new");
}

TEST_F(ForeshadowEditDialogTest, DeletingMovesItToTheTrash) {
    addForeshadow({"f1", "旧怀表", "说明", 0});
    openExisting("f1");
    form->_delete();
    settle();
    ASSERT_TRUE(dialog(form->dialogTag() + "-delete-confirm"));
    ASSERT_TRUE(pressFrameButton("删除"));
    ASSERT_TRUE(waitUntil([&] { return !form; }));
    EXPECT_GT(intOf(foreshadowRow("f1"), "deletedAt"), 0);
    // Deleting runs the same afterSave callback as saving.
    EXPECT_EQ(saves, 1);
    EXPECT_EQ(foreshadowChanges, QStringList{"b1"});
}

} // namespace
