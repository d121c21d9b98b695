// The whole-book import from real files into the real writing database: the size and
// emptiness checks, the format told by content, names, and the toast of every outcome.
#include "book_io_fixture.h"
#include "import_files_fixture.h"
#include "planning_mappers/planning_fixture.h"
#include "platform/overlay/overlay_manager.h"
#include "services/book_io/book_ie_util.h"
#include "services/book_io/chapter_import_file_reader.h"
#include "services/book_io/docx_text_util.h"
#include "support/file_picker_driver.h"
#include "support/shown_toast.h"

#include <QDir>
#include <QWidget>
#include <stdexcept>

using namespace importfiles_test;
using tvlo::test::runSync;

namespace {

// Runs one import from end to end: import writes the bytes to a real file, importPath runs the
// import while the clock moves, reads the toast it left and clears the overlay for the next one.
// The query helpers then look at the rows the import stored. The window exists only to give the
// overlay something to attach to, and logs catches the technical reasons that a toast leaves out.
class BookImportPipelineTest : public PlanningTest {
protected:
    Files files;
    std::unique_ptr<QWidget> window;
    LogCatcher logs;

    void SetUp() override {
        PlanningTest::SetUp();
        window = std::make_unique<QWidget>();
        window->resize(800, 600);
        // The overlay manager gets a plain pointer and outlives the test, so TearDown must detach
        // it while the window still exists.
        OverlayManager::instance().attach(window.get());
    }
    void TearDown() override {
        // Toasts go first, then the window is detached, and only then does the base class take
        // down its set-up. The window itself is destroyed later, with the fixture.
        OverlayManager::instance().reset();
        OverlayManager::instance().attach(nullptr);
        PlanningTest::TearDown();
    }

    struct Outcome {
        bool imported;
        QString toast;
    };
    // Runs the task while moving the fixture's clock: the overlay's timers run on it.
    template <typename T> T runAdvancing(QCoro::Task<T> task) {
        // An optional of void does not exist, so a task without a result stores a bool that only
        // marks the end.
        std::optional<std::conditional_t<std::is_void_v<T>, bool, T>> out;
        // The lambda captures nothing on purpose. Its closure is a temporary that dies with this
        // statement, while the coroutine may still be suspended; parameters are moved or copied
        // into the coroutine's own frame and stay valid. The out pointer is good because the loop
        // below does not leave before it is filled.
        auto driver = [](QCoro::Task<T> t, decltype(out)* result) -> QCoro::Task<void> {
            if constexpr (std::is_void_v<T>) {
                co_await std::move(t);
                result->emplace(true);
            } else {
                result->emplace(co_await std::move(t));
            }
        }(std::move(task), &out);
        // Each round handles waiting events for at most 5 ms and then moves the test clock by 20,
        // so file work and overlay timers both make progress.
        while (!out) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            clock.advance(20);
        }
        if constexpr (!std::is_void_v<T>) {
            return *out;
        }
    }
    Outcome importPath(const QString& path) {
        const bool ok = runAdvancing(BookIEUtil::importBook(path));
        // Has to be read before the reset, which takes the toast away. Without the reset a later
        // import that shows nothing would seem to repeat this message.
        const QString toast = tvlo::test::shownToastText();
        OverlayManager::instance().reset();
        return {ok, toast};
    }
    Outcome import(const QString& name, const QByteArray& data) {
        return importPath(files.write(name, data));
    }

    qint64 bookCount() { return query("SELECT COUNT(*) AS n FROM book").front()["n"].get<qint64>(); }
    // Throws rather than reading past an empty result when no book was stored.
    Json lastBook() {
        // The highest sort value is taken as the newest book, so this fits only right after an
        // import.
        const auto rows = query("SELECT * FROM book ORDER BY sort DESC LIMIT 1");
        if (rows.empty()) throw std::runtime_error("no book was stored");
        return rows.front();
    }
    // Lists body chapters only, grouped by volume id and then in their order within the volume;
    // outline items are left out.
    QStringList chapterTitles(const Json& book) {
        QStringList out;
        for (const Json& row :
             query("SELECT title FROM book_chapter WHERE bookId=? AND type=0 ORDER BY volumeId, sort",
                   tvlo::db::sqlArgs(book["id"].get<std::string>()))) {
            out << QString::fromStdString(row["title"].get<std::string>());
        }
        return out;
    }
};

