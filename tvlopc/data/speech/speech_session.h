#pragma once
// The read-aloud session of one editor text: it cuts the chapter into sentences, reads them one
// after another with the chosen voice while the spoken sentence is marked in the editor, and
// keeps the voice and the speed per user. At most one session exists; the editor's right
// sidebar opens it (through the installed Backend), keeps it while the panel is hidden and
// closes it when its text goes away. It is valid only for the account session it was opened
// for and closes itself when that ends. Every run of output has a number; work of an older
// run finds the number changed and ends without touching the state.
#include "entity/speech/speech_catalog_entity.h"
#include "event/event_bus.h"
#include "tvlo_onnxruntime/src/text/speech_sentence.h"
#include "data/speech/speech_api.h"
#include "data/speech/speech_synthesis_cache.h"
#include "data/speech/system_speech.h"

#include <QList>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QString>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>

class KokoroWorker;
class RichTextEditingController;
class SpeechClipPlayer;
class SpeechDownload;
class SpeechOfflinePlayback;

// What the session reads and marks of the editor text (the editor's controller behind it).
class SpeechTextTarget {
public:
    virtual ~SpeechTextTarget() = default;
    virtual QString text() const = 0;
    // Offsets of the selection; negative when there is no cursor.
    virtual int selectionStart() const = 0;
    virtual int selectionEnd() const = 0;
    virtual int selectionExtent() const = 0;
    // The range shown as being read aloud; start == end == -1 shows none.
    virtual void changeSpeechRange(int start, int end) = 0;
    // Calls onChange after every change of the editor's value, while the connection lasts.
    virtual QMetaObject::Connection listen(QObject* receiver, std::function<void()> onChange) = 0;
};

class SpeechSession : public QObject {
    Q_OBJECT
public:
    ~SpeechSession() override;

    // ---- What the sidebar relies on ----
    // The body text controller whose speech range the session sets.
    virtual RichTextEditingController* controller() const;
    // Not closed, still wanted, and the account and user it was opened for are current.
    virtual bool authorized() const;
    // Closes once (stops reading, clears the speech range); later calls await the same close.
    virtual QCoro::Task<void> close();

    // Run by the session just before it closes itself because it may no longer act.
    std::function<void()> onInvalidated;

    class Backend {
    public:
        virtual ~Backend() = default;
        // Opens (or returns the retained) session for a controller; throws the failure.
        virtual QCoro::Task<SpeechSession*> open(RichTextEditingController* controller,
                                                 std::function<bool()> stillWanted) = 0;
        // The open, initialised session of a controller while it may still act.
        virtual SpeechSession* retainedFor(RichTextEditingController* controller) = 0;
        // The writer's text for a failure of opening.
        virtual QString safeError(std::exception_ptr failure) = 0;
    };
    // Installs the backend (start-up, tests); nullptr removes it.
    static void install(std::unique_ptr<Backend> backend);
    static Backend* backend();

    // ---- The session ----
    static constexpr double minSpeed = 0.5;
    static constexpr double maxSpeed = 2.0;
    static QString voiceSettingsKey(qint64 userId);
    static QString speedSettingsKey(qint64 userId);

    // Opens the session of a controller, or gives back the retained one while ownerAlive
    // holds. Fails with the writer's text.
    static QCoro::Task<SpeechSession*> open(RichTextEditingController* controller,
                                            std::unique_ptr<SpeechTextTarget> target,
                                            std::function<bool()> ownerAlive);
    static SpeechSession* retainedFor(RichTextEditingController* controller);
    static SpeechSession* current();
    // The speaker each new session gets (tests script the text-to-speech service).
    using SystemSpeechFactory = std::function<std::unique_ptr<SystemSpeech>()>;
    static void setSystemSpeechFactory(SystemSpeechFactory factory);
    // The voice-package store of the catalogue's user (the voice-package service, installed at
    // start-up); without it a session offers no package voices.
    using StoreSource = std::function<QCoro::Task<std::shared_ptr<SpeechDownload>>(SpeechApi api, SpeechCatalogEntity catalog,
                                                                                   int generation)>;
    static void setStoreSource(StoreSource source);
    // The players of clips and previews (tests script them); the platform's when empty.
    using PlayerFactory = std::function<std::unique_ptr<SpeechClipPlayer>()>;
    static void setPlayerFactory(PlayerFactory factory);
    // The private folder of clip files ("<cache>/speech", owner only).
    static QString clipDirectory();
    // Where built-in preview clips are read ("preview-<speakerId>.wav"); the assets when empty.
    static void setBundledPreviewRoot(QString folder);
    static constexpr const char* previewSentence = "欢迎使用Tavlio，好好写作，天天向上";

