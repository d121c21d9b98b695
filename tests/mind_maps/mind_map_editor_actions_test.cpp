// The mind-map editor's toolbar and its actions, and the PNG export.
#include "mind_map_editor_fixture.h"
#include "pages/book/mind_maps/dialogs/book_mind_map_shortcut_dialog.h"
#include "pages/book/mind_maps/utils/book_mind_map_image_export_util.h"
#include "support/file_picker_driver.h"
#include "widget/custom_popover_menu.h"

#include <QFile>
#include <QImage>
#include <QTemporaryDir>

using tvlo::test::runSync;
using tvlo::test::waitUntil;

namespace {

// The expected lists in the selection test follow this order, because states() walks the names one
// by one; reordering or adding a name means changing each of those lists.
const QStringList kNodeButtons{"编辑", "子节点", "同级节点", "绑定", "标记", "删除"};

TEST_F(MindMapEditorTest, TheNodeButtonsFollowTheSelection) {
    addSample();
    open();
    // Gives each button's text, with "(off)" added when it is disabled. enabled() is also false
    // when no such button is found, so a renamed button shows up here as off.
    const auto states = [&] {
        QStringList out;
        for (const QString& b : kNodeButtons)
            out << b + (enabled(b) ? "" : "(off)");
        return out;
    };
    EXPECT_EQ(states(), (QStringList{"编辑(off)", "子节点(off)", "同级节点(off)", "绑定(off)", "标记(off)",
                                     "删除(off)"}));
    // The root can take children but no sibling, and it cannot be deleted, so those two buttons
    // stay off while the other four turn on.
    select({"root"});
    EXPECT_EQ(states(), (QStringList{"编辑", "子节点", "同级节点(off)", "绑定", "标记", "删除(off)"}));
    select({"b1"});
    EXPECT_EQ(states(), (QStringList{"编辑", "子节点", "同级节点", "绑定", "标记", "删除"}));
    EXPECT_FALSE(page->selectionCountLabel()->isVisible());
    // With two nodes selected there is no single node to act on: all six buttons turn off and the
    // count label takes over.
    select({"a", "c"});
    EXPECT_EQ(states(), (QStringList{"编辑(off)", "子节点(off)", "同级节点(off)", "绑定(off)", "标记(off)",
                                     "删除(off)"}));
    EXPECT_TRUE(page->selectionCountLabel()->isVisible());
    EXPECT_EQ(page->selectionCountLabel()->text(), "已选 2 个节点");

    // Undo and redo follow the history.
    EXPECT_FALSE(enabled("撤销"));
    select({"c"});
    press("子节点");
    // Ends any topic edit the new child has opened, so that the history is read with no edit in
    // progress.
    map().commitActiveNodeTopicEdit();
    settle();
    EXPECT_TRUE(enabled("撤销"));
    press("撤销");
    EXPECT_TRUE(enabled("重做"));
    // The sample has 7 nodes: the root, a, b, c and the three under b. The added child made 8, and
    // undo takes it away again.
    EXPECT_EQ(MindMapPresets::nodeCount(map().data().nodeData), 7);
    select({"c"});
    press("绑定");
    EXPECT_TRUE(openTags().contains("mind-map-binding-c"));
    EXPECT_EQ(takeToasts(), QStringList{});
    OverlayManager::instance().close("mind-map-binding-c");
    settle();

    EXPECT_EQ(page->toolbarButton("book-mind-map-shortcut-button")->accessibleName(), "查看脑图快捷键");
    press("book-mind-map-shortcut-button");
    EXPECT_TRUE(openTags().contains(BookMindMapShortcutDialog::tag));
}

TEST_F(MindMapEditorTest, DeletingALeafAsksNothingAndABranchAsksWithItsCount) {
    addSample();
    open();
    select({"c"});
    press("删除");
    EXPECT_EQ(topDialog(), nullptr);
    EXPECT_TRUE(waitForToast("已删除，可使用撤销恢复"));
    EXPECT_EQ(MindMapPresets::findNode(map().data().nodeData, "c"), nullptr);

    select({"b"});
    press("删除");
    ASSERT_NE(topDialog(), nullptr);
    EXPECT_EQ(topDialogTexts(),
              (QStringList{"删除节点分支", "该节点下包含 3 个子节点，删除后可通过撤销恢复，是否继续？"}));
    ASSERT_TRUE(pressInTopDialog("confirmButton"));
    // Of the 7 nodes, deleting c left 6; b goes with its three children, which leaves the root and
    // a. The single undo below brings the whole branch back, so the count is 6 again, not 7: c
    // stays deleted.
    EXPECT_EQ(MindMapPresets::nodeCount(map().data().nodeData), 2);
    press("撤销");
    EXPECT_EQ(MindMapPresets::nodeCount(map().data().nodeData), 6);
}

TEST_F(MindMapEditorTest, TheLayoutAndStyleMenusMarkTheCurrentOptionAndWriteOnlyChanges) {
    // Stored as the engine writes it, so opening causes no write. A plain sample would be
    // rewritten after loading, which would upset both the check for no changes and the write
    // counts below.
    addMindMap({.id = "m1", .title = "主线", .documentJson = normalizedDocumentOf(sampleTree())});
    open();
    QStringList layout;
    for (const auto& item : page->_layoutMenuItems())
        layout << item.title;
    EXPECT_EQ(layout, (QStringList{"双向 · 当前", "向右", "向左"}));
    EXPECT_EQ(page->toolbarButton("mindMapLayoutButton")->text(), "布局 · 双向");

    QList<CustomPopoverMenuItem> styles = page->_styleMenuItems();
    ASSERT_EQ(styles.size(), 4);
    EXPECT_EQ(styles[0].title, "极简 · 当前");
    styles[0].action(); // the current style again
    // Well past the 650 ms autosave delay, so a write wrongly scheduled by choosing the current
    // style would have shown by now.
    advance(1000);
    EXPECT_TRUE(mindMapChanges.isEmpty());

    const mindmap::Color before = map().data().theme.variables.bgColor;
    page->_styleMenuItems()[1].action(); // 暖纸
    settle();
    EXPECT_EQ(page->toolbarButton("mindMapStyleButton")->text(), "样式 · 暖纸");
    EXPECT_NE(map().data().theme.variables.bgColor, before);
    EXPECT_EQ(page->saveStatusText(), "待保存");
    advance(650);
    // The count covers the whole test, since mindMapChanges is not cleared: the style change is
    // write 1 and the layout change below is write 2.
    waitForWrites(1);
    EXPECT_EQ(JsonUtil::parse(storedDocument())["style"], "warm");

    page->_layoutMenuItems()[2].action(); // 向左, undoable
    settle();
    EXPECT_EQ(page->toolbarButton("mindMapLayoutButton")->text(), "布局 · 向左");
    advance(650);
    waitForWrites(2);
    // The direction is stored inside the engine's data, while the style sits beside it at the top
    // level of the document.
    EXPECT_EQ(JsonUtil::parse(storedDocument())["data"]["direction"], "left");
    press("撤销");
    EXPECT_EQ(page->toolbarButton("mindMapLayoutButton")->text(), "布局 · 双向");
}

TEST_F(MindMapEditorTest, ZoomButtonsScaleAboutTheCentre) {
    addSample();
    open();
    // Read after opening, because the map is fitted to the view and its zoom depends on the sizes
    // of both.
    const double start = map().getZoom();
    press("＋");
    advance(200);
    EXPECT_NEAR(map().getZoom(), start * 1.22, 1e-6);
    press("－");
    advance(200);
    // The two factors are not exact inverses: from a zoom of 1.0, one step in gives 1.22 and one
    // step out gives 1.0004. The tolerance is tight enough to tell this from a return to the
    // start.
    EXPECT_NEAR(map().getZoom(), start * 1.22 * 0.82, 1e-6);
}

TEST_F(MindMapEditorTest, ThePageOnScreenInBothThemes) {
    addSample();
    open();
    select({"b"});
    for (bool dark : {false, true}) {
        tvlo::test::useTheme(window.get(), dark);
        Q_EMIT ThemeUtil::notifier().themeChanged();
        settle();
        advance(400); // the view's animations end
        page->repaint();
        settle();
        // What was painted on screen, not a fresh render.
        const QImage shown = tvlo::test::captureScreen(window.get());
        // Kept for looking at by eye; the checks below use the image in memory.
        shown.save(QCoreApplication::applicationDirPath() + "/test_png/mind_map_editor_" +
                   (dark ? "dark" : "light") + ".png");
        // A point near the left edge that has to be bare canvas. If a node or panel came to cover
        // it, the colour comparison would fail although the theme is right.
        const QColor background = shown.pixelColor(20, 300);
        EXPECT_EQ(background, page->toolbarWidget()->palette().color(QPalette::Window));
        EXPECT_EQ(background.lightness() < 128, dark);
    }
}

// ---------------------------------------------------------------------------------------------

class MindMapExportTest : public MindMapEditorTest {
protected:
    FilePickerDriver picker;
    QTemporaryDir out;
    QStringList loginTags;

