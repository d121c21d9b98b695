// Sensitive words on the editor page: "敏感词" opens the settings, switching highlighting on
// there searches the active pane, and the count bar sits in the corner of the editing area.
#include "editor_page_fixture.h"
#include "pages/book/widgets/editor_body_widget.h"
#include "pages/book/widgets/editor_sensitive_widget.h"
#include "support/coro.h"
#include "support/png_capture.h"
#include "widget/custom_switch.h"

#include <QScrollArea>
#include <QTest>

TEST_F(EditorPageTest, SensitiveWordsDialogSwitchesTheActivePanesHighlightsAndBar) {
    auto* config = ServiceLocator::instance().find<EditorConfigLogic>();
    config->setIsUseLocalSensitive(false);
    config->setIsUseDiySensitive(true);
    config->setDiySensitiveList({QStringLiteral("正文"), QStringLiteral("雨夜")});
    setRecentChapter("c1");
    openEditor();
    ASSERT_TRUE(waitForChapter("c1"));
    OverlayManager::instance().reset();
    page->topBar()->item("sensitive")->click();
    pump();
    advance(300);
    QWidget* dialog = window->findChild<QWidget*>("editorDetectSensitiveDialog");
    ASSERT_TRUE(dialog);
    EXPECT_TRUE(toastText().isEmpty());

    auto* body = window->findChild<EditorBodyWidget*>();
    ASSERT_TRUE(body);
    EditorSensitiveWidget* bar = body->sensitiveBar();
    EXPECT_TRUE(bar->isHidden());
    auto* toggle = dialog->findChild<CustomSwitch*>("highlightSwitch");
    QTest::mouseClick(toggle, Qt::LeftButton, {}, toggle->rect().center());
    // The title and the body are scanned apart: the count grows to both.
    ASSERT_TRUE(tvlo::test::waitUntil([&] { return bar->label() == QStringLiteral("敏感词: 2个"); }));
    EXPECT_FALSE(bar->isHidden());
    EXPECT_TRUE(config->isSensitiveHighlight());
    const QRect area = body->pageScroll()->geometry();
    EXPECT_EQ(bar->geometry().right(), area.right() - EditorSensitiveWidget::rightMargin);
    EXPECT_EQ(bar->geometry().bottom(), area.bottom() - EditorSensitiveWidget::bottomMargin);
    OverlayManager::instance().reset();
    pump();
    tvlo::test::capturePng(window.get(), "editor_sensitive_bar");

    // Off again: both layers cleared, the bar gone.
    page->topBar()->item("sensitive")->click();
    pump();
    advance(300);
    dialog = window->findChild<QWidget*>("editorDetectSensitiveDialog");
    ASSERT_TRUE(dialog);
    toggle = dialog->findChild<CustomSwitch*>("highlightSwitch");
    QTest::mouseClick(toggle, Qt::LeftButton, {}, toggle->rect().center());
    pump();
    EXPECT_TRUE(bar->isHidden());
    EXPECT_TRUE(pane()->titleController().sensitiveAnnotations().isEmpty());
    EXPECT_TRUE(pane()->contentController().sensitiveAnnotations().isEmpty());
}
