/*
 * Lists the Chinese voices of the system and speaks one text at a time, turning the signals of the
 * text-to-speech service into awaitable results with time limits. A speak waits for the stops
 * queued before it, makes its utterance the current one and waits until a signal, a timer or a
 * stop finishes it. Stops run one after another through a chain of completion signals. While a
 * stop awaits its acknowledgement, the end signals of the service are taken as that
 * acknowledgement and not as the end of an utterance. Coroutines check after a suspension that the
 * object still exists before they use it.
 */
#include "data/speech/system_speech.h"

#include "platform/clock/clock.h"
#include "platform/espeak_voices/system_speech_voice_catalog.h"

#include <QPointer>
#include <algorithm>
#include <optional>

namespace {
const QString kSpeechTimedOut = QStringLiteral("系统音色响应超时，请选择其他音色");

// Shared between a driven task and its waiter, so a task that ends after the time limit still has
// a place to write its outcome.
struct SpeechWaitState {
    std::shared_ptr<CompletionSignal> signal = std::make_shared<CompletionSignal>();
    std::exception_ptr error;
    std::optional<bool> value; // the task's bool, or true for a void task
};

QCoro::Task<void> speechDriveBool(QCoro::Task<bool> task, std::shared_ptr<SpeechWaitState> state) {
    try {
        const bool v = co_await std::move(task);
        state->value = v;
    } catch (...) {
        state->error = std::current_exception();
    }
    // Completed without the error, which travels in the state; the waiter looks there once the
    // wait is over.
    state->signal->complete();
}

QCoro::Task<void> speechDriveVoid(QCoro::Task<void> task, std::shared_ptr<SpeechWaitState> state) {
    try {
        co_await std::move(task);
        state->value = true;
    } catch (...) {
        state->error = std::current_exception();
    }
    state->signal->complete();
}

QCoro::Task<void> speechRelaySignal(std::shared_ptr<CompletionSignal> from, std::shared_ptr<CompletionSignal> to) {
    try {
        CompletionSignal::Awaiter waiting = CompletionSignal::wait(from);
        co_await waiting;
    } catch (...) {
    }
    // Reached after an error too, since the waiter only needs to learn that the signal has ended.
    to->complete();
}

// Waits for the signal at most ms on the clock; false when the time ran out first. The
// signal's own error is not raised here.
QCoro::Task<bool> speechSignalWithin(std::shared_ptr<CompletionSignal> signal, qint64 ms) {
    if (signal->isDone()) {
        co_return true;
    }
    auto race = std::make_shared<CompletionSignal>();
    // The timer is owned by this coroutine and goes away with it when the signal wins.
    std::unique_ptr<ClockTimer> timer = Clock::instance().singleShot(ms, [race] { race->complete(); });
    [[maybe_unused]] QCoro::Task<void> relaying = speechRelaySignal(signal, race);
    CompletionSignal::Awaiter waiting = CompletionSignal::wait(race);
    co_await waiting;
    // Asks the signal itself and not who won the race, so a signal done by now counts as in time
    // even if the timer fired.
    co_return signal->isDone();
}

// The state after a task waited at most ms: value unset and no error means it timed out.
QCoro::Task<std::shared_ptr<SpeechWaitState>> speechTaskWithin(QCoro::Task<bool> task, qint64 ms) {
    auto state = std::make_shared<SpeechWaitState>();
    // Running out of time does not cancel the task: it goes on by itself and keeps the state alive
    // through its own pointer.
    [[maybe_unused]] QCoro::Task<void> driving = speechDriveBool(std::move(task), state);
    QCoro::Task<bool> waiting = speechSignalWithin(state->signal, ms);
    co_await std::move(waiting);
    co_return state;
}

QCoro::Task<std::shared_ptr<SpeechWaitState>> speechVoidWithin(QCoro::Task<void> task, qint64 ms) {
    auto state = std::make_shared<SpeechWaitState>();
    [[maybe_unused]] QCoro::Task<void> driving = speechDriveVoid(std::move(task), state);
    QCoro::Task<bool> waiting = speechSignalWithin(state->signal, ms);
    co_await std::move(waiting);
    co_return state;
}
} // namespace

// ---- SystemSpeechVoice ----

QString SystemSpeechVoice::id() const {
    const QString identifier = _values.value(QStringLiteral("identifier"));
    // Without an identifier the locale and name stand in, such as "zh-CN|zh".
    return identifier.isEmpty() ? locale() + QLatin1Char('|') + nativeName() : identifier;
}

