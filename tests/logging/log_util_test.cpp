/*
 * Sends messages through the logging front end and reads them back from a console sink that
 * collects lines in memory and from the log files on disk. The fixture switches the static logger
 * on before each test and off again afterwards, while a hand-moved clock decides when buffered
 * lines are written. Other cases cover Qt's own messages, the removal of old log folders, the
 * printer for long texts and client error reports. The last test plants private data in random
 * text and looks for it at each of these outputs.
 */
#include "utils/log_util.h"

#include "extension/json_util.h"
#include "services/error_log/client_error_log_util.h"
#include "support/coro.h"
#include "support/manual_clock.h"
#include "support/temp_app_support.h"
#include "utils/log/local_log_writer.h"
#include "utils/log/log_line_format.h"
#include "utils/log/log_sanitizer.h"
#include "utils/log/long_log_util.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <random>
#include <unistd.h>

namespace {

class LogUtilTest : public AppSupportTest {
protected:
    void SetUp() override {
        // The sink holds this fixture's address, so TearDown has to remove it before the fixture
        // is gone.
        LogUtil::setConsoleSink([this](const QString& line) { console << line; });
        LogUtil::setEnabled(true);
        LogUtil::setWriteToFile(true);
        LogUtil::setMinimumLevel(LogUtil::levelInfo);
    }
    void TearDown() override {
        // Comes first, so that queued writes finish while logging is still on and its folder
        // exists.
        LogUtil::flushBlocking();
        LogUtil::setEnabled(false);
        LogUtil::setWriteToFile(false);
        LogUtil::setConsoleSink(nullptr);
        // A reporter set by a test refers to that test's local variables and must not be called by
        // a later one.
        LogUtil::setErrorReporter(nullptr);
    }

    // Every line of today's log files, in file order.
    QStringList fileLines() {
        // Without a flush, info lines would still be waiting for a timer that only the test's
        // clock can fire.
        LogUtil::flushBlocking();
        QStringList lines;
        const QDir dir(LogUtil::resolveLogsDirectory());
        for (const QString& name : dir.entryList({"*.tlg"}, QDir::Files, QDir::Name)) {
            QFile f(dir.filePath(name));
            // EXPECT rather than ASSERT, because ASSERT can only be used in functions that return
            // nothing.
            EXPECT_TRUE(f.open(QIODevice::ReadOnly));
            for (const QByteArray& l : f.readAll().split('\n')) {
                if (!l.isEmpty()) {
                    lines << QString::fromUtf8(l);
                }
            }
        }
        return lines;
    }

    // Gives the keys in the order they stand in the line, so comparing the list also checks their
    // order.
    static std::vector<std::string> keysOf(const QString& line) {
        std::vector<std::string> keys;
        const Json parsed = JsonUtil::parse(line);
        for (auto it = parsed.begin(); it != parsed.end(); ++it) {
            keys.push_back(it.key());
        }
        return keys;
    }

    ManualClock clock{1'772'352'902'123};  // 2026-03-01T08:15:02.123Z
    QStringList console;
};

}  // namespace

