/*
 * Reads a book's chapters for a search in two stages: first a catalogue without texts, then the
 * texts of chosen ids that hold the word. Each stage fills a shared result inside one database
 * job, and the coroutine moves it out once the job has run. The text query filters by id and word
 * alone, so leaving out trashed chapters rests on the catalogue.
 */
#include "data/local/mapper/writer/tb_chapter_search.h"

#include "data/local/sqlite/sqlite_connection.h"
#include "extension/text_ext.h"

#include <memory>

namespace {
// The view points into the statement's current row, which the next step replaces, so the text is
// copied out here.
QString textOf(const tvlo::db::SqliteStatement& s, int index) {
    const std::string_view v = s.textAt(index);
    return QString::fromUtf8(v.data(), qsizetype(v.size()));
}

// The indexes follow the column list in findCatalogue and must change with it. Entries are
// appended, so the order of the calls becomes the order of the catalogue. A NULL type or sort
// reads as 0.
void readEntries(tvlo::db::SqliteStatement& s, std::vector<ChapterSearchEntry>& out) {
    while (s.step()) {
        ChapterSearchEntry e;
        e.id = textOf(s, 0);
        e.bookId = textOf(s, 1);
        e.volumeId = textOf(s, 2);
        e.title = textOf(s, 3);
        e.type = s.intAt(4).value_or(0);
        e.sort = s.intAt(5).value_or(0);
        out.push_back(std::move(e));
    }
}
} // namespace

QCoro::Task<std::optional<std::vector<ChapterSearchEntry>>>
TBChapterSearch::findCatalogue(QString bookId) const {
    auto result = std::make_shared<std::optional<std::vector<ChapterSearchEntry>>>();
    std::function<void(tvlo::db::SqliteConnection&)> job = [bookId, result](tvlo::db::SqliteConnection& db) {
        const QByteArray id = TextExt::toUtf8(bookId);
        {
            tvlo::db::SqliteStatement book(db,
                                           "SELECT 1 FROM book WHERE id=? AND deletedAt=0 AND expunged=0");
            book.bindText(1, id);
            // The result stays nullopt for a book that is not live, while a live book without
            // chapters yields an empty vector.
            if (!book.step()) {
                return;
            }
        }
        // Shared by the three queries below, each of which must therefore name book_chapter as c.
        const std::string columns = "c.id, c.bookId, COALESCE(c.volumeId, ''), c.title, c.type, c.sort";
        const std::string live = "c.deletedAt=0 AND c.expunged=0";
        std::vector<ChapterSearchEntry> entries;
        {
            tvlo::db::SqliteStatement loose(
                db, "SELECT " + columns + " FROM book_chapter c WHERE c.bookId=? AND " +
                        "c.volumeId='' AND c.type=0 AND " + live + " ORDER BY c.sort");
            loose.bindText(1, id);
            readEntries(loose, entries);
        }
        {
            // The inner join drops chapters whose volume is trashed or expunged, even when their
            // own row is live. v.id separates volumes of equal sort: if a and b both have sort 5,
            // the order is a1, a2, b1, b2 and the two never interleave.
            tvlo::db::SqliteStatement volumes(
                db, "SELECT " + columns +
                        " FROM book_volume v JOIN book_chapter c ON c.volumeId=v.id AND c.bookId=v.bookId"
                        " WHERE v.bookId=? AND v.deletedAt=0 AND v.expunged=0 AND c.type=0 AND " +
                        live + " ORDER BY v.sort, v.id, c.sort");
            volumes.bindText(1, id);
            readEntries(volumes, entries);
        }
        {
            tvlo::db::SqliteStatement outline(db, "SELECT " + columns +
                                                      " FROM book_chapter c WHERE c.bookId=? AND " +
                                                      "c.type>0 AND " + live + " ORDER BY c.sort");
            outline.bindText(1, id);
            readEntries(outline, entries);
        }
        *result = std::move(entries);
    };
    co_await rawRun(std::move(job));
    auto out = std::move(*result);
    co_return out;
}

QCoro::Task<std::vector<ChapterSearchText>> TBChapterSearch::findTextsContaining(QStringList ids,
                                                                                 QString word) const {
    auto result = std::make_shared<std::vector<ChapterSearchText>>();
    // An empty word would be found at position 1 of any text and bring back the whole batch.
    if (ids.isEmpty() || word.isEmpty()) {
        co_return *result;
    }
    std::function<void(tvlo::db::SqliteConnection&)> job = [ids, word,
                                                            result](tvlo::db::SqliteConnection& db) {
        // Three ids give "?,?,?", so the word becomes the fourth parameter.
        std::string marks;
        for (qsizetype i = 0; i < ids.size(); ++i) {
            marks += i == 0 ? "?" : ",?";
        }
        tvlo::db::SqliteStatement s(db, "SELECT id, content FROM book_chapter WHERE id IN (" + marks +
                                            ") AND instr(content, ?) > 0");
        std::vector<QByteArray> bound;
        bound.reserve(size_t(ids.size()) + 1);
        for (const QString& id : ids) {
            bound.push_back(TextExt::toUtf8(id));
        }
        bound.push_back(TextExt::toUtf8(word));
        for (size_t i = 0; i < bound.size(); ++i) {
            // SQLite numbers parameters from 1, the vector from 0.
            s.bindText(int(i) + 1, bound[i]);
        }
        // Rows come in no set order, and ids without a match are missing, so results are matched
        // by id and not by position.
        while (s.step()) {
            const std::string_view content = s.textAt(1);
            result->push_back({textOf(s, 0), QByteArray(content.data(), qsizetype(content.size()))});
        }
    };
    co_await rawRun(std::move(job));
    auto out = std::move(*result);
    co_return out;
}
