/*
 * Backs up the books one after another into a folder named after the start time and reports how
 * many succeeded. A static slot holds the completion of the run under way, and a second one its
 * progress; doOnceBak fills both before its first suspension and clears both before it publishes
 * the result. Inside a run, each listed id is read again, turned into export text, encoded and
 * saved, and the heap is trimmed before the next book. A failing book is counted and the run goes
 * on, while an error outside the book loop's own handler ends the run with a general message.
 */
#include "services/backup/bak_util.h"

#include "data/local/mapper/writer/tb_book.h"
#include "data/local/sqlite/async_primitives.h"
#include "extension/text_ext.h"
#include "model/book_format_exception.h"
#include "platform/clock/clock.h"
#include "services/book_io/book_export_content_loader.h"
#include "services/book_io/book_file_name_util.h"
#include "services/book_io/book_ie_util.h"
#include "services/book_io/book_io_progress.h"
#include "services/book_io/book_io_worker.h"
#include "utils/file_util.h"
#include "utils/hive/hive_util.h"
#include "utils/log_util.h"
#include "utils/memory_trim.h"

#include <QDateTime>
#include <QDir>
#include <algorithm>
#include <memory>
#include <qcoro/qcorofuture.h>
#include <stdexcept>

namespace {

// Holds a value exactly while a run is under way; doOnceBak alone sets and clears it.
std::optional<tvlo::db::AsyncCompletion<BookBackupResult>>& runningBackup() {
    static std::optional<tvlo::db::AsyncCompletion<BookBackupResult>> running;
    return running;
}

// The running backup's progress (UI thread): books done of all, and the book being written.
struct BackupRunProgress {
    int total = 0;
    int done = 0;
    BookIoProgressRef book;

    // Adds the current book's own percentage to the finished ones: with 4 books, 1 done and the
    // next at 50, (1 * 100 + 50) / 4 gives 37. While the book list is still being read, total is 0
    // and the answer is 0.
    int percent() const {
        if (total <= 0) {
            return 0;
        }
        return std::min(100, (done * 100 + (book ? book->percent() : 0)) / total);
    }
};

std::shared_ptr<BackupRunProgress>& runningBackupProgress() {
    static std::shared_ptr<BackupRunProgress> progress;
    return progress;
}

QDateTime backupClockNow() {
    return QDateTime::fromMSecsSinceEpoch(Clock::instance().nowMs());
}

// The caller gets a fixed text; the actual error goes only to the log.
BookBackupResult wholeRunFailed(const QString& error) {
    LogUtil::e(QStringLiteral("执行书籍备份失败: ") + error);
    BookBackupResult result;
    result.errorMessage = QStringLiteral("备份失败，请检查备份目录后重试");
    return result;
}

// True when the stored time lies on today's date; an unreadable value is removed.
QCoro::Task<bool> backedUpToday() {
    const QString stored = BakUtil::lastBakTime();
    if (stored.isEmpty()) {
        co_return false;
    }
    const QDateTime last = QDateTime::fromString(stored, BakUtil::lastBakTimeFormat);
    if (last.isValid()) {
        // Compares calendar dates, not elapsed hours: a backup at 23:50 does not hold back an
        // automatic one at 00:10.
        if (last.date() == backupClockNow().date()) {
            LogUtil::d(QStringLiteral("今日已自动备份，无需重复备份: ") + stored);
            co_return true;
        }
        co_return false;
    }
    LogUtil::w(QStringLiteral("备份日期解析失败，已清理异常缓存: 无法解析 ") + stored);
    std::optional<QString> removalError;
    try {
        QCoro::Task<void> removing = HiveUtil().remove(BakUtil::lastBakTimeKey);
        co_await std::move(removing);
    } catch (const std::exception& e) {
        removalError = QString::fromUtf8(e.what());
    }
    // A failed removal is only logged; the answer is still false, so the backup goes ahead.
    if (removalError) {
        LogUtil::w(QStringLiteral("清理异常备份日期失败: ") + *removalError);
    }
    co_return false;
}

// Writes one book; throws on any failure but a vanished book, which is false. Each form of
// the book goes as soon as the next is made (the records, then the text, then its bytes),
// so that a run holds no more than one book at a time.
QCoro::Task<bool> backUpBook(QString bookId, QString runFolder, bool dedicated, BookIoProgressRef progress) {
    // Reads the book anew by its id, because it may have been deleted or changed since the list
    // was made.
    QCoro::Task<std::optional<BookEntity>> reading = BookExportContentLoader::findLiveBook(bookId, progress);
    std::optional<BookEntity> book = co_await std::move(reading);
    if (!book) {
        co_return false;
    }
    const QString path = QDir(runFolder).filePath(BakUtil::bookFileName(*book, dedicated));
    QCoro::Task<QString> generating = BookIEUtil::generateExportBookContent(
        std::move(*book), dedicated, BookExportScope::all, progress, BookExportContentLoader::loadShare);
    book.reset();
    QString content = co_await std::move(generating);
    QByteArray bytes;
    {
        // The text moves into the worker's closure, so no second copy stays in this coroutine
        // while the bytes are made.
        auto encoding = runBookIoWorker([content = std::move(content)] { return TextExt::toUtf8(content); });
        BookIoWorkerOutcome<QByteArray> encoded = co_await encoding;
        bytes = encoded.take();
    }
    QCoro::Task<void> writing = FileUtil::saveFileToPath(path, std::move(bytes));
    co_await std::move(writing);
    co_return true;
}

// What one book's backup freed goes back to the system before the next book is read; on a
// worker, since a trim of a large heap takes a while.
QCoro::Task<void> returnBookMemory() {
    auto trimming = runBookIoWorker([] {
        MemoryTrim::trimHeap();
        return true;
    });
    BookIoWorkerOutcome<bool> trimmed = co_await trimming;
    trimmed.take();
}

} // namespace