    const SpeechCatalogEntity& catalog() const { return _catalog; }
    const QList<SystemSpeechVoice>& systemVoices() const { return _systemVoices; }
    const QString& voiceKey() const { return _voiceKey; }
    const QString& previewKey() const { return _previewKey; }
    double speed() const { return _speed; }
    const QString& notice() const { return _notice; }
    bool speaking() const { return _speaking; }
    bool loading() const { return _loading; }
    bool paused() const { return _paused; }
    bool previewing() const { return _previewing; }
    bool rebuffering() const { return _rebuffering; }
    int index() const { return _index; }
    const QList<SpeechSentence>& sentences() const { return _split.sentences; }
    bool hasSelection() const { return !_voiceKey.isEmpty(); }
    QString currentText() const;
    bool isClosed() const { return _closed; }
    bool isReady() const { return _ready; }
    // Every synthesis step queued so far has ended (a stopped read's steps end after the stop).
    bool synthesisIdle() const;

    QCoro::Task<void> start(bool beginning = false, bool fromCursor = false);
    QCoro::Task<void> step(int delta);
    QCoro::Task<void> pause();
    QCoro::Task<void> stop(bool reset = true);
    QCoro::Task<void> setSpeed(double speed);
    QCoro::Task<void> selectSystem(SystemSpeechVoice voice);

    // ---- Package voices ----
    // The catalogue's packages, then the installed ones it no longer lists.
    QList<SpeechPackageEntity> packages() const;
    SpeechDownload* download() const { return _download.get(); }
    bool isInstalled(const QString& sha256) const;
    QCoro::Task<void> selectLocal(SpeechPackageEntity package, SpeechVoiceEntity voice);
    QCoro::Task<void> removePackage(SpeechPackageEntity package);
    SpeechSynthesisCache& synthesisCache() { return _cache; }
    bool hasWorker() const { return _worker != nullptr; }

    // ---- Previews ----
    bool canPreviewLocal(const SpeechPackageEntity& package, const SpeechVoiceEntity& voice) const;
    // A clip of the voice ships with the application.
    static bool hasBundledPreview(const SpeechPackageEntity& package, const SpeechVoiceEntity& voice);
    QCoro::Task<void> previewLocal(SpeechPackageEntity package, SpeechVoiceEntity voice);
    QCoro::Task<void> previewSystem(SystemSpeechVoice voice);
    QCoro::Task<void> stopPreview();
    // A preview whose playback has not ended by then fails.
    static constexpr qint64 previewTimeoutMs = 180'000;

    void didChangeAppLifecycleState(Qt::ApplicationState state);
    // The application is going away (Linux has no detached state: the quit stands for it).
    void didDetach();

Q_SIGNALS:
    void changed();

protected:
    // For test doubles that stand in for a whole session.
    SpeechSession();

private:
    SpeechSession(RichTextEditingController* controller, std::unique_ptr<SpeechTextTarget> target,
                  SpeechCatalogEntity catalog, int generation, std::function<bool()> ownerAlive,
                  std::unique_ptr<SpeechApi> api, std::unique_ptr<SystemSpeech> systemSpeech);

