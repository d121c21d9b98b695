// The character edit dialog on a real database: creating, editing, cancelling and deleting a
// card, the inline group and outline creation, the attribute-structure clipboard, identity
// repairs, and the three faces and the pickers rendered in both themes.
#include "character_dialog_fixture.h"
#include "data/local/mapper/writer/tb_book_character.h"
#include "data/local/mapper/writer/tb_book_character_group.h"
#include "data/local/mapper/writer/tb_chapter.h"
#include "data/local/mapper/writer/tb_character_scan_meta.h"
#include "event/event_bus.h"
#include "event/events.h"
#include "pages/book/characters/dialogs/book_character_edit_dialog.h"
#include "pages/book/characters/widgets/character_dialog_frame.h"
#include "pages/book/logics/editor_config_logic.h"
#include "platform/router/service_locator.h"
#include "support/picture_checks.h"
#include "support/png_capture.h"

#include <QAccessible>
#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QRegularExpression>
#include <QScrollArea>
#include <QScrollBar>

using tvlo::db::sqlArgs;
using tvlo::test::runSync;
using tvlo::test::waitUntil;

namespace {
const QString kBook = QStringLiteral("book1");
// The tag of an unsaved card; a stored one ends in its id instead. The dialogs opened from a card
// append their own suffix to this tag, so the tests can build those names.
const QString kNewTag = QStringLiteral("book-character-edit-new");

// Builds the record in memory only; a test that needs the row must store it itself.
BookCharacterGroupEntity groupRecord(const QString& id, const QString& name, qint64 sort = 0) {
    BookCharacterGroupEntity g;
    g.id = id;
    g.bookId = kBook;
    g.name = name;
    g.sort = sort;
    return g;
}
// Type 5 is the kind the form itself creates; one test also offers an outline of type 2.
ChapterEntity outlineRecord(const QString& id, const QString& title, qint64 type = 5, qint64 sort = 0,
                            const QString& volumeId = {}) {
    ChapterEntity o;
    o.id = id;
    o.bookId = kBook;
    o.title = title;
    o.type = type;
    o.sort = sort;
    o.volumeId = volumeId;
    return o;
}
} // namespace

// Opens the edit dialog as the page would and records what it reports back. The form's coroutines
// are called directly where a test needs their result, and controls are clicked where the way
// there matters. The stored rows are then read with plain SQL, not from the form.
class CharacterEditDialogTest : public CharacterDialogTest {
protected:
    TBBookCharacter characters;
    // Counts the onSaved calls; saving and deleting both end in one.
    int saved = 0;
    // One entry for each event, so a change announced twice shows up as a second item.
    QStringList changedBooks;
    EventSubscription subscription;

    void SetUp() override {
        CharacterDialogTest::SetUp();
        // The handler captures this fixture, so the subscription must not outlive it.
        subscription = eventBus().on<CharacterDataChangedEvent>(
            [this](const CharacterDataChangedEvent& e) { changedBooks.append(e.bookId); });
    }
    void TearDown() override {
        // Cancelled first, so that events sent while the rest is torn down no longer reach the
        // handler.
        subscription.cancel();
        // The clipboard is shared by the whole process; a structure left in it could be read by a
        // later test.
        QGuiApplication::clipboard()->clear();
        CharacterDialogTest::TearDown();
    }

    // Stores a card with just these fields. Fields a test sets on the returned copy reach the
    // dialog but not the row.
    BookCharacterEntity addCharacter(const QString& id, qint64 sort,
                                     const QString& name = QStringLiteral("角色")) {
        BookCharacterEntity c;
        c.id = id;
        c.bookId = kBook;
        c.name = name;
        c.sort = sort;
        runSync(characters.createCharacter(c));
        return c;
    }
    ChapterEntity addOutline(const QString& id, const QString& title, qint64 type, qint64 sort,
                             const QString& volumeId = {}) {
        ChapterEntity o = outlineRecord(id, title, type, sort, volumeId);
        TBChapter chapters;
        runSync(chapters.createChapter(o));
        return o;
    }
    // Without a character the dialog creates a new card. Its group and outline lists sit behind
    // pointers, so what a form adds to them can be seen through the dialog object afterwards.
    BookCharacterEditDialog editDialog(std::optional<BookCharacterEntity> character = std::nullopt,
                                       bool startEditing = false) {
        BookCharacterEditDialog d;
        d.bookId = kBook;
        d.character = std::move(character);
        d.onSaved = [this] { ++saved; };
        d.startEditing = startEditing;
        return d;
    }
    // The form belongs to the overlay content and dies with it. The QPointer turns null then,
    // which lets a test see that the form is gone.
    QPointer<CharacterForm> open(const BookCharacterEditDialog& d) {
        QPointer<CharacterForm> form = d.show();
        settle();
        return form;
    }
    // Null for a closed dialog, which named() accepts.
    QWidget* formContent(const QString& tag) {
        OverlayEntry* e = dialog(tag);
        return e ? e->content() : nullptr;
    }
    // Sets the text in one step, so blanks and padding need no key events.
    void typeName(CharacterForm* form, const QString& text) {
        auto* edit = form->findChild<QWidget*>(QStringLiteral("characterNameField"))->findChild<QLineEdit*>();
        edit->setText(text);
    }
    // Runs the save to its end. False means that nothing was written: the name was refused,
    // another save was running, the row was gone or the database failed.
    bool persist(CharacterForm* form) { return runSync(form->_persistCharacter()); }
    // Reads by id without a filter, so trashed and expunged rows are found as well.
    Json stored(const QString& id) {
        return row("SELECT * FROM book_character WHERE id=?", sqlArgs(id.toStdString()));
    }
    void confirmSingleField(const QString& tag, const QString& text) {
        // The click or call that opens the dialog comes just before, so its events must run first.
        // The settle() at the end lets the dialog close and the callback run.
        settle();
        OverlayEntry* e = dialog(tag);
        ASSERT_NE(e, nullptr) << tag.toStdString();
        auto* edit = e->content()->findChild<QLineEdit*>();
        edit->setText(text);
        QTest::keyClick(edit, Qt::Key_Return);
        settle();
    }
};

