// The memo settings dialog: its size, the list, editor and toolbar tabs over the real settings
// store, the change protocol, and the toolbar order view.
#include "memo_page_fixture.h"
#include "pages/memo/dialogs/memo_settings_dialog.h"
#include "pages/memo/memo_editor_settings.h"
#include "pages/memo/models/memo_toolbar_config.h"
#include "pages/memo/utils/memo_note_list_util.h"
#include "pages/memo/widgets/memo_settings_rows.h"
#include "pages/memo/widgets/memo_toolbar_order_settings.h"
#include "platform/clock/completion_signal.h"
#include "support/file_size_limit.h"
#include "support/png_capture.h"
#include "widget/custom_switch.h"

#include <QFileInfo>
#include <QLabel>

using tvlo::test::runSync;

// Fixture that looks up the rows of a settings tab by type, then by id or label. The tests repeat
// the lookup after a store instead of keeping a row pointer across it, and they call waitFree
// between starting a store and checking its outcome.
class MemoSettingsTest : public MemoPageTest {
protected:
    // Searches below rows() when the widget is a settings tab and below the widget itself
    // otherwise. findChildren is recursive, so rows nested in other containers are found too. The
    // widgets stay owned by their parents, and the list is empty when nothing matches.
    template <class W> QList<W*> rowsOf(QWidget* tab) {
        auto* base = dynamic_cast<MemoSettingsTabBase*>(tab);
        QWidget* rows = base ? base->rows() : tab;
        // The row classes carry no meta-object of their own: findChildren<W*> cannot tell them.
        QList<W*> out;
        for (QWidget* w : rows->findChildren<QWidget*>()) {
            if (auto* typed = dynamic_cast<W*>(w)) out << typed;
        }
        return out;
    }
    // Gives the first row of type W that pick accepts, or nullptr. Most callers dereference the
    // result directly, so check it first where the row's presence is itself in question.
    template <class W> W* row(QWidget* tab, std::function<bool(W*)> pick) {
        for (W* w : rowsOf<W>(tab)) {
            if (pick(w)) return w;
        }
        return nullptr;
    }
    // Finds a choice by its id, which stays the same while the option texts change:
    // "sort-direction" is found whether it offers newest and oldest or ascending and descending.
    MemoSettingsChoice* choice(QWidget* tab, const QString& id) {
        return row<MemoSettingsChoice>(tab, [id](MemoSettingsChoice* c) { return c->id() == id; });
    }
    // The label has to match in full. The date grouping switch changes its label with the sort
    // field, so finding it under one text or the other is already part of the check.
    MemoSettingsSwitch* toggle(QWidget* tab, const QString& label) {
        return row<MemoSettingsSwitch>(tab, [label](MemoSettingsSwitch* s) { return s->label() == label; });
    }
    QString hiveFile() const { return appSupport.appSupportPath() + QStringLiteral("/hive/settings.hive"); }
    // Waits on the busy flag instead of a fixed delay, then lets pending events run. A failed
    // ASSERT leaves this helper alone, not the test that called it.
    void waitFree(MemoSettingsTabBase* tab) {
        ASSERT_TRUE(tvlo::test::waitUntil([tab] { return !tab->isBusy(); }));
        settle();
    }
};

TEST_F(MemoSettingsTest, DialogSizeFollowsTheWindow) {
    struct Case {
        QSize window, expected;
    };
    // The expected sizes fit a margin of 40 across and 60 down, a cap of 480 by 590 and a floor of
    // zero. 400x700 gives 360 and 640, the latter capped to 590; 500x500 gives 460x440; 30x50
    // would give -10 both ways and ends at 0x0.
    for (const Case& c : {Case{{400, 700}, {360, 590}}, Case{{1280, 900}, {480, 590}}, Case{{30, 50}, {0, 0}},
                          Case{{500, 500}, {460, 440}}}) {
        EXPECT_EQ(MemoSettingsDialog::dialogSize(c.window), c.expected) << c.window.width() << "x" << c.window.height();
    }
}

