/*
 * Plays the proofreading service for tests that drive a session over HTTP requests. A test changes
 * the Script, the peer's thread turns each request into an answer from it, and the submission and
 * cancel endpoints write their effect back into the script's task, so that later lookups see it.
 * One mutex covers both sides. The fixture resets the peer before it installs the server, opens
 * the settings before sessions are made, and drops the sessions before it closes those settings.
 */
#pragma once
// A scripted proofreading server on the shared HTTP test peer, and a fixture with a fresh
// settings store, a manual clock, a connected network and sessions over that store (a second
// session over the same store is a restart).
#include "correction_edit_maker.h"
#include "data/correction/correction_edits.h"
#include "data/correction/correction_session.h"
#include "data/http/network_state_util.h"
#include "extension/text_ext.h"
#include "support/coro.h"
#include "support/http_test_peer.h"
#include "support/manual_clock.h"
#include "support/temp_app_support.h"
#include "utils/hive/hive_util.h"

#include <QMutex>
#include <QMutexLocker>
#include <gtest/gtest.h>
#include <map>
#include <memory>

// The server's side of the protocol. Handlers run on the peer's thread; the script is only
// touched under its mutex.
class ProofServer {
public:
    static constexpr qint64 startMs = 1'700'000'000'000;

    struct Script {
        Json catalog = Json::array();
        qint64 gold = 50;     // the user's points
        qint64 quoteGold = 0; // points the quote asks for
        // Sixty seconds after the time at which the fixture's clock starts, so by that clock a
        // quote runs out only once a test moves it.
        qint64 quoteExpiresAt = startMs + 60'000;
        std::optional<qint64> quoteChars; // replaces the counted characters
        Json submitError;                 // data of an error envelope for the submission
        // Together with submitCreatesTask this separates two losses that look alike to the client:
        // the task exists but its reply was lost, or no task was ever made.
        bool dropSubmitReply = false;     // the connection closes before the reply
        bool submitCreatesTask = true;    // false: the submission never arrived
        Json task;                        // the server's task; null while none exists
        bool cancelKeepsQueued = false;
        Json result;                              // data of the result
        Json resultError;                         // data of an error envelope for the result
        std::map<QByteArray, PeerResponse> fixed; // "GET /path" answers that win over the script
    };

    static PeerResponse ok(const Json& data) {
        return PeerResponse::json({{"status", 200}, {"message", "ok"}, {"data", data}});
    }
    static PeerResponse failure(const Json& data, const char* message = "请求失败", int status = 400) {
        return PeerResponse::json({{"status", status}, {"message", message}, {"data", data}});
    }
    static Json notFound() { return {{"code", "TASK_NOT_FOUND"}}; }

    static Json tier(const char* id, const char* name, bool available, qint64 maxChars = 10000) {
        return {{"tierId", id},         {"name", name},           {"sortOrder", 1},
                {"pricePer1000", 10},   {"totalFreeChars", 3000}, {"remainingFreeChars", 3000},
                {"maxChars", maxChars}, {"available", available}};
    }

    ProofServer() : _state(std::make_shared<State>()) {
        _state->script.catalog = Json::array({tier("basic", "基础", true), tier("std", "标准", true)});
    }

    void install() {
        // The handler holds its own share of the state, so a request still running on the peer's
        // thread does not depend on this object's lifetime.
        std::shared_ptr<State> state = _state;
        HttpTestPeer::shared().setHandler([state](const RecordedRequest& r) { return answer(*state, r); });
    }

    // Changes the script under the lock.
    template <class F> void edit(F&& change) {
        // The mutex is not recursive: change must work on the script it is given and must not call
        // edit or task, which would deadlock.
        QMutexLocker lock(&_state->mutex);
        change(_state->script);
    }
    void setTaskStatus(const char* status) {
        edit([&](Script& s) { s.task["status"] = status; });
    }
    Json task() const {
        QMutexLocker lock(&_state->mutex);
        return _state->script.task;
    }