QString archiveText() {
    return bookio_test::withMarker(BookArchiveCodec::encode(bookio_test::sampleArchive()));
}

} // namespace

// The files are all written while the table is built, before the first import runs. The size row
// has 20 × 1024 × 1024 + 1 bytes, the smallest size refused. The two .tvlobook rows differ: one
// has no archive marker at all, the other has the marker and nothing after it.
TEST_F(BookImportPipelineTest, ChecksTheFileFirst) {
    struct Case {
        const char* what;
        QString path;
        QString toast;
    } cases[] = {
        {"missing", files.path(QStringLiteral("gone.txt")), "无法读取该文件，请确认文件仍然存在"},
        {"empty", files.write(QStringLiteral("empty.txt"), QByteArray()), "文件内容为空，无法导入"},
        {"one byte over 20 MiB", files.write(QStringLiteral("big.txt"), QByteArray(20'971'521, 'a')),
         "文件不能超过20MB"},
        {"other extension", files.write(QStringLiteral("notes.md"), QByteArrayLiteral("第一章 开端\n")),
         "导入《notes》失败"},
        {"undecodable bytes", files.write(QStringLiteral("noise.txt"), QByteArray(200, '\x02')),
         "导入《noise》失败"},
        {"a folder",
         [&] {
             // The folder is named like a text file so that it passes the check of the extension
             // and fails only when it is read.
             const QString dir = files.path(QStringLiteral("folder.txt"));
             QDir().mkpath(dir);
             return dir;
         }(),
         "导入《folder》失败"},
        {"archive extension, common text",
         files.write(QStringLiteral("backup.tvlobook"), QByteArrayLiteral("第一章 开端\n甲")),
         "该书籍备份已损坏或格式不正确"},
        {"archive without a body",
         files.write(QStringLiteral("broken.tvlobook"), QByteArrayLiteral("###TVLO-BOOK-ARCHIVE###\n")),
         "备份数据已损坏，未执行导入"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Outcome outcome = importPath(c.path);
        EXPECT_FALSE(outcome.imported);
        EXPECT_EQ(outcome.toast, c.toast);
    }
    EXPECT_EQ(bookCount(), 0);
    // The toast for the archive without a body is general; the exact reason is found only in the
    // log.
    EXPECT_TRUE(logs.contains(QStringLiteral("解析导入书籍数据失败: 书籍归档主体缺失")));
}

// Each file goes through both the book import and the reader for single chapters, which have to
// tell the same reason.
TEST_F(BookImportPipelineTest, TellsWhyAWordFileIsRefused) {
    // Past what one part may give: the text of one run over the bound.
    const QByteArray tooLarge =
        zipOf({{"[Content_Types].xml", QByteArrayLiteral("<Types/>")},
               {"word/document.xml", "<w:document xmlns:w=\"u\"><w:body><w:p><w:r><w:t>" +
                                         QByteArray(DocxTextUtil::maxTextCharacters + 1, 'a') +
                                         "</w:t></w:r></w:p></w:body></w:document>"}});
    struct Case {
        const char* what;
        QByteArray data;
        QString toast;
        ChapterImportFileReadStatus status;
    } cases[] = {
        {"an encrypted DOCX",
         compoundFile({QStringLiteral("EncryptionInfo"), QStringLiteral("EncryptedPackage")}),
         QStringLiteral("该文件已加密，请取消密码后再导入"), ChapterImportFileReadStatus::encryptedDocx},
        {"a .doc renamed", compoundFile({QStringLiteral("WordDocument"), QStringLiteral("1Table")}),
         QStringLiteral("这是旧版 Word 文件（.doc），请另存为 .docx 后再导入"),
         ChapterImportFileReadStatus::legacyDoc},
        {"too large", tooLarge, QStringLiteral("DOCX内容过大，无法导入"),
         ChapterImportFileReadStatus::docxTooLarge},
        {"another compound file", compoundFile({QStringLiteral("Workbook")}), QStringLiteral("导入《f》失败"),
         ChapterImportFileReadStatus::invalidDocx},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The name is the same in each pass, so the file is written over and the general failure
        // names it as 《f》.
        const QString path = files.write(QStringLiteral("f.docx"), c.data);
        const Outcome outcome = importPath(path);
        EXPECT_FALSE(outcome.imported);
        EXPECT_EQ(outcome.toast, c.toast);
        const ChapterImportFileReadResult chapter =
            runAdvancing(ChapterImportFileReader::read(path, QStringLiteral("f.docx")));
        EXPECT_EQ(chapter.status, c.status);
        // The general failure is left out because the book import puts the file's name into its
        // toast, while a message made from the status alone cannot know that name.
        if (c.status != ChapterImportFileReadStatus::invalidDocx) {
            EXPECT_EQ(ChapterImportFileReader::message(chapter.status), c.toast);
        }
    }
    EXPECT_EQ(bookCount(), 0);
}

// One chapter more than the limit of 100000, once in each text format. A chapter takes 8 bytes in
// both, so the files have 800,008 bytes and stay far below the size limit; it is the count that
// refuses them.
TEST_F(BookImportPipelineTest, RefusesABookOfMoreChaptersThanItTakes) {
    const QByteArray legacy = QByteArrayLiteral("###书籍信息###\n###章节内容###\n") +
                              QByteArrayLiteral("#C#x#C#\n").repeated(100'001);
    const QByteArray common = QStringLiteral("第1章\n").toUtf8().repeated(100'001);
    for (const auto& [name, data] :
         {std::pair{QStringLiteral("legacy.txt"), legacy}, std::pair{QStringLiteral("common.txt"), common}}) {
        SCOPED_TRACE(name.toStdString());
        const Outcome outcome = import(name, data);
        EXPECT_FALSE(outcome.imported);
        EXPECT_EQ(outcome.toast, QStringLiteral("章节数量超过100000，无法导入"));
    }
    EXPECT_EQ(bookCount(), 0);
    // One entry for each of the two files.
    EXPECT_EQ(logs.count(QStringLiteral("解析导入书籍数据失败: 章节数量超过100000，无法导入")), 2);
}

TEST_F(BookImportPipelineTest, ReadsAFileOfExactlyTwentyMebibytes) {
    QByteArray text = QByteArrayLiteral("《大书》\n作者：某人\n第一章 开端\n");
    const QByteArray line = QByteArray(99, 'a') + '\n';
    // Whole lines of 100 bytes are added as long as they fit. The header takes 46 bytes, 209,714
    // lines follow, and the last 74 bytes are filled with "b" to reach 20,971,520 exactly, the
    // largest size still accepted.
    while (text.size() + line.size() <= 20'971'520)
        text += line;
    text += QByteArray(20'971'520 - text.size(), 'b');
    ASSERT_EQ(text.size(), 20'971'520);
    const Outcome outcome = import(QStringLiteral("big.txt"), text);
    // Stands before the fatal check so that a refused import also shows its toast in the test
    // output.
    EXPECT_EQ(outcome.toast, "导入《大书》成功");
    ASSERT_TRUE(outcome.imported);
    const Json book = lastBook();
    EXPECT_EQ(book["author"], "某人");
    EXPECT_EQ(chapterTitles(book), QStringList{"第一章 开端"});
}

TEST_F(BookImportPipelineTest, TellsTheFormatByContentAndNamesTheBook) {
    // 45 characters, of which the book's name and the toast keep 40.
    const QString longName = QString(45, u'书');
    struct Case {
        const char* what;
        QString file;
        QByteArray data;
        QString toast, name, author;
        QStringList chapters;
    } cases[] = {
        {"upper-case TXT without header",
         longName + ".TXT",
         QByteArrayLiteral("第一章 开端\n甲\n第二章 归来\n乙"),
         "导入《" + longName.left(40) + "》成功",
         longName.left(40),
         "",
         {"第一章 开端", "第二章 归来"}},
        {"header gives name and author",
         "file.txt",
         QStringLiteral("《山河》\n作者：某人\n\n正文").toUtf8(),
         "导入《山河》成功",
         "山河",
         "某人",
         {"正文"}},
        {"author alone is no header",
         "孤行.txt",
         QStringLiteral("作者：某人\n正文").toUtf8(),
         "导入《孤行》成功",
         "孤行",
         "",
         {"正文"}},
        {"GBK text", "旧档.txt", gbkChapter(), "导入《旧档》成功", "旧档", "", {"第一章 开端"}},
        {"UTF-16 with a mark",
         "u16.txt",
         utf16(QStringLiteral("第一章 开端\r\n甲"), true),
         "导入《u16》成功",
         "u16",
         "",
         {"第一章 开端"}},
        {"archive inside a .txt, after blank lines",
         "archive.txt",
         ("\n  \n\t" + archiveText()).toUtf8(),
         "导入《山海》成功",
         "山海",
         "作者",
         {"第一章", "第二章", "卷一章一", "卷一章二"}},
        {"mixed-case DocX with heading styles",
         "稿.DocX",
         docx(styled(QStringLiteral("开篇"), QStringLiteral("Heading1")) +
              paragraph(QStringLiteral("1. 不是标题")) + paragraph(QStringLiteral("第二章 转折")) +
              paragraph(QStringLiteral("乙"))),
         "导入《稿》成功",
         "稿",
         "",
         {"开篇", "第二章 转折"}},
        {"legacy after blank lines",
         "legacy.txt",
         QStringLiteral("\n \n###书籍信息###\n书名：旧书\n###章节内容###\n#C#第一章#C#\n甲").toUtf8(),
         "导入《旧书》成功",
         "旧书",
         "",
         {"第一章"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Outcome outcome = import(c.file, c.data);
        EXPECT_TRUE(outcome.imported);
        EXPECT_EQ(outcome.toast, c.toast);
        const Json book = lastBook();
        EXPECT_EQ(QString::fromStdString(book["name"].get<std::string>()), c.name);
        EXPECT_EQ(QString::fromStdString(book["author"].get<std::string>()), c.author);
        // An imported book belongs to no group.
        EXPECT_EQ(book["groupId"], "");
        EXPECT_EQ(chapterTitles(book), c.chapters);
    }
    // One book for each of the eight rows, so no import replaced an earlier book or stored a
    // second one.
    EXPECT_EQ(bookCount(), 8);
}

TEST_F(BookImportPipelineTest, CountsLongTitlesMovedIntoTheText) {
    const QString longTitle = QString(300, u'长');
    QString text = QStringLiteral("###书籍信息###\n书名：长题\n###章节内容###\n");
    for (int i = 0; i < 3; ++i) {
        // Each title is 301 characters long, 300 and a digit, which keeps the three apart.
        text += "#C#" + longTitle + QString::number(i) + "#C#\n正文\n";
    }
    const Outcome outcome = import(QStringLiteral("long.txt"), text.toUtf8());
    EXPECT_TRUE(outcome.imported);
    EXPECT_EQ(outcome.toast, "导入成功，3个过长标题已放入正文");
    const auto rows = query("SELECT title, content FROM book_chapter ORDER BY sort");
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(QString::fromStdString(rows[0]["title"].get<std::string>()), longTitle.left(255));
    // The first 255 characters stay as the title. The other 45 and the digit open the text on a
    // line of their own, and the chapter's own text follows, so nothing of the title is lost.
    EXPECT_EQ(QString::fromStdString(rows[0]["content"].get<std::string>()), longTitle.mid(255) + "0\n正文");
}

TEST_F(BookImportPipelineTest, ThePickerImportsTheChosenFileOnly) {
    FilePickerDriver picker;
    // No answer is queued yet, so this stands for a dialog closed without a choice: it is asked
    // once, shows no toast and imports nothing.
    runAdvancing(BookIEUtil::showSelectImportBookFileDialog());
    EXPECT_EQ(tvlo::test::shownToastText(), QString());
    ASSERT_EQ(picker.asked.size(), 1);
    EXPECT_EQ(picker.asked[0].label, "book");
    EXPECT_EQ(picker.asked[0].extensions, (QStringList{"tvlobook", "txt", "docx"}));
    // Both cases are spelled out for each letter because file name patterns may be case-sensitive,
    // and a file such as "A.TXT" would then not be offered.
    EXPECT_EQ(FilePicker::nameFilter(picker.asked[0]),
              "书籍文件 (*.[tT][vV][lL][oO][bB][oO][oO][kK] *.[tT][xX][tT] *.[dD][oO][cC][xX])");
    // The answer has to be queued before the dialog is asked for again.
    picker.answers.push_back(files.write(QStringLiteral("选中.txt"), QByteArrayLiteral("正文")));
    runAdvancing(BookIEUtil::showSelectImportBookFileDialog());
    EXPECT_EQ(tvlo::test::shownToastText(), "导入《选中》成功");
    EXPECT_EQ(bookCount(), 1);
}
