// Picture uploads against two peers on 127.0.0.1: the API (token, confirm, delete) and a
// scripted object storage speaking the form upload and multipart upload v2.
#include "data/account/account_session_state.h"
#include "data/http/network_state_util.h"
#include "images/image_fixtures.h"
#include "platform/object_storage/object_storage_client.h"
#include "services/upload/qny_util.h"
#include "support/coro.h"
#include "support/http_test_peer.h"
#include "utils/image/image_validation_util.h"

#include <QCryptographicHash>
#include <QMutex>
#include <QTemporaryDir>
#include <QUrlQuery>
#include <gtest/gtest.h>

using tvlo::test::runSync;

namespace {

// Appears in the token's scope and in the storage paths, and the scripted storage answers 404 to
// multipart paths for any other bucket.
const char* kBucket = "tavlio-bucket";

// Three parts separated by colons, the last being the policy as URL-safe base64 of its JSON. The
// scope in that policy is where the tests hand the bucket name to the client.
QString tokenFor(const QString& scope) {
    const QByteArray policy = QByteArray::fromStdString(
        JsonUtil::dump(Json{{"scope", JsonUtil::s(scope)}, {"deadline", 1893456000}}));
    return QStringLiteral("test-ak:c2lnbmF0dXJl:") +
           QString::fromLatin1(policy.toBase64(QByteArray::Base64UrlEncoding));
}

// Form fields of a multipart/form-data body, by name.
QMap<QByteArray, QByteArray> formFields(const RecordedRequest& r) {
    QMap<QByteArray, QByteArray> fields;
    const QByteArray type = r.header("Content-Type").value_or(QByteArray());
    const qsizetype at = type.indexOf("boundary=");
    if (at < 0) {
        return fields;
    }
    // Skips the nine characters of "boundary=". The value may be wrapped in quotes, which do not
    // belong to the delimiter and are taken off below.
    QByteArray boundary = type.mid(at + 9);
    if (boundary.startsWith('"')) {
        boundary = boundary.mid(1, boundary.size() - 2);
    }
    const QByteArray delimiter = "--" + boundary;
    const QList<QByteArray> parts = r.body.split('\n');
    (void)parts;
    qsizetype pos = r.body.indexOf(delimiter);
    while (pos >= 0) {
        // Skips the line break after the delimiter. After the closing delimiter the same two bytes
        // are "--"; no header end follows there, so the loop stops.
        const qsizetype headStart = pos + delimiter.size() + 2;
        const qsizetype headEnd = r.body.indexOf("\r\n\r\n", headStart);
        // Searching for the line break together with the delimiter keeps that break out of the
        // field's value. File content may contain line breaks of its own, so they alone cannot end
        // a part.
        const qsizetype next = r.body.indexOf("\r\n" + delimiter, headEnd);
        if (headEnd < 0 || next < 0) {
            break;
        }
        const QByteArray head = r.body.mid(headStart, headEnd - headStart);
        const qsizetype n = head.indexOf("name=\"");
        // The 6 is the length of name=" and the value runs up to the next quote.
        const QByteArray name = head.mid(n + 6, head.indexOf('"', n + 6) - n - 6);
        fields.insert(name, r.body.mid(headEnd + 4, next - headEnd - 4));
        // Moves past the line break only, so that pos is again at the start of a delimiter.
        pos = next + 2;
    }
    return fields;
}

// A decodable JPEG padded after its end marker to the given length.
QByteArray jpegOfSize(qint64 size) {
    QByteArray bytes = imgtest::jpeg(64, 48);
    // The size must not be below that of the encoded picture. Decoders stop at the end marker, so
    // the padding changes the length but not the image.
    bytes.append(QByteArray(size - bytes.size(), '\x5A'));
    return bytes;
}

} // namespace

