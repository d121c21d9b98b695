// The common book text: heading kinds and their plausibility rules, the header, the
// preface and whole-text chapters, DOCX markers, the chapter bound, and the scopes of the
// writer.
#include "entity/book/book_entity.h"
#include "book_io_fixture.h"
#include "import_files_fixture.h"
#include "model/book_format_exception.h"
#include "services/book_io/book_import_data.h"
#include "services/book_io/common_book_text_codec.h"

namespace {

QStringList titles(const BookEntity& book) {
    QStringList out;
    for (const ChapterEntity& c : book.chapterList) {
        out << c.title.value();
    }
    return out;
}

BookEntity decode(const QStringList& lines) {
    return CommonBookTextCodec::decode(lines.join(u'\n'));
}

} // namespace

TEST(CommonBookTextCodec, ClassifiesHeadingLines) {
    using Kind = CommonBookTextCodec::_HeadingKind;
    struct Case {
        QString line;
        std::optional<Kind> kind;
        int score = 0;
        QString title;
    } cases[] = {
        {"第一章 开端", Kind::structural, 5, "第一章 开端"},
        {"第1章：开端", Kind::structural, 5, "第1章：开端"},
        {"第十二回", Kind::structural, 5, "第十二回"},
        {"卷一 风起", Kind::structural, 5, "卷一 风起"},
        {"Chapter 12 The End", Kind::structural, 5, "Chapter 12 The End"},
        {"CHAPTER xii", Kind::structural, 5, "CHAPTER xii"},
        {"PROLOGUE", Kind::structural, 5, "PROLOGUE"},
        {"## 开端", Kind::structural, 5, "开端"},
        {"\u3000第二章\u3000归来\u3000", Kind::structural, 5, "第二章\u3000归来"},
        {"第一章开端", Kind::structural, 2, "第一章开端"},
        {"序章", Kind::supplementary, 4, "序章"},
        {"番外三 后来", Kind::supplementary, 4, "番外三 后来"},
        {"后记：致谢", Kind::supplementary, 4, "后记：致谢"},
        {"1. 开端", Kind::numbered, 2, "1. 开端"},
        {"（3）开端", Kind::numbered, 2, "（3）开端"},
        {"二、开端", Kind::numbered, 2, "二、开端"},
        {"12", Kind::numbered, 2, "12"},
        // Not headings: prose after the unit, a hashtag, a 7-deep heading, a long line.
        {"第一章开端，他说。", std::nullopt, 0, {}},
        {"#标签", std::nullopt, 0, {}},
        {"####### 七级", std::nullopt, 0, {}},
        {"Chapterhouse", std::nullopt, 0, {}},
        {"第一章 " + QString(117, u'长'), std::nullopt, 0, {}},
        {"   ", std::nullopt, 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line.toStdString());
        const auto candidate = CommonBookTextCodec::_toHeadingCandidate(0, c.line, c.line);
        ASSERT_EQ(candidate.has_value(), c.kind.has_value());
        if (candidate) {
            EXPECT_EQ(candidate->kind, *c.kind);
            EXPECT_EQ(candidate->score, c.score);
            EXPECT_EQ(candidate->title, c.title);
        }
    }
    // 120 units is still a candidate, 121 is not; a surrogate pair counts two units.
    const QString longest = "第一章 " + QString(58, u'长') + QStringLiteral("😀").repeated(29);
    ASSERT_EQ(longest.size(), 120);
    EXPECT_TRUE(CommonBookTextCodec::_toHeadingCandidate(0, longest, longest));
    EXPECT_FALSE(CommonBookTextCodec::_toHeadingCandidate(0, longest + u'x', longest + u'x'));
    EXPECT_EQ(CommonBookTextCodec::_toHeadingCandidate(0, "（１２）开端", "（１２）开端")->number, 12);
}

