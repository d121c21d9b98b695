/*
 * Typed words, input seconds and session time gather in an accumulator inside a shared store. A
 * save takes them out as batches and writes these as statistic rows through a chain of completion
 * signals, one operation at a time; batches that fail to store go back to the accumulator.
 * Repeating work runs on one-shot timers whose callbacks arm the next one. Closing marks the
 * controller closed and then starts a last checkpoint, which can finish with the store alone.
 */
#include "pages/book/logics/editor_bottom_bar_logic.h"

#include "data/account/account_session_state.h"
#include "data/local/mapper/writer/tb_statistic.h"
#include "event/event_bus.h"
#include "event/events.h"
#include "pages/book/dialogs/book_quick_input_dialog.h"
#include "pages/book/logics/book_editor_logic.h"
#include "pages/book/logics/editor_top_bar_logic.h"
#include "services/rooms/spelling_logic.h"
#include "platform/clock/clock.h"
#include "platform/clock/completion_signal.h"
#include "platform/router/service_locator.h"
#include "utils/error_zone.h"
#include "utils/log_util.h"
#include "utils/string_util.h"
#include "utils/time_util.h"
#include "widget/single_field_dialog.h"

#include <QDateTime>
#include <QTimer>
#include <algorithm>

// What outlives the controller: the last checkpoint of a closing editor still stores after
// the page removed the controller, so the figures and the queue live here.
struct EditorBottomBarLogic::Store {
    WritingStatisticAccumulator accumulator;
    // Tail of the persistence queue; it never fails.
    std::shared_ptr<CompletionSignal> chain;
    // The account whose writing database the figures belong to.
    qint64 userId = 0;
};

namespace {
using BarStore = std::shared_ptr<EditorBottomBarLogic::Store>;

// Completes the queue entry however the operation leaves.
struct EbbQueueRelease {
    std::shared_ptr<CompletionSignal> signal;
    ~EbbQueueRelease() { signal->complete(); }
};

// Runs the operation after every one queued before it; the queue goes on after a failure.
template <class T, class F> QCoro::Task<T> ebbRunQueued(BarStore store, F operation) {
    std::shared_ptr<CompletionSignal> previous = store->chain;
    auto mine = std::make_shared<CompletionSignal>();
    // The tail is replaced before the first suspension, which fixes the order: while A runs, B
    // waits for A's signal and C, coming next, waits for B's. If the swap came after the wait, B
    // and C would both wait for A and then run side by side.
    store->chain = mine;
    EbbQueueRelease release{mine};
    if (previous && !previous->isDone()) {
        CompletionSignal::Awaiter waiting = CompletionSignal::wait(previous);
        co_await waiting;
    }
    if constexpr (std::is_void_v<T>) {
        QCoro::Task<void> running = operation();
        co_await std::move(running);
    } else {
        QCoro::Task<T> running = operation();
        T result = co_await std::move(running);
        co_return result;
    }
}

qint64 ebbCurrentUser() {
    return AccountSessionState::instance().userId();
}

// Stores the batches one after another; a failure puts the failing batch and the later ones
// back for the next save. Batches of an account that is no longer signed in are dropped: they
// must not land in another account's file.
QCoro::Task<void> ebbStoreBatches(BarStore store, std::vector<WritingStatisticBatchPtr> batches) {
    for (size_t i = 0; i < batches.size(); ++i) {
        const WritingStatisticBatchPtr batch = batches[i];
        // Checked before every batch, because the account can change while the previous store is
        // suspended. If that happens during the first of three batches, the first is completed and
        // the other two are dropped.
        if (ebbCurrentUser() != store->userId) {
            const std::vector<WritingStatisticBatchPtr> rest(batches.begin() + qsizetype(i), batches.end());
            store->accumulator.dropBatches(rest);
            LogUtil::w(QString::fromUtf8(EditorBottomBarText::accountChanged) + QString::number(rest.size()));
            co_return;
        }
        StatisticEntity row;
        row.id = batch->id;
        row.inputSeconds = batch->inputSeconds;
        row.timingVersion = 1;
        row.sessionSeconds = batch->sessionSeconds;
        row.idleSeconds = batch->idleSeconds;
        row.inputWordCount = batch->words;
        // The batch carries microseconds and Qt wants milliseconds. The time comes from the batch
        // and not from the moment of saving, so a retry passes the same one.
        const QDateTime recordedAt = QDateTime::fromMSecsSinceEpoch(batch->recordedAtUs / 1000);
        try {
            TBStatistic mapper;
            QCoro::Task<void> saving = mapper.saveWritingStatistic(row, recordedAt);
            co_await std::move(saving);
        } catch (...) {
            store->accumulator.requeueBatches(
                std::vector<WritingStatisticBatchPtr>(batches.begin() + qsizetype(i), batches.end()));
            // Ends the loop at the first failure and carries the error on to whoever awaits the
            // save. If the third of five batches fails, two are complete and three are queued
            // again.
            throw;
        }
        store->accumulator.completeBatch(batch);
    }
}

// A checkpoint's failure keeps the batches for the next one; it is only logged.
QCoro::Task<void> ebbLoggedCheckpoint(QCoro::Task<void> saving) {
    try {
        co_await std::move(saving);
    } catch (...) {
        LogUtil::e(QString::fromUtf8(EditorBottomBarText::checkpointFailed) + ErrorZone::describe(std::current_exception()),
                   std::nullopt, false);
    }
}

// Waits for the tail as it was at the call; operations queued later are not waited for.
QCoro::Task<void> ebbWaitChain(std::shared_ptr<CompletionSignal> tail) {
    if (tail && !tail->isDone()) {
        CompletionSignal::Awaiter waiting = CompletionSignal::wait(tail);
        co_await waiting;
    }
}
} // namespace

