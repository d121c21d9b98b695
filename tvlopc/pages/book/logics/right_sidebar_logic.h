#pragma once
// The right sidebar's controller: which tool panel is open (one at a time), the panels'
// remembered widths (the reference panel's also across pages), and the read-aloud session the
// read-aloud panel shows, opened and discarded as the writer moves on. A panel whose view the
// page has not registered tells the writer that it is unavailable instead of opening.
#include "data/speech/speech_session.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>
#include <optional>
#include <qcoro/qcorotask.h>

class RichTextEditingController;

enum class FeaturePanelType {
    none,
    settingFont,
    settingFormat,
    settingBackground,
    settingMore,
    smartCorrection,
    fullSearch,
    reference,
    speech,
};

class RightSidebarLogic : public QObject {
    Q_OBJECT
public:
    static constexpr const char* referenceWidthKey = "editorReferencePanelWidth";

    static double minPanelWidth(FeaturePanelType type);
    static double maxPanelWidth(FeaturePanelType type);
    // The default width, or the minimum when a panel has none.
    static double defaultPanelWidth(FeaturePanelType type);
    // The toast a panel request shows while that panel has no view.
    static QString unavailableText(FeaturePanelType type);

    // Whether a view exists for a panel (the page answers from the registered panel views);
    // unset: none does.
    std::function<bool(FeaturePanelType)> isPanelAvailable;

    FeaturePanelType currentPanel() const { return _currentPanel; }
    SpeechSession* speechSession() const { return _speechSession; }
    bool isSpeechLoading() const { return _isSpeechLoading; }
    RichTextEditingController* loadingController() const { return _loadingController; }
    int panelGeneration() const { return _panelGeneration; }
    bool isClosed() const { return _closed; }

    // Opens a panel, or closes it when it is the open one.
    void togglePanel(FeaturePanelType type);
    // The open panel's width; 0 when none is open.
    double getCurrentWidth() const;
    // A panel's remembered width, if it has one yet.
    std::optional<double> panelWidth(FeaturePanelType type) const;
    void setPanelWidth(FeaturePanelType type, double width);
    // The reference panel's width outlives the page; the others are forgotten with it.
    void persistPanelWidth(FeaturePanelType type);

    // Opens the read-aloud panel for a body controller (showing its retained session again,
    // or opening a new one while isOwnerAlive holds), or closes the panel when it is open.
    QCoro::Task<void> toggleSpeech(RichTextEditingController* controller, std::function<bool()> isOwnerAlive);
    // Closes the read-aloud panel; the session goes on reading. Discards a session being opened.
    void closeSpeechPanel();
    // Ends read-aloud when it belongs to, or is being opened for, that controller.
    void closeSpeechFor(RichTextEditingController* controller);
    void onClose();

Q_SIGNALS:
    void changed();

private:
    double _initialWidth(FeaturePanelType type) const;
    void _syncReminderSurface();
    void _showSpeechSession(SpeechSession* session);
    void _closeSpeechSession();

    FeaturePanelType _currentPanel = FeaturePanelType::none;
    QPointer<SpeechSession> _speechSession;
    bool _isSpeechLoading = false;
    int _panelGeneration = 0;
    // Only compared, never used: the pane may close while its session opens.
    RichTextEditingController* _loadingController = nullptr;
    QHash<int, double> _panelWidths;
    bool _closed = false;
};
