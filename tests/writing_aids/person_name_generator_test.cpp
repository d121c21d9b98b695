// Full names from surname and given-name groups: lengths, fixed parts, western order, the
// lazy draw without repeats, and the repository's shared and retried reads.
#include "pages/book/utils/person_name_generator.h"
#include "random_name_fixture.h"

#include <QSet>

using tvlo::test::runSync;

namespace {

// Draws come in random order, so they are compared as sets. Repeats vanish here and need a
// separate size check.
QSet<QString> asSet(const QStringList& list) {
    return QSet<QString>(list.begin(), list.end());
}

// Appends consecutive characters from U+4E00 on, so with a one-character prefix every entry is
// distinct and exactly two characters long.
QStringList numbered(const QString& prefix, int count) {
    QStringList out;
    for (int i = 0; i < count; ++i) {
        out << prefix + QChar(0x4E00 + i);
    }
    return out;
}

} // namespace

TEST(PersonNameGeneratorTest, LengthsFollowSurnameLengthAndFixedParts) {
    const PersonNameGenerator g({"明", "晓明"}, {"王", "欧阳"}, false);
    // The parts are 1 or 2 characters long on both sides, so the sums are 2, 3, 3 and 4, and 3 is
    // listed once. Surname length 2 leaves only 欧阳, hence 3 and 4.
    EXPECT_EQ(g.availableLengths("", "", std::nullopt), (QList<int>{2, 3, 4}));
    EXPECT_EQ(g.availableLengths("", "", 2), (QList<int>{3, 4}));
    EXPECT_EQ(asSet(g.generate(3, "", "", std::nullopt)), (QSet<QString>{"王晓明", "欧阳明"}));
    // A fixed surname counts with its own length, whatever the surname length says.
    EXPECT_EQ(g.availableLengths("", " 欧阳 ", 1), (QList<int>{3, 4}));
    EXPECT_EQ(asSet(g.generate(std::nullopt, "", "欧阳", 1)), (QSet<QString>{"欧阳明", "欧阳晓明"}));
    // A fixed surname need not be in the group: 司马 counts as 2 and is joined with the given names
    // as usual.
    EXPECT_EQ(g.availableLengths("", "司马", 1), (QList<int>{3, 4}));
    // With both parts fixed nothing is left to draw, so there are neither lengths nor names.
    EXPECT_TRUE(g.availableLengths("明", "王", std::nullopt).isEmpty());
    EXPECT_TRUE(g.generate(std::nullopt, "明", "王", std::nullopt).isEmpty());
    EXPECT_TRUE(g.generate(5, "", "", std::nullopt).isEmpty());
}

TEST(PersonNameGeneratorTest, WesternOrderPutsTheGivenNameFirstAndCountsNoDot) {
    const PersonNameGenerator g({"约翰", "让·保罗"}, {"史密斯"}, true);
    EXPECT_EQ(g.partLength("让·保罗"), 3);
    // 约翰 has 2 and 让·保罗 has 3 without its dot; 史密斯 adds 3, which gives 5 and 6. The joining dot is
    // not counted either.
    EXPECT_EQ(g.availableLengths("", "", std::nullopt), (QList<int>{5, 6}));
    EXPECT_EQ(g.generate(5, "", "", std::nullopt), QStringList{"约翰·史密斯"});
    EXPECT_EQ(g.generate(6, "", "", std::nullopt), QStringList{"让·保罗·史密斯"});
    // A fixed part made only of dots has length zero and yields nothing.
    EXPECT_TRUE(g.availableLengths("··", "", std::nullopt).isEmpty());
    EXPECT_TRUE(g.generate(std::nullopt, "·", "", std::nullopt).isEmpty());
    // Outside western order a dot is a character like any other.
    EXPECT_EQ(PersonNameGenerator({}, {}, false).partLength("让·保罗"), 4);
}

TEST(PersonNameGeneratorTest, LengthsCountPerceivedCharacters) {
    // A base letter with a combining mark and an emoji sequence count one each.
    const PersonNameGenerator g({QString("e\u0301"), QString::fromUtf8("👍🏽")}, {"王"}, false);
    EXPECT_EQ(g.availableLengths("", "", std::nullopt), QList<int>{2});
}

