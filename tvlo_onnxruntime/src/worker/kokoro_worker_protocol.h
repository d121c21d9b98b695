#pragma once
// What travels between the synthesis worker and its owner, and what the worker does with it.
// Requests are copied in; a reply's clip is moved out; a failure travels as its text form.
#include "tvlo_onnxruntime/src/model/kokoro_cpu_model.h"

#include <QByteArray>
#include <QFile>
#include <QString>
#include <memory>
#include <optional>

class KokoroFrontend;
class KokoroSession;

struct KokoroWorkerProtocol {
    struct Request {
        int id = 0;
        QString directory;
        // None: a warm-up, which loads the directory and answers zero bytes.
        std::optional<QString> text;
        int voice = 0;
        double speed = 1.0;
        bool trim = false;
    };
    struct Reply {
        int id = 0;
        // The failure's text form ("Bad state: …", "FormatException: …"); none on success.
        std::optional<QString> error;
        QByteArray data;
    };

    // voices.bin: 103 voices × 510 rows × 256 little-endian floats; row m is the style of a chunk
    // of m ids.
    static constexpr int voiceCount = 103;
    static constexpr int rowsPerVoice = 510;
    static constexpr qint64 rowBytes = 1024;
    static constexpr qint64 voicesBytes = voiceCount * rowsPerVoice * rowBytes;

    // 64 × speed rounded half away from zero, within 32 to 96.
    static int tokenBudget(double speed);
};

// The worker's side: the one loaded model directory and the handling of each request in turn.
// Blocking; runs on the worker's thread only.
class KokoroWorkerEngine {
public:
    explicit KokoroWorkerEngine(std::optional<KokoroModelPatch> patch);
    ~KokoroWorkerEngine();
    KokoroWorkerEngine(const KokoroWorkerEngine&) = delete;
    KokoroWorkerEngine& operator=(const KokoroWorkerEngine&) = delete;

    // Every request is answered, failures included.
    KokoroWorkerProtocol::Reply handle(const KokoroWorkerProtocol::Request& request);
    // Releases the loaded directory.
    void close();
    // The directory loaded, or empty.
    const QString& loadedDirectory() const { return _directory; }

private:
    void _load(const QString& directory);
    QByteArray _synthesize(const KokoroWorkerProtocol::Request& request);

    std::optional<KokoroModelPatch> _patch;
    std::unique_ptr<KokoroSession> _session;
    std::unique_ptr<KokoroFrontend> _frontend;
    std::unique_ptr<QFile> _voices;
    QString _directory;
};
