// The right sidebar on the editor page: the open panel at its width beside the panes, hidden in
// immersive mode, drawn with the current-line band and grid lines of the pane.
#include "editor_page_fixture.h"
#include "pages/book/logics/editor_highlight_logic.h"
#include "pages/book/logics/right_sidebar_logic.h"
#include "pages/book/widgets/editor_setting_widget.h"
#include "pages/book/widgets/right_sidebar_widget.h"
#include "support/png_capture.h"
#include "support/shown_toast.h"
#include "utils/theme_util.h"

#include <QLabel>

namespace {
struct SidebarPanels {
    SidebarPanels() {
        RightSidebarWidget::registerPanel(FeaturePanelType::reference, [](const RightSidebarPanelContext& c) {
            auto* l = new QLabel(QStringLiteral("参考资料"), c.parent);
            l->setAlignment(Qt::AlignCenter);
            l->setObjectName(QStringLiteral("testPanel"));
            return l;
        });
    }
    ~SidebarPanels() {
        RightSidebarWidget::registerPanel(FeaturePanelType::reference, {});
    }
};
} // namespace

TEST_F(EditorPageTest, TheOpenPanelSitsBesideThePanesAndImmersiveModeHidesIt) {
    SidebarPanels panels;
    auto* config = ServiceLocator::instance().find<EditorConfigLogic>();
    config->setGridLineEnabled(true);
    config->setEditorLineHighlightMode(EditorLineHighlightMode::editorWidth);
    setRecentChapter("c2");
    openEditor();
    ASSERT_TRUE(waitForChapter("c2"));
    pump();
    auto* sidebar = ServiceLocator::instance().find<RightSidebarLogic>();
    ASSERT_TRUE(sidebar);

    // The reference panel opens at 380 and shows the resize strip; the font settings further down
    // open at 250 without one.
    sidebar->togglePanel(FeaturePanelType::reference);
    pump();
    EXPECT_EQ(page->rightSidebarSlot()->width(), 380);
    auto* view = page->rightSidebarSlot()->findChild<RightSidebarWidget*>();
    ASSERT_TRUE(view);
    ASSERT_TRUE(view->panelView());
    EXPECT_TRUE(view->resizeStrip()->isVisible());
    // A collapsed selection is a bare caret. Placed at offset 2, it gives the line highlight a
    // current line to mark in the captured picture.
    pane()->contentController().setSelection(TextSelection::collapsed(2));
    pump();
    tvlo::test::capturePng(window.get(), QStringLiteral("editor_page_sidebar"));

    // Immersive mode takes the slot's width to 0 but leaves the current panel set. That is why
    // leaving it brings the panel back at 380 with no second toggle.
    editor()->setImmersive(true);
    pump();
    EXPECT_EQ(page->rightSidebarSlot()->width(), 0);
    EXPECT_EQ(sidebar->currentPanel(), FeaturePanelType::reference);
    editor()->setImmersive(false);
    pump();
    EXPECT_EQ(page->rightSidebarSlot()->width(), 380);

    // The settings sections are the page's own panels.
    sidebar->togglePanel(FeaturePanelType::settingFont);
    pump();
    // Toggling another panel while one is open replaces it, so the same sidebar view now holds the
    // settings widget.
    EXPECT_EQ(page->rightSidebarSlot()->width(), 250);
    EXPECT_FALSE(view->resizeStrip()->isVisible());
    auto* settings = qobject_cast<EditorSettingWidget*>(view->panelView());
    ASSERT_TRUE(settings);
    EXPECT_EQ(settings->section(), FeaturePanelType::settingFont);
    EXPECT_EQ(settings->rows().size(), 7);
}

TEST_F(EditorPageTest, AThemeSwitchRecoloursTheDialogueOfEveryPane) {
    auto* config = ServiceLocator::instance().find<EditorConfigLogic>();
    config->setEditorDialogueHighlightMode(EditorDialogueHighlightMode::content);
    addChapter("cq", "第三章", "他说：“走吧。”");
    setRecentChapter("cq");
    openEditor();
    ASSERT_TRUE(waitForChapter("cq"));
    pump();
    // This reference is kept across both switches, so the checks below read the same controller
    // each time and need no reopened chapter.
    RichTextEditingController& text = pane()->contentController();
    // The chapter has one quoted run, “走吧。”, hence one annotation.
    ASSERT_EQ(text.dialogueAnnotations().size(), 1);
    EXPECT_EQ(text.dialogueAnnotations()[0].style.color, QColor::fromRgba(0xFFC56A18));

    tvlo::test::runSync(ThemeUtil::switchThemeMode());
    pump();
    ASSERT_EQ(text.dialogueAnnotations().size(), 1);
    EXPECT_EQ(text.dialogueAnnotations()[0].style.color, QColor::fromRgba(0xFFFFB56B));
    // The second switch must bring back the first colour, and it also undoes the first switch
    // before the test ends.
    tvlo::test::runSync(ThemeUtil::switchThemeMode());
    pump();
    EXPECT_EQ(text.dialogueAnnotations()[0].style.color, QColor::fromRgba(0xFFC56A18));
}
