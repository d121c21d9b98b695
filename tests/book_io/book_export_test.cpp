// Export contents: file names, chapter formatting, the loaders on a real writing database,
// and DOCX files made from the shipped template, read back with libzip and an XML reader.
#include "data/local/mapper/writer/tb_book.h"
#include "data/local/mapper/writer/tb_chapter.h"
#include "data/local/mapper/writer/tb_volume.h"
#include "book_io_fixture.h"
#include "import_files_fixture.h"
#include "planning_mappers/planning_fixture.h"
#include "services/book_io/book_archive_codec.h"
#include "services/book_io/book_export_content_loader.h"
#include "services/book_io/book_file_name_util.h"
#include "services/book_io/book_ie_util.h"
#include "services/book_io/chapter_content_formatter.h"
#include "services/book_io/common_book_text_codec.h"
#include "services/book_io/docx_file_text_extractor.h"
#include "support/log_catcher.h"

#include <QFile>
#include <QXmlStreamReader>
#include <zip.h>

using tvlo::test::runSync;

namespace {

// Each row pins one rule of sanitize. In " 山:海/经 " the outer spaces go and ":" and "/" each turn
// into "_"; a tab is replaced in the same way. Full-width signs such as "：" are kept, and a tail
// of dots and spaces is cut off. The fallback is used when nothing is left of the value, so ". .
// ." with an empty fallback ends as an empty name. Qt compares a null and an empty QString as
// equal, so the last row does not tell the two apart.
TEST(BookFileNameTest, SanitizeMakesANameEveryFileSystemTakes) {
    // 100 characters against an expected 80 show where the cut falls.
    const QString hundred(100, QChar(u'书'));
    struct Case {
        QString value, fallback, expected;
    } cases[] = {
        {QStringLiteral(" 山:海/经 "), {}, QStringLiteral("山_海_经")},
        {QStringLiteral("a<b>c\"d\\e|f?g*h\ti"), {}, QStringLiteral("a_b_c_d_e_f_g_h_i")},
        {QStringLiteral("结尾. . ."), {}, QStringLiteral("结尾")},
        {QStringLiteral("全角：符号／"), {}, QStringLiteral("全角：符号／")},
        {hundred, {}, hundred.left(80)},
        {QStringLiteral("   "), QStringLiteral("未命名"), QStringLiteral("未命名")},
        {QStringLiteral(". . ."), {}, QString()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value.toStdString());
        EXPECT_EQ(BookFileNameUtil::sanitize(c.value, c.fallback), c.expected);
    }
}

// The arguments after the name are two flags and the scope. With the first flag off the name
// stands bare, whatever the scope; with both on, the scope leaves no mark in the name. The format
// and scope endings are added after sanitizing, so they survive a long name.
TEST(BookFileNameTest, ExportNamesTellTheFormatAfterTheCut) {
    const QString long100(100, QChar(u'名'));
    EXPECT_EQ(BookFileNameUtil::exportFileName(QStringLiteral("山/海"), true, false, BookExportScope::body),
              QStringLiteral("山_海-通用格式-仅正文"));
    EXPECT_EQ(BookFileNameUtil::exportFileName(QStringLiteral("山海"), true, false, BookExportScope::all),
              QStringLiteral("山海-通用格式"));
    // The dedicated format always holds the whole book.
    EXPECT_EQ(BookFileNameUtil::exportFileName(QStringLiteral("山海"), true, true, BookExportScope::outline),
              QStringLiteral("山海-专用格式"));
    EXPECT_EQ(BookFileNameUtil::exportFileName(QStringLiteral("第一章"), false, false, BookExportScope::all),
              QStringLiteral("第一章"));
    // The cut applies to the book's name alone: 80 characters stay and the 9 of "-通用格式-仅大纲"
    // follow, which makes 89. Cutting after the ending was added would lose the ending.
    EXPECT_EQ(BookFileNameUtil::exportFileName(long100, true, false, BookExportScope::outline),
              long100.left(80) + QStringLiteral("-通用格式-仅大纲"));
    // A name that sanitizes to nothing gets no ending either, so the caller receives an empty
    // string and not a bare "-专用格式".
    EXPECT_EQ(BookFileNameUtil::exportFileName(QStringLiteral(" . "), true, true, BookExportScope::all),
              QString());
}

// A blankLines of 0 or more sets the number of empty lines between paragraphs: "甲\r乙" with 2 gives
// three line breaks. With -1 the empty lines of the text are kept, so "a\r\n\r\n\r\nb" keeps its
// three breaks, and a line of white space alone becomes an empty one. Empty lines get no indent.
// Text without any content still yields one indent when blankLines is 0 or more and indent is on,
// but stays empty with -1.
TEST(ChapterFormattingTest, FormatsInSevenSteps) {
    const QString ind = QStringLiteral("\u3000\u3000");
    struct Case {
        QString text;
        int blankLines;
        bool indent, collapse;
        QString expected;
    } cases[] = {
        {QStringLiteral("  a\r\n\r\n\r\nb"), 1, true, false, ind + "a\n\n" + ind + "b"},
        {QStringLiteral("  a\r\n\r\n\r\nb"), -1, true, false, ind + "a\n\n\n" + ind + "b"},
        {QStringLiteral("  a\r\n \r\nb"), -1, false, false, QStringLiteral("a\n\nb")},
        // Trailing white space stays; every leading Unicode space goes, U+3000 and U+00A0 too.
        {QStringLiteral("\u3000\u00A0\u2003甲  \n乙\t"), 0, false, false, QStringLiteral("甲  \n乙\t")},
        {QStringLiteral("甲   乙  丙"), 0, true, true, ind + QStringLiteral("甲 乙 丙")},
        {QStringLiteral("甲\r乙"), 2, false, false, QStringLiteral("甲\n\n\n乙")},
        {QString(), 1, true, false, ind},
        {QStringLiteral(" \n\u3000"), 0, true, false, ind},
        {QString(), 1, false, false, QString()},
        {QString(), -1, true, false, QString()},
    };
    for (const Case& c : cases) {
        // The number is part of the trace because the same text stands in several rows with
        // different blankLines values.
        SCOPED_TRACE(c.text.toStdString() + " blank=" + std::to_string(c.blankLines));
        EXPECT_EQ(ChapterContentFormatter::format(c.text, c.blankLines, c.indent, c.collapse), c.expected);
    }
}

// ---- DOCX ----

struct ZipEntry {
    // An owned copy, as the name inside stat belongs to the archive and is gone once readZip has
    // closed it.
    std::string name;
    QByteArray raw; // as stored (compressed)
    // The same entry after decompression, which is what the XML checks read.
    QByteArray data;
    zip_stat_t stat;
    zip_uint8_t opsys = 0;
    zip_uint32_t attributes = 0;
};

// Reads each entry of a ZIP held in memory, in the archive's own order, once as stored and once
// unpacked. An archive that cannot be opened records a test failure and gives an empty list, so
// callers that look up an entry have to allow for it being absent.
std::vector<ZipEntry> readZip(const QByteArray& bytes) {
    std::vector<ZipEntry> out;
    zip_error_t error;
    zip_error_init(&error);
    // The 0 tells libzip not to free the buffer. The source only borrows the bytes, which must
    // stay alive and unchanged until the archive is closed.
    zip_source_t* source = zip_source_buffer_create(bytes.constData(), zip_uint64_t(bytes.size()), 0, &error);
    // ZIP_CHECKCONS makes libzip compare the local headers with the central directory, so an
    // archive with contradictory headers fails here and not somewhere in a later comparison.
    zip_t* archive = zip_open_from_source(source, ZIP_RDONLY | ZIP_CHECKCONS, &error);
    // EXPECT and not ASSERT, because a fatal assertion returns without a value and so cannot stand
    // in a function that returns one. The check below does the early return instead.
    EXPECT_NE(archive, nullptr) << zip_error_strerror(&error);
    if (!archive) {
        // libzip takes over the source only when opening succeeds. After a failure it still
        // belongs to the caller and has to be freed here; on success closing the archive releases
        // it.
        zip_source_free(source);
        return out;
    }
    for (zip_int64_t i = 0; i < zip_get_num_entries(archive, 0); ++i) {
        ZipEntry e;
        zip_stat_index(archive, zip_uint64_t(i), 0, &e.stat);
        e.name = e.stat.name;
        zip_file_get_external_attributes(archive, zip_uint64_t(i), 0, &e.opsys, &e.attributes);
        // The first pass asks for the stored bytes without unpacking them, the second, with no
        // flags, for the unpacked content. The flag value then picks the field the content goes
        // to.
        for (const zip_flags_t flags : {zip_flags_t(ZIP_FL_COMPRESSED), zip_flags_t(0)}) {
            zip_file_t* file = zip_fopen_index(archive, zip_uint64_t(i), flags);
            QByteArray content;
            char buffer[4096];
            zip_int64_t n;
            while ((n = zip_fread(file, buffer, sizeof buffer)) > 0) {
                content.append(buffer, qsizetype(n));
            }
            zip_fclose(file);
            (flags ? e.raw : e.data) = content;
        }
        out.push_back(e);
    }
    // Nothing was changed, so the archive is closed without any attempt to write it back.
    zip_discard(archive);
    return out;
}

// Reads the same asset the export starts from, so that the tests compare a result with the real
// template and not with a copy of it kept among the test data.
QByteArray shippedTemplate() {
    QFile file(BookIEUtil::docxTemplateAsset());
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    return file.readAll();
}

// The body's paragraphs: "H:<text>" for a Heading 1 paragraph, "P:<text>" for any other;
// whether every other one carries the template paragraph's properties and each of its runs
// the control's run properties, and whether a content control is left.
struct BodyParagraphs {
    // A Heading 2 paragraph is listed as "H2:<text>".
    QStringList paragraphs;
    // Starts true and can only fall to false, so a body without paragraphs counts as styled. Check
    // it together with the paragraph list.
    bool allStyled = true;
    bool control = false;
    // Whether the section properties, which hold page size and margins, are still in the body.
    bool section = false;
};

// Walks the XML once as a stream. The state of a paragraph is reset at the start of w:p, gathered
// from the elements inside it and turned into one list entry at its end. Elements are matched by
// their literal "w:" prefix and not by namespace, so a part that used another prefix for
// WordprocessingML would yield no paragraphs.
BodyParagraphs bodyParagraphs(const QByteArray& documentXml) {
    BodyParagraphs out;
    QXmlStreamReader xml(documentXml);
    QString text;
    QString heading;
    bool spacing = false;
    bool runStyled = true;
    bool inRun = false;
    while (!xml.atEnd()) {
        xml.readNext();
        const QStringView name = xml.qualifiedName();
        if (xml.isStartElement()) {
            if (name == u"w:sdt")
                out.control = true;
            if (name == u"w:sectPr")
                out.section = true;
            if (name == u"w:p") {
                text.clear();
                heading.clear();
                spacing = false;
                // True at first so that a paragraph without any run, which is how an empty line is
                // written, still passes the style check.
                runStyled = true;
            }
            if (name == u"w:pStyle" && xml.attributes().value(QStringLiteral("w:val")) == u"Heading1")
                heading = QStringLiteral("H:");
            if (name == u"w:pStyle" && xml.attributes().value(QStringLiteral("w:val")) == u"Heading2")
                heading = QStringLiteral("H2:");
            // A line value of 360 is the mark by which the template paragraph's properties are
            // recognised; the styles part is checked for the same spacing further down.
            if (name == u"w:spacing" && xml.attributes().value(QStringLiteral("w:line")) == u"360")
                spacing = true;
            if (name == u"w:r") {
                inRun = true;
                runStyled = false;
            }
            // The inRun condition matters because a paragraph's own properties may also hold
            // w:rFonts, for the paragraph mark. Only fonts set inside a run say that the run is
            // styled.
            if (name == u"w:rFonts" && inRun)
                runStyled = true;
            // Must stay the last test of this branch: readElementText moves the reader past the
            // closing w:t, after which name, a view into the reader, no longer describes the
            // current element.
            if (name == u"w:t")
                text += xml.readElementText();
        } else if (xml.isEndElement()) {
            if (name == u"w:r")
                inRun = false;
            if (name == u"w:p") {
                out.paragraphs << (heading.isEmpty() ? QStringLiteral("P:") : heading) + text;
                // Headings are exempt, since their look comes from their style. Any other
                // paragraph needs both the line spacing and a styled run, or no run at all.
                out.allStyled = out.allStyled && (!heading.isEmpty() || (spacing && runStyled));
            }
        }
    }
    // atEnd also turns true on a parse error. Without this check malformed XML would just end the
    // loop early and look like a shorter document.
    EXPECT_FALSE(xml.hasError()) << xml.errorString().toStdString();
    return out;
}

// The text of each element of the name in the part.
QStringList elementTexts(const QByteArray& part, QStringView name) {
    QStringList out;
    QXmlStreamReader xml(part);
    while (!xml.atEnd()) {
        if (xml.readNext() == QXmlStreamReader::StartElement && xml.qualifiedName() == name) {
            // IncludeChildElements takes in the text of nested elements too; the default mode
            // would raise a parse error on meeting one.
            out << xml.readElementText(QXmlStreamReader::IncludeChildElements);
        }
    }
    return out;
}

// The pointer leads into the given vector, so it may be used only as long as that vector lives,
// and it is null when no entry has the name.
const ZipEntry* entry(const std::vector<ZipEntry>& entries, const std::string& name) {
    for (const ZipEntry& e : entries) {
        if (e.name == name)
            return &e;
    }
    return nullptr;
}

DocxExportContent docxContent(const QString& text, const QStringList& titles = {}) {
    DocxExportContent content{text, {}, QStringLiteral("山海"), QStringLiteral("某人"), {}};
    for (const QString& title : titles) {
        // Offsets count in the raw text, before line breaks are split. In "《山海》\n第一章
        // 风起\n甲\n\n第二章\r\n乙\n" the two titles start at 5 and 15. Only the first occurrence is
        // found, so a title must not appear earlier in the text.
        content.titleStarts << text.indexOf(title);
    }
    return content;
}

// The rows show that "\r\n", a lone "\r" and "\n" each end one line, that a break at the end
// leaves one more empty paragraph, and that empty text still gives a paragraph. Text that already
// looks like an entity, "&lt;", has to come back letter for letter. The titled row turns a whole
// line into a heading although only the start of its title is handed over.
TEST(DocxExportTest, LinesBecomeParagraphsAndOnlyTheBodyAndPropertiesChange) {
    struct Case {
        DocxExportContent content;
        QStringList paragraphs;
    } cases[] = {
        {docxContent(QStringLiteral("a\n\nb")), {"P:a", "P:", "P:b"}},
        {docxContent(QString()), {"P:"}},
        {docxContent(QStringLiteral("a\r\nb\rc\n")), {"P:a", "P:b", "P:c", "P:"}},
        {docxContent(QStringLiteral("&<>\"'")), {"P:&<>\"'"}},
        {docxContent(QStringLiteral("&lt; 第一章")), {"P:&lt; 第一章"}},
        {docxContent(QStringLiteral("《山海》\n第一章 风起\n甲\n\n第二章\r\n乙\n"),
                     {QStringLiteral("第一章"), QStringLiteral("第二章")}),
         {QStringLiteral("P:《山海》"), QStringLiteral("H:第一章 风起"), "P:甲",
          "P:", QStringLiteral("H:第二章"), "P:乙", "P:"}},
    };
    const std::vector<ZipEntry> original = readZip(shippedTemplate());
    // Guards the comparisons below: with no readable template the list would be empty, and the
    // entry checks would have nothing to compare.
    ASSERT_NE(entry(original, "word/document.xml"), nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.content.text.toStdString());
        const std::optional<QByteArray> bytes = runSync(BookIEUtil::archiveToDocx(c.content));
        ASSERT_TRUE(bytes.has_value());
        const std::vector<ZipEntry> result = readZip(*bytes);
        // Fatal, because the loop uses the same index for both lists.
        ASSERT_EQ(result.size(), original.size());
        for (size_t i = 0; i < result.size(); ++i) {
            const ZipEntry& was = original[i];
            const ZipEntry& now = result[i];
            EXPECT_EQ(now.name, was.name) << "entries keep their places";
            EXPECT_EQ(now.stat.mtime, was.stat.mtime);
            EXPECT_EQ(now.stat.comp_method, was.stat.comp_method);
            EXPECT_EQ(now.attributes, was.attributes);
            // Comparing the compressed bytes is stricter than comparing content: it shows that the
            // other parts were carried over as they are and not unpacked and packed again.
            if (now.name != "word/document.xml" && now.name != "docProps/core.xml") {
                EXPECT_EQ(now.raw, was.raw) << now.name;
            }
        }
        const BodyParagraphs body = bodyParagraphs(entry(result, "word/document.xml")->data);
        EXPECT_EQ(body.paragraphs, c.paragraphs);
        EXPECT_TRUE(body.allStyled);
        EXPECT_FALSE(body.control);
        EXPECT_TRUE(body.section) << "the page set-up stays";
    }
}

