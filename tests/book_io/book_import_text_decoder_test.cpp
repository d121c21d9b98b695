// How imported bytes become text: the byte order mark decides alone, then strict UTF-8,
// then GBK, and results with more than 1 % control codes are refused.
#include "import_files_fixture.h"
#include "services/book_io/book_ie_util.h"
#include "services/book_io/book_import_text_decoder.h"
#include "services/book_io/chapter_import_file_reader.h"
#include "support/coro.h"

using namespace importfiles_test;
using tvlo::test::runSync;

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
        // Only a mark at the start goes; a U+FEFF further on is text.
        {"two U+FEFF inside", QStringLiteral("a\uFEFFb\uFEFFc").toUtf8(), QStringLiteral("a\uFEFFb\uFEFFc")},
        {"UTF-16 LE, U+FEFF inside", utf16(QStringLiteral("甲\uFEFF乙"), true), QStringLiteral("甲\uFEFF乙")},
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

TEST(BookImportTextDecoder, AnUnfinishedLastSequenceIsNoUtf8ForEveryImport) {
    // A UTF-8 file cut by a byte is not UTF-8 (it must not lose its last character quietly);
    // GBK text whose last character's bytes begin a UTF-8 sequence is read as GBK.
    const QString chapter = QStringLiteral("第一章 开端\n天下大势。");
    QByteArray cut = chapter.toUtf8();
    cut.chop(1);
    const QString shortened = chapter.chopped(1);
    struct Case {
        const char* what;
        QByteArray data;
        std::optional<QString> text; // nothing: anything but the shortened text
    } cases[] = {
        {"cut UTF-8", cut, std::nullopt},
        {"GBK ending in 岑", QByteArray("Li ") + bytes({0xE1, 0xAF}), QStringLiteral("Li 岑")},
        {"GBK ending in 岚", QByteArray("Lan\n") + bytes({0xE1, 0xB0}), QStringLiteral("Lan\n岚")},
        {"GBK ending in 愣", QByteArray("a ") + bytes({0xE3, 0xB6}), QStringLiteral("a 愣")},
        {"GBK ending in 憧", QByteArray("x") + bytes({0xE3, 0xBF}), QStringLiteral("x憧")},
    };
    Files files;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(BookImportTextDecoder::_decodeUtf8(c.data), std::nullopt);
        const QString path = files.write(QStringLiteral("f.txt"), c.data);
        const QString book = BookIEUtil::_readFileData(path);
        const ChapterImportFileReadResult one =
            runSync(ChapterImportFileReader::read(path, QStringLiteral("f.txt")));
        if (c.text) {
            EXPECT_EQ(book, *c.text);
            EXPECT_EQ(one.content, *c.text);
        } else {
            EXPECT_NE(book, shortened);
            EXPECT_NE(one.content, shortened);
        }
    }
}
