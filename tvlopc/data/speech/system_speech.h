#pragma once
// Read-aloud with the system's own voices. SystemSpeechVoice is one voice as the host reports
// it on "com.tavlio.app/system_speech", with the rules that turn the host's list into the one
// the panel offers (merged sizes of one voice, Chinese only, best locales first). SystemSpeech
// is the speaker of one read-aloud session: it lists the voices, selects one, speaks one text
// at a time through the system text-to-speech service and watches each utterance with time
// limits; stops run one after the other, and a text is never spoken before an earlier stop ends.
#include "platform/clock/completion_signal.h"
#include "platform/espeak_voices/system_tts_service.h"
#include "platform/host_channels/host_channel_registry.h"
#include "tvlo_onnxruntime/src/speech_errors.h"

#include <QList>
#include <QMap>
#include <QObject>
#include <QSet>
#include <QString>
#include <QVariant>
#include <functional>
#include <memory>
#include <qcoro/qcorotask.h>

// The voice cannot speak; the message tells the writer to choose another.
class SystemSpeechUnavailable : public SpeechError {
public:
    explicit SystemSpeechUnavailable(const QString& message) : SpeechError("", message) {}
};

// A started utterance was cut off by the system; reading can go on from the same sentence.
class SystemSpeechInterrupted : public SpeechError {
public:
    SystemSpeechInterrupted() : SpeechError("", QStringLiteral("系统朗读已中断，可从当前句继续")) {}
};

class SystemSpeechVoice {
public:
    SystemSpeechVoice() = default;
    explicit SystemSpeechVoice(QMap<QString, QString> values, QSet<QString> aliasIds = {})
        : _values(std::move(values)), _aliasIds(std::move(aliasIds)) {}

    const QMap<QString, QString>& values() const { return _values; }
    const QSet<QString>& aliasIds() const { return _aliasIds; }

    QString nativeName() const { return _values.value(QStringLiteral("name")); }
    QString locale() const { return _values.value(QStringLiteral("locale")); }
    QString id() const;
    QString language() const;
    QString name() const;
    QString languageLabel() const;
    QString canonicalId() const { return canonicalIdentifier(id()); }
    int rank() const;
    bool matchesId(const QString& id) const;
    bool operator==(const SystemSpeechVoice&) const = default;

    // The same voice in two sizes: ".super-compact." is read as ".compact.".
    static QString canonicalIdentifier(const QString& identifier);
    // The offered voices of the host's reply, without the rejected canonical ids.
    static QList<SystemSpeechVoice> available(const QVariant& reply, const QSet<QString>& rejectedIds);

private:
    QString normalizedLocale() const;
    QMap<QString, QString> _values;
    QSet<QString> _aliasIds;
};

class SystemSpeech : public QObject {
public:
    static constexpr qint64 voicesLimitMs = 30'000;
    static constexpr qint64 startLimitMs = 5'000;
    static constexpr qint64 speakReplyLimitMs = 5'000;
    static constexpr qint64 utteranceLimitMs = 180'000;
    static constexpr qint64 stopLimitMs = 2'000;
    static constexpr qint64 stopAcknowledgementLimitMs = 400;

    // A call on the system-speech channel; done gets the answer once.
    using Channel = std::function<void(const QString& method, const QVariant& arguments,
                                       std::function<void(const HostAnswer&)> done)>;
    // The host's channel when the host serves it, else the App's own unprobed voice list.
    static Channel defaultChannel();

    explicit SystemSpeech(std::unique_ptr<SystemTtsService> service, Channel channel = defaultChannel(),
                          QObject* parent = nullptr);
    ~SystemSpeech() override;

    QCoro::Task<QList<SystemSpeechVoice>> voices();
    QCoro::Task<void> select(SystemSpeechVoice voice, double speed);
    // Completes when the utterance ended or was stopped; fails with SystemSpeechUnavailable,
    // SystemSpeechInterrupted or the service's error.
    QCoro::Task<void> speak(QString text, std::function<bool()> stillWanted);
    // Ends the utterance and stops the service; completes when this stop step has run.
    QCoro::Task<void> stop();
    void reject(const SystemSpeechVoice& voice);
    const QSet<QString>& rejectedIds() const { return _rejectedIds; }
    static double rateForSpeed(double speed);

private:
    struct Utterance;
    void onStarted();
    void onCompleted();
    void onPausedOrCancelled();
    void onFailed();
    static QCoro::Task<void> runStopStep(QPointer<SystemSpeech> self, std::shared_ptr<CompletionSignal> previous,
                                         std::shared_ptr<CompletionSignal> tail, bool running);

    std::unique_ptr<SystemTtsService> _service;
    Channel _channel;
    QSet<QString> _rejectedIds;
    std::shared_ptr<Utterance> _current;
    std::shared_ptr<CompletionSignal> _stopAcknowledgement;
    std::shared_ptr<CompletionSignal> _stopTail;
};
