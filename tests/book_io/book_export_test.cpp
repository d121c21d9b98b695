// Export contents: file names, chapter formatting, the loaders on a real writing database,
// and DOCX files made from the shipped template, read back with libzip and an XML reader.
#include "data/local/mapper/writer/tb_book.h"
#include "data/local/mapper/writer/tb_chapter.h"
#include "data/local/mapper/writer/tb_volume.h"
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

TEST(BookFileNameTest, SanitizeMakesANameEveryFileSystemTakes) {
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
    EXPECT_EQ(BookFileNameUtil::exportFileName(long100, true, false, BookExportScope::outline),
              long100.left(80) + QStringLiteral("-通用格式-仅大纲"));
    EXPECT_EQ(BookFileNameUtil::exportFileName(QStringLiteral(" . "), true, true, BookExportScope::all),
              QString());
}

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
        SCOPED_TRACE(c.text.toStdString() + " blank=" + std::to_string(c.blankLines));
        EXPECT_EQ(ChapterContentFormatter::format(c.text, c.blankLines, c.indent, c.collapse), c.expected);
    }
}

// ---- DOCX ----

struct ZipEntry {
    std::string name;
    QByteArray raw; // as stored (compressed)
    QByteArray data;
    zip_stat_t stat;
    zip_uint8_t opsys = 0;
    zip_uint32_t attributes = 0;
};

