/*
 * Collects words, typing seconds and session time into buckets per local day and turns those
 * buckets into batches for storage. A batch moves from its bucket to the in-flight list, and from
 * there to the saved words, back to pending, or out altogether. The session clock supplies the
 * time: each settle measures the step since the last one and reports it through a callback as
 * focus, idle or both.
 */
#include "pages/book/logics/writing_statistic_accumulator.h"

#include "platform/clock/clock.h"
#include "utils/id_util.h"

#include <QDateTime>
#include <algorithm>
#include <cstdlib>

namespace {
// Rounds down on both sides of zero, where plain division would round towards it: -1 gives -((1 +
// 999) / 1000) = -1, not 0.
qint64 wsaFloorMs(qint64 us) {
    return us >= 0 ? us / 1000 : -((-us + 999) / 1000);
}

QDate wsaLocalDate(qint64 us) {
    return QDateTime::fromMSecsSinceEpoch(wsaFloorMs(us)).date();
}

qint64 wsaStartOfDayUs(QDate date) {
    return date.startOfDay().toMSecsSinceEpoch() * 1000;
}
} // namespace

WritingStatisticAccumulator::WritingStatisticAccumulator()
    : nowUs([] { return Clock::instance().nowUs(); }), newId([] { return IDUtil::getId(); }) {}

qint64 WritingStatisticAccumulator::day(qint64 timeUs) {
    return wsaStartOfDayUs(wsaLocalDate(timeUs));
}

qint64 WritingStatisticAccumulator::nextDay(qint64 timeUs) {
    // Adds a calendar day rather than 24 hours, since a local day can be shorter or longer when
    // daylight saving changes.
    return wsaStartOfDayUs(wsaLocalDate(timeUs).addDays(1));
}

qint64 WritingStatisticAccumulator::dayOf(qint64 timeUs) const {
    // The cached day includes its start and excludes its end. Both begin at 0, an empty range, so
    // the first lookup computes them.
    if (timeUs < _cachedDayStart || timeUs >= _cachedDayEnd) {
        _cachedDayStart = day(timeUs);
        _cachedDayEnd = nextDay(timeUs);
    }
    return _cachedDayStart;
}

// Finds or opens the bucket of the time's day. The reference holds only until _days next grows or
// shrinks.
WritingStatisticDay& WritingStatisticAccumulator::bucketAt(qint64 timeUs) {
    const qint64 key = dayOf(timeUs);
    for (auto& [day, bucket] : _days) {
        if (day == key) {
            return bucket;
        }
    }
    WritingStatisticDay bucket;
    bucket.openedAtUs = timeUs;
    _days.emplace_back(key, bucket);
    return _days.back().second;
}

void WritingStatisticAccumulator::applyWordCountChange(qint64 count) {
    // Deleted text never lowers the figures: zero and negative changes are dropped.
    if (count <= 0) {
        return;
    }
    _totalWords += count;
    bucketAt(nowUs()).words += count;
}

void WritingStatisticAccumulator::recordWritingSecond() {
    _totalInputSeconds += 1;
    bucketAt(nowUs()).inputSeconds += 1;
}

void WritingStatisticAccumulator::recordSessionTime(qint64 startedAtUs, qint64 elapsedUs, bool isIdle) {
    if (elapsedUs <= 0) {
        return;
    }
    (isIdle ? _totalIdleMicros : _totalFocusMicros) += elapsedUs;
    qint64 remaining = elapsedUs;
    qint64 cursor = startedAtUs;
    // Each pass takes the part up to the next midnight. A 25 s stretch that starts 10 s before
    // midnight puts 10 s into the first day and 15 s into the second.
    while (remaining > 0) {
        // Called for its side effect: it makes _cachedDayEnd the midnight that follows cursor.
        dayOf(cursor);
        const qint64 boundary = _cachedDayEnd;
        const qint64 piece = std::min(remaining, boundary - cursor);
        WritingStatisticDay& bucket = bucketAt(cursor);
        (isIdle ? bucket.idleMicros : bucket.focusMicros) += piece;
        cursor += piece;
        remaining -= piece;
    }
}

WritingStatisticBatchPtr WritingStatisticAccumulator::beginSave() {
    WritingStatisticBatchPtr batch;
    if (!_pending.empty()) {
        batch = _pending.front();
        _pending.erase(_pending.begin());
    } else {
        // A bucket holding nothing but fractions of a second is passed over, as its batch would be
        // all zeros.
        auto it = std::find_if(_days.begin(), _days.end(), [](const auto& entry) {
            const WritingStatisticDay& d = entry.second;
            return d.words > 0 || d.inputSeconds > 0 || d.focusMicros >= microsPerSecond ||
                   d.idleMicros >= microsPerSecond;
        });
        if (it == _days.end()) {
            return nullptr;
        }
        WritingStatisticDay& d = it->second;
        auto made = std::make_shared<WritingStatisticBatch>();
        made->id = newId();
        made->recordedAtUs = d.openedAtUs;
        made->words = d.words;
        made->inputSeconds = d.inputSeconds;
        // With 2.7 s of focus and 1.6 s of idle time, idleSeconds is 1 and sessionSeconds 3; 0.7 s
        // and 0.6 s stay in the bucket.
        made->idleSeconds = d.idleMicros / microsPerSecond;
        made->sessionSeconds = made->idleSeconds + d.focusMicros / microsPerSecond;
        // Sub-second remainders stay for a later batch of that day.
        d.words = 0;
        d.inputSeconds = 0;
        d.focusMicros %= microsPerSecond;
        d.idleMicros %= microsPerSecond;
        // A bucket with a remainder survives and keeps its openedAtUs, so a later batch of that
        // day carries the same recordedAtUs.
        if (d.focusMicros == 0 && d.idleMicros == 0) {
            _days.erase(it);
        }
        batch = std::move(made);
    }
    _inFlight.push_back(batch);
    return batch;
}

