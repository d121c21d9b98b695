// Opening damaged, half-rewritten and locked stores, and the rewrite of a file full of dead
// frames.
#include "hive_test_support.h"
#include "support/file_size_limit.h"

#include <QCoreApplication>
#include <QMutex>
#include <QMutexLocker>
#include <QProcess>
#include <QProcessEnvironment>

namespace {

QByteArray textFrame(const QByteArray& key, const QByteArray& text) {
    return handFrame(key, Bytes().u8(4).str(text).bytes());
}

int frameCount(const QByteArray& file) {
    int n = 0;
    for (qsizetype off = 0; off + 4 <= file.size(); ++n) {
        off += qFromLittleEndian<quint32>(file.constData() + off);
    }
    return n;
}

TEST_F(HiveTest, DamageCutsTheFileAtTheFirstBadFrameAndKeepsWhatCameBefore) {
    const QByteArray f1 = textFrame("a", "one"), f2 = textFrame("b", "two"), f3 = textFrame("c", "three");
    struct Row {
        const char* name;
        QByteArray file;
    };
    QByteArray flipped = f1 + f2 + f3;
    flipped[f1.size() + 9] = static_cast<char>(flipped[f1.size() + 9] ^ 0x20); // inside frame 2's value
    QByteArray shortLength = f1 + f2 + f3;
    qToLittleEndian<quint32>(7, shortLength.data() + f1.size());
    QByteArray hugeLength = f1 + f2 + f3;
    qToLittleEndian<quint32>(0x7fffffff, hugeLength.data() + f1.size());
    const QList<Row> rows = {
        {"a flipped byte in frame 2 of 3", flipped},
        {"frame 2 cut off mid-way (writer killed)", f1 + f2.left(f2.size() - 3)},
        {"fewer than 8 bytes after frame 1", f1 + QByteArray("\x05\x00\x00", 3)},
        {"a length below 8", shortLength},
        {"a length past the end", hugeLength},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        writeFile(dataPath(), r.file);
        ASSERT_NO_THROW(open());
        EXPECT_EQ(hive.getString("a"), "one");
        EXPECT_FALSE(hive.containsKey("b"));
        EXPECT_FALSE(hive.containsKey("c"));
        EXPECT_EQ(readData(), f1) << "the file is cut at the start of the bad frame";

        // Writing goes on from the cut; a reopen sees both.
        await(hive.setBool("d", true));
        reopen();
        EXPECT_EQ(hive.getString("a"), "one");
        EXPECT_TRUE(hive.getBool("d"));
        HiveUtil::closeForTesting();
    }
}

TEST_F(HiveTest, AValidFrameOfAnUnknownTypeIsSkippedNotCut) {
    const QByteArray unknown = handFrame("future", Bytes().u8(42).u32(1).bytes());
    const QByteArray file = textFrame("a", "one") + unknown + textFrame("b", "two");
    writeFile(dataPath(), file);
    open();
    EXPECT_EQ(hive.getString("a"), "one");
    EXPECT_EQ(hive.getString("b"), "two");
    EXPECT_FALSE(hive.containsKey("future"));
    EXPECT_EQ(readData(), file);
}

// Qt's warnings while the store opens (it logs through them), from any thread.
class WarningCatcher {
public:
    WarningCatcher() { _previous = qInstallMessageHandler(&WarningCatcher::handle); }
    ~WarningCatcher() { qInstallMessageHandler(_previous); }
    static QStringList lines() {
        QMutexLocker lock(&mutex());
        return store();
    }

private:
    static void handle(QtMsgType type, const QMessageLogContext&, const QString& message) {
        if (type == QtWarningMsg) {
            QMutexLocker lock(&mutex());
            store().append(message);
        }
    }
    static QMutex& mutex() {
        static QMutex m;
        return m;
    }
    static QStringList& store() {
        static QStringList s;
        return s;
    }
    QtMessageHandler _previous = nullptr;
};

TEST_F(HiveTest, ADamagedFileIsCopiedBesideTheStoreBeforeTheCut) {
    const QByteArray file = textFrame("a", "one") + textFrame("b", "two");
    QByteArray flipped = file;
    flipped[6] = static_cast<char>(flipped[6] ^ 0x01); // one bit of the first frame's key
    // Three copies from earlier damage: the oldest goes, the newest 3 stay.
    const QStringList older = {"settings.hive.damaged-20200101T000000000",
                               "settings.hive.damaged-20210101T000000000",
                               "settings.hive.damaged-20220101T000000000"};
    for (const QString& name : older) {
        writeFile(hiveDir() + "/" + name, "old");
    }
    writeFile(dataPath(), flipped);
    WarningCatcher warnings;
    open();
    EXPECT_FALSE(hive.containsKey("a"));
    EXPECT_EQ(readData(), QByteArray()) << "the cut-at-the-first-bad-frame rule holds";

    const QStringList copies =
        QDir(hiveDir()).entryList({"settings.hive.damaged-*"}, QDir::Files, QDir::Name);
    ASSERT_EQ(copies.size(), 3);
    EXPECT_EQ(copies.mid(0, 2), older.mid(1));
    EXPECT_EQ(readFile(hiveDir() + "/" + copies[2]), flipped) << "the copy is the file as it was";
    bool logged = false;
    for (const QString& line : WarningCatcher::lines()) {
        logged = logged || line.contains(copies[2]);
    }
    EXPECT_TRUE(logged) << WarningCatcher::lines().join('\n').toStdString();

    // An undamaged file leaves no copy.
    HiveUtil::closeForTesting();
    writeFile(dataPath(), file);
    open();
    EXPECT_EQ(hive.getString("b"), "two");
    EXPECT_EQ(QDir(hiveDir()).entryList({"settings.hive.damaged-*"}, QDir::Files).size(), 3);
}

TEST_F(HiveTest, FramesOfAnUnknownTypeSurviveACompaction) {
    const QByteArray unknown = handFrame("future", Bytes().u8(42).u32(1).bytes());
    writeFile(dataPath(), textFrame("a", "one") + unknown);
    open();
    for (int i = 0; i <= 62; ++i) {
        await(hive.setInt("k", i)); // the 61st superseded frame rewrites the file
    }
    HiveUtil::closeForTesting();
    const QByteArray after = readData();
    EXPECT_LT(frameCount(after), 10) << "the file was compacted";
    EXPECT_TRUE(after.contains(unknown));
    open();
    EXPECT_EQ(hive.getString("a"), "one");
    EXPECT_EQ(hive.getInt("k"), 62);
}

TEST_F(HiveTest, AFrameWhoseKeyIsNotUtf8IsKeptAsideAndBlocksNoLaterWrite) {
    // 62 good frames (60 of them superseded, so the next overwrite rewrites the file), then a
    // frame whose 86-byte key of 0xFF would read as 258 bytes of replacement characters.
    QByteArray file;
    for (int i = 0; i < 62; ++i) {
        file += textFrame(i % 2 ? "b" : "a", QByteArray::number(i));
    }
    const QByteArray badKey = textFrame(QByteArray(86, '\xff'), "x");
    file += badKey;
    writeFile(dataPath(), file);
    ASSERT_NO_THROW(open());
    EXPECT_EQ(hive.getString("a"), "60");
    EXPECT_EQ(hive.getString("b"), "61");
    EXPECT_FALSE(hive.containsKey(QString::fromUtf8(QByteArray(86, '\xff'))));

    EXPECT_NO_THROW(await(hive.setBool("a", true)));
    EXPECT_NO_THROW(await(hive.compact()));
    reopen();
    EXPECT_TRUE(hive.getBool("a"));
    EXPECT_EQ(hive.getString("b"), "61");
    EXPECT_EQ(frameCount(readData()), 3);
    EXPECT_TRUE(readData().contains(badKey)) << "the frame is written back as it was";
}

TEST_F(HiveTest, ALeftOverRewriteFileIsRestoredOrDropped) {
    // Only the rewrite file: the rewrite finished but its rename did not happen.
    writeFile(rewritePath(), textFrame("a", "from rewrite"));
    open();
    EXPECT_EQ(hive.getString("a"), "from rewrite");
    EXPECT_FALSE(QFileInfo::exists(rewritePath()));
    EXPECT_EQ(readData(), textFrame("a", "from rewrite"));
    HiveUtil::closeForTesting();

    // Both: the rewrite was interrupted; the data file is the complete one.
    writeFile(dataPath(), textFrame("a", "data"));
    writeFile(rewritePath(), textFrame("a", "half written").left(10));
    open();
    EXPECT_EQ(hive.getString("a"), "data");
    EXPECT_FALSE(QFileInfo::exists(rewritePath()));
}

TEST_F(HiveTest, AnUnusableFolderFailsTheOpeningWithAReason) {
    QFile blocker(hiveDir()); // a file where the folder should be
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    try {
        open();
        FAIL() << "opened";
    } catch (const HiveOpenError& e) {
        EXPECT_TRUE(QString::fromUtf8(e.what()).contains("无法创建设置存储文件夹")) << e.what();
    }
    EXPECT_FALSE(HiveUtil::isInitialized());
    QFile::remove(hiveDir());
    EXPECT_NO_THROW(open()) << "a failed opening leaves nothing held";
}

TEST_F(HiveTest, ManyRewritesOfOneKeyCompactTheFile) {
    open();
    await(hive.setBool("a", true));
    await(hive.setInt("b", 2));
    await(hive.setBool("c", QStringList{"x", "y"}));
    for (int i = 0; i <= 60; ++i) {
        await(hive.setInt("k", i));
    }
    EXPECT_EQ(frameCount(readData()), 64) << "60 superseded frames are not yet enough";
    // Writes issued back to back, not awaited: they persist in issue order.
    std::vector<QCoro::Task<void>> pending;
    pending.push_back(hive.setInt("k", 61)); // the 61st superseded frame triggers the rewrite
    pending.push_back(hive.setInt("k", 62));
    pending.push_back(hive.remove("a"));
    for (auto& t : pending) {
        await(std::move(t));
    }
    HiveUtil::closeForTesting();

    EXPECT_FALSE(QFileInfo::exists(rewritePath()));
    // The rewrite holds the 4 live entries; the later write and the deletion follow it.
    EXPECT_EQ(frameCount(readData()), 6);
    open();
    EXPECT_EQ(hive.getInt("k"), 62);
    EXPECT_EQ(hive.getInt("b"), 2);
    EXPECT_EQ(hive.getStringList("c"), (QStringList{"x", "y"}));
    EXPECT_FALSE(hive.containsKey("a"));
}

TEST_F(HiveTest, AFailedWriteFailsItsTaskKeepsMemoryAndLosesNothingLater) {
    open();
    await(hive.setBool("a", QString("kept")));
    const qint64 sizeBefore = readData().size();

    // A real write failure: the file may not grow past a few bytes more (EFBIG after a partial
    // write, like a full disk).
    {
        tvlo::test::FileSizeLimit limit(sizeBefore + 10);
        ASSERT_TRUE(limit.ok());
        EXPECT_THROW(await(hive.setBool("big", QString(200, 'x'))), HiveWriteError);
    }

    EXPECT_EQ(hive.getString("big"), QString(200, 'x')) << "memory stays changed";
    EXPECT_EQ(readData().size(), sizeBefore) << "the torn frame is cut back";
    await(hive.setBool("after", true));
    reopen();
    EXPECT_EQ(hive.getString("a"), "kept");
    EXPECT_TRUE(hive.getBool("after"));
    EXPECT_FALSE(hive.containsKey("big"));
}

// Run by the tests below in a second process, in the folder they give: "open" tries to open
// the store and prints the outcome; "write" writes n = 1, 2, 3 ... and prints each value once
// its write completed, until it is killed; "write-deferred" does the same with deferred writes.
TEST(HiveChild, Run) {
    const QByteArray home = qgetenv("TVLO_HIVE_CHILD_DATA_HOME");
    if (home.isEmpty()) {
        GTEST_SKIP() << "only run as the second process of the lock and kill tests";
    }
    qputenv("XDG_DATA_HOME", home);
    try {
        hive_test::runSync(HiveUtil::init());
    } catch (const HiveOpenError& e) {
        std::printf("HIVE_CHILD:refused:%s\n", e.what());
        std::fflush(stdout);
        return;
    }
    HiveUtil hive;
    const QByteArray mode = qgetenv("TVLO_HIVE_CHILD_MODE");
    if (mode.startsWith("write")) {
        const HiveDurability durability =
            mode == "write-deferred" ? HiveDurability::deferred : HiveDurability::synced;
        for (qint64 i = 1;; ++i) {
            hive_test::runSync(
                hive.setBool("blob", QString(3000, QChar(static_cast<char16_t>(u'a' + i % 26))), durability));
            hive_test::runSync(hive.setBool("n", HiveValue(i), durability));
            std::printf("ACK %lld\n", static_cast<long long>(i));
            std::fflush(stdout);
        }
    }
    std::printf("HIVE_CHILD:opened:%s\n", hive.getString("owner").toUtf8().constData());
    std::fflush(stdout);
    HiveUtil::closeForTesting();
}

void startChild(QProcess& child, const QString& dataHome, const QString& mode) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("TVLO_HIVE_CHILD_DATA_HOME", dataHome);
    env.insert("TVLO_HIVE_CHILD_MODE", mode);
    child.setProcessEnvironment(env);
    child.start(QCoreApplication::applicationFilePath(), {"--gtest_filter=HiveChild.Run"});
}

