#pragma once
// The sound thread: the sound players' streams live on one long-lived thread, so that
// connecting to the audio server, opening a stream, writing to it and a server that fails or
// hangs never hold up the UI thread. A voice (one per player) is one stream, opened with its
// first sound and kept open: a sound is written to it whole. Decoded files are kept there.
#include <QString>
#include <functional>

struct SoundOutputReply {
    enum class Kind {
        played,        // played out
        fileFailed,    // the file could not be read or decoded
        outputFailed,  // the audio device or server could not play it
    };
    Kind kind = Kind::played;
    QString error;
};
using SoundOutputReplyHandler = std::function<void(SoundOutputReply)>;

class SoundOutput {
public:
    // A new voice; its stream opens with its first sound (and again after a failure).
    static quint64 newVoice();
    // Queues the WAV file on the voice at the volume (0 … 1). Never waits: the handler runs
    // later on the thread that first used SoundOutput (the UI thread), once.
    static void play(quint64 voice, const QString& path, double volume, SoundOutputReplyHandler reply);
    // Decodes the WAV file ahead of its first play, on the sound thread.
    static void prepare(const QString& path);
    // Closes the voice's stream; a reply still pending is dropped.
    static void release(quint64 voice);
};