// Points the application at two local peers. The API peer is shared between tests and must be
// reset around each one, while the storage peer belongs to the fixture and starts without
// requests.
class ObjectUploadTest : public ::testing::Test {
protected:
    void SetUp() override {
        api().reset();
        // Connectivity is then set by hand to wifi, so the result does not depend on the network
        // of the machine running the tests.
        NetworkStateUtil::instance().detachSystemBackend();
        NetworkStateUtil::instance()._networkStateListener({ConnectivityResult::wifi});
        AccountSessionState::instance().clear();
        deployment = std::make_unique<imgtest::DeploymentOverride>(api().baseUrl(), storage.baseUrl());
        // The replies are read when a request arrives, so a test can assign tokenReply or
        // confirmReply after SetUp. Paths other than these two, such as the delete, get a plain
        // success.
        api().setHandler([this](const RecordedRequest& r) {
            if (r.path == "/app/qny/resourceToken") {
                return PeerResponse::json(tokenReply);
            }
            if (r.path == "/app/qny/resource/confirm") {
                return PeerResponse::json(confirmReply);
            }
            return PeerResponse::json(Json{{"status", 200}, {"data", true}});
        });
        storage.setHandler([this](const RecordedRequest& r) { return storageReply(r); });
        parts.release();
    }
    void TearDown() override {
        deployment.reset();
        // The handler set in SetUp refers to this fixture, so the shared peer is reset before the
        // fixture is destroyed.
        api().reset();
    }

    PeerResponse storageReply(const RecordedRequest& r) {
        // Held only while a reply is put together. Waiting for the parts hold must happen after
        // the return, otherwise three part uploads could never wait at the same time.
        QMutexLocker lock(&mutex);
        const QByteArray uploads = QByteArray("/buckets/") + kBucket + "/objects/";
        // The form upload goes to the root path; the multipart calls all live below the bucket's
        // path.
        if (r.method == "POST" && r.path == "/") {
            if (refuseForm) {
                return PeerResponse::json(Json{{"error", "bad token"}}, 401);
            }
            const auto fields = formFields(r);
            Json reply = Json{{"hash", "Fh"}};
            if (!omitKey) {
                // Without a key field the storage picks the name itself, which "auto-key" stands
                // for.
                reply["key"] = fields.contains("key") ? fields.value("key").toStdString() : "auto-key";
            }
            return PeerResponse::json(reply);
        }
        if (!r.path.startsWith(uploads)) {
            return PeerResponse::json(Json{{"error", "no such bucket"}}, 404);
        }
        // URL-safe base64 has no slash, so the encoded key remains one segment. Two segments start
        // an upload, three complete it with POST or abort it with DELETE, and four carry a part:
        // <key>/uploads/up-1/2 is part 2.
        const QList<QByteArray> segments = r.path.mid(uploads.size()).split('/');
        // <key>/uploads[/<uploadId>[/<part>]]
        if (r.method == "POST" && segments.size() == 2) {
            return PeerResponse::json(Json{{"uploadId", "up-1"}});
        }
        if (r.method == "PUT" && segments.size() == 4) {
            const int number = segments[3].toInt();
            PeerResponse response;
            // The checksum is compared as lower-case hexadecimal text, and it is checked before
            // failPart, so a damaged part is reported as 400 even if it was due to fail.
            if (QCryptographicHash::hash(r.body, QCryptographicHash::Md5).toHex() !=
                r.header("Content-MD5")) {
                response = PeerResponse::json(Json{{"error", "md5 mismatch"}}, 400);
            } else if (number == failPart) {
                response = PeerResponse::json(Json{{"error", "part failed"}}, 503);
            } else {
                response = PeerResponse::json(Json{{"etag", "etag-" + std::to_string(number)}});
            }
            // Holds back refusals as well as successes while the test keeps the parts closed.
            response.heldBy(parts);
            return response;
        }
        if (r.method == "POST" && segments.size() == 3) {
            // Decodes the key from the path, so the reply proves that the client encoded it
            // properly. A "~" in its place means that no key was given.
            const QByteArray key = QByteArray::fromBase64(segments[0], QByteArray::Base64UrlEncoding);
            return PeerResponse::json(Json{{"key", segments[0] == "~" ? "auto-key" : key.toStdString()}});
        }
        if (r.method == "DELETE" && segments.size() == 3) {
            return PeerResponse::json(Json::object());
        }
        return PeerResponse::json(Json{{"error", "unexpected"}}, 400);
    }

