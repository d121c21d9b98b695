// The HTML fragment DOM: lenient parsing, selectors in document order, mutation, text and
// serialisation, and walks that survive deep nesting.
#include "platform/html_dom/html_dom.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

// Keeps order and duplicates, so comparing the result with a list checks how many nodes matched,
// which ones and in what order.
QStringList tagsOf(const std::vector<HtmlNode*>& nodes) {
    QStringList out;
    for (const HtmlNode* n : nodes) out << n->tagName();
    return out;
}

TEST(HtmlDom, ParsesMalformedInputAndUnknownTagsIntoLowerCaseElements) {
    // The `</p>` arrives while mytag is still open and closes both, so `<b>` becomes a second
    // child of the root rather than a child of p. The tags still open when the input ends are
    // closed without an end tag.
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
    // The serialiser writes the tree, not the source: names in lower case, values in double quotes
    // whatever the source used, and the end tags that were missing.
    EXPECT_EQ(f->serialize(), "<p class=\"a\">one<mytag data-x=\"1\">two</mytag></p><b>three</b>");
}

TEST(HtmlDom, KeepsAttributesInWrittenOrder) {
    const auto f = HtmlFragment::parse(QStringLiteral("<img src=\"x\" alt=\"a\" style=\" w \" class=\"c\">"));
    const HtmlNode* img = f->root()->children().front();
    QStringList names;
    // Attributes are name and value pairs kept in a sequence. A sorted container would give alt,
    // class, src, style here and fail the comparison.
    for (const auto& a : img->attributes()) names << a.first;
    EXPECT_EQ(names, (QStringList{"src", "alt", "style", "class"}));
    // The value comes back with its outer spaces, untrimmed.
    EXPECT_EQ(img->attribute("style"), " w ");
}

TEST(HtmlDom, SelectorsFindElementsInDocumentOrder) {
    const auto f = HtmlFragment::parse(QStringLiteral(
        "<div data-w-e-type=\"video\"><video></video></div><iframe></iframe>"
        "<div data-w-e-type=\"image\"><audio></audio></div><p><embed></p>"));
    const HtmlNode* root = f->root();
    // The order of the selector list has no say: audio is listed before iframe, yet iframe comes
    // first because it stands first in the source. object matches nothing and adds nothing.
    EXPECT_EQ(tagsOf(root->querySelectorAll("video, audio, iframe, object, embed")),
              (QStringList{"video", "iframe", "audio", "embed"}));
    EXPECT_EQ(root->querySelectorAll("div[data-w-e-type=\"video\"]").size(), 1u);
    // Two divs, video, iframe, audio, p and embed make seven; the root that the search starts from
    // is not counted.
    EXPECT_EQ(root->querySelectorAll("*").size(), 7u);
    // A search without a match gives a null pointer, so callers have to test the result before
    // using it.
    EXPECT_EQ(root->querySelector("table"), nullptr);
}

TEST(HtmlDom, RemovedAndReplacedNodesKeepTheirOwnSubtree) {
    const auto f = HtmlFragment::parse(QStringLiteral("<table><tr><td><table><tr><td>in</td></tr></table></td></tr></table>x"));
    const std::vector<HtmlNode*> tables = f->root()->querySelectorAll("table");
    ASSERT_EQ(tables.size(), 2u);
    // A new element belongs to no parent until it is placed. The upper-case name is given on
    // purpose: it has to come out as img below.
    HtmlNode* marker = f->createElement("IMG");
    marker->setAttribute("src", "m");
    tables[0]->replaceWith(marker);
    // The detached table is still read through its old pointer, so replaceWith must only unlink a
    // node and not destroy it while the fragment lives.
    EXPECT_EQ(tables[0]->parent(), nullptr);
    // The inner table still hangs in the detached outer one.
    EXPECT_NE(tables[1]->parent(), nullptr);
    // Only the table's place is taken: the text x after it stays, and img, a void element, gets no
    // end tag.
    EXPECT_EQ(f->serialize(), "<img src=\"m\">x");
    marker->remove();
    EXPECT_EQ(f->serialize(), "x");
}