EditorBottomBarLogic::EditorBottomBarLogic() : _store(std::make_shared<Store>()) {
    // Fixed for the controller's life. Stores compare the signed-in user with this id, so figures
    // gathered under one account are not written under another.
    _store->userId = ebbCurrentUser();
}

EditorBottomBarLogic::~EditorBottomBarLogic() = default;

const WritingStatisticAccumulator& EditorBottomBarLogic::accumulator() const {
    return _store->accumulator;
}

WritingStatisticAccumulator& EditorBottomBarLogic::accumulator() {
    return _store->accumulator;
}

qint64 EditorBottomBarLogic::userId() const {
    return _store->userId;
}

WritingSessionClock& EditorBottomBarLogic::sessionClock() {
    if (!_sessionClock) {
        std::shared_ptr<Store> store = _store;
        // The callback captures the store and not the controller, so reporting time needs no live
        // controller.
        _sessionClock = std::make_unique<WritingSessionClock>([store](qint64 startedAt, qint64 elapsed, bool isIdle) {
            store->accumulator.recordSessionTime(startedAt, elapsed, isIdle);
        });
    }
    return *_sessionClock;
}

EditorTopBarLogic* EditorBottomBarLogic::topBarLogic() {
    // The QPointer turns null when the top bar is destroyed, and a failed lookup leaves it null,
    // so either way the next call looks again. The spelling lookup below works alike.
    if (!_topBarLogic) {
        _topBarLogic = ServiceLocator::instance().find<EditorTopBarLogic>();
    }
    return _topBarLogic;
}

SpellingLogic* EditorBottomBarLogic::spellingLogic() {
    if (!_spellingLogic) {
        _spellingLogic = ServiceLocator::instance().find<SpellingLogic>();
    }
    return _spellingLogic;
}

// ---- lifecycle ----

void EditorBottomBarLogic::onReady() {
    if (_closed) {
        return;
    }
    pollEligibility();
    scheduleCheckpoint();
    scheduleDayChange();
    _currentTimeText = TimeUtil::currentFormattedTime();
    scheduleClock();
}

void EditorBottomBarLogic::onClose() {
    if (_closed) {
        return;
    }
    _eligibilityTimer.reset();
    _checkpointTimer.reset();
    // Goes straight to the clock, because setSessionEligible would post a further checkpoint
    // besides the one started below.
    sessionClock().setEligible(false);
    _dayChangeTimer.reset();
    _clockTimer.reset();
    stopInputTiming();
    // Set before the save so that saveStatistic emits no change signal from a closed controller; a
    // second onClose returns at the top.
    _closed = true;
    saveCheckpoint();
}