    // The counter gives each call its own name, pick1.jpg, pick2.jpg and so on, so a test can
    // upload several files without overwriting one.
    QString file(const QByteArray& bytes) {
        const QString path = dir.filePath(QStringLiteral("pick%1.jpg").arg(++files));
        imgtest::writeFile(path, bytes);
        return path;
    }
    QList<RecordedRequest> storageRequests(const QByteArray& method) const {
        QList<RecordedRequest> out;
        for (const RecordedRequest& r : storage.requests()) {
            if (r.method == method) {
                out.append(r);
            }
        }
        return out;
    }
    // Returns the first match, or an empty record if there is none; an empty path therefore means
    // that the call was not made.
    static RecordedRequest apiRequest(const QByteArray& path) {
        for (const RecordedRequest& r : api().requests()) {
            if (r.path == path) {
                return r;
            }
        }
        return {};
    }
    static HttpTestPeer& api() { return HttpTestPeer::shared(); }
    // A complete request that tests adjust where they differ. The checksum is a plain marker text,
    // and uploadFailedText is the message expected when the storage returns no key.
    static QnyResourceRequest memoImage(const QString& path) {
        QnyResourceRequest r;
        r.resourceType = QStringLiteral("memo_image");
        r.businessId = QStringLiteral("note-7");
        r.resourceId = QStringLiteral("img-3");
        r.ext = QStringLiteral("jpg");
        r.file = path;
        r.mimeType = QStringLiteral("image/jpeg");
        r.sha256 = QStringLiteral("abc");
        r.uploadFailedText = QStringLiteral("QNY服务异常");
        return r;
    }
    // Catches any standard exception, since only the text is compared.
    std::string uploadError(const QString& path, const QString& token) {
        try {
            runSync(QnyUtil::upload(path, token, QStringLiteral("k")));
        } catch (const std::exception& e) {
            return e.what();
        }
        return "no error";
    }

    HttpTestPeer storage;
    std::unique_ptr<imgtest::DeploymentOverride> deployment;
    QTemporaryDir dir;
    int files = 0;
    QMutex mutex;
    bool refuseForm = false;
    bool omitKey = false;
    // Parts are numbered from 1, so 0 lets all of them succeed.
    int failPart = 0;
    // The part uploads' answers; let through unless a test closes it.
    ReplyHold parts;
    Json tokenReply =
        Json{{"status", 200}, {"data", {{"token", tokenFor(kBucket).toStdString()}, {"key", "memo/a.jpg"}}}};
    Json confirmReply = Json{{"status", 200}, {"data", {{"id", "r1"}}}};
};

TEST_F(ObjectUploadTest, ProtocolSendsTokenQueryPutAndConfirmInOrder) {
    const QString path = file(jpegOfSize(3 * 1024 * 1024));
    const QnyResourceResult result = runSync(QnyResourceUpload::run(memoImage(path)));
    ASSERT_TRUE(result.ok) << result.message.toStdString();
    EXPECT_EQ(result.key, "memo/a.jpg");

    EXPECT_EQ(apiRequest("/app/qny/resourceToken").query,
              "resourceType=memo_image&businessId=note-7&resourceId=img-3&ext=jpg");
    const Json confirm = apiRequest("/app/qny/resource/confirm").json();
    // The expected list is not alphabetical, so this checks the order in which the fields were
    // sent and not just their presence.
    std::vector<std::string> keys;
    for (auto it = confirm.begin(); it != confirm.end(); ++it) {
        keys.push_back(it.key());
    }
    EXPECT_EQ(keys, (std::vector<std::string>{"resourceId", "resourceType", "businessId", "qiniuKey",
                                              "sizeBytes", "mimeType", "sha256"}));
    EXPECT_EQ(confirm["qiniuKey"], "memo/a.jpg");
    EXPECT_EQ(confirm["sizeBytes"], 3 * 1024 * 1024);

    // 3 MB: one form upload with the token, the key and the file.
    ASSERT_EQ(storage.requestCount(), 1);
    const RecordedRequest put = storage.requests().first();
    EXPECT_EQ(put.method, "POST");
    const auto fields = formFields(put);
    EXPECT_EQ(fields.value("token"), tokenFor(kBucket).toUtf8());
    EXPECT_EQ(fields.value("key"), "memo/a.jpg");
    EXPECT_EQ(fields.value("file"), imgtest::readFile(path));
}

