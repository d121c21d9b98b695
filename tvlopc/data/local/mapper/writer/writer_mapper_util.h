#pragma once
// Statement pieces shared by the writing-table mappers. Column names are fixed texts of the
// mappers; values are always bound.
#include "data/local/sqlite/sqlite_connection.h"

#include <QDateTime>
#include <QList>
#include <QPair>
#include <qcoro/qcorotask.h>
#include <QString>
#include <string>
#include <vector>

class TBBase;

namespace WriterMapperUtil {

// "UPDATE table SET a=?,b=? WHERE id=?".
std::string updateByIdSql(const std::string& table, const std::vector<std::string>& columns);
// The row's values of the columns (null when absent), then the row's id.
tvlo::db::SqlArgs updateByIdArgs(const Json& row, const std::vector<std::string>& columns);

// A local change of a few columns: "UPDATE table SET a=?,b=?,dirty=1,updatedAt=? WHERE id=?".
// Writes only these columns, so a row changed meanwhile by sync or another view keeps the rest.
std::string changeColumnsSql(const std::string& table, const std::vector<std::string>& columns);
tvlo::db::SqlArgs changeColumnsArgs(const std::vector<Json>& values, qint64 now, const Json& id);
// The same change only where a live row (not trashed, not expunged) holds another value in one
// of the columns: a row that already has the values keeps dirty and updatedAt, a row gone to
// the trash or away meanwhile changes nothing.
std::string changeDifferingColumnsSql(const std::string& table, const std::vector<std::string>& columns);
tvlo::db::SqlArgs changeDifferingColumnsArgs(const std::vector<Json>& values, qint64 now, const Json& id);
// That change of one column for many (id, value) rows, one prepared statement on the mapper's
// connection or transaction (a drag renumbering a whole list); the number of rows changed.
QCoro::Task<int> changeDifferingColumnRows(const TBBase& mapper, std::string table, std::string column,
                                           QList<QPair<QString, qint64>> idValues);

// The permanent delete of every row of a book in the table: the rows never synced go, the
// others become tombstones for the next push (those already one stay as they are); the
// number of rows affected.
QCoro::Task<int> hardDeleteRowsOfBook(const TBBase& mapper, std::string table, QString bookId);

// Whether every column of the stored row has the same value in the stored record's encoding
// and in the pushed copy (the acknowledgement's comparison).
bool sameColumns(const Json& storedRow, const Json& storedEncoded, const Json& pushed);

// Integer flag of a row value (text forms included); fallback when absent or unparsable.
qint64 intOf(const Json& row, const char* key, qint64 fallback = 0);

// Milliseconds since the epoch of a date-time.
qint64 epochMs(const QDateTime& dateTime);
// Local midnight starting the calendar day, and the one of the following day.
QDateTime localDayStart(const QDate& date);

} // namespace WriterMapperUtil
