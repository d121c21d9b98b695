/*
 * Covers the search from its SQL to the text shown for a hit. Window statements walk each table
 * newest first through an index, row statements fetch the ids found there, and
 * collectBookSearchPage() joins the batches into a page. The text functions then count matches,
 * cut snippets and locate the keyword. One order runs through all of it: newest time, then book,
 * volume and chapter, then id. A cursor holds the id, source and time of a place in that order.
 */
#include "book_search_fixture.h"
#include "pages/book/utils/book_search_query.h"
#include "pages/book/utils/book_search_text.h"

#include <gtest/gtest.h>

using tvlo::test::runSync;

TEST_F(BookSearchTest, EveryWindowStatementReadsItsSearchIndexInOrder) {
    // At equal times a cursor may stand on an earlier, the same or a later source than the table
    // being read, so each table is tried with all three positions and with no cursor.
    const std::optional<BookSearchCursor> cursors[] = {std::nullopt, BookSearchCursor{"x", 0, 5},
                                                       BookSearchCursor{"x", 1, 5}, BookSearchCursor{"x", 2, 5}};
    for (int source = 0; source < 3; ++source) {
        const std::string index = std::string("idx_") + BookSearchQuery::tableOf(source) + "_global_search";
        for (const auto& cursor : cursors) {
            for (const auto& st : BookSearchQuery::windowStatements(source, cursor)) {
                std::string plan;
                for (const Json& row : rows("EXPLAIN QUERY PLAN " + st.sql, st.args)) {
                    plan += row["detail"].get<std::string>() + "\n";
                }
                EXPECT_NE(plan.find(index), std::string::npos) << st.sql << "\n" << plan;
                // SQLite reports a temporary B-tree when it has to sort rows itself. Its absence
                // shows that the order comes from the index, so a window can stop early instead of
                // reading the whole table.
                EXPECT_EQ(plan.find("TEMP B-TREE"), std::string::npos) << st.sql << "\n" << plan;
            }
        }
    }
}

TEST_F(BookSearchTest, RowStatementsLookTheIdsUpByTheirKey) {
    const QStringList ids{"a", "b", "c"};
    for (int source = 0; source < 3; ++source) {
        for (bool showHidden : {false, true}) {
            const auto st = BookSearchQuery::rowStatement(source, ids, QStringLiteral("词"), ContentVisibilityScope(showHidden));
            const auto plan = rows("EXPLAIN QUERY PLAN " + st.sql, st.args);
            ASSERT_FALSE(plan.empty());
            // The first plan step must be the lookup in the automatic index SQLite keeps for the
            // id key; a scan there would make the cost grow with the table rather than with the
            // ids asked for.
            EXPECT_EQ(plan.front()["detail"].get<std::string>(),
                      std::string("SEARCH s USING INDEX sqlite_autoindex_") + BookSearchQuery::tableOf(source) +
                          "_1 (id=?)")
                << st.sql;
        }
    }
}

// b2 is inserted before b1, so insertion order cannot pass for id order. Only c0 has time 200 and
// leads; the four rows at 100 fall back to source and then id.
TEST_F(BookSearchTest, EqualTimesComeBookVolumeChapterThenByIdAndNewestFirst) {
    book("b2", "雪山", 100);
    book("b1", "雪原", 100);
    volume("v1", "b1", "雪卷", 100);
    chapter("c1", "b1", "", "雪夜", "", 100);
    chapter("c0", "b1", "", "新雪", "", 200);
    EXPECT_EQ(identities(page("雪").results), (QStringList{"2:c0", "0:b1", "0:b2", "1:v1", "2:c1"}));
}

TEST_F(BookSearchTest, PagesOverOneSharedTimeConcatenateToTheWholeOrder) {
    // 150 rows with one time: 40 books, 40 volumes and 70 chapters (more than one window).
    QStringList expected;
    for (int i = 0; i < 40; ++i) {
        // Ids compare as text, so the numbers are padded to three digits: "009" sorts before
        // "010", whereas "9" would sort after "10".
        const std::string n = QStringLiteral("%1").arg(i, 3, 10, QLatin1Char('0')).toStdString();
        book("b" + n, "同名" + n, 500);
        expected << QString::fromStdString("0:b" + n);
    }
    for (int i = 0; i < 40; ++i) {
        const std::string n = QStringLiteral("%1").arg(i, 3, 10, QLatin1Char('0')).toStdString();
        volume("v" + n, "b000", "同卷" + n, 500);
        expected << QString::fromStdString("1:v" + n);
    }
    for (int i = 0; i < 70; ++i) {
        const std::string n = QStringLiteral("%1").arg(i, 3, 10, QLatin1Char('0')).toStdString();
        // These titles lack the keyword and match through the content alone, so paging is also
        // checked for hits found in the text.
        chapter("c" + n, "b000", "", "章" + n, "同行", 500);
        expected << QString::fromStdString("2:c" + n);
    }
    // At 30 a page the 150 hits fill five pages exactly, and the last must report no more. At 7
    // there are 22 pages with 3 hits on the last, and the page ends fall inside each source, where
    // a cursor that ignored source or id would skip or repeat rows.
    EXPECT_EQ(allPages("同", 30), expected);
    EXPECT_EQ(allPages("同", 7), expected);
}

