// DOCX packages built with libzip: paragraphs as lines, heading markers from styles and
// outline levels, text boxes, the package errors, the inflation bound, and the bounds on
// what one part may give and cost.
#include "import_files_fixture.h"
#include "model/book_format_exception.h"
#include "services/book_io/common_book_text_codec.h"
#include "services/book_io/docx_file_text_extractor.h"
#include "services/book_io/docx_text_util.h"

using namespace importfiles_test;

namespace {

QString extractError(const QByteArray& data, bool markers = false) {
    try {
        DocxFileTextExtractor::extract(data, markers);
    } catch (const BookFormatException& e) {
        return e.message();
    }
    return QStringLiteral("<no error>");
}

const QString M = CommonBookText::headingMarker;

// The package with the part's stored uncompressed size (local and central headers) set to
// a lie, as a crafted file would.
QByteArray withDeclaredSize(QByteArray zip, const QByteArray& name, quint32 size) {
    auto put = [&](qsizetype at) {
        for (int i = 0; i < 4; ++i) {
            zip[at + i] = static_cast<char>((size >> (8 * i)) & 0xFF);
        }
    };
    for (qsizetype at = zip.indexOf("PK\x03\x04"); at >= 0; at = zip.indexOf("PK\x03\x04", at + 4)) {
        if (zip.mid(at + 30, name.size()) == name) {
            put(at + 22);
        }
    }
    for (qsizetype at = zip.indexOf("PK\x01\x02"); at >= 0; at = zip.indexOf("PK\x01\x02", at + 4)) {
        if (zip.mid(at + 46, name.size()) == name) {
            put(at + 24);
        }
    }
    return zip;
}

QByteArray docxOfDocument(const QByteArray& document) {
    return zipOf({{"[Content_Types].xml", QByteArrayLiteral("<Types/>")}, {"word/document.xml", document}});
}

} // namespace

TEST(DocxTextExtraction, MarksHeadingsByStyleAndOutlineLevel) {
    const QByteArray styles = stylesXml(QStringLiteral(
        R"(<w:style w:type="paragraph" w:styleId="a1"><w:name w:val="标题 2"/></w:style>)"
        R"(<w:style w:type="paragraph" w:styleId="mine"><w:name w:val="我的标题"/><w:basedOn w:val="a1"/></w:style>)"
        R"(<w:style w:type="paragraph" w:styleId="deeper"><w:name w:val="更深"/><w:basedOn w:val="mine"/></w:style>)"
        R"(<w:style w:type="character" w:styleId="Heading9Char"><w:name w:val="heading 9 char"/></w:style>)"
        R"(<w:style w:type="paragraph" w:styleId="Title"><w:name w:val="Title"/></w:style>)"
        R"(<w:style w:type="paragraph" w:styleId="lvl"><w:pPr><w:outlineLvl w:val="3"/></w:pPr></w:style>)"));
    const QString body = styled(QStringLiteral("第一卷"), QStringLiteral("Heading1")) +
                         paragraph(QStringLiteral("正文一")) +
                         styled(QStringLiteral("二"), QStringLiteral("a1")) +
                         styled(QStringLiteral("三"), QStringLiteral("mine")) +
                         styled(QStringLiteral("四"), QStringLiteral("deeper")) +
                         styled(QStringLiteral("书名"), QStringLiteral("Title")) +
                         styled(QStringLiteral("五"), QStringLiteral("lvl")) +
                         paragraph(QStringLiteral("零级"), QStringLiteral(R"(<w:outlineLvl w:val="0"/>)")) +
                         paragraph(QStringLiteral("八级"), QStringLiteral(R"(<w:outlineLvl w:val="8"/>)")) +
                         paragraph(QStringLiteral("九级"), QStringLiteral(R"(<w:outlineLvl w:val="9"/>)")) +
                         styled(QStringLiteral("  "), QStringLiteral("Heading1")) +
                         styled(QStringLiteral("中"), QStringLiteral("标题一"));
    const QString text = DocxFileTextExtractor::extract(docx(body, styles), true);
    EXPECT_EQ(text.split(u'\n'), (QStringList{M + "第一卷", "正文一", M + "二", M + "三", M + "四", "书名",
                                              M + "五", M + "零级", M + "八级", "九级", "  ", M + "中"}));
    // Without markers the same document is plain lines.
    EXPECT_EQ(DocxFileTextExtractor::extract(docx(body, styles)).split(u'\n').first(), "第一卷");
}

