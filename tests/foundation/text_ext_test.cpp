#include "entity/memo/memo_note_entity.h"
#include "extension/text_ext.h"
#include "utils/book_cover_util.h"
#include "utils/log/log_line_format.h"
#include "widget/text_input_formatters.h"

#include <QCryptographicHash>

#include <gtest/gtest.h>

TEST(TextExt, LoneSurrogatesBecomeReplacementCharacters) {
    QString s = QStringLiteral("a");
    s.append(QChar(0xD800));
    s.append(QStringLiteral("b"));
    EXPECT_EQ(TextExt::toUtf8(s), QByteArray("a\xEF\xBF\xBD" "b"));
    EXPECT_EQ(TextExt::toUtf8(QStringLiteral("中😀")), QStringLiteral("中😀").toUtf8());
}

// The digest encodes the text a slice at a time: pairs and lone surrogates at slice edges must
// come out as the whole-text encoding does.
TEST(TextExt, Sha256OfUtf8MatchesTheDigestOfTheWholeEncoding) {
    const auto digestOfWhole = [](const QString& text) {
        return QString::fromLatin1(QCryptographicHash::hash(TextExt::toUtf8(text), QCryptographicHash::Sha256).toHex());
    };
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
    EXPECT_EQ(TextExt::sha256HexOfUtf8(QStringLiteral("abc")),
              QStringLiteral("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"));
}

TEST(TextExt, LengthsCountCodePointsAndGraphemes) {
    EXPECT_EQ(TextExt::codePointLength(QStringLiteral("a😀中")), 3);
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
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QString kept = TextExt::leftWhole(c.text, c.limit, c.unit);
        EXPECT_EQ(kept, c.kept);
        EXPECT_LE(TextExt::lengthIn(kept, c.unit), c.limit);
        EXPECT_FALSE(TextExt::toUtf8(kept).contains("\xEF\xBF\xBD"));
    }
}

// Every helper that shortens a text for a field, a card, a title or a log line.
TEST(TextExt, CuttingHelpersNeverSplitACharacter) {
    const QString family = QStringLiteral("👨‍👩‍👧");
    const QString nine = QString(9, QChar(u'山'));
    MemoNoteEntity memo;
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
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.cut, c.expected);
    }
}
