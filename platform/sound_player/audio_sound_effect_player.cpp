#include "platform/sound_player/sound_effect_player.h"

#include <QList>
#include <QObject>
#include <QSoundEffect>
#include <QUrl>
#include <stdexcept>

namespace {
std::exception_ptr soundPlayerError(const QString& message) {
    return std::make_exception_ptr(std::runtime_error(message.toStdString()));
}
}  // namespace

struct AudioSoundEffectPlayer::State {
    QSoundEffect* effect = nullptr;
    QString source;
    std::shared_ptr<CompletionSignal> current;
    bool disposed = false;
};

AudioSoundEffectPlayer::AudioSoundEffectPlayer() : _s(std::make_shared<State>()) {
    _s->effect = new QSoundEffect();
    _s->effect->setLoopCount(1);
}

AudioSoundEffectPlayer::~AudioSoundEffectPlayer() {
    if (_s->effect) {
        _s->effect->deleteLater();
        _s->effect = nullptr;
    }
}

QCoro::Task<void> AudioSoundEffectPlayer::play(QString localPath, double rate, double volume) {
    Q_UNUSED(rate);  // carried by the file
    std::shared_ptr<State> s = _s;
    if (s->disposed || !s->effect) {
        co_return;
    }
    auto done = std::make_shared<CompletionSignal>();
    s->current = done;
    QSoundEffect* effect = s->effect;
    auto ready = std::make_shared<CompletionSignal>();
    auto started = std::make_shared<bool>(false);
    const auto onStatus = [effect, ready, done, started] {
        if (effect->status() == QSoundEffect::Error) {
            const std::exception_ptr error = soundPlayerError(QStringLiteral("音效无法播放"));
            ready->complete(error);
            if (*started) {
                done->complete(error);
            }
        } else if (effect->status() == QSoundEffect::Ready) {
            ready->complete();
        }
    };
    QList<QMetaObject::Connection> connections;
    connections << QObject::connect(effect, &QSoundEffect::statusChanged, effect, onStatus);
    connections << QObject::connect(effect, &QSoundEffect::playingChanged, effect, [effect, done, started] {
        if (*started && !effect->isPlaying()) {
            done->complete();
        }
    });
    std::exception_ptr failure;
    try {
        if (s->source != localPath) {
            effect->setSource(QUrl::fromLocalFile(localPath));
            s->source = localPath;
        }
        onStatus();
        if (!ready->isDone()) {
            // Disposal ends the wait for the decoded sample as well.
            s->current = ready;
            {
                CompletionSignal::Awaiter waiting = CompletionSignal::wait(ready);
                co_await waiting;
            }
            s->current = done;
        }
        if (!s->disposed) {
            effect->setVolume(static_cast<float>(volume));
            *started = true;
            effect->play();
            {
                CompletionSignal::Awaiter waiting = CompletionSignal::wait(done);
                co_await waiting;
            }
        }
    } catch (...) {
        failure = std::current_exception();
    }
    for (const auto& c : connections) {
        QObject::disconnect(c);
    }
    if (s->current == done || s->current == ready) {
        s->current.reset();
    }
    if (failure) {
        // A failed source is loaded again by the next play.
        s->source.clear();
        std::rethrow_exception(failure);
    }
}

QCoro::Task<void> AudioSoundEffectPlayer::dispose() {
    std::shared_ptr<State> s = _s;
    if (s->disposed) {
        co_return;
    }
    s->disposed = true;
    if (s->current) {
        s->current->complete();
    }
    if (s->effect) {
        s->effect->stop();
        s->effect->deleteLater();
        s->effect = nullptr;
    }
}
