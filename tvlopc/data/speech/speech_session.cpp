#include "data/speech/speech_session.h"

#include "data/account/account.h"
#include "data/speech/speech_api.h"
#include "data/speech/speech_download.h"
#include "event/events.h"
#include "platform/espeak_voices/espeak_tts_service.h"
#include "utils/error_zone.h"
#include "utils/hive/hive_util.h"
#include "utils/log_util.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <algorithm>

namespace {
const QString kSpeechSystemPrefix = QStringLiteral("system:");
const QString kSpeechLocalPrefix = QStringLiteral("local:");
const QString kSpeechAccountChanged = QStringLiteral("账号已变更，请重新打开语音朗读");

std::unique_ptr<SpeechSession::Backend>& speechSessionBackend() {
    static std::unique_ptr<SpeechSession::Backend> backend;
    return backend;
}

QPointer<SpeechSession>& speechCurrentSession() {
    static QPointer<SpeechSession> current;
    return current;
}

SpeechSession::SystemSpeechFactory& speechSystemFactory() {
    static SpeechSession::SystemSpeechFactory factory;
    return factory;
}

// A settings value of another type than expected reads as absent.
QString speechStoredText(const QString& key) {
    try {
        return HiveUtil().getString(key);
    } catch (const std::exception&) {
        return {};
    }
}

std::optional<double> speechStoredDouble(const QString& key) {
    try {
        if (!HiveUtil().containsKey(key)) {
            return std::nullopt;
        }
        return HiveUtil().getDouble(key);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

bool speechIsType(const std::exception_ptr& error, bool (*test)(const std::exception&)) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return test(e);
    } catch (...) {
        return false;
    }
}
} // namespace

void SpeechSession::install(std::unique_ptr<Backend> backend) {
    speechSessionBackend() = std::move(backend);
}

SpeechSession::Backend* SpeechSession::backend() {
    return speechSessionBackend().get();
}

QString SpeechSession::voiceSettingsKey(qint64 userId) {
    return QStringLiteral("speech_voice_") + QString::number(userId);
}

QString SpeechSession::speedSettingsKey(qint64 userId) {
    return QStringLiteral("speech_speed_") + QString::number(userId);
}

void SpeechSession::setSystemSpeechFactory(SystemSpeechFactory factory) {
    speechSystemFactory() = std::move(factory);
}

SpeechSession* SpeechSession::current() {
    return speechCurrentSession().data();
}

SpeechSession::SpeechSession() = default;

SpeechSession::SpeechSession(RichTextEditingController* controller, std::unique_ptr<SpeechTextTarget> target,
                             SpeechCatalogEntity catalog, int generation, std::function<bool()> ownerAlive,
                             std::unique_ptr<SpeechApi> api, std::unique_ptr<SystemSpeech> systemSpeech)
    : _controller(controller), _target(std::move(target)), _catalog(std::move(catalog)), _generation(generation),
      _ownerAlive(std::move(ownerAlive)), _api(std::move(api)), _systemSpeech(std::move(systemSpeech)),
      _stopQueue(std::make_shared<CompletionSignal>()) {
    _stopQueue->complete();
}

SpeechSession::~SpeechSession() {
    QObject::disconnect(_textListener);
    for (const QMetaObject::Connection& c : std::as_const(_lifeCycle)) {
        QObject::disconnect(c);
    }
    if (speechCurrentSession() == this) {
        speechCurrentSession() = nullptr;
    }
}

RichTextEditingController* SpeechSession::controller() const {
    return _controller;
}

bool SpeechSession::authorized() const {
    if (_closed || !_ownerAlive || !_ownerAlive()) {
        return false;
    }
    const Account& account = Account::instance();
    return account.sessionGeneration() == _generation && account.sessionReady() && account.isLogin() &&
           account.userId() == _catalog.userId;
}

QString SpeechSession::currentText() const {
    return _index >= 0 && _index < _sentences.size() ? _sentences[_index].text() : QString();
}

void SpeechSession::_requireAuthorized() const {
    if (!authorized()) {
        throw SpeechStateError(kSpeechAccountChanged);
    }
}

