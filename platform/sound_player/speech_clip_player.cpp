/*
 * Plays a loaded clip through a sound effect player and turns the end of its play task into
 * completed() or failed(). setSource() keeps the path and has the file prepared, resume() starts a
 * coroutine that outlives the call, and stop() and dispose() shut the player down. The counter
 * _play ties an ending to its start: raising it silences the earlier ones.
 */
#include "platform/sound_player/speech_clip_player.h"

#include "platform/sound_player/sound_effect_player.h"
#include "platform/sound_player/sound_output.h"

#include <QPointer>

namespace {
// Runs one start to its end and reports it while it is still the player's current one.
QCoro::Task<void> speechClipPlayThrough(QPointer<AudioSpeechClipPlayer> owner, std::shared_ptr<AudioSoundEffectPlayer> player,
                                        QString path, std::function<bool()> current) {
    QString error;
    bool failed = false;
    try {
        QCoro::Task<void> playing = player->play(path, 1.0, 1.0);
        co_await std::move(playing);
    } catch (const std::exception& e) {
        failed = true;
        error = QString::fromUtf8(e.what());
    } catch (...) {
        failed = true;
    }
    // The owner may be gone after the await, and a newer start, a stop or a disposal makes
    // current() false; such an ending is not reported.
    if (!owner || !current()) {
        co_return;
    }
    if (failed) {
        Q_EMIT owner->failed(error);
    } else {
        Q_EMIT owner->completed();
    }
}
} // namespace

AudioSpeechClipPlayer::AudioSpeechClipPlayer() = default;

AudioSpeechClipPlayer::~AudioSpeechClipPlayer() {
    _forgetSource();
}

void AudioSpeechClipPlayer::_forgetSource() {
    // Clips are played once: their decoded form is not kept among the sound effects'.
    if (!_source.isEmpty()) {
        SoundOutput::forget(_source);
        _source.clear();
    }
}

QCoro::Task<void> AudioSpeechClipPlayer::setSource(QString localPath) {
    if (_disposed) {
        co_return;
    }
    // Must run before _source is overwritten, as it forgets the old clip by that path.
    _forgetSource();
    _source = localPath;
    AudioSoundEffectPlayer::prepare(localPath);
    co_return;
}

QCoro::Task<void> AudioSpeechClipPlayer::resume() {
    if (_disposed || _source.isEmpty()) {
        co_return;
    }
    if (!_player) {
        _player = std::make_shared<AudioSoundEffectPlayer>();
    }
    const quint64 play = ++_play;
    const QPointer<AudioSpeechClipPlayer> self(this);
    std::function<bool()> current = [self, play] { return self && self->_play == play && !self->_disposed; };
    // The task is not awaited, so resume() does not wait for the clip's end; the coroutine holds
    // its own copies of the player and path.
    [[maybe_unused]] QCoro::Task<void> through = speechClipPlayThrough(self, _player, _source, std::move(current));
    co_return;
}

QCoro::Task<void> AudioSpeechClipPlayer::stop() {
    // Raised before the await, so a play that ends during the disposal emits nothing. With _player
    // moved out, the next resume() makes a new one.
    ++_play;
    if (std::shared_ptr<AudioSoundEffectPlayer> player = std::move(_player)) {
        QCoro::Task<void> disposing = player->dispose();
        co_await std::move(disposing);
    }
}

QCoro::Task<void> AudioSpeechClipPlayer::dispose() {
    if (_disposed) {
        co_return;
    }
    _disposed = true;
    ++_play;
    _forgetSource();
    if (std::shared_ptr<AudioSoundEffectPlayer> player = std::move(_player)) {
        QCoro::Task<void> disposing = player->dispose();
        co_await std::move(disposing);
    }
}
