/*
 * Saves, finds and deletes files below the fixture's application folder and checks what ends up on
 * disk. Save returns a path relative to the base, and the find and delete calls take that path
 * back. runSync finishes each coroutine before the next step, so the disk can be checked straight
 * after a call. The other tests cover the path rules: an escaping path makes save throw, while
 * find gives nothing and delete leaves the target alone.
 */
#include "utils/file_util.h"

#include "support/coro.h"
#include "support/temp_app_support.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

using tvlo::test::runSync;

namespace {

// Gives an empty array for a file that can't be opened as well as for an empty one, so the tests
// compare with content that isn't empty.
QByteArray readAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

}  // namespace

class FileUtilTest : public AppSupportTest {};

TEST_F(FileUtilTest, SaveWithEmptyFolderWritesIntoTheBase) {
    const QString rel = runSync(FileUtil::saveFileToSandBox("abc", QStringLiteral("a.txt"), QString()));
    EXPECT_EQ(rel, QStringLiteral("a.txt"));
    EXPECT_EQ(readAll(appSupport.appSupportPath() + "/a.txt"), QByteArray("abc"));
}

TEST_F(FileUtilTest, SaveCreatesFoldersAndReplacesFormerContent) {
    const QString rel =
        runSync(FileUtil::saveFileToSandBox("first, longer content", QStringLiteral("封面.png"), "tvlo_images/x/y"));
    EXPECT_EQ(rel, QStringLiteral("tvlo_images/x/y/封面.png"));
    // The second text is shorter than the first, so a write that didn't truncate would leave old
    // bytes for the comparison below to find.
    runSync(FileUtil::saveFileToSandBox("2nd", QStringLiteral("封面.png"), "tvlo_images/x/y"));
    const auto file = runSync(FileUtil::getFileFromSandBox(rel));
    ASSERT_TRUE(file.has_value());
    EXPECT_EQ(*file, appSupport.appSupportPath() + "/" + rel);
    EXPECT_EQ(readAll(*file), QByteArray("2nd"));

    runSync(FileUtil::deleteFileFromSandBox(rel));
    EXPECT_FALSE(QFileInfo::exists(*file));
    // Missing files and empty paths are normal cases.
    EXPECT_NO_THROW(runSync(FileUtil::deleteFileFromSandBox(rel)));
    EXPECT_NO_THROW(runSync(FileUtil::deleteFileFromSandBox(QString())));
    EXPECT_FALSE(runSync(FileUtil::getFileFromSandBox(rel)).has_value());
    EXPECT_FALSE(runSync(FileUtil::getFileFromSandBox(QString())).has_value());
}

TEST_F(FileUtilTest, TemporaryDirectoryAndPlainPaths) {
    // The process id in the name keeps test runs going on at the same time from sharing one file
    // in the temporary directory.
    const QString rel =
        runSync(FileUtil::saveFileToSandBox("t", QStringLiteral("tvlo_test_%1.bin").arg(QCoreApplication::applicationPid()),
                                            QString(), DirectoryType::temporary));
    const auto file = runSync(FileUtil::getFileFromSandBox(rel, DirectoryType::temporary));
    ASSERT_TRUE(file.has_value());
    EXPECT_TRUE(file->startsWith(FileUtil::baseDirectory(DirectoryType::temporary) + "/"));
    runSync(FileUtil::deleteFileFromSandBox(rel, DirectoryType::temporary));
    EXPECT_FALSE(QFileInfo::exists(*file));

    const QString base = appSupport.appSupportPath();
    EXPECT_EQ(runSync(FileUtil::getAbsolutePathFromSandBox(QString())), base);
    EXPECT_EQ(runSync(FileUtil::getAbsolutePathFromSandBox("tvlo_db/a.db")), base + "/tvlo_db/a.db");
    // Working out an absolute path must not create the folders in it.
    EXPECT_FALSE(QFileInfo::exists(base + "/tvlo_db"));
    EXPECT_TRUE(runSync(FileUtil::getDefaultBakPath()).endsWith(QStringLiteral("/Tavlio备份")));
}

