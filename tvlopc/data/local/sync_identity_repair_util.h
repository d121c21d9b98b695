#pragma once
// Gives rows new ids and rewrites every reference to them, inside one transaction: the
// rewriting steps shared by the repair of ids the server refused and by the regeneration of
// the signed-out database's ids before it is merged into an account.
#include "data/http/response_entity.h"
#include "data/local/sync_identity_repair_result.h"

#include <QMap>
#include <QSet>
#include <QString>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>
#include <string>
#include <vector>

namespace tvlo::db {
class SqlExecutor;
class SqliteDatabase;
} // namespace tvlo::db

// A push refused because the server will not take some of its ids (HTTP 409): the refused
// ids in the order the reply named them.
struct SyncIdentityConflict {
    QString dataType;
    QStringList ids;
};

class SyncIdentityRepairUtil {
public:
    struct DataTypeTable {
        const char* dataType;
        const char* table;
    };
    // The fourteen synchronised data types and their tables, in repair order.
    static const std::vector<DataTypeTable>& dataTypeTables();

    // The feature of the feature_sync_state row that marks one regeneration for a merge.
    static constexpr const char* offlineMergeMarkerPrefix = "offlineMerge:";

    // Gives every row of the signed-out database a fresh id that neither database uses,
    // rewrites the references, gives the word-count plans fresh series owned by the user,
    // drops the permanently deleted rows and leaves one merge marker row, in one transaction
    // of the signed-out database. With changedAfter, the rows not changed after that time
    // (already merged once) are dropped first. False (logged) when anything failed; the
    // signed-out database is then unchanged.
    static QCoro::Task<bool>
    regenerateOfflineDatabaseIdentities(std::shared_ptr<tvlo::db::SqliteDatabase> offline,
                                        std::shared_ptr<tvlo::db::SqliteDatabase> account, qint64 userId,
                                        std::optional<qint64> changedAfter = std::nullopt);

    // The reply's refused ids when it is a 409 naming, for this data type, only ids of the
    // request, each once; none for any other reply.
    static std::optional<SyncIdentityConflict> parseConflict(const ResponseEntity& reply,
                                                             const QString& dataType,
                                                             const QStringList& pushedIds);
    // Gives the rows new ids and rewrites what points at them, in one transaction of the
    // current account; a book takes its whole aggregate along. None when refused or rolled
    // back (logged).
    static QCoro::Task<std::optional<SyncIdentityRepairResult>> repair(QStringList ids, QString dataType);

    // The rewriting steps; each runs on the executor it is given (a transaction).
    // The rows that point at the replaced ids of one data type.
    static QCoro::Task<void> _repairDirectReferences(tvlo::db::SqlExecutor& db, QString dataType,
                                                     IdReplacements replacements, qint64 now);
    // The books, every live row of their aggregates and all references get new ids; the
    // aggregates' permanently deleted rows go. Also used outside a refused push (a book the
    // cloud deleted that still holds unsynced writing), inside the caller's transaction.
    static QCoro::Task<IdReplacementsByType> _repairBookAggregates(tvlo::db::SqlExecutor& db,
                                                                   QStringList bookIds, qint64 now);
    static QCoro::Task<IdReplacements> _createReplacements(tvlo::db::SqlExecutor& db, std::string table,
                                                           QStringList ids, QSet<QString> forbiddenIds = {});
    static QCoro::Task<bool> _identityExists(tvlo::db::SqlExecutor& db, std::string table, QString id);
    static QCoro::Task<void> _replacePrimaryKeys(tvlo::db::SqlExecutor& db, std::string table,
                                                 IdReplacements replacements, qint64 now);
    static QCoro::Task<void> _replaceColumnReferences(tvlo::db::SqlExecutor& db, std::string table,
                                                      std::string column, IdReplacements replacements,
                                                      qint64 now, bool markDirty = false,
                                                      bool activeOnly = false);
    static QCoro::Task<void> _rewriteChapterReferences(tvlo::db::SqlExecutor& db, IdReplacements chapters,
                                                       qint64 now);
    static QCoro::Task<void> _rewriteMemoImageReferences(tvlo::db::SqlExecutor& db, IdReplacements assets,
                                                         qint64 now);
    static QCoro::Task<void> _rewriteAllReferences(tvlo::db::SqlExecutor& db, IdReplacementsByType maps,
                                                   qint64 now);
    static QCoro::Task<void> _removeOrphanAuxiliaryRows(tvlo::db::SqlExecutor& db);
    static QCoro::Task<void> _regeneratePlanSeriesIds(tvlo::db::SqlExecutor& db, qint64 userId, qint64 now,
                                                      QSet<QString> forbiddenSeriesIds);
    static QCoro::Task<bool> _tableExists(tvlo::db::SqlExecutor& db, std::string table);
};
