/*
 * Plays one sound at a time by queuing it on a SoundOutput voice and suspending until the reply
 * completes the play's signal. The state is shared: a play holds it until it ends, while the reply
 * handler holds it weakly, so a late reply finds nothing once player and play are gone. With quiet
 * ends the played reply waits for collectEnded(), whereas failures arrive by themselves.
 */
#include "platform/sound_player/sound_effect_player.h"

#include "platform/sound_player/sound_output.h"

struct AudioSoundEffectPlayer::State {
    quint64 voice = 0;
    // Tells the reply of the current play from one of a play that ended earlier.
    quint64 token = 0;
    std::shared_ptr<CompletionSignal> current;
    bool disposed = false;
    bool quietEnds = false;
    // The current sound played out.
    bool playedOut = false;
};

namespace {
using PlayerState = std::shared_ptr<AudioSoundEffectPlayer::State>;

// Built outside the coroutine: its captures never live across a suspension point.
SoundOutputReplyHandler soundPlayerReply(std::weak_ptr<AudioSoundEffectPlayer::State> weak, quint64 token) {
    return [weak, token](SoundOutputReply reply) {
        const PlayerState s = weak.lock();
        // Example: a reply for token 4 arriving after play() has moved on to 5 is dropped and
        // cannot complete the newer sound.
        if (!s || s->token != token || !s->current) {
            return;
        }
        const std::shared_ptr<CompletionSignal> signal = s->current;
        switch (reply.kind) {
        case SoundOutputReply::Kind::played:
            s->playedOut = true;
            signal->complete();
            break;
        case SoundOutputReply::Kind::outputFailed:
            signal->complete(std::make_exception_ptr(SoundOutputError(reply.error.toStdString())));
            break;
        case SoundOutputReply::Kind::fileFailed:
            signal->complete(std::make_exception_ptr(std::runtime_error(reply.error.toStdString())));
            break;
        }
    };
}
}  // namespace

AudioSoundEffectPlayer::AudioSoundEffectPlayer(bool quietEnds) : _s(std::make_shared<State>()) {
    _s->voice = SoundOutput::newVoice();
    _s->quietEnds = quietEnds;
}

AudioSoundEffectPlayer::~AudioSoundEffectPlayer() {
    if (!_s->disposed) {
        SoundOutput::release(_s->voice);
    }
}

QCoro::Task<void> AudioSoundEffectPlayer::play(QString localPath, double rate, double volume) {
    Q_UNUSED(rate);  // carried by the file
    PlayerState s = _s;
    if (s->disposed) {
        co_return;
    }
    auto done = std::make_shared<CompletionSignal>();
    s->current = done;
    s->playedOut = false;
    const quint64 token = ++s->token;
    SoundOutputReplyHandler reply = soundPlayerReply(s, token);
    SoundOutput::play(s->voice, localPath, volume, std::move(reply), s->quietEnds);
    std::exception_ptr failure;
    try {
        CompletionSignal::Awaiter waiting = CompletionSignal::wait(done);
        co_await waiting;
    } catch (...) {
        // Kept until current is cleared, so a failed play does not leave its signal behind.
        failure = std::current_exception();
    }
    // A later play may have put its own signal here, which must stay.
    if (s->current == done) {
        s->current.reset();
    }
    if (failure) {
        std::rethrow_exception(failure);
    }
}

QCoro::Task<void> AudioSoundEffectPlayer::dispose() {
    PlayerState s = _s;
    if (s->disposed) {
        co_return;
    }
    // Set before the signal completes, so a resumed caller that plays again returns at once
    // instead of using the released voice.
    s->disposed = true;
    if (s->current) {
        s->current->complete();
    }
    SoundOutput::release(s->voice);
}

void AudioSoundEffectPlayer::prepare(const QString& localPath) {
    SoundOutput::prepare(localPath);
}

bool AudioSoundEffectPlayer::hasEnded() const {
    // True only between the played reply and the resumption of play(), which clears current.
    return _s->current && _s->playedOut;
}

void AudioSoundEffectPlayer::collectEnded() {
    SoundOutput::collectEnded();
}
