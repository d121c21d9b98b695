// An editor process killed at a random moment keeps every character it had flushed: the child
// types into a pane through its controller, flushes every few keys and reports each flushed
// text; the parent kills it with SIGKILL right after one of those reports.
#include "data/local/mapper/writer/tb_book.h"
#include "data/local/mapper/writer/tb_chapter.h"
#include "data/local/sqlite/sqlite_connection.h"
#include "data/local/writer_db.h"
#include "pages/book/logics/editor_body_tab_manager_logic.h"
#include "support/coro.h"
#include "support/temp_app_support.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRandomGenerator>
#include <QThread>
#include <cstdio>
#include <gtest/gtest.h>

namespace {
constexpr int kFlushEvery = 7;
constexpr int kMaxKeys = 3000;

// The i-th typed character: a CJK ideograph, so the text stays one line.
QChar keyAt(int i) {
    return QChar(char16_t(0x4E00 + i % 2000));
}

QString typedText(int n) {
    QString s;
    for (int i = 0; i < n; ++i) {
        s += keyAt(i);
    }
    return s;
}
} // namespace

// Run by the test below in a second process: signed out, one book with an empty chapter,
// keys typed through the pane controller; after every few keys a flush, then "FLUSHED <text>".
TEST(EditorKillChild, Run) {
    const QByteArray home = qgetenv("TVLO_EDITOR_CHILD_DATA_HOME");
    if (home.isEmpty()) {
        GTEST_SKIP() << "only run as the second process of the kill test";
    }
    qputenv("XDG_DATA_HOME", home);
    BookEntity book;
    book.id = QStringLiteral("b1");
    book.name = QStringLiteral("书");
    tvlo::test::runSync(TBBook().createBook(book));
    ChapterEntity chapter;
    chapter.id = QStringLiteral("c1");
    chapter.bookId = QStringLiteral("b1");
    chapter.title = QStringLiteral("第一章");
    tvlo::test::runSync(TBChapter().createChapter(chapter));

    EditorBodyTabManagerLogic manager(nullptr);
    manager.initialize();
    manager.onInit();
    ASSERT_TRUE(tvlo::test::runSync(manager.openChapterInActivePane(QStringLiteral("c1"))));
    EditorBodyTabLogic* tab = manager.getActiveTabLogic();
    for (int i = 0; i < kMaxKeys; ++i) {
        TextEditingValue v = tab->contentController().value();
        v.text.append(keyAt(i));
        v.selection = TextSelection::collapsed(int(v.text.size()));
        tab->contentController().setValue(tab->formatContentInput(tab->contentController().value(), v));
        // Throttled saves run in between, as they would while someone types.
        QCoreApplication::processEvents();
        if ((i + 1) % kFlushEvery == 0) {
            tvlo::test::runSync(tab->flushPendingSave());
            std::printf("FLUSHED %s\n", tab->contentController().text().toUtf8().constData());
            std::fflush(stdout);
        }
    }
    QThread::sleep(60); // the parent kills long before
}

TEST(EditorKillTest, EveryFlushedCharacterSurvivesAKill) {
    for (int round = 0; round < 6; ++round) {
        TempAppSupport appSupport;
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("TVLO_EDITOR_CHILD_DATA_HOME", appSupport.dataHome());
        child.setProcessEnvironment(env);
        child.start(QCoreApplication::applicationFilePath(), {"--gtest_filter=EditorKillChild.Run"});
        ASSERT_TRUE(child.waitForStarted(10000));

        // Kill right after the k-th report, or a few milliseconds later, mid-typing or mid-save.
        const int k = QRandomGenerator::global()->bounded(1, 40);
        QByteArray out;
        int reports = 0;
        QElapsedTimer waited;
        waited.start();
        while (reports < k && waited.elapsed() < 60000) {
            child.waitForReadyRead(1000);
            out += child.readAllStandardOutput();
            reports = int(out.count("FLUSHED "));
        }
        ASSERT_GE(reports, k) << "round " << round << ": " << child.readAllStandardError().toStdString();
        QThread::msleep(QRandomGenerator::global()->bounded(0, 30));
        child.kill(); // SIGKILL
        ASSERT_TRUE(child.waitForFinished(10000));
        out += child.readAllStandardOutput();

        // The longest report printed in full: every report comes after its flush committed.
        QString flushed;
        for (const QByteArray& line : out.split('\n')) {
            if (line.startsWith("FLUSHED ") && out.contains(line + '\n')) {
                const QString text = QString::fromUtf8(line.mid(8));
                if (text.size() > flushed.size()) {
                    flushed = text;
                }
            }
        }
        ASSERT_FALSE(flushed.isEmpty()) << "round " << round;

        tvlo::db::SqliteConnection db(WriterDB::databasePath(0));
        ASSERT_EQ(db.query("PRAGMA integrity_check").front()["integrity_check"], "ok") << "round " << round;
        const auto rows = db.query("SELECT content FROM book_chapter WHERE id='c1'");
        ASSERT_EQ(rows.size(), 1u);
        const QString stored = QString::fromStdString(rows.front()["content"].get<std::string>());
        EXPECT_TRUE(stored.startsWith(flushed))
            << "round " << round << ": flushed " << flushed.size() << " keys, stored " << stored.size();
        // What a throttled save wrote after the last flush is still a whole prefix of the typing.
        EXPECT_EQ(stored, typedText(int(stored.size()))) << "round " << round;
    }
}
