// Outside HTML of unbounded size and shape: the parser's input is bounded in nesting (deeper
// levels flattened, their text kept) and in attributes per element, nested tables are cut
// out once (the outermost), and a long article is shown whole, prepared off the window's
// thread.
#include "learning_kit_fixture.h"
#include "pages/learning/utils/learning_article_delta.h"
#include "pages/learning/widgets/learning_article_rich_text.h"
#include "platform/html_dom/html_dom.h"
#include "platform/rich_text/colour_glyphs.h"
#include "platform/rich_text/rich_text_editor.h"
#include "services/learning/learning_article_native_document.h"
#include "support/hostile_shapes.h"
#include "support/png_capture.h"
#include "utils/theme_util.h"
#include "utils/string_util.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QClipboard>
#include <QTest>
#include <QScrollBar>
#include <QSemaphore>
#include <QTextBlock>
#include <QTextLayout>
#include <QTimer>

#include <QTextDocument>
#include <QThreadPool>
#include <gtest/gtest.h>

namespace {

int lltDepth(const HtmlNode& root) {
    int deepest = 0;
    std::vector<std::pair<const HtmlNode*, int>> stack{{&root, 0}};
    while (!stack.empty()) {
        auto [node, depth] = stack.back();
        stack.pop_back();
        deepest = std::max(deepest, depth);
        for (const HtmlNode* child : node->children()) stack.emplace_back(child, depth + 1);
    }
    return deepest;
}

QString lltRepeat(const QString& piece, int times) {
    QString out;
    out.reserve(piece.size() * times);
    for (int i = 0; i < times; ++i) out += piece;
    return out;
}

QString lltNestedTables(int depth) {
    QString html;
    for (int d = 0; d < depth; ++d) html += QStringLiteral("<table><tr><td>外%1</td><td>").arg(d);
    html += QStringLiteral("核心");
    for (int d = 0; d < depth; ++d) html += QLatin1String("</td></tr></table>");
    return html;
}

// One paragraph of about `size` characters.
QString lltOneParagraph(qsizetype size) {
    const QString sentence = QStringLiteral("他推开窗，夜色像一层薄纱落在院子里，远处传来更夫的梆子声，三更了。");
    QString text;
    text.reserve(size + sentence.size());
    while (text.size() < size) text += sentence;
    return QStringLiteral("<p>") + text + QStringLiteral("</p>");
}

// The text of each line of a Delta (an embed as U+FFFC), empty lines left out.
QStringList lltLines(const Json& ops) {
    QString text;
    for (const Json& op : ops) {
        const Json& insert = op.at("insert");
        text += insert.is_string() ? QString::fromStdString(insert.get<std::string>()) : QString(QChar(0xFFFC));
    }
    return text.split(u'\n', Qt::SkipEmptyParts);
}

}  // namespace

TEST(HtmlBounds, DeepOrTrickyNestingIsFlattenedBeforeTheParserAndItsTextKept) {
    // Each builds 30,000 levels or more in a parser left alone; the comment and table forms
    // would hide the depth from a careless count.
    struct Case {
        const char* name;
        QString html;
    };
    QString formatting;
    for (int i = 0; i < 30000; ++i) formatting += QStringLiteral("<p><b id=\"%1\">x</p>").arg(i);
    const Case cases[] = {
        {"lists", lltRepeat(QStringLiteral("<ul><li>"), 30000) + QStringLiteral("底")},
        {"spans", lltRepeat(QStringLiteral("<span>"), 100000)},
        {"empty comments", lltRepeat(QStringLiteral("<!--><div>"), 30000)},
        {"end tags out of scope", lltRepeat(QStringLiteral("<div><table><tr><td></div>"), 30000)},
        {"reopened formatting", formatting},
        {"self-closed html", lltRepeat(QStringLiteral("<div/>"), 30000)},
    };
    for (const Case& c : cases) {
        const auto f = HtmlFragment::parse(QStringLiteral("<p>开头</p>") + c.html + QStringLiteral("<p>结尾</p>"));
        EXPECT_TRUE(f->depthFlattened()) << c.name;
        // Elements the parser implies (tbody) come on top of the bound, never more than that.
        EXPECT_LE(lltDepth(*f->root()), 2 * HtmlFragment::maxDepth) << c.name;
        // What comes before, inside and after the deep part is all there.
        const QString text = f->root()->textContent();
        EXPECT_TRUE(text.startsWith(QStringLiteral("开头"))) << c.name;
        EXPECT_TRUE(text.endsWith(QStringLiteral("结尾"))) << c.name;
    }
    const auto lists = HtmlFragment::parse(cases[0].html);
    EXPECT_EQ(lists->root()->textContent(), QStringLiteral("底"));
    EXPECT_EQ(HtmlFragment::parse(formatting)->root()->textContent().count(u'x'), 30000);
    // Raw text below the bound goes whole: a script's text never becomes the article's.
    const auto script = HtmlFragment::parse(lltRepeat(QStringLiteral("<div>"), 300) +
                                            QStringLiteral("<script>var a = 1;</script>正文"));
    EXPECT_EQ(script->root()->textContent(), QStringLiteral("正文"));
}

