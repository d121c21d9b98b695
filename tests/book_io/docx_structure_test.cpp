// Manuscripts in the shapes word processors write them (LibreOffice, Word, pandoc,
// python-docx), read through both the book import and the chapter import from files on
// disk: nested headings as volumes, heading numbers a list makes, a heading demoted with
// tracked changes, text a style hides, a typed contents list, a deleted paragraph mark, a
// ZIP holding a document, and the core properties of a book exported as chapters.
#include "book_io_fixture.h"
#include "entity/book/book_entity.h"
#include "import_files_fixture.h"
#include "model/book_format_exception.h"
#include "services/book_io/book_ie_util.h"
#include "services/book_io/chapter_import_file_reader.h"
#include "services/book_io/common_book_text_codec.h"
#include "services/book_io/docx_file_text_extractor.h"
#include "services/book_io/docx_text_util.h"

using namespace importfiles_test;

namespace {

// The root element binds the w prefix, so the definitions can be plain fragments that use it
// without declaring it.
QByteArray numberingXml(const QString& definitions) {
    return (QStringLiteral(
                R"(<?xml version="1.0" encoding="UTF-8"?>)"
                R"(<w:numbering xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main">)") +
            definitions + QStringLiteral("</w:numbering>"))
        .toUtf8();
}

// One level of a list definition. The level index counts from 0, whereas the placeholders in its
// text count from 1: level 0 shows its own number through %1, level 1 through %2.
QString listLevel(int ilvl, const char* format, const QString& text, int start = 1, const QString& extra = {}) {
    // The last three values go in through one arg call because the level text has placeholders of
    // its own. With chained calls, the %1 of "第%1章" would be the lowest marker left once the text
    // was in, and the next value would land there instead of at %5.
    return QStringLiteral(R"(<w:lvl w:ilvl="%1"><w:start w:val="%2"/><w:numFmt w:val="%3"/>)"
                          R"(<w:lvlText w:val="%4"/>%5<w:lvlJc w:val="left"/></w:lvl>)")
        .arg(ilvl)
        .arg(start)
        .arg(QLatin1String(format), text, extra);
}

// The outline level counts from 0, so "heading 1" has 0 and "heading 2" has 1. The numbering
// fragment goes inside the style's pPr, which lets a paragraph get its list number from the style
// alone, with no numPr of its own.
QString headingStyleXml(const QString& id, const QString& name, int outline, const QString& numbering = {}) {
    return QStringLiteral(R"(<w:style w:type="paragraph" w:styleId="%1"><w:name w:val="%2"/>)"
                          R"(<w:basedOn w:val="Normal"/><w:pPr>%4<w:outlineLvl w:val="%3"/></w:pPr></w:style>)")
        .arg(id, name)
        .arg(outline)
        .arg(numbering);
}

// The default paragraph style that the heading styles name in basedOn; manuscript puts it before
// the others whenever a styles part is written.
const QString normalStyleXml =
    QStringLiteral(R"(<w:style w:type="paragraph" w:default="1" w:styleId="Normal"><w:name w:val="Normal"/></w:style>)");

// The space attribute keeps blanks at the ends of the text. The text goes in unescaped, so it must
// not hold characters such as & or <. Without properties the rPr element is left out altogether.
QString textRun(const QString& text, const QString& properties = {}) {
    return QStringLiteral("<w:r>") + (properties.isEmpty() ? QString() : "<w:rPr>" + properties + "</w:rPr>") +
           QStringLiteral(R"(<w:t xml:space="preserve">)") + text + QStringLiteral("</w:t></w:r>");
}

// The outcome of both imports for one file. An empty bookError means the book was read; after a
// refusal it holds the message and the book list stays empty.
struct ReadBoth {
    QString bookError;
    QStringList book;
    ChapterImportFileReadResult chapter;
};

// The file through the book import's extraction and parsing, and through the chapter import.
ReadBoth readBoth(Files& files, const QByteArray& docx) {
    // The name is the same on every call, so both readings have to be done before the next
    // document is written.
    const QString path = files.write(QStringLiteral("稿.docx"), docx);
    ReadBoth out;
    try {
        // Extraction and parsing share one try block, so a refusal by either ends up in bookError.
        // The shape is a list of lines that a test can compare whole.
        out.book = bookio_test::bookShape(CommonBookTextCodec::decode(BookIEUtil::_extractTextFromDocxComputeFunction(path)));
    } catch (const BookFormatException& e) {
        out.bookError = e.message();
    }
    // Calls the worker's function directly with the string map it takes, so no event loop is
    // needed. The extension is given in lower case and with its dot.
    const QHash<QString, QString> reply = ChapterImportFileReader::_readChapterImportFile(
        {{QStringLiteral("filePath"), path}, {QStringLiteral("extension"), QStringLiteral(".docx")}});
    out.chapter.content = reply.value(QStringLiteral("content"));
    out.chapter.detail = reply.value(QStringLiteral("detail"));
    // All statuses other than success are folded into readFailed, so callers can tell only success
    // from failure here. The detail keeps the specific cause, from which message() can still make
    // the full text.
    out.chapter.status = reply.value(QStringLiteral("status")) == QStringLiteral("success")
                             ? ChapterImportFileReadStatus::success
                             : ChapterImportFileReadStatus::readFailed;
    return out;
}

// Builds the smallest package a case needs. The styles and numbering parts are written only when
// given, so a plain manuscript also covers a document that has neither.
QByteArray manuscript(const QString& body, const QString& styles = {}, const QString& numbering = {}) {
    Parts parts{{"[Content_Types].xml", QByteArrayLiteral("<Types/>")}, {"word/document.xml", documentXml(body)}};
    if (!styles.isEmpty()) {
        // The Normal style goes in first, as the styles passed in may be based on it.
        parts.push_back({"word/styles.xml", stylesXml(normalStyleXml + styles)});
    }
    if (!numbering.isEmpty()) {
        parts.push_back({"word/numbering.xml", numberingXml(numbering)});
    }
    return zipOf(parts);
}

} // namespace

