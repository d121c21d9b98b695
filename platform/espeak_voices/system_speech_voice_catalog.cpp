/*
 * Finds out which Chinese voices produce sound by listing them, filtering on the language tag and
 * test-synthesising the rest one after another. A scan goes from availableVoices to examineNext,
 * probe and endProbe, then back to examineNext through the event loop, until the candidates or the
 * time run out; endScan then hands one list to every waiting caller. The candidate queue, result
 * list and deadline belong to the current scan, while the cache outlives it. The source holds a
 * single probe, so endProbe stops the last one before the next begins.
 */
#include "platform/espeak_voices/system_speech_voice_catalog.h"

#include "platform/espeak_voices/espeak_engine.h"

#include <QCoreApplication>
#include <cmath>
#include <cstring>

namespace {
const QString kSpeechProbeText = QStringLiteral("你好。");

SpeechVoiceSource::Voice voiceFromEspeak(const EspeakVoiceInfo& v) {
    return SpeechVoiceSource::Voice{v.identifier, v.name, v.language, QStringLiteral("default")};
}
} // namespace

// Float samples, when present, decide alone and the integer ones are not looked at. An empty
// buffer gives false just as a silent one does, so probe() also asks empty() to tell the end of
// speech from a quiet stretch.
bool SpeechProbeBuffer::audible() const {
    if (!isPcm) {
        return false;
    }
    if (!floatSamples.isEmpty()) {
        for (float s : floatSamples) {
            // 0.0001 of full scale is about 3.3 steps of 32768, so this threshold nearly matches
            // the integer one below.
            if (std::fabs(s) > 0.0001f) {
                return true;
            }
        }
        return false;
    }
    for (qint16 s : intSamples) {
        if (std::abs(int(s)) > 3) { // -32768 widened first, so it counts as 32768
            return true;
        }
    }
    return false;
}

void EspeakVoiceSource::listVoices(QObject* context, std::function<void(QList<Voice>)> done) {
    if (_voices) {
        done(*_voices);
        return;
    }
    EspeakEngine::instance().listVoices(context, [this, done](std::optional<QList<EspeakVoiceInfo>> list) {
        QList<Voice> voices;
        for (const EspeakVoiceInfo& v : list.value_or(QList<EspeakVoiceInfo>{})) {
            voices.append(voiceFromEspeak(v));
        }
        // Only a real answer is remembered. A failed listing gives this caller an empty list, and
        // the next call asks the engine again.
        if (list) {
            _voices = voices;
        }
        done(voices);
    });
}

void EspeakVoiceSource::startProbe(const Voice& voice, const QString& text, QObject* context,
                                   std::function<void(SpeechProbeBuffer)> onBuffer) {
    stopProbe();
    EspeakSynthesisRequest request{voice.identifier, text, 175, 100};
    _probe = EspeakEngine::instance().synthesize(
        std::move(request), context,
        [onBuffer](QByteArray chunk) {
            SpeechProbeBuffer buffer;
            // Two bytes make one sample and an odd last byte is dropped: 4097 bytes give 2048
            // samples, and the copy takes 4096 bytes.
            buffer.intSamples.resize(chunk.size() / 2);
            std::memcpy(buffer.intSamples.data(), chunk.constData(), size_t(buffer.intSamples.size()) * 2);
            onBuffer(std::move(buffer));
        },
        // The end (or a voice that fails to load) is the empty buffer of the end of speech.
        [onBuffer](QString) { onBuffer(SpeechProbeBuffer{}); });
}

void EspeakVoiceSource::stopProbe() {
    if (_probe) {
        _probe->cancel();
        _probe.reset();
    }
}

SpeechVoiceAvailability::SpeechVoiceAvailability(std::unique_ptr<SpeechVoiceSource> source, QObject* parent)
    : QObject(parent), _source(std::move(source)), _deadlineMs(Clock::instance().monotonicMs()) {}

SpeechVoiceAvailability::~SpeechVoiceAvailability() {
    if (_probeId != 0) {
        _source->stopProbe();
    }
}

// Compares the whole first piece, ignoring case: "zh-Hans-CN" and "ZH" pass, "zho" does not. An
// empty tag, or one made only of hyphens, leaves no pieces and is refused.
bool SpeechVoiceAvailability::isCandidateLanguage(const QString& tag) {
    const QStringList pieces = tag.toLower().split(QLatin1Char('-'), Qt::SkipEmptyParts);
    if (pieces.isEmpty()) {
        return false;
    }
    const QString& first = pieces.first();
    return first == QLatin1String("zh") || first == QLatin1String("cmn") || first == QLatin1String("yue");
}

void SpeechVoiceAvailability::availableVoices(std::function<void(QVariantList)> done) {
    // Read before the push, because a non-empty list is what marks a scan as running. A joining
    // caller is answered by that scan's endScan().
    const bool joining = !_completions.empty();
    _completions.push_back(std::move(done));
    if (joining) {
        return;
    }
    QPointer<SpeechVoiceAvailability> self(this);
    _source->listVoices(this, [self](QList<SpeechVoiceSource::Voice> voices) {
        if (!self) {
            return;
        }
        self->_candidates.clear();
        for (const SpeechVoiceSource::Voice& v : voices) {
            if (isCandidateLanguage(v.language)) {
                self->_candidates.push_back(v);
            }
        }
        self->_available.clear();
        // The budget starts when the list arrives, so time spent waiting for the listing is not
        // charged to the scan.
        self->_deadlineMs = Clock::instance().monotonicMs() + scanBudgetMs;
        self->examineNext();
    });
}

void SpeechVoiceAvailability::invalidate(const QString& identifier) {
    _cache.insert(identifier, CachedResult{false, Clock::instance().nowMs()});
}

