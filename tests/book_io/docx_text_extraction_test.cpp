// DOCX packages built with libzip: paragraphs as lines, heading markers from styles and
// outline levels, text boxes, the package errors, the inflation bound, and the bounds on
// what one part may give and cost.
#include "entity/book/book_entity.h"
#include "import_files_fixture.h"
#include "model/book_format_exception.h"
#include "services/book_io/common_book_text_codec.h"
#include "services/book_io/docx_file_text_extractor.h"
#include "services/book_io/docx_text_util.h"

using namespace importfiles_test;

namespace {

// Runs the extractor only for its failure: the extracted text is dropped and the message of a
// BookFormatException is returned. An exception of another type is not caught here, so it fails
// the calling test. The "<no error>" result is a sentinel that several tests compare against
// literally, so changing it here would make their EXPECT_NE checks pass for nothing.
QString extractError(const QByteArray& data, bool markers = false) {
    try {
        DocxFileTextExtractor::extract(data, markers);
    } catch (const BookFormatException& e) {
        return e.message();
    }
    return QStringLiteral("<no error>");
}

// The marker the tests expect before level-one headings; deeper levels are built with
// headingMarkerOf.
const QString M = CommonBookText::headingMarker;

// The package with the part's stored uncompressed size (local and central headers) set to
// a lie, as a crafted file would.
QByteArray withDeclaredSize(QByteArray zip, const QByteArray& name, quint32 size) {
    // Overwrites four bytes at the offset, lowest byte first, as ZIP stores its integers. A size
    // of 1000 (0x3E8) becomes E8 03 00 00. The array is the function's own copy, so the caller's
    // package keeps its true sizes.
    auto put = [&](qsizetype at) {
        for (int i = 0; i < 4; ++i) {
            zip[at + i] = static_cast<char>((size >> (8 * i)) & 0xFF);
        }
    };
    // In a local header the file name starts 30 bytes after the signature and the uncompressed
    // size sits at offset 22. The name is compared because other entries, which must keep their
    // sizes, have the same signature.
    for (qsizetype at = zip.indexOf("PK\x03\x04"); at >= 0; at = zip.indexOf("PK\x03\x04", at + 4)) {
        if (zip.mid(at + 30, name.size()) == name) {
            put(at + 22);
        }
    }
    // The central directory repeats the size with another layout: the name starts at offset 46 and
    // the uncompressed size is at offset 24. Both copies are changed so that the two headers agree
    // on the false size.
    for (qsizetype at = zip.indexOf("PK\x01\x02"); at >= 0; at = zip.indexOf("PK\x01\x02", at + 4)) {
        if (zip.mid(at + 46, name.size()) == name) {
            put(at + 24);
        }
    }
    return zip;
}

// Wraps raw bytes in the smallest package these tests use for a body: content types and the
// document, with no styles part. The bytes go in unchanged, so a test can supply its own prolog,
// DOCTYPE or namespace.
QByteArray docxOfDocument(const QByteArray& document) {
    return zipOf({{"[Content_Types].xml", QByteArrayLiteral("<Types/>")}, {"word/document.xml", document}});
}

} // namespace

TEST(DocxTextExtraction, MarksHeadingsByStyleAndOutlineLevel) {
    // The styles form a chain: "deeper" is based on "mine", which is based on "a1", and only "a1"
    // has a level in its name. Both descendants must therefore come out as level 2. "lvl" has no
    // name and gets its level from its outline value alone.
    const QByteArray styles = stylesXml(QStringLiteral(
        R"(<w:style w:type="paragraph" w:styleId="a1"><w:name w:val="标题 2"/></w:style>)"
        R"(<w:style w:type="paragraph" w:styleId="mine"><w:name w:val="我的标题"/><w:basedOn w:val="a1"/></w:style>)"
        R"(<w:style w:type="paragraph" w:styleId="deeper"><w:name w:val="更深"/><w:basedOn w:val="mine"/></w:style>)"
        R"(<w:style w:type="character" w:styleId="Heading9Char"><w:name w:val="heading 9 char"/></w:style>)"
        R"(<w:style w:type="paragraph" w:styleId="Title"><w:name w:val="Title"/></w:style>)"
        R"(<w:style w:type="paragraph" w:styleId="lvl"><w:pPr><w:outlineLvl w:val="3"/></w:pPr></w:style>)"));
    // Outline values count from zero, so 0 gives level 1, 8 gives level 9, and "lvl" with 3 gives
    // level 4. The value 9 means body text and gets no marker. The heading made of two spaces
    // checks that a blank title is not marked, and the last paragraph names a style id, "标题一",
    // whose number is a Chinese numeral.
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
    // Each marker names its heading's level: the style's name or outline level, or the base's.
    const QString M2 = CommonBookText::headingMarkerOf(2);
    // Comparing the whole list also pins the line count: twelve paragraphs give twelve lines, and
    // the blank heading keeps its two spaces as a line of its own.
    EXPECT_EQ(text.split(u'\n'),
              (QStringList{M + "第一卷", "正文一", M2 + "二", M2 + "三", M2 + "四", "书名",
                           CommonBookText::headingMarkerOf(4) + "五", M + "零级",
                           CommonBookText::headingMarkerOf(9) + "八级", "九级", "  ", M + "中"}));
    // Without markers the same document is plain lines.
    EXPECT_EQ(DocxFileTextExtractor::extract(docx(body, styles)).split(u'\n').first(), "第一卷");
}