void EditorBottomBarLogic::pollEligibility() {
    QPointer<EditorBottomBarLogic> self(this);
    _eligibilityTimer = Clock::instance().singleShot(eligibilityPollMs, [self] {
        if (!self || self->_closed) {
            return;
        }
        // Without a check set by the page the session counts as not eligible. Polling notices the
        // end of eligibility even when no input arrives.
        self->setSessionEligible(self->sessionEligibilityCheck ? self->sessionEligibilityCheck() : false);
        self->notifyListeners();
        self->pollEligibility();
    });
}

void EditorBottomBarLogic::scheduleCheckpoint() {
    QPointer<EditorBottomBarLogic> self(this);
    _checkpointTimer = Clock::instance().singleShot(checkpointMs, [self] {
        if (!self || self->_closed) {
            return;
        }
        self->saveCheckpoint();
        self->scheduleCheckpoint();
    });
}

void EditorBottomBarLogic::scheduleClock() {
    QPointer<EditorBottomBarLogic> self(this);
    // Ticks on the second, so the text turns over with the wall clock.
    const qint64 delay = clockMs - Clock::instance().nowMs() % clockMs;
    // At 250 ms past the second the delay is 750 ms; exactly on the second it is a full 1000, so
    // it is never zero. Computing it anew each time keeps delays from adding up.
    _clockTimer = Clock::instance().singleShot(delay, [self] {
        if (!self || self->_closed) {
            return;
        }
        self->_currentTimeText = TimeUtil::currentFormattedTime();
        self->notifyListeners();
        self->scheduleClock();
    });
}

void EditorBottomBarLogic::scheduleDayChange() {
    const qint64 nowUs = Clock::instance().nowUs();
    // Rounds microseconds up to whole milliseconds: 1 gives 1, 1000 gives 1 and 1001 gives 2.
    // Rounding down could fire just before midnight, and rescheduling would then aim at the same
    // midnight and fire the event twice.
    const qint64 untilMs = (WritingStatisticAccumulator::nextDay(nowUs) - nowUs + 999) / 1000;
    QPointer<EditorBottomBarLogic> self(this);
    _dayChangeTimer = Clock::instance().singleShot(untilMs, [self] {
        if (!self || self->_closed) {
            return;
        }
        eventBus().fire(CodeWordPlanUpdatedEvent{});
        self->notifyListeners();
        self->scheduleDayChange();
    });
}

// ---- input ----

void EditorBottomBarLogic::recordDocumentActivity() {
    if (onDocumentInput) {
        onDocumentInput();
    }
    recordSessionActivity();
}

void EditorBottomBarLogic::recordInput(const QString& inserted) {
    recordDocumentActivity();
    const qsizetype length = inserted.size();
    // An insertion of 40 units is still counted and one of 41 is not. Empty text passes, so a
    // deletion also starts input timing.
    if (length > maxCountedInsertion) {
        return;
    }
    const qint64 count = qint64(StringUtil::getTextContentCount(inserted));
    startInputTiming();
    _store->accumulator.applyWordCountChange(count);
    // The spelling logic has a tighter limit: an insertion of 16 to 40 units counts for the
    // statistics but is not passed on to it.
    if (count > 0 && length <= maxRoomInsertion) {
        if (SpellingLogic* spelling = spellingLogic()) {
            spelling->syncChangedLength(count);
        }
    }
    if (EditorTopBarLogic* topBar = topBarLogic()) {
        topBar->handleStatisticChange(int(count));
    }
    notifyListeners();
}

bool EditorBottomBarLogic::isInputTiming() const {
    return _inputSecondTimer && _inputSecondTimer->isActive();
}