// Walks through cached voices in one go and returns as soon as a probe starts; endProbe() resumes
// the walk from the queue.
void SpeechVoiceAvailability::examineNext() {
    for (;;) {
        if (_candidates.empty()) {
            endScan();
            return;
        }
        // The deadline is checked only between voices, so a probe begun at 11.9 s may still use
        // its own 2 s. Voices found by then are still reported.
        if (Clock::instance().monotonicMs() >= _deadlineMs) {
            _candidates.clear();
            endScan();
            return;
        }
        const SpeechVoiceSource::Voice voice = _candidates.front();
        _candidates.pop_front();
        const auto cached = _cache.constFind(voice.identifier);
        // A result aged 59,999 ms is used; at 60,000 ms the voice is probed again.
        if (cached == _cache.constEnd() || Clock::instance().nowMs() - cached->checkedAtMs >= cacheLifetimeMs) {
            probe(voice);
            return;
        }
        if (cached->usable) {
            _available.append(describe(voice));
        }
    }
}

void SpeechVoiceAvailability::probe(const SpeechVoiceSource::Voice& voice) {
    // The timer and the buffers both carry this id, so whatever arrives after its probe has ended
    // is told apart from the current one.
    const quint64 id = ++_lastProbeId;
    _probeId = id;
    QPointer<SpeechVoiceAvailability> self(this);
    _probeLimit = Clock::instance().singleShot(probeLimitMs, [self, id, voice] {
        if (self) {
            self->endProbe(id, voice, false);
        }
    });
    _source->startProbe(voice, kSpeechProbeText, this, [self, id, voice](SpeechProbeBuffer buffer) {
        if (!self || !buffer.isPcm) {
            return;
        }
        // A silent buffer with samples decides nothing, since speech may open with silence; the
        // probe goes on until sound, the end or the time limit.
        if (buffer.audible()) {
            self->endProbe(id, voice, true);
        } else if (buffer.empty()) {
            self->endProbe(id, voice, false);
        }
    });
}

void SpeechVoiceAvailability::endProbe(quint64 probeId, const SpeechVoiceSource::Voice& voice, bool usable) {
    if (_probeId == 0 || _probeId != probeId) {
        return; // a late result of a probe that has ended
    }
    _probeId = 0;
    _probeLimit.reset();
    _source->stopProbe();
    _cache.insert(voice.identifier, CachedResult{usable, Clock::instance().nowMs()});
    if (usable) {
        _available.append(describe(voice));
    }
    QPointer<SpeechVoiceAvailability> self(this);
    // Queued so that the source's callback returns before the next probe starts, and so that a
    // long run of voices does not nest calls ever deeper.
    QMetaObject::invokeMethod(
        this,
        [self] {
            if (self) {
                self->examineNext();
            }
        },
        Qt::QueuedConnection);
}

void SpeechVoiceAvailability::endScan() {
    std::vector<std::function<void(QVariantList)>> waiting;
    // Emptied before the callbacks run: a callback that calls availableVoices() again starts a new
    // scan instead of growing the list being walked. The answer is copied because such a scan
    // clears _available.
    waiting.swap(_completions);
    const QVariantList answer = _available;
    for (auto& done : waiting) {
        done(answer);
    }
}

QVariantMap SpeechVoiceAvailability::describe(const SpeechVoiceSource::Voice& voice) {
    return QVariantMap{{QStringLiteral("identifier"), voice.identifier},
                       {QStringLiteral("name"), voice.name},
                       {QStringLiteral("locale"), voice.language},
                       {QStringLiteral("quality"), voice.quality}};
}

SystemSpeechVoiceCatalog::SystemSpeechVoiceCatalog(std::unique_ptr<SpeechVoiceSource> source)
    : _availability(std::make_unique<SpeechVoiceAvailability>(std::move(source))) {}

void SystemSpeechVoiceCatalog::handle(const QString& method, const QVariant& arguments, HostReply reply) {
    if (method == QLatin1String("getAvailableVoices")) {
        _availability->availableVoices([reply](QVariantList voices) mutable { reply.value(voices); });
    } else if (method == QLatin1String("invalidateVoice")) {
        if (arguments.typeId() == QMetaType::QString) {
            _availability->invalidate(arguments.toString());
        }
        // An argument that is not a string changes nothing in the cache, yet the call is still
        // answered with a null value.
        reply.value(QVariant());
    } else {
        reply.notImplemented();
    }
}

void SystemSpeechVoiceCatalog::registerChannel(HostChannelRegistry& registry) {
    registry.registerChannel(QString::fromLatin1(kChannel),
                             [this](const QString& method, const QVariant& arguments, HostReply reply) {
                                 handle(method, arguments, reply);
                             });
}

// Keeps no cache, so "invalidateVoice" is acknowledged without effect. A failed listing is
// answered with an empty list.
void SystemSpeechVoiceCatalog::handleUnprobed(const QString& method, const QVariant& arguments, HostReply reply) {
    Q_UNUSED(arguments);
    if (method == QLatin1String("invalidateVoice")) {
        reply.value(QVariant());
        return;
    }
    if (method != QLatin1String("getAvailableVoices")) {
        reply.notImplemented();
        return;
    }
    EspeakEngine::instance().listVoices(QCoreApplication::instance(), [reply](std::optional<QList<EspeakVoiceInfo>> list) mutable {
        QVariantList voices;
        for (const EspeakVoiceInfo& v : list.value_or(QList<EspeakVoiceInfo>{})) {
            if (SpeechVoiceAvailability::isCandidateLanguage(v.language)) {
                voices.append(SpeechVoiceAvailability::describe(voiceFromEspeak(v)));
            }
        }
        reply.value(voices);
    });
}
