// The sync of a book's planning data on a real account database and the scripted sync server
// on 127.0.0.1:
// - the push of 200 mind maps of 1,000 nodes: the batch split, the gzip of every batch and the
//   whole push (a request and an acknowledgement per batch);
// - the content comparison of two 2 MiB documents that differ only in member order;
// - the full pull of 300 mind maps (100 pages of 3);
// - the push of 5,000 characters in one request: its body size and the acknowledgement.
#include "data/account/account.h"
#include "data/http/gzip_util.h"
#include "data/local/mapper/writer/tb_book_mind_map.h"
#include "data/local/tb_base.h"
#include "data/local/writer_db.h"
#include "services/sync/sync_util.h"
#include "support/coro.h"
#include "support/sync_test_server.h"
#include "utils/mind_map/mind_map_sync_util.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

using tvlo::db::sqlArgs;
using tvlo::test::runSync;

namespace {

constexpr int kPushedMaps = 200;
constexpr int kNodes = 1000;
constexpr int kPulledMaps = 300;
constexpr int kCharacters = 5000;

// Built on the first call and not at program start, then shared by the fills and clean-ups below.
TBBase& base() {
    static TBBase b;
    return b;
}

void exec(const std::string& sql, const tvlo::db::SqlArgs& args = {}) {
    runSync(base().rawUpdate(sql, args));
}

// A document of `nodes` nodes under one root, each topic `topicBytes` long; reversed puts every
// object's members in the opposite order.
Json document(int nodes, int topicBytes, bool reversed = false) {
    const std::string topic(static_cast<std::size_t>(topicBytes), 'x');
    Json children = Json::array();
    // Starts at 1 because the root counts as a node: nodes = 1000 gives the children n1 to n999.
    for (int i = 1; i < nodes; ++i) {
        Json node = Json::object();
        // The order of these assignments is what tells the two forms apart, so both branches must
        // set the same three members. w is a double here and an int below, so an equal result also
        // needs the comparison to take 5.0 and 5 as the same number. The root and what surrounds
        // it are built one way for both forms.
        if (reversed) {
            node["w"] = 5.0;
            node["topic"] = topic;
            node["id"] = "n" + std::to_string(i);
        } else {
            node["id"] = "n" + std::to_string(i);
            node["topic"] = topic;
            node["w"] = 5;
        }
        children.push_back(std::move(node));
    }
    Json root{{"id", "root"}, {"topic", "主线"}, {"children", std::move(children)}};
    return Json{{"schemaVersion", 1}, {"data", {{"nodeData", std::move(root)}}}};
}

// Empties the table first, so a run starts with exactly kPushedMaps rows, dirty and with usn 0,
// whatever the last push did to them. k counts from 0 to kPushedMaps - 1, and i/20 is an integer
// division, so the 200 maps fall into ten books, b0 to b9, of 20 maps each. The values are bound
// in the order of the question marks: the row count, then the document.
void fillMaps(const std::string& document) {
    exec("DELETE FROM book_mind_map");
    exec("WITH RECURSIVE k(i) AS (SELECT 0 UNION ALL SELECT i+1 FROM k WHERE i<?-1) "
         "INSERT INTO book_mind_map(id,bookId,title,documentJson,sort,usn,dirty,expunged,createdAt,updatedAt,"
         "deletedAt) SELECT 'm'||i, 'b'||(i/20), '脑图', ?, i, 0, 1, 0, 1, 1, 0 FROM k",
         sqlArgs(kPushedMaps, document));
}

// Only the engine's push sets the iteration time; the split and the gzip go to counters of their
// own. The push is handed no batches and has to gather its rows itself, so splitMs and gzipMs show
// what those stages cost and are not parts cut out of the measured push.
void BM_MindMapPush(benchmark::State& state) {
    SyncTestServer server;
    const std::string doc = document(kNodes, 40).dump();
    SyncUtil engine;
    double splitMs = 0;
    double gzipMs = 0;
    qsizetype batches = 0;
    for (auto _ : state) {
        fillMaps(doc);
        BookMindMapListFilter filter;
        filter.isDirty = true;
        const QList<BookMindMapEntity> maps = runSync(TBBookMindMap().findMindMapList(filter));
        QElapsedTimer timer;
        timer.start();
        const QList<QList<BookMindMapEntity>> parts = MindMapSyncUtil::splitPushBatches(maps);
        splitMs += double(timer.nsecsElapsed()) / 1e6;
        batches = parts.size();
        timer.restart();
        // toJson() runs inside this timer, so gzipMs covers turning the rows into JSON as well as
        // compressing them.
        for (const auto& part : parts) {
            Json body = Json::array();
            for (const BookMindMapEntity& m : part) {
                body.push_back(m.toJson());
            }
            benchmark::DoNotOptimize(GZipUtil::gzipEncodeData(body));
        }
        gzipMs += double(timer.nsecsElapsed()) / 1e6;
        timer.restart();
        const bool ok = runSync(engine._pushMindMap());
        state.SetIterationTime(double(timer.nsecsElapsed()) / 1e9);
        if (!ok) {
            state.SkipWithError("push failed");
            break;
        }
    }
    const double n = double(state.iterations());
    state.counters["batches"] = double(batches);
    state.counters["splitMs"] = splitMs / n;
    state.counters["gzipMs"] = gzipMs / n;
    state.counters["documentKB"] = double(doc.size()) / 1024.0;
}
BENCHMARK(BM_MindMapPush)->Unit(benchmark::kMillisecond)->Iterations(2)->UseManualTime();

// b starts as a copy of a, so the two differ in documentJson alone. The 999 topics of 2,048 bytes
// make 2,045,952 bytes, and the ids and braces bring each document to about 2 MiB. A false result
// ends the bench with an error, since a comparison that stopped at a difference would give a
// meaningless time.
void BM_SameMindMapContent(benchmark::State& state) {
    BookMindMapEntity a;
    a.id = QStringLiteral("m1");
    a.documentJson = QString::fromStdString(document(kNodes, 2048).dump());
    BookMindMapEntity b = a;
    b.documentJson = QString::fromStdString(document(kNodes, 2048, true).dump());
    for (auto _ : state) {
        const bool same = SyncUtil::_sameMindMapContent(a, b);
        if (!same) {
            state.SkipWithError("documents differ");
            break;
        }
    }
    state.counters["documentMiB"] = double(a.documentJson.toUtf8().size()) / 1048576.0;
}
BENCHMARK(BM_SameMindMapContent)->Unit(benchmark::kMillisecond)->Iterations(10);

// The server is filled once, while the local table is emptied before each pull, so each run has to
// store the 300 rows afresh. i / 30 spreads them over ten books of 30 maps.
void BM_MindMapFullPull(benchmark::State& state) {
    SyncTestServer server;
    const std::string doc = document(kNodes, 40).dump();
    for (int i = 0; i < kPulledMaps; ++i) {
        server.commit("mindMap", Json{{"id", "p" + std::to_string(i)},
                                      {"userId", 7},
                                      {"bookId", "b" + std::to_string(i / 30)},
                                      {"title", "脑图"},
                                      {"documentJson", doc},
                                      {"sort", i},
                                      {"usn", 0},
                                      {"dirty", 0},
                                      {"expunged", 0},
                                      {"createdAt", 1},
                                      {"updatedAt", 1},
                                      {"deletedAt", 0}});
    }
    SyncUtil engine;
    int requests = 0;
    for (auto _ : state) {
        exec("DELETE FROM book_mind_map");
        // Drops the requests of earlier runs, so the counter shows those of one pull.
        server.clearLog();
        QElapsedTimer timer;
        timer.start();
        const bool ok = runSync(engine._pullMindMap(0, true));
        state.SetIterationTime(double(timer.nsecsElapsed()) / 1e9);
        requests = int(server.requests().size());
        if (!ok) {
            state.SkipWithError("pull failed");
            break;
        }
    }
    state.counters["requests"] = requests;
}
BENCHMARK(BM_MindMapFullPull)->Unit(benchmark::kMillisecond)->Iterations(2)->UseManualTime();

void BM_CharacterPush(benchmark::State& state) {
    SyncTestServer server;
    SyncUtil engine;
    double bodyKB = 0;
    for (auto _ : state) {
        // The rows are written anew before each run, outside the timed part, so that each push
        // finds all of them dirty with usn 0.
        exec("DELETE FROM book_character");
        exec("WITH RECURSIVE k(i) AS (SELECT 0 UNION ALL SELECT i+1 FROM k WHERE i<?-1) "
             "INSERT INTO book_character(id,bookId,groupId,name,aliasesJson,summary,tagsJson,attributesJson,"
             "outlineChapterId,highlightColor,sort,usn,dirty,expunged,createdAt,updatedAt,deletedAt) "
             "SELECT 'k'||i, 'b1', '', '人物'||i, '[{\"id\":\"a\",\"name\":\"别名\",\"enableMatch\":true}]', "
             "'一段不长的人物简介，写着身世与性情。', '[\"主角\"]', '[]', '', '', i, 0, 1, 0, 1, 1, 0 FROM k",
             sqlArgs(kCharacters));
        server.clearLog();
        QElapsedTimer timer;
        timer.start();
        const bool ok = runSync(engine._pushCharacter());
        state.SetIterationTime(double(timer.nsecsElapsed()) / 1e9);
        const auto sent = server.requests();
        // Only the first request is read, which stands for the whole push as long as all the
        // characters travel in one. The log can be empty if the push fails before it sends; bodyKB
        // is then 0.
        bodyKB = sent.isEmpty() ? 0 : double(sent.front().body.size()) / 1024.0;
        if (!ok) {
            state.SkipWithError("push failed");
            break;
        }
    }
    state.counters["bodyKB"] = bodyKB;
}
BENCHMARK(BM_CharacterPush)->Unit(benchmark::kMillisecond)->Iterations(3)->UseManualTime();

} // namespace