TEST(DocxTextExtraction, LinesFollowParagraphsTextBoxesAndBreaks) {
    const QString textBox =
        QStringLiteral("<w:p><w:r><w:pict><v:shape xmlns:v=\"urn:v\"><v:textbox><w:txbxContent>"
                       "<w:p><w:r><w:t>框一</w:t></w:r></w:p><w:p><w:r><w:t>框二</w:t></w:r></w:p>"
                       "</w:txbxContent></v:textbox></v:shape></w:pict></w:r></w:p>");
    const QString inline_ = QStringLiteral("<w:p><w:r><w:t>甲</w:t><w:tab/><w:t>乙</w:t><w:br/><w:t>丙</"
                                           "w:t><w:noBreakHyphen/><w:softHyphen/></w:r>"
                                           "<w:del><w:r><w:delText>删</w:delText></w:r></"
                                           "w:del><w:hyperlink><w:r><w:t>链</w:t></w:r></w:hyperlink>"
                                           "<w:r><w:instrText>PAGE</w:instrText></w:r>直接文字</w:p>");
    const QString body = paragraph(QStringLiteral("前")) + paragraph(QString()) + textBox + inline_;
    EXPECT_EQ(DocxFileTextExtractor::extract(docx(body)),
              QStringLiteral("前\n\n框一\n框二\n甲\t乙\n丙\u2011\u00AD链"));
    // No paragraph at all: the t elements' text, joined.
    EXPECT_EQ(DocxTextUtil::extractDocumentText(
                  QStringLiteral("<a xmlns:w=\"u\"><w:t>一</w:t><b><w:t>二</w:t></b></a>")),
              QStringLiteral("一二"));
}

TEST(DocxTextExtraction, StylesSyntaxErrorFallsBackButNestingErrorFails) {
    const QString body = styled(QStringLiteral("标题"), QStringLiteral("custom")) +
                         styled(QStringLiteral("章"), QStringLiteral("Heading2")) +
                         paragraph(QStringLiteral("级"), QStringLiteral(R"(<w:outlineLvl w:val="1"/>)"));
    const QString custom = QStringLiteral(
        R"(<w:style w:type="paragraph" w:styleId="custom"><w:name w:val="heading 3"/></w:style>)");
    // Valid styles: the custom heading style counts.
    EXPECT_EQ(DocxFileTextExtractor::extract(docx(body, stylesXml(custom)), true),
              M + QStringLiteral("标题\n") + M + QStringLiteral("章\n") + M + QStringLiteral("级"));
    // A syntax error: no style ids, the name test and outline levels still work.
    const QByteArray syntax = stylesXml(custom + QStringLiteral("<w:style w:styleId=\"x\" <<broken/>"));
    EXPECT_EQ(DocxFileTextExtractor::extract(docx(body, syntax), true),
              QStringLiteral("标题\n") + M + QStringLiteral("章\n") + M + QStringLiteral("级"));
    // Tags that do not nest fail the extraction.
    const QByteArray mismatched = stylesXml(custom + QStringLiteral("<w:style><w:name></w:style></w:name>"));
    EXPECT_NE(extractError(docx(body, mismatched), true), "<no error>");
    const QByteArray unclosed = QByteArrayLiteral("<w:styles xmlns:w=\"u\"><w:style>\n");
    EXPECT_NE(extractError(docx(body, unclosed), true), "<no error>");
    // Without markers the styles part is never read.
    EXPECT_EQ(DocxFileTextExtractor::extract(docx(body, mismatched)), QStringLiteral("标题\n章\n级"));
}

