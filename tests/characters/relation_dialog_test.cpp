// The relation dialog on a real database: saving and deleting relations, focus and batch
// memory, the panels around the graph, the character selector, sync reloads, identity repairs
// and closing; and its wide and narrow faces rendered in both themes.
#include "character_dialog_fixture.h"
#include "data/local/mapper/writer/tb_book_character.h"
#include "data/local/mapper/writer/tb_book_character_relation.h"
#include "event/event_bus.h"
#include "event/events.h"
#include "pages/book/characters/dialogs/book_character_relation_dialog.h"
#include "pages/book/characters/widgets/book_character_relation_graph.h"
#include "pages/book/characters/widgets/book_character_relation_panels.h"
#include "pages/book/characters/widgets/book_character_selector_panel.h"
#include "pages/book/characters/widgets/character_dialog_frame.h"
#include "support/picture_checks.h"
#include "support/png_capture.h"
#include "utils/theme_util.h"
#include "widget/mouse_hover.h"

#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>

using tvlo::db::sqlArgs;
using tvlo::test::runSync;
using tvlo::test::waitUntil;

namespace {
const QString kRelBook = QStringLiteral("book1");
// The tag under which the dialog's overlay is open; the tests close the dialog by it.
const QString kRelTag = QStringLiteral("book-character-relations");
} // namespace

// Opens the dialog on seeded rows and works its state directly or through clicks. Many tests
// change the database behind the open dialog by SQL, which plays the part of a sync: the dialog
// does not learn of it until it reloads or writes.
class RelationDialogTest : public CharacterDialogTest {
protected:
    TBBookCharacter characterTable;
    TBBookCharacterRelation relationTable;

    void addCharacter(const QString& id, const QString& name, qint64 sort, const QString& aliasesJson = "[]") {
        BookCharacterEntity c;
        c.id = id;
        c.bookId = kRelBook;
        c.name = name;
        c.sort = sort;
        c.aliasesJson = aliasesJson;
        runSync(characterTable.createCharacter(c));
    }
    void addRelation(const QString& id, const QString& a, const QString& b, const QString& aToB = {},
                     const QString& bToA = {}, qint64 usn = 0) {
        BookCharacterRelationEntity r;
        r.id = id;
        r.bookId = kRelBook;
        r.characterAId = a;
        r.characterBId = b;
        r.aToBLabel = aToB;
        r.bToALabel = bToA;
        runSync(relationTable.createRelation(r));
        // A positive usn makes the row one the server knows, with no local changes left. Without
        // it the row stays as the mapper created it.
        if (usn) {
            exec("UPDATE book_character_relation SET usn=?, dirty=0 WHERE id=?", sqlArgs(usn, id.toStdString()));
        }
    }
    // 甲 乙 丙 丁: 甲–乙 and 乙–丙, 丁 alone.
    void story() {
        addCharacter("c1", "甲", 1);
        addCharacter("c2", "乙", 2);
        addCharacter("c3", "丙", 3);
        addCharacter("c4", "丁", 4);
        // r1 carries usn 5 and r2 none, so deleting r1 has to leave a tombstone while r2 simply
        // disappears.
        addRelation("r1", "c1", "c2", "师父", "徒弟", 5);
        addRelation("r2", "c2", "c3", "", "");
    }
    // Returned as a QPointer, which turns null once the dialog is destroyed. Tests that close the
    // dialog use this to see when it is gone.
    QPointer<BookCharacterRelationContent> openDialog() {
        QPointer<BookCharacterRelationContent> content = BookCharacterRelationDialog::open(kRelBook, {});
        settle();
        const int generation = content->loadGeneration();
        EXPECT_TRUE(waitUntil([&] { return content->characters().size() > 0 || generation > 0; }));
        // The outcome is deliberately not checked, as a book may have no characters. With
        // characters, this waits until the first load has brought them in.
        waitUntil([&] { return !content->characters().isEmpty(); }, 2000);
        settle();
        return content;
    }
    void reload(BookCharacterRelationContent* content) { runSync(content->_load()); }
    Json stored(const QString& id) {
        return row("SELECT * FROM book_character_relation WHERE id=?", sqlArgs(id.toStdString()));
    }
    // Gives the relation as the dialog holds it in memory, which can be older than the stored row,
    // or null when the dialog does not list it.
    RelationRef loaded(BookCharacterRelationContent* content, const QString& id) {
        for (const auto& r : content->relations()) {
            if (CharacterGraphRecords::id(*r) == id) {
                return r;
            }
        }
        return nullptr;
    }
    void fireSync(SyncStatus status, std::optional<SyncDataCategory> category) {
        SyncStateUpdateEvent e(QString(), status);
        e.syncDataCategory = category;
        eventBus().fire(e);
        settle();
    }
};

