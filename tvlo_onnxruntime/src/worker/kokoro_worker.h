#pragma once
// Offline synthesis on one long-lived background thread. Requests are served one at a time in
// the order sent and every one is answered; the loaded model directory stays between requests,
// so only the first request for a directory pays for loading it. Use from one thread (the
// owner's); results arrive through its event loop, so never block that thread on a future.
#include "tvlo_onnxruntime/src/worker/kokoro_worker_protocol.h"

#include <QByteArray>
#include <QFuture>
#include <QHash>
#include <QObject>
#include <QPromise>
#include <memory>
#include <optional>

class QThread;
class KokoroWorkerThread;

class KokoroWorker : public QObject {
    Q_OBJECT
public:
    // Nothing starts before the first request.
    explicit KokoroWorker(std::optional<KokoroModelPatch> patch = KokoroModelPatch::shipped(),
                          QObject* parent = nullptr);
    ~KokoroWorker() override;

    // Loads the directory (preparing its model first); fails with the loading failure.
    QFuture<void> warmUp(const QString& directory);
    // A clip of the sentence: mono 16-bit PCM at 24000 Hz, silence trimmed, loudness normalised.
    QFuture<QByteArray> synthesize(const QString& directory, const QString& text, int voice,
                                   double speed);
    // Once: answers every request sent before it, then stops the worker. Later calls get the
    // same future; requests after it fail with "朗读已关闭" and are never sent.
    QFuture<void> close();

private:
    friend class KokoroWorkerThread;
    QFuture<QByteArray> _request(const QString& directory, const std::optional<QString>& text,
                                 int voice, double speed, bool trim);
    void _start();
    void _receive(KokoroWorkerProtocol::Reply reply);
    void _workerHasClosed();

    std::optional<KokoroModelPatch> _patch;
    QThread* _thread = nullptr;
    KokoroWorkerThread* _worker = nullptr;
    QHash<int, std::shared_ptr<QPromise<QByteArray>>> _pending;
    int _nextId = 0;
    bool _closed = false;
    std::optional<QFuture<void>> _closing;
    std::shared_ptr<QPromise<void>> _workerClosed;
};
