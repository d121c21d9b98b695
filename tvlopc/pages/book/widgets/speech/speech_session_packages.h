#pragma once
// The panel's view of a session's voice packages: the session's package list, previews and
// choices over its voice-package store. Made when a panel first asks for a session (nothing at
// start-up) and gone with the session.
#include "pages/book/widgets/speech/speech_package_source.h"
#include "pages/book/widgets/speech/speech_panel_joins.h"

#include <QPointer>

class SpeechSessionPackages : public SpeechPackageSource {
    Q_OBJECT
public:
    explicit SpeechSessionPackages(SpeechSession* session);

    // Installs the provider and the preview joins the panel reads (start-up, tests).
    static void install();
    static void uninstall();

    QList<SpeechPackageEntity> packages() const override;
    bool busy() const override;
    std::optional<qint64> activePackageId() const override;
    bool isInstalled(const QString& sha256) const override;
    bool hasTask(qint64 packageId) const override;
    std::optional<SpeechPackageStatus> status(qint64 packageId) const override;
    bool canPause() const override;
    bool tasksUnreadable() const override;
    QString message() const override;
    bool canPreviewLocal(const SpeechPackageEntity& package, const SpeechVoiceEntity& voice) const override;

    QCoro::Task<void> download(SpeechPackageEntity package, bool confirmed) override;
    void pause() override;
    void forgetTask(qint64 packageId) override;
    QCoro::Task<void> removePackage(SpeechPackageEntity package) override;
    QCoro::Task<void> selectLocal(SpeechPackageEntity package, SpeechVoiceEntity voice) override;
    QCoro::Task<void> previewLocal(SpeechPackageEntity package, SpeechVoiceEntity voice) override;
    QCoro::Task<void> stopPreview() override;

private:
    QPointer<SpeechSession> _session;
};

// System-voice previews for the panel.
class SpeechSessionPreviewJoins : public SpeechPanelJoins {
public:
    QCoro::Task<void> previewSystem(SpeechSession* session, SystemSpeechVoice voice) override;
    QCoro::Task<void> stopPreview(SpeechSession* session) override;
};
