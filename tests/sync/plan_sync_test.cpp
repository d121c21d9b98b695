// Step 7 of the push (statistics, then word-count plans) and the plan conflicts that the push
// and the pull put to the writer.
#include "event/event_bus.h"
#include "entity/plan/code_word_plan_entity.h"
#include "event/events.h"
#include "sync/sync_push_fixture.h"

namespace {

using Fault = SyncTestServer::Fault;
const QString kPushStatistic = QStringLiteral("/app/sync/push/statistic");
const QString kPushPlan = QStringLiteral("/app/sync/push/codeWordPlan");

// A plan in the server's JSON form. It differs from localPlan() on purpose-relevant fields: the
// cycle target is 30 times the daily one, so 1000 gives 30000, while a local plan uses 7 times, so
// 3000 gives 21000. In these tests status 1 is an active plan and status 2 an ended one.
Json cloudPlan(const char* id, const char* series, qint64 revision, const char* effective, qint64 status = 1,
               qint64 daily = 1000, const char* endDate = "") {
    return Json{{"id", id},
                {"userId", 7},
                {"seriesId", series},
                {"revision", revision},
                {"cycleType", 2},
                {"dailyTarget", daily},
                {"cycleTargetMode", 1},
                {"cycleTarget", daily * 30},
                {"effectiveDate", effective},
                {"endDate", endDate},
                {"status", status},
                {"usn", 0},
                {"dirty", 0},
                {"createdAt", 5},
                {"updatedAt", 6}};
}

// Replaces the conflict prompt with a scripted one, so a test can fix the writer's answers
// beforehand and inspect afterwards what was asked. An answer of true keeps the local plan, false
// takes the cloud plan.
class PlanSyncTest : public SyncPushTest {
protected:
    // The writer's answers, in order, and the plans each prompt was shown.
    QList<bool> choices;
    // The first of each pair is the local plan, the second the cloud plan.
    QList<QPair<Json, Json>> prompts;
    int planUpdates = 0;
    EventSubscription planSubscription;

    void SetUp() override {
        SyncPushTest::SetUp();
        // The prompt is a shared hook returned by reference, so assigning to it changes what the
        // sync code calls. Both plans are recorded before the answer is given. When no scripted
        // answer is left, the local plan is kept.
        SyncUtil::codeWordPlanConflictPrompt() = [this](CodeWordPlanEntity local,
                                                        CodeWordPlanEntity cloud) -> QCoro::Task<bool> {
            prompts.append(qMakePair(local.toJson(), cloud.toJson()));
            // Runs while the sync is still waiting for the answer, which lets a test look at the
            // database at that very moment.
            onPrompt();
            co_return choices.isEmpty() ? true : choices.takeFirst();
        };
        planSubscription =
            eventBus().on<CodeWordPlanUpdatedEvent>([this](const CodeWordPlanUpdatedEvent&) { ++planUpdates; });
        // Starts with the cursor level with the server, so usns handed out to a push follow on
        // from it directly and the cursor can move up to them.
        setLastSyncUsn(server->usn());
    }
    void TearDown() override {
        // The prompt and the event handler both capture this fixture, so they are dropped before
        // it is torn down. Left in place, they would point at a destroyed object.
        SyncUtil::codeWordPlanConflictPrompt() = nullptr;
        planSubscription = EventSubscription();
        SyncPushTest::TearDown();
    }
    std::function<void()> onPrompt = [] {};

