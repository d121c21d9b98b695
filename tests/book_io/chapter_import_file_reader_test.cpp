// One chapter from a file: the extension, size and emptiness checks, decoding and DOCX
// reading on the worker, and the texts the catalogue shows.
#include "import_files_fixture.h"
#include "services/book_io/chapter_import_file_reader.h"
#include "support/coro.h"

#include <QDir>

using namespace importfiles_test;
using tvlo::test::runSync;
using Status = ChapterImportFileReadStatus;

namespace {

// Passes the last path component as the file name. Without a slash lastIndexOf gives -1, so mid(0)
// takes the whole path.
ChapterImportFileReadResult readFile(const QString& path) {
    return runSync(ChapterImportFileReader::read(path, path.mid(path.lastIndexOf(u'/') + 1)));
}

} // namespace

// Each row is built to fail at one check, and the rows also pin the order of the checks: a missing
// .md is refused for its extension, not for being absent.
TEST(ChapterImportFileReader, RefusesWithTheStatusOfTheCause) {
    Files files;
    // The size row is one byte over the bound: 20 * 1024 * 1024 is 20,971,520. The blank row mixes
    // ASCII white space with an ideographic space, so both kinds count as empty. The document type
    // row would yield the text x if its entity were expanded; it is refused instead.
    struct Case {
        const char* what;
        QString path;
        Status status;
    } cases[] = {
        {".md, even when missing", files.path(QStringLiteral("gone.md")), Status::unsupportedFormat},
        {"no extension", files.write(QStringLiteral("README"), QByteArrayLiteral("x")),
         Status::unsupportedFormat},
        {"missing", files.path(QStringLiteral("gone.txt")), Status::fileNotFound},
        {"0 bytes", files.write(QStringLiteral("empty.txt"), QByteArray()), Status::empty},
        {"spaces and line breaks",
         files.write(QStringLiteral("blank.txt"), QByteArrayLiteral(" \r\n\u3000\n\t")), Status::empty},
        {"over 20 MiB", files.write(QStringLiteral("big.txt"), QByteArray(20'971'521, 'a')),
         Status::fileTooLarge},
        {"control codes", files.write(QStringLiteral("noise.txt"), QByteArray(100, '\x03')),
         Status::invalidEncoding},
        {"a .docx that is no ZIP",
         files.write(QStringLiteral("fake.docx"), QByteArrayLiteral("plain text here")), Status::invalidDocx},
        {"a .docx without a body",
         files.write(QStringLiteral("nobody.docx"), zipOf({{"[Content_Types].xml", "<Types/>"}})),
         Status::invalidDocx},
        {"a blank .docx", files.write(QStringLiteral("blank.docx"), docx(paragraph(QStringLiteral("  ")))),
         Status::empty},
        {"a .docx declaring a document type",
         files.write(QStringLiteral("doctype.docx"),
                     zipOf({{"[Content_Types].xml", "<Types/>"},
                            {"word/document.xml", "<!DOCTYPE d [<!ENTITY e \"x\">]><d><w:p xmlns:w=\"u\">"
                                                  "<w:t>&e;</w:t></w:p></d>"}})),
         Status::invalidDocx},
        {"a folder",
         [&] {
             // A folder with a .txt name passes the extension check and exists, so only the
             // reading itself can fail. The lambda runs while the table is being filled, before
             // any case is read.
             const QString dir = files.path(QStringLiteral("folder.txt"));
             QDir().mkpath(dir);
             return dir;
         }(),
         Status::readFailed},
    };
    // A refusal must leave no partial text behind. The comparison with QString() holds for a null
    // and for an empty string alike.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const ChapterImportFileReadResult result = readFile(c.path);
        EXPECT_EQ(result.status, c.status);
        EXPECT_EQ(result.content, QString());
    }
    EXPECT_EQ(ChapterImportFileReader::message(Status::unsupportedFormat), "仅支持导入TXT、DOCX文件");
    EXPECT_EQ(ChapterImportFileReader::message(Status::empty), "文件内容为空");
    EXPECT_EQ(ChapterImportFileReader::message(Status::invalidDocx), "DOCX文件已损坏或不是有效的Word文档");
}

// Whatever the encoding or file type, the result has line feeds only. Extensions in mixed case,
// such as .TXT and .Docx, are accepted too.
TEST(ChapterImportFileReader, GivesTheTextWithLineFeeds) {
    Files files;
    // Holds CR LF and a lone CR in one text. A CR LF must become one line feed, not two, and the
    // one at the end is kept as a final line feed, while leading spaces of both widths stay.
    const QString indented = QStringLiteral("\u3000\u3000第一段\r\n  第二段\r第三段\r\n");
    struct Case {
        const char* what;
        QString name;
        QByteArray data;
        QString content;
    } cases[] = {
        {"CR LF and CR, indentation kept", "a.TXT", indented.toUtf8(),
         QStringLiteral("\u3000\u3000第一段\n  第二段\n第三段\n")},
        {"GBK", "b.txt", gbkChapter(), QStringLiteral("第一章 开端\n天下大势。\n")},
        {"UTF-16 BE", "c.txt", utf16(QStringLiteral("甲\r\n乙"), false), QStringLiteral("甲\n乙")},
        {"DOCX without markers", "d.Docx",
         docx(styled(QStringLiteral("标题"), QStringLiteral("Heading1")) +
              paragraph(QStringLiteral("\u3000\u3000正文"))),
         QStringLiteral("标题\n\u3000\u3000正文")},
    };
    // The DOCX row has a styled heading, yet its expected text holds just the words: heading
    // markers serve the book import and must not reach a single chapter.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const ChapterImportFileReadResult result = readFile(files.write(c.name, c.data));
        EXPECT_EQ(result.status, Status::success);
        EXPECT_EQ(result.content, c.content);
    }
}