std::optional<int> BakUtil::runningPercent() {
    const std::shared_ptr<BackupRunProgress>& progress = runningBackupProgress();
    if (!progress) {
        return std::nullopt;
    }
    return progress->percent();
}

// The order of the tests decides: an error hides the counts, and so does a skipped run. Of the
// mixed cases, 3 successes and 1 failure give 已备份3本，1本失败.
QString BookBackupResult::message() const {
    if (errorMessage) {
        return *errorMessage;
    }
    if (skippedToday) {
        return QStringLiteral("今日已完成自动备份");
    }
    if (successCount == 0 && failureCount == 0) {
        return QStringLiteral("没有可备份的书籍");
    }
    if (failureCount == 0) {
        return QStringLiteral("备份完成，共%1本").arg(successCount);
    }
    if (successCount == 0) {
        return QStringLiteral("备份失败，共%1本").arg(failureCount);
    }
    return QStringLiteral("已备份%1本，%2本失败").arg(successCount).arg(failureCount);
}

QCoro::Task<BookBackupResult> BakUtil::doOnceBak(bool automatic) {
    // A caller that arrives during a run waits for that run's result, and its own automatic flag
    // has no effect. The completion is copied out first because the slot is cleared while this
    // caller is suspended.
    if (runningBackup()) {
        const tvlo::db::AsyncCompletion<BookBackupResult> running = *runningBackup();
        BookBackupResult shared = co_await running;
        co_return shared;
    }
    tvlo::db::AsyncCompletion<BookBackupResult> done;
    // Set before anything is awaited, so that a call made while this one is suspended finds the
    // run and joins it.
    runningBackup() = done;
    runningBackupProgress() = std::make_shared<BackupRunProgress>();
    std::optional<BookBackupResult> result;
    try {
        QCoro::Task<BookBackupResult> performing = _performBackup(automatic);
        result = co_await std::move(performing);
    } catch (...) {
        // The slots are cleared before the waiters are told, so a waiter that asks for another
        // backup starts a new run and does not join the finished one.
        runningBackup().reset();
        runningBackupProgress().reset();
        done.fail(std::current_exception());
        throw;
    }
    // A new run can only start once this one is forgotten, so the one remembered is this.
    runningBackup().reset();
    runningBackupProgress().reset();
    // Every book's text passed through the heap once.
    MemoryTrim::soon();
    // Completed last, after both slots are empty, for the same reason as in the failure path.
    done.complete(*result);
    co_return *result;
}

