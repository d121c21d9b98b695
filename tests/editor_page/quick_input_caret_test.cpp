// Opening the quick-input strip under a long chapter leaves the caret's line in sight.
#include "editor_page_fixture.h"
#include "pages/book/logics/editor_config_logic.h"
#include "pages/book/widgets/chapter_body_text_edit.h"
#include "pages/book/widgets/editor_body_widget.h"
#include "support/png_capture.h"

#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

namespace {

// Measures the caret against the visible part of the page. The helpers look up the live widgets on
// each call, so body() needs an open editor.
class QuickInputCaretTest : public EditorPageTest {
protected:
    EditorBodyWidget* body() const { return page->findChild<EditorBodyWidget*>(); }
    EditorConfigLogic* config() const { return ServiceLocator::instance().find<EditorConfigLogic>(); }
    // The caret's line within the page's view, in the view's coordinates.
    QRect caretInView() const {
        ChapterBodyTextEdit* field = body()->bodyField();
        QScrollArea* scroll = body()->pageScroll();
        // The caret's rectangle is mapped from the field to the scrolled content. Taking off the
        // scroll value below gives view coordinates: a caret at 9000 with the page scrolled by
        // 8800 is at 200.
        const QRectF caret = field->caretRect().translated(field->mapTo(scroll->widget(), QPoint(0, 0)));
        // toAlignedRect rounds outwards, so a caret partly cut off at the edge does not pass as
        // contained.
        return caret.toAlignedRect().translated(0, -scroll->verticalScrollBar()->value());
    }
};

TEST_F(QuickInputCaretTest, TheStripOpenedAtTheEndOfALongChapterLeavesTheCaretLineShown) {
    QString text;
    // Enough paragraphs to make the page much taller than its view.
    for (int i = 0; i < 300; ++i) text += QStringLiteral("　　第%1段，夜里的风吹过山岗。\n").arg(i);
    text += QStringLiteral("　　最后一段。");
    addChapter("cq", "长章", "");
    tvlo::test::runSync(base.rawUpdate("UPDATE book_chapter SET content=? WHERE id='cq'",
                                       tvlo::db::sqlArgs(text.toStdString())));
    setRecentChapter("cq");
    // Off before the editor opens, so the height measured first is the one without the strip.
    config()->setIsShowQuickInput(false);
    openEditor();
    ASSERT_TRUE(waitForChapter("cq"));
    ASSERT_TRUE(tvlo::test::waitUntil(
        [this] {
            return body()->pageScroll()->isVisible() && body()->pageScroll()->viewport()->height() > 200 &&
                   body()->bodyField()->isLaidOut();
        },
        20'000));
    // Puts the caret at the very end of the text, the line nearest to the strip.
    pane()->contentController().setValue(TextEditingValue::of(text, int(text.size())));
    // A widget gets the keyboard focus only in an active window, so activation comes before
    // setFocus.
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    body()->bodyField()->setFocus();
    ASSERT_TRUE(tvlo::test::waitUntil([&] {
        pump();
        return body()->bodyField()->hasFocus();
    }));
    QScrollBar* pageBar = body()->pageScroll()->verticalScrollBar();
    // Until the page is known to be taller than the view the maximum is 0, and scrolling to it
    // would do nothing.
    ASSERT_TRUE(tvlo::test::waitUntil([&] {
        pump();
        return pageBar->maximum() > 0;
    }));
    pageBar->setValue(pageBar->maximum());
    pump();
    QWidget* viewport = body()->pageScroll()->viewport();
    // Without this precondition the last check could fail for a caret that was never in sight.
    ASSERT_TRUE(viewport->rect().contains(caretInView())) << "the caret is shown before";
    const int before = viewport->height();

    config()->setIsShowQuickInput(true);
    // The strip takes its height from the view. With an unchanged scroll value, a caret near the
    // bottom edge would now lie below it.
    ASSERT_TRUE(tvlo::test::waitUntil([&] {
        pump();
        return viewport->height() < before;
    }));
    // One more round for any scrolling that follows the resize.
    pump();
    const QRect caret = caretInView();
    EXPECT_TRUE(viewport->rect().contains(caret))
        << "caret " << caret.top() << ".." << caret.bottom() << " in a view " << viewport->height() << " high";
    tvlo::test::capturePng(window.get(), QStringLiteral("quick_input_strip_long_chapter"));
    config()->setIsShowQuickInput(false);
    pump();
}

} // namespace
