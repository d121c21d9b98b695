/*
 * Reads an editor's text aloud sentence by sentence, with a system voice or an installed package
 * voice, and plays voice previews. _open() creates the current session after login and catalogue
 * checks, and _init() loads voices, text and stored settings. Starting, stepping, previewing and
 * changing voice or speed go through stop(), which raises the run number; a coroutine that wakes
 * to another number, a deleted session or a changed account backs out. Two chains of signals keep
 * order, one for stops and one for work on the synthesis worker. close() winds everything down and
 * schedules the object's deletion.
 */
#include "data/speech/speech_session.h"

#include "data/account/account.h"
#include "data/speech/speech_api.h"
#include "config/deployment_config.h"
#include "data/speech/speech_download.h"
#include "data/speech/speech_offline_playback.h"
#include "data/speech/speech_preview.h"
#include "event/events.h"
#include "platform/clock/clock.h"
#include "platform/espeak_voices/espeak_tts_service.h"
#include "platform/sound_player/speech_clip_player.h"
#include "tvlo_onnxruntime/src/audio/speech_audio.h"
#include "tvlo_onnxruntime/src/worker/kokoro_worker.h"
#include "utils/error_zone.h"
#include "utils/hive/hive_util.h"
#include "utils/log_util.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QtConcurrent/QtConcurrentRun>
#include <algorithm>
#include <cstring>
#include <utility>
#include <qcoro/qcorofuture.h>

