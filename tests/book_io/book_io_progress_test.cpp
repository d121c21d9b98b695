// How far a long import or export has come: the figure only rises, passes through the
// stage of stored (or written) chapters and ends at 100; the texts are those made without
// a progress.
#include "data/local/mapper/writer/tb_book.h"
#include "data/local/mapper/writer/tb_chapter.h"
#include "data/local/mapper/writer/tb_volume.h"
#include "import_files_fixture.h"
#include "planning_mappers/planning_fixture.h"
#include "services/book_io/book_export_content_loader.h"
#include "services/book_io/book_ie_util.h"
#include "services/book_io/common_book_text_codec.h"

#include <QCoreApplication>

using tvlo::test::runSync;

namespace {

class BookIoProgressTest : public PlanningTest {
protected:
    // Runs the task to its end, noting each new figure of the progress on the way.
    template <typename T> T follow(QCoro::Task<T> task, const BookIoProgressRef& progress, QList<int>& seen) {
        std::optional<T> out;
        auto driver = [](QCoro::Task<T> t, std::optional<T>* result) -> QCoro::Task<void> {
            result->emplace(co_await std::move(t));
        }(std::move(task), &out);
        while (!out) {
            if (seen.isEmpty() || seen.last() != progress->percent()) {
                seen << progress->percent();
            }
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            clock.advance(20);
        }
        seen << progress->percent();
        return std::move(*out);
    }
    static bool rising(const QList<int>& seen) { return std::is_sorted(seen.begin(), seen.end()); }
    static bool anyWithin(const QList<int>& seen, int from, int to) {
        return std::any_of(seen.begin(), seen.end(), [&](int p) { return p > from && p < to; });
    }
};

} // namespace

TEST_F(BookIoProgressTest, AnImportRisesThroughItsStoredChaptersToTheEnd) {
    importfiles_test::Files files;
    QString text = QStringLiteral("《长河》\n作者：某人\n\n");
    for (int i = 1; i <= 400; ++i) {
        text += QStringLiteral("第%1章 出发\n").arg(i) + QString(200, u'字') + u'\n';
    }
    const QString path = files.write(QStringLiteral("长河.txt"), text.toUtf8());
    auto progress = std::make_shared<BookIoProgress>();
    QList<int> seen;
    const BookIEUtil::ImportOutcome outcome = follow(BookIEUtil::_importOutcome(path, progress), progress, seen);
    EXPECT_TRUE(outcome.imported) << outcome.toast.toStdString();
    EXPECT_TRUE(rising(seen));
    EXPECT_EQ(seen.first(), 0);
    EXPECT_EQ(seen.last(), 100);
    EXPECT_TRUE(anyWithin(seen, BookIEUtil::parsedShare, 100)) << seen.size();
    EXPECT_EQ(TBBase::firstInt(query("SELECT COUNT(*) FROM book_chapter")), 400);

    // A refused file ends the import before the writing stage.
    auto refused = std::make_shared<BookIoProgress>();
    const QString empty = files.write(QStringLiteral("空.tvlobook"), QByteArray("not an archive"));
    seen.clear();
    EXPECT_FALSE(follow(BookIEUtil::_importOutcome(empty, refused), refused, seen).imported);
    EXPECT_LT(seen.last(), BookIEUtil::parsedShare);
}

TEST_F(BookIoProgressTest, AnExportRisesThroughLoadedThenWrittenChaptersAndKeepsItsText) {
    BookEntity book;
    book.id = QStringLiteral("b1");
    book.name = QStringLiteral("山海");
    runSync(TBBook().createBook(book));
    for (int v = 0; v < 3; ++v) {
        VolumeEntity volume;
        volume.id = QStringLiteral("v%1").arg(v);
        volume.bookId = QStringLiteral("b1");
        volume.title = QStringLiteral("第%1卷").arg(v + 1);
        volume.sort = v + 1;
        runSync(TBVolume().createVolume(volume));
        for (int c = 0; c < 40; ++c) {
            ChapterEntity chapter;
            chapter.id = QStringLiteral("v%1c%2").arg(v).arg(c);
            chapter.bookId = QStringLiteral("b1");
            chapter.volumeId = volume.id.value();
            chapter.title = QStringLiteral("第%1章").arg(c + 1);
            chapter.content = QStringLiteral("正文%1，").arg(c).repeated(50);
            chapter.sort = c + 1;
            runSync(TBChapter().createChapter(chapter));
        }
    }
    BookFindOptions plain;
    plain.containsContent = true;
    plain.isDeleted = false;
    plain.isExpunged = false;
    const BookEntity loadedOnUiThread = runSync(TBBook().findBook(QStringLiteral("b1"), true, plain)).value();
    const QString expected = CommonBookTextCodec::encode(loadedOnUiThread, BookExportScope::all);

    auto progress = std::make_shared<BookIoProgress>();
    QList<int> seen;
    const BookExportContentResult result = follow(
        BookExportContentLoader::loadBook(QStringLiteral("b1"), false, BookExportScope::all, progress), progress, seen);
    ASSERT_TRUE(result.content.has_value());
    EXPECT_EQ(*result.content, expected);
    EXPECT_TRUE(rising(seen));
    EXPECT_EQ(seen.last(), 100);
    EXPECT_TRUE(anyWithin(seen, 0, BookExportContentLoader::loadShare)) << seen.size();

    // The archive reaches the end as well.
    auto archiveProgress = std::make_shared<BookIoProgress>();
    seen.clear();
    const BookExportContentResult archive = follow(
        BookExportContentLoader::loadBook(QStringLiteral("b1"), true, BookExportScope::all, archiveProgress),
        archiveProgress, seen);
    ASSERT_TRUE(archive.content.has_value());
    EXPECT_TRUE(archive.content->startsWith(QStringLiteral("###TVLO-BOOK-ARCHIVE###\n")));
    EXPECT_TRUE(rising(seen));
    EXPECT_EQ(seen.last(), 100);
}
