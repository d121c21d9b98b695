#pragma once
// The post editor's pictures against the API peer and a storage peer: a placeholder post,
// upload tokens, confirmations and deletions answered by path, stored keys numbered per
// upload, pictures written to a temporary folder and the file panel behind the driver.
#include "circle_fixture.h"

#include "images/image_fixtures.h"
#include "services/community/circle_post_media.h"
#include "support/deployment_override.h"
#include "support/file_picker_driver.h"
#include "utils/error_zone.h"
#include "utils/file_util.h"
#include "support/scoped_environment.h"

#include <optional>
#include <QDir>
#include <atomic>

class CirclePostImageTest : public CircleTest {
protected:
    void SetUp() override {
        CircleTest::SetUp();
        tmpFolder.emplace("TMPDIR", tmp.path().toLocal8Bit());
        // Pictures are staged under the cache folder: one of its own for each test.
        cacheFolder.emplace("XDG_CACHE_HOME", (tmp.path() + QStringLiteral("/cache")).toLocal8Bit());
        storage.setHandler([this](const RecordedRequest&) {
            const int n = ++stored;
            return PeerResponse::json(
                Json{{"key", JsonUtil::s(QStringLiteral("circle_image/stored-%1.jpg").arg(n))}, {"hash", "Fh"}});
        });
        deployment = std::make_unique<tvlo::test::DeploymentOverride>(peer().baseUrl(), storage.baseUrl());
        serve("/app/circle/post/draft", {{"status", 200}, {"data", {{"id", 900}, {"status", "0"}}}});
        serve("/app/qny/resourceToken", {{"status", 200}, {"data", {{"token", "up-token"}, {"key", nullptr}}}});
        serve("/app/qny/resource/confirm", {{"status", 200}, {"data", {{"id", 5}}}});
        serve("/app/qny/resource/delete", {{"status", 200}, {"data", true}});
        signIn();
        media = std::make_shared<CirclePostEditorMedia>();
    }
    void TearDown() override {
        CirclePostImageService::markupEditor() = nullptr;
        overlay().reset();
        deployment.reset();
        cacheFolder.reset();
        tmpFolder.reset();
        CircleTest::TearDown();
    }

    QString writePicture(const QString& name, int w, int h, const char* format = "png") {
        const QString path = tmp.filePath(name);
        imgtest::writeFile(path, imgtest::encode(imgtest::pattern(w, h), format));
        return path;
    }
    // Runs the operation to its end, stepping the clock while no reply is out.
    bool run(QCoro::Task<void> task) {
        bool done = false;
        ErrorZone::spawn(finish(std::move(task), &done));
        return waitUntil([&] { return done; });
    }
    static QCoro::Task<void> finish(QCoro::Task<void> task, bool* done) {
        co_await task;
        *done = true;
    }
    bool pick(const QStringList& files) {
        picker.fileListAnswers.push_back(files);
        return run(CirclePostImageService::pickImages(media));
    }
    // Files left in the temporary folder of prepared pictures.
    QStringList tempCopies() const {
        return QDir(FileUtil::absolutePath(QStringLiteral("circle_images"), DirectoryType::temporary))
            .entryList(QDir::Files);
    }
    static CircleEditorImage existingImage(const char* key, int w = 800, int h = 600) {
        CircleEditorImage image;
        image.qiniuKey = QString::fromLatin1(key);
        image.businessId = 55;
        image.width = w;
        image.height = h;
        image.existing = true;
        return image;
    }
    QStringList deletedKeys() {
        QStringList out;
        for (const RecordedRequest& r : requestsTo("/app/qny/resource/delete")) {
            out << JsonUtil::q(r.json()["qiniuKey"].get<std::string>());
        }
        return out;
    }

    QTemporaryDir tmp;
    std::optional<tvlo::test::ScopedEnvironment> tmpFolder;
    std::optional<tvlo::test::ScopedEnvironment> cacheFolder;
    HttpTestPeer storage;
    std::atomic<int> stored{0};
    std::unique_ptr<tvlo::test::DeploymentOverride> deployment;
    FilePickerDriver picker;
    CirclePostEditorMediaRef media;
};
