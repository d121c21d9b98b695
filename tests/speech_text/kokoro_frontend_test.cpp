/*
 * Checks how KokoroFrontend loads a voice folder and turns text into chunks of token ids, against
 * fixture files whose ids are known in advance. A FrontendFixture writes the folder first, and a
 * frontend is then built from its path. The load tests bend the files through options or by
 * rewriting them, which has to happen before the constructor reads them. The encode tests reuse
 * one frontend for many texts and compare exact ids, so a stray space, mark or leftover id shows
 * up. thrownMessage turns a refusal into its text, so the wording is checked along with the error
 * kind.
 */
#include "tvlo_onnxruntime/src/speech_errors.h"
#include "tvlo_onnxruntime/src/text/kokoro_frontend.h"
#include "speech_text/kokoro_frontend_fixture.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

using namespace speechfrontend;
using Chunks = QList<QList<int>>;

// The message of the error kind E thrown by f, or "" when none was thrown.
template <typename E, typename F>
QString thrownMessage(F f) {
    // Only E is caught. An exception of another kind leaves this function and fails the calling
    // test, so a matching text also proves the kind.
    try {
        f();
    } catch (const E& error) {
        return error.message();
    }
    // Callers compare with a non-empty text or look for a part of it, so a call that wrongly
    // succeeds cannot pass.
    return QString();
}

TEST(KokoroFrontendLoad, ReadsTheTableAndLexicons) {
    const FrontendFixture fixture;
    const KokoroFrontend frontend(fixture.path());
    // The later "." wins; "一" is the first generated word; the 4-character word is longest.
    EXPECT_EQ(frontend.encode(QStringLiteral("。"), 32), Chunks{{periodId}});
    EXPECT_EQ(frontend.encode(QStringLiteral("一"), 32), Chunks{{p(0)}});
    // A lexicon line with an unknown symbol is skipped, so 坏 is not a word.
    EXPECT_EQ(thrownMessage<SpeechFormatError>([&] { frontend.encode(QStringLiteral("坏"), 32); }),
              QStringLiteral("本地词典暂未收录“坏”，可手动改用系统音色"));
}

TEST(KokoroFrontendLoad, RefusesIncompleteOrBrokenFiles) {
    // The count works out as 963 generated words, less the two that 中 and 人 replace, plus 10
    // Chinese and 28 English words: 999. The English ones are three whole words and 25 letters,
    // since q's line is skipped.
    FrontendFixtureOptions fewWords;
    // One short of 1000 words: 10 fixed Chinese words (two of them replace generated ones)
    // and 28 English ones.
    fewWords.generatedWords = 1000 - 1 - 10 - 28 + 2;
    {
        const FrontendFixture fixture(fewWords);
        EXPECT_EQ(thrownMessage<SpeechFormatError>([&] { KokoroFrontend{fixture.path()}; }),
                  QStringLiteral("读音词典不完整"));
    }
    {
        FrontendFixtureOptions enough = fewWords;
        // One more generated word gives exactly 1000, so the lower bound is inclusive.
        enough.generatedWords += 1;
        const FrontendFixture fixture(enough);
        EXPECT_NO_THROW(KokoroFrontend{fixture.path()});
    }
    {
        FrontendFixtureOptions options;
        // This leaves out both "." lines, so the table has no id for the period while the word
        // count stays sufficient.
        options.withPeriod = false;
        const FrontendFixture fixture(options);
        EXPECT_EQ(thrownMessage<SpeechFormatError>([&] { KokoroFrontend{fixture.path()}; }),
                  QStringLiteral("读音词典不完整"));
    }
    // A line without a space is ignored, but one with a space must end in a plain decimal id. The
    // three lines try a trailing letter, an empty id and a hexadecimal form, and one of them is
    // enough to refuse the whole table.
    for (const QByteArray& badLine : {QByteArray("x 1a\n"), QByteArray("x \n"), QByteArray("x 0x10\n")}) {
        FrontendFixtureOptions options;
        options.extraTokenLine = badLine;
        const FrontendFixture fixture(options);
        EXPECT_THROW(KokoroFrontend{fixture.path()}, SpeechFormatError) << badLine.toStdString();
    }
    {
        const FrontendFixture fixture;
        // The rewrite replaces the whole lexicon; the bytes 0xFF and 0xFE never occur in valid
        // UTF-8.
        fixture.write("lexicon-zh.txt", "\xff\xfe bad\n");
        EXPECT_THROW(KokoroFrontend{fixture.path()}, SpeechFormatError);
    }
    {
        const FrontendFixture fixture;
        fixture.remove("lexicon-us-en.txt");
        // A plain try block is used because the error's path is checked too: it must name the file
        // that is absent, not just the folder.
        try {
            KokoroFrontend{fixture.path()};
            ADD_FAILURE() << "a missing file loaded";
        } catch (const SpeechFileSystemError& error) {
            EXPECT_TRUE(error.path().endsWith(QStringLiteral("/lexicon-us-en.txt")));
        }
    }
}