// A relation joins two different characters and a pair may have one relation only, whichever of
// them is A. The save checks this itself, so a choice the selector would not offer is refused as
// well.
TEST_F(RelationDialogTest, SaveRefusesMissingOrRepeatedCharactersAndStoresTrimmedTexts) {
    story();
    auto content = openDialog();
    ASSERT_EQ(content->relations().size(), 2);
    struct Case {
        const char* a;
        const char* b;
        const char* toast;
    };
    for (const Case& c : {Case{"", "", "请选择两个不同的角色"}, Case{"c1", "", "请选择两个不同的角色"},
                          Case{"c1", "c1", "请选择两个不同的角色"}, Case{"c2", "c1", "这两个角色已经存在关系"}}) {
        SCOPED_TRACE(std::string(c.a) + "-" + c.b);
        content->_startCreate();
        if (*c.a) {
            content->_pickCharacter("a");
            // The number in the id gives the place in the list: "c2" becomes 2 and then index 1.
            // This relies on the characters being listed by their sort value.
            content->_chooseFromSelector(*content->characters()[QString(c.a).mid(1).toInt() - 1]);
        }
        if (*c.b) {
            // The selector would not offer A's row for B; the save refuses it all the same.
            content->_pickCharacter("b");
            content->_chooseFromSelector(*content->characters()[QString(c.b).mid(1).toInt() - 1]);
        }
        runSync(content->_saveRelation());
        EXPECT_EQ(takeToasts(), QStringList{QString::fromUtf8(c.toast)});
        EXPECT_TRUE(content->formOpen());
        // A refused save has to reset the saving flag and keep the form, or the user could not
        // correct the choice and try again.
        EXPECT_FALSE(content->isSaving());
    }
    EXPECT_EQ(count("SELECT COUNT(*) FROM book_character_relation"), 2);

    // A new one: typed into the form, stored trimmed and dirty, the form closed.
    content->_startCreate();
    content->_pickCharacter("a");
    content->_chooseFromSelector(*content->characters()[0]);
    content->_pickCharacter("b");
    // 甲 and 丁 have no relation in the story, so this pair passes the duplicate check.
    content->_chooseFromSelector(*content->characters()[3]);
    auto* form = content->findChild<BookCharacterRelationForm*>();
    ASSERT_NE(form, nullptr);
    form->aToBField()->setText(QStringLiteral("  东家 "));
    form->bToAField()->setText(QStringLiteral("伙计"));
    form->descriptionField()->setPlainText(QStringLiteral(" 同一间酒楼 "));
    runSync(content->_saveRelation());
    EXPECT_FALSE(content->formOpen());
    const Json created = row("SELECT * FROM book_character_relation WHERE characterBId='c4'");
    EXPECT_EQ(created["characterAId"], "c1");
    EXPECT_EQ(created["aToBLabel"], "东家");
    EXPECT_EQ(created["bToALabel"], "伙计");
    EXPECT_EQ(created["description"], "同一间酒楼");
    EXPECT_EQ(created["bookId"], kRelBook.toStdString());
    EXPECT_EQ(created["dirty"], 1);
    // The id is made up by the dialog's save; the test relies on nothing but its length of 32
    // characters.
    EXPECT_EQ(created["id"].get<std::string>().size(), 32u);
    EXPECT_EQ(content->relations().size(), 3);

    // Editing without changing its characters is no duplicate of itself.
    content->_beginEdit(loaded(content, "r1"));
    EXPECT_EQ(content->aToBText(), QStringLiteral("师父"));
    content->findChild<BookCharacterRelationForm*>()->aToBField()->setText(QStringLiteral("恩师"));
    runSync(content->_saveRelation());
    EXPECT_TRUE(takeToasts().isEmpty());
    // The pair 甲–乙 is already stored, as r1 itself. The duplicate check has to leave out the
    // relation being edited, or no existing relation could be saved again.
    EXPECT_EQ(stored("r1")["aToBLabel"], "恩师");
    EXPECT_FALSE(content->formOpen());
}

