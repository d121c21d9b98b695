#pragma once
// Tells the writer that a newer version exists, shows the release notes and opens the
// download address in the browser. Update type 3 is a forced update: it cannot be dismissed
// and stays open after "立即更新", which may be pressed again.
#include <QString>
#include <memory>

class VersionUpgradeEntity;

class UpdateVersionDialog {
public:
    static constexpr int messageWidth = 290;
    static constexpr int minMessageHeight = 60;
    static constexpr int maxMessageHeight = 220;

    explicit UpdateVersionDialog(const VersionUpgradeEntity& versionUpgrade);
    const VersionUpgradeEntity& versionUpgrade() const { return *_versionUpgrade; }

    // Opens the dialog over the standard mask; neither the mask nor a back request closes it.
    void show() const;

    // "发现新版本 v" + the trimmed target version, or "发现新版本" without one.
    static QString dialogTitle(const VersionUpgradeEntity& record);
    // The trimmed release notes, or "有新的版本" when blank.
    static QString updateMessage(const VersionUpgradeEntity& record);
    // The message area's height: the text's height at 290 wide, within 60 … 220.
    static int messageViewportHeight(const QString& message);

private:
    std::shared_ptr<const VersionUpgradeEntity> _versionUpgrade;
};
