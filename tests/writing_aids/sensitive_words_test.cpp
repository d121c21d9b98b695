// Sensitive-word lists: the parser, the normalisation, the automaton index, the matcher
// against the reference word-by-word search (whole texts and edits), the shared asset loads
// and the decoding of imported files.
#include "pages/book/utils/sensitive_util.h"
#include "services/sensitive/sensitive_word_file_import_util.h"
#include "services/sensitive/sensitive_word_input_util.h"
#include "support/coro.h"

#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <iconv.h>

using tvlo::test::runSync;

namespace {

// Decodes each literal as UTF-8 explicitly, so lists that hold Chinese words compare correctly
// with parsed text.
QStringList swWords(std::initializer_list<const char*> words) {
    QStringList out;
    for (const char* w : words) out << QString::fromUtf8(w);
    return out;
}

// One row of the parser table. The braces given for expected fill words, then duplicateCount, then
// invalidCount, so {{w128}, 0, 1} means one word kept, no repeat and one invalid item.
struct SwParseCase {
    const char* name;
    QString input;
    QStringList existing;
    SensitiveWordInputResult expected;
};

TEST(SensitiveWordInputTest, ParsesLinesAndItemsAsTheImportNoteSays) {
    // These two strings sit on either side of the length limit: 128 units is the longest word
    // accepted, 129 the shortest one refused.
    const QString w128(128, QLatin1Char('w'));
    const QString w129(129, QLatin1Char('w'));
    // The counts follow rules that are easy to miss. In "x\n\n#c\n//d\nx" the blank line and both
    // comment lines count as invalid (3) and the second x as a duplicate (1). A comment mark works
    // at the start of a line, so "#b" after a comma is a word. An empty item before a separator is
    // invalid, yet input made of nothing but spaces reports no invalid entry at all.
    const std::vector<SwParseCase> cases = {
        {"six separators", QString::fromUtf8("a,b，c、d;e；f\tg"), {}, {swWords({"a", "b", "c", "d", "e", "f", "g"}), 0, 0}},
        {"a space is no separator", "a b", {}, {swWords({"a b"}), 0, 0}},
        {"128 kept, 129 invalid", w128 + "\n" + w129, {}, {{w128}, 0, 1}},
        {"blank, comments, repeat", "x\n\n#c\n//d\nx", {}, {swWords({"x"}), 1, 3}},
        {"hash after a separator is a word", "a,#b", {}, {swWords({"a", "#b"}), 0, 0}},
        {"leading separator", ",a", {}, {swWords({"a"}), 0, 1}},
        {"existing word with spaces", "  甲 ", swWords({"甲"}), {{}, 1, 0}},
        {"full-width comma adds both", QString::fromUtf8("甲，乙"), {}, {swWords({"甲", "乙"}), 0, 0}},
        {"spaces only", "   \t ", {}, {}},
        {"a lone CR stays in the line", "a\rb", {}, {{QStringLiteral("a\rb")}, 0, 0}},
        {"CRLF ends lines", "a\r\nb", {}, {swWords({"a", "b"}), 0, 0}},
        {"BOM dropped", QString(QChar(0xFEFF)) + "a", {}, {swWords({"a"}), 0, 0}},
        {"letter case differs", "A\na", {}, {swWords({"A", "a"}), 0, 0}},
    };
    for (const SwParseCase& c : cases) {
        // Names the row in a failure message, since all rows share the same three checks below.
        SCOPED_TRACE(c.name);
        const SensitiveWordInputResult r = SensitiveWordInputUtil::parse(c.input, c.existing);
        EXPECT_EQ(r.words, c.expected.words);
        EXPECT_EQ(r.duplicateCount, c.expected.duplicateCount);
        EXPECT_EQ(r.invalidCount, c.expected.invalidCount);
    }
}

// Traced through the input: " a " trims to "a", so the later "a" is a repeat. The 129-unit word is
// dropped while the 128-unit one stays. The empty string and the ideographic space trim to
// nothing. "B" is kept beside "b" because case matters, and the byte order mark with " b" reduces
// to a second "b".
TEST(SensitiveWordInputTest, NormalisationTrimsBoundsAndKeepsFirstOccurrences) {
    const QString w128(128, QLatin1Char('w'));
    const QStringList in = {" a ", "b", "a", QString(129, QLatin1Char('w')), w128, "", "\u3000", "B",
                            QString(QChar(0xFEFF)) + " b"};
    EXPECT_EQ(SensitiveWordInputUtil::normalizeWordList(in), (QStringList{"a", "b", w128, "B"}));
}

TEST(SensitiveWordIndexTest, FindsEveryWordOnceInListOrder) {
    // CRLF, a lone CR and LF each end a word here, unlike in the parser, where a lone CR stays
    // inside its line. The final LF adds no empty word.
    auto index = SensitiveWordIndex::fromContent(QStringLiteral("abc\r\nab\rzz\naa\n"));
    EXPECT_EQ(index->words(), (QStringList{"abc", "ab", "zz", "aa"}));
    // The order is that of the list, not of the text: "ab" ends first in "xabcx", yet "abc" is
    // reported before it.
    EXPECT_EQ(index->matchingWords("xabcx"), (QStringList{"abc", "ab"}));
    // "aa" occurs at 0 and at 1, but a word is reported once however often it is found.
    EXPECT_EQ(index->matchingWords("aaa"), (QStringList{"aa"}));
    EXPECT_EQ(index->matchingWords(""), QStringList{});
    EXPECT_EQ(index->indexOf("ab"), 1);
    // "a" begins three of the listed words without being one itself, so a mere prefix must not be
    // found.
    EXPECT_EQ(index->indexOf("a"), -1);
}

// ---- the matcher against word-by-word search ----

// What detection must give: the joined, normalised list handed to matchWordList.
QList<RichTextAnnotation> swReference(const QString& text, const QStringList& small, const QStringList& platform) {
    // The small list goes first, so its words win over platform words that begin at the same
    // place.
    QStringList words = small;
    if (!platform.isEmpty()) {
        // Narrows the platform list to the words present in this text. This keeps their list
        // order, which the tie between words with equal starts depends on.
        words += SensitiveWordIndex::fromWords(SensitiveWordInputUtil::normalizeWordList(platform))->matchingWords(text);
    }
    // The joined list is normalised once more, because a platform word may repeat one from the
    // small list and must count once, at its first place.
    return RichTextAnnotation::matchWordList(text, SensitiveUtil::highlightStyle(), AnnotationType::sensitive,
                                             SensitiveWordInputUtil::normalizeWordList(words));
}

// Builds the matcher from the same two lists that swReference takes, with the same normalisation,
// so a difference in results comes from the matching itself. An empty platform list is passed on
// as a null index.
std::shared_ptr<const SensitiveWordMatcher> swMatcher(const QStringList& small, const QStringList& platform) {
    std::shared_ptr<const SensitiveWordIndex> index;
    if (!platform.isEmpty()) {
        index = SensitiveWordIndex::fromWords(SensitiveWordInputUtil::normalizeWordList(platform));
    }
    return SensitiveWordMatcher::build(SensitiveWordInputUtil::normalizeWordList(small), index);
}

// Writes each annotation as start-end#index, with the end exclusive. The index is the annotation's
// place in the result, not the word's place in the list.
QString swDescribe(const QList<RichTextAnnotation>& list) {
    QStringList parts;
    for (const RichTextAnnotation& a : list) parts << QStringLiteral("%1-%2#%3").arg(a.range.start).arg(a.range.end).arg(a.index);
    return parts.join(' ');
}

TEST(SensitiveWordMatcherTest, PerWordOccurrencesDoNotOverlapBeforeTheEarliestStartWins) {
    // "aa" at 1 hides "aa" at 2; an automaton reporting every occurrence would keep 2-4.
    auto m = swMatcher({"xa", "aa"}, {});
    // "xa" is found at 0-2. "aa" is first found at 1-3, and its search then resumes at 3, where
    // one unit is left. 1-3 overlaps the earlier 0-2 and is dropped, so a single annotation
    // remains.
    EXPECT_EQ(swDescribe(SensitiveWordScan::full(*m, "xaaa").annotations({})), "0-2#0");
    // The reference is held to the same literal, so the random test below compares against a
    // search whose overlap rule is pinned here.
    EXPECT_EQ(swDescribe(swReference("xaaa", {"xa", "aa"}, {})), "0-2#0");
    // Same start: list order decides; a shared word counts once, in its first source.
    auto both = swMatcher({"ab"}, {"abc", "ab"});
    // "ab" (0-2) and "abc" (0-3) start together, and "ab" wins because the small list comes first.
    // The second "ab" at 3-5 is therefore numbered 1.
    EXPECT_EQ(swDescribe(SensitiveWordScan::full(*both, "abcab").annotations({})), "0-2#0 3-5#1");
}

// Picks each letter with equal chance from the alphabet, so repeating a letter there weighs it:
// "aabx" yields "a" half the time, which makes overlapping matches frequent. A length of 0 gives
// an empty string.
QString swRandomText(QRandomGenerator& rng, int length, const char* alphabet) {
    const int n = int(strlen(alphabet));
    QString s;
    for (int i = 0; i < length; ++i) s += QLatin1Char(alphabet[rng.bounded(n)]);
    return s;
}

TEST(SensitiveWordMatcherTest, RandomTextsAndEditsMatchTheReference) {
    // The fixed seed makes each run draw the same lists, texts and edits, so a failing round can
    // be reproduced.
    QRandomGenerator rng(38);
    for (int round = 0; round < 400; ++round) {
        QStringList small, platform;
        // The upper bound of bounded is exclusive: this gives one to five words of one to three
        // letters. With three letters to draw from, repeats, prefixes and self-overlapping words
        // come up often.
        for (int i = rng.bounded(1, 6); i > 0; --i) small << swRandomText(rng, rng.bounded(1, 4), "abx");
        // About half of the rounds have no platform list, which also covers the matcher built with
        // a null index.
        if (rng.bounded(2)) {
            for (int i = rng.bounded(1, 6); i > 0; --i) platform << swRandomText(rng, rng.bounded(1, 5), "abx");
        }
        const auto m = swMatcher(small, platform);
        QString text = swRandomText(rng, rng.bounded(0, 400), "aabx");
        // This one scan is carried through all eight edits of the round, so a state left slightly
        // wrong by one edit can still surface in a later one.
        SensitiveWordScan scan = SensitiveWordScan::full(*m, text);
        const TextStyle style = SensitiveUtil::highlightStyle();
        ASSERT_TRUE(annotationListsEqual(scan.annotations(style), swReference(text, small, platform)))
            << small.join(',').toStdString() << " | " << platform.join(',').toStdString() << " | " << text.toStdString();
        for (int edit = 0; edit < 8; ++edit) {
            // The start may equal the text's length, so appending is covered too.
            const int start = rng.bounded(int(text.size()) + 1);
            // Removes at most six units and never more than remain after start. With nothing left
            // the bound is 1, which gives 0.
            const int removed = rng.bounded(std::min<int>(int(text.size()) - start, 6) + 1);
            const QString inserted = swRandomText(rng, rng.bounded(0, 4), "abx");
            QString next = text;
            next.replace(start, removed, inserted);
            // Taken before applyEdit, which updates the scan in place; the check on moved needs
            // the earlier annotations.
            const QList<RichTextAnnotation> before = scan.annotations(style);
            // The edit gives the start, the old end, the new end and the inserted text: replacing
            // 3-5 by "abx" is {3, 5, 6, "abx"}. The text passed along is the one after the edit.
            const bool moved =
                scan.applyEdit(*m, next, EditorTextEdit{start, start + removed, start + int(inserted.size()), inserted});
            text = next;
            const QList<RichTextAnnotation> expected = swReference(text, small, platform);
            ASSERT_TRUE(annotationListsEqual(scan.annotations(style), expected))
                << "edit " << edit << " of round " << round << ": " << swDescribe(scan.annotations(style)).toStdString()
                << " vs " << swDescribe(expected).toStdString();
            // Equal annotations alone would not prove that the updated state is right. The hits
            // and the kept count are therefore compared with a fresh scan of the same text as
            // well.
            const SensitiveWordScan whole = SensitiveWordScan::full(*m, text);
            ASSERT_EQ(scan.hits(), whole.hits());
            ASSERT_EQ(scan.keptCount(), whole.keptCount());
            // "Not moved" lets the layer skip comparing its occurrences: it must hold.
            if (!moved) ASSERT_TRUE(annotationListsEqual(scan.annotations(style), before)) << "round " << round;
        }
    }
}

TEST(SensitiveWordMatcherTest, LongRunsCascadeAcrossTheRescanWindow) {
    // A self-overlapping word over a run longer than the window: one unit at the start moves
    // every later match.
    auto m = swMatcher({"aa"}, {});
    // With 1000 units the matches are 0-2, 2-4 and so on. The insertion makes 1001 units, and the
    // removal of two leaves 999.
    QString text(1000, QLatin1Char('a'));
    SensitiveWordScan scan = SensitiveWordScan::full(*m, text);
    text.insert(0, QLatin1Char('a'));
    scan.applyEdit(*m, text, EditorTextEdit{0, 0, 1, QStringLiteral("a")});
    text.remove(0, 2);
    scan.applyEdit(*m, text, EditorTextEdit{0, 2, 0, QString()});
    EXPECT_EQ(scan.hits(), SensitiveWordScan::full(*m, text).hits());
    // 999 units hold 499 pairs, with the last unit left over.
    EXPECT_EQ(scan.keptCount(), 499);
    // Typing after every occurrence moves none; typing before them moves them all.
    text.append(QLatin1Char('b'));
    // 999 is the length before the append, so the edit lies behind the last match, which ends at
    // 998.
    EXPECT_FALSE(scan.applyEdit(*m, text, EditorTextEdit{999, 999, 1000, QStringLiteral("b")}));
    text.insert(0, QLatin1Char('b'));
    EXPECT_TRUE(scan.applyEdit(*m, text, EditorTextEdit{0, 0, 1, QStringLiteral("b")}));
    EXPECT_EQ(scan.hits(), SensitiveWordScan::full(*m, text).hits());
}

// ---- shared loads ----

class SensitiveUtilTest : public ::testing::Test {
protected:
    // The utility is one shared instance, so its state is reset before the paths of this test are
    // set. The builtin list mixes CRLF and LF, and 赌博 stands in both files so that a word shared
    // between sources is covered.
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        builtin = dir.filePath("sensitive");
        platform = dir.filePath("platform.txt");
        write(builtin, "赌博\r\n吸毒\n");
        write(platform, "abc\nab\n赌博\n");
        SensitiveUtil::instance().resetForTesting();
        SensitiveUtil::instance().setAssetPathsForTesting(builtin, platform);
    }
    // Runs before dir is destroyed, so the shared instance is reset while the files still exist.
    void TearDown() override { SensitiveUtil::instance().resetForTesting(); }
    // Returns void because ASSERT_TRUE needs that. The file is closed, and its bytes flushed, when
    // f goes out of scope.
    static void write(const QString& path, const QByteArray& bytes) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    QTemporaryDir dir;
    QString builtin;
    QString platform;
};