TEST_F(RelationDialogTest, AnEditWritesOnlyTheFormsColumnsAndReportsARowASyncTookAway) {
    story();
    auto content = openDialog();
    // A sync pulled a newer row meanwhile: its usn and times are the server's.
    exec("UPDATE book_character_relation SET usn=42, createdAt=7 WHERE id='r1'");
    // The dialog still holds r1 with usn 5 while the row now says 42. Writing the whole held
    // relation back would undo the sync, so the save may touch the form's own columns and the
    // change marks only.
    content->_beginEdit(loaded(content, "r1"));
    content->_setFormTexts(QStringLiteral("师尊"), QStringLiteral("弟子"), QStringLiteral("说明"));
    runSync(content->_saveRelation());
    Json r1 = stored("r1");
    EXPECT_EQ(r1["usn"], 42);
    EXPECT_EQ(r1["createdAt"], 7);
    EXPECT_EQ(r1["aToBLabel"], "师尊");
    EXPECT_EQ(r1["dirty"], 1);
    EXPECT_EQ(r1["updatedAt"], clock.nowMs());

    // A sync trashed it meanwhile: nothing is revived, the form stays open.
    exec("UPDATE book_character_relation SET expunged=1, deletedAt=9 WHERE id='r2'");
    // The form opens from memory, where r2 still looks alive. Only the write finds that the row is
    // gone for editing.
    content->_beginEdit(loaded(content, "r2"));
    runSync(content->_saveRelation());
    EXPECT_EQ(takeToasts(), QStringList{QStringLiteral("关系数据已在同步中更新，请重新打开后再编辑")});
    EXPECT_TRUE(content->formOpen());
    EXPECT_FALSE(content->isSaving());
    // The row must stay exactly as the sync left it: an edit that cleared expunged or deletedAt
    // would bring back a relation deleted elsewhere.
    EXPECT_EQ(stored("r2")["expunged"], 1);
    EXPECT_EQ(stored("r2")["deletedAt"], 9);

    // A database failure is reported and the form can be saved again.
    content->_closeForm();
    // With the table gone the statement itself fails, unlike the case above, where the row was
    // merely no longer editable. The user gets a different message.
    exec("DROP TABLE book_character_relation");
    content->_startCreate();
    content->_pickCharacter("a");
    // 丙 and 丁 have no relation yet, so the save gets past the duplicate check and reaches the
    // missing table.
    content->_chooseFromSelector(*content->characters()[2]);
    content->_pickCharacter("b");
    content->_chooseFromSelector(*content->characters()[3]);
    runSync(content->_saveRelation());
    EXPECT_EQ(takeToasts(), QStringList{QStringLiteral("保存失败，请稍后重试")});
    EXPECT_FALSE(content->isSaving());
    EXPECT_TRUE(content->formOpen());
}

TEST_F(RelationDialogTest, DeleteConfirmsRemovesOrExpungesAndClosesTheFormOnThatRelation) {
    story();
    auto content = openDialog();
    struct Case {
        const char* id;
        bool rowStays;
    };
    for (const Case& c : {Case{"r2", false}, Case{"r1", true}}) {
        SCOPED_TRACE(c.id);
        // The form is opened on the very relation to be deleted, because it has to close with it:
        // a form left open would edit something that no longer exists.
        content->_beginEdit(loaded(content, c.id));
        content->_confirmDeleteRelation(loaded(content, c.id));
        settle();
        // The confirmation's tag contains the relation's id, so each relation has a confirmation
        // of its own.
        const QString tag = QStringLiteral("book-character-relation-delete-") + c.id;
        OverlayEntry* confirm = dialog(tag);
        ASSERT_NE(confirm, nullptr);
        EXPECT_TRUE(shownLabelTexts(confirm->content()).contains(QStringLiteral("删除关系")));
        EXPECT_TRUE(shownLabelTexts(confirm->content()).contains(QStringLiteral("确定删除这条角色关系吗？")));
        // Moves the clock on after opening, so the tombstone's times can be told from those of the
        // row's creation.
        clock.advance(1000);
        click(named(confirm->content(), QStringLiteral("删除")));
        ASSERT_TRUE(waitUntil([&] { return !content->formOpen(); }));
        EXPECT_EQ(dialog(tag), nullptr);
        EXPECT_FALSE(loaded(content, c.id));
        const Json r = stored(c.id);
        if (!c.rowStays) {
            EXPECT_TRUE(r.is_null());
        } else {
            // The tombstone is marked dirty, so that a later sync can carry the deletion to the
            // server.
            EXPECT_EQ(r["expunged"], 1);
            EXPECT_EQ(r["dirty"], 1);
            EXPECT_EQ(r["updatedAt"], clock.nowMs());
            EXPECT_EQ(r["deletedAt"], clock.nowMs());
        }
    }
}