    // Requests whose method and path (still encoded) are these.
    static QList<RecordedRequest> requestsTo(const QByteArray& method, const QByteArray& path) {
        QList<RecordedRequest> out;
        for (const RecordedRequest& r : HttpTestPeer::shared().requests()) {
            if (r.method == method && r.path == path) {
                out.append(r);
            }
        }
        return out;
    }
    static int count(const QByteArray& method, const QByteArray& path) {
        return int(requestsTo(method, path).size());
    }

    // A result of task t1 for the text with these edits.
    void serveResult(const QString& text, const QList<CorrectionEditEntity>& edits, const char* encoding = "UTF16") {
        Json list = Json::array();
        for (const CorrectionEditEntity& e : edits) {
            list.push_back(e.toJson());
        }
        // Read before edit, because task takes the same mutex.
        const Json current = task();
        edit([&](Script& s) {
            s.result = {{"taskId", "t1"},
                        {"chapterId", current.value("chapterId", std::string())},
                        {"originalHash", CorrectionEdits::hash(text).toStdString()},
                        {"offsetEncoding", encoding},
                        {"edits", list}};
        });
    }

private:
    struct State {
        QMutex mutex;
        Script script;
    };

    static PeerResponse answer(State& state, const RecordedRequest& r) {
        // Held for the whole answer, so a test's change falls before or after a request and never
        // in the middle of it.
        QMutexLocker lock(&state.mutex);
        Script& s = state.script;
        const QByteArray key = r.method + ' ' + r.path;
        // A fixed answer returns before the script is touched: with one set for the submission, no
        // task is created.
        if (auto it = s.fixed.find(key); it != s.fixed.end()) {
            return it->second;
        }
        const QByteArray base = "/app/correction/v2/";
        if (key == "GET /app/user/info") {
            return ok({{"id", 7}, {"nick", "作者"}, {"gold", s.gold}});
        }
        if (key == "GET " + base + "catalog") {
            return ok(s.catalog);
        }
        if (key == "POST " + base + "quotes") {
            const Json body = r.json();
            const QString text = QString::fromStdString(body.value("text", std::string()));
            // Counts code points, whereas edit offsets count UTF-16 units: one emoji is 1
            // character here but 2 units there. freeChars follows this count, and paidChars stays
            // 0 whatever quoteGold asks.
            const qint64 chars = s.quoteChars.value_or(TextExt::codePointLength(text));
            return ok({{"quoteId", "q1"},
                       {"tierId", body.value("tierId", std::string())},
                       {"originalHash", CorrectionEdits::hash(text).toStdString()},
                       {"actualChars", chars},
                       {"freeChars", chars},
                       {"paidChars", 0},
                       {"units", 1},
                       {"pricePer1000", 10},
                       {"gold", s.quoteGold},
                       {"expiresAt", s.quoteExpiresAt}});
        }
        if (key == "POST " + base + "tasks") {
            // Checked before the task is made, so a refused submission leaves the script's task as
            // it was.
            if (!s.submitError.is_null()) {
                return failure(s.submitError, "提交被拒绝");
            }
            const Json body = r.json();
            if (s.submitCreatesTask) {
                const QString text = QString::fromStdString(body.value("text", std::string()));
                s.task = {{"taskId", "t1"},
                          {"clientRequestId", body.value("clientRequestId", std::string())},
                          {"tierId", body.value("tierId", std::string())},
                          {"bookId", body.value("bookId", std::string())},
                          {"chapterId", body.value("chapterId", std::string())},
                          {"originalHash", CorrectionEdits::hash(text).toStdString()},
                          {"status", "QUEUED"},
                          {"accountingStatus", "RESERVED"},
                          {"actualChars", TextExt::codePointLength(text)},
                          {"queueAhead", 2}};
            }
            // Comes after the task is stored; by-request lookups can then find a task whose reply
            // the client never got.
            if (s.dropSubmitReply) {
                PeerResponse drop;
                drop.dropConnection = true;
                return drop;
            }
            return ok(s.task);
        }
        const QByteArray byRequest = base + "tasks/by-request/";
        if (r.method == "GET" && r.path.startsWith(byRequest)) {
            // The path is still encoded, so c%261 must be decoded to c&1 before it is compared
            // with the stored id. The quote id in the query plays no part.
            const std::string id =
                QByteArray::fromPercentEncoding(r.path.mid(byRequest.size())).toStdString();
            if (s.task.is_object() && s.task.value("clientRequestId", std::string()) == id) {
                return ok(s.task);
            }
            return failure(notFound(), "任务不存在", 404);
        }
        if (key == "GET " + base + "tasks/t1") {
            return s.task.is_null() ? failure(notFound(), "任务不存在", 404) : ok(s.task);
        }
        if (key == "GET " + base + "tasks/t1/result") {
            return s.resultError.is_null() ? ok(s.result) : failure(s.resultError, "结果不可用", 410);
        }
        if (key == "POST " + base + "tasks/t1/cancel") {
            // Only a queued task can be cancelled. A running one comes back unchanged, also with
            // status 200, so the client has to read the task's status to learn the outcome.
            if (!s.cancelKeepsQueued && s.task.value("status", std::string()) == "QUEUED") {
                s.task["status"] = "CANCELLED";
            }
            return ok(s.task);
        }
        return failure({{"code", "NOT_SCRIPTED"}}, "未知接口", 404);
    }