TEST_F(SensitiveUtilTest, EmptyTextReadsNoAsset) {
    auto& util = SensitiveUtil::instance();
    // Words are given and both assets are switched on, so the empty text alone must stop the
    // reads.
    EXPECT_TRUE(runSync(util.detectSensitive(QString(), {"a"}, {"b"}, true, true)).isEmpty());
    EXPECT_EQ(util.builtinReads(), 0);
    EXPECT_EQ(util.platformReads(), 0);
}

TEST_F(SensitiveUtilTest, DetectsAllSourcesOnceWithTheOrangeStyle) {
    auto& util = SensitiveUtil::instance();
    const QString text = QString::fromUtf8("他赌博又吸毒，abc，云词");
    const QList<RichTextAnnotation> found =
        runSync(util.detectSensitive(text, {QString::fromUtf8("云词")}, {QString::fromUtf8(" 赌博 ")}, true, true));
    // 赌博 comes from both assets and, with spaces around it, from a passed list, yet yields one
    // annotation. The four are 1-3, 4-6, 7-10 and 11-13; the size is asserted because the lines
    // below index into the list.
    ASSERT_EQ(found.size(), 4);
    EXPECT_EQ(found[0].range, (TextRange{1, 3}));
    EXPECT_EQ(found[2].range, (TextRange{7, 10}));  // abc and ab start together: abc comes first in the asset
    EXPECT_EQ(found[3].index, 3);
    EXPECT_EQ(found[0].type, AnnotationType::sensitive);
    const QColor bg = *found[0].style.backgroundColor;
    // rgb() reports an opaque colour whatever the alpha, so the alpha needs its own check, with a
    // tolerance for rounding.
    EXPECT_EQ(bg.rgb(), QColor(0xFF, 0x98, 0x00).rgb());
    EXPECT_NEAR(bg.alphaF(), 0.35, 0.01);
}