TEST_F(MemoSettingsTest, ListTabShowsTheStoredStateAndStoresEachChoice) {
    // Counts the tab's change callback, which is expected once per successful store and not at all
    // after a failed one.
    int changed = 0;
    MemoListSettingsTab tab([&changed] { ++changed; });
    // No direction stored, sorted by date: newest first.
    EXPECT_EQ(choice(&tab, "sort-direction")->valueText(), "最新在前");
    EXPECT_EQ(toggle(&tab, "日期分组")->control()->value(), true);
    choice(&tab, "sort-direction")->choose(1);
    // These checks must come before waitFree runs the event loop, while the store is still
    // pending.
    EXPECT_TRUE(tab.isBusy());
    EXPECT_FALSE(choice(&tab, "view-mode")->isEnabled()) << "the tab is disabled while a change is stored";
    EXPECT_FALSE(toggle(&tab, "日期分组")->control()->isSwitchEnabled());
    waitFree(&tab);
    // The fallback passed here is true, so a missing key would fail the check: false has to have
    // been written.
    EXPECT_FALSE(HiveUtil().getBool(QString::fromLatin1(MemoListSettings::sortDescendingKey), true));
    EXPECT_EQ(changed, 1);
    EXPECT_EQ(choice(&tab, "sort-direction")->valueText(), "最旧在前");

    // Sorted by title: the switch is off and fixed, the directions read ascending / descending.
    runSync(HiveUtil().setBool(QString::fromLatin1(MemoListSettings::sortDescendingKey), HiveValue(true)));
    choice(&tab, "sort-field")->choose(2);
    waitFree(&tab);
    EXPECT_EQ(HiveUtil().getInt(QString::fromLatin1(MemoListSettings::sortFieldKey)), 2);
    // Sorting by title gives the switch this longer label. The pointer is checked because the next
    // lines dereference it.
    MemoSettingsSwitch* dated = toggle(&tab, "日期分组（标题排序时不显示）");
    ASSERT_NE(dated, nullptr);
    EXPECT_FALSE(dated->control()->value());
    EXPECT_FALSE(dated->control()->isSwitchEnabled());
    EXPECT_EQ(choice(&tab, "sort-direction")->options(), (QStringList{"升序", "降序"}));
    EXPECT_EQ(choice(&tab, "sort-direction")->valueText(), "降序");
    // Back to a date sort: the direction texts change back, while the stored descending value has
    // gone through both field changes.
    choice(&tab, "sort-field")->choose(1);
    waitFree(&tab);
    EXPECT_EQ(choice(&tab, "sort-direction")->valueText(), "最新在前") << "the stored direction is kept";
    // Takes one picture per theme. The theme is set and announced before the dialog opens, and the
    // overlay reset clears that dialog so that the dark pass does not stack a second one on it.
    for (bool dark : {false, true}) {
        tvlo::test::useTheme(window.get(), dark);
        Q_EMIT ThemeUtil::notifier().themeChanged();
        MemoSettingsDialog().show();
        settle();
        tvlo::test::capturePng(window.get(), dark ? "memo_settings_list_dark" : "memo_settings_list_light");
        OverlayManager::instance().reset();
    }
}

TEST_F(MemoSettingsTest, AFailedStoreToastsAndTheTabShowsTheStoredState) {
    int changed = 0;
    MemoListSettingsTab tab([&changed] { ++changed; });
    {
        // Lets the settings file grow by four bytes at most, too few for the record of the new
        // choice, so the write fails. The braces end the limit before the results are checked.
        tvlo::test::FileSizeLimit limit(QFileInfo(hiveFile()).size() + 4);
        ASSERT_TRUE(limit.ok());
        choice(&tab, "view-mode")->choose(1);
        waitFree(&tab);
    }
    EXPECT_EQ(takeToasts(), QStringList{"保存设置失败，请重试"});
    EXPECT_EQ(changed, 0);
    // Compares with the stored value instead of a fixed index: after the failure the tab must
    // agree with the store, not with the option that was chosen.
    EXPECT_EQ(choice(&tab, "view-mode")->selectedIndex(), int(HiveUtil().getInt(QString::fromLatin1(MemoListSettings::viewModeKey))));
}