QString SystemSpeechVoice::normalizedLocale() const {
    // Brings both spellings to one form for the comparisons below: "zh_CN" and "zh-CN" become
    // "zh-cn".
    QString l = locale();
    l.replace(QLatin1Char('_'), QLatin1Char('-'));
    return l.toLower();
}

QString SystemSpeechVoice::language() const {
    const QString l = normalizedLocale();
    const qsizetype dash = l.indexOf(QLatin1Char('-'));
    return dash < 0 ? l : l.left(dash);
}

QString SystemSpeechVoice::name() const {
    const QString lower = nativeName().toLower();
    // A name that is only a language code tells the user nothing, so a general label replaces it.
    // The label follows the locale and not the name: a voice named "zh" with locale "yue-HK" is
    // labelled as Cantonese.
    if (lower == QLatin1String("zh") || lower == QLatin1String("cmn") || lower == QLatin1String("yue")) {
        return language() == QLatin1String("yue") ? QStringLiteral("系统粤语音色") : QStringLiteral("系统中文音色");
    }
    return nativeName();
}

QString SystemSpeechVoice::languageLabel() const {
    const QString l = normalizedLocale();
    if (language() == QLatin1String("yue") || l == QLatin1String("zh-hk")) {
        return QStringLiteral("中文 · 香港");
    }
    if (l.contains(QLatin1String("tw")) || l.contains(QLatin1String("hant"))) {
        return QStringLiteral("中文 · 繁体");
    }
    return QStringLiteral("中文");
}

// Lower is preferred, both in the order of the list and when two entries of one voice are merged.
// Locales outside the two groups, such as "zh-tw" or "yue-hk", share rank 2.
int SystemSpeechVoice::rank() const {
    const QString l = normalizedLocale();
    if (l == QLatin1String("zh-cn") || l == QLatin1String("cmn-cn") || l == QLatin1String("zh-hans")) {
        return 0;
    }
    if (l == QLatin1String("zh") || l == QLatin1String("cmn")) {
        return 1;
    }
    return 2;
}

// Makes two variants of a voice compare equal: "a.super-compact.b" and "a.compact.b" both give
// "a.compact.b".
QString SystemSpeechVoice::canonicalIdentifier(const QString& identifier) {
    QString out = identifier;
    out.replace(QLatin1String(".super-compact."), QLatin1String(".compact."));
    return out;
}

bool SystemSpeechVoice::matchesId(const QString& other) const {
    // The aliases let an id stored for an entry that was since merged into another still find its
    // voice.
    return canonicalIdentifier(other) == canonicalId() || _aliasIds.contains(other);
}

// Turns the host's reply into the list offered to the user. A reply that is no list gives an empty
// result, and elements that are no maps are skipped, so one odd entry does not cost the others.
QList<SystemSpeechVoice> SystemSpeechVoice::available(const QVariant& reply, const QSet<QString>& rejectedIds) {
    if (reply.typeId() != QMetaType::QVariantList && reply.typeId() != QMetaType::QStringList) {
        return {};
    }
    QList<SystemSpeechVoice> kept;
    QHash<QString, qsizetype> byCanonical;
    for (const QVariant& element : reply.toList()) {
        if (element.typeId() != QMetaType::QVariantMap && element.typeId() != QMetaType::QVariantHash) {
            continue;
        }
        QMap<QString, QString> values;
        const QVariantMap map = element.toMap();
        for (auto it = map.constBegin(); it != map.constEnd(); ++it) {
            // A null value is left out and so reads like a missing key.
            if (!it.value().isNull()) {
                values.insert(it.key(), it.value().toString());
            }
        }
        SystemSpeechVoice voice(values);
        if (voice.nativeName().isEmpty()) {
            continue;
        }
        const QString lang = voice.language();
        if (lang != QLatin1String("zh") && lang != QLatin1String("cmn") && lang != QLatin1String("yue")) {
            continue;
        }
        const QString key = voice.canonicalId();
        // The comparison uses the canonical id, so rejecting one variant hides the others as well.
        if (rejectedIds.contains(key)) {
            continue;
        }
        const auto found = byCanonical.constFind(key);
        if (found == byCanonical.constEnd()) {
            byCanonical.insert(key, kept.size());
            kept.append(voice);
            continue;
        }
        // A second entry of a known voice is merged in place, which keeps the positions in
        // byCanonical valid. Its values win only with a strictly lower rank; on a tie the first
        // entry keeps its own. The ids of both go into the aliases.
        const SystemSpeechVoice& stored = kept[*found];
        QSet<QString> aliases = stored.aliasIds();
        aliases.insert(stored.id());
        aliases.insert(voice.id());
        const QMap<QString, QString>& chosen = voice.rank() < stored.rank() ? voice.values() : stored.values();
        kept[*found] = SystemSpeechVoice(chosen, aliases);
    }
    // Sorting has to wait until merging is over, because byCanonical refers to positions in the
    // unsorted list. Entries equal in rank, locale and name keep the host's order.
    std::stable_sort(kept.begin(), kept.end(), [](const SystemSpeechVoice& a, const SystemSpeechVoice& b) {
        if (a.rank() != b.rank()) {
            return a.rank() < b.rank();
        }
        return (a.locale() + a.nativeName()) < (b.locale() + b.nativeName());
    });
    return kept;
}

