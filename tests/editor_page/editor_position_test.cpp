// Where the caret and the page go in a long chapter: page keys and the reading position
// restored on every way back to a chapter.
#include "editor_page_fixture.h"
#include "support/png_capture.h"
#include "pages/book/widgets/chapter_body_text_edit.h"
#include "pages/book/widgets/editor_body_widget.h"
#include "pages/book/widgets/editor_text_field_placeholder.h"
#include "pages/book/widgets/editor_top_bar_widget.h"
#include "utils/error_zone.h"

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

namespace {
// Every frame of the body: whether text above was still hidden, and where the place stood in
// the page's view (none while it was not laid out or not in the view).
struct EntryFrames : QObject {
    EditorBodyWidget* body = nullptr;
    int place = 0;
    struct Frame {
        bool textAboveHidden = false;
        std::optional<int> placeY;
    };
    std::vector<Frame> frames;
    std::function<bool()> counts;  // frames are recorded while this holds, when set
    std::optional<int> placeY() const {
        ChapterBodyTextEdit* field = body->bodyField();
        const QTextBlock b = field->document()->findBlock(place);
        if (!b.isValid() || b.layout()->lineCount() == 0) return std::nullopt;
        const QPoint at =
            field->viewport()->mapTo(body->pageScroll()->viewport(), field->caretRectAt(place).center().toPoint());
        if (!body->pageScroll()->viewport()->rect().contains(at)) return std::nullopt;
        return at.y();
    }
    bool eventFilter(QObject* o, QEvent* e) override {
        if (e->type() == QEvent::Paint && body && o == body->bodyField()->viewport() && (!counts || counts()))
            frames.push_back({body->bodyField()->tailAnchor() >= 0, placeY()});
        return false;
    }
};
} // namespace

// A long chapter entered at its end, or at a last input position far down, shows that place
// in its first frame there, laid out from a little above it; the text above comes back in
// slices while the place stays where it is on the screen.
TEST_F(EditorPositionTest, ALongChapterEnteredFarDownShowsThePlaceFirstAndKeepsItStill) {
    // Long enough that laying it out from the top takes many event-loop turns.
    constexpr int length = 1'200'000;
    const struct {
        const char* name;
        int mode;
        qint64 position;
        int place;
    } cases[] = {{"定位至底部", 1, -1, length}, {"上次输入位置", 2, 1'080'000, 1'080'000}};
    addLongChapter("c9", length, 1'080'000);
    setRecentChapter("c9");
    const QString content = longText(length);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ServiceLocator::instance().find<EditorConfigLogic>()->setEnterChapterLocationIndex(c.mode);
        EntryFrames frames;
        frames.place = c.place;
        struct Watch : QObject {
            EntryFrames* frames = nullptr;
            bool eventFilter(QObject* o, QEvent* e) override {
                if (!frames->body && o->isWidgetType() && qobject_cast<EditorBodyWidget*>(o))
                    frames->body = static_cast<EditorBodyWidget*>(o);
                return frames->eventFilter(o, e);
            }
        } watch;
        watch.frames = &frames;
        qApp->installEventFilter(&watch);
        openEditor();
        ASSERT_TRUE(waitForChapter("c9"));
        ChapterBodyTextEdit* field = body()->bodyField();
        ASSERT_TRUE(tvlo::test::waitUntil([&] { return field->isLaidOut() && field->tailAnchor() < 0; }));
        pump();
        qApp->removeEventFilter(&watch);

        // The first frame showing the place came while the text above was still hidden, and
        // every frame after it showed the place at the same height.
        const auto first = std::find_if(frames.frames.begin(), frames.frames.end(), [](const auto& f) { return f.placeY.has_value(); });
        ASSERT_NE(first, frames.frames.end());
        EXPECT_TRUE(first->textAboveHidden);
        for (auto f = first; f != frames.frames.end(); ++f) {
            ASSERT_TRUE(f->placeY.has_value()) << "frame " << (f - first);
            EXPECT_NEAR(*f->placeY, *first->placeY, 1) << "frame " << (f - first);
        }
        // Then all of it is there, as tall as the text, the place still where it was.
        EXPECT_EQ(field->document()->toPlainText(), content);
        int hidden = 0;
        for (QTextBlock b = field->document()->firstBlock(); b.isValid(); b = b.next()) hidden += b.isVisible() ? 0 : 1;
        EXPECT_EQ(hidden, 0);
        EXPECT_EQ(field->height(), int(std::ceil(field->document()->documentLayout()->documentSize().height())) + 1);
        ASSERT_TRUE(frames.placeY().has_value());
        EXPECT_NEAR(*frames.placeY(), *first->placeY, 1);
        QScrollBar* bar = body()->pageScroll()->verticalScrollBar();
        if (c.mode == 1) EXPECT_EQ(bar->value(), bar->maximum());
        if (c.mode == 2) EXPECT_EQ(pane()->contentController().selection().extentOffset, c.place);
        router->pop();
        ASSERT_TRUE(tvlo::test::waitUntil([] { return BookEditorPage::pendingDisposals() == 0; }));
        page = nullptr;
    }
}