TEST_F(SensitiveUtilTest, ConcurrentDetectionsShareOneIndexBuild) {
    auto& util = SensitiveUtil::instance();
    // Both detections are created before either is waited for, so the second must share the load
    // of the first; the counters below show one read and one build.
    auto first = util.detectSensitive("abc", {}, {}, false, true);
    auto second = util.detectSensitive("ab", {}, {}, false, true);
    EXPECT_EQ(runSync(std::move(first)).size(), 1);
    EXPECT_EQ(runSync(std::move(second)).size(), 1);
    EXPECT_EQ(util.platformReads(), 1);
    EXPECT_EQ(util.platformBuilds(), 1);
}

TEST_F(SensitiveUtilTest, AFailedLoadIsTriedAgainNextTime) {
    auto& util = SensitiveUtil::instance();
    util.setAssetPathsForTesting(builtin, dir.filePath("missing.txt"));
    EXPECT_THROW(runSync(util.detectSensitive("abc", {}, {}, false, true)), std::exception);
    util.setAssetPathsForTesting(builtin, platform);
    EXPECT_EQ(runSync(util.detectSensitive("abc", {}, {}, false, true)).size(), 1);
    // Two reads: the failed attempt counts as one, and its failure was not kept as the result for
    // the next call.
    EXPECT_EQ(util.platformReads(), 2);
}

