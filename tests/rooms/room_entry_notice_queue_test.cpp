// The entry-notice queue on its own: which notices it takes, how long it remembers them, and
// the notice's text.
#include "pages/spelling/utils/room_entry_notice_queue.h"

#include <gtest/gtest.h>

namespace {

// The queue is driven by a clock in microseconds while notices carry milliseconds. The value is a
// whole number of milliseconds, so dividing by 1000 loses nothing and a notice stamped kNowMs has
// an age of exactly 0 at kNowUs.
constexpr qint64 kNowUs = 1'700'000'000'000'000;
constexpr qint64 kNowMs = kNowUs / 1000;

// The defaults match queueFor(): room 12 is the queue's room, and sender 7 differs from its user
// 42. A notice built this way is acceptable until a test changes something.
RoomEntryNoticeEntity entryNotice(const QString& id, qint64 sender = 7, qint64 atMs = kNowMs,
                                  qint64 room = 12) {
    RoomEntryNoticeEntity n;
    n.eventId = id;
    n.roomId = room;
    n.occurredAtEpochMillis = atMs;
    UserEntity u;
    u.userId = sender;
    n.fromUser = u;
    return n;
}

RoomEntryNoticeQueue queueFor(qint64 room = 12, qint64 user = 42) {
    RoomEntryNoticeQueue q;
    q.updateContext(room, user);
    return q;
}

} // namespace