TEST(HtmlBounds, OrdinaryAndSloppyArticlesAreNotCut) {
    const QString cases[] = {
        // A long list and table with their end tags left out, paragraphs never closed.
        QStringLiteral("<ul>") + lltRepeat(QStringLiteral("<li>一项<li><b>二项</b>"), 2000) + QStringLiteral("</ul>"),
        QStringLiteral("<table>") + lltRepeat(QStringLiteral("<tr><td>格<td>格"), 2000) + QStringLiteral("</table>"),
        lltRepeat(QStringLiteral("<p>段落<div>块</div>"), 2000),
        // Self-closed shapes of a drawing, raw text holding tags, comments.
        QStringLiteral("<svg>") + lltRepeat(QStringLiteral("<path d=\"M0 0\"/>"), 3000) + QStringLiteral("</svg>"),
        QStringLiteral("<script>") + lltRepeat(QStringLiteral("<div>"), 3000) + QStringLiteral("</script><p>后文</p>"),
        lltRepeat(QStringLiteral("<!-- <div> --><p>a</p>"), 3000),
        lltRepeat(QStringLiteral("<p><b>粗</p>"), 3000),
    };
    for (const QString& html : cases) {
        const auto f = HtmlFragment::parse(html);
        EXPECT_FALSE(f->depthFlattened()) << html.left(60).toStdString();
        EXPECT_FALSE(f->attributesCut()) << html.left(60).toStdString();
    }
}

TEST(HtmlBounds, AttributesPastTheBoundAreDroppedAndTheFirstOfANameWins) {
    QString tag = QStringLiteral("<p id=\"first\" class=\"c\"");
    for (int i = 0; i < 30000; ++i) tag += QStringLiteral(" data-a%1=\"%1\"").arg(i);
    const auto f = HtmlFragment::parse(tag + QStringLiteral(" id=\"late\">正文</p><p class=\"next\">后</p>"));
    EXPECT_TRUE(f->attributesCut());
    EXPECT_FALSE(f->depthFlattened());
    ASSERT_EQ(f->root()->children().size(), 2u);
    const HtmlNode* p = f->root()->children()[0];
    EXPECT_EQ(p->attributes().size(), static_cast<qsizetype>(HtmlFragment::maxAttributes));
    EXPECT_EQ(p->attribute("id"), "first");
    EXPECT_EQ(f->root()->textContent(), QStringLiteral("正文后"));
    EXPECT_EQ(f->root()->children()[1]->attribute("class"), "next");

    // Written twice within the bound: the first value stays.
    const auto twice = HtmlFragment::parse(QStringLiteral("<img alt=\"一\" src=\"s\" ALT=\"二\" alt=\"三\">"));
    const HtmlNode* img = twice->root()->children().front();
    EXPECT_EQ(img->attributes().size(), 2);
    EXPECT_EQ(img->attribute("alt"), QStringLiteral("一"));
    EXPECT_FALSE(twice->attributesCut());
}

