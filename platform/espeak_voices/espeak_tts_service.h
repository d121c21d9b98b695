#pragma once
// The system text-to-speech service on espeak-ng: the text is synthesised in chunks on the
// engine's thread and played on the audio server as it comes. Started = the first samples went
// to the server; completed = the stream has drained; stop cancels both, then tells cancelled;
// a synthesis or audio failure is the failed event. Rate r (0 … 1) is 350 × r words a minute
// within espeak-ng's 80 … 450, so rate 0.5 (speed 1.0) is espeak-ng's own 175.
#include "platform/espeak_voices/espeak_engine.h"
#include "platform/espeak_voices/system_tts_service.h"

#include <memory>

class EspeakPcmPlayer;

class EspeakTtsService : public SystemTtsService {
    Q_OBJECT
public:
    explicit EspeakTtsService(QObject* parent = nullptr);
    ~EspeakTtsService() override;

    static int wordsPerMinuteForRate(double rate);

    QCoro::Task<bool> speak(QString text) override;
    QCoro::Task<bool> setVoice(QMap<QString, QString> values) override;
    QCoro::Task<void> setVolume(double volume) override;
    QCoro::Task<void> setSpeechRate(double rate) override;
    QCoro::Task<void> stop() override;

    int wordsPerMinute() const { return _wordsPerMinute; }
    int volume() const { return _volume; }
    const QString& voiceId() const { return _voiceId; }

private:
    void onStarted(quint64 utterance);
    void onDrained(quint64 utterance);
    void onFailed(quint64 utterance, const QString& message);
    // Cancels the synthesis and the playback of the current utterance; true when one ran.
    bool cancelCurrent();

    QString _voiceId;
    int _wordsPerMinute = 175;
    int _volume = 100;
    quint64 _utterance = 0; // the current one; 0 when none runs
    quint64 _lastUtterance = 0;
    bool _startedSent = false;
    std::shared_ptr<EspeakSynthesis> _synthesis;
    std::shared_ptr<EspeakPcmPlayer> _player; // shared with the synthesis in progress
};
