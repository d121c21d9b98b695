/*
 * Stores secrets through QtKeychain or in one JSON file, behind coroutines that share a
 * process-wide state: the chosen backend and the file's cached map. When the keychain is the
 * backend an operation tries it first, and a failed job switches the process to the file and
 * carries on there within the same call. File changes go to the cached map, then a snapshot of the
 * whole map is written on a one-thread pool. The state has no lock, so calls must come from one
 * thread, whose event loop resumes them.
 */
#include "platform/secret_store/secret_store.h"

#include <QByteArray>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusReply>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QStandardPaths>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>
#include <optional>
#include <qcoro/qcorofuture.h>
#include <qcoro/qcorosignal.h>
#include <qt6keychain/keychain.h>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString kService = QStringLiteral("Tavlio");

struct State {
    std::optional<SecretStore::Backend> backend;
    std::optional<QMap<QString, QString>> file; // the file's content, read once
};

State& state() {
    static State s;
    return s;
}

// A running secret service, asked of the bus daemon only: an activatable service that is not
// running would make every keychain call wait for its activation time-out.
bool secretServiceRunning() {
    if (qEnvironmentVariable("TVLO_SECRET_STORE") == QLatin1String("file")) {
        return false;
    }
    if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")) {
        return false; // no session bus; never autolaunch one
    }
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected() || !bus.interface()) {
        return false;
    }
    for (const char* name : {"org.freedesktop.secrets", "org.kde.kwalletd5", "org.kde.kwalletd6"}) {
        const QDBusReply<bool> reply = bus.interface()->isServiceRegistered(QString::fromLatin1(name));
        if (reply.isValid() && reply.value()) {
            return true;
        }
    }
    return false;
}

QThreadPool& writerPool() {
    // One thread: writes of the file land in the order they were issued.
    static QThreadPool* pool = [] {
        auto* p = new QThreadPool();
        p->setMaxThreadCount(1);
        return p;
    }();
    return *pool;
}

// Returns the live cache, which callers change in place before persistFile(). A missing or
// malformed file gives an empty map, and entries that are not strings are left out.
QMap<QString, QString>& fileContent() {
    State& s = state();
    if (!s.file) {
        QMap<QString, QString> values;
        QFile file(SecretStore::filePath());
        if (file.open(QIODevice::ReadOnly)) {
            const QJsonObject object = QJsonDocument::fromJson(file.readAll()).object();
            for (auto it = object.begin(); it != object.end(); ++it) {
                if (it.value().isString()) {
                    values.insert(it.key(), it.value().toString());
                }
            }
        }
        s.file = values;
    }
    return *s.file;
}

// Writes the whole file through a temporary that is created readable by the user alone, so
// the secret is never on disk with wider rights, then renames it over the old file.
bool writeFile(const QString& path, const QByteArray& bytes) {
    const QString folder = QFileInfo(path).absolutePath();
    QDir().mkpath(folder);
    ::chmod(QFile::encodeName(folder).constData(), 0700);
    // The temporary's name is fixed, so two writes must not overlap; writerPool's single thread
    // keeps them apart. A leftover from an interrupted write is unlinked first, since O_EXCL would
    // otherwise refuse to open.
    const QByteArray temp = QFile::encodeName(path + QStringLiteral(".tmp"));
    ::unlink(temp.constData());
    const int fd = ::open(temp.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        return false;
    }
    // write() may take only part: of 100 bytes it may accept 60, and the next round then offers
    // the 40 from offset 60.
    qsizetype written = 0;
    while (written < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + written, size_t(bytes.size() - written));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            ::close(fd);
            ::unlink(temp.constData());
            return false;
        }
        written += n;
    }
    // Synced before the rename, so that the final name does not come to point at data that has not
    // reached the disk. A failure leaves the old file in place.
    const bool synced = ::fsync(fd) == 0;
    ::close(fd);
    if (!synced || ::rename(temp.constData(), QFile::encodeName(path).constData()) != 0) {
        ::unlink(temp.constData());
        return false;
    }
    return true;
}