TEST(LearningLongArticle, NestedTablesYieldTheOutermostTableAndTheParagraphAfterThemIsShown) {
    tvlo::test::learningPeer();
    for (int depth : {2, 300, 2000}) {
        const LearningArticleNativeDocument doc =
            prepareLearningArticleNativeDocument(lltNestedTables(depth) + QStringLiteral("<p>表后一段</p>"));
        ASSERT_EQ(doc.embeds.size(), 1) << depth;
        const QList<QStringList>& rows = doc.embeds[0].rows;
        ASSERT_EQ(rows.size(), 1) << depth;
        ASSERT_EQ(rows[0].size(), 2) << depth;
        EXPECT_EQ(rows[0][0], QStringLiteral("外0"));
        // The inner tables are text in the outer cell, down to the innermost.
        EXPECT_TRUE(rows[0][1].startsWith(QStringLiteral("外1"))) << depth;
        EXPECT_TRUE(rows[0][1].contains(QStringLiteral("外%1").arg(depth - 1))) << depth;
        EXPECT_TRUE(rows[0][1].endsWith(QStringLiteral("核心"))) << depth;
        if (depth == 2) EXPECT_EQ(rows[0][1], QStringLiteral("外1核心"));
        EXPECT_EQ(doc.html, QStringLiteral("<img src=\"tvlo-learning-embed://0\" alt=\"表格\"><p>表后一段</p>"));
        EXPECT_TRUE(doc.plainText.endsWith(QStringLiteral("表后一段"))) << depth;
    }
}

TEST(LearningLongArticle, AMegabyteParagraphIsKeptWholeInLinesAndConvertedFromOneParse) {
    tvlo::test::learningPeer();
    const QString html = lltOneParagraph(1 << 20);
    const QString body = html.mid(3, html.size() - 7);
    const LearningArticleNativeDocument doc = prepareLearningArticleNativeDocument(html);
    EXPECT_EQ(doc.plainText, body);
    // The prepared fragment converts as its HTML does, one paragraph.
    const Json delta = convertLearningArticleDocumentToDelta(doc);
    EXPECT_EQ(delta, convertLearningArticleHtmlToDelta(doc.html));
    // For the view its long line is broken into lines of at most 3,000 characters after a
    // sentence's end, each break marked as made for layout.
    const QStringList lines = lltLines(learningBreakLongLines(delta));
    EXPECT_GT(lines.size(), (1 << 20) / 3000);
    for (qsizetype i = 0; i < lines.size(); ++i) {
        EXPECT_LE(lines[i].size(), 3000);
        EXPECT_TRUE(lines[i].endsWith(QStringLiteral("。")));
    }
    EXPECT_EQ(lines.join(QString()), body);
    // A paragraph of ordinary length stays one line, its Delta as it was.
    const Json ordinary = convertLearningArticleHtmlToDelta(lltOneParagraph(2900));
    EXPECT_EQ(learningBreakLongLines(ordinary), ordinary);
}

TEST(LearningLongArticle, RunsOfEveryShapeBreakIntoBoundedLinesBetweenClusters) {
    tvlo::test::learningPeer();
    for (const HostileTextShape& c : hostileTextShapes()) {
        // An article's white space collapses as a browser shows it.
        if (c.text.trimmed() != c.text) continue;
        const LearningArticleNativeDocument doc =
            prepareLearningArticleNativeDocument(QStringLiteral("<p>") + c.text.toHtmlEscaped() + QStringLiteral("</p>"));
        const QString shown = StringUtil::shortenedClusters(c.text.trimmed());
        EXPECT_EQ(shown.size() < c.text.trimmed().size(), c.shortened) << c.name;
        EXPECT_EQ(doc.plainText, shown) << c.name;
        const QStringList lines = lltLines(learningBreakLongLines(convertLearningArticleDocumentToDelta(doc)));
        for (const QString& line : lines) {
            EXPECT_LE(line.size(), 3000) << c.name;
            // Emoji cost a hundred letters each to lay out: a line holds a bounded number.
            EXPECT_LE(ColourGlyphs::count(line), 64) << c.name;
            // Each line starts a cluster.
            EXPECT_FALSE(!line.isEmpty() && (line.front().isLowSurrogate() || line.front() == QChar(0x200D))) << c.name;
        }
        EXPECT_EQ(lines.join(QString()), shown) << c.name;
    }
}

class LearningLongArticleView : public LearningKitTest {};

