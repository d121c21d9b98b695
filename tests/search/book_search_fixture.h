/*
 * Runs the real book search over rows seeded for one signed-in writer. The insert helpers fill the
 * library tables, page() drives one repository search to its end, and allPages() chains such
 * searches by their cursors. Rows and the hidden-content setting have to be in place before the
 * search that should see them.
 */
#pragma once
// A signed-in writer (user 7) with a real writing file, the settings store and a manual clock;
// rows are written with plain statements so that times, NULLs and trash states are exact.
#include "data/account/account.h"
#include "pages/book/utils/book_search_repository.h"
#include "services/sync/sync_util.h"
#include "services/visibility/content_visibility_service.h"
#include "support/coro.h"
#include "utils/hive/hive_util.h"
#include "writer_mappers/writer_mapper_fixture.h"

class BookSearchTest : public WriterMapperTest {
protected:
    void SetUp() override {
        WriterMapperTest::SetUp();
        tvlo::test::runSync(HiveUtil::init());
        Account::instance().resetForTesting();
        signIn(7);
        // Remembered repairs are shared static state; dropping them here and in TearDown keeps one
        // test's id replacements from redirecting lookups in another.
        SyncUtil::_forgetIdentityRepairs();
    }
    void TearDown() override {
        SyncUtil::_forgetIdentityRepairs();
        Account::instance().resetForTesting();
        HiveUtil::closeForTesting();
        WriterMapperTest::TearDown();
    }

    static void signIn(qint64 userId) {
        UserEntity writer;
        writer.userId = userId;
        Account::instance().setSignedIn(writer, QStringLiteral("t%1").arg(userId));
    }

    // The time is a Json so that a test can pass Json() and store NULL instead of a number.
    void book(const std::string& id, const std::string& name, Json updatedAt, const std::string& groupId = "") {
        exec("INSERT INTO book(id,name,groupId,updatedAt,deletedAt,expunged) VALUES(?,?,?,?,0,0)",
             tvlo::db::sqlArgs(id, name, groupId, updatedAt));
    }
    void volume(const std::string& id, const std::string& bookId, const std::string& title, Json updatedAt) {
        exec("INSERT INTO book_volume(id,bookId,title,sort,updatedAt,deletedAt,expunged) VALUES(?,?,?,0,?,0,0)",
             tvlo::db::sqlArgs(id, bookId, title, updatedAt));
    }
    // An empty volumeId leaves the chapter loose in its book. The book row may be inserted later,
    // as long as it exists when the search runs.
    void chapter(const std::string& id, const std::string& bookId, const std::string& volumeId, Json title,
                 Json content, Json updatedAt, int type = 0) {
        exec("INSERT INTO book_chapter(id,bookId,volumeId,title,content,type,sort,wordCount,updatedAt,deletedAt,"
             "expunged) VALUES(?,?,?,?,?,?,0,0,?,0,0)",
             tvlo::db::sqlArgs(id, bookId, volumeId, title, content, type, updatedAt));
    }
    void group(const std::string& id, const std::string& name, int expunged = 0) {
        exec("INSERT INTO book_group(id,name,sort,expunged) VALUES(?,?,0,?)", tvlo::db::sqlArgs(id, name, expunged));
    }
    void hideBook(const std::string& id) {
        exec("INSERT INTO content_visibility(targetType,targetId,hidden,updatedAt) VALUES('book',?,1,1)",
             tvlo::db::sqlArgs(id));
    }
    void setShowHidden(bool on) {
        tvlo::test::runSync(HiveUtil().setBool(ContentVisibilityPreferences::key(false), on));
    }

    BookSearchPage page(const QString& keyword, int limit = 30, std::optional<BookSearchCursor> cursor = {}) {
        return tvlo::test::runSync(BookSearchRepository().search(cursor, {}, keyword, limit));
    }
    // An identity is the source and the id, so "2:c0" is chapter c0; books have source 0 and
    // volumes 1.
    static QStringList identities(const QList<BookSearchResult>& results) {
        QStringList out;
        for (const BookSearchResult& r : results) {
            out << r.identity();
        }
        return out;
    }
    // Every page of the keyword, read from the cursor of the last hit of the page before.
    QStringList allPages(const QString& keyword, int limit) {
        QStringList out;
        std::optional<BookSearchCursor> cursor;
        // The bound turns a cursor that never reaches the end into a wrong list instead of an
        // endless loop; 150 hits at 7 a page need only 22 rounds.
        for (int guard = 0; guard < 100; ++guard) {
            BookSearchPage p = page(keyword, limit, cursor);
            out << identities(p.results);
            if (!p.hasMore) {
                break;
            }
            cursor = p.results.last().cursor();
        }
        return out;
    }
};