TEST_F(RelationDialogTest, ADeleteAfterASyncGaveTheRelationAUsnLeavesATombstone) {
    story();
    auto content = openDialog();
    const RelationRef listed = loaded(content, "r2");
    ASSERT_TRUE(listed);
    // The dialog's copy says that the server does not know the relation. The steps below make that
    // copy out of date while the confirmation is open.
    ASSERT_EQ(listed->usn, 0);
    content->_confirmDeleteRelation(listed);
    settle();
    OverlayEntry* confirm = dialog(QStringLiteral("book-character-relation-delete-r2"));
    ASSERT_NE(confirm, nullptr);
    // A push acknowledged the relation after the dialog loaded it.
    exec("UPDATE book_character_relation SET usn=9, dirty=0 WHERE id='r2'");
    click(named(confirm->content(), QStringLiteral("删除")));
    // Waits on the dialog's list, which drops the relation once the deletion has gone through.
    ASSERT_TRUE(waitUntil([&] { return !loaded(content, "r2"); }));
    const Json r = stored("r2");
    ASSERT_FALSE(r.is_null()) << "a relation the server knows must leave a tombstone";
    EXPECT_EQ(r["expunged"], 1);
    EXPECT_EQ(r["dirty"], 1);
    // The usn written meanwhile is kept. A deletion that decided by the listed usn of 0 would have
    // removed the row, and the server would never have heard of it.
    EXPECT_EQ(r["usn"], 9);
}

TEST_F(RelationDialogTest, EachFocusKeepsItsBatchAndAVanishedFocusFallsBackToTheWholeGraph) {
    // 甲 knows 45 others: two batches of at most 40 characters for 甲, and for the whole graph.
    addCharacter("c00", "甲", 0);
    for (int i = 1; i <= 45; ++i) {
        // The number is padded to two digits, giving c01 to c45, so the ids also sort in the order
        // of the numbers.
        const QString id = QStringLiteral("c%1").arg(i, 2, 10, QLatin1Char('0'));
        addCharacter(id, QStringLiteral("角色%1").arg(i), i);
        addRelation(QStringLiteral("r%1").arg(i, 2, 10, QLatin1Char('0')), "c00", id);
    }
    addCharacter("c99", "孤", 99);
    auto content = openDialog();
    ASSERT_GE(content->projection().batchCount(), 2);
    // The whole graph and the focus on 甲 are moved to different batches in turn, so a mix-up of
    // the two memories would show. A focus visited for the first time starts at batch 0, and on
    // return each one shows the batch it was left at.
    content->_setBatch(1);
    content->_focusCharacter("c00");
    EXPECT_EQ(content->batchIndex(), 0);
    content->_setBatch(1);
    content->_showAllRelations();
    EXPECT_EQ(content->batchIndex(), 1);
    content->_setBatch(0);
    content->_focusCharacter("c00");
    EXPECT_EQ(content->batchIndex(), 1);

    // Tapping the focused character changes nothing.
    const int generation = content->loadGeneration();
    content->_selectCharacterFromGraph("c00");
    EXPECT_EQ(content->focusCharacterId(), QStringLiteral("c00"));
    EXPECT_EQ(content->batchIndex(), 1);
    // An unchanged load generation shows that the tap did not start another load.
    EXPECT_EQ(content->loadGeneration(), generation);

    // The focus goes in the trash elsewhere: the whole graph at its own remembered batch.
    exec("UPDATE book_character SET deletedAt=5 WHERE id='c00'");
    reload(content);
    // 甲 was last at batch 1 and the whole graph at batch 0, so the 0 below is the whole graph's
    // own memory and not the vanished focus's. The entry for 甲 is dropped with it.
    EXPECT_EQ(content->focusCharacterId(), QString());
    EXPECT_EQ(content->batchIndex(), 0);
    EXPECT_FALSE(content->batchByFocus().contains(QStringLiteral("c00")));
    // Each relation had 甲 at one end, so none is left to show, although the stored relation rows
    // were not touched.
    EXPECT_TRUE(content->relations().isEmpty());
}

TEST_F(RelationDialogTest, FinderChoicesSwitchToTheGraphTabCentreAndCloseTheFinder) {
    story();
    // At 700 the dialog takes its narrow face, where graph and relation list are tabs instead of
    // standing side by side.
    window->resize(700, 800);
    PcScreenUtil::instance().setWindowSize(window->size());
    auto content = openDialog();
    settle();
    ASSERT_TRUE(content->isNarrow());
    // Records the focus the graph controller asks for at each change, so the test can count the
    // requests to centre a character.
    QStringList pending;
    QObject::connect(content->graphController(), &BookCharacterRelationGraphController::changed, content,
                     [&] { pending << content->graphController()->focusId().value_or(QString()); });
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        content->_openBrowseSelector(false);
        settle();
        EXPECT_FALSE(content->graphTabSelected());
        EXPECT_EQ(content->selectorMode(), QStringLiteral("browse"));
        ASSERT_NE(content->selectorPanel(), nullptr);
        // The second time 乙 is already the focus: still switches and closes.
        MouseHover* row = content->selectorPanel()->rows()[1];
        click(row);
        settle();
        EXPECT_TRUE(content->graphTabSelected());
        EXPECT_TRUE(content->selectorMode().isEmpty());
        EXPECT_EQ(content->focusCharacterId(), QStringLiteral("c2"));
        EXPECT_TRUE(content->graphPanel()->isVisible());
        EXPECT_FALSE(content->managementPane()->isVisible());
    }
    // Choosing the character that is already in focus must ask for centring again: the user may
    // have moved the graph since.
    EXPECT_EQ(pending, (QStringList{"c2", "c2"}));
    const auto& graph = *content->graphPanel()->graph();
    // Takes the centre of the node in layout coordinates through the current transformation to
    // view coordinates. It has to land in the middle of the viewport, to within half a pixel.
    const QPointF centre = graph.transformation().map(graph.layout()->node("c2")->rect.center());
    EXPECT_NEAR(centre.x(), graph.viewportSize().width() / 2, 0.5);
    EXPECT_NEAR(centre.y(), graph.viewportSize().height() / 2, 0.5);

    // Creating while focused starts with the focus as A.
    content->_startCreate();
    EXPECT_EQ(content->characterAId(), QStringLiteral("c2"));
    EXPECT_TRUE(content->characterBId().isEmpty());
}