// The next sort is one above the highest row that is not expunged. The cards have 4, 9 and 30: the
// trashed one with 9 still counts, the expunged one with 30 does not, and so the new card gets 10.
TEST_F(CharacterEditDialogTest, NewCardIsStoredOnceWithTrimmedNameNextSortAndStaleScan) {
    addCharacter(QStringLiteral("a"), 4);
    addCharacter(QStringLiteral("trashed"), 9);
    runSync(characters.softDeleteCharacter(QStringLiteral("trashed")));
    addCharacter(QStringLiteral("gone"), 30);
    exec("UPDATE book_character SET expunged=1 WHERE id='gone'");
    TBCharacterScanMeta meta;
    // The scan starts as current with generation 3, so the status of 2 found later can only come
    // from the save, and the unchanged generation shows that the rest of the row is kept.
    runSync(meta.saveMeta({kBook, 3, 3, QStringLiteral("hash"), TBCharacterScanMeta::current, 5, 5, 100}));

    QPointer<CharacterForm> form = open(editDialog());
    ASSERT_TRUE(form);
    EXPECT_EQ(form->frame()->findChild<QLabel*>(QStringLiteral("dialogTitle"))->text(),
              QStringLiteral("新建角色"));
    typeName(form, QStringLiteral("  林黛玉  "));
    // A second save while the first runs does nothing.
    QCoro::Task<bool> first = form->_persistCharacter();
    // A QCoro task starts when it is called, so the first save is already under way here and this
    // call is turned away.
    EXPECT_FALSE(persist(form));
    EXPECT_TRUE(runSync(std::move(first)));
    settle();

    // The search uses the trimmed name, so finding one row checks the trimming and the single
    // insert together.
    const auto rowsNow = rows("SELECT * FROM book_character WHERE name=?", sqlArgs(std::string("林黛玉")));
    ASSERT_EQ(rowsNow.size(), 1u);
    const Json c = rowsNow.front();
    EXPECT_EQ(c["sort"], 10);
    // No colour was chosen; the default is written out and not left empty.
    EXPECT_EQ(c["highlightColor"], "#5B8FF9");
    EXPECT_EQ(c["dirty"], 1);
    EXPECT_EQ(c["bookId"], kBook.toStdString());
    EXPECT_EQ(QString::fromStdString(c["id"].get<std::string>()).size(), 32);
    EXPECT_EQ(row("SELECT scanStatus, activeGeneration FROM character_scan_meta WHERE bookId=?",
                  sqlArgs(kBook.toStdString())),
              (Json{{"scanStatus", 2}, {"activeGeneration", 3}}));
    // Two calls to save, but one callback and one event.
    EXPECT_EQ(saved, 1);
    EXPECT_EQ(changedBooks, QStringList{kBook});
    // After the first save the form holds a stored card.
    EXPECT_FALSE(form->isNew());
}

TEST_F(CharacterEditDialogTest, BlankNameIsRefusedAndTheNameFieldStopsAtOneHundredUnits) {
    QPointer<CharacterForm> form = open(editDialog());
    typeName(form, QStringLiteral("   "));
    click(named(formContent(kNewTag), QStringLiteral("保存")));
    settle();
    EXPECT_EQ(takeToasts(), QStringList{QStringLiteral("请输入角色名字")});
    // Nothing may reach the table when the name is blank, and the dialog stays open.
    EXPECT_EQ(count("SELECT COUNT(*) FROM book_character"), 0);
    EXPECT_NE(dialog(kNewTag), nullptr);

    auto* edit = form->findChild<QWidget*>(QStringLiteral("characterNameField"))->findChild<QLineEdit*>();
    edit->clear();
    // The limit of 100 counts UTF-16 units. After 99 the emoji needs two, which would make 101, so
    // it is refused whole and not cut in half; the next character needs one and fits.
    typeText(edit, QString(99, QChar(0x6797)));
    typeText(edit, QStringLiteral("😀"));
    EXPECT_EQ(edit->text().size(), 99);
    typeText(edit, QStringLiteral("玉"));
    EXPECT_EQ(edit->text().size(), 100);
}

