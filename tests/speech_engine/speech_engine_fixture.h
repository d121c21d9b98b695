#pragma once
// Shared by the engine tests: the fetched ONNX Runtime library, the stand-in models written at
// build time (tools/make_stub_models.py) and a voice package folder made of them.
#include "speech_text/kokoro_frontend_fixture.h"
#include "support/prerequisite.h"
#include "tvlo_onnxruntime/src/bindings/onnx_runtime_bindings.h"
#include "tvlo_onnxruntime/src/speech_errors.h"
#include "tvlo_onnxruntime/src/worker/kokoro_worker_protocol.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QtEndian>
#include <array>
#include <gtest/gtest.h>
#include <optional>

namespace speechengine {

inline QString stubModel(const QString& name) {
    return QCoreApplication::applicationDirPath() + QStringLiteral("/../tests/speech_engine/models/") +
           name;
}

// The library scripts/fetch-onnxruntime.sh puts beside the program's bin/ folder.
inline QString fetchedRuntime() {
    return QCoreApplication::applicationDirPath() + QStringLiteral("/../lib/libonnxruntime.so.1");
}

// Sets an environment variable for one scope and puts the old value back.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const QByteArray& value)
        : _name(name), _old(qEnvironmentVariableIsSet(name) ? std::optional(qgetenv(name)) : std::nullopt) {
        qputenv(name, value);
    }
    ~ScopedEnv() {
        if (_old) {
            qputenv(_name, *_old);
        } else {
            qunsetenv(_name);
        }
    }

private:
    const char* _name;
    std::optional<QByteArray> _old;
};

// Tests that drive the real runtime: TVLO_ONNX_LIBRARY names it, or the fetched one is used.
class RuntimeTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (qEnvironmentVariableIsEmpty("TVLO_ONNX_LIBRARY")) {
            qputenv("TVLO_ONNX_LIBRARY", fetchedRuntime().toUtf8());
        }
        TVLO_REQUIRE_PREREQUISITE(QFileInfo::exists(OnnxRuntimeBindings::libraryPath()),
                                  "the ONNX Runtime library (scripts/fetch-onnxruntime.sh)");
        TVLO_REQUIRE_PREREQUISITE(QFileInfo::exists(stubModel(QStringLiteral("stub.onnx"))),
                                  "the stand-in models (python3-onnx)");
    }
};

// The style row (voice, m) of a marked voices.bin: distinct small values, exact in 16 bits.
inline std::array<float, 256> markedRow(int voice, int m) {
    std::array<float, 256> row{};
    row[0] = float(m) / 1024.0f;
    row[1] = float(voice + 1) / 1024.0f;
    row[255] = -0.25f;
    return row;
}

// A voice package folder: a stand-in model as model.int8.onnx, the front-end files and a
// sparse voices.bin of the right length in which the rows of marked voices are written.
class ModelFolder : public speechfrontend::FrontendFixture {
public:
    explicit ModelFolder(const QString& model = QStringLiteral("stub.onnx"),
                         qint64 voicesBytes = KokoroWorkerProtocol::voicesBytes) {
        useModel(model);
        QFile voices(voicesPath());
        EXPECT_TRUE(voices.open(QIODevice::WriteOnly) && voices.resize(voicesBytes));
    }
    QString modelPath() const { return path() + QStringLiteral("/model.int8.onnx"); }
    QString voicesPath() const { return path() + QStringLiteral("/voices.bin"); }
    void useModel(const QString& model) const {
        QFile::remove(modelPath());
        EXPECT_TRUE(QFile::copy(stubModel(model), modelPath()));
    }
    // Writes every row of the voice as markedRow gives it (or the given row for all).
    void markVoice(int voice, std::optional<std::array<float, 256>> same = std::nullopt) const {
        QFile voices(voicesPath());
        ASSERT_TRUE(voices.open(QIODevice::ReadWrite));
        ASSERT_TRUE(voices.seek(qint64(voice) * KokoroWorkerProtocol::rowsPerVoice *
                                KokoroWorkerProtocol::rowBytes));
        QByteArray rows;
        for (int m = 0; m < KokoroWorkerProtocol::rowsPerVoice; ++m) {
            const std::array<float, 256> row = same ? *same : markedRow(voice, m);
            for (const float value : row) {
                char bytes[4];
                qToLittleEndian<float>(value, bytes);
                rows.append(bytes, 4);
            }
        }
        ASSERT_EQ(voices.write(rows), rows.size());
    }
};

// The message of the speech error thrown by f (its text form with the label), or "".
template <typename F>
QString thrownText(F f) {
    try {
        f();
    } catch (const std::exception& error) {
        return QString::fromUtf8(error.what());
    }
    return QString();
}

} // namespace speechengine