// The "&lt;" in the input must become "&amp;lt;", so the ampersand is escaped even where an entity
// seems to be present already. It also has to be handled before the other characters; if "<" came
// first, the ampersand of its new "&lt;" would be escaped a second time.
TEST(DocxExportTest, EscapesEveryMarkupCharacterOnceMore) {
    EXPECT_EQ(BookIEUtil::_escapeXml(QStringLiteral("&lt;<>\"'")),
              QStringLiteral("&amp;lt;&lt;&gt;&quot;&apos;"));
    // The paragraph of the first control goes, its properties and the control's first run
    // properties stay on every line; the rest of the part is unchanged.
    const QString xml = QStringLiteral(
        "<x><w:p><w:pPr><w:jc/></w:pPr><w:sdt><w:sdtPr/><w:sdtContent><w:r><w:rPr><w:b/></w:rPr><w:t>旧</w:t>"
        "</w:r></w:sdtContent></w:sdt></w:p><w:sdt><w:sdtContent>二</w:sdtContent></w:sdt></x>");
    // "新\n" is two lines. The first becomes a paragraph with the kept properties and one run; the
    // second, being empty, gets the paragraph properties and no run. xml:space="preserve" keeps a
    // word processor from dropping spaces at the ends of a line. The second control shows that the
    // replacement stops after the first.
    EXPECT_EQ(BookIEUtil::_replaceDocxPlaceholder(xml, docxContent(QStringLiteral("新\n"))),
              QStringLiteral(
                  "<x><w:p><w:pPr><w:jc/></w:pPr><w:r><w:rPr><w:b/></w:rPr><w:t xml:space=\"preserve\">新"
                  "</w:t></w:r></w:p><w:p><w:pPr><w:jc/></w:pPr></w:p>"
                  "<w:sdt><w:sdtContent>二</w:sdtContent></w:sdt></x>"));
    // The core properties name the book and its author, escaped; missing ones are added.
    EXPECT_EQ(BookIEUtil::_replaceDocxCoreProperties(
                  QStringLiteral("<cp:coreProperties><dc:title>Tavlio</dc:title></cp:coreProperties>"),
                  QStringLiteral("山&海"), QStringLiteral("某<人>")),
              QStringLiteral(
                  "<cp:coreProperties><dc:title>山&amp;海</dc:title><dc:creator>某&lt;人&gt;</dc:creator>"
                  "</cp:coreProperties>"));
}