TEST(DocxTextExtraction, LinesFollowParagraphsTextBoxesAndBreaks) {
    // The outer paragraph holds nothing but the shape. It must add no line of its own, so the two
    // inner paragraphs follow each other directly in the result.
    const QString textBox =
        QStringLiteral("<w:p><w:r><w:pict><v:shape xmlns:v=\"urn:v\"><v:textbox><w:txbxContent>"
                       "<w:p><w:r><w:t>框一</w:t></w:r></w:p><w:p><w:r><w:t>框二</w:t></w:r></w:p>"
                       "</w:txbxContent></v:textbox></v:shape></w:pict></w:r></w:p>");
    // One paragraph mixes content that counts with content that does not. The tab, the break and
    // the two hyphens become characters, and the hyperlink's text is kept. Deleted text, the field
    // instruction and the characters placed directly in the paragraph, outside a text element,
    // must not appear.
    const QString inline_ = QStringLiteral("<w:p><w:r><w:t>甲</w:t><w:tab/><w:t>乙</w:t><w:br/><w:t>丙</"
                                           "w:t><w:noBreakHyphen/><w:softHyphen/></w:r>"
                                           "<w:del><w:r><w:delText>删</w:delText></w:r></"
                                           "w:del><w:hyperlink><w:r><w:t>链</w:t></w:r></w:hyperlink>"
                                           "<w:r><w:instrText>PAGE</w:instrText></w:r>直接文字</w:p>");
    // The empty paragraph still counts as a line, which is why the expected text has two newlines
    // after the first word.
    const QString body = paragraph(QStringLiteral("前")) + paragraph(QString()) + textBox + inline_;
    EXPECT_EQ(DocxFileTextExtractor::extract(docx(body)),
              QStringLiteral("前\n\n框一\n框二\n甲\t乙\n丙\u2011\u00AD链"));
    // No paragraph at all: the t elements' text, joined.
    EXPECT_EQ(DocxTextUtil::extractDocumentText(
                  QStringLiteral("<a xmlns:w=\"u\"><w:t>一</w:t><b><w:t>二</w:t></b></a>")),
              QStringLiteral("一二"));
}

TEST(DocxTextExtraction, StylesSyntaxErrorFallsBackButNestingErrorFails) {
    // Each paragraph gets its level from a different place: "custom" only through the styles part,
    // "Heading2" through its own id, and the last through an outline value in the paragraph.
    // Damaging the styles part therefore shows which sources still work.
    const QString body = styled(QStringLiteral("标题"), QStringLiteral("custom")) +
                         styled(QStringLiteral("章"), QStringLiteral("Heading2")) +
                         paragraph(QStringLiteral("级"), QStringLiteral(R"(<w:outlineLvl w:val="1"/>)"));
    const QString custom = QStringLiteral(
        R"(<w:style w:type="paragraph" w:styleId="custom"><w:name w:val="heading 3"/></w:style>)");
    // Valid styles: the custom heading style counts.
    const QString M2 = CommonBookText::headingMarkerOf(2);
    EXPECT_EQ(DocxFileTextExtractor::extract(docx(body, stylesXml(custom)), true),
              CommonBookText::headingMarkerOf(3) + QStringLiteral("标题\n") + M2 + QStringLiteral("章\n") + M2 +
                  QStringLiteral("级"));
    // A syntax error: no style ids, the name test and outline levels still work.
    const QByteArray syntax = stylesXml(custom + QStringLiteral("<w:style w:styleId=\"x\" <<broken/>"));
    // Only the first heading loses its marker, because "custom" means nothing without its
    // definition. Its text is still there as a plain line.
    EXPECT_EQ(DocxFileTextExtractor::extract(docx(body, syntax), true),
              QStringLiteral("标题\n") + M2 + QStringLiteral("章\n") + M2 + QStringLiteral("级"));
    // Tags that do not nest fail the extraction.
    const QByteArray mismatched = stylesXml(custom + QStringLiteral("<w:style><w:name></w:style></w:name>"));
    // The name and style elements close in the wrong order. Only the fact of a failure is checked,
    // so the wording of the parser's message may change.
    EXPECT_NE(extractError(docx(body, mismatched), true), "<no error>");
    // Here the part ends with its elements still open, which must also fail and not pass for a
    // short but complete styles part.
    const QByteArray unclosed = QByteArrayLiteral("<w:styles xmlns:w=\"u\"><w:style>\n");
    EXPECT_NE(extractError(docx(body, unclosed), true), "<no error>");
    // Without markers a styles part that cannot be read counts as absent.
    EXPECT_EQ(DocxFileTextExtractor::extract(docx(body, mismatched)), QStringLiteral("标题\n章\n级"));
}