// ---- SystemSpeech ----

struct SystemSpeech::Utterance {
    // Ends the wait in speak(): without an error for a normal end or a stop, with one for an
    // interruption, a failure or a start that took too long.
    std::shared_ptr<CompletionSignal> done = std::make_shared<CompletionSignal>();
    // Set by the start signal; until then, completion, pause and cancel signals are not credited
    // to this utterance.
    bool started = false;
    std::unique_ptr<ClockTimer> startTimer;
    void finish(std::exception_ptr error = nullptr) { done->complete(error); }
};

SystemSpeech::Channel SystemSpeech::defaultChannel() {
    return [](const QString& method, const QVariant& arguments, std::function<void(const HostAnswer&)> done) {
        const QString channel = QString::fromLatin1(SystemSpeechVoiceCatalog::kChannel);
        // Looked up on every call, so a channel registered later is used from then on; without one
        // the voice catalogue answers directly.
        HostChannelRegistry* registry = HostChannelRegistry::current();
        if (registry && registry->hasChannel(channel)) {
            registry->invoke(channel, method, arguments, std::move(done));
            return;
        }
        SystemSpeechVoiceCatalog::handleUnprobed(method, arguments, HostReply(std::move(done)));
    };
}

SystemSpeech::SystemSpeech(std::unique_ptr<SystemTtsService> service, Channel channel, QObject* parent)
    : QObject(parent), _service(std::move(service)), _channel(std::move(channel)),
      _stopTail(std::make_shared<CompletionSignal>()) {
    // Already complete, so that the first speak() or stop() has nothing to wait for.
    _stopTail->complete();
    connect(_service.get(), &SystemTtsService::started, this, &SystemSpeech::onStarted);
    connect(_service.get(), &SystemTtsService::completed, this, &SystemSpeech::onCompleted);
    connect(_service.get(), &SystemTtsService::paused, this, &SystemSpeech::onPausedOrCancelled);
    connect(_service.get(), &SystemTtsService::cancelled, this, &SystemSpeech::onPausedOrCancelled);
    connect(_service.get(), &SystemTtsService::failed, this, &SystemSpeech::onFailed);
}

SystemSpeech::~SystemSpeech() {
    // Finishes the utterance so that a speak() still waiting for it does not hang until its time
    // limit.
    if (_current) {
        _current->startTimer.reset();
        _current->finish();
    }
}

double SystemSpeech::rateForSpeed(double speed) {
    // Normal speed 1.0 maps to 0.5, and 2.0 to the upper limit 1.0; speeds below 0.2 stay at 0.1.
    return std::clamp(speed * 0.5, 0.1, 1.0);
}

QCoro::Task<QList<SystemSpeechVoice>> SystemSpeech::voices() {
    struct Answer {
        std::shared_ptr<CompletionSignal> signal = std::make_shared<CompletionSignal>();
        HostAnswer answer;
    };
    // Held by the callback as well, since the answer may arrive after this coroutine has given up
    // and ended.
    auto state = std::make_shared<Answer>();
    QPointer<SystemSpeech> self(this);
    _channel(QStringLiteral("getAvailableVoices"), QVariant(), [state](const HostAnswer& answer) {
        state->answer = answer;
        state->signal->complete();
    });
    QCoro::Task<bool> waiting = speechSignalWithin(state->signal, voicesLimitMs);
    const bool answered = co_await std::move(waiting);
    if (!answered) {
        throw SpeechStateError(QStringLiteral("系统语音列表响应超时"));
    }
    if (state->answer.kind == HostAnswer::Error) {
        // The code serves as the text when the host sends no message.
        throw SpeechStateError(state->answer.message.isEmpty() ? state->answer.code : state->answer.message);
    }
    if (state->answer.kind == HostAnswer::NotImplemented) {
        throw SpeechStateError(QStringLiteral("系统语音通道未实现"));
    }
    if (!self) {
        co_return QList<SystemSpeechVoice>{};
    }
    co_return SystemSpeechVoice::available(state->answer.value, self->_rejectedIds);
}