// Every document is read twice. The book import must turn the headings into volumes and chapters,
// while the chapter import must give the same visible words in document order, generated heading
// numbers included.
TEST(DocxStructure, BookAndChapterImportReadWhatThePageShows) {
    const QString englishHeadings =
        headingStyleXml(QStringLiteral("Heading1"), QStringLiteral("heading 1"), 0) +
        headingStyleXml(QStringLiteral("Heading2"), QStringLiteral("heading 2"), 1);
    // Chinese Word: 标题 1 and 标题 2 under the ids "1" and "2".
    const QString wordHeadings = headingStyleXml(QStringLiteral("1"), QStringLiteral("标题 1"), 0) +
                                 headingStyleXml(QStringLiteral("2"), QStringLiteral("标题 2"), 1);
    // LibreOffice's outline numbering: the heading styles name the list, the list the numbers.
    const QString outlineStyles =
        headingStyleXml(QStringLiteral("Heading1"), QStringLiteral("heading 1"), 0,
                     R"(<w:numPr><w:ilvl w:val="0"/><w:numId w:val="1"/></w:numPr>)") +
        headingStyleXml(QStringLiteral("Heading2"), QStringLiteral("heading 2"), 1,
                     R"(<w:numPr><w:ilvl w:val="1"/><w:numId w:val="1"/></w:numPr>)");
    // Both levels belong to one list, so a new volume restarts the chapter count: after chapters 1
    // and 2, 云涌 becomes 第二卷 and the 入城 below it 第1章 again. The suffix is "nothing", so the blank
    // between number and title comes from the end of the level text.
    const QString outlineNumbering =
        QStringLiteral(R"(<w:abstractNum w:abstractNumId="0">)") +
        listLevel(0, "taiwaneseCountingThousand", QStringLiteral("第%1卷 "), 1,
              R"(<w:pStyle w:val="Heading1"/><w:suff w:val="nothing"/>)") +
        listLevel(1, "decimal", QStringLiteral("第%2章 "), 1, R"(<w:pStyle w:val="Heading2"/><w:suff w:val="nothing"/>)") +
        QStringLiteral(R"(</w:abstractNum><w:num w:numId="1"><w:abstractNumId w:val="0"/></w:num>)");
    // Word's numbered heading: the number on the paragraph, a tab after it; a body list too.
    const QString wordNumbering =
        QStringLiteral(R"(<w:abstractNum w:abstractNumId="3">)") +
        listLevel(0, "chineseCounting", QStringLiteral("第%1章")) +
        QStringLiteral(R"(</w:abstractNum><w:abstractNum w:abstractNumId="4">)") +
        listLevel(0, "decimal", QStringLiteral("%1.")) +
        QStringLiteral(R"(</w:abstractNum><w:num w:numId="7"><w:abstractNumId w:val="3"/>)"
                       R"(<w:lvlOverride w:ilvl="0"><w:startOverride w:val="9"/></w:lvlOverride></w:num>)"
                       R"(<w:num w:numId="8"><w:abstractNumId w:val="4"/></w:num>)");
    // List 7 starts at 9 through its override, not at the 1 of its definition, so the two headings
    // become 第九章 and 第十章.
    const QString numbered = QStringLiteral(R"(<w:pStyle w:val="1"/><w:numPr><w:ilvl w:val="0"/><w:numId w:val="7"/></w:numPr>)");
    // List 8 has its own counter, so an item between two headings does not advance theirs. Its
    // "1." is left out of both expected texts.
    const QString listItem = QStringLiteral(R"(<w:numPr><w:ilvl w:val="0"/><w:numId w:val="8"/></w:numPr>)");
    // Word keeps the style a tracked change replaced inside pPrChange.
    const QString demoted = QStringLiteral(
        R"(<w:pPrChange w:id="1" w:author="某人" w:date="2024-01-01T00:00:00Z"><w:pPr><w:pStyle w:val="1"/>)"
        R"(<w:outlineLvl w:val="0"/></w:pPr></w:pPrChange>)");
    // Note has no vanish of its own and gets it from HiddenBase, so hiding has to be followed up
    // the basedOn chain. A run in that style can still show its text by setting vanish to 0
    // directly.
    const QString hiddenStyles = wordHeadings +
        QStringLiteral(R"(<w:style w:type="character" w:styleId="HiddenBase"><w:name w:val="隐藏"/>)"
                       R"(<w:rPr><w:vanish/></w:rPr></w:style>)"
                       R"(<w:style w:type="character" w:styleId="Note"><w:name w:val="批注"/><w:basedOn w:val="HiddenBase"/></w:style>)"
                       R"(<w:style w:type="paragraph" w:styleId="Secret"><w:name w:val="秘密"/><w:basedOn w:val="Normal"/>)"
                       R"(<w:rPr><w:vanish/></w:rPr></w:style>)");
    struct Case {
        const char* what;
        QString body;
        QString styles;
        QString numbering;
        // A line starting with 卷: is a volume, the indented lines after it are its chapters, and
        // "title=content" is a chapter. Chapters outside a volume come after all volumes, which is
        // why 楔子 is last here although it opens the document.
        QStringList book;
        // The lines in the order of the document, without markers. An empty paragraph stays as an
        // empty line, as before 第2章 in the second case.
        QString chapter;
    } cases[] = {
        {"pandoc's # over ##: the upper heading a volume",
         styled("第一卷 风起", "Heading1") + styled("第1章 开端", "Heading2") + paragraph("甲。") +
             styled("第2章 下山", "Heading2") + paragraph("乙。") + styled("后记", "Heading1") + paragraph("丙。"),
         englishHeadings, {},
         {"卷:第一卷 风起", "  第1章 开端=甲。", "  第2章 下山=乙。", "后记=丙。"},
         "第一卷 风起\n第1章 开端\n甲。\n第2章 下山\n乙。\n后记\n丙。"},
        {"Word's 标题 1 over 标题 2, a level-1 chapter with text of its own stays a chapter",
         styled("楔子", "1") + paragraph("始。") + styled("上卷", "1") + styled("第1章", "2") + paragraph("甲。") +
             styled("下卷", "1") + paragraph("") + styled("第2章", "2") + paragraph("乙。"),
         wordHeadings, {},
         {"卷:上卷", "  第1章=甲。", "卷:下卷", "  第2章=乙。", "楔子=始。"},
         "楔子\n始。\n上卷\n第1章\n甲。\n下卷\n\n第2章\n乙。"},
        {"LibreOffice's outline numbering: 第一卷 and 第1章 from numbering.xml, restarting per volume",
         styled("风起", "Heading1") + styled("开端", "Heading2") + paragraph("甲。") + styled("下山", "Heading2") +
             paragraph("乙。") + styled("云涌", "Heading1") + styled("入城", "Heading2") + paragraph("丙。"),
         outlineStyles, outlineNumbering,
         {"卷:第一卷 风起", "  第1章 开端=甲。", "  第2章 下山=乙。", "卷:第二卷 云涌", "  第1章 入城=丙。"},
         "第一卷 风起\n第1章 开端\n甲。\n第2章 下山\n乙。\n第二卷 云涌\n第1章 入城\n丙。"},
        {"Word's numbered headings from a start override; body list numbers stay out",
         paragraph("开端", numbered) + paragraph("甲。") + paragraph("线索", listItem) + paragraph("下山", numbered) +
             paragraph("乙。"),
         wordHeadings, wordNumbering,
         {"第九章 开端=甲。\n线索", "第十章 下山=乙。"},
         "第九章 开端\n甲。\n线索\n第十章 下山\n乙。"},
        {"a heading demoted with tracked changes is body text",
         styled("第1章", "1") + paragraph("甲。") + paragraph("原来的标题，如今是正文。", demoted) + paragraph("乙。") +
             styled("第2章", "1") + paragraph("丙。") + styled("第3章", "1") + paragraph("丁。"),
         wordHeadings, {},
         {"第1章=甲。\n原来的标题，如今是正文。\n乙。", "第2章=丙。", "第3章=丁。"},
         "第1章\n甲。\n原来的标题，如今是正文。\n乙。\n第2章\n丙。\n第3章\n丁。"},
        {"text hidden by a character style (through basedOn) or a paragraph style",
         styled("第1章", "1") +
             QStringLiteral("<w:p>") + textRun("见") + textRun("批注八个字的内容", R"(<w:rStyle w:val="Note"/>)") +
             textRun("仍显示", R"(<w:rStyle w:val="Note"/><w:vanish w:val="0"/>)") + textRun("。") + QStringLiteral("</w:p>") +
             styled("整段都藏起来了", "Secret") + paragraph("乙。"),
         hiddenStyles, {},
         {"第1章=见仍显示。\n乙。"},
         "第1章\n见仍显示。\n乙。"},
        {"a contents list typed by hand makes no chapters",
         paragraph("目录") + paragraph("第1章 无自期车……1") + paragraph("第2章 别想个间……2") +
             paragraph("第3章 主自孩看……3") + styled("第1章 无自期车", "1") + paragraph("甲。") +
             styled("第2章 别想个间", "1") + paragraph("乙。") + styled("第3章 主自孩看", "1") + paragraph("丙。"),
         wordHeadings, {},
         {"序言=目录\n第1章 无自期车……1\n第2章 别想个间……2\n第3章 主自孩看……3", "第1章 无自期车=甲。",
          "第2章 别想个间=乙。", "第3章 主自孩看=丙。"},
         "目录\n第1章 无自期车……1\n第2章 别想个间……2\n第3章 主自孩看……3\n第1章 无自期车\n甲。\n第2章 别想个间\n乙。\n"
         "第3章 主自孩看\n丙。"},
        {"a tracked deletion of a paragraph mark joins the paragraphs",
         styled("第1章", "1") +
             QStringLiteral(R"(<w:p><w:pPr><w:rPr><w:del w:id="1" w:author="某人"/></w:rPr></w:pPr>)") +
             textRun("前半句，") + QStringLiteral("</w:p>") + paragraph("后半句。"),
         wordHeadings, {},
         {"第1章=前半句，后半句。"},
         "第1章\n前半句，后半句。"},
    };
    Files files;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The parts a case leaves empty are not written into the package at all.
        const ReadBoth read = readBoth(files, manuscript(c.body, c.styles, c.numbering));
        // Checked before the shape, so a refused document shows its message and not merely an
        // empty list.
        EXPECT_EQ(read.bookError, QString());
        EXPECT_EQ(read.book, c.book);
        EXPECT_EQ(read.chapter.status, ChapterImportFileReadStatus::success);
        EXPECT_EQ(read.chapter.content, c.chapter);
    }
}