TEST(DocxTextExtraction, RefusesBrokenPackages) {
    const QByteArray document = documentXml(paragraph(QStringLiteral("正文")));
    const QByteArray types = QByteArrayLiteral("<Types/>");
    // Each row pairs a package with the exact message it must give, so rewording a message in the
    // extractor means changing it here too. The first row is one byte short of the four-byte
    // signature. The last shows that part names are matched with their case, as
    // "Word/Document.xml" does not count as the document.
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
        // Adds the row's description to a failure, since all rows share the same assertion line.
        SCOPED_TRACE(c.what);
        EXPECT_EQ(extractError(c.data), c.message);
    }
    // A PK header that is no ZIP, invalid UTF-8 and malformed XML are format errors of their own.
    EXPECT_NE(extractError(QByteArrayLiteral("PK\x03\x04 not really a zip file")), "<no error>");
    // The byte 0xFF cannot occur in UTF-8 at all, so the markup around it is well formed and the
    // encoding alone is at fault.
    EXPECT_NE(extractError(
                  zipOf({{"[Content_Types].xml", types}, {"word/document.xml", QByteArray("<a>\xff</a>")}})),
              "<no error>");
    // The inner element is never closed before its parent ends.
    EXPECT_NE(extractError(
                  zipOf({{"[Content_Types].xml", types}, {"word/document.xml", QByteArray("<a><b></a>")}})),
              "<no error>");
}

TEST(DocxTextExtraction, StopsInflatingPastTheBound) {
    // 1 KiB past the bound of spaces deflates to a few MiB: the part is refused before it is
    // inflated in full (the styles part is read through the same bounded reader).
    const QByteArray bomb =
        zipWithRepeated({{"[Content_Types].xml", QByteArrayLiteral("<Types/>")}},
                        {"word/document.xml", DocxFileTextExtractor::maxPartBytes + 1024, ' ', {}, {}});
    // Shows that the input itself is small, so the refusal below must come from the inflated size.
    // ASSERT ends the test here because the later checks would prove nothing with a large package.
    ASSERT_LT(bomb.size(), 4 * 1024 * 1024);
    // The headers are left as the ZIP writer made them, while the next check changes only the
    // declared size. Together they show that neither an honest nor a false header gets the part
    // through.
    EXPECT_EQ(extractError(bomb), QStringLiteral("DOCX内容过大，无法导入"));
    // The same part claiming to be small is stopped by what the inflater gives.
    EXPECT_EQ(extractError(withDeclaredSize(bomb, "word/document.xml", 1000)),
              QStringLiteral("DOCX内容过大，无法导入"));
}