TEST_F(BookSearchTest, HasMoreOnlyWithOneHitBeyondTheLimit) {
    for (int i = 0; i < 31; ++i) {
        chapter(QStringLiteral("c%1").arg(i, 2, 10, QLatin1Char('0')).toStdString(), "b", "", "风", "", i + 1);
    }
    // The chapters need a live book to be found. Its name lacks the keyword, so it adds no hit of
    // its own.
    book("b", "书", 0);
    BookSearchPage more = page("风", 30);
    EXPECT_TRUE(more.hasMore);
    EXPECT_EQ(more.results.size(), 30);
    BookSearchPage exact = page("风", 31);
    EXPECT_FALSE(exact.hasMore);
    EXPECT_EQ(exact.results.size(), 31);
    EXPECT_FALSE(page("无此词").hasMore);
    EXPECT_TRUE(page("无此词").results.isEmpty());
}

TEST_F(BookSearchTest, LiveRowsOfVisibleBooksOnly) {
    group("g1", "玄幻");
    group("gx", "已清除", 1);
    book("b1", "书一", 1, "g1");
    // An expunged group counts as no group, so hits in this book show the ungrouped label in their
    // path.
    book("b2", "书二", 1, "gx");
    book("b3", "藏书", 1);
    hideBook("b3");
    volume("v1", "b1", "卷", 1);
    volume("vd", "b1", "删卷", 1);
    exec("UPDATE book_volume SET deletedAt = 9 WHERE id = 'vd'");
    volume("vo", "b2", "他书卷", 1);
    chapter("c1", "b1", "v1", "找一", "", 1);
    chapter("c2", "b1", "", "找二", "", 1);      // loose: no volume segment
    chapter("c3", "b1", "vd", "找三", "", 1);    // under a trashed volume
    chapter("c4", "b1", "", "找四", "", 1, 7);   // not a chapter kind
    chapter("c5", "b1", "vo", "找五", "", 1);    // its volume is another book's
    chapter("c6", "b2", "", "找六", "", 1, 4);
    chapter("c7", "b3", "", "找七", "", 1);      // hidden book
    QList<BookSearchResult> found = page("找").results;
    ASSERT_EQ(identities(found), (QStringList{"2:c1", "2:c2", "2:c6"}));
    EXPECT_EQ(found[0].path, "玄幻 / 书一 / 卷 / 章节");
    EXPECT_EQ(found[1].path, "玄幻 / 书一 / 章节");
    EXPECT_EQ(found[2].path, "未分组 / 书二 / 灵感记录");
    setShowHidden(true);
    // The setting brings back only the hidden book's chapter; c3, c4 and c5 stay out because their
    // exclusion has nothing to do with visibility.
    EXPECT_EQ(identities(page("找").results), (QStringList{"2:c1", "2:c2", "2:c6", "2:c7"}));
}

TEST_F(BookSearchTest, NullsCountAsEmptyAndWildcardsMatchLiterally) {
    book("b", "书", Json());
    chapter("n", "b", "", Json(), Json(), Json());
    chapter("p", "b", "", "涨了100%", "a_b", 3);
    // Same title as p but without the percent sign: if % acted as a wildcard, this row would be
    // found as well.
    chapter("q", "b", "", "涨了100", "ab", 2);
    BookSearchPage percent = page("%");
    ASSERT_EQ(identities(percent.results), QStringList{"2:p"});
    EXPECT_EQ(identities(page("_").results), QStringList{"2:p"});
    // Row n has a NULL title and content, so a search for the word NULL that still finds only m
    // shows that missing values are not turned into text.
    chapter("m", "b", "", Json(), "NULL标题", Json());
    QList<BookSearchResult> nulls = page("NULL").results;
    ASSERT_EQ(nulls.size(), 1);
    EXPECT_EQ(nulls[0].title, "无标题");
    EXPECT_EQ(nulls[0].updatedAt, 0);
    EXPECT_FALSE(nulls[0].titleMatched);
}

