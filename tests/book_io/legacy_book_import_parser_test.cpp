// The legacy backup text: book information with a multi-line synopsis, outline items,
// volumes that start again when their title comes back, what counts as content, and the
// bound on chapter rows.
#include "import_files_fixture.h"
#include "model/book_format_exception.h"
#include "services/book_io/legacy_book_import_parser.h"

#include <gtest/gtest.h>

// Parses backup texts held in memory and compares the entities that come back. One long text mixes
// valid headers with near misses, so that each line shows whether it was taken as a header, kept
// as content or dropped. A second text has the information section alone, and the last test
// repeats a chapter header to reach the row limit and go one past it. The parser is called without
// an object, so the tests need no set-up and do not depend on each other.
TEST(LegacyBookImportParser, ReadsSectionsVolumesAndContent) {
    const QString text = QStringLiteral("被忽略的前言\n"
                                        "###书籍信息###\n"
                                        "书名： 山河 \n"
                                        "简介：第一行\n"
                                        "第二行\n"
                                        "第三行\n"
                                        "作者：某人\n"
                                        "不属于简介\n"
                                        "快捷输入：好的;谢谢\n"
                                        "###大纲内容###\n"
                                        "无主之行\n"
                                        "#O#总纲#O#1\n"
                                        "纲一\n"
                                        "#O#标题#O#x\n"
                                        "#O##O#2\n"
                                        "#O#细纲#O#3\n"
                                        "###章节内容###\n"
                                        "落空的内容\n"
                                        "#C#第一章#C# | #V#第一卷#V#\n"
                                        "甲\n"
                                        "\n"
                                        "乙\n"
                                        "\n"
                                        "#C#第二章#C# | #V#第二卷#V#\n"
                                        "#C#缺卷名#C# | #V##V#\n"
                                        "#C#第三章#C# | #V#第一卷#V#\n"
                                        "丙\n"
                                        "#C#番外#C#\n"
                                        "丁\n"
                                        "#C##C#\n");
    const BookImportData data = LegacyBookImportParser::parse(text);
    const BookEntity& book = data.book;
    EXPECT_EQ(data.format, BookImportFormat::legacyDedicatedText);
    EXPECT_FALSE(data.characterData || data.foreshadowData || data.mindMapData);
    // The spaces around the value in the source line are trimmed.
    EXPECT_EQ(book.name.value(), "山河");
    EXPECT_EQ(book.author, "某人");
    // The synopsis is stored as the tag and runs on until the next known key, here 作者. The line
    // after the author belongs to no field and is dropped.
    EXPECT_EQ(book.tag, "第一行\n第二行\n第三行");
    EXPECT_EQ(book.quickInput, "好的;谢谢");

    // 无主之行 stands before the first item, so it has no owner and makes no entry.
    ASSERT_EQ(book.outlineList.size(), 2);
    EXPECT_EQ(book.outlineList[0].title.value(), "总纲");
    EXPECT_EQ(book.outlineList[0].type, 1);
    // "#O#标题#O#x" has no integer kind and "#O##O#2" no title: both are content lines.
    EXPECT_EQ(book.outlineList[0].content, "纲一\n#O#标题#O#x\n#O##O#2");
    EXPECT_EQ(book.outlineList[1].title.value(), "细纲");
    // The order counts the items kept, not the number in the header: 细纲 is marked 3 but comes
    // second.
    EXPECT_EQ(book.outlineList[1].sort, 2);

    // 第一卷 comes back after 第二卷: a second volume of the same title.
    ASSERT_EQ(book.volumeList.size(), 3);
    // Title and order are joined into one string, so a single comparison covers both.
    QStringList volumes;
    for (const VolumeEntity& v : book.volumeList)
        volumes << v.title.value() + QString::number(v.sort);
    EXPECT_EQ(volumes, (QStringList{"第一卷1", "第二卷2", "第一卷3"}));
    const ChapterEntity& first = book.volumeList[0].chapterList.at(0);
    EXPECT_EQ(first.title.value(), "第一章");
    // Empty lines inside stay; the content never ends with LF.
    EXPECT_EQ(first.content, "甲\n\n乙");
    // Chapters point to their volume by its generated id; the title would not do, as two volumes
    // share one.
    EXPECT_EQ(first.volumeId, book.volumeList[0].id.value());
    // A header without a volume title is content of the chapter before it.
    EXPECT_EQ(book.volumeList[1].chapterList.at(0).content, "#C#缺卷名#C# | #V##V#");
    EXPECT_EQ(book.volumeList[2].chapterList.at(0).content, "丙");
    // 番外 names no volume, so it stays loose even though it follows a chapter that has one.
    ASSERT_EQ(book.chapterList.size(), 1);
    EXPECT_EQ(book.chapterList[0].title.value(), "番外");
    EXPECT_EQ(book.chapterList[0].content, "丁\n#C##C#");
    EXPECT_EQ(book.chapterList[0].volumeId, QString());
    // The text carries no ids, so the parser makes them: 32 characters for the book, and different
    // ones for different chapters.
    EXPECT_EQ(book.id.value().size(), 32);
    EXPECT_NE(first.id.value(), book.chapterList[0].id.value());
}

TEST(LegacyBookImportParser, InformationAloneGivesABookWithoutChapters) {
    const BookEntity bare = LegacyBookImportParser::parse(QStringLiteral("###书籍信息###")).book;
    // Without a name line the book gets a default title.
    EXPECT_EQ(bare.name.value(), "未命名");
    EXPECT_TRUE(bare.chapterList.isEmpty() && bare.volumeList.isEmpty() && bare.outlineList.isEmpty());
}

TEST(LegacyBookImportParser, RefusesMoreChapterRowsThanAnImportTakesBeforeBuildingAny) {
    // Outline items and chapters, loose or in volumes, are all rows of the chapter table.
    const QString head = QStringLiteral("###书籍信息###\n###大纲内容###\n#O#纲#O#1\n###章节内容###\n");
    // Two rows are left free. With a limit of 100000 this is 99998 loose chapters; the outline
    // item and one volume chapter fill it exactly, and one more loose chapter makes 100001.
    const QString loose = QStringLiteral("#C#x#C#\n").repeated(maxImportChapters - 2);
    const QString tooMany = head + loose + QStringLiteral("#C#卷章#C# | #V#卷#V#\n#C#x#C#\n");
    QString message;
    // The text is built before measuring, so the growth covers the parse alone.
    const double growth = importfiles_test::peakGrowthMib([&] {
        try {
            LegacyBookImportParser::parse(tooMany);
        } catch (const BookTooLargeException& e) {
            message = e.message();
        }
    });
    EXPECT_EQ(message, QStringLiteral("章节数量超过100000，无法导入"));
    // Growth is -1 where the peak cannot be reset, and then the memory bound is not checked.
    if (growth >= 0) {
        EXPECT_LT(growth, 16);
    }
    // Exactly the limit is still accepted, with the outline item counted as a row.
    const BookEntity largest =
        LegacyBookImportParser::parse(head + loose + QStringLiteral("#C#卷章#C# | #V#卷#V#\n")).book;
    EXPECT_EQ(largest.outlineList.size() + largest.chapterList.size() +
                  largest.volumeList.at(0).chapterList.size(),
              maxImportChapters);
}