// Switching to a long chapter from one shown at its end: the new chapter's first frame is at
// its top (not laid out down to the old one's offset), and its end is shown before the text
// above it is laid out.
TEST_F(EditorPositionTest, ALongChapterSwitchedToShowsItsEndFirst) {
    ServiceLocator::instance().find<EditorConfigLogic>()->setEnterChapterLocationIndex(1);
    constexpr int length = 1'200'000;
    addLongChapter("c9", length, -1);
    ChapterEntity other;
    other.id = QStringLiteral("c10");
    other.bookId = QStringLiteral("b1");
    other.title = QStringLiteral("另一长章");
    other.content = longText(length).replace(u'文', u'字');
    tvlo::test::runSync(TBChapter().createChapter(other));
    setRecentChapter("c9");
    openEditor();
    ASSERT_TRUE(waitForChapter("c9"));
    ChapterBodyTextEdit* field = body()->bodyField();
    ASSERT_TRUE(tvlo::test::waitUntil([&] { return field->isLaidOut() && field->tailAnchor() < 0; }));
    QScrollBar* bar = body()->pageScroll()->verticalScrollBar();
    ASSERT_TRUE(tvlo::test::waitUntil([&] { return bar->value() > 0 && bar->value() == bar->maximum(); }));

    // Whether the new text was laid out to its end at its first frame.
    struct FirstFrame : QObject {
        ChapterBodyTextEdit* field = nullptr;
        std::optional<bool> laidOutWhole;
        bool eventFilter(QObject*, QEvent* e) override {
            if (e->type() == QEvent::Paint && !laidOutWhole && field->document()->firstBlock().text().contains(u'字'))
                laidOutWhole = field->isLaidOut() && field->tailAnchor() < 0;
            return false;
        }
    } firstFrame;
    firstFrame.field = field;
    EntryFrames frames;
    frames.body = body();
    frames.place = length;
    frames.counts = [&] { return field->document()->firstBlock().text().contains(u'字'); };
    field->viewport()->installEventFilter(&frames);
    field->viewport()->installEventFilter(&firstFrame);
    ErrorZone::spawn(pane()->updateEditChapterInfo(QStringLiteral("c10"), {.isOpenChapter = true}));
    ASSERT_TRUE(tvlo::test::waitUntil([&] {
        return pane()->currentChapterId() == QStringLiteral("c10") && field->document()->firstBlock().text().contains(u'字') &&
               field->isLaidOut() && field->tailAnchor() < 0 && frames.placeY().has_value();
    }));
    pump();
    field->viewport()->removeEventFilter(&frames);
    field->viewport()->removeEventFilter(&firstFrame);
    ASSERT_TRUE(firstFrame.laidOutWhole.has_value());
    EXPECT_FALSE(*firstFrame.laidOutWhole);
    const auto first = std::find_if(frames.frames.begin(), frames.frames.end(), [](const auto& f) { return f.placeY.has_value(); });
    ASSERT_NE(first, frames.frames.end());
    EXPECT_TRUE(first->textAboveHidden);
    EXPECT_EQ(field->document()->toPlainText(), other.content);
    EXPECT_EQ(bar->value(), bar->maximum());
}

