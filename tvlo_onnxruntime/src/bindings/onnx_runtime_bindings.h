#pragma once
// The ONNX Runtime C interface, declared here: no header package exists for it. The library is
// opened at run time and reached through the function table of API version 14, whose layout is
// frozen; only slots of that version are ever touched. Every call goes through call<Slot>(), so
// each slot has exactly one signature.
#include <QString>
#include <cstddef>
#include <cstdint>
#include <stdexcept>

// Opaque handles of the runtime.
struct OrtApiBase;
struct OrtStatus;
struct OrtEnv;
struct OrtSessionOptions;
struct OrtSession;
struct OrtMemoryInfo;
struct OrtValue;
struct OrtRunOptions;
struct OrtTensorTypeAndShapeInfo;

// The library could not be opened or lacks its entry point; the text is the loader's own.
class OnnxRuntimeLoadError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class OnnxRuntimeBindings {
public:
    static constexpr uint32_t apiVersion = 14;
    // The last slot of version 14's table.
    static constexpr int lastSlot = 238;

    enum class Slot : int {
        CreateStatus = 0,
        GetErrorCode = 1,
        GetErrorMessage = 2,
        CreateEnvWithCustomLogger = 4,
        CreateSession = 7,
        Run = 9,
        CreateSessionOptions = 10,
        DisableMemPattern = 17,
        SetIntraOpNumThreads = 24,
        SetInterOpNumThreads = 25,
        CreateTensorWithDataAsOrtValue = 49,
        GetTensorMutableData = 51,
        GetTensorElementType = 60,
        GetTensorShapeElementCount = 64,
        GetTensorTypeAndShape = 65,
        CreateCpuMemoryInfo = 69,
        ReleaseEnv = 92,
        ReleaseStatus = 93,
        ReleaseMemoryInfo = 94,
        ReleaseSession = 95,
        ReleaseValue = 96,
        ReleaseTensorTypeAndShapeInfo = 99,
        ReleaseSessionOptions = 100,
    };

    // Element types, logging levels and memory kinds as the runtime numbers them.
    static constexpr int elementFloat = 1;
    static constexpr int elementInt64 = 7;
    static constexpr int elementDouble = 11;
    static constexpr int loggingError = 3;
    static constexpr int arenaAllocator = 1;
    static constexpr int defaultMemory = 0;

    using LoggingFunction = void (*)(void* param, int severity, const char* category,
                                     const char* logId, const char* codeLocation,
                                     const char* message);

    template <Slot S> struct Signature;

    // TVLO_ONNX_LIBRARY when set and not empty; else libraryPathFor the running program.
    static QString libraryPath();
    // The library beside the program (an installed copy), else in lib/ beside the program's bin/
    // folder (the build tree).
    static QString libraryPathFor(const QString& programDir);
    // Opens the library (again: harmless) and asks for the version 14 table. Throws
    // OnnxRuntimeLoadError, or the state error "ONNX运行库不支持API 14".
    static OnnxRuntimeBindings open();
    static OnnxRuntimeBindings openAt(const QString& libraryFile);

    // The runtime's release text, e.g. "1.30.0".
    QString version() const;

    template <Slot S, typename... A>
    auto call(A&&... args) const {
        using F = typename Signature<S>::type;
        return reinterpret_cast<F>(_table[static_cast<int>(S)])(std::forward<A>(args)...);
    }

private:
    using Fn = void (*)();
    OnnxRuntimeBindings(const OrtApiBase* base, const Fn* table) : _base(base), _table(table) {}
    const OrtApiBase* _base;
    const Fn* _table;
};

#define TVLO_ORT_SLOT(name, ...)                                                                   \
    template <> struct OnnxRuntimeBindings::Signature<OnnxRuntimeBindings::Slot::name> {          \
        using type = __VA_ARGS__;                                                                   \
    };
TVLO_ORT_SLOT(CreateStatus, OrtStatus* (*)(int, const char*))
TVLO_ORT_SLOT(GetErrorCode, int (*)(const OrtStatus*))
TVLO_ORT_SLOT(GetErrorMessage, const char* (*)(const OrtStatus*))
TVLO_ORT_SLOT(CreateEnvWithCustomLogger,
              OrtStatus* (*)(OnnxRuntimeBindings::LoggingFunction, void*, int, const char*, OrtEnv**))
TVLO_ORT_SLOT(CreateSession,
              OrtStatus* (*)(const OrtEnv*, const char*, const OrtSessionOptions*, OrtSession**))
TVLO_ORT_SLOT(Run, OrtStatus* (*)(OrtSession*, const OrtRunOptions*, const char* const*,
                                  const OrtValue* const*, size_t, const char* const*, size_t,
                                  OrtValue**))
TVLO_ORT_SLOT(CreateSessionOptions, OrtStatus* (*)(OrtSessionOptions**))
TVLO_ORT_SLOT(DisableMemPattern, OrtStatus* (*)(OrtSessionOptions*))
TVLO_ORT_SLOT(SetIntraOpNumThreads, OrtStatus* (*)(OrtSessionOptions*, int))
TVLO_ORT_SLOT(SetInterOpNumThreads, OrtStatus* (*)(OrtSessionOptions*, int))
TVLO_ORT_SLOT(CreateTensorWithDataAsOrtValue,
              OrtStatus* (*)(const OrtMemoryInfo*, void*, size_t, const int64_t*, size_t, int,
                             OrtValue**))
TVLO_ORT_SLOT(GetTensorMutableData, OrtStatus* (*)(OrtValue*, void**))
TVLO_ORT_SLOT(GetTensorElementType, OrtStatus* (*)(const OrtTensorTypeAndShapeInfo*, int*))
TVLO_ORT_SLOT(GetTensorShapeElementCount,
              OrtStatus* (*)(const OrtTensorTypeAndShapeInfo*, size_t*))
TVLO_ORT_SLOT(GetTensorTypeAndShape, OrtStatus* (*)(const OrtValue*, OrtTensorTypeAndShapeInfo**))
TVLO_ORT_SLOT(CreateCpuMemoryInfo, OrtStatus* (*)(int, int, OrtMemoryInfo**))
TVLO_ORT_SLOT(ReleaseEnv, void (*)(OrtEnv*))
TVLO_ORT_SLOT(ReleaseStatus, void (*)(OrtStatus*))
TVLO_ORT_SLOT(ReleaseMemoryInfo, void (*)(OrtMemoryInfo*))
TVLO_ORT_SLOT(ReleaseSession, void (*)(OrtSession*))
TVLO_ORT_SLOT(ReleaseValue, void (*)(OrtValue*))
TVLO_ORT_SLOT(ReleaseTensorTypeAndShapeInfo, void (*)(OrtTensorTypeAndShapeInfo*))
TVLO_ORT_SLOT(ReleaseSessionOptions, void (*)(OrtSessionOptions*))
#undef TVLO_ORT_SLOT
