#pragma once
// Clips and players for the offline read-aloud tests: WAV clips of a given length or size, and
// a scripted clip player whose loads and ends the test drives.
#include "platform/clock/completion_signal.h"
#include "platform/sound_player/speech_clip_player.h"
#include "tvlo_onnxruntime/src/audio/speech_audio.h"

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QStringList>
#include <QtEndian>
#include <cmath>
#include <memory>
#include <vector>

namespace speechtest {

// A speech clip of ms milliseconds (24000 Hz mono 16-bit: 48 bytes a millisecond).
inline QByteArray clipOfMs(qint64 ms) {
    std::vector<float> samples(size_t(ms * 24));
    for (size_t i = 0; i < samples.size(); ++i) {
        samples[i] = 0.25f * float(std::sin(double(i) * 2.0 * M_PI * 440.0 / 24000.0));
    }
    return SpeechAudio::encodeWav(samples);
}

// A speech clip whose file is exactly `total` bytes long.
inline QByteArray clipOfBytes(qint64 total) {
    const qint64 data = total - 44;
    std::vector<float> samples(size_t(data / 2), 0.1f);
    QByteArray wav = SpeechAudio::encodeWav(samples);
    if (data % 2 != 0) {
        wav.append('\0');
        qToLittleEndian<quint32>(quint32(data), wav.data() + 40);
        qToLittleEndian<quint32>(quint32(total - 8), wav.data() + 4);
    }
    return wav;
}

// Records what it is asked; ends a clip only when the test says so (or at once with autoEnd).
class ScriptedClipPlayer : public SpeechClipPlayer {
public:
    struct Log {
        QStringList calls; // "load:<file name>", "resume:<file name>", "stop", "dispose"
        QStringList loadedBytes; // file contents' sizes at load, to tell the clips apart
        QList<ScriptedClipPlayer*> live;
        bool autoEnd = false;
        QString failResume; // a start fails with this text
        // From the gateFromLoad-th load on (counted over all players), loads wait for the gate.
        std::shared_ptr<CompletionSignal> loadGate;
        int gateFromLoad = 1;
        int loadCount = 0;
    };
    explicit ScriptedClipPlayer(std::shared_ptr<Log> log) : _log(std::move(log)) { _log->live.append(this); }
    ~ScriptedClipPlayer() override { _log->live.removeAll(this); }

    QCoro::Task<void> setSource(QString path) override {
        source = path;
        _log->calls << QStringLiteral("load:") + path.section(QLatin1Char('/'), -1);
        std::shared_ptr<Log> log = _log;
        if (log->loadGate && ++log->loadCount >= log->gateFromLoad) {
            std::shared_ptr<CompletionSignal> gate = log->loadGate;
            CompletionSignal::Awaiter waiting = CompletionSignal::wait(gate);
            co_await waiting;
        }
    }
    QCoro::Task<void> resume() override {
        _log->calls << QStringLiteral("resume:") + source.section(QLatin1Char('/'), -1);
        playing = true;
        if (!_log->failResume.isEmpty()) {
            throw std::runtime_error(_log->failResume.toStdString());
        }
        if (_log->autoEnd) {
            QMetaObject::invokeMethod(this, [this] { end(); }, Qt::QueuedConnection);
        }
        co_return;
    }
    QCoro::Task<void> stop() override {
        _log->calls << QStringLiteral("stop");
        playing = false;
        co_return;
    }
    QCoro::Task<void> dispose() override {
        _log->calls << QStringLiteral("dispose");
        playing = false;
        co_return;
    }
    void end() {
        if (playing) {
            playing = false;
            Q_EMIT completed();
        }
    }
    QString source;
    bool playing = false;

private:
    std::shared_ptr<Log> _log;
};

} // namespace speechtest
