// A writer killed at random moments never leaves a damaged file nor loses a transaction it
// had reported as committed.
#include "data/local/writer_db.h"
#include "data/local/writer_schema.h"
#include "local_db_fixture.h"

#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QThread>

using tvlo::db::SqliteConnection;

TEST(KillTest, EveryReopenIsIntactAndHoldsEveryCommittedTransaction) {
    TempAppSupport appSupport;
    const QString path = WriterDB::databasePath(0);
    qint64 committedOverall = 0;
    for (int round = 0; round < 20; ++round) {
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("XDG_DATA_HOME", appSupport.dataHome());
        env.insert("QT_QPA_PLATFORM", "offscreen");
        child.setProcessEnvironment(env);
        child.start(QStringLiteral(TVLO_WRITER_CHILD), {});
        ASSERT_TRUE(child.waitForStarted(5000));
        // Even rounds land at a random moment (start-up, the schema's creation or mid-write);
        // odd ones after the child's first commit, however long its start-up takes on a loaded
        // machine, so that some kills always hit a database that holds writing.
        if (round % 2 == 1) {
            child.waitForReadyRead(15000);
            QThread::msleep(QRandomGenerator::global()->bounded(0, 100));
        } else {
            QThread::msleep(QRandomGenerator::global()->bounded(20, 400));
        }
        child.kill(); // SIGKILL
        ASSERT_TRUE(child.waitForFinished(5000));
        ASSERT_EQ(child.exitStatus(), QProcess::CrashExit) << child.readAllStandardError().toStdString();

        qint64 reported = 0;
        for (const QByteArray& line : child.readAllStandardOutput().split('\n')) {
            if (!line.isEmpty()) {
                reported = std::max(reported, line.toLongLong());
            }
        }
        if (!QFileInfo::exists(path)) {
            ASSERT_EQ(reported, 0);
            continue;
        }
        SqliteConnection c(path);
        ASSERT_EQ(c.query("PRAGMA integrity_check").front()["integrity_check"], "ok") << "round " << round;
        const int version = c.userVersion();
        if (version == 0) {
            // Killed inside the schema's creation: nothing of it may remain.
            ASSERT_EQ(reported, 0);
            ASSERT_TRUE(c.query("SELECT name FROM sqlite_master WHERE type='table'").empty());
            continue;
        }
        ASSERT_EQ(version, WriterSchema::version);
        const auto stats = c.query("SELECT (SELECT COUNT(*) FROM book_chapter) AS chapters, (SELECT "
                                   "MAX(sort) FROM book_chapter) AS top, "
                                   "(SELECT COUNT(*) FROM book_chapter_history) AS history, "
                                   "(SELECT MAX(lastSyncUsn) FROM book_sync) AS cursor");
        const Json& s = stats.front();
        const qint64 chapters = s["chapters"].get<qint64>();
        // Whole transactions only: contiguous chapters, one history row each, the cursor on the last.
        ASSERT_EQ(s["history"].get<qint64>(), chapters) << "round " << round;
        if (chapters > 0) {
            ASSERT_EQ(s["top"].get<qint64>(), chapters);
            ASSERT_EQ(s["cursor"].get<qint64>(), chapters);
        }
        ASSERT_GE(chapters, reported) << "round " << round << ": a reported commit is missing";
        // The book's kept totals are written in the same transactions as its chapters.
        const auto totals = c.query("SELECT COALESCE((SELECT chapterCount FROM book_totals WHERE bookId='b1'), 0) AS n");
        ASSERT_EQ(totals.front()["n"].get<qint64>(), chapters) << "round " << round;
        ASSERT_GE(chapters, committedOverall);
        committedOverall = chapters;
    }
    EXPECT_GT(committedOverall, 0);
}