TEST(SensitiveAssetsTest, ShippedListsLoad) {
    // Resets first and sets no paths, so this detection uses the shipped lists rather than the
    // fixture's temporary files.
    SensitiveUtil::instance().resetForTesting();
    const QList<RichTextAnnotation> found =
        runSync(SensitiveUtil::instance().detectSensitive(QString::fromUtf8("开设赌场"), {}, {}, true, true));
    EXPECT_EQ(found.size(), 1);
    SensitiveUtil::instance().resetForTesting();
}

// ---- imported files ----

QByteArray swToGbk(const QString& text) {
    // iconv_open takes the target encoding first and the source second.
    iconv_t cd = iconv_open("GBK", "UTF-8");
    QByteArray in = text.toUtf8();
    // Twice the input is ample room, since GBK needs two bytes for a Chinese character that takes
    // three in UTF-8.
    QByteArray out(in.size() * 2, '\0');
    char* src = in.data();
    char* dst = out.data();
    size_t srcLeft = size_t(in.size());
    size_t dstLeft = size_t(out.size());
    iconv(cd, &src, &srcLeft, &dst, &dstLeft);
    iconv_close(cd);
    // iconv lowers dstLeft by what it writes. 赌博 is 6 bytes in UTF-8, so the buffer has 12; GBK
    // fills 4, 8 are left, and the result is cut to 4.
    out.resize(out.size() - qsizetype(dstLeft));
    return out;
}

