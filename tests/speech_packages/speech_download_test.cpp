// The store against the test peer as speech server and download server: orders, resumable
// transfer, verification, installation, the completion order and the files it keeps.
#include "speech_package_fixture.h"

#include <QUuid>
#include <gtest/gtest.h>

using namespace speechtest;
using tvlo::test::runSync;

namespace {

// Runs whole downloads of a SpeechDownload store against a local test server and compares
// requests, phases, messages and the files left on disk. A test installs the package on the
// server, changes the order, the file answer or the local files, and only then makes the store,
// because the store reads its tasks and folders when it is made. failureOf() gives the text of a
// failed download and "" for one that ended normally, a pause included. Tests with several cases
// reset the server and delete the root folder between them, since a remembered task would change
// the next case.
class SpeechDownloadTest : public PackageStoreTest {
public:
    const BuiltPackage& pkg = goodPackage();

    // Writes the tasks file as an object keyed by the package id in text form. The record has no
    // orderNo or expiresAt, the two fields a saved task gains after the server's answer. An
    // existing tasks file is replaced, so one call leaves exactly one task.
    void writeTask(const SpeechPackageEntity& p, const QString& requestNo = QStringLiteral("req-1")) {
        Json record{{"packageId", p.id},          {"requestNo", JsonUtil::s(requestNo)},
                    {"installationId", "inst-0123456789abcdef"},
                    {"platform", "macos"},         {"clientVersion", "1.0.0"},
                    {"expectedPriceGold", p.priceGold}, {"expectedSha256", JsonUtil::s(p.sha256)}};
        writeFile(root() + "/tasks.json", QByteArray::fromStdString(JsonUtil::dump(Json{{std::to_string(p.id), record}})));
    }
    static QList<QByteArray> reportPaths() {
        QList<QByteArray> out;
        // The trailing slash selects the requests below an order, "/complete" and "/failure". The
        // order request goes to the same path without the slash and is not listed.
        for (const RecordedRequest& r : PackageServer::to("/app/speech/downloads/")) {
            out.append(r.path);
        }
        return out;
    }
};

TEST_F(SpeechDownloadTest, AConfirmedDownloadIsOrderedFetchedVerifiedInstalledThenReportedComplete) {
    server.install(pkg);
    bool stagedBeforeComplete = false;
    // The record is looked for in the staging folder and not in the final one: when the completion
    // is reported the package is ready, but still under its staging name.
    const QString staged = root() + "/" + pkg.entity.sha256 + ".staging/installed.json";
    server.onReport = [&](const RecordedRequest& r) {
        if (r.path.endsWith("/complete")) {
            stagedBeforeComplete = QFileInfo::exists(staged);
        }
    };
    auto store = makeStore();
    QList<SpeechDownloadPhase> phases;
    QObject::connect(store.get(), &SpeechDownload::changed, [&] {
        const auto status = store->statuses().constFind(pkg.entity.id);
        // The signal also comes for progress within a phase, so only a change of phase is noted.
        // The status can be absent, hence the look-up before it is read.
        if (status != store->statuses().constEnd() && (phases.isEmpty() || phases.last() != status->phase())) {
            phases.append(status->phase());
        }
    });
    // No task exists yet, so the confirmation has to be true.
    runSync(store->download(pkg.entity, true));

    // value(0) gives an empty request if none was sent, so a missing order shows up as failed
    // expectations and not as a crash.
    const RecordedRequest orderRequest = PackageServer::to("/app/speech/downloads").value(0);
    const Json sent = orderRequest.json();
    QStringList keys;
    for (const auto& [key, value] : sent.items()) {
        keys << QString::fromStdString(key);
    }
    // The list is compared in order, so the fields must also be written in this sequence, which is
    // not alphabetical.
    EXPECT_EQ(keys, QStringList({"packageId", "requestNo", "installationId", "platform", "clientVersion",
                                 "expectedPriceGold", "expectedSha256"}));
    EXPECT_EQ(orderRequest.json()["platform"], "macos");
    EXPECT_EQ(orderRequest.json()["installationId"], JsonUtil::s(store->installation()));

    const RecordedRequest get = PackageServer::to("/files/pkg.zip").value(0);
    // Nothing is held yet, so the whole file is asked for.
    EXPECT_FALSE(get.header("Range").has_value());
    // Without "identity" a server could compress the body, and the bytes received would match
    // neither the announced size nor the offsets used for resuming.
    EXPECT_EQ(get.header("Accept-Encoding").value_or(""), "identity");

    EXPECT_EQ(reportPaths(), QList<QByteArray>({"/app/speech/downloads/D-1/complete"}));
    EXPECT_TRUE(stagedBeforeComplete) << "installed locally before the server hears of it";
    const QString folder = store->directory(pkg.entity.sha256);
    // The record in the folder must read back as the same entity, because a later store recognises
    // the package by it.
    EXPECT_EQ(SpeechPackageEntity::fromJson(Json::parse(readFile(folder + "/installed.json").toStdString())).toJson(),
              pkg.entity.toJson());
    EXPECT_TRUE(store->installed().contains(pkg.entity.sha256));
    EXPECT_FALSE(QFileInfo::exists(part(pkg.entity)));
    EXPECT_TRUE(store->tasks().isEmpty());
    EXPECT_EQ(store->gold(), 70);
    EXPECT_FALSE(store->busy());
    // Each phase appears once and in this order. The completion is reported under "finishing", and
    // "installed" comes only after it was accepted.
    EXPECT_EQ(phases, QList<SpeechDownloadPhase>({SpeechDownloadPhase::confirming, SpeechDownloadPhase::transferring,
                                                  SpeechDownloadPhase::installing, SpeechDownloadPhase::finishing,
                                                  SpeechDownloadPhase::installed}));
    EXPECT_EQ(store->statuses().value(pkg.entity.id, SpeechDownloadStatus({}, 0, 0, {})).message(),
              "安装完成，请手动选择音色");

    // Installed: a second download does nothing; a new store finds the package on disk.
    const int before = HttpTestPeer::shared().requestCount();
    runSync(store->download(pkg.entity, true));
    // Not even an order is sent, although the call was confirmed.
    EXPECT_EQ(HttpTestPeer::shared().requestCount(), before);
    EXPECT_TRUE(makeStore()->installed().contains(pkg.entity.sha256));
}

// Both halves of a resume are needed: the task gives the request number of the existing order, and
// the length of the part file gives the offset. With 1000 bytes held the new store shows 1000
// received and asks for "bytes=1000-".
TEST_F(SpeechDownloadTest, ARememberedTaskResumesWithARangeAndTheSameRequestNumber) {
    server.install(pkg);
    writeTask(pkg.entity, "req-kept");
    writeFile(part(pkg.entity), pkg.bytes.left(1000));
    auto store = makeStore();
    const SpeechDownloadStatus paused = store->statuses().value(pkg.entity.id, SpeechDownloadStatus({}, 0, 0, {}));
    EXPECT_EQ(paused.phase(), SpeechDownloadPhase::paused);
    EXPECT_EQ(paused.receivedBytes(), 1000);

    // A remembered task needs no new confirmation.
    runSync(store->download(pkg.entity, false));
    EXPECT_EQ(PackageServer::to("/app/speech/downloads").value(0).json()["requestNo"], "req-kept");
    EXPECT_EQ(PackageServer::to("/files/pkg.zip").value(0).header("Range").value_or(""), "bytes=1000-");
    EXPECT_TRUE(store->installed().contains(pkg.entity.sha256));
}

TEST_F(SpeechDownloadTest, AServerAnsweringARangeWithTheWholeFileRestartsIt) {
    server.install(pkg);
    // Leaves the status at the peer's default and sends the entire body, whatever range was asked
    // for.
    server.serveFile = [&](const RecordedRequest&) {
        PeerResponse r;
        r.body = pkg.bytes;
        return r;
    };
    writeTask(pkg.entity);
    // If the answer were appended to these 500 bytes, the digest would fail. The installation
    // below is therefore proof that the part file was started again from zero.
    writeFile(part(pkg.entity), QByteArray(500, 'x')); // not the package's bytes
    auto store = makeStore();
    runSync(store->download(pkg.entity, false));
    EXPECT_TRUE(store->installed().contains(pkg.entity.sha256));
}

TEST_F(SpeechDownloadTest, TransferFailuresKeepTheTaskAndReportTheOrder) {
    struct Case {
        const char* what;
        std::function<PeerResponse(const RecordedRequest&)> serve;
        // Bytes already in the part file before the download starts. With 0 no task is written
        // either.
        qint64 held;
        const char* message;
    };
    const QByteArray& bytes = pkg.bytes;
    // A 206 from `from` to the end, whatever was asked.
    const auto partFrom = [&bytes](qint64 from) {
        return [&bytes, from](const RecordedRequest&) {
            PeerResponse r;
            r.status = 206;
            r.body = bytes.mid(from);
            r.headers.append({"Content-Range", "bytes " + QByteArray::number(from) + "-" +
                                                   QByteArray::number(bytes.size() - 1) + "/" +
                                                   QByteArray::number(bytes.size())});
            return r;
        };
    };
    // In the first row 150 bytes are held and the answer starts at 100. In the second nothing is
    // held, so no range was asked for, yet the answer starts at 10. Taking either body as it comes
    // would put bytes at the wrong place in the file.
    const QList<Case> cases{
        {"a range that is not the one asked for", partFrom(100), 150, "下载服务器不支持正确的断点续传"},
        {"a first answer that is a 206 from the middle", partFrom(10), 0, "下载服务器不支持正确的断点续传"},
        {"more bytes than announced",
         [&](const RecordedRequest&) {
             PeerResponse r;
             // Five bytes beyond the size in the directory.
             r.body = bytes + "extra";
             return r;
         },
         0, "下载文件大于目录标注大小"},
        {"a body cut short",
         [&](const RecordedRequest&) {
             PeerResponse r;
             r.body = bytes.left(2000);
             // The header promises the whole file but the body ends after 2000 bytes, as when a
             // connection breaks.
             r.declaredLength = bytes.size();
             return r;
         },
         0, "下载未完成，请继续当前任务"},
        {"a status other than 200 or 206", [](const RecordedRequest&) { return PeerResponse::text("gone", 404); }, 0,
         "下载连接失败，请检查网络后继续当前任务"},
    };
    for (const Case& c : cases) {
        HttpTestPeer::shared().reset();
        server.install(pkg);
        server.serveFile = c.serve;
        // A task left by the previous row would turn this row into a resume.
        QDir(root()).removeRecursively();
        if (c.held > 0) {
            writeTask(pkg.entity);
            writeFile(part(pkg.entity), bytes.left(c.held));
        }
        auto store = makeStore();
        // Confirmed in every row, so the rows without a task can place an order. For the row with
        // one it makes no difference.
        EXPECT_EQ(failureOf(store->download(pkg.entity, true)), QString::fromUtf8(c.message)) << c.what;
        EXPECT_EQ(store->statuses().value(pkg.entity.id, SpeechDownloadStatus({}, 0, 0, {})).phase(),
                  SpeechDownloadPhase::failed)
            << c.what;
        // The order was placed, so its task must survive the failure, or the next attempt would
        // have to order again.
        EXPECT_TRUE(store->tasks().contains(pkg.entity.id)) << c.what;
        EXPECT_EQ(reportPaths(), QList<QByteArray>({"/app/speech/downloads/D-1/failure"})) << c.what;
        // The name goes through QByteArray because == on two char pointers would compare
        // addresses, not text.
        if (QByteArray(c.what) == "a body cut short") {
            EXPECT_EQ(QFileInfo(part(pkg.entity)).size(), 2000) << "what arrived is kept for resuming";
        }
    }
}

TEST_F(SpeechDownloadTest, DownloadAddressesOtherThanPlainHttpAreRefused) {
    // In turn: another scheme, no host, a user name and password in the address, and a local file.
    for (const char* url : {"ftp://127.0.0.1/pkg.zip", "http:///pkg.zip", "http://user:pw@127.0.0.1/pkg.zip",
                            "file:///etc/passwd"}) {
        HttpTestPeer::shared().reset();
        server.install(pkg);
        // Replaced after install(), so everything else in the order stays valid and only the
        // address can be the reason.
        server.order["data"]["downloadUrl"] = url;
        QDir(root()).removeRecursively();
        auto store = makeStore();
        EXPECT_EQ(failureOf(store->download(pkg.entity, true)), "下载地址格式不正确") << url;
        // The refusal comes before any request for the file.
        EXPECT_TRUE(PackageServer::to("/files/pkg.zip").isEmpty());
    }
}

TEST_F(SpeechDownloadTest, RedirectsAreFollowedOnlyToHttpAddresses) {
    server.install(pkg);
    server.serveFile = [this](const RecordedRequest& r) {
        // The redirect leads to the same path with a query. The first request has none and gets
        // the 302, the second has "hop=1" and gets the file, so there is exactly one hop.
        if (!r.query.isEmpty()) {
            return PeerResponse::ranged(pkg.bytes, r);
        }
        PeerResponse moved = PeerResponse::text("", 302);
        moved.headers.append(qMakePair(QByteArray("Location"), (server.fileUrl() + "?hop=1").toUtf8()));
        return moved;
    };
    auto store = makeStore();
    runSync(store->download(pkg.entity, true));
    EXPECT_TRUE(store->installed().contains(pkg.entity.sha256));

    // Removes the installed package, otherwise the next store would find it on disk and ask for
    // nothing.
    QDir(root()).removeRecursively();
    server.serveFile = [](const RecordedRequest&) {
        PeerResponse moved = PeerResponse::text("", 302);
        moved.headers.append(qMakePair(QByteArray("Location"), QByteArray("ftp://127.0.0.1/pkg.zip")));
        return moved;
    };
    // The target of a redirect is held to the same rule, and gets the same text, as the address in
    // the order.
    EXPECT_EQ(failureOf(makeStore()->download(pkg.entity, true)), "下载地址格式不正确");
}

// The pause is asked for from inside the change signal, at the first sign of 8192 bytes. The held
// reply makes sure the file cannot complete first.
TEST_F(SpeechDownloadTest, APauseDuringTheTransferEndsPausedAndTheNextDownloadResumes) {
    server.install(pkg);
    ReplyHold rest; // the first 8 KB arrive, the rest waits: the pause comes mid-transfer
    server.serveFile = [&](const RecordedRequest& r) {
        PeerResponse p = PeerResponse::ranged(pkg.bytes, r);
        p.paceBytes = 8192;
        p.paceMs = 20;
        return p.heldBy(rest);
    };
    auto store = makeStore();
    bool paused = false;
    QObject::connect(store.get(), &SpeechDownload::changed, [&] {
        if (!paused && store->activeStatus() && store->activeStatus()->receivedBytes() >= 8192) {
            // Set before pause() is called, because pausing can raise the same signal again and
            // would otherwise pause twice.
            paused = true;
            EXPECT_TRUE(store->canPause());
            store->pause();
        }
    });
    // A pause ends the download normally, without an exception.
    EXPECT_EQ(failureOf(store->download(pkg.entity, true)), "");
    const SpeechDownloadStatus status = store->statuses().value(pkg.entity.id, SpeechDownloadStatus({}, 0, 0, {}));
    EXPECT_EQ(status.phase(), SpeechDownloadPhase::paused);
    const qint64 held = QFileInfo(part(pkg.entity)).size();
    EXPECT_GT(held, 0);
    // Both bounds matter: the part must hold something to resume from and must not be the whole
    // file.
    EXPECT_LT(held, pkg.entity.sizeBytes);
    EXPECT_EQ(status.detail(), "已暂停 · 已下载 " + SpeechDownloadStatus::size(status.receivedBytes()) + "，可继续下载");
    EXPECT_TRUE(reportPaths().isEmpty()) << "a pause is no failure";

    // Back to the server's own file answer, with no pacing or hold.
    server.serveFile = nullptr;
    runSync(store->download(pkg.entity, false));
    // Index 1 is the second file request. Its offset is the length of the part file as measured on
    // disk after the pause.
    EXPECT_EQ(PackageServer::to("/files/pkg.zip").value(1).header("Range").value_or(""),
              "bytes=" + QByteArray::number(held) + "-");
    EXPECT_TRUE(store->installed().contains(pkg.entity.sha256));
}

TEST_F(SpeechDownloadTest, AFileFailingItsDigestIsDeletedAndTheRetryStartsOverInTheSameTask) {
    server.install(pkg);
    QByteArray damaged = pkg.bytes;
    // XOR with 0x55 flips four bits of one byte, so that byte is sure to differ while the length
    // stays right. Only the digest can notice it.
    damaged[damaged.size() / 2] = char(damaged[damaged.size() / 2] ^ 0x55);
    server.serveFile = [damaged](const RecordedRequest& r) { return PeerResponse::ranged(damaged, r); };
    auto store = makeStore();
    EXPECT_EQ(failureOf(store->download(pkg.entity, true)), "下载文件校验失败，请续传重试");
    // Resuming from this file would keep the damaged byte for good, so it must go, unlike after a
    // broken transfer.
    EXPECT_FALSE(QFileInfo::exists(part(pkg.entity)));
    EXPECT_EQ(reportPaths(), QList<QByteArray>({"/app/speech/downloads/D-1/failure"}));
    EXPECT_EQ(PackageServer::to("/app/speech/downloads/").value(0).json()["error"], "下载文件校验失败，请续传重试");

    server.serveFile = nullptr;
    runSync(store->download(pkg.entity, false));
    const QList<RecordedRequest> orders = PackageServer::to("/app/speech/downloads");
    ASSERT_EQ(orders.size(), 2);
    // The same number means that the second attempt belongs to the first order and is no new
    // purchase.
    EXPECT_EQ(orders[0].json()["requestNo"], orders[1].json()["requestNo"]);
    // No range, as nothing is left to resume from.
    EXPECT_FALSE(PackageServer::to("/files/pkg.zip").value(1).header("Range").has_value());
    EXPECT_TRUE(store->installed().contains(pkg.entity.sha256));
}

// Each row changes the asked package, the server's order or the local state, and the last field
// tells whether the refusal may come after the order. Whatever can be judged locally has to be
// refused before a request is sent.
TEST_F(SpeechDownloadTest, OrdersAreRefusedWithTheirTexts) {
    SpeechPackageEntity other = pkg.entity;
    // Well formed but different, with the package id unchanged: the task lands under the same key
    // in the tasks file and disagrees only in the digest.
    other.sha256 = QString(64, QLatin1Char('a'));
    struct Case {
        const char* what;
        std::function<void(SpeechPackageEntity&, PackageServer&, SpeechDownloadTest&)> arrange;
        bool confirmed;
        const char* message;
        bool ordered; // the server was asked
    };
    const QList<Case> cases{
        {"a new task without confirmation", [](auto&, auto&, auto&) {}, false, "请先确认本次下载积分", false},
        {"a task for another file of the package",
         [other](auto&, auto&, SpeechDownloadTest& t) { t.writeTask(other); }, true,
         "该资源还有旧版本下载任务，请先处理或结束旧任务", false},
        {"an order for another file",
         [](auto&, PackageServer& s, auto&) { s.order["data"]["sha256"] = std::string(64, 'b'); }, true,
         "下载任务与资源不一致", true},
        {"an order of another size", [](auto&, PackageServer& s, auto&) { s.order["data"]["sizeBytes"] = 1; }, true,
         "下载任务与资源不一致", true},
        {"a finished order whose file is gone",
         [](auto&, PackageServer& s, auto&) { s.order["data"]["downloadUrl"] = ""; }, true,
         "该任务已完成，文件已删除时须结束旧任务并重新积分下载", true},
        {"an incompatible package", [](SpeechPackageEntity& p, auto&, auto&) { p.compatible = false; }, true,
         "当前资源不可下载", false},
        {"a free package", [](SpeechPackageEntity& p, auto&, auto&) { p.priceGold = 0; }, true, "当前资源不可下载",
         false},
        {"one byte too little space",
         [](SpeechPackageEntity& p, auto&, SpeechDownloadTest& t) {
             // The zip and the unpacked files exist side by side during installation, so both
             // sizes count, plus the margin. This is one byte below that sum.
             t.freeBytes = p.unpackedBytes + p.sizeBytes + SpeechDownload::freeSpaceMargin - 1;
         },
         true, "空间不足，请先预留下载和解压所需空间", false},
        {"a digest that is no digest", [](SpeechPackageEntity& p, auto&, auto&) { p.sha256 = "../../etc"; }, true,
         "模型标识无效", false},
    };
    for (const Case& c : cases) {
        HttpTestPeer::shared().reset();
        server.install(pkg);
        QDir(root()).removeRecursively();
        // The space row lowers this value, so it is put back for each row.
        freeBytes = qint64(1) << 40;
        SpeechPackageEntity p = pkg.entity;
        // Comes before makeStore(), so a task written here is read by the new store. It works on
        // the copy p, so the shared package stays unchanged.
        c.arrange(p, server, *this);
        auto store = makeStore();
        EXPECT_EQ(failureOf(store->download(p, c.confirmed)), QString::fromUtf8(c.message)) << c.what;
        // Compares "was an order sent" with the expected flag, so an order sent too early and one
        // not sent at all both fail.
        EXPECT_EQ(!PackageServer::to("/app/speech/downloads").isEmpty(), c.ordered) << c.what;
        // A refusal must not leave the store marked as busy, or no later download could start.
        EXPECT_FALSE(store->busy());
    }
    // Exactly enough space is enough.
    HttpTestPeer::shared().reset();
    server.install(pkg);
    QDir(root()).removeRecursively();
    // The same sum without the minus one: the limit itself is accepted.
    freeBytes = pkg.entity.unpackedBytes + pkg.entity.sizeBytes + SpeechDownload::freeSpaceMargin;
    EXPECT_EQ(failureOf(makeStore()->download(pkg.entity, true)), "");
}

// An order without an address is refused when the file is missing, as in the table above. Here the
// part file already has its full length, so no address is needed and installation starts from what
// is on disk.
TEST_F(SpeechDownloadTest, ACompleteDownloadSkipsTheTransfer) {
    server.install(pkg);
    writeTask(pkg.entity);
    writeFile(part(pkg.entity), pkg.bytes);
    server.order["data"]["downloadUrl"] = "";
    auto store = makeStore();
    runSync(store->download(pkg.entity, false));
    EXPECT_TRUE(PackageServer::to("/files/pkg.zip").isEmpty());
    EXPECT_TRUE(store->installed().contains(pkg.entity.sha256));
}

TEST_F(SpeechDownloadTest, AFailureAfterTheAcceptedCompletionIsNotReportedAndTheNextDownloadInstallsAgain) {
    server.install(pkg);
    auto store = makeStore();
    // The tasks file is rewritten by way of this temporary name. Putting a folder there makes that
    // write fail while the rest of the disk keeps working.
    const QString blocker = root() + "/tasks.json.tmp";
    QObject::connect(store.get(), &SpeechDownload::changed, [&] {
        // "finishing" is the phase around the completion report, so the write fails only after
        // staging is done.
        if (store->activeStatus() && store->activeStatus()->phase() == SpeechDownloadPhase::finishing) {
            writeFile(blocker + "/in-the-way", "x"); // tasks.json cannot be rewritten now
        }
    });
    EXPECT_EQ(failureOf(store->download(pkg.entity, true)), "文件读写失败，请检查可用空间和目录权限");
    // Just the completion and no failure report: the server has accepted the order, and calling it
    // failed now would contradict that.
    EXPECT_EQ(reportPaths(), QList<QByteArray>({"/app/speech/downloads/D-1/complete"}));
    EXPECT_TRUE(store->tasks().contains(pkg.entity.id));
    // The downloaded file is still whole, which lets the next attempt do without a transfer.
    EXPECT_EQ(QFileInfo(part(pkg.entity)).size(), pkg.entity.sizeBytes);
    EXPECT_FALSE(store->installed().contains(pkg.entity.sha256));

    // Without this the handler would put the blocking folder back at the next "finishing".
    QObject::disconnect(store.get(), &SpeechDownload::changed, nullptr, nullptr);
    QDir(blocker).removeRecursively();
    runSync(store->download(pkg.entity, false));
    EXPECT_TRUE(store->installed().contains(pkg.entity.sha256));
    EXPECT_EQ(PackageServer::to("/files/pkg.zip").size(), 1) << "the kept file is installed, not fetched again";
    // The second installation reports the completion of the same order again.
    EXPECT_EQ(reportPaths(), QList<QByteArray>({"/app/speech/downloads/D-1/complete",
                                                "/app/speech/downloads/D-1/complete"}));
    EXPECT_TRUE(store->tasks().isEmpty());
}

TEST_F(SpeechDownloadTest, ALongFailureIsCutForTheServerButShownWhole) {
    server.install(pkg);
    const std::string longText(400, 'x');
    // The answer to every report is a refusal, so the completion fails and its message becomes the
    // error of the download.
    server.report = Json{{"status", 500}, {"message", "拒绝" + longText}};
    auto store = makeStore();
    const QString shown = failureOf(store->download(pkg.entity, true));
    // Two Chinese characters and 400 letters make 402. The count is in QString units, as the same
    // text takes 406 bytes in UTF-8.
    EXPECT_EQ(shown.size(), 402);
    // Index 0 is the refused completion, index 1 the failure report that follows it.
    const RecordedRequest failure = PackageServer::to("/app/speech/downloads/").value(1);
    EXPECT_TRUE(failure.path.endsWith("/failure"));
    // The server gets the first 300 units of the very text shown to the user.
    EXPECT_EQ(JsonUtil::q(failure.json()["error"].get<std::string>()), shown.left(300));
}

TEST_F(SpeechDownloadTest, TheTasksFileIsWrittenInItsOrderAndReadBackFromTheBackup) {
    server.install(pkg);
    server.serveFile = [](const RecordedRequest&) { return PeerResponse::text("no", 503); };
    auto store = makeStore();
    // Only the task it leaves is wanted. The 503 on the file comes after the order, so the saved
    // record already has the order's fields.
    failureOf(store->download(pkg.entity, true));
    const Json saved = Json::parse(readFile(root() + "/tasks.json").toStdString());
    QStringList keys;
    for (const auto& [key, value] : saved["5"].items()) {
        keys << QString::fromStdString(key);
    }
    // The seven fields of the order request come first, in the order they were sent, followed by
    // the two from the server's answer.
    EXPECT_EQ(keys, QStringList({"packageId", "requestNo", "installationId", "platform", "clientVersion",
                                 "expectedPriceGold", "expectedSha256", "orderNo", "expiresAt"}));
    EXPECT_EQ(saved["5"]["orderNo"], "D-1");
    // Neither helper file of the rewrite may stay behind once it is complete.
    EXPECT_FALSE(QFileInfo::exists(root() + "/tasks.json.tmp"));
    EXPECT_FALSE(QFileInfo::exists(root() + "/tasks.json.bak"));

    // A rewrite stopped between its renames: only the backup is there.
    QFile::rename(root() + "/tasks.json", root() + "/tasks.json.bak");
    EXPECT_TRUE(makeStore()->tasks().contains(5));

    // Entries that are not tasks are skipped.
    writeFile(root() + "/tasks.json", R"({"5x":{},"6":[1],"7":{"packageId":7,"expectedSha256":"../x"}})");
    auto mixed = makeStore();
    // "5x" is no number and the value of "6" is no object, so both are dropped. "7" stays although
    // its digest is malformed.
    EXPECT_EQ(mixed->tasks().keys(), QList<qint64>({7}));
    // The fallback carries 9, so the 0 proves that a status exists for task 7. Its digest cannot
    // name a part file, so nothing counts as received.
    EXPECT_EQ(mixed->statuses().value(7, SpeechDownloadStatus({}, 9, 0, {})).receivedBytes(), 0);

    // An unreadable file refuses every download, so no order is paid twice.
    writeFile(root() + "/tasks.json", "{not json");
    auto unreadable = makeStore();
    // Unlike a missing file, which simply means no tasks, a damaged one is remembered as such.
    EXPECT_TRUE(unreadable->tasksUnreadable());
    const int before = HttpTestPeer::shared().requestCount();
    EXPECT_EQ(failureOf(unreadable->download(pkg.entity, true)), "下载记录读取失败，请联系管理员核对订单后重试");
    // The refusal comes before any contact with the server.
    EXPECT_EQ(HttpTestPeer::shared().requestCount(), before);
}

// Three folders are prepared. The first is complete, the one named with "d" has all files but a
// record that gives another digest, and the one named with "c" has a matching record but no
// voices.bin. Only the first may count as installed.
TEST_F(SpeechDownloadTest, TheInstalledStoreTakesOnlyWholeFoldersAndRemovesAndForgetsLocally) {
    const QString sha = pkg.entity.sha256;
    const QString folder = root() + "/" + sha;
    writeFile(folder + "/installed.json", QByteArray::fromStdString(JsonUtil::dump(pkg.entity.toJson())));
    writeFile(folder + "/model.int8.onnx", "m");
    writeFile(folder + "/voices.bin", "v");
    // The copy differs only in its digest, so its record is valid in itself and merely does not
    // fit the folder named with "d".
    SpeechPackageEntity renamed = pkg.entity;
    renamed.sha256 = QString(64, QLatin1Char('c'));
    writeFile(root() + "/" + QString(64, QLatin1Char('d')) + "/installed.json",
              QByteArray::fromStdString(JsonUtil::dump(renamed.toJson())));
    writeFile(root() + "/" + QString(64, QLatin1Char('d')) + "/model.int8.onnx", "m");
    writeFile(root() + "/" + QString(64, QLatin1Char('d')) + "/voices.bin", "v");
    const QString noVoices = root() + "/" + renamed.sha256;
    writeFile(noVoices + "/installed.json", QByteArray::fromStdString(JsonUtil::dump(renamed.toJson())));
    writeFile(noVoices + "/model.int8.onnx", "m");

    auto store = makeStore();
    EXPECT_EQ(store->installed().keys(), QStringList({sha}));

    store->remove(renamed.sha256); // not installed, its folder goes all the same
    EXPECT_FALSE(QFileInfo::exists(noVoices));
    store->remove(sha);
    EXPECT_FALSE(QFileInfo::exists(folder));
    EXPECT_TRUE(store->installed().isEmpty());

    writeTask(pkg.entity);
    writeFile(part(pkg.entity), "part");
    writeFile(root() + "/" + sha + ".staging/manifest.json", "{}");
    auto forgetting = makeStore();
    const int before = HttpTestPeer::shared().requestCount();
    // Forgetting clears everything tied to the task: its record, its status, the part file and the
    // staging folder.
    forgetting->forgetTask(pkg.entity.id);
    EXPECT_TRUE(forgetting->tasks().isEmpty());
    EXPECT_FALSE(forgetting->statuses().contains(pkg.entity.id));
    EXPECT_FALSE(QFileInfo::exists(part(pkg.entity)));
    EXPECT_FALSE(QFileInfo::exists(root() + "/" + sha + ".staging"));
    EXPECT_EQ(HttpTestPeer::shared().requestCount(), before) << "the server is not told";
    // A further store finds no task, so the removal reached the disk and not just memory.
    EXPECT_TRUE(makeStore()->tasks().isEmpty());
}

TEST_F(SpeechDownloadTest, RemovingAndForgettingWaitWhileADownloadRuns) {
    server.install(pkg);
    writeTask(pkg.entity);
    const QString other = root() + "/" + QString(64, QLatin1Char('e'));
    // The folder is not a valid installation, but remove() deletes such folders too when the store
    // is idle, so its survival below is due to the running download.
    writeFile(other + "/installed.json", "{}");
    ReplyHold rest; // the transfer runs until the test lets the rest of the file come
    server.serveFile = [&](const RecordedRequest& r) {
        PeerResponse p = PeerResponse::ranged(pkg.bytes, r);
        p.paceBytes = 8192;
        p.paceMs = 10;
        return p.heldBy(rest);
    };
    auto store = makeStore();
    auto running = launch(store->download(pkg.entity, false));
    // From here on the transfer is open and the held reply keeps it so. The checks below cannot
    // race with its end.
    ASSERT_TRUE(tvlo::test::waitUntil([&] { return !PackageServer::to("/files/pkg.zip").isEmpty(); }));
    EXPECT_TRUE(store->busy());
    const int orders = PackageServer::to("/app/speech/downloads").size();
    runSync(store->download(pkg.entity, true)); // returns at once while busy
    EXPECT_EQ(PackageServer::to("/app/speech/downloads").size(), orders);
    // Carried out now, this would delete the part file and the task that the running download
    // still needs.
    store->forgetTask(pkg.entity.id);
    store->remove(QString(64, QLatin1Char('e')));
    EXPECT_TRUE(store->tasks().contains(pkg.entity.id));
    EXPECT_TRUE(QFileInfo::exists(other));
    rest.release();
    ASSERT_TRUE(tvlo::test::waitUntil([&] { return running->done; }));
    // The ignored calls did no harm to the download that was under way.
    EXPECT_TRUE(store->installed().contains(pkg.entity.sha256));
}

TEST_F(SpeechDownloadTest, ListenersAreToldAtMostOncePerHalfPercent) {
    // 20 MiB in 64 KiB pieces is 320 pieces; the panel hears of at most 200 steps and the end.
    const qint64 size = 20 * 1024 * 1024;
    QByteArray big(size, 'z');
    SpeechPackageEntity p = pkg.entity;
    // Since the digest is wrong on purpose, the content need not be a real zip.
    p.sha256 = sha256Of(big + "x"); // the digest check fails after the transfer; only the count matters
    p.sizeBytes = size;
    BuiltPackage built{big, p};
    server.install(built);
    // The order has to name the digest of the asked package, or it is refused before the transfer
    // as belonging to another file.
    server.order["data"]["sha256"] = JsonUtil::s(p.sha256);
    auto store = makeStore();
    int transferring = 0;
    QObject::connect(store.get(), &SpeechDownload::changed, [&] {
        // Adds 1 for each signal that arrives while the active download is in its transfer phase,
        // and 0 otherwise.
        transferring += store->activeStatus() && store->activeStatus()->phase() == SpeechDownloadPhase::transferring;
    });
    EXPECT_EQ(failureOf(store->download(p, true)), "下载文件校验失败，请续传重试");
    // The lower bound guards against the opposite error, a transfer that hardly reports any
    // progress.
    EXPECT_GT(transferring, 20);
    EXPECT_LE(transferring, 203); // the phase, the first answer, 200 steps and the end
}

TEST(SpeechDownloadStatusTest, ProgressDetailAndSize) {
    EXPECT_EQ(SpeechDownloadStatus::size(50 * 1024 * 1024), "50.0 MB");
    EXPECT_EQ(SpeechDownloadStatus::size(0), "0.0 MB");
    const qint64 mb = 1024 * 1024;
    // An unknown total of 0 gives progress 0 instead of a division by zero.
    EXPECT_EQ(SpeechDownloadStatus(SpeechDownloadPhase::paused, 0, 0, "m").progress(), 0);
    // 12 MB and a half, with 1 MB taken as 1048576 bytes, shown with one decimal.
    EXPECT_EQ(SpeechDownloadStatus(SpeechDownloadPhase::paused, 12 * mb + mb / 2, 0, "m").detail(),
              "已暂停 · 已下载 12.5 MB，可继续下载");
    // With nothing received there is no amount to show, so the message itself is the detail.
    EXPECT_EQ(SpeechDownloadStatus(SpeechDownloadPhase::paused, 0, 10, "下载已暂停").detail(), "下载已暂停");
    const SpeechDownloadStatus moving(SpeechDownloadPhase::transferring, 25 * mb, 100 * mb, "正在下载");
    EXPECT_DOUBLE_EQ(moving.progress(), 0.25);
    EXPECT_EQ(moving.detail(), "25.0 MB / 100.0 MB · 25%");
    // 300 of 200 bytes would be 1.5 and is capped at 1.0.
    EXPECT_EQ(SpeechDownloadStatus(SpeechDownloadPhase::transferring, 300, 200, "").progress(), 1.0);
    // The name includes that of the enum, not just the value.
    EXPECT_EQ(speechDownloadPhaseName(SpeechDownloadPhase::pausing), "SpeechDownloadPhase.pausing");
}

TEST_F(SpeechDownloadTest, TheInstallationIdIsKeptWhenWellFormedAndMadeAgainOtherwise) {
    const QString file = SpeechStorageLayout::installationFile();
    // Spaces and the line end around the id are dropped before it is judged. The remaining 18
    // characters, with underscore and hyphen, are accepted.
    writeFile(file, "  abcdefghij_-123456  \n");
    EXPECT_EQ(makeStore()->installation(), "abcdefghij_-123456");
    // The first has 15 characters and is too short, the second is short and contains a space, the
    // third is empty.
    for (const char* bad : {"abcdefghij12345", "a b", ""}) {
        writeFile(file, bad);
        const QString made = makeStore()->installation();
        // A replacement is a random (version 4) UUID.
        EXPECT_EQ(QUuid(made).version(), QUuid::Random) << bad;
        // The new id is written back, so that later stores use the same one.
        EXPECT_EQ(QString::fromUtf8(readFile(file)), made) << bad;
    }
}

} // namespace
