// Coming back to the chapter from the 脑图 tab, by the tab or by a node's binding: the body
// paints its text at once, with no key typed.
#include "editor_page_fixture.h"

#include "data/local/mapper/writer/tb_book_mind_map.h"
#include "mindmap_engine/src/widgets/mind_map_widget.h"
#include "pages/book/mind_maps/widgets/book_mind_map_editor_widget.h"
#include "pages/book/widgets/chapter_body_text_edit.h"
#include "pages/book/widgets/editor_body_widget.h"
#include "support/coro.h"
#include "support/picture_checks.h"
#include "support/png_capture.h"

#include <QTest>

namespace {

class EditorMindMapReturnTest : public EditorPageTest {
protected:
    ChapterBodyTextEdit* field() const { return page->findChild<ChapterBodyTextEdit*>(); }
    // Waits until the shown field holds the chapter's text, laid out.
    bool waitForText(const QString& text) {
        return tvlo::test::waitUntil(
            [&] {
                pump();
                ChapterBodyTextEdit* f = field();
                return f && f->isVisible() && f->isLaidOut() && f->document()->toPlainText() == text;
            },
            20'000);
    }
    // The ink of the field's first line as the writer sees it (a fresh render of the window).
    int inkOfText(const char* name) {
        pump(20);
        const QImage img = tvlo::test::capturePng(window.get(), QString::fromUtf8(name));
        ChapterBodyTextEdit* f = field();
        QRect region = tvlo::test::regionOf(img, window.get(), f);
        region.setHeight(std::min(region.height(), int(80 * img.devicePixelRatio())));
        return tvlo::test::inkPixels(img, region);
    }
};

TEST_F(EditorMindMapReturnTest, TheBodyPaintsItsTextAfterTheMindMapTabWithoutAKey) {
    addBoundMap();
    setRecentChapter("c1");
    openEditor();
    ASSERT_TRUE(waitForChapter("c1"));
    ASSERT_TRUE(waitForText(QStringLiteral("　　正文一")));
    // The writer was typing: the field has the keyboard when the tab changes.
    field()->setFocus(Qt::MouseFocusReason);
    pump();
    ASSERT_GT(inkOfText("body_before_mind_map"), 50);

    ASSERT_NE(openMap(), nullptr);
    menu()->selectTab(0);
    ASSERT_TRUE(waitForText(QStringLiteral("　　正文一")));
    EXPECT_GT(inkOfText("body_after_mind_map_tab"), 50);
    EXPECT_FALSE(field()->document()->pageSize().isNull()) << "the shown field lays its text out";
}

// To the chapter that is open already, and to another one.
TEST_F(EditorMindMapReturnTest, TheBodyPaintsTheBoundChapterAfterFollowingABinding) {
    addBoundMap();
    setRecentChapter("c1");
    openEditor();
    ASSERT_TRUE(waitForChapter("c1"));
    ASSERT_TRUE(waitForText(QStringLiteral("　　正文一")));
    struct Case {
        const char* chapter;
        const char* text;
    } cases[] = {{"c1", "　　正文一"}, {"c2", "　　正文二"}, {"c2", "　　正文二"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.chapter);
        field()->setFocus(Qt::MouseFocusReason);
        pump();
        BookMindMapEditorWidget* map = openMap();
        ASSERT_NE(map, nullptr);
        const QPointer<BookMindMapEditorWidget> alive(map);
        tvlo::test::runSync(
            map->_openBinding({QStringLiteral("chapter"), QString::fromUtf8(c.chapter), QString(), false}));
        EXPECT_FALSE(alive) << "leaving the tab disposed the map's page";
        EXPECT_EQ(menu()->currentTabIndex(), 0);
        ASSERT_TRUE(waitForChapter(QString::fromUtf8(c.chapter)));
        ASSERT_TRUE(waitForText(QString::fromUtf8(c.text)));
        EXPECT_GT(inkOfText("body_after_binding"), 50);
        EXPECT_EQ(toastText(), "");
    }
}

} // namespace
