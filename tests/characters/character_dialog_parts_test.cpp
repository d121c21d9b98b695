// The shared pieces of the character dialogs: colour rules, the frame and its button, the
// profile, the single-field dialog, the pickers and the attribute-structure text.
#include "character_dialog_fixture.h"
#include "pages/book/characters/dialogs/book_character_pickers.h"
#include "pages/book/characters/dialogs/character_single_field_dialog.h"
#include "pages/book/characters/utils/character_attribute_structure_clipboard.h"
#include "pages/book/characters/utils/character_color.h"
#include "pages/book/characters/widgets/character_dialog_frame.h"
#include "pages/book/characters/widgets/character_profile_content.h"
#include "support/png_capture.h"

#include <QLabel>
#include <QLineEdit>

using tvlo::test::waitUntil;

// A row holds one stored text and the ARGB value that six readings make of it. For "#12345" the
// palette reads 0xff12345, so the alpha is only 0x0F; the profile pads to 012345 and adds a full
// alpha; the selector takes the digits as they are, with alpha 0; the appearance view refuses five
// digits and falls back.
TEST(CharacterColor, EachViewReadsTheStoredTextByItsOwnRule) {
    // The graph takes its fallback from the caller, while the other readings bring their own.
    const QRgb graphFallback = 0xFF697386;
    struct Row {
        const char* text;
        QRgb palette, panel, profile, selector, appearance, graph;
    };
    // clang-format off
    const Row rows[] = {
        //  text          palette     panel       profile     selector    appearance  graph
        {"#5B8FF9",    0xFF5B8FF9, 0xFF5B8FF9, 0xFF5B8FF9, 0xFF5B8FF9, 0xFF5B8FF9, 0xFF5B8FF9},
        {"#80112233",  0x80112233, 0x80112233, 0x80112233, 0x80112233, 0x80112233, 0x80112233},
        {"",           0xFF5B8FF9, 0xFFE85D75, 0xFF5B8FF9, 0xFF0099FF, 0xFF0099FF, graphFallback},
        {"red",        0xFF5B8FF9, 0xFFE85D75, 0xFF5B8FF9, 0xFF0099FF, 0xFF0099FF, graphFallback},
        // Five digits: "0xff" runs into them, short values are opaque, 6 or 8 digits only pass.
        {"#12345",     0x0FF12345, 0x0FF12345, 0xFF012345, 0x00012345, 0xFF0099FF, 0xFF012345},
        // Without "#" the integer reading is decimal.
        {"255",        0x000000FF, 0x000000FF, 0xFF000255, 0x00000255, 0xFF0099FF, 0xFF000255},
        // Every "#" goes for the selector, only the first for the others.
        {"##5B8FF9",   0xFF5B8FF9, 0xFFE85D75, 0xFF5B8FF9, 0xFF5B8FF9, 0xFF0099FF, graphFallback},
        // An unreadable long text stays visible in the profile.
        {"#zzzzzzzz",  0xFF5B8FF9, 0xFFE85D75, 0xFF5B8FF9, 0xFF0099FF, 0xFF0099FF, graphFallback},
    };
    // clang-format on
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        const QString text = QString::fromUtf8(row.text);
        EXPECT_EQ(CharacterColor::paletteColor(text).rgba(), row.palette);
        EXPECT_EQ(CharacterColor::panelColor(text).rgba(), row.panel);
        EXPECT_EQ(CharacterColor::profileColor(text).rgba(), row.profile);
        EXPECT_EQ(CharacterColor::selectorColor(text).rgba(), row.selector);
        EXPECT_EQ(CharacterColor::appearanceColor(text).rgba(), row.appearance);
        EXPECT_EQ(CharacterColor::graphColor(text, QColor::fromRgba(graphFallback)).rgba(), row.graph);
    }
    // Colours offered for choice must come out opaque, so a short or eight-digit entry with a
    // lower alpha would fail here.
    for (const QString& colour : CharacterColor::palette()) {
        EXPECT_EQ(CharacterColor::paletteColor(colour).alpha(), 255) << colour.toStdString();
    }
}

