/*
 * Runs the registered benchmarks inside a signed-in process: the environment is set before the
 * application object exists, the scripted server is up before sign-in, and the caller's optional
 * steps run with both still in place.
 */
#include "signed_in_sync_bench.h"

#include "data/account/account.h"
#include "data/local/writer_db.h"
#include "support/coro.h"
#include "support/http_test_peer.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

namespace tvlo::bench {

int runSignedInSyncBench(int argc, char** argv, const std::function<void()>& before,
                         const std::function<void()>& after) {
    qputenv("TZ", "Asia/Shanghai");
    QTemporaryDir home;
    qputenv("XDG_DATA_HOME", home.path().toUtf8());
    QCoreApplication app(argc, argv);
    HttpTestPeer::shared(); // points the deployment at the scripted server
    UserEntity user;
    user.userId = 7;
    Account::instance().setSignedIn(user, QStringLiteral("bench-token"));
    if (before) before();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (after) after();
    // Closed before home goes out of scope and removes its folder.
    tvlo::test::runSync(WriterDB::instance().closeOnlineDB());
    return 0;
}

} // namespace tvlo::bench