// Tags and aliases refuse an exact repeat with a toast, while "Hero" and "hero" count as
// different. Attributes may share a name, so "年龄" goes in twice without a toast.
TEST_F(CharacterEditDialogTest, StoredListsKeepTheirShapeAndDuplicatesAreRefused) {
    QPointer<CharacterForm> form = open(editDialog());
    typeName(form, QStringLiteral("贾宝玉"));
    form->addTag(QStringLiteral("主角"));
    form->addTag(QStringLiteral("主角"));
    form->addTag(QStringLiteral("Hero"));
    form->addTag(QStringLiteral("hero"));
    form->addAlias(QStringLiteral("宝二爷"));
    form->addAlias(QStringLiteral("宝二爷"));
    form->addAlias(QStringLiteral("怡红公子"));
    // The refused repeat takes no place, so index 1 is the second alias that was accepted.
    form->setAliasMatch(1, false);
    for (const char* name : {"性别", "年龄", "年龄"}) {
        form->addAttribute(QString::fromUtf8(name));
    }
    EXPECT_EQ(takeToasts(), (QStringList{QStringLiteral("该标签已存在"), QStringLiteral("该别名已存在")}));
    // The order matters: index 1 is the first "年龄" now and becomes index 0 once "性别" is removed,
    // so its value must move along with it.
    form->setAttributeValue(1, QStringLiteral("17"));
    form->removeAttribute(0);
    ASSERT_TRUE(persist(form));

    const Json c = row("SELECT * FROM book_character");
    EXPECT_EQ(Json::parse(c["tagsJson"].get<std::string>()), (Json{"主角", "Hero", "hero"}));
    const Json aliases = Json::parse(c["aliasesJson"].get<std::string>());
    ASSERT_EQ(aliases.size(), 2u);
    for (const auto& [index, name, match] :
         {std::tuple{0, "宝二爷", true}, std::tuple{1, "怡红公子", false}}) {
        EXPECT_EQ(aliases[index]["name"], name);
        EXPECT_EQ(aliases[index]["enableMatch"], match);
        EXPECT_EQ(aliases[index]["id"].get<std::string>().size(), 32u);
        // Just id, name and enableMatch; a further key would change the stored shape.
        EXPECT_EQ(aliases[index].size(), 3u);
    }
    const Json attributes = Json::parse(c["attributesJson"].get<std::string>());
    ASSERT_EQ(attributes.size(), 2u);
    EXPECT_EQ(attributes[0]["name"], "年龄");
    EXPECT_EQ(attributes[0]["value"], "17");
    EXPECT_EQ(attributes[1]["value"], "");
    for (int i = 0; i < 2; ++i) {
        // The sort is written from the position at saving, so after the removal it runs 0 and 1,
        // not 1 and 2.
        EXPECT_EQ(attributes[i]["sort"], i);
        EXPECT_EQ(attributes[i]["inputType"], "single");
    }
}

TEST_F(CharacterEditDialogTest, AddButtonsAskForANameUnderTheirOwnTags) {
    QPointer<CharacterForm> form = open(editDialog());
    struct Row {
        const char* button;
        const char* suffix;
        // A function and not a list, because the names must be read after the dialog has added
        // one.
        std::function<QStringList()> names;
    };
    const auto jsonNames = [](const QList<Json>& list) {
        QStringList out;
        for (const Json& e : list) {
            out.append(QString::fromStdString(e["name"].get<std::string>()));
        }
        return out;
    };
    const Row rows[] = {
        {"添加标签", "-add-tag", [&] { return form->tags(); }},
        {"添加别名", "-add-alias", [&] { return jsonNames(form->aliases()); }},
        {"添加属性", "-add-attribute", [&] { return jsonNames(form->attributes()); }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.button);
        click(named(formContent(kNewTag), QString::fromUtf8(row.button)));
        // The suffix keeps the three name dialogs apart; the padded text must arrive trimmed.
        confirmSingleField(kNewTag + QString::fromUtf8(row.suffix), QStringLiteral(" 甲 "));
        EXPECT_EQ(row.names(), QStringList{QStringLiteral("甲")});
    }
    // Each name dialog has closed itself again and the card is still open.
    EXPECT_EQ(openTags(), QStringList{kNewTag});
}

// The form was opened with a sort of 3. Writing its whole record back would undo what the sync
// stored, so a save may touch only the columns that the form edits.
TEST_F(CharacterEditDialogTest, UpdateWritesOnlyTheFormsColumnsAndReportsAVanishedRow) {
    BookCharacterEntity c = addCharacter(QStringLiteral("c1"), 3, QStringLiteral("旧名"));
    QPointer<CharacterForm> form = open(editDialog(c, true));
    // A sync changes the row while the dialog is open.
    exec("UPDATE book_character SET usn=42, sort=8, dirty=0 WHERE id='c1'");
    typeName(form, QStringLiteral("新名"));
    form->selectColor(QStringLiteral("#269A99"));
    ASSERT_TRUE(persist(form));
    const Json after = stored(QStringLiteral("c1"));
    EXPECT_EQ(after["name"], "新名");
    EXPECT_EQ(after["highlightColor"], "#269A99");
    // These two values come from the sync and survive the save, while dirty goes from 0 to 1 so
    // that the edit is sent in its turn.
    EXPECT_EQ(after["usn"], 42);
    EXPECT_EQ(after["sort"], 8);
    EXPECT_EQ(after["dirty"], 1);

    // A row marked as expunged and a row that is missing are the same to the form: there is
    // nothing left to update.
    for (const char* change :
         {"UPDATE book_character SET expunged=1 WHERE id='c1'", "DELETE FROM book_character"}) {
        SCOPED_TRACE(change);
        exec(change);
        // The successful save above has already counted, so the counter starts again for each
        // case.
        saved = 0;
        typeName(form, QStringLiteral("再改"));
        EXPECT_FALSE(persist(form));
        EXPECT_EQ(takeToasts(), QStringList{QStringLiteral("角色数据已在同步中更新，请重新打开后再编辑")});
        EXPECT_EQ(saved, 0);
        // The dialog stays open, so the typed text is not lost.
        EXPECT_NE(dialog(QStringLiteral("book-character-edit-c1")), nullptr);
        // The saving mark must be released after a failure. Otherwise the next round would be
        // turned away as a second save and show no toast.
        EXPECT_FALSE(form->isSaving());
    }
    // A database failure is reported, never taken for a save.
    exec("DROP TABLE book_character");
    EXPECT_FALSE(persist(form));
    // The text differs from the one for a vanished row, so a broken database is not mistaken for a
    // sync.
    EXPECT_EQ(takeToasts(), QStringList{QStringLiteral("保存失败，请稍后重试")});
    EXPECT_EQ(saved, 0);
    EXPECT_FALSE(form->isSaving());
}