QCoro::Task<BookBackupResult> BakUtil::_performBackup(bool automatic) {
    try {
        // Only an automatic run looks at the date; a manual one always proceeds, yet when complete
        // it stores the time too and so spares that day's automatic run.
        if (automatic) {
            QCoro::Task<bool> checking = backedUpToday();
            const bool skip = co_await std::move(checking);
            if (skip) {
                BookBackupResult skipped;
                skipped.skippedToday = true;
                co_return skipped;
            }
        }
        BookListFilter filter;
        filter.isDeleted = false;
        filter.isExpunged = false;
        const TBBook books;
        QCoro::Task<QList<BookEntity>> listing = books.findBookList(filter);
        const QList<BookEntity> list = co_await std::move(listing);
        // With no live books the counts stay 0, no folder is created and no time is stored.
        if (list.isEmpty()) {
            co_return BookBackupResult{};
        }
        // Taken once, so that all books of the run land in the same folder even when it passes
        // midnight.
        const QString stamp = backupClockNow().toString(runFolderFormat);
        QCoro::Task<QString> locating = getBakDirectory();
        const QString folder = co_await std::move(locating);
        const QString runFolder = QDir(folder).filePath(stamp);
        if (!QDir().mkpath(runFolder)) {
            throw std::runtime_error(("无法创建备份文件夹 " + runFolder).toStdString());
        }
        // Read once before the loop, so that changing the setting during a run does not mix two
        // formats in one folder.
        const bool dedicated = isDedicatedFormat();
        const std::shared_ptr<BackupRunProgress> progress = runningBackupProgress();
        if (progress) {
            progress->total = int(list.size());
        }

        BookBackupResult result;
        for (const BookEntity& listed : list) {
            const QString id = listed.id.value();
            std::optional<QString> failure;
            // Each book starts with a fresh progress at its own count; sharing one would carry the
            // previous book's figure over into the sum.
            const BookIoProgressRef bookProgress = std::make_shared<BookIoProgress>();
            if (progress) {
                progress->book = bookProgress;
            }
            try {
                QCoro::Task<bool> backing = backUpBook(id, runFolder, dedicated, bookProgress);
                const bool written = co_await std::move(backing);
                if (written) {
                    ++result.successCount;
                } else {
                    // A book that vanished after the listing counts as a failure, which also keeps
                    // the run from being stored as complete.
                    ++result.failureCount;
                    LogUtil::w(QStringLiteral("备份书籍失败，书籍已不存在: ") + id);
                }
            } catch (const std::exception& e) {
                // Caught per book so that one bad book does not end the run. Only the text is kept
                // here; counting and logging follow outside the handler.
                failure = bookErrorText(e);
            }
            if (failure) {
                ++result.failureCount;
                LogUtil::e(QStringLiteral("备份书籍失败: ") + id + QStringLiteral(", ") + *failure);
            }
            // Runs after a failed book as well, since that one may have filled the heap before it
            // failed.
            QCoro::Task<void> returning = returnBookMemory();
            co_await std::move(returning);
            if (progress) {
                // No suspension lies between these two steps, so runningPercent cannot see the
                // book gone but not yet counted, which would make the percentage fall back.
                progress->book.reset();
                ++progress->done;
            }
        }
        // A single failure leaves the old time in place, so the next automatic run on the same day
        // tries all books again.
        if (result.successCount > 0 && result.failureCount == 0) {
            QCoro::Task<void> storing =
                HiveUtil().setBool(lastBakTimeKey, backupClockNow().toString(lastBakTimeFormat));
            co_await std::move(storing);
        }
        co_return result;
    } catch (const std::exception& e) {
        // Copied out: the result is built outside the handler.
        const QString error = bookErrorText(e);
        co_return wholeRunFailed(error);
    }
}

QCoro::Task<QString> BakUtil::getBakDirectory() {
    // An empty stored path means the default folder, so storing an empty one through
    // modifyBakDirectory brings the default back.
    QString path = HiveUtil().getString(customBakPathKey);
    if (path.isEmpty()) {
        QCoro::Task<QString> defaulting = FileUtil::getDefaultBakPath();
        path = co_await std::move(defaulting);
    }
    if (!QDir().mkpath(path)) {
        throw std::runtime_error(("无法创建备份目录 " + path).toStdString());
    }
    co_return path;
}

QCoro::Task<void> BakUtil::modifyBakDirectory(QString path) {
    // The path is stored as given; the folder is created only when getBakDirectory next runs.
    QCoro::Task<void> storing = HiveUtil().setBool(customBakPathKey, path);
    co_await std::move(storing);
}

bool BakUtil::isAutoBak() {
    // Automatic backup is on until a choice has been stored.
    return HiveUtil().getBool(autoBakKey, true);
}

QCoro::Task<void> BakUtil::switchAutoBak() {
    QCoro::Task<void> storing = HiveUtil().setBool(autoBakKey, !isAutoBak());
    co_await std::move(storing);
}

bool BakUtil::isDedicatedFormat() {
    return HiveUtil().getBool(innerFormatKey, true);
}

QCoro::Task<void> BakUtil::modifyBakFormat(bool dedicated) {
    QCoro::Task<void> storing = HiveUtil().setBool(innerFormatKey, dedicated);
    co_await std::move(storing);
}

QString BakUtil::lastBakTime() {
    return HiveUtil().getString(lastBakTimeKey);
}

// The id between name and format keeps two books with the same name from overwriting each other in
// one run folder.
QString BakUtil::bookFileName(const BookEntity& book, bool dedicated) {
    return BookFileNameUtil::sanitize(book.name.value(), QStringLiteral("未命名")) + u'-' +
           BookFileNameUtil::sanitize(book.id.value(), QStringLiteral("book")) + u'-' +
           (dedicated ? QStringLiteral("专用格式.tvlobook") : QStringLiteral("通用格式.txt"));
}
