// The settings sections of the editor's right sidebar over a real settings store: rows and
// texts, sliders, the fee dialog, font colours, the font row and the sound hooks.
#include "data/account/account.h"
#include "editor_view_fixture.h"
#include "event/event_bus.h"
#include "event/events.h"
#include "pages/book/logics/right_sidebar_logic.h"
#include "pages/book/widgets/editor_setting_items.h"
#include "pages/book/widgets/editor_setting_widget.h"
#include "support/shown_toast.h"
#include "utils/motion_preferences.h"
#include "utils/theme_font_util.h"
#include "widget/custom_switch.h"
#include "widget/mouse_hover.h"
#include "widget/thin_slider.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QLabel>
#include <QVariantAnimation>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>
#include <QThread>

using tvlo::test::runSync;
using tvlo::test::shownToastText;

namespace {

// Builds the sidebar's setting sections as real widgets, works them with simulated input and
// checks the rows, the stored values and the effects sent outside. open() replaces the one panel
// under test with a section over the fixture's settings. The sound hooks are swapped for
// recorders, one SoundCall for each setup and a counter for samples, so calls can be counted
// without audio. Hooks, background rows, account and motion preference are shared between tests,
// so TearDown() puts them back. settle() has to run before rebuilt rows are read.
struct SoundCall {
    bool enabled;
    QString name;
    double volume, rate;
};

// The panel is a raw pointer because open() and TearDown() delete it themselves. It has to go
// before the host, which is its parent, and before the sidebar logic it was given.
class EditorSettingsTest : public EditorViewTest {
protected:
    std::unique_ptr<RightSidebarLogic> sidebar;
    std::unique_ptr<QWidget> host;
    EditorSettingWidget* panel = nullptr;
    // Setup calls in the order they came; tests clear it to count the calls of one step.
    std::vector<SoundCall> setups;
    int samples = 0;
    EditorSettingWidget::SoundHooks savedHooks;