// Pins the rules a numeral converter easily gets wrong: zeros inside a number, the leading one
// before ten, and what follows when a series of symbols runs out.
TEST(DocxStructure, ListNumbersInTheFormatsOfChineseBooks) {
    // A run of zeros gives a single 零: 20003 is 二万零三. The one before ten is dropped only at the
    // start, so 10 is 十 but 1010 ends in 一十; the financial forms keep it even there, as 壹拾.
    // Letters repeat after 26: 28 is 26 + 2, the second letter doubled, BB. An unknown format
    // falls back to digits.
    const struct {
        const char* format;
        int value;
        const char* shown;
    } cases[] = {
        {"decimal", 12, "12"},
        {"chineseCounting", 1, "一"},
        {"chineseCounting", 10, "十"},
        {"chineseCounting", 21, "二十一"},
        {"chineseCountingThousand", 101, "一百零一"},
        {"chineseCountingThousand", 1010, "一千零一十"},
        {"chineseCountingThousand", 20003, "二万零三"},
        {"chineseCountingThousand", 10010, "一万零一十"},
        {"taiwaneseCountingThousand", 115, "一百一十五"},
        // Financial numerals, as LibreOffice's 壹, 贰, 叁 and Word's legal formats show them.
        {"chineseLegalSimplified", 1, "壹"},
        {"chineseLegalSimplified", 10, "壹拾"},
        {"chineseLegalSimplified", 115, "壹佰壹拾伍"},
        {"chineseLegalSimplified", 20003, "贰万零叁"},
        {"ideographLegalTraditional", 12, "壹拾貳"},
        {"ideographLegalTraditional", 10010, "壹萬零壹拾"},
        // Stems, branches and circled numbers run out; the count goes on in digits.
        {"ideographTraditional", 3, "丙"},
        {"ideographTraditional", 11, "11"},
        {"ideographZodiac", 12, "亥"},
        {"ideographZodiac", 13, "13"},
        {"decimalEnclosedCircle", 20, "⑳"},
        {"decimalEnclosedCircleChinese", 21, "㉑"},
        {"decimalEnclosedCircle", 50, "㊿"},
        {"decimalEnclosedCircle", 51, "51"},
        {"upperLetter", 28, "BB"},
        {"lowerLetter", 2, "b"},
        {"upperRoman", 1994, "MCMXCIV"},
        {"lowerRoman", 14, "xiv"},
        {"someFutureFormat", 7, "7"},
    };
    // The trace names only the format; which value failed shows in the two strings compared.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.format);
        EXPECT_EQ(DocxTextUtil::_formatListNumber(c.value, QString::fromLatin1(c.format)), QString::fromUtf8(c.shown));
    }
}