QCoro::Task<void> SystemSpeech::select(SystemSpeechVoice voice, double speed) {
    QPointer<SystemSpeech> self(this);
    bool accepted = false;
    try {
        QCoro::Task<bool> setting = _service->setVoice(voice.values());
        accepted = co_await std::move(setting);
    } catch (const SystemTtsChannelError&) {
        accepted = false;
    }
    if (!accepted) {
        throw SystemSpeechUnavailable(QStringLiteral("此系统音色无法启用，请选择其他音色"));
    }
    if (!self) {
        co_return;
    }
    QCoro::Task<void> volume = self->_service->setVolume(1.0);
    co_await std::move(volume);
    if (!self) {
        co_return;
    }
    // Volume and rate follow only once the voice is accepted, one after the other, with a check in
    // between that the object is still there.
    QCoro::Task<void> rate = self->_service->setSpeechRate(rateForSpeed(speed));
    co_await std::move(rate);
}

QCoro::Task<void> SystemSpeech::speak(QString text, std::function<bool()> stillWanted) {
    QPointer<SystemSpeech> self(this);
    // Until the earlier stops are through, an end signal may be taken as the acknowledgement of a
    // stop, and this utterance would miss its own.
    std::shared_ptr<CompletionSignal> tail = _stopTail;
    CompletionSignal::Awaiter stopped = CompletionSignal::wait(tail);
    co_await stopped;
    // The wait may have outlasted the caller's interest. An empty callback counts as no longer
    // wanted, and the return looks like a normal end.
    if (!self || !stillWanted || !stillWanted()) {
        co_return;
    }
    auto utterance = std::make_shared<Utterance>();
    // Set before the service is asked to speak, so that a signal raised during that call finds its
    // utterance.
    self->_current = utterance;
    // The utterance owns the timer, and a strong pointer in the timer's callback would keep both
    // alive in a circle.
    std::weak_ptr<Utterance> weak = utterance;
    utterance->startTimer = Clock::instance().singleShot(startLimitMs, [weak] {
        if (auto u = weak.lock()) {
            u->finish(std::make_exception_ptr(
                SystemSpeechUnavailable(QStringLiteral("此系统音色未能开始朗读，请选择其他音色"))));
        }
    });
    std::exception_ptr failure;
    try {
        QCoro::Task<bool> speaking = self->_service->speak(text);
        QCoro::Task<std::shared_ptr<SpeechWaitState>> replying = speechTaskWithin(std::move(speaking), speakReplyLimitMs);
        std::shared_ptr<SpeechWaitState> reply = co_await std::move(replying);
        // Three bad replies are told apart: an error is passed on as it is, an unset value means
        // no reply in time, and false means the service declined.
        if (reply->error) {
            std::rethrow_exception(reply->error);
        }
        if (!reply->value) {
            throw SystemSpeechUnavailable(kSpeechTimedOut);
        }
        if (!*reply->value) {
            throw SystemSpeechUnavailable(QStringLiteral("系统音色启动失败，请选择其他音色"));
        }
        // Returns at once if the utterance ended while the reply was awaited, for example through
        // the start timer.
        QCoro::Task<bool> ending = speechSignalWithin(utterance->done, utteranceLimitMs);
        const bool ended = co_await std::move(ending);
        if (!ended) {
            throw SystemSpeechUnavailable(kSpeechTimedOut);
        }
        CompletionSignal::Awaiter outcome = CompletionSignal::wait(utterance->done);
        co_await outcome; // done already: raises the utterance's failure
    } catch (...) {
        // Kept for later, so that the cleanup below runs for success and failure alike.
        failure = std::current_exception();
    }
    utterance->startTimer.reset();
    // A stop, or a newer speak(), may have changed the current utterance meanwhile; only this
    // call's own entry is cleared.
    if (self && self->_current == utterance) {
        self->_current.reset();
    }
    if (failure) {
        std::rethrow_exception(failure);
    }
}