TEST_F(LearningLongArticleView, AMegabyteArticleLoadsOffTheWindowThreadAndShowsItWholeToItsLastParagraph) {
    const QString last = QStringLiteral("尾声：灯灭了，故事到这里就讲完了。");
    const QString html = lltOneParagraph(1 << 20) + QStringLiteral("<p>") + last + QStringLiteral("</p>");
    auto view = std::make_unique<LearningArticleRichText>(html, false, nullptr);
    view->resize(760, 900);
    view->show();
    // Until the worker is done the view says so.
    if (view->isLoading()) {
        EXPECT_TRUE(view->emptyLabel()->isVisible());
        EXPECT_EQ(view->emptyLabel()->text(), QStringLiteral("正文加载中…"));
    }
    ASSERT_TRUE(waitUntil([&] { return !view->isLoading() && view->document() != nullptr; }));
    // It goes into the document a piece a turn, and no turn lays out much more than a piece
    // (the text document's own steps grew to 200,000 characters).
    QTextDocument* text = view->document()->textDocument();
    EXPECT_TRUE(view->isBuilding());
    const auto laidOut = [text] {
        int count = 0;
        for (QTextBlock b = text->begin(); b.isValid(); b = b.next()) {
            if (b.layout() && b.layout()->lineCount() > 0) count += b.length();
        }
        return count;
    };
    int before = laidOut();
    int largestTurn = before;
    QTimer turns;
    turns.setInterval(0);
    QObject::connect(&turns, &QTimer::timeout, [&] {
        const int now = laidOut();
        largestTurn = std::max(largestTurn, now - before);
        before = now;
    });
    turns.start();
    ASSERT_TRUE(waitUntil([&] { return !view->isBuilding() && laidOut() + 1 >= text->characterCount(); }, 60000));
    turns.stop();
    EXPECT_LE(view->largestBuildStep(), int(LearningArticleRichText::buildPieceBytes) + 3000);
    EXPECT_LE(largestTurn, 40000);
    // The pieces make the document one load of the whole body makes.
    RichTextDocument whole;
    ASSERT_TRUE(whole.load(learningBreakLongLines(convertLearningArticleHtmlToDelta(view->preparedDocument().html))));
    EXPECT_TRUE(whole.toDelta() == view->document()->toDelta());
    settle();
    EXPECT_TRUE(view->editor()->isVisible());
    EXPECT_TRUE(text->toPlainText().startsWith(QStringLiteral("他推开窗")));
    EXPECT_TRUE(text->toPlainText().endsWith(QStringLiteral("三更了。\n") + last));
    EXPECT_GT(text->characterCount(), 1 << 20);
    // The last paragraph can be scrolled to and copied.
    RichTextEditor* editor = view->editor();
    editor->moveCursor(QTextCursor::End);
    editor->ensureCursorVisible();
    settle();
    const QRect caret = editor->cursorRect();
    EXPECT_TRUE(editor->viewport()->rect().contains(caret.center()));
    EXPECT_GT(editor->verticalScrollBar()->value(), 0);
    editor->moveCursor(QTextCursor::StartOfBlock, QTextCursor::KeepAnchor);
    EXPECT_EQ(editor->textCursor().selectedText(), last);
    tvlo::test::capturePng(view.get(), QStringLiteral("learning_long_article"));

    // A new body replaces one still loading; only the last one shows.
    view->setHtml(lltOneParagraph(200 * 1024));
    view->setHtml(QStringLiteral("<p>短文。</p>"));
    EXPECT_FALSE(view->isLoading());
    QThreadPool::globalInstance()->waitForDone();
    settle();
    ASSERT_NE(view->document(), nullptr);
    EXPECT_EQ(view->document()->textDocument()->toPlainText(), QStringLiteral("短文。"));
}

