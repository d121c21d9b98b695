// The memo search through its full-text index: on a generated notebook its results are the
// plain scan's for words of one, two and more characters, words only in the plain text's picture
// placeholders, trashed, restored, rewritten (a sync) and renamed notes; the index holds exactly
// the notes' current text after any writes; an older file (without an index, or with an earlier
// form of it) upgrades with its notes indexed afterwards, batch by batch, the search staying
// exact in between; and a failed upgrade leaves the older file as it was.
#include "data/local/mapper/writer/tb_memo_note.h"
#include "data/local/memo_search_index.h"
#include "data/local/writer_schema.h"
#include "local_db_fixture.h"
#include "pages/memo/logics/memo_global_search_logic.h"

#include "event/events.h"

#include <QDir>
#include <QProcess>
#include <QThread>
#include <QRandomGenerator>
#include <sqlite3.h>

using tvlo::db::sqlArgs;
using tvlo::db::SqliteConnection;
using tvlo::test::runSync;

namespace {

using Db = std::shared_ptr<tvlo::db::SqliteDatabase>;

// With two of the frequent characters, whose pairs the index holds as words of their own.
const QString kAlphabet = QStringLiteral("甲乙丙丁戊己庚辛壬癸aAb\"的一");
// One code point but two UTF-16 units, 0xD83D and 0xDE00. The keyword list also holds the first
// half alone, a word that matchQuery gives no query for.
const QString kEmoji = QStringLiteral("😀");

// Some words find nothing until a test puts them there: the alphabet has no "麒麟", which comes from
// the odd notes and the rewrites, and "新写" comes from writeNotes. That is why
// expectSearchEqualsScan asks for hits on half of the list and not on the whole of it.
const std::vector<QString> kKeywords = {
    QStringLiteral("甲"),       QStringLiteral("癸"),     QStringLiteral("甲乙"),   QStringLiteral("乙甲乙"),
    QStringLiteral("丙丁戊己"), QStringLiteral("a"),      QStringLiteral("Ab"),     QStringLiteral("ab"),
    QStringLiteral("\""),       QStringLiteral("\"甲"),   QStringLiteral("图片"),   QStringLiteral("[图片]"),
    QStringLiteral("记"),       QStringLiteral("笔记"),   QStringLiteral("记甲"),   QStringLiteral("麒麟"),
    QStringLiteral("麒"),       kEmoji,                   QStringLiteral("甲") + kEmoji,
    QString(QChar(0xD83D)),     QString(QChar(0xFFFC)),   QStringLiteral("甲\n乙"), QStringLiteral("新写"),
    QStringLiteral("的"),       QStringLiteral("的一"),   QStringLiteral("一的一"), QStringLiteral("的甲")};

// Opening with the writer's options creates the schema in a new file and upgrades an older one, so
// a test that wants to see a file at its old version must use a bare SqliteConnection instead. A
// failed upgrade comes out of here as SqliteError. The background fill is not started by this
// call.
Db openFile(const QString& path) {
    return runSync(tvlo::db::SqliteDatabase::open(path, WriterSchema::openOptions()));
}

// Blocks until fn has run, so callers may capture locals by reference and read them on the next
// line.
void onConnection(const Db& db, std::function<void(SqliteConnection&)> fn) {
    runSync(db->withConnection(fn));
}

// The length counts draws, not UTF-16 units: an emoji adds two units in one draw, so the text can
// be longer than asked, and a pair of surrogates is not split.
QString randomText(QRandomGenerator& random, int length) {
    QString out;
    for (int i = 0; i < length; ++i) {
        // The alphabet has 16 characters, so k runs from 0 to 17: 0 to 15 pick a character, 16 the
        // emoji and 17 a line break.
        const int k = int(random.bounded(kAlphabet.size() + 2));
        if (k == kAlphabet.size()) out += kEmoji;
        else if (k == kAlphabet.size() + 1) out += QChar(u'\n');
        else out += kAlphabet.at(k);
    }
    return out;
}

// A note of text, with pictures in the Delta (and "[图片]" in the plain text as the editor
// writes it) for some.
MemoNoteEntity generatedNote(QRandomGenerator& random, int i, int length = 40) {
    MemoNoteEntity n;
    // Four digits with leading zeros, so 7 gives "n0007". addNotes, someIds and the tests build
    // the same form by hand and must change with it.
    n.id = QStringLiteral("n%1").arg(i, 4, 10, QChar(u'0'));
    n.groupId = QString();
    // Notes 0, 7, 14 and so on get a title that "笔记" finds. The others get zero to three draws, so
    // empty titles occur as well.
    n.title = i % 7 == 0 ? QStringLiteral("笔记") + randomText(random, 2) : randomText(random, int(random.bounded(4)));
    const QString text = randomText(random, int(random.bounded(length)));
    Json ops = Json::array({Json{{"insert", JsonUtil::s(text)}}});
    QString plain = text;
    // Notes 0, 3, 6 and so on carry a picture. Its Delta op has no text, while the plain text says
    // "[图片]". The index text is built from title and Delta, so a search for "图片" shows whether the
    // two forms are kept in step.
    if (i % 3 == 0) {
        ops.push_back(Json{{"insert", Json{{"image", "memo-image://a" + std::to_string(i)}}}});
        plain += QStringLiteral("[图片]");
    }
    // The closing line break stands in the Delta and not in the plain text, so the two differ by
    // it in each generated note.
    ops.push_back(Json{{"insert", "\n"}});
    n.contentDelta = JsonUtil::q(JsonUtil::dump(ops));
    n.plainText = plain;
    return n;
}

// The seed depends on from alone, so the same call writes the same notes in each run. A second
// call on one file needs another range, as with 0 and 1000, or the ids collide. The update of
// updatedAt below has no condition: it resets the time of the notes already in the file too, to
// one of five values from 1000 to 1004.
void addNotes(const Db& db, int from, int count, int length = 40) {
    QRandomGenerator random(quint32(17 + from));
    TBMemoNote notes(db.get());
    for (int i = from; i < from + count; ++i) {
        MemoNoteEntity n = generatedNote(random, i, length);
        runSync(notes.createMemoNote(n));
    }
    onConnection(db, [from, count](SqliteConnection& c) {
        // Ties in the keyset order, trashed, expunged and hidden notes, a note too long for the
        // index, one whose Delta is not JSON and one without a title.
        c.exec("UPDATE memo_note SET updatedAt = 1000 + (rowid % 5)");
        // With from 0 and count 20 this trashes n0003 and n0014. The range keeps a later batch
        // from trashing notes of an earlier one again after a test has changed them. The upper
        // bound is one past the last new id, which does no harm while that id is not in use.
        c.change("UPDATE memo_note SET deletedAt = 5 WHERE CAST(substr(id, 2) AS INTEGER) % 11 = 3 "
                 "AND CAST(substr(id, 2) AS INTEGER) BETWEEN ? AND ?",
                 sqlArgs(from, from + count));
        // The number is padded to the id's four digits: from 0 gives "n0004", and from 1000 gives
        // "n1004".
        c.change("UPDATE memo_note SET expunged = 1 WHERE id = ?", sqlArgs("n" + QString::number(from + 4).rightJustified(4, u'0').toStdString()));
        // Hiding is a row in another table, so the note's own row does not change and no trigger
        // on memo_note fires. Both roads have to drop the note through the visibility condition.
        c.change("INSERT OR IGNORE INTO content_visibility(targetType,targetId,hidden,expunged) VALUES('memo_note',?,1,0)",
                 sqlArgs("n" + QString::number(from + 5).rightJustified(4, u'0').toStdString()));
    });
}

// Adds four notes, which is why the totals expected elsewhere are 304 for 300 generated notes and
// 124 for 120. The prefix keeps the ids apart when a test calls this twice on one file.
void addOddNotes(const Db& db, const QString& prefix) {
    TBMemoNote notes(db.get());
    MemoNoteEntity big;
    big.id = prefix + "big";
    big.title = QStringLiteral("长");
    // 60,000 characters of three UTF-8 bytes are 180,000 bytes. The words to be found stand at the
    // very end, so a search that reads only the start of a long note would miss them.
    const QString longText = QString(60'000, QChar(u'乙')) + QStringLiteral("麒麟甲");
    big.contentDelta = JsonUtil::q(JsonUtil::dump(Json::array({Json{{"insert", JsonUtil::s(longText + "\n")}}})));
    big.plainText = longText;
    runSync(notes.createMemoNote(big));
    MemoNoteEntity broken;
    broken.id = prefix + "broken";
    broken.title = QStringLiteral("甲乙");
    // Cut off inside a string, so it does not parse as JSON. The plain text still holds the word,
    // and the scan therefore expects this note among the results.
    broken.contentDelta = QStringLiteral("[{\"insert\":\"麒麟");
    broken.plainText = QStringLiteral("麒麟");
    runSync(notes.createMemoNote(broken));
    // Plain SQL puts real NULLs into title and contentDelta. The time 1002 equals that of the
    // generated notes whose rowid leaves 2 when divided by 5, so these rows are sorted among them
    // by id.
    onConnection(db, [prefix](SqliteConnection& c) {
        c.change("INSERT INTO memo_note(id, groupId, title, contentDelta, plainText, pinnedAt, usn, dirty, expunged, "
                 "createdAt, updatedAt, deletedAt) VALUES(?, '', NULL, '[{\"insert\":\"麒麟甲乙\\n\"}]', "
                 "'麒麟甲乙', 0, 0, 0, 0, 1, 1002, 0)",
                 sqlArgs(JsonUtil::s(prefix + "untitled")));
        // No Delta at all (another program's write): its title still finds it.
        c.change("INSERT INTO memo_note(id, groupId, title, contentDelta, plainText, pinnedAt, usn, dirty, expunged, "
                 "createdAt, updatedAt, deletedAt) VALUES(?, '', '麒麟无文', NULL, '', 0, 0, 0, 0, 1, 1002, 0)",
                 sqlArgs(JsonUtil::s(prefix + "nodelta")));
    });
}

using Row = std::tuple<QString, QString, QString, QString, qint64, int, bool>;

// Tuples can be compared with ==, and the order of the results is kept, so comparing two vectors
// checks the order, the snippets and the match counts as well as which notes were found.
std::vector<Row> rowsOf(const QList<MemoSearchResult>& results) {
    std::vector<Row> out;
    for (const MemoSearchResult& r : results) {
        out.emplace_back(r.id, r.title, r.snippet, r.groupName, r.updatedAt, r.matchCount, r.titleMatched);
    }
    return out;
}

// The search as it was before the index: every live, visible note whose title or plain text
// holds the keyword, in the keyset order, matched exactly.
std::vector<Row> scanned(const Db& db, const QString& keyword) {
    // The same default scope as in searched; with different scopes the hidden note would show up
    // as a difference between the two roads.
    const ContentVisibilityScope scope;
    const std::string text = JsonUtil::s(keyword);
    // instr tells upper from lower case, as the keywords "Ab" and "ab" need. On a NULL title it
    // gives NULL, and NULL OR true is true, so the untitled note is still found by its plain text.
    // The LEFT JOIN keeps notes without a live group and names the group "未分组".
    const auto rows = runSync(db->query(
        "SELECT n.id, n.title, n.contentDelta, COALESCE(n.updatedAt, 0) AS updatedAt, "
        "COALESCE(g.name, '未分组') AS groupName FROM memo_note n "
        "LEFT JOIN memo_group g ON g.id = n.groupId AND g.expunged = 0 "
        "WHERE n.deletedAt = 0 AND n.expunged = 0 AND " +
            scope.itemCondition(ContentVisibilityKind::memoNote, "n.id") +
            " AND (instr(n.title, ?) > 0 OR instr(n.plainText, ?) > 0) ORDER BY COALESCE(n.updatedAt, 0) DESC, n.id ASC",
        sqlArgs(text, text)));
    // The SQL only narrows the notes down. The exact matching then gives the snippet and the match
    // count that the rows are compared by.
    return rowsOf(matchMemoSearchCandidates({rows, keyword}));
}

// The search's own road: the mapper's pages of candidates, matched batch by batch.
std::vector<Row> searched(const Db& db, const QString& keyword) {
    // The captures of a coroutine lambda live in the lambda object and not in the coroutine's
    // frame. fetch must therefore outlive the reading, which holds because runSync finishes before
    // this function returns.
    MemoSearchBatchFetcher fetch = [db, keyword](std::optional<MemoSearchCursor> from) -> QCoro::Task<std::vector<Json>> {
        TBMemoNote notes(db.get());
        std::optional<QString> id;
        std::optional<qint64> updatedAt;
        // The two halves of the keyset cursor are set together or not at all. Without a cursor the
        // reading starts at the top of the list.
        if (from) {
            id = from->id;
            updatedAt = from->updatedAt;
        }
        QCoro::Task<TBBase::SqlRows> reading = notes.findSearchCandidates(id, updatedAt, keyword, ContentVisibilityScope());
        TBBase::SqlRows rows = co_await reading;
        co_return std::vector<Json>(rows.begin(), rows.end());
    };
    // A limit far above the 5,000 notes of the largest file here, so that one call returns what
    // the whole scan is compared with.
    const MemoSearchPage page = runSync(collectMemoSearchPage(std::nullopt, {}, keyword, fetch, 1'000'000));
    return rowsOf(page.results);
}

// Under the plan the number of nominations picks, and under each plan forced.
void expectSearchEqualsScan(const Db& db, const char* when) {
    using Plan = MemoSearchIndex::CandidatePlan;
    int found = 0;
    for (const QString& keyword : kKeywords) {
        // The scan does not use the index, so one result serves for the four runs below: the plan
        // chosen by the search itself and the three forced ones.
        const std::vector<Row> expected = scanned(db, keyword);
        for (const std::optional<Plan> plan : {std::optional<Plan>(), std::optional<Plan>(Plan::byRowid),
                                               std::optional<Plan>(Plan::byList), std::optional<Plan>(Plan::byProbe)}) {
            // Static state that applies to later searches too, not just to the next one.
            MemoSearchIndex::forcePlanForTesting(plan);
            EXPECT_EQ(searched(db, keyword), expected)
                << when << ": " << keyword.toStdString() << " plan " << (plan ? int(*plan) : -1);
        }
        // Without this the last forced plan would stay in force for later searches, and they would
        // no longer test the choice by number of nominations. The check above is an EXPECT, so a
        // difference does not leave the loop before this line.
        MemoSearchIndex::forcePlanForTesting(std::nullopt);
        found += expected.empty() ? 0 : 1;
    }
    // The keywords find something, or the comparison proves little.
    EXPECT_GE(found, int(kKeywords.size()) / 2) << when;
}

// The index holds what an index built afresh from the notes would: nothing stale, nothing
// missing (for the notes it covers), once what other writers queued is taken in.
void expectIndexIsCurrent(const Db& db) {
    onConnection(db, [](SqliteConnection& c) {
        while (MemoSearchIndex::hasQueued(c)) MemoSearchIndex::catchUp(c);
        // A note is covered if it came after the fill was set up or if the fill has passed it.
        // With lastRowid 304 and filledTo 100, rows 1 to 100 and those from 305 on are compared,
        // while 101 to 304 still wait for the fill.
        const std::string covered = "(rowid > (SELECT lastRowid FROM memo_note_search_fill) OR rowid <= (SELECT "
                                    "filledTo FROM memo_note_search_fill))";
        // A temporary table belongs to this connection and stays until dropped, so it is dropped
        // first for a second call. It is contentless and can give back row ids only, which is
        // enough here. The ascii tokenizer suffices because the body is already made of words such
        // as "s7532 s4e59".
        c.exec("DROP TABLE IF EXISTS temp.fresh; CREATE VIRTUAL TABLE temp.fresh USING fts5(body, tokenize = "
               "'ascii', content = '', columnsize = 0);");
        // Trashed and expunged notes are included, as the index holds them too and leaves it to
        // the search to drop them. The cast makes length count bytes and not characters: "乙"
        // counts 3. COALESCE gives a note without a Delta the length 0, so that its title is still
        // compared.
        for (const Json& row : c.query("SELECT rowid AS r, title, contentDelta FROM memo_note WHERE " + covered +
                                           " AND COALESCE(length(CAST(contentDelta AS BLOB)), 0) <= ?",
                                       sqlArgs(MemoSearchIndex::maxIndexedBytes))) {
            // The JSON library throws when a null is read as a string, and both columns can be
            // NULL in the odd notes.
            const std::string title = row["title"].is_string() ? row["title"].get<std::string>() : std::string();
            const std::string delta =
                row["contentDelta"].is_string() ? row["contentDelta"].get<std::string>() : std::string();
            // Built with the index's own text function, so this comparison shows stale or missing
            // entries but not a mistake in that function. Such a mistake shows in the comparison
            // with the scan.
            c.change("INSERT INTO temp.fresh(rowid, body) VALUES(?, ?)",
                     sqlArgs(row["r"], MemoSearchIndex::indexText(title, delta)));
        }
        for (const QString& keyword : kKeywords) {
            // No query exists for a word the index cannot answer, such as half of a surrogate
            // pair, so there is nothing to compare.
            const auto match = MemoSearchIndex::matchQuery(keyword);
            if (!match) continue;
            const auto stored = c.query("SELECT rowid FROM memo_note_search WHERE memo_note_search MATCH ? ORDER BY rowid",
                                        sqlArgs(*match));
            const auto fresh = c.query("SELECT rowid FROM temp.fresh WHERE fresh MATCH ? ORDER BY rowid", sqlArgs(*match));
            EXPECT_EQ(stored, fresh) << keyword.toStdString();
        }
        EXPECT_EQ(c.query("PRAGMA integrity_check").front()["integrity_check"], "ok");
        // A command to fts5 and not a row: it checks the index's own structure and ends in an SQL
        // error if that is damaged. The table stores no text, so it cannot notice an outdated
        // entry; the loop above does that.
        c.exec("INSERT INTO memo_note_search(memo_note_search) VALUES('integrity-check')");
        // The notes left out are exactly the indexed ones too long for it.
        EXPECT_EQ(c.query("SELECT noteRowid AS r FROM memo_note_search_skip ORDER BY 1"),
                  c.query("SELECT rowid AS r FROM memo_note WHERE length(CAST(contentDelta AS BLOB)) > ? AND " +
                              covered + " ORDER BY 1",
                          sqlArgs(MemoSearchIndex::maxIndexedBytes)));
    });
}

// Edits, moves to the trash and back, deletes, a sync's rewrite and a changed id.
void writeNotes(const Db& db, const std::vector<QString>& ids) {
    // The position in the list picks the kind of write, not the id. From someIds(1, 36, 5), n0001
    // is edited, n0006 trashed, n0011 restored, n0016 deleted, n0021 rewritten as by a sync, n0026
    // renamed, and n0031 edited again.
    TBMemoNote notes(db.get());
    for (size_t i = 0; i < ids.size(); ++i) {
        std::optional<MemoNoteEntity> n = runSync(notes.findMemoNote(ids[i]));
        if (!n) continue; // deleted or renamed by an earlier round
        switch (i % 6) {
        case 0:
            n->title = QStringLiteral("新写") + n->title;
            // Delta and plain text must change together. The index is built from the Delta and the
            // scan reads the plain text, so a pair that disagrees would fail the comparison
            // without any fault in the index.
            n->contentDelta = QStringLiteral("[{\"insert\":\"麒麟新写\\n\"}]");
            n->plainText = QStringLiteral("麒麟新写");
            runSync(notes.updateMemoNoteContent(*n));
            break;
        case 1:
            // Touches neither title nor Delta, so the indexed text stays as it is, and the note
            // has to leave the results through the search's own condition.
            onConnection(db, [id = JsonUtil::s(ids[i])](SqliteConnection& c) {
                c.change("UPDATE memo_note SET deletedAt = 9 WHERE id = ?", sqlArgs(id));
            });
            break;
        case 2:
            runSync(notes.restoreMemoNote(ids[i]));
            break;
        case 3:
            runSync(notes.deleteMemoNoteFromDB(ids[i]));
            break;
        case 4:
            // The picture op stands where the plain text has "[图片]", the same agreement as in
            // generatedNote.
            n->contentDelta = QStringLiteral("[{\"insert\":\"同步改写甲乙\"},{\"insert\":{\"image\":\"x\"}},{\"insert\":\"\\n\"}]");
            n->plainText = QStringLiteral("同步改写甲乙[图片]");
            runSync(notes.updateMemoNote(*n, /*isSyncData=*/true));
            break;
        default:
            onConnection(db, [id = JsonUtil::s(ids[i])](SqliteConnection& c) {
                // The index knows a note by its rowid, which does not change with this text id.
                // The new title has to be found under the new id, and the old title no longer.
                c.change("UPDATE memo_note SET id = id || '-renamed', title = '癸癸' WHERE id = ?", sqlArgs(id));
            });
        }
    }
}

// The last id is from + (count - 1) * step: someIds(2, 40, 7) runs from n0002 to n0275.
std::vector<QString> someIds(int from, int count, int step) {
    std::vector<QString> out;
    for (int i = from; i < from + count * step; i += step) out.push_back(QStringLiteral("n%1").arg(i, 4, 10, QChar(u'0')));
    return out;
}

// A file of the version before the index: the current schema without it.
void downgradeToVersion13(const QString& path) {
    // Opens the file directly, so the database has to be closed before. The triggers sit on
    // memo_note and would survive the drop of the tables they write to; each later write to a note
    // would then fail. Hence they are dropped by name as well.
    SqliteConnection c(path);
    c.exec("DROP TRIGGER memo_note_search_queue_insert; DROP TRIGGER memo_note_search_queue_delete; "
           "DROP TRIGGER memo_note_search_queue_update; DROP TABLE memo_note_search; DROP TABLE memo_note_search_skip; "
           "DROP TABLE memo_note_search_fill; DROP TABLE memo_note_search_queue;");
    // The next openFile reads this number and runs the upgrade steps from there.
    c.setUserVersion(13);
}

// Statements through the SQLite library alone, as another program (an older Tavlio, the
// sqlite3 shell) runs them: no function of this program is registered. The error text, empty
// on success.
std::string plainSqlite(const QString& path, const std::string& sql) {
    sqlite3* handle = nullptr;
    // Without the create flag a wrong path is an error and not a new empty file.
    sqlite3_open_v2(path.toUtf8().constData(), &handle, SQLITE_OPEN_READWRITE, nullptr);
    char* error = nullptr;
    sqlite3_exec(handle, sql.c_str(), nullptr, nullptr, &error);
    // SQLite leaves the pointer null on success. The text is copied before it is freed, and
    // freeing a null pointer does nothing.
    const std::string out = error ? error : "";
    sqlite3_free(error);
    sqlite3_close_v2(handle);
    return out;
}

// The data home is fresh for each test, so file names need to differ only within one test.
class MemoSearchIndexTest : public LocalDbTest {
protected:
    QString pathFor(const QString& name) const {
        QDir().mkpath(appSupport.appSupportPath());
        return appSupport.appSupportPath() + "/" + name;
    }
    // A file of generated notes as the version before the index left it.
    QString version13File(const QString& name, int notes) const {
        const QString path = pathFor(name);
        {
            // The inner scope closes and releases the database before downgradeToVersion13 opens
            // the same file with a connection of its own.
            const Db db = openFile(path);
            addNotes(db, 0, notes);
            runSync(db->close());
        }
        downgradeToVersion13(path);
        return path;
    }
};

} // namespace

// The index nominates the notes that hold a word's characters in order (its first 64 for a
// longer word), or for a word of frequent characters all its pairs; the exact matching after it
// cannot tell a nomination too many, so the count is checked here.
TEST_F(MemoSearchIndexTest, AWordNominatesTheNotesHoldingItsCharactersInOrder) {
    const Db db = openFile(pathFor("nominations.db"));
    TBMemoNote notes(db.get());
    // 71 characters. The first 64 are the same as those of the text of 70 "丁" below, so the index
    // cannot tell the two notes apart and nominates both.
    const QString longWord = QString(70, QChar(u'丁')) + QStringLiteral("戊");
    const QString texts[] = {QStringLiteral("甲乙丙"), QStringLiteral("甲乙"), QStringLiteral("乙丙"),
                             QStringLiteral("甲丙乙"), QStringLiteral("a\"b"), kEmoji,
                             QStringLiteral("乙丙甲乙"), longWord, QString(70, QChar(u'丁')),
                             QStringLiteral("我们的人"), QStringLiteral("人的们我"), QStringLiteral("们的。的人")};
    int i = 0;
    for (const QString& text : texts) {
        MemoNoteEntity n;
        n.id = QStringLiteral("t%1").arg(++i);
        n.title = QStringLiteral("记");
        n.contentDelta = JsonUtil::q(JsonUtil::dump(Json::array({Json{{"insert", JsonUtil::s(text + "\n")}}})));
        n.plainText = text;
        runSync(notes.createMemoNote(n));
    }
    // Asks for the number of hits that the choice of plan is based on, before any exact matching.
    // It starts at -1, so that a query that did not run cannot pass for "no hits". A word without
    // a query makes value() throw.
    const auto nominated = [&db](const QString& word) {
        qint64 hits = -1;
        const std::string match = MemoSearchIndex::matchQuery(word).value();
        onConnection(db, [&](SqliteConnection& c) {
            hits = c.query(MemoSearchIndex::planStatement(), sqlArgs(match)).at(0)["hits"].get<qint64>();
        });
        return hits;
    };
    const struct {
        QString word;
        qint64 notes;
    } cases[] = {
        {QStringLiteral("甲乙丙"), 1}, // "乙丙甲乙" holds both of its pairs, not the word
        {QStringLiteral("甲乙"), 3},   {QStringLiteral("乙丙"), 3},
        {QStringLiteral("丙乙"), 1},   // characters keep their order
        {QStringLiteral("甲乙甲乙"), 0}, {QStringLiteral("乙"), 5},
        {QStringLiteral("a\""), 1},    {QStringLiteral("\"b"), 1},
        {kEmoji, 1},
        {QStringLiteral("记"), 12},    // the title counts
        {longWord, 2},                 // by its start
        {QStringLiteral("我们"), 1},   {QStringLiteral("的人"), 2},
        {QStringLiteral("我的"), 0},
        {QStringLiteral("们的人"), 2}, // by its pairs: "们的。的人" holds both
        {QStringLiteral("的甲"), 0},   {QStringLiteral("人的们我"), 1},
    };
    // The counts can be followed in the texts: "乙" stands in five of them (甲乙丙, 甲乙, 乙丙, 甲丙乙,
    // 乙丙甲乙), and "记" is the title of all twelve.
    for (const auto& c : cases) {
        EXPECT_EQ(nominated(c.word), c.notes) << c.word.toStdString();
    }
    runSync(db->close());
}

// Needs no database: the query is made from the word alone. A character becomes "s" and its code
// point in hex, so 甲 (U+7532) gives s7532, and the quotes make fts5 look for the words next to
// each other and in order.
TEST(MemoSearchIndexQuery, APhraseOfCharactersAndNoneForWhatTheIndexCannotAnswer) {
    EXPECT_EQ(MemoSearchIndex::matchQuery(QStringLiteral("甲")), "\"s7532\"");
    EXPECT_EQ(MemoSearchIndex::matchQuery(QStringLiteral("甲乙甲乙")), "\"s7532 s4e59 s7532 s4e59\"");
    EXPECT_EQ(MemoSearchIndex::matchQuery(QStringLiteral("a\"")), "\"s61 s22\"");
    // One word for the whole code point, although the string holds two UTF-16 units.
    EXPECT_EQ(MemoSearchIndex::matchQuery(kEmoji), "\"s1f600\"");
    EXPECT_EQ(MemoSearchIndex::matchQuery(QStringLiteral("a") + QChar(0x01)), "\"s61 s1\"");
    // Frequent characters: their pairs, each once; with any other character, the phrase.
    EXPECT_EQ(MemoSearchIndex::matchQuery(QStringLiteral("的一")), "\"p7684x4e00\"");
    // The three pairs are 一的, 的一 and 一的 again; the repeated one is left out. AND asks that both
    // pairs occur, not that they are adjacent, so this can nominate more notes than hold the word.
    EXPECT_EQ(MemoSearchIndex::matchQuery(QStringLiteral("一的一的")), "\"p4e00x7684\" AND \"p7684x4e00\"");
    EXPECT_EQ(MemoSearchIndex::matchQuery(QStringLiteral("的")), "\"s7684\"");
    EXPECT_EQ(MemoSearchIndex::matchQuery(QStringLiteral("的甲")), "\"s7684 s7532\"");
    // The empty word, a lone first half, a lone second half before a letter, and a word with a
    // NUL. For these the search has to find its notes without the index.
    for (const QString& none : {QString(), QString(QChar(0xD83D)), QString(QChar(0xDE00)) + "a",
                                QStringLiteral("a") + QChar(0)}) {
        EXPECT_FALSE(MemoSearchIndex::matchQuery(none).has_value());
    }
}

TEST_F(MemoSearchIndexTest, EachPlanReadsTheNotesItIsMeantTo) {
    using Plan = MemoSearchIndex::CandidatePlan;
    const Db db = openFile(pathFor("plans.db"));
    addNotes(db, 0, 20);
    onConnection(db, [](SqliteConnection& c) {
        // Explains the query without running it, so the bound word need not occur in a note. The
        // order and the limit matter, since they decide whether SQLite has to sort. The strings
        // checked below are SQLite's own wording of a plan.
        auto plan = [&c](Plan p) {
            std::string out;
            for (const auto& row : c.query("EXPLAIN QUERY PLAN SELECT n.id FROM " + MemoSearchIndex::candidateFrom(p, "n") +
                                               " WHERE n.deletedAt = 0 AND n.expunged = 0 AND " +
                                               MemoSearchIndex::candidateCondition(p, "n.rowid") +
                                               " ORDER BY COALESCE(n.updatedAt, 0) DESC, n.id ASC LIMIT 60",
                                           sqlArgs("\"x\""))) {
                out += row["detail"].get<std::string>() + "\n";
            }
            return out;
        };
        // Few nominations: by row id and the unfilled range, never the whole table.
        const std::string byRowid = plan(Plan::byRowid);
        // The condition joins the nominated row ids and the range not yet filled by OR. This step
        // means that both sides are looked up separately; otherwise a rare word would cost a walk
        // over the whole table.
        EXPECT_NE(byRowid.find("MULTI-INDEX OR"), std::string::npos) << byRowid;
        EXPECT_EQ(byRowid.find("SCAN n"), std::string::npos) << byRowid;
        for (const Plan walk : {Plan::byList, Plan::byProbe}) {
            const std::string walked = plan(walk);
            // Both plans walk the notes in list order along this index. No temporary b-tree means
            // no sort, so the walk can stop as soon as the limit of 60 is reached.
            EXPECT_NE(walked.find("SEARCH n USING INDEX idx_memo_note_search"), std::string::npos) << walked;
            EXPECT_EQ(walked.find("TEMP B-TREE"), std::string::npos) << walked;
        }
    });
    runSync(db->close());
}

TEST_F(MemoSearchIndexTest, NewFileSearchEqualsTheScanBeforeAndAfterWrites) {
    const Db db = openFile(pathFor("new.db"));
    addNotes(db, 0, 240);
    addOddNotes(db, "x");
    expectSearchEqualsScan(db, "written");
    expectIndexIsCurrent(db);
    // 36 ids from n0001 to n0176, six for each of the six kinds of write. n0002 is not among them
    // and stays as generated for the swap below.
    writeNotes(db, someIds(1, 36, 5));
    expectSearchEqualsScan(db, "rewritten");
    expectIndexIsCurrent(db);
    // The long note becomes short (indexed again) and a short one too long for the index.
    TBMemoNote notes(db.get());
    std::optional<MemoNoteEntity> big = runSync(notes.findMemoNote("xbig"));
    std::optional<MemoNoteEntity> small = runSync(notes.findMemoNote("n0002"));
    ASSERT_TRUE(big && small);
    // Delta and plain text move together and the titles stay. Afterwards xbig has to be in the
    // index and out of the skip table, and n0002 the other way round; expectIndexIsCurrent checks
    // both.
    std::swap(big->contentDelta, small->contentDelta);
    std::swap(big->plainText, small->plainText);
    runSync(notes.updateMemoNoteContent(*big));
    runSync(notes.updateMemoNoteContent(*small));
    expectSearchEqualsScan(db, "lengths swapped");
    expectIndexIsCurrent(db);
    // The new and broken notes are found at all (not merely equal in absence).
    EXPECT_FALSE(searched(db, QStringLiteral("麒麟新写")).empty());
    runSync(db->close());
}

TEST_F(MemoSearchIndexTest, UpgradeIndexesStoredNotesInBatchesAndTheSearchStaysExact) {
    const QString path = pathFor("v13.db");
    {
        const Db db = openFile(path);
        addNotes(db, 0, 300);
        addOddNotes(db, "x");
        runSync(db->close());
    }
    downgradeToVersion13(path);
    // Set up before the open, as the line it waits for is logged during the upgrade.
    LogCatcher log;
    const Db db = openFile(path);
    EXPECT_EQ(userVersionOf(path), WriterSchema::version);
    EXPECT_TRUE(log.contains("备忘录全文索引已创建"));
    MemoSearchIndex::FillProgress p;
    onConnection(db, [&p](SqliteConnection& c) { p = MemoSearchIndex::progress(c); });
    EXPECT_FALSE(p.complete);
    // 300 generated and four odd notes. Trashed, expunged and overlong ones count as well.
    EXPECT_EQ(p.total, 304);
    EXPECT_EQ(p.done, 0);
    // With nothing filled yet, a correct result can come only from reading the stored notes
    // themselves.
    expectSearchEqualsScan(db, "nothing indexed");

    // A third indexed; writes on both sides of the fill's edge and new notes.
    onConnection(db, [](SqliteConnection& c) {
        // The second argument is not a number of notes: two batches of 300 notes would have
        // finished the 304, while ten of these must leave the fill unfinished.
        for (int i = 0; i < 10; ++i) MemoSearchIndex::fillBatch(c, 300);
    });
    onConnection(db, [&p](SqliteConnection& c) { p = MemoSearchIndex::progress(c); });
    EXPECT_FALSE(p.complete);
    EXPECT_GT(p.done, 10);
    EXPECT_LT(p.done, 300);
    expectSearchEqualsScan(db, "partly indexed");
    // Ids from n0000 to n0295 lie on both sides of the edge. The notes added next have row ids
    // above the fill's range, so they count as covered at once, while older ones still wait.
    writeNotes(db, someIds(0, 60, 5));
    addNotes(db, 1000, 40);
    addOddNotes(db, "y");
    expectSearchEqualsScan(db, "partly indexed, written");
    expectIndexIsCurrent(db);

    int batches = 0;
    onConnection(db, [&](SqliteConnection& c) {
        while (!(p = MemoSearchIndex::fillBatch(c, 4096)).complete) ++batches;
    });
    // Counts the batches that did not finish the fill, so the work has to be spread over at least
    // three calls.
    EXPECT_GT(batches, 1);
    // Notes were deleted and added since the upgrade, and the count must still end at the total.
    EXPECT_EQ(p.done, p.total);
    expectSearchEqualsScan(db, "indexed");
    expectIndexIsCurrent(db);
    writeNotes(db, someIds(2, 40, 7));
    expectSearchEqualsScan(db, "indexed, written");
    expectIndexIsCurrent(db);
    runSync(db->close());
}

TEST_F(MemoSearchIndexTest, OpeningThroughTheWritingDatabaseFillsTheIndexInTheBackground) {
    // The session's account number has to match the number in databasePath below, or the singleton
    // would open another file than the one prepared here.
    AccountSessionState::instance().beginSession(31, "tester");
    const QString path = WriterDB::databasePath(31);
    QDir().mkpath(WriterDB::databaseFolder());
    {
        // Written and closed before the singleton first touches the path, since the downgrade
        // needs the file to itself.
        const Db db = openFile(path);
        addNotes(db, 0, 200);
        runSync(db->close());
    }
    downgradeToVersion13(path);
    LogCatcher log;
    // Declared before the subscription, so it is destroyed after it and the handler does not write
    // into a vector that is gone.
    std::vector<MemoSearchIndexProgressEvent> reports;
    EventSubscription listening = EventBus::instance().on<MemoSearchIndexProgressEvent>(
        [&reports](const MemoSearchIndexProgressEvent& e) { reports.push_back(e); });
    auto probe = [](WriterDatabase db) -> QCoro::Task<qint64> {
        // A named local stays alive in the coroutine's frame while the reading is awaited.
        auto look = [](SqliteConnection& c) { return MemoSearchIndex::progress(c).complete ? qint64(1) : qint64(0); };
        QCoro::Task<qint64> reading = db->withConnection(look);
        co_return co_await reading;
    };
    // The first use opens the file, which upgrades it and starts the fill; the following ones ask
    // whether it is complete.
    ASSERT_TRUE(tvlo::test::waitUntil([&] { return runSync(WriterDB::instance().useOnlineDatabase(probe)) == 1; }));
    EXPECT_TRUE(log.contains("正在建立备忘录搜索索引"));
    EXPECT_TRUE(log.contains("备忘录搜索索引已建立"));
    // The search shows the fill's progress from these.
    ASSERT_TRUE(tvlo::test::waitUntil([&] { return !reports.empty() && reports.back().complete; }));
    // The first report has to come before the end, with the total already known, so that a
    // listener can show progress from the start.
    EXPECT_FALSE(reports.front().complete);
    EXPECT_EQ(reports.front().total, 200);
    EXPECT_EQ(reports.back().done, 200);
    EXPECT_TRUE(MemoSearchIndex::lastReportedProgress().complete);
}

TEST_F(MemoSearchIndexTest, FailedUpgradeLeavesTheVersion13FileUsableAndATriedAgainOpenUpgradesIt) {
    const QString path = version13File("blocked.db", 50);
    {
        // Something of a name the step needs is in the way: the step fails part-way.
        SqliteConnection c(path);
        // fts5 keeps its data in tables named after the virtual table, among them one ending in
        // "_data". With that name taken, creating memo_note_search fails.
        c.exec("CREATE TABLE memo_note_search_data (x)");
    }
    EXPECT_THROW(openFile(path), tvlo::db::SqliteError);
    {
        SqliteConnection c(path);
        // Still version 13 and no table or trigger of the index: the step is undone as a whole. A
        // trigger left behind would make the writes below fail.
        EXPECT_EQ(c.userVersion(), 13);
        EXPECT_TRUE(c.query("SELECT name FROM sqlite_master WHERE name LIKE 'memo_note_search%' AND "
                            "name != 'memo_note_search_data'")
                        .empty());
        // The older program's writes still work on it.
        c.exec("INSERT INTO memo_note(id, title, contentDelta, plainText, deletedAt, expunged) VALUES('old', "
               "'甲', '[]', '', 0, 0)");
        c.exec("UPDATE memo_note SET title = '乙' WHERE id = 'old'");
        // With the obstacle gone, the same file has to upgrade on the next open without any
        // repair.
        c.exec("DROP TABLE memo_note_search_data");
    }
    const Db db = openFile(path);
    EXPECT_EQ(userVersionOf(path), WriterSchema::version);
    onConnection(db, [](SqliteConnection& c) {
        while (!MemoSearchIndex::fillBatch(c).complete) {
        }
    });
    expectSearchEqualsScan(db, "upgraded after a failure");
    expectIndexIsCurrent(db);
    runSync(db->close());
}

TEST_F(MemoSearchIndexTest, KilledDuringTheUpgradeOrTheFillTheFileStaysWholeAndTheFillGoesOn) {
    const QString path = WriterDB::databasePath(0);
    QDir().mkpath(WriterDB::databaseFolder());
    {
        const Db db = openFile(path);
        // Texts of up to 1,999 draws in 5,000 notes make the fill long enough for a kill to land
        // in the middle of it.
        addNotes(db, 0, 5000, 2000);
        runSync(db->close());
    }
    downgradeToVersion13(path);
    qint64 lastDone = 0;
    for (int round = 0; round < 6; ++round) {
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // The child works out the path by itself, so it needs this test's data home to open the
        // same file. The offscreen platform lets it run without a display.
        env.insert("XDG_DATA_HOME", appSupport.dataHome());
        env.insert("QT_QPA_PLATFORM", "offscreen");
        child.setProcessEnvironment(env);
        child.start(QStringLiteral(TVLO_WRITER_CHILD), {"open"});
        ASSERT_TRUE(child.waitForStarted(5000));
        // The first round may land in the upgrade itself; the others once the file is open,
        // somewhere in the fill.
        if (round > 0) child.waitForReadyRead(15000);
        // 0 to 299 ms in the first round and 10 to 299 ms later. The global generator is not
        // seeded here, so the kill lands elsewhere in each run and a failure may not come back
        // with the next one.
        QThread::msleep(QRandomGenerator::global()->bounded(round == 0 ? 0 : 10, 300));
        // kill gives the process no chance to clean up. Waiting for its end makes sure that it no
        // longer writes while the file is checked.
        child.kill();
        ASSERT_TRUE(child.waitForFinished(5000));
        {
            // A bare connection does not upgrade, so a file still at version 13 can be seen as
            // such.
            SqliteConnection c(path);
            ASSERT_EQ(c.query("PRAGMA integrity_check").front()["integrity_check"], "ok") << "round " << round;
            if (c.userVersion() == 13) {
                EXPECT_TRUE(c.query("SELECT name FROM sqlite_master WHERE name LIKE 'memo_note_search%'").empty());
                // Skips openFile below, which would do the upgrade here and leave none for the
                // next child to be killed in.
                continue;
            }
            ASSERT_EQ(c.userVersion(), WriterSchema::version);
            const MemoSearchIndex::FillProgress p = MemoSearchIndex::progress(c);
            // The count must not go back from one round to the next: work reported as done has to
            // survive a kill.
            EXPECT_GE(p.done, lastDone) << "round " << round;
            EXPECT_LE(p.done, p.total);
            lastDone = p.done;
        }
        // Brings in what is queued and checks the covered notes but does not go on with the fill,
        // so the progress measured in these rounds comes from the children.
        const Db db = openFile(path);
        expectIndexIsCurrent(db);
        runSync(db->close());
    }
    // Guards against a run in which each child was killed before it had filled anything, which
    // would leave the fill's restart untested.
    EXPECT_GT(lastDone, 0);
    const Db db = openFile(path);
    onConnection(db, [](SqliteConnection& c) {
        while (!MemoSearchIndex::fillBatch(c).complete) {
        }
    });
    expectIndexIsCurrent(db);
    // A single character, a phrase of three, and a word that comes only from the picture
    // placeholders.
    for (const QString& keyword : {QStringLiteral("癸"), QStringLiteral("甲乙丙"), QStringLiteral("图片")}) {
        EXPECT_EQ(searched(db, keyword), scanned(db, keyword)) << keyword.toStdString();
    }
    runSync(db->close());
}

TEST_F(MemoSearchIndexTest, AnotherProgramWritesNotesWithPlainSqlAndTheNextOpenIndexesThem) {
    const QString path = pathFor("shared.db");
    {
        const Db db = openFile(path);
        addNotes(db, 0, 60);
        runSync(db->close());
    }
    // Every kind of note write, as a program without this one's functions runs them.
    const std::string writes[] = {
        "INSERT INTO memo_note(id, groupId, title, contentDelta, plainText, pinnedAt, usn, dirty, expunged, "
        "createdAt, updatedAt, deletedAt) VALUES('other', '', '别处', '[{\"insert\":\"麒麟别写\\n\"}]', '麒麟别写', 0, 0, 1, "
        "0, 1, 1003, 0)",
        "UPDATE memo_note SET title = '癸癸别改', contentDelta = '[{\"insert\":\"甲乙别改\\n\"}]', plainText = '甲乙别改' "
        "WHERE id = 'n0007'",
        "UPDATE memo_note SET title = '甲别' WHERE id = 'other'",
        "DELETE FROM memo_note WHERE id = 'n0010'",
    };
    // An empty text means that the triggers ran with SQLite's own functions alone. The order
    // counts: the third statement changes the note that the first one adds, so one note is written
    // twice before the index takes it in.
    for (const std::string& sql : writes) EXPECT_EQ(plainSqlite(path, sql), "") << sql;

    const Db db = openFile(path);
    // Until the index takes them in, the notes written there are scanned.
    expectSearchEqualsScan(db, "written by another program");
    // Each word stands in one note: the first and the last in the new one, by text and by its
    // later title, and the second in n0007.
    for (const QString& keyword : {QStringLiteral("麒麟别写"), QStringLiteral("甲乙别改"), QStringLiteral("甲别")}) {
        EXPECT_EQ(searched(db, keyword).size(), 1u) << keyword.toStdString();
    }
    runSync(MemoSearchIndex::fillInBackground(db));
    // Asked before expectIndexIsCurrent, which empties the queue itself and would hide that the
    // fill had left something.
    onConnection(db, [](SqliteConnection& c) { EXPECT_FALSE(MemoSearchIndex::hasQueued(c)); });
    expectSearchEqualsScan(db, "taken in");
    expectIndexIsCurrent(db);
    runSync(db->close());
}

TEST_F(MemoSearchIndexTest, UpgradeFromTheFunctionIndexLeavesNothingThatNeedsThisProgram) {
    const QString path = version13File("v14.db", 40);
    {
        // Version 14's shape: triggers that call this program's former function.
        SqliteConnection c(path);
        // SQLite accepts a trigger that names an unknown function and fails only when a statement
        // would fire it, so this shape can be built without registering the function.
        c.exec("CREATE VIRTUAL TABLE memo_note_search USING fts5(body, tokenize = 'trigram case_sensitive 1', "
               "detail = none, content = '', columnsize = 0);"
               "CREATE TABLE memo_note_search_skip (noteRowid INTEGER PRIMARY KEY);"
               "CREATE TABLE memo_note_search_fill (id INTEGER PRIMARY KEY CHECK (id = 1), filledTo INTEGER NOT NULL, "
               "lastRowid INTEGER NOT NULL, done INTEGER NOT NULL, total INTEGER NOT NULL);"
               "INSERT INTO memo_note_search_fill VALUES(1, 0, 0, 0, 0);"
               "CREATE TRIGGER memo_note_search_insert AFTER INSERT ON memo_note BEGIN INSERT INTO "
               "memo_note_search(rowid, body) VALUES(new.rowid, tvlo_memo_search_text(new.title, new.contentDelta)); END;"
               "CREATE TRIGGER memo_note_search_delete AFTER DELETE ON memo_note BEGIN SELECT "
               "tvlo_memo_search_text(old.title, old.contentDelta); END;"
               "CREATE TRIGGER memo_note_search_update AFTER UPDATE OF title, contentDelta ON memo_note BEGIN SELECT "
               "tvlo_memo_search_text(new.title, new.contentDelta); END;");
        c.setUserVersion(14);
    }
    // Shows that the prepared file has the fault in question: a plain update fails because the
    // function is unknown. Without this the later success would prove nothing.
    EXPECT_NE(plainSqlite(path, "UPDATE memo_note SET title = 'x' WHERE id = 'n0001'"), "");
    {
        const Db db = openFile(path);
        EXPECT_EQ(userVersionOf(path), WriterSchema::version);
        runSync(MemoSearchIndex::fillInBackground(db));
        runSync(db->close());
    }
    {
        SqliteConnection c(path);
        // sqlite_master keeps the source text of each trigger, so a search for the function's name
        // finds any that still calls it.
        EXPECT_TRUE(c.query("SELECT name FROM sqlite_master WHERE sql LIKE '%tvlo_memo_search_text%'").empty());
    }
    EXPECT_EQ(plainSqlite(path, "UPDATE memo_note SET title = '麒麟改名' WHERE id = 'n0001'"), "");
    EXPECT_EQ(plainSqlite(path, "DELETE FROM memo_note WHERE id = 'n0002'"), "");
    const Db db = openFile(path);
    runSync(MemoSearchIndex::fillInBackground(db));
    EXPECT_EQ(searched(db, QStringLiteral("麒麟改名")).size(), 1u);
    expectSearchEqualsScan(db, "upgraded from the function index");
    expectIndexIsCurrent(db);
    runSync(db->close());
}

// Version 15's index held pairs of characters without positions; its queue may hold notes it
// had not taken in yet. The upgrade makes the current index and fills it from the notes alone.
TEST_F(MemoSearchIndexTest, UpgradeFromThePairIndexRebuildsItFromTheNotes) {
    const QString path = pathFor("v15.db");
    {
        const Db db = openFile(path);
        addNotes(db, 0, 120);
        addOddNotes(db, "x");
        runSync(db->close());
    }
    {
        SqliteConnection c(path);
        // The contents are wrong on purpose: each note is indexed as if it held 甲乙, and a quarter
        // of them have a queue entry whose old text is 癸. If the upgrade kept the old entries or
        // applied the queue to the new index, the checks below would find wrong rows.
        c.exec("DROP TABLE memo_note_search;"
               "CREATE VIRTUAL TABLE memo_note_search USING fts5(body, tokenize = 'ascii', detail = none, "
               "content = '', columnsize = 0);"
               "INSERT INTO memo_note_search(rowid, body) SELECT rowid, 's7532 p7532x4e59' FROM memo_note;"
               "INSERT OR REPLACE INTO memo_note_search_queue(noteRowid, hasOld, title, contentDelta) "
               "SELECT rowid, 1, '癸', '[{\"insert\":\"癸\\n\"}]' FROM memo_note WHERE rowid % 4 = 0;");
        c.setUserVersion(15);
    }
    const Db db = openFile(path);
    EXPECT_EQ(userVersionOf(path), WriterSchema::version);
    onConnection(db, [](SqliteConnection& c) {
        // The old table was made with "detail = none", which stores no positions and so cannot
        // answer a phrase. The word must be gone from the table's definition.
        EXPECT_EQ(c.query("SELECT 1 FROM sqlite_master WHERE name = 'memo_note_search' AND sql LIKE '%detail%'").size(),
                  0u);
        EXPECT_FALSE(MemoSearchIndex::hasQueued(c));
        const MemoSearchIndex::FillProgress p = MemoSearchIndex::progress(c);
        EXPECT_FALSE(p.complete);
        // 120 generated and four odd notes: the fill starts again over all of them, although the
        // old file counted them as indexed.
        EXPECT_EQ(p.total, 124);
    });
    expectSearchEqualsScan(db, "pair index replaced, nothing indexed");
    runSync(MemoSearchIndex::fillInBackground(db));
    expectSearchEqualsScan(db, "pair index replaced, indexed");
    expectIndexIsCurrent(db);
    runSync(db->close());
}

TEST_F(MemoSearchIndexTest, OddCharactersAreFoundAsTheScanFindsThem) {
    const Db db = openFile(pathFor("odd.db"));
    const QChar nul(0);
    // The highest code point there is, again two UTF-16 units.
    const QString max = QString::fromUcs4(U"\U0010FFFF");
    // (title, text)
    const std::vector<std::pair<QString, QString>> texts = {
        {QString("a") + nul + "b", QStringLiteral("麒麟")},
        {QStringLiteral("前") + nul, QString(nul) + QStringLiteral("甲乙") + nul + nul + QStringLiteral("丙")},
        {QString(QChar(0x01)) + "x", QStringLiteral("丁") + QChar(0x01) + QStringLiteral("戊")},
        {QStringLiteral("标题"), QStringLiteral("己") + QChar(0xFFFC) + QStringLiteral("庚") + QChar(0xFFFF)},
        {max, QStringLiteral("辛") + max + QStringLiteral("壬") + QChar(0xFDD0)},
        {QStringLiteral("e\u0301"), QStringLiteral("tab\there\r\nline\u2028sep")},
        {QString(), QString(QChar(0xD800)) + QStringLiteral("癸")},
        {QStringLiteral("\"AND\" OR NOT"), QStringLiteral("s7532 p61x62 *")},
    };
    TBMemoNote notes(db.get());
    for (size_t i = 0; i < texts.size(); ++i) {
        MemoNoteEntity n;
        n.id = QStringLiteral("odd%1").arg(i);
        n.groupId = QString();
        n.title = texts[i].first;
        // The line break is appended to the Delta alone, so the plain text is exactly the text
        // listed above, including its NULs and lone halves.
        n.contentDelta =
            JsonUtil::q(JsonUtil::dump(Json::array({Json{{"insert", JsonUtil::s(texts[i].second + "\n")}}})));
        n.plainText = texts[i].second;
        runSync(notes.createMemoNote(n));
    }
    // "s7532" is both a text in the last note and the index's own word for 甲. Typed as a keyword
    // it has to find the characters themselves and not the notes that hold 甲. The words with a NUL
    // have no index query and must still give what the scan gives.
    const QString keywords[] = {QStringLiteral("麒麟"), QStringLiteral("a"),  QStringLiteral("b"),
                                QStringLiteral("ab"),   QStringLiteral("甲乙"), QStringLiteral("丙"),
                                QStringLiteral("前"),   QString(QChar(0x01)) + "x", QStringLiteral("丁"),
                                QStringLiteral("戊"),   QStringLiteral("己") + QChar(0xFFFC), QStringLiteral("庚"),
                                max,                    QStringLiteral("辛") + max, QStringLiteral("壬"),
                                QStringLiteral("e"),    QStringLiteral("\u0301"), QStringLiteral("\there"),
                                QStringLiteral("\r\n"), QStringLiteral("\u2028"), QStringLiteral("癸"),
                                QString(QChar(0xFFFD)), QStringLiteral("\"AND\""), QStringLiteral("NOT"),
                                QStringLiteral("s7532"), QStringLiteral("*"), QString(nul),
                                QStringLiteral("甲") + nul};
    int found = 0;
    for (const QString& keyword : keywords) {
        const std::vector<Row> expected = scanned(db, keyword);
        EXPECT_EQ(searched(db, keyword), expected) << keyword.toStdString();
        found += expected.empty() ? 0 : 1;
    }
    // Of the 28 words at least 20 have to find a note, so that the equal results are not mostly
    // empty ones.
    EXPECT_GE(found, 20);
    expectIndexIsCurrent(db);
    runSync(db->close());
}
