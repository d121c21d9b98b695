// Filling the random-name table from its asset: the line rules, the reload threshold, the
// single-flight load and its failures, and the shipped asset itself.
#include "random_name_fixture.h"
#include "support/log_catcher.h"

#include <QSet>

using tvlo::test::runSync;
using tvlo::test::waitUntil;

namespace {

class RandomNameLoaderTest : public RandomNameFixture {};

// Turns the loader's exception into its message. An empty result means that the load succeeded.
QString loadError() {
    try {
        runSync(RandomNameUtil::ensureInitialized());
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    }
    return {};
}

} // namespace

TEST_F(RandomNameLoaderTest, LinesBecomeTrimmedRowsInFileOrder) {
    // The header is dropped although it looks like data; 4 and 6 fields, blank content and the
    // piece after the last line end are skipped; the other fields may be empty.
    const QByteArray lf = "1,1,1,,赵\n"
                          "1, 1 ,1,, 张 \n"
                          "1,1,1,张\n"
                          "1,1,1,,王,多\n"
                          "1,1,1,,   \n"
                          ",,,,李\n"
                          "10,2,,,门\n";
    QByteArray crlf = lf;
    // The same lines with the other line ending must give the same rows, so no carriage return may
    // stay in the last field.
    crlf.replace("\n", "\r\n");
    const QStringList expected{"1|1|1||张", "||||李", "10|2|||门"};
    for (const QByteArray& text : {lf, crlf}) {
        SCOPED_TRACE(text.contains('\r') ? "CR LF" : "LF");
        // Forgets the finished load, since a success is otherwise not repeated. The second pass
        // finds three rows in the table and must replace them, not add to them.
        RandomNameUtil::resetForTesting();
        useAsset(text);
        runSync(RandomNameUtil::ensureInitialized());
        EXPECT_EQ(tableRows(), expected);
    }
}

TEST_F(RandomNameLoaderTest, HeaderOnlyAssetFailsKeepsTheTableAndIsRetried) {
    // Three rows are far below the reload threshold, so the load is attempted and its failure can
    // be seen to leave them alone.
    insertRows(3);
    useAsset("type,location,category,condition,content\r\n");
    EXPECT_EQ(loadError(), QStringLiteral("随机取名词库为空"));
    EXPECT_EQ(tableRows().size(), 3);

    // There is no reset here: the failed load must not be held, so the next request reads the
    // rewritten file and replaces the old rows.
    useAsset("h\n1,1,1,,周\n");
    runSync(RandomNameUtil::ensureInitialized());
    EXPECT_EQ(tableRows(), QStringList{"1|1|1||周"});
}

TEST_F(RandomNameLoaderTest, OnlyATableOfAtMostThirtyThousandRowsIsReloaded) {
    useAsset("h\n2,,,,流云剑法\n");
    // One row above the limit, so the asset is not loaded. Deleting one row below leaves exactly
    // 30000, which is still reloaded.
    insertRows(30001);
    runSync(RandomNameUtil::ensureInitialized());
    EXPECT_EQ(runSync(DBRandomName::getTotalRow()), 30001);

    auto db = runSync(NameDB::instance().db());
    runSync(db->change("DELETE FROM random_name WHERE id = (SELECT MAX(id) FROM random_name)"));
    // The first call ended in success and would be reused, so the held state is dropped to have
    // the row count checked again.
    RandomNameUtil::resetForTesting();
    runSync(RandomNameUtil::ensureInitialized());
    EXPECT_EQ(tableRows(), QStringList{"2||||流云剑法"});
}

TEST_F(RandomNameLoaderTest, AFailedInsertRollsBackToTheOldRows) {
    insertRows(2);
    auto db = runSync(NameDB::instance().db());
    // The trigger aborts the insert of one particular word, which makes the database itself fail
    // in the middle of the load.
    runSync(db->executeBatch("CREATE TRIGGER refuse_bad BEFORE INSERT ON random_name WHEN NEW.content = '坏' "
                             "BEGIN SELECT RAISE(ABORT, 'bad row'); END;"));
    // The failing row sits in the second slice of 200.
    QByteArray text = "h\n";
    // The 250 good rows put the bad one at position 251. The first 200 are already inserted by
    // then, so the rollback has to undo them as well as the removal of the old rows.
    for (int i = 0; i < 250; ++i) {
        text += "8,,,,雪狼\n";
    }
    text += "8,,,,坏\n";
    useAsset(text);
    EXPECT_FALSE(loadError().isEmpty());
    EXPECT_EQ(tableRows(), (QStringList{"1|1|1||旧", "1|1|1||旧"}));
}