QString runChild(const QString& dataHome) {
    QProcess child;
    startChild(child, dataHome, "open");
    if (!child.waitForFinished(60000)) {
        return "timeout";
    }
    const QString out = QString::fromUtf8(child.readAllStandardOutput());
    const qsizetype at = out.indexOf("HIVE_CHILD:");
    return at < 0 ? out : out.mid(at, out.indexOf('\n', at) - at);
}

// Deferred writes too: the file holds them once they completed, and a killed process loses none.
TEST_F(HiveTest, AWriterKilledMidWayLeavesEveryCompletedWrite) {
    for (const char* mode : {"write", "write-deferred"}) {
        SCOPED_TRACE(mode);
        QProcess child;
        startChild(child, appSupport.dataHome(), mode);
        QByteArray out;
        auto lastAck = [&] {
            out += child.readAllStandardOutput();
            const qsizetype end = out.lastIndexOf('\n');
            const qsizetype start = end < 0 ? -1 : out.lastIndexOf("ACK ", end);
            return start < 0 ? qint64(0) : out.mid(start + 4, end - start - 4).toLongLong();
        };
        // Past 300 acknowledged writes the child has also rewritten the file several times.
        ASSERT_TRUE(tvlo::test::waitUntil([&] { return lastAck() >= 300; }, 30000));
        child.kill(); // SIGKILL: no chance to finish a write
        ASSERT_TRUE(child.waitForFinished(10000));
        const qint64 acknowledged = lastAck();

        ASSERT_NO_THROW(open());
        EXPECT_GE(hive.getInt("n"), acknowledged);
        EXPECT_LE(hive.getInt("n"), acknowledged + 1);
        EXPECT_EQ(hive.getString("blob").size(), 3000);
        HiveUtil::closeForTesting();
        QDir(hiveDir()).removeRecursively();
    }
}

TEST_F(HiveTest, ASecondProcessCannotOpenWhileTheFirstHoldsTheLock) {
    open();
    await(hive.setBool("owner", QString("first")));
    const QString refused = runChild(appSupport.dataHome());
    EXPECT_TRUE(refused.startsWith("HIVE_CHILD:refused:")) << refused.toStdString();
    EXPECT_TRUE(refused.contains("另一个 Tavlio 进程")) << refused.toStdString();

    HiveUtil::closeForTesting();
    EXPECT_EQ(runChild(appSupport.dataHome()), "HIVE_CHILD:opened:first");
}

} // namespace
