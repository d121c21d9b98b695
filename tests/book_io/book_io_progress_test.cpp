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
#include <mutex>

using tvlo::test::runSync;

namespace {

// Left undefined on purpose of the specialization below: only a QCoro::Task<T> has a value type to
// unwrap, so follow does not compile for a callable that returns anything else.
template <typename> struct ProgressTaskValue;
template <typename T> struct ProgressTaskValue<QCoro::Task<T>> { using type = T; };

// Takes the database and the clock from PlanningTest and adds the means to record a progress while
// a task runs.
class BookIoProgressTest : public PlanningTest {
protected:
    // Runs the task to its end, noting every figure the progress takes on the way (sampling
    // it between events would miss a stage that passes within one turn of the loop).
    // The task starts at once, so it is made only after the progress is followed.
    template <typename Start>
    auto follow(const BookIoProgressRef& progress, QList<int>& seen, Start start) ->
        typename ProgressTaskValue<std::invoke_result_t<Start>>::type {
        using T = typename ProgressTaskValue<std::invoke_result_t<Start>>::type;
        // Shared with the callback, which holds its own reference and so stays valid for as long
        // as the progress keeps it, even after follow has returned. The mutex lets a rise be noted
        // from another thread than the one running the loop below.
        auto figures = std::make_shared<std::pair<std::mutex, QList<int>>>();
        // The callback hears only later rises, so the starting figure is noted by hand. It is what
        // makes the first entry 0 for a new progress.
        figures->second << progress->percent();
        progress->followEachRise([figures](int percent) {
            const std::lock_guard<std::mutex> lock(figures->first);
            figures->second << percent;
        });
        std::optional<T> out;
        // The lambda captures nothing: the task and the result pointer are parameters and so live
        // in the coroutine's own frame, while captures would end with the temporary lambda.
        // start() is evaluated here, after the callback is in place, so even a rise before the
        // first suspension is noted.
        auto driver = [](QCoro::Task<T> t, std::optional<T>* result) -> QCoro::Task<void> {
            result->emplace(co_await std::move(t));
        }(start(), &out);
        // Ends once the driver has filled the result. Each turn handles pending events for up to 5
        // ms and moves the fixture's clock on by 20, so the clock advances even when no event
        // arrives.
        while (!out) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            clock.advance(20);
        }
        // The callback may still be registered and running, so the list is copied under the same
        // lock.
        const std::lock_guard<std::mutex> lock(figures->first);
        seen = figures->second;
        return std::move(*out);
    }
    // Equal neighbours pass, so a figure noted twice is no failure; only a drop is.
    static bool rising(const QList<int>& seen) { return std::is_sorted(seen.begin(), seen.end()); }
    // Both bounds are exclusive: a run that jumps from 0 straight to 100 has nothing within them.
    static bool anyWithin(const QList<int>& seen, int from, int to) {
        return std::any_of(seen.begin(), seen.end(), [&](int p) { return p > from && p < to; });
    }
};

} // namespace

TEST_F(BookIoProgressTest, AnImportRisesThroughItsStoredChaptersToTheEnd) {
    importfiles_test::Files files;
    QString text = QStringLiteral("《长河》\n作者：某人\n\n");
    // Each of the 400 chapters has a heading line and one line of 200 characters, enough for the
    // storing stage to report figures between its start and its end.
    for (int i = 1; i <= 400; ++i) {
        text += QStringLiteral("第%1章 出发\n").arg(i) + QString(200, u'字') + u'\n';
    }
    const QString path = files.write(QStringLiteral("长河.txt"), text.toUtf8());
    auto progress = std::make_shared<BookIoProgress>();
    QList<int> seen;
    const BookIEUtil::ImportOutcome outcome =
        follow(progress, seen, [&] { return BookIEUtil::_importOutcome(path, progress); });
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
    // The lambda ignores the content of the toast and looks at the flag alone. The last figure
    // then shows how far the refused import came, which has to be short of parsedShare and so also
    // of 100.
    EXPECT_FALSE(follow(refused, seen, [&] { return BookIEUtil::_importOutcome(empty, refused); }).imported);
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
        // Three volumes of 40 give 120 chapters. The text carries the chapter's number within its
        // volume, so chapters swapped inside a volume would change the exported text.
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
    // The reference text is made by reading the whole book in one call and encoding it directly,
    // with no progress involved. The loader's result must equal it character for character.
    const BookEntity loadedOnUiThread = runSync(TBBook().findBook(QStringLiteral("b1"), true, plain)).value();
    const QString expected = CommonBookTextCodec::encode(loadedOnUiThread, BookExportScope::all);

    auto progress = std::make_shared<BookIoProgress>();
    QList<int> seen;
    // The second argument picks the form: false gives the plain text compared here, true the
    // archive further down.
    const BookExportContentResult result = follow(progress, seen, [&] {
        return BookExportContentLoader::loadBook(QStringLiteral("b1"), false, BookExportScope::all, progress);
    });
    ASSERT_TRUE(result.content.has_value());
    EXPECT_EQ(*result.content, expected);
    EXPECT_TRUE(rising(seen));
    EXPECT_EQ(seen.last(), 100);
    // A figure strictly between 0 and loadShare can only come from the loading stage, so chapters
    // are reported while they are read and not just once all are there.
    EXPECT_TRUE(anyWithin(seen, 0, BookExportContentLoader::loadShare)) << seen.size();

    // The archive reaches the end as well.
    auto archiveProgress = std::make_shared<BookIoProgress>();
    seen.clear();
    const BookExportContentResult archive = follow(archiveProgress, seen, [&] {
        return BookExportContentLoader::loadBook(QStringLiteral("b1"), true, BookExportScope::all,
                                                 archiveProgress);
    });
    ASSERT_TRUE(archive.content.has_value());
    EXPECT_TRUE(archive.content->startsWith(QStringLiteral("###TVLO-BOOK-ARCHIVE###\n")));
    EXPECT_TRUE(rising(seen));
    EXPECT_EQ(seen.last(), 100);
}