// Changes the row's time between the window and the row statement.
class TouchingExecutor : public tvlo::db::SqlExecutor {
public:
    // Keeps a reference only, so the wrapped executor has to outlive this object.
    explicit TouchingExecutor(tvlo::db::SqlExecutor& inner) : _inner(inner) {}
    QCoro::Task<tvlo::db::SqlRows> query(std::string sql, tvlo::db::SqlArgs args) override {
        // With position 0, rfind tests only the start of the text. The row statement is recognised
        // by these opening words, so they must be kept in step with the query builder or the
        // update below no longer runs.
        if (sql.rfind("SELECT s.id", 0) == 0) {
            // Runs before the read is passed on, so the row statement already sees 99999 while the
            // window saw the old time.
            QCoro::Task<int> touching = _inner.change("UPDATE book_chapter SET updatedAt = 99999", {});
            co_await std::move(touching);
        }
        QCoro::Task<tvlo::db::SqlRows> reading = _inner.query(sql, args);
        tvlo::db::SqlRows rows = co_await std::move(reading);
        co_return rows;
    }
    QCoro::Task<qint64> insert(std::string sql, tvlo::db::SqlArgs args) override { return _inner.insert(sql, args); }
    QCoro::Task<int> change(std::string sql, tvlo::db::SqlArgs args) override { return _inner.change(sql, args); }
    QCoro::Task<void> executeBatch(std::string sql) override { return _inner.executeBatch(sql); }
    QCoro::Task<void> run(std::function<void(tvlo::db::SqliteConnection&)> fn) override { return _inner.run(fn); }

private:
    tvlo::db::SqlExecutor& _inner;
};

TEST_F(BookSearchTest, ARowChangedBetweenTheStatementsKeepsTheWindowsTime) {
    book("b", "书", 1);
    chapter("c", "b", "", "改", "", 10);
    auto action = [](WriterDatabase db) -> QCoro::Task<BookSearchBatch> {
        TouchingExecutor touching(*db);
        BookSearchQuery query(touching, ContentVisibilityScope(false));
        QCoro::Task<BookSearchBatch> reading = query.nextBatch(QStringLiteral("改"), std::nullopt, {});
        BookSearchBatch batch = co_await std::move(reading);
        co_return batch;
    };
    BookSearchBatch batch = runSync(WriterDB::instance().useOnlineDatabase(action));
    ASSERT_EQ(batch.rows.size(), 1u);
    // The window's time has to win: the row was placed in the order by 10, and a hit carrying
    // 99999 would give the next page a cursor at the wrong place.
    EXPECT_EQ(batch.rows[0]["updatedAt"].get<qint64>(), 10);
    EXPECT_TRUE(batch.exhausted);
    // The cursor stands on the book, which does not contain the keyword. It follows the last row
    // examined rather than the last hit, so rows without a match are not read again.
    EXPECT_EQ(batch.cursor, (BookSearchCursor{"b", 0, 1}));
}

TEST_F(BookSearchTest, AReaderThatDoesNotAdvanceFails) {
    // Each call returns the same cursor and no rows. A collector that just kept asking would never
    // fill its page, so the repeated position has to raise an error.
    BookSearchBatchReader stuck = [](std::optional<BookSearchCursor>) -> QCoro::Task<BookSearchBatch> {
        BookSearchBatch b;
        b.cursor = BookSearchCursor{"same", 2, 1};
        co_return b;
    };
    try {
        runSync(collectBookSearchPage(std::nullopt, {}, QStringLiteral("词"), stuck, 30));
        FAIL() << "no error";
    } catch (const std::exception& e) {
        EXPECT_STREQ(e.what(), "书籍搜索游标未推进");
    }
}

