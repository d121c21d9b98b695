#pragma once
// The about tab: the product's legal and service pages, its public accounts, the version
// with the manual update check, the log folder and the rights holder.
#include "widget/settings_list_item_widget.h"

#include <qcoro/qcorotask.h>

class SettingsTabAboutMePage : public SettingsTabFrame {
    Q_OBJECT
public:
    explicit SettingsTabAboutMePage(QWidget* parent = nullptr);

    // A page of the product's web site: the deployment's address joined with the path.
    static QString webPage(const QString& path);
    // Writes the buffered log lines out, then shows the log folder.
    static QCoro::Task<void> openLogsDirectory();
};