TEST_F(CharacterEditDialogTest, CancelEditingRestoresTheStoredCardExactly) {
    // The lists are set on the copy after the row is stored, so the form gets them from the record
    // it is given.
    BookCharacterEntity c = addCharacter(QStringLiteral("c1"), 1, QStringLiteral("王熙凤"));
    c.aliasesJson = QStringLiteral(R"([{"id":"a1","name":"凤辣子","enableMatch":false}])");
    // The first attribute has no id and gets a fresh one of 32 hex digits; the second has a
    // number, which is turned into the text "7".
    c.attributesJson =
        QStringLiteral(R"([{"name":"性格","value":"泼辣"},{"id":7,"name":"年龄","value":20}])");
    c.tagsJson = QStringLiteral(R"(["管家"])");
    // With no stored colour the form starts from the default, and cancelling must come back to
    // that default, not to an empty text.
    c.highlightColor = QString();
    QPointer<CharacterForm> form = open(editDialog(c, true));
    const QList<Json> attributes = form->attributes();
    ASSERT_EQ(attributes.size(), 2);
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9a-f]{32}$"))
                    .match(QString::fromStdString(attributes[0]["id"].get<std::string>()))
                    .hasMatch());
    EXPECT_EQ(attributes[1]["id"], "7");
    EXPECT_EQ(form->highlightColor(), QStringLiteral("#5B8FF9"));

    // Each editable list is changed, by adding or removing, and so are the colour and the name, so
    // a field that is left out of the restore shows up below.
    form->addTag(QStringLiteral("新标签"));
    form->removeAlias(0);
    form->addAttribute(QStringLiteral("身高"));
    form->removeAttribute(0);
    form->selectColor(QStringLiteral("#FF99C3"));
    typeName(form, QStringLiteral("改名"));
    click(named(formContent(QStringLiteral("book-character-edit-c1")), QStringLiteral("取消编辑")));
    settle();

    EXPECT_FALSE(form->isEditing());
    EXPECT_EQ(form->name(), QStringLiteral("王熙凤"));
    EXPECT_EQ(form->tags(), QStringList{QStringLiteral("管家")});
    EXPECT_EQ(form->aliases(), c.aliases());
    ASSERT_EQ(form->attributes().size(), 2);
    // The attribute that had no id is compared by value, and the other one by its id.
    EXPECT_EQ(form->attributes()[0]["value"], "泼辣");
    EXPECT_EQ(form->attributes()[1]["id"], "7");
    EXPECT_EQ(form->highlightColor(), QStringLiteral("#5B8FF9"));
    EXPECT_EQ(form->frame()->findChild<QLabel*>(QStringLiteral("dialogTitle"))->text(),
              QStringLiteral("角色详情"));
    // The edits never reached the row.
    EXPECT_EQ(stored(QStringLiteral("c1"))["name"], "王熙凤");
}

// Deleting goes through a second dialog under the card's tag with its own suffix. Both must be
// closed at the end, so the list of open tags is empty.
TEST_F(CharacterEditDialogTest, DeleteTrashesTheCardMarksTheScanStaleAndClosesBoth) {
    BookCharacterEntity c = addCharacter(QStringLiteral("c1"), 1);
    QPointer<CharacterForm> form = open(editDialog(c, true));
    const QString tag = QStringLiteral("book-character-edit-c1");
    click(named(formContent(tag), QStringLiteral("删除角色")));
    settle();
    OverlayEntry* confirm = dialog(tag + QStringLiteral("-delete-confirm"));
    ASSERT_NE(confirm, nullptr);
    EXPECT_EQ(confirm->content()->findChild<QLabel*>(QStringLiteral("dialogTitle"))->text(),
              QStringLiteral("删除角色"));
    EXPECT_NE(named<QLabel>(confirm->content(), QString()), nullptr);
    // The warning is looked for among all labels of the dialog, so the check does not depend on
    // where it stands.
    bool textShown = false;
    for (QLabel* l : confirm->content()->findChildren<QLabel*>()) {
        textShown |=
            l->text() == QStringLiteral("删除后角色会进入回收站，正文和绑定的角色设定大纲不会被删除。");
    }
    EXPECT_TRUE(textShown);
    click(named(confirm->content(), QStringLiteral("删除")));
    // The deletion runs on after the click and may take longer than the passes of settle(), so the
    // test waits for the callback.
    ASSERT_TRUE(waitUntil([&] { return saved == 1; }));
    settle();
    // The row is still there with a deletion time; the card is trashed and not removed.
    EXPECT_GT(stored(QStringLiteral("c1"))["deletedAt"].get<qint64>(), 0);
    // This test saves no scan row itself, yet one with status 2 must be there after the deletion.
    EXPECT_EQ(row("SELECT scanStatus FROM character_scan_meta WHERE bookId=?",
                  sqlArgs(kBook.toStdString()))["scanStatus"],
              2);
    EXPECT_EQ(changedBooks, QStringList{kBook});
    EXPECT_EQ(saved, 1);
    EXPECT_TRUE(openTags().isEmpty());
}

