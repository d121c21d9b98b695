#include "onnx_runtime_bindings.h"

#include "tvlo_onnxruntime/src/speech_errors.h"

#include <QFileInfo>
#include <dlfcn.h>

// The entry structure: exactly these two functions, in this order, in every release.
struct OrtApiBase {
    const void* (*GetApi)(uint32_t version);
    const char* (*GetVersionString)();
};

QString OnnxRuntimeBindings::libraryPath() {
    const QString configured = qEnvironmentVariable("TVLO_ONNX_LIBRARY");
    if (!configured.isEmpty()) {
        return configured;
    }
    // The running program, also before (or without) an application object.
    const QString program = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
    return libraryPathFor(QFileInfo(program).absolutePath());
}

QString OnnxRuntimeBindings::libraryPathFor(const QString& programDir) {
    // An installed copy keeps the library beside the program; the build tree keeps it in lib/
    // beside the program's bin/.
    const QString beside = programDir + QStringLiteral("/libonnxruntime.so.1");
    const QString buildTree = programDir + QStringLiteral("/../lib/libonnxruntime.so.1");
    if (!QFileInfo::exists(beside) && QFileInfo::exists(buildTree)) {
        return buildTree;
    }
    return beside;
}

OnnxRuntimeBindings OnnxRuntimeBindings::open() {
    return openAt(libraryPath());
}

OnnxRuntimeBindings OnnxRuntimeBindings::openAt(const QString& libraryFile) {
    const QByteArray path = libraryFile.toUtf8();
    // Never closed: the runtime keeps a helper thread until it is unloaded, and a second open
    // of a loaded library only counts a reference.
    void* handle = dlopen(path.constData(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        throw OnnxRuntimeLoadError(dlerror());
    }
    dlerror();
    void* entry = dlsym(handle, "OrtGetApiBase");
    if (!entry) {
        const char* why = dlerror();
        throw OnnxRuntimeLoadError(why ? why : "OrtGetApiBase: undefined symbol");
    }
    const auto* base = reinterpret_cast<const OrtApiBase* (*)()>(entry)();
    const void* table = base ? base->GetApi(apiVersion) : nullptr;
    if (!table) {
        throw SpeechStateError(QStringLiteral("ONNX运行库不支持API 14"));
    }
    return OnnxRuntimeBindings(base, static_cast<const Fn*>(table));
}

QString OnnxRuntimeBindings::version() const {
    return QString::fromUtf8(_base->GetVersionString());
}