TEST_F(MemoSettingsTest, EditorTabResetAndFailedApply) {
    // Switches for the fake writer, shared by pointer so that the test can change them after the
    // lambda has been handed over. The gate holds a write open, and fail makes it throw.
    struct Fake {
        std::shared_ptr<CompletionSignal> gate;
        bool fail = false;
    };
    auto fake = std::make_shared<Fake>();
    MemoEditorSettings::Collaborators c;
    c.readStoredJson = [] { return QString(); };
    // Waits at the gate first and reads fail afterwards, so a held write takes its outcome from
    // the moment it is released. The captured pointer lives in the lambda, not in the coroutine
    // frame, so the lambda must outlive a suspended write.
    c.writeStoredJson = [fake](QString) -> QCoro::Task<void> {
        if (fake->gate) co_await CompletionSignal::wait(fake->gate);
        if (fake->fail) throw std::runtime_error("写入失败");
    };
    // One font on offer makes two entries in the font choice: index 0 follows the interface font
    // and index 1 is this one.
    c.fontListProvider = [] {
        return QList<DynamicFontEntity>{DynamicFontEntity(QStringLiteral("霞鹜文楷"), QStringLiteral("LXGWWenKai"), 1, QStringLiteral("a.ttf"))};
    };
    // Finishes at once, so no font file has to exist for the name given above.
    c.fontLoader = [](DynamicFontEntity) -> QCoro::Task<void> { co_return; };
    MemoEditorSettings settings(c);
    runSync(settings.initialize());
    MemoEditorSettingsTab tab(&settings);
    // Looks the row up again on each call, so the checks after a change read the row the tab holds
    // by then.
    auto reset = [&] { return row<MemoSettingsReset>(&tab, [](MemoSettingsReset* r) { return r->label() == "恢复显示默认设置"; }); };
    EXPECT_FALSE(reset()->isEnabled());
    EXPECT_EQ(choice(&tab, "font")->valueText(), "跟随界面字体");
    // The gate has to be in place before the choice. Without it the write could finish during
    // settle() and the busy state would be gone before it is checked.
    fake->gate = std::make_shared<CompletionSignal>();
    choice(&tab, "font")->choose(1);
    settle();
    EXPECT_TRUE(tab.isBusy());
    EXPECT_TRUE(row<MemoSettingsNote>(&tab, [](MemoSettingsNote* n) { return n->text() == "正在应用设置…"; }));
    choice(&tab, "scale")->choose(4); // ignored while busy
    fake->gate->complete();
    waitFree(&tab);
    EXPECT_EQ(settings.preferences().fontFamily, QString("LXGWWenKai"));
    // The scale is still at index 1 although 4 was chosen: the choice made while busy was dropped,
    // not queued for later.
    EXPECT_EQ(settings.preferences().displayScaleIndex, 1);
    EXPECT_TRUE(reset()->isEnabled()) << "a font alone differs from the defaults";
    EXPECT_EQ(choice(&tab, "font")->selectedIndex(), 1);

    // With the gate removed the next write does not wait but goes straight to the throw.
    fake->gate.reset();
    fake->fail = true;
    choice(&tab, "line")->choose(2);
    waitFree(&tab);
    EXPECT_EQ(takeToasts(), QStringList{"应用设置失败，请重试或选择默认字体"});
    // The line choice falls back from the attempted 2 to 0, the value in force before the failed
    // apply.
    EXPECT_EQ(choice(&tab, "line")->selectedIndex(), 0);
    // Stops the writer from throwing before the reset is tapped.
    fake->fail = false;
    reset()->tap();
    waitFree(&tab);
    // Compares the whole preferences value with a default one, so a field left over from the font
    // change would show.
    EXPECT_EQ(settings.preferences(), MemoEditorPreferences{});
    EXPECT_FALSE(reset()->isEnabled());
}