// An archive with a manuscript inside gets advice the user can act on, and both imports must give
// the same wording.
TEST(DocxStructure, AZipHoldingADocumentIsToldToBeUnpacked) {
    // The inner file is a complete document that would import by itself, so the refusal is due to
    // the wrapping alone.
    const QByteArray inner = manuscript(paragraph("正文"));
    // The outer archive has no word/document.xml. The document lies in a folder, but the message
    // shows just its file name, and the text file beside it is not mentioned.
    const QByteArray outer = zipOf({{"稿件/我的小说.docx", inner}, {"说明.txt", QByteArray("readme")}});
    Files files;
    const ReadBoth read = readBoth(files, outer);
    const QString message = QStringLiteral("这是一个压缩包（内有 我的小说.docx），请先解压再导入");
    EXPECT_EQ(read.bookError, message);
    EXPECT_NE(read.chapter.status, ChapterImportFileReadStatus::success);
    // The chapter side has already folded its status into readFailed, so this wording can only
    // come from the detail.
    EXPECT_EQ(ChapterImportFileReader::message(read.chapter), message);
    // The whole import says so and writes nothing (it stops before parsing).
    const QString path = files.write(QStringLiteral("包.docx"), outer);
    // readBoth catches the general format exception and would not notice a change of type. Here
    // the refusal type itself is required, and from the extraction step, before decode is called.
    EXPECT_THROW(BookIEUtil::_extractTextFromDocxComputeFunction(path), BookRefusalException);
}

