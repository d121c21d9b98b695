// The package check and extraction on archives made here: the good package, and each damaged
// form refused with its text before (or, for the manifest, after) anything is unpacked.
#include "speech_package_fixture.h"

#include <gtest/gtest.h>

using namespace speechtest;

namespace {

// Runs SpeechArchive::extract and its worker form on zip files written to a temporary folder and
// compares each refusal with the expected text. The bytes come from goodPackage() or from a
// PackageBuilder that a test has changed, and extract() below writes them, unpacks them and turns
// the outcome into a string. Zip and staging folder lie in one temporary folder per test, so a
// second attempt within a test meets whatever the first one left in staging.
class SpeechArchiveTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    QString zipPath() const { return dir.filePath(QStringLiteral("p.zip")); }
    QString staging() const { return dir.filePath(QStringLiteral("p.staging")); }

    // The format error's text, "" on success, or the kind for any other failure.
    QString extract(const BuiltPackage& p, std::optional<qint64> unpacked = std::nullopt,
                    std::optional<QString> sha = std::nullopt, std::optional<qint64> size = std::nullopt) {
        // The zip is rewritten on each call, so one test can try several packages under the same
        // path. The optional arguments replace a single announced value while the bytes stay the
        // same, which is how a directory entry that disagrees with its file is imitated.
        writeFile(zipPath(), p.bytes);
        try {
            SpeechArchive::extract(zipPath(), staging(), sha.value_or(p.entity.sha256),
                                   size.value_or(p.entity.sizeBytes), unpacked.value_or(p.entity.unpackedBytes));
        } catch (const SpeechFormatError& e) {
            return e.message();
        } catch (const std::exception& e) {
            // The prefix keeps an unexpected exception from matching a format text or the empty
            // string, so the comparison in the test fails and shows what was thrown.
            return QStringLiteral("other: ") + QString::fromUtf8(e.what());
        }
        // A null QString compares equal to "", which is what the tests expect on success.
        return {};
    }
};

TEST_F(SpeechArchiveTest, TheGoodPackageIsUnpackedAndAStaleStagingFolderIsWipedFirst) {
    writeFile(staging() + "/left-over.txt", "from an earlier attempt");
    // Five stale bytes under a real entry name: the size check below fails if the old file is
    // kept.
    writeFile(staging() + "/voices.bin", "stale");
    EXPECT_EQ(extract(goodPackage()), "");
    QStringList names = QDir(staging()).entryList(QDir::Files);
    names.sort();
    QStringList expected = SpeechPackageLayout::entries();
    expected.sort();
    // left-over.txt is not a package entry, so equal lists prove both that it was removed and that
    // every entry arrived.
    EXPECT_EQ(names, expected);
    EXPECT_EQ(QFileInfo(staging() + "/voices.bin").size(), SpeechPackageLayout::voicesBytes);
    EXPECT_EQ(readFile(staging() + "/LICENSE"), "any licence");
}

// Each row damages one thing in a fresh standard package. Rows that change the number of entries
// get the incomplete-list text, while rows that keep eight entries but spoil one of them get the
// unsupported-file text.
TEST_F(SpeechArchiveTest, DamagedPackagesAreRefusedWithTheirTexts) {
    struct Case {
        const char* what;
        std::function<void(PackageBuilder&)> damage;
        QList<QPair<QByteArray, QByteArray>> renames;
        const char* message;
    };
    const QList<Case> cases{
        {"a ninth (folder) entry", [](PackageBuilder& b) { b.entries.append({"extra/", {}, true}); }, {},
         "资源包文件列表不完整"},
        {"seven entries", [](PackageBuilder& b) { b.entries.removeLast(); }, {}, "资源包文件列表不完整"},
        {"voices.bin in a folder", [](PackageBuilder& b) { b.entry("voices.bin").name = "voices/voices.bin"; }, {},
         "资源包含不支持的文件"},
        {"a folder in place of a file",
         [](PackageBuilder& b) {
             // One entry out and one in keeps the count at eight, so the refusal must come from
             // the folder itself and not from the count.
             b.entries.removeLast();
             b.entries.append({"NOTICE.txt/", {}, true});
         },
         {}, "资源包含不支持的文件"},
        {"a repeated name", [](PackageBuilder& b) { b.entry("LICENSE").name = "tokens.txu"; },
         {{"tokens.txu", "tokens.txt"}}, "资源包含不支持的文件"},
        {"an empty entry", [](PackageBuilder& b) { b.entry("NOTICE.txt").data.clear(); }, {},
         "资源包含不支持的文件"},
        {"a symbolic link", [](PackageBuilder& b) { b.entry("LICENSE").link = true; }, {}, "资源包含不支持的文件"},
        {"format version 2", [](PackageBuilder& b) { b.manifest["formatVersion"] = 2; }, {},
         "此资源格式需要更新客户端"},
        {"another engine", [](PackageBuilder& b) { b.manifest["engine"] = "vits"; }, {}, "此资源格式需要更新客户端"},
        {"102 speakers", [](PackageBuilder& b) { b.manifest["speakerCount"] = 102; }, {},
         "此资源格式需要更新客户端"},
        {"files without tokens.txt", [](PackageBuilder& b) { b.manifest["files"].erase("tokens.txt"); }, {},
         "资源清单不完整"},
        {"files as a list", [](PackageBuilder& b) { b.manifest["files"] = Json::array(); }, {}, "资源清单不完整"},
        {"digests given as objects",
         [](PackageBuilder& b) {
             // The value is bound by reference, so the manifest itself changes. A digest wrapped
             // in an object counts as a failed file check, not as an incomplete manifest.
             for (auto& [name, value] : b.manifest["files"].items()) {
                 value = Json{{"sha256", value}};
             }
         },
         {}, "模型文件校验失败"},
        {"a wrong digest", [](PackageBuilder& b) { b.entry("tokens.txt").data = "changed"; }, {}, "模型文件校验失败"},
    };
    for (const Case& c : cases) {
        // A new builder for each row, otherwise the damage of earlier rows would add up.
        PackageBuilder b = PackageBuilder::standard();
        c.damage(b);
        EXPECT_EQ(extract(b.build(c.renames)), QString::fromUtf8(c.message)) << c.what;
    }
}