TEST(HtmlDom, SerialisesEscapesRawTextAndCommentsAsHtml5) {
    // Each piece has its own escaping rule: a double quote is escaped in an attribute but needs no
    // escape in text, a no-break space goes back to its reference, style content is written raw,
    // and br has no end tag.
    const auto f = HtmlFragment::parse(
        QStringLiteral("<p title='a\"b&amp;'>1 &lt; 2 &amp;&nbsp;3</p><style>a>b{}</style><!--c--><br><pre>\n\nx</pre>"));
    // The source has two newlines after `<pre>`. The parser drops the first and keeps the second,
    // so the serialiser has to write one extra newline ahead of text that starts with one;
    // otherwise parsing its output again would lose the newline that belongs to the text.
    EXPECT_EQ(f->serialize(),
              "<p title=\"a&quot;b&amp;\">1 &lt; 2 &amp;&nbsp;3</p><style>a>b{}</style><!--c--><br><pre>\n\nx</pre>");
    // Comments are not text; the parser dropped the newline right after <pre>.
    EXPECT_EQ(f->root()->textContent(), QString::fromUtf8("1 < 2 &\u00a03a>b{}\nx"));
}

TEST(HtmlDom, NestingUpToTheBoundIsKeptWhole) {
    // The bound is inclusive: exactly maxDepth nested spans must come through without flattening,
    // and one more must trigger it.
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
    // Dropping the start tag alone would leave one end tag too many, which would close a span
    // further out. The count of spans stays at the bound, and the text on both sides of the end
    // tags survives.
    EXPECT_TRUE(deeper->depthFlattened());
    EXPECT_EQ(deeper->root()->textContent(), "deepafter");
    EXPECT_EQ(deeper->root()->querySelectorAll("span").size(), static_cast<std::size_t>(depth));
}

// Every node with its depth, kind, namespace, tag, attributes and text: two parses alike in
// this are alike in tree.
QString htmlDomDump(const HtmlNode& root) {
    QString out;
    // An explicit stack instead of recursion, so that the depth of the tree does not use up the
    // call stack. Children are pushed last to first, which makes them pop in document order. The
    // root itself gets no line.
    std::vector<std::pair<const HtmlNode*, int>> stack;
    for (auto it = root.children().rbegin(); it != root.children().rend(); ++it) stack.emplace_back(*it, 0);
    while (!stack.empty()) {
        // The pair is copied out, since pop_back destroys the element it came from.
        auto [n, depth] = stack.back();
        stack.pop_back();
        // One line per node, indented by one space per level: a ul without attributes that is a
        // grandchild of the root gives " 0/0 ul|", with type and namespace as numbers and the text
        // after the bar.
        out += QString(depth, u' ') + QString::number(int(n->type())) + u'/' + QString::number(int(n->ns())) + u' ' +
               n->tagName();
        for (const auto& [name, value] : n->attributes()) out += u' ' + name + u'=' + value;
        out += u'|' + n->data() + u'\n';
        for (auto it = n->children().rbegin(); it != n->children().rend(); ++it) stack.emplace_back(*it, depth + 1);
    }
    return out;
}