// The new outline is sorted behind the outlines of type 5 outside a volume. Those have 3 and 7, so
// it gets 8; the one with 50 lies in a volume and does not count.
TEST_F(CharacterEditDialogTest, OutlinesOfferedAndCreatedInline) {
    addOutline(QStringLiteral("o-other"), QStringLiteral("别人的大纲"), 5, 3);
    addOutline(QStringLiteral("o-own"), QStringLiteral("自己的大纲"), 5, 7);
    addOutline(QStringLiteral("o-free"), QStringLiteral("空闲大纲"), 2, 4);
    addOutline(QStringLiteral("o-volume"), QStringLiteral("卷里的大纲"), 5, 50, QStringLiteral("v1"));
    BookCharacterEntity c = addCharacter(QStringLiteral("c1"), 1);
    c.outlineChapterId = QStringLiteral("o-own");
    BookCharacterEditDialog d = editDialog(c, true);
    TBChapter chapters;
    for (const char* id : {"o-other", "o-own", "o-free"}) {
        d.outlines->append(*runSync(chapters.findChapter(QString::fromUtf8(id))));
    }
    // Both ids are taken, but "o-own" is bound to this very card and stays on offer, since the
    // form could not show its own binding otherwise. Only "o-other" is left out.
    d.unavailableOutlineIds = {QStringLiteral("o-other"), QStringLiteral("o-own")};
    // The form looks up this setting when it creates an outline; with the format intent on, the
    // new text starts with two full-width spaces.
    auto* config = ServiceLocator::instance().put(std::make_unique<EditorConfigLogic>());
    config->onInit();
    ASSERT_TRUE(config->isFormatIntent());
    QPointer<CharacterForm> form = open(d);
    QStringList offered;
    for (const ChapterEntity& o : form->availableOutlines()) {
        offered.append(*o.id);
    }
    EXPECT_EQ(offered, (QStringList{QStringLiteral("o-own"), QStringLiteral("o-free")}));

    form->_showOutlineSelector();
    settle();
    click(named(formContent(QStringLiteral("book-character-edit-c1-outline-selector")),
                QStringLiteral("新建角色设定大纲")));
    confirmSingleField(QStringLiteral("book-character-edit-c1-create-outline"),
                       QStringLiteral("  人物小传  "));
    // Three outlines were handed in, so a fourth means that the new one is stored and listed.
    ASSERT_TRUE(waitUntil([&] { return form->outlines()->size() == 4; }));
    const ChapterEntity created = form->outlines()->last();
    // The new outline is chosen at once, without a second visit to the picker.
    EXPECT_EQ(form->outlineChapterId(), *created.id);
    const Json o = row("SELECT * FROM book_chapter WHERE id=?", sqlArgs(created.id->toStdString()));
    EXPECT_EQ(o["title"], "人物小传");
    EXPECT_EQ(o["type"], 5);
    EXPECT_EQ(o["sort"], 8);
    EXPECT_EQ(o["content"], "\u3000\u3000");
    EXPECT_EQ(o["volumeId"], "");
    // The locator is shared by the process, so the entry must not stay for later tests.
    ServiceLocator::instance().remove<EditorConfigLogic>();
    // The binding is stored with the next save; "不绑定" stores an empty id.
    form->selectOutline(QString());
    ASSERT_TRUE(persist(form));
    EXPECT_EQ(stored(QStringLiteral("c1"))["outlineChapterId"], "");
}

// An unsaved card would be lost on leaving, so the form asks first. A stored card has a row to
// come back to, and its open edits are dropped without a question.
TEST_F(CharacterEditDialogTest, OpeningTheOutlineFromANewCardAsksToSaveFirst) {
    const ChapterEntity outline = addOutline(QStringLiteral("o1"), QStringLiteral("大纲"), 5, 1);
    QPointer<CharacterForm> form = open(editDialog());
    form->_openOutline(outline);
    settle();
    const QString confirmTag = kNewTag + QStringLiteral("-save-before-open-outline");
    OverlayEntry* confirm = dialog(confirmTag);
    ASSERT_NE(confirm, nullptr);
    EXPECT_EQ(confirm->content()->findChild<QLabel*>(QStringLiteral("dialogTitle"))->text(),
              QStringLiteral("保存角色"));
    click(named(confirm->content(), QStringLiteral("保存")));
    settle();
    // Choosing to save runs the normal name check. The name is empty, so the card stays open, the
    // question is gone and no row is written.
    EXPECT_EQ(takeToasts(), QStringList{QStringLiteral("请输入角色名字")});
    EXPECT_EQ(openTags(), QStringList{kNewTag});
    EXPECT_EQ(count("SELECT COUNT(*) FROM book_character"), 0);

    // A stored card closes without saving its edits.
    BookCharacterEntity c = addCharacter(QStringLiteral("c1"), 1, QStringLiteral("原名"));
    form->_cancelEditing();
    settle();
    QPointer<CharacterForm> edited = open(editDialog(c, true));
    typeName(edited, QStringLiteral("未保存的名字"));
    edited->_openOutline(outline);
    settle();
    // The card closes before the outline opens, and the stored name below shows that closing did
    // not save.
    EXPECT_EQ(dialog(QStringLiteral("book-character-edit-c1")), nullptr);
    EXPECT_EQ(stored(QStringLiteral("c1"))["name"], "原名");
}

