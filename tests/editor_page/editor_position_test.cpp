// Where the caret and the page go in a long chapter: page keys and the reading position
// restored on every way back to a chapter.
#include "editor_page_fixture.h"
#include "pages/book/widgets/chapter_body_text_edit.h"
#include "pages/book/widgets/editor_body_widget.h"
#include "pages/book/widgets/editor_text_field_placeholder.h"
#include "pages/book/widgets/editor_top_bar_widget.h"

#include <QAbstractTextDocumentLayout>
#include <QFontMetricsF>
#include <QTextBlock>
#include <QTextDocument>
#include <QVariantAnimation>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QVariantAnimation>

namespace {
// Paragraphs of 50 characters until the text holds n UTF-16 units.
QString longText(int n) {
    QString text;
    for (int i = 0; text.size() < n; ++i) {
        text +=
            QStringLiteral("　　第%1段").arg(i, 5, 10, QLatin1Char('0')) + QString(40, QChar(u'文')) + u'\n';
    }
    return text.left(n);
}
} // namespace

class EditorPositionTest : public EditorPageTest {
protected:
    void addLongChapter(const char* id, int length, qint64 position) {
        ChapterEntity c;
        c.id = QString::fromUtf8(id);
        c.bookId = QStringLiteral("b1");
        c.title = QStringLiteral("长章");
        c.content = longText(length);
        c.lastInputPosition = position;
        tvlo::test::runSync(TBChapter().createChapter(c));
    }
    EditorBodyWidget* body() const { return page ? page->findChild<EditorBodyWidget*>() : nullptr; }
    // The caret's line in the coordinates of the page's viewport.
    QRect caretLine() const {
        EditorBodyWidget* b = body();
        const TextSelection sel = pane()->contentController().selection();
        QTextCursor c(b->bodyField()->document());
        c.setPosition(std::clamp(sel.extentOffset, 0, b->bodyField()->document()->characterCount() - 1));
        const QRect r = b->bodyField()->cursorRect(c);
        return QRect(b->bodyField()->viewport()->mapTo(b->pageScroll()->viewport(), r.topLeft()), r.size());
    }
    bool caretLineShown() const {
        const QRect line = caretLine();
        return line.top() >= 0 && line.bottom() <= body()->pageScroll()->viewport()->height();
    }
    bool waitForCaretShown() {
        return tvlo::test::waitUntil([this] { return body() && caretLineShown(); }, 20'000);
    }
    // The entry scroll has run and its animation ended, leaving the page below the top.
    bool waitForEntryScroll() {
        return tvlo::test::waitUntil([this] {
            EditorBodyWidget* b = body();
            if (!b || b->pageScroll()->verticalScrollBar()->value() <= 0) {
                return false;
            }
            for (auto* a : b->findChildren<QVariantAnimation*>(QString(), Qt::FindDirectChildrenOnly)) {
                if (a->state() == QAbstractAnimation::Running) {
                    return false;
                }
            }
            return true;
        });
    }
};

TEST_F(EditorPositionTest, PageKeysMoveCaretAndViewByOneViewport) {
    addLongChapter("c3", 3000, 0);
    setRecentChapter("c3");
    openEditor();
    ASSERT_TRUE(waitForChapter("c3"));
    ChapterBodyTextEdit* field = body()->bodyField();
    field->setFocus();
    // The entry scroll has run and the whole chapter is laid out.
    ASSERT_TRUE(tvlo::test::waitUntil(
        [&] {
            pump();
            if (!field->isLaidOut()) {
                return false;
            }
            for (const QVariantAnimation* a : body()->findChildren<QVariantAnimation*>()) {
                if (a->state() == QAbstractAnimation::Running) {
                    return false;
                }
            }
            return true;
        },
        20'000));
    QTest::keyClick(field, Qt::Key_Home, Qt::ControlModifier);
    pump();
    ASSERT_EQ(pane()->contentController().selection().extentOffset, 0);
    const int viewport = body()->pageScroll()->viewport()->height();
    const int before = caretLine().top() + body()->pageScroll()->verticalScrollBar()->value();

    QTest::keyClick(field, Qt::Key_PageDown);
    pump();
    const int down = pane()->contentController().selection().extentOffset;
    EXPECT_GT(down, 0);
    EXPECT_LT(down, 3000 / 2); // one page, not the end of the chapter
    const int moved = caretLine().top() + body()->pageScroll()->verticalScrollBar()->value() - before;
    EXPECT_NEAR(moved, viewport, 40);
    EXPECT_TRUE(caretLineShown());
    EXPECT_TRUE(pane()->contentController().selection().isCollapsed());

    QTest::keyClick(field, Qt::Key_PageDown, Qt::ShiftModifier);
    pump();
    const TextSelection extended = pane()->contentController().selection();
    EXPECT_EQ(extended.baseOffset, down);
    EXPECT_GT(extended.extentOffset, down);

    QTest::keyClick(field, Qt::Key_PageUp);
    QTest::keyClick(field, Qt::Key_PageUp);
    pump();
    EXPECT_LT(pane()->contentController().selection().extentOffset, down);
    EXPECT_TRUE(pane()->contentController().selection().isCollapsed());
    EXPECT_TRUE(caretLineShown());
}

TEST_F(EditorPositionTest, ReadingPositionIsShownOnEveryReturn) {
    ServiceLocator::instance().find<EditorConfigLogic>()->setEnterChapterLocationIndex(2);
    addLongChapter("c3", 50000, 48000);
    setRecentChapter("c3");

    // Opening the book.
    openEditor();
    ASSERT_TRUE(waitForChapter("c3"));
    EXPECT_TRUE(tvlo::test::waitUntil(
        [this] { return pane()->contentController().selection().extentOffset == 48000; }));
    EXPECT_TRUE(waitForCaretShown()) << caretLine().top();

    // Switching to another chapter and back.
    tvlo::test::runSync(pane()->updateEditChapterInfo(QStringLiteral("c1"), {.isOpenChapter = true}));
    pump();
    tvlo::test::runSync(pane()->updateEditChapterInfo(QStringLiteral("c3"), {.isOpenChapter = true}));
    EXPECT_TRUE(waitForCaretShown()) << caretLine().top();

    // Leaving the editor and entering it again.
    router->pop();
    ASSERT_TRUE(tvlo::test::waitUntil([] { return BookEditorPage::pendingDisposals() == 0; }));
    openEditor();
    ASSERT_TRUE(waitForChapter("c3"));
    EXPECT_TRUE(waitForCaretShown()) << caretLine().top();
    tvlo::test::capturePng(window.get(), QStringLiteral("editor_restored_position"));
}

// A long chapter is shown before it is laid out to its end, opened or switched to in the same
// pane; the page's height settles on the text's once the rest is laid out.
TEST_F(EditorPositionTest, ALongChapterIsShownBeforeItIsLaidOutAndThePageSettles) {
    addLongChapter("c7", 300'000, -1);
    ChapterEntity other;
    other.id = QStringLiteral("c8");
    other.bookId = QStringLiteral("b1");
    other.title = QStringLiteral("另一长章");
    other.content = longText(300'000).replace(u'文', u'字');
    tvlo::test::runSync(TBChapter().createChapter(other));
    setRecentChapter("c7");
    openEditor();
    ASSERT_TRUE(waitForChapter("c7"));
    ChapterBodyTextEdit* field = body()->bodyField();
    // The body is as tall as its text (far taller than the page's viewport here).
    auto settled = [&] {
        return field->height() == int(std::ceil(field->document()->documentLayout()->documentSize().height())) + 1;
    };
    ASSERT_TRUE(tvlo::test::waitUntil([&] { return field->isLaidOut(); }));
    pump();
    EXPECT_TRUE(settled()) << field->height();

    struct FirstPaint : QObject {
        ChapterBodyTextEdit* field = nullptr;
        std::optional<bool> laidOut;
        bool eventFilter(QObject*, QEvent* e) override {
            if (e->type() == QEvent::Paint && !laidOut && field->document()->firstBlock().text().contains(u'字'))
                laidOut = field->isLaidOut();
            return false;
        }
    } firstPaint;
    firstPaint.field = field;
    field->viewport()->installEventFilter(&firstPaint);
    tvlo::test::runSync(pane()->updateEditChapterInfo(QStringLiteral("c8"), {.isOpenChapter = true}));
    ASSERT_TRUE(tvlo::test::waitUntil([&] { return firstPaint.laidOut.has_value(); }));
    EXPECT_FALSE(*firstPaint.laidOut);
    ASSERT_TRUE(tvlo::test::waitUntil([&] { return field->isLaidOut(); }));
    pump();
    EXPECT_TRUE(settled()) << field->height();
    EXPECT_EQ(field->document()->toPlainText(), other.content);
    field->viewport()->removeEventFilter(&firstPaint);
}

TEST_F(EditorPositionTest, StoredPositionsOutsideTheTextOrInsideAPairAreMended) {
    ServiceLocator::instance().find<EditorConfigLogic>()->setEnterChapterLocationIndex(2);
    ChapterEntity c;
    c.id = QStringLiteral("c4");
    c.bookId = QStringLiteral("b1");
    c.title = QStringLiteral("表情");
    c.content = QStringLiteral("　　他笑了😀然后");
    c.lastInputPosition = 6; // between the two halves of 😀
    tvlo::test::runSync(TBChapter().createChapter(c));
    c.id = QStringLiteral("c5");
    c.lastInputPosition = 500; // an older row: beyond the text
    tvlo::test::runSync(TBChapter().createChapter(c));
    setRecentChapter("c4");
    openEditor();
    ASSERT_TRUE(waitForChapter("c4"));
    ASSERT_TRUE(tvlo::test::waitUntil([this] { return pane()->contentController().selection().isValid(); }));
    EXPECT_EQ(pane()->contentController().selection().extentOffset, 5);
    tvlo::test::runSync(pane()->updateEditChapterInfo(QStringLiteral("c5"), {.isOpenChapter = true}));
    ASSERT_TRUE(tvlo::test::waitUntil(
        [this, &c] { return pane()->contentController().selection().extentOffset == c.content.size(); }));
}

TEST_F(EditorPositionTest, QuotesInTheBodyAreFullWidth) {
    addChapter("c6", "引号", "　　“引号”《书名》和 Latin text");
    setRecentChapter("c6");
    openEditor();
    ASSERT_TRUE(waitForChapter("c6"));
    const QFontMetricsF fm(body()->bodyField()->document()->defaultFont());
    for (const QString& mark : {QStringLiteral("“"), QStringLiteral("”"), QStringLiteral("《")}) {
        EXPECT_DOUBLE_EQ(fm.horizontalAdvance(mark), fm.horizontalAdvance(QStringLiteral("中")))
            << mark.toStdString();
    }
    tvlo::test::capturePng(window.get(), QStringLiteral("editor_quotes_and_latin"));
}

TEST_F(EditorPositionTest, CtrlHomeShowsTheWholeTitle) {
    ServiceLocator::instance().find<EditorConfigLogic>()->setEnterChapterLocationIndex(2);
    addLongChapter("c3", 3000, 2500);
    setRecentChapter("c3");
    openEditor();
    ASSERT_TRUE(waitForChapter("c3"));
    ASSERT_TRUE(waitForCaretShown());
    ChapterBodyTextEdit* field = body()->bodyField();
    field->setFocus();
    ASSERT_TRUE(waitForEntryScroll());
    pump();
    ASSERT_GT(body()->pageScroll()->verticalScrollBar()->value(), 0);
    QTest::keyClick(field, Qt::Key_Home, Qt::ControlModifier);
    pump();
    ASSERT_EQ(pane()->contentController().selection().extentOffset, 0);
    EXPECT_EQ(body()->pageScroll()->verticalScrollBar()->value(), 0);
    QWidget* title = body()->titleField();
    EXPECT_GE(title->mapTo(body()->pageScroll()->viewport(), QPoint()).y(), 0) << "the title is not cut at the top";
}

TEST_F(EditorPositionTest, TheCaretsLineStaysPutWhenTheTextIsLaidOutAnew) {
    ServiceLocator::instance().find<EditorConfigLogic>()->setEnterChapterLocationIndex(2);
    addLongChapter("c3", 6000, 3000);
    setRecentChapter("c3");
    openEditor();
    ASSERT_TRUE(waitForChapter("c3"));
    ASSERT_TRUE(waitForCaretShown());
    ASSERT_TRUE(waitForEntryScroll());
    pump();
    EditorConfigLogic* config = ServiceLocator::instance().find<EditorConfigLogic>();
    QScrollBar* bar = body()->pageScroll()->verticalScrollBar();
    ASSERT_GT(bar->value(), 0);
    const int caret = pane()->contentController().selection().extentOffset;
    // A larger and a smaller font, then a panel narrowing the pane and closing again.
    const std::vector<std::pair<const char*, std::function<void()>>> changes{
        {"larger font", [&] { config->setFontSizeIndex(config->fontSizeIndex() + 4); }},
        {"smaller font", [&] { config->setFontSizeIndex(config->fontSizeIndex() - 6); }},
        {"panel opened", [&] { page->topBar()->item("fullSearch")->click(); }},
        {"panel closed", [&] { page->topBar()->item("fullSearch")->click(); }},
    };
    for (const auto& [name, change] : changes) {
        SCOPED_TRACE(name);
        const int before = caretLine().top();
        const int width = body()->width();
        change();
        pump();
        if (std::string(name).starts_with("panel")) ASSERT_NE(body()->width(), width);
        EXPECT_EQ(pane()->contentController().selection().extentOffset, caret);
        // A new font is laid out within a frame or two; the line then stands where it was.
        tvlo::test::waitUntil([&] { return std::abs(caretLine().top() - before) <= 2; });
        EXPECT_NEAR(caretLine().top(), before, 2) << "scroll " << bar->value();
    }
}

TEST_F(EditorPositionTest, InAnEmptyChapterTheCaretStandsBeforeTheHint) {
    addChapter("c3", "空章", "　　");
    setRecentChapter("c3");
    openEditor();
    ASSERT_TRUE(waitForChapter("c3"));
    focusBody(true);
    body()->bodyField()->setFocus();
    pump();
    auto* hint = body()->bodyPlaceholder();
    ASSERT_TRUE(hint->isShowingHint());
    ASSERT_TRUE(tvlo::test::waitUntil([&] { return hint->width() > 200; }));
    QWidget* pageView = body()->pageScroll()->widget();
    QImage img(hint->size(), QImage::Format_ARGB32);
    img.fill(Qt::transparent);
    hint->render(&img, QPoint(), QRegion(), {});
    int inkLeft = img.width();
    for (int y = 0; y < img.height(); ++y) {
        for (int x = 0; x < inkLeft; ++x) {
            if (qAlpha(img.pixel(x, y)) > 0) inkLeft = x;
        }
    }
    ASSERT_LT(inkLeft, img.width());
    const QRectF caret = body()->bodyField()->caretRect();
    const double caretRight =
        body()->bodyField()->viewport()->mapTo(pageView, caret.topRight().toPoint()).x();
    EXPECT_LE(caretRight, hint->mapTo(pageView, QPoint(inkLeft, 0)).x() + 1) << "请输|入正文";
    // Typed text takes the hint's place.
    type(QStringLiteral("雨"));
    pump();
    EXPECT_FALSE(hint->isShowingHint());
}