TEST_F(MemoSettingsTest, ToolbarTabCountsThroughTheRevision) {
    MemoToolbarSettingsTab tab;
    MemoSettingsTabBase* list = tab.toolList();
    // value(0) gives nullptr instead of asserting when the list has no action row. The row is
    // fetched anew for each check because its count changes.
    auto action = [&] { return rowsOf<MemoSettingsAction>(list).value(0); };
    EXPECT_EQ(action()->value(), "已启用 12 项");
    auto resetRow = [&] { return row<MemoSettingsReset>(list, [](MemoSettingsReset*) { return true; }); };
    EXPECT_FALSE(resetRow()->isEnabled());
    QString quote;
    // Takes the label from the catalogue by id, since the switches are found by label and the test
    // should not depend on that wording.
    for (const MemoToolbarItem& i : MemoToolbarItem::all()) {
        if (i.id == "quote") quote = i.label;
    }
    MemoSettingsSwitch* s = toggle(list, quote);
    ASSERT_NE(s, nullptr);
    // Sends a real click to the control, so the change goes through its mouse handling. "quote" is
    // not among the twelve defaults, so the count goes from 12 to 13.
    QTest::mouseClick(s->control(), Qt::LeftButton);
    waitFree(list);
    EXPECT_EQ(action()->value(), "已启用 13 项");
    EXPECT_TRUE(resetRow()->isEnabled());
    // The row that shows the count is also the way into the order view.
    action()->tap();
    EXPECT_TRUE(tab.isShowingOrder());
    for (bool dark : {false, true}) {
        // The tab stands alone here, without a dialog to give it a size, so the size is set before
        // the capture.
        tab.resize(480, 560);
        tvlo::test::useTheme(&tab, dark);
        Q_EMIT ThemeUtil::notifier().themeChanged();
        tab.show();
        settle();
        tvlo::test::capturePng(&tab, dark ? "memo_settings_order_dark" : "memo_settings_order_light");
    }
}