void EditorBottomBarLogic::startInputTiming() {
    QPointer<EditorBottomBarLogic> self(this);
    // Every key moves the idle deadline; the one timer re-arms for what is left of it
    // instead of being replaced per key.
    _lastInputAtMs = Clock::instance().monotonicMs();
    if (!_inputIdleTimer || !_inputIdleTimer->isActive()) {
        armInputIdleTimer(inputIdleMs);
    }
    // A second already running is left alone. Restarting it per key would postpone the tick for as
    // long as keys came less than a second apart.
    if (!isInputTiming()) {
        _inputSecondTimer = Clock::instance().singleShot(inputSecondMs, [self] {
            if (self) {
                self->tickInputSecond();
            }
        });
    }
}

void EditorBottomBarLogic::armInputIdleTimer(qint64 ms) {
    QPointer<EditorBottomBarLogic> self(this);
    _inputIdleTimer = Clock::instance().singleShot(ms, [self] {
        if (!self) {
            return;
        }
        // With a key at 0 and another at 3000 ms, the timer fires at 5000, finds 3000 + 5000 -
        // 5000 = 3000 left and arms again; without further keys it stops the timing at 8000.
        // Monotonic time keeps changes of the wall clock out of this.
        const qint64 left = self->_lastInputAtMs + inputIdleMs - Clock::instance().monotonicMs();
        if (left > 0) {
            self->armInputIdleTimer(left);
        } else {
            self->stopInputTiming();
        }
    });
}

// Counts a second per tick, with or without a key in it, until stopInputTiming drops the timer.
// Pauses shorter than the idle limit therefore count as input time.
void EditorBottomBarLogic::tickInputSecond() {
    _store->accumulator.recordWritingSecond();
    QPointer<EditorBottomBarLogic> self(this);
    _inputSecondTimer = Clock::instance().singleShot(inputSecondMs, [self] {
        if (self) {
            self->tickInputSecond();
        }
    });
    notifyListeners();
}

void EditorBottomBarLogic::stopInputTiming() {
    _inputIdleTimer.reset();
    _inputSecondTimer.reset();
}

void EditorBottomBarLogic::recordSessionActivity() {
    if (_closed) {
        return;
    }
    setSessionEligible(sessionEligibilityCheck ? sessionEligibilityCheck() : false);
    sessionClock().recordActivity();
}

void EditorBottomBarLogic::setSessionEligible(bool value) {
    if (_closed) {
        return;
    }
    const bool previous = _sessionEligible;
    _sessionEligible = value;
    sessionClock().setEligible(value);
    if (!value) {
        stopInputTiming();
        // Only the change from eligible to not eligible saves; otherwise the poll would start a
        // checkpoint every second while the session stays ineligible.
        if (previous != value) {
            QPointer<EditorBottomBarLogic> self(this);
            // Posted to a later event-loop turn so that the caller finishes first;
            // recordSessionActivity, for one, still has to report to the clock.
            QTimer::singleShot(0, this, [self] {
                if (self) {
                    self->saveCheckpoint();
                }
            });
        }
    }
}

// ---- persistence ----

QCoro::Task<void> EditorBottomBarLogic::saveStatistic() {
    QPointer<EditorBottomBarLogic> self(this);
    BarStore store = _store;
    // Settled before batches are taken, so that time reported through the clock's callback is part
    // of this save. A clock that was never used is not created for it.
    if (_sessionClock) {
        _sessionClock->settle();
    }
    std::vector<WritingStatisticBatchPtr> batches;
    // Empties the accumulator's pending figures before the first suspension; what is typed while
    // the store runs belongs to a later save.
    while (WritingStatisticBatchPtr batch = store->accumulator.beginSave()) {
        batches.push_back(std::move(batch));
    }
    if (batches.empty()) {
        QCoro::Task<void> waiting = ebbWaitChain(store->chain);
        co_await std::move(waiting);
        co_return;
    }
    if (!_closed) {
        notifyListeners();
    }
    // Captures the store and batches by value and no controller, since the operation may start
    // long after this call and outlast the controller.
    auto operation = [store, batches]() { return ebbStoreBatches(store, batches); };
    try {
        QCoro::Task<void> queued = ebbRunQueued<void>(store, std::move(operation));
        co_await std::move(queued);
    } catch (...) {
        // The controller may have been destroyed or closed during the wait, so both are checked
        // before listeners are told that the figures changed.
        if (self && !self->_closed) {
            self->notifyListeners();
        }
        throw;
    }
    if (self && !self->_closed) {
        self->notifyListeners();
    }
}

