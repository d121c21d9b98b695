/*
 * Guards text handling at the level of UTF-16 units. One half checks encoding: lone surrogates are
 * replaced, and the incremental encoder and the hash must agree with encoding the whole text at
 * once. The other half checks shortening: a cut may fall below its limit but must not split a
 * surrogate pair, a joined emoji, a flag or a combining mark. The last test puts the helpers for
 * titles, log lines and input fields through the same demand.
 */
#include "entity/memo/memo_note_entity.h"
#include "extension/text_ext.h"
#include "utils/book_cover_util.h"
#include "utils/log/log_line_format.h"
#include "widget/text_input_formatters.h"

#include <QCryptographicHash>

#include <QRandomGenerator>
#include <gtest/gtest.h>

TEST(TextExt, LoneSurrogatesBecomeReplacementCharacters) {
    QString s = QStringLiteral("a");
    s.append(QChar(0xD800));
    s.append(QStringLiteral("b"));
    // The literal is split because a hex escape takes in as many hex digits as follow, and b is
    // one.
    EXPECT_EQ(TextExt::toUtf8(s), QByteArray("a\xEF\xBF\xBD" "b"));
    EXPECT_EQ(TextExt::toUtf8(QStringLiteral("中😀")), QStringLiteral("中😀").toUtf8());
}

// The digest encodes the text a slice at a time: pairs and lone surrogates at slice edges must
// come out as the whole-text encoding does.
// Reusing an earlier text's bytes gives exactly what encoding the whole text gives, wherever the
// edit falls: on either half of a pair, beside lone halves, at either end, or everywhere.
TEST(TextExt, ReusedUtf8EqualsTheWholeEncoding) {
    const QChar high(0xD83D);
    const QChar low(0xDE00);
    const QString pair = QString(high) + low;
    struct Case {
        const char* what;
        QString earlier;
        QString text;
    };
    // Comparing unit by unit, the shared start or end of two texts can stop between the halves of
    // a pair. The pair is one four-byte sequence while a lone half becomes three replacement
    // bytes, so the earlier bytes cannot be reused right up to that point.
    const QList<Case> cases{
        {"typed at the end", QStringLiteral("正文"), QStringLiteral("正文字")},
        {"typed in the middle", QStringLiteral("正文"), QStringLiteral("正a文")},
        {"deleted at the start", QStringLiteral("正文"), QStringLiteral("文")},
        {"the same text", QStringLiteral("正文"), QStringLiteral("正文")},
        {"emptied", QStringLiteral("正文"), QString()},
        {"from nothing", QString(), QStringLiteral("正文")},
        {"a pair completed", QStringLiteral("a") + high, QStringLiteral("a") + pair},
        {"a pair's low half replaced", QStringLiteral("a") + pair + "b", QStringLiteral("a") + high + QChar(0xDE01) + "b"},
        {"a pair's high half replaced", QStringLiteral("a") + pair + "b", QStringLiteral("a") + QChar(0xD83E) + low + "b"},
        {"a pair split", QStringLiteral("a") + pair + "b", QStringLiteral("a") + high + "x" + low + "b"},
        {"a pair joined", QStringLiteral("a") + high + "x" + low + "b", QStringLiteral("a") + pair + "b"},
        {"two high halves before the edit", QStringLiteral("a") + high + high + "x", QStringLiteral("a") + high + high + "y"},
        {"two low halves after the edit", QStringLiteral("x") + low + low + "a", QStringLiteral("y") + low + low + "a"},
    };
    for (const Case& c : cases) {
        // The third argument must be the encoding of the earlier text, since its bytes are what
        // gets reused.
        EXPECT_EQ(TextExt::toUtf8Reusing(c.text, c.earlier, TextExt::toUtf8(c.earlier)), TextExt::toUtf8(c.text))
            << c.what;
    }
    // Random edits of random texts of every kind of unit.
    const QList<QChar> units{QChar(u'a'), QChar(u'\n'), QChar(0xE9), QChar(u'中'), high, low};
    // The fixed seed repeats the same rounds on each run, so a reported round number can be
    // reproduced.
    QRandomGenerator rng(7);
    const auto randomText = [&](int length) {
        QString out;
        for (int i = 0; i < length; ++i) out += units[int(rng.bounded(units.size()))];
        return out;
    };
    for (int round = 0; round < 2000; ++round) {
        const QString earlier = randomText(int(rng.bounded(600)));
        QString text = earlier;
        // The position may equal the size, which makes the edit an append. The removal takes from
        // 0 units up to the whole rest, and 0 to 3 new units follow, so some rounds change
        // nothing.
        const int at = int(rng.bounded(text.size() + 1));
        text.remove(at, int(rng.bounded(std::max<qsizetype>(1, text.size() - at + 1))));
        text.insert(at, randomText(int(rng.bounded(4))));
        ASSERT_EQ(TextExt::toUtf8Reusing(text, earlier, TextExt::toUtf8(earlier)), TextExt::toUtf8(text))
            << "round " << round;
    }
}

