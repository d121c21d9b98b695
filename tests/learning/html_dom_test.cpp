// The HTML fragment DOM: lenient parsing, selectors in document order, mutation, text and
// serialisation, and walks that survive deep nesting.
#include "platform/html_dom/html_dom.h"

#include <gtest/gtest.h>

namespace {

QStringList tagsOf(const std::vector<HtmlNode*>& nodes) {
    QStringList out;
    for (const HtmlNode* n : nodes) out << n->tagName();
    return out;
}

TEST(HtmlDom, ParsesMalformedInputAndUnknownTagsIntoLowerCaseElements) {
    const auto f = HtmlFragment::parse(QStringLiteral("<P CLASS=a>one<MyTag Data-X='1'>two</p><b>three"));
    ASSERT_EQ(f->root()->children().size(), 2u);
    const HtmlNode* p = f->root()->children()[0];
    EXPECT_EQ(p->tagName(), "p");
    EXPECT_EQ(p->attribute("class"), "a");
    const HtmlNode* mine = p->querySelector("mytag");
    ASSERT_NE(mine, nullptr);
    EXPECT_EQ(mine->attribute("data-x"), "1");
    EXPECT_EQ(mine->parent(), p);
    EXPECT_EQ(f->root()->textContent(), "onetwothree");
    EXPECT_EQ(f->serialize(), "<p class=\"a\">one<mytag data-x=\"1\">two</mytag></p><b>three</b>");
}

TEST(HtmlDom, KeepsAttributesInWrittenOrder) {
    const auto f = HtmlFragment::parse(QStringLiteral("<img src=\"x\" alt=\"a\" style=\" w \" class=\"c\">"));
    const HtmlNode* img = f->root()->children().front();
    QStringList names;
    for (const auto& a : img->attributes()) names << a.first;
    EXPECT_EQ(names, (QStringList{"src", "alt", "style", "class"}));
    EXPECT_EQ(img->attribute("style"), " w ");
}

TEST(HtmlDom, SelectorsFindElementsInDocumentOrder) {
    const auto f = HtmlFragment::parse(QStringLiteral(
        "<div data-w-e-type=\"video\"><video></video></div><iframe></iframe>"
        "<div data-w-e-type=\"image\"><audio></audio></div><p><embed></p>"));
    const HtmlNode* root = f->root();
    EXPECT_EQ(tagsOf(root->querySelectorAll("video, audio, iframe, object, embed")),
              (QStringList{"video", "iframe", "audio", "embed"}));
    EXPECT_EQ(root->querySelectorAll("div[data-w-e-type=\"video\"]").size(), 1u);
    EXPECT_EQ(root->querySelectorAll("*").size(), 7u);
    EXPECT_EQ(root->querySelector("table"), nullptr);
}

TEST(HtmlDom, RemovedAndReplacedNodesKeepTheirOwnSubtree) {
    const auto f = HtmlFragment::parse(QStringLiteral("<table><tr><td><table><tr><td>in</td></tr></table></td></tr></table>x"));
    const std::vector<HtmlNode*> tables = f->root()->querySelectorAll("table");
    ASSERT_EQ(tables.size(), 2u);
    HtmlNode* marker = f->createElement("IMG");
    marker->setAttribute("src", "m");
    tables[0]->replaceWith(marker);
    EXPECT_EQ(tables[0]->parent(), nullptr);
    // The inner table still hangs in the detached outer one.
    EXPECT_NE(tables[1]->parent(), nullptr);
    EXPECT_EQ(f->serialize(), "<img src=\"m\">x");
    marker->remove();
    EXPECT_EQ(f->serialize(), "x");
}

TEST(HtmlDom, SerialisesEscapesRawTextAndCommentsAsHtml5) {
    const auto f = HtmlFragment::parse(
        QStringLiteral("<p title='a\"b&amp;'>1 &lt; 2 &amp;&nbsp;3</p><style>a>b{}</style><!--c--><br><pre>\n\nx</pre>"));
    EXPECT_EQ(f->serialize(),
              "<p title=\"a&quot;b&amp;\">1 &lt; 2 &amp;&nbsp;3</p><style>a>b{}</style><!--c--><br><pre>\n\nx</pre>");
    // Comments are not text; the parser dropped the newline right after <pre>.
    EXPECT_EQ(f->root()->textContent(), QString::fromUtf8("1 < 2 &\u00a03a>b{}\nx"));
}

TEST(HtmlDom, NestingUpToTheBoundIsKeptWhole) {
    const int depth = HtmlFragment::maxDepth;
    QString html;
    for (int i = 0; i < depth; ++i) html += QLatin1String("<span>");
    html += QLatin1String("deep");
    for (int i = 0; i < depth; ++i) html += QLatin1String("</span>");
    const auto f = HtmlFragment::parse(html);
    EXPECT_FALSE(f->depthFlattened());
    EXPECT_EQ(f->root()->textContent(), "deep");
    EXPECT_EQ(f->root()->querySelectorAll("span").size(), static_cast<std::size_t>(depth));
    EXPECT_EQ(f->serialize(), html);
    // One level more: the deepest element is left out with its end tag, its text kept.
    const auto deeper = HtmlFragment::parse(QLatin1String("<span>") + html + QLatin1String("</span>after"));
    EXPECT_TRUE(deeper->depthFlattened());
    EXPECT_EQ(deeper->root()->textContent(), "deepafter");
    EXPECT_EQ(deeper->root()->querySelectorAll("span").size(), static_cast<std::size_t>(depth));
}

}  // namespace