    // Writes the row directly with userId 0, so a test can see the signed-in user being filled in.
    // The default daily target of 3000 tells a local plan apart from the cloud default of 1000.
    static void localPlan(const std::string& id, const std::string& series, qint64 revision,
                          const std::string& effective, qint64 status, qint64 usn, int dirty, qint64 daily = 3000) {
        sql({"INSERT INTO code_word_plan(id,userId,seriesId,revision,cycleType,dailyTarget,cycleTargetMode,"
             "cycleTarget,effectiveDate,endDate,status,usn,dirty,createdAt,updatedAt) VALUES(" +
             q(id) + ",0," + q(series) + "," + std::to_string(revision) + ",1," + std::to_string(daily) + ",1," +
             std::to_string(daily * 7) + "," + q(effective) + ",''," + std::to_string(status) + "," +
             std::to_string(usn) + "," + std::to_string(dirty) + ",1,100)"});
    }
    // Returns a null Json when there is no such row, which the tests use to show that a plan was
    // not stored.
    static Json plan(const std::string& id) {
        const auto r = rows("SELECT * FROM code_word_plan WHERE id='" + id + "'");
        return r.empty() ? Json() : r.front();
    }
    // The row must exist, because value() needs an object and plan() gives null for an unknown id.
    // The -1 stands in for an absent column.
    static qint64 field(const std::string& id, const char* name) { return plan(id).value(name, Json(-1)).get<qint64>(); }
    static std::string textField(const std::string& id, const char* name) {
        return plan(id).value(name, Json("")).get<std::string>();
    }
    // Counts requests from 0, so 1 is the second push. An index past the end gives an empty list.
    QStringList sentPlanIds(int request) const { return sentIds(kPushPlan).value(request); }
};

} // namespace

TEST_F(PlanSyncTest, DirtyStatisticsGoUpInOneRequestAndTheCursorStopsAtAnotherDevicesChange) {
    // s1 and s2 are dirty and s0 is clean, so the request must carry just the first two.
    sql({"INSERT INTO book_statistic(id,inputSeconds,timingVersion,sessionSeconds,idleSeconds,inputWordCount,usn,"
         "dirty,createdAt,updatedAt) VALUES('s1',60,1,90,10,120,0,1,1,1),('s2',30,NULL,NULL,NULL,40,0,1,2,2),"
         "('s0',1,NULL,NULL,NULL,1,3,0,0,0)"});
    const qint64 before = lastSyncUsn();
    server->clearLog();
    EXPECT_TRUE(push());
    EXPECT_EQ(server->paths(), QStringList{kPushStatistic});
    EXPECT_EQ(sentIds(kPushStatistic), (QList<QStringList>{{"s1", "s2"}}));
    const auto pushes = server->requestsTo(kPushStatistic);
    ASSERT_EQ(pushes.size(), 1);
    const Json sent = pushes.front().json()[1];
    EXPECT_EQ(sent["userId"], 7);
    // The NULL of s2 travels as JSON null and is not turned into 0.
    EXPECT_TRUE(sent["timingVersion"].is_null());
    EXPECT_EQ(count("book_statistic", "dirty=1"), 0);
    EXPECT_EQ(column("book_statistic", "s2", "usn"), before + 2);
    // The two rows take before + 1 and before + 2. Nothing lies between them and the cursor, so
    // the cursor may move to the last one.
    EXPECT_EQ(lastSyncUsn(), before + 2);
    EXPECT_EQ(syncingOf(SyncDataCategory::statistic).size(), 1);

    // Another device commits while the request is in flight: its usn lies between the cursor
    // and ours, so the cursor must not pass it before it was pulled.
    sql({"UPDATE book_statistic SET dirty=1 WHERE id='s1'"});
    server->commitOnRequest(kPushStatistic, 2, "book", book("b9", ""));
    EXPECT_TRUE(push());
    EXPECT_EQ(count("book_statistic", "dirty=1"), 0);
    // s1 is acknowledged and clean, yet the cursor stays at before + 2. Moving it to the new usn
    // of s1 would make the next pull skip the book b9.
    EXPECT_EQ(lastSyncUsn(), before + 2);
}