TEST(DocxTextExtraction, RefusesBrokenPackages) {
    const QByteArray document = documentXml(paragraph(QStringLiteral("正文")));
    const QByteArray types = QByteArrayLiteral("<Types/>");
    struct Case {
        const char* what;
        QByteArray data;
        QString message;
    } cases[] = {
        {"3 bytes", QByteArrayLiteral("PK\x03"), QStringLiteral("DOCX文件头无效")},
        {"not PK", QByteArrayLiteral("<w:document/>"), QStringLiteral("DOCX文件头无效")},
        {"no document", zipOf({{"[Content_Types].xml", types}}), QStringLiteral("DOCX正文缺失")},
        {"no content types", zipOf({{"word/document.xml", document}}), QStringLiteral("DOCX内容类型缺失")},
        {"document named in other case",
         zipOf({{"[Content_Types].xml", types}, {"Word/Document.xml", document}}),
         QStringLiteral("DOCX正文缺失")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(extractError(c.data), c.message);
    }
    // A PK header that is no ZIP, invalid UTF-8 and malformed XML are format errors of their own.
    EXPECT_NE(extractError(QByteArrayLiteral("PK\x03\x04 not really a zip file")), "<no error>");
    EXPECT_NE(extractError(
                  zipOf({{"[Content_Types].xml", types}, {"word/document.xml", QByteArray("<a>\xff</a>")}})),
              "<no error>");
    EXPECT_NE(extractError(
                  zipOf({{"[Content_Types].xml", types}, {"word/document.xml", QByteArray("<a><b></a>")}})),
              "<no error>");
}

TEST(DocxTextExtraction, StopsInflatingPastTheBound) {
    // 1 KiB past the bound of spaces deflates to about a MiB: the part is refused before it is
    // inflated in full (the styles part is read through the same bounded reader).
    QByteArray huge(DocxFileTextExtractor::maxPartBytes + 1024, ' ');
    const QByteArray bomb =
        zipOf({{"[Content_Types].xml", QByteArrayLiteral("<Types/>")}, {"word/document.xml", huge}}, 1);
    huge.clear();
    ASSERT_LT(bomb.size(), 2 * 1024 * 1024);
    EXPECT_EQ(extractError(bomb), QStringLiteral("DOCX文件结构无效"));
    // The same part claiming to be small is stopped by what the inflater gives.
    EXPECT_EQ(extractError(withDeclaredSize(bomb, "word/document.xml", 1000)),
              QStringLiteral("DOCX文件结构无效"));
}

TEST(DocxTextExtraction, RefusesADocumentTypeBeforeItsEntitiesExpand) {
    // 550 bytes as a DOCX; its entities would expand to 100 million characters.
    QByteArray document = "<?xml version=\"1.0\"?><!DOCTYPE w:document [<!ENTITY e \"" +
                          QByteArray(4000, 'x') + "\">]><w:document xmlns:w=\"u\"><w:body><w:p><w:r><w:t>";
    for (int i = 0; i < 25'000; ++i) {
        document += "&e;";
    }
    document += "</w:t></w:r></w:p></w:body></w:document>";
    const QByteArray bomb = docxOfDocument(document);
    ASSERT_LT(bomb.size(), 2048);
    EXPECT_EQ(extractError(bomb), QStringLiteral("DOCX内容XML无效: 不支持DOCTYPE声明"));
    EXPECT_EQ(extractError(bomb, true), QStringLiteral("DOCX内容XML无效: 不支持DOCTYPE声明"));
    // A styles part with one is left unread, as one with a syntax error is.
    const QByteArray styles = "<?xml version=\"1.0\"?><!DOCTYPE s [<!ENTITY h \"Heading1\">]>"
                              "<w:styles xmlns:w=\"u\"><w:style w:type=\"paragraph\" w:styleId=\"mine\">"
                              "<w:name w:val=\"&h;\"/></w:style></w:styles>";
    EXPECT_EQ(
        DocxFileTextExtractor::extract(docx(styled(QStringLiteral("甲"), QStringLiteral("mine")) +
                                                styled(QStringLiteral("乙"), QStringLiteral("Heading1")),
                                            styles),
                                       true),
        QStringLiteral("甲\n") + M + QStringLiteral("乙"));
}

TEST(DocxTextExtraction, BoundsTheElementsAndTheTextOfAPart) {
    // Past the element bound: refused, and memory does not grow with the elements read.
    QByteArray many = "<w:document xmlns:w=\"u\"><w:body>";
    many.reserve(4 * DocxTextUtil::maxElements + 64);
    for (qsizetype i = 0; i < DocxTextUtil::maxElements; ++i) {
        many += "<a/>";
    }
    many += "</w:body></w:document>";
    const QByteArray manyDocx = docxOfDocument(many);
    many.clear();
    many.squeeze();
    ASSERT_LT(manyDocx.size(), 64 * 1024);
    QString error;
    const double growth = peakGrowthMib([&] { error = extractError(manyDocx); });
    EXPECT_EQ(error, QStringLiteral("DOCX内容过大，无法导入"));
    // The inflated part, its text and the reader's buffers; a node per element was 334 MiB.
    if (growth >= 0) {
        EXPECT_LT(growth, 160);
    }

    // Elements that each give a line cost their line, not a node each.
    QString paragraphs = QStringLiteral("<w:document xmlns:w=\"u\"><w:body>");
    for (int i = 0; i < 1'000'000; ++i) {
        paragraphs += QStringLiteral("<w:p/>");
    }
    paragraphs += QStringLiteral("</w:body></w:document>");
    QString lines;
    const double linesGrowth = peakGrowthMib([&] { lines = DocxTextUtil::extractDocumentText(paragraphs); });
    EXPECT_EQ(lines.size(), 999'999);
    if (linesGrowth >= 0) {
        EXPECT_LT(linesGrowth, 48);
    }

    // Text that nested paragraphs each take again, past the text bound in all: refused.
    const int levels = 1000;
    QString nested = QStringLiteral("<w:document xmlns:w=\"u\"><w:body>");
    for (int i = 0; i < levels; ++i) {
        nested += QStringLiteral("<w:p><w:t>");
    }
    nested += QString(DocxTextUtil::maxTextCharacters / levels + 1, u'字');
    for (int i = 0; i < levels; ++i) {
        nested += QStringLiteral("</w:t></w:p>");
    }
    nested += QStringLiteral("</w:body></w:document>");
    EXPECT_EQ(extractError(docxOfDocument(nested.toUtf8())), QStringLiteral("DOCX内容过大，无法导入"));
}
