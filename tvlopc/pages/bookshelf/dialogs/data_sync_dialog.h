#pragma once
// "数据同步": the local sync number, the cloud space and its fragment data, and how many rows
// of each kind wait for upload; a sync button that keeps the numbers current, and the clean-up
// of the server's fragment data (refused while this device has unsynced data).
#include "entity/user/storage_entity.h"
#include "widget/dialog_frame.h"

#include <QList>
#include <QPointer>
#include <optional>
#include <qcoro/qcorotask.h>

class QLabel;
class QVBoxLayout;
class SyncHandleWidget;

class DataSyncDialog : public DialogCard {
    Q_OBJECT
public:
    static constexpr int cardWidth = 400;
    // The titles of the seven counts, in the order shown.
    static const QStringList& dirtyTitles();

    // Centred over a 25 % black mask that a click does not close.
    static DataSyncDialog* show();
    ~DataSyncDialog() override;

    const std::optional<StorageEntity>& storage() const { return _storage; }
    qint64 lastSyncUsn() const { return _lastSyncUsn; }
    const QList<qint64>& dirtyCounts() const { return _dirtyCounts; }
    // The values shown in the three rows.
    QString usnText() const;
    QString storageText() const;
    QString fragmentText() const;
    // The rows of the box under "需要同步的数据": title and "N条", non-zero counts only.
    QList<std::pair<QString, QString>> dirtyRows() const;
    SyncHandleWidget* syncButton() const { return _syncButton; }

    QCoro::Task<void> _getLastSyncUsn();
    QCoro::Task<void> _getStorage();
    void _showSyncFragmentIntroDialog();
    void _showExistsDirtyDialog();
    // The clean-up request; the loading view stays until the sync after it has ended.
    static QCoro::Task<void> _clearFragment(QPointer<DataSyncDialog> dialog);

Q_SIGNALS:
    // After each read of the counts and after each storage reply that was taken.
    void countsLoaded();
    void storageLoaded();

private:
    DataSyncDialog();
    void rebuild();

    std::optional<StorageEntity> _storage;
    qint64 _lastSyncUsn = 0;
    QList<qint64> _dirtyCounts;
    int _countsGeneration = 0;
    int _storageGeneration = 0;
    QLabel* _usnValue = nullptr;
    QLabel* _storageValue = nullptr;
    QLabel* _fragmentValue = nullptr;
    QWidget* _dirtyBox = nullptr;
    QVBoxLayout* _dirtyRows = nullptr;
    SyncHandleWidget* _syncButton = nullptr;
};
