/*
 * Redirects the data home first and asks Qt for the folder afterwards, because QStandardPaths
 * derives its answer from XDG_DATA_HOME at each call.
 */
#include "support/temp_app_support.h"

#include <QDir>
#include <QStandardPaths>

TempAppSupport::TempAppSupport() : _previous(qgetenv("XDG_DATA_HOME")) {
    qputenv("XDG_DATA_HOME", _dir.path().toLocal8Bit());
    QDir().mkpath(appSupportPath());
}

TempAppSupport::~TempAppSupport() { qputenv("XDG_DATA_HOME", _previous); }

QString TempAppSupport::appSupportPath() const {
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
}