TEST_F(RelationDialogTest, PanelsFollowTheBookTheFocusTheFormAndTheBatch) {
    addCharacter("c1", "甲", 1);
    {
        auto content = openDialog();
        auto* list = content->findChild<BookCharacterRelationListPanel*>();
        ASSERT_NE(list, nullptr);
        // A relation needs two characters, so with one the button for adding is left out and a
        // hint takes its place.
        EXPECT_EQ(named(list, QStringLiteral("新增关系")), nullptr);
        EXPECT_TRUE(shownLabelTexts(list).contains(QStringLiteral("请先创建至少两个角色")));
        // The dialog is closed before more characters are added, so the second opening starts
        // afresh with all three.
        OverlayManager::instance().close(kRelTag);
        settle();
    }
    addCharacter("c2", "乙", 2);
    addCharacter("c3", "丙", 3);
    addRelation("r1", "c1", "c2", "", "徒弟");
    auto content = openDialog();
    BookCharacterRelationGraphPanel* panel = content->graphPanel();
    EXPECT_EQ(panel->findChild<QLabel*>("relationGraphPosition")->text(), QStringLiteral("1/1"));
    EXPECT_FALSE(panel->action(QStringLiteral("下一批"))->isEnabled());
    EXPECT_FALSE(panel->action(QStringLiteral("上一批"))->isEnabled());
    // 丙 is the one character without a relation and is counted here. The footer below counts only
    // those drawn in the graph, hence 2 of 2 and not 3.
    EXPECT_TRUE(panel->action(QStringLiteral("未建立关系（1）"))->isEnabled());
    EXPECT_FALSE(panel->action(QStringLiteral("定位角色"))->isEnabled());
    EXPECT_EQ(panel->footerText(), QStringLiteral("角色 2/2 · 关系 1/1"));
    auto* list = content->findChild<BookCharacterRelationListPanel*>();
    // An empty label is shown as not filled in for its own direction only; the opposite direction
    // keeps its text.
    EXPECT_TRUE(shownLabelTexts(list).contains(QStringLiteral("甲 → 乙：未填写")));
    EXPECT_TRUE(shownLabelTexts(list).contains(QStringLiteral("乙 → 甲：徒弟")));

    // A focus without relations.
    content->_focusCharacter("c3");
    // Looked up again after the change of focus, since the earlier pointer is of no use if the
    // panel was built anew.
    list = content->findChild<BookCharacterRelationListPanel*>();
    EXPECT_TRUE(shownLabelTexts(list).contains(QStringLiteral("该角色尚未建立关系，点击右上角新增关系")));
    EXPECT_EQ(panel->hintText(), QStringLiteral("该角色尚未建立关系，可在关系列表中新增"));
    ASSERT_TRUE(panel->graph()->layout());
    // A focus without relations is still drawn, as a single node, and can therefore be located.
    EXPECT_EQ(panel->graph()->layout()->nodes().size(), 1);
    ASSERT_NE(panel->action(QStringLiteral("定位角色")), nullptr);
    EXPECT_TRUE(panel->action(QStringLiteral("定位角色"))->isEnabled());

    // The form open: every graph action disabled, the graph not interactive.
    content->_startCreate();
    // While the form is open the graph is locked as a whole, so a change of focus or batch cannot
    // pull the edited relation away from under the form.
    for (RelationTextAction* a : panel->actions()) {
        SCOPED_TRACE(a->text().toStdString());
        EXPECT_FALSE(a->isEnabled());
        EXPECT_EQ(a->currentColor(), ThemeUtil::placeholderColor());
    }
    EXPECT_FALSE(panel->graph()->parameters().interactive);
    auto* form = content->findChild<BookCharacterRelationForm*>();
    // The field cuts texts at its limit: of 120 characters 100 stay. The description below stops
    // at 2000 of 2100 in the same way.
    form->aToBField()->setText(QString(120, QLatin1Char('x')));
    EXPECT_EQ(form->aToBField()->text().size(), 100);
    typeText(form->descriptionField(), QString(2100, QChar(0x5B57)));
    EXPECT_EQ(form->descriptionField()->toPlainText().size(), 2000);
    content->_closeForm();

    // Too low for the title row: 返回全图 moves into the toolbar, title and hint go.
    ASSERT_NE(panel->findChild<QWidget*>("relationGraphTitle"), nullptr);
    panel->setFixedHeight(260);
    settle();
    EXPECT_TRUE(panel->isCompact());
    EXPECT_EQ(panel->findChild<QWidget*>("relationGraphTitle"), nullptr);
    EXPECT_EQ(panel->findChild<QWidget*>("relationGraphHint"), nullptr);
    // 丙 is still in focus, so the way back to the whole graph must remain reachable. With the
    // title row gone the toolbar is the place left for it.
    ASSERT_NE(panel->action(QStringLiteral("返回全图")), nullptr);
    EXPECT_TRUE(panel->action(QStringLiteral("返回全图"))->isEnabled());
}