// The width is the wanted one, cut to the window less 48 but not below 320: a 500 wide window
// gives 452, and a 300 wide one gives 320 instead of 252.
TEST(CharacterDialogFrame, FitsTheWindowAndTheScreenLimit) {
    struct Row {
        QSize window;
        int width, height, max;
        int expectedWidth, expectedMax;
    };
    const Row rows[] = {
        // 75 % of 600 is below the window's 552.
        {{500, 600}, 600, 680, 680, 452, 450},
        {{300, 300}, 600, 680, 680, 320, 225},
        {{1150, 800}, 600, 680, 680, 600, 600},
        {{1150, 1000}, 350, 680, 680, 350, 620},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.window.width());
        // Three quarters of the window height, capped at 620: 600 gives 450, while 1000 gives 620
        // and not 750.
        const double screen = std::min(620.0, row.window.height() * 0.75);
        const CharacterDialogGeometry g =
            CharacterDialogFrame::geometryFor(row.window, screen, row.width, row.height, row.max);
        EXPECT_EQ(g.width, row.expectedWidth);
        EXPECT_EQ(g.maxHeight, row.expectedMax);
        // The window's own bound also has a floor of 320, so a 300 high window allows 320 here and
        // the screen limit of 225 decides.
        EXPECT_LE(g.maxHeight, std::max(row.window.height() - 48, 320));
        // Each row asks for a height of 680, which is above its limit, so the height ends at the
        // maximum.
        EXPECT_EQ(g.height, row.expectedMax);
    }
    // Before the window records its size the screen limit is unknown.
    EXPECT_EQ(CharacterDialogFrame::geometryFor({500, 600}, 0, 600, std::nullopt, 680).maxHeight, 552);
}

// Adds nothing to the fixture; it only gives these tests a suite name of their own.
class CharacterDialogPartsTest : public CharacterDialogTest {};

TEST_F(CharacterDialogPartsTest, FrameWithoutActionsHasNoActionRowAndFitsItsContent) {
    auto* text = new QLabel(QStringLiteral("短内容"));
    // No fixed height is given, just the cap of 680, so the frame takes its height from the label.
    CharacterDialogFrame frame(
        {QStringLiteral("t"), QStringLiteral("标题"), text, {}, 350, std::nullopt, 680});
    frame.adjustSize();
    EXPECT_EQ(frame.actionRow(), nullptr);
    // Far below the cap of 680, which shows that the maximum is not used as the height.
    EXPECT_LT(frame.height(), 200);

    CharacterDialogFrame withActions({QStringLiteral("t2"),
                                      QStringLiteral("标题"),
                                      new QLabel(QStringLiteral("x")),
                                      {new CharacterDialogButton(QStringLiteral("确定"), [] {})},
                                      350,
                                      470,
                                      680});
    withActions.adjustSize();
    ASSERT_NE(withActions.actionRow(), nullptr);
    // The fixed height belongs to the card; the widget is larger by the shadow margin above and
    // below it. 470 stays under the 600 that an 800 high window allows, so it is not cut.
    EXPECT_EQ(withActions.height(), 470 + 2 * DialogCard::shadowMargin);
}

// The tag is given twice, to the overlay entry and to the frame inside it. The close control works
// through the frame's copy, so the two must be the same text.
TEST_F(CharacterDialogPartsTest, CloseControlDismissesTheFramesTag) {
    CharacterDialogFrame::showDialog(QStringLiteral("frame-tag"), [] {
        CharacterDialogFrame::Options o;
        o.tag = QStringLiteral("frame-tag");
        o.title = QStringLiteral("标题");
        o.content = new QLabel(QStringLiteral("x"));
        return new CharacterDialogFrame(o);
    });
    // Found without settle(): showing a dialog registers its entry at once.
    ASSERT_NE(dialog(QStringLiteral("frame-tag")), nullptr);
    click(dialog(QStringLiteral("frame-tag"))->content()->findChild<QWidget*>(QStringLiteral("closeButton")));
    settle();
    EXPECT_EQ(dialog(QStringLiteral("frame-tag")), nullptr);
}

// An empty action is what disables a button; there is no separate flag. The faded button is
// clicked first, so the count of 0 can be laid to it alone.
TEST_F(CharacterDialogPartsTest, ButtonWithoutActionIsFadedAndIgnoresTaps) {
    int taps = 0;
    CharacterDialogButton enabled(
        QStringLiteral("保存"), [&] { ++taps; }, true);
    CharacterDialogButton disabled(QStringLiteral("保存中"), {}, true);
    enabled.show();
    disabled.show();
    click(&disabled);
    EXPECT_EQ(taps, 0);
    EXPECT_DOUBLE_EQ(disabled.targetOpacity(), 0.45);
    EXPECT_EQ(disabled.cursor().shape(), Qt::ArrowCursor);
    click(&enabled);
    EXPECT_EQ(taps, 1);
    EXPECT_DOUBLE_EQ(enabled.targetOpacity(), 1.0);
    EXPECT_EQ(enabled.cursor().shape(), Qt::PointingHandCursor);
    // The fourth argument turns the fill to the theme's error colour.
    EXPECT_EQ(CharacterDialogButton(
                  QStringLiteral("删除"), [] {}, true, true)
                  .fillColor(),
              ThemeUtil::errorColor());
}