namespace {
const QString kSpeechSystemPrefix = QStringLiteral("system:");
const QString kSpeechLocalPrefix = QStringLiteral("local:");
const QString kSpeechAccountChanged = QStringLiteral("账号已变更，请重新打开语音朗读");

// A function-local static is created at first use, so it does not depend on the order in which
// globals of other files are initialised. The accessors below work the same way.
std::unique_ptr<SpeechSession::Backend>& speechSessionBackend() {
    static std::unique_ptr<SpeechSession::Backend> backend;
    return backend;
}

// The QPointer turns null by itself when the session is deleted, so current() cannot return a
// dangling pointer.
QPointer<SpeechSession>& speechCurrentSession() {
    static QPointer<SpeechSession> current;
    return current;
}

SpeechSession::SystemSpeechFactory& speechSystemFactory() {
    static SpeechSession::SystemSpeechFactory factory;
    return factory;
}

SpeechSession::StoreSource& speechStoreSource() {
    static SpeechSession::StoreSource source;
    return source;
}

SpeechSession::PlayerFactory& speechPlayerFactory() {
    static SpeechSession::PlayerFactory factory;
    return factory;
}

QString& speechBundledPreviewRoot() {
    static QString root;
    return root;
}

std::unique_ptr<SpeechClipPlayer> speechMakePlayer() {
    return speechPlayerFactory() ? speechPlayerFactory()() : std::make_unique<AudioSpeechClipPlayer>();
}

// The speakers of the built-in preview package whose clips ship with the application.
constexpr int kSpeechBundledSpeakers[] = {3, 7, 58, 72};

// Speaker 7 of a package with hash ab12 gets the key "local:ab12:7". Readers take the key apart by
// colon: section 1 is the hash, section 2 the speaker.
QString speechLocalKey(const QString& sha256, int speakerId) {
    return kSpeechLocalPrefix + sha256 + QLatin1Char(':') + QString::number(speakerId);
}

// A preview whose start found a newer operation: it ends without doing anything.
struct SpeechPreviewSuperseded {};

QCoro::Task<void> speechAwaitSignal(std::shared_ptr<CompletionSignal> signal) {
    CompletionSignal::Awaiter waiting = CompletionSignal::wait(std::move(signal));
    co_await waiting;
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
        // Asked first so that an absent entry is reported as absent and not as some number.
        if (!HiveUtil().containsKey(key)) {
            return std::nullopt;
        }
        return HiveUtil().getDouble(key);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// Code units two texts share at their start, compared a block at a time (a chapter is long).
qsizetype speechCommonPrefix(QStringView a, QStringView b) {
    constexpr qsizetype block = 512;
    const qsizetype n = std::min(a.size(), b.size());
    qsizetype i = 0;
    // Whole blocks are skipped while equal, and the loop below finds the exact place in the block
    // that differs. With the first difference at unit 1000, one block of 512 matches, the second
    // does not, and the unit loop runs from 512 to 1000.
    while (i + block <= n && std::memcmp(a.data() + i, b.data() + i, block * sizeof(QChar)) == 0) {
        i += block;
    }
    while (i < n && a[i] == b[i]) {
        ++i;
    }
    return i;
}

// Code units they share at their end, leaving the first `prefix` of either alone.
qsizetype speechCommonSuffix(QStringView a, QStringView b, qsizetype prefix) {
    constexpr qsizetype block = 512;
    // Keeps prefix and suffix from overlapping. When "aa" becomes "aaa" the prefix is 2, so n is 0
    // and the suffix 0: one unit inserted at 2. Without the subtraction the suffix would be 2 and
    // the removed length negative.
    const qsizetype n = std::min(a.size(), b.size()) - prefix;
    const QChar* ea = a.data() + a.size();
    const QChar* eb = b.data() + b.size();
    qsizetype i = 0;
    while (i + block <= n && std::memcmp(ea - i - block, eb - i - block, block * sizeof(QChar)) == 0) {
        i += block;
    }
    while (i < n && ea[-i - 1] == eb[-i - 1]) {
        ++i;
    }
    return i;
}

// An exception_ptr can only be looked into by rethrowing it. The test sees anything derived from
// std::exception; other thrown types answer false.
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

// Read once per opening, in _open(). A session that is already open keeps the speech object it was
// built with.
void SpeechSession::setSystemSpeechFactory(SystemSpeechFactory factory) {
    speechSystemFactory() = std::move(factory);
}

void SpeechSession::setStoreSource(StoreSource source) {
    speechStoreSource() = std::move(source);
}

void SpeechSession::setPlayerFactory(PlayerFactory factory) {
    speechPlayerFactory() = std::move(factory);
}

void SpeechSession::setBundledPreviewRoot(QString folder) {
    speechBundledPreviewRoot() = std::move(folder);
}

QString SpeechSession::clipDirectory() {
    // Not the shared temporary folder: there another user could plant a name or a link first.
    const QString path = QStandardPaths::writableLocation(QStandardPaths::CacheLocation) + QStringLiteral("/speech");
    const QFileInfo info(path);
    // mkpath() would accept a link to a directory, and the clips would then land wherever it
    // points. The link itself is removed so that a real folder takes its place.
    if (info.isSymLink()) {
        QFile::remove(path);
    }
    QDir().mkpath(path);
    // Set on every call, so a folder that already existed with wider rights is narrowed as well.
    QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    return path;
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
      _stopQueue(std::make_shared<CompletionSignal>()), _synthesisQueue(std::make_shared<CompletionSignal>()),
      _previewPlayer(speechMakePlayer()) {
    // Both chains start with a completed signal. The first stop and the first synthesis wait for
    // their predecessor like any other, and without this they would wait forever.
    _stopQueue->complete();
    _synthesisQueue->complete();
}

SpeechSession::~SpeechSession() {
    QObject::disconnect(_textListener);
    QObject::disconnect(_downloadListener);
    QObject::disconnect(_previewCompletions);
    for (const QMetaObject::Connection& c : std::as_const(_lifeCycle)) {
        QObject::disconnect(c);
    }
    // Deletion comes some time after close(), when _open() may already have made a newer session
    // current; that one must stay.
    if (speechCurrentSession() == this) {
        speechCurrentSession() = nullptr;
    }
}

RichTextEditingController* SpeechSession::controller() const {
    return _controller;
}

// Asked again after most waits, since account and owner can change during any of them. A missing
// ownerAlive counts as an owner that is gone, and generation and user id must both still be those
// the session was opened with.
bool SpeechSession::authorized() const {
    if (_closed || !_ownerAlive || !_ownerAlive()) {
        return false;
    }
    const Account& account = Account::instance();
    return account.sessionGeneration() == _generation && account.sessionReady() && account.isLogin() &&
           account.userId() == _catalog.userId;
}

QString SpeechSession::currentText() const {
    return _index >= 0 && _index < _split.sentences.size() ? _split.sentences[_index].text() : QString();
}

void SpeechSession::_requireAuthorized() const {
    if (!authorized()) {
        throw SpeechStateError(kSpeechAccountChanged);
    }
}

void SpeechSession::_changed() {
    // Once closing has begun, listeners hear nothing more, even while coroutines are still
    // unwinding.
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
    // _ready is set only after _init() has succeeded, so a session that is still being set up is
    // not handed out.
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
    // The retained session goes on with its own target and ownerAlive; those passed in are only
    // used to see that the new caller is alive, and are then dropped.
    if (SpeechSession* retained = retainedFor(controller); retained && ownerAlive && ownerAlive()) {
        co_return retained;
    }
    // Taken before the request and compared after it, so that an account switch in between fails
    // the opening instead of pairing one user's catalogue with another's session.
    const int generation = account.sessionGeneration();
    auto api = std::make_unique<SpeechApi>();
    QCoro::Task<SpeechCatalogEntity> loading = api->catalog();
    SpeechCatalogEntity catalog = co_await std::move(loading);
    if (Account::instance().sessionGeneration() != generation || catalog.userId != Account::instance().userId()) {
        throw SpeechStateError(kSpeechAccountChanged);
    }
    // The old session is closed to the end, output and worker included, before the new one's
    // speech object is created.
    if (QPointer<SpeechSession> previous = speechCurrentSession(); previous) {
        QCoro::Task<void> closing = previous->close();
        co_await std::move(closing);
    }
    std::unique_ptr<SystemSpeech> speech = speechSystemFactory()
                                               ? speechSystemFactory()()
                                               : std::make_unique<SystemSpeech>(std::make_unique<EspeakTtsService>());
    // The session has no parent: it lives until the deleteLater() at the end of closing. A
    // QPointer is held because it may vanish while _init() waits.
    QPointer<SpeechSession> session(new SpeechSession(controller, std::move(target), std::move(catalog), generation,
                                                      std::move(ownerAlive), std::move(api), std::move(speech)));
    // Made current before _init() runs, so that another opening in the meantime finds this session
    // and closes it.
    speechCurrentSession() = session;
    std::exception_ptr failure;
    try {
        QCoro::Task<void> init = session->_init();
        co_await std::move(init);
    } catch (...) {
        failure = std::current_exception();
    }
    // co_await is not allowed inside a catch handler, so the failure is carried out here, where
    // the half-built session can be closed before the error goes on.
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
    if (speechStoreSource()) {
        QCoro::Task<std::shared_ptr<SpeechDownload>> acquiring = speechStoreSource()(*_api, _catalog, _generation);
        std::shared_ptr<SpeechDownload> store = co_await std::move(acquiring);
        // this may have been deleted during the wait, so no member is touched before self is
        // checked.
        if (!self) {
            throw SpeechStateError(kSpeechAccountChanged);
        }
        _download = std::move(store);
    }
    _requireAuthorized();
    _cacheDirectory = clipDirectory();
    // Done before this session writes any clip of its own, so whatever matches the patterns is a
    // left-over.
    _cleanLeftovers();
    _requireAuthorized();
    if (_download) {
        _downloadListener = connect(_download.get(), &SpeechDownload::changed, this, [this] { _changed(); });
    }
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
    // A failed listing does not fail the opening: package voices still work, and the notice says
    // why the system list is empty.
    if (listing) {
        _notice = QStringLiteral("系统语音暂不可用，可手动选择Tavlio音色");
        LogUtil::i(QStringLiteral("[speech] system voices unavailable: ") + SpeechDownload::safeError(listing));
    }
    _requireAuthorized();
    _text = _target->text();
    // A provisional split, as the voice is not known yet. _refreshSentences() below cuts the text
    // again by the rule for the restored voice.
    _split = SpeechSentence::splitWithCuts(_text);
    _splitOffline = false;
    _textListener = _target->listen(this, [this] { _textChanged(); });
    _listening = true;

    const qint64 userId = _catalog.userId;
    const QString stored = speechStoredText(voiceSettingsKey(userId));
    if (stored.startsWith(kSpeechSystemPrefix)) {
        const QString id = stored.mid(kSpeechSystemPrefix.size());
        for (const SystemSpeechVoice& v : std::as_const(_systemVoices)) {
            if (v.matchesId(id)) {
                // The key is rebuilt from the listed voice's own id, because _read() compares
                // whole keys. Without a match it stays empty, and start() asks for a voice.
                _voiceKey = kSpeechSystemPrefix + v.id();
                break;
            }
        }
    } else if (stored.startsWith(kSpeechLocalPrefix) && _restorePackageVoice(stored)) {
        _voiceKey = stored;
    }
    // A stored speed outside the range is ignored, not clamped, and the default stays. NaN fails
    // both comparisons too.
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
    // The end and the failure of a clip both release the waiting preview, so a player error does
    // not leave it waiting for the time-out.
    _previewCompletions = connect(_previewPlayer.get(), &SpeechClipPlayer::completed, this, [this] { _complete(); });
    connect(_previewPlayer.get(), &SpeechClipPlayer::failed, this, [this](const QString&) { _complete(); });
    if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        _lifeCycle.append(connect(app, &QGuiApplication::applicationStateChanged, this,
                                  [this](Qt::ApplicationState state) { didChangeAppLifecycleState(state); }));
    }
    if (QCoreApplication* app = QCoreApplication::instance()) {
        _lifeCycle.append(connect(app, &QCoreApplication::aboutToQuit, this, [this] { didDetach(); }));
    }
    _prewarmLocal();
}

// ---- Sentences ----

int SpeechSession::_sentenceAtOrAfter(qint64 offset) const {
    // The first sentence whose end lies after the offset (sentences are in text order).
    auto it = std::upper_bound(_split.sentences.cbegin(), _split.sentences.cend(), offset,
                               [](qint64 o, const SpeechSentence& s) { return o < s.end(); });
    // With sentences ending at 5 and 9, offset 4 gives index 0, offset 5 gives 1 because an end is
    // exclusive, and offset 9 gives -1.
    return it == _split.sentences.cend() ? -1 : int(it - _split.sentences.cbegin());
}

// Splits the text again by the rule of the current voice without losing the place. The start of
// the current sentence goes into the split as an extra cut, so a sentence begins there again and
// the index can be found from it. _forcedCut remembers that cut for _textChanged(), which has to
// take it out.
void SpeechSession::_refreshSentences() {
    qint64 offset = 0;
    if (!_split.sentences.isEmpty()) {
        offset = _split.sentences[std::clamp(_index, 0, int(_split.sentences.size()) - 1)].start();
    }
    _splitOffline = _voiceKey.startsWith(kSpeechLocalPrefix);
    _split = SpeechSentence::splitWithCuts(_text, _splitOffline, offset);
    _forcedCut = offset;
    const int at = _sentenceAtOrAfter(offset);
    _index = at < 0 ? 0 : at;
}

void SpeechSession::_textChanged() {
    if (_closed || !_target) {
        return;
    }
    QString text = _target->text();
    if (text.constData() == _text.constData() && text.size() == _text.size()) {
        return; // the same shared text: a change of the selection
    }
    const qsizetype prefix = speechCommonPrefix(_text, text);
    if (prefix == _text.size() && prefix == text.size()) {
        return; // selection, composing and annotations
    }
    const qsizetype suffix = speechCommonSuffix(_text, text, prefix);
    const QString old = std::exchange(_text, std::move(text));
    // stop() raises the run number to exactly this value, and on seeing it leaves out its change
    // signal; this method sends its own at the end, with the new sentences in place.
    _quietStopRun = _run + 1;
    // QCoro tasks start at once, so the reading is already cancelled and the clip cache cleared
    // when this call returns. Only the wait for the players is left to the spawned task.
    QCoro::Task<void> stopping = stop(true);
    ErrorZone::spawn(std::move(stopping));
    // Only the sentences around the edit are cut again; the result is that of a whole split.
    const bool offline = _voiceKey.startsWith(kSpeechLocalPrefix);
    // The two can differ after removePackage() has cleared a local key, since it does not split
    // again. The old cuts then follow the other rule and cannot be patched.
    if (offline != _splitOffline) {
        _split = SpeechSentence::splitWithCuts(_text, offline);
        _splitOffline = offline;
    } else {
        if (_forcedCut) {
            // An edit of length zero at the forced cut has the old text cut there by the plain
            // rule, so the step below starts from an ordinary split.
            SpeechSentence::resplit(old, offline, *_forcedCut, 0, 0, _split);
        }
        // When "abcd" becomes "abXYcd", prefix and suffix are both 2, so 4 - 2 - 2 = 0 units were
        // removed and 6 - 2 - 2 = 2 inserted at offset 2.
        SpeechSentence::resplit(_text, offline, prefix, old.size() - prefix - suffix, _text.size() - prefix - suffix,
                                _split);
    }
    _forcedCut.reset();
    _index = 0;
    _notice = QStringLiteral("正文已修改，朗读已停止");
    _changed();
}

void SpeechSession::_highlight() {
    // An index outside the list leaves the marked range as it is, but the change is still
    // announced.
    if (_index >= 0 && _index < _split.sentences.size()) {
        _setSpeechRange(int(_split.sentences[_index].start()), int(_split.sentences[_index].end()));
    }
    _changed();
}

// ---- Stopping ----

QCoro::Task<void> SpeechSession::stop(bool reset) {
    QPointer<SpeechSession> self(this);
    // Everything up to the first co_await runs inside the call itself. Callers rely on it:
    // _reset() reads the new number right after calling, and the outdated coroutines already count
    // as such.
    const int r = ++_run;
    _speaking = false;
    _previewing = false;
    _loading = false;
    _rebuffering = false;
    _previewKey.clear();
    // Without reset the sentence, the paused state and the cached clips survive, so start(),
    // step() and pause() can go on from the same place.
    if (reset) {
        _paused = false;
        _index = 0;
        _resumeReading = false;
        _resumePaused = false;
        _cache.clear();
    }
    // Taken out now, so that a late signal from the player finds nothing to complete, but
    // completed only after the output has stopped: _playBytes() deletes its file as soon as it
    // wakes.
    std::shared_ptr<CompletionSignal> previewDone = std::move(_previewDone);
    _previewDone.reset();
    std::shared_ptr<SpeechOfflinePlayback> offline = std::move(_offline);
    _offline.reset();
    if (offline) {
        // Cancelled at once, without waiting for a turn. The full stop, which releases the
        // players, follows in the queued step.
        offline->cancel();
    }
    std::shared_ptr<CompletionSignal> previous = _stopQueue;
    auto tail = std::make_shared<CompletionSignal>();
    // Every stop waits for the one before and leaves its own signal for the next. If stop B
    // arrives while A is running, B's step starts when A's tail completes, so two steps do not
    // work on the players together.
    _stopQueue = tail;
    // The task object may be dropped: the coroutine runs on by itself and reports through tail.
    [[maybe_unused]] QCoro::Task<void> step = _runStopStep(self, previous, tail, std::move(offline));
    CompletionSignal::Awaiter waiting = CompletionSignal::wait(tail);
    co_await waiting;
    if (previewDone) {
        previewDone->complete();
    }
    if (!self) {
        co_return;
    }
    // A newer operation has its own highlight and state, so only the latest stop clears the marked
    // range and reports the change.
    if (self->_run == r) {
        if (!self->_closed) {
            self->_setSpeechRange(-1, -1);
        }
        if (self->_quietStopRun != r) {
            self->_changed();
        }
    }
}

QCoro::Task<void> SpeechSession::_runStopStep(QPointer<SpeechSession> self, std::shared_ptr<CompletionSignal> previous,
                                              std::shared_ptr<CompletionSignal> tail,
                                              std::shared_ptr<SpeechOfflinePlayback> offline) {
    // Works through self rather than this, so that it can go on after the session is deleted. Each
    // output's failure is swallowed: if one escaped, tail would stay open and every later stop
    // would hang.
    CompletionSignal::Awaiter before = CompletionSignal::wait(previous);
    co_await before;
    if (offline) {
        try {
            QCoro::Task<void> stopping = offline->stop();
            co_await std::move(stopping);
        } catch (...) {
        }
    }
    // All outputs are stopped whichever was in use, because a reading and a preview can follow
    // each other quickly.
    if (self) {
        try {
            QCoro::Task<void> speech = self->_systemSpeech->stop();
            co_await std::move(speech);
        } catch (...) {
        }
    }
    if (self && self->_previewPlayer) {
        try {
            QCoro::Task<void> preview = self->_previewPlayer->stop();
            co_await std::move(preview);
        } catch (...) {
        }
    }
    tail->complete();
}

QCoro::Task<bool> SpeechSession::_reset(bool reset) {
    QPointer<SpeechSession> self(this);
    QCoro::Task<void> stopping = stop(reset);
    // Read after stop() has raised the number. From run 4 the stop makes 5; if another operation
    // begins during the wait, _run is 6 and the result is false. A caller that gets true is still
    // the newest and may change the state.
    const int run = _run;
    co_await std::move(stopping);
    co_return self && self->_run == run && self->authorized();
}

// Previews set _speaking as well, so this test serves them and readings alike.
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
    if (_split.sentences.isEmpty()) {
        throw SpeechStateError(QStringLiteral("正文为空"));
    }
    if (fromCursor && (_target->selectionStart() < 0 || _target->selectionEnd() < 0)) {
        throw SpeechStateError(QStringLiteral("请先在正文中放置光标"));
    }
    // Set before the wait: if a voice or speed change overtakes this start, it still sees that
    // reading was wanted and takes it up.
    _resumeReading = true;
    QCoro::Task<bool> resetting = _reset(false);
    const bool ok = co_await std::move(resetting);
    if (!ok || !self) {
        co_return;
    }
    if (beginning) {
        _index = 0;
    } else if (fromCursor) {
        // The extent is clamped because the text may have become shorter. A cursor behind the last
        // sentence starts at the last one.
        const int cursor = std::clamp(_target->selectionExtent(), 0, int(_text.size()));
        const int at = _sentenceAtOrAfter(cursor);
        _index = at < 0 ? int(_split.sentences.size()) - 1 : at;
    }
    if (_split.sentences.isEmpty()) {
        co_return; // the text changed while the output stopped
    }
    _index = std::clamp(_index, 0, int(_split.sentences.size()) - 1);
    _paused = false;
    _resumePaused = false;
    _speaking = true;
    _notice.clear();
    // The reading gets a number of its own, apart from that of the stop before it.
    const int run = ++_run;
    _changed();
    // Spawned and not awaited, so start() returns when the reading has begun, not when the chapter
    // ends.
    QCoro::Task<void> reading = _read(run);
    ErrorZone::spawn(std::move(reading));
}

QCoro::Task<void> SpeechSession::_read(int r) {
    QPointer<SpeechSession> self(this);
    std::optional<SystemSpeechVoice> voice;
    std::exception_ptr failure;
    try {
        if (!_voiceKey.startsWith(kSpeechSystemPrefix)) {
            QCoro::Task<void> reading = _readLocal(r);
            co_await std::move(reading);
        } else {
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
            // The condition is evaluated after each spoken sentence, on the index and list as they
            // are then.
            while (self && self->_run == r && self->authorized() && self->_speaking &&
                   self->_index < self->_split.sentences.size()) {
                self->_highlight();
                const QString text = self->_split.sentences[self->_index].text();
                QCoro::Task<void> speaking =
                    self->_systemSpeech->speak(text, [self, r] { return self && self->_valid(r); });
                co_await std::move(speaking);
                // The index moves on only if the sentence ended under the same run. After a pause
                // in mid-sentence it stays, and that sentence is read again from its start.
                if (self && self->_run == r && self->authorized() && self->_speaking) {
                    self->_index += 1;
                } else {
                    co_return;
                }
            }
        }
        // A cancelled playback returns normally too. _valid() tells that apart from the real end
        // of the chapter, where the position goes back to the first sentence.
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
    // An error from a run that has been replaced is dropped, since cancelling can itself make the
    // output fail.
    if (!failure || !self || !self->_valid(r)) {
        co_return;
    }
    // Stopped without reset, so the failed sentence stays current and a new start tries it again.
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
    // Removing the voice may have waited on the settings store, so the number is compared once
    // more. An interruption leaves the session paused, while other errors leave it stopped; both
    // show their text.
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
    // The same key is ignored only when there is nothing to restart. If a preview broke off the
    // reading, _resumeReading is set while _previewing is true, so choosing the same voice goes on
    // and resumes it.
    if (key == _voiceKey && !_previewing && (_speaking || !_resumeReading)) {
        co_return;
    }
    // Both are noted before the wait. A place beyond the first sentence also counts as paused, so
    // the new voice can carry on from there.
    const bool wasReading = _resumeReading;
    const bool keepPaused = _paused || _resumePaused || _index > 0;
    QCoro::Task<bool> resetting = _reset(false);
    const bool ok = co_await std::move(resetting);
    if (!ok || !self) {
        co_return;
    }
    const int r = _run;
    const QString old = _voiceKey;
    if (key != old) {
        _cache.clear();
    }
    _voiceKey = key;
    // Only a change between system and package voices alters the split rule. From one package
    // voice to another the cuts and the index stay as they are.
    if (old.startsWith(kSpeechLocalPrefix) != key.startsWith(kSpeechLocalPrefix)) {
        _refreshSentences();
    }
    _prewarmLocal();
    _notice.clear();
    _resumePaused = false;
    QCoro::Task<void> storing = HiveUtil().setBool(voiceSettingsKey(_catalog.userId), key);
    QCoro::Task<void> resuming = _storeThenResume(std::move(storing), r, wasReading, keepPaused);
    co_await std::move(resuming);
}

QCoro::Task<void> SpeechSession::_storeThenResume(QCoro::Task<void> storing, int r, bool wasReading, bool keepPaused) {
    QPointer<SpeechSession> self(this);
    // A failed write leaves by its exception here, and reading is then not resumed.
    co_await std::move(storing);
    // If something newer began while the setting was being stored, that operation decides what
    // plays, and this one ends.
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
    // Compared after clamping, so asking for more than the maximum while already there does not
    // interrupt the reading.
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
    // The clips were synthesised at the old speed.
    _cache.clear();
    _resumePaused = false;
    QCoro::Task<void> storing = HiveUtil().setDouble(speedSettingsKey(_catalog.userId), _speed);
    QCoro::Task<void> resuming = _storeThenResume(std::move(storing), r, wasReading, keepPaused);
    co_await std::move(resuming);
}

QCoro::Task<void> SpeechSession::step(int delta) {
    QPointer<SpeechSession> self(this);
    _requireAuthorized();
    if (_split.sentences.isEmpty() || _previewing) {
        co_return;
    }
    // Noted before _reset(), which clears the flag.
    const bool wasSpeaking = _speaking;
    QCoro::Task<bool> resetting = _reset(false);
    const bool ok = co_await std::move(resetting);
    // The text may have been emptied during the wait, and clamping into an empty list would give
    // an upper bound of -1.
    if (!ok || !self || self->_split.sentences.isEmpty()) {
        co_return;
    }
    // Steps past either end stay on the edge: of 10 sentences, index 9 plus 1 remains 9, and index
    // 0 minus 1 remains 0.
    _index = std::clamp(_index + delta, 0, int(_split.sentences.size()) - 1);
    if (wasSpeaking) {
        QCoro::Task<void> starting = start();
        co_await std::move(starting);
    } else {
        // After a step at rest the session is paused on the new sentence, and a later change of
        // voice does not start reading by itself.
        _resumeReading = false;
        _paused = true;
        _highlight();
    }
}

QCoro::Task<void> SpeechSession::pause() {
    QPointer<SpeechSession> self(this);
    // Worked out before the flags are cleared. A preview on its own does not count as a paused
    // reading, but one that interrupted a reading does, through _resumeReading.
    const bool keepPaused = (_speaking && !_previewing) || _paused || _resumeReading || _resumePaused;
    _resumeReading = false;
    _resumePaused = false;
    // With nothing running, _paused keeps its value and no change is reported.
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
    // The voice came in by value, so it outlives the removal of its entry from the list.
    _systemVoices.removeIf([&](const SystemSpeechVoice& v) { return v.matchesId(id); });
    // If it was the chosen voice, the stored setting goes too, so the next session does not look
    // for it again.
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
    // Only the return to the foreground matters, and only if the account or the owner no longer
    // fits. Going to the background does not pause a reading.
    if (state == Qt::ApplicationActive && !authorized() && !_closed) {
        _invalidate();
    }
}

void SpeechSession::didDetach() {
    // Nobody can wait while the application quits. The part of pause() that runs at once already
    // cancels a playback that is under way.
    QCoro::Task<void> pausing = pause();
    ErrorZone::spawn(std::move(pausing));
}

void SpeechSession::_invalidate() {
    if (_closed) {
        return;
    }
    if (onInvalidated) {
        // Called before closing begins, while the session is still whole, so that its owner can
        // let go of it.
        onInvalidated();
    }
    QCoro::Task<void> closing = close();
    ErrorZone::spawn(std::move(closing));
}

void SpeechSession::_complete() {
    // Moved out before completing, because completing may resume the waiting coroutine at once. A
    // signal from the player while no preview is waiting does nothing.
    std::shared_ptr<CompletionSignal> done = std::move(_previewDone);
    _previewDone.reset();
    if (done) {
        done->complete();
    }
}

QCoro::Task<void> SpeechSession::close() {
    // The first caller starts the closing and later ones wait for the same signal. The local copy
    // below keeps that signal alive even if the session is deleted meanwhile.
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
    // From here on authorized() is false, so every coroutine that checks it backs out after its
    // wait.
    _closed = true;
    ++_run;
    for (const QMetaObject::Connection& c : std::as_const(_lifeCycle)) {
        QObject::disconnect(c);
    }
    _lifeCycle.clear();
    if (_listening) {
        QObject::disconnect(_textListener);
        // Cleared here directly, because stop() leaves the range alone once the session is closed.
        _setSpeechRange(-1, -1);
        _listening = false;
    }
    // The store stays with the voice-package service.
    QObject::disconnect(_downloadListener);
    _sessionChanges.cancel();
    try {
        QCoro::Task<void> stopping = stop(true);
        co_await std::move(stopping);
    } catch (...) {
    }
    if (self) {
        QObject::disconnect(self->_previewCompletions);
        try {
            QCoro::Task<void> disposing = self->_previewPlayer->dispose();
            co_await std::move(disposing);
        } catch (...) {
        }
    }
    // Queued steps that have not begun find the session unauthorised at their turn and give up, so
    // at most the one already on the worker takes time.
    if (self) {
        // Requests already queued run to their end before the worker goes.
        QCoro::Task<void> queue = speechAwaitSignal(self->_synthesisQueue);
        co_await std::move(queue);
    }
    if (self) {
        QCoro::Task<void> releasing = self->_closeWorker();
        co_await std::move(releasing);
    }
    if (self && speechCurrentSession() == self) {
        speechCurrentSession() = nullptr;
    }
    // Waiters may resume inside this call, hence the check of self after it. deleteLater() lets
    // code that is still on the stack unwind first.
    closing->complete();
    if (self) {
        self->deleteLater();
    }
}

// ---- Package voices ----

QList<SpeechPackageEntity> SpeechSession::packages() const {
    QList<SpeechPackageEntity> list = _catalog.packages;
    if (!_download) {
        return list;
    }
    // Installed packages that the catalogue no longer lists are added, matched by hash, so their
    // voices can still be shown and restored.
    for (const SpeechPackageEntity& installed : _download->installed()) {
        const bool listed = std::any_of(list.cbegin(), list.cend(),
                                        [&](const SpeechPackageEntity& p) { return p.sha256 == installed.sha256; });
        if (!listed) {
            list.append(installed);
        }
    }
    return list;
}

bool SpeechSession::isInstalled(const QString& sha256) const {
    return _download && _download->installed().contains(sha256);
}

// Accepts a key only if the package is installed and still has that speaker. Otherwise _init()
// leaves the voice empty, without deleting the stored setting.
bool SpeechSession::_restorePackageVoice(const QString& storedKey) {
    for (const SpeechPackageEntity& p : packages()) {
        if (!isInstalled(p.sha256)) {
            continue;
        }
        for (const SpeechVoiceEntity& v : p.voices) {
            if (speechLocalKey(p.sha256, v.speakerId) == storedKey) {
                return true;
            }
        }
    }
    return false;
}

QCoro::Task<void> SpeechSession::selectLocal(SpeechPackageEntity package, SpeechVoiceEntity voice) {
    if (!isInstalled(package.sha256)) {
        throw SpeechStateError(QStringLiteral("请先下载此音色所在的资源包"));
    }
    QCoro::Task<void> selecting = _select(speechLocalKey(package.sha256, voice.speakerId));
    co_await std::move(selecting);
}

QCoro::Task<void> SpeechSession::removePackage(SpeechPackageEntity package) {
    QPointer<SpeechSession> self(this);
    QCoro::Task<bool> resetting = _reset(true);
    const bool ok = co_await std::move(resetting);
    if (!ok || !self) {
        co_return;
    }
    // Synthesis that is under way may be reading the package's files, so the queue is waited out
    // and the worker closed before they are removed. The next synthesis creates a new worker.
    QCoro::Task<void> queue = speechAwaitSignal(_synthesisQueue);
    co_await std::move(queue);
    if (!self) {
        co_return;
    }
    QCoro::Task<void> closing = self->_closeWorker();
    co_await std::move(closing);
    if (!self) {
        co_return;
    }
    if (self->_download) {
        self->_download->remove(package.sha256);
    }
    // The closing colon makes the whole hash match, with any speaker: removing package ab12 clears
    // "local:ab12:7" and "local:ab12:58".
    if (self->_voiceKey.startsWith(kSpeechLocalPrefix + package.sha256 + QLatin1Char(':'))) {
        self->_voiceKey.clear();
        QCoro::Task<void> removing = HiveUtil().remove(voiceSettingsKey(self->_catalog.userId));
        co_await std::move(removing);
    }
    if (self) {
        self->_changed();
    }
}

QCoro::Task<void> SpeechSession::_closeWorker() {
    // Moved out before the wait, so that a request arriving meanwhile creates a fresh worker and
    // does not use the one being closed.
    std::unique_ptr<KokoroWorker> worker = std::move(_worker);
    if (!worker) {
        co_return;
    }
    QFuture<void> closing = worker->close();
    try {
        co_await closing;
    } catch (...) {
    }
}

bool SpeechSession::synthesisIdle() const {
    return _synthesisQueue->isDone();
}

// Swaps in a new tail without a wait in between, so each step has exactly one predecessor: with
// requests A, B and C, B waits for A's tail and C for B's.
std::pair<std::shared_ptr<CompletionSignal>, std::shared_ptr<CompletionSignal>> SpeechSession::_enqueueSynthesis() {
    std::shared_ptr<CompletionSignal> previous = _synthesisQueue;
    auto tail = std::make_shared<CompletionSignal>();
    _synthesisQueue = tail;
    return {previous, tail};
}

QCoro::Task<QByteArray> SpeechSession::_synthesize(QString directory, QString text, int speaker,
                                                   std::function<bool()> stillWanted, double speed) {
    QPointer<SpeechSession> self(this);
    // Runs before the first suspension, so the order of calls is the order of synthesis.
    auto [previous, tail] = _enqueueSynthesis();
    // The queue goes on whatever this step ends with.
    struct Done {
        std::shared_ptr<CompletionSignal> tail;
        ~Done() { tail->complete(); }
    } done{tail};
    CompletionSignal::Awaiter before = CompletionSignal::wait(previous);
    co_await before;
    // Asked when the turn comes, not when the request is queued, because it may have become
    // outdated while waiting. An empty stillWanted counts as not wanted.
    if (!self || !stillWanted || !stillWanted()) {
        throw SpeechStateError(QStringLiteral("本次朗读已取消"));
    }
    if (!self->_worker) {
        self->_worker = std::make_unique<KokoroWorker>();
    }
    QFuture<QByteArray> synthesis = self->_worker->synthesize(directory, text, speaker, speed);
    QByteArray wav = co_await synthesis;
    co_return wav;
}

void SpeechSession::_prewarmLocal() {
    if (!_voiceKey.startsWith(kSpeechLocalPrefix)) {
        return;
    }
    auto [waitFor, done] = _enqueueSynthesis();
    // The lambda captures nothing and gets all it needs as parameters. Parameters are copied into
    // the coroutine's frame, while captures would go with the temporary lambda at the end of this
    // statement, with the coroutine still suspended.
    [[maybe_unused]] QCoro::Task<void> warming = [](QPointer<SpeechSession> self, QString sha256, int r,
                                                    std::shared_ptr<CompletionSignal> previous,
                                                    std::shared_ptr<CompletionSignal> tail) -> QCoro::Task<void> {
        CompletionSignal::Awaiter before = CompletionSignal::wait(previous);
        co_await before;
        try {
            // A newer operation makes this warm-up pointless, but the tail is completed all the
            // same; otherwise later syntheses would never get their turn.
            if (self && self->authorized() && self->_run == r && self->isInstalled(sha256)) {
                if (!self->_worker) {
                    self->_worker = std::make_unique<KokoroWorker>();
                }
                QFuture<void> loading = self->_worker->warmUp(self->_download->directory(sha256));
                co_await loading;
            }
        } catch (...) {
            // A failed warm-up shows at the first synthesis.
        }
        tail->complete();
    }(QPointer<SpeechSession>(this), _voiceKey.section(QLatin1Char(':'), 1, 1), _run, waitFor, done);
}

QCoro::Task<void> SpeechSession::_readLocal(int r) {
    QPointer<SpeechSession> self(this);
    const QString sha256 = _voiceKey.section(QLatin1Char(':'), 1, 1);
    const int speaker = _voiceKey.section(QLatin1Char(':'), 2, 2).toInt();
    if (!isInstalled(sha256)) {
        throw SpeechStateError(QStringLiteral("资源包已被删除，请重新选择音色"));
    }
    const QString directory = _download->directory(sha256);
    // Clip numbers refer to this copy, so an edit during playback cannot shift them onto other
    // sentences.
    const QList<SpeechSentence> sentences = _split.sentences;
    const double speed = _speed;
    // Clips are asked for by sentence number alone, so the cache is told which voice, speed and
    // text the numbers belong to.
    _cache.bind(SpeechSynthesisCache::Binding{_voiceKey, speed, _text});
    _cache.retainFrom(_index);
    // Shared by the two callbacks. It is false until the first clip plays, which tells the initial
    // loading from a later pause for more audio.
    auto played = std::make_shared<bool>(false);

    SpeechOfflinePlayback::Options o;
    o.cacheDirectory = _cacheDirectory;
    o.count = int(sentences.size());
    o.start = _index;
    o.policy = _cache.policy();
    o.isActive = [self, r] { return self && self->_valid(r); };
    o.load = [self, sentences, directory, speaker, speed](int i) -> QCoro::Task<QByteArray> {
        if (!self) {
            throw SpeechStateError(QStringLiteral("本次朗读已取消"));
        }
        const QString text = i >= 0 && i < sentences.size() ? sentences[i].text() : QString();
        SpeechSynthesisCache::Render render = [self, directory, text, speaker,
                                               speed](SpeechSynthesisCache::IsCurrent isCurrent) -> QCoro::Task<QByteArray> {
            if (!self) {
                throw SpeechStateError(QStringLiteral("本次朗读已取消"));
            }
            // The run number is left out on purpose: a pause raises it but keeps the cache, so a
            // synthesis already asked for can still finish and serve the next start. The cache's
            // own isCurrent decides when the clip is no longer of use.
            std::function<bool()> wanted = [self, isCurrent] { return self && self->authorized() && isCurrent(); };
            QCoro::Task<QByteArray> synthesis = self->_synthesize(directory, text, speaker, std::move(wanted), speed);
            QByteArray wav = co_await std::move(synthesis);
            co_return wav;
        };
        QCoro::Task<QByteArray> reading = self->_cache.read(i, std::move(render));
        QByteArray wav = co_await std::move(reading);
        co_return wav;
    };
    o.onBuffering = [self, r, played](int i) {
        if (self && self->_valid(r)) {
            self->_index = i;
            self->_loading = true;
            self->_rebuffering = *played;
            self->_changed();
        }
    };
    // The index moves when a clip begins, not when it ends, so a pause returns to the sentence
    // being heard.
    o.onPlaying = [self, r, played](int i) {
        if (self && self->_valid(r)) {
            self->_index = i;
            self->_cache.retainFrom(i);
            self->_loading = false;
            *played = true;
            self->_highlight();
        }
    };
    o.playerFactory = [] { return speechMakePlayer(); };
    std::shared_ptr<SpeechOfflinePlayback> playback = SpeechOfflinePlayback::create(std::move(o));
    // Stored before play(), so that stop() can find the playback and cancel it from the first
    // moment.
    _offline = playback;
    std::exception_ptr failure;
    try {
        QCoro::Task<void> playing = playback->play();
        co_await std::move(playing);
    } catch (...) {
        failure = std::current_exception();
    }
    // stop() may have taken the pointer already and a newer reading may have put its own there,
    // which must not be cleared.
    if (self && self->_offline == playback) {
        self->_offline.reset();
    }
    if (failure) {
        std::rethrow_exception(failure);
    }
}

void SpeechSession::_cleanLeftovers() const {
    // Only our own folder is cleaned, and links found there are removed, never followed.
    static const QRegularExpression clip(QStringLiteral("^tvlo-speech-\\d+-\\d+-\\d+\\.wav$"));
    // Matches the folders of the offline playback, while the pattern above matches the files that
    // _playBytes() writes, such as tvlo-speech-12-5-0.wav.
    static const QRegularExpression buffer(QStringLiteral("^tvlo-speech-buffer-[^/\\\\]+$"));
    const QFileInfoList entries =
        QDir(_cacheDirectory).entryInfoList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot);
    for (const QFileInfo& e : entries) {
        const QString name = e.fileName();
        // Tested first because isDir() follows links: a link to a directory would otherwise be
        // taken for a folder and its target emptied.
        if (e.isSymLink()) {
            if (clip.match(name).hasMatch() || buffer.match(name).hasMatch()) {
                QFile::remove(e.filePath());
            }
        } else if (e.isDir() && buffer.match(name).hasMatch()) {
            QDir(e.filePath()).removeRecursively();
        } else if (!e.isDir() && clip.match(name).hasMatch()) {
            QFile::remove(e.filePath());
        }
    }
}

// ---- Previews ----

bool SpeechSession::hasBundledPreview(const SpeechPackageEntity& package, const SpeechVoiceEntity& voice) {
    // With no package configured nothing is bundled. Otherwise both hash and speaker must fit:
    // speaker 7 of that package has a clip, speaker 8 has none.
    const QString configured = DeploymentConfig::instance().speechPreviewPackageSha256;
    return !configured.isEmpty() && package.sha256 == configured &&
           std::find(std::begin(kSpeechBundledSpeakers), std::end(kSpeechBundledSpeakers), voice.speakerId) !=
               std::end(kSpeechBundledSpeakers);
}

bool SpeechSession::canPreviewLocal(const SpeechPackageEntity& package, const SpeechVoiceEntity& voice) const {
    return !voice.previewUrl.isEmpty() || hasBundledPreview(package, voice) || isInstalled(package.sha256);
}

QCoro::Task<void> SpeechSession::_previewStart(QString key, bool local) {
    QPointer<SpeechSession> self(this);
    // The earlier values are kept by the or. A second preview started during the first finds
    // _previewing set and would otherwise forget that a reading had been interrupted.
    _resumeReading = _resumeReading || (_speaking && !_previewing);
    _resumePaused = _resumePaused || _paused;
    QCoro::Task<bool> resetting = _reset(false);
    const bool ok = co_await std::move(resetting);
    if (!ok || !self) {
        throw SpeechPreviewSuperseded{};
    }
    _requireAuthorized();
    ++_run;
    _previewing = true;
    _previewKey = key;
    // Lets _valid() hold for the preview's run.
    _speaking = true;
    if (local) {
        _loading = true;
    }
    _changed();
}

QCoro::Task<void> SpeechSession::previewSystem(SystemSpeechVoice voice) {
    QPointer<SpeechSession> self(this);
    _requireAuthorized();
    try {
        QCoro::Task<void> starting = _previewStart(kSpeechSystemPrefix + voice.id(), false);
        co_await std::move(starting);
    } catch (const SpeechPreviewSuperseded&) {
        co_return;
    }
    const int r = _run;
    std::exception_ptr failure;
    try {
        QCoro::Task<void> selecting = _systemSpeech->select(voice, _speed);
        co_await std::move(selecting);
        if (self && self->_valid(r)) {
            const QString sentence = QString::fromUtf8(previewSentence);
            QCoro::Task<void> speaking =
                self->_systemSpeech->speak(sentence, [self, r] { return self && self->_valid(r); });
            co_await std::move(speaking);
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self || self->_run != r) {
        co_return; // a newer operation owns the state
    }
    // Noted before _finishPreview(), which raises the run number and clears _speaking. Asked
    // afterwards, it would be false and the error would be lost.
    const bool current = self->_valid(r);
    if (failure && current &&
        speechIsType(failure, [](const std::exception& e) { return dynamic_cast<const SystemSpeechUnavailable*>(&e) != nullptr; })) {
        QCoro::Task<void> discarding = self->_discardSystemVoice(voice);
        co_await std::move(discarding);
    }
    if (self && self->_run == r) {
        QCoro::Task<void> finishing = self->_finishPreview();
        co_await std::move(finishing);
    }
    if (failure && current) {
        std::rethrow_exception(failure);
    }
}

QCoro::Task<void> SpeechSession::previewLocal(SpeechPackageEntity package, SpeechVoiceEntity voice) {
    QPointer<SpeechSession> self(this);
    _requireAuthorized();
    if (!canPreviewLocal(package, voice)) {
        throw SpeechStateError(QStringLiteral("请下载此音色包后试听"));
    }
    try {
        QCoro::Task<void> starting = _previewStart(speechLocalKey(package.sha256, voice.speakerId), true);
        co_await std::move(starting);
    } catch (const SpeechPreviewSuperseded&) {
        co_return;
    }
    const int r = _run;
    std::exception_ptr failure;
    try {
        QByteArray bytes;
        bool normalized = false;
        // The sources are tried in the order canPreviewLocal() checks them: online clip, bundled
        // clip, then synthesis with the installed package.
        if (!voice.previewUrl.isEmpty()) {
            QCoro::Task<QByteArray> fetching =
                SpeechPreview::fetch(voice.previewUrl, [self, r] { return self && self->_valid(r); });
            bytes = co_await std::move(fetching);
        } else if (hasBundledPreview(package, voice)) {
            const QString root =
                speechBundledPreviewRoot().isEmpty() ? QStringLiteral(":/assets/speech") : speechBundledPreviewRoot();
            QFile clip(root + QStringLiteral("/preview-%1.wav").arg(voice.speakerId));
            if (!clip.open(QIODevice::ReadOnly)) {
                throw SpeechFileSystemError(QStringLiteral("无法读取试听音频"), clip.fileName());
            }
            bytes = clip.readAll();
        } else {
            if (!self || !self->isInstalled(package.sha256)) {
                throw SpeechStateError(QStringLiteral("此音色暂未配置本地试听，请下载后试听"));
            }
            QCoro::Task<QByteArray> synthesis =
                self->_synthesize(self->_download->directory(package.sha256), QString::fromUtf8(previewSentence),
                                  voice.speakerId, [self, r] { return self && self->_valid(r); }, self->_speed);
            bytes = co_await std::move(synthesis);
            normalized = true; // the worker trims and normalises
        }
        if (!self) {
            co_return;
        }
        if (self->_run == r) {
            self->_loading = false;
            self->_changed();
        }
        if (self->_valid(r)) {
            QCoro::Task<void> playing = self->_playBytes(std::move(bytes), r, normalized);
            co_await std::move(playing);
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self) {
        co_return;
    }
    // As for system voices, this has to be settled before the preview is finished.
    const bool current = self->_valid(r);
    if (self->_run == r) {
        QCoro::Task<void> finishing = self->_finishPreview();
        co_await std::move(finishing);
    }
    if (failure && current) {
        std::rethrow_exception(failure);
    }
}

QCoro::Task<void> SpeechSession::_playBytes(QByteArray bytes, int run, bool normalized) {
    QPointer<SpeechSession> self(this);
    if (!normalized) {
        // Runs on the thread pool, so that decoding does not block the user interface.
        QFuture<QByteArray> normalizing = QtConcurrent::run([copy = bytes] { return SpeechAudio::normalize(copy); });
        bytes = co_await normalizing;
    }
    if (!self || !self->_valid(run)) {
        co_return;
    }
    // The run number keeps names apart within a process: user 12, run 5, sentence 0 gives
    // tvlo-speech-12-5-0.wav.
    const QString path = self->_cacheDirectory +
                         QStringLiteral("/tvlo-speech-%1-%2-%3.wav").arg(self->_catalog.userId).arg(run).arg(self->_index);
    QFile file(path);
    // Our own folder; a left-over of the same name (an earlier process) is replaced, never opened.
    if (QFileInfo(path).exists() || QFileInfo(path).isSymLink()) {
        QFile::remove(path);
    }
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly) || file.write(bytes) != bytes.size()) {
        throw SpeechFileSystemError(QStringLiteral("无法写入试听音频"), path);
    }
    file.close();
    std::exception_ptr failure;
    try {
        if (self->_valid(run)) {
            auto done = std::make_shared<CompletionSignal>();
            // Registered before the source loads, so that a stop or a player failure during
            // loading also ends the wait below.
            self->_previewDone = done;
            // The limit covers loading and playing together. It holds the signal itself and not
            // the session, so it can fire after the session is gone.
            std::unique_ptr<ClockTimer> limit = Clock::instance().singleShot(previewTimeoutMs, [done] {
                done->complete(std::make_exception_ptr(SpeechStateError(QStringLiteral("试听播放超时，请稍后重试"))));
            });
            QCoro::Task<void> loading = self->_previewPlayer->setSource(path);
            co_await std::move(loading);
            // A stop during loading has taken the signal away, and playback must then not begin.
            if (self && self->_previewDone == done) {
                QCoro::Task<void> starting = self->_previewPlayer->resume();
                co_await std::move(starting);
            }
            CompletionSignal::Awaiter ending = CompletionSignal::wait(done);
            co_await ending;
        }
    } catch (...) {
        failure = std::current_exception();
    }
    QFile::remove(path); // failures ignored
    if (failure) {
        std::rethrow_exception(failure);
    }
}

QCoro::Task<void> SpeechSession::_finishPreview() {
    QPointer<SpeechSession> self(this);
    // The interrupted reading is not restarted, only shown as paused. _resumeReading stays set, so
    // a change of voice or speed takes it up again.
    const bool keepPaused = _resumeReading || _resumePaused;
    QCoro::Task<bool> resetting = _reset(false);
    const bool ok = co_await std::move(resetting);
    if (ok && self) {
        self->_paused = keepPaused;
        self->_changed();
    }
}

QCoro::Task<void> SpeechSession::stopPreview() {
    if (!_previewing) {
        co_return;
    }
    QCoro::Task<void> finishing = _finishPreview();
    co_await std::move(finishing);
}
