#pragma once
// Shared by the community tab and search tests: a peer answering every community path from
// tables the test fills (a reply may wait at a hold the test releases), and helpers to read what the views show.
#include "circle_fixture.h"

#include "pages/circle/widgets/circle_keyed_column.h"
#include "services/community/circle_feed_preferences.h"
#include "utils/error_zone.h"

#include <QMutex>
#include <QMutexLocker>
#include <QThreadPool>

class CirclePageTest : public CircleTest {
protected:
    void SetUp() override {
        CircleTest::SetUp();
        peer().setHandler([this](const RecordedRequest& r) { return answer(r); });
    }

    static Json postJson(qint64 id, Json extra = Json::object()) {
        Json p = {{"id", id}, {"title", JsonUtil::s(QStringLiteral("帖子%1").arg(id))}, {"status", "2"}, {"likeCount", 3}};
        p.update(extra);
        return p;
    }
    static Json postsJson(qint64 from, qint64 to) {
        Json list = Json::array();
        for (qint64 i = from; i <= to; ++i) list.push_back(postJson(i));
        return list;
    }
    // The reply of a path; a page list for the paged paths (keyed by page number).
    void reply(const QByteArray& path, Json body) {
        QMutexLocker lock(&mutex);
        replies[path] = std::move(body);
        holds.remove(path);
    }
    void pages(const QByteArray& path, QList<Json> lists) {
        QMutexLocker lock(&mutex);
        pageLists[path] = std::move(lists);
        holds.remove(path);
    }
    // The replies of that path wait at the hold until the test releases it.
    void reply(const QByteArray& path, Json body, const ReplyHold& hold) {
        reply(path, std::move(body));
        QMutexLocker lock(&mutex);
        holds[path] = &hold;
    }
    void pages(const QByteArray& path, QList<Json> lists, const ReplyHold& hold) {
        pages(path, std::move(lists));
        QMutexLocker lock(&mutex);
        holds[path] = &hold;
    }
    // The body keys of the last request to a path, "page" left out, in order.
    QStringList bodyKeys(const RecordedRequest& r) {
        QStringList keys = keysOf(r.json());
        keys.removeAll(QStringLiteral("page"));
        return keys;
    }
    int sent(const QByteArray& path) { return requestsTo(path).size(); }
    // No reply out and none being read on a worker (the feed reads its pages there).
    bool idle() {
        return NetworkClient::repliesInFlight() == 0 && QThreadPool::globalInstance()->activeThreadCount() == 0 &&
               !reading();
    }
    // A view of the test still folding a reply into what it shows.
    virtual bool reading() { return false; }
    bool settleReplies() {
        const bool ok = waitUntil([&] { return idle(); });
        settle();
        return ok;
    }
    static QStringList visibleTexts(QWidget* root, const QString& name) {
        QStringList out;
        for (QLabel* l : root->findChildren<QLabel*>(name)) {
            if (l->isVisibleTo(root)) out << l->text();
        }
        return out;
    }

    QMutex mutex;
    QMap<QByteArray, Json> replies;
    QMap<QByteArray, QList<Json>> pageLists;
    QMap<QByteArray, const ReplyHold*> holds;

private:
    PeerResponse answer(const RecordedRequest& r) {
        QMutexLocker lock(&mutex);
        PeerResponse response;
        if (pageLists.contains(r.path)) {
            const QList<Json>& lists = pageLists[r.path];
            const qint64 p = std::max<qint64>(1, pageOf(r));
            response = PeerResponse::json(page(p, lists.size(), lists.value(p - 1, Json::array())));
        } else if (replies.contains(r.path)) {
            response = PeerResponse::json(replies[r.path]);
        } else if (r.path == "/app/user/info") {
            response = PeerResponse::json(Json{{"status", 200}, {"data", {{"id", 7}, {"nick", "作者"}}}});
        } else {
            response = PeerResponse::json(Json{{"status", 200}, {"data", nullptr}});
        }
        if (const ReplyHold* hold = holds.value(r.path, nullptr)) {
            response.heldBy(*hold);
        }
        return response;
    }
};
