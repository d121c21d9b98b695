/*
 * Requests become closures in a mutex-guarded queue, and one worker thread takes them out in order
 * and makes the espeak-ng calls. The public methods return at once; answers travel through an
 * EspeakDelivery, either directly on the engine thread or as queued calls to a relay. During a
 * synthesis espeak-ng calls back with samples, and a thread-local record tells that callback which
 * request they belong to. Each request ends with one delivery marked last, which also frees its
 * relay.
 */
#include "platform/espeak_voices/espeak_engine.h"

#include <QPointer>
#include <condition_variable>
#include <deque>
#include <espeak-ng/speak_lib.h>
#include <mutex>
#include <thread>

namespace {
// Delivers an engine result on the asker's thread, and only while the asker exists. It lives on
// that thread until its last delivery has run.
class EspeakReplyRelay : public QObject {
public:
    // No parent is passed, so the relay survives a destroyed context and its queued calls can find
    // the pointer null. It belongs to the thread that creates it, so a request with a context has
    // to be made on that context's thread.
    explicit EspeakReplyRelay(QObject* context) : _context(context) {}
    bool contextAlive() const { return !_context.isNull(); }

private:
    QPointer<QObject> _context;
};

struct EspeakDelivery {
    EspeakReplyRelay* relay = nullptr; // null: run on the engine thread

    static EspeakDelivery to(QObject* context) { return EspeakDelivery{context ? new EspeakReplyRelay(context) : nullptr}; }
    // Nothing may be delivered after the call with last set, since that one deletes the relay.
    void run(std::function<void()> fn, bool last) const {
        if (!relay) {
            fn();
            return;
        }
        // The queued call takes its own copy of the pointer, as this delivery may be gone with its
        // job before the call runs.
        EspeakReplyRelay* r = relay;
        QMetaObject::invokeMethod(
            r,
            [r, fn = std::move(fn), last] {
                if (r->contextAlive()) {
                    fn();
                }
                // Outside the check above, so the relay is freed even when the context is gone.
                if (last) {
                    r->deleteLater();
                }
            },
            Qt::QueuedConnection);
    }
};

// The synthesis in progress on the engine thread, seen by espeak-ng's callback.
struct EspeakActiveSynthesis {
    EspeakSynthesis* handle = nullptr;
    const EspeakDelivery* delivery = nullptr;
    const std::function<void(QByteArray)>* onChunk = nullptr;
};
// Filled only around espeak_Synth, with pointers into the running job. Synchronous output makes
// the callback run on the thread that called espeak_Synth, so it sees this same record.
thread_local EspeakActiveSynthesis espeakActive;
// Set when the process ends, so that a long synthesis does not hold the exit up.
std::atomic<bool> espeakEngineStopping{false};

int espeakSynthCallback(short* samples, int count, espeak_EVENT*) {
    if (!espeakActive.handle) {
        return 1;
    }
    if (espeakActive.handle->isCancelled() || espeakEngineStopping.load()) {
        return 1; // aborts espeak_Synth
    }
    if (samples && count > 0) {
        // A deep copy, because the buffer is espeak-ng's own; count is in 16-bit samples, so 1000
        // samples make 2000 bytes.
        QByteArray chunk(reinterpret_cast<const char*>(samples), qsizetype(count) * 2);
        const std::function<void(QByteArray)>* onChunk = espeakActive.onChunk;
        // A plain pointer is enough: the job holds the handle while chunks are made, and the final
        // delivery, queued behind them, shares it.
        EspeakSynthesis* handle = espeakActive.handle;
        espeakActive.delivery->run(
            [onChunk = *onChunk, chunk = std::move(chunk), handle] {
                // Asked again at delivery, so a chunk already queued when the request is cancelled
                // is still dropped.
                if (!handle->isCancelled()) {
                    onChunk(chunk);
                }
            },
            false);
    }
    return 0;
}
} // namespace

struct EspeakEngine::Worker {
    // Guards jobs and stopping; the engine-thread state below is used without it.
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::function<void()>> jobs;
    bool stopping = false;
    std::thread thread;
    // Engine-thread state.
    bool started = false;
    bool available = false;
    QString currentVoice;

    void loop() {
        for (;;) {
            std::function<void()> job;
            {
                std::unique_lock lock(mutex);
                wake.wait(lock, [&] { return stopping || !jobs.empty(); });
                // The wait ends with an empty queue only when stopping.
                if (jobs.empty()) {
                    break;
                }
                job = std::move(jobs.front());
                jobs.pop_front();
            }
            // Run with the mutex released, so that other threads can post during a long synthesis.
            job();
        }
        if (available) {
            espeak_Terminate();
        }
    }
    // Starts espeak-ng on first use; false when it cannot (its data is missing).
    bool ensureStarted(std::atomic<int>& sampleRate) {
        if (!started) {
            // Set before the attempt: a failed start is remembered and not tried again.
            started = true;
            // DONT_EXIT: without its data espeak-ng would otherwise end the process.
            const int rate = espeak_Initialize(AUDIO_OUTPUT_SYNCHRONOUS, 50, nullptr, espeakINITIALIZE_DONT_EXIT);
            available = rate > 0;
            if (available) {
                sampleRate.store(rate);
                espeak_SetSynthCallback(&espeakSynthCallback);
            }
        }
        return available;
    }
    // An empty identifier means the voice loaded last, and fails when there is none.
    bool useVoice(const QString& identifier) {
        if (identifier.isEmpty()) {
            return !currentVoice.isEmpty();
        }
        if (identifier == currentVoice) {
            return true;
        }
        const QByteArray name = identifier.toUtf8();
        if (espeak_SetVoiceByName(name.constData()) != EE_OK) {
            // Forgetting the old name makes the next request load its voice again instead of
            // relying on a match.
            currentVoice.clear();
            return false;
        }
        currentVoice = identifier;
        return true;
    }
};

