/*
 * Runs the speech model through the ONNX Runtime C interface: token ids, a style vector and a
 * speed go in, float audio samples come out. The constructor opens the library and creates the
 * environment, session and memory description that later calls share; generate builds three input
 * tensors, runs the session and copies the result out. Runtime calls that return a status go
 * through _check, which turns a failure into an exception. Handles are raw pointers, so each path,
 * including the failing ones, releases them by hand. After close() generate refuses to run.
 */
#include "kokoro_session.h"

#include "tvlo_onnxruntime/src/speech_errors.h"

#include <QLoggingCategory>
#include <cmath>
#include <cstring>

using Slot = OnnxRuntimeBindings::Slot;

namespace {

Q_LOGGING_CATEGORY(kokoroRuntimeLog, "tvlo.speech.onnxruntime")

// The runtime's own lines go to our log instead of its coloured stderr lines.
void kokoroRuntimeLogLine(void*, int severity, const char*, const char*, const char* location,
                          const char* message) {
    if (severity >= OnnxRuntimeBindings::loggingError) {
        qCWarning(kokoroRuntimeLog, "[speech] onnxruntime: %s (%s)", message, location);
    } else {
        qCInfo(kokoroRuntimeLog, "[speech] onnxruntime: %s", message);
    }
}

constexpr char kokoroLogId[] = "tvlo-speech";

} // namespace

// If opening the library throws, no handle exists yet. Later failures are cleaned up in the catch
// block, because the destructor does not run for an object whose constructor threw.
KokoroSession::KokoroSession(const QString& modelPath) : _api(OnnxRuntimeBindings::open()) {
    const QByteArray path = modelPath.toUtf8();
    OrtSessionOptions* options = nullptr;
    try {
        // The order matters: the session needs the environment and the finished options, so it is
        // created after both.
        _check(_api.call<Slot::CreateEnvWithCustomLogger>(
            &kokoroRuntimeLogLine, nullptr, OnnxRuntimeBindings::loggingError, kokoroLogId, &_env));
        _check(_api.call<Slot::CreateSessionOptions>(&options));
        _check(_api.call<Slot::SetIntraOpNumThreads>(options, 2));
        _check(_api.call<Slot::SetInterOpNumThreads>(options, 1));
        // Memory patterns plan allocations for repeated input shapes, whereas the token tensor
        // here changes its length with the text.
        _check(_api.call<Slot::DisableMemPattern>(options));
        _check(_api.call<Slot::CreateSession>(_env, path.constData(), options, &_session));
        _check(_api.call<Slot::CreateCpuMemoryInfo>(OnnxRuntimeBindings::arenaAllocator,
                                                    OnnxRuntimeBindings::defaultMemory,
                                                    &_memoryInfo));
    } catch (...) {
        _api.call<Slot::ReleaseSessionOptions>(options);
        close();
        throw;
    }
    // The options serve to create the session and are not kept as a member.
    _api.call<Slot::ReleaseSessionOptions>(options);
}

KokoroSession::~KokoroSession() {
    close();
}

// Takes ownership of the status; null means success. The message text belongs to the status, so it
// is copied before the release, and the status is also freed if that copying throws.
void KokoroSession::_check(OrtStatus* status) const {
    if (!status) {
        return;
    }
    QString message;
    try {
        const char* text = _api.call<Slot::GetErrorMessage>(status);
        message = QString::fromUtf8(text ? text : "");
    } catch (...) {
        _api.call<Slot::ReleaseStatus>(status);
        throw;
    }
    _api.call<Slot::ReleaseStatus>(status);
    throw SpeechStateError(QStringLiteral("本机模型运行失败：") + message);
}