TEST(DocxStructure, ABookExportedAsChaptersKeepsItsTitleAndAuthor) {
    // The title has a line break inside the element. It has to reach the book name as one space,
    // giving 山海 经.
    const QString core = QStringLiteral(
        R"(<?xml version="1.0" encoding="UTF-8"?><cp:coreProperties )"
        R"(xmlns:cp="http://schemas.openxmlformats.org/package/2006/metadata/core-properties" )"
        R"(xmlns:dc="http://purl.org/dc/elements/1.1/"><dc:title>山海
经</dc:title><dc:creator>某人</dc:creator></cp:coreProperties>)");
    // A " | " in a chapter's title is the writer's own: only the text layout's header line
    // makes "title | volume" lines, and the core properties are no such line.
    const QString body = styled("第1章 风起 | 上", "Heading1") + paragraph("甲。") + styled("第2章 云涌", "Heading1") +
                         paragraph("乙。");
    // The package has no styles part, so the headings are recognised from the style id Heading1
    // alone.
    const QByteArray docx = zipOf({{"[Content_Types].xml", QByteArrayLiteral("<Types/>")},
                                   {"word/document.xml", documentXml(body)},
                                   {"docProps/core.xml", core.toUtf8()}});
    // With true the extracted text also carries what decode needs for the book's name and author;
    // with false, further down, the same package gives its visible lines and nothing from the core
    // properties.
    const BookEntity book = CommonBookTextCodec::decode(DocxFileTextExtractor::extract(docx, true));
    EXPECT_EQ(book.name.value(), QStringLiteral("山海 经"));
    EXPECT_EQ(book.author, QStringLiteral("某人"));
    // No line begins with 卷:, so the 上 after the bar was not taken for a volume and stays in the
    // chapter title.
    EXPECT_EQ(bookio_test::bookShape(book), (QStringList{"第1章 风起 | 上=甲。", "第2章 云涌=乙。"}));
    // A chapter import takes the text alone.
    EXPECT_EQ(DocxFileTextExtractor::extract(docx, false), QStringLiteral("第1章 风起 | 上\n甲。\n第2章 云涌\n乙。"));
}

