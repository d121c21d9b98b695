#pragma once
// Shared by the push and conflict tests: local rows written as SQL, a cycle's cursor already
// at the server's usn, and the push run on its own.
#include "support/coro.h"
#include "support/log_catcher.h"
#include "sync/sync_engine_fixture.h"

#include <string>

inline const QString kPushUpdate = QStringLiteral("/app/sync/push/updateChapter");
inline const QString kPushReduce = QStringLiteral("/app/sync/push/reduceChapter");
inline const QString kPullBook = QStringLiteral("/app/sync/pull/book");

class SyncPushTest : public SyncEngineTest {
protected:
    void SetUp() override {
        SyncEngineTest::SetUp();
        SyncUtil::_forgetIdentityRepairs();
        markFeaturesInitialized();
    }
    void TearDown() override {
        SyncUtil::_forgetIdentityRepairs();
        SyncEngineTest::TearDown();
    }

    // Real time: large requests take longer than the manual clock's request timeouts would
    // allow if it moved on while they run. Tests of retries drive the clock themselves.
    bool push() { return tvlo::test::runSync(engine->_doPush()); }

    // A synced, clean book that the cloud holds too, with the cursor at the server's usn.
    void syncedBook(const std::string& id) {
        localBook(id, 2, 0);
        server->commit("book", book(id.c_str(), ""));
        setLastSyncUsn(server->usn());
    }
    static std::string q(const std::string& s) { return "'" + s + "'"; }
    static void localGroup(const std::string& id, qint64 usn, int dirty, int expunged = 0) {
        sql({"INSERT INTO book_group(id,name,sort,usn,dirty,expunged,createdAt,updatedAt) VALUES(" + q(id) +
             ",'分组',1," + std::to_string(usn) + "," + std::to_string(dirty) + "," +
             std::to_string(expunged) + ",1,100)"});
    }
    static void localBook(const std::string& id, qint64 usn, int dirty, const std::string& cover = "",
                          const std::string& groupId = "") {
        sql({"INSERT INTO "
             "book(id,groupId,recentChapterId,cover,coverPreset,mindMapMarkerJson,name,author,tag,"
             "quickInput,sort,usn,dirty,expunged,createdAt,updatedAt,deletedAt) VALUES(" +
             q(id) + "," + q(groupId) + ",''," + q(cover) + ",'','','山海旧事','作者','',''," + "1," +
             std::to_string(usn) + "," + std::to_string(dirty) + ",0,1,100,0)"});
    }
    static void localVolume(const std::string& id, const std::string& bookId, qint64 usn, int dirty) {
        sql({"INSERT INTO book_volume(id,bookId,title,sort,usn,dirty,expunged,createdAt,updatedAt,deletedAt) "
             "VALUES(" +
             q(id) + "," + q(bookId) + ",'第一卷',1," + std::to_string(usn) + "," + std::to_string(dirty) +
             ",0,1,100,0)"});
    }
    static void localChapter(const std::string& id, const std::string& bookId, const std::string& content,
                             qint64 usn, int dirty, int expunged = 0, int conflict = 0,
                             const std::string& table = "book_chapter", const std::string& volumeId = "") {
        sql({"INSERT INTO " + table +
             "(id,bookId,volumeId,title,content,lastInputPosition,wordCount,type,sort,usn,conflict,dirty,"
             "expunged,createdAt,updatedAt,deletedAt) VALUES(" +
             q(id) + "," + q(bookId) + "," + q(volumeId) + ",'第一章'," + q(content) + ",-1,3,0,1," +
             std::to_string(usn) + "," + std::to_string(conflict) + "," + std::to_string(dirty) + "," +
             std::to_string(expunged) + ",1,100,0)"});
    }
    static qint64 count(const std::string& table, const std::string& where = "1=1") {
        return one("SELECT COUNT(*) FROM " + table + " WHERE " + where).get<qint64>();
    }
    static Json column(const std::string& table, const std::string& id, const std::string& name) {
        return one("SELECT " + name + " FROM " + table + " WHERE id='" + id + "'");
    }
    // The ids of the elements of every request to the path, request by request.
    QList<QStringList> sentIds(const QString& path) const {
        QList<QStringList> out;
        for (const RecordedRequest& r : server->requestsTo(path)) {
            QStringList ids;
            for (const Json& element : r.json()) {
                ids << QString::fromStdString(element.value("id", ""));
            }
            out << ids;
        }
        return out;
    }
    static QString errorText(const std::optional<SyncStateUpdateEvent>& e) {
        return e ? e->message : QString();
    }
};