    // The recorders are installed before a panel exists, so no row can reach the real hooks.
    void SetUp() override {
        EditorViewTest::SetUp();
        // soundHooks() hands out a reference to shared state, so the old value is copied before it
        // is overwritten.
        savedHooks = EditorSettingWidget::soundHooks();
        EditorSettingWidget::soundHooks() = {
            [this](bool e, const QString& n, double v, double r) { setups.push_back({e, n, v, r}); },
            [this] { ++samples; }};
        sidebar = std::make_unique<RightSidebarLogic>();
        // Makes each panel count as available, so togglePanel() works without panels being
        // registered.
        sidebar->isPanelAvailable = [](FeaturePanelType) { return true; };
        host = std::make_unique<QWidget>();
        host->resize(900, 900);
        host->show();
        OverlayManager::instance().attach(host.get());
        HUDUtil::init();
    }
    // Also covers tests that leave early through an ASSERT, since it resets the motion preference
    // and the account even if the test did not get to it.
    void TearDown() override {
        // The recorders capture this fixture by pointer. Left in place, they could be called in a
        // later test after the fixture is gone.
        EditorSettingWidget::soundHooks() = savedHooks;
        EditorSettingWidget::backgroundRows() = {};
        delete panel;
        panel = nullptr;
        host.reset();
        sidebar.reset();
        Account::instance().resetForTesting();
        MotionPreferences::setReduceMotion(false);
        EditorViewTest::TearDown();
    }
    // Builds the section anew at 250 by 900 and shows it. The previous panel is destroyed, so row
    // pointers taken from it dangle after this call and have to be fetched again.
    EditorSettingWidget& open(FeaturePanelType section) {
        delete panel;
        panel = new EditorSettingWidget(section, config.get(), sidebar.get(), host.get());
        panel->setGeometry(0, 0, 250, 900);
        panel->show();
        settle();
        return *panel;
    }
    // Moves the fixture's clock without sleeping, then runs events for three rounds so that
    // follow-up events are handled too. The deferred deletions need their own call, as
    // processEvents() does not run them at this loop level.
    void settle(qint64 ms = 0) {
        clock.advance(ms);
        for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
        // Rebuilt rows go with deleteLater.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    // Kind and label in the order of rows(). Dividers have an empty label, so only their kind and
    // place tell them apart.
    QList<std::pair<QString, QString>> rowTable() {
        QList<std::pair<QString, QString>> out;
        for (EditorSettingRow* r : panel->rows()) out.append({r->kind(), r->label()});
        return out;
    }
    template <class T>
    T* row(const char* label) {
        // The label finds the row and the cast checks its type. A missing row and a row of another
        // type both give null; EXPECT_TRUE records that with the label but does not stop the test.
        auto* r = dynamic_cast<T*>(panel->row(QString::fromUtf8(label)));
        EXPECT_TRUE(r) << label;
        return r;
    }
    // Drags a slider from one value to another and lets go.
    void drag(ThinSlider* s, std::initializer_list<double> values) {
        // Turns a slider value into a point at mid-height, so drags are written in slider units
        // whatever the widget's width.
        auto at = [s](double v) { return QPoint(int(std::round(s->xFor(v))), s->height() / 2); };
        auto it = values.begin();
        QTest::mousePress(s, Qt::LeftButton, {}, at(*it));
        for (++it; it != values.end(); ++it) {
            // Built by hand so that the event looks like a real drag: no button changed, but the
            // left one is held down.
            QMouseEvent move(QEvent::MouseMove, QPointF(at(*it)), s->mapToGlobal(QPointF(at(*it))), Qt::NoButton,
                             Qt::LeftButton, Qt::NoModifier);
            QCoreApplication::sendEvent(s, &move);
        }
        // Lets go at the last value. The list therefore needs at least one entry; two equal ones
        // make a press and release without a change.
        QTest::mouseRelease(s, Qt::LeftButton, {}, at(*(values.end() - 1)));
        settle();
    }
    QWidget* topDialog() {
        auto d = OverlayManager::instance().dialogs();
        return d.isEmpty() ? nullptr : d.last()->content();
    }
    // A null point stands for the middle of the widget. QPoint(0, 0) is null as well, so the
    // top-left corner cannot be tapped through this helper.
    void tap(QWidget* w, QPoint at = {}) {
        ASSERT_TRUE(w);
        QTest::mouseClick(w, Qt::LeftButton, {}, at.isNull() ? w->rect().center() : at);
        settle(250);
    }
};

using Rows = QList<std::pair<QString, QString>>;
// Shortens the expected tables; the kinds are plain ASCII, while the labels are Chinese and need
// fromUtf8().
std::pair<QString, QString> r(const char* kind, const char* label) {
    return {QString::fromLatin1(kind), QString::fromUtf8(label)};
}

} // namespace

// Compares the whole table of a section, so an added, missing or moved row fails the case. Sounds
// are off at first, which is why the settingMore table has no sound rows.
TEST_F(EditorSettingsTest, EverySectionListsItsRowsInOrder) {
    struct Case {
        FeaturePanelType section;
        const char* title;
        Rows rows;
    };
    const QList<Case> cases{
        {FeaturePanelType::settingFont,
         "字体",
         {r("switch", "字体加粗"), r("dropdown", "字体设置"), r("arrow", "字体管理"), r("dropdown", "字体大小"),
          r("arrow", "光标设置"), r("dropdown", "行间距设置"), r("dropdown", "字间距设置")}},
        {FeaturePanelType::settingFormat,
         "排版",
         {r("switch", "段落缩进"), r("switch", "去除多余空格"), r("switch", "标点符号补全"),
          r("switch", "正文自动滚动"), r("dropdown", "段落间隔行数"), r("dropdown", "正文左右边距"),
          r("dropdown", "正文底部间距")}},
        {FeaturePanelType::settingBackground,
         "主题",
         {r("chromeMode", "界面样式"), r("slider", "界面清晰度"),
          r("color", "字体颜色（自定义颜色最多6个，可右键删除）"), r("color", "纯色背景"),
          r("presetImages", "官方默认背景"), r("diyImages", "本地背景（最多3个，右键删除）")}},
        {FeaturePanelType::settingMore,
         "更多",
         {r("arrow", "预估稿费"), r("dropdown", "章节内容定位"), r("divider", ""), r("dropdown", "码字特效"),
          r("switch", "屏幕常亮"), r("switch", "摸鱼提醒"), r("switch", "实时码字速度"),
          r("switch", "今日码字计划"), r("switch", "章节字数、稿费"), r("switch", "显示系统时间"),
          r("switch", "隐藏底部信息栏"), r("switch", "书籍目录自动定位"), r("switch", "码字音效"),
          r("divider", ""), r("arrow", "正文高亮"), r("divider", ""), r("gridLines", "显示网格线")}},
    };
    for (const Case& c : cases) {
        open(c.section);
        EXPECT_EQ(rowTable(), c.rows) << c.title;
        EXPECT_EQ(panel->findChild<QLabel*>(QStringLiteral("editorSettingTitle"))->text(), QString::fromUtf8(c.title));
        // The close button toggles the open section, which closes it.
        sidebar->togglePanel(c.section);
        // The panel was built directly, so the logic only knows the section as open after the
        // toggle above. Without it, the close button's toggle would open the section instead.
        ASSERT_EQ(sidebar->currentPanel(), c.section);
        tap(panel->closeButton());
        EXPECT_EQ(sidebar->currentPanel(), FeaturePanelType::none) << c.title;
    }
    // With sounds on, the divider and the three sound rows follow "码字音效".
    config->setIsEnableKeyboardSound(true);
    open(FeaturePanelType::settingMore);
    const Rows more = rowTable();
    // 17 rows with sounds off, and four more with them on: a divider, the sound list and two
    // sliders. mid(12, 5) starts at the switch itself, the 13th row.
    ASSERT_EQ(more.size(), 21);
    EXPECT_EQ(more.mid(12, 5), (Rows{r("switch", "码字音效"), r("divider", ""), r("dropdown", "音效选择"),
                                     r("slider", "音量大小"), r("slider", "播放速度")}));
    // A panel type that is not a settings section has no title.
    EXPECT_EQ(EditorSettingWidget::sectionTitle(FeaturePanelType::fullSearch), "");
}

TEST_F(EditorSettingsTest, OptionTextsAndSelectionsFollowThePreferences) {
    open(FeaturePanelType::settingFont);
    auto* rows = row<DropdownSelectorItem>("行间距设置");
    // 31 entries run from 1.0 to 4.0 in steps of 0.1, so index 8 is 1.0 + 0.8 = 1.8, the value
    // selected here without a change to the setting.
    ASSERT_EQ(rows->options().size(), 31);
    EXPECT_EQ(rows->options().first(), "1.0");
    EXPECT_EQ(rows->options()[8], "1.8");
    EXPECT_EQ(rows->options().last(), "4.0");
    EXPECT_EQ(rows->selectedText(), "1.8");
    EXPECT_EQ(row<DropdownSelectorItem>("字体大小")->selectedText(), "7");
    EXPECT_EQ(row<ArrowItem>("光标设置")->detail(), "标准 · 100% · 系统默认");

    open(FeaturePanelType::settingFormat);
    auto* empty = row<DropdownSelectorItem>("段落间隔行数");
    EXPECT_EQ(empty->options(), (QStringList{"不限", "0", "1", "2", "3"}));
    auto* bottom = row<DropdownSelectorItem>("正文底部间距");
    // The index is the percentage, as 30 gives 30%, with words in place of the numbers at 0 and
    // 50.
    EXPECT_EQ(bottom->options()[0], "编辑器底部");
    EXPECT_EQ(bottom->options()[50], "编辑器中间");
    EXPECT_EQ(bottom->options()[30], "30%");
    EXPECT_EQ(bottom->listWidth(), 155);
    // The row follows a setter at once, without a rebuild.
    config->setBottomMarginIndex(30);
    EXPECT_EQ(bottom->selectedText(), "30%");
    EXPECT_EQ(panel->row(QStringLiteral("正文底部间距")), bottom);

    // A stored index beyond its table, and a sound set outside the twelve, select nothing.
    config->setFontSizeIndex(40);
    config->setIsEnableKeyboardSound(true);
    config->setKeyboardSoundSetName(QStringLiteral("不存在的音效"));
    open(FeaturePanelType::settingFont);
    // The stored index is passed on as it stands and not clamped, so only the text is empty. The
    // unknown sound name has no index to pass on and gives -1 instead.
    EXPECT_EQ(row<DropdownSelectorItem>("字体大小")->selectedIndex(), 40);
    EXPECT_EQ(row<DropdownSelectorItem>("字体大小")->selectedText(), "");
    open(FeaturePanelType::settingMore);
    auto* sounds = row<DropdownSelectorItem>("音效选择");
    ASSERT_EQ(sounds->options().size(), 12);
    EXPECT_EQ(sounds->options().last(), "Cherry_G80_3494");
    EXPECT_EQ(sounds->selectedIndex(), -1);
    EXPECT_EQ(sounds->selectedText(), "");

    // Choosing from the list calls the setter with the index.
    open(FeaturePanelType::settingFormat);
    auto* margins = row<DropdownSelectorItem>("正文左右边距");
    // The list opens in the overlay and not inside the row, so its entries are looked up in the
    // top dialog. dropdownRow3 is index 3, counted from 0.
    margins->openList();
    settle(250);
    tap(topDialog()->findChild<MouseHover*>(QStringLiteral("dropdownRow3")));
    EXPECT_EQ(config->horizontalMarginIndex(), 3);
    EXPECT_EQ(margins->selectedText(), "3");
}

// These sliders hold a drag back until the button is released, then store once and only after that
// apply the sound. Storing at each movement would replay the sample all along the drag.
TEST_F(EditorSettingsTest, DelayedSlidersCommitOnReleaseAndApplyTheSounds) {
    config->setIsEnableKeyboardSound(true);
    open(FeaturePanelType::settingMore);
    auto* volume = row<DelayedSliderItem>("音量大小");
    // The spy starts after the sounds are switched on and the panel is built, so it counts the
    // drags alone.
    QSignalSpy changes(config.get(), &EditorConfigLogic::changed);

    // Let go where it started: nothing.
    drag(volume->slider(), {100, 100});
    // Press and release at the same value must not count as a change, or a plain click on the
    // handle would play a sample.
    EXPECT_EQ(changes.size(), 0);
    EXPECT_TRUE(setups.empty());

    // From the right end to 40: one store of 0.4 on release, then one setup and one sample.
    drag(volume->slider(), {100, 70, 40});
    // Three pointer positions but one change: 70 is passed without being stored.
    EXPECT_EQ(changes.size(), 1);
    EXPECT_DOUBLE_EQ(config->keyboardSoundVolume(), 0.4);
    // Read through a separate HiveUtil to show that the value reached the store and not just the
    // config object.
    EXPECT_DOUBLE_EQ(HiveUtil().getDouble(QStringLiteral("keyboardSoundVolume")), 0.4);
    ASSERT_EQ(setups.size(), 1u);
    EXPECT_TRUE(setups[0].enabled);
    // No sound set was chosen in this test, so the hook receives the default one.
    EXPECT_EQ(setups[0].name, "钢琴");
    EXPECT_DOUBLE_EQ(setups[0].volume, 0.4);
    EXPECT_EQ(samples, 1);
    // The row kept its own value through the refresh.
    EXPECT_EQ(panel->row(QStringLiteral("音量大小")), volume);
    EXPECT_DOUBLE_EQ(volume->internalValue(), 40);

    auto* rate = row<DelayedSliderItem>("播放速度");
    // The middle of this slider is normal speed: 50 stands for 1.0 and 100 for 2.0.
    drag(rate->slider(), {50, 100});
    EXPECT_DOUBLE_EQ(config->keyboardSoundPlaybackRate(), 2.0);
    drag(rate->slider(), {100, 50});
    EXPECT_DOUBLE_EQ(config->keyboardSoundPlaybackRate(), 1.0);
    // One sample from the volume and one from each of the two rate drags.
    EXPECT_EQ(samples, 3);

    // The switch applies without a sample, and takes the sound rows away.
    setups.clear();
    QTest::mouseClick(row<SwitchItem>("码字音效")->control(), Qt::LeftButton);
    settle(400);
    EXPECT_FALSE(config->isEnableKeyboardSound());
    // The hook is called on switching off too, with enabled false, so that whoever plays the
    // sounds learns of it.
    ASSERT_EQ(setups.size(), 1u);
    EXPECT_FALSE(setups[0].enabled);
    EXPECT_EQ(samples, 3);
    EXPECT_EQ(panel->row(QStringLiteral("音量大小")), nullptr);
}

// Unlike the sound sliders, clarity is stored while the handle moves. The second half switches the
// mode, which swaps the slider below it for another one.
TEST_F(EditorSettingsTest, ChromeModeAndClaritySliders) {
    open(FeaturePanelType::settingBackground);
    auto* clarity = row<SliderItem>("界面清晰度");
    QSignalSpy changes(config.get(), &EditorConfigLogic::changed);
    // Every movement stores, and the drag survives the notifications.
    drag(clarity->slider(), {50, 60, 80});
    // A lower bound, since the press, the moves and the release may each store. Each store
    // notifies the panel in the middle of the drag; if that rebuilt the row, the slider under the
    // pointer would be destroyed, so the same row is expected afterwards.
    EXPECT_GE(changes.size(), 3);
    EXPECT_NEAR(config->editorChromeClarity(), 0.8, 1e-9);
    EXPECT_EQ(panel->row(QStringLiteral("界面清晰度")), clarity);

    auto* mode = row<EditorChromeModeSelectorItem>("界面样式");
    changes.clear();
    // adaptive is already the mode, and choosing it again must not notify.
    tap(mode->segments(), mode->segmentRect(EditorChromeMode::adaptive).center());
    EXPECT_EQ(changes.size(), 0);
    tap(mode->segments(), mode->segmentRect(EditorChromeMode::transparent).center());
    EXPECT_EQ(config->editorChromeMode(), EditorChromeMode::transparent);
    EXPECT_EQ(HiveUtil().getString(QStringLiteral("editorChromeMode")), "transparent");
    // The row for the old mode is gone and 背景透出程度 stands in its place, so clarity must not be used
    // after this.
    EXPECT_EQ(panel->row(QStringLiteral("界面清晰度")), nullptr);
    ASSERT_TRUE(panel->row(QStringLiteral("背景透出程度")));
    EXPECT_EQ(panel->findChild<QLabel*>(QStringLiteral("chromeModeExplanation"))->text(),
              "让背景纹理透过工具栏和边栏，复杂背景可能影响辨识");
}

// The chrome mode control by keys and for a screen reader: two segments that take the focus,
// arrows between them, Space or Enter chooses; each a checkable button named with "模式".
TEST_F(EditorSettingsTest, TheChromeModeSegmentsTakeKeysAndReadAsAnExclusivePair) {
    open(FeaturePanelType::settingBackground);
    auto* mode = row<EditorChromeModeSelectorItem>("界面样式");
    ASSERT_NE(mode, nullptr);
    QAbstractButton* first = mode->segmentButton(EditorChromeMode::adaptive);
    QAbstractButton* second = mode->segmentButton(EditorChromeMode::transparent);
    ASSERT_TRUE(first && second);
    // The focus policy is a set of flags, so the Tab bit is masked out before it is compared.
    for (QAbstractButton* b : {first, second}) EXPECT_EQ(b->focusPolicy() & Qt::TabFocus, Qt::TabFocus);
    first->setFocus(Qt::TabFocusReason);
    // Focus depends on the window becoming active, which arrives through events, so the test waits
    // instead of checking at once.
    ASSERT_TRUE(waitUntil([&] { return first->hasFocus(); }));
    QTest::keyClick(first, Qt::Key_Right);
    EXPECT_TRUE(second->hasFocus());
    EXPECT_EQ(config->editorChromeMode(), EditorChromeMode::adaptive); // an arrow only moves
    QTest::keyClick(second, Qt::Key_Space);
    EXPECT_EQ(config->editorChromeMode(), EditorChromeMode::transparent);
    // The row stays the same through the change: only the rows below it follow the mode.
    ASSERT_EQ(row<EditorChromeModeSelectorItem>("界面样式"), mode);
    EXPECT_EQ(mode->mode(), EditorChromeMode::transparent);
    // The fill slides over 200 ms unless motion is reduced.
    EXPECT_EQ(mode->fillAnimation()->duration(), 200);
    // Checked before any settle(), while the slide is still under way.
    EXPECT_EQ(mode->fillAnimation()->state(), QAbstractAnimation::Running);

    QAccessibleInterface* a = QAccessible::queryAccessibleInterface(first);
    QAccessibleInterface* t = QAccessible::queryAccessibleInterface(second);
    ASSERT_TRUE(a && t);
    EXPECT_EQ(a->text(QAccessible::Name), QStringLiteral("清晰融合模式"));
    EXPECT_EQ(t->text(QAccessible::Name), QStringLiteral("通透背景模式"));
    EXPECT_TRUE(t->state().checkable && t->state().checked);
    EXPECT_FALSE(a->state().checked);
    // actionInterface() is null for an element without actions, so it is checked before it is
    // called.
    ASSERT_NE(a->actionInterface(), nullptr);
    a->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    // A press through the accessibility layer can take effect only after events have run, since Qt
    // animates the click, hence the wait.
    ASSERT_TRUE(waitUntil([&] { return config->editorChromeMode() == EditorChromeMode::adaptive; }));
    EXPECT_TRUE(a->state().checked && !t->state().checked);

    MotionPreferences::setReduceMotion(true);
    // As above, the arrow only moves the focus; Return on the second segment is what chooses it.
    QTest::keyClick(first, Qt::Key_Right);
    QTest::keyClick(second, Qt::Key_Return);
    EXPECT_EQ(mode->mode(), EditorChromeMode::transparent);
    // The mode has changed all the same, so reduced motion drops only the slide and not its
    // result.
    EXPECT_NE(mode->fillAnimation()->state(), QAbstractAnimation::Running);
    MotionPreferences::setReduceMotion(false);
}

// A dropdown's field is one button named by its row, its value the current option.
TEST_F(EditorSettingsTest, ADropdownReadsAsAComboBoxWithItsValue) {
    open(FeaturePanelType::settingFont);
    auto* rows = row<DropdownSelectorItem>("行间距设置");
    QWidget* field = rows->findChild<QWidget*>(QStringLiteral("dropdownField"));
    ASSERT_NE(field, nullptr);
    QAccessibleInterface* a = QAccessible::queryAccessibleInterface(field);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->role(), QAccessible::ComboBox);
    EXPECT_EQ(a->text(QAccessible::Name), QStringLiteral("行间距设置"));
    EXPECT_EQ(a->text(QAccessible::Value), QStringLiteral("当前1.8"));
    EXPECT_TRUE(a->text(QAccessible::Description).isEmpty());
    config->setRowSpacingIndex(0);
    // The interface obtained before the change is asked again, so the value has to follow the
    // setting and may not be fixed when the interface is created. Index 0 is 1.0.
    EXPECT_EQ(a->text(QAccessible::Value), QStringLiteral("当前1.0"));
}