TEST_F(ObjectUploadTest, KindsWithoutOwnerAndUnconfirmedPostImages) {
    // The upload itself succeeds and only the confirmation is refused, which is the state in which
    // the object may have to be deleted.
    confirmReply = Json{{"status", 500}, {"message", "确认失败"}};
    QnyResourceRequest post = memoImage(file(jpegOfSize(40'000)));
    post.resourceType = QStringLiteral("avatar");
    // A missing owner is left out of the token query but sent as an empty string in the confirm
    // and delete bodies.
    post.businessId.reset();
    post.deleteWhenUnconfirmed = true;
    const QnyResourceResult result = runSync(QnyResourceUpload::run(post));
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.message, "确认失败");
    EXPECT_EQ(apiRequest("/app/qny/resourceToken").query, "resourceType=avatar&resourceId=img-3&ext=jpg");
    EXPECT_EQ(apiRequest("/app/qny/resource/confirm").json()["businessId"], "");
    EXPECT_EQ(apiRequest("/app/qny/resource/delete").json(),
              (Json{{"resourceType", "avatar"}, {"businessId", ""}, {"qiniuKey", "memo/a.jpg"}}));

    // A sync caller keeps the object: no delete.
    api().reset();
    api().setHandler([this](const RecordedRequest& r) {
        return PeerResponse::json(r.path == "/app/qny/resourceToken" ? tokenReply : confirmReply);
    });
    runSync(QnyResourceUpload::run(memoImage(file(jpegOfSize(40'000)))));
    EXPECT_TRUE(apiRequest("/app/qny/resource/delete").path.isEmpty());
}

TEST_F(ObjectUploadTest, LargeFilesGoInFourMegabyteParts) {
    // 9 MB split into 4 MB parts gives 4 + 4 + 1.
    const QByteArray bytes = jpegOfSize(9 * 1024 * 1024);
    const std::optional<QString> key =
        runSync(QnyUtil::upload(file(bytes), tokenFor(kBucket), QStringLiteral("memo/b.jpg")));
    ASSERT_TRUE(key);
    EXPECT_EQ(*key, "memo/b.jpg");
    const QByteArray encodedKey = QByteArray("memo/b.jpg").toBase64(QByteArray::Base64UrlEncoding);
    const QList<RecordedRequest> parts = storageRequests("PUT");
    ASSERT_EQ(parts.size(), 3);
    // Parts are sent side by side and may arrive in any order, so they are sorted by number before
    // being joined.
    QMap<int, QByteArray> byNumber;
    for (const RecordedRequest& p : parts) {
        EXPECT_TRUE(p.path.startsWith(QByteArray("/buckets/") + kBucket + "/objects/" + encodedKey +
                                      "/uploads/up-1/"));
        EXPECT_EQ(p.header("Authorization"), ("UpToken " + tokenFor(kBucket)).toUtf8());
        byNumber.insert(p.path.split('/').last().toInt(), p.body);
    }
    EXPECT_EQ(byNumber.keys(), (QList<int>{1, 2, 3}));
    EXPECT_EQ(byNumber[1].size(), 4 * 1024 * 1024);
    EXPECT_EQ(byNumber[2].size(), 4 * 1024 * 1024);
    EXPECT_EQ(byNumber[3].size(), 1 * 1024 * 1024);
    EXPECT_EQ(byNumber[1] + byNumber[2] + byNumber[3], bytes);
    const QList<RecordedRequest> posts = storageRequests("POST");
    // The first POST starts the upload and the second completes it.
    ASSERT_EQ(posts.size(), 2);
    // The completion has to list the parts in ascending order, whatever order they were answered
    // in.
    EXPECT_EQ(
        posts[1].json()["parts"],
        (Json::parse(
            R"([{"partNumber":1,"etag":"etag-1"},{"partNumber":2,"etag":"etag-2"},{"partNumber":3,"etag":"etag-3"}])")));
}

TEST_F(ObjectUploadTest, AtMostThreePartsAreInFlight) {
    // Limits of 1 MB turn a 7 MB file into seven parts, enough for the ceiling of three to matter.
    ObjectStorageSettings settings;
    settings.uploadUrl = storage.baseUrl();
    settings.formUploadLimit = 1024 * 1024;
    settings.partSize = 1024 * 1024;
    const QString path = file(jpegOfSize(7 * 1024 * 1024));
    storage.reset();
    storage.setHandler([this](const RecordedRequest& r) { return storageReply(r); });
    // Has to outlive the upload that reports through it, so it is deleted only after the result
    // has been taken.
    auto* controller = new PutController();
    qint64 lastSent = 0;
    QObject::connect(controller, &PutController::progress,
                     [&lastSent](qint64 sent, qint64) { lastSent = sent; });
    // The first parts wait at the storage: three go out, and no fourth while they wait.
    parts.close();
    auto putting = ObjectStorageClient::put(path, tokenFor(kBucket), std::nullopt, controller, settings);
    // The upload runs from the call on, without waiting for runSync, so the parts can be observed
    // here.
    ASSERT_TRUE(parts.waitUntilWaiting(3));
    EXPECT_EQ(storage.maxInFlight(), 3);
    // Has to come before runSync, which would otherwise wait for parts that are never answered.
    parts.release();
    const std::optional<QString> key = runSync(std::move(putting));
    EXPECT_EQ(key, QStringLiteral("auto-key"));
    EXPECT_EQ(storageRequests("PUT").size(), 7);
    // The remaining four parts must not push the maximum above three either.
    EXPECT_EQ(storage.maxInFlight(), 3);
    // No key was passed, so the path carries "~" and the storage names the object.
    EXPECT_EQ(storageRequests("POST").first().path, QByteArray("/buckets/") + kBucket + "/objects/~/uploads");
    // The last progress report covers the whole file: seven parts of 1 MB.
    EXPECT_EQ(lastSent, 7 * 1024 * 1024);
    delete controller;
}

TEST_F(ObjectUploadTest, RefusalsFailTheUploadWithTheStoragesMessage) {
    // An accepted upload without a key in its reply counts as failed: upload returns no value, and
    // run reports the request's own uploadFailedText.
    omitKey = true;
    EXPECT_FALSE(runSync(QnyUtil::upload(file(jpegOfSize(10'000)), tokenFor(kBucket))));
    const QnyResourceResult noKey = runSync(QnyResourceUpload::run(memoImage(file(jpegOfSize(10'000)))));
    EXPECT_EQ(noKey.message, "QNY服务异常");
    omitKey = false;

    refuseForm = true;
    const std::string refused = uploadError(file(jpegOfSize(10'000)), tokenFor(kBucket));
    // The message joins the status code with the error text from the storage's reply.
    EXPECT_EQ(refused, "对象存储上传失败：401 bad token");
    refuseForm = false;

    // Clears the form uploads recorded above, which were POST requests too and would spoil the
    // counts below.
    storage.reset();
    storage.setHandler([this](const RecordedRequest& r) { return storageReply(r); });
    // 9 MB makes three parts, of which the second is refused with 503.
    failPart = 2;
    const std::string partFailed = uploadError(file(jpegOfSize(9 * 1024 * 1024)), tokenFor(kBucket));
    EXPECT_EQ(partFailed, "对象存储上传失败：503 part failed");
    EXPECT_EQ(storageRequests("DELETE").size(), 1) << "the multipart upload is aborted";
    // The single POST is the one that started the upload.
    EXPECT_EQ(storageRequests("POST").size(), 1) << "never completed";
    // The error text may be shown or logged, so it must not contain any of the upload token.
    EXPECT_EQ(partFailed.find("test-ak"), std::string::npos);
}

TEST_F(ObjectUploadTest, NothingReachesTheStorageForBadPicturesOrTokens) {
    // The picture is checked before anything is sent, so these bytes end in a validation error and
    // not in a refusal by the storage.
    EXPECT_THROW(runSync(QnyUtil::upload(file(QByteArray(5000, 'x')), tokenFor(kBucket))),
                 ImageValidationException);
    // A successful status without a token is reported with a fixed text, while a refusal from the
    // API below keeps the message it came with.
    tokenReply = Json{{"status", 200}, {"data", {{"key", "memo/a.jpg"}}}};
    EXPECT_EQ(runSync(QnyResourceUpload::run(memoImage(file(jpegOfSize(10'000))))).message, "上传凭证错误");
    tokenReply = Json{{"status", 403}, {"message", "无权上传"}};
    EXPECT_EQ(runSync(QnyResourceUpload::run(memoImage(file(jpegOfSize(10'000))))).message, "无权上传");
    // Covers all three cases together: neither the bad picture nor the two failed token replies
    // led to a request.
    EXPECT_EQ(storage.requestCount(), 0);
    EXPECT_TRUE(apiRequest("/app/qny/resource/confirm").path.isEmpty());
}