TEST_F(LogUtilTest, LineHasItsKeysInOrderAndTheTraceOnlyWhenGiven) {
    LogUtil::i("保存 \"第1章\" \\ 完成\n");
    // The last argument keeps this error from the reporter; it is still logged in full.
    LogUtil::e("失败: token=abc", QString("#0 main (/home/me/app/lib/main.ext:3:1)"), false);
    ASSERT_EQ(console.size(), 2);
    EXPECT_EQ(keysOf(console[0]), (std::vector<std::string>{"timestamp", "level", "sessionId", "message"}));
    EXPECT_EQ(keysOf(console[1]),
              (std::vector<std::string>{"timestamp", "level", "sessionId", "message", "stackTrace"}));
    const Json info = JsonUtil::parse(console[0]);
    EXPECT_EQ(info["timestamp"], "2026-03-01T08:15:02.123Z");
    EXPECT_EQ(info["level"], "info");
    EXPECT_EQ(info["message"], "保存 \"第1章\" \\ 完成\n");
    const Json error = JsonUtil::parse(console[1]);
    EXPECT_EQ(error["level"], "error");
    EXPECT_EQ(error["message"], "失败: token=[REDACTED]");
    EXPECT_EQ(error["stackTrace"], "#0 main ([PROJECT]/lib/main.ext:3:1)");
    // Non-ASCII as it is, escapes only where JSON needs them.
    EXPECT_TRUE(console[0].contains(R"("message":"保存 \"第1章\" \\ 完成\n")"));
    // The console skips its own pass for these lines: it would not change them.
    EXPECT_EQ(LogSanitizer::sanitizeConsoleLine(console[0]), console[0]);
    EXPECT_EQ(LogSanitizer::sanitizeConsoleLine(console[1]), console[1]);

    bool ok = false;
    // The id is a start time in microseconds written in base 36. A value in milliseconds would be
    // about a thousand times smaller and fail the bound below.
    const qint64 started = LogUtil::sessionId().toLongLong(&ok, 36);
    EXPECT_TRUE(ok);
    EXPECT_GT(started, 1'600'000'000'000'000);
    EXPECT_EQ(info["sessionId"], JsonUtil::s(LogUtil::sessionId()));
    EXPECT_EQ(error["sessionId"], info["sessionId"]);
    // The files hold exactly the lines that the console received.
    EXPECT_EQ(fileLines(), console);
}

TEST(LogLineFormat, TimestampsAndEscapes) {
    EXPECT_EQ(LogLineFormat::timestamp(0), "1970-01-01T00:00:00.000Z");
    // The argument is in microseconds. The fraction has three digits when it comes out at whole
    // milliseconds and six otherwise, so 123'000 gives .123 and 000'001 gives .000001.
    EXPECT_EQ(LogLineFormat::timestamp(1'772'352'902'123'000), "2026-03-01T08:15:02.123Z");
    EXPECT_EQ(LogLineFormat::timestamp(1'772'352'902'123'456), "2026-03-01T08:15:02.123456Z");
    EXPECT_EQ(LogLineFormat::timestamp(1'772'352'902'000'001), "2026-03-01T08:15:02.000001Z");
    // 1331 is 1 * 1296 + 0 * 36 + 35, and 35 is written as z.
    EXPECT_EQ(LogLineFormat::sessionIdFor(36 * 36 + 35), "10z");

    QString out;
    LogLineFormat::appendJsonString(out, QString("a\x01\t") + QChar(0xDC00) + "😀");
    EXPECT_EQ(out, QString("\"a\\u0001\\t\\udc00😀\""));
}

TEST_F(LogUtilTest, DebugVanishesAtInfoLevelAndWarnIsNeverReported) {
    QStringList reported;
    // The reporter gets text that is already sanitised. Its exception must be caught inside the
    // logger, or the call to e() would end this test.
    LogUtil::setErrorReporter([&](const QString& message, const std::optional<QString>& trace) {
        reported << message + "|" + trace.value_or("none");
        throw std::runtime_error("reporter failure is swallowed");
    });
    LogUtil::d("debug line");
    LogUtil::w("warn pwd=1");
    LogUtil::e("not reported", std::nullopt, false);
    LogUtil::e("reported secret=abc", QString("trace token=1"));
    // The warning and the two errors; the debug line is below the level in force.
    EXPECT_EQ(console.size(), 3);
    EXPECT_EQ(reported, QStringList{"reported secret=[REDACTED]|trace token=[REDACTED]"});

    LogUtil::setMinimumLevel(LogUtil::levelDebug);
    LogUtil::d("debug shown");
    EXPECT_EQ(console.size(), 4);
    const QStringList lines = fileLines();
    ASSERT_EQ(lines.size(), 3);  // debug lines reach the console only
    EXPECT_EQ(JsonUtil::parse(lines[0])["level"], "warn");

    // Switching the logger off silences the reporter as well as the console, so both counts stay
    // where they were.
    LogUtil::setEnabled(false);
    LogUtil::e("silent");
    EXPECT_EQ(console.size(), 4);
    EXPECT_EQ(reported.size(), 1);
}

TEST_F(LogUtilTest, ErrorIsWrittenAtOnceAndInfoWaitsForTheTimer) {
    LogUtil::i("first");
    EXPECT_TRUE(LogUtil::writer().hasPendingFlush());
    // The error carries the waiting "first" out with it, so "later" starts a new 500 ms period of
    // its own.
    LogUtil::e("boom", std::nullopt, false);
    EXPECT_FALSE(LogUtil::writer().hasPendingFlush());
    EXPECT_EQ(LogUtil::writer().bufferedUnits(), 0);
    LogUtil::i("later");
    clock.advance(499);
    EXPECT_GT(LogUtil::writer().bufferedUnits(), 0);
    clock.advance(1);
    EXPECT_EQ(LogUtil::writer().bufferedUnits(), 0);
    const QStringList lines = fileLines();
    ASSERT_EQ(lines.size(), 3);
    EXPECT_EQ(JsonUtil::parse(lines[2])["message"], "later");
    // Nothing is buffered any more, and the awaited flush must still complete.
    tvlo::test::runSync(LogUtil::flush());
}

TEST_F(LogUtilTest, MessagesAreCutByCodePoints) {
    const QString exact(LogLineFormat::messageLimit, 'a');
    QString emoji;
    // The bound is inclusive, which makes one emoji more than the limit allows.
    for (int i = 0; i <= LogLineFormat::messageLimit; ++i) {
        emoji += QString::fromUtf8("😀");
    }
    LogUtil::i(exact);
    LogUtil::i(exact + "b");
    LogUtil::i(emoji);
    const QStringList lines = fileLines();
    ASSERT_EQ(lines.size(), 3);
    EXPECT_EQ(JsonUtil::q(JsonUtil::parse(lines[0])["message"]), exact);
    EXPECT_EQ(JsonUtil::q(JsonUtil::parse(lines[1])["message"]), exact + "[TRUNCATED]");
    const QString cut = JsonUtil::q(JsonUtil::parse(lines[2])["message"]);
    // Each emoji is one code point but two UTF-16 units, so the kept text is twice the limit in
    // units and no pair is cut in half.
    EXPECT_EQ(cut, emoji.left(2 * LogLineFormat::messageLimit) + "[TRUNCATED]");

    // A cut that lands after a lone high surrogate keeps it whole as one code point.
    const QString odd = QString(LogLineFormat::messageLimit - 1, 'a') + QChar(0xD83D) + "😀";
    // The letters and the lone surrogate together make up exactly the limit, so the emoji behind
    // them is what gets dropped.
    EXPECT_EQ(LogLineFormat::truncate(odd, LogLineFormat::messageLimit),
              QString(LogLineFormat::messageLimit - 1, 'a') + QChar(0xD83D) + "[TRUNCATED]");
}

TEST_F(LogUtilTest, QtMessagesAndConsolePrintsAreSanitised) {
    LogUtil::installGlobalConsoleSanitizer();
    LogUtil::installGlobalConsoleSanitizer();  // a second call changes nothing
    qWarning("sync failed token=%s", "abc");
    qDebug("debug from qt");
    // The quotes belong to the literal, and the stream adds only the blank, so the message reads
    // as a key with a quoted value.
    qCritical() << "password:" << "\"a b\"";
    LogUtil::consolePrint("plain password=abc");
    ASSERT_EQ(console.size(), 3);
    const Json warn = JsonUtil::parse(console[0]);
    EXPECT_EQ(warn["level"], "warn");
    EXPECT_EQ(warn["message"], "sync failed token=[REDACTED]");
    EXPECT_EQ(JsonUtil::parse(console[1])["level"], "error");
    EXPECT_EQ(JsonUtil::parse(console[1])["message"], "password: \"[REDACTED]\"");
    EXPECT_EQ(console[2], "plain password=[REDACTED]");
    // The Qt warning and the critical message reach the file. The debug message is below the
    // level, and consolePrint writes to the console only.
    EXPECT_EQ(fileLines().size(), 2);
}

TEST_F(LogUtilTest, StoragePreparationRemovesLegacyLogsOnly) {
    QTemporaryDir tmp;
    const QByteArray previous = qgetenv("TMPDIR");
    // Set before the legacy folder is asked for, because its location is derived from this
    // variable.
    qputenv("TMPDIR", tmp.path().toLocal8Bit());
    const QString legacy = LogUtil::legacyLogsDirectory();
    EXPECT_EQ(legacy, QDir(tmp.path()).filePath(QString("tvlo_logs-%1").arg(::getuid())));
    // Another user's folder name, and a file outside reached through a link: untouched.
    const QString shared = QDir(tmp.path()).filePath("tvlo_logs");
    const QString outside = QDir(tmp.path()).filePath("outside.tlg");
    for (const QString& dir : {legacy, shared}) {
        QDir().mkpath(dir);
    }
    // In the user's own folder the log and the archive are to go and the text file is to stay. The
    // same kind of log in the shared folder must survive.
    for (const QString& path : {legacy + "/2020-01-01.tlg", legacy + "/logs_1.zip", legacy + "/keep.txt",
                                shared + "/2020-01-01.tlg", outside}) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    // The link's name looks like a log, but what it points to lies outside the folder.
    ASSERT_TRUE(QFile::link(outside, legacy + "/link.tlg"));
    tvlo::test::runSync(LogUtil::initializeStorage());
    // System also lists a link whose target is gone, so whether the outside file survived is
    // checked separately below.
    EXPECT_EQ(QDir(legacy).entryList(QDir::Files | QDir::System), (QStringList{"keep.txt", "link.tlg"}));
    EXPECT_TRUE(QFileInfo::exists(outside));
    EXPECT_TRUE(QFileInfo::exists(shared + "/2020-01-01.tlg"));

    // The per-user folder itself a link to another folder: nothing there is deleted.
    ASSERT_TRUE(QDir(legacy).removeRecursively());
    // The folder's expected name now leads to the shared folder, and clean-up must not follow it
    // there.
    ASSERT_TRUE(QFile::link(shared, legacy));
    tvlo::test::runSync(LogUtil::initializeStorage());
    EXPECT_TRUE(QFileInfo::exists(shared + "/2020-01-01.tlg"));
    qputenv("TMPDIR", previous);

    EXPECT_EQ(tvlo::test::runSync(LogUtil::getLogsDirectory()), LogUtil::resolveLogsDirectory());
    EXPECT_TRUE(QFileInfo(LogUtil::resolveLogsDirectory()).isDir());
    EXPECT_TRUE(LogUtil::resolveLogsDirectory().startsWith(appSupport.appSupportPath()));
}

TEST_F(LogUtilTest, LongPrinterSplitsIntoPieces) {
    LongLogUtil::init(false);
    LongLogUtil::d(QString(1000, 'x'));
    EXPECT_TRUE(console.isEmpty());

    LongLogUtil::init(true, "设备");
    EXPECT_EQ(LongLogUtil::startLine(), "=========设备=========");
    EXPECT_EQ(LongLogUtil::endLine(), QString(22, '='));
    // lines() puts a title line and a blank before the pieces and a blank and a closing line after
    // them, so two entries are skipped at each end.
    auto pieces = [](const QString& text) {
        QList<qsizetype> sizes;
        const QStringList lines = LongLogUtil::lines(text);
        for (qsizetype i = 2; i < lines.size() - 2; ++i) {
            sizes << lines[i].size();
        }
        return sizes;
    };
    EXPECT_EQ(pieces(QString(800, 'x')), (QList<qsizetype>{800}));
    // Up to 800 characters stay in one piece. A longer text gives 801 first and then up to 800 at
    // a time, so 1601 characters leave an empty last piece.
    EXPECT_EQ(pieces(QString(1000, 'x')), (QList<qsizetype>{801, 199}));
    EXPECT_EQ(pieces(QString(1601, 'x')), (QList<qsizetype>{801, 800, 0}));

    LongLogUtil::d("device token=abc");
    EXPECT_EQ(console, (QStringList{LongLogUtil::startLine(), "", "device token=[REDACTED]", "",
                                    LongLogUtil::endLine()}));
    LongLogUtil::init(false);
    // The long printer writes to the console only.
    EXPECT_TRUE(fileLines().isEmpty());
}

// Random lines of up to 100 KB (lone and paired surrogates, quotes, slashes, blanks, keys and
// separators) with a home path, a network share, a token and a phone number planted at random
// places: none of them survives a log line, the long-text printer or a client error report.
TEST_F(LogUtilTest, PlantedPathTokenAndPhoneSurviveNoEntryPoint) {
    // A fixed seed with plain remainders instead of library distributions gives the same texts on
    // every run, so a failing round can be repeated.
    std::mt19937 random(20261218);
    // Fragments that open, close or interrupt the masking rules, so that keys, quotes and
    // separators meet in unplanned ways.
    const QString pieces[] = {"\"", "'", "/", "\\", " ", "  ", "\t", "\n", "=", ":", ",", ";", "]", "[",
                              "}", ")", "?", "&", ".", "-", "_", "token=", "path=", "content=", "params=[",
                              "Bearer ", "Authorization: ", "http://", "route=", "/home/", "/lib/", "a", "Z",
                              "7", "1", "é", "\u3000", "\u00A0"};
    const QString planted[] = {"/home/zq7alice/长夜书稿/第一章.txt", "token=Zq7S3cr3tV4lue", "13912345678",
                               "/run/user/1000/gvfs/smb-share:server=nas.local,share=zq7alice/长夜 zq7draft"};
    // Only the identifying parts are searched for; the fragments above contain none of them.
    const QString leaks[] = {"zq7alice", "长夜书稿", "第一章", "zq7draft", "Zq7S3cr3tV4lue", "13912345678"};
    auto randomText = [&](qsizetype length) {
        QString text;
        while (text.size() < length) {
            // Out of ten, four draws give a Chinese character, one a surrogate half, one an emoji
            // and four a fragment.
            const unsigned kind = random() % 10;
            if (kind < 4) {
                text += QChar(char16_t(0x4E00 + random() % 0x51A5));
            } else if (kind == 4) {
                text += QChar(char16_t(0xD800 + random() % 0x800));  // lone high or low surrogate
            } else if (kind == 5) {
                text += QString::fromUcs4(U"\U0001F600");
            } else {
                text += pieces[random() % std::size(pieces)];
            }
        }
        return text;
    };
    LongLogUtil::init(true);
    for (int round = 0; round < 24; ++round) {
        SCOPED_TRACE(round);
        // Every fourth round uses the full length; the others stay below 20,000 and may even be
        // empty.
        const qsizetype length = round % 4 == 0 ? 100'000 : qsizetype(random() % 20'000);
        QString line = randomText(length);
        // Each at its own place in the random text, none inside another.
        std::vector<std::pair<qsizetype, QString>> places;
        for (const QString& item : planted) {
            places.emplace_back(qsizetype(random() % (line.size() + 1)), item);
        }
        // Inserting from the back keeps the positions further forward valid, so no planted item is
        // split by a later one.
        std::sort(places.begin(), places.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
        for (const auto& [at, item] : places) {
            // The blanks keep random digits from joining the phone number, which would then no
            // longer have eleven digits.
            line.insert(at, " " + item + " ");
        }
        console.clear();
        // The recorder is a single shared object; clearing it leaves only this round's records to
        // search.
        ClientErrorLogUtil::instance().resetForTesting();
        LogUtil::i(line);
        tvlo::test::runSync(ClientErrorLogUtil::instance().record("logged_error", line, Json::object(), 2, line));
        QStringList seen = console;
        // Joined without a separator, so that a leak cut in two by a piece boundary is still
        // found.
        seen << LongLogUtil::lines(line).join(QString());
        for (const ClientErrorRecord& r : ClientErrorLogUtil::instance().pendingRecords()) {
            seen << r.message << r.stackTrace << r.metadataJson;
        }
        // Only the info call may print here; recording the error and splitting the text must add
        // nothing to the console.
        ASSERT_EQ(console.size(), 1);
        for (const QString& text : seen) {
            for (const QString& leak : leaks) {
                ASSERT_FALSE(text.contains(leak)) << leak.toStdString();
            }
        }
    }
    LongLogUtil::init(false);
    ClientErrorLogUtil::instance().resetForTesting();
}