namespace {
// Unlike shownLabelTexts() this takes hidden labels too and picks them by object name.
QStringList labelTexts(QWidget* root, const QString& objectName) {
    QStringList out;
    for (QLabel* l : root->findChildren<QLabel*>(objectName)) {
        out.append(l->text());
    }
    return out;
}
} // namespace

TEST_F(CharacterDialogPartsTest, ProfileShowsFallbacksForEmptyAndUnreadableFields) {
    struct Row {
        const char* name;
        const char* initial;
    };
    // The initial is the first character as a reader sees it, not the first UTF-16 unit. The
    // family emoji is three emoji held together by joiners, 8 units in all, and "e" with its
    // combining accent is 2; cutting after one unit would break both.
    const Row initials[] = {{"", "?"},
                            {"👩‍👩‍👧小明", "👩‍👩‍👧"},
                            {"e\u0301lan", "e\u0301"},
                            {"林黛玉", "林"}};
    for (const Row& row : initials) {
        EXPECT_EQ(CharacterProfileContent::initialOf(QString::fromUtf8(row.name)),
                  QString::fromUtf8(row.initial));
    }

    BookCharacterEntity pending;
    pending.id = QStringLiteral("c1");
    pending.name = QStringLiteral("林黛玉");
    // A summary of blanks counts as not filled in.
    pending.summary = QStringLiteral("   ");
    pending.mentionCount = 12;
    pending.chapterCount = 3;
    // With this status the counts of 12 and 3 are held back and the waiting text is shown instead.
    pending.characterScanStatus = 2;
    // One text is no JSON at all and the other is an object where a list is expected; both must
    // end as an empty list, not as an error.
    pending.aliasesJson = QStringLiteral("not json");
    pending.attributesJson = QStringLiteral("{\"name\":1}");
    CharacterProfileContent a(pending, {});
    EXPECT_EQ(a.findChild<QLabel*>(QStringLiteral("profileAppearance"))->text(),
              QStringLiteral("出场统计待扫描"));
    EXPECT_EQ(labelTexts(&a, QStringLiteral("profileValue")).first(), QStringLiteral("未填写"));
    EXPECT_TRUE(labelTexts(&a, QStringLiteral("profileEmpty")).contains(QStringLiteral("暂无别名")));
    EXPECT_TRUE(labelTexts(&a, QStringLiteral("profileEmpty")).contains(QStringLiteral("暂无自定义属性")));
    // No colour is set on this card, so the indicator carries the default one.
    EXPECT_EQ(a.findChild<QWidget*>(QStringLiteral("character-highlight-color-indicator"))
                  ->property("colour")
                  .toUInt(),
              0xFF5B8FF9u);

    BookCharacterEntity current = pending;
    current.mentionCount = 0;
    current.chapterCount = 0;
    // With status 0 the counts are taken as real, so zeros are printed as numbers.
    current.characterScanStatus = 0;
    // The blanks around the colour are dropped, and the eight digits keep their own alpha of 0x80.
    current.highlightColor = QStringLiteral(" #80112233 ");
    // The first alias has no enableMatch, which counts as taking part; only an explicit false
    // switches it off.
    current.aliasesJson =
        QStringLiteral(R"([{"id":"a","name":"颦儿"},{"id":"b","name":"林妹妹","enableMatch":false}])");
    // An attribute without a value still shows its name.
    current.attributesJson = QStringLiteral(R"([{"id":"x","name":"年龄"}])");
    CharacterProfileContent b(current, {});
    EXPECT_EQ(b.findChild<QLabel*>(QStringLiteral("profileAppearance"))->text(),
              QStringLiteral("出场0次 · 涉及0章"));
    EXPECT_EQ(labelTexts(&b, QStringLiteral("profileAliasMatch")),
              (QStringList{QStringLiteral("参与正文识别"), QStringLiteral("不参与正文识别")}));
    EXPECT_EQ(labelTexts(&b, QStringLiteral("profileAttributeName")), QStringList{QStringLiteral("年龄")});
    EXPECT_EQ(b.findChild<QWidget*>(QStringLiteral("character-highlight-color-indicator"))
                  ->property("colour")
                  .toUInt(),
              0x80112233u);
    // Without an open action the outline is plain text.
    EXPECT_EQ(b.findChild<QWidget*>(QStringLiteral("profileOpenOutline")), nullptr);
}