// Returns an independent copy of the audio. The values made for one call are released before it
// returns or throws, so just the session, environment and memory description carry over.
std::vector<float> KokoroSession::generate(const QList<int>& tokens, std::span<const float> style,
                                           double speed) {
    if (_closed) {
        throw SpeechStateError(QStringLiteral("朗读模型已关闭"));
    }
    // The limit applies to the caller's tokens, without the two zeros added below. isfinite is
    // needed because a NaN speed would pass both range comparisons.
    if (tokens.isEmpty() || tokens.size() > maxTokens || style.size() != styleValues ||
        !std::isfinite(speed) || speed < minSpeed || speed > maxSpeed) {
        throw SpeechArgumentError(QStringLiteral("朗读参数不正确"));
    }
    // The ids are widened to the 64-bit element type and framed by a 0 at both ends: tokens 5 and
    // 9 become 0, 5, 9, 0 with the shape {1, 4}.
    std::vector<int64_t> ids;
    ids.reserve(size_t(tokens.size()) + 2);
    ids.push_back(0);
    for (const int id : tokens) {
        ids.push_back(id);
    }
    ids.push_back(0);
    const float speedValue = static_cast<float>(speed);
    const int64_t tokensShape[] = {1, int64_t(ids.size())};
    const int64_t styleShape[] = {1, styleValues};
    const int64_t speedShape[] = {1};

    static constexpr const char* inputNames[] = {"tokens", "style", "speed"};
    static constexpr const char* outputNames[] = {"audio"};
    std::vector<Tensor> tensors;
    // Room for the three is taken in advance, so that adding a finished tensor needs no allocation
    // that could fail before release knows about it.
    tensors.reserve(3);
    OrtValue* output = nullptr;
    // Shared by the normal and the failing path. A tensor's value goes before its buffer, because
    // the value refers to that memory.
    const auto release = [&] {
        _api.call<Slot::ReleaseValue>(output);
        output = nullptr;
        for (Tensor& tensor : tensors) {
            _api.call<Slot::ReleaseValue>(tensor.value);
            tensor.value = nullptr;
            tensor.buffer = {};
        }
    };
    try {
        tensors.push_back(_tensor(ids.data(), ids.size() * sizeof(int64_t), tokensShape,
                                  OnnxRuntimeBindings::elementInt64));
        tensors.push_back(_tensor(style.data(), style.size_bytes(), styleShape,
                                  OnnxRuntimeBindings::elementFloat));
        tensors.push_back(_tensor(&speedValue, sizeof speedValue, speedShape,
                                  OnnxRuntimeBindings::elementFloat));
        // Must stay in the order of inputNames, since the runtime pairs names and values by
        // position.
        const OrtValue* inputs[] = {tensors[0].value, tensors[1].value, tensors[2].value};
        // output is still null here, which tells the runtime to allocate the result itself; the
        // caller then has to release it.
        _check(_api.call<Slot::Run>(_session, nullptr, inputNames, inputs, size_t(3), outputNames,
                                    size_t(1), &output));
        // The samples must be copied out before release(), which frees the memory they come from.
        std::vector<float> samples = _audio(output);
        release();
        return samples;
    } catch (...) {
        release();
        throw;
    }
}

// The runtime wraps the given memory without copying it, so the bytes are first copied into a
// buffer that travels with the value and must live as long as it does. length counts bytes, not
// elements, and has to agree with shape and elementType.
KokoroSession::Tensor KokoroSession::_tensor(const void* bytes, size_t length,
                                             std::span<const int64_t> shape,
                                             int elementType) const {
    Tensor tensor;
    tensor.buffer.resize(length);
    std::memcpy(tensor.buffer.data(), bytes, length);
    try {
        _check(_api.call<Slot::CreateTensorWithDataAsOrtValue>(
            _memoryInfo, tensor.buffer.data(), length, shape.data(), shape.size(), elementType,
            &tensor.value));
    } catch (...) {
        _api.call<Slot::ReleaseValue>(tensor.value);
        throw;
    }
    return tensor;
}

// Checks the result before trusting its layout: type and element count come first, then the data
// is read as floats. The shape information is a handle of its own and is released on both paths.
std::vector<float> KokoroSession::_audio(OrtValue* output) const {
    OrtTensorTypeAndShapeInfo* info = nullptr;
    try {
        int elementType = 0;
        size_t count = 0;
        _check(_api.call<Slot::GetTensorTypeAndShape>(output, &info));
        _check(_api.call<Slot::GetTensorElementType>(info, &elementType));
        _check(_api.call<Slot::GetTensorShapeElementCount>(info, &count));
        // An empty result is an error too, and the upper bound is tested before memory for the
        // copy is taken.
        if (elementType != OnnxRuntimeBindings::elementFloat || count < 1 || count > maxSamples) {
            throw SpeechStateError(QStringLiteral("模型音频输出不正确"));
        }
        void* data = nullptr;
        _check(_api.call<Slot::GetTensorMutableData>(output, &data));
        const auto* first = static_cast<const float*>(data);
        std::vector<float> samples(first, first + count);
        // One NaN or infinite sample rejects the whole result, so callers receive finite values.
        for (const float sample : samples) {
            if (!std::isfinite(sample)) {
                throw SpeechStateError(QStringLiteral("模型生成了无效音频"));
            }
        }
        _api.call<Slot::ReleaseTensorTypeAndShapeInfo>(info);
        return samples;
    } catch (...) {
        _api.call<Slot::ReleaseTensorTypeAndShapeInfo>(info);
        throw;
    }
}

// May be called repeatedly: the destructor calls it again after an explicit close, and the
// constructor uses it when setup fails halfway.
void KokoroSession::close() {
    if (_closed) {
        return;
    }
    _closed = true;
    // The session goes before the environment it was created in, which has to outlive it.
    _api.call<Slot::ReleaseSession>(_session);
    _api.call<Slot::ReleaseMemoryInfo>(_memoryInfo);
    _api.call<Slot::ReleaseEnv>(_env);
    _session = nullptr;
    _memoryInfo = nullptr;
    _env = nullptr;
}
