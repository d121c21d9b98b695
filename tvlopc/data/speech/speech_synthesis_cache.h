#pragma once
// The synthesised clips of one reading (one voice, one speed, one text) by sentence index, so
// that a pause, a resume or a step back reuses audio, and two requests for one sentence share
// one synthesis; and the buffer policy that follows the measured synthesis speed to tell the
// offline playback how much audio to buffer before it starts and how far to synthesise ahead.
// Durations are microseconds.
#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>

class CompletionSignal;

class SpeechBufferPolicy {
public:
    struct Render {
        qint64 audio = 0;
        qint64 synthesis = 0;
    };
    static constexpr int recentRenders = 8;

    // One render: its wall time (queue wait included) and the length of its clip.
    void observe(qint64 synthesis, qint64 audio);
    // Synthesis over audio time of the renders after the first; 0 without audio.
    double realtimeRatio() const;
    // Audio to buffer before playback starts (2 to 6 s).
    qint64 startupTarget() const;
    qint64 resumeDuration() const;
    // How far synthesis runs ahead of playback (30 to 60 s).
    qint64 aheadDuration() const;

    int segments = 0;
    int underruns = 0; // raised by the playback
    qint64 synthesisTime = 0;
    qint64 audioTime = 0;

private:
    std::optional<Render> _first; // usually includes loading the model
    QList<Render> _recent;
};

class SpeechSynthesisCache {
public:
    struct Binding {
        QString voiceKey;
        double speed = 1.0;
        QString text;
        bool operator==(const Binding&) const = default;
    };
    using IsCurrent = std::function<bool()>;
    // Synthesises the clip; told whether the cache still wants it.
    using Render = std::function<QCoro::Task<QByteArray>(IsCurrent isCurrent)>;

    static constexpr qint64 maxBytes = 8'388'608;
    static constexpr int maxClips = 128;

    SpeechSynthesisCache();
    ~SpeechSynthesisCache();

    // Clears the clips when the binding differs from the current one.
    void bind(const Binding& binding);
    // The lowest index kept from now on; clips below it are dropped.
    void retainFrom(int index);
    // The clip of a sentence: kept, under way, or rendered now.
    QCoro::Task<QByteArray> read(int index, Render render);
    // Forgets everything: a new generation with a new policy. Renders under way go on; their
    // results are passed on, never stored.
    void clear();
    std::shared_ptr<SpeechBufferPolicy> policy() const;

    bool holds(int index) const;
    int clipCount() const;
    qint64 bytes() const;

    struct State;

private:
    std::shared_ptr<State> _s;
};
