#pragma once
// The bottom bar's controller: counts typed words, input seconds and writing-session time while
// a book is open and stores them as book_statistic rows (every 30 s, before each sync, before
// sign-in and sign-out and at window close); it also keeps the bar's clock text and fires the
// plan's day change at local midnight. Stores and plan-snapshot loads run one at a time through
// one queue, so a snapshot never sees half a save.
#include "pages/book/logics/writing_statistic_accumulator.h"
#include "services/plan/code_word_plan_repository.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>
#include <memory>
#include <qcoro/qcorotask.h>

class ClockTimer;
class CompletionSignal;
class EditorTopBarLogic;
class SpellingLogic;

namespace EditorBottomBarText {
inline constexpr const char* checkpointFailed = "保存写作时长失败，将保留批次重试：";
inline constexpr const char* accountChanged = "账号已切换，丢弃上一账号未保存的写作统计批次: ";
inline constexpr const char* addQuickInputTitle = "添加快捷输入";
inline constexpr const char* quickInputHint = "请输入快捷短语内容";
} // namespace EditorBottomBarText

class EditorBottomBarLogic : public QObject {
    Q_OBJECT
public:
    static constexpr int maxCountedInsertion = 40;
    static constexpr int maxRoomInsertion = 15;
    static constexpr qint64 inputIdleMs = 5000;
    static constexpr qint64 inputSecondMs = 1000;
    static constexpr qint64 eligibilityPollMs = 1000;
    static constexpr qint64 checkpointMs = 30'000;
    static constexpr qint64 clockMs = 1000;
    static constexpr int quickInputMaxLength = 40;

    EditorBottomBarLogic();
    ~EditorBottomBarLogic() override;

    // Set by the page: true while writing time may count.
    std::function<bool()> sessionEligibilityCheck;
    // Set by the page: runs before every document input.
    std::function<void()> onDocumentInput;

    void onReady();
    void onClose();
    bool isClosed() const { return _closed; }

    // An edit the writer made in the body: the inserted text, or empty for a deletion or an
    // uncommitted composition. More than 40 UTF-16 units (a paste) is activity only.
    void recordInput(const QString& inserted);
    // Undo, redo and typing: the idle reminder and the session clock see activity.
    void recordDocumentActivity();
    void recordSessionActivity();
    void setSessionEligible(bool value);
    bool isSessionEligible() const { return _sessionEligible; }

    // Stores every figure collected so far. A save that finds nothing waits for the saves
    // under way. A failing store keeps its batches for the next save and reaches the caller.
    QCoro::Task<void> saveStatistic();
    // Loads the plan snapshot inside the persistence queue, then forgets the words of batches
    // stored before it (the snapshot holds them).
    QCoro::Task<CodeWordPlanSnapshot> loadCodeWordPlanSnapshot(std::function<QCoro::Task<CodeWordPlanSnapshot>()> loader);

    void showAddQuickInputTextDialog();
    void showBookQuickInputDialog();

    // The stay's figures.
    qint64 writingWordCount() const;
    qint64 writingTime() const;
    qint64 sessionSeconds() const;
    qint64 focusSeconds() const;
    qint64 idleSeconds() const;
    qint64 todayPlanAdditionalWordCount() const;
    // Words per hour of input time, at most 10000; 0 before the first word and second.
    qint64 writingSpeed() const { return speedFor(writingWordCount(), writingTime()); }
    static qint64 speedFor(qint64 words, qint64 inputSeconds);
    QString currentTimeText() const { return _currentTimeText; }

    const WritingStatisticAccumulator& accumulator() const;
    WritingStatisticAccumulator& accumulator();
    // The user whose writing database the figures belong to (0 signed out).
    qint64 userId() const;
    bool isInputTiming() const;

    // The quick-input strip's scroll position, kept while the strip is rebuilt.
    int quickInputScrollOffset = 0;

    // What the bar shows changed.
    void notifyListeners() { Q_EMIT changed(); }

    // The figures and the persistence queue, shared with saves that outlive the controller.
    struct Store;

Q_SIGNALS:
    void changed();

private:
    WritingSessionClock& sessionClock();
    void startInputTiming();
    void armInputIdleTimer(qint64 ms);
    void stopInputTiming();
    void tickInputSecond();
    void pollEligibility();
    void scheduleCheckpoint();
    void scheduleClock();
    void scheduleDayChange();
    void saveCheckpoint();
    EditorTopBarLogic* topBarLogic();
    SpellingLogic* spellingLogic();

    std::shared_ptr<Store> _store;
    std::unique_ptr<WritingSessionClock> _sessionClock;
    bool _closed = false;
    bool _sessionEligible = false;
    QString _currentTimeText;
    std::unique_ptr<ClockTimer> _inputIdleTimer;
    qint64 _lastInputAtMs = 0;
    std::unique_ptr<ClockTimer> _inputSecondTimer;
    std::unique_ptr<ClockTimer> _eligibilityTimer;
    std::unique_ptr<ClockTimer> _checkpointTimer;
    std::unique_ptr<ClockTimer> _clockTimer;
    std::unique_ptr<ClockTimer> _dayChangeTimer;
    QPointer<EditorTopBarLogic> _topBarLogic;
    QPointer<SpellingLogic> _spellingLogic;
};