TEST_F(PlanSyncTest, APushedPlanComesBackCleanWithItsUsnAndTheSignedInUser) {
    localPlan("p", "s", 1, "2023-11-15", 1, 0, 1);
    server->clearLog();
    EXPECT_TRUE(push());
    EXPECT_EQ(sentIds(kPushPlan), (QList<QStringList>{{"p"}}));
    EXPECT_EQ(field("p", "dirty"), 0);
    EXPECT_EQ(field("p", "userId"), 7);
    EXPECT_EQ(field("p", "usn"), server->usn());
    EXPECT_EQ(lastSyncUsn(), server->usn());
    EXPECT_EQ(syncingOf(SyncDataCategory::codeWordPlan).size(), 1);
    // The update event is counted once the event loop has run, so the loop is pumped before the
    // counter is read.
    pump();
    EXPECT_GE(planUpdates, 1);
    EXPECT_TRUE(prompts.isEmpty());
}

TEST_F(PlanSyncTest, AnActiveCloudPlanWithoutAnActiveLocalPlanFailsWithoutChanges) {
    // The only local plan has ended, so there is no active pair to let the writer choose between.
    // The push fails without a prompt, and neither side's plan is written.
    localPlan("ended", "s", 1, "2023-11-01", 2, 0, 1);
    server->commit("codeWordPlan", cloudPlan("c", "t", 1, "2023-11-10"));
    server->answerPlanConflict("c");
    // The whole row is kept for comparison, so a change to the usn, the dirty flag or a timestamp
    // would be noticed as well.
    const Json before = plan("ended");
    EXPECT_FALSE(push());
    EXPECT_EQ(errorText(lastError()), "本机码字计划状态异常，请重新同步");
    EXPECT_EQ(plan("ended"), before);
    EXPECT_TRUE(plan("c").is_null());
    EXPECT_TRUE(prompts.isEmpty());
}

TEST_F(PlanSyncTest, AnEndedCloudPlanIsStoredCleanAndThePushGoesAgainUpToThreeTimes) {
    localPlan("p", "s", 2, "2023-11-15", 1, 0, 1);
    server->commit("codeWordPlan", cloudPlan("old", "s", 1, "2023-11-01", 2, 1000, "2023-11-14"));
    server->answerPlanConflict("old");
    server->clearLog();
    EXPECT_TRUE(push());
    EXPECT_TRUE(prompts.isEmpty());
    EXPECT_EQ(field("old", "dirty"), 0);
    EXPECT_EQ(field("old", "status"), 2);
    // The first push of p meets the conflict. The ended cloud plan is stored without asking, and
    // the second push of p is accepted.
    EXPECT_EQ(sentIds(kPushPlan), (QList<QStringList>{{"p"}, {"p"}}));
    EXPECT_EQ(field("p", "dirty"), 0);

    // A server that answers every push so: the step gives up after three restarts.
    sql({"UPDATE code_word_plan SET dirty=1 WHERE id='p'"});
    // Ten conflict answers are more than the step will use, so it is the step's own limit that
    // ends the loop.
    server->answerPlanConflict("old", std::nullopt, 10);
    server->clearLog();
    EXPECT_FALSE(push());
    EXPECT_EQ(errorText(lastError()), "码字计划冲突，请重新同步");
    // One first push and three restarts make four requests. The plan stays dirty, so a later sync
    // can send it again.
    EXPECT_EQ(server->requestsTo(kPushPlan).size(), 4);
    EXPECT_EQ(field("p", "dirty"), 1);
}

TEST_F(PlanSyncTest, KeepingTheLocalPlanWithTheSameIdTakesTheCloudUsnAndPushesAtOnce) {
    // Both sides hold plan p, the local one based on usn 2 and the cloud one with a newer usn. The
    // daily targets 3000 and 500 show whose content is used.
    localPlan("p", "s", 1, "2023-11-15", 1, 2, 1, 3000);
    Json cloud = cloudPlan("p", "s", 1, "2023-11-15", 1, 500);
    const qint64 cloudUsn = server->commit("codeWordPlan", cloud);
    server->answerPlanConflict("p");
    choices = {true};
    server->clearLog();
    EXPECT_TRUE(push());
    ASSERT_EQ(prompts.size(), 1);
    EXPECT_EQ(prompts[0].first["dailyTarget"], 3000); // the local plan first
    EXPECT_EQ(prompts[0].second["dailyTarget"], 500);
    const auto pushes = server->requestsTo(kPushPlan);
    ASSERT_EQ(pushes.size(), 2);
    // The repeated push carries the local content on top of the cloud's usn, not the old usn 2.
    // The conflict is thereby settled in the same step, without waiting for another cycle.
    EXPECT_EQ(pushes[1].json()[0]["usn"], cloudUsn);
    EXPECT_EQ(pushes[1].json()[0]["dailyTarget"], 3000);
    EXPECT_EQ(field("p", "dailyTarget"), 3000);
    EXPECT_EQ(field("p", "dirty"), 0);
    EXPECT_EQ(server->row("codeWordPlan", "p")->value("dailyTarget", 0), 3000);
}