TEST(TextExt, Sha256OfUtf8MatchesTheDigestOfTheWholeEncoding) {
    // The reference encodes the text in one piece, so it has no slice edges.
    const auto digestOfWhole = [](const QString& text) {
        return QString::fromLatin1(QCryptographicHash::hash(TextExt::toUtf8(text), QCryptographicHash::Sha256).toHex());
    };
    // With 16383 units in front, the next unit has index 16383 and the one after it 16384. An
    // emoji placed there straddles a multiple of 16384, and the lone high half sits just before
    // it.
    const QString filler(16383, QChar(0x4E2D));
    QString loneHighAtEdge = filler;
    loneHighAtEdge.append(QChar(0xD83D));
    loneHighAtEdge.append(QStringLiteral("x"));
    QString loneHighAtEnd = filler;
    loneHighAtEnd.append(QChar(0xD83D));
    const QList<QString> texts{QString(),
                               QStringLiteral("abc"),
                               filler + QStringLiteral("😀") + filler,
                               loneHighAtEdge,
                               loneHighAtEnd,
                               QString(40000, QChar(u'a')) + QStringLiteral("中")};
    for (const QString& text : texts) {
        EXPECT_EQ(TextExt::sha256HexOfUtf8(text), digestOfWhole(text)) << text.size();
        // A save hashes the bytes it wrote: the stored hashes must stay comparable.
        EXPECT_EQ(TextExt::sha256Hex(TextExt::toUtf8(text)), digestOfWhole(text)) << text.size();
    }
    // A fixed digest, so that the test does not rest on the helpers agreeing with one another.
    EXPECT_EQ(TextExt::sha256HexOfUtf8(QStringLiteral("abc")),
              QStringLiteral("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"));
}

TEST(TextExt, LengthsCountCodePointsAndGraphemes) {
    // Four UTF-16 units but three code points, as the emoji is a pair.
    EXPECT_EQ(TextExt::codePointLength(QStringLiteral("a😀中")), 3);
    // The letter and its combining accent are one grapheme and the emoji is the second.
    EXPECT_EQ(TextExt::graphemeLength(QStringLiteral("e\u0301😀")), 2);
    EXPECT_EQ(TextExt::graphemeLength(QString()), 0);
}

TEST(TextExt, CutsKeepWholeCharactersUnderEveryUnit) {
    using U = TextExt::LengthUnit;
    const QString family = QStringLiteral("👨‍👩‍👧"); // 5 code points, 8 units, 1 character
    const QString flag = QStringLiteral("🇨🇳");                   // 2 code points, 4 units
    const QString name39 = QString(39, QChar(u'书'));
    struct Case {
        const char* what;
        QString text;
        qsizetype limit;
        U unit;
        QString kept;
    } cases[] = {
        {"fits", QStringLiteral("山海"), 40, U::utf16, QStringLiteral("山海")},
        {"pair across the unit limit", name39 + QStringLiteral("😀"), 40, U::utf16, name39},
        {"pair inside the unit limit", name39 + QStringLiteral("😀"), 41, U::utf16,
         name39 + QStringLiteral("😀")},
        {"joined emoji by units", QStringLiteral("a") + family, 5, U::utf16, QStringLiteral("a")},
        {"joined emoji by code points", QStringLiteral("a") + family + QStringLiteral("b"), 6, U::codePoint,
         QStringLiteral("a") + family},
        {"joined emoji cut by code points", QStringLiteral("a") + family, 3, U::codePoint,
         QStringLiteral("a")},
        {"flag by code points", flag + flag, 3, U::codePoint, flag},
        {"combining mark", QStringLiteral("e\u0301e\u0301"), 3, U::utf16, QStringLiteral("e\u0301")},
        {"graphemes", QStringLiteral("a") + family + flag + QStringLiteral("b"), 3, U::grapheme,
         QStringLiteral("a") + family + flag},
        {"zero", QStringLiteral("abc"), 0, U::grapheme, QString()},
    };
    // The limit is an upper bound, not a target. "a" plus the family has 9 units, so a limit of 5
    // leaves "a"; by code points it has 6, so a limit of 6 keeps both and drops the b. Two flags
    // are four code points, so a limit of 3 keeps one flag.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QString kept = TextExt::leftWhole(c.text, c.limit, c.unit);
        EXPECT_EQ(kept, c.kept);
        EXPECT_LE(TextExt::lengthIn(kept, c.unit), c.limit);
        // toUtf8 turns a lone half into the replacement character, so finding none shows that no
        // pair was split.
        EXPECT_FALSE(TextExt::toUtf8(kept).contains("\xEF\xBF\xBD"));
    }
}

// Every helper that shortens a text for a field, a card, a title or a log line.
TEST(TextExt, CuttingHelpersNeverSplitACharacter) {
    const QString family = QStringLiteral("👨‍👩‍👧");
    const QString nine = QString(9, QChar(u'山'));
    MemoNoteEntity memo;
    // The emoji takes units 23 and 24, so the expected title stops at the 23 characters before it.
    memo.plainText = QString(23, QChar(u'记')) + QStringLiteral("😀尾");
    struct Case {
        const char* what;
        QString cut;
        QString expected;
    } cases[] = {
        {"card title", BookCoverUtil::cardTitle(nine + QStringLiteral("😀海")), nine + QStringLiteral("~")},
        {"card title, joined emoji", BookCoverUtil::cardTitle(QStringLiteral("山海山") + family),
         QStringLiteral("山海山~")},
        {"memo title", memo.displayTitle(), QString(23, QChar(u'记'))},
        {"log line", LogLineFormat::truncate(QStringLiteral("ab") + family, 4),
         QStringLiteral("ab[TRUNCATED]")},
        {"typed into a full field",
         TextInputFilters::limitEdit(QString(39, QChar(u'书')),
                                     QString(39, QChar(u'书')) + QStringLiteral("😀"), 41, 40,
                                     TextExt::LengthUnit::utf16)
             .text,
         QString(39, QChar(u'书'))},
        {"typed joined emoji",
         TextInputFilters::limitEdit(QStringLiteral("ab"), QStringLiteral("ab") + family, 10, 6,
                                     TextExt::LengthUnit::utf16)
             .text,
         QStringLiteral("ab")},
    };
    // The helpers already ran while the table was built. In the two field cases the new texts are
    // 41 and 10 units long, and the old text comes back whole: the emoji is refused entirely, not
    // in part.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.cut, c.expected);
    }
}
