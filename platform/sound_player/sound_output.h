#pragma once
// The sound players' streams. A voice (one per player) is one stream, opened with its first
// sound and kept open: a sound is written to it whole. Connecting to the audio server, opening
// a stream and decoding a file happen on one long-lived sound thread, so that a server that
// fails or hangs never holds up the UI thread; once a voice's stream is open and its file
// decoded, a sound is written from the caller under the audio library's lock, and its end is
// timed and answered on the library's own thread, so a key wakes no thread of ours.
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
    // later on the thread that first used SoundOutput (the UI thread), once. With quietEnd a
    // sound that plays out wakes nobody: its handler runs at the next collectEnded() (failures
    // are still answered at once).
    static void play(quint64 voice, const QString& path, double volume, SoundOutputReplyHandler reply,
                     bool quietEnd = false);
    // Runs, here and now, the handlers of the quiet sounds that have played out since.
    static void collectEnded();
    // Decodes the WAV file ahead of its first play, on the sound thread.
    static void prepare(const QString& path);
    // Drops the decoded form of a file played once (a read-aloud clip).
    static void forget(const QString& path);
    // Closes the voice's stream; a reply still pending is dropped.
    static void release(quint64 voice);
};
