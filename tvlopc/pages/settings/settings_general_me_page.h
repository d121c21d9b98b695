#pragma once
// The general tab: the app lock (signed in), the bookshelf's create-book card and the
// automatic sync interval (signed in). Its rows are built afresh after every change, reading
// the sign-in state each time.
#include "widget/settings_list_item_widget.h"

#include <QList>
#include <QPair>
#include <qcoro/qcorotask.h>

class SettingsGeneralMePage : public SettingsTabFrame {
    Q_OBJECT
public:
    explicit SettingsGeneralMePage(QWidget* parent = nullptr);

    // The interval choices in their order: label and minutes.
    static const QList<QPair<QString, int>>& syncIntervalChoices();
    // The label of an interval; one that is none of the choices reads "<n>分钟".
    static QString syncIntervalLabel(int minutes);

    // The control of the app-lock row, installed by the app lock; it is given the tab's
    // rebuild. Without one the row says the lock is off and that it is unavailable.
    using AppLockControlBuilder = std::function<QWidget*(std::function<void()> rebuild)>;
    static void setAppLockControl(AppLockControlBuilder builder);

    void rebuild();

private:
    QWidget* appLockRow();
    QWidget* createEntryRow();
    QWidget* syncIntervalRow();
    QCoro::Task<void> toggleCreateEntry();
    QCoro::Task<void> chooseSyncInterval(int minutes);
    void openIntervalList(QWidget* anchor);
};