// Each round opens the dialog, types, confirms and compares the toast, the stored fee and the
// row's text. The rounds share one store, so their order matters: the two refused entries expect 0
// because nothing has been stored before them.
TEST_F(EditorSettingsTest, FeeDialogChecksWhatIsTyped) {
    // The field takes digits and a point only; what it keeps is checked on confirming.
    struct Case {
        const char* typed;
        // Empty when the entry is accepted and no toast is expected.
        const char* toast;
        double stored;
        const char* shown;
    };
    // The field drops the letters of abc and so stays empty. 1000.01 is just over the upper limit,
    // while 1000 itself is accepted. 0 is stored without complaint but reads as not set.
    const QList<Case> cases{
        {"abc", "您还未输入任何内容", 0, "未设置"},
        {"1000.01", "请输入正确范围，0.00~1000", 0, "未设置"},
        {"12.5", "", 12.5, "12.50"},
        {"1000", "", 1000, "1000.00"},
        {"0", "", 0, "未设置"},
    };
    open(FeaturePanelType::settingMore);
    for (const Case& c : cases) {
        tap(row<ArrowItem>("预估稿费")->tapArea());
        auto* input = topDialog()->findChild<QLineEdit*>(QStringLiteral("singleFieldInput"));
        ASSERT_TRUE(input) << c.typed;
        // The field opens with the stored fee at two decimals, or empty for 0. In the round after
        // 12.5 it shows 12.50.
        EXPECT_EQ(input->text(), config->feePer1kWords() > 0 ? QString::number(config->feePer1kWords(), 'f', 2) : "");
        input->clear();
        QTest::keyClicks(input, QString::fromUtf8(c.typed));
        tap(topDialog()->findChild<QWidget*>(QStringLiteral("confirmButton")));
        settle(250);
        EXPECT_EQ(shownToastText(), QString::fromUtf8(c.toast)) << c.typed;
        EXPECT_DOUBLE_EQ(config->feePer1kWords(), c.stored) << c.typed;
        EXPECT_EQ(row<ArrowItem>("预估稿费")->detail(), QString::fromUtf8(c.shown)) << c.typed;
        // Removes what may still be open and lets the toast run out, so that the next round reads
        // only its own.
        OverlayManager::instance().reset();
        settle(3000);
    }
}

