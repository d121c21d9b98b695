#pragma once
// Secrets at rest (the bearer token). They go to the desktop's secret service through
// QtKeychain; where no secret service runs (CI, tests, a bare X session) they go to one file
// under the application-support folder that only the user may read. The choice is made once
// per process, without waiting on D-Bus activation; TVLO_SECRET_STORE=file forces the file.
// A keychain that fails at run time (locked, refused) also falls back to the file.
#include <QString>
#include <qcoro/qcorotask.h>

class SecretStore {
public:
    enum class Backend { keychain, file };

    static Backend backend();
    // The stored secret, empty when there is none.
    static QCoro::Task<QString> read(QString key);
    // Completes when the secret is stored.
    static QCoro::Task<void> write(QString key, QString value);
    // Removing an absent key completes at once.
    static QCoro::Task<void> remove(QString key);

    // <application support>/secret_store/secrets.json
    static QString filePath();
    // Forgets the chosen backend and the file's cached content (a "restart" in tests).
    static void resetForTesting();
};