QCoro::Task<void> SystemSpeech::stop() {
    // Taken out first, so that signals arriving from now on no longer reach the stopped utterance.
    std::shared_ptr<Utterance> utterance = std::move(_current);
    _current.reset();
    bool running = false;
    if (utterance) {
        utterance->startTimer.reset();
        // Must be read before finish(), after which the utterance always counts as done. Finishing
        // without an error makes the stopped speak() return normally.
        running = !utterance->done->isDone();
        utterance->finish();
    }
    std::shared_ptr<CompletionSignal> previous = _stopTail;
    auto tail = std::make_shared<CompletionSignal>();
    // Becomes the new end of the chain before the step starts, so a speak() or stop() called from
    // here on waits for this stop too.
    _stopTail = tail;
    [[maybe_unused]] QCoro::Task<void> step = runStopStep(QPointer<SystemSpeech>(this), previous, tail, running);
    CompletionSignal::Awaiter waiting = CompletionSignal::wait(tail);
    co_await waiting;
}

// Static, with a guarded pointer, so that the tail completes even when the object is destroyed
// while the step is waiting.
QCoro::Task<void> SystemSpeech::runStopStep(QPointer<SystemSpeech> self, std::shared_ptr<CompletionSignal> previous,
                                            std::shared_ptr<CompletionSignal> tail, bool running) {
    CompletionSignal::Awaiter before = CompletionSignal::wait(previous);
    try {
        co_await before;
    } catch (...) {
    }
    if (self) {
        // An acknowledgement is expected only if something was being spoken. Otherwise none may
        // come, and a pending one would swallow the next end signal.
        std::shared_ptr<CompletionSignal> ack = running ? std::make_shared<CompletionSignal>() : nullptr;
        self->_stopAcknowledgement = ack;
        QCoro::Task<void> stopping = self->_service->stop();
        QCoro::Task<std::shared_ptr<SpeechWaitState>> within = speechVoidWithin(std::move(stopping), stopLimitMs);
        std::shared_ptr<SpeechWaitState> stopped = co_await std::move(within);
        // Waits for the end signal only after a stop that returned in time without an error. If
        // the signal stays away, the step goes on after the limit.
        if (self && stopped->value && !stopped->error && ack) {
            QCoro::Task<bool> acknowledging = speechSignalWithin(ack, stopAcknowledgementLimitMs);
            co_await std::move(acknowledging);
        }
        if (self && self->_stopAcknowledgement == ack) {
            self->_stopAcknowledgement.reset();
        }
    }
    // Completes without an error after a failed or late stop too, so one bad stop does not block
    // the stops and reads queued behind it.
    tail->complete();
}

void SystemSpeech::reject(const SystemSpeechVoice& voice) {
    // Hides the voice from the next voices() call for as long as this object lives.
    _rejectedIds.insert(voice.canonicalId());
    const auto identifier = voice.values().constFind(QStringLiteral("identifier"));
    // The host gets the identifier as it was reported, not the canonical form, or null if the
    // voice has none. Its answer is not awaited.
    const QVariant argument = identifier == voice.values().constEnd() ? QVariant() : QVariant(*identifier);
    _channel(QStringLiteral("invalidateVoice"), argument, [](const HostAnswer&) {});
}

void SystemSpeech::onStarted() {
    if (_current) {
        _current->started = true;
        // The start limit is met; from here only the limit for the whole utterance applies.
        _current->startTimer.reset();
    }
}

void SystemSpeech::onCompleted() {
    // A pending stop claims the signal first: it marks the end of the stopped speech.
    if (_stopAcknowledgement) {
        _stopAcknowledgement->complete();
        return;
    }
    if (_current && _current->started) {
        _current->finish();
    }
}

void SystemSpeech::onPausedOrCancelled() {
    if (_stopAcknowledgement) {
        _stopAcknowledgement->complete();
        return;
    }
    if (_current && _current->started) {
        // Speech cut off without a stop() of this object ends in its own error, so the caller can
        // tell it from a text read to its end.
        _current->finish(std::make_exception_ptr(SystemSpeechInterrupted()));
    }
}

void SystemSpeech::onFailed() {
    // Does not ask for the start signal, since a voice may fail before it utters anything; speak()
    // then ends without waiting for the start timer.
    if (_current) {
        _current->finish(
            std::make_exception_ptr(SystemSpeechUnavailable(QStringLiteral("此系统音色暂时无法朗读，请选择其他音色"))));
    }
}