TEST(HtmlDom, LongTextKeptOutOfTheParserGivesTheTreeTheParserMakesOfIt) {
    // The apostrophe matters in the random mixes: it can close the attribute value that the piece
    // `<a href='>` leaves open.
    const QString t = QStringLiteral("夜色像一层薄纱落在院子里 far off a watchman's clapper, 三更了。");
    // White space alone is treated differently from other text inside a table, where it stays in
    // place instead of moving out in front.
    const QString w = QStringLiteral(" \n\t ");
    struct Case {
        const char* name;
        QString html;
        bool shelved; // whether the text stays out of the parser's way
    };
    const Case cases[] = {
        {"paragraphs", u"<p>"_s + t + u"</p><p>"_s + w + t + w + u"</p>"_s + t, true},
        {"text around a table goes before it", u"<table>"_s + t + u"<tr><td>"_s + t + u"</td></tr>"_s + w + t +
                                                 u"</table>"_s, true},
        {"white space in a table stays", u"<table>"_s + w + u"<tr>"_s + w + u"<td>"_s + t + u"</table>"_s, true},
        {"column group", u"<table><colgroup>"_s + w + t + u"<col></colgroup></table>"_s, true},
        {"misnested formatting", u"<b>"_s + t + u"<p>"_s + t + u"</b>"_s + t + u"</p><i><b>"_s + t + u"</i>"_s + t, true},
        {"pre drops a leading newline", u"<pre>\n"_s + t + u"\n\n"_s + t + u"</pre><listing>\n"_s + t + u"</listing>"_s, true},
        {"raw text and RCDATA", u"<textarea>\n"_s + t + u" &amp; "_s + t + u"</textarea><title>"_s + t + u"</title>"_s +
                                    t + u"<style>"_s + t + u"</style><xmp>"_s + t + u"</xmp>"_s + t + u"<iframe>"_s + t +
                                    u"</iframe>"_s + t, true},
        {"references", t + u"&nbsp;"_s + t + u"&amp;&#32;"_s + t + u"&#x20;&lt;"_s + t + u"&notin;&noti;&amp"_s + t +
                           u"&"_s, true},
        {"line ends and NUL", t + u"\r\n"_s + t + u"\r"_s + t + QChar(0) + t, true},
        {"select", u"<select>"_s + t + u"<option>"_s + t + u"<optgroup>"_s + t + u"</select>"_s + t, true},
        // The parser reads the text itself from the first script or foreign element on.
        {"foreign content and CDATA", t + u"<svg><desc>"_s + t + u"</desc><![CDATA["_s + t + u" > "_s + t +
                                          u"]]><foreignObject>"_s + t + u"</foreignObject></svg><math><mi>"_s + t +
                                          u"</mi></math>"_s + t, true},
        {"escaped script text", t + u"<script><!--<script></script> --> "_s + t + u"<script></script>"_s + t +
                                    u"</script>"_s + t, true},
        {"comments", u"<!--"_s + t + u"-- > "_s + t + u"-->"_s + t + u"<!-->"_s + t + u"<!--->"_s + t +
                         u"<!--x--!>"_s + t + u"<!-- <p> -->"_s + t, true},
        {"markup in attributes and stray brackets", u"<a title=\"x > "_s + t + u"\" href='<p>'>"_s + t + u"</a>a < b "_s +
                                                       t + u" <3 "_s + t + u"</ "_s + t + u"><? "_s + t + u" >"_s + t, true},
        {"ignored tags merge text", t + u"</span>"_s + t + u"</p>"_s + t + u"<frameset>"_s + t + u"<head>"_s + t +
                                        u"<body>"_s + t, true},
        {"template and unknown", u"<template>"_s + t + u"</template><x-y>"_s + t + u"</x-y><noscript>"_s + t +
                                     u"</noscript><noembed>"_s + t + u"</noembed><iframe>"_s + t + u"</iframe>"_s, true},
        {"plain text to the end", t + u"<plaintext>"_s + t + u"</plaintext><p>"_s + t, true},
        {"cut at the end", t + u"<b"_s, true},
        {"cut in an end tag", t + u"</"_s, true},
        {"characters the parser reports", t + QChar(0x1) + t + QChar(0x85) + t + QChar(0xFDD0) + t + QChar(0xFFFE) + t +
                                              QChar(0xDC00) + t + QChar(0xD800) + u"\U0001F469\u200D\U0001F469"_s + t,
         true},
        {"marks of stand-ins in the text", t + QChar(0xE000) + u"0"_s + QChar(0xE001) + t, false},
    };
    for (const Case& c : cases) {
        // Passing false turns shelving off, and the zero count checked below proves it. Without
        // that check both sides could take the same path and the comparison would show nothing.
        const auto reference = HtmlFragment::parse(c.html, false);
        const auto fragment = HtmlFragment::parse(c.html);
        EXPECT_EQ(htmlDomDump(*fragment->root()), htmlDomDump(*reference->root())) << c.name;
        EXPECT_EQ(fragment->serialize(), reference->serialize()) << c.name;
        EXPECT_EQ(fragment->shelvedStretches() > 0, c.shelved) << c.name;
        EXPECT_EQ(reference->shelvedStretches(), 0) << c.name;
    }
    // Random mixes of such pieces, each with long text, from a fixed seed.
    const QString pieces[] = {u"<p>"_s, u"</p>"_s, u"<b>"_s, u"</b>"_s, u"<i class=x>"_s, u"</i>"_s, u"<table>"_s,
                              u"</table>"_s, u"<tr>"_s, u"<td>"_s, u"</td>"_s, u"<li>"_s, u"<ul>"_s, u"</ul>"_s,
                              u"<pre>\n"_s, u"</pre>"_s, u"<select>"_s, u"<option>"_s, u"</select>"_s, u"<!--"_s,
                              u"-->"_s, u"--!>"_s, u"<br>"_s, u"&amp;"_s, u"&nbsp"_s, u"&#"_s, u"\r\n"_s, w,
                              u"<textarea>"_s, u"</textarea>"_s, u"<a href='>"_s, u"'>"_s, u"<"_s, u">"_s, u"</"_s,
                              u"<colgroup>"_s, u"<caption>"_s, u"<frameset>"_s, u"<template>"_s, u"</template>"_s,
                              u"<h1>"_s, u"<div>"_s, u"</div>"_s, u"<plaintext>"_s, u"<svg>"_s, u"<script>"_s,
                              u"</script>"_s, u"<style>"_s, u"</style>"_s, u"<title>"_s, u"</title>"_s, u"<xmp>"_s,
                              u"</xmp>"_s, u"<TH>"_s, u"<thead>"_s, u"</TABLE>"_s, u"</tr>"_s, u"<col>"_s,
                              u"<body>"_s, u"<html>"_s, u"<head>"_s, u"<optgroup>"_s, u"<noscript>"_s,
                              u"<listing>"_s, u"<image>"_s, u"<isindex>"_s, u"&lt"_s, u"&#x"_s, QString(QChar(0)),
                              u"<form>"_s, u"</form>"_s, u"<button>"_s, u"<nobr>"_s, u"<a>"_s, u"</a>"_s};
    const int pieceCount = int(std::size(pieces));
    quint32 seed = 7;
    // A linear congruential generator that relies on unsigned wrap-around. The low eight bits are
    // shifted away because they repeat after short periods. From seed 7 the first state is
    // 1025555898, shifted 4006077, and next(24) gives 21.
    const auto next = [&seed](int n) {
        seed = seed * 1664525u + 1013904223u;
        return int((seed >> 8) % quint32(n));
    };
    int shelvedMixes = 0;
    for (int round = 0; round < 3000; ++round) {
        QString html;
        // The loop counts down to zero inclusive, so a mix has 1 to 24 parts; a first draw of 21
        // makes 22. About a third of the parts are long text.
        for (int k = next(24); k >= 0; --k) html += next(3) == 0 ? t : pieces[next(pieceCount)];
        const auto fragment = HtmlFragment::parse(html);
        shelvedMixes += fragment->shelvedStretches() > 0;
        // Stops at the first mismatch and prints its markup, which can then be added as a case of
        // its own.
        ASSERT_EQ(htmlDomDump(*fragment->root()), htmlDomDump(*HtmlFragment::parse(html, false)->root())) << html.toStdString();
    }
    // Guards the loop against passing idly: more than half of the mixes must really have had text
    // shelved.
    EXPECT_GT(shelvedMixes, 1500);
    // gumbo read memory it had not set for this one: the tree came out differently now and then.
    const QString misnested = u"&#<colgroup><h1>><tr>><p><table><colgroup><frameset><ul></div>"_s + t;
    const QString once = htmlDomDump(*HtmlFragment::parse(misnested)->root());
    // The single space after the newline pins ul at depth one, directly under a child of the root.
    EXPECT_TRUE(once.contains(u"\n 0/0 ul|"_s)) << once.toStdString();
    // Even rounds parse without shelving and odd rounds with it, so both ways are compared with
    // the first result 150 times each.
    for (int round = 0; round < 300; ++round) ASSERT_EQ(htmlDomDump(*HtmlFragment::parse(misnested, round % 2)->root()), once);
    // Nested past the bound: the flattening keeps the text it would have kept.
    QString deep;
    for (int i = 0; i < 600; ++i) deep += u"<div>"_s + t;
    const auto flattened = HtmlFragment::parse(deep);
    EXPECT_TRUE(flattened->depthFlattened());
    // Each div brings one stretch, including those whose element is flattened away, so text past
    // the bound is shelved and put back too.
    EXPECT_EQ(flattened->shelvedStretches(), 600);
    EXPECT_EQ(htmlDomDump(*flattened->root()), htmlDomDump(*HtmlFragment::parse(deep, false)->root()));
    // A megabyte of one paragraph is one stretch, read back whole.
    QString body;
    while (body.size() < (1 << 20)) body += t;
    // The size counts UTF-16 units. Text this long must not be split into several stretches, and
    // no unit may be lost or changed on the way back.
    const auto one = HtmlFragment::parse(u"<p>"_s + body + u"</p>"_s);
    EXPECT_EQ(one->shelvedStretches(), 1);
    EXPECT_EQ(one->root()->textContent(), body);
}

}  // namespace
