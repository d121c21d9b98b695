#pragma once
// What the writer typed and how long they wrote while a book is open, split by local calendar
// day and handed out in batches for the book_statistic table. The totals cover the whole stay
// in the editor and are never reduced by saving; a day's unsaved figures leave their bucket
// when a batch takes them, so no figure is stored twice.
//
// Times are microseconds since the epoch; a day is named by its local midnight.
#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

// One day's figures not yet put into a batch.
struct WritingStatisticDay {
    qint64 openedAtUs = 0; // the first figure recorded into this bucket
    qint64 words = 0;
    qint64 inputSeconds = 0;
    qint64 focusMicros = 0;
    qint64 idleMicros = 0;
};

// One unit of persistence, never changed once made; batches are told apart by identity.
struct WritingStatisticBatch {
    QString id;
    qint64 recordedAtUs = 0; // the bucket's openedAt
    qint64 words = 0;
    qint64 inputSeconds = 0;
    qint64 sessionSeconds = 0; // whole idle seconds + whole focus seconds, each floored alone
    qint64 idleSeconds = 0;
};
using WritingStatisticBatchPtr = std::shared_ptr<const WritingStatisticBatch>;

class WritingStatisticAccumulator {
public:
    static constexpr qint64 microsPerSecond = 1'000'000;

    // The defaults are the clock's wall time and IDUtil::getId; tests may replace them.
    std::function<qint64()> nowUs;
    std::function<QString()> newId;

    WritingStatisticAccumulator();

    void applyWordCountChange(qint64 count);
    void recordWritingSecond();
    // Measured session time, split at local midnights into the buckets of its days.
    void recordSessionTime(qint64 startedAtUs, qint64 elapsedUs, bool isIdle);

    // The next batch: a pending one first, else one day's figures in the order the days were
    // opened; none when nothing is left. The batch is in flight until completed or requeued.
    WritingStatisticBatchPtr beginSave();
    // Stored: leaves the in-flight set and counts towards the plan until the next snapshot.
    void completeBatch(const WritingStatisticBatchPtr& batch);
    // Not stored: those still in flight go back to the pending list, taken first next time.
    void requeueBatches(const std::vector<WritingStatisticBatchPtr>& batches);
    // Gone for good (their account is no longer signed in).
    void dropBatches(const std::vector<WritingStatisticBatchPtr>& batches);
    void acknowledgePlanSnapshot() { _savedWordsSinceSnapshot.clear(); }

    // Today's words that a freshly loaded plan snapshot does not hold yet.
    qint64 todayPlanAdditionalWordCount() const;

    qint64 totalWords() const { return _totalWords; }
    qint64 totalInputSeconds() const { return _totalInputSeconds; }
    qint64 totalFocusMicros() const { return _totalFocusMicros; }
    qint64 totalIdleMicros() const { return _totalIdleMicros; }
    qint64 sessionSeconds() const {
        return _totalFocusMicros / microsPerSecond + _totalIdleMicros / microsPerSecond;
    }

    // The unsaved buckets in the order they were opened, by local midnight.
    const std::vector<std::pair<qint64, WritingStatisticDay>>& days() const { return _days; }
    const std::vector<WritingStatisticBatchPtr>& pendingBatches() const { return _pending; }
    const std::vector<WritingStatisticBatchPtr>& inFlightBatches() const { return _inFlight; }

    // Local midnight of the time's calendar day, and the midnight that ends it.
    static qint64 day(qint64 timeUs);
    static qint64 nextDay(qint64 timeUs);

private:
    // The day of a time; the last looked-up day is kept, so typing needs no calendar work.
    qint64 dayOf(qint64 timeUs) const;
    WritingStatisticDay& bucketAt(qint64 timeUs);
    bool isToday(qint64 timeUs, qint64 today) const { return dayOf(timeUs) == today; }

    qint64 _totalWords = 0;
    qint64 _totalInputSeconds = 0;
    qint64 _totalFocusMicros = 0;
    qint64 _totalIdleMicros = 0;
    std::vector<std::pair<qint64, WritingStatisticDay>> _days;
    std::vector<WritingStatisticBatchPtr> _pending;
    std::vector<WritingStatisticBatchPtr> _inFlight;
    std::vector<std::pair<qint64, qint64>> _savedWordsSinceSnapshot;
    mutable qint64 _cachedDayStart = 0;
    mutable qint64 _cachedDayEnd = 0;
};

// Measures writing-session time between settles: focus up to 180 s after the last activity,
// idle beyond. A step that is negative, longer than 30 s, or whose wall time and stopwatch
// differ by more than 3 s (sleep, stalled timers, a changed system clock) ends the session
// without counting; the next activity starts a new one.
class WritingSessionClock {
public:
    static constexpr qint64 focusWindowMicros = 180'000'000;
    static constexpr qint64 maxStepMicros = 30'000'000;
    static constexpr qint64 maxDriftMicros = 3'000'000;

    using SessionTime = std::function<void(qint64 startedAtUs, qint64 elapsedUs, bool isIdle)>;
    // The readings default to the clock's wall time and its stopwatch.
    explicit WritingSessionClock(SessionTime onSessionTime, std::function<qint64()> wallUs = {},
                                 std::function<qint64()> elapsedMicros = {});

    void settle();
    void setEligible(bool value);
    void recordActivity();

    bool isEligible() const { return _eligible; }
    bool isActive() const { return _active; }

private:
    SessionTime _onSessionTime;
    std::function<qint64()> _wallUs;
    std::function<qint64()> _elapsedMicros;
    std::optional<qint64> _lastWallTime;
    std::optional<qint64> _lastElapsedMicros;
    qint64 _microsSinceActivity = 0;
    bool _eligible = false;
    bool _active = false;
};