// XML 1.0 has no way to write most control characters or U+FFFF, not even as a character
// reference, so one of them would make the whole part unreadable. QStringLiteral takes its length
// from the literal, which means that the U+0000 inside is part of the text and does not end it.
TEST(DocxExportTest, CharactersXmlCannotHoldAreLeftOutAndTheFileReadsBack) {
    // A TXT import admits a few control characters; the DOCX of such a chapter must still
    // be a document, and tabs and line breaks keep their places.
    const QString text = QStringLiteral(u"甲\u000B乙\n丙\u0001\t丁\uFFFF\u0000\u001F戊");
    const std::optional<QByteArray> bytes = runSync(BookIEUtil::archiveToDocx(docxContent(text)));
    ASSERT_TRUE(bytes.has_value());
    // The temporary list from readZip lives until the end of this whole statement, which is why
    // the pointer from entry can be used here. It could not be stored for a later line.
    EXPECT_EQ(bodyParagraphs(entry(readZip(*bytes), "word/document.xml")->data).paragraphs,
              (QStringList{QStringLiteral("P:甲乙"), QStringLiteral("P:丙\t丁戊")}));
    // The import's own extractor must agree with the test's reader, here without its second
    // argument, so plain text is compared.
    EXPECT_EQ(DocxFileTextExtractor::extract(*bytes), QStringLiteral("甲乙\n丙\t丁戊"));
}