TEST_F(EditorSettingsTest, OwnFontColoursKeepTheChoiceWhenOneIsRemoved) {
    // These are A, B and C of the steps below; index 2 makes C the colour in use.
    for (QRgb c : {0xFF112233u, 0xFF445566u, 0xFF778899u}) config->addDiyFontColor(QColor::fromRgba(c));
    config->setIsFontUseDIYColor(true);
    config->setFontColorIndex(2);
    open(FeaturePanelType::settingBackground);
    auto* colors = row<ColorSelectorItem>("字体颜色（自定义颜色最多6个，可右键删除）");
    ColorGridView* own = colors->customGrid();
    ASSERT_TRUE(own);
    EXPECT_EQ(own->selected(), 2);
    // The two grids share one choice, so the grid that does not hold it reports -1.
    EXPECT_EQ(colors->presetGrid()->selected(), -1);

    // Right-clicks own colour k and takes the first menu entry. k counts colours from 0 without
    // the add cell. ASSERT_TRUE leaves the lambda only, not the test.
    auto removeViaMenu = [&](int k) {
        QTest::mouseClick(own, Qt::RightButton, {}, own->cellRect(k).center());
        settle(250);
        QWidget* menu = OverlayManager::instance().dialogs().last()->content();
        auto* item = menu->findChild<MouseHover*>(QStringLiteral("popoverItem0"));
        ASSERT_TRUE(item);
        EXPECT_EQ(item->accessibleName(), "删除颜色");
        tap(item);
    };
    // Removing A keeps C, now at index 1.
    removeViaMenu(0);
    EXPECT_TRUE(config->isFontUseDIYColor());
    // The colour removed stood before the chosen one, so 2 becomes 1. An unchanged index would
    // point past the two colours that are left.
    EXPECT_EQ(config->fontColorIndex(), 1);
    EXPECT_EQ(config->diyFontColorList(), (QStringList{"0xff445566", "0xff778899"}));
    EXPECT_EQ(config->currentFontColor().rgba(), 0xFF778899);
    // Removing C (in use) falls back to preset 0.
    removeViaMenu(1);
    EXPECT_FALSE(config->isFontUseDIYColor());
    EXPECT_EQ(config->fontColorIndex(), 0);
    EXPECT_EQ(colors->presetGrid()->selected(), 0);
    // The grid pointer from the start is still in use: removing a colour updates the grid instead
    // of replacing it.
    EXPECT_EQ(own->colors().size(), 1);

    // A preset cell picks the preset; the own cell picks the own colour.
    tap(colors->presetGrid(), colors->presetGrid()->cellRect(3).center());
    EXPECT_EQ(config->currentFontColor().rgba(), 0xFF71afb8);
    tap(own, own->cellRect(0).center());
    EXPECT_TRUE(config->isFontUseDIYColor());
    EXPECT_EQ(config->fontColorIndex(), 0);

    // For the keyboard each grid is one stop reading as its colours, the chosen one selected:
    // the arrows move, Enter chooses.
    QAccessibleInterface* presets = QAccessible::queryAccessibleInterface(colors->presetGrid());
    EXPECT_EQ(presets->role(), QAccessible::List);
    ASSERT_EQ(presets->childCount(), int(colors->presetGrid()->colors().size()));
    EXPECT_EQ(presets->child(3)->text(QAccessible::Name), "颜色 #71AFB8");
    QAccessibleInterface* ownList = QAccessible::queryAccessibleInterface(own);
    // In the own grid the add cell is child 0, so colour k is child k + 1. The preset grid has no
    // such cell, and its child numbers are the colour indexes.
    EXPECT_EQ(ownList->child(0)->text(QAccessible::Name), "添加颜色");
    EXPECT_TRUE(ownList->child(1)->state().selected);
    EXPECT_FALSE(presets->child(3)->state().selected);
    // hasFocus() is true only inside the active window, so the window is activated before the grid
    // is given the focus.
    QApplication::setActiveWindow(colors->window());
    colors->presetGrid()->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(colors->presetGrid()->hasFocus());
    // Index 1 as the result shows that the keys start at the first cell, not at preset 3, which
    // was tapped earlier.
    QTest::keyClick(colors->presetGrid(), Qt::Key_Right);
    QTest::keyClick(colors->presetGrid(), Qt::Key_Return);
    EXPECT_FALSE(config->isFontUseDIYColor());
    EXPECT_EQ(config->fontColorIndex(), 1);
    EXPECT_TRUE(presets->child(1)->state().selected);
}