TEST_F(MemoSettingsTest, OrderViewMovesStoresResetsAndRestoresAFailedOrder) {
    int done = 0;
    MemoToolbarOrderSettings view([&done] { ++done; });
    // The view needs a size and a finished layout first, because the drags below work with the
    // positions of its handles.
    view.resize(480, 700);
    view.show();
    settle();
    // Kept for the end of the test, where the reset must bring back exactly this order.
    const QStringList defaults = view.visibleIds();
    // Stops the test on another count, since the loop below reads rows 0 to 11 without checking
    // them.
    ASSERT_EQ(view.visibleIds().size(), 12);
    QStringList labels;
    for (int i = 0; i < 12; ++i) labels << view.rowAt(i)->findChild<QLabel*>("memoToolbarOrderLabel")->text();
    EXPECT_EQ(labels, (QStringList{"撤销", "重做", "加粗", "斜体", "下划线", "删除线", "清除格式", "标题样式", "有序列表",
                                   "无序列表", "待办列表", "图片"}));
    // Rows are indexed from 0 but numbered from 1, so row 11 shows "12".
    EXPECT_EQ(view.rowAt(11)->findChild<QLabel*>("memoToolbarOrderNumber")->text(), "12");
    EXPECT_FALSE(view.upAction(0)->isEnabled());
    EXPECT_FALSE(view.downAction(11)->isEnabled());
    EXPECT_TRUE(view.upAction(11)->isEnabled());
    // The cast is unchecked and relies on the view's reset button being a MemoSettingsReset.
    EXPECT_FALSE(static_cast<MemoSettingsReset*>(view.resetButton())->isEnabled());

    // "图片" up once: stored before "listCheck", the hidden tools keep their places.
    const int revision = MemoToolbarConfig::revision().value();
    QTest::mouseClick(view.upAction(11), Qt::LeftButton);
    ASSERT_TRUE(tvlo::test::waitUntil([&] { return !view.isSaving(); }));
    settle();
    const QStringList stored = MemoToolbarConfig::orderedIds();
    EXPECT_LT(stored.indexOf("image"), stored.indexOf("listCheck"));
    // mid(10) is the last two of the twelve visible tools, which have changed places. The other
    // ten are not part of this check.
    EXPECT_EQ(view.visibleIds().mid(10), (QStringList{"image", "listCheck"}));
    // Every hidden tool keeps its place in the full order.
    for (int i = 0; i < stored.size(); ++i) {
        if (!MemoToolbarConfig::isVisible(stored[i])) {
            EXPECT_EQ(stored[i], MemoToolbarOrder::defaultOrder()[i]) << i;
        }
    }
    EXPECT_GT(MemoToolbarConfig::revision().value(), revision) << "the toolbar rebuilds at once";
    EXPECT_TRUE(static_cast<MemoSettingsReset*>(view.resetButton())->isEnabled());

    // A drag dropped where it started stores nothing.
    const int before = MemoToolbarConfig::revision().value();
    QWidget* handle = view.handleAt(3);
    // Row 3 is "斜体". Eight pixels are enough to start a drag but too few to reach another row, so
    // the release ends it with the order unchanged and the revision not raised.
    QTest::mousePress(handle, Qt::LeftButton, {}, handle->rect().center());
    QTest::mouseMove(handle, handle->rect().center() + QPoint(0, 8));
    EXPECT_TRUE(view.isDragging());
    QTest::mouseRelease(handle, Qt::LeftButton, {}, handle->rect().center() + QPoint(0, 8));
    settle();
    EXPECT_FALSE(view.isDragging());
    EXPECT_EQ(MemoToolbarConfig::revision().value(), before);
    // A drag two rows down moves "斜体" below "删除线".
    handle = view.handleAt(3);
    QTest::mousePress(handle, Qt::LeftButton, {}, handle->rect().center());
    // Two row heights take index 3 to index 5. Bold, italic, underline, strike at indexes 2 to 5
    // become bold, underline, strike, italic.
    QTest::mouseMove(handle, handle->rect().center() + QPoint(0, 2 * MemoToolbarOrderSettings::rowHeight));
    QTest::mouseRelease(handle, Qt::LeftButton, {}, handle->rect().center() + QPoint(0, 2 * MemoToolbarOrderSettings::rowHeight));
    // Waits for both the drag and the store to end, because the order is read right after.
    ASSERT_TRUE(tvlo::test::waitUntil([&] { return !view.isSaving() && !view.isDragging(); }));
    EXPECT_EQ(view.visibleIds().mid(2, 4), (QStringList{"bold", "underline", "strike", "italic"}));

    {
        tvlo::test::FileSizeLimit limit(QFileInfo(hiveFile()).size() + 4);
        ASSERT_TRUE(limit.ok());
        // Taken after the moves above, so a failed store has to bring back this custom order and
        // not the default one.
        const QStringList shown = view.visibleIds();
        QTest::mouseClick(view.downAction(0), Qt::LeftButton);
        ASSERT_TRUE(tvlo::test::waitUntil([&] { return !view.isSaving(); }));
        settle();
        EXPECT_EQ(view.visibleIds(), shown) << "the previous order comes back";
    }
    EXPECT_EQ(takeToasts(), QStringList{"保存顺序失败，请重试"});

    // Runs after the braces have ended the file size limit, so this write can succeed.
    static_cast<MemoSettingsReset*>(view.resetButton())->tap();
    ASSERT_TRUE(tvlo::test::waitUntil([&] { return !view.isSaving(); }));
    // The reset leaves the stored order empty instead of writing the default ids out; the view
    // then shows the defaults again.
    EXPECT_TRUE(HiveUtil().getStringList(QString::fromLatin1(MemoToolbarConfig::orderKey)).isEmpty());
    EXPECT_EQ(view.visibleIds(), defaults);
    QTest::mouseClick(view.doneAction(), Qt::LeftButton);
    EXPECT_EQ(done, 1);
}
