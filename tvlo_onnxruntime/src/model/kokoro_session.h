#pragma once
// The Kokoro speech model of one voice package on the processor: one chunk of token ids, a
// style row and a speed in, mono samples at 24000 Hz out. Used from one thread only (the
// synthesis worker's); every call blocks it.
#include "tvlo_onnxruntime/src/bindings/onnx_runtime_bindings.h"

#include <QList>
#include <QString>
#include <span>
#include <vector>

class KokoroSession {
public:
    static constexpr int maxTokens = 509;
    static constexpr int styleValues = 256;
    static constexpr double minSpeed = 0.5;
    static constexpr double maxSpeed = 2.0;
    // 180 seconds.
    static constexpr size_t maxSamples = 4'320'000;

    // A ready session for the model file; throws, having released what it created.
    explicit KokoroSession(const QString& modelPath);
    ~KokoroSession();
    KokoroSession(const KokoroSession&) = delete;
    KokoroSession& operator=(const KokoroSession&) = delete;

    // Runs the model once. Throws the argument error "朗读参数不正确" for a bad input and a
    // state error otherwise; a failure leaves the session usable.
    std::vector<float> generate(const QList<int>& tokens, std::span<const float> style,
                                double speed);
    // Releases the native handles; later calls do nothing.
    void close();
    // The runtime's release text.
    QString runtimeVersion() const { return _api.version(); }

private:
    // A value lent our buffer: the value is released before the buffer is freed.
    struct Tensor {
        OrtValue* value = nullptr;
        std::vector<std::byte> buffer;
    };

    void _check(OrtStatus* status) const;
    Tensor _tensor(const void* bytes, size_t length, std::span<const int64_t> shape,
                   int elementType) const;
    std::vector<float> _audio(OrtValue* output) const;

    const OnnxRuntimeBindings _api;
    OrtEnv* _env = nullptr;
    OrtSession* _session = nullptr;
    OrtMemoryInfo* _memoryInfo = nullptr;
    bool _closed = false;
};