    QCoro::Task<void> _init();
    QCoro::Task<void> _read(int run);
    QCoro::Task<bool> _reset(bool reset = true);
    bool _valid(int run) const;
    void _highlight();
    void _changed();
    void _textChanged();
    void _refreshSentences();
    QCoro::Task<void> _select(QString key);
    // After a voice or speed change: stores it, then restarts reading or keeps the pause.
    QCoro::Task<void> _storeThenResume(QCoro::Task<void> storing, int run, bool wasReading, bool keepPaused);
    QCoro::Task<void> _discardSystemVoice(SystemSpeechVoice voice);
    void _requireAuthorized() const;
    void _invalidate();
    void _complete();
    QCoro::Task<void> _close();
    static QCoro::Task<void> _runStopStep(QPointer<SpeechSession> self, std::shared_ptr<CompletionSignal> previous,
                                          std::shared_ptr<CompletionSignal> tail,
                                          std::shared_ptr<SpeechOfflinePlayback> offline);
    static QCoro::Task<SpeechSession*> _open(RichTextEditingController* controller,
                                             std::unique_ptr<SpeechTextTarget> target,
                                             std::function<bool()> ownerAlive);
    void _setSpeechRange(int start, int end);
    int _sentenceAtOrAfter(qint64 offset) const;

    bool _restorePackageVoice(const QString& storedKey);
    QCoro::Task<void> _readLocal(int run);
    QCoro::Task<QByteArray> _synthesize(QString directory, QString text, int speaker, std::function<bool()> stillWanted,
                                        double speed);
    void _prewarmLocal();
    // Appends a step to the synthesis queue: the signal it waits for and the one it completes.
    std::pair<std::shared_ptr<CompletionSignal>, std::shared_ptr<CompletionSignal>> _enqueueSynthesis();
    QCoro::Task<void> _closeWorker();
    QCoro::Task<void> _previewStart(QString key, bool local);
    QCoro::Task<void> _finishPreview();
    QCoro::Task<void> _playBytes(QByteArray bytes, int run, bool normalized);
    void _cleanLeftovers() const;

    RichTextEditingController* _controller = nullptr;
    std::unique_ptr<SpeechTextTarget> _target;
    SpeechCatalogEntity _catalog;
    int _generation = 0;
    std::function<bool()> _ownerAlive;
    std::unique_ptr<SpeechApi> _api;
    std::unique_ptr<SystemSpeech> _systemSpeech;
    std::shared_ptr<CompletionSignal> _stopQueue;

    QList<SystemSpeechVoice> _systemVoices;
    QString _voiceKey;
    QString _previewKey;
    double _speed = 1.0;
    QString _notice;
    bool _speaking = false;
    bool _loading = false;
    bool _paused = false;
    bool _previewing = false;
    bool _rebuffering = false;
    int _index = 0;
    // The sentences of _text with their cuts; _forcedCut is the resume offset they were cut at,
    // and _splitOffline the voice kind they were cut for.
    SpeechSentence::Split _split;
    std::optional<qint64> _forcedCut;
    bool _splitOffline = false;
    // The stop that an edit starts does not notify again: the edit has notified already.
    int _quietStopRun = 0;
    QString _text;
    int _run = 0;
    bool _resumeReading = false;
    bool _resumePaused = false;
    bool _closed = false;
    bool _listening = false;
    bool _ready = false;
    std::shared_ptr<CompletionSignal> _previewDone;
    EventSubscription _sessionChanges;
    QMetaObject::Connection _textListener;
    QList<QMetaObject::Connection> _lifeCycle;
    std::shared_ptr<CompletionSignal> _closing;

    std::shared_ptr<SpeechDownload> _download;
    QMetaObject::Connection _downloadListener;
    std::unique_ptr<KokoroWorker> _worker;
    std::shared_ptr<SpeechOfflinePlayback> _offline;
    QString _cacheDirectory;
    SpeechSynthesisCache _cache;
    std::shared_ptr<CompletionSignal> _synthesisQueue;
    std::unique_ptr<SpeechClipPlayer> _previewPlayer;
    QMetaObject::Connection _previewCompletions;
};
