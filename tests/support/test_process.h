#pragma once
// What every test process sets before it creates its Qt application: the pinned time zone
// (unless given), the file secret store, and data, document, config and cache folders of its own.
#include "support/temp_documents.h"

#include <QDir>
#include <QTemporaryDir>
#include <QtGlobal>

namespace tvlo::test {
inline void prepareTestProcess(const QTemporaryDir& home) {
    if (qEnvironmentVariableIsEmpty("TZ")) {
        qputenv("TZ", "Asia/Shanghai");
    }
    // Tests never reach the desktop's secret service, whether one runs or not.
    qputenv("TVLO_SECRET_STORE", "file");
    qputenv("XDG_DATA_HOME", home.path().toLocal8Bit());
    qputenv("XDG_DOCUMENTS_DIR", (home.path() + "/Documents").toLocal8Bit());
    // A temporary folder of its own: ctest runs test cases as parallel processes, and files
    // staged under the shared /tmp would be seen by the others.
    QDir().mkpath(home.path() + "/tmp");
    qputenv("TMPDIR", (home.path() + "/tmp").toLocal8Bit());
    // Qt takes the documents folder from user-dirs.dirs, not from the variable above.
    writeUserDirs(home.path() + "/config", home.path() + "/Documents");
    qputenv("XDG_CONFIG_HOME", (home.path() + "/config").toLocal8Bit());
    // The cache too: a session cleans the clips it left in its cache folder at open, and a
    // shared one would lose another process's clips under it.
    qputenv("XDG_CACHE_HOME", (home.path() + "/cache").toLocal8Bit());
}
} // namespace tvlo::test