TEST_F(RelationDialogTest, TheSelectorDimsTheOtherSideListsAliasesAndParsesColours) {
    const QList<BookCharacterEntity> none;
    // With no characters at all the panel shows its message for an empty result instead of a blank
    // area.
    BookCharacterSelectorPanel empty(none, {}, {}, {});
    EXPECT_TRUE(shownLabelTexts(&empty).contains(QStringLiteral("没有匹配的角色")));

    BookCharacterEntity a;
    a.id = QStringLiteral("a");
    a.name = QStringLiteral("林远");
    a.aliasesJson = QStringLiteral(
        R"([{"name":"甲","enableMatch":true},{"name":"林远","enableMatch":true},{"name":"戊","enableMatch":false},)"
        R"({"name":"乙","enableMatch":true},{"name":"丙","enableMatch":true},{"name":"丁","enableMatch":true}])");
    BookCharacterEntity b;
    b.id = QStringLiteral("b");
    b.name = QStringLiteral("苏晚晴");
    // The line takes the first three usable aliases. 林远 repeats the character's own name, 戊 has
    // matching switched off, and 丁 would be the fourth.
    EXPECT_EQ(BookCharacterSelectorPanel::aliasLine(a), QStringLiteral("别名：甲、乙、丙"));
    EXPECT_EQ(BookCharacterSelectorPanel::aliasLine(b), QString());

    QStringList chosen;
    BookCharacterSelectorPanel panel({a, b}, QStringLiteral("a"), QStringLiteral("b"),
                                     [&](const BookCharacterEntity& c) { chosen << *c.id; });
    ASSERT_EQ(panel.rows().size(), 2);
    // The character already chosen for the other side stays visible but cannot be picked, and its
    // row says why.
    EXPECT_TRUE(panel.rows()[1]->property("disabled").toBool());
    EXPECT_TRUE(shownLabelTexts(panel.rows()[1]).contains(QStringLiteral("已选择为另一角色")));
    click(panel.rows()[1]);
    click(panel.rows()[0]);
    // Both rows were clicked, but the disabled one must not call back, so only the second click
    // arrives.
    EXPECT_EQ(chosen, QStringList{QStringLiteral("a")});
    // Selected and other at once: shown selected and choosable.
    panel.setInputs({a, b}, QStringLiteral("b"), QStringLiteral("b"));
    EXPECT_FALSE(panel.rows()[1]->property("disabled").toBool());
    EXPECT_TRUE(panel.rows()[1]->property("selected").toBool());
    // Rows are separated by dividers: none under the last one. The search row draws its icons.
    panel.resize(260, 300);
    panel.show();
    for (int i = 0; i < 2; ++i) {
        MouseHover* row = panel.rows()[i];
        // Looks at one pixel in the middle of the row's lowest line: it has the divider's colour
        // under the first row and must not have it under the last.
        const QImage shot = row->grab().toImage();
        const QColor bottom = shot.pixelColor(shot.width() / 2, shot.height() - 1);
        EXPECT_EQ(bottom == ThemeUtil::containerSeparatorColor(), i == 0) << i;
    }
    EXPECT_NE(panel.findChild<QWidget*>(QStringLiteral("selectorSearchIcon")), nullptr);
    EXPECT_FALSE(shownLabelTexts(&panel).contains(QStringLiteral("⌕")));

    // The query is trimmed before it is compared. 乙 is no part of either name and is found through
    // the first character's aliases, so the search covers those too.
    panel.searchField()->setText(QStringLiteral(" 乙 "));
    ASSERT_EQ(panel.rows().size(), 1);
    EXPECT_FALSE(panel.clearButton()->isHidden());
    click(panel.clearButton());
    EXPECT_EQ(panel.rows().size(), 2);
    EXPECT_TRUE(panel.clearButton()->isHidden());

    // A colour without an alpha part is read as opaque, and an empty one falls back to the default
    // blue.
    EXPECT_EQ(BookCharacterSelectorPanel::_parseColor(QStringLiteral("#5B8FF9")).rgba(), 0xFF5B8FF9u);
    EXPECT_EQ(BookCharacterSelectorPanel::_parseColor(QString()).rgba(), 0xFF0099FFu);
}