TEST_F(LearningLongArticleView, AnArticleOfEmojiIsBuiltAndDrawnALittleATurnAndShownWhole) {
    const QString family = QStringLiteral("\U0001F468\u200D\U0001F469\u200D\U0001F467\u200D\U0001F466");
    const QString emoji = lltRepeat(family, 9000);
    auto view = std::make_unique<LearningArticleRichText>(QStringLiteral("<p>") + emoji + QStringLiteral("</p>"), false, nullptr);
    view->resize(760, 900);
    view->show();
    ASSERT_TRUE(waitUntil([&] { return !view->isLoading() && !view->isBuilding() && view->document() != nullptr; }, 60000));
    // A piece a turn of a few lines' worth of emoji, not 24 KB of them.
    EXPECT_LE(view->largestBuildStep(), 2 * 64 * family.size());
    EXPECT_EQ(view->document()->textDocument()->toPlainText().remove(QChar::LineSeparator).remove(u'\n'), emoji);
    RichTextEditor* editor = view->editor();
    editor->viewport()->repaint();
    ASSERT_TRUE(waitUntil([&] { return !editor->isPaintPending(); }));
    // A paint drew a line or two of them; together they fill the screen to its bottom.
    EXPECT_GT(editor->largestColourPaint(), 0);
    EXPECT_LE(editor->largestColourPaint(), 64 + 48);
    const QImage shot = tvlo::test::captureScreen(view.get());
    int inked = 0;
    const QRect body = editor->viewport()->geometry().translated(editor->mapTo(view.get(), QPoint(0, 0)));
    for (int y = body.bottom() - 160; y < body.bottom(); ++y) {
        for (int x = body.left(); x < body.right(); x += 2) inked += qGray(shot.pixel(x, y)) < 128;
    }
    EXPECT_GT(inked, 2000);
}

TEST_F(LearningLongArticleView, AnArticleOfEmojiGoesInAtItsReadingWidthAndATurnLaysOutOrDrawsNotBoth) {
    const QString family = QStringLiteral("\U0001F468\u200D\U0001F469\u200D\U0001F467\u200D\U0001F466");
    const QString html = QStringLiteral("<p>") + lltRepeat(family, 9000) + QStringLiteral("</p>");

    // Parsed while the view is hidden: the first piece is laid out at the width it is read at,
    // not at the hidden editor's first size, so showing it does not lay it out again.
    auto hidden = std::make_unique<LearningArticleRichText>(html, false, nullptr);
    hidden->resize(760, 900);
    ASSERT_TRUE(waitUntil([&] { return !hidden->isLoading() && hidden->document() != nullptr; }, 60000));
    const qreal firstWidth = hidden->document()->textDocument()->textWidth();
    hidden->show();
    settle();
    EXPECT_EQ(firstWidth, hidden->editor()->viewport()->width());
    hidden.reset();

    // Shown while it is built: a turn either lays out a piece or draws, so the colour glyphs a
    // turn handles stay within one of the two.
    auto view = std::make_unique<LearningArticleRichText>(html, false, nullptr);
    view->resize(760, 900);
    view->show();
    RichTextEditor* editor = view->editor();
    const auto laidOut = [&] {
        return view->document() ? ColourGlyphs::count(view->document()->textDocument()->toPlainText()) : 0;
    };
    int laidBefore = 0;
    qint64 drawnBefore = 0;
    int largestTurn = 0;
    QTimer turns;
    turns.setInterval(0);
    QObject::connect(&turns, &QTimer::timeout, [&] {
        const int laid = laidOut();
        const qint64 drawn = editor->colourGlyphsDrawn();
        // The first piece and the first paint share the opening turn; from then on they do not.
        if (laidBefore > 0) largestTurn = std::max<int>(largestTurn, (laid - laidBefore) + int(drawn - drawnBefore));
        laidBefore = laid;
        drawnBefore = drawn;
    });
    turns.start();
    ASSERT_TRUE(waitUntil([&] { return !view->isLoading() && !view->isBuilding() && !editor->isPaintPending(); }, 60000));
    turns.stop();
    EXPECT_EQ(laidOut(), 9000);
    EXPECT_GT(editor->colourGlyphsDrawn(), 0);
    EXPECT_LE(largestTurn, 64 + 48);
}

// The characters of the blocks laid out, and each block visible and laid out.
int lltLaidOut(QTextDocument* text) {
    int count = 0;
    for (QTextBlock b = text->begin(); b.isValid(); b = b.next()) {
        if (b.isVisible() && b.layout() && b.layout()->lineCount() > 0) count += b.length();
    }
    return count;
}