    std::shared_ptr<State> _state;
};

class CorrectionTest : public ::testing::Test {
protected:
    void SetUp() override {
        HttpTestPeer::shared().reset();
        // Detached first so that the machine's real network state cannot replace the one given
        // next.
        NetworkStateUtil::instance().detachSystemBackend();
        NetworkStateUtil::instance()._networkStateListener({ConnectivityResult::wifi});
        tvlo::test::runSync(HiveUtil::init());
        server.install();
    }
    void TearDown() override {
        // Sessions go first, while the settings and the server they use are still there.
        sessions.clear();
        HiveUtil::closeForTesting();
        HttpTestPeer::shared().reset();
    }

    // A session over the settings store, signed in as `user` with generation `generation`.
    CorrectionSession& newSession() {
        // The functions read the members at each call, so a test can change the user or the
        // generation under a living session. They capture this, hence sessions must not outlive
        // the fixture.
        CorrectionSession::Dependencies deps{
            CorrectionCurrentTaskStore::settings(),
            [this] { return user; },
            [this] { return accountGeneration; },
            [this](CorrectionQuoteEntity quote) -> QCoro::Task<bool> {
                ++confirmations;
                // Copied so that the function survives even if it replaces confirmAnswer while
                // running. Without one the quote is declined, yet the confirmation is still
                // counted.
                const auto answer = confirmAnswer;
                co_return answer ? answer(quote) : false;
            },
        };
        sessions.push_back(std::make_unique<CorrectionSession>(std::move(deps)));
        // Sessions are held by pointer, so this reference stays valid when the vector grows.
        return *sessions.back();
    }

    // Waits until the condition holds (replies arrive on the peer's thread).
    static void waitFor(const std::function<bool()>& condition) {
        // ASSERT ends only this helper. On a timeout the failure is recorded but the calling test
        // carries on.
        ASSERT_TRUE(tvlo::test::waitUntil(condition, 5000));
    }

    static QString stored() { return HiveUtil().getString(CorrectionSession::currentTaskKey); }
    static Json storedJson() { return JsonUtil::tryParse(stored()).value_or(Json()); }

    static CorrectionEditEntity edit(const char* id, qint64 start, qint64 end, const QString& original,
                                     const QString& replacement) {
        return correctionEdit(id, start, end, original, replacement);
    }

    void serveResult(const QString& text, const QList<CorrectionEditEntity>& edits,
                     const char* encoding = "UTF16") {
        server.serveResult(text, edits, encoding);
    }

    TempAppSupport appSupport;
    ManualClock clock{ProofServer::startMs};
    ProofServer server;
    // The same id that the scripted user info reports.
    std::optional<qint64> user = 7;
    qint64 accountGeneration = 1;
    int confirmations = 0;
    std::function<bool(const CorrectionQuoteEntity&)> confirmAnswer;
    std::vector<std::unique_ptr<CorrectionSession>> sessions;
};