namespace {

// Two volumes and loose chapters.
BookEntity bookWithVolumes() {
    // The texts are chosen for the round trip: an ideographic indent, an empty line inside a
    // chapter, and the markup characters "&", "<" and ">".
    BookEntity book;
    book.name = QStringLiteral("山海");
    book.author = QStringLiteral("某人");
    const auto chapter = bookio_test::titledChapter;
    VolumeEntity first;
    first.title = QStringLiteral("第一卷 风起");
    first.chapterList << chapter(QStringLiteral("第1章 无自期车"),
                                 QStringLiteral("\u3000\u3000甲。\n\n\u3000\u3000乙。"))
                      << chapter(QStringLiteral("第2章 别想个间"), QStringLiteral("丙 & <丁>"));
    VolumeEntity second;
    second.title = QStringLiteral("第二卷 云涌");
    second.chapterList << chapter(QStringLiteral("第3章 主自孩看"), QStringLiteral("戊。"));
    // The list stores copies, so both volumes have to hold their chapters before this line; a
    // chapter added to first or second later would not reach the book.
    book.volumeList << first << second;
    book.chapterList << chapter(QStringLiteral("番外 夜雨寄北"), QStringLiteral("己。"))
                     << chapter(QStringLiteral("尾声"), QStringLiteral("庚。"));
    return book;
}

} // namespace

