// How imported bytes become text: the byte order mark decides alone, then strict UTF-8,
// then GBK, and results with more than 1 % control codes are refused.
#include "import_files_fixture.h"
#include "services/book_io/book_import_text_decoder.h"

using namespace importfiles_test;

TEST(BookImportTextDecoder, DecodesByMarkThenUtf8ThenGbk) {
    const QString chapter = QStringLiteral("第一章 开端\n天下大势。\n");
    struct Case {
        const char* what;
        QByteArray input;
        std::optional<QString> expected;
    } cases[] = {
        {"empty", QByteArray(), QString()},
        {"GBK that is not UTF-8", gbkChapter(), chapter},
        {"plain UTF-8", chapter.toUtf8(), chapter},
        {"UTF-8 mark", bytes({0xEF, 0xBB, 0xBF}) + chapter.toUtf8(), chapter},
        {"UTF-8 mark, invalid UTF-8 after it: no GBK fallback", bytes({0xEF, 0xBB, 0xBF}) + gbkChapter(),
         std::nullopt},
        {"UTF-16 LE", utf16(chapter, true), chapter},
        {"UTF-16 BE", utf16(chapter, false), chapter},
        {"FF FE alone", bytes({0xFF, 0xFE}), QString()},
        {"FF FE and an odd count", bytes({0xFF, 0xFE, 0x41, 0x00, 0x42}), std::nullopt},
        {"FF FE and a lone low surrogate", bytes({0xFF, 0xFE, 0x41, 0x00, 0x00, 0xDC}), std::nullopt},
        {"FF FE and a high surrogate at the end", bytes({0xFF, 0xFE, 0x41, 0x00, 0x3D, 0xD8}), std::nullopt},
        {"FE FF and a surrogate pair", bytes({0xFE, 0xFF, 0xD8, 0x3D, 0xDE, 0x00}), QStringLiteral("😀")},
        // Only the first U+FEFF of the decoded text goes, wherever it stands.
        {"two U+FEFF", QStringLiteral("a\uFEFFb\uFEFFc").toUtf8(), QStringLiteral("ab\uFEFFc")},
        {"a second UTF-8 mark after the first", bytes({0xEF, 0xBB, 0xBF, 0xEF, 0xBB, 0xBF, 0x41}),
         QStringLiteral("A")},
        {"mostly control codes", QByteArray(50, '\x01') + QByteArray("abc"), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(BookImportTextDecoder::decode(c.input), c.expected);
    }
}

TEST(BookImportTextDecoder, AllowsOneControlUnitInAHundred) {
    // Tabs, LF and CR never count; U+FFFD and U+001A do.
    const QString tabs = QStringLiteral("\t\r\n").repeated(10);
    struct Case {
        QString text;
        bool passes;
    } cases[] = {
        {QString(99, u'a') + QChar(0x01), true},
        {QString(98, u'a') + QChar(0x01) + QChar(0x1A), false},
        {QString(98, u'a') + QChar(0xFFFD) + QChar(0x0B), false},
        {QString(99, u'a') + QChar(0xFFFD), true},
        {tabs + tabs + tabs + QString(10, u'a'), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        EXPECT_EQ(BookImportTextDecoder::decode(c.text.toUtf8()).has_value(), c.passes);
    }
}

TEST(BookImportTextDecoder, CountsGbkSubstitutesAgainstTheText) {
    // One undecodable byte in a long GBK text becomes U+FFFD and passes; many do not.
    QByteArray longText;
    for (int i = 0; i < 60; ++i) {
        longText += gbkChapter();
    }
    QByteArray oneBad = longText;
    oneBad.append('\xff');
    const std::optional<QString> decoded = BookImportTextDecoder::decode(oneBad);
    ASSERT_TRUE(decoded.has_value());
    EXPECT_TRUE(decoded->endsWith(QChar(0xFFFD)));
    EXPECT_TRUE(decoded->startsWith(QStringLiteral("第一章 开端")));

    QByteArray manyBad = gbkChapter();
    manyBad.append(QByteArray(5, '\xff'));
    EXPECT_EQ(BookImportTextDecoder::decode(manyBad), std::nullopt);
}
