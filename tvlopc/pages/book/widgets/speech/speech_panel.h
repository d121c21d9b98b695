#pragma once
// The read-aloud panel of the editor's right sidebar: header, the voices to choose from and the
// playback controls. Everything shown is read from the open session; the panel keeps only
// whether the system-voice list is expanded, and rebuilds after every change of the session.
#include "pages/book/widgets/speech/speech_action.h"

#include <QPointer>
#include <QWidget>
#include <functional>

#include "entity/speech/speech_package_entity.h"

class EditorConfigLogic;
class SpeechDownloadSummary;
class SpeechPackageGroup;
class QScrollArea;
class QVBoxLayout;
class SpeechPlaybackControls;
class SpeechSession;
class SpeechVoiceRow;

class SpeechPanel : public QWidget {
    Q_OBJECT
public:
    static constexpr int tallBodyHeight = 420;
    static constexpr int headerHeight = 55;
    static constexpr int collapsedSystemVoices = 4;
    static constexpr const char* confirmTag = "speech-confirm";

    SpeechPanel(SpeechSession* session, std::function<void()> onClose, EditorConfigLogic* config,
                QWidget* parent = nullptr);
    ~SpeechPanel() override;

    SpeechSession* session() const { return _session; }
    // Starts the operation without waiting; a failure while the panel lives becomes a toast.
    void run(SpeechOperation operation);
    // A confirmation under "speech-confirm"; confirming runs the action while the panel lives
    // and the session is still authorised.
    void confirm(const QString& title, const QString& message, SpeechOperation action, const QString& confirmText);

    // The download control of a package group: a kept task goes on at once, a new one is
    // confirmed with its price first.
    void download(const SpeechPackageEntity& package);

    bool showAllSystemVoices() const { return _showAllSystemVoices; }
    // Whether the controls stay fixed under the scrolling voice list.
    bool controlsFixed() const { return _tall; }
    SpeechPlaybackControls* playbackControls() const { return _controls; }
    QScrollArea* scrollArea() const { return _scroll; }
    QList<SpeechVoiceRow*> systemVoiceRows() const { return _systemRows; }
    // The expand / collapse action, or null when the list has four voices or fewer.
    SpeechAction* systemVoiceToggle() const { return _toggle; }
    QList<SpeechPackageGroup*> packageGroups() const { return _groups; }
    SpeechDownloadSummary* summary() const { return _summary; }
    QWidget* helpButton() const { return _help; }
    QWidget* closeButton() const { return _close; }

protected:
    void resizeEvent(QResizeEvent*) override;

private:
    void _scheduleRebuild();
    void _restyle();
    void _confirmRemove(const SpeechPackageEntity& package);
    void _confirmForgetTask(const SpeechPackageEntity& package);
    void _rebuild();
    QWidget* _header();
    QWidget* _note(const QString& text, QWidget* parent) const;
    QWidget* _sectionTitle(const QString& title, const QString& note, QWidget* parent) const;
    void _voiceGroups(QVBoxLayout* into, QWidget* parent);
    bool _bodyIsTall() const;

    QPointer<SpeechSession> _session;
    std::function<void()> _onClose;
    EditorConfigLogic* _config;
    SpeechPalette _palette;
    bool _showAllSystemVoices = false;
    bool _tall = false;
    bool _rebuildQueued = false;
    bool _built = false;

    QWidget* _headerView = nullptr;
    QWidget* _help = nullptr;
    QWidget* _close = nullptr;
    QWidget* _body = nullptr;
    QScrollArea* _scroll = nullptr;
    QWidget* _fixedSlot = nullptr;
    SpeechPlaybackControls* _controls = nullptr;
    SpeechAction* _toggle = nullptr;
    QList<SpeechVoiceRow*> _systemRows;
    QList<SpeechPackageGroup*> _groups;
    QWidget* _summarySlot = nullptr;
    SpeechDownloadSummary* _summary = nullptr;
};
