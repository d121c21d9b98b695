// Child of the kill tests: signed out, it writes one chapter, one history row and the sync
// cursor per transaction, forever, and prints each sequence number once it has committed. With
// the argument "open" it only opens the writing file (its upgrade and the background work that
// follows it run) and stays.
#include "data/local/mapper/writer/tb_sync.h"
#include "data/local/tb_base.h"
#include "main/app_entry.h"

#include <QCoreApplication>
#include <QTimer>
#include <cstdio>

namespace {

QCoro::Task<void> writeForever() {
    qint64 seq = 0;
    const auto rows = co_await TBBase().rawQuery("SELECT MAX(sort) AS top FROM book_chapter");
    seq = TBBase::parseInt(rows.front()["top"]).value_or(0);
    const std::string text(4000, 'x');
    while (true) {
        ++seq;
        std::function<QCoro::Task<void>(tvlo::db::SqlTransaction&)> write =
            [seq, text](tvlo::db::SqlTransaction& txn) -> QCoro::Task<void> {
            const std::string id = "c" + std::to_string(seq);
            co_await txn.insert(
                "INSERT INTO book_chapter(id, bookId, title, content, wordCount, type, sort, usn, dirty, "
                "expunged, "
                "createdAt, updatedAt, deletedAt) VALUES(?, 'b1', ?, ?, ?, 0, ?, 0, 1, 0, ?, ?, 0)",
                tvlo::db::sqlArgs(id, "第" + std::to_string(seq) + "章", text, 4000, seq, seq, seq));
            co_await txn.insert(
                "INSERT INTO book_chapter_history(chapterId, content, createdAt) VALUES(?, ?, ?)",
                tvlo::db::sqlArgs(id, text, seq));
            TBSync sync(&txn);
            co_await sync.updateSyncUsn(seq);
        };
        const bool ok = co_await TBBase::runTransaction(std::move(write));
        if (!ok) {
            std::fprintf(stderr, "transaction failed at %lld\n", static_cast<long long>(seq));
            QCoreApplication::exit(2);
            co_return;
        }
        std::printf("%lld\n", static_cast<long long>(seq));
        std::fflush(stdout);
    }
}

} // namespace

QCoro::Task<void> openOnly() {
    co_await TBBase().rawQuery("SELECT 1");
    std::printf("opened\n");
    std::fflush(stdout);
}

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    AppIdentity::apply();
    const bool open = argc > 1 && std::string(argv[1]) == "open";
    QTimer::singleShot(0, [open] { open ? openOnly() : writeForever(); });
    return app.exec();
}