void SpeechSession::_changed() {
    if (!_closed) {
        Q_EMIT changed();
    }
}

void SpeechSession::_setSpeechRange(int start, int end) {
    if (_target) {
        _target->changeSpeechRange(start, end);
    }
}

// ---- Opening ----

SpeechSession* SpeechSession::retainedFor(RichTextEditingController* controller) {
    SpeechSession* s = current();
    if (s && s->_ready && s->_controller == controller && s->authorized()) {
        return s;
    }
    return nullptr;
}

QCoro::Task<SpeechSession*> SpeechSession::open(RichTextEditingController* controller,
                                                std::unique_ptr<SpeechTextTarget> target,
                                                std::function<bool()> ownerAlive) {
    QCoro::Task<SpeechSession*> opening = _open(controller, std::move(target), std::move(ownerAlive));
    SpeechSession* session = co_await std::move(opening);
    co_return session;
}

QCoro::Task<SpeechSession*> SpeechSession::_open(RichTextEditingController* controller,
                                                 std::unique_ptr<SpeechTextTarget> target,
                                                 std::function<bool()> ownerAlive) {
    Account& account = Account::instance();
    if (!account.isLogin() || !account.sessionReady()) {
        throw SpeechStateError(QStringLiteral("请先登录后使用语音朗读"));
    }
    if (SpeechSession* retained = retainedFor(controller); retained && ownerAlive && ownerAlive()) {
        co_return retained;
    }
    const int generation = account.sessionGeneration();
    auto api = std::make_unique<SpeechApi>();
    QCoro::Task<SpeechCatalogEntity> loading = api->catalog();
    SpeechCatalogEntity catalog = co_await std::move(loading);
    if (Account::instance().sessionGeneration() != generation || catalog.userId != Account::instance().userId()) {
        throw SpeechStateError(kSpeechAccountChanged);
    }
    if (QPointer<SpeechSession> previous = speechCurrentSession(); previous) {
        QCoro::Task<void> closing = previous->close();
        co_await std::move(closing);
    }
    std::unique_ptr<SystemSpeech> speech = speechSystemFactory()
                                               ? speechSystemFactory()()
                                               : std::make_unique<SystemSpeech>(std::make_unique<EspeakTtsService>());
    QPointer<SpeechSession> session(new SpeechSession(controller, std::move(target), std::move(catalog), generation,
                                                      std::move(ownerAlive), std::move(api), std::move(speech)));
    speechCurrentSession() = session;
    std::exception_ptr failure;
    try {
        QCoro::Task<void> init = session->_init();
        co_await std::move(init);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        if (session) {
            QCoro::Task<void> closing = session->close();
            co_await std::move(closing);
        }
        std::rethrow_exception(failure);
    }
    if (!session) {
        throw SpeechStateError(kSpeechAccountChanged);
    }
    session->_ready = true;
    co_return session.data();
}

QCoro::Task<void> SpeechSession::_init() {
    QPointer<SpeechSession> self(this);
    std::exception_ptr listing;
    try {
        QCoro::Task<QList<SystemSpeechVoice>> voices = _systemSpeech->voices();
        const QList<SystemSpeechVoice> found = co_await std::move(voices);
        if (self) {
            self->_systemVoices.append(found);
        }
    } catch (...) {
        listing = std::current_exception();
    }
    if (!self) {
        throw SpeechStateError(kSpeechAccountChanged);
    }
    if (listing) {
        _notice = QStringLiteral("系统语音暂不可用，可手动选择Tavlio音色");
        LogUtil::i(QStringLiteral("[speech] system voices unavailable: ") + SpeechDownload::safeError(listing));
    }
    _requireAuthorized();
    _text = _target->text();
    _sentences = SpeechSentence::split(_text);
    _textListener = _target->listen(this, [this] { _textChanged(); });
    _listening = true;

    const qint64 userId = _catalog.userId;
    const QString stored = speechStoredText(voiceSettingsKey(userId));
    if (stored.startsWith(kSpeechSystemPrefix)) {
        const QString id = stored.mid(kSpeechSystemPrefix.size());
        for (const SystemSpeechVoice& v : std::as_const(_systemVoices)) {
            if (v.matchesId(id)) {
                _voiceKey = kSpeechSystemPrefix + v.id();
                break;
            }
        }
    } else if (stored.startsWith(kSpeechLocalPrefix) && _restorePackageVoice(stored)) {
        _voiceKey = stored;
    }
    if (const std::optional<double> s = speechStoredDouble(speedSettingsKey(userId)); s && *s >= minSpeed && *s <= maxSpeed) {
        _speed = *s;
    }
    _refreshSentences();
    _sessionChanges = eventBus().on<AccountSessionChangedEvent>([self](const AccountSessionChangedEvent&) {
        if (self) {
            self->_invalidate();
        }
    });
    _requireAuthorized();
    // The preview player's completions join here with voice previews.
    if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        _lifeCycle.append(connect(app, &QGuiApplication::applicationStateChanged, this,
                                  [this](Qt::ApplicationState state) { didChangeAppLifecycleState(state); }));
    }
    if (QCoreApplication* app = QCoreApplication::instance()) {
        _lifeCycle.append(connect(app, &QCoreApplication::aboutToQuit, this, [this] { didDetach(); }));
    }
}

