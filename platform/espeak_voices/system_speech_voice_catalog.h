#pragma once
// The host's "com.tavlio.app/system_speech" channel: which Chinese system voices really speak.
// Each candidate (a language tag whose first piece is zh, cmn or yue) is test-synthesised with
// "你好。" and kept only when a sample is audible. One scan runs at a time and every call made
// during it gets its answer; a scan stops taking voices after 12 s, a probe after 2 s, and
// results are kept for 60 s, so calls after a full scan are answered from the cache at once.
// "invalidateVoice" keeps a voice out for those 60 s.
#include "platform/clock/clock.h"
#include "platform/host_channels/host_channel_registry.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariant>
#include <deque>
#include <functional>
#include <memory>
#include <optional>

// One buffer of a probe: float or 16-bit samples of the first channel; an empty PCM buffer
// marks the end of the utterance.
struct SpeechProbeBuffer {
    bool isPcm = true;
    QList<float> floatSamples;
    QList<qint16> intSamples;
    bool empty() const { return floatSamples.isEmpty() && intSamples.isEmpty(); }
    bool audible() const;
};

// Where the voices and their probes come from: espeak-ng, or a test's script.
class SpeechVoiceSource {
public:
    struct Voice {
        QString identifier;
        QString name;
        QString language;
        QString quality = QStringLiteral("default");
    };
    virtual ~SpeechVoiceSource() = default;
    // The system's voices in its order; may answer before it returns.
    virtual void listVoices(QObject* context, std::function<void(QList<Voice>)> done) = 0;
    // Synthesises the text with the voice into buffers handed to onBuffer on context's thread.
    virtual void startProbe(const Voice& voice, const QString& text, QObject* context,
                            std::function<void(SpeechProbeBuffer)> onBuffer) = 0;
    // Stops the probe in flight at once.
    virtual void stopProbe() = 0;
};

class EspeakVoiceSource : public SpeechVoiceSource {
public:
    void listVoices(QObject* context, std::function<void(QList<Voice>)> done) override;
    void startProbe(const Voice& voice, const QString& text, QObject* context,
                    std::function<void(SpeechProbeBuffer)> onBuffer) override;
    void stopProbe() override;

private:
    std::optional<QList<Voice>> _voices; // espeak-ng's list does not change while we run
    std::shared_ptr<class EspeakSynthesis> _probe;
};

class SpeechVoiceAvailability : public QObject {
public:
    static constexpr qint64 scanBudgetMs = 12'000;
    static constexpr qint64 probeLimitMs = 2'000;
    static constexpr qint64 cacheLifetimeMs = 60'000;

    explicit SpeechVoiceAvailability(std::unique_ptr<SpeechVoiceSource> source, QObject* parent = nullptr);
    ~SpeechVoiceAvailability() override;

    // Whether a language tag makes a voice a candidate.
    static bool isCandidateLanguage(const QString& tag);
    // A voice as the channel describes it: identifier, name, locale, quality.
    static QVariantMap describe(const SpeechVoiceSource::Voice& voice);

    // Starts or joins a scan; done gets the usable voices' descriptions.
    void availableVoices(std::function<void(QVariantList)> done);
    void invalidate(const QString& identifier);
    bool scanning() const { return !_completions.empty(); }

private:
    struct CachedResult {
        bool usable = false;
        qint64 checkedAtMs = 0;
    };
    void examineNext();
    void probe(const SpeechVoiceSource::Voice& voice);
    void endProbe(quint64 probeId, const SpeechVoiceSource::Voice& voice, bool usable);
    void endScan();

    std::unique_ptr<SpeechVoiceSource> _source;
    QHash<QString, CachedResult> _cache;
    std::vector<std::function<void(QVariantList)>> _completions;
    std::deque<SpeechVoiceSource::Voice> _candidates;
    QVariantList _available;
    quint64 _probeId = 0; // 0: no probe in flight
    quint64 _lastProbeId = 0;
    std::unique_ptr<ClockTimer> _probeLimit;
    qint64 _deadlineMs = 0;
};

class SystemSpeechVoiceCatalog {
public:
    static constexpr char kChannel[] = "com.tavlio.app/system_speech";

    explicit SystemSpeechVoiceCatalog(std::unique_ptr<SpeechVoiceSource> source = std::make_unique<EspeakVoiceSource>());
    void handle(const QString& method, const QVariant& arguments, HostReply reply);
    void registerChannel(HostChannelRegistry& registry);
    SpeechVoiceAvailability& availability() { return *_availability; }

    // The App's own answer where no host serves the channel: espeak-ng's candidate voices as
    // they are listed, without probing.
    static void handleUnprobed(const QString& method, const QVariant& arguments, HostReply reply);

private:
    std::unique_ptr<SpeechVoiceAvailability> _availability;
};
