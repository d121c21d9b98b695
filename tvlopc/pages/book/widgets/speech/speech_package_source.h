#pragma once
// The session's voice packages and their store as the read-aloud panel reads and drives them.
// The voice-package service installs a provider for the open session; without one the panel
// lists no packages and shows no download.
#include "entity/speech/speech_package_entity.h"

#include <QList>
#include <QObject>
#include <QString>
#include <functional>
#include <optional>
#include <qcoro/qcorotask.h>

class SpeechSession;

enum class SpeechPackagePhase { confirming, transferring, pausing, paused, installing, finishing, installed, failed };

struct SpeechPackageStatus {
    SpeechPackagePhase phase = SpeechPackagePhase::confirming;
    qint64 receivedBytes = 0;
    double progress = 0; // 0..1 of the transfer
    QString detail;      // received / total · percent
    QString message;     // the failure text of a failed download
};

class SpeechPackageSource : public QObject {
    Q_OBJECT
public:
    // The catalogue's packages, then the installed ones no longer listed.
    virtual QList<SpeechPackageEntity> packages() const = 0;
    virtual bool busy() const = 0;
    virtual std::optional<qint64> activePackageId() const = 0;
    virtual bool isInstalled(const QString& sha256) const = 0;
    virtual bool hasTask(qint64 packageId) const = 0;
    virtual std::optional<SpeechPackageStatus> status(qint64 packageId) const = 0;
    virtual bool canPause() const = 0;
    virtual bool tasksUnreadable() const = 0;
    virtual QString message() const = 0;
    virtual bool canPreviewLocal(const SpeechPackageEntity& package, const SpeechVoiceEntity& voice) const = 0;

    virtual QCoro::Task<void> download(SpeechPackageEntity package, bool confirmed) = 0;
    virtual void pause() = 0;
    virtual void forgetTask(qint64 packageId) = 0;
    virtual QCoro::Task<void> removePackage(SpeechPackageEntity package) = 0;
    virtual QCoro::Task<void> selectLocal(SpeechPackageEntity package, SpeechVoiceEntity voice) = 0;
    virtual QCoro::Task<void> previewLocal(SpeechPackageEntity package, SpeechVoiceEntity voice) = 0;
    virtual QCoro::Task<void> stopPreview() = 0;

    std::optional<SpeechPackageStatus> activeStatus() const {
        const std::optional<qint64> id = activePackageId();
        return id ? status(*id) : std::nullopt;
    }
    // Mebibytes with one decimal: "51.3 MB".
    static QString size(qint64 bytes) {
        return QString::number(double(bytes) / (1024.0 * 1024.0), 'f', 1) + QStringLiteral(" MB");
    }
    static QString voiceKey(const SpeechPackageEntity& package, const SpeechVoiceEntity& voice) {
        return QStringLiteral("local:%1:%2").arg(package.sha256).arg(voice.speakerId);
    }

    using Provider = std::function<SpeechPackageSource*(SpeechSession* session)>;
    static void setProvider(Provider provider);
    static SpeechPackageSource* of(SpeechSession* session);

Q_SIGNALS:
    void changed();
};