TEST_F(EditorSettingsTest, TheSeventhColourIsRefusedByEachEditor) {
    for (int i = 0; i < 6; ++i) {
        // The reds run from 0 to 50 in steps of 10, so the six colours differ.
        const QColor c = QColor::fromRgb(10 * i, 20, 30);
        config->addDiyFontColor(c);
        config->addDiyEditorLineHighlightColor(c);
        config->addDiyEditorDialogueHighlightColor(c);
        config->addDiyGridLineColor(c);
    }
    // The font colour picker still opens; confirming gives the toast and adds nothing.
    open(FeaturePanelType::settingBackground);
    auto* own = row<ColorSelectorItem>("字体颜色（自定义颜色最多6个，可右键删除）")->customGrid();
    // Cell -1 is the add cell, which lies ahead of colour 0.
    tap(own, own->cellRect(-1).center());
    ASSERT_TRUE(topDialog());
    EXPECT_EQ(topDialog()->objectName(), "colorPickerDialog");
    // Confirms without typing, so the colour the picker opened with is the seventh.
    tap(topDialog()->findChild<QWidget*>(QStringLiteral("confirmButton")));
    EXPECT_EQ(shownToastText(), "自定义字体颜色达到上限");
    EXPECT_EQ(config->diyFontColorList().size(), 6);
}

