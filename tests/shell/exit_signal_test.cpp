// A termination signal runs the orderly exit: a second process types into a chapter, a memo and
// a mind map without saving, says so, and the test sends the signal at once; what was typed is
// in the database afterwards and the process ends with status 0.
#include "data/local/mapper/writer/tb_book.h"
#include "data/local/mapper/writer/tb_book_mind_map.h"
#include "data/local/mapper/writer/tb_chapter.h"
#include "data/local/mapper/writer/tb_memo_note.h"
#include "data/local/sqlite/sqlite_connection.h"
#include "data/local/writer_db.h"
#include "main/exit_signals.h"
#include "mindmap_engine/src/widgets/mind_map_widget.h"
#include "pages/book/logics/editor_body_tab_manager_logic.h"
#include "pages/book/mind_maps/utils/mind_map_presets.h"
#include "pages/book/mind_maps/widgets/book_mind_map_editor_widget.h"
#include "pages/memo/memo_page.h"
#include "platform/rich_text/rich_text_document.h"
#include "platform/window/window_manager.h"
#include "support/coro.h"
#include "support/temp_app_support.h"
#include "utils/hive/hive_util.h"
#include "utils/pending_save_util.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QProcessEnvironment>
#include <csignal>
#include <cstdio>
#include <gtest/gtest.h>

namespace {
// The three texts differ, so a match in one table cannot come from what was typed into another
// editor.
const QString kChapterText = QStringLiteral("信号前的章节");
const QString kMemoText = QStringLiteral("信号前的备忘");
const QString kMindMapTopic = QStringLiteral("信号前的节点");

// Flushes because stdout is a pipe in the second process and would be buffered in blocks: the
// parent would wait for a marker that is still held in memory while the child sits in its event
// loop.
void report(const char* line) {
    std::printf("%s\n", line);
    std::fflush(stdout);
}
} // namespace

// Run by the test below in a second process.
TEST(ExitSignalChild, Run) {
    // A run of the whole test binary also reaches this test. Without the variable, which the
    // parent test sets, it skips instead of blocking in exec() below.
    const QByteArray home = qgetenv("TVLO_EXIT_SIGNAL_CHILD_DATA_HOME");
    if (home.isEmpty()) {
        GTEST_SKIP() << "only run as the second process of the signal test";
    }
    // Has to come before HiveUtil::init() and the first table access, so that paths derived from
    // the data home lie in the parent's temporary directory, where the parent looks for the
    // database.
    qputenv("XDG_DATA_HOME", home);
    tvlo::test::runSync(HiveUtil::init());
    // Stays in scope beyond exec(), so the signals are caught for as long as the loop runs.
    ExitSignals exitSignals;
    ASSERT_TRUE(exitSignals.isInstalled());
    QWidget window;
    window.resize(1150, 800);
    window.show();
    WindowManager::instance().setWindow(&window);

    BookEntity book;
    book.id = QStringLiteral("b1");
    book.name = QStringLiteral("书");
    // The rows go in before any editor opens. The chapter and the mind map both refer to the book
    // by its id b1.
    tvlo::test::runSync(TBBook().createBook(book));
    ChapterEntity chapter;
    chapter.id = QStringLiteral("c1");
    chapter.bookId = QStringLiteral("b1");
    chapter.title = QStringLiteral("第一章");
    tvlo::test::runSync(TBChapter().createChapter(chapter));
    BookMindMapEntity map;
    map.id = QStringLiteral("m1");
    map.bookId = QStringLiteral("b1");
    map.title = QStringLiteral("主线");
    map.documentJson = MindMapPresets::createDocument(QStringLiteral("根"), "blank", "minimal", "side");
    tvlo::test::runSync(TBBookMindMap().createMindMap(map));
    MemoNoteEntity note;
    note.id = QStringLiteral("n1");
    note.title = QStringLiteral("备忘");
    tvlo::test::runSync(TBMemoNote().createMemoNote(note));

    EditorBodyTabManagerLogic manager(nullptr);
    manager.initialize();
    manager.onInit();
    // Opening the chapter here is what makes its tab the active one, which getActiveTabLogic() is
    // asked for further down.
    ASSERT_TRUE(tvlo::test::runSync(manager.openChapterInActivePane(QStringLiteral("c1"))));
    MemoPage memo({}, true, &window);
    // Loading fills noteList(), and selecting the note makes it the one that the later
    // insertText() edits.
    tvlo::test::runSync(memo._loadData());
    ASSERT_EQ(memo.noteList().size(), 1);
    tvlo::test::runSync(memo._selectNote(memo.noteList().first()));
    BookMindMapEditorWidget mindMap(QStringLiteral("m1"), &window);
    mindMap.show();
    // The map loads asynchronously. Both conditions matter, because the controller is dereferenced
    // below.
    ASSERT_TRUE(tvlo::test::waitUntil([&] { return !mindMap.isLoading() && mindMap.controller(); }));

    // Typed, and not saved: the chapter's save is throttled, the map's waits 650 ms.
    EditorBodyTabLogic* tab = manager.getActiveTabLogic();
    // Works on a copy: the text is appended and the caret put behind it, then formatContentInput()
    // gets the old and the new value and its result is set on the controller.
    TextEditingValue v = tab->contentController().value();
    v.text.append(kChapterText);
    v.selection = TextSelection::collapsed(int(v.text.size()));
    tab->contentController().setValue(tab->formatContentInput(tab->contentController().value(), v));
    memo.documentController()->insertText(0, kMemoText);
    mindMap.controller()->addChildNode(mindMap.controller()->data().nodeData->id(), kMindMapTopic);
    // A few rounds let handlers queued by the edits run, without waiting long enough for the map's
    // save to fall due. The assertion after it proves that the map is still unsaved when the
    // signal is invited.
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    ASSERT_TRUE(mindMap.hasPendingSaveTimer());
    // From here on the signal may arrive at any moment, even before exec() has started the loop.
    report("TYPED");

    // Blocks until the exit that the signal starts ends the loop. A result other than 0 fails the
    // child test, and the parent sees that in the exit code.
    EXPECT_EQ(QCoreApplication::exec(), 0);
    // The window is a local of this test, so the manager must let go of it before it is destroyed.
    WindowManager::instance().setWindow(nullptr);
    // Tells the parent that the loop returned and the code after it ran, which the exit status
    // alone would not show.
    report("EXITED");
}

