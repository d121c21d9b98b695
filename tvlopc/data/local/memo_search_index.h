#pragma once
// The memo search's full-text index. An FTS5 table (trigram tokenizer, no positions, no stored
// content) holds, per note, its title and document text (the text of the Delta, one U+FFFC per
// embed: the text the search's exact matching reads) with a separator after every character, so
// that the trigram tokenizer yields each character ("·a·") and each pair ("a·b") as a token: a
// word of any length is then looked up as its characters' pairs (one character: itself). The
// index only nominates notes; the exact matching decides, so a nomination too many is harmless
// and a missing one is a fault.
//
// Triggers keep it in the transaction of every note write. Notes stored before the index
// existed are indexed afterwards in batches (fillBatch); until then a note whose row id lies in
// the fill's unfilled range, or whose Delta is too long to index on every save, is nominated by
// the plain scan as before.
#include "data/local/sqlite/sqlite_connection.h"

#include <QString>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>
#include <string>
#include <string_view>

struct sqlite3;

namespace tvlo::db {
class SqliteDatabase;
}

namespace MemoSearchIndex {

inline constexpr const char* table = "memo_note_search";
// Longer Deltas (bytes) are left out of the index: reindexing one on every save would cost
// seconds. Such notes are scanned.
inline constexpr qint64 maxIndexedBytes = 100'000;

// The indexed text: title, a line break, the document text, each character followed by the
// separator and the whole preceded by it. Deterministic: a trigger removes a note's tokens by
// computing it again from the old row.
std::string indexText(std::string_view title, std::string_view contentDelta);
// The FTS5 query of a keyword's character pairs, each quoted; none for a keyword whose UTF-16
// is not well formed (it can match half a pair) or that holds the separator or NUL.
std::optional<std::string> matchQuery(const QString& keyword);

// The SQL function the triggers and the fill call; every connection registers it.
void registerFunctions(sqlite3* db);

// The table, the fill's state, the left-out notes and the triggers. With existingNotes the
// notes stored so far wait for the fill; without, there are none (a new file).
void create(tvlo::db::SqliteConnection& db, bool existingNotes);

// A condition on a note's row id (one "?" for matchQuery's text): nominated by the index, or
// not in it.
std::string candidateCondition(const std::string& rowid);

struct FillProgress {
    qint64 done = 0;
    qint64 total = 0;
    bool complete = true;
};
// The fill's state; complete where the file has no index.
FillProgress progress(tvlo::db::SqliteConnection& db);
// Indexes the next unfilled notes, about maxBytes of Delta (at least one note), in one
// transaction of its own.
FillProgress fillBatch(tvlo::db::SqliteConnection& db, qint64 maxBytes = 64 * 1024);
// Fills batch by batch on the database's thread, letting other statements in between, until
// complete or the database closes. A progress line is logged every ten per cent.
QCoro::Task<void> fillInBackground(std::weak_ptr<tvlo::db::SqliteDatabase> database);

} // namespace MemoSearchIndex