// The group and outline boxes read as drop-downs named by their section, with what they show.
static QString heardBox(QWidget* form, const char* key) {
    QAccessibleInterface* a = QAccessible::queryAccessibleInterface(form->findChild<QWidget*>(QString::fromUtf8(key)));
    // A missing box or interface gives an empty text, so the comparison fails instead of crashing.
    if (!a) return QString();
    // Role, name and value in one text, such as "combo|角色分组|未分组", so a single comparison covers
    // all three.
    return QStringLiteral("%1|%2|%3").arg(a->role() == QAccessible::ComboBox ? "combo" : "other",
                                          a->text(QAccessible::Name), a->text(QAccessible::Value));
}

// On a new card nothing is chosen yet, and the boxes must still read out a value: the text they
// show for no choice.
TEST_F(CharacterEditDialogTest, TheDropDownBoxesAreComboBoxesWithTheirValue) {
    QPointer<CharacterForm> form = open(editDialog());
    ASSERT_TRUE(form);
    EXPECT_EQ(heardBox(form, "characterGroupSelector"), "combo|角色分组|未分组");
    EXPECT_EQ(heardBox(form, "characterOutlineSelector"), "combo|绑定角色设定大纲|未绑定");
}

TEST_F(CharacterEditDialogTest, InlineGroupIsCreatedSelectedAndAnnounced) {
    TBBookCharacterGroup groups;
    // Stored and also put into the dialog's list below, because the form is given its groups and
    // does not load them on opening.
    BookCharacterGroupEntity g = groupRecord(QStringLiteral("g1"), QStringLiteral("主角团"), 6);
    runSync(groups.createGroup(g));
    BookCharacterEditDialog d = editDialog();
    d.groups->append(g);
    QPointer<CharacterForm> form = open(d);
    const QString picker = kNewTag + QStringLiteral("-group-selector");
    const QString create = kNewTag + QStringLiteral("-create-group");

    form->_showGroupSelector();
    settle();
    click(named(formContent(picker), QStringLiteral("新建分组")));
    // The name is already taken, so there is a toast and the table keeps its one row.
    confirmSingleField(create, QStringLiteral("主角团"));
    EXPECT_EQ(takeToasts(), QStringList{QStringLiteral("分组名称已存在")});
    EXPECT_EQ(count("SELECT COUNT(*) FROM book_character_group"), 1);

    // Called directly this time; the way through the picker was covered above.
    form->_createGroup();
    confirmSingleField(create, QStringLiteral(" 主角团2 "));
    // The form appends to the list it shares with d, so the size shows when the group is stored.
    ASSERT_TRUE(waitUntil([&] { return d.groups->size() == 2; }));
    settle();
    const BookCharacterGroupEntity added = d.groups->last();
    EXPECT_EQ(added.name, QStringLiteral("主角团2"));
    EXPECT_EQ(form->groupId(), *added.id);
    // The accessible value has to follow the choice, not just the label that is painted.
    EXPECT_EQ(heardBox(form, "characterGroupSelector"), "combo|角色分组|主角团2");
    // One above the existing group, which has 6.
    EXPECT_EQ(
        row("SELECT sort FROM book_character_group WHERE id=?", sqlArgs(added.id->toStdString()))["sort"], 7);
    // One event for the group that was created; the refused name sent none.
    EXPECT_EQ(changedBooks, QStringList{kBook});
    EXPECT_EQ(form->findChild<QWidget*>(QStringLiteral("characterGroupSelector"))
                  ->findChild<QLabel*>(QStringLiteral("selectorValue"))
                  ->text(),
              QStringLiteral("主角团2"));

    // "未分组" stores the empty id.
    form->_showGroupSelector();
    settle();
    click(named(formContent(picker), QStringLiteral("未分组")));
    settle();
    typeName(form, QStringLiteral("某人"));
    ASSERT_TRUE(persist(form));
    EXPECT_EQ(row("SELECT groupId FROM book_character")["groupId"], "");
}