TEST_F(RelationDialogTest, SyncEventsReloadWhenTheyConcernRelationsAndIdentityRepairsRewriteHeldIds) {
    story();
    auto content = openDialog();
    struct Case {
        const char* name;
        SyncStatus status;
        std::optional<SyncDataCategory> category;
        bool reloads;
    };
    // The end of a sync always matters, whatever its category. While one is still running, only
    // characters and relations concern the dialog, so a chapter step must not cause a load.
    for (const Case& c : {Case{"finished", SyncStatus::finished, SyncDataCategory::chapter, true},
                          Case{"chapter syncing", SyncStatus::syncing, SyncDataCategory::chapter, false},
                          Case{"character syncing", SyncStatus::syncing, SyncDataCategory::character, true},
                          Case{"relation started", SyncStatus::started, SyncDataCategory::characterRelation, true}}) {
        SCOPED_TRACE(c.name);
        const int before = content->loadGeneration();
        fireSync(c.status, c.category);
        // The load generation rises by one for each load that starts, which makes it a count of
        // reloads.
        EXPECT_EQ(content->loadGeneration(), before + (c.reloads ? 1 : 0));
    }

    // The focus at its second remembered batch, a relation open in the form.
    content->_focusCharacter("c2");
    // r1 has c2 as its B, so the edited relation holds two ids that the repair is about to
    // replace, its own and the character's.
    content->_beginEdit(loaded(content, "r1"));
    SyncIdentityRepairResult repair;
    // Each kind maps old ids to new ones. Ids that are not listed, such as c1 and r2, stay as they
    // are.
    repair.replacements[QStringLiteral("book")] = {{kRelBook, QStringLiteral("book2")}};
    repair.replacements[QStringLiteral("character")] = {{QStringLiteral("c2"), QStringLiteral("n2")}};
    repair.replacements[QStringLiteral("characterRelation")] = {{QStringLiteral("r1"), QStringLiteral("s1")}};
    // The database follows the repair as the sync engine's would.
    exec("UPDATE book_character SET bookId='book2'");
    exec("UPDATE book_character SET id='n2' WHERE id='c2'");
    exec("UPDATE book_character_relation SET bookId='book2'");
    exec("UPDATE book_character_relation SET id='s1', characterBId='n2' WHERE id='r1'");
    exec("UPDATE book_character_relation SET characterAId='n2' WHERE id='r2'");
    // The rows were renamed first, because the handler loads again under the new ids and would
    // otherwise find nothing for book2.
    runSync(content->_handleIdentityRepair(repair));
    EXPECT_EQ(content->bookId(), QStringLiteral("book2"));
    EXPECT_EQ(content->focusCharacterId(), QStringLiteral("n2"));
    // The remembered batches are keyed by character, so the key has to follow the repair, or the
    // focus would lose its place.
    EXPECT_TRUE(content->batchByFocus().contains(QStringLiteral("n2")));
    EXPECT_EQ(content->characterBId(), QStringLiteral("n2"));
    ASSERT_TRUE(content->editingRelation());
    EXPECT_EQ(*content->editingRelation()->id, QStringLiteral("s1"));
    // The relation in the open form is rewritten as well. With the old ids its save would look for
    // a row that no longer exists.
    EXPECT_EQ(content->editingRelation()->characterBId, QStringLiteral("n2"));
    EXPECT_EQ(content->relations().size(), 2);
    EXPECT_EQ(content->projection().allRelations().size(), 2);
    EXPECT_TRUE(content->formOpen());

    // Closing while a load is under way drops it; later events find no dialog.
    QCoro::Task<void> pendingLoad = content->_load();
    OverlayManager::instance().close(kRelTag);
    ASSERT_TRUE(waitUntil([&] {
        clock.advance(50);
        // Qt delivers a deferred deletion only under certain conditions of the event loop, so it
        // is sent explicitly here. The clock is moved along in each round for closing steps that
        // wait for time to pass.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return content.isNull();
    }));
    // The load has to end normally although its dialog is gone, without touching the destroyed
    // content.
    runSync(std::move(pendingLoad));
    fireSync(SyncStatus::finished, std::nullopt);
    EXPECT_TRUE(openTags().isEmpty());
}

