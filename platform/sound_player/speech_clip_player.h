#pragma once
// The player of read-aloud clips: unlike a sound effect, a clip is loaded first (decoded ahead
// while the other player still plays) and started later, and its end arrives as an event.
#include <QObject>
#include <QString>
#include <qcoro/qcorotask.h>
#include <memory>

class AudioSoundEffectPlayer;

class SpeechClipPlayer : public QObject {
    Q_OBJECT
public:
    // Loads the WAV file as the source; starting plays it from its beginning.
    virtual QCoro::Task<void> setSource(QString localPath) = 0;
    // Starts the loaded source; returns once it is on its way (its end is completed()).
    virtual QCoro::Task<void> resume() = 0;
    // Ends what plays without an event.
    virtual QCoro::Task<void> stop() = 0;
    // Releases the output; later calls do nothing.
    virtual QCoro::Task<void> dispose() = 0;

Q_SIGNALS:
    // The source played out.
    void completed();
    // The source could not be played (file or output).
    void failed(QString error);
};

// On the sound players' streams (sound_output.h): the load decodes the file on the sound
// thread, so starting it later writes at once.
class AudioSpeechClipPlayer : public SpeechClipPlayer {
    Q_OBJECT
public:
    AudioSpeechClipPlayer();
    ~AudioSpeechClipPlayer() override;
    QCoro::Task<void> setSource(QString localPath) override;
    QCoro::Task<void> resume() override;
    QCoro::Task<void> stop() override;
    QCoro::Task<void> dispose() override;

private:
    void _forgetSource();

    std::shared_ptr<AudioSoundEffectPlayer> _player;
    QString _source;
    quint64 _play = 0; // tells the end of the current start from an earlier one
    bool _disposed = false;
};
