// Outside HTML of unbounded size and shape: the parser's input is bounded in nesting and in
// attributes per element, nested tables are cut out once (the outermost), and a long article
// is shown cut with its note, prepared off the window's thread.
#include "learning_kit_fixture.h"
#include "pages/learning/utils/learning_article_delta.h"
#include "pages/learning/widgets/learning_article_rich_text.h"
#include "platform/html_dom/html_dom.h"
#include "platform/rich_text/rich_text_editor.h"
#include "services/learning/learning_article_native_document.h"
#include "support/png_capture.h"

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

}  // namespace

TEST(HtmlBounds, DeepOrTrickyNestingIsCutBeforeTheParser) {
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
        const auto f = HtmlFragment::parse(c.html);
        EXPECT_TRUE(f->depthCut()) << c.name;
        // Elements the parser implies (tbody) come on top of the bound, never more than that.
        EXPECT_LE(lltDepth(*f->root()), 2 * HtmlFragment::maxDepth) << c.name;
    }
    // What comes before the cut is kept.
    const auto lists = HtmlFragment::parse(QStringLiteral("<p>开头</p>") + cases[0].html);
    EXPECT_TRUE(lists->root()->textContent().startsWith(QStringLiteral("开头")));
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
        EXPECT_FALSE(f->depthCut()) << html.left(60).toStdString();
        EXPECT_FALSE(f->attributesCut()) << html.left(60).toStdString();
    }
}

TEST(HtmlBounds, AttributesPastTheBoundAreDroppedAndTheFirstOfANameWins) {
    QString tag = QStringLiteral("<p id=\"first\" class=\"c\"");
    for (int i = 0; i < 30000; ++i) tag += QStringLiteral(" data-a%1=\"%1\"").arg(i);
    const auto f = HtmlFragment::parse(tag + QStringLiteral(" id=\"late\">正文</p><p class=\"next\">后</p>"));
    EXPECT_TRUE(f->attributesCut());
    EXPECT_FALSE(f->depthCut());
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

TEST(LearningLongArticle, NestedTablesYieldTheOutermostTableWithItsOwnRows) {
    tvlo::test::learningPeer();
    for (int depth : {2, 800, 2000}) {
        const LearningArticleNativeDocument doc = prepareLearningArticleNativeDocument(lltNestedTables(depth));
        ASSERT_EQ(doc.embeds.size(), 1) << depth;
        const QList<QStringList>& rows = doc.embeds[0].rows;
        ASSERT_EQ(rows.size(), 1) << depth;
        ASSERT_EQ(rows[0].size(), 2) << depth;
        EXPECT_EQ(rows[0][0], QStringLiteral("外0"));
        // The inner tables are text in the outer cell.
        EXPECT_TRUE(rows[0][1].startsWith(QStringLiteral("外1"))) << depth;
        if (depth == 2) {
            EXPECT_EQ(rows[0][1], QStringLiteral("外1核心"));
            EXPECT_TRUE(doc.cutNote.isEmpty());
            EXPECT_EQ(doc.html, QStringLiteral("<img src=\"tvlo-learning-embed://0\" alt=\"表格\">"));
        } else {
            // Past the depth bound the rest is cut, with its note after the table.
            EXPECT_EQ(doc.cutNote, QStringLiteral("（文章排版层级过深，其后的内容未能显示）"));
            EXPECT_EQ(doc.html, QStringLiteral("<img src=\"tvlo-learning-embed://0\" alt=\"表格\"><p>%1</p>")
                                    .arg(doc.cutNote));
        }
    }
}

TEST(LearningLongArticle, AMegabyteParagraphIsCutWithItsNoteAndConvertedFromOneParse) {
    tvlo::test::learningPeer();
    const QString html = lltOneParagraph(1 << 20);
    const LearningArticleNativeDocument doc = prepareLearningArticleNativeDocument(html);
    EXPECT_EQ(doc.cutNote, QStringLiteral("（文章过长，仅显示前 50000 字）"));
    const QString body = html.mid(3, maxLearningArticleChars);
    EXPECT_EQ(doc.plainText, body + QStringLiteral("…") + doc.cutNote);
    // Its long run is broken into lines of at most 3,000 characters after a sentence's end.
    QString lines = doc.html;
    EXPECT_TRUE(lines.startsWith(QStringLiteral("<p>他推开窗")));
    EXPECT_TRUE(lines.endsWith(QStringLiteral("…</p><p>%1</p>").arg(doc.cutNote)));
    const QStringList pieces = lines.mid(3, lines.indexOf(QStringLiteral("</p>")) - 3).split(QStringLiteral("<br>"));
    EXPECT_EQ(pieces.size(), 17);
    for (const QString& piece : pieces.mid(0, pieces.size() - 1)) {
        EXPECT_LE(piece.size(), 3000);
        EXPECT_TRUE(piece.endsWith(QStringLiteral("。")));
    }
    EXPECT_EQ(pieces.join(QString()), body + QStringLiteral("…"));
    // The prepared fragment converts as its HTML does.
    EXPECT_EQ(convertLearningArticleDocumentToDelta(doc), convertLearningArticleHtmlToDelta(doc.html));

    // Up to the bound nothing is cut.
    const QString whole = lltOneParagraph(maxLearningArticleChars - 40);
    const LearningArticleNativeDocument kept = prepareLearningArticleNativeDocument(whole);
    EXPECT_TRUE(kept.cutNote.isEmpty());
    EXPECT_EQ(kept.plainText, whole.mid(3, whole.size() - 7));
    // A paragraph of ordinary length stays one line.
    const QString ordinary = lltOneParagraph(2900);
    EXPECT_EQ(prepareLearningArticleNativeDocument(ordinary).html, ordinary);
}

class LearningLongArticleView : public LearningKitTest {};

TEST_F(LearningLongArticleView, AMegabyteArticleLoadsOffTheWindowThreadAndShowsItsCutStart) {
    const QString html = lltOneParagraph(1 << 20);
    auto view = std::make_unique<LearningArticleRichText>(html, false, nullptr);
    view->resize(760, 900);
    view->show();
    // Until the worker is done the view says so.
    if (view->isLoading()) {
        EXPECT_TRUE(view->emptyLabel()->isVisible());
        EXPECT_EQ(view->emptyLabel()->text(), QStringLiteral("正文加载中…"));
    }
    ASSERT_TRUE(waitUntil([&] { return !view->isLoading() && view->document() != nullptr; }));
    settle();
    EXPECT_TRUE(view->editor()->isVisible());
    const QString text = view->document()->textDocument()->toPlainText();
    EXPECT_TRUE(text.startsWith(QStringLiteral("他推开窗")));
    EXPECT_TRUE(text.contains(QStringLiteral("…\n（文章过长，仅显示前 50000 字）")));
    EXPECT_LT(text.size(), maxLearningArticleChars + 100);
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