// The copy holds a header line and then one name per line, without values. Applying reads the same
// form back and adds only the names that the card lacks.
TEST_F(CharacterEditDialogTest, AttributeStructureCopiesAndAppliesThroughTheClipboard) {
    QClipboard* clipboard = QGuiApplication::clipboard();
    QPointer<CharacterForm> form = open(editDialog());
    for (const char* name : {"性别", "年龄", "身高"}) {
        form->addAttribute(QString::fromUtf8(name));
    }
    // The toast says how many names were copied and that no values went along.
    runSync(form->_copyAttributeStructure());
    EXPECT_EQ(clipboard->text(), QStringLiteral("【Tavlio角色属性结构】\n性别\n年龄\n身高"));
    EXPECT_EQ(takeToasts(), QStringList{QStringLiteral("已复制3个属性名称，不含填写内容")});

    // The card's only attribute has a blank name, which leaves nothing to copy.
    QPointer<CharacterForm> blank = open([&] {
        BookCharacterEntity c = addCharacter(QStringLiteral("c1"), 1);
        c.attributesJson = QStringLiteral(R"([{"id":"x","name":"  "}])");
        return editDialog(c, true);
    }());
    // Some other text goes in first, so the check can tell that a failed copy does not overwrite
    // the user's clipboard.
    clipboard->setText(QStringLiteral("别的内容"));
    runSync(blank->_copyAttributeStructure());
    EXPECT_EQ(clipboard->text(), QStringLiteral("别的内容"));
    EXPECT_EQ(takeToasts(), QStringList{QStringLiteral("暂无可复制的自定义属性")});

    struct Row {
        const char* clipboard;
        const char* toast;
        QStringList namesAfter;
    };
    // In the first row the repeated "年龄" counts once, and the form has it already: one name
    // skipped, one added. A header without names and a list without a header give the same toast,
    // and neither adds anything.
    const Row rows[] = {
        {" 【Tavlio角色属性结构】 \r\n年龄\r\n年龄\r\n身高",
         "已应用1个属性名称，跳过1个同名项",
         {QStringLiteral("年龄"), QStringLiteral("身高")}},
        {"【Tavlio角色属性结构】", "剪贴板中没有可应用的属性结构", {QStringLiteral("年龄")}},
        {"年龄\n身高", "剪贴板中没有可应用的属性结构", {QStringLiteral("年龄")}},
        {"【Tavlio角色属性结构】\n 年龄 ", "这些属性名称已存在，无需重复添加", {QStringLiteral("年龄")}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.clipboard);
        // Each round opens a new card under the same tag, so the dialog of the round before must
        // be gone first.
        OverlayManager::instance().reset();
        QPointer<CharacterForm> target = open(editDialog());
        target->addAttribute(QStringLiteral("年龄"));
        clipboard->setText(QString::fromUtf8(r.clipboard));
        runSync(target->_applyAttributeStructure());
        EXPECT_EQ(takeToasts(), QStringList{QString::fromUtf8(r.toast)});
        QStringList names;
        for (const Json& a : target->attributes()) {
            names.append(QString::fromStdString(a["name"].get<std::string>()));
            // An attribute that comes from the clipboard gets the same input type as one added by
            // hand.
            EXPECT_EQ(a["inputType"], "single");
        }
        EXPECT_EQ(names, r.namesAfter);
    }
}

TEST_F(CharacterEditDialogTest, DetailsLinksOpenTheirDialogsAndAClosedDialogIsLeftAlone) {
    BookCharacterEntity c = addCharacter(QStringLiteral("c1"), 1, QStringLiteral("薛宝钗"));
    // Opened without the editing flag, so the card starts on its details face, where these links
    // are.
    QPointer<CharacterForm> form = open(editDialog(c));
    const QString tag = QStringLiteral("book-character-edit-c1");
    click(named(formContent(tag), QStringLiteral("出场记录")));
    settle();
    EXPECT_EQ(openTags().last(), QStringLiteral("book-character-appearances-c1"));
    // Closed by its tag, which leaves the card below open for the next link.
    OverlayManager::instance().close(QStringLiteral("book-character-appearances-c1"));
    settle();
    // 角色关系 opens the book's relation graph over the card.
    click(named(formContent(tag), QStringLiteral("角色关系")));
    settle();
    EXPECT_EQ(openTags().last(), QStringLiteral("book-character-relations"));
    OverlayManager::instance().close(QStringLiteral("book-character-relations"));
    settle();
    click(named(formContent(tag), QStringLiteral("编辑角色")));
    settle();
    EXPECT_TRUE(form->isEditing());

    // The dialog goes while the save runs: the row is still written, nothing touches the form.
    typeName(form, QStringLiteral("宝姐姐"));
    // The task has started but is not finished when the overlay is reset, so from here on it must
    // work without the form.
    QCoro::Task<bool> save = form->_persistCharacter();
    OverlayManager::instance().reset();
    settle();
    // The QPointer is null: the form was really destroyed while the save was still running.
    EXPECT_FALSE(form);
    EXPECT_TRUE(runSync(std::move(save)));
    EXPECT_EQ(stored(QStringLiteral("c1"))["name"], "宝姐姐");
    // The page still hears of the save, because the row did change.
    EXPECT_EQ(saved, 1);
}