void EditorBottomBarLogic::saveCheckpoint() {
    // Started here, so it runs on even when the controller goes meanwhile.
    QCoro::Task<void> saving = saveStatistic();
    ErrorZone::spawn(ebbLoggedCheckpoint(std::move(saving)));
}

QCoro::Task<CodeWordPlanSnapshot>
EditorBottomBarLogic::loadCodeWordPlanSnapshot(std::function<QCoro::Task<CodeWordPlanSnapshot>()> loader) {
    BarStore store = _store;
    QCoro::Task<CodeWordPlanSnapshot> queued = ebbRunQueued<CodeWordPlanSnapshot>(store, std::move(loader));
    CodeWordPlanSnapshot snapshot = co_await std::move(queued);
    // A loader that throws leaves before this line, so nothing is acknowledged until a later load
    // succeeds.
    store->accumulator.acknowledgePlanSnapshot();
    co_return snapshot;
}

// ---- figures ----

qint64 EditorBottomBarLogic::writingWordCount() const {
    return _store->accumulator.totalWords();
}

qint64 EditorBottomBarLogic::writingTime() const {
    return _store->accumulator.totalInputSeconds();
}

qint64 EditorBottomBarLogic::sessionSeconds() const {
    return _store->accumulator.sessionSeconds();
}

qint64 EditorBottomBarLogic::focusSeconds() const {
    // Integer division drops the fraction: 1.9 seconds of focus read as 1.
    return _store->accumulator.totalFocusMicros() / WritingStatisticAccumulator::microsPerSecond;
}

qint64 EditorBottomBarLogic::idleSeconds() const {
    return _store->accumulator.totalIdleMicros() / WritingStatisticAccumulator::microsPerSecond;
}

qint64 EditorBottomBarLogic::todayPlanAdditionalWordCount() const {
    return _store->accumulator.todayPlanAdditionalWordCount();
}

qint64 EditorBottomBarLogic::speedFor(qint64 words, qint64 seconds) {
    if (words < 1 || seconds < 1) {
        return 0;
    }
    // Multiplies before dividing, as 5 words in 10 seconds would otherwise give 0 and not 1800. 50
    // words in 10 seconds make 18000 and are capped at 10000.
    return std::min<qint64>(words * 3600 / seconds, 10000);
}

// ---- quick input ----

void EditorBottomBarLogic::showAddQuickInputTextDialog() {
    SingleFieldDialog dialog;
    dialog.title = QString::fromUtf8(EditorBottomBarText::addQuickInputTitle);
    dialog.hintText = QString::fromUtf8(EditorBottomBarText::quickInputHint);
    dialog.maxLength = quickInputMaxLength;
    dialog.onConfirm = [](const QString& text) {
        // The stored list is joined with ";": a phrase holding one would come back split.
        const QString phrase = BookQuickInputDialog::cleanPhrase(text);
        // Looked up on confirmation and not when the dialog opens, so the phrase goes to the
        // editor present at that moment, or nowhere if there is none.
        auto* editor = ServiceLocator::instance().find<BookEditorLogic>();
        if (phrase.isEmpty() || !editor) {
            return;
        }
        ErrorZone::spawn(editor->addQuickInputText(phrase));
    };
    dialog.show();
}

void EditorBottomBarLogic::showBookQuickInputDialog() {
    auto* editor = ServiceLocator::instance().find<BookEditorLogic>();
    if (!editor) {
        return;
    }
    // The dialog's callback may run after the editor is gone; the list is then not reloaded.
    QPointer<BookEditorLogic> owner(editor);
    BookQuickInputDialog dialog(editor->book().id.value(), [owner] {
        if (owner) {
            ErrorZone::spawn(owner->getQuickInputList());
        }
    });
    dialog.show();
}