// ---- Sentences ----

int SpeechSession::_sentenceAtOrAfter(qint64 offset) const {
    // The first sentence whose end lies after the offset (sentences are in text order).
    auto it = std::upper_bound(_sentences.cbegin(), _sentences.cend(), offset,
                               [](qint64 o, const SpeechSentence& s) { return o < s.end(); });
    return it == _sentences.cend() ? -1 : int(it - _sentences.cbegin());
}

void SpeechSession::_refreshSentences() {
    qint64 offset = 0;
    if (!_sentences.isEmpty()) {
        offset = _sentences[std::clamp(_index, 0, int(_sentences.size()) - 1)].start();
    }
    _sentences = SpeechSentence::split(_text, _voiceKey.startsWith(kSpeechLocalPrefix), offset);
    const int at = _sentenceAtOrAfter(offset);
    _index = at < 0 ? 0 : at;
}

void SpeechSession::_textChanged() {
    if (_closed || !_target) {
        return;
    }
    QString text = _target->text();
    if (text == _text) {
        return; // selection, composing and annotations
    }
    _text = std::move(text);
    QCoro::Task<void> stopping = stop(true);
    ErrorZone::spawn(std::move(stopping));
    _sentences = SpeechSentence::split(_text, _voiceKey.startsWith(kSpeechLocalPrefix));
    _index = 0;
    _notice = QStringLiteral("正文已修改，朗读已停止");
    _changed();
}

void SpeechSession::_highlight() {
    if (_index >= 0 && _index < _sentences.size()) {
        _setSpeechRange(int(_sentences[_index].start()), int(_sentences[_index].end()));
    }
    _changed();
}

// ---- Stopping ----

QCoro::Task<void> SpeechSession::stop(bool reset) {
    QPointer<SpeechSession> self(this);
    const int r = ++_run;
    _speaking = false;
    _previewing = false;
    _loading = false;
    _rebuffering = false;
    _previewKey.clear();
    if (reset) {
        _paused = false;
        _index = 0;
        _resumeReading = false;
        _resumePaused = false;
    }
    std::shared_ptr<CompletionSignal> previewDone = std::move(_previewDone);
    _previewDone.reset();
    std::shared_ptr<CompletionSignal> previous = _stopQueue;
    auto tail = std::make_shared<CompletionSignal>();
    _stopQueue = tail;
    [[maybe_unused]] QCoro::Task<void> step = _runStopStep(self, previous, tail);
    CompletionSignal::Awaiter waiting = CompletionSignal::wait(tail);
    co_await waiting;
    if (previewDone) {
        previewDone->complete();
    }
    if (!self) {
        co_return;
    }
    if (self->_run == r) {
        if (!self->_closed) {
            self->_setSpeechRange(-1, -1);
        }
        self->_changed();
    }
}