TEST_F(RelationDialogTest, EnlargingWidensTheDialogWithinTheWindowAndKeepsItsHeight) {
    story();
    window->resize(1300, 800);
    PcScreenUtil::instance().setWindowSize(window->size());
    auto content = openDialog();
    CharacterDialogFrame* frame = content->frame();
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(frame->geometry().width, 1020);
    const std::optional<int> height = frame->geometry().height;
    // The height is optional, so it is checked before it is dereferenced below.
    ASSERT_TRUE(height);
    EXPECT_LE(*height, 620);
    ASSERT_NE(content->graphPanel()->action(QStringLiteral("扩大图区域")), nullptr);
    click(content->graphPanel()->action(QStringLiteral("扩大图区域")));
    settle();
    EXPECT_TRUE(content->expanded());
    // The window of 1300 leaves room for the wider frame of 1180. Only the width grows; the height
    // must match the one noted before.
    EXPECT_EQ(frame->geometry().width, 1180);
    EXPECT_EQ(frame->geometry().height, height);
    // The added width goes to the graph alone: the relation list is hidden, and the same place now
    // offers to bring it back.
    EXPECT_FALSE(content->managementPane()->isVisible());
    EXPECT_NE(content->graphPanel()->action(QStringLiteral("恢复关系列表")), nullptr);
}

TEST_F(RelationDialogTest, WideAndNarrowFacesInBothThemes) {
    addCharacter("c1", "林远", 1);
    addCharacter("c2", "苏晚晴", 2);
    addCharacter("c3", "老掌柜", 3);
    addCharacter("c4", "慕容长风", 4);
    addCharacter("c5", "沈三娘", 5);
    addCharacter("c6", "顾北辰", 6);
    addRelation("r1", "c1", "c2", "师兄", "师妹");
    addRelation("r2", "c1", "c3", "东家", "伙计");
    addRelation("r3", "c1", "c4", "宿敌", "宿敌");
    addRelation("r4", "c2", "c5", "徒弟", "师父");
    addRelation("r5", "c4", "c5", "", "旧识");
    for (bool dark : {false, true}) {
        const QString suffix = dark ? QStringLiteral("_dark") : QStringLiteral("_light");
        // One width on either side of the limit of 720, so both arrangements are drawn in each
        // theme.
        for (int width : {1150, 700}) {
            // The theme is set before the dialog is opened, so the dialog is built and painted in
            // its colours from the start.
            tvlo::test::useTheme(window.get(), dark);
            window->resize(width, 800);
            PcScreenUtil::instance().setWindowSize(window->size());
            SCOPED_TRACE(QStringLiteral("%1 %2").arg(width).arg(suffix).toStdString());
            auto content = openDialog();
            settle();
            const bool wide = width > 720;
            ASSERT_EQ(content->isNarrow(), !wide);
            ASSERT_TRUE(content->graphPanel()->isVisible());
            // In the narrow face the graph tab is the one first shown, so the list is hidden
            // there.
            EXPECT_EQ(content->managementPane()->isVisible(), wide);
            const QImage img = tvlo::test::capturePng(
                window.get(), QStringLiteral("relation_dialog_%1").arg(wide ? "wide" : "narrow") + suffix);
            // The dialog is painted in its theme, and the graph shows its six characters.
            EXPECT_TRUE(tvlo::test::paintedInTheme(img, tvlo::test::regionOf(img, window.get(), content), dark, 1000));
            // Counts drawn pixels in the graph's area, so a picture with the right background but
            // an empty graph fails.
            EXPECT_GT(tvlo::test::inkPixels(img, tvlo::test::regionOf(img, window.get(), content->graphPanel())), 1000);
            if (wide) {
                EXPECT_GT(tvlo::test::inkPixels(img, tvlo::test::regionOf(img, window.get(), content->managementPane())), 300);
                content->_beginEdit(loaded(content, "r1"));
                settle();
                EXPECT_TRUE(content->formOpen());
                const QImage form = tvlo::test::capturePng(window.get(), QStringLiteral("relation_dialog_form") + suffix);
                // Compared with the picture taken just before in the same theme and size, so a
                // form that is open in state but not painted is noticed.
                EXPECT_NE(form, img) << "the open form is not drawn";
            }
            // Closed after each picture, so the next size and theme get a newly opened dialog.
            OverlayManager::instance().close(kRelTag);
            settle();
        }
    }
}
