// The proofreading session against the scripted server: catalog and tier choice, start with
// its limits and confirmation, submissions that lose their reply or survive a restart,
// polling, cancelling, results, applying suggestions and the status texts.
#include "correction_fixture.h"

#include <QSignalSpy>

using tvlo::test::runSync;

namespace {
// The paths contain the task id "t1", the id the scripted server gives its task. They are matched
// whole, so a request to kTask is not counted under kTasks or kCancel.
const QByteArray kTasks = "/app/correction/v2/tasks";
const QByteArray kTask = "/app/correction/v2/tasks/t1";
const QByteArray kCancel = "/app/correction/v2/tasks/t1/cancel";
const QByteArray kQuotes = "/app/correction/v2/quotes";
} // namespace

class CorrectionSessionTest : public CorrectionTest {
protected:
    // Attached to chapter c1 of book b1 showing the text, with the catalog loaded.
    CorrectionSession& attached(const QString& text) {
        CorrectionSession& session = newSession();
        runSync(session.attach("b1", "c1", text));
        return session;
    }
    // Starts a check of the attached text; with the default script the task is queued.
    void startCheck(CorrectionSession& session) { runSync(session.start("b1", "c1", session.text())); }

    // The session's next poll: 2 s later, then the replies, until the session has taken them
    // (and armed the poll after, when there is one) before the clock moves again.
    void poll(CorrectionSession& session, int expectedRequests) {
        // Read before the clock moves, because moving it may send the poll at once and the new
        // request would then be part of the starting count.
        const int before = HttpTestPeer::shared().requestCount();
        clock.advance(CorrectionSession::pollIntervalMs);
        // At least the expected number, so that an additional request does not leave this waiting.
        // It shows only that the requests went out; the wait after it covers their replies.
        waitFor([&] { return HttpTestPeer::shared().requestCount() >= before + expectedRequests; });
        waitFor([&] { return !session.awaitingServer(); });
    }
};

TEST_F(CorrectionSessionTest, CatalogChoosesTheSecondAvailableTierOrTheFirstAvailable) {
    using T = ProofServer;
    // The default is the second available tier, or the first when only one is available. In the
    // "second unavailable" case only "c" qualifies. With none available the second in the catalog
    // is still selected, but a check cannot start; an empty catalog selects nothing.
    struct Case {
        const char* name;
        Json catalog;
        QString selected;
        bool canStart;
    } cases[] = {
        {"three available",
         Json::array({T::tier("a", "A", true), T::tier("b", "B", true), T::tier("c", "C", true)}), "b", true},
        {"one tier", Json::array({T::tier("a", "A", true)}), "a", true},
        {"second unavailable",
         Json::array({T::tier("a", "A", false), T::tier("b", "B", false), T::tier("c", "C", true)}), "c",
         true},
        {"none available", Json::array({T::tier("a", "A", false), T::tier("b", "B", false)}), "b", false},
        {"empty", Json::array(), "", false},
    };
    for (const Case& c : cases) {
        server.edit([&](ProofServer::Script& s) { s.catalog = c.catalog; });
        // Every case gets a fresh session, since a reload in an old one would try to keep the
        // earlier choice.
        CorrectionSession& session = attached("正文");
        EXPECT_EQ(session.selectedTierId(), c.selected) << c.name;
        EXPECT_EQ(session.canStart(), c.canStart) << c.name;
        EXPECT_FALSE(session.catalogLoading());
        // The balance arrives on its own, beside the catalog.
        waitFor([&] { return !session.balanceLoading(); });
        EXPECT_EQ(session.balance(), 50);
    }

    // A reload keeps a still available choice and replaces one that became unavailable.
    server.edit([](ProofServer::Script& s) {
        s.catalog = Json::array({T::tier("a", "A", true), T::tier("b", "B", true), T::tier("c", "C", true)});
    });
    CorrectionSession& session = attached("正文");
    // "c" is not what the default rule would pick, so finding it after the reload proves that the
    // user's choice was kept.
    session.selectTier("c");
    runSync(session.refreshCatalog());
    EXPECT_EQ(session.selectedTierId(), "c");
    // Index 2 is "c". Once it is unavailable the default rule applies to what is left, "a" and
    // "b", and gives "b".
    server.edit([](ProofServer::Script& s) { s.catalog[2]["available"] = false; });
    runSync(session.refreshCatalog());
    EXPECT_EQ(session.selectedTierId(), "b");
    session.selectTier("c"); // unavailable: nothing changes
    EXPECT_EQ(session.selectedTierId(), "b");
}

