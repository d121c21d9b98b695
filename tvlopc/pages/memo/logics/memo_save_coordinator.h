#pragma once
// Serialises the saves of the open memo note: every request raises a revision, one pass runs at
// a time, and requests made during a pass are covered together by one more pass. reset starts
// the count anew for the next note; a pass of the old generation counts for nothing.
#include "platform/clock/completion_signal.h"

#include <exception>
#include <functional>
#include <memory>
#include <qcoro/qcorotask.h>

class MemoSaveCoordinator {
public:
    using Persist = std::function<QCoro::Task<void>()>;
    using OnFailure = std::function<void(std::exception_ptr error)>;

    MemoSaveCoordinator(Persist persist, OnFailure onFailure, std::function<void()> onSaved);
    ~MemoSaveCoordinator();

    void markChanged();
    // Forces one more pass and waits until everything requested is stored; throws its failure.
    QCoro::Task<void> flush();
    QCoro::Task<void> savePending();
    void reset();

    int requestedRevision() const { return _state->requested; }
    int savedRevision() const { return _state->saved; }
    bool isSaving() const { return _state->running != nullptr; }

private:
    using Queue = CompletionSignal;
    struct State {
        Persist persist;
        OnFailure onFailure;
        std::function<void()> onSaved;
        int requested = 0;
        int saved = 0;
        int generation = 0;
        std::shared_ptr<Queue> running;
    };
    static std::shared_ptr<Queue> ensureSave(const std::shared_ptr<State>& state);
    static QCoro::Task<void> runSaveQueue(std::shared_ptr<State> state, int generation, std::shared_ptr<Queue> queue);
    static QCoro::Task<void> savePendingOf(std::shared_ptr<State> state);
    static QCoro::Task<void> saveSilently(std::shared_ptr<State> state);
    std::shared_ptr<State> _state;
};