// The search resumes after the end of a match: in "aaa" the hit at 0 covers two letters and the
// one left is too short. Case counts, so "ABab" matches only at 2, and an empty keyword matches
// nowhere.
TEST(BookSearchTextTest, OccurrencesAreExactAndDoNotOverlap) {
    struct Case {
        QString text, keyword;
        QList<int> starts;
    } cases[] = {
        {"ababab", "ab", {0, 2, 4}}, {"aaa", "aa", {0}}, {"ABab", "ab", {2}}, {"abc", "", {}}, {"Ab", "ab", {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(bookTextMatches(c.text, c.keyword), c.starts) << c.text.toStdString();
    }
    // Three matches in the title and one in the content make the count of 4. The null volume title
    // leaves its segment out of the path.
    BookSearchCandidates titles{{Json{{"id", "x"}, {"source", 2}, {"title", "ababab"}, {"content", "ab"},
                                      {"groupName", "未分组"}, {"bookName", "书"}, {"volumeTitle", nullptr},
                                      {"chapterType", 0}, {"updatedAt", 4}}},
                                "ab"};
    const QList<BookSearchResult> r = matchBookSearchCandidates(titles);
    ASSERT_EQ(r.size(), 1);
    EXPECT_EQ(r[0].matchCount, 4);
    EXPECT_TRUE(r[0].titleMatched);
    EXPECT_EQ(r[0].path, "未分组 / 书 / 章节");
}

TEST(BookSearchTextTest, SnippetsCutAroundTheFirstHitWithoutSplittingPairs) {
    const QString longText = QString(30, u'甲') + QStringLiteral("钥匙") + QString(130, u'乙');
    // The cut keeps 20 characters before the hit and 100 after its end. With the hit at 30 it
    // starts at 10, and 30 of the 130 trailing characters are dropped, so both ends get an
    // ellipsis.
    EXPECT_EQ(bookSearchSnippet(longText, 30, 2),
              QStringLiteral("…") + QString(20, u'甲') + QStringLiteral("钥匙") + QString(100, u'乙') +
                  QStringLiteral("…"));
    // Each control character becomes one space, so the carriage return and line feed leave two.
    EXPECT_EQ(bookSearchSnippet(QStringLiteral("a\r\nb\tc"), 0, 1), QStringLiteral("a  b c"));
    EXPECT_EQ(bookSearchSnippet(QString(130, u'丙'), std::nullopt, 2), QString(120, u'丙') + QStringLiteral("…"));
    // A pair on each cut edge stays whole.
    const QString face = QStringLiteral("\U0001F600");
    // Each emoji takes two UTF-16 units, here at 1-2 and 122-123, with the hit at 22. A plain cut
    // would run from 2 to 123 and halve both; the start moves back to 1 and the end on to 124, the
    // end of the text, so no ellipsis follows.
    const QString paired = QStringLiteral("x") + face + QString(19, u'丁') + QStringLiteral("钥") + QString(99, u'丁') + face;
    const QString s = bookSearchSnippet(paired, 22, 1);
    EXPECT_TRUE(s.startsWith(QStringLiteral("…") + face)) << s.toStdString();
    EXPECT_TRUE(s.endsWith(face)) << s.toStdString();
    // The single-space keyword matches the untrimmed titles. Display trims them, which leaves the
    // book with the untitled label, and the empty contents give each row the fixed snippet of its
    // kind.
    BookSearchCandidates rows{{Json{{"id", "b"}, {"source", 0}, {"title", "   "}, {"content", ""}, {"groupName", "组"}},
                               Json{{"id", "v"}, {"source", 1}, {"title", " 卷 "}, {"content", ""}, {"groupName", "组"},
                                    {"bookName", "书"}}},
                              " "};
    const QList<BookSearchResult> r = matchBookSearchCandidates(rows);
    ASSERT_EQ(r.size(), 2);
    EXPECT_EQ(r[0].title, "无标题");
    EXPECT_EQ(r[0].snippet, "打开书籍目录");
    EXPECT_EQ(r[0].path, "组 / 书籍");
    EXPECT_EQ(r[1].title, "卷");
    EXPECT_EQ(r[1].snippet, "打开分卷目录");
    EXPECT_EQ(r[1].path, "组 / 书 / 分卷");
}

// The preference only decides which place is tried first when both match. In the first two cases
// the same texts give title offset 0 or content offset 2.
TEST(BookSearchTextTest, TheLocationPrefersTheTitleOnlyWhenAsked) {
    struct Case {
        QString content, keyword;
        bool preferTitle;
        QString title;
        std::optional<int> offset;
        bool inTitle;
    } cases[] = {
        {"正文灯塔", "灯塔", true, "灯塔记", 0, true},
        {"正文灯塔", "灯塔", false, "灯塔记", 2, false},
        {"正文", "灯塔", false, "记灯塔", 1, true}, // left only in the title
        {"正文", "灯塔", true, "记", std::nullopt, false},
        {"正文", "", true, "正文", std::nullopt, false},
    };
    for (const Case& c : cases) {
        const auto at = findBookSearchLocation(c.content, c.keyword, c.preferTitle, c.title);
        ASSERT_EQ(at.has_value(), c.offset.has_value()) << c.title.toStdString();
        if (at) {
            EXPECT_EQ(at->offset, *c.offset);
            EXPECT_EQ(at->inTitle, c.inTitle);
            EXPECT_EQ(at->length, c.keyword.size());
        }
    }
}