TEST(DocxTextExtraction, WhiteSpaceBetweenElementsCostsNoMemory) {
    // 260 MB of white space in the body and in the styles (a MiB zipped): the parts are
    // read as they are inflated, and white space no text element holds is not kept.
    const qint64 spaces = 260'000'000;
    // Head and tail are two complete documents that are later cut and joined. The start tags and
    // first paragraph come from head, the second paragraph and the end tags from tail, so the
    // result is one well-formed document with a long gap between its paragraphs.
    const QByteArray head =
        documentXml(paragraph(QStringLiteral("第一章"), QStringLiteral(R"(<w:pStyle w:val="mine"/>)")));
    const QByteArray tail = documentXml(paragraph(QStringLiteral("正文")));
    const QByteArray styles = stylesXml(QStringLiteral(
        R"(<w:style w:type="paragraph" w:styleId="mine"><w:name w:val="heading 1"/></w:style>)"));
    // The cut falls just before the closing tag, so the filler lands inside the body, between
    // elements and outside any text element.
    const qsizetype bodyEnd = head.indexOf("</w:body>");
    const qsizetype stylesEnd = styles.indexOf("</w:styles>");
    // The filler must stay below maxPartBytes, or the part would be refused and the test would no
    // longer measure a successful read.
    QByteArray bomb = zipWithRepeated(
        {{"[Content_Types].xml", QByteArrayLiteral("<Types/>")}, {"word/styles.xml", styles}},
        {"word/document.xml", spaces, ' ', head.left(bodyEnd), tail.mid(tail.indexOf("<w:p>"))});
    // The same document without the gap, with the filler moved to the end of the styles part. The
    // style definition comes before it, so the first paragraph is recognised as a heading only if
    // the styles are really read.
    const QByteArray stylesBomb =
        zipWithRepeated({{"[Content_Types].xml", QByteArrayLiteral("<Types/>")},
                         {"word/document.xml", head.left(bodyEnd) + tail.mid(tail.indexOf("<w:p>"))}},
                        {"word/styles.xml", spaces, '\n', styles.left(stylesEnd), styles.mid(stylesEnd)});
    ASSERT_LT(bomb.size(), 2 * 1024 * 1024);
    for (const QByteArray& file : {bomb, stylesBomb}) {
        QString text;
        // The result is assigned inside the measured call but checked outside it, so the
        // comparison adds nothing to the peak. A negative growth is treated as no measurement, and
        // the limit is then skipped while the text is still compared.
        const double growth = peakGrowthMib([&] { text = DocxFileTextExtractor::extract(file, true); });
        EXPECT_EQ(text, M + QStringLiteral("第一章\n正文"));
        if (growth >= 0) {
            // The filler alone is about 248 MiB, so keeping it even once as bytes would go far
            // past this limit.
            EXPECT_LT(growth, 64);
        }
    }
}