// Each case spoils one field of an otherwise acceptable notice. A seen count of 0 shows that these
// refusals come before the id is recorded, so a malformed delivery doesn't use up its event id.
TEST(RoomEntryNoticeQueueTest, IncompleteOrForeignNoticesAreRefusedWithoutBeingRemembered) {
    struct Case {
        const char* name;
        std::function<void(RoomEntryNoticeEntity&)> spoil;
    };
    const std::vector<Case> cases = {
        {"no room", [](RoomEntryNoticeEntity& n) { n.roomId.reset(); }},
        {"another room", [](RoomEntryNoticeEntity& n) { n.roomId = 13; }},
        {"no event id", [](RoomEntryNoticeEntity& n) { n.eventId.reset(); }},
        {"empty event id", [](RoomEntryNoticeEntity& n) { n.eventId = QString(); }},
        {"no sender", [](RoomEntryNoticeEntity& n) { n.fromUser.reset(); }},
        {"sender without id", [](RoomEntryNoticeEntity& n) { n.fromUser->userId.reset(); }},
        {"sender id 0", [](RoomEntryNoticeEntity& n) { n.fromUser->userId = 0; }},
        {"the user's own entry", [](RoomEntryNoticeEntity& n) { n.fromUser->userId = 42; }},
        {"no time", [](RoomEntryNoticeEntity& n) { n.occurredAtEpochMillis.reset(); }},
        {"time 0", [](RoomEntryNoticeEntity& n) { n.occurredAtEpochMillis = 0; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh queue per case keeps the shared id e-1 from being refused as a repeat.
        RoomEntryNoticeQueue q = queueFor();
        RoomEntryNoticeEntity n = entryNotice(QStringLiteral("e-1"));
        c.spoil(n);
        EXPECT_FALSE(q.add(n, true, kNowUs));
        EXPECT_EQ(q.seenCount(), 0);
    }
    // Without a room context nothing is taken, nor remembered.
    RoomEntryNoticeQueue none;
    none.updateContext(std::nullopt, 42);
    EXPECT_FALSE(none.add(entryNotice(QStringLiteral("e-1")), true, kNowUs));
    EXPECT_EQ(none.seenCount(), 0);
}

TEST(RoomEntryNoticeQueueTest, AnEventShowsOnceUntil512NewerIdsPushedItOut) {
    RoomEntryNoticeQueue q = queueFor();
    EXPECT_TRUE(q.add(entryNotice(QStringLiteral("e-0")), true, kNowUs));
    EXPECT_FALSE(q.add(entryNotice(QStringLiteral("e-0")), true, kNowUs));
    // With e-0 already recorded, 511 more ids fill the memory to exactly 512. Clearing the waiting
    // notices on each pass leaves the seen ids alone.
    for (int i = 1; i <= 511; ++i) {
        q.clearPending();
        q.add(entryNotice(QStringLiteral("e-%1").arg(i)), true, kNowUs);
    }
    EXPECT_EQ(q.seenCount(), 512);
    q.clearPending();
    // This refused repeat must not renew the place of e-0. It stays the oldest id, so the single
    // new id e-512 pushes it out; if repeats counted as recent use, the last expectation would
    // fail.
    EXPECT_FALSE(q.add(entryNotice(QStringLiteral("e-0")), true, kNowUs)) << "still among the last 512";
    q.add(entryNotice(QStringLiteral("e-512")), true, kNowUs);
    q.clearPending();
    EXPECT_TRUE(q.add(entryNotice(QStringLiteral("e-0")), true, kNowUs)) << "forgotten after 512 newer ids";
}

TEST(RoomEntryNoticeQueueTest, AFourthWaitingNoticeIsDroppedForGood) {
    RoomEntryNoticeQueue q = queueFor();
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(q.add(entryNotice(QStringLiteral("e-%1").arg(i)), true, kNowUs));
    }
    EXPECT_FALSE(q.add(entryNotice(QStringLiteral("e-3")), true, kNowUs));
    // Taking one leaves two of three places filled, so the next refusal of e-3 can only come from
    // its remembered id, not from a full queue.
    q.takeFirst();
    EXPECT_FALSE(q.add(entryNotice(QStringLiteral("e-3")), true, kNowUs))
        << "delivered again after room was made";
    EXPECT_EQ(q.pending().size(), 2u);
    // An expired waiting record makes room for a new one.
    const qint64 later = kNowUs + RoomEntryNoticeQueue::expireAfterUs + 1;
    EXPECT_TRUE(q.add(entryNotice(QStringLiteral("e-4"), 7, later / 1000), true, later));
    EXPECT_EQ(q.pending().size(), 1u);
}

TEST(RoomEntryNoticeQueueTest, StaleAndUndisplayableNoticesAreRefusedButStaySeen) {
    struct Case {
        const char* name;
        qint64 occurredMs;
        bool canDisplay;
        bool taken;
    };
    // The age limit is inclusive: 10'000 ms passes and 10'001 ms does not. A time in the future
    // gives a negative age, which counts as fresh.
    const std::vector<Case> cases = {
        {"fresh", kNowMs - 500, true, true},
        {"exactly 10 s old", kNowMs - 10'000, true, true},
        {"more than 10 s old", kNowMs - 10'001, true, false},
        {"from a clock far ahead", kNowMs + 60'000, true, true},
        {"while the window is unfocused", kNowMs, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RoomEntryNoticeQueue q = queueFor();
        EXPECT_EQ(q.add(entryNotice(QStringLiteral("e-1"), 7, c.occurredMs), c.canDisplay, kNowUs), c.taken);
        EXPECT_EQ(q.seenCount(), 1);
        // The second delivery is fresh and displayable, so only the recorded id can refuse it,
        // whether or not the first was taken.
        EXPECT_FALSE(q.add(entryNotice(QStringLiteral("e-1"), 7, kNowMs), true, kNowUs)) << "never later";
    }
    // A local clock more than 10 s ahead of the server hides every notice.
    RoomEntryNoticeQueue q = queueFor();
    // The offset is in microseconds: 10'001'000 is 10'001 ms, just over the limit.
    EXPECT_FALSE(q.add(entryNotice(QStringLiteral("e-9"), 7, kNowMs), true, kNowUs + 10'001'000));
}

TEST(RoomEntryNoticeQueueTest, AnotherRoomKeepsTheSeenIdsAnotherUserForgetsThem) {
    RoomEntryNoticeQueue q = queueFor();
    q.add(entryNotice(QStringLiteral("e-1")), true, kNowUs);
    // False means the context did not change, and the waiting notice survives.
    EXPECT_FALSE(q.updateContext(12, 42));
    EXPECT_EQ(q.pending().size(), 1u);

    EXPECT_TRUE(q.updateContext(13, 42));
    EXPECT_TRUE(q.pending().empty());
    EXPECT_EQ(q.seenCount(), 1);
    // The notice is stamped for room 13 so that it passes the room check and is refused for its
    // seen id alone.
    EXPECT_FALSE(q.add(entryNotice(QStringLiteral("e-1"), 7, kNowMs, 13), true, kNowUs));

    EXPECT_TRUE(q.updateContext(13, 43));
    EXPECT_EQ(q.seenCount(), 0);
    EXPECT_TRUE(q.add(entryNotice(QStringLiteral("e-1"), 7, kNowMs, 13), true, kNowUs));
}

TEST(RoomEntryNoticeQueueTest, TheNoticeNamesTheEntrantOnOneLine) {
    // Line breaks inside a nick become spaces and outer whitespace is trimmed. A nick that is
    // missing, or empty after trimming, gives way to 会员.
    const std::vector<std::pair<std::optional<QString>, QString>> cases = {
        {QStringLiteral("a\nb"), QStringLiteral("尊贵的a b进入了拼字房间")},
        {QStringLiteral("\t阿青\r"), QStringLiteral("尊贵的阿青进入了拼字房间")},
        {QStringLiteral("   "), QStringLiteral("尊贵的会员进入了拼字房间")},
        {QString(), QStringLiteral("尊贵的会员进入了拼字房间")},
        {std::nullopt, QStringLiteral("尊贵的会员进入了拼字房间")},
    };
    for (const auto& [nick, text] : cases) {
        RoomEntryNoticeEntity n = entryNotice(QStringLiteral("e"));
        n.fromUser->nick = nick;
        EXPECT_EQ(n.content(), text);
    }
    // Here fromUser itself is unset, not just the nick, so the text must not depend on a sender
    // being present.
    RoomEntryNoticeEntity noSender;
    EXPECT_EQ(noSender.content(), QStringLiteral("尊贵的会员进入了拼字房间"));
}