// A repair gives stored records new ids while the dialog is open. The form must translate each id
// it holds, in its lists as well as in its own fields, or the next save would point at ids that
// are gone.
TEST_F(CharacterEditDialogTest, IdentityRepairKeepsTheChosenGroupAndOutlineShown) {
    // Neither record is stored; the form knows them only from the lists it is given.
    const BookCharacterGroupEntity g = groupRecord(QStringLiteral("g-old"), QStringLiteral("主角团"));
    const ChapterEntity o = outlineRecord(QStringLiteral("o-old"), QStringLiteral("人物小传"));
    BookCharacterEntity c = addCharacter(QStringLiteral("c-old"), 1);
    c.groupId = QStringLiteral("g-old");
    c.outlineChapterId = QStringLiteral("o-old");
    BookCharacterEditDialog d = editDialog(c, true);
    d.groups->append(g);
    d.outlines->append(o);
    d.unavailableOutlineIds = {QStringLiteral("o-old")};
    QPointer<CharacterForm> form = open(d);

    // The outer key is the kind of record, the inner map leads from the old id to the new one.
    form->_handleIdentityRepair(
        {{QStringLiteral("book"), {{kBook, QStringLiteral("book-new")}}},
         {QStringLiteral("characterGroup"), {{QStringLiteral("g-old"), QStringLiteral("g-new")}}},
         {QStringLiteral("chapter"), {{QStringLiteral("o-old"), QStringLiteral("o-new")}}},
         {QStringLiteral("character"), {{QStringLiteral("c-old"), QStringLiteral("c-new")}}}});
    EXPECT_EQ(form->bookId(), QStringLiteral("book-new"));
    EXPECT_EQ(form->groupId(), QStringLiteral("g-new"));
    EXPECT_EQ(*form->character()->id, QStringLiteral("c-new"));
    // The taken ids are translated too; with the old id left in the set, the outline would look
    // free.
    EXPECT_EQ(form->unavailableOutlineIds(), QSet<QString>{QStringLiteral("o-new")});
    // The name is found by the group's id, so it can only show if the group in the list was
    // renamed along with the choice.
    EXPECT_EQ(form->findChild<QWidget*>(QStringLiteral("characterGroupSelector"))
                  ->findChild<QLabel*>(QStringLiteral("selectorValue"))
                  ->text(),
              QStringLiteral("主角团"));
    // The card's own outline stays offered under its new id.
    ASSERT_EQ(form->availableOutlines().size(), 1);
    // The outline button is still shown, so the binding was found under the new id.
    EXPECT_NE(named(form, QStringLiteral("角色设定大纲")), nullptr);
}

// Each face is drawn in both themes, and the pictures are checked for the theme's colours. The
// card has all its fields filled, so the details and edit faces show each section with content.
TEST_F(CharacterEditDialogTest, FacesAndPickersRenderInBothThemes) {
    const BookCharacterGroupEntity g = groupRecord(QStringLiteral("g1"), QStringLiteral("主角团"));
    const ChapterEntity o = outlineRecord(QStringLiteral("o1"), QStringLiteral("林黛玉人物小传"));
    BookCharacterEntity c = addCharacter(QStringLiteral("c1"), 1, QStringLiteral("林黛玉"));
    c.summary = QStringLiteral("寄居贾府的才女，敏感多情");
    c.groupId = QStringLiteral("g1");
    c.outlineChapterId = QStringLiteral("o1");
    c.highlightColor = QStringLiteral("#9270CA");
    c.aliasesJson = QStringLiteral(
        R"([{"id":"a","name":"颦儿","enableMatch":true},{"id":"b","name":"林妹妹","enableMatch":false}])");
    c.tagsJson = QStringLiteral(R"(["主角","金陵十二钗"])");
    c.attributesJson =
        QStringLiteral(R"([{"id":"x","name":"年龄","value":"十三"},{"id":"y","name":"籍贯","value":""}])");
    // Counts that differ from each other, with status 0 so that they are shown and not replaced by
    // the waiting text.
    c.mentionCount = 128;
    c.chapterCount = 24;
    c.characterScanStatus = 0;

    for (bool dark : {false, true}) {
        SCOPED_TRACE(dark);
        tvlo::test::useTheme(window.get(), dark);
        const QString suffix = dark ? QStringLiteral("_dark") : QStringLiteral("_light");
        // A face without a character is the empty form for a new card; with one, the flag chooses
        // between details and editing.
        struct Face {
            const char* name;
            std::optional<BookCharacterEntity> character;
            bool editing;
        };
        for (const Face& face : {Face{"character_create", std::nullopt, true},
                                 Face{"character_details", c, false}, Face{"character_edit", c, true}}) {
            // Removes the dialogs of the face before, including the outline picker that is left
            // open at the end of the edit face.
            OverlayManager::instance().reset();
            BookCharacterEditDialog d = editDialog(face.character, face.editing);
            d.groups->append(g);
            d.outlines->append(o);
            QPointer<CharacterForm> form = open(d);
            settle();
            ASSERT_FALSE(form.isNull());
            const QImage img = tvlo::test::capturePng(window.get(), QString::fromUtf8(face.name) + suffix);
            EXPECT_TRUE(tvlo::test::paintedInTheme(img, tvlo::test::regionOf(img, window.get(), form), dark, 500))
                << face.name;
            // The link to the bound outline is looked for on the details face only.
            if (face.character && !face.editing) {
                EXPECT_NE(named(form, QStringLiteral("打开角色设定大纲")), nullptr);
            }
            // Only the filled edit form is scrolled and used to open the pickers, so their
            // pictures are taken once per theme.
            if (face.editing && face.character) {
                auto* scroll = form->findChild<QScrollArea*>(QStringLiteral("characterFormScroll"));
                // Moves to the end of the form, whose lower part is not in the first picture.
                scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
                settle();
                const QImage bottom = tvlo::test::capturePng(window.get(), QStringLiteral("character_edit_bottom") + suffix);
                EXPECT_NE(bottom, img) << "the scrolled form is drawn anew";
                form->_showGroupSelector();
                settle();
                tvlo::test::capturePng(window.get(), QStringLiteral("character_group_picker") + suffix);
                // The first picker must go before the second opens, or both would be in the next
                // picture.
                OverlayManager::instance().close(QStringLiteral("book-character-edit-c1-group-selector"));
                form->_showOutlineSelector();
                settle();
                tvlo::test::capturePng(window.get(), QStringLiteral("character_outline_picker") + suffix);
            }
        }
    }
}