TEST(ExitSignalTest, TermIntAndHupSaveWhatWasTypedAndEndWithStatusZero) {
    // Each signal needs a child of its own, since the child ends with it.
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(signal);
        // A fresh directory per round keeps the fixed ids b1, c1, m1 and n1 from clashing, and
        // text saved in an earlier round from satisfying the checks of this one.
        TempAppSupport appSupport;
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("TVLO_EXIT_SIGNAL_CHILD_DATA_HOME", appSupport.dataHome());
        child.setProcessEnvironment(env);
        // Starts this same test binary again, with the filter cutting it down to the child test.
        child.start(QCoreApplication::applicationFilePath(), {"--gtest_filter=ExitSignalChild.Run"});
        ASSERT_TRUE(child.waitForStarted(10000));
        QByteArray out;
        QElapsedTimer waited;
        waited.start();
        // Ends when the marker is seen, the child is gone or 60 seconds have passed. Output is
        // accumulated because the marker may arrive split over two reads, such as "TY" and then
        // "PED\n".
        while (!out.contains("TYPED\n") && child.state() == QProcess::Running && waited.elapsed() < 60000) {
            child.waitForReadyRead(1000);
            out += child.readAllStandardOutput();
        }
        ASSERT_TRUE(out.contains("TYPED\n")) << out.toStdString() << child.readAllStandardError().toStdString();
        // QProcess::terminate() sends only SIGTERM on Unix, so the other two signals need ::kill()
        // with the child's process id.
        ASSERT_EQ(::kill(child.processId(), signal), 0);
        ASSERT_TRUE(child.waitForFinished(30000));
        // Picks up what came after the loop's last read, including the closing marker.
        out += child.readAllStandardOutput();
        const QByteArray errors = child.readAllStandardError();
        // A process killed by a signal is reported as CrashExit, which is what an uncaught SIGTERM
        // would give. The exit code below has a meaning only after a normal exit.
        EXPECT_EQ(child.exitStatus(), QProcess::NormalExit) << errors.toStdString();
        EXPECT_EQ(child.exitCode(), 0) << out.toStdString() << errors.toStdString();
        EXPECT_TRUE(out.contains("EXITED\n")) << out.toStdString();

        // Opened only once the child has finished, so the checks see what it left on disk.
        tvlo::db::SqliteConnection db(WriterDB::databasePath(0));
        // Reads one column of one row as text. A missing row yields a null string, which contains
        // none of the typed texts, so the check fails instead of reading from an empty result.
        const auto text = [&](const char* column, const char* table, const char* id) {
            const auto rows = db.query(QStringLiteral("SELECT %1 FROM %2 WHERE id='%3'").arg(column, table, id).toStdString());
            return rows.empty() ? QString() : QString::fromStdString(rows.front()[column].get<std::string>());
        };
        EXPECT_TRUE(text("content", "book_chapter", "c1").contains(kChapterText));
        EXPECT_TRUE(text("plainText", "memo_note", "n1").contains(kMemoText));
        EXPECT_TRUE(text("documentJson", "book_mind_map", "m1").contains(kMindMapTopic));
    }
}

