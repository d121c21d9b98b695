#pragma once
// The backup of every live book of the current account into a new time-stamped folder, one
// file per book, as archive or as general text. The automatic run is skipped on a day that
// already has a complete backup; only one run exists at a time and concurrent callers share
// it. Options and the time of the last complete run live in the settings store.
#include <QString>
#include <optional>
#include <qcoro/qcorotask.h>

class BookEntity;

struct BookBackupResult {
    int successCount = 0;
    int failureCount = 0;
    bool skippedToday = false;
    std::optional<QString> errorMessage;

    QString message() const;
};

class BakUtil {
public:
    static inline const QString autoBakKey = QStringLiteral("allBookAutoBak");
    static inline const QString innerFormatKey = QStringLiteral("isInnerFormat");
    static inline const QString customBakPathKey = QStringLiteral("customBakPath");
    static inline const QString lastBakTimeKey = QStringLiteral("lastBakTime");
    static inline const QString lastBakTimeFormat = QStringLiteral("yyyy-MM-dd HH:mm:ss");
    // "yyyy-MM-dd HH-mm-ss-SSS": Qt spells the milliseconds "zzz".
    static inline const QString runFolderFormat = QStringLiteral("yyyy-MM-dd HH-mm-ss-zzz");

    // Never throws: every failure is in the result.
    static QCoro::Task<BookBackupResult> doOnceBak(bool automatic);
    // How far the backup now running has come (books written, each through its chapters), as a
    // percentage that only rises and ends at 100; nothing while no backup runs.
    static std::optional<int> runningPercent();

    // customBakPath, or <documents>/Tavlio备份; created with its parents when missing.
    // Throws std::runtime_error when it cannot be created.
    static QCoro::Task<QString> getBakDirectory();
    static QCoro::Task<void> modifyBakDirectory(QString path);
    static bool isAutoBak();
    static QCoro::Task<void> switchAutoBak();
    static bool isDedicatedFormat();
    static QCoro::Task<void> modifyBakFormat(bool dedicated);
    static QString lastBakTime();

    // "<name>-<id>-专用格式.tvlobook" or "<name>-<id>-通用格式.txt", both parts sanitised.
    static QString bookFileName(const BookEntity& book, bool dedicated);
    static QCoro::Task<BookBackupResult> _performBackup(bool automatic);
};