TEST(CommonBookTextCodec, CutsChaptersByTheDominantHeadings) {
    struct Case {
        const char* what;
        QStringList lines;
        QStringList chapters;
    } cases[] = {
        {"strong structural", {"第一章 开端", "甲", "第二章 归来", "乙"}, {"第一章 开端", "第二章 归来"}},
        {"numbered lines in rising order",
         {"1、甲", "正文", "2、乙", "正文", "3、丙", "正文"},
         {"1、甲", "2、乙", "3、丙"}},
        {"numbered 3, 1, 2, 1: a list in the prose",
         {"3. 甲", "正文", "1. 乙", "正文", "2. 丙", "正文", "1. 丁"},
         {"正文"}},
        {"strong structural win over numbered",
         {"第一章 开端", "1. 甲", "2. 乙", "第二章 归来", "3. 丙"},
         {"第一章 开端", "第二章 归来"}},
        {"supplementary joins the structural",
         {"序章", "引", "第一章 开端", "甲", "后记：致谢", "谢"},
         {"序章", "第一章 开端", "后记：致谢"}},
        {"one weak structural near the start", {"第一章开端", "甲"}, {"第一章开端"}},
        {"one weak structural beside two numbered",
         {"第一章开端", "甲", "1. 一", "乙", "2. 二"},
         {"序言", "1. 一", "2. 二"}},
        {"no heading", {"甲", "乙"}, {"正文"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(titles(decode(c.lines)), c.chapters);
    }
    // A single weak structural after more than 10 non-empty lines is prose.
    QStringList late;
    for (int i = 0; i < 11; ++i)
        late << QStringLiteral("正文");
    late << "第一章开端"
         << "甲";
    EXPECT_EQ(titles(decode(late)), QStringList{"正文"});
    late.removeFirst();
    EXPECT_EQ(titles(decode(late)), (QStringList{"序言", "第一章开端"}));
}

TEST(CommonBookTextCodec, KeepsPrefaceAndContentLines) {
    // Text before the first heading with a line of spaces becomes 序言; lines of length 0
    // alone are dropped. Trailing empty lines go, leading ones and lines of spaces stay.
    BookEntity spaces = decode({"", "   ", "", "第一章 开端", "", "甲", "  ", "", ""});
    ASSERT_EQ(titles(spaces), (QStringList{"序言", "第一章 开端"}));
    EXPECT_EQ(spaces.chapterList[0].content, QStringLiteral("\n   "));
    EXPECT_EQ(spaces.chapterList[1].content, QStringLiteral("\n甲\n  "));
    EXPECT_EQ(spaces.chapterList[1].sort, 2);
    EXPECT_EQ(titles(decode({"", "", "第一章 开端", "甲"})), QStringList{"第一章 开端"});
    // CR LF and CR are line ends.
    EXPECT_EQ(CommonBookTextCodec::decode(QStringLiteral("第一章 开端\r\n甲\r乙")).chapterList[0].content,
              QStringLiteral("甲\n乙"));
    // An empty body gives one empty chapter 正文.
    const BookEntity empty = CommonBookTextCodec::decode(QStringLiteral("《山河》\n作者：某人\n"));
    ASSERT_EQ(titles(empty), QStringList{"正文"});
    EXPECT_EQ(empty.chapterList[0].content, QString());
}

TEST(CommonBookTextCodec, ReadsTheHeader) {
    struct Case {
        const char* what;
        QString text;
        QString name, author;
        QString firstContent;
        bool hasHeader;
    } cases[] = {
        {"title and author", "《山河》\n作者：某人\n\n\n第一章 开端\n甲", "山河", "某人", "甲", true},
        {"named title", "\n书名：山河\n著者:某人\n甲", "山河", "某人", "甲", true},
        {"title without author", "《山河》\n\n甲\n乙", "山河", "", "甲\n乙", true},
        {"author alone is no header", "作者：某人\n甲", "未命名", "", "作者：某人\n甲", false},
        {"empty title", "《 》\n甲", "未命名", "", "甲", false},
        {"mark before the title", "\uFEFF《山河》\n甲", "山河", "", "甲", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const BookEntity book = CommonBookTextCodec::decode(c.text);
        EXPECT_EQ(book.name.value(), c.name);
        EXPECT_EQ(book.author, c.author);
        ASSERT_FALSE(book.chapterList.isEmpty());
        EXPECT_EQ(book.chapterList.last().content, c.firstContent);
        EXPECT_EQ(CommonBookTextCodec::hasBookHeader(c.text), c.hasHeader);
    }
    EXPECT_FALSE(CommonBookTextCodec::hasBookHeader(QString()));
}

TEST(CommonBookTextCodec, MarkedLinesAreTheHeadings) {
    const QString M = CommonBookText::headingMarker;
    // Markers cut where they stand; strong structural and supplementary lines still count,
    // numbered lines never do. A marked line over 255 units is text; white space before a
    // marker that is not at the start stays.
    const QStringList lines{M + "开端", "1. 甲", "第二章 归来",           "2. 乙",   "  " + M + "尾声之后",
                            "后记",     "丙",    M + QString(256, u'长'), "正文" + M};
    const BookEntity book = decode(lines);
    EXPECT_EQ(titles(book), (QStringList{"开端", "第二章 归来", "尾声之后", "后记"}));
    EXPECT_EQ(book.chapterList[0].content, QStringLiteral("1. 甲"));
    EXPECT_EQ(book.chapterList[3].content, "丙\n" + QString(256, u'长') + "\n正文" + M);
    EXPECT_EQ(CommonBookTextCodec::_removeExplicitHeadingMarker("\t" + M + "题"), QStringLiteral("\t题"));
}

TEST(CommonBookTextCodec, RefusesMoreChaptersThanAnImportTakesBeforeBuildingAny) {
    const QString preface = QStringLiteral("开头的话。\n");
    const QString heading = QStringLiteral("第1章\n");
    // One chapter too many, the preface counted: refused from the count, so memory stays
    // near the text's 1.2 MB (a chapter record each was over 30 MiB).
    const QString tooMany = preface + heading.repeated(maxImportChapters);
    QString message;
    const double growth = importfiles_test::peakGrowthMib([&] {
        try {
            CommonBookTextCodec::decode(tooMany);
        } catch (const BookTooLargeException& e) {
            message = e.message();
        }
    });
    EXPECT_EQ(message, QStringLiteral("章节数量超过100000，无法导入"));
    if (growth >= 0) {
        EXPECT_LT(growth, 16);
    }
    // The most a book may bring.
    const BookEntity largest = CommonBookTextCodec::decode(preface + heading.repeated(maxImportChapters - 1));
    ASSERT_EQ(largest.chapterList.size(), maxImportChapters);
    EXPECT_EQ(largest.chapterList.first().title.value(), QStringLiteral("序言"));
}

TEST(CommonBookTextCodec, EncodesTheScopes) {
    BookEntity book;
    book.name = QStringLiteral("山河");
    book.author = QStringLiteral("某人");
    const auto item = bookio_test::titledChapter;
    book.outlineList = {item("总纲", "纲")};
    VolumeEntity volume;
    volume.title = QStringLiteral("第一卷");
    volume.chapterList = {item("第一章", "甲"), item("第二章", "")};
    book.volumeList = {volume};
    book.chapterList = {item("番外", "乙")};
    EXPECT_EQ(CommonBookTextCodec::encode(book, BookExportScope::all),
              "《山河》\n作者：某人\n\n总纲\n纲\n第一章 | 第一卷\n甲\n第二章 | 第一卷\n\n番外\n乙\n");
    EXPECT_EQ(CommonBookTextCodec::encode(book, BookExportScope::outline),
              "《山河》\n作者：某人\n\n总纲\n纲\n");
    EXPECT_EQ(CommonBookTextCodec::encode(book, BookExportScope::body),
              "《山河》\n作者：某人\n\n第一章 | 第一卷\n甲\n第二章 | 第一卷\n\n番外\n乙\n");
    EXPECT_TRUE(CommonBookTextCodec::hasContent(book, BookExportScope::outline));
    BookEntity bare = book;
    bare.outlineList.clear();
    bare.chapterList.clear();
    EXPECT_FALSE(CommonBookTextCodec::hasContent(bare, BookExportScope::outline));
    EXPECT_TRUE(CommonBookTextCodec::hasContent(bare, BookExportScope::body));
    bare.volumeList[0].chapterList.clear();
    EXPECT_FALSE(CommonBookTextCodec::hasContent(bare, BookExportScope::all));
    EXPECT_EQ(BookExportScopes::label(BookExportScope::body), "仅正文");
    // What the writer wrote reads back: the header, then chapters by their title lines.
    const BookEntity back =
        CommonBookTextCodec::decode(CommonBookTextCodec::encode(book, BookExportScope::body));
    EXPECT_EQ(back.name.value(), "山河");
    EXPECT_EQ(back.author, "某人");
}