TEST_F(PlanSyncTest, TakingTheCloudPlanWithTheSameIdReplacesTheLocalEditsClean) {
    localPlan("p", "s", 1, "2023-11-15", 1, 2, 1, 3000);
    server->commit("codeWordPlan", cloudPlan("p", "s", 1, "2023-11-15", 1, 500));
    server->answerPlanConflict("p");
    choices = {false};
    server->clearLog();
    EXPECT_TRUE(push());
    // The cloud plan is stored clean, so nothing is left to send and no second request follows.
    EXPECT_EQ(server->requestsTo(kPushPlan).size(), 1);
    EXPECT_EQ(field("p", "dailyTarget"), 500);
    EXPECT_EQ(field("p", "dirty"), 0);
    EXPECT_EQ(field("p", "usn"), server->row("codeWordPlan", "p")->value("usn", 0));
}

TEST_F(PlanSyncTest, KeepingTheLocalPlanAgainstAnotherPlanEndsTheCloudPlanAndPushesBoth) {
    // Today is 2023-11-15 in Shanghai.
    localPlan("l", "s", 2, "2023-11-15", 1, 0, 1);
    // The two plans have different ids, so both remain as rows and one of them has to end. No
    // answer is scripted here, so the prompt falls back to keeping the local plan.
    server->commit("codeWordPlan", cloudPlan("c", "s", 3, "2023-11-01"));
    server->answerPlanConflict("c");
    server->clearLog();
    EXPECT_TRUE(push());
    // Ending the cloud plan is itself a local change, so the second request carries both l and c.
    EXPECT_EQ(sentPlanIds(1).size(), 2);
    // The kept plan must rank above both: the revisions are 2 and 3, so it becomes 4. The cloud
    // plan ends on 2023-11-14, the day before l takes effect, so the two do not overlap.
    EXPECT_EQ(field("l", "revision"), 4);
    EXPECT_EQ(field("l", "status"), 1);
    EXPECT_EQ(field("c", "status"), 2);
    EXPECT_EQ(textField("c", "endDate"), "2023-11-14");
    EXPECT_EQ(count("code_word_plan", "dirty=1"), 0);
    EXPECT_EQ(server->row("codeWordPlan", "c")->value("status", 0), 2);
}

TEST_F(PlanSyncTest, ASecondConflictAfterTheChoiceIsReportedAndKeepsTheOutcomeDirty) {
    // The second conflict is answered once with a reason from the server and once without. The
    // first text must reach the writer as it is, the other case falls back to the general message.
    for (const std::optional<QString>& reason : {std::optional<QString>(QStringLiteral("云端计划已被其他设备修改")),
                                                 std::optional<QString>()}) {
        SCOPED_TRACE(reason.value_or("none").toStdString());
        // Clears the outcome of the previous round, since both rounds use the same plan ids.
        sql({"DELETE FROM code_word_plan"});
        localPlan("l", "s", 2, "2023-11-15", 1, 0, 1);
        server->commit("codeWordPlan", cloudPlan("c", "t", 1, "2023-11-01"));
        server->answerPlanConflict("c");
        // Two answers are queued: the first leads to the prompt, the second meets the push made
        // after the choice.
        server->answerPlanConflict("c", reason);
        choices = {false};
        EXPECT_FALSE(push());
        EXPECT_EQ(errorText(lastError()), reason.value_or(QStringLiteral("码字计划冲突，请重新同步")));
        EXPECT_EQ(field("l", "status"), 2);
        // The local plan gives way and ends on 2023-11-15, its own effective date. It stays dirty
        // because the server never accepted that end, while the cloud plan is stored clean as
        // received.
        EXPECT_EQ(textField("l", "endDate"), "2023-11-15");
        EXPECT_EQ(field("l", "dirty"), 1);
        EXPECT_EQ(field("c", "dirty"), 0);
    }
    // One prompt for each of the two rounds: the second conflict is reported as an error and not
    // asked again.
    EXPECT_EQ(prompts.size(), 2);
}