TEST(DocxExportTest, ABookGoesOutAsHeadingsAndParagraphsAndComesBackTheSame) {
    BookEntity book = bookWithVolumes();
    book.outlineList << bookio_test::titledChapter(QStringLiteral("总纲"), QStringLiteral("纲要"));
    DocxExportContent content;
    // One call fills the text, the title offsets and the volumes. The offsets count in exactly
    // this text, so it must not be altered before it goes to archiveToDocx.
    content.text = CommonBookTextCodec::encode(book, BookExportScope::all, nullptr, 0, 100, &content.titleStarts,
                                               &content.volumes);
    content.title = book.name.value();
    content.author = book.author;
    const std::optional<QByteArray> bytes = runSync(BookIEUtil::archiveToDocx(content));
    ASSERT_TRUE(bytes.has_value());
    const std::vector<ZipEntry> parts = readZip(*bytes);

    // One paragraph per line; each volume's title once at level 1 before its chapters, which
    // stand at level 2 under their own titles; outline items and loose chapters at level 1.
    const BodyParagraphs body = bodyParagraphs(entry(parts, "word/document.xml")->data);
    // The volume titles are paragraphs of their own here, and the chapter titles carry no volume
    // name, unlike in the plain text layout. The closing "P:" comes from the line break that ends
    // the text.
    EXPECT_EQ(body.paragraphs,
              (QStringList{"P:《山海》", "P:作者：某人", "P:", "H:总纲", "P:纲要", "H:第一卷 风起",
                           "H2:第1章 无自期车", "P:\u3000\u3000甲。", "P:", "P:\u3000\u3000乙。",
                           "H2:第2章 别想个间", "P:丙 & <丁>", "H:第二卷 云涌", "H2:第3章 主自孩看", "P:戊。",
                           "H:番外 夜雨寄北", "P:己。", "H:尾声", "P:庚。", "P:"}));
    EXPECT_FALSE(body.control);

    // Heading styles with outline levels beside the template's font, language and spacing.
    const QByteArray styles = entry(parts, "word/styles.xml")->data;
    // These checks look for exact bytes, so a change in attribute order or spacing in the styles
    // part fails them even when the XML means the same.
    EXPECT_TRUE(
        styles.contains(R"(<w:style w:type="paragraph" w:styleId="Heading1"><w:name w:val="heading 1"/>)"));
    EXPECT_TRUE(styles.contains(R"(<w:outlineLvl w:val="0"/>)"));
    EXPECT_TRUE(styles.contains(R"(<w:outlineLvl w:val="1"/>)"));
    EXPECT_TRUE(styles.contains(QStringLiteral(R"(w:eastAsia="宋体")").toUtf8()));
    EXPECT_TRUE(styles.contains(R"(<w:lang w:val="en-US" w:eastAsia="zh-CN"/>)"));
    EXPECT_TRUE(styles.contains(R"(<w:spacing w:line="360" w:lineRule="auto"/>)"));

    // The properties name the book and its author.
    const QByteArray core = entry(parts, "docProps/core.xml")->data;
    // Comparing with a one-item list also proves that the template's own title was replaced and
    // not joined by a second one.
    EXPECT_EQ(elementTexts(core, u"dc:title"), QStringList{QStringLiteral("山海")});
    EXPECT_EQ(elementTexts(core, u"dc:creator"), QStringList{QStringLiteral("某人")});

    // The book import reads back the same volumes, chapters and texts (outline items come back
    // as chapters, as the import makes every heading a chapter).
    const BookEntity back = CommonBookTextCodec::decode(DocxFileTextExtractor::extract(*bytes, true));
    EXPECT_EQ(back.name.value(), QStringLiteral("山海"));
    EXPECT_EQ(back.author, QStringLiteral("某人"));
    BookEntity expected = bookWithVolumes();
    // 总纲 stood before the first volume in the document and belongs to none, so it is expected as
    // the first of the loose chapters.
    expected.chapterList.prepend(bookio_test::titledChapter(QStringLiteral("总纲"), QStringLiteral("纲要")));
    EXPECT_EQ(bookio_test::bookShape(back), bookio_test::bookShape(expected));
}

