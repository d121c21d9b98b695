#pragma once
// Shared by the community tests: the account kit (data home, manual clock, overlay window,
// the shared peer answering by path) with helpers for signed-in and signed-out viewers,
// page replies and posts.
#include "account/account_fixture.h"

#include "entity/circle/circle_post_entity.h"

#include <QUrlQuery>

class CircleTest : public AccountTest {
protected:
    // The reply whose pending state a test looks at: the peer holds it until the test lets it
    // go (releaseHeld), however long the test's own set-up takes on a loaded machine.
    ReplyHold held;
    // Waits until n replies wait at the hold (their requests arrived), then lets them go.
    void releaseHeld(int n = 1) { releaseHold(held, n); }
    void releaseHold(ReplyHold& hold, int n = 1) {
        EXPECT_TRUE(waitUntil([&] { return hold.waiting() >= n; })) << "the held request never arrived";
        hold.release();
    }

    // A settled signed-out session.
    void signOut() { tvlo::test::runSync(Account::instance().clear()); }

    static Json page(qint64 current, qint64 total, Json list = Json::array()) {
        return Json{{"status", 200},
                    {"data",
                     {{"currentPage", current},
                      {"totalPage", total},
                      {"pageSize", 20},
                      {"totalCount", total * 20},
                      {"list", std::move(list)}}}};
    }
    static QString queryValue(const RecordedRequest& r, const char* key) {
        return QUrlQuery(QString::fromLatin1(r.query)).queryItemValue(QString::fromLatin1(key), QUrl::FullyDecoded);
    }
    // The page a list request asked for: in the body of POST lists, the query of GET lists.
    static qint64 pageOf(const RecordedRequest& r) {
        if (r.method == "POST") {
            const Json body = r.json();
            return body.contains("page") ? body["page"].get<qint64>() : -1;
        }
        return queryValue(r, "page").toLongLong();
    }
    static QString sessionOf(const RecordedRequest& r) {
        return QString::fromLatin1(r.header("X-Circle-List-Session").value_or(QByteArray()));
    }
    static CirclePostEntity post(const Json& json) { return CirclePostEntity::fromJson(json); }
};
