#include "data/local/memo_search_index.h"

#include "data/local/db_log.h"
#include "data/local/sqlite/sqlite_database.h"

#include <sqlite3.h>

#include <atomic>
#include <set>

using tvlo::db::SqliteConnection;

namespace MemoSearchIndex {

namespace {

constexpr char32_t separator = 0x01;
constexpr char32_t embedChar = 0xFFFC;
constexpr const char* functionName = "tvlo_memo_search_text";

void appendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += char(c);
    } else if (c < 0x800) {
        out += char(0xC0 | (c >> 6));
        out += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += char(0xE0 | (c >> 12));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    } else {
        out += char(0xF0 | (c >> 18));
        out += char(0x80 | ((c >> 12) & 0x3F));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    }
}

void appendSpread(std::string& out, const QString& text) {
    for (const char32_t c : text.toUcs4()) {
        appendUtf8(out, c);
        out += char(separator);
    }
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

std::string_view valueText(sqlite3_value* v) {
    if (sqlite3_value_type(v) == SQLITE_NULL) return {};
    const auto* p = reinterpret_cast<const char*>(sqlite3_value_text(v));
    return p ? std::string_view(p, size_t(sqlite3_value_bytes(v))) : std::string_view();
}

void indexTextFunction(sqlite3_context* context, int, sqlite3_value** args) {
    if (sqlite3_value_type(args[1]) != SQLITE_NULL && sqlite3_value_bytes(args[1]) > maxIndexedBytes) {
        sqlite3_result_null(context);
        return;
    }
    try {
        const std::string text = indexText(valueText(args[0]), valueText(args[1]));
        sqlite3_result_text(context, text.data(), int(text.size()), SQLITE_TRANSIENT);
    } catch (const std::exception& e) {
        sqlite3_result_error(context, e.what(), -1);
    }
}

// The note's row id is in the index (or left out of it): new since the index was made, or
// reached by the fill.
std::string indexed(const std::string& rowid) {
    return "(" + rowid + " > (SELECT lastRowid FROM memo_note_search_fill WHERE id = 1) OR " + rowid +
           " <= (SELECT filledTo FROM memo_note_search_fill WHERE id = 1))";
}

std::string tooLong(const std::string& delta) {
    return "length(CAST(" + delta + " AS BLOB)) > " + std::to_string(maxIndexedBytes);
}

std::string addRow(const char* row) {
    const std::string r(row);
    return "INSERT INTO memo_note_search(rowid, body) VALUES(" + r + ".rowid, " + functionName + "(" + r +
           ".title, " + r + ".contentDelta));\n"
           "INSERT OR IGNORE INTO memo_note_search_skip(noteRowid) SELECT " +
           r + ".rowid WHERE " + tooLong(r + ".contentDelta") + ";\n";
}

std::string removeRow(const char* row) {
    const std::string r(row);
    return "INSERT INTO memo_note_search(memo_note_search, rowid, body) VALUES('delete', " + r + ".rowid, " +
           functionName + "(" + r + ".title, " + r + ".contentDelta));\n"
           "DELETE FROM memo_note_search_skip WHERE noteRowid = " +
           r + ".rowid;\n";
}

qint64 intOf(const tvlo::db::SqlRows& rows, const char* key) {
    if (rows.empty() || !rows.front().contains(key) || !rows.front()[key].is_number_integer()) return 0;
    return rows.front()[key].get<qint64>();
}

} // namespace

std::string indexText(std::string_view title, std::string_view contentDelta) {
    std::string out;
    out.reserve((title.size() + contentDelta.size()) * 2 + 4);
    out += char(separator);
    appendSpread(out, QString::fromUtf8(title.data(), qsizetype(title.size())));
    appendSpread(out, QStringLiteral("\n"));
    appendSpread(out, documentText(contentDelta));
    return out;
}

std::optional<std::string> matchQuery(const QString& keyword) {
    if (keyword.isEmpty()) return std::nullopt;
    for (qsizetype i = 0; i < keyword.size(); ++i) {
        const QChar c = keyword.at(i);
        if (c.isHighSurrogate()) {
            if (i + 1 >= keyword.size() || !keyword.at(i + 1).isLowSurrogate()) return std::nullopt;
            ++i;
        } else if (c.isLowSurrogate() || c.unicode() == 0 || c.unicode() == separator) {
            return std::nullopt;
        }
    }
    const QList<uint> points = keyword.toUcs4();
    auto quoted = [](std::string token) {
        std::string out = "\"";
        for (const char ch : token) out += ch == '"' ? std::string("\"\"") : std::string(1, ch);
        return out + "\"";
    };
    std::vector<std::string> tokens;
    std::set<std::string> seen;
    if (points.size() == 1) {
        std::string t(1, char(separator));
        appendUtf8(t, points.front());
        t += char(separator);
        tokens.push_back(t);
    }
    for (qsizetype i = 0; i + 1 < points.size(); ++i) {
        std::string t;
        appendUtf8(t, points[i]);
        t += char(separator);
        appendUtf8(t, points[i + 1]);
        if (seen.insert(t).second) tokens.push_back(t);
    }
    std::string out;
    for (const std::string& t : tokens) out += (out.empty() ? "" : " AND ") + quoted(t);
    return out;
}

void registerFunctions(sqlite3* db) {
    sqlite3_create_function_v2(db, functionName, 2, SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS, nullptr,
                               &indexTextFunction, nullptr, nullptr, nullptr);
}

