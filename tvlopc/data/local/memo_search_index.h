#pragma once
// The memo search's full-text index. An FTS5 table (ascii tokenizer, positions kept, no stored
// content) holds, per note, every character of its title, a line break and its document text (the
// text of the Delta, one U+FFFC per embed: the text the search's exact matching reads), in order,
// each written as a word of ASCII ("s4e01"), and after them each pair of neighbouring characters
// that are both among the most frequent ones ("p7684x4e00"). A keyword is looked up as the
// phrase of its characters, or, when all of them are frequent, as its pairs. Every code point has
// a word, U+0000 included. The index only nominates notes; the exact matching decides, so a
// nomination too many is harmless and a missing one is a fault.
// Characters as words keep the index's terms few: FTS5's cost goes by the terms of each note
// and segment, and pairs of any characters as words made some three times as many, nearly all
// rare.
//
// The index needs nothing but plain SQL from whoever writes notes: triggers of plain SQL put
// every inserted, changed or deleted note into a queue (with the title and Delta the index holds
// for it), so that a program that knows nothing of the index still writes notes and they are
// noticed. This program takes queued notes into the index in C++ (catchUp): the memo mapper in
// the note's own transaction, the background task at open for what others left. A queued note
// is nominated by the plain scan until then, as are notes too long to index and, after the
// upgrade that adds the index, notes whose row id lies in the fill's unfilled range.
#include "data/local/sqlite/sqlite_connection.h"

#include <QString>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>
#include <string>
#include <string_view>

namespace tvlo::db {
class SqliteDatabase;
}

namespace MemoSearchIndex {

inline constexpr const char* table = "memo_note_search";
// Longer Deltas (bytes) are left out of the index: reading one on every save would cost more
// than the save. Such notes are scanned.
inline constexpr qint64 maxIndexedBytes = 100'000;

// The indexed text of a note: its characters' words in order, then its frequent pairs' words,
// space-separated.
std::string indexText(std::string_view title, std::string_view contentDelta);
// The FTS5 query of a keyword (of the first 64 characters of a longer one): the quoted phrase
// of its characters' words, or its pairs' words, each quoted, for a word of two or more frequent
// characters; none for a keyword whose UTF-16 is not well formed (it can match half a
// character) or that holds NUL.
std::optional<std::string> matchQuery(const QString& keyword);

// The table, the queue and its triggers, the fill's state and the left-out notes. With
// existingNotes the notes stored so far wait for the fill; without, there are none (a new file).
void create(tvlo::db::SqliteConnection& db, bool existingNotes);
// Drops an index of an earlier schema (version 14's triggers called an SQL function of this
// program's own; version 15's held pairs of characters without positions) and makes the current
// one, every stored note waiting for the fill.
void replace(tvlo::db::SqliteConnection& db);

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
// Takes queued notes into the index, in row-id order, until about maxBytes of Delta are read (at
// least one note); the number of notes taken. Runs inside the caller's transaction when there
// is one, else in one of its own.
int catchUp(tvlo::db::SqliteConnection& db, qint64 maxBytes = 256 * 1024);
// Whether notes wait in the queue.
bool hasQueued(tvlo::db::SqliteConnection& db);
// Indexes the next unfilled notes, about maxBytes of Delta (at least one note), in one
// transaction of its own. 1 MB of Chinese text holds the connection for some 60 ms, so a save
// waits at most that long behind the fill.
FillProgress fillBatch(tvlo::db::SqliteConnection& db, qint64 maxBytes = 1024 * 1024);
// Takes in the queue, then fills batch by batch on the database's thread, letting other
// statements in between, until complete or the database closes. Progress goes to the event
// bus (MemoSearchIndexProgressEvent) and, every ten per cent, to the log.
QCoro::Task<void> fillInBackground(std::weak_ptr<tvlo::db::SqliteDatabase> database);
// The last progress fillInBackground reported in this run (complete when none runs).
FillProgress lastReportedProgress();
// Tests: reports p as the fill would.
void reportForTesting(const FillProgress& p);

} // namespace MemoSearchIndex