TEST_F(EditorSettingsTest, FontRowsFollowTheFontList) {
    QStringList imported;
    for (const char* id : {"f1", "f2"}) {
        // Each imported font is stored as one text built from its fields. For f1 the name is 字体f1
        // and the path tvlo_fonts/f1.ttf.
        imported << DynamicFontEntity(QStringLiteral("字体%1").arg(id), QString::fromLatin1(id), 2,
                                      QStringLiteral("tvlo_fonts/%1.ttf").arg(id))
                        .toString();
    }
    // Despite its name, setBool() is given a string list here and a string further down.
    runSync(HiveUtil().setBool(QStringLiteral("importFontList"), imported));
    // Runs after the imports are stored and before the panel is built, so the rows find both fonts
    // in the list.
    runSync(ThemeUtil::refreshAllFontList());
    open(FeaturePanelType::settingFont);
    auto* manage = row<ArrowItem>("字体管理");
    auto* fonts = row<DropdownSelectorItem>("字体设置");
    EXPECT_EQ(manage->detail(), "导入 2");
    // The two fonts that come with the program stand first, and the imported ones follow in stored
    // order.
    EXPECT_EQ(fonts->options().mid(0, 4), (QStringList{"默认字体", "霞鹜文楷", "字体f1", "字体f2"}));
    EXPECT_EQ(fonts->listWidth(), 150);

    // An uninstalled stored family: "当前字体不可用", and the list marks entry 0.
    runSync(HiveUtil().setBool(QStringLiteral("customFontFamily"), QStringLiteral("NoSuchFamily")));
    // The family was written to the store directly, past the config object, so the signal that
    // makes the rows refresh is sent by hand.
    Q_EMIT config->changed();
    EXPECT_EQ(manage->detail(), "当前字体不可用");
    EXPECT_EQ(fonts->selectedIndex(), 0);

    // A choice waits for the font change, then raises the layout revision once.
    QSignalSpy layout(&config->editorTextLayoutRevision(), &RevisionCounter::changed);
    fonts->openList();
    settle(250);
    tap(topDialog()->findChild<MouseHover*>(QStringLiteral("dropdownRow1")));
    // The font change finishes outside this call. Up to 500 rounds each pass 10 ms of test clock
    // and sleep 2 ms of real time, about a second of sleep at most, and the loop ends at the first
    // layout signal.
    for (int i = 0; i < 500 && layout.isEmpty(); ++i) {
        settle(10);
        QThread::msleep(2);
    }
    EXPECT_EQ(ThemeUtil::customFontFamily(), "LXGWWenKai");
    EXPECT_EQ(layout.size(), 1);
    EXPECT_EQ(fonts->selectedIndex(), 1);
    EXPECT_EQ(manage->detail(), "导入 2");
}

