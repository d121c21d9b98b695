// The highlight and caret dialogs and the grid-line block, over a real settings store and the
// overlay; previews are rendered and read back.
#include "editor_view_fixture.h"
#include "pages/book/dialogs/editor_cursor_setting_dialog.h"
#include "pages/book/dialogs/editor_highlight_dialog.h"
#include "pages/book/dialogs/font_manage_dialog.h"
#include "pages/book/logics/right_sidebar_logic.h"
#include "pages/book/widgets/editor_setting_widget.h"
#include "support/png_capture.h"
#include "support/theme_window.h"
#include "pages/book/widgets/editor_setting_items.h"
#include "pages/book/widgets/focusable_option.h"
#include "pages/book/widgets/grid_line_setting_widget.h"
#include "pages/book/widgets/right_sidebar_widget.h"
#include "support/shown_toast.h"
#include "widget/custom_switch.h"
#include "widget/mouse_hover.h"

#include <QDir>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QScrollArea>
#include <QScrollBar>

using tvlo::test::shownToastText;

namespace {

// Drives the setting dialogs with simulated mouse and key input and checks what the store holds,
// what the widgets list and what they paint. A visible 1000 by 900 host carries the overlay, so a
// dialog opened by a test becomes an entry that dialog() finds by object name and topTag() reads
// from the end of the list. click() ends in settle(), which moves the fixture's clock and drains
// posted events, as rows could otherwise be read from before the change. Choices can rebuild rows,
// so the tests mostly look widgets up again instead of keeping pointers.
class SettingDialogsTest : public EditorViewTest {
protected:
    // The overlay is attached to this widget through a raw pointer, so it has to live for the
    // whole test body.
    std::unique_ptr<QWidget> host;