void create(SqliteConnection& db, bool existingNotes) {
    db.exec("CREATE VIRTUAL TABLE memo_note_search USING fts5(body, tokenize = 'trigram case_sensitive 1', "
            "detail = none, content = '', columnsize = 0);\n"
            "CREATE TABLE memo_note_search_skip (noteRowid INTEGER PRIMARY KEY);\n"
            // Row ids in (filledTo, lastRowid] are not indexed yet; done and total count notes
            // for the progress.
            "CREATE TABLE memo_note_search_fill (id INTEGER PRIMARY KEY CHECK (id = 1), filledTo INTEGER NOT NULL, "
            "lastRowid INTEGER NOT NULL, done INTEGER NOT NULL, total INTEGER NOT NULL);");
    if (existingNotes) {
        db.exec("INSERT INTO memo_note_search_fill(id, filledTo, lastRowid, done, total) "
                "SELECT 1, 0, COALESCE(MAX(rowid), 0), 0, COUNT(*) FROM memo_note;");
    } else {
        db.exec("INSERT INTO memo_note_search_fill(id, filledTo, lastRowid, done, total) VALUES(1, 0, 0, 0, 0);");
    }
    // The row id is a note's identity here: no writer of memo_note replaces rows (a REPLACE would
    // skip the delete trigger), and the file is never vacuumed (which may renumber them).
    db.exec("CREATE TRIGGER memo_note_search_insert AFTER INSERT ON memo_note WHEN " + indexed("new.rowid") +
            " BEGIN\n" + addRow("new") + "END;\n"
            "CREATE TRIGGER memo_note_search_delete AFTER DELETE ON memo_note WHEN " + indexed("old.rowid") +
            " BEGIN\n" + removeRow("old") + "END;\n"
            "CREATE TRIGGER memo_note_search_update AFTER UPDATE OF title, contentDelta ON memo_note WHEN " +
            indexed("old.rowid") +
            " AND (old.title IS NOT new.title OR old.contentDelta IS NOT new.contentDelta) BEGIN\n" +
            removeRow("old") + addRow("new") + "END;");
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
    return "(" + nominated + " OR " + rowid + " IN (SELECT noteRowid FROM memo_note_search_skip) OR (" + rowid +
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
    const auto next = db.query("SELECT rowid AS r, length(CAST(contentDelta AS BLOB)) AS b FROM memo_note "
                               "WHERE rowid > ? AND rowid <= ? ORDER BY rowid LIMIT 256",
                               tvlo::db::sqlArgs(from, last));
    // Up to the last row taken; past the range's end when the query found every row left.
    qint64 upTo = next.size() < 256 ? last : 0;
    qint64 bytes = 0;
    qint64 notes = 0;
    for (const Json& row : next) {
        if (notes > 0 && bytes >= maxBytes) break;
        const qint64 r = row.value("r", qint64(0));
        ++notes;
        bytes += std::min(row.contains("b") && row["b"].is_number_integer() ? row["b"].get<qint64>() : 0,
                          maxIndexedBytes);
        if (notes == qint64(next.size()) && next.size() < 256) break;
        upTo = r;
    }
    const tvlo::db::SqlArgs range = tvlo::db::sqlArgs(from, upTo);
    db.change(std::string("INSERT INTO memo_note_search(rowid, body) SELECT rowid, ") + functionName +
                "(title, contentDelta) FROM memo_note WHERE rowid > ? AND rowid <= ?",
            range);
    db.change("INSERT OR IGNORE INTO memo_note_search_skip(noteRowid) SELECT rowid FROM memo_note "
            "WHERE rowid > ? AND rowid <= ? AND " + tooLong("contentDelta"),
            range);
    p.complete = upTo >= last;
    // Notes deleted before the fill reached them are never counted: the end counts as all.
    p.done = p.complete ? p.total : std::min(p.total, p.done + notes);
    db.change("UPDATE memo_note_search_fill SET filledTo = ?, done = ? WHERE id = 1", tvlo::db::sqlArgs(upTo, p.done));
    txn.commit();
    return p;
}

QCoro::Task<void> fillInBackground(std::weak_ptr<tvlo::db::SqliteDatabase> database) {
    qint64 reported = -1;
    for (bool first = true;; first = false) {
        std::shared_ptr<tvlo::db::SqliteDatabase> db = database.lock();
        if (!db || !db->isOpen()) co_return;
        FillProgress p;
        try {
            // The first look only reads: a file whose index is complete is left alone.
            auto look = [](SqliteConnection& c) { return progress(c); };
            auto batch = [](SqliteConnection& c) { return fillBatch(c); };
            QCoro::Task<FillProgress> reading = first ? db->withConnection(look) : db->withConnection(batch);
            p = co_await reading;
        } catch (const std::exception& e) {
            DbLog::e(QStringLiteral("备忘录搜索索引建立中断：") + QString::fromUtf8(e.what()));
            co_return;
        }
        if (p.complete) {
            if (!first) DbLog::i(QStringLiteral("备忘录搜索索引已建立"));
            co_return;
        }
        const qint64 tenth = p.total > 0 ? p.done * 10 / p.total : 0;
        if (tenth != reported) {
            reported = tenth;
            DbLog::i(QStringLiteral("正在建立备忘录搜索索引 %1/%2").arg(p.done).arg(p.total));
        }
    }
}

} // namespace MemoSearchIndex