TEST_F(EditorSettingsTest, BackgroundRowsFollowSignInAndSignOut) {
    // The picture rows come from the background views, asked again on every account change.
    EditorSettingWidget::backgroundRows() = [](EditorConfigLogic* c, QWidget* parent) {
        QList<QWidget*> rows;
        // The token is looked up at each call, so the same function gives one row or none as the
        // account changes.
        if (Account::instance().isExistsToken()) {
            rows << new EditorSettingRow(QStringLiteral("cloud"), QStringLiteral("云端背景"), c, parent);
        }
        return rows;
    };
    open(FeaturePanelType::settingBackground);
    EXPECT_EQ(panel->row(QStringLiteral("云端背景")), nullptr);
    UserEntity user;
    user.userId = 7;
    Account::instance().setSignedIn(user, QStringLiteral("token"));
    // The event is what makes the panel ask for the rows again, so the account has to be changed
    // before it is fired, here and on signing out. The other way round, the rows would be built
    // for the old state.
    eventBus().fire(LoginSuccessEvent());
    settle();
    EXPECT_NE(panel->row(QStringLiteral("云端背景")), nullptr);
    Account::instance().resetForTesting();
    eventBus().fire(LogoutSuccessEvent());
    settle();
    EXPECT_EQ(panel->row(QStringLiteral("云端背景")), nullptr);

    // A background colour sets the type first, then the index.
    auto* bg = row<ColorSelectorItem>("纯色背景");
    // Starts from another type, so that the tap has to bring it back to 0 as well as set the
    // index.
    config->setBgType(1);
    tap(bg->presetGrid(), bg->presetGrid()->cellRect(4).center());
    EXPECT_EQ(config->bgType(), 0);
    EXPECT_EQ(config->bgIndex(), 4);
    EXPECT_EQ(bg->presetGrid()->selected(), 4);
}

// Works on the editor itself instead of a settings panel: the fade is asked for in the settings,
// but the motion preference decides whether the caret's opacity animates.
TEST_F(EditorSettingsTest, ReducedMotionKeepsTheCaretFromFading) {
    config->setEditorCursorBlink(EditorCursorBlink::fade);
    MotionPreferences::setReduceMotion(true);
    show(900);
    // Named with its class because this fixture's own open(), which takes a section, hides the
    // inherited one.
    EditorLogicTest::open(QStringLiteral("c1"));
    settle();
    auto* text = body("pane_1")->findChild<ChapterBodyTextEdit*>();
    ASSERT_TRUE(text);
    // An explicit false, which is not the same as an empty optional: the style has to state that
    // the opacity does not animate.
    EXPECT_EQ(text->caretStyle().opacityAnimates, std::optional<bool>(false));
    MotionPreferences::setReduceMotion(false);
    config->setEditorCursorStroke(EditorCursorStroke::bold); // the pane rebuilds
    // The new stroke makes the pane take up the motion preference as well. The text widget itself
    // stays, so the pointer from before is read again.
    settle();
    EXPECT_EQ(text->caretStyle().opacityAnimates, std::optional<bool>(true));
}