std::vector<ZipEntry> readZip(const QByteArray& bytes) {
    std::vector<ZipEntry> out;
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* source = zip_source_buffer_create(bytes.constData(), zip_uint64_t(bytes.size()), 0, &error);
    zip_t* archive = zip_open_from_source(source, ZIP_RDONLY | ZIP_CHECKCONS, &error);
    EXPECT_NE(archive, nullptr) << zip_error_strerror(&error);
    if (!archive) {
        zip_source_free(source);
        return out;
    }
    for (zip_int64_t i = 0; i < zip_get_num_entries(archive, 0); ++i) {
        ZipEntry e;
        zip_stat_index(archive, zip_uint64_t(i), 0, &e.stat);
        e.name = e.stat.name;
        zip_file_get_external_attributes(archive, zip_uint64_t(i), 0, &e.opsys, &e.attributes);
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
    zip_discard(archive);
    return out;
}

QByteArray shippedTemplate() {
    QFile file(BookIEUtil::docxTemplateAsset());
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    return file.readAll();
}

// The runs inside the content control: "t:<text>" for a text run, "br" for a line break, and
// whether every run carries the control's run properties.
struct ControlRuns {
    QStringList runs;
    bool allStyled = true;
};

ControlRuns controlRuns(const QByteArray& documentXml) {
    ControlRuns out;
    QXmlStreamReader xml(documentXml);
    bool inside = false;
    bool styled = false;
    while (!xml.atEnd()) {
        xml.readNext();
        const QStringView name = xml.qualifiedName();
        if (xml.isStartElement()) {
            if (name == u"w:sdtContent")
                inside = true;
            if (!inside)
                continue;
            if (name == u"w:r")
                styled = false;
            if (name == u"w:rPr")
                styled = true;
            if (name == u"w:br")
                out.runs << QStringLiteral("br");
            if (name == u"w:t")
                out.runs << QStringLiteral("t:") + xml.readElementText();
        } else if (xml.isEndElement()) {
            if (name == u"w:sdtContent")
                inside = false;
            if (inside && name == u"w:r")
                out.allStyled = out.allStyled && styled;
        }
    }
    EXPECT_FALSE(xml.hasError()) << xml.errorString().toStdString();
    return out;
}

const ZipEntry* entry(const std::vector<ZipEntry>& entries, const std::string& name) {
    for (const ZipEntry& e : entries) {
        if (e.name == name)
            return &e;
    }
    return nullptr;
}

TEST(DocxExportTest, LinesBecomeStyledRunsInTheControlAndNothingElseChanges) {
    struct Case {
        QString text;
        QStringList runs;
    } cases[] = {
        {QStringLiteral("a\n\nb"), {"t:a", "br", "br", "t:b"}},   {QString(), {"t:"}},
        {QStringLiteral("a\r\nb\n"), {"t:a", "br", "t:b", "br"}}, {QStringLiteral("&<>\"'"), {"t:&<>\"'"}},
        {QStringLiteral("&lt; 第一章"), {"t:&lt; 第一章"}},
    };
    const std::vector<ZipEntry> original = readZip(shippedTemplate());
    ASSERT_NE(entry(original, "word/document.xml"), nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        const std::optional<QByteArray> bytes = runSync(BookIEUtil::archiveToDocx(c.text));
        ASSERT_TRUE(bytes.has_value());
        const std::vector<ZipEntry> result = readZip(*bytes);
        ASSERT_EQ(result.size(), original.size());
        for (size_t i = 0; i < result.size(); ++i) {
            const ZipEntry& was = original[i];
            const ZipEntry& now = result[i];
            EXPECT_EQ(now.name, was.name) << "entries keep their places";
            EXPECT_EQ(now.stat.mtime, was.stat.mtime);
            EXPECT_EQ(now.stat.comp_method, was.stat.comp_method);
            EXPECT_EQ(now.attributes, was.attributes);
            if (now.name != "word/document.xml") {
                EXPECT_EQ(now.raw, was.raw) << now.name;
            }
        }
        const ControlRuns runs = controlRuns(entry(result, "word/document.xml")->data);
        EXPECT_EQ(runs.runs, c.runs);
        EXPECT_TRUE(runs.allStyled);
    }
}

TEST(DocxExportTest, EscapesEveryMarkupCharacterOnceMore) {
    EXPECT_EQ(BookIEUtil::_escapeXml(QStringLiteral("&lt;<>\"'")),
              QStringLiteral("&amp;lt;&lt;&gt;&quot;&apos;"));
    // The shortest control and its first run properties; the rest of the part is unchanged.
    const QString xml = QStringLiteral(
        "<x><w:sdt><w:sdtContent><w:r><w:rPr><w:b/></w:rPr><w:t>旧</w:t></w:r></w:sdtContent></w:sdt>"
        "<w:sdtContent>二</w:sdtContent></x>");
    EXPECT_EQ(
        BookIEUtil::_replaceDocxPlaceholder(xml, QStringLiteral("新")),
        QStringLiteral("<x><w:sdt><w:sdtContent><w:r><w:rPr><w:b/></w:rPr><w:t xml:space=\"preserve\">新"
                       "</w:t></w:r></w:sdtContent></w:sdt><w:sdtContent>二</w:sdtContent></x>"));
}

TEST(DocxExportTest, CharactersXmlCannotHoldAreLeftOutAndTheFileReadsBack) {
    // A TXT import admits a few control characters; the DOCX of such a chapter must still
    // be a document, and tabs and line breaks keep their places.
    const QString text = QStringLiteral(u"甲\u000B乙\n丙\u0001\t丁\uFFFF\u0000\u001F戊");
    const std::optional<QByteArray> bytes = runSync(BookIEUtil::archiveToDocx(text));
    ASSERT_TRUE(bytes.has_value());
    EXPECT_EQ(controlRuns(entry(readZip(*bytes), "word/document.xml")->data).runs,
              (QStringList{QStringLiteral("t:甲乙"), "br", QStringLiteral("t:丙\t丁戊")}));
    EXPECT_TRUE(DocxFileTextExtractor::extract(*bytes).contains(QStringLiteral("甲乙\n丙\t丁戊")));
}

TEST(DocxExportTest, AnUnusableTemplateGivesNothing) {
    using importfiles_test::documentXml;
    using importfiles_test::zipOf;
    const QByteArray noDocument = zipOf({{"[Content_Types].xml", QByteArrayLiteral("<Types/>")}});
    const QByteArray noControl = zipOf({{"word/document.xml", documentXml(QStringLiteral("<w:p/>"))}});
    for (const QByteArray& bad : {noDocument, noControl, QByteArrayLiteral("not a zip")}) {
        LogCatcher logs;
        BookIEUtil::_setDocxTemplateForTesting(bad);
        EXPECT_EQ(runSync(BookIEUtil::archiveToDocx(QStringLiteral("正文"))), std::nullopt);
        EXPECT_TRUE(logs.contains(QStringLiteral("生成DOCX文件失败: ")));
        EXPECT_EQ(logs.count(QStringLiteral("生成DOCX文件失败")), 2);
    }
    BookIEUtil::_setDocxTemplateForTesting(std::nullopt);
}

// ---- loaders ----

class ExportLoaderTest : public PlanningTest {
protected:
    void SetUp() override {
        PlanningTest::SetUp();
        BookEntity book;
        book.id = QStringLiteral("b1");
        book.name = QStringLiteral("山海");
        book.author = QStringLiteral("作者");
        runSync(TBBook().createBook(book));
    }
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
    static ChapterEntity handedIn(const QString& id, const QString& title) {
        ChapterEntity c;
        c.id = id;
        c.title = title;
        return c;
    }
};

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
    ASSERT_TRUE(archive.content.has_value());
    EXPECT_TRUE(archive.content->startsWith(BookArchiveCodec::marker));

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
    const BookEntity book = runSync(TBBook().findBook(QStringLiteral("b1"), true, options)).value();
    for (const BookExportScope scope :
         {BookExportScope::all, BookExportScope::body, BookExportScope::outline}) {
        const auto r = runSync(BookExportContentLoader::loadBook(QStringLiteral("b1"), false, scope));
        EXPECT_EQ(r.content, CommonBookTextCodec::encode(book, scope));
    }
}

