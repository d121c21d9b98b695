#pragma once
// The server's answer to the version check ("/app/version"). Every field may be absent; the
// check and the update dialog apply their own defaults (no update, update type 1).
#include "generated/json/json_fields.h"

class VersionUpgradeEntity : public JsonRecord<VersionUpgradeEntity> {
public:
    static constexpr const char* typeName = "VersionUpgradeEntity";

    std::optional<qint64> id;
    std::optional<qint64> clientType;
    std::optional<QString> version;
    std::optional<QString> downloadUrl;
    std::optional<qint64> upgradeType;
    std::optional<QString> upgradePoint;
    std::optional<bool> hasUpdate;
    std::optional<QString> targetVersion;
    std::optional<qint64> updateType;
    std::optional<QString> updateMessage;
    std::optional<qint64> currentVersionStatus;
    std::optional<qint64> gateStatus;
    std::optional<QString> gateMessage;
    std::optional<QString> createdAt;
    std::optional<QString> updatedAt;

    template <class Self, class V> static void fields(Self& s, const V& v) {
        v("id", s.id);
        v("clientType", s.clientType);
        v("version", s.version);
        v("downloadUrl", s.downloadUrl);
        v("upgradeType", s.upgradeType);
        v("upgradePoint", s.upgradePoint);
        v("hasUpdate", s.hasUpdate);
        v("targetVersion", s.targetVersion);
        v("updateType", s.updateType);
        v("updateMessage", s.updateMessage);
        v("currentVersionStatus", s.currentVersionStatus);
        v("gateStatus", s.gateStatus);
        v("gateMessage", s.gateMessage);
        v("createdAt", s.createdAt);
        v("updatedAt", s.updatedAt);
    }

    // The update type as the check and the dialog read it: 1 when absent.
    qint64 effectiveUpdateType() const { return updateType.value_or(1); }
    // The offered version without the blanks around it; empty when absent.
    QString trimmedTargetVersion() const { return targetVersion.value_or(QString()).trimmed(); }
};
