#pragma once
// The right sidebar's controller while its panels are not built: no panel ever opens, and a
// request to open one tells the writer that the panel is unavailable.
#include <QObject>
#include <QString>
#include <functional>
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
    void onClose() { _closed = true; }
    FeaturePanelType currentPanel() const { return FeaturePanelType::none; }
    bool isSpeechLoading() const { return false; }
    double getCurrentWidth() const { return 0; }
    void togglePanel(FeaturePanelType type);
    QCoro::Task<void> toggleSpeech(RichTextEditingController* controller, std::function<bool()> isOwnerAlive);
    // Nothing is open, so there is nothing to close.
    void closeSpeechPanel() {}
    // The toast a panel request shows while that panel is missing.
    static QString unavailableText(FeaturePanelType type);

Q_SIGNALS:
    void changed();

private:
    bool _closed = false;
};