// The bound here depends on how much markup there is for the text, not on the number of elements
// alone, as the last case shows.
TEST(DocxStructure, MarkupFarDenserThanABookIsRefusedBeforeTheTotalBound) {
    const QString refused = QStringLiteral("DOCX内容过大，无法导入");
    // Returns the refusal's message, or a fixed text when extraction succeeds, so a pass cannot be
    // confused with an exception that has an empty message. Exceptions of other types are not
    // caught and fail the test.
    auto error = [](const QByteArray& document) {
        try {
            // The extracted text is dropped; only whether the extraction throws matters.
            DocxFileTextExtractor::extract(
                zipOf({{"[Content_Types].xml", QByteArrayLiteral("<Types/>")}, {"word/document.xml", document}}), true);
        } catch (const BookFormatException& e) {
            return e.message();
        }
        return QStringLiteral("<no error>");
    };
    // An element every few characters, well under the total bound.
    EXPECT_EQ(error("<w:document xmlns:w=\"u\"><w:body><w:p>" + QByteArray("<w:r/>").repeated(1'300'000) +
                    "</w:p></w:body></w:document>"),
              refused);
    // Empty paragraphs by the million.
    EXPECT_EQ(error("<w:document xmlns:w=\"u\"><w:body>" + QByteArray("<w:p></w:p>").repeated(1'600'000) +
                    "</w:body></w:document>"),
              refused);
    // As many elements with text between them, as a book has, pass.
    const QByteArray paragraph = QStringLiteral("<w:p><w:r><w:t>一句话。</w:t></w:r></w:p>").toUtf8();
    // Each paragraph has three elements, so this makes 1,500,000, more than the 1,300,000 runs
    // refused above. At 45 bytes a paragraph the document is about 22.5 MB against their 7.8 MB,
    // so neither its size nor its element count may lead to a refusal here.
    EXPECT_EQ(error("<w:document xmlns:w=\"u\"><w:body>" + paragraph.repeated(500'000) + "</w:body></w:document>"),
              QStringLiteral("<no error>"));
}
