// A statement's arguments travel to the database's worker by move: a document of a megabyte is
// neither copied nor freed on the calling thread, through the gate or inside a transaction.
// The whole process's operator new is watched for blocks of at least 512 KiB.
#include "data/local/tb_base.h"
#include "local_db_fixture.h"

#include <array>
#include <atomic>
#include <cstdlib>
#include <mutex>
#include <new>
#include <thread>

using tvlo::db::SqlArgs;
using tvlo::db::sqlArgs;
using tvlo::test::runSync;

namespace {

// Replaces the program's global operator new and delete so that each large block is entered in a
// table, then checks which thread frees a statement's document. SetUp turns the recording on. For
// each case the test builds its arguments, watch() clears the counters and marks the calling
// thread, and the list is moved into the statement. The test then waits until the document's
// buffer has left the table.
constexpr std::size_t kLargeBlock = 512 * 1024;

// The large blocks alive, and who allocated and freed them while a thread is watched. A
// fixed table: the bookkeeping must not allocate.
struct LargeBlocks {
    std::mutex mutex;
    std::array<void*, 256> live{};
    // Counts the filled slots and changes only under the mutex. Being atomic, it lets removed()
    // leave without the lock while the table is empty.
    std::atomic<int> liveCount{0};
    std::atomic<bool> tracking{false};
    // The default id stands for nobody: removed() then counts nothing, and no running thread
    // compares equal to it in added().
    std::atomic<std::thread::id> watched{};
    std::atomic<int> allocatedOnWatched{0};
    std::atomic<int> freedOnWatched{0};
    std::atomic<int> freedElsewhere{0};

    void added(void* p) {
        if (!tracking.load())
            return;
        {
            std::lock_guard lock(mutex);
            for (void*& slot : live) {
                if (!slot) {
                    slot = p;
                    ++liveCount;
                    break;
                }
            }
        }
        if (watched.load() == std::this_thread::get_id())
            ++allocatedOnWatched;
    }
    void removed(void* p) {
        if (liveCount.load() == 0)
            return;
        {
            std::lock_guard lock(mutex);
            void** found = nullptr;
            for (void*& slot : live) {
                if (slot == p) {
                    found = &slot;
                    break;
                }
            }
            // The unsized delete passes pointers of any size, and some large blocks predate the
            // tracking. Neither is in the table, so they must not touch the counters.
            if (!found)
                return;
            *found = nullptr;
            --liveCount;
        }
        const std::thread::id watcher = watched.load();
        if (watcher == std::thread::id())
            return;
        if (watcher == std::this_thread::get_id())
            ++freedOnWatched;
        else
            ++freedElsewhere;
    }
    void reset() {
        // Tracking goes off first so that allocations made from here on are turned away before the
        // table is emptied.
        tracking = false;
        watched = std::thread::id();
        std::lock_guard lock(mutex);
        live.fill(nullptr);
        liveCount = 0;
    }
    bool isLive(const void* p) {
        std::lock_guard lock(mutex);
        for (void* slot : live) {
            if (slot == p)
                return true;
        }
        return false;
    }
};

LargeBlocks& largeBlocks() {
    // Never deleted, because blocks are still freed while statics are destroyed. The object itself
    // is a few kilobytes, below kLargeBlock, so allocating it does not call back into this
    // function during its own initialization.
    static LargeBlocks* blocks = new LargeBlocks;
    return *blocks;
}

} // namespace

void* operator new(std::size_t size) {
    // malloc(0) may return null, which the next check would take for a lack of memory.
    void* p = std::malloc(size ? size : 1);
    if (!p)
        throw std::bad_alloc();
    if (size >= kLargeBlock)
        largeBlocks().added(p);
    return p;
}

void operator delete(void* p) noexcept {
    // The entry goes before the memory does. After free, another thread could be given the same
    // address and record it, and a late removal would erase that new entry.
    if (p)
        largeBlocks().removed(p);
    std::free(p);
}

void operator delete(void* p, std::size_t size) noexcept {
    // The size is known here, so small blocks skip the table. The limit must match the one in
    // operator new, or recorded blocks would stay listed after being freed.
    if (p && size >= kLargeBlock)
        largeBlocks().removed(p);
    std::free(p);
}