TEST_F(CharacterDialogPartsTest, SingleFieldConfirmsTrimmedTextAfterClosing) {
    QStringList received;
    // Starts as true, so the last check also fails if the callback never runs.
    bool openWhenCalled = true;
    CharacterSingleFieldDialog d;
    d.tag = QStringLiteral("sf");
    d.title = QStringLiteral("重命名分组");
    d.initialValue = QStringLiteral("旧名字");
    d.hint = QStringLiteral("请输入新的分组名称");
    d.maxLength = 30;
    // The callback may open another dialog or rebuild the page, so it must find this one already
    // gone; dialog() returns null from the moment closing begins.
    d.onConfirm = [&](const QString& t) {
        received.append(t);
        openWhenCalled = dialog(QStringLiteral("sf")) != nullptr;
    };
    d.show();
    settle();
    auto* edit = dialog(QStringLiteral("sf"))->content()->findChild<QLineEdit*>();
    ASSERT_NE(edit, nullptr);
    EXPECT_EQ(edit->text(), QStringLiteral("旧名字"));
    EXPECT_TRUE(edit->hasFocus());

    // A 31st character is refused.
    edit->selectAll();
    // The old text is selected, so the keys replace it; of 31 letters the first 30 stay.
    QTest::keyClicks(edit, QString(31, QLatin1Char('a')));
    EXPECT_EQ(edit->text(), QString(30, QLatin1Char('a')));

    // Blank text is refused with a toast and the dialog stays open for another try.
    edit->setText(QStringLiteral("   "));
    click(named(dialog(QStringLiteral("sf"))->content(), d.confirmLabel));
    EXPECT_EQ(takeToasts(), QStringList{QStringLiteral("请输入内容")});
    EXPECT_NE(dialog(QStringLiteral("sf")), nullptr);

    // Only the outer blanks are trimmed; the one inside the name stays. Return confirms just as
    // the button does.
    edit->setText(QStringLiteral("  新 名字  "));
    QTest::keyClick(edit, Qt::Key_Return);
    settle();
    EXPECT_EQ(received, QStringList{QStringLiteral("新 名字")});
    EXPECT_FALSE(openWhenCalled);
}

TEST_F(CharacterDialogPartsTest, SingleFieldCancelAndCloseNeverCallBack) {
    int calls = 0;
    for (const QString& control : {QStringLiteral("取消"), QStringLiteral("关闭")}) {
        SCOPED_TRACE(control.toStdString());
        CharacterSingleFieldDialog d;
        d.tag = QStringLiteral("sf2");
        // The field holds text that would be accepted, so a count of 0 means that neither control
        // confirms, not that the input was refused.
        d.initialValue = QStringLiteral("有内容");
        d.onConfirm = [&](const QString&) { ++calls; };
        d.show();
        settle();
        click(named(dialog(QStringLiteral("sf2"))->content(), control));
        settle();
        EXPECT_EQ(dialog(QStringLiteral("sf2")), nullptr);
    }
    EXPECT_EQ(calls, 0);
}