QCoro::Task<void> persistFile() {
    QJsonObject object;
    const QMap<QString, QString>& values = fileContent();
    for (auto it = values.begin(); it != values.end(); ++it) {
        object.insert(it.key(), it.value());
    }
    // Serialized before the suspension, so the worker holds its own bytes and the map may change
    // meanwhile. Later snapshots include earlier changes, and the pool's order makes the last one
    // win.
    const QByteArray bytes = QJsonDocument(object).toJson(QJsonDocument::Compact);
    const QString path = SecretStore::filePath();
    auto job = [path, bytes] { return writeFile(path, bytes); };
    QFuture<bool> future = QtConcurrent::run(&writerPool(), job);
    const bool ok = co_await future;
    if (!ok) {
        throw std::runtime_error("安全存储写入失败");
    }
}

enum class KeychainOutcome { done, missing, failed };

// Auto-delete is off because error() and the caller's textData() are read after finished; the
// caller must then deleteLater() the job. The wait attaches after start(), so finished must arrive
// from the event loop, not from inside start().
template <typename JobT> QCoro::Task<KeychainOutcome> runJob(JobT* job) {
    job->setAutoDelete(false);
    job->start();
    co_await qCoro(job, &QKeychain::Job::finished);
    const QKeychain::Error error = job->error();
    co_return error == QKeychain::NoError ? KeychainOutcome::done
    : error == QKeychain::EntryNotFound   ? KeychainOutcome::missing
                                          : KeychainOutcome::failed;
}

// Holds for the rest of the process, or until resetForTesting(); nothing already in the keychain
// is copied to the file.
void fallBackToFile() {
    state().backend = SecretStore::Backend::file;
}

} // namespace

SecretStore::Backend SecretStore::backend() {
    State& s = state();
    if (!s.backend) {
        s.backend = secretServiceRunning() ? Backend::keychain : Backend::file;
    }
    return *s.backend;
}

QString SecretStore::filePath() {
    return QDir::cleanPath(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation)) +
           QStringLiteral("/secret_store/secrets.json");
}

QCoro::Task<QString> SecretStore::read(QString key) {
    if (backend() == Backend::keychain) {
        auto* job = new QKeychain::ReadPasswordJob(kService);
        job->setKey(key);
        const KeychainOutcome outcome = co_await runJob(job);
        const QString value = job->textData();
        // Deferred, since the coroutine may be resuming inside the job's own finished signal.
        job->deleteLater();
        if (outcome == KeychainOutcome::done) {
            co_return value;
        }
        // A missing entry is a valid answer, so the file is not consulted.
        if (outcome == KeychainOutcome::missing) {
            co_return QString();
        }
        fallBackToFile();
    }
    const QString value = fileContent().value(key);
    co_return value;
}

QCoro::Task<void> SecretStore::write(QString key, QString value) {
    if (backend() == Backend::keychain) {
        auto* job = new QKeychain::WritePasswordJob(kService);
        job->setKey(key);
        job->setTextData(value);
        const KeychainOutcome outcome = co_await runJob(job);
        job->deleteLater();
        if (outcome == KeychainOutcome::done) {
            co_return;
        }
        fallBackToFile();
    }
    fileContent().insert(key, value);
    co_await persistFile();
}

QCoro::Task<void> SecretStore::remove(QString key) {
    if (backend() == Backend::keychain) {
        auto* job = new QKeychain::DeletePasswordJob(kService);
        job->setKey(key);
        const KeychainOutcome outcome = co_await runJob(job);
        job->deleteLater();
        // Missing counts as removed; only a real failure moves on to the file.
        if (outcome != KeychainOutcome::failed) {
            co_return;
        }
        fallBackToFile();
    }
    // Nothing was cached under the key, so the file need not be rewritten.
    if (fileContent().remove(key) == 0) {
        co_return;
    }
    co_await persistFile();
}

void SecretStore::resetForTesting() {
    state() = State();
}