namespace {

class StatementArgumentTest : public LocalDbTest {
protected:
    void SetUp() override {
        LocalDbTest::SetUp();
        // Opens the signed-out file before anything is watched.
        runSync(TBBase().rawQuery("SELECT 1"));
        largeBlocks().tracking = true;
    }
    void TearDown() override {
        largeBlocks().reset();
        LocalDbTest::TearDown();
    }
    // 1,100,000 bytes is above the 524,288 of kLargeBlock, so a full copy of the text needs a
    // block that is recorded, while a move only hands the pointer on.
    static std::string document(char fill) { return std::string(1'100'000, fill); }
    void watch() {
        // Called once the document exists, so its own allocation on this thread is not counted.
        // The thread is set last, when the counters are already zero.
        largeBlocks().allocatedOnWatched = 0;
        largeBlocks().freedOnWatched = 0;
        largeBlocks().freedElsewhere = 0;
        largeBlocks().watched = std::this_thread::get_id();
    }
    static qint64 storedLength(const std::string& chapterId) {
        return TBBase::firstInt(runSync(TBBase().rawQuery(
            "SELECT length(content) FROM book_chapter_history WHERE chapterId=?", sqlArgs(chapterId))));
    }
};

TEST_F(StatementArgumentTest, ADocumentArgumentIsNeitherCopiedNorFreedOnTheCallingThread) {
    // Gives the two updates a row to change; without it they would match nothing and the lengths
    // checked at the end would fail.
    runSync(TBBase().rawInsert("INSERT INTO book_chapter_history(chapterId, content) VALUES(?, '')",
                               sqlArgs(std::string("c1"))));
    struct Case {
        const char* name;
        // Runs the statement with the argument list handed over.
        std::function<void(SqlArgs)> run;
    };
    const std::vector<Case> cases{
        {"rawUpdate through the gate",
         [](SqlArgs args) {
             runSync(TBBase().rawUpdate("UPDATE book_chapter_history SET content=? WHERE chapterId=?",
                                        std::move(args)));
         }},
        {"rawInsert through the gate",
         [](SqlArgs args) {
             // The key becomes 'c1-new', so this adds a second row beside 'c1'. That is why two
             // rows hold 1,100,000 characters at the end.
             runSync(TBBase().rawInsert("INSERT INTO book_chapter_history(content, chapterId) VALUES(?, ? || '-new')",
                                        std::move(args)));
         }},
        {"rawQuery through the gate",
         [](SqlArgs args) {
             runSync(TBBase().rawQuery("SELECT COUNT(*) FROM book_chapter_history WHERE content=? OR chapterId=?",
                                       std::move(args)));
         }},
        {"rawUpdate inside a transaction",
         [](SqlArgs args) {
             // std::function needs a callable that can be copied, and copying captured arguments
             // would copy the document. Through the shared pointer a copy of the lambda shares one
             // list, which the action moves out once.
             auto held = std::make_shared<SqlArgs>(std::move(args));
             std::function<QCoro::Task<void>(tvlo::db::SqlTransaction&)> action =
                 [held](tvlo::db::SqlTransaction& txn) -> QCoro::Task<void> {
                 TBBase base(&txn);
                 std::string sql = "UPDATE book_chapter_history SET content=? WHERE chapterId=?";
                 QCoro::Task<int> updating = base.rawUpdate(std::move(sql), std::move(*held));
                 co_await std::move(updating);
             };
             // A failed assertion only leaves this lambda; the loop over the cases goes on to its
             // own checks.
             ASSERT_TRUE(runSync(TBBase::runTransaction(std::move(action))));
         }},
    };
    char fill = 'a';
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The letter is advanced before use, so the four cases write 'b', 'c', 'd' and 'e'. The
        // transaction comes last and leaves 'e' at the start of row 'c1'.
        SqlArgs args = sqlArgs(document(++fill), std::string("c1"));
        // The address identifies the document after the list has been moved away, so it is taken
        // before the move.
        const void* buffer = args.front().get_ref<const std::string&>().data();
        // Without this, a buffer that was never recorded would look freed at once and the wait
        // below would prove nothing.
        ASSERT_TRUE(largeBlocks().isLive(buffer));
        watch();
        c.run(std::move(args));
        EXPECT_EQ(largeBlocks().allocatedOnWatched.load(), 0) << "a copy was made on the calling thread";
        EXPECT_EQ(largeBlocks().freedOnWatched.load(), 0) << "a copy or the argument was freed here";
        // The worker frees the argument once it has bound it (possibly just after the result).
        EXPECT_TRUE(tvlo::test::waitUntil([&] { return !largeBlocks().isLive(buffer); }));
        // Looked at again because the free may have come after the first check.
        EXPECT_EQ(largeBlocks().freedOnWatched.load(), 0);
        EXPECT_GE(largeBlocks().freedElsewhere.load(), 1);
        // Ends the counting, so what is freed before the next watch() belongs to no case.
        largeBlocks().watched = std::thread::id();
    }
    // The statements did their work with the values handed over.
    EXPECT_EQ(storedLength("c1"), 1'100'000);
    EXPECT_EQ(TBBase::firstInt(runSync(TBBase().rawQuery(
                  "SELECT COUNT(*) FROM book_chapter_history WHERE chapterId='c1' AND substr(content, 1, 1)='e'"))),
              1)
        << "the transaction's update stored its own document";
    EXPECT_EQ(TBBase::firstInt(runSync(TBBase().rawQuery(
                  "SELECT COUNT(*) FROM book_chapter_history WHERE length(content)=1100000"))),
              2)
        << "the update and the insert";
}

} // namespace
