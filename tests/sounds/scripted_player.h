/*
 * Stands in for audio output in pool tests. The options carry a factory whose players share one
 * log; each play adds an entry with its path, rate, volume and signal, then suspends on that
 * signal, so the test decides when and how it ends. Test, factory and players share ownership of
 * the log.
 */
#pragma once
// A player the test drives: every play is recorded and waits until the test finishes it (or
// fails it); disposal ends a waiting play, as the platform player does.
#include "services/sound/sound_effect_pool.h"

#include <QList>
#include <QString>
#include <memory>
#include <stdexcept>

struct ScriptedPlayLog {
    struct Play {
        int player = 0;
        QString path;
        double rate = 0;
        double volume = 0;
        std::shared_ptr<CompletionSignal> done;
    };
    // Finished plays keep their place, so an index stays valid until a test clears the list.
    QList<Play> plays;
    int created = 0;
    int disposed = 0;
    bool failDispose = false;

    // Finishes every waiting play (with an error when given).
    void finishAll(const char* error = nullptr) {
        for (Play& p : plays) {
            p.done->complete(error ? std::make_exception_ptr(std::runtime_error(error)) : nullptr);
        }
    }
    int waiting() const {
        int n = 0;
        for (const Play& p : plays) {
            n += !p.done->isDone();
        }
        return n;
    }
};

class ScriptedPlayer : public SoundEffectPlayer {
public:
    // _log is declared before _id, so it is set when the id is drawn from it. Ids count from 1.
    ScriptedPlayer(std::shared_ptr<ScriptedPlayLog> log) : _log(std::move(log)), _id(++_log->created) {}
    QCoro::Task<void> play(QString localPath, double rate, double volume) override {
        std::shared_ptr<ScriptedPlayLog> log = _log;
        if (_disposed) {
            co_return;
        }
        auto done = std::make_shared<CompletionSignal>();
        _current = done;
        ScriptedPlayLog::Play entry;
        entry.player = _id;
        entry.path = localPath;
        entry.rate = rate;
        entry.volume = volume;
        entry.done = done;
        log->plays.append(entry);
        CompletionSignal::Awaiter waiting = CompletionSignal::wait(done);
        // An error given to complete() is thrown here and leaves play() as its failure.
        co_await waiting;
    }
    QCoro::Task<void> dispose() override {
        std::shared_ptr<ScriptedPlayLog> log = _log;
        _disposed = true;
        ++log->disposed;
        // The signal may already be complete, as when a failed play gets its player disposed.
        // Ending it before the throw below frees a waiting play even when the release is refused.
        if (_current) {
            _current->complete();
        }
        if (log->failDispose) {
            throw std::runtime_error("release refused");
        }
        co_return;
    }

private:
    std::shared_ptr<ScriptedPlayLog> _log;
    int _id;
    bool _disposed = false;
    std::shared_ptr<CompletionSignal> _current;
};

inline SoundEffectPoolOptions scriptedPoolOptions(const std::shared_ptr<ScriptedPlayLog>& log, int maxPlayers = 8) {
    SoundEffectPoolOptions o;
    o.maxPlayers = maxPlayers;
    o.playerFactory = [log] { return std::make_unique<ScriptedPlayer>(log); };
    return o;
}