TEST_F(CorrectionSessionTest, MalformedCatalogsAndErrorsReadAsMessages) {
    // A reply of the wrong shape, or an error whose code is not a string, gives the general
    // message. Only a well-formed error shows the server's own text.
    struct Case {
        const char* name;
        PeerResponse response;
        const char* message;
    } cases[] = {
        {"not a list", ProofServer::ok({{"tiers", 1}}), "档位加载失败，请重试"},
        {"element not an object", ProofServer::ok(Json::array({"std"})), "档位加载失败，请重试"},
        {"code not a string", ProofServer::failure({{"code", 3}}), "档位加载失败，请重试"},
        {"server error", ProofServer::failure({{"code", "MAINTENANCE"}}, "服务维护中"), "服务维护中"},
    };
    for (Case& c : cases) {
        // A fixed response replaces the scripted one for that method and path. It stays in place
        // until it is overwritten or cleared.
        server.edit([&](ProofServer::Script& s) { s.fixed["GET /app/correction/v2/catalog"] = c.response; });
        CorrectionSession& session = attached("正文");
        EXPECT_EQ(session.message(), QString::fromUtf8(c.message)) << c.name;
        EXPECT_EQ(session.statusText(), QString::fromUtf8(c.message)) << c.name;
        EXPECT_FALSE(session.canStart());
    }
    // The next good load clears the catalog's message.
    server.edit([](ProofServer::Script& s) { s.fixed.clear(); });
    // The session of the last case still carries an error, so reusing it shows that a good load
    // removes the message and allows a check again.
    CorrectionSession& last = *sessions.back();
    runSync(last.refreshCatalog());
    EXPECT_EQ(last.message(), "");
    EXPECT_TRUE(last.canStart());

    // An empty user means signed out. The refresh then asks for a login and the session stops
    // being visible.
    user.reset();
    runSync(last.refreshCatalog());
    EXPECT_EQ(last.message(), "请先登录后使用文本纠错");
    EXPECT_FALSE(last.visible());
}

TEST_F(CorrectionSessionTest, StartCountsCodePointsAgainstTheTierLimit) {
    // The limited tier is put second so that the default rule selects it; the limit of 3 belongs
    // to "std" and not to "basic".
    server.edit([](ProofServer::Script& s) {
        s.catalog = Json::array(
            {ProofServer::tier("basic", "基础", true), ProofServer::tier("std", "标准", true, 3)});
    });
    // Three emoji are six UTF-16 units but three characters: exactly the limit.
    CorrectionSession& session = attached(QStringLiteral("😀😀😀"));
    EXPECT_EQ(session.actualChars(), 3);
    startCheck(session);
    EXPECT_EQ(ProofServer::count("POST", kTasks), 1);
    EXPECT_EQ(confirmations, 0) << "a free quote is submitted without asking";
    EXPECT_EQ(session.task()->status, "QUEUED");
    // The position shown is the number of tasks ahead plus one, so two tasks ahead read as 第 3 位.
    EXPECT_EQ(session.statusText(), "排队中 · 第 3 位");
    EXPECT_EQ(session.startButtonText(), "排队中");
    EXPECT_FALSE(session.canStart());

    server.edit([](ProofServer::Script& s) {
        s.catalog =
            Json::array({ProofServer::tier("basic", "基础", true), ProofServer::tier("std", "标准", true)});
    });
    // 12,345 characters against the limit of 10,000 leave 2,345 over, and the message names all
    // three numbers.
    CorrectionSession& longer = attached(QString(12345, QChar(u'字')));
    ASSERT_EQ(longer.selectedTierId(), "std");
    // The length is checked before a quote is asked for, so the count of quote requests must stay
    // the same and no task is submitted either.
    const int quotes = ProofServer::count("POST", kQuotes);
    startCheck(longer);
    EXPECT_EQ(longer.message(), "当前正文 12,345 字符，超过“标准”单篇 10,000 字符上限，超出 2,345 "
                                "字符。请缩减正文或拆分章节后重试。");
    EXPECT_EQ(ProofServer::count("POST", kQuotes), quotes) << "nothing is sent";

    // 0xD800 is the first half of a surrogate pair. Without its second half the text is not valid
    // UTF-16, and the session refuses it with a message of its own.
    CorrectionSession& broken = attached(QStringLiteral("ab") + QChar(0xD800));
    startCheck(broken);
    EXPECT_EQ(broken.message(), "正文包含无效字符，请检查后重试");
}