TEST(DocxTextExtraction, RefusesADocumentTypeBeforeItsEntitiesExpand) {
    // 550 bytes as a DOCX; its entities would expand to 100 million characters.
    QByteArray document = "<?xml version=\"1.0\"?><!DOCTYPE w:document [<!ENTITY e \"" +
                          QByteArray(4000, 'x') + "\">]><w:document xmlns:w=\"u\"><w:body><w:p><w:r><w:t>";
    // Each reference stands for 4,000 characters, and 25,000 of them make the 100 million.
    for (int i = 0; i < 25'000; ++i) {
        document += "&e;";
    }
    document += "</w:t></w:r></w:p></w:body></w:document>";
    const QByteArray bomb = docxOfDocument(document);
    ASSERT_LT(bomb.size(), 2048);
    EXPECT_EQ(extractError(bomb), QStringLiteral("DOCX内容XML无效: 不支持DOCTYPE声明"));
    // With markers the styles are wanted too, yet the error must still be the one about the
    // document.
    EXPECT_EQ(extractError(bomb, true), QStringLiteral("DOCX内容XML无效: 不支持DOCTYPE声明"));
    // A styles part with one is left unread, as one with a syntax error is.
    const QByteArray styles = "<?xml version=\"1.0\"?><!DOCTYPE s [<!ENTITY h \"Heading1\">]>"
                              "<w:styles xmlns:w=\"u\"><w:style w:type=\"paragraph\" w:styleId=\"mine\">"
                              "<w:name w:val=\"&h;\"/></w:style></w:styles>";
    // If the entity were expanded, "mine" would be named "Heading1" and the first line would get a
    // marker. It stays plain, while the second is still recognised by its style id.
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
    // Four bytes for each empty element and 64 for the wrapper, whose tags take 54, so the buffer
    // is not reallocated while it is filled.
    many.reserve(4 * DocxTextUtil::maxElements + 64);
    // The document and body elements count as well, so filling up to the bound with empty elements
    // puts the total two past it.
    for (qsizetype i = 0; i < DocxTextUtil::maxElements; ++i) {
        many += "<a/>";
    }
    many += "</w:body></w:document>";
    const QByteArray manyDocx = docxOfDocument(many);
    // Gives the large source back before the measurement, as only its compressed form is still
    // needed.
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
    // One million empty paragraphs become one million empty lines. Joined, they leave only the
    // newlines between them, which is 999,999 characters.
    for (int i = 0; i < 1'000'000; ++i) {
        paragraphs += QStringLiteral("<w:p/>");
    }
    paragraphs += QStringLiteral("</w:body></w:document>");
    QString lines;
    // Calls the text reader directly on a string that already exists, so neither the ZIP layer nor
    // the input's own size is part of the growth.
    const double linesGrowth = peakGrowthMib([&] { lines = DocxTextUtil::extractDocumentText(paragraphs); });
    EXPECT_EQ(lines.size(), 999'999);
    if (linesGrowth >= 0) {
        EXPECT_LT(linesGrowth, 48);
    }

    // Text that nested paragraphs each take again, past the text bound in all: refused.
    const int levels = 1000;
    // Each paragraph sits inside the text element of the one around it, so the innermost text
    // belongs to all 1,000 levels at once.
    QString nested = QStringLiteral("<w:document xmlns:w=\"u\"><w:body>");
    for (int i = 0; i < levels; ++i) {
        nested += QStringLiteral("<w:p><w:t>");
    }
    // The text is only about a thousandth of the bound, so a check on a single copy would let it
    // pass. The extra character makes up for the integer division: with a bound of 10,500 the
    // length would be 11, and 1,000 copies give 11,000.
    nested += QString(DocxTextUtil::maxTextCharacters / levels + 1, u'字');
    for (int i = 0; i < levels; ++i) {
        nested += QStringLiteral("</w:t></w:p>");
    }
    nested += QStringLiteral("</w:body></w:document>");
    EXPECT_EQ(extractError(docxOfDocument(nested.toUtf8())), QStringLiteral("DOCX内容过大，无法导入"));
}

namespace {

const QString mcNs =
    QStringLiteral(R"(xmlns:mc="http://schemas.openxmlformats.org/markup-compatibility/2006")");

// A text box as LibreOffice and Word write it: DrawingML in the Choice, the same paragraphs
// as VML in the Fallback.
QString textBox(const QString& requires_, const QString& paragraphs) {
    // The third placeholder appears in both branches, so one argument fills the Choice and the
    // Fallback alike. A reader that took both would give every paragraph twice.
    return QStringLiteral(
               R"(<w:p><w:r><mc:AlternateContent %1><mc:Choice Requires="%2"><w:drawing>)"
               R"(<wp:anchor xmlns:wp="urn:wp"><a:graphic xmlns:a="urn:a"><a:graphicData>)"
               R"(<wps:wsp xmlns:wps="urn:wps"><wps:txbx><w:txbxContent>%3</w:txbxContent></wps:txbx>)"
               R"(</wps:wsp></a:graphicData></a:graphic></wp:anchor></w:drawing></mc:Choice>)"
               R"(<mc:Fallback><w:pict><v:rect xmlns:v="urn:v"><v:textbox><w:txbxContent>%3)"
               R"(</w:txbxContent></v:textbox></v:rect></w:pict></mc:Fallback></mc:AlternateContent>)"
               R"(</w:r></w:p>)")
        .arg(mcNs, requires_, paragraphs);
}

QString run(const QString& inner) {
    return QStringLiteral("<w:r>") + inner + QStringLiteral("</w:r>");
}
// The space attribute marks leading and trailing blanks as content. The text is inserted without
// escaping, so callers must not pass characters such as "<" or "&".
QString t(const QString& text) {
    return QStringLiteral(R"(<w:t xml:space="preserve">)") + text + QStringLiteral("</w:t>");
}
// Gives one field mark in a run of its own. A field is begin, instruction, separate, result and
// end, and callers must put these in order and balance them.
QString fieldChar(const char* type) {
    return run(QStringLiteral(R"(<w:fldChar w:fldCharType="%1"/>)").arg(QLatin1String(type)));
}
// One entry of a generated table of contents: the title, a tab and a PAGEREF field.
QString tocEntry(const QString& title, int page) {
    // The page number serves as the anchor, the reference target and the visible result. For page
    // 1 the shown text is the title, a tab and "1", with the last inside a field nested in the
    // table's own field.
    return QStringLiteral(R"(<w:hyperlink w:anchor="_Toc%1">)").arg(page) + run(t(title)) + run("<w:tab/>") +
           fieldChar("begin") +
           run(QStringLiteral(R"(<w:instrText xml:space="preserve"> PAGEREF _Toc%1 \h </w:instrText>)")
                   .arg(page)) +
           fieldChar("separate") + run(t(QString::number(page))) + fieldChar("end") +
           QStringLiteral("</w:hyperlink>");
}
// The outer field opens in the first paragraph and closes in a third that holds nothing else. A
// reader must therefore carry the field's state across paragraphs and must not take the end of a
// nested PAGEREF for the end of the table. The first paragraph also has tab stops in its
// properties, which are not text.
QString tocEntries() {
    return QStringLiteral(
               R"(<w:p><w:pPr><w:pStyle w:val="TOC1"/><w:tabs><w:tab w:val="right" w:leader="dot" w:pos="8296"/></w:tabs></w:pPr>)") +
           fieldChar("begin") +
           run(R"(<w:instrText xml:space="preserve"> TOC \o "1-3" \h \z \u </w:instrText>)") +
           fieldChar("separate") + tocEntry(QStringLiteral("第1章 风起"), 1) + QStringLiteral("</w:p>") +
           QStringLiteral(R"(<w:p><w:pPr><w:pStyle w:val="TOC1"/></w:pPr>)") +
           tocEntry(QStringLiteral("第2章 云涌"), 2) + QStringLiteral("</w:p><w:p>") + fieldChar("end") +
           QStringLiteral("</w:p>");
}
// The same entries without styles: only the field tells them.
QString tocFieldOnly() {
    // The replacement looks for the exact markup that tocEntries writes. If the style element
    // there changes, this must change too, or the entries keep their style and the field-only
    // cases stop testing the field.
    QString entries = tocEntries();
    entries.replace(QStringLiteral(R"(<w:pStyle w:val="TOC1"/>)"), QString());
    return entries;
}
// The titles repeat those of the table of contents, so an entry that slipped through would show up
// as a second copy of a chapter title.
QString chapters() {
    return styled(QStringLiteral("第1章 风起"), QStringLiteral("Heading1")) +
           paragraph(QStringLiteral("正文一")) +
           styled(QStringLiteral("第2章 云涌"), QStringLiteral("Heading1")) +
           paragraph(QStringLiteral("正文二"));
}
// Puts the break in its own run ahead of the title, inside the heading paragraph, so the break is
// met before any of the heading's text.
QString pageBreakHeading(const QString& title, const char* type = "page") {
    return QStringLiteral(R"(<w:p><w:pPr><w:pStyle w:val="Heading1"/></w:pPr><w:r><w:br w:type="%1"/></w:r>)")
               .arg(QLatin1String(type)) +
           run(t(title)) + QStringLiteral("</w:p>");
}

} // namespace

TEST(DocxTextExtraction, ReadsOnlyWhatThePageShows) {
    const QString box = QStringLiteral("<w:p>") + run(t(QStringLiteral("框里一段"))) +
                        QStringLiteral("</w:p><w:p>") + run(t(QStringLiteral("框里二段"))) +
                        QStringLiteral("</w:p>");
    // The control's entries carry no TOC style, so what identifies them is the control around them
    // and the field inside.
    const QString contentsControl =
        QStringLiteral(R"(<w:sdt><w:sdtPr><w:docPartObj><w:docPartGallery w:val="Table of Contents"/>)"
                       R"(<w:docPartUnique/></w:docPartObj></w:sdtPr><w:sdtContent>)") +
        styled(QStringLiteral("目录"), QStringLiteral("TOCHeading")) + tocFieldOnly() +
        QStringLiteral("</w:sdtContent></w:sdt>");
    // In the rows for alternate content, "wps" is a requirement the reader understands and "cx1"
    // is not. The first Choice it understands wins, and the Fallback is read only when none does.
    // In the row with breaks, a page or column break gives no character, while a line break gives
    // a newline. That newline goes before the marker, so the marker stays on the line of its
    // title.
    struct Case {
        const char* what;
        QString body;
        QString chapterText; // the chapter import's text, without markers
        QString bookText;    // the book import's; the chapter text when empty
    } cases[] = {
        {"a text box read once",
         paragraph(QStringLiteral("前")) + textBox(QStringLiteral("wps"), box),
         QStringLiteral("前\n框里一段\n框里二段"),
         {}},
        {"a Choice not understood: its Fallback",
         textBox(QStringLiteral("cx1"), paragraph(QStringLiteral("只在备选里"))),
         QStringLiteral("只在备选里"),
         {}},
        {"a shape inside a run, two Choices",
         QStringLiteral("<w:p>") + run(t(QStringLiteral("甲"))) +
             QStringLiteral(R"(<w:r><mc:AlternateContent %1><mc:Choice Requires="wps">)").arg(mcNs) +
             run(t(QStringLiteral("形"))) + QStringLiteral(R"(</mc:Choice><mc:Choice Requires="wpg">)") +
             run(t(QStringLiteral("二"))) + QStringLiteral("</mc:Choice><mc:Fallback>") +
             run(t(QStringLiteral("形"))) +
             QStringLiteral("</mc:Fallback></mc:AlternateContent></w:r></w:p>"),
         QStringLiteral("甲形"),
         {}},
        {"a table of contents in a content control (LibreOffice, Word, pandoc)", contentsControl + chapters(),
         QStringLiteral("第1章 风起\n正文一\n第2章 云涌\n正文二"),
         M + QStringLiteral("第1章 风起\n正文一\n") + M + QStringLiteral("第2章 云涌\n正文二")},
        {"a table of contents field in TOC-styled paragraphs", tocEntries() + chapters(),
         QStringLiteral("第1章 风起\n正文一\n第2章 云涌\n正文二"),
         M + QStringLiteral("第1章 风起\n正文一\n") + M + QStringLiteral("第2章 云涌\n正文二")},
        {"a table of contents field alone, text before it kept",
         QStringLiteral("<w:p>") + run(t(QStringLiteral("前言"))) + QStringLiteral("</w:p>") +
             tocFieldOnly() + paragraph(QStringLiteral("后文")),
         QStringLiteral("前言\n后文"),
         {}},
        {"TOC-styled paragraphs without a field",
         styled(QStringLiteral("目录"), QStringLiteral("TOCHeading")) +
             styled(QStringLiteral("第1章 风起\t1"), QStringLiteral("TOC1")) +
             styled(QStringLiteral("第2章 云涌\t2"), QStringLiteral("Contents1")) +
             paragraph(QStringLiteral("正文")),
         QStringLiteral("正文"),
         {}},
        {"headings led by a page, a column and a line break",
         pageBreakHeading(QStringLiteral("风起云涌")) + paragraph(QStringLiteral("甲")) +
             pageBreakHeading(QStringLiteral("夜雨寄北"), "column") + paragraph(QStringLiteral("乙")) +
             pageBreakHeading(QStringLiteral("长河落日"), "textWrapping") + paragraph(QStringLiteral("丙")),
         QStringLiteral("风起云涌\n甲\n夜雨寄北\n乙\n\n长河落日\n丙"),
         M + QStringLiteral("风起云涌\n甲\n") + M + QStringLiteral("夜雨寄北\n乙\n\n") + M +
             QStringLiteral("长河落日\n丙")},
        {"tab stops of a list paragraph are no tabs; a run's tab is",
         QStringLiteral(
             R"(<w:p><w:pPr><w:numPr><w:ilvl w:val="0"/><w:numId w:val="1"/></w:numPr><w:tabs>)"
             R"(<w:tab w:val="left" w:pos="720"/><w:tab w:val="clear" w:pos="1440"/></w:tabs></w:pPr>)") +
             run(t(QStringLiteral("第一条线索"))) + QStringLiteral("</w:p><w:p>") +
             run(t(QStringLiteral("甲")) + QStringLiteral("<w:tab/>") + t(QStringLiteral("乙"))) +
             QStringLiteral("</w:p>"),
         QStringLiteral("第一条线索\n甲\t乙"),
         {}},
        {"white space a text element holds stays, around comments and in CDATA",
         QStringLiteral("<w:p>\n  <w:r>\n    <w:t xml:space=\"preserve\">  甲  <!-- <w:t> --> 乙 </w:t>\n"
                        "    <w:t><![CDATA[ <丙>  ]]></w:t><?pi  x ?>\n  </w:r>\n</w:p>"),
         QStringLiteral("  甲   乙  <丙>  "),
         {}},
        {"the ruby base, not its reading",
         QStringLiteral("<w:p>") + run(t(QStringLiteral("他说"))) +
             QStringLiteral(
                 R"(<w:ruby><w:rubyPr><w:rubyAlign w:val="center"/><w:hps w:val="12"/></w:rubyPr><w:rt>)") +
             run(t(QStringLiteral("pīn yīn"))) + QStringLiteral("</w:rt><w:rubyBase>") +
             run(t(QStringLiteral("拼音"))) + QStringLiteral("</w:rubyBase></w:ruby>") +
             run(t(QStringLiteral("很难。"))) + QStringLiteral("</w:p>"),
         QStringLiteral("他说拼音很难。"),
         {}},
        {"hidden runs left out, vanish off kept",
         QStringLiteral("<w:p>") +
             run(QStringLiteral("<w:rPr><w:vanish/></w:rPr>") + t(QStringLiteral("隐藏")) +
                 QStringLiteral("<w:tab/>")) +
             run(QStringLiteral(R"(<w:rPr><w:vanish w:val="0"/></w:rPr>)") + t(QStringLiteral("显示"))) +
             run(QStringLiteral(R"(<w:rPr><w:vanish w:val="true"/></w:rPr>)") + t(QStringLiteral("又藏"))) +
             run(t(QStringLiteral("末"))) + QStringLiteral("</w:p>"),
         QStringLiteral("显示末"),
         {}},
        {"a tracked move: the destination only; a paragraph moved whole gives no line",
         QStringLiteral(R"(<w:p><w:moveFromRangeStart w:id="1" w:name="move1"/><w:moveFrom w:id="2">)") +
             run(t(QStringLiteral("被移动的句子。"))) +
             QStringLiteral(R"(</w:moveFrom><w:moveFromRangeEnd w:id="1"/>)") +
             run(t(QStringLiteral("留下的。"))) +
             QStringLiteral(
                 R"(</w:p><w:p><w:pPr><w:rPr><w:moveFrom w:id="5"/></w:rPr></w:pPr><w:moveFrom w:id="6">)") +
             run(t(QStringLiteral("整段移走。"))) +
             QStringLiteral(
                 R"(</w:moveFrom></w:p><w:p><w:moveToRangeStart w:id="3" w:name="move1"/><w:moveTo w:id="4">)") +
             run(t(QStringLiteral("被移动的句子。"))) +
             QStringLiteral("</w:moveTo><w:moveToRangeEnd w:id=\"3\"/></w:p>"),
         QStringLiteral("留下的。\n被移动的句子。"),
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QByteArray file = docx(c.body);
        // The same file is read in both modes, because the hidden, moved and contents text must be
        // left out whether or not markers are asked for.
        EXPECT_EQ(DocxFileTextExtractor::extract(file, false), c.chapterText);
        // An empty bookText means the body has no heading, so both modes must give the same text.
        // A row with headings has to spell out its marked form.
        EXPECT_EQ(DocxFileTextExtractor::extract(file, true),
                  c.bookText.isEmpty() ? c.chapterText : c.bookText);
    }
}

TEST(DocxTextExtraction, ATableOfContentsAndPageBreaksGiveTheRealChapters) {
    // Combines all three signs of a table of contents: the content control, the TOC styles and the
    // field.
    const QString contents =
        QStringLiteral(R"(<w:sdt><w:sdtPr><w:docPartObj><w:docPartGallery w:val="Table of Contents"/>)"
                       R"(</w:docPartObj></w:sdtPr><w:sdtContent>)") +
        styled(QStringLiteral("目录"), QStringLiteral("TOCHeading")) + tocEntries() +
        QStringLiteral("</w:sdtContent></w:sdt>");
    const QString body = contents + pageBreakHeading(QStringLiteral("风起云涌")) +
                         paragraph(QStringLiteral("甲")) + pageBreakHeading(QStringLiteral("夜雨寄北")) +
                         paragraph(QStringLiteral("乙")) + pageBreakHeading(QStringLiteral("长河落日")) +
                         paragraph(QStringLiteral("丙"));
    // Carries the extracted text on through the decoder, which builds the chapters from it. This
    // shows that the markers are placed where the decoder can use them.
    const BookEntity book = CommonBookTextCodec::decode(DocxFileTextExtractor::extract(docx(body), true));
    QStringList titles;
    QStringList texts;
    for (const ChapterEntity& chapter : book.chapterList) {
        titles << chapter.title.value();
        texts << chapter.content;
    }
    // Exactly three titles means the contents produced no chapter of its own and no break parted a
    // marker from its title. The texts below show that nothing from the table leaked into a
    // chapter either.
    EXPECT_EQ(titles, (QStringList{"风起云涌", "夜雨寄北", "长河落日"}));
    EXPECT_EQ(texts, (QStringList{"甲", "乙", "丙"}));
}
