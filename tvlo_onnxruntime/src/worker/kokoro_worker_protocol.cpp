/*
 * Turns sentences into WAV clips, keeping one model directory loaded at a time. handle() reloads
 * when a request names another directory, then the frontend turns the text into chunks of token
 * ids, the session generates samples chunk by chunk, and the samples are joined into one clip. A
 * failure in loading or synthesis becomes the reply's error text. The session, frontend and voices
 * file are set together by _load() and dropped together by close(), and a non-empty _directory
 * marks them as usable.
 */
#include "kokoro_worker_protocol.h"

#include "tvlo_onnxruntime/src/audio/speech_audio.h"
#include "tvlo_onnxruntime/src/model/kokoro_session.h"
#include "tvlo_onnxruntime/src/speech_errors.h"
#include "tvlo_onnxruntime/src/text/kokoro_frontend.h"

#include <QtEndian>
#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

int KokoroWorkerProtocol::tokenBudget(double speed) {
    // Speed 0.7 gives 44.8, hence 45; 0.4 gives 26 and is raised to 32; 2.0 gives 128 and is cut
    // to 96.
    return std::clamp(int(std::round(64.0 * speed)), 32, 96);
}

KokoroWorkerEngine::KokoroWorkerEngine(std::optional<KokoroModelPatch> patch)
    : _patch(std::move(patch)) {}

KokoroWorkerEngine::~KokoroWorkerEngine() {
    close();
}

void KokoroWorkerEngine::close() {
    // Emptied first, so that a throw while the session closes still makes the next request load
    // afresh.
    _directory.clear();
    if (_session) {
        _session->close();
    }
    _session.reset();
    _frontend.reset();
    _voices.reset();
}

KokoroWorkerProtocol::Reply KokoroWorkerEngine::handle(const KokoroWorkerProtocol::Request& request) {
    KokoroWorkerProtocol::Reply reply;
    reply.id = request.id;
    try {
        // The isEmpty() test matters for a request with an empty directory: it equals an empty
        // _directory, and without the test it would reach _synthesize() with null pointers.
        if (_directory.isEmpty() || request.directory != _directory) {
            close();
            _load(request.directory);
        }
        if (request.text) {
            reply.data = _synthesize(request);
        }
    } catch (const std::exception& error) {
        reply.error = QString::fromUtf8(error.what());
    } catch (...) {
        reply.error = QStringLiteral("Exception: 朗读出错了");
    }
    return reply;
}

void KokoroWorkerEngine::_load(const QString& directory) {
    const QString model = KokoroCpuModel::prepare(directory + QStringLiteral("/model.int8.onnx"),
                                                  _patch);
    auto frontend = std::make_unique<KokoroFrontend>(directory);
    auto session = std::make_unique<KokoroSession>(model);
    auto voices = std::make_unique<QFile>(directory + QStringLiteral("/voices.bin"));
    if (!voices->open(QIODevice::ReadOnly)) {
        throw SpeechFileSystemError(QStringLiteral("无法打开文件：") + voices->errorString(),
                                    voices->fileName());
    }
    // 103 × 510 × 1024 = 53,790,720 bytes; with exactly this size the row offsets computed in
    // _synthesize() stay inside the file.
    if (voices->size() != KokoroWorkerProtocol::voicesBytes) {
        throw SpeechFormatError(QStringLiteral("音色文件长度错误"));
    }
    _frontend = std::move(frontend);
    _session = std::move(session);
    _voices = std::move(voices);
    // Only now: a failure above leaves nothing loaded, and the next request starts over.
    _directory = directory;
}

QByteArray KokoroWorkerEngine::_synthesize(const KokoroWorkerProtocol::Request& request) {
    using P = KokoroWorkerProtocol;
    if (request.voice < 0 || request.voice >= P::voiceCount) {
        throw SpeechFormatError(QStringLiteral("音色编号错误"));
    }
    // Checked before tokenBudget(), whose conversion to int is undefined for NaN or infinity.
    if (!std::isfinite(request.speed) || request.speed < KokoroSession::minSpeed ||
        request.speed > KokoroSession::maxSpeed) {
        throw SpeechArgumentError(QStringLiteral("朗读语速不正确"));
    }
    const QList<QList<int>> chunks = _frontend->encode(*request.text, P::tokenBudget(request.speed));
    std::vector<float> kept;
    std::array<float, KokoroSession::styleValues> style{};
    std::array<char, P::rowBytes> row{};
    for (const QList<int>& chunk : chunks) {
        const qint64 m = chunk.size();
        // No style row exists for a chunk this long: refuse it before reading past the voice.
        if (m >= P::rowsPerVoice) {
            throw SpeechArgumentError(QStringLiteral("朗读参数不正确"));
        }
        // Voice 2 with a chunk of 10 ids reads row 2 × 510 + 10 = 1030, at byte 1,054,720.
        if (!_voices->seek((request.voice * P::rowsPerVoice + m) * P::rowBytes) ||
            _voices->read(row.data(), P::rowBytes) != P::rowBytes) {
            throw SpeechFileSystemError(QStringLiteral("无法读取文件：") + _voices->errorString(),
                                        _voices->fileName());
        }
        for (size_t i = 0; i < style.size(); ++i) {
            style[i] = qFromLittleEndian<float>(row.data() + i * sizeof(float));
        }
        const std::vector<float> samples = _session->generate(chunk, style, request.speed);
        const std::span<const float> part =
            request.trim ? SpeechAudio::trimSamples(samples) : std::span<const float>(samples);
        // part owns nothing and may point into samples, so its values are copied before the
        // iteration ends.
        kept.insert(kept.end(), part.begin(), part.end());
    }
    const QByteArray wav = SpeechAudio::encodeWav(kept);
    return request.trim ? SpeechAudio::prepareForPlayback(wav) : wav;
}