// Covers the two other ways volumes can be told: by the " | " on a title line in plain text, and
// by the same text inside Heading 1 paragraphs.
TEST(DocxExportTest, VolumesComeBackThroughTextAndThroughAnOlderDocxExport) {
    const BookEntity book = bookWithVolumes();
    const QString text = CommonBookTextCodec::encode(book, BookExportScope::body);
    // The text layout itself names each chapter's volume on its title line.
    EXPECT_TRUE(text.contains(QStringLiteral("第1章 无自期车 | 第一卷 风起\n")));
    EXPECT_EQ(bookio_test::bookShape(CommonBookTextCodec::decode(text)), bookio_test::bookShape(book));

    // A DOCX written before volumes had headings of their own: every chapter a Heading 1
    // "title | volume".
    DocxExportContent older;
    older.text = text;
    // Called only for the title offsets; the returned text is dropped. They fit older.text because
    // book and scope are the same as in the first call. No volumes are collected, so the chapters
    // stay at level 1.
    CommonBookTextCodec::encode(book, BookExportScope::body, nullptr, 0, 100, &older.titleStarts);
    const std::optional<QByteArray> bytes = runSync(BookIEUtil::archiveToDocx(older));
    ASSERT_TRUE(bytes.has_value());
    EXPECT_EQ(bookio_test::bookShape(CommonBookTextCodec::decode(DocxFileTextExtractor::extract(*bytes, true))), bookio_test::bookShape(book));

    // Without the book header a " | " in a title is the writer's own.
    const BookEntity plain = CommonBookTextCodec::decode(QStringLiteral("第1章 甲 | 乙\n正文"));
    // The " | " is split only below a recognised book header. This text has none, so the title
    // line is kept whole and no volume is made.
    EXPECT_TRUE(plain.volumeList.isEmpty());
    EXPECT_EQ(plain.chapterList.value(0).title.value(), QStringLiteral("第1章 甲 | 乙"));
}