TEST_F(FileUtilTest, ResolveInsideRefusesPathsThatLeaveTheFolder) {
    const QString base = appSupport.appSupportPath();
    // Dot segments are resolved before the check: a/./b/../c.txt becomes a/c.txt. A step up is
    // fine as long as the path stays below the folder.
    EXPECT_EQ(FileUtil::resolveInside("a/./b/../c.txt", "tvlo_images"), base + "/tvlo_images/a/c.txt");
    // Two dots are a step up only as a whole segment, so x..y and ..z are ordinary names.
    EXPECT_EQ(FileUtil::resolveInside("x..y/..z", "tvlo_images"), base + "/tvlo_images/x..y/..z");
    // Refused besides the real escapes are paths that end at the folder itself, such as "." and
    // "a/..", and absolute forms of other systems: drive letters, backslashes and URL schemes,
    // even where a backslash is a legal file name character.
    const char* refused[] = {
        "",          "/etc/passwd",          "../hive/settings", "a/../../b",     "..",
        ".",         "a/..",                 "..\\..\\x",        "file:///etc/x", "file:a.txt",
        "http://h/x", "C:\\Windows\\x",     "//server/share",  "\\\\server\\x",
    };
    for (const char* p : refused) {
        EXPECT_FALSE(FileUtil::resolveInside(QString::fromUtf8(p), "tvlo_images").has_value()) << p;
    }
    // A sibling folder with the same prefix is outside too.
    EXPECT_FALSE(FileUtil::resolveInside("../tvlo_images2/x", "tvlo_images").has_value());
}

TEST(FileUtilPlainName, OnlyShortIdCharactersWithNothingAfterThem) {
    // The upper limit is 64 characters, so 65 fail. A trailing newline must fail too, although $
    // in a regular expression matches in front of one. Full-width letters and an embedded zero
    // character are not plain either.
    const struct {
        QString text;
        bool plain;
    } cases[] = {
        {"abc", true},
        {"A-z_09", true},
        {QString(64, 'x'), true},
        {"", false},
        {QString(65, 'x'), false},
        {"abc\n", false},
        {"abc\r\n", false},
        {"\nabc", false},
        {"abc ", false},
        {"a/b", false},
        {"..", false},
        {"a.b", false},
        {QString::fromUtf8("笔记"), false},
        {QString("ab") + QChar(0) + "c", false},
        {QString::fromUtf8("ａｂｃ"), false},
    };
    for (const auto& c : cases) EXPECT_EQ(FileUtil::isPlainName(c.text), c.plain) << c.text.toStdString();
}

TEST_F(FileUtilTest, SandBoxOperationsRefuseEscapes) {
    QFile outside(appSupport.dataHome() + "/outside.txt");
    ASSERT_TRUE(outside.open(QIODevice::WriteOnly));
    outside.write("keep");
    outside.close();

    // The step up may sit in the folder or in the name, so both are tried. An empty name is
    // refused as well, since only the folder would be left as the target.
    EXPECT_THROW(runSync(FileUtil::saveFileToSandBox("x", "outside.txt", "..")), std::runtime_error);
    EXPECT_THROW(runSync(FileUtil::saveFileToSandBox("x", "../outside.txt", "")), std::runtime_error);
    EXPECT_THROW(runSync(FileUtil::saveFileToSandBox("x", "", "folder")), std::runtime_error);
    EXPECT_FALSE(runSync(FileUtil::getFileFromSandBox("../outside.txt")).has_value());
    EXPECT_FALSE(runSync(FileUtil::getFileFromSandBox(outside.fileName())).has_value());
    // Delete doesn't throw for an outside path but does nothing, which the content read at the end
    // proves.
    runSync(FileUtil::deleteFileFromSandBox("../outside.txt"));
    runSync(FileUtil::deleteFileFromSandBox(outside.fileName()));
    EXPECT_EQ(readAll(outside.fileName()), QByteArray("keep"));
}

TEST_F(FileUtilTest, SaveFailureIsReported) {
    // A folder where the file should go: the write must fail, not report success.
    ASSERT_TRUE(QDir().mkpath(appSupport.appSupportPath() + "/busy/name.txt"));
    EXPECT_THROW(runSync(FileUtil::saveFileToSandBox("x", "name.txt", "busy")), std::runtime_error);
    // Delete is quiet about a missing file, but a folder in the file's place is a failure and
    // throws.
    EXPECT_THROW(runSync(FileUtil::deleteFileFromSandBox("busy/name.txt")), std::runtime_error);
}