TEST(PersonNameGeneratorTest, DrawsEveryPairingOnceUpToTwentyOne) {
    struct Case {
        int surnames, givens;
        int expected;
    };
    // 15 pairings lie below the limit, 21 meet it exactly and 30 exceed it. The last case has 2.5
    // million pairings, which the draw should not have to build in full.
    for (const Case c : {Case{5, 3, 15}, Case{7, 3, 21}, Case{10, 3, 21}, Case{500, 5000, 21}}) {
        SCOPED_TRACE(c.surnames * c.givens);
        const QStringList surnames = numbered("姓", c.surnames);
        const QStringList givens = numbered("名", c.givens);
        const PersonNameGenerator g(givens, surnames, false);
        const QStringList names = g.generate(std::nullopt, "", "", std::nullopt);
        EXPECT_EQ(names.size(), c.expected);
        EXPECT_EQ(asSet(names).size(), c.expected);
        for (const QString& n : names) {
            // Both halves are two characters long, so cutting there shows that each name joins a
            // real surname to a real given name.
            EXPECT_TRUE(surnames.contains(n.left(2)) && givens.contains(n.mid(2))) << n.toStdString();
        }
    }
}

TEST(PersonNameGeneratorTest, RepeatedPartsAndCoincidingNamesCountOnce) {
    // After trimming, 明 and 欧 each occur twice and count once. 欧 with 阳明 and 欧阳 with 明 both spell
    // 欧阳明, so four pairings give three names.
    const PersonNameGenerator g({"明", " 明 ", "阳明"}, {"欧", "欧阳", "欧 "}, false);
    EXPECT_EQ(asSet(g.generate(std::nullopt, "", "", std::nullopt)),
              (QSet<QString>{"欧明", "欧阳明", "欧阳阳明"}));
    EXPECT_EQ(g.generate(3, "", "", std::nullopt), QStringList{"欧阳明"});
}

TEST(PersonNameGeneratorTest, ResultOrderIsRandom) {
    const PersonNameGenerator g(numbered("名", 20), numbered("姓", 20), false);
    const QStringList first = g.generate(std::nullopt, "", "", std::nullopt);
    bool differs = false;
    // Two draws could match by chance, so up to five more are tried and the first difference ends
    // the loop.
    for (int i = 0; i < 5 && !differs; ++i) {
        differs = g.generate(std::nullopt, "", "", std::nullopt) != first;
    }
    EXPECT_TRUE(differs);
}

class PersonNameRepositoryTest : public RandomNameFixture {};

TEST_F(PersonNameRepositoryTest, ReadsOneCountryAndGenderAndRetriesAFailure) {
    useAsset("h\n"
             "1,1,1,,王\n"
             "1,1,1,2,欧阳\n"
             "1,2,1,1,明\n"
             "1,2,1,2,芳\n"
             "1,1,3,,史密斯\n"
             "1,2,3,2,玛丽\n");
    PersonNameRepository repo;
    // The arguments count from 0 while the rows count from 1, so this asks for country 1 and
    // gender 2. The surname with an empty gender is included as well.
    auto china = runSync(repo.load(0, 1));
    EXPECT_EQ(asSet(china->generate(std::nullopt, "", "", std::nullopt)), (QSet<QString>{"王芳", "欧阳芳"}));
    auto west = runSync(repo.load(2, 1));
    EXPECT_TRUE(west->westernOrder());
    EXPECT_EQ(west->generate(std::nullopt, "", "", std::nullopt), QStringList{"玛丽·史密斯"});
    // Concurrent requests for a pair share one read; a later one gets the same generator.
    QCoro::Task<PersonNameRepository::GeneratorPtr> a = repo.load(0, 0);
    QCoro::Task<PersonNameRepository::GeneratorPtr> b = repo.load(0, 0);
    auto ga = runSync(std::move(a));
    EXPECT_EQ(ga, runSync(std::move(b)));
    EXPECT_EQ(ga, runSync(repo.load(0, 0)));

    // A database that cannot be opened fails the read; the next request reads again.
    runSync(NameDB::instance().close());
    const QString path = NameDB::databasePath();
    ASSERT_TRUE(QFile::rename(path, path + ".away"));
    ASSERT_TRUE(QDir().mkpath(path));
    // This pair has not been loaded yet, so no kept generator can answer in place of a read.
    EXPECT_ANY_THROW(runSync(repo.load(1, 0)));
    ASSERT_TRUE(QDir(path).removeRecursively());
    ASSERT_TRUE(QFile::rename(path + ".away", path));
    QFile::remove(path + ".away-wal");
    // The same pair loads now, so the failure was not kept. The asset has no rows for country 2,
    // and that gives a generator without names, not an error.
    auto japan = runSync(repo.load(1, 0));
    EXPECT_TRUE(japan->generate(std::nullopt, "", "", std::nullopt).isEmpty());
}