EspeakEngine& EspeakEngine::instance() {
    static EspeakEngine engine;
    return engine;
}

EspeakEngine::EspeakEngine() : _worker(std::make_unique<Worker>()) {
    _worker->thread = std::thread([w = _worker.get()] { w->loop(); });
}

EspeakEngine::~EspeakEngine() {
    {
        std::lock_guard lock(_worker->mutex);
        _worker->stopping = true;
        // Jobs not yet begun are dropped, so the join waits for the running one at most; the flag
        // set next makes the callback abort a synthesis at its next call.
        _worker->jobs.clear();
        espeakEngineStopping.store(true);
    }
    _worker->wake.notify_all();
    if (_worker->thread.joinable()) {
        _worker->thread.join();
    }
}

void EspeakEngine::post(std::function<void()> job) {
    {
        std::lock_guard lock(_worker->mutex);
        _worker->jobs.push_back(std::move(job));
    }
    _worker->wake.notify_one();
}

void EspeakEngine::listVoices(QObject* context, std::function<void(std::optional<QList<EspeakVoiceInfo>>)> done) {
    // Made here and not inside the job, so that the relay belongs to the asker's thread.
    const EspeakDelivery delivery = EspeakDelivery::to(context);
    post([this, delivery, done = std::move(done)] {
        std::optional<QList<EspeakVoiceInfo>> result;
        if (_worker->ensureStarted(_sampleRate)) {
            QList<EspeakVoiceInfo> voices;
            const espeak_VOICE** list = espeak_ListVoices(nullptr);
            for (int i = 0; list && list[i]; ++i) {
                const espeak_VOICE* v = list[i];
                EspeakVoiceInfo info;
                // A null field becomes an empty string.
                info.identifier = QString::fromUtf8(v->identifier ? v->identifier : "");
                info.name = QString::fromUtf8(v->name ? v->name : "");
                // languages: a priority byte, then the language, zero-terminated; the first one
                // is the voice's own.
                if (v->languages && v->languages[0]) {
                    // Skips the priority byte: the bytes 5, 'e', 'n', 0 give "en".
                    info.language = QString::fromUtf8(v->languages + 1);
                }
                voices.append(info);
            }
            result = voices;
        }
        delivery.run([done, result] { done(result); }, true);
    });
}

void EspeakEngine::checkVoice(const QString& identifier, QObject* context, std::function<void(bool)> done) {
    const EspeakDelivery delivery = EspeakDelivery::to(context);
    post([this, identifier, delivery, done = std::move(done)] {
        // The empty identifier is refused first, since useVoice would accept it once a voice is
        // loaded. A successful check leaves its voice loaded.
        const bool ok = _worker->ensureStarted(_sampleRate) && !identifier.isEmpty() && _worker->useVoice(identifier);
        delivery.run([done, ok] { done(ok); }, true);
    });
}

std::shared_ptr<EspeakSynthesis> EspeakEngine::synthesize(EspeakSynthesisRequest request, QObject* context,
                                                          std::function<void(QByteArray)> onChunk,
                                                          std::function<void(QString)> onEnd) {
    auto handle = std::make_shared<EspeakSynthesis>();
    const EspeakDelivery delivery = EspeakDelivery::to(context);
    post([this, handle, delivery, request = std::move(request), onChunk = std::move(onChunk),
          onEnd = std::move(onEnd)] {
        // Every path through the job calls this once. A cancelled request still posts the
        // delivery, which frees the relay, but onEnd is skipped.
        auto finish = [&](QString error) {
            delivery.run(
                [handle, onEnd, error] {
                    if (!handle->isCancelled()) {
                        onEnd(error);
                    }
                },
                true);
        };
        // Cancelled while still waiting in the queue: neither the engine nor the voice is touched.
        if (handle->isCancelled()) {
            finish({});
            return;
        }
        if (!_worker->ensureStarted(_sampleRate)) {
            finish(QStringLiteral("espeak-ng is unavailable (its data was not found)"));
            return;
        }
        if (!_worker->useVoice(request.voiceId)) {
            finish(QStringLiteral("espeak-ng cannot load the voice ") + request.voiceId);
            return;
        }
        // A rate of 500 becomes 450, and 40 becomes 80.
        espeak_SetParameter(espeakRATE, std::clamp(request.wordsPerMinute, minWordsPerMinute, maxWordsPerMinute), 0);
        espeak_SetParameter(espeakVOLUME, std::max(0, request.volume), 0);
        const QByteArray text = request.text.toUtf8();
        // These pointers stay valid because espeak_Synth returns only after its last callback.
        espeakActive = EspeakActiveSynthesis{handle.get(), &delivery, &onChunk};
        // The size counts the terminating zero, so "ab" is passed as 3 bytes.
        const espeak_ERROR result = espeak_Synth(text.constData(), size_t(text.size()) + 1, 0, POS_CHARACTER, 0,
                                                 espeakCHARS_UTF8, nullptr, nullptr);
        espeakActive = {};
        if (result != EE_OK && !handle->isCancelled()) {
            finish(QStringLiteral("espeak-ng could not synthesise the text"));
            return;
        }
        finish({});
    });
    // The job keeps its own share, so dropping the returned handle does not cancel the synthesis.
    return handle;
}
