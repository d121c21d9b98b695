#pragma once
// The one espeak-ng engine of the process, shared by read-aloud and the host's voice catalogue.
// espeak-ng keeps global state and is not re-entrant, so one thread owns it: the voice list, a
// voice check and every synthesis run there one after the other, and their results reach the
// asker's thread as copies. Samples are 16-bit little-endian, one channel, at sampleRate().
#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>

struct EspeakVoiceInfo {
    QString identifier; // espeak-ng's file identifier, e.g. "sit/cmn"
    QString name;
    QString language; // the first language the voice speaks
    bool operator==(const EspeakVoiceInfo&) const = default;
};

struct EspeakSynthesisRequest {
    QString voiceId; // an identifier; the engine keeps its voice when it is the same
    QString text;
    int wordsPerMinute = 175;
    int volume = 100;
};

// A synthesis in flight. Cancelling stops it at the next chunk; no callback runs afterwards.
class EspeakSynthesis {
public:
    void cancel() { _cancelled.store(true); }
    bool isCancelled() const { return _cancelled.load(); }

private:
    std::atomic<bool> _cancelled{false};
};

class EspeakEngine {
public:
    // Rate limits of espeak-ng in words a minute.
    static constexpr int minWordsPerMinute = 80;
    static constexpr int maxWordsPerMinute = 450;

    static EspeakEngine& instance();
    ~EspeakEngine();
    EspeakEngine(const EspeakEngine&) = delete;
    EspeakEngine& operator=(const EspeakEngine&) = delete;

    // Callbacks run on context's thread (a queued call), or on the engine's own thread when
    // context is null. A context must outlive the request or be destroyed on its own thread;
    // what is still queued for it then is dropped.

    // The voices espeak-ng knows, in its order; none when the engine cannot start (no data).
    void listVoices(QObject* context, std::function<void(std::optional<QList<EspeakVoiceInfo>>)> done);
    // Whether espeak-ng can load the voice.
    void checkVoice(const QString& identifier, QObject* context, std::function<void(bool)> done);
    // Synthesises the text: chunks in order, then onEnd with an empty text, or with a
    // description when the voice cannot be loaded, the engine cannot start or synthesis fails.
    std::shared_ptr<EspeakSynthesis> synthesize(EspeakSynthesisRequest request, QObject* context,
                                                std::function<void(QByteArray)> onChunk,
                                                std::function<void(QString)> onEnd);
    // 0 until the engine has started, and when it cannot start.
    int sampleRate() const { return _sampleRate.load(); }

private:
    EspeakEngine();
    struct Worker;
    void post(std::function<void()> job);
    std::unique_ptr<Worker> _worker;
    std::atomic<int> _sampleRate{0};
};
