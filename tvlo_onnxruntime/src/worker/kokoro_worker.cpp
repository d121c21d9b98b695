#include "kokoro_worker.h"

#include "tvlo_onnxruntime/src/speech_errors.h"

#include <QThread>

// Lives on the worker thread; everything it owns is touched there only.
class KokoroWorkerThread : public QObject {
public:
    KokoroWorkerThread(std::optional<KokoroModelPatch> patch, KokoroWorker* owner)
        : _engine(std::move(patch)), _owner(owner) {}

    void handle(const KokoroWorkerProtocol::Request& request) {
        KokoroWorkerProtocol::Reply reply = _engine.handle(request);
        QMetaObject::invokeMethod(
            _owner, [owner = _owner, reply = std::move(reply)]() mutable {
                owner->_receive(std::move(reply));
            },
            Qt::QueuedConnection);
    }

    // The close message: release the model, confirm, and end the thread.
    void close() {
        try {
            _engine.close();
        } catch (...) {
        }
        QMetaObject::invokeMethod(_owner, [owner = _owner] { owner->_workerHasClosed(); },
                                  Qt::QueuedConnection);
        thread()->quit();
    }

private:
    KokoroWorkerEngine _engine;
    KokoroWorker* _owner;
};

KokoroWorker::KokoroWorker(std::optional<KokoroModelPatch> patch, QObject* parent)
    : QObject(parent), _patch(std::move(patch)) {}

KokoroWorker::~KokoroWorker() {
    if (_thread) {
        // Not closed by the owner: stop the worker after what it is doing, without answers.
        // (Once the close message is sent, the worker object may already be gone.)
        if (!_closing) {
            QMetaObject::invokeMethod(_worker, [worker = _worker] { worker->close(); },
                                      Qt::QueuedConnection);
        }
        _thread->wait();
        delete _thread;
    }
}

QFuture<void> KokoroWorker::warmUp(const QString& directory) {
    return _request(directory, std::nullopt, 0, 1.0, false).then([](const QByteArray&) {});
}

QFuture<QByteArray> KokoroWorker::synthesize(const QString& directory, const QString& text,
                                             int voice, double speed) {
    return _request(directory, text, voice, speed, true);
}

QFuture<QByteArray> KokoroWorker::_request(const QString& directory,
                                           const std::optional<QString>& text, int voice,
                                           double speed, bool trim) {
    if (_closed) {
        QPromise<QByteArray> refused;
        refused.start();
        refused.setException(std::make_exception_ptr(SpeechStateError(QStringLiteral("朗读已关闭"))));
        refused.finish();
        return refused.future();
    }
    _start();
    KokoroWorkerProtocol::Request request;
    request.id = ++_nextId;
    // Deep copies: nothing the worker holds is shared with this thread.
    request.directory = QString(directory.constData(), directory.size());
    if (text) {
        request.text = QString(text->constData(), text->size());
    }
    request.voice = voice;
    request.speed = speed;
    request.trim = trim;
    auto promise = std::make_shared<QPromise<QByteArray>>();
    promise->start();
    _pending.insert(request.id, promise);
    QMetaObject::invokeMethod(
        _worker, [worker = _worker, request = std::move(request)] { worker->handle(request); },
        Qt::QueuedConnection);
    return promise->future();
}

void KokoroWorker::_start() {
    if (_thread) {
        return;
    }
    _thread = new QThread();
    _thread->setObjectName(QStringLiteral("kokoro-worker"));
    _worker = new KokoroWorkerThread(_patch, this);
    _worker->moveToThread(_thread);
    // Deleted on its own thread as that thread ends.
    connect(_thread, &QThread::finished, _worker, &QObject::deleteLater);
    _thread->start();
}

void KokoroWorker::_receive(KokoroWorkerProtocol::Reply reply) {
    const std::shared_ptr<QPromise<QByteArray>> promise = _pending.take(reply.id);
    if (!promise) {
        return;
    }
    if (reply.error) {
        promise->setException(std::make_exception_ptr(SpeechStateError(*reply.error)));
    } else {
        promise->addResult(std::move(reply.data));
    }
    promise->finish();
}

void KokoroWorker::_workerHasClosed() {
    _thread->wait();
    if (_workerClosed) {
        _workerClosed->finish();
    }
}

QFuture<void> KokoroWorker::close() {
    if (_closing) {
        return *_closing;
    }
    _closed = true;
    _workerClosed = std::make_shared<QPromise<void>>();
    _workerClosed->start();
    _closing = _workerClosed->future();
    if (!_thread) {
        _workerClosed->finish();
        return *_closing;
    }
    // The worker serves its queue in order, so every request sent before this message is
    // answered before the worker confirms its close.
    QMetaObject::invokeMethod(_worker, [worker = _worker] { worker->close(); },
                              Qt::QueuedConnection);
    return *_closing;
}