TEST_F(RandomNameLoaderTest, RequestsShareOneLoadAndASuccessIsNotRepeated) {
    LogCatcher log;
    useAsset("h\n11,,,,青石镇\n");
    QCoro::Task<void> first = RandomNameUtil::ensureInitialized();
    // Called while the first request is still unfinished, so it has to join that load. The third
    // call comes after the success and must not start another, hence one log line of each kind.
    QCoro::Task<void> second = RandomNameUtil::ensureInitialized();
    runSync(std::move(first));
    runSync(std::move(second));
    runSync(RandomNameUtil::ensureInitialized());
    EXPECT_EQ(log.count("totalRow="), 1);
    EXPECT_EQ(log.count("随机名字原始数据条数: 1"), 1);
    EXPECT_EQ(log.count("插入原始数据完成，耗时:"), 1);
    EXPECT_EQ(tableRows(), QStringList{"11||||青石镇"});
}

TEST_F(RandomNameLoaderTest, ElapsedTimeHasFourDecimals) {
    // The argument is in milliseconds: 1234 becomes 1.2340 seconds.
    EXPECT_EQ(RandomNameUtil::elapsedMessage(1234), QStringLiteral("插入原始数据完成，耗时:1.2340秒"));
    EXPECT_EQ(RandomNameUtil::elapsedMessage(0), QStringLiteral("插入原始数据完成，耗时:0.0000秒"));
}

TEST_F(RandomNameLoaderTest, AnUnopenableDatabaseIsLoggedNotReported) {
    LogCatcher log;
    int reported = 0;
    LogUtil::setErrorReporter([&](const QString&, const std::optional<QString>&) { ++reported; });
    ASSERT_TRUE(QDir().mkpath(NameDB::databasePath()));
    RandomNameUtil::initData();
    // An EXPECT rather than an ASSERT, so the reporter is removed even if the wait fails. It
    // captures a local by reference and must not outlive this test.
    EXPECT_TRUE(waitUntil([&] { return log.contains("初始化随机取名失败："); }));
    LogUtil::setErrorReporter(nullptr);
    EXPECT_EQ(reported, 0);
}

TEST_F(RandomNameLoaderTest, TheShippedAssetCoversEveryKind) {
    QFile file(":/assets/other/random_name.csv");
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QStringList lines = QString::fromUtf8(file.readAll()).split('\n', Qt::SkipEmptyParts);
    QSet<QString> seen, kinds;
    // Starts at 1 to pass over the header.
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QStringList f = lines.at(i).split(',');
        ASSERT_EQ(f.size(), 5) << lines.at(i).toStdString();
        ASSERT_FALSE(f.at(4).trimmed().isEmpty()) << i;
        EXPECT_FALSE(seen.contains(lines.at(i))) << lines.at(i).toStdString();
        seen.insert(lines.at(i));
        const QString& type = f.at(0);
        if (type == "1") {
            // Surnames per country; given names per country and gender.
            kinds.insert(f.at(1) == "1" ? "1/s/" + f.at(2) : "1/g/" + f.at(2) + "/" + f.at(3));
            // U+00B7 is the middle dot between the parts of a name, so it may stand inside a name
            // but not at either end.
            if (f.at(4).contains(QChar(0x00B7))) {
                EXPECT_FALSE(f.at(4).startsWith(QChar(0x00B7)) || f.at(4).endsWith(QChar(0x00B7)));
            }
        } else if (type == "5" || type == "6" || type == "10") {
            // These types are also split by their location field, and both values must occur.
            kinds.insert(type + "/" + f.at(1));
        } else {
            kinds.insert(type);
        }
    }
    // Three countries with a surname kind and two genders give 9 kinds, the three split types 6
    // and the plain types 8, so 23 in all. The sets must be equal, so an unexpected kind fails as
    // well as a missing one.
    QSet<QString> expected;
    for (const QString c : {"1", "2", "3"}) {
        expected << "1/s/" + c << "1/g/" + c + "/1" << "1/g/" + c + "/2";
    }
    for (const QString t : {"5", "6", "10"}) {
        expected << t + "/1" << t + "/2";
    }
    for (const QString t : {"2", "3", "4", "7", "8", "9", "11", "12"}) {
        expected << t;
    }
    EXPECT_EQ(kinds, expected);
    // Every line is kept by the loader.
    runSync(RandomNameUtil::ensureInitialized());
    // No test asset was set, so the loader reads its default one. The count is every line but the
    // header.
    EXPECT_EQ(runSync(DBRandomName::getTotalRow()), lines.size() - 1);
}