QCoro::Task<void> SpeechSession::_runStopStep(QPointer<SpeechSession> self, std::shared_ptr<CompletionSignal> previous,
                                              std::shared_ptr<CompletionSignal> tail) {
    CompletionSignal::Awaiter before = CompletionSignal::wait(previous);
    co_await before;
    if (self) {
        try {
            QCoro::Task<void> speech = self->_systemSpeech->stop();
            co_await std::move(speech);
        } catch (...) {
        }
    }
    if (self) {
        try {
            QCoro::Task<void> preview = self->_stopPreviewPlayer();
            co_await std::move(preview);
        } catch (...) {
        }
    }
    if (self) {
        try {
            QCoro::Task<void> package = self->_stopPackageOutput();
            co_await std::move(package);
        } catch (...) {
        }
    }
    tail->complete();
}

QCoro::Task<bool> SpeechSession::_reset(bool reset) {
    QPointer<SpeechSession> self(this);
    QCoro::Task<void> stopping = stop(reset);
    const int run = _run;
    co_await std::move(stopping);
    co_return self && self->_run == run && self->authorized();
}

bool SpeechSession::_valid(int run) const {
    return run == _run && authorized() && _speaking;
}

// ---- Reading ----

QCoro::Task<void> SpeechSession::start(bool beginning, bool fromCursor) {
    QPointer<SpeechSession> self(this);
    _requireAuthorized();
    if (_voiceKey.isEmpty()) {
        throw SpeechStateError(QStringLiteral("请先手动选择一个音色"));
    }
    if (_sentences.isEmpty()) {
        throw SpeechStateError(QStringLiteral("正文为空"));
    }
    if (fromCursor && (_target->selectionStart() < 0 || _target->selectionEnd() < 0)) {
        throw SpeechStateError(QStringLiteral("请先在正文中放置光标"));
    }
    _resumeReading = true;
    QCoro::Task<bool> resetting = _reset(false);
    const bool ok = co_await std::move(resetting);
    if (!ok || !self) {
        co_return;
    }
    if (beginning) {
        _index = 0;
    } else if (fromCursor) {
        const int cursor = std::clamp(_target->selectionExtent(), 0, int(_text.size()));
        const int at = _sentenceAtOrAfter(cursor);
        _index = at < 0 ? int(_sentences.size()) - 1 : at;
    }
    if (_sentences.isEmpty()) {
        co_return; // the text changed while the output stopped
    }
    _index = std::clamp(_index, 0, int(_sentences.size()) - 1);
    _paused = false;
    _resumePaused = false;
    _speaking = true;
    _notice.clear();
    const int run = ++_run;
    _changed();
    QCoro::Task<void> reading = _read(run);
    ErrorZone::spawn(std::move(reading));
}

