// Article HTML preparation: resource addresses, sanitising, plain text, and the media and
// table items cut out behind their markers.
#include "learning_fixture.h"
#include "services/learning/learning_article_native_document.h"
#include "services/learning/learning_article_text.h"

#include <QRegularExpression>
#include <gtest/gtest.h>

namespace {

// Prepares article HTML and checks the parts of the resulting document: cleaned HTML, plain text
// and the list of items cut out of it. Addresses are made absolute, unsafe attributes and elements
// are removed, and media and tables are replaced by marker pictures whose number is the item's
// index in the list. Address rewriting is also compared with a regular expression on random input.
// The fixture's prepare() runs the whole preparation, while the address tests call the rewriting
// step alone.
class LearningPreparation : public ::testing::Test {
protected:
    void SetUp() override { tvlo::test::learningPeer(); }
    static LearningArticleNativeDocument prepare(const char* html) {
        return prepareLearningArticleNativeDocument(QString::fromUtf8(html));
    }
};

TEST_F(LearningPreparation, ResourceAddressesBecomeAbsolute) {
    struct Case {
        const char* in;
        const char* out;
    };
    // An address starting with two slashes gets "https:", and one under system/ gets the site's
    // host, with or without its leading slash. Everything around the address, such as tabs, letter
    // case and the kind of quote, stays as written. "system-x/a" is left alone because the prefix
    // includes the slash.
    const Case cases[] = {
        {"<img src=\"//h/a.png\">", "<img src=\"https://h/a.png\">"},
        {"<img src='system/x.png'>", "<img src='https://app.example.test/system/x.png'>"},
        {"<img\tSRC = \"/system/x.png\">", "<img\tSRC = \"https://app.example.test/system/x.png\">"},
        {"<a data-href=\"//h/p\" href=\"//h/q\">", "<a data-href=\"https://h/p\" href=\"https://h/q\">"},
        {"<video poster=\"/system/p.jpg\">", "<video poster=\"https://app.example.test/system/p.jpg\">"},
        // Unquoted, not preceded by white space, or empty: left alone.
        {"<img src=//h/a.png>", "<img src=//h/a.png>"},
        {"<img x-src=\"//h/a.png\">", "<img x-src=\"//h/a.png\">"},
        {"<img src=\"\">", "<img src=\"\">"},
        {"<img src=\"system-x/a\">", "<img src=\"system-x/a\">"},
    };
    for (const Case& c : cases) EXPECT_EQ(normalizeLearningArticleHtml(QString::fromUtf8(c.in)), QString::fromUtf8(c.out)) << c.in;
}

// The addresses as the pattern over the whole text finds them.
QString lapNormalizedByPattern(const QString& html) {
    // The characters are listed one by one because \s would not do: U+FEFF is not white space in
    // Unicode, yet it counts as such here.
    static const QString space = QStringLiteral("[\\t\\n\\x{0B}\\f\\r \\x{85}\\x{A0}\\x{1680}\\x{2000}-\\x{200A}\\x{2028}"
                                                "\\x{2029}\\x{202F}\\x{205F}\\x{3000}\\x{FEFF}]");
    // White space is required before the name, so "x-src" does not match, and data-href needs its
    // own entry. The closing quote need not be the same kind as the opening one. The value must
    // hold at least one character, which leaves empty addresses alone. Ignoring case in Unicode
    // also makes the long s, U+017F, equal to "s".
    static const QRegularExpression pattern(space + QStringLiteral("(?:src|href|poster|data-href)") + space +
                                                QStringLiteral("*=") + space + QStringLiteral("*[\"']([^\"']+)[\"']"),
                                            QRegularExpression::CaseInsensitiveOption);
    QString out;
    qsizetype last = 0;
    for (auto it = pattern.globalMatch(html); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        // Copies what lies between the previous value and this one, including the previous closing
        // quote, because last points at the end of the value and not of the match.
        out += QStringView(html).mid(last, m.capturedStart(1) - last);
        const QString value = m.captured(1);
        // These prefixes are compared with case, unlike the attribute names.
        if (value.startsWith(QLatin1String("//"))) out += QStringLiteral("https:") + value;
        else if (value.startsWith(QLatin1String("system/"))) out += QStringLiteral("https://app.example.test/") + value;
        else if (value.startsWith(QLatin1String("/system/"))) out += QStringLiteral("https://app.example.test") + value;
        else out += value;
        last = m.capturedEnd(1);
    }
    // A match has white space, a name, an equals sign and a quote before its value, so last can be
    // 0 only when nothing matched.
    return last == 0 ? html : out + html.mid(last);
}

TEST_F(LearningPreparation, ResourceAddressesAreFoundAsThePatternFindsThem) {
    // The pieces are whole attributes, halves of them and near misses, so that joining them at
    // random gives mixed quotes, doubled equals signs, unusual spaces and values left open.
    const QString pieces[] = {QStringLiteral(" src"), QStringLiteral("SrC"), QString::fromUtf8(" \u017Frc"),
                              QStringLiteral("\tHREF"), QStringLiteral(" data-href"), QStringLiteral("-href"),
                              QStringLiteral(" poster"), QStringLiteral("="), QStringLiteral("=="), QStringLiteral("\""),
                              QStringLiteral("'"), QStringLiteral(" "), QString::fromUtf8("\u3000"),
                              QString::fromUtf8("\u00A0"), QStringLiteral("//h/a"), QStringLiteral("system/x"),
                              QStringLiteral("/system/y"), QStringLiteral("<img"), QStringLiteral(">"), QStringLiteral("夜色"),
                              QStringLiteral(" src=\"//h/a\""), QStringLiteral(" href = '"), QStringLiteral("\" poster=\""),
                              QString::fromUtf8(" \u017Frc=\""), QStringLiteral("system/x'"), QStringLiteral(" data-href=\"")};
    // A fixed seed gives the same 20000 inputs on every run, so a failure can be repeated.
    quint32 seed = 11;
    const auto next = [&seed](int n) {
        // Unsigned arithmetic wraps around by definition, which this generator relies on.
        seed = seed * 1664525u + 1013904223u;
        // The low bits of such a generator repeat after short periods, so they are shifted out
        // before the remainder is taken. The result lies between 0 and n - 1.
        return int((seed >> 8) % quint32(n));
    };
    int rewritten = 0;
    for (int round = 0; round < 20000; ++round) {
        QString html;
        // next(16) gives 0 to 15 and the loop includes 0, so each input has 1 to 16 pieces.
        for (int k = next(16); k >= 0; --k) html += pieces[next(int(std::size(pieces)))];
        const QString expected = lapNormalizedByPattern(html);
        rewritten += expected != html;
        ASSERT_EQ(normalizeLearningArticleHtml(html), expected) << html.toStdString();
    }
    // Guards the test itself: if hardly any input held an address to rewrite, a function that
    // returned its argument would pass the loop above.
    EXPECT_GT(rewritten, 1000);
}

TEST_F(LearningPreparation, SanitisingRemovesUnsafeAttributesAndElements) {
    struct Case {
        const char* in;
        const char* html;
    };
    // An unsafe address removes only its attribute; the element and its text stay. A safe address
    // keeps even its surrounding spaces. The relative "a.png" goes too, as it is not under a
    // prefix that is made absolute. Event attributes are found whatever their case, while style,
    // class and sizes survive. Scripts, form controls and noscript disappear with their content,
    // which leaves "az". The last address fails because a port cannot exceed 65535.
    const Case cases[] = {
        {"<a href=\"javascript:alert(1)\">x</a>", "<a>x</a>"},
        {"<a href=\" mailto:a@b.c \">x</a>", "<a href=\" mailto:a@b.c \">x</a>"},
        {"<a href=\"ftp://h/x\" data-href=\"https://h/\">x</a>", "<a data-href=\"https://h/\">x</a>"},
        {"<img src=\"data:image/png;base64,AAAA\" alt=\"a\">", "<img alt=\"a\">"},
        {"<img src=\"a.png\" poster=\"https://h/p\">", "<img poster=\"https://h/p\">"},
        {"<img src=\"https://h/图片.png\">", "<img src=\"https://h/图片.png\">"},
        {"<p onclick=\"x()\" ONLOAD='y' onx=\"1\" style=\" color:red \" class=\"c\" width=\" 5 \" height=\"6\">t</p>",
         "<p style=\" color:red \" class=\"c\" width=\" 5 \" height=\"6\">t</p>"},
        {"<div srcdoc=\"<b>x</b>\" data-w-e-type=\"image\">d</div>", "<div data-w-e-type=\"image\">d</div>"},
        {"a<script>alert(1)</script><style>p{}</style><link rel=x><meta x=y><base href=\"https://h/\">"
         "<noscript>n</noscript><input value=i><button>b</button><textarea>t</textarea><select><option>o</option></select>z",
         "az"},
        {"<img src=\"http://h:99999999/x\">", "<img>"},
    };
    for (const Case& c : cases) EXPECT_EQ(prepare(c.in).html, QString::fromUtf8(c.html)) << c.in;
}

TEST_F(LearningPreparation, PlainTextFollowsTheLineRules) {
    struct Case {
        const char* in;
        const char* text;
    };
    // Blank lines between two lines collapse, including those holding only ideographic spaces.
    // Other runs of white space become one space, and the ends are trimmed. Paragraph tags add no
    // break of their own, so two paragraphs give "ab". Text in table cells and the fallback text
    // of a video stay in the plain text, although the HTML shows markers for them.
    const Case cases[] = {
        {"<p>a\n\n\nb</p>", "a\nb"},
        {"<p>a\n\u3000\u3000\nb</p>", "a\nb"},
        {"<p>a\nb</p>", "a\nb"},
        {"<p>a</p><p>b</p>", "ab"},
        {"<p>\u00a0 x \t  y\ufeff</p>", "x y"},
        {"<script>secret()</script><style>.s{}</style>t", "t"},
        {"<table><tr><td>cell</td></tr></table><video>fallback</video>", "cellfallback"},
        {"  \u3000\n", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(prepare(c.in).plainText, QString::fromUtf8(c.text)) << c.in;
}

TEST_F(LearningPreparation, BlankInputGivesAnEmptyDocument) {
    for (const char* in : {"", " \n\u3000\ufeff", "<script>x</script>"}) {
        const LearningArticleNativeDocument doc = prepare(in);
        // Trimmed first, because the prepared HTML may still hold the white space of the input.
        EXPECT_TRUE(learningTrim(doc.html).isEmpty()) << in;
        EXPECT_TRUE(doc.plainText.isEmpty()) << in;
        EXPECT_TRUE(doc.embeds.isEmpty()) << in;
    }
}

TEST_F(LearningPreparation, TablesBecomeNumberedMarkersWithTheirRows) {
    const LearningArticleNativeDocument doc = prepare(
        "<p>a</p><table><tr><th> H </th><td>x\n\ny</td></tr><tr><td>1</td></tr><tr></tr></table>"
        "<table><tbody><tr><td>b</td></tr></tbody></table>");
    EXPECT_EQ(doc.html, QStringLiteral("<p>a</p><img src=\"tvlo-learning-embed://0\" alt=\"表格\">"
                                       "<img src=\"tvlo-learning-embed://1\" alt=\"表格\">"));
    ASSERT_EQ(doc.embeds.size(), 2);
    const LearningArticleEmbedData& t = doc.embeds[0];
    EXPECT_EQ(t.kind, LearningArticleEmbedKind::table);
    EXPECT_EQ(t.title, "表格");
    EXPECT_TRUE(t.url.isEmpty());
    // Cells are trimmed and blank lines inside them collapse. The empty third row is dropped. The
    // second row keeps its single cell: rows are not padded to equal length here.
    EXPECT_EQ(t.rows, (QList<QStringList>{{"H", "x\ny"}, {"1"}}));
    // One th in the first row is enough, even with a td beside it.
    EXPECT_TRUE(t.hasHeaderRow);
    EXPECT_FALSE(doc.embeds[1].hasHeaderRow);
}

TEST_F(LearningPreparation, NestedTableIsTextInTheOuterTablesCell) {
    const LearningArticleNativeDocument doc =
        prepare("<table><tr><td>o</td><td><table><tr><td>i</td></tr></table></td></tr></table>");
    EXPECT_EQ(doc.html, QStringLiteral("<img src=\"tvlo-learning-embed://0\" alt=\"表格\">"));
    ASSERT_EQ(doc.embeds.size(), 1);
    // The inner table becomes the text of the second cell. It adds neither a row nor an item of
    // its own.
    EXPECT_EQ(doc.embeds[0].rows, (QList<QStringList>{{"o", "i"}}));
}

TEST_F(LearningPreparation, TableWithoutRowsKeepsItsTextAsOneCell) {
    // The second table has no text at all. It is still numbered, but has no rows.
    const LearningArticleNativeDocument doc = prepare("<table><caption> only  text </caption></table><table></table>");
    ASSERT_EQ(doc.embeds.size(), 2);
    EXPECT_EQ(doc.embeds[0].rows, (QList<QStringList>{{"only text"}}));
    EXPECT_TRUE(doc.embeds[1].rows.isEmpty());
}

TEST_F(LearningPreparation, MediaItemsTakeAddressKindAndTitle) {
    struct Case {
        const char* html;
        LearningArticleEmbedKind kind;
        const char* title;
        const char* url;
    };
    // The title comes from the media element, then from the block around it, then from a default
    // for the kind of item; an empty title counts as missing. The address is the element's own, or
    // else that of its source child. Among the iframes, the player page and the .M3U8 file get the
    // video title, the maps page the general one. An unsafe address leaves the item in place with
    // an empty url.
    const Case cases[] = {
        {"<div data-w-e-type=\"video\" title=\"outer\"><video title=\" T \" src=\" https://h/v.mp4 \"></video></div>",
         LearningArticleEmbedKind::video, "T", "https://h/v.mp4"},
        {"<div data-w-e-type=\"video\" title=\"outer\"><video><source src=\"https://h/s.webm\"></video></div>",
         LearningArticleEmbedKind::video, "outer", "https://h/s.webm"},
        {"<video title=\"\"><source src=\"https://h/s.webm\"></video>", LearningArticleEmbedKind::video, "视频", "https://h/s.webm"},
        {"<audio src=\"https://h/a.mp3\"></audio>", LearningArticleEmbedKind::audio, "音频", "https://h/a.mp3"},
        {"<iframe src=\"https://PLAYER.example.test/player.html?bvid=BV1\"></iframe>", LearningArticleEmbedKind::external,
         "视频", "https://PLAYER.example.test/player.html?bvid=BV1"},
        {"<iframe src=\"https://h/clip.M3U8\"></iframe>", LearningArticleEmbedKind::external, "视频", "https://h/clip.M3U8"},
        {"<iframe src=\"https://maps.example.test/embed\"></iframe>", LearningArticleEmbedKind::external, "嵌入内容",
         "https://maps.example.test/embed"},
        {"<object data=\"https://h/o.swf\" title=\"O\"></object>", LearningArticleEmbedKind::external, "O", "https://h/o.swf"},
        {"<embed src=\"javascript:x\">", LearningArticleEmbedKind::external, "嵌入内容", ""},
        {"<div data-w-e-type=\"video\">no media</div>", LearningArticleEmbedKind::external, "嵌入内容", ""},
    };
    for (const Case& c : cases) {
        const LearningArticleNativeDocument doc = prepare(c.html);
        // Stops here on a wrong count, since the checks below read item 0.
        ASSERT_EQ(doc.embeds.size(), 1) << c.html;
        EXPECT_EQ(doc.embeds[0].kind, c.kind) << c.html;
        EXPECT_EQ(doc.embeds[0].title, QString::fromUtf8(c.title)) << c.html;
        EXPECT_EQ(doc.embeds[0].url, QString::fromUtf8(c.url)) << c.html;
        EXPECT_TRUE(doc.embeds[0].rows.isEmpty());
        EXPECT_EQ(doc.html, QStringLiteral("<img src=\"tvlo-learning-embed://0\" alt=\"%1\">").arg(doc.embeds[0].title))
            << c.html;
    }
}

TEST_F(LearningPreparation, VideoBlockIsOneItemAndSourcesAreRemoved) {
    const LearningArticleNativeDocument doc = prepare(
        "<p>x</p><div data-w-e-type=\"video\"><video title=\"T\"><source src=\"https://h/a.mp4\"></video></div>"
        "<object data=\"https://h/o\"><embed src=\"https://h/e\"></object><p><source src=\"https://h/lone\">y</p>");
    // The block and the video inside it make one item, not two. The lone source in the last
    // paragraph makes none and vanishes, while its text "y" stays.
    ASSERT_EQ(doc.embeds.size(), 3);
    EXPECT_EQ(doc.embeds[0].title, "T");
    EXPECT_EQ(doc.embeds[1].url, "https://h/o");
    // The embed inside the replaced object is numbered too; its marker is not shown.
    EXPECT_EQ(doc.embeds[2].url, "https://h/e");
    EXPECT_EQ(doc.html, QStringLiteral("<p>x</p><img src=\"tvlo-learning-embed://0\" alt=\"T\">"
                                       "<img src=\"tvlo-learning-embed://1\" alt=\"嵌入内容\"><p>y</p>"));
}

TEST_F(LearningPreparation, MalformedInputNeverFails) {
    const LearningArticleNativeDocument doc = prepare("<p <b>x</i></table><td>y<video src='https://h/v.mp4'<z>");
    // For broken markup the exact result is left open; it is enough that preparation returns and
    // some text survives.
    EXPECT_FALSE(doc.plainText.isEmpty());
    QString deep;
    // Code that called itself once per level could run out of stack at this depth, so reaching the
    // checks below is itself part of the test.
    for (int i = 0; i < 100000; ++i) deep += QLatin1String("<span>");
    deep += QLatin1String("<video src=\"https://h/v.mp4\"></video>deep");
    // Past the nesting bound the levels are flattened: the text stays, the deep video is gone.
    const LearningArticleNativeDocument nested = prepareLearningArticleNativeDocument(deep);
    EXPECT_EQ(nested.plainText, QStringLiteral("deep"));
    EXPECT_EQ(nested.embeds.size(), 0);
}

}  // namespace