    // The base fixture comes first because the settings and the clock come from it. The host has
    // its size and is visible before the overlay is attached to it.
    void SetUp() override {
        EditorViewTest::SetUp();
        host = std::make_unique<QWidget>();
        host->resize(1000, 900);
        host->show();
        OverlayManager::instance().attach(host.get());
        HUDUtil::init();
    }
    // Reverse order of SetUp(): the host goes while what the base fixture holds is still alive.
    void TearDown() override {
        host.reset();
        EditorViewTest::TearDown();
    }
    // Passes ms on the fixture's clock without sleeping. Three rounds of processEvents() let
    // events posted by an earlier round's handlers run too. Deferred deletions are sent by hand
    // because processEvents() leaves those posted at this loop level waiting; with 0 ms the call
    // only drains the queues.
    void settle(qint64 ms = 0) {
        clock.advance(ms);
        for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
        // Rebuilt rows go with deleteLater.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    // Gives the content of the first open entry with this object name, or null when there is none.
    // Tests use the null to prove that a dialog has closed.
    QWidget* dialog(const char* name) {
        for (OverlayEntry* e : OverlayManager::instance().dialogs()) {
            if (e->content() && e->content()->objectName() == QLatin1String(name)) return e->content();
        }
        return nullptr;
    }
    // The last entry counts as the top one. With nothing open the tag is empty, so a comparison
    // fails cleanly instead of reading from an empty list.
    QString topTag() {
        auto d = OverlayManager::instance().dialogs();
        return d.isEmpty() ? QString() : d.last()->tag();
    }
    // Clicks the middle of the widget and passes 250 ms for whatever the click started.
    // ASSERT_TRUE returns from this helper only, so after a null widget the test body goes on with
    // the failure recorded.
    void click(QWidget* w, Qt::MouseButton b = Qt::LeftButton) {
        ASSERT_TRUE(w);
        QTest::mouseClick(w, b, {}, w->rect().center());
        settle(250);
    }
    // Matches the accessible name, which carries the option's label. isVisible() needs the whole
    // parent chain to be shown, so an option in a hidden row is not found.
    static FocusableOption* option(QWidget* in, const char* label) {
        for (auto* o : in->findChildren<FocusableOption*>()) {
            if (o->accessibleName() == QString::fromUtf8(label) && o->isVisible()) return o;
        }
        return nullptr;
    }
    // isVisibleTo(in) asks whether the option would show if the container did, so the result does
    // not depend on the window's own state. The order is that of findChildren(), which the tests
    // compare with the expected order.
    static QStringList optionLabels(QWidget* in, const char* objectName) {
        QStringList out;
        for (auto* o : in->findChildren<FocusableOption*>(QString::fromLatin1(objectName))) {
            if (o->isVisibleTo(in)) out << o->accessibleName();
        }
        return out;
    }
    // Takes the text of each label that is not hidden inside the container, headings or not, so
    // callers only ask whether a text is contained.
    QStringList titles(QWidget* in) {
        QStringList out;
        for (auto* l : in->findChildren<QLabel*>()) {
            if (l->isVisibleTo(in)) out << l->text();
        }
        return out;
    }
    // Confirms the colour picker on top with a typed colour.
    void pick(const char* hex) {
        // The picker must be the last overlay entry when this is called; its field and its button
        // are both looked up there.
        auto* input = OverlayManager::instance().dialogs().last()->content()->findChild<QLineEdit*>("hexInput");
        ASSERT_TRUE(input);
        // Selecting first makes the typed digits replace the text in the field instead of adding
        // to it.
        input->selectAll();
        QTest::keyClicks(input, QString::fromLatin1(hex));
        click(OverlayManager::instance().dialogs().last()->content()->findChild<QWidget*>("confirmButton"));
        // With the 250 ms inside click() this makes 500 ms for the picker to close and the choice
        // to reach the rows below it.
        settle(250);
    }
};

} // namespace

// Walks one dialog through both modes off, line highlight on, a preset matched, an own colour
// removed, dialogue highlight on and closing. Later steps count on the colours and modes left by
// earlier ones, so the order matters.
TEST_F(SettingDialogsTest, HighlightDialogShowsColourRowsOnlyForModesThatAreOn) {
    EditorHighlightDialog::show(config.get());
    settle(250);
    QWidget* d = dialog("editorHighlightDialog");
    ASSERT_TRUE(d);
    EXPECT_EQ(topTag(), "editor-highlight-setting");
    // The widget is 24 px larger than the panel each way: 444 by 544 for a panel of 420 by 520.
    EXPECT_EQ(d->width() - 24, 420);
    EXPECT_EQ(d->height() - 24, 520);
    // The height follows the space offered within limits. 300 still gives 320, more than the space
    // itself; 500 gives 440, which is 60 less; and the 900 px host above gave 520, not 840.
    EXPECT_EQ(EditorHighlightDialog::panelSize({800, 300}).height(), 320);
    EXPECT_EQ(EditorHighlightDialog::panelSize({800, 500}).height(), 440);
    EXPECT_FALSE(titles(d).contains("高亮颜色"));
    EXPECT_FALSE(titles(d).contains("对白颜色"));

    // The store is changed directly while the dialog is open, so this also checks that the dialog
    // follows changes made elsewhere.
    config->setEditorLineHighlightMode(EditorLineHighlightMode::editorWidth);
    config->addDiyEditorLineHighlightColor(QColor::fromRgba(0xFF102030));
    config->addDiyEditorLineHighlightColor(QColor::fromRgba(0xFF405060));
    settle();
    EXPECT_TRUE(titles(d).contains("高亮颜色"));
    EXPECT_FALSE(titles(d).contains("对白颜色"));
    {
        // The colour row starts where the rows' labels do, not left of them.
        DropdownSelectorItem* mode = nullptr;
        for (auto* r : d->findChildren<DropdownSelectorItem*>()) {
            if (r->label() == "编辑行高亮") mode = r;
        }
        QLabel* title = nullptr;
        for (auto* l : d->findChildren<QLabel*>()) {
            if (l->text() == "高亮颜色" && l->isVisibleTo(d)) title = l;
        }
        FocusableOption* first = option(d, "自动颜色");
        ASSERT_TRUE(mode && title && first);
        // The widgets have different parents, so each position is mapped into the dialog before it
        // is compared. A row's label starts sidePadding inside the row.
        const int labelLeft = mode->mapTo(d, QPoint(EditorSettingStyle::sidePadding, 0)).x();
        // contentsRect() leaves out the label's margins, so this compares where the text area
        // starts and not the widget's edge.
        EXPECT_EQ(title->mapTo(d, title->contentsRect().topLeft()).x(), labelLeft);
        EXPECT_EQ(first->mapTo(d, QPoint()).x(), labelLeft);
        FocusableOption* add = d->findChild<FocusableOption*>("highlightColorAdd");
        EXPECT_LE(add->mapTo(d, QPoint(add->width(), 0)).x(), mode->mapTo(d, QPoint(mode->width(), 0)).x() -
                                                                   EditorSettingStyle::sidePadding);
    }
    // Automatic comes first, then the five presets, then the own colours, which are named by their
    // position from 1 and not by their value.
    EXPECT_EQ(optionLabels(d, "highlightColorOption"),
              (QStringList{"自动颜色", "雾灰", "暖黄", "柔橙", "青绿", "淡紫", "自定义颜色1", "自定义颜色2"}));
    // Picking a preset's exact colour selects the preset and adds nothing.
    click(d->findChild<FocusableOption*>("highlightColorAdd"));
    EXPECT_EQ(topTag(), "editor-highlight-line-color-picker");
    pick("FFF2B84B");
    // The value takes the preset's upper-case spelling, while own colours are kept in lower case,
    // as 0xff405060 further down shows.
    EXPECT_EQ(config->editorLineHighlightColorValue(), "0xFFF2B84B");
    EXPECT_EQ(config->diyEditorLineHighlightColorList().size(), 2);
    d = dialog("editorHighlightDialog");
    EXPECT_TRUE(option(d, "暖黄")->isSelected());

    // Only own colours have "删除颜色".
    click(option(d, "青绿"), Qt::RightButton);
    // Had a menu opened, the last entry would be customPopoverMenu, as in the next step.
    EXPECT_EQ(OverlayManager::instance().dialogs().last()->content()->objectName(), "editorHighlightDialog");
    click(option(d, "自定义颜色1"), Qt::RightButton);
    QWidget* menu = OverlayManager::instance().dialogs().last()->content();
    ASSERT_EQ(menu->objectName(), "customPopoverMenu");
    click(menu->findChild<MouseHover*>("popoverItem0"));
    // 0xff102030 was first in the list and is gone. Since names follow position, the colour left
    // over changes from 自定义颜色2 to 自定义颜色1.
    EXPECT_EQ(config->diyEditorLineHighlightColorList(), (QStringList{"0xff405060"}));
    d = dialog("editorHighlightDialog");
    EXPECT_TRUE(optionLabels(d, "highlightColorOption").contains("自定义颜色1"));
    EXPECT_FALSE(optionLabels(d, "highlightColorOption").contains("自定义颜色2"));

    // A mode pick from the selector's list.
    auto* dialogue = static_cast<DropdownSelectorItem*>(nullptr);
    for (auto* r : d->findChildren<DropdownSelectorItem*>()) {
        if (r->label() == "人物对白高亮") dialogue = r;
    }
    ASSERT_TRUE(dialogue);
    dialogue->openList();
    settle(250);
    EXPECT_EQ(topTag(), "editor-highlight-dialogue-mode");
    // List rows are numbered from 0, so this is the third mode.
    click(OverlayManager::instance().dialogs().last()->content()->findChild<MouseHover*>("dropdownRow2"));
    EXPECT_EQ(config->editorDialogueHighlightMode(), EditorDialogueHighlightMode::contentAndSymbols);
    EXPECT_TRUE(titles(dialog("editorHighlightDialog")).contains("对白颜色"));

    // A mask click closes it.
    QTest::mouseClick(OverlayManager::instance().dialogs().last(), Qt::LeftButton, {}, QPoint(3, 3));
    // The click goes to the overlay entry itself, near its corner and outside the panel. click()
    // would not do here, as it aims at the middle.
    settle(300);
    EXPECT_EQ(dialog("editorHighlightDialog"), nullptr);
}

// A translucent fill is judged together with what lies behind it. Black at alpha 0x20 covers about
// 12.5 percent, so white behind it stays near 223 and takes the dark mark, while 0xFF292C33 stays
// dark and takes the white one. The case at luminance 0.54 pins the limit: the change to a dark
// mark has to lie above it.
TEST_F(SettingDialogsTest, CheckMarksAreDarkOnLightFills) {
    struct Case {
        QRgb fill;
        // Empty when the fill is judged by itself, as for the opaque fills below.
        std::optional<QRgb> backdrop;
        QRgb mark;
    };
    const QList<Case> cases{
        {0xFFFFFFFF, std::nullopt, 0xFF333333},
        {0xFF333333, std::nullopt, 0xFFFFFFFF},
        {0xFFF2B84B, std::nullopt, 0xFFFFFFFF},  // luminance 0.54
        {0x20000000, 0xFFFFFFFF, 0xFF333333},    // a faint fill over a white card reads light
        {0x20000000, 0xFF292C33, 0xFFFFFFFF},
    };
    for (const Case& c : cases) {
        const std::optional<QColor> backdrop =
            c.backdrop ? std::optional<QColor>(QColor::fromRgba(*c.backdrop)) : std::nullopt;
        EXPECT_EQ(FocusableOption::checkMarkColor(QColor::fromRgba(c.fill), backdrop).rgba(), c.mark)
            << std::hex << c.fill;
    }
}

// Each list is full at six colours. The unchanged top tag, or the empty overlay for the grid
// block, proves that a refused click gave a toast and nothing more.
TEST_F(SettingDialogsTest, FullOwnColourListsToastBeforeAnyPickerOpens) {
    config->setEditorLineHighlightMode(EditorLineHighlightMode::textLine);
    config->setEditorDialogueHighlightMode(EditorDialogueHighlightMode::content);
    config->setGridLineEnabled(true);
    for (int i = 0; i < 6; ++i) {
        // The reds run 1, 11, 21 up to 51, so each round adds a colour that is new to the lists.
        const QColor c = QColor::fromRgb(10 * i + 1, 20, 30);
        config->addDiyEditorLineHighlightColor(c);
        config->addDiyEditorDialogueHighlightColor(c);
        config->addDiyGridLineColor(c);
    }
    EditorHighlightDialog::show(config.get());
    settle(250);
    const QList<FocusableOption*> adds =
        dialog("editorHighlightDialog")->findChildren<FocusableOption*>("highlightColorAdd");
    // With both modes on there are two add buttons of the same object name. The line highlight's
    // comes first and the dialogue's second, which the two toast texts confirm.
    ASSERT_EQ(adds.size(), 2);
    // Used again after the first click, which works only as long as a refused add leaves the rows
    // in place.
    const FocusableOption* dialogueAdd = adds[1];
    click(adds[0]);
    EXPECT_EQ(shownToastText(), "自定义编辑行颜色达到上限");
    EXPECT_EQ(topTag(), "editor-highlight-setting");
    // Lets the first toast run out, so that the next text read belongs to the second click.
    settle(3000);
    click(const_cast<FocusableOption*>(dialogueAdd));
    EXPECT_EQ(shownToastText(), "自定义对白颜色达到上限");
    EXPECT_EQ(topTag(), "editor-highlight-setting");
    // The dialog has to be gone before the grid block is tried, or the check for an empty overlay
    // would fail because of it.
    OverlayManager::instance().reset();
    settle(3000);

    // A stack object with the host as parent: it is destroyed when the test body ends and leaves
    // the host's children before TearDown() deletes the host, so it is not deleted twice.
    GridLineSettingWidget grid(config.get(), host.get());
    grid.resize(250, 400);
    grid.show();
    settle();
    click(grid.findChild<FocusableOption*>("gridColorAdd"));
    EXPECT_EQ(shownToastText(), "自定义网格线颜色达到上限");
    EXPECT_TRUE(OverlayManager::instance().dialogs().isEmpty());
    // After removing one the picker opens again.
    config->removeDiyGridLineColor(0);
    settle();
    click(grid.findChild<FocusableOption*>("gridColorAdd"));
    EXPECT_EQ(topTag(), "editor-grid-line-color-picker");
}

TEST_F(SettingDialogsTest, CaretDialogPreviewResetAndCustomColour) {
    // A custom colour text at the five defaults: "恢复默认" stays disabled.
    config->setEditorCursorCustomColor(QColor::fromRgba(0xFFAA0000));
    // The mode ends at system again while the colour text is left over. The default check has to
    // go by the mode and not by that text, or the reset button would be enabled here.
    config->setEditorCursorColorMode(EditorCursorColorMode::followText);
    config->setEditorCursorColorMode(EditorCursorColorMode::system);
    EditorCursorSettingDialog::show(config.get());
    settle(250);
    QWidget* d = dialog("editorCursorSettingDialog");
    ASSERT_TRUE(d);
    EXPECT_EQ(topTag(), "editor-cursor-setting");
    EXPECT_FALSE(d->findChild<QWidget*>("cursorResetButton")->isEnabled());
    // One string sums up the stroke, the height scale, the colour mode and two settings that
    // follow the system, so a single comparison covers all five.
    EXPECT_EQ(d->findChild<QWidget*>("cursorPreview")->accessibleName(),
              "光标效果预览，标准 · 100% · 系统默认，跟随系统，跟随系统");

    // Sample caret heights follow the height scale.
    const QList<std::pair<const char*, double>> heights{{"50%", 13.5}, {"75%", 20.25}, {"125%", 33.75}, {"100%", 27}};
    // The full height is 27 px, so 50% gives 13.5 and 125% gives 33.75. 100% is last on purpose
    // for the steps below: the preview text after the stroke change expects it.
    for (const auto& [label, px] : heights) {
        click(option(dialog("editorCursorSettingDialog"), label));
        EXPECT_DOUBLE_EQ(EditorCursorSettingDialog::sampleCaretHeight(*config), px) << label;
    }
    EXPECT_EQ(config->editorCursorHeightScale(), EditorCursorHeightScale::full);

    // "自定义" opens the picker also from followText; cancelling keeps followText.
    click(option(dialog("editorCursorSettingDialog"), "跟随正文"));
    EXPECT_EQ(config->editorCursorColorMode(), EditorCursorColorMode::followText);
    click(option(dialog("editorCursorSettingDialog"), "自定义"));
    EXPECT_EQ(topTag(), "editor-cursor-color-picker");
    EXPECT_EQ(OverlayManager::instance().dialogs().last()->content()->findChild<QLabel*>("colorPickerTitle")->text(),
              "选择光标颜色");
    click(OverlayManager::instance().dialogs().last()->content()->findChild<QWidget*>("cancelButton"));
    settle(250);
    EXPECT_EQ(config->editorCursorColorMode(), EditorCursorColorMode::followText);
    click(option(dialog("editorCursorSettingDialog"), "自定义"));
    pick("FF00AA00");
    EXPECT_EQ(config->editorCursorColorMode(), EditorCursorColorMode::custom);
    // Typed in upper case without a prefix, stored in lower case with 0x in front.
    EXPECT_EQ(config->editorCursorColorValue(), "0xff00aa00");

    // Off the defaults the reset is enabled and brings them back.
    click(option(dialog("editorCursorSettingDialog"), "粗线"));
    d = dialog("editorCursorSettingDialog");
    EXPECT_EQ(d->findChild<QWidget*>("cursorPreview")->accessibleName(),
              "光标效果预览，粗线 · 100% · 自定义，跟随系统，跟随系统");
    auto* reset = d->findChild<QWidget*>("cursorResetButton");
    ASSERT_TRUE(reset->isEnabled());
    click(reset);
    EXPECT_TRUE(config->isEditorCursorConfigDefault());
    // Checked apart from the defaults, because those can hold with a colour text left over, as at
    // the start of this test.
    EXPECT_EQ(config->editorCursorColorValue(), "");
    EXPECT_FALSE(dialog("editorCursorSettingDialog")->findChild<QWidget*>("cursorResetButton")->isEnabled());
}

TEST_F(SettingDialogsTest, GridBlockRowsOptionsAndColours) {
    GridLineSettingWidget grid(config.get(), host.get());
    grid.resize(250, 500);
    grid.show();
    settle();
    // Looks the switches up at each call, so it reports the rows of that moment whether the others
    // were removed or only hidden.
    auto switches = [&] {
        QStringList out;
        for (auto* s : grid.findChildren<SwitchItem*>()) {
            if (s->isVisibleTo(&grid)) out << s->label();
        }
        return out;
    };
    EXPECT_EQ(switches(), QStringList{"显示网格线"});
    EXPECT_TRUE(optionLabels(&grid, "gridColorOption").isEmpty());

    config->setGridLinePattern(GridLinePattern::dotted);
    config->setGridLineEnabled(true);
    config->addDiyGridLineColor(QColor::fromRgba(0x80CCCCCC)); // the light-grey preset's colour, lower case
    config->addDiyGridLineColor(QColor::fromRgba(0xFF123456));
    settle();
    // The block has grown by several rows. Its own height for 250 px gives them room before widths
    // are measured and options are clicked.
    grid.resize(250, grid.heightForWidth(250));
    settle();
    EXPECT_EQ(switches(), (QStringList{"显示网格线", "靠近文字底部", "线条加粗"}));
    EXPECT_EQ(optionLabels(&grid, "gridPatternOption"), (QStringList{"实线", "长虚线", "短虚线", "点线"}));
    EXPECT_TRUE(option(&grid, "点线")->isSelected());
    // The pattern row's options share its width: (W - 18) / 4 each.
    const auto patterns = grid.findChildren<FocusableOption*>("gridPatternOption");
    // The parent is the pattern row. If it were 218 px wide, each option would get (218 - 18) / 4
    // = 50; the tolerance of 1 allows for whole pixels.
    const int rowWidth = patterns.first()->parentWidget()->width();
    EXPECT_NEAR(patterns.first()->width(), (rowWidth - 18) / 4.0, 1.0);
    // Adding straight to the store does not match presets as the highlight dialog's picker does,
    // so 浅灰 and its twin 自定义颜色1 are both listed.
    EXPECT_EQ(optionLabels(&grid, "gridColorOption"),
              (QStringList{"自动颜色", "深灰", "浅灰", "暖棕", "柔粉", "自定义颜色1", "自定义颜色2"}));
    EXPECT_EQ(grid.findChild<FocusableOption*>("gridColorAdd")->accessibleName(), "添加自定义网格线颜色");
    // The own colour is selected (in its own lower-case text), not the preset.
    EXPECT_TRUE(option(&grid, "自定义颜色2")->isSelected());
    click(option(&grid, "深灰"));
    EXPECT_EQ(config->gridLineColorValue(), "0x80333333");

    // Switching off hides the rest; on again shows the previous settings.
    click(grid.findChildren<SwitchItem*>().first()->control());
    settle(400);
    EXPECT_EQ(switches(), QStringList{"显示网格线"});
    click(grid.findChildren<SwitchItem*>().first()->control());
    settle(400);
    EXPECT_TRUE(option(&grid, "点线")->isSelected());
    EXPECT_TRUE(option(&grid, "深灰")->isSelected());
}

TEST_F(SettingDialogsTest, GridPreviewsDrawLinesAtTheirSpacing) {
    // Gives each y at which the pixel in column x has a red value below 128. The lines are black
    // on a light ground, so one channel is enough, and the middle threshold still catches a line
    // blended with the ground.
    auto darkRows = [](const QImage& img, int x) {
        QList<int> rows;
        for (int y = 0; y < img.height(); ++y) {
            if (qRed(img.pixel(x, y)) < 128) rows << y;
        }
        return rows;
    };
    GridLinePatternPreview pattern(GridLinePattern::solid, Qt::black, 1.0);
    pattern.resize(40, 30);
    QImage img(40, 30, QImage::Format_ARGB32);
    // A new QImage has undefined pixels, and whatever the widget leaves unpainted must read as
    // light.
    img.fill(Qt::white);
    pattern.render(&img);
    // Lines start at y = 3 and repeat every 7 px; the next one would be at 31, outside the 30 px
    // image.
    EXPECT_EQ(darkRows(img, 20), (QList<int>{3, 10, 17, 24}));

    config->setGridLineEnabled(true);
    config->setGridLinePattern(GridLinePattern::solid);
    // Fixes the background instead of relying on the defaults. It has to be light, since the
    // pixels beside the lines are expected above 128.
    config->setBgType(0);
    config->setBgIndex(0);
    // The widget comes back without a parent, so the test has to own it.
    std::unique_ptr<QWidget> preview(GridLineSettingWidget::colorPreview(config.get(), Qt::black));
    preview->resize(200, 100);
    QImage shot(200, 100, QImage::Format_ARGB32);
    shot.fill(Qt::white);
    preview->render(&shot);
    // Lines from 6 + 18 every 24 px, inset 10 px at the sides and 6 px at the bottom.
    EXPECT_EQ(darkRows(shot, 100), (QList<int>{24, 48, 72}));
    // In 200 px the inset leaves lines from x = 10 to about 190: 5 and 194 lie outside them, 12
    // lies on one. After y = 72 the next line would be at 96, past the bottom limit of 100 - 6 =
    // 94.
    EXPECT_GT(qRed(shot.pixel(5, 24)), 128);
    EXPECT_LT(qRed(shot.pixel(12, 24)), 128);
    EXPECT_GT(qRed(shot.pixel(194, 24)), 128);
}

// Every settings section and dialog in both themes, as a writer sees it (under Xvfb with -platform xcb
// the window itself is grabbed from the screen).
TEST_F(SettingDialogsTest, LooksOfEverySectionAndDialogInBothThemes) {
    // Switches on settings that bring extra rows and adds own colours, so that the pictures show
    // the sections well filled.
    config->setIsEnableKeyboardSound(true);
    config->setGridLineEnabled(true);
    config->setEditorLineHighlightMode(EditorLineHighlightMode::editorWidth);
    config->addDiyFontColor(QColor::fromRgba(0xFF8844AA));
    config->addDiyGridLineColor(QColor::fromRgba(0xFF3377CC));
    tvlo::test::runSync(ThemeUtil::refreshAllFontList());
    RightSidebarLogic sidebar;
    // The logic asks the widget class which panels exist, so the sections have to be registered
    // before the first togglePanel().
    sidebar.isPanelAvailable = &RightSidebarWidget::hasPanel;
    EditorSettingWidget::registerSidebarPanels();
    auto* side = new RightSidebarWidget(&sidebar, config.get(), host.get());
    side->setGeometry(host->width() - 251, 0, 251, host->height());
    side->show();
    const bool onScreen = QGuiApplication::platformName() == QLatin1String("xcb");
    // Takes one picture after 300 ms of clock. From the screen it is saved here under the given
    // name; otherwise capturePng() is handed the name.
    auto shoot = [&](const QString& name) {
        settle(300);
        QImage img = onScreen ? tvlo::test::captureScreen(host.get()) : tvlo::test::capturePng(host.get(), name);
        if (onScreen) {
            QDir().mkpath(QCoreApplication::applicationDirPath() + QStringLiteral("/test_png"));
            img.save(QCoreApplication::applicationDirPath() + QStringLiteral("/test_png/") + name + QStringLiteral(".png"));
        }
        // Something was drawn: the picture is not one flat colour.
        const QRgb first = img.pixel(img.width() / 2, img.height() / 2);
        // Compares every 5th column and 7th row with the middle pixel and stops at the first
        // difference. It is a coarse test; whether the picture looks right is for a person to
        // judge.
        bool varied = false;
        for (int y = 0; y < img.height() && !varied; y += 7) {
            for (int x = 0; x < img.width() && !varied; x += 5) varied = img.pixel(x, y) != first;
        }
        EXPECT_TRUE(varied) << name.toStdString();
    };
    for (bool dark : {false, true}) {
        tvlo::test::useTheme(host.get(), dark);
        const QString theme = dark ? QStringLiteral("dark") : QStringLiteral("light");
        for (auto [section, name] : {std::pair{FeaturePanelType::settingFont, "font"},
                                     std::pair{FeaturePanelType::settingFormat, "format"},
                                     std::pair{FeaturePanelType::settingBackground, "theme"},
                                     std::pair{FeaturePanelType::settingMore, "more"}}) {
            sidebar.togglePanel(section);
            settle();
            QWidget* panel = side->panelView();
            ASSERT_TRUE(panel);
            // A scroll bar clamps its value to its range, so 10000 simply means the end.
            if (section == FeaturePanelType::settingMore) {
                // The grid-line block sits at the end.
                if (auto* scroll = panel->findChild<QScrollArea*>()) scroll->verticalScrollBar()->setValue(10000);
            }
            shoot(QStringLiteral("editor_settings_%1_%2").arg(QLatin1String(name), theme));
            // The second toggle closes the section, so the next round opens its own from a closed
            // sidebar.
            sidebar.togglePanel(section);
        }
        EditorHighlightDialog::show(config.get());
        shoot(QStringLiteral("editor_highlight_dialog_%1").arg(theme));
        // Leaves the overlay empty, so that the next picture shows one dialog and not two.
        OverlayManager::instance().reset();
        EditorCursorSettingDialog::show(config.get());
        shoot(QStringLiteral("editor_cursor_dialog_%1").arg(theme));
        OverlayManager::instance().reset();
        FontManageDialog::show({});
        shoot(QStringLiteral("font_manage_dialog_%1").arg(theme));
        OverlayManager::instance().reset();
    }
    tvlo::test::useTheme(host.get(), false);
    // The registrations are static and outlast this test, so each section's panel is replaced by
    // an empty one.
    for (FeaturePanelType t : {FeaturePanelType::settingFont, FeaturePanelType::settingFormat,
                               FeaturePanelType::settingBackground, FeaturePanelType::settingMore}) {
        RightSidebarWidget::registerPanel(t, {});
    }
}