QCoro::Task<void> SpeechSession::_read(int r) {
    QPointer<SpeechSession> self(this);
    std::optional<SystemSpeechVoice> voice;
    std::exception_ptr failure;
    try {
        if (!_voiceKey.startsWith(kSpeechSystemPrefix)) {
            // Package voices read through their own output, which joins here.
            throw SpeechStateError(QStringLiteral("请先手动选择一个音色"));
        }
        for (const SystemSpeechVoice& v : std::as_const(_systemVoices)) {
            if (kSpeechSystemPrefix + v.id() == _voiceKey) {
                voice = v;
                break;
            }
        }
        if (!voice) {
            throw SpeechStateError(QStringLiteral("请先手动选择一个音色"));
        }
        QCoro::Task<void> selecting = _systemSpeech->select(*voice, _speed);
        co_await std::move(selecting);
        if (!self || !self->_valid(r)) {
            co_return;
        }
        while (self && self->_run == r && self->authorized() && self->_speaking &&
               self->_index < self->_sentences.size()) {
            self->_highlight();
            const QString text = self->_sentences[self->_index].text();
            QCoro::Task<void> speaking = self->_systemSpeech->speak(text, [self, r] { return self && self->_valid(r); });
            co_await std::move(speaking);
            if (self && self->_run == r && self->authorized() && self->_speaking) {
                self->_index += 1;
            } else {
                co_return;
            }
        }
        if (self && self->_valid(r)) {
            self->_index = 0;
            QCoro::Task<void> stopping = self->stop(true);
            co_await std::move(stopping);
            if (self) {
                self->_notice = QStringLiteral("本章朗读结束");
                self->_changed();
            }
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure || !self || !self->_valid(r)) {
        co_return;
    }
    QCoro::Task<bool> resetting = self->_reset(false);
    const bool ok = co_await std::move(resetting);
    if (!ok || !self) {
        co_return;
    }
    const int r2 = self->_run;
    const bool unavailable =
        speechIsType(failure, [](const std::exception& e) { return dynamic_cast<const SystemSpeechUnavailable*>(&e) != nullptr; });
    if (unavailable && voice) {
        QCoro::Task<void> discarding = self->_discardSystemVoice(*voice);
        co_await std::move(discarding);
    }
    if (self && self->_run == r2 && self->authorized()) {
        self->_paused = speechIsType(
            failure, [](const std::exception& e) { return dynamic_cast<const SystemSpeechInterrupted*>(&e) != nullptr; });
        self->_notice = SpeechDownload::safeError(failure);
        self->_changed();
    }
}

// ---- Voice, speed, position ----

QCoro::Task<void> SpeechSession::selectSystem(SystemSpeechVoice voice) {
    QCoro::Task<void> selecting = _select(kSpeechSystemPrefix + voice.id());
    co_await std::move(selecting);
}

QCoro::Task<void> SpeechSession::_select(QString key) {
    QPointer<SpeechSession> self(this);
    _requireAuthorized();
    if (key == _voiceKey && !_previewing && (_speaking || !_resumeReading)) {
        co_return;
    }
    const bool wasReading = _resumeReading;
    const bool keepPaused = _paused || _resumePaused || _index > 0;
    QCoro::Task<bool> resetting = _reset(false);
    const bool ok = co_await std::move(resetting);
    if (!ok || !self) {
        co_return;
    }
    const int r = _run;
    const QString old = _voiceKey;
    _voiceKey = key;
    if (old.startsWith(kSpeechLocalPrefix) != key.startsWith(kSpeechLocalPrefix)) {
        _refreshSentences();
    }
    _notice.clear();
    _resumePaused = false;
    QCoro::Task<void> storing = HiveUtil().setBool(voiceSettingsKey(_catalog.userId), key);
    QCoro::Task<void> resuming = _storeThenResume(std::move(storing), r, wasReading, keepPaused);
    co_await std::move(resuming);
}

QCoro::Task<void> SpeechSession::_storeThenResume(QCoro::Task<void> storing, int r, bool wasReading, bool keepPaused) {
    QPointer<SpeechSession> self(this);
    co_await std::move(storing);
    if (!self || self->_run != r || !self->authorized()) {
        co_return;
    }
    if (wasReading) { // reading goes on at the same sentence with the new voice or speed
        QCoro::Task<void> starting = self->start();
        co_await std::move(starting);
    } else {
        self->_paused = keepPaused;
        self->_changed();
    }
}

QCoro::Task<void> SpeechSession::setSpeed(double speed) {
    QPointer<SpeechSession> self(this);
    _requireAuthorized();
    const double s = std::clamp(speed, minSpeed, maxSpeed);
    if (s == _speed) {
        co_return;
    }
    const bool wasReading = _resumeReading;
    const bool keepPaused = _paused || _resumePaused;
    QCoro::Task<bool> resetting = _reset(false);
    const bool ok = co_await std::move(resetting);
    if (!ok || !self) {
        co_return;
    }
    const int r = _run;
    _speed = s;
    _resumePaused = false;
    QCoro::Task<void> storing = HiveUtil().setDouble(speedSettingsKey(_catalog.userId), _speed);
    QCoro::Task<void> resuming = _storeThenResume(std::move(storing), r, wasReading, keepPaused);
    co_await std::move(resuming);
}

QCoro::Task<void> SpeechSession::step(int delta) {
    QPointer<SpeechSession> self(this);
    _requireAuthorized();
    if (_sentences.isEmpty() || _previewing) {
        co_return;
    }
    const bool wasSpeaking = _speaking;
    QCoro::Task<bool> resetting = _reset(false);
    const bool ok = co_await std::move(resetting);
    if (!ok || !self || self->_sentences.isEmpty()) {
        co_return;
    }
    _index = std::clamp(_index + delta, 0, int(_sentences.size()) - 1);
    if (wasSpeaking) {
        QCoro::Task<void> starting = start();
        co_await std::move(starting);
    } else {
        _resumeReading = false;
        _paused = true;
        _highlight();
    }
}

QCoro::Task<void> SpeechSession::pause() {
    QPointer<SpeechSession> self(this);
    const bool keepPaused = (_speaking && !_previewing) || _paused || _resumeReading || _resumePaused;
    _resumeReading = false;
    _resumePaused = false;
    if (!_speaking && !_loading) {
        co_return;
    }
    QCoro::Task<bool> resetting = _reset(false);
    const bool ok = co_await std::move(resetting);
    if (ok && self) {
        self->_paused = keepPaused;
        self->_changed();
    }
}

QCoro::Task<void> SpeechSession::_discardSystemVoice(SystemSpeechVoice voice) {
    QPointer<SpeechSession> self(this);
    _systemSpeech->reject(voice);
    const QString id = voice.id();
    _systemVoices.removeIf([&](const SystemSpeechVoice& v) { return v.matchesId(id); });
    if (_voiceKey.startsWith(kSpeechSystemPrefix) && voice.matchesId(_voiceKey.mid(kSpeechSystemPrefix.size()))) {
        _voiceKey.clear();
        QCoro::Task<void> removing = HiveUtil().remove(voiceSettingsKey(_catalog.userId));
        co_await std::move(removing);
    }
    if (self) {
        self->_changed();
    }
}

// ---- Life cycle and closing ----

void SpeechSession::didChangeAppLifecycleState(Qt::ApplicationState state) {
    if (state == Qt::ApplicationActive && !authorized() && !_closed) {
        _invalidate();
    }
}

void SpeechSession::didDetach() {
    QCoro::Task<void> pausing = pause();
    ErrorZone::spawn(std::move(pausing));
}

void SpeechSession::_invalidate() {
    if (_closed) {
        return;
    }
    if (onInvalidated) {
        onInvalidated();
    }
    QCoro::Task<void> closing = close();
    ErrorZone::spawn(std::move(closing));
}

void SpeechSession::_complete() {
    std::shared_ptr<CompletionSignal> done = std::move(_previewDone);
    _previewDone.reset();
    if (done) {
        done->complete();
    }
}

QCoro::Task<void> SpeechSession::close() {
    if (!_closing) {
        _closing = std::make_shared<CompletionSignal>();
        QCoro::Task<void> closing = _close();
        ErrorZone::spawn(std::move(closing));
    }
    std::shared_ptr<CompletionSignal> closing = _closing;
    CompletionSignal::Awaiter waiting = CompletionSignal::wait(closing);
    co_await waiting;
}

QCoro::Task<void> SpeechSession::_close() {
    QPointer<SpeechSession> self(this);
    std::shared_ptr<CompletionSignal> closing = _closing;
    if (_closed) {
        closing->complete();
        co_return;
    }
    _closed = true;
    ++_run;
    for (const QMetaObject::Connection& c : std::as_const(_lifeCycle)) {
        QObject::disconnect(c);
    }
    _lifeCycle.clear();
    if (_listening) {
        QObject::disconnect(_textListener);
        _setSpeechRange(-1, -1);
        _listening = false;
    }
    _sessionChanges.cancel();
    try {
        QCoro::Task<void> stopping = stop(true);
        co_await std::move(stopping);
    } catch (...) {
    }
    // The preview player's completions and the player itself are released here with previews.
    if (self && speechCurrentSession() == self) {
        speechCurrentSession() = nullptr;
    }
    closing->complete();
    if (self) {
        self->deleteLater();
    }
}

// ---- Joins of package voices and previews ----

QCoro::Task<void> SpeechSession::_stopPackageOutput() {
    co_return;
}

QCoro::Task<void> SpeechSession::_stopPreviewPlayer() {
    co_return;
}

bool SpeechSession::_restorePackageVoice(const QString&) {
    return false;
}