TEST_F(PlanSyncTest, APulledConflictAsksBeforeThePageIsAppliedAndKeepsTheChosenPlan) {
    localPlan("l", "s", 2, "2023-11-15", 1, 0, 1);
    server->commit("codeWordPlan", cloudPlan("c", "s", 3, "2023-11-01"));
    // Starts as true, so the check below cannot pass unless the prompt was really shown.
    bool pageAppliedBeforeAsking = true;
    onPrompt = [&] { pageAppliedBeforeAsking = !plan("c").is_null(); };
    choices = {true};
    // A full cycle is used here instead of push(), so it is the pull that meets the cloud plan
    // first.
    cycle();
    ASSERT_EQ(prompts.size(), 1);
    EXPECT_FALSE(pageAppliedBeforeAsking);
    EXPECT_FALSE(lastError()) << errorText(lastError()).toStdString();
    // The pulled copy of the cloud plan did not undo its end: it ended the day before.
    EXPECT_EQ(field("l", "dailyTarget"), 3000);
    EXPECT_EQ(field("l", "revision"), 4);
    EXPECT_EQ(field("c", "status"), 2);
    EXPECT_EQ(textField("c", "endDate"), "2023-11-14");
    // The push that followed sent the outcome.
    EXPECT_EQ(count("code_word_plan", "dirty=1"), 0);
    EXPECT_EQ(server->row("codeWordPlan", "l")->value("revision", 0), 4);
}

TEST_F(PlanSyncTest, APlanReplyMissingAnIdStopsTheAcknowledgementThereAndABrokenReplyFails) {
    localPlan("a", "s", 1, "2023-11-01", 2, 0, 1);
    localPlan("b", "s", 2, "2023-11-15", 1, 0, 1);
    const qint64 cursor = lastSyncUsn();
    // The number 12.7 is accepted and cut to 12, so a is acknowledged. The text "13" does not
    // count as a usn, so b stays dirty. The push still succeeds, but the cursor does not move
    // because one row has no valid answer.
    server->addFault(kPushPlan, Fault::reply(Json{{"status", 200}, {"message", "ok"},
                                                  {"data", {{"usnMap", {{"a", 12.7}, {"b", "13"}}}}}}));
    EXPECT_TRUE(push());
    EXPECT_EQ(field("a", "usn"), 12);
    EXPECT_EQ(field("a", "dirty"), 0);
    EXPECT_EQ(field("b", "dirty"), 1);
    EXPECT_EQ(lastSyncUsn(), cursor);

    // Two replies of the wrong shape: usnMap as an array, and no usnMap at all. Either one fails
    // the step, and b stays dirty so that it is not lost.
    for (const Json& data : {Json{{"usnMap", Json::array()}}, Json{{"conflict", false}}}) {
        SCOPED_TRACE(data.dump());
        server->addFault(kPushPlan, Fault::reply(Json{{"status", 200}, {"message", "ok"}, {"data", data}}));
        EXPECT_FALSE(push());
        EXPECT_EQ(errorText(lastError()), "码字计划同步响应异常");
        EXPECT_EQ(field("b", "dirty"), 1);
    }
}