    void SetUp() override {
        MindMapEditorTest::SetUp();
        // Stands in for the login dialog: it records the tag and finishes at once without signing
        // anyone in. The hook is static and the lambda holds this fixture, so TearDown has to
        // clear it before the fixture is destroyed.
        BookMindMapImageExportUtil::loginDialog() = [this](QString tag) -> QCoro::Task<void> {
            loginTags << tag;
            co_return;
        };
    }
    void TearDown() override {
        BookMindMapImageExportUtil::loginDialog() = {};
        MindMapEditorTest::TearDown();
    }
    void signIn() {
        UserEntity writer;
        writer.userId = 7;
        Account::instance().setSignedIn(writer, QStringLiteral("t7"));
        settle();
    }
    // Presses the export button and polls until the page is no longer exporting, moving the test
    // clock 20 ms each round so that timed steps can proceed. A failed ASSERT here leaves this
    // helper only; the calling test carries on.
    void exportNow() {
        press("mind-map-export-image");
        ASSERT_TRUE(waitUntil([&] {
            settle();
            clock.advance(20);
            return !page->isExporting();
        }));
    }
};

TEST_F(MindMapExportTest, SignedOutAsksToSignInAndRendersNothing) {
    addSample();
    open();
    exportNow();
    EXPECT_TRUE(waitForToast("请先登录后导出脑图图片"));
    EXPECT_EQ(loginTags, QStringList{"mind-map-image-export-login"});
    EXPECT_TRUE(picker.suggestedNames.isEmpty());
    // Signing in afterwards must not pick up the earlier request; the user has to press export
    // again.
    signIn();
    settle();
    EXPECT_TRUE(picker.suggestedNames.isEmpty()) << "not resumed after signing in";
}

TEST_F(MindMapExportTest, TheFileNameComesFromTheTitle) {
    struct Case {
        QString title;
        QString name;
    };
    const QString thirty = QStringLiteral("一二三四五六七八九十甲乙丙丁戊己庚辛壬癸子丑寅卯辰巳午未申酉");
    // Covers the cut to 20 of 30 characters, the fallback for a blank title, and forbidden
    // characters. Each of those becomes one underscore, so the "*" and the control character
    // before "j" give two. The emoji, a surrogate pair in UTF-16, has to come through whole.
    for (const Case& c : {Case{thirty, thirty.left(20) + ".png"}, Case{"   ", "脑图.png"},
                          Case{QStringLiteral("a<b>c:d\"e/f\\g|h?i*\x01j"), "a_b_c_d_e_f_g_h_i__j.png"},
                          Case{QStringLiteral("😀表情"), QStringLiteral("😀表情.png")}}) {
        EXPECT_EQ(BookMindMapImageExportUtil::fileName(c.title), c.name) << c.title.toStdString();
    }
}

TEST_F(MindMapExportTest, ASavedImageDecodesAndACancelSaysNothing) {
    // Signed in first, so that the map lives in the writer's own database.
    signIn();
    addSample(QStringLiteral("m1"), QStringLiteral("人物关系"));
    open();
    // An empty answer stands for cancelling the chooser. The suggested name is still recorded, but
    // no toast may follow.
    picker.answers.push_back(std::nullopt);
    exportNow();
    EXPECT_EQ(picker.suggestedNames, QStringList{"人物关系.png"});
    ASSERT_EQ(picker.asked.size(), 1);
    // The bracketed pairs let the filter match the extension in either case, even where file
    // matching is case-sensitive.
    EXPECT_EQ(FilePicker::nameFilter(picker.asked[0]), "PNG 图片 (*.[pP][nN][gG])");
    EXPECT_EQ(picker.asked[0].mimeTypes, QStringList{"image/png"});
    EXPECT_EQ(takeToasts(), QStringList{});

    const QString path = out.filePath("map.png");
    picker.answers.push_back(path);
    exportNow();
    EXPECT_TRUE(waitForToast("图片已保存"));
    QImage image(path);
    ASSERT_FALSE(image.isNull());
    EXPECT_GT(image.width(), 100);
    EXPECT_GT(image.height(), 50);
    // The temporary directory is removed with the fixture, so a copy is kept for viewing.
    image.save(QCoreApplication::applicationDirPath() + QStringLiteral("/test_png/mind_map_export.png"));
    EXPECT_TRUE(enabled("mind-map-export-image"));
}

TEST_F(MindMapExportTest, AMapTooLargeForOneImageSaysSoAndLeavesNoLoadingView) {
    mindmap::NodeList children;
    // 999 children and the root make 1000 nodes, the most a map may hold: it still opens, but its
    // picture is too large.
    for (int i = 0; i < 999; ++i)
        children.push_back(node(QStringLiteral("第%1个分支").arg(i)));
    addMindMap({.id = "m1", .title = "大", .documentJson = documentOf(node("root", std::move(children)))});
    open();
    signIn();
    // An answer is ready, so the empty list of suggested names below shows that the size was
    // refused before the chooser was reached.
    picker.answers.push_back(out.filePath("big.png"));
    exportNow();
    EXPECT_TRUE(waitForToast("脑图展开后过大，暂时无法保存为单张图片，请精简内容或拆分脑图后重试"));
    EXPECT_TRUE(picker.suggestedNames.isEmpty());
    settle();
    EXPECT_FALSE(OverlayManager::instance().isLoadingShown());
    EXPECT_TRUE(enabled("mind-map-export-image"));
}

TEST_F(MindMapExportTest, SigningOutWhileTheChooserIsOpenWritesNoFile) {
    addSample();
    open();
    signIn();
    const QString path = out.filePath("gone.png");
    picker.answers.push_back(path);
    // Signs out while the chooser is being answered. The export then gets a valid path for a
    // session that has ended, so it has to check the account again before writing.
    picker.onSave = [](const QString&) { Account::instance().resetForTesting(); };
    exportNow();
    EXPECT_TRUE(waitForToast("登录状态或脑图已变化，请重新导出"));
    EXPECT_FALSE(QFile::exists(path));
    EXPECT_FALSE(OverlayManager::instance().isLoadingShown()) << "no loading view is left";
}

TEST_F(MindMapExportTest, ASyncTurnsTheExportOff) {
    addSample();
    open();
    signIn();
    fireSync(SyncStatus::started);
    EXPECT_FALSE(enabled("mind-map-export-image"));
    // Calls the export directly, past the disabled button, to show that the method itself refuses
    // during a sync.
    runSync(page->_exportImage());
    EXPECT_TRUE(picker.suggestedNames.isEmpty());
    fireSync(SyncStatus::finished);
    EXPECT_TRUE(enabled("mind-map-export-image"));
    EXPECT_EQ(page->toolbarButton("mind-map-export-image")->accessibleName(), "导出脑图图片");

    // A sync that starts while the image is made ends the export at the next check.
    picker.answers.push_back(out.filePath("late.png"));
    // Spawned rather than run to its end, so that the test regains control while the export is
    // suspended and can start a sync in the middle of it.
    ErrorZone::spawn(page->_exportImage());
    EXPECT_EQ(page->toolbarButton("mind-map-export-image")->text(), "导出中");
    fireSync(SyncStatus::started);
    EXPECT_TRUE(waitForToast("登录状态或脑图已变化，请重新导出"));
    // The toast can appear before the export has finished, so its end is awaited before checking
    // that no loading view is left.
    ASSERT_TRUE(waitUntil([&] {
        settle();
        return !page->isExporting();
    }));
    EXPECT_TRUE(picker.suggestedNames.isEmpty());
    EXPECT_FALSE(OverlayManager::instance().isLoadingShown());
}

} // namespace