TEST(KokoroFrontendEncode, WordsLettersAndMarks) {
    const FrontendFixture fixture;
    const KokoroFrontend frontend(fixture.path());
    // An English word is followed by the space id, while a Chinese word is not. In 中华人国 no
    // four-character word matches, so 中华人 gives p25 and 国 its own two ids. "won't" has no entry
    // and is spelled out without its apostrophe. "3-5" is first normalised to 三-五: 三 is generated
    // word 9 and gives p9, 五 is word 148 and gives p8, as 148 % 20 is 8.
    const std::pair<QString, QList<int>> cases[] = {
        // Longest word first: 4, then 3, 2 and 1 characters.
        {QStringLiteral("中华人民"), {p(21), p(22), p(23), p(24)}},
        {QStringLiteral("中华人国"), {p(25), p(20), p(20)}},
        {QStringLiteral("中华民"), {p(26), p(20)}},
        {QStringLiteral("人中"), {p(29), p(27)}},
        {QStringLiteral("Hello, World"),
         {p(56), p(57), spaceId, commaId, p(58), p(59), spaceId}},
        {QStringLiteral("xyzzy"),
         {letter('x'), letter('y'), letter('z'), letter('z'), letter('y'), spaceId}},
        {QStringLiteral("don't"), {p(55), spaceId}},
        {QStringLiteral("Don't"), {p(55), spaceId}},
        {QStringLiteral("won't"), {letter('w'), letter('o'), letter('n'), letter('t'), spaceId}},
        // Silent marks, spoken marks, and the hyphen of a range after normalising (3-5).
        {QStringLiteral("“你好”（*）!"), {p(10), p(11), exclamationId}},
        {QStringLiteral("a-b"), {letter('a'), spaceId, hyphenId, letter('b'), spaceId}},
        {QStringLiteral("3-5"), {p(9), hyphenId, p(8)}},
        // Kana, Hangul, é and an emoji are skipped silently.
        {QStringLiteral("あ한é") + QString::fromUcs4(U"\U0001F600") + QStringLiteral("一"),
         {p(0)}},
    };
    for (const auto& [text, ids] : cases) {
        EXPECT_EQ(frontend.encode(text, 32), Chunks{ids}) << text.toStdString();
    }
}

TEST(KokoroFrontendEncode, FailuresLeaveTheFrontendUsable) {
    const FrontendFixture fixture;
    const KokoroFrontend frontend(fixture.path());
    // "Qi" fails because q has no usable lexicon line, and the message keeps the capital as typed.
    // The character beyond the 16-bit range takes two QChars and must be quoted whole. Blanks and
    // silent marks alone leave nothing to say, which is a refusal and not an empty result.
    const std::pair<QString, QString> refusals[] = {
        {QStringLiteral("一Qi"), QStringLiteral("暂不支持这段英文：Qi")},
        {QStringLiteral("一龘"), QStringLiteral("本地词典暂未收录“龘”，可手动改用系统音色")},
        {QString::fromUcs4(U"\U00020001"),
         QStringLiteral("本地词典暂未收录“") + QString::fromUcs4(U"\U00020001") +
             QStringLiteral("”，可手动改用系统音色")},
        {QStringLiteral("  \t\n"), QStringLiteral("这段内容没有可朗读的文字")},
        {QStringLiteral("（“”）*#"), QStringLiteral("这段内容没有可朗读的文字")},
    };
    for (const auto& [text, message] : refusals) {
        EXPECT_EQ(thrownMessage<SpeechFormatError>([&] { frontend.encode(text, 32); }), message)
            << text.toStdString();
        // Several refused texts begin with 一, whose id is found before the failure. A result of
        // exactly one id shows that nothing is carried over into the next call.
        EXPECT_EQ(frontend.encode(QStringLiteral("一"), 32), Chunks{{p(0)}});
    }
    // These values lie just outside the accepted range; 32, used throughout, and 480 below are its
    // ends.
    for (const int budget : {31, 481}) {
        const QString message =
            thrownMessage<SpeechArgumentError>([&] { frontend.encode(QStringLiteral("一"), budget); });
        EXPECT_TRUE(message.contains(QStringLiteral("maxTokens")) &&
                    message.contains(QString::number(budget)))
            << message.toStdString();
    }
    EXPECT_NO_THROW(frontend.encode(QStringLiteral("一"), 480));
}

TEST(KokoroFrontendEncode, ChunksAreCutBetweenWordsWithinTheBudget) {
    const FrontendFixture fixture;
    const KokoroFrontend frontend(fixture.path());
    // Eleven words of three ids make 33. After ten words the chunk holds 30, and another would
    // pass 32, so the cut falls there and the word stays whole.
    const Chunks chunks = frontend.encode(QStringLiteral("甲").repeated(11), 32);
    ASSERT_EQ(chunks.size(), 2);
    EXPECT_EQ(chunks[0].size(), 30);
    EXPECT_EQ(chunks[1], (QList<int>{p(1), p(2), p(3)}));
    // Spoken marks go in after the budget test, on the chunk they follow.
    const Chunks marked = frontend.encode(QStringLiteral("甲").repeated(10) + QStringLiteral("！！甲"), 32);
    // Ten words give 30 ids and the two marks fill the chunk to 32, so the last 甲 has to open a
    // new one.
    ASSERT_EQ(marked.size(), 2);
    EXPECT_EQ(marked[0].size(), 32);
    EXPECT_EQ(marked[0].back(), exclamationId);
    EXPECT_EQ(marked[1].size(), 3);
}

} // namespace