TEST_F(CorrectionSessionTest, QuotesThatDoNotFitOrAreDeclinedOrExpireSubmitNothing) {
    // Whatever the reason, the session must end as if nothing had been started: no phase, no
    // pending request, nothing stored, and a new check possible. Declining is the user's own
    // decision and therefore leaves no message.
    struct Case {
        const char* name;
        std::function<void(ProofServer::Script&)> script;
        std::function<bool(const CorrectionQuoteEntity&)> answer;
        const char* message;
        int confirmations;
    } cases[] = {
        {"other character count", [](ProofServer::Script& s) { s.quoteChars = 99; }, nullptr,
         "报价与正文不匹配，请重试", 0},
        {"declined", [](ProofServer::Script& s) { s.quoteGold = 5; },
         [](const CorrectionQuoteEntity&) { return false; }, "", 1},
        {"expired while asking", [](ProofServer::Script& s) { s.quoteGold = 5; },
         [this](const CorrectionQuoteEntity& q) {
             // The user agrees, but at the very moment the quote ends. Reaching expiresAt already
             // counts as expired, so the time has to be compared again after the answer.
             clock.setNowMs(q.expiresAt);
             return true;
         },
         "报价已过期，请重新开始检查", 1},
        {"expired already", [](ProofServer::Script& s) { s.quoteExpiresAt = ProofServer::startMs; }, nullptr,
         "报价已过期，请重新开始检查", 0},
    };
    for (Case& c : cases) {
        server.edit([&](ProofServer::Script& s) {
            // Starts from a new script each time, so that one case's character count, price or
            // expiry does not reach the next. The case's own change comes last and wins.
            s = ProofServer::Script();
            s.catalog = Json::array({ProofServer::tier("std", "标准", true)});
            c.script(s);
        });
        // An earlier case moved the clock to the end of its quote; without this the next quote
        // would already be late.
        clock.setNowMs(ProofServer::startMs);
        confirmations = 0;
        confirmAnswer = c.answer;
        CorrectionSession& session = attached("正文");
        startCheck(session);
        EXPECT_EQ(session.message(), QString::fromUtf8(c.message)) << c.name;
        EXPECT_EQ(confirmations, c.confirmations) << c.name;
        EXPECT_EQ(session.phase(), "") << c.name;
        EXPECT_EQ(session.pending(), nullptr) << c.name;
        EXPECT_EQ(stored(), "") << c.name;
        EXPECT_TRUE(session.canStart()) << c.name;
    }
    // Counted once over all the cases: not one of them may have reached the submission.
    EXPECT_EQ(ProofServer::count("POST", kTasks), 0);

    // A confirmed paid quote is submitted.
    server.edit([](ProofServer::Script& s) { s.quoteExpiresAt = ProofServer::startMs + 60'000; });
    clock.setNowMs(ProofServer::startMs);
    confirmAnswer = [](const CorrectionQuoteEntity& q) { return q.gold == 5; };
    CorrectionSession& session = attached("正文");
    startCheck(session);
    EXPECT_EQ(ProofServer::count("POST", kTasks), 1);
    EXPECT_EQ(session.task()->taskId, "t1");
}

TEST_F(CorrectionSessionTest, ASubmissionIsStoredBeforeItIsSentAndDefinitiveRejectionsForgetIt) {
    CorrectionSession& session = attached("正文");
    startCheck(session);
    const QList<RecordedRequest> submits = ProofServer::requestsTo("POST", kTasks);
    ASSERT_EQ(submits.size(), 1);
    // The body that was sent is compared with the stored record: both must have the same request
    // id, since that id is the only way to find the task again when the reply is lost.
    const Json body = submits[0].json();
    EXPECT_EQ(body["quoteId"], "q1");
    EXPECT_EQ(body["bookId"], "b1");
    EXPECT_EQ(body["text"], "正文");
    const Json record = storedJson();
    EXPECT_EQ(record["clientRequestId"], body["clientRequestId"]);
    // 32 hexadecimal digits and four dashes make 36.
    EXPECT_EQ(QString::fromStdString(body["clientRequestId"].get<std::string>()).size(), 36)
        << "a dashed UUID";
    EXPECT_EQ(record["taskId"], "t1");
    EXPECT_EQ(record["originalHash"], CorrectionEdits::hash("正文").toStdString());
    // The quote's end is stored with the request, so that a later session can still tell when an
    // unanswered submission may be given up.
    EXPECT_EQ(record["expiresAt"], ProofServer::startMs + 60'000);
    EXPECT_EQ(record["userId"], 7);

    // A definitive rejection of a fresh submission forgets it and reloads the balance.
    sessions.clear();
    // Empties the stored record so that the next session does not take up the earlier task.
    // Despite its name, setBool() is given a string here.
    runSync(HiveUtil().setBool(CorrectionSession::currentTaskKey, ""));
    server.edit([](ProofServer::Script& s) {
        s.task = nullptr;
        s.submitError = {{"code", "INSUFFICIENT_GOLD"}};
    });
    CorrectionSession& second = attached("另一段正文");
    // Set after attaching, so a balance of 0 can only come from a load made after this point.
    server.edit([](ProofServer::Script& s) { s.gold = 0; });
    startCheck(second);
    EXPECT_EQ(second.message(), "提交被拒绝");
    EXPECT_EQ(second.pending(), nullptr);
    EXPECT_EQ(stored(), "");
    waitFor([&] { return second.balance() == 0; });
}

TEST_F(CorrectionSessionTest, ALostReplyKeepsTheRequestAndARestartFindsItByRequestId) {
    // The two flags together play a request that is lost on its way: the client gets no reply and
    // the server has no task. The client cannot tell this from a lost answer, so it must not drop
    // the request.
    server.edit([](ProofServer::Script& s) {
        s.dropSubmitReply = true;
        s.submitCreatesTask = false; // the submission never arrived
    });
    CorrectionSession& session = attached("正文");
    startCheck(session);
    ASSERT_NE(session.pending(), nullptr);
    // The record has no task id yet; the request id is all that can be used for the lookup.
    EXPECT_EQ(session.pending()->taskId, "");
    EXPECT_TRUE(session.isWorking());
    EXPECT_EQ(session.message(), "提交状态待确认，正在重试。") << "the lookup right after the lost reply";
    // Copied, because the session it comes from is destroyed below, and its pending record with
    // it.
    const QString requestId = session.pending()->clientRequestId;
    const QList<RecordedRequest> lookups =
        ProofServer::requestsTo("GET", "/app/correction/v2/tasks/by-request/" + requestId.toUtf8());
    ASSERT_EQ(lookups.size(), 1);
    // The lookup names the quote as well as the request.
    EXPECT_EQ(lookups[0].query, "quoteId=q1");
    EXPECT_EQ(storedJson()["clientRequestId"], requestId.toStdString());

    // A restart (the process ends with the panel open): a second session over the same
    // store, before the first reply.
    sessions.erase(sessions.begin());
    CorrectionSession& restarted = newSession();
    // Only the balance is refreshed, yet the stored request is already there. Its state is still
    // open, so the texts say that it is being confirmed and the button does not offer a new start.
    runSync(restarted.refreshBalance());
    ASSERT_NE(restarted.pending(), nullptr);
    EXPECT_EQ(restarted.pending()->clientRequestId, requestId);
    EXPECT_EQ(restarted.statusText(), "正在确认任务…");
    EXPECT_EQ(restarted.statusDetail(), "状态确认前请勿重复提交。");
    EXPECT_EQ(restarted.startButtonText(), "确认中");

    // The server now holds the task for that request id: the next refresh adopts it.
    server.edit([&](ProofServer::Script& s) {
        // The request id has to match the stored one, otherwise the session would refuse the task
        // as somebody else's. The hash ties the task to the attached text.
        s.task = {{"taskId", "t1"},      {"clientRequestId", requestId.toStdString()},
                  {"bookId", "b1"},      {"chapterId", "c1"},
                  {"status", "RUNNING"}, {"originalHash", CorrectionEdits::hash("正文").toStdString()}};
    });
    runSync(restarted.attach("b1", "c1", "正文"));
    ASSERT_TRUE(restarted.task());
    EXPECT_EQ(restarted.task()->status, "RUNNING");
    // The task id is written to the store on adoption, so a further restart can ask for the task
    // directly.
    EXPECT_EQ(storedJson()["taskId"], "t1");
    EXPECT_EQ(restarted.statusText(), "正在检查…");
    EXPECT_EQ(restarted.statusDetail(), "收起后继续检查。");
    EXPECT_EQ(restarted.message(), "");
}

TEST_F(CorrectionSessionTest, AnUnknownRequestIsReleasedAfterTheGracePeriod) {
    // A record with neither task nor quote (rebuilt long ago) that the server does not know.
    runSync(HiveUtil().setBool(CorrectionSession::currentTaskKey,
                               R"({"userId":7,"clientRequestId":"old","bookId":"b1","chapterId":"c1"})"));
    CorrectionSession& session = attached("正文");
    EXPECT_EQ(session.message(), "提交状态待确认，正在重试。");
    // 36 polls, two seconds apart, reach 72 seconds, and the request must survive every one of
    // them.
    for (int waited = 2; waited < 74; waited += 2) {
        poll(session, 1);
        ASSERT_NE(session.pending(), nullptr) << waited;
    }
    // These two polls stand for 74 and 76 seconds. The request is checked only after the second,
    // by which time it has been given up, the store is empty and a new check is possible.
    poll(session, 1);
    poll(session, 1);
    EXPECT_EQ(session.pending(), nullptr);
    EXPECT_EQ(session.message(), "任务记录已失效，请重新检查");
    EXPECT_EQ(stored(), "");
    EXPECT_TRUE(session.canStart());
    const int lookups = ProofServer::count("GET", "/app/correction/v2/tasks/by-request/old");
    // One more interval must send nothing: the poll that released the request may not have armed
    // another.
    clock.advance(CorrectionSession::pollIntervalMs);
    EXPECT_FALSE(session.awaitingServer());
    EXPECT_EQ(ProofServer::count("GET", "/app/correction/v2/tasks/by-request/old"), lookups)
        << "polling ended";
}

TEST_F(CorrectionSessionTest, ASubmissionThatNeverArrivedIsReleasedOnceItsQuoteHasExpired) {
    server.edit([](ProofServer::Script& s) {
        s.dropSubmitReply = true;
        s.submitCreatesTask = false;
        // A short life of 10 seconds for the quote. As the record knows this end, the grace period
        // counts from there and not from the submission.
        s.quoteExpiresAt = ProofServer::startMs + 10'000;
    });
    CorrectionSession& session = attached("正文");
    startCheck(session);
    ASSERT_NE(session.pending(), nullptr);
    // Within the quote's life and the grace period after it, the request waits.
    clock.setNowMs(ProofServer::startMs + 10'000 + 72'000);
    poll(session, 1);
    ASSERT_NE(session.pending(), nullptr);
    EXPECT_FALSE(session.canStart());
    poll(session, 1);
    EXPECT_EQ(session.pending(), nullptr);
    EXPECT_EQ(session.message(), "任务记录已失效，请重新检查");
    EXPECT_TRUE(session.canStart());
}

TEST_F(CorrectionSessionTest, RepliesNeverMoveATaskBackOrBelongToAnotherRequest) {
    CorrectionSession& session = attached("正文");
    startCheck(session);
    server.setTaskStatus("RUNNING");
    runSync(session.refresh());
    EXPECT_EQ(session.task()->status, "RUNNING");
    // Replies can overtake each other, so an older status must not undo a newer one. The server is
    // set back on purpose, and the session has to stay at RUNNING.
    server.setTaskStatus("QUEUED");
    runSync(session.refresh());
    EXPECT_EQ(session.task()->status, "RUNNING") << "QUEUED after RUNNING is ignored";

    server.edit([](ProofServer::Script& s) {
        // The final status comes with another request's id. The mismatch rejects the reply as a
        // whole, so not even its status is taken over.
        s.task["status"] = "SUCCEEDED";
        s.task["clientRequestId"] = "someone-else";
    });
    runSync(session.refresh());
    EXPECT_EQ(session.message(), "任务响应不匹配，请重新查询");
    EXPECT_EQ(session.task()->status, "RUNNING");
}

TEST_F(CorrectionSessionTest, TypingWhileQueuedCancelsOnceAndTheButtonForcesAnother) {
    // The server accepts the cancel but leaves the task queued. That keeps the session in the
    // state in which a second cancel could go out by mistake.
    server.edit([](ProofServer::Script& s) { s.cancelKeepsQueued = true; });
    CorrectionSession& session = attached("正文");
    startCheck(session);
    ASSERT_EQ(session.task()->status, "QUEUED");

    session.textChanged("c1", "正文", "正文一");
    // textChanged() gives nothing to wait for, so the test watches the server for the cancel and
    // then lets the session take the reply before it looks at the record.
    waitFor([] { return ProofServer::count("POST", kCancel) == 1; });
    waitFor([&] { return !session.awaitingServer(); });
    EXPECT_TRUE(session.pending()->cancelRequested);
    EXPECT_TRUE(storedJson()["cancelRequested"].get<bool>());
    EXPECT_EQ(session.statusText(), "正在取消排队…");
    EXPECT_EQ(session.statusDetail(), "正文已更新，正在取消本次排队。");

    // The cancel marks the record, then decides: a second one would be awaiting the server.
    QSignalSpy changes(&session, &CorrectionSession::changed);
    session.textChanged("c1", "正文一", "正文一二");
    waitFor([&] { return changes.size() >= 2; });
    EXPECT_FALSE(session.awaitingServer());
    EXPECT_EQ(ProofServer::count("POST", kCancel), 1) << "one cancel per task";

    // The argument forces a further request although the record is already marked as being
    // cancelled; this is how the button differs from typing.
    runSync(session.cancel(true));
    EXPECT_EQ(ProofServer::count("POST", kCancel), 2);

    // Now the server really cancels. The final status ends the work and clears the mark on the
    // record.
    server.edit([](ProofServer::Script& s) { s.cancelKeepsQueued = false; });
    runSync(session.cancel(true));
    EXPECT_EQ(session.task()->status, "CANCELLED");
    EXPECT_EQ(session.statusText(), "已取消排队");
    EXPECT_FALSE(session.pending()->cancelRequested);
    EXPECT_FALSE(session.isWorking());
}

TEST_F(CorrectionSessionTest, PollsEveryTwoSecondsOnlyWhileShownAndStopsAtAFinalStatus) {
    CorrectionSession& session = attached("正文");
    startCheck(session);
    server.setTaskStatus("RUNNING");
    poll(session, 1);
    EXPECT_EQ(session.task()->status, "RUNNING");
    // Taken after the first poll, so the next one must add exactly one; this shows that each poll
    // arms the one after it.
    const int fetches = ProofServer::count("GET", kTask);
    poll(session, 1);
    EXPECT_EQ(ProofServer::count("GET", kTask), fetches + 1);

    session.hide(); // running: nothing is cancelled, polling stops
    // Three intervals, so that a timer left running would have had several chances to send
    // something.
    clock.advance(CorrectionSession::pollIntervalMs * 3);
    EXPECT_FALSE(session.awaitingServer());
    EXPECT_EQ(ProofServer::count("GET", kTask), fetches + 1);
    EXPECT_EQ(ProofServer::count("POST", kCancel), 0);

    server.setTaskStatus("SUCCEEDED");
    serveResult("正文", {edit("e1", 0, 1, "正", "整")});
    // Attaching again shows the session and asks for the task at once, so the final status and its
    // result arrive without a poll.
    runSync(session.attach("b1", "c1", "正文"));
    EXPECT_EQ(session.statusText(), "发现 1 处建议");
    EXPECT_TRUE(session.resultValid());
    const int requests = HttpTestPeer::shared().requestCount();
    clock.advance(CorrectionSession::pollIntervalMs * 3);
    EXPECT_FALSE(session.awaitingServer());
    EXPECT_EQ(HttpTestPeer::shared().requestCount(), requests) << "no polls after a final status";

    // Closing while queued withdraws the request.
    sessions.clear();
    runSync(HiveUtil().setBool(CorrectionSession::currentTaskKey, ""));
    // The server must forget the finished task too, or the new session could meet it again.
    server.edit([](ProofServer::Script& s) { s.task = nullptr; });
    CorrectionSession& queued = attached("另一章");
    startCheck(queued);
    ASSERT_EQ(queued.task()->status, "QUEUED");
    // Hiding cancels a queued task but leaves a running one alone. No cancel was sent earlier in
    // this test, so the one counted below is this one.
    queued.hide();
    waitFor([] { return ProofServer::count("POST", kCancel) == 1; });
}

TEST_F(CorrectionSessionTest, ResultsAreTakenOnlyForTheExactTextTheyWereMadeFor) {
    // Only an expired result releases the request, since it can no longer be fetched. In the other
    // cases the task is kept, so that a refresh can try again, while no suggestion is shown.
    struct Case {
        const char* name;
        std::function<void()> script;
        const char* message;
        bool released;
    } cases[] = {
        {"result expired",
         [this] {
             server.edit([](ProofServer::Script& s) { s.resultError = {{"code", "RESULT_EXPIRED"}}; });
         },
         "结果已过期，请重新检查", true},
        {"other offset encoding", [this] { serveResult("正文", {edit("e1", 0, 1, "正", "整")}, "UTF8"); },
         "结果暂未获取，请刷新重试", false},
        {"edit that does not fit", [this] { serveResult("正文", {edit("e1", 0, 1, "错", "整")}); },
         "结果暂未获取，请刷新重试", false},
        {"result of another text", [this] { serveResult("别的正文", {edit("e1", 0, 1, "别", "另")}); },
         "结果暂未获取，请刷新重试", false},
    };
    for (Case& c : cases) {
        // Each case submits its own task, so the one before it and its error are removed from the
        // server, and the stored record is emptied as well.
        server.edit([](ProofServer::Script& s) {
            s.task = nullptr;
            s.resultError = nullptr;
        });
        runSync(HiveUtil().setBool(CorrectionSession::currentTaskKey, ""));
        CorrectionSession& session = attached("正文");
        startCheck(session);
        server.setTaskStatus("SUCCEEDED");
        c.script();
        runSync(session.refresh());
        EXPECT_EQ(session.message(), QString::fromUtf8(c.message)) << c.name;
        EXPECT_TRUE(session.edits().isEmpty()) << c.name;
        EXPECT_FALSE(session.resultValid()) << c.name;
        EXPECT_EQ(session.pending() == nullptr, c.released) << c.name;
        if (c.released) {
            EXPECT_EQ(stored(), "");
        }
        // The fixture keeps the session until it is cleared, so it is hidden to stop it from
        // acting during the next case.
        session.hide();
    }
}

TEST_F(CorrectionSessionTest, ApplyingOneSuggestionShiftsTheOthersAndTheEditorsNotificationKeepsThem) {
    const QString original = QStringLiteral("今天天汽很好，我们去公圆玩吧。");
    CorrectionSession& session = attached(original);
    startCheck(session);
    server.setTaskStatus("SUCCEEDED");
    // Offsets refer to the original text: 汽 at 3, 公圆 from 10 to 12, and an insertion at 14, just
    // before the closing 。 and not after it.
    serveResult(original, {edit("e1", 3, 4, "汽", "气"), edit("e2", 10, 12, "公圆", "公园"),
                           edit("e3", 14, 14, "", "！")});
    runSync(session.refresh());
    ASSERT_EQ(session.edits().size(), 3);
    EXPECT_EQ(session.statusText(), "发现 3 处建议");

    // The editor: holds the text and reports its own change the way the pane does.
    QString editor = original;
    // Reports the change from inside apply(), while the session is still at work. The session has
    // to recognise this notification as its own edit; taken for typing, it would retire the
    // remaining suggestions.
    const auto writer = [&](const QString& next) {
        const QString previous = editor;
        editor = next;
        session.textChanged("c1", previous, next);
    };
    session.apply("c1", writer, session.edits()[1], editor); // 公圆 → 公园 (same length)
    EXPECT_EQ(editor, "今天天汽很好，我们去公园玩吧。");
    ASSERT_EQ(session.edits().size(), 2);
    EXPECT_TRUE(session.resultValid());
    EXPECT_EQ(session.text(), editor);

    EXPECT_EQ(session.edits()[0].id, "e1");
    // Without a chosen edit all remaining ones are applied: e1 replaces one character with one,
    // and e3 inserts ！ before the full stop, giving 吧！。 at the end.
    session.apply("c1", writer, std::nullopt, editor);
    EXPECT_EQ(editor, "今天天气很好，我们去公园玩吧！。");
    EXPECT_TRUE(session.edits().isEmpty());
    EXPECT_TRUE(session.resultValid());
    EXPECT_EQ(session.statusText(), "检查完成，暂无建议");

    // Typing retires the result; apply then answers with the text-changed message.
    session.textChanged("c1", editor, editor + "好");
    editor += "好";
    EXPECT_EQ(session.statusText(), "正文已更新，请重新检查");
    // With the result retired, the writer is not used: the call only leaves the message, and a new
    // check is allowed.
    session.apply("c1", writer, std::nullopt, editor);
    EXPECT_EQ(session.message(), "正文已更新，请重新检查");
    EXPECT_TRUE(session.canStart());
}

TEST_F(CorrectionSessionTest, AWriterThatThrowsLeavesTheEditorsTextAndAllowsANewCheck) {
    const QString original = QStringLiteral("天汽");
    CorrectionSession& session = attached(original);
    startCheck(session);
    server.setTaskStatus("SUCCEEDED");
    serveResult(original, {edit("e1", 1, 2, "汽", "气")});
    runSync(session.refresh());
    ASSERT_EQ(session.edits().size(), 1);
    // The exception must not leave apply(). The session keeps the original text, drops the
    // suggestions it can no longer vouch for and is ready for another check.
    session.apply(
        "c1", [](const QString&) { throw std::runtime_error("纠错所属正文已变化"); }, std::nullopt, original);
    EXPECT_EQ(session.message(), "采纳未完成，请核对正文后重新检查");
    EXPECT_EQ(session.statusText(), "采纳未完成，请核对正文后重新检查");
    EXPECT_EQ(session.statusDetail(), "");
    EXPECT_EQ(session.text(), original);
    EXPECT_TRUE(session.edits().isEmpty());
    EXPECT_TRUE(session.canStart());
    EXPECT_EQ(session.startButtonText(), "开始检查");

    // Ignoring needs a valid result.
    CorrectionSession& other = attached(original);
    runSync(other.refresh());
    ASSERT_EQ(other.edits().size(), 1);
    other.ignore(other.edits()[0]);
    EXPECT_TRUE(other.edits().isEmpty());
    EXPECT_EQ(other.statusText(), "检查完成，暂无建议");
}

TEST_F(CorrectionSessionTest, StatusTextsOfQueuesFailuresRefundsAndOtherChapters) {
    // A session that was never attached has no status or detail, but its button already carries
    // the label for a start.
    EXPECT_EQ(newSession().statusText(), "");
    EXPECT_EQ(sessions.back()->statusDetail(), "");
    EXPECT_EQ(sessions.back()->startButtonText(), "开始检查");

    CorrectionSession& session = attached("正文");
    startCheck(session);
    server.edit([](ProofServer::Script& s) {
        s.task["queueAhead"] = 0;
        // 3725 seconds are 1 hour, 2 minutes and 5 seconds; the text drops the seconds. Nobody
        // ahead means the first position, not zero.
        s.task["queueWaitSeconds"] = 3725;
    });
    runSync(session.refresh());
    EXPECT_EQ(session.statusText(), "排队中 · 第 1 位");
    EXPECT_EQ(session.statusDetail(), "已等待 1 小时 2 分 · 收起将取消排队。");
    // Without the number ahead no position can be worked out, so the text falls back to a general
    // one.
    server.edit([](ProofServer::Script& s) { s.task.erase("queueAhead"); });
    runSync(session.refresh());
    EXPECT_EQ(session.statusText(), "正在排队…");

    // The same request seen from another chapter.
    runSync(session.attach("b1", "c2", "别章"));
    EXPECT_EQ(session.statusText(), "另一章节正在排队");
    EXPECT_EQ(session.statusDetail(), "已等待 1 小时 2 分 · 收起将取消排队。");
    EXPECT_FALSE(session.canStart()) << "one request at a time";

    server.edit([](ProofServer::Script& s) {
        // The failure code chooses the status text. The detail comes from the accounting: REFUNDED
        // with both gold and free characters above 0 names both as returned.
        s.task["status"] = "FAILED";
        s.task["failureCode"] = "CONNECTION_CHANGED";
        s.task["accountingStatus"] = "REFUNDED";
        s.task["gold"] = 5;
        s.task["freeChars"] = 2;
    });
    runSync(session.attach("b1", "c1", "正文"));
    EXPECT_EQ(session.statusText(), "服务已更新，请重试");
    EXPECT_EQ(session.statusDetail(), "积分和免费额度已退还。");
    EXPECT_EQ(session.startButtonText(), "开始检查");
    runSync(session.attach("b1", "c2", "别章"));
    EXPECT_EQ(session.statusText(), "");
    EXPECT_EQ(session.statusDetail(), "") << "a finished task of another chapter";
    EXPECT_TRUE(session.canStart());
}

TEST_F(CorrectionSessionTest, AnAccountChangeForgetsTheRequest) {
    CorrectionSession& session = attached("正文");
    startCheck(session);
    server.setTaskStatus("RUNNING");
    runSync(session.refresh());
    // Makes sure there is a record to forget; otherwise the empty store below would prove nothing.
    ASSERT_NE(stored(), "");

    runSync(session.clearForAccountChange());
    EXPECT_EQ(stored(), "");
    EXPECT_EQ(session.pending(), nullptr);
    // The number stands for the current sign-in. It goes up with every account change, and the
    // session compares it to tell whether a reply is still meant for it.
    ++accountGeneration; // signed in again
    runSync(session.attach("b1", "c1", "正文"));
    EXPECT_EQ(session.pending(), nullptr);
    EXPECT_EQ(session.statusText(), "");
    EXPECT_TRUE(session.canStart());

    // A reply that arrives after the account changed touches nothing.
    startCheck(session);
    server.setTaskStatus("RUNNING");
    // The refresh starts at once under the old number, which is raised before the reply is taken.
    // The RUNNING it brings is discarded, so the task stays QUEUED.
    auto late = session.refresh();
    ++accountGeneration;
    runSync(std::move(late));
    EXPECT_EQ(session.task()->status, "QUEUED");
}