// A width, compact-mode or theme change of a whole megabyte article read from its middle: the
// reader's line stays where it was, the lines in view are laid out on the first turn, then a
// piece a turn, and the end is the layout the new look would have had from the start.
TEST_F(LearningLongArticleView, AChangeLaysTheWholeArticleOutAgainAPieceATurnKeepingTheReadersPlace) {
    const QString html = lltOneParagraph(1 << 20) + QStringLiteral("<p>尾声。</p>");
    const auto whole = [&](LearningArticleRichText& view) {
        return waitUntil([&] { return !view.isLoading() && view.document() && !view.isBuilding(); }, 60000) &&
               waitUntil([&] { return !view.editor()->isRelayingOut() && !view.editor()->isPaintPending(); }, 60000);
    };
    enum Change { narrower, compact, dark };
    for (const Change change : {narrower, compact, dark}) {
        SCOPED_TRACE(int(change));
        auto view = std::make_unique<LearningArticleRichText>(html, false, nullptr);
        view->resize(960, 800);
        view->show();
        ASSERT_TRUE(whole(*view));
        RichTextEditor* editor = view->editor();
        QTextDocument* text = view->document()->textDocument();
        QScrollBar* bar = editor->verticalScrollBar();
        bar->setValue(bar->maximum() / 2);
        settle();
        // The reader's place: the line at the top of the view, how far its top is from the view's.
        const int place = editor->cursorForPosition(QPoint(0, 0)).position();
        const auto lineTop = [&] {
            const QTextBlock block = text->findBlock(place);
            const QTextLine line = block.layout()->lineForTextPosition(place - block.position());
            return line.isValid() ? block.layout()->position().y() + line.y() - editor->verticalScrollBar()->value() : -1e9;
        };
        const qreal placeY = lineTop();
        const QString before = text->toPlainText();

        int laidBefore = lltLaidOut(text);
        int largestTurn = 0;
        int turns = 0;
        QTimer tick;
        tick.setInterval(0);
        QObject::connect(&tick, &QTimer::timeout, [&] {
            const int laid = lltLaidOut(text);
            largestTurn = std::max(largestTurn, laid - laidBefore);
            laidBefore = laid;
            // From the first turn on, the reader's line is in view where it was, laid out.
            ++turns;
            EXPECT_NEAR(lineTop(), placeY, 1.0);
        });
        tick.start();
        if (change == narrower) view->resize(760, 800);
        else if (change == compact) view->setCompact(true);
        else {
            ThemeUtil::setDarkModeForTesting(true);
            Q_EMIT ThemeUtil::notifier().themeChanged();
        }
        // The change itself lays out the lines in view only.
        EXPECT_TRUE(editor->isRelayingOut());
        EXPECT_LE(lltLaidOut(text), LearningArticleRichText::relayoutPieceCharacters + 3000);
        laidBefore = lltLaidOut(text);
        if (change == narrower) {
            // A couple of turns in, the view shows its lines while the rest is still to come.
            ASSERT_TRUE(waitUntil([&] { return turns >= 2 && !editor->isPaintPending(); }));
            EXPECT_TRUE(editor->isRelayingOut());
            // What the window last drew, not a fresh paint.
            const QImage shot = tvlo::test::captureScreen(view.get());
            shot.save(QCoreApplication::applicationDirPath() + QStringLiteral("/test_png/learning_long_article_narrowed.png"));
            const QRect body = editor->viewport()->geometry().translated(editor->mapTo(view.get(), QPoint(0, 0)));
            int inked = 0;
            for (int y = body.top(); y < body.bottom(); y += 2) {
                for (int x = body.left(); x < body.right(); x += 2) inked += qGray(shot.pixel(x, y)) < 128;
            }
            EXPECT_GT(inked, 5000);
        }
        ASSERT_TRUE(waitUntil([&] { return !editor->isRelayingOut(); }, 60000));
        tick.stop();
        settle();
        EXPECT_GT(turns, 50);
        EXPECT_LE(largestTurn, LearningArticleRichText::relayoutPieceCharacters + 3000);
        EXPECT_LE(editor->largestRelayoutStep(), LearningArticleRichText::relayoutPieceCharacters + 3000);
        EXPECT_EQ(lltLaidOut(text), text->characterCount());
        EXPECT_NEAR(lineTop(), placeY, 1.0);
        EXPECT_EQ(text->toPlainText(), before);

        // The same article opened with the new look from the start stands as tall, its last
        // line at the same height.
        auto fresh = std::make_unique<LearningArticleRichText>(html, change == compact, nullptr);
        fresh->resize(change == narrower ? 760 : 960, 800);
        fresh->show();
        ASSERT_TRUE(whole(*fresh));
        QTextDocument* freshText = fresh->document()->textDocument();
        EXPECT_EQ(freshText->documentLayout()->documentSize(), text->documentLayout()->documentSize());
        EXPECT_EQ(freshText->documentLayout()->blockBoundingRect(freshText->lastBlock()),
                  text->documentLayout()->blockBoundingRect(text->lastBlock()));
        if (change == dark) {
            ThemeUtil::setDarkModeForTesting(false);
            Q_EMIT ThemeUtil::notifier().themeChanged();
        }
    }
}