// Three kinds of failure have to end alike: a ZIP without the document part, a document without a
// content control to fill, and bytes that are no ZIP at all. Each gives no file and leaves its
// trace in the log.
TEST(DocxExportTest, AnUnusableTemplateGivesNothing) {
    using importfiles_test::documentXml;
    using importfiles_test::zipOf;
    const QByteArray noDocument = zipOf({{"[Content_Types].xml", QByteArrayLiteral("<Types/>")}});
    const QByteArray noControl = zipOf({{"word/document.xml", documentXml(QStringLiteral("<w:p/>"))}});
    for (const QByteArray& bad : {noDocument, noControl, QByteArrayLiteral("not a zip")}) {
        // Made anew in each pass, so the count of 2 below stands for one template and does not add
        // up over the loop.
        LogCatcher logs;
        BookIEUtil::_setDocxTemplateForTesting(bad);
        EXPECT_EQ(runSync(BookIEUtil::archiveToDocx(docxContent(QStringLiteral("正文")))), std::nullopt);
        EXPECT_TRUE(logs.contains(QStringLiteral("生成DOCX文件失败: ")));
        EXPECT_EQ(logs.count(QStringLiteral("生成DOCX文件失败")), 2);
    }
    // The template override is shared by the whole process. Without this reset the DOCX tests that
    // run later would still get the last bad template.
    BookIEUtil::_setDocxTemplateForTesting(std::nullopt);
}

// ---- loaders ----

class ExportLoaderTest : public PlanningTest {
protected:
    // The base class has to set up the database first. The book is stored without chapters, so
    // each test decides what there is to export.
    void SetUp() override {
        PlanningTest::SetUp();
        BookEntity book;
        book.id = QStringLiteral("b1");
        book.name = QStringLiteral("山海");
        book.author = QStringLiteral("作者");
        runSync(TBBook().createBook(book));
    }
    // Type 0 is body text and 1 an outline item. The default sort is the same for all, so a test
    // that depends on the order has to pass its own.
    void addChapter(const QString& id, const QString& title, const QString& content, qint64 type = 0,
                    qint64 sort = 1) {
        ChapterEntity c;
        c.id = id;
        c.bookId = QStringLiteral("b1");
        c.title = title;
        c.content = content;
        c.type = type;
        c.sort = sort;
        runSync(TBChapter().createChapter(c));
    }
    // Carries just an id and a title, as a list on screen might. Book, content and current title
    // are left for the loader to read from the database.
    static ChapterEntity handedIn(const QString& id, const QString& title) {
        ChapterEntity c;
        c.id = id;
        c.title = title;
        return c;
    }
};

// Goes through three states of one book: only an outline item, no chapters at all, and the book
// itself deleted. The message names what the chosen scope lacks, and content is present exactly
// when there is no error.
TEST_F(ExportLoaderTest, BookRefusalsNameWhatIsMissing) {
    addChapter(QStringLiteral("o1"), QStringLiteral("大纲"), QStringLiteral("纲"), 1);
    struct Case {
        BookExportScope scope;
        std::optional<QString> error;
    } cases[] = {
        {BookExportScope::body, QStringLiteral("书籍中没有可导出的正文")},
        {BookExportScope::outline, std::nullopt},
        {BookExportScope::all, std::nullopt},
    };
    for (const Case& c : cases) {
        const BookExportContentResult r =
            runSync(BookExportContentLoader::loadBook(QStringLiteral("b1"), false, c.scope));
        EXPECT_EQ(r.errorMessage, c.error);
        EXPECT_EQ(r.content.has_value(), !c.error);
    }
    exec("DELETE FROM book_chapter");
    EXPECT_EQ(runSync(BookExportContentLoader::loadBook(QStringLiteral("b1"), false, BookExportScope::all))
                  .errorMessage,
              QStringLiteral("书籍中没有可导出的正文或大纲"));
    EXPECT_EQ(
        runSync(BookExportContentLoader::loadBook(QStringLiteral("b1"), false, BookExportScope::outline))
            .errorMessage,
        QStringLiteral("书籍中没有可导出的大纲"));
    // An empty book still has an archive.
    const auto archive =
        runSync(BookExportContentLoader::loadBook(QStringLiteral("b1"), true, BookExportScope::body));
    // The dedicated format is not refused for lack of text, although the scope asks for the body
    // and there is none.
    ASSERT_TRUE(archive.content.has_value());
    EXPECT_TRUE(archive.content->startsWith(BookArchiveCodec::marker));

    // Marks the book as deleted but leaves its row in place; both formats must treat it as gone.
    exec("UPDATE book SET deletedAt=5");
    for (const bool dedicated : {true, false}) {
        EXPECT_EQ(
            runSync(BookExportContentLoader::loadBook(QStringLiteral("b1"), dedicated, BookExportScope::all))
                .errorMessage,
            QStringLiteral("书籍已不存在，无法导出"));
    }
}