TEST_F(SpeechArchiveTest, SizesAreCheckedOnTheDirectoryBeforeAnythingIsUnpacked) {
    const BuiltPackage& p = goodPackage();
    // One byte below the true unpacked size reads as exceeding the limit, one byte above it as
    // disagreeing with the directory.
    EXPECT_EQ(extract(p, p.entity.unpackedBytes - 1), "资源解压大小超限");
    EXPECT_FALSE(QFileInfo::exists(staging() + "/voices.bin")) << "nothing unpacked";
    EXPECT_EQ(extract(p, p.entity.unpackedBytes + 1), "资源大小与目录不一致");
    EXPECT_FALSE(QFileInfo::exists(staging() + "/voices.bin"));

    // The file itself must be the one announced.
    EXPECT_EQ(extract(p, std::nullopt, std::nullopt, p.entity.sizeBytes + 1), "下载文件校验失败，请续传重试");
    // Right size but wrong digest gives the same text as the wrong size above, so the two checks
    // cannot be told apart by message.
    EXPECT_EQ(extract(p, std::nullopt, QString(64, QLatin1Char('0'))), "下载文件校验失败，请续传重试");
}

// The manifest is itself an entry of the archive, and here it is found on disk after the refusal.
// The second extract() has to cope with that full staging folder.
TEST_F(SpeechArchiveTest, AManifestRefusalKeepsTheUnpackedFilesUntilTheNextAttempt) {
    PackageBuilder b = PackageBuilder::standard();
    b.manifest["formatVersion"] = 2;
    EXPECT_EQ(extract(b.build()), "此资源格式需要更新客户端");
    EXPECT_TRUE(QFileInfo::exists(staging() + "/manifest.json"));
    EXPECT_EQ(extract(goodPackage()), "");
}

TEST_F(SpeechArchiveTest, AVoiceTableOneByteShortIsIncompleteEvenWithItsDigest) {
    // The complaint is about the voice table and not about a digest, so its length is checked in
    // its own right.
    EXPECT_EQ(extract(PackageBuilder::standard(SpeechPackageLayout::voicesBytes - 1).build()), "音色文件不完整");
}

// runSync rethrows what the worker threw, and the handlers catch SpeechFormatError alone. A
// failure that lost its type on the way would escape them and fail the test.
TEST_F(SpeechArchiveTest, TheWorkerHandsBackTheFailureWithItsKind) {
    const BuiltPackage& p = goodPackage();
    writeFile(zipPath(), p.bytes);
    tvlo::test::runSync(SpeechArchive::inBackground(zipPath(), staging(), p.entity.sha256, p.entity.sizeBytes,
                                                    p.entity.unpackedBytes));
    EXPECT_TRUE(QFileInfo::exists(staging() + "/model.int8.onnx"));
    try {
        tvlo::test::runSync(SpeechArchive::inBackground(zipPath(), staging(), p.entity.sha256, p.entity.sizeBytes,
                                                        p.entity.unpackedBytes - 1));
        // Reached only if the call above did not throw.
        ADD_FAILURE() << "no failure";
    } catch (const SpeechFormatError& e) {
        EXPECT_EQ(e.message(), "资源解压大小超限");
    }
    try {
        tvlo::test::runSync(SpeechArchive::inBackground(dir.filePath("missing.zip"), staging(), p.entity.sha256,
                                                        p.entity.sizeBytes, p.entity.unpackedBytes));
        ADD_FAILURE() << "no failure";
    } catch (const SpeechFormatError& e) {
        // A zip that does not exist is reported with the same text as one that fails its check.
        EXPECT_EQ(e.message(), "下载文件校验失败，请续传重试");
    }
}

} // namespace
