// The main of a sync benchmark: a temporary data home, user 7 signed in on its own writing
// database, the deployment pointed at the scripted sync server, then Google Benchmark's run.
#include "data/account/account.h"
#include "data/local/writer_db.h"
#include "support/coro.h"
#include "support/http_test_peer.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

int main(int argc, char** argv) {
    qputenv("TZ", "Asia/Shanghai");
    QTemporaryDir home;
    qputenv("XDG_DATA_HOME", home.path().toUtf8());
    QCoreApplication app(argc, argv);
    HttpTestPeer::shared(); // points the deployment at the scripted server
    UserEntity user;
    user.userId = 7;
    Account::instance().setSignedIn(user, QStringLiteral("bench-token"));
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    tvlo::test::runSync(WriterDB::instance().closeOnlineDB());
    return 0;
}
