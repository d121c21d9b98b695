#pragma once
// The backup tab: the daily automatic backup, its format, the time of the last complete
// backup with "立即备份", the backup folder (change, show) and the local data folder. Rows
// are built afresh after every change; a backup started here outlives the tab.
#include "widget/settings_list_item_widget.h"

#include <qcoro/qcorotask.h>

class SettingsTabBakPage : public SettingsTabFrame {
    Q_OBJECT
public:
    explicit SettingsTabBakPage(QWidget* parent = nullptr);

    void rebuild();
    // The backup folder as last loaded; empty until loaded.
    QString bakPath() const { return _bakPath; }

    // "立即备份": the start toast, one shared manual backup, its message as a toast.
    static QCoro::Task<void> backUpNow(QPointer<SettingsTabBakPage> tab);

private:
    QCoro::Task<void> loadPath();
    QCoro::Task<void> changeFolder();
    QCoro::Task<void> toggleAutoBak();
    QCoro::Task<void> chooseFormat(bool dedicated);

    QString _bakPath;
};
