#include "data/local/memo_search_index.h"

#include "data/local/db_log.h"
#include "data/local/sqlite/sqlite_database.h"
#include "event/events.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <string_view>
#include <vector>

using tvlo::db::SqliteConnection;

namespace MemoSearchIndex {

namespace {

constexpr char32_t embedChar = 0xFFFC;
// Longer keywords are looked up by their start: a note that holds the keyword holds its start.
constexpr qsizetype maxKeywordCharacters = 64;

// The hundred most frequent characters of Chinese text, in code point order. A phrase of them
// reads long position lists ("的" stands some 100 times in a note of 3,000 characters), so a
// pair of two of them is also a word of its own; in other text such pairs are few. The list is
// part of the index's form (a note's words are deleted as they were written): a change to it
// needs a schema step that fills the index again.
constexpr std::u16string_view frequentCharacters =
    u"一上下不个中为主么之也了事于些人从他以们会但作你其出分到前动去发只可同后和因国在地多大天她好如子学定实"
    u"家对小就年开当得心想成我所方时是有本来样没法然现理生用的看着种经而能自行要说起过还这进道那部都里面";
static_assert(std::is_sorted(frequentCharacters.begin(), frequentCharacters.end()));

bool frequent(uint point) {
    return point <= 0xFFFF && std::binary_search(frequentCharacters.begin(), frequentCharacters.end(), char16_t(point));
}

// The search's document text of a Delta: the text inserts, U+FFFC per embed; nothing when the
// Delta is not a list of insert operations (the search's matching then reads no text either).
QString documentText(std::string_view contentDelta) {
    if (contentDelta.empty()) return {};
    // Decoded as the search's matching decodes it (bytes that are not UTF-8 become U+FFFD first).
    const std::optional<Json> decoded =
        JsonUtil::tryParse(QString::fromUtf8(contentDelta.data(), qsizetype(contentDelta.size())));
    if (!decoded || !decoded->is_array()) return {};
    QString out;
    for (const Json& op : *decoded) {
        if (!op.is_object()) return {};
        const auto insert = op.find("insert");
        if (insert == op.end()) return {};
        if (insert->is_string()) out += JsonUtil::q(insert->get<std::string>());
        else if (insert->is_object()) out += QChar(char16_t(embedChar));
        else return {};
    }
    return out;
}

void appendHex(std::string& out, quint64 v) {
    char buf[8];
    int n = 0;
    do {
        buf[n++] = "0123456789abcdef"[v & 0xF];
        v >>= 4;
    } while (v != 0);
    while (n > 0) out += buf[--n];
}

void appendWord(std::string& out, uint point) {
    out += 's';
    appendHex(out, point);
}

void appendPairWord(std::string& out, uint first, uint second) {
    out += 'p';
    appendHex(out, first);
    out += 'x';
    appendHex(out, second);
}

std::string rowText(const Json& row, const char* key) {
    const auto it = row.find(key);
    return it != row.end() && it->is_string() ? it->get<std::string>() : std::string();
}

qint64 intOf(const tvlo::db::SqlRows& rows, const char* key) {
    if (rows.empty() || !rows.front().contains(key) || !rows.front()[key].is_number_integer()) return 0;
    return rows.front()[key].get<qint64>();
}

std::string tooLong(const std::string& delta) {
    return "length(CAST(" + delta + " AS BLOB)) > " + std::to_string(maxIndexedBytes);
}

// Outside the fill's unfilled range: notes there wait for the fill, which reads them as they
// are then, so the queue leaves them out.
std::string filledRowid(const std::string& rowid) {
    return "(" + rowid + " > (SELECT lastRowid FROM memo_note_search_fill WHERE id = 1) OR " + rowid +
           " <= (SELECT filledTo FROM memo_note_search_fill WHERE id = 1))";
}

void writeText(SqliteConnection& db, qint64 rowid, const std::string& text, bool remove) {
    if (remove) {
        db.change("INSERT INTO memo_note_search(memo_note_search, rowid, body) VALUES('delete', ?, ?)",
                  tvlo::db::sqlArgs(rowid, text));
    } else {
        db.change("INSERT INTO memo_note_search(rowid, body) VALUES(?, ?)", tvlo::db::sqlArgs(rowid, text));
    }
}

std::mutex reportedMutex;
FillProgress reported;

void report(const FillProgress& p) {
    {
        std::lock_guard lock(reportedMutex);
        reported = p;
    }
    MemoSearchIndexProgressEvent event;
    event.done = p.done;
    event.total = p.total;
    event.complete = p.complete;
    EventBus::instance().fire(event);
}

} // namespace

std::string indexText(std::string_view title, std::string_view contentDelta) {
    QString text = QString::fromUtf8(title.data(), qsizetype(title.size()));
    text += QChar(u'\n');
    text += documentText(contentDelta);
    const QList<uint> points = text.toUcs4();
    std::string out;
    out.reserve(size_t(points.size()) * 6);
    std::vector<quint32> pairs;
    for (qsizetype i = 0; i < points.size(); ++i) {
        if (i > 0) out += ' ';
        appendWord(out, points[i]);
        if (i > 0 && frequent(points[i - 1]) && frequent(points[i])) {
            pairs.push_back(quint32(points[i - 1]) << 16 | points[i]);
        }
    }
    // After the characters, so that no phrase of them spans a pair word; each pair once.
    std::sort(pairs.begin(), pairs.end());
    pairs.erase(std::unique(pairs.begin(), pairs.end()), pairs.end());
    for (const quint32 pair : pairs) {
        out += ' ';
        appendPairWord(out, pair >> 16, pair & 0xFFFF);
    }
    return out;
}

std::optional<std::string> matchQuery(const QString& keyword) {
    if (keyword.isEmpty()) return std::nullopt;
    for (qsizetype i = 0; i < keyword.size(); ++i) {
        const QChar c = keyword.at(i);
        if (c.isHighSurrogate()) {
            if (i + 1 >= keyword.size() || !keyword.at(i + 1).isLowSurrogate()) return std::nullopt;
            ++i;
        } else if (c.isLowSurrogate() || c.unicode() == 0) {
            return std::nullopt;
        }
    }
    QList<uint> points = keyword.toUcs4();
    points.resize(std::min(points.size(), maxKeywordCharacters));
    std::string out;
    if (points.size() >= 2 && std::all_of(points.begin(), points.end(), frequent)) {
        // Its pairs (each once): a note that holds the word holds every one of them.
        std::vector<std::pair<uint, uint>> seen;
        for (qsizetype i = 1; i < points.size(); ++i) {
            const std::pair<uint, uint> pair(points[i - 1], points[i]);
            if (std::find(seen.begin(), seen.end(), pair) != seen.end()) continue;
            seen.push_back(pair);
            out += out.empty() ? "\"" : " AND \"";
            appendPairWord(out, pair.first, pair.second);
            out += '"';
        }
        return out;
    }
    out = "\"";
    for (qsizetype i = 0; i < points.size(); ++i) {
        if (i > 0) out += ' ';
        appendWord(out, points[i]);
    }
    out += '"';
    return out;
}

void create(SqliteConnection& db, bool existingNotes) {
    // Positions are kept (detail full): a word is looked up as a phrase of its characters.
    db.exec("CREATE VIRTUAL TABLE memo_note_search USING fts5(body, tokenize = 'ascii', content = '', "
            "columnsize = 0);\n"
            "CREATE TABLE memo_note_search_skip (noteRowid INTEGER PRIMARY KEY);\n"
            // Row ids in (filledTo, lastRowid] are not indexed yet; done and total count notes
            // for the progress.
            "CREATE TABLE memo_note_search_fill (id INTEGER PRIMARY KEY CHECK (id = 1), filledTo INTEGER NOT NULL, "
            "lastRowid INTEGER NOT NULL, done INTEGER NOT NULL, total INTEGER NOT NULL);\n"
            // A note written since the index last read it; with hasOld, the title and Delta the
            // index holds for it (the first change's old values are kept).
            "CREATE TABLE memo_note_search_queue (noteRowid INTEGER PRIMARY KEY, hasOld INTEGER NOT NULL, "
            "title TEXT, contentDelta TEXT);");
    // Segments are merged eight at a time instead of four: the fill of a large notebook rewrites
    // its words fewer times (a fifth less time), and a query reads a few more segments. Crisis
    // merges stay at sixteen, so that the incremental merges keep ahead of them.
    db.exec("INSERT INTO memo_note_search(memo_note_search, rank) VALUES('automerge', 8);");
    if (existingNotes) {
        db.exec("INSERT INTO memo_note_search_fill(id, filledTo, lastRowid, done, total) "
                "SELECT 1, 0, COALESCE(MAX(rowid), 0), 0, COUNT(*) FROM memo_note;");
    } else {
        db.exec("INSERT INTO memo_note_search_fill(id, filledTo, lastRowid, done, total) VALUES(1, 0, 0, 0, 0);");
    }
    // Plain SQL only: every program that writes notes runs them. The row id is a note's
    // identity here: no writer of memo_note replaces rows (a REPLACE would skip the delete
    // trigger), and the file is never vacuumed (which may renumber them).
    const std::string queueOld = "INSERT OR IGNORE INTO memo_note_search_queue(noteRowid, hasOld, title, contentDelta) "
                                 "VALUES(old.rowid, 1, old.title, old.contentDelta);";
    db.exec(std::string("CREATE TRIGGER memo_note_search_queue_insert AFTER INSERT ON memo_note WHEN ") +
            filledRowid("new.rowid") +
            " BEGIN INSERT OR IGNORE INTO memo_note_search_queue(noteRowid, hasOld) VALUES(new.rowid, 0); END;\n"
            "CREATE TRIGGER memo_note_search_queue_delete AFTER DELETE ON memo_note WHEN " +
            filledRowid("old.rowid") + " BEGIN " + queueOld + " END;\n" +
            "CREATE TRIGGER memo_note_search_queue_update AFTER UPDATE OF title, contentDelta ON memo_note WHEN " +
            filledRowid("old.rowid") +
            " AND (old.title IS NOT new.title OR old.contentDelta IS NOT new.contentDelta) BEGIN " + queueOld +
            " END;");
}

void replace(SqliteConnection& db) {
    db.exec("DROP TRIGGER IF EXISTS memo_note_search_insert; DROP TRIGGER IF EXISTS memo_note_search_delete; "
            "DROP TRIGGER IF EXISTS memo_note_search_update; DROP TRIGGER IF EXISTS memo_note_search_queue_insert; "
            "DROP TRIGGER IF EXISTS memo_note_search_queue_delete; DROP TRIGGER IF EXISTS memo_note_search_queue_update; "
            "DROP TABLE IF EXISTS memo_note_search; DROP TABLE IF EXISTS memo_note_search_skip; "
            "DROP TABLE IF EXISTS memo_note_search_fill; DROP TABLE IF EXISTS memo_note_search_queue;");
    create(db, /*existingNotes=*/true);
}

std::string planStatement() {
    return "SELECT (SELECT COUNT(*) FROM (SELECT rowid FROM memo_note_search WHERE memo_note_search MATCH ? LIMIT " +
           std::to_string(byListUpTo + 1) +
           ")) AS hits, (SELECT filledTo >= lastRowid FROM memo_note_search_fill WHERE id = 1) AS complete";
}

namespace {
std::atomic<int> forcedPlan{-1};
}

void forcePlanForTesting(std::optional<CandidatePlan> plan) { forcedPlan = plan ? int(*plan) : -1; }

CandidatePlan choosePlan(qint64 hits, bool complete) {
    if (const int forced = forcedPlan; forced >= 0) return CandidatePlan(forced);
    // While the fill runs, the unfilled notes are walked in order anyway.
    if (hits <= byRowidUpTo && complete) return CandidatePlan::byRowid;
    return hits <= byListUpTo ? CandidatePlan::byList : CandidatePlan::byProbe;
}

std::string candidateFrom(CandidatePlan plan, const std::string& alias) {
    // Row ids only: the sort columns lie behind the long texts, read for the few rows alone.
    if (plan == CandidatePlan::byRowid) return "memo_note " + alias + " NOT INDEXED";
    return "memo_note " + alias + " INDEXED BY idx_memo_note_search";
}

std::string candidateCondition(CandidatePlan plan, const std::string& rowid) {
    const std::string nominated =
        plan == CandidatePlan::byProbe
            ? "EXISTS (SELECT 1 FROM memo_note_search WHERE memo_note_search MATCH ? AND memo_note_search.rowid = " +
                  rowid + ")"
            : rowid + " IN (SELECT rowid FROM memo_note_search WHERE memo_note_search MATCH ?)";
    // The unfilled range spelled as bounds (not as NOT indexed(...)), so that the row-id plan
    // reads it as a range instead of scanning the table.
    return "(" + nominated + " OR " + rowid + " IN (SELECT noteRowid FROM memo_note_search_skip) OR " + rowid +
           " IN (SELECT noteRowid FROM memo_note_search_queue) OR (" + rowid +
           " > (SELECT filledTo FROM memo_note_search_fill WHERE id = 1) AND " + rowid +
           " <= (SELECT lastRowid FROM memo_note_search_fill WHERE id = 1)))";
}

FillProgress progress(SqliteConnection& db) {
    FillProgress p;
    if (db.query("SELECT name FROM sqlite_master WHERE type = 'table' AND name = 'memo_note_search_fill'").empty()) {
        return p;
    }
    const auto rows = db.query("SELECT filledTo, lastRowid, done, total FROM memo_note_search_fill WHERE id = 1");
    p.done = intOf(rows, "done");
    p.total = intOf(rows, "total");
    p.complete = intOf(rows, "filledTo") >= intOf(rows, "lastRowid");
    return p;
}

bool hasQueued(SqliteConnection& db) {
    return !db.query("SELECT 1 FROM memo_note_search_queue LIMIT 1").empty();
}

int catchUp(SqliteConnection& db, qint64 maxBytes) {
    std::optional<tvlo::db::SqliteTransactionGuard> txn;
    if (!db.inTransaction()) txn.emplace(db);
    // Sizes first, so that one batch reads a bounded amount of text; row-id order keeps the
    // index's pending writes in one run.
    const auto queued = db.query("SELECT q.noteRowid AS r, length(CAST(q.contentDelta AS BLOB)) AS o, "
                                 "length(CAST(n.contentDelta AS BLOB)) AS c FROM memo_note_search_queue q "
                                 "LEFT JOIN memo_note n ON n.rowid = q.noteRowid ORDER BY q.noteRowid LIMIT 256");
    qint64 bytes = 0;
    int taken = 0;
    for (const Json& q : queued) {
        if (taken > 0 && bytes >= maxBytes) break;
        const qint64 r = q.value("r", qint64(0));
        const auto old = db.query("SELECT hasOld, title, contentDelta, noteRowid IN (SELECT noteRowid FROM "
                                  "memo_note_search_skip) AS skipped FROM memo_note_search_queue WHERE noteRowid = ?",
                                  tvlo::db::sqlArgs(r));
        const auto now = db.query("SELECT title, contentDelta, " + tooLong("contentDelta") +
                                      " AS tooLong FROM memo_note WHERE rowid = ?",
                                  tvlo::db::sqlArgs(r));
        ++taken;
        bytes += (q.contains("o") && q["o"].is_number_integer() ? q["o"].get<qint64>() : 0) +
                 (q.contains("c") && q["c"].is_number_integer() ? q["c"].get<qint64>() : 0);
        if (old.empty()) continue;
        const bool oldIndexed = intOf(old, "hasOld") == 1 && intOf(old, "skipped") == 0;
        const bool newIndexed = !now.empty() && intOf(now, "tooLong") == 0;
        // Positions shift with any edit: the note's words go out whole and come in whole.
        const std::string before =
            oldIndexed ? indexText(rowText(old.front(), "title"), rowText(old.front(), "contentDelta")) : std::string();
        const std::string after =
            newIndexed ? indexText(rowText(now.front(), "title"), rowText(now.front(), "contentDelta")) : std::string();
        if (oldIndexed != newIndexed || before != after) {
            if (oldIndexed) writeText(db, r, before, /*remove=*/true);
            if (newIndexed) writeText(db, r, after, /*remove=*/false);
        }
        if (!now.empty() && !newIndexed) {
            db.change("INSERT OR IGNORE INTO memo_note_search_skip(noteRowid) VALUES(?)", tvlo::db::sqlArgs(r));
        } else {
            db.change("DELETE FROM memo_note_search_skip WHERE noteRowid = ?", tvlo::db::sqlArgs(r));
        }
        db.change("DELETE FROM memo_note_search_queue WHERE noteRowid = ?", tvlo::db::sqlArgs(r));
    }
    if (txn) txn->commit();
    return taken;
}

FillProgress fillBatch(SqliteConnection& db, qint64 maxBytes) {
    tvlo::db::SqliteTransactionGuard txn(db);
    FillProgress p = progress(db);
    if (p.complete) {
        txn.commit();
        return p;
    }
    const auto state = db.query("SELECT filledTo, lastRowid FROM memo_note_search_fill WHERE id = 1");
    const qint64 from = intOf(state, "filledTo");
    const qint64 last = intOf(state, "lastRowid");
    // One walk over the notes, each read once, up to the note that fills the batch. A NULL
    // Delta is an empty one, as the queue takes it.
    tvlo::db::SqliteStatement notes(db, "SELECT rowid, title, contentDelta FROM memo_note WHERE rowid > ? AND "
                                        "rowid <= ? ORDER BY rowid");
    notes.bindInt(1, from);
    notes.bindInt(2, last);
    qint64 upTo = last;
    qint64 bytes = 0;
    qint64 taken = 0;
    while (notes.step()) {
        if (taken > 0 && bytes >= maxBytes) {
            // Another note is left: the batch ends before it.
            upTo = *notes.intAt(0) - 1;
            break;
        }
        const qint64 r = notes.intAt(0).value_or(0);
        const std::string_view delta = notes.textAt(2);
        ++taken;
        if (qint64(delta.size()) > maxIndexedBytes) {
            bytes += maxIndexedBytes;
            db.change("INSERT OR IGNORE INTO memo_note_search_skip(noteRowid) VALUES(?)", tvlo::db::sqlArgs(r));
        } else {
            bytes += qint64(delta.size());
            writeText(db, r, indexText(notes.textAt(1), delta), /*remove=*/false);
        }
    }
    notes.reset();
    const tvlo::db::SqlArgs range = tvlo::db::sqlArgs(from, upTo);
    // What was queued there is read above as it stands now.
    db.change("DELETE FROM memo_note_search_queue WHERE noteRowid > ? AND noteRowid <= ?", range);
    p.complete = upTo >= last;
    // Notes deleted before the fill reached them are never counted: the end counts as all.
    p.done = p.complete ? p.total : std::min(p.total, p.done + taken);
    db.change("UPDATE memo_note_search_fill SET filledTo = ?, done = ? WHERE id = 1", tvlo::db::sqlArgs(upTo, p.done));
    txn.commit();
    return p;
}

QCoro::Task<void> fillInBackground(std::weak_ptr<tvlo::db::SqliteDatabase> database) {
    qint64 logged = -1;
    bool filling = false;
    for (bool first = true;; first = false) {
        std::shared_ptr<tvlo::db::SqliteDatabase> db = database.lock();
        if (!db || !db->isOpen()) co_return;
        struct Step {
            FillProgress progress;
            bool queued = false;
        };
        Step step;
        try {
            // The first look only reads: a file whose index is current is left alone.
            auto look = [](SqliteConnection& c) {
                Step s;
                s.progress = progress(c);
                s.queued = !c.query("SELECT name FROM sqlite_master WHERE type = 'table' AND "
                                    "name = 'memo_note_search_queue'")
                                 .empty() &&
                           hasQueued(c);
                return s;
            };
            auto batch = [](SqliteConnection& c) {
                Step s;
                // What other programs (or other roads of this one) wrote comes first: those
                // notes are scanned until then.
                if (hasQueued(c)) {
                    catchUp(c);
                    s.queued = hasQueued(c);
                    s.progress = progress(c);
                } else {
                    s.progress = fillBatch(c);
                }
                return s;
            };
            QCoro::Task<Step> reading = first ? db->withConnection(look) : db->withConnection(batch);
            step = co_await reading;
        } catch (const std::exception& e) {
            DbLog::e(QStringLiteral("备忘录搜索索引建立中断：") + QString::fromUtf8(e.what()));
            co_return;
        }
        const FillProgress& p = step.progress;
        if (p.complete && !step.queued) {
            if (filling) {
                report(p);
                DbLog::i(QStringLiteral("备忘录搜索索引已建立"));
            }
            co_return;
        }
        if (p.complete) continue;
        filling = true;
        report(p);
        const qint64 tenth = p.total > 0 ? p.done * 10 / p.total : 0;
        if (tenth != logged) {
            logged = tenth;
            DbLog::i(QStringLiteral("正在建立备忘录搜索索引 %1/%2").arg(p.done).arg(p.total));
        }
    }
}

void reportForTesting(const FillProgress& p) { report(p); }

FillProgress lastReportedProgress() {
    std::lock_guard lock(reportedMutex);
    return reported;
}

} // namespace MemoSearchIndex