TEST(SensitiveWordFileImportTest, DecodesUtf8GbkAndNeither) {
    QTemporaryDir dir;
    const QString words = QString::fromUtf8("赌博，吸毒\n诈骗");
    const QByteArray gbk = swToGbk(words);
    // Were the bytes equal to the UTF-8 ones, the GBK file would not exercise the second decoding.
    ASSERT_NE(gbk, words.toUtf8());
    const QString gbkPath = dir.filePath("gbk.txt");
    const QString bomPath = dir.filePath("bom.txt");
    // One file is GBK, the other UTF-8 behind a byte order mark. Each is closed at the end of its
    // round, before it is read back.
    for (auto [path, bytes] : {std::pair{gbkPath, gbk}, std::pair{bomPath, "\xEF\xBB\xBF" + words.toUtf8()}}) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    EXPECT_EQ(runSync(SensitiveWordFileImportUtil::readTextFile(gbkPath)), words);
    const QString withMark = runSync(SensitiveWordFileImportUtil::readTextFile(bomPath));
    // Goes through the parser, which drops a leading mark, so the check holds whether or not the
    // reader keeps it.
    EXPECT_EQ(SensitiveWordInputUtil::parse(withMark, {}).words, swWords({"赌博", "吸毒", "诈骗"}));
    // GBK whose last character's bytes begin a UTF-8 sequence (岑) is GBK, not cut UTF-8.
    EXPECT_EQ(SensitiveWordFileImportUtil::_decodeTextBytes("Li \xE1\xAF"), QStringLiteral("Li 岑"));
    // Neither UTF-8 nor GBK: replacement characters, still text.
    EXPECT_TRUE(SensitiveWordFileImportUtil::_decodeTextBytes("a\xFF\xFF" "b").contains(QChar(0xFFFD)));
    // A missing file must raise an error rather than read as empty text.
    EXPECT_THROW(runSync(SensitiveWordFileImportUtil::readTextFile(dir.filePath("none.txt"))), std::exception);
}

}  // namespace