TEST_F(ExportLoaderTest, ChaptersAreReadAfresh) {
    addChapter(QStringLiteral("c1"), QStringLiteral("第一章"), QStringLiteral("甲\n乙"));
    addChapter(QStringLiteral("c3"), QStringLiteral("第三章"), QString());
    exec("UPDATE book_chapter SET deletedAt=5 WHERE id='c3'");
    EXPECT_EQ(runSync(BookExportContentLoader::loadSingleChapter(QStringLiteral("c1"))).content,
              QStringLiteral("甲\n乙"));
    EXPECT_EQ(runSync(BookExportContentLoader::loadSingleChapter(QStringLiteral("c3"))).content, QString());
    EXPECT_EQ(runSync(BookExportContentLoader::loadSingleChapter(QStringLiteral("gone"))).errorMessage,
              QStringLiteral("章节已不存在，无法导出"));

    // Titles come from the rows; a missing one is named by the title handed in.
    const auto both = runSync(BookExportContentLoader::loadMultipleChapters(
        {handedIn(QStringLiteral("c3"), QStringLiteral("旧")),
         handedIn(QStringLiteral("c1"), QStringLiteral("旧"))}));
    EXPECT_EQ(both.content, QStringLiteral("第三章\n\n第一章\n甲\n乙\n"));
    const auto missing = runSync(BookExportContentLoader::loadMultipleChapters(
        {handedIn(QStringLiteral("c1"), QStringLiteral("第一章")),
         handedIn(QStringLiteral("c2"), QStringLiteral("第二章")),
         handedIn(QStringLiteral("c3"), QStringLiteral("第三章"))}));
    EXPECT_EQ(missing.content, std::nullopt);
    EXPECT_EQ(missing.errorMessage, QStringLiteral("章节《第二章》已不存在，无法导出"));
}

TEST(ExportArchiveErrorTest, FormatErrorsReadAsTooLargeOrDamaged) {
    EXPECT_EQ(BookExportContentLoader::_formatArchiveError(QStringLiteral("书籍备份数据过大")),
              QStringLiteral("书籍备份数据过大，无法导出"));
    EXPECT_EQ(BookExportContentLoader::_formatArchiveError(QStringLiteral("章节标题无效")),
              QStringLiteral("书籍备份数据异常，无法导出"));
}

} // namespace