void WritingStatisticAccumulator::completeBatch(const WritingStatisticBatchPtr& batch) {
    auto it = std::find(_inFlight.begin(), _inFlight.end(), batch);
    // A batch already completed, requeued or dropped is ignored, which keeps its words from being
    // counted twice.
    if (it == _inFlight.end()) {
        return;
    }
    _inFlight.erase(it);
    // Credited to the day the figures were opened, even when the save finishes after midnight.
    const qint64 key = dayOf(batch->recordedAtUs);
    for (auto& [day, words] : _savedWordsSinceSnapshot) {
        if (day == key) {
            words += batch->words;
            return;
        }
    }
    _savedWordsSinceSnapshot.emplace_back(key, batch->words);
}

void WritingStatisticAccumulator::requeueBatches(const std::vector<WritingStatisticBatchPtr>& batches) {
    for (const WritingStatisticBatchPtr& batch : batches) {
        auto it = std::find(_inFlight.begin(), _inFlight.end(), batch);
        if (it != _inFlight.end()) {
            _inFlight.erase(it);
            _pending.push_back(batch);
        }
    }
}

void WritingStatisticAccumulator::dropBatches(const std::vector<WritingStatisticBatchPtr>& batches) {
    for (const WritingStatisticBatchPtr& batch : batches) {
        _inFlight.erase(std::remove(_inFlight.begin(), _inFlight.end(), batch), _inFlight.end());
    }
}

// A word sits in just one of four places: bucket, pending, in flight, or saved since the snapshot.
// Their sum therefore counts it once: 100 in the bucket, 40 in flight and 20 saved give 160.
qint64 WritingStatisticAccumulator::todayPlanAdditionalWordCount() const {
    const qint64 today = dayOf(nowUs());
    qint64 words = 0;
    for (const auto& [day, bucket] : _days) {
        if (day == today) {
            words += bucket.words;
        }
    }
    for (const auto* list : {&_pending, &_inFlight}) {
        for (const WritingStatisticBatchPtr& batch : *list) {
            if (isToday(batch->recordedAtUs, today)) {
                words += batch->words;
            }
        }
    }
    for (const auto& [day, saved] : _savedWordsSinceSnapshot) {
        if (day == today) {
            words += saved;
        }
    }
    return words;
}

// ---- session clock ----

WritingSessionClock::WritingSessionClock(SessionTime onSessionTime, std::function<qint64()> wallUs,
                                         std::function<qint64()> elapsedMicros)
    : _onSessionTime(std::move(onSessionTime)), _wallUs(std::move(wallUs)),
      _elapsedMicros(std::move(elapsedMicros)) {
    if (!_wallUs) {
        _wallUs = [] { return Clock::instance().nowUs(); };
    }
    if (!_elapsedMicros) {
        const qint64 start = Clock::instance().monotonicUs();
        _elapsedMicros = [start] { return Clock::instance().monotonicUs() - start; };
    }
}

void WritingSessionClock::settle() {
    const qint64 now = _wallUs();
    const qint64 elapsed = _elapsedMicros();
    const std::optional<qint64> previousWall = _lastWallTime;
    const std::optional<qint64> previousElapsed = _lastElapsedMicros;
    // The readings are stored even when nothing is counted, so a session that starts later
    // measures from its own start and not from an old reading.
    _lastWallTime = now;
    _lastElapsedMicros = elapsed;
    if (!_active || !previousWall || !previousElapsed) {
        return;
    }
    const qint64 step = elapsed - *previousElapsed;
    const qint64 wall = now - *previousWall;
    if (step < 0 || step > maxStepMicros || wall < 0 || std::abs(wall - step) > maxDriftMicros) {
        _active = false;
        return;
    }
    // Focus gets what is left of the window. With 170 s since the last activity and a 20 s step,
    // 10 s are focus and the other 10 s are idle, starting where the focus ended.
    const qint64 focus = std::min(step, std::max<qint64>(0, focusWindowMicros - _microsSinceActivity));
    if (focus > 0) {
        _onSessionTime(*previousWall, focus, false);
    }
    if (step > focus) {
        _onSessionTime(*previousWall + focus, step - focus, true);
    }
    _microsSinceActivity += step;
}

void WritingSessionClock::setEligible(bool value) {
    // Settled before the change, so the time up to now is still counted under the old setting.
    // Turning eligibility on starts nothing by itself; that takes an activity.
    settle();
    _eligible = value;
    if (!value) {
        _active = false;
    }
}

void WritingSessionClock::recordActivity() {
    // Must come before the reset below: the elapsed step is judged by the age of the previous
    // activity, else idle time would pass as focus.
    settle();
    if (_eligible) {
        _active = true;
        _microsSinceActivity = 0;
    }
}
