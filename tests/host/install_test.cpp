// An install into a fresh prefix: the program, its library and deployment file, the desktop
// entry and the icon, and the installed program starts from there.
#include "support/prerequisite.h"
#include "support/program_under_x.h"
#include "tvlo_onnxruntime/src/bindings/onnx_runtime_bindings.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using tvlo::test::FreshProfile;
using tvlo::test::waitFor;

// Installs the build tree into a temporary prefix, then follows the desktop entry the way a menu
// would. The entry's Exec value gives the program, whose folder is searched for the files it needs
// beside it, and its Icon value gives the names of the image files. Finally the program is started
// on a fresh profile, and its memory map shows which copy of the library it loaded. Each stage
// uses paths found by the one before, so their order matters.
TEST(Install, APrefixGetsTheProgramTheEntryAndTheIconAndTheProgramStartsFromIt) {
    // The test runs from <build>/bin.
    const QString build = QDir(QCoreApplication::applicationDirPath() + "/..").absolutePath();
    ASSERT_TRUE(QFile::exists(build + "/CMakeCache.txt")) << build.toStdString();
    // scripts/test fetches the speech runtime into lib/ before the tests run.
    TVLO_REQUIRE_PREREQUISITE(QFile::exists(build + "/lib/libonnxruntime.so.1"),
                              "the speech runtime in <build>/lib (scripts/fetch-onnxruntime.sh)");
    const QString validator = QStandardPaths::findExecutable("desktop-file-validate");
    TVLO_REQUIRE_PREREQUISITE(!validator.isEmpty(), "desktop-file-validate (desktop-file-utils)");
    QTemporaryDir prefix;
    ASSERT_TRUE(prefix.isValid());
    QProcess install;
    // Puts error output into the same stream, so the failure message below shows it too.
    install.setProcessChannelMode(QProcess::MergedChannels);
    install.start("cmake", {"--install", build, "--prefix", prefix.path()});
    ASSERT_TRUE(install.waitForFinished(300000));
    ASSERT_EQ(install.exitCode(), 0) << install.readAll().toStdString();

    const QString entryPath = prefix.filePath("share/applications/com.tavlio.pc.desktop");
    ASSERT_TRUE(QFile::exists(entryPath));
    QFile entryFile(entryPath);
    ASSERT_TRUE(entryFile.open(QIODevice::ReadOnly));
    QMap<QString, QString> entry;
    for (const QByteArray& line : entryFile.readAll().split('\n')) {
        // Splits at the first '=' only, so a value may contain more of them: "Type=Application"
        // has eq 4, giving left(4) "Type" and mid(5) "Application". A group header has no '=' and
        // is skipped; a repeated key keeps its last value.
        const int eq = line.indexOf('=');
        if (eq > 0) {
            entry.insert(QString::fromUtf8(line.left(eq)), QString::fromUtf8(line.mid(eq + 1)));
        }
    }
    EXPECT_EQ(entry.value("Type"), "Application");
    EXPECT_EQ(entry.value("Name"), "Tavlio");
    EXPECT_TRUE(entry.value("Categories").contains("Office"));
    EXPECT_FALSE(entry.value("StartupWMClass").isEmpty());
    QProcess validate;
    validate.setProcessChannelMode(QProcess::MergedChannels);
    validate.start(validator, {entryPath});
    ASSERT_TRUE(validate.waitForFinished(60000));
    // Read once into a variable, because readAll empties the process's buffer and the text is
    // needed twice.
    const QByteArray verdict = validate.readAll();
    EXPECT_EQ(validate.exitCode(), 0) << verdict.toStdString();
    EXPECT_FALSE(verdict.contains("error")) << verdict.toStdString();
    const QString program = entry.value("Exec");
    // The whole Exec value is used as a file path from here on, so arguments or quotes in the
    // entry would fail these checks. The prefix test rules out an entry that points back into the
    // build tree.
    ASSERT_TRUE(program.startsWith(prefix.path())) << program.toStdString();
    EXPECT_TRUE(QFileInfo(program).isExecutable());
    const QString programDir = QFileInfo(program).absolutePath();
    EXPECT_TRUE(QFile::exists(programDir + "/libtvlo_app.so"));
    EXPECT_TRUE(QFile::exists(programDir + "/tavlio-deployment.json"));
    EXPECT_TRUE(QFile::exists(programDir + "/tavlio-webview"));
    EXPECT_TRUE(QFileInfo(prefix.filePath("bin/tavlio")).isExecutable());
    // The installed program finds the speech runtime beside itself, and it loads.
    const QString runtime = OnnxRuntimeBindings::libraryPathFor(programDir);
    EXPECT_EQ(runtime, programDir + "/libonnxruntime.so.1");
    ASSERT_TRUE(QFile::exists(runtime));
    // Opening the library proves that it loads, not just that it is there. The expected version
    // has to change together with the runtime that is installed.
    EXPECT_EQ(OnnxRuntimeBindings::openAt(runtime).version(), "1.30.0");
    const QString icon = entry.value("Icon");
    EXPECT_EQ(icon, "com.tavlio.pc");
    EXPECT_TRUE(QFile::exists(prefix.filePath("share/icons/hicolor/scalable/apps/" + icon + ".svg")));
    for (const char* size : {"48x48", "128x128", "256x256"}) {
        const QString png = prefix.filePath(QString("share/icons/hicolor/%1/apps/%2.png").arg(size, icon));
        // A missing file has size 0, so this covers absence as well as an image with next to
        // nothing in it.
        EXPECT_GT(QFileInfo(png).size(), 100) << png.toStdString();
    }

    // Started as the menu would, offscreen: it comes up on the installed library.
    FreshProfile home;
    QProcessEnvironment env = home.environment(":0");
    env.insert("QT_QPA_PLATFORM", "offscreen");
    // An inherited path could let the loader pick up libraries from outside the prefix and hide
    // one that the install left out.
    env.remove("LD_LIBRARY_PATH");
    QProcess app;
    app.setProcessEnvironment(env);
    app.start(program, {});
    ASSERT_TRUE(app.waitForStarted(10000));
    // A started process may still fail while loading; the database file appears only once the
    // program has got far enough to create it.
    EXPECT_TRUE(waitFor([&] { return QFile::exists(home.databaseFolder() + "writer_database_0.db"); }, 60000));
    // The map exists only while the process runs, so it is read before terminate.
    QFile maps(QString("/proc/%1/maps").arg(app.processId()));
    ASSERT_TRUE(maps.open(QIODevice::ReadOnly));
    const QByteArray mapped = maps.readAll();
    // The full path is searched for, so a copy of the library loaded from another folder does not
    // match.
    EXPECT_TRUE(mapped.contains((programDir + "/libtvlo_app.so").toLocal8Bit()));
    app.terminate();
    // A program that ignores the polite request for 30 seconds is killed and waited for, so none
    // is left running when the prefix is removed.
    if (!app.waitForFinished(30000)) {
        app.kill();
        app.waitForFinished();
    }
}