// While the text above is still coming back, the writer's key, press, scroll or a caret moved
// above it brings all of it back first: the key lands at the caret, the press on the text under
// it, the scroll moves the view from where it was.
TEST_F(EditorPositionTest, InputWhileTheTextAboveComesBackActsOnTheWholeText) {
    ServiceLocator::instance().find<EditorConfigLogic>()->setEnterChapterLocationIndex(2);
    constexpr int length = 1'200'000;
    constexpr int place = 1'100'000;
    const char* kinds[] = {"key", "press", "scroll", "caret above", "pane narrowed"};
    for (int i = 0; i < 5; ++i)
        addLongChapter(QByteArray("cl").append(char('0' + i)).constData(), length, place);
    const QString content = longText(length);
    for (int i = 0; i < 5; ++i) {
        SCOPED_TRACE(kinds[i]);
        const QString id = QStringLiteral("cl%1").arg(i);
        setRecentChapter(id);
        std::optional<BookEntity> book = tvlo::test::runSync(TBBook().findBook("b1", true, BookFindOptions{}));
        routeArgument = QVariant::fromValue(*book);
        ASSERT_TRUE(router->pushNamed("/bookEditor"));
        page = qobject_cast<BookEditorPage*>(router->currentRoute()->page.data());
        EntryFrames where;
        where.place = place;
        ASSERT_TRUE(tvlo::test::waitUntil([&] {
            where.body = body();
            return where.body && pane() && pane()->currentChapterId() == id && where.body->bodyField()->tailAnchor() >= 0 &&
                   where.placeY().has_value();
        }));
        ChapterBodyTextEdit* field = body()->bodyField();
        const int before = *where.placeY();
        QScrollBar* bar = body()->pageScroll()->verticalScrollBar();
        QWidget* view = body()->pageScroll()->viewport();
        switch (i) {
        case 0: {
            field->setFocus();
            QTest::keyClick(field, 'x');
            EXPECT_EQ(field->tailAnchor(), -1);
            pump();
            QString typed = content;
            typed.insert(place, u'x');
            EXPECT_EQ(pane()->contentController().text(), typed);
            EXPECT_EQ(pane()->contentController().selection().extentOffset, place + 1);
            EXPECT_EQ(field->document()->toPlainText(), typed);
            ASSERT_TRUE(where.placeY().has_value());
            EXPECT_NEAR(*where.placeY(), before, 1);
            break;
        }
        case 1: {
            // Three lines above the place, in the middle of the view's width.
            const QPoint inView(view->width() / 2, before - 3 * int(field->rowPitch()));
            const QPoint inField = field->viewport()->mapFrom(view, inView);
            QTest::mousePress(field->viewport(), Qt::LeftButton, {}, inField);
            EXPECT_EQ(field->tailAnchor(), -1);
            const int caret = pane()->contentController().selection().extentOffset;
            EXPECT_LT(caret, place);
            EXPECT_GT(caret, place - 1000);
            const QRectF r = field->caretRectAt(caret);
            const QPoint caretInView = field->viewport()->mapTo(view, r.center().toPoint());
            EXPECT_NEAR(caretInView.y(), inView.y(), field->rowPitch() / 2 + 1);
            QTest::mouseRelease(field->viewport(), Qt::LeftButton, {}, inField);
            break;
        }
        case 2:
            bar->setValue(bar->value() - 300);
            EXPECT_EQ(field->tailAnchor(), -1);
            ASSERT_TRUE(where.placeY().has_value());
            EXPECT_NEAR(*where.placeY(), before + 300, 1);
            break;
        case 3:
            pane()->contentController().setSelection(TextSelection::collapsed(1000));
            EXPECT_EQ(field->tailAnchor(), -1);
            EXPECT_FALSE(field->caretRect().isNull());
            EXPECT_NEAR(*where.placeY(), before, 1);
            break;
        case 4: {
            // A panel beside the pane: the text is laid out anew at the new width while the text
            // above still comes back; the caret's line stays in the view.
            const int width = body()->width();
            page->topBar()->item("fullSearch")->click();
            pump();
            ASSERT_NE(body()->width(), width);
            break;
        }
        }
        ASSERT_TRUE(tvlo::test::waitUntil([&] { return field->isLaidOut() && field->tailAnchor() < 0; }))
            << field->isLaidOut() << " " << field->tailAnchor() << " page " << field->document()->pageSize().width();
        EXPECT_EQ(field->document()->toPlainText(), i == 0 ? QString(content).insert(place, u'x') : content);
        if (i == 4) {
            EXPECT_EQ(pane()->contentController().selection().extentOffset, place);
            EXPECT_TRUE(tvlo::test::waitUntil([&] { return where.placeY().has_value(); }));
            page->topBar()->item("fullSearch")->click();
        }
        pump();
        // The page follows the text's final height.
        EXPECT_TRUE(tvlo::test::waitUntil([&] {
            return field->height() == int(std::ceil(field->document()->documentLayout()->documentSize().height())) + 1;
        })) << field->height();
        ASSERT_TRUE(tvlo::test::waitUntil([this] { return !pane()->isSaving(); }));
        router->pop();
        ASSERT_TRUE(tvlo::test::waitUntil([] { return BookEditorPage::pendingDisposals() == 0; }));
        page = nullptr;
    }
}