namespace {
// Takes a signal number and returns a pointer to its present handler, a function from int to void.
// Passing no new action makes sigaction() a pure query, so asking changes nothing.
void (*handlerOf(int signal))(int) {
    struct sigaction current {};
    ::sigaction(signal, nullptr, &current);
    return current.sa_handler;
}

// Sets the three dispositions for a test and puts back the ones the test process had.
class Dispositions {
public:
    // All three are saved before any is changed. sigaction() is used for saving because it also
    // keeps the mask and flags, which std::signal() does not return.
    Dispositions(void (*term)(int), void (*interrupt)(int), void (*hangUp)(int)) {
        for (int i = 0; i < 3; ++i) {
            ::sigaction(kSignals[i], nullptr, &_saved[i]);
        }
        std::signal(SIGTERM, term);
        std::signal(SIGINT, interrupt);
        std::signal(SIGHUP, hangUp);
    }
    ~Dispositions() {
        for (int i = 0; i < 3; ++i) {
            ::sigaction(kSignals[i], &_saved[i], nullptr);
        }
    }

private:
    // The index ties the two arrays together: _saved[i] belongs to kSignals[i].
    static constexpr int kSignals[3] = {SIGTERM, SIGINT, SIGHUP};
    struct sigaction _saved[3];
};

// An exit action that finishes at once, for tests that look only at the handlers.
QCoro::Task<void> noExit() {
    co_return;
}
} // namespace

TEST(ExitSignalDisposition, AnIgnoredSignalStaysIgnoredAndEachGetsBackWhatWasFound) {
    // Declared outside the inner block, so it outlives the ExitSignals object and restores the
    // process's own dispositions last.
    const Dispositions set(SIG_DFL, SIG_IGN, SIG_IGN);  // as a background job under nohup
    {
        // The inner block ends this object's life before the checks that follow it, which look at
        // what its destructor put back.
        ExitSignals signals(&noExit, nullptr);
        ASSERT_TRUE(signals.isInstalled());
        // Neither default nor ignored means that a handler of the object's own is in place. SIGINT
        // and SIGHUP were found ignored and must not get one.
        EXPECT_NE(handlerOf(SIGTERM), SIG_DFL);
        EXPECT_NE(handlerOf(SIGTERM), SIG_IGN);
        EXPECT_EQ(handlerOf(SIGINT), SIG_IGN);
        EXPECT_EQ(handlerOf(SIGHUP), SIG_IGN);
    }
    EXPECT_EQ(handlerOf(SIGTERM), SIG_DFL);
    EXPECT_EQ(handlerOf(SIGINT), SIG_IGN);
    EXPECT_EQ(handlerOf(SIGHUP), SIG_IGN);

    // The early catch keeps the same rule: SIGHUP stays ignored, and releasing returns SIGTERM to
    // its default.
    ExitSignals::catchEarly();
    EXPECT_EQ(handlerOf(SIGHUP), SIG_IGN);
    ExitSignals::releaseEarly();
    EXPECT_EQ(handlerOf(SIGTERM), SIG_DFL);
}

TEST(ExitSignalDisposition, ASignalCaughtBeforeTheWindowRunsTheExitOnceTheLoopRuns) {
    const Dispositions set(SIG_DFL, SIG_DFL, SIG_DFL);
    ExitSignals::catchEarly();
    // Under the default disposition this call would end the test process, so getting past it
    // already shows that the early handler took the signal.
    ASSERT_EQ(::raise(SIGTERM), 0);  // the process goes on: the signal waits in the pipe
    int exits = 0;
    // Built only after the signal was raised. The callback counts instead of quitting, and the
    // wait below sees the count reach 1.
    ExitSignals signals(
        [&exits]() -> QCoro::Task<void> {
            ++exits;
            co_return;
        },
        nullptr);
    ASSERT_TRUE(signals.isInstalled());
    EXPECT_TRUE(tvlo::test::waitUntil([&] { return exits == 1; }));
}
