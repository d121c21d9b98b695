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

// How the search reads the notes the index nominates, chosen by how many it nominates: few are
// read by row id and sorted; more are looked up while walking the notes in the search's order,
// as a list made once; many (dense, so the walk is short) by a probe of the index per note.
enum class CandidatePlan { byRowid, byList, byProbe };
inline constexpr qint64 byRowidUpTo = 400;
inline constexpr qint64 byListUpTo = 20'000;
// One row: hits (the nominated notes, counted up to byListUpTo + 1) and complete (the fill);
// its one "?" is matchQuery's text.
std::string planStatement();
CandidatePlan choosePlan(qint64 hits, bool complete);
// Tests: every search takes this plan (any plan gives the same rows).
void forcePlanForTesting(std::optional<CandidatePlan> plan);
// The notes' FROM clause ("memo_note <alias>" with the index the plan walks) and the condition
// on their row id (one "?" for matchQuery's text): nominated by the index, or not in it.
std::string candidateFrom(CandidatePlan plan, const std::string& alias);
std::string candidateCondition(CandidatePlan plan, const std::string& rowid);

struct FillProgress {
    qint64 done = 0;
    qint64 total = 0;
    bool complete = true;
};
// The fill's state; complete where the file has no index.
FillProgress progress(tvlo::db::SqliteConnection& db);
// Indexes the next unfilled notes, about maxBytes of Delta (at least one note), in one
// transaction of its own: 32 KB of Chinese text holds the connection for some 50 ms, so a save
// waits at most that long behind the fill.
FillProgress fillBatch(tvlo::db::SqliteConnection& db, qint64 maxBytes = 32 * 1024);
// Fills batch by batch on the database's thread, letting other statements in between, until
// complete or the database closes. A progress line is logged every ten per cent.
QCoro::Task<void> fillInBackground(std::weak_ptr<tvlo::db::SqliteDatabase> database);

} // namespace MemoSearchIndex
