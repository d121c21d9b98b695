// Whether the editor's window counts as in front: read on every change and every second,
// inactive at once on blur, minimise and hide, and inactive when the state cannot be read.
#include "pages/book/utils/editor_window_activity_observer.h"
#include "support/log_catcher.h"
#include "support/manual_clock.h"

#include <QCoreApplication>
#include <gtest/gtest.h>
#include <stdexcept>

namespace {
using Change = EditorWindowStateSource::Change;

// Each read answers the state as it was when the read began, after `hold` is cleared.
class ScriptedWindowSource : public EditorWindowStateSource {
public:
    EditorWindowState state{true, true, false};
    bool hold = false;
    QString failure;
    int reads = 0;
    bool listening = false;

    // State and failure are both copied before the wait, so a test can change them while a read is
    // held and that read still gives the old answer.
    QCoro::Task<EditorWindowState> read() override {
        ++reads;
        const EditorWindowState snapshot = state;
        const QString fail = failure;
        // The wait runs on the manual clock, so clearing `hold` has no effect until the test
        // advances by 10 ms.
        while (hold) {
            co_await Clock::delay(10);
        }
        if (!fail.isEmpty()) {
            throw std::runtime_error(fail.toStdString());
        }
        co_return snapshot;
    }
    void listen(bool on) override { listening = on; }
    void tell(Change c) { Q_EMIT changed(c); }
};

class WindowObserverTest : public ::testing::Test {
protected:
    ManualClock clock;
    LogCatcher logs;
    QList<bool> published;
    // Owned by the observer through the unique_ptr below; this raw pointer only steers it and is
    // valid as long as the observer lives. It must be declared before the observer, whose
    // initialiser uses it.
    ScriptedWindowSource* source = new ScriptedWindowSource();
    EditorWindowActivityObserver observer{[this](bool v) { published << v; },
                                          std::unique_ptr<EditorWindowStateSource>(source)};

    void advance(qint64 ms) {
        // Due timers fire first, then the event loop runs whatever they queued.
        clock.advance(ms);
        QCoreApplication::processEvents();
    }
};
} // namespace

TEST_F(WindowObserverTest, TheWindowIsInactiveUntilItsStateIsRead) {
    source->hold = true;
    observer.start();
    EXPECT_EQ(published, (QList<bool>{false}));
    EXPECT_TRUE(source->listening);
    source->hold = false;
    advance(10);
    EXPECT_EQ(published, (QList<bool>{false, true}));
}

TEST_F(WindowObserverTest, BlurMinimiseAndHideCountAsInactiveBeforeAnyRead) {
    observer.start();
    for (Change c : {Change::blur, Change::minimize, Change::hide}) {
        SCOPED_TRACE(int(c));
        published.clear();
        // With the read held, the false can only come from the change itself, so it is checked
        // before the read answers.
        source->hold = true;
        source->tell(c);
        EXPECT_EQ(published, (QList<bool>{false}));
        source->hold = false;
        advance(10);
        // The read still finds the window in front: active again.
        EXPECT_EQ(published, (QList<bool>{false, true}));
    }
    published.clear();
    // This time the read agrees with the change. A value equal to the last one is not published
    // again, so a single false remains.
    source->state.minimized = true;
    source->tell(Change::minimize);
    advance(10);
    EXPECT_EQ(published, (QList<bool>{false}));
    source->state.minimized = false;
    source->tell(Change::restore);
    advance(10);
    EXPECT_EQ(published, (QList<bool>{false, true}));
}

TEST_F(WindowObserverTest, AFailedReadCountsAsInactiveAndIsLogged) {
    observer.start();
    advance(10);
    source->failure = QStringLiteral("窗口已销毁");
    source->tell(Change::focus);
    advance(10);
    EXPECT_EQ(published, (QList<bool>{false, true, false}));
    EXPECT_EQ(logs.count("读取写作窗口状态失败：窗口已销毁"), 1);
}

TEST_F(WindowObserverTest, OverlappingRefreshesShareOneLoopAndOutdatedReadsAreDropped) {
    source->state.focused = false;
    source->hold = true;
    observer.start(); // the first read sees an inactive window
    source->state.focused = true;
    source->tell(Change::focus); // makes that read outdated and asks for another
    bool finished = false;
    // The lambda captures nothing and takes pointers as parameters: these are copied into the
    // coroutine frame, while captures would die with the temporary lambda at the end of the
    // statement.
    auto waiting = [](EditorWindowActivityObserver* o, bool* done) -> QCoro::Task<void> {
        QCoro::Task<void> refreshing = o->refresh();
        co_await refreshing;
        *done = true;
    }(&observer, &finished);
    QCoro::Task<void> another = observer.refresh();
    // The focus change and both refreshes wait for the read under way, then share one more, which
    // makes 2 in the end.
    EXPECT_EQ(source->reads, 1);
    EXPECT_FALSE(finished);
    source->hold = false;
    advance(10);
    EXPECT_TRUE(finished);
    EXPECT_EQ(source->reads, 2);
    EXPECT_EQ(published, (QList<bool>{false, true}));
}

TEST_F(WindowObserverTest, ItPollsEverySecondUntilDisposed) {
    observer.start();
    advance(10);
    const int before = source->reads;
    // The clock goes from 10 to 3010 ms after the start, which takes in the polls at 1000, 2000
    // and 3000.
    advance(3000);
    EXPECT_EQ(source->reads, before + 3);
    observer.dispose();
    EXPECT_FALSE(source->listening);
    EXPECT_EQ(published.last(), false);
    advance(3000);
    EXPECT_EQ(source->reads, before + 3);
    // After dispose neither the timer nor a change signal may start a read.
    source->tell(Change::focus);
    EXPECT_EQ(source->reads, before + 3);
}