TEST_F(ExportLoaderTest, GeneralTextIsTheCommonBookTextOfTheScope) {
    addChapter(QStringLiteral("c1"), QStringLiteral("第一章"), QStringLiteral("正文一"));
    addChapter(QStringLiteral("o1"), QStringLiteral("总纲"), QStringLiteral("纲要"), 1);
    BookFindOptions options;
    options.containsContent = true;
    options.isDeleted = false;
    options.isExpunged = false;
    // Read with the chapter contents, since the expected text is encoded from this entity directly
    // and then compared with what the loader returns.
    const BookEntity book = runSync(TBBook().findBook(QStringLiteral("b1"), true, options)).value();
    for (const BookExportScope scope :
         {BookExportScope::all, BookExportScope::body, BookExportScope::outline}) {
        const auto r = runSync(BookExportContentLoader::loadBook(QStringLiteral("b1"), false, scope));
        QList<qsizetype> titleStarts;
        // This call also fills titleStarts, so it has to stand before the comparison of the
        // offsets.
        EXPECT_EQ(r.content, CommonBookTextCodec::encode(book, scope, nullptr, 0, 100, &titleStarts));
        EXPECT_EQ(r.titleStarts, titleStarts);
        EXPECT_EQ(r.documentTitle, QStringLiteral("山海"));
    }
}

TEST_F(ExportLoaderTest, ChaptersAreReadAfresh) {
    addChapter(QStringLiteral("c1"), QStringLiteral("第一章"), QStringLiteral("甲\n乙"));
    addChapter(QStringLiteral("c3"), QStringLiteral("第三章"), QString());
    // A chapter marked as deleted can still be exported, as the expectations for c3 show; only an
    // id without a row counts as missing.
    exec("UPDATE book_chapter SET deletedAt=5 WHERE id='c3'");
    const BookExportContentResult one =
        runSync(BookExportContentLoader::loadSingleChapter(QStringLiteral("c1")));
    EXPECT_EQ(one.content, QStringLiteral("甲\n乙"));
    // A DOCX of one chapter is titled by it, of several by the book.
    EXPECT_EQ(one.documentTitle, QStringLiteral("第一章"));
    EXPECT_EQ(one.documentAuthor, QStringLiteral("作者"));
    // An empty chapter is a valid result: the optional holds an empty string. A missing content
    // would not compare equal to it.
    EXPECT_EQ(runSync(BookExportContentLoader::loadSingleChapter(QStringLiteral("c3"))).content, QString());
    EXPECT_EQ(runSync(BookExportContentLoader::loadSingleChapter(QStringLiteral("gone"))).errorMessage,
              QStringLiteral("章节已不存在，无法导出"));

    // Titles come from the rows; a missing one is named by the title handed in.
    const auto both = runSync(BookExportContentLoader::loadMultipleChapters(
        {handedIn(QStringLiteral("c3"), QStringLiteral("旧")),
         handedIn(QStringLiteral("c1"), QStringLiteral("旧"))}));
    // The order is that of the list handed in, c3 before c1. 第三章 has no text, so its title line is
    // followed directly by the empty line between chapters.
    EXPECT_EQ(both.content, QStringLiteral("第三章\n\n第一章\n甲\n乙\n"));
    // 第三章 takes positions 0 to 2 and two line breaks 3 and 4, so 第一章 starts at 5.
    EXPECT_EQ(both.titleStarts, (QList<qsizetype>{0, 5}));
    EXPECT_EQ(both.documentTitle, QStringLiteral("山海"));
    EXPECT_EQ(both.documentAuthor, QStringLiteral("作者"));
    const auto missing = runSync(BookExportContentLoader::loadMultipleChapters(
        {handedIn(QStringLiteral("c1"), QStringLiteral("第一章")),
         handedIn(QStringLiteral("c2"), QStringLiteral("第二章")),
         handedIn(QStringLiteral("c3"), QStringLiteral("第三章"))}));
    // One missing chapter refuses the whole export; the chapters that do exist are not returned as
    // a partial text.
    EXPECT_EQ(missing.content, std::nullopt);
    EXPECT_EQ(missing.errorMessage, QStringLiteral("章节《第二章》已不存在，无法导出"));
}

// The message about size is kept and extended. The one about a chapter title is replaced by a
// general wording, so that detail does not reach the user.
TEST(ExportArchiveErrorTest, FormatErrorsReadAsTooLargeOrDamaged) {
    EXPECT_EQ(BookExportContentLoader::_formatArchiveError(QStringLiteral("书籍备份数据过大")),
              QStringLiteral("书籍备份数据过大，无法导出"));
    EXPECT_EQ(BookExportContentLoader::_formatArchiveError(QStringLiteral("章节标题无效")),
              QStringLiteral("书籍备份数据异常，无法导出"));
}

} // namespace