TEST_F(LearningLongArticleView, ANarrowerWindowWhileTheArticleGoesInStillGetsItWhole) {
    const QString html = lltOneParagraph(1 << 20) + QStringLiteral("<p>尾声。</p>");
    auto view = std::make_unique<LearningArticleRichText>(html, false, nullptr);
    view->resize(960, 800);
    view->show();
    ASSERT_TRUE(waitUntil([&] { return !view->isLoading() && view->document() != nullptr; }, 60000));
    ASSERT_TRUE(view->isBuilding());
    // Narrowed a few times while the pieces go in, with lines waiting to be drawn.
    for (int width : {900, 820, 760}) {
        ASSERT_TRUE(waitUntil([&] { return view->editor()->isPaintPending() || !view->isBuilding(); }));
        view->resize(width, 800);
        QCoreApplication::processEvents();
    }
    ASSERT_TRUE(waitUntil([&] { return !view->isBuilding() && !view->editor()->isRelayingOut(); }, 60000));
    QTextDocument* text = view->document()->textDocument();
    EXPECT_TRUE(text->toPlainText().endsWith(QStringLiteral("三更了。\n尾声。")));
    EXPECT_EQ(lltLaidOut(text), text->characterCount());
}

namespace {
// Waits for the whole article in its document, then selects all and copies it as the reader's
// Ctrl+A, Ctrl+C do.
QString lltCopyAll(LearningArticleRichText& view) {
    if (!waitUntil([&] { return !view.isLoading() && !view.isBuilding() && view.document() != nullptr; }, 60000))
        return QStringLiteral("(never built)");
    RichTextEditor* editor = view.editor();
    editor->setFocus();
    QTest::keyClick(editor, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(editor, Qt::Key_C, Qt::ControlModifier);
    return QApplication::clipboard()->text();
}

int lltLongestBlock(const QTextDocument* text) {
    int longest = 0;
    for (QTextBlock b = text->begin(); b.isValid(); b = b.next()) longest = std::max(longest, b.length());
    return longest;
}
} // namespace

TEST_F(LearningLongArticleView, TwoHundredThousandInlineElementsAreLaidOutInBoundedLinesAndPaintedWithoutStalling) {
    auto view = std::make_unique<LearningArticleRichText>(hostileInlineElements(200000), false, nullptr);
    view->resize(760, 900);
    view->show();
    const QString copied = lltCopyAll(*view);
    QTextDocument* text = view->document()->textDocument();
    // One paragraph of 200,000 runs: no block the view lays out or paints holds more than a
    // line's bound of them, and the copy is the paragraph as sent.
    EXPECT_LE(lltLongestBlock(text), 3001);
    EXPECT_EQ(copied, tvlo::test::hostileRepeat(QStringLiteral("粗细"), 100000));
    // Paints at the end of it find their lines without a hit test of the paragraph.
    RichTextEditor* editor = view->editor();
    editor->setColourGlyphsPerPaint(64);
    editor->verticalScrollBar()->setValue(editor->verticalScrollBar()->maximum());
    editor->viewport()->repaint();
    EXPECT_TRUE(waitUntil([&] { return !editor->isPaintPending(); }));
}

TEST_F(LearningLongArticleView, ALongArticlesFirstScreenShowsBeforeTheWholeIsPreparedAndTheWholeTakesItsPlace) {
    const QString html = hostileInlineElements(200000);
    // The whole body's conversion waits for the test; its start's does not.
    QSemaphore release;
    LearningArticleRichText::setConverterForTesting([&release](const QString& prepared) {
        if (prepared.size() > 2 * LearningArticleRichText::startParseChars) release.acquire();
        return convertLearningArticleHtmlToDelta(prepared);
    });
    struct Reset {
        QSemaphore& release;
        ~Reset() {
            release.release(8);
            QThreadPool::globalInstance()->waitForDone();
            LearningArticleRichText::setConverterForTesting({});
        }
    } reset{release};
    auto view = std::make_unique<LearningArticleRichText>(html, false, nullptr);
    // Low enough that the start alone scrolls.
    view->resize(760, 160);
    view->show();
    ASSERT_TRUE(waitUntil([&] { return view->document() != nullptr; }));
    EXPECT_TRUE(view->isLoading());
    EXPECT_TRUE(view->editor()->isVisible());
    const QString start = view->document()->textDocument()->toPlainText().remove(u'\n');
    EXPECT_TRUE(start.startsWith(QStringLiteral("粗细粗细")));
    EXPECT_LE(start.size(), int(LearningArticleRichText::firstPieceBytes));
    ASSERT_GT(view->editor()->verticalScrollBar()->maximum(), 0);
    view->editor()->verticalScrollBar()->setValue(view->editor()->verticalScrollBar()->maximum() / 2);
    const int at = view->editor()->verticalScrollBar()->value();
    release.release();
    ASSERT_TRUE(waitUntil([&] { return !view->isLoading() && !view->isBuilding(); }, 60000));
    // The whole replaced the start: the document one load of the whole body makes, the
    // reader's place kept.
    RichTextDocument whole;
    ASSERT_TRUE(whole.load(learningBreakLongLines(convertLearningArticleHtmlToDelta(view->preparedDocument().html))));
    EXPECT_TRUE(whole.toDelta() == view->document()->toDelta());
    EXPECT_EQ(view->editor()->verticalScrollBar()->value(), at);
    EXPECT_EQ(lltCopyAll(*view), tvlo::test::hostileRepeat(QStringLiteral("粗细"), 100000));
}

TEST_F(LearningLongArticleView, CopyGivesTheTextAsSentWithoutLayoutBreaksAndWithEveryShownParagraph) {
    struct Case {
        const char* name;
        QString html;
        QString copied;
    };
    const QString megabyte = hostileParagraphText(1 << 20);
    const QString marks = QStringLiteral("a") + tvlo::test::hostileRepeat(QStringLiteral("\u0301"), 32767);
    const Case cases[] = {
        {"one paragraph of 1 MB", QStringLiteral("<p>") + megabyte + QStringLiteral("</p>"), megabyte},
        {"1,000 nested tables", hostileNestedTables(1000, QStringLiteral("嵌套表格结束")),
         QStringLiteral("[表格]\n嵌套表格结束")},
        {"a cluster of 32,768 units", QStringLiteral("<p>前") + marks + QStringLiteral("后</p>"),
         QStringLiteral("前") + marks + QStringLiteral("后")},
    };
    for (const Case& c : cases) {
        auto view = std::make_unique<LearningArticleRichText>(c.html, false, nullptr);
        view->resize(760, 900);
        view->show();
        const QString copied = lltCopyAll(*view);
        EXPECT_EQ(copied.size(), c.copied.size()) << c.name;
        EXPECT_TRUE(copied == c.copied) << c.name << " ends " << copied.right(40).toStdString();
    }
    // The long cluster is shown shortened, marked as such.
    auto view = std::make_unique<LearningArticleRichText>(cases[2].html, false, nullptr);
    view->resize(760, 900);
    view->show();
    ASSERT_TRUE(waitUntil([&] { return !view->isLoading() && !view->isBuilding() && view->document() != nullptr; }));
    const QString shown = view->document()->textDocument()->toPlainText();
    EXPECT_EQ(shown, QStringLiteral("前") + marks.left(32) + QChar(0x2026) + QStringLiteral("后"));
}