// The first half builds the picker's content without showing it and reads the check marks; the
// second half shows a picker and follows its two ways out.
TEST_F(CharacterDialogPartsTest, PickerChecksTheSelectionAndClosesBeforeCallingBack) {
    BookCharacterGroupEntity g1;
    g1.id = QStringLiteral("g1");
    g1.name = QStringLiteral("主角团");
    BookCharacterGroupEntity g2;
    g2.id = QStringLiteral("g2");
    g2.name = QStringLiteral("反派");
    struct Row {
        const char* selected;
        QStringList checked;
    };
    // An empty id checks the "未分组" entry, whose own id is empty, so the list holds one empty
    // string. An id that is no longer in the list checks nothing, which is an empty list.
    const Row rows[] = {{"", {QString()}}, {"g2", {QStringLiteral("g2")}}, {"gone", {}}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.selected);
        BookCharacterGroupDialog d{
            QStringLiteral("picker"), {g1, g2}, QString::fromUtf8(row.selected), {}, {}};
        // The content is built without a parent, so the test owns it and must delete it.
        std::unique_ptr<QWidget> content(d.picker().buildContent());
        QStringList checked;
        QStringList texts;
        for (QWidget* entry : content->findChildren<QWidget*>(QStringLiteral("characterPickerEntry"))) {
            texts.append(entry->accessibleName());
            // The mark exists as a child only in the checked entry, so finding it is enough.
            if (entry->findChild<QWidget*>(QStringLiteral("characterPickerCheck"))) {
                checked.append(entry->property("entryId").toString());
            }
        }
        EXPECT_EQ(texts,
                  (QStringList{QStringLiteral("未分组"), QStringLiteral("主角团"), QStringLiteral("反派")}));
        EXPECT_EQ(checked, row.checked);
    }

    // A text that is no id, so that the empty id passed for "不绑定" can be told from a callback that
    // never ran.
    QString chosen = QStringLiteral("unset");
    bool closedFirst = false;
    int creates = 0;
    BookCharacterOutlineDialog outlines{QStringLiteral("outline-picker"),
                                        {},
                                        QString(),
                                        [&](const QString& id) {
                                            chosen = id;
                                            // Read inside the callback, since afterwards the
                                            // dialog would be gone in either order.
                                            closedFirst = dialog(QStringLiteral("outline-picker")) == nullptr;
                                        },
                                        [&] { ++creates; }};
    outlines.show();
    settle();
    QWidget* content = dialog(QStringLiteral("outline-picker"))->content();
    // With no outlines given, the entry that removes the binding is the only one.
    EXPECT_EQ(content->findChildren<QWidget*>(QStringLiteral("characterPickerEntry")).size(), 1);
    click(named(content, QStringLiteral("不绑定")));
    settle();
    EXPECT_EQ(chosen, QString());
    EXPECT_TRUE(closedFirst);
    // The same object can be shown again under its tag once the first entry has closed.
    outlines.show();
    settle();
    click(named(dialog(QStringLiteral("outline-picker"))->content(), QStringLiteral("新建角色设定大纲")));
    settle();
    // Creating also closes the picker first, so the name dialog does not open above it.
    EXPECT_EQ(creates, 1);
    EXPECT_EQ(dialog(QStringLiteral("outline-picker")), nullptr);
}

TEST(CharacterAttributeStructure, DecodesAndComparesNamesAfterTrimming) {
    using Clip = CharacterAttributeStructureClipboard;
    // A missing result means the text is no structure at all, while an empty list means a header
    // with no names below it.
    struct Row {
        const char* name;
        std::optional<QString> text;
        std::optional<QStringList> names;
    };
    // The header must come first, though blanks around it are allowed. Lines end in LF, CRLF or a
    // lone CR; empty lines are skipped, names are trimmed and repeats dropped. "Age" and "age"
    // both stay, since case matters.
    const Row rows[] = {
        {"absent", std::nullopt, std::nullopt},
        {"blank", QStringLiteral(" \n "), std::nullopt},
        {"header only", QStringLiteral("【Tavlio角色属性结构】"), QStringList{}},
        {"bare list", QStringLiteral("年龄\n身高"), std::nullopt},
        {"CRLF, padded header, repeats",
         QStringLiteral(" 【Tavlio角色属性结构】 \r\n年龄\r\n 年龄 \r\n\r\n身高"),
         QStringList{QStringLiteral("年龄"), QStringLiteral("身高")}},
        {"lone CR", QStringLiteral("【Tavlio角色属性结构】\rAge\rage"),
         QStringList{QStringLiteral("Age"), QStringLiteral("age")}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(Clip::decodeAttributeNames(row.text), row.names);
    }
    // Trimming makes " 年龄 " match both copies of "年龄", so just "身高" is left.
    EXPECT_EQ(
        Clip::missingAttributeNames({QStringLiteral(" 年龄 ")},
                                    {QStringLiteral("年龄"), QStringLiteral("年龄"), QStringLiteral("身高")}),
        QStringList{QStringLiteral("身高")});
    // The entry without a name is skipped, and a number as name is read as text, so 7 becomes "7".
    const QList<Json> attributes{Json{{"name", "性别"}}, Json{{"id", "x"}}, Json{{"name", " 年龄 "}},
                                 Json{{"name", 7}}};
    EXPECT_EQ(Clip::attributeNames(attributes),
              (QStringList{QStringLiteral("性别"), QStringLiteral("年龄"), QStringLiteral("7")}));
}
