// The .tvlobook container: line layout, tolerant reading and every refusal.
#include "book_io_fixture.h"
#include "support/growth.h"

#include <map>
#include <zlib.h>

using namespace bookio_test;

namespace {

// Picks the data lines by their prefix alone and keeps them in the order of the text, so header
// lines and the empty piece that split leaves after the last line feed drop out.
QStringList dataLines(const QString& container) {
    QStringList out;
    for (const QString& line : container.split(u'\n')) {
        if (line.startsWith(BookArchiveCodec::dataPrefix)) {
            out << line;
        }
    }
    return out;
}

qsizetype base64Length(const QString& container) {
    qsizetype total = 0;
    for (const QString& line : dataLines(container)) {
        // The search for '#' starts behind the prefix because the prefix itself begins and ends
        // with that character. In "#TVLO-BOOK-ARCHIVE-DATA#1/1#AAAA" the prefix takes 24
        // characters, the '#' after 1/1 is at index 27, and 32 - 27 - 1 leaves the 4 characters of
        // the chunk.
        total += line.size() - line.indexOf(u'#', BookArchiveCodec::dataPrefix.size()) - 1;
    }
    return total;
}

// The encoding of a book whose only chapter is noise, the noise length searched until the
// Base64 text has the wanted length.
QString encodedWithBase64Length(qsizetype wanted) {
    // The search relies on the encoded length rising with the noise length. Compression gives no
    // formula for the result, so each length is encoded in full and measured.
    for (qsizetype length = 2000; length < 6000; ++length) {
        BookArchiveData archive;
        archive.name = QStringLiteral("噪声");
        archive.chapters = {chapter(QStringLiteral("章"), 0, 1, noisyText(length))};
        const QString container = BookArchiveCodec::encode(archive);
        const qsizetype got = base64Length(container);
        if (got == wanted) {
            return container;
        }
        // The compressed size need not grow evenly, so a single overshoot does not end the search.
        // Base64 lengths move in steps of four: with 4096 wanted, 4100 and 4104 still go on and
        // 4108 stops.
        if (got > wanted + 8) {
            break;
        }
    }
    // An empty string tells the caller that no noise length gave the wanted size. Callers assert
    // on it before they look at the lines, so a failed search is not mistaken for a wrong layout.
    return QString();
}

// A gzip member of `size` zero bytes, made in steps so the test never holds the output.
QByteArray gzipOfZeros(qsizetype size) {
    z_stream stream{};
    // Window bits of 31 are the largest window, 15, plus 16, which asks zlib for a gzip header and
    // trailer instead of its own wrapper.
    deflateInit2(&stream, 9, Z_DEFLATED, 31, 9, Z_DEFAULT_STRATEGY);
    const QByteArray block(1 << 20, '\0');
    QByteArray out;
    char buffer[1 << 16];
    // The condition admits zero so that a size of 0 still gets one pass, which finishes the
    // stream. A size that is an exact multiple of the block ends on its last full block, because
    // left equal to the block size already counts as last.
    for (qsizetype left = size; left >= 0; left -= block.size()) {
        const bool last = left <= block.size();
        // zlib takes a non-const input pointer but does not write through it. The pointer goes
        // back to the start of the same block on each pass, which is why one block of zeros serves
        // for the whole size.
        stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(block.constData()));
        stream.avail_in = static_cast<uInt>(last ? left : block.size());
        do {
            stream.next_out = reinterpret_cast<Bytef*>(buffer);
            stream.avail_out = sizeof(buffer);
            // Z_FINISH goes with the last block alone, since it closes the stream and writes the
            // gzip trailer. A completely filled buffer means more output may be waiting, so the
            // inner loop repeats until deflate leaves room in it.
            deflate(&stream, last ? Z_FINISH : Z_NO_FLUSH);
            out.append(buffer, sizeof(buffer) - stream.avail_out);
        } while (stream.avail_out == 0);
        if (last) {
            break;
        }
    }
    deflateEnd(&stream);
    return out;
}

} // namespace

TEST(BookArchiveCodec, WritesTheLinesInOrderEachEndedByLineFeed) {
    const QString container = BookArchiveCodec::encode(BookArchiveData{});
    ASSERT_TRUE(container.endsWith(QStringLiteral("#TVLO-BOOK-ARCHIVE-END#\n")));
    // The final line feed is cut first, otherwise split would add an empty sixth entry and the
    // count below would be wrong.
    const QStringList lines = container.chopped(1).split(u'\n');
    ASSERT_EQ(lines.size(), 5); // an empty book still has one data line
    EXPECT_EQ(lines[0], QStringLiteral("#TVLO-BOOK-ARCHIVE-BEGIN#"));
    EXPECT_EQ(lines[1], QStringLiteral("#TVLO-BOOK-ARCHIVE-VERSION#1"));
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^#TVLO-BOOK-ARCHIVE-SHA256#[0-9a-f]{64}$"))
                    .match(lines[2])
                    .hasMatch());
    EXPECT_TRUE(lines[3].startsWith(QStringLiteral("#TVLO-BOOK-ARCHIVE-DATA#1/1#")));
    EXPECT_FALSE(container.contains(u'\r'));
}

TEST(BookArchiveCodec, CutsTheBase64TextInto4096CharacterChunks) {
    // The upper edge of a single chunk: 4096 characters must fit one line and must not open a
    // second, empty one.
    const QString exact = encodedWithBase64Length(4096);
    ASSERT_FALSE(exact.isEmpty());
    ASSERT_EQ(dataLines(exact).size(), 1);
    EXPECT_TRUE(dataLines(exact)[0].startsWith(QStringLiteral("#TVLO-BOOK-ARCHIVE-DATA#1/1#")));

    // Padded Base64 comes in groups of four, so 4100 is the next length possible after 4096. It
    // splits into 4096 and 4 characters, and the second line is checked to hold just those 4.
    const QString over = encodedWithBase64Length(4100);
    ASSERT_FALSE(over.isEmpty());
    const QStringList lines = dataLines(over);
    ASSERT_EQ(lines.size(), 2);
    EXPECT_TRUE(lines[0].startsWith(QStringLiteral("#TVLO-BOOK-ARCHIVE-DATA#1/2#")));
    EXPECT_EQ(lines[1].size(), QStringLiteral("#TVLO-BOOK-ARCHIVE-DATA#2/2#").size() + 4);
}

TEST(BookArchiveCodec, ReadsBackWhatItWrote) {
    const BookArchiveData archive = sampleArchive();
    const std::optional<BookArchiveData> read =
        BookArchiveCodec::decode(withMarker(BookArchiveCodec::encode(archive)));
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(*read, archive);
}

TEST(BookArchiveCodec, ReadsTolerantLayouts) {
    BookArchiveData archive = sampleArchive();
    // The long noise chapter forces several data lines. With a single one, reversing the lines or
    // spacing them out would test next to nothing.
    archive.chapters.append(chapter(QStringLiteral("长章"), 0, 3, noisyText(12000)));
    const QStringList lines = BookArchiveCodec::encode(archive).chopped(1).split(u'\n');
    QStringList data;
    QStringList header;
    // The end line does not carry the data prefix, so it lands in header behind the begin, version
    // and digest lines. That is why the first three entries are taken below and the end line is
    // added again after the data.
    for (const QString& line : lines) {
        (line.startsWith(BookArchiveCodec::dataPrefix) ? data : header) << line;
    }
    ASSERT_GE(data.size(), 3);
    // Just the data lines change places here, so the reader has to order the chunks by the number
    // in each line and not by position.
    QStringList reversed = header.mid(0, 3);
    for (auto it = data.crbegin(); it != data.crend(); ++it) {
        reversed << *it;
    }
    reversed << BookArchiveCodec::endLine;
    QStringList spaced = header.mid(0, 3);
    for (const QString& line : data) {
        spaced << QString() << line;
    }
    spaced << QString() << BookArchiveCodec::endLine;

    // Each text holds the same lines in another layout and has to read back as the same archive.
    // Text before the begin line and after the end line is accepted here, where no marker opens
    // the text.
    const struct {
        const char* name;
        QString text;
    } cases[] = {
        {"CR LF endings", joinLines(lines, QStringLiteral("\r\n"))},
        {"lone CR endings", joinLines(lines, QStringLiteral("\r"))},
        {"data lines reversed", joinLines(reversed)},
        {"blank lines between", joinLines(spaced)},
        {"text around", QStringLiteral("前言\n") + joinLines(lines) + QStringLiteral("后记 ###\n")},
        {"blank lines after the marker",
         BookArchiveCodec::marker + QStringLiteral("\r\n\n\r") + lines.join(u'\n') + u'\n'},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<BookArchiveData> read = BookArchiveCodec::decode(c.text);
        ASSERT_TRUE(read.has_value());
        EXPECT_EQ(*read, archive);
    }
}

// These texts give an empty result and no exception, which separates "not an archive" from "a
// damaged archive" in the tests that follow.
TEST(BookArchiveCodec, TextWithoutAContainerIsNotAnArchive) {
    const QString container = BookArchiveCodec::encode(sampleArchive());
    EXPECT_FALSE(BookArchiveCodec::decode(QStringLiteral("第一章\n正文")).has_value());
    // A complete container follows the marker in this case and the next, yet a space behind the
    // marker or a line of text between the two is enough for no value. Blank lines in that place
    // are accepted by the layout test.
    EXPECT_FALSE(
        BookArchiveCodec::decode(BookArchiveCodec::marker + QStringLiteral(" \n") + container).has_value());
    EXPECT_FALSE(BookArchiveCodec::decode(BookArchiveCodec::marker + QStringLiteral("\nabc\n") + container)
                     .has_value());
}

TEST(BookArchiveCodec, RefusesDamagedContainers) {
    const QByteArray compressed = compressedJson(sampleArchive().toJson());
    const QStringList good = containerLines(compressed, 64); // several data lines to play with
    // Eight lines are the begin, version and digest lines, at least four data lines and the end
    // line, so the line after the first data line is a full chunk and not the shorter last one.
    ASSERT_GE(good.size(), 8);
    const qsizetype firstData = 3;
    // Works on a copy of the good lines, so the cases in the table do not affect one another.
    auto replaced = [&](qsizetype index, const QString& line) {
        QStringList lines = good;
        lines[index] = line;
        return joinLines(lines);
    };
    // Keeps the digest of the real payload, which fits none of the invented chunks. The expected
    // messages therefore also show that the form and numbering of chunks are judged before the
    // digest is compared.
    auto withData = [&](const QStringList& data) {
        return joinLines(good.mid(0, 3) + data + QStringList{BookArchiveCodec::endLine});
    };
    const QString prefix = BookArchiveCodec::dataPrefix;
    QString flipped = good[firstData + 1];
    // Ten characters from the end lies inside the chunk, past the prefix and numbering. A and B
    // both belong to the Base64 alphabet, so the changed line passes the chunk checks and is
    // caught by the digest.
    const qsizetype at = flipped.size() - 10;
    flipped[at] = flipped[at] == u'A' ? u'B' : u'A';

    // Most cases break one rule of a good container. Totals that differ, a repeated number, a
    // number outside 1 to the total and a total past 64 bits share the numbering message, while
    // 1/3 with 3/3 is numbered correctly and is reported as a missing chunk. Upper-casing the
    // digest line changes just its hex digits, because the prefix is upper case already.
    const struct {
        const char* name;
        QString text;
        QString message;
    } cases[] = {
        {"no end line", joinLines(good.mid(0, good.size() - 1)), QStringLiteral("书籍归档结束标记缺失")},
        {"no version line", joinLines(QStringList{good[0]} + good.mid(2)),
         QStringLiteral("书籍归档头信息不完整")},
        {"two digest lines", joinLines(QStringList{good[0], good[2]} + good.mid(1)),
         QStringLiteral("书籍归档头信息不完整")},
        {"no data line", withData({}), QStringLiteral("书籍归档头信息不完整")},
        {"version 2", replaced(1, BookArchiveCodec::versionPrefix + u'2'),
         QStringLiteral("不支持的书籍归档容器版本: 2")},
        {"version letter", replaced(1, BookArchiveCodec::versionPrefix + u'a'),
         QStringLiteral("不支持的书籍归档容器版本: null")},
        {"upper-case digest", replaced(2, good[2].toUpper()), QStringLiteral("书籍归档校验值无效")},
        {"short digest", replaced(2, good[2].chopped(1)), QStringLiteral("书籍归档校验值无效")},
        {"chunk with -", withData({prefix + QStringLiteral("1/1#AB-D")}), QStringLiteral("书籍归档分片无效")},
        {"chunk with space", withData({prefix + QStringLiteral("1/1#AB D")}),
         QStringLiteral("书籍归档分片无效")},
        {"empty chunk", withData({prefix + QStringLiteral("1/1#")}), QStringLiteral("书籍归档分片无效")},
        {"1/3 and 2/4", withData({prefix + QStringLiteral("1/3#AAAA"), prefix + QStringLiteral("2/4#AAAA")}),
         QStringLiteral("书籍归档分片序号无效")},
        {"2/3 twice", withData({prefix + QStringLiteral("2/3#AAAA"), prefix + QStringLiteral("2/3#AAAA")}),
         QStringLiteral("书籍归档分片序号无效")},
        {"0/3", withData({prefix + QStringLiteral("0/3#AAAA")}), QStringLiteral("书籍归档分片序号无效")},
        {"4/3", withData({prefix + QStringLiteral("4/3#AAAA")}), QStringLiteral("书籍归档分片序号无效")},
        {"past 64 bits", withData({prefix + QStringLiteral("1/99999999999999999999#AAAA")}),
         QStringLiteral("书籍归档分片序号无效")},
        {"1/3 and 3/3", withData({prefix + QStringLiteral("1/3#AAAA"), prefix + QStringLiteral("3/3#AAAA")}),
         QStringLiteral("书籍归档分片缺失")},
        {"one chunk character changed", replaced(firstData + 1, flipped), QStringLiteral("书籍归档校验失败")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // formatError yields "<no error>" when nothing is thrown, so a container that is wrongly
        // accepted fails the comparison too.
        EXPECT_EQ(formatError([&] { BookArchiveCodec::decode(c.text); }), c.message);
    }
}

TEST(BookArchiveCodec, AcceptsVersionLinesTheIntegerParserReadsAsOne) {
    const QStringList good = containerLines(compressedJson(sampleArchive().toJson()));
    // The version is compared as a number and not as text, so a space, a leading zero or a plus
    // sign does not matter.
    for (const QString& version : {QStringLiteral(" 1"), QStringLiteral("01"), QStringLiteral("+1 ")}) {
        QStringList lines = good;
        lines[1] = BookArchiveCodec::versionPrefix + version;
        EXPECT_TRUE(BookArchiveCodec::decode(joinLines(lines)).has_value()) << version.toStdString();
    }
}

TEST(BookArchiveCodec, RefusesPayloadsThatAreNotAnArchiveDocument) {
    // An empty message means that the wording is left open and some error is enough. The array
    // case fixes the wording because its payload unpacks and parses correctly and fails at the
    // structure check.
    const struct {
        const char* name;
        QByteArray compressed;
        QString message;
    } cases[] = {
        {"JSON array", GZipUtil::gzipEncode("[1,2]"), QStringLiteral("书籍归档数据结构无效")},
        {"not gzip", QByteArray("plain bytes"), QString()},
        {"malformed UTF-8", GZipUtil::gzipEncode("{\"name\":\"\xff\xfe\"}"), QString()},
        {"truncated gzip", GZipUtil::gzipEncode(QByteArray(5000, 'x')).left(20), QString()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString message =
            formatError([&] { BookArchiveCodec::decode(joinLines(containerLines(c.compressed))); });
        EXPECT_NE(message, QStringLiteral("<no error>"));
        if (!c.message.isEmpty()) {
            EXPECT_EQ(message, c.message);
        }
    }
}

TEST(BookArchiveCodec, StopsInflatingAGzipBombWithACorrectDigest) {
    const QByteArray bomb = gzipOfZeros(BookArchiveCodec::maxJsonBytes + (1 << 20));
    // The packed form stays under 1 MiB although it unpacks to 1 MiB more than the limit, so the
    // refusal has to come from counting the output.
    ASSERT_LT(bomb.size(), 1 << 20);
    EXPECT_EQ(formatError([&] { BookArchiveCodec::decode(joinLines(containerLines(bomb))); }),
              QStringLiteral("书籍归档解压数据过大"));
    // Exactly at the limit the inflated text is read (and refused only as a document).
    EXPECT_EQ(formatError([&] { BookArchiveCodec::_inflateCapped(gzipOfZeros(1000), 1000); }),
              QStringLiteral("<no error>"));
    // One byte past the cap is refused while 1000 of 1000 above passes, so the limit is inclusive.
    EXPECT_EQ(formatError([&] { BookArchiveCodec::_inflateCapped(gzipOfZeros(1001), 1000); }),
              QStringLiteral("书籍归档解压数据过大"));
}

namespace {

// The container of a JSON text given as bytes (for documents no record could write).
QString containerOfJsonText(const QByteArray& json) {
    return joinLines(containerLines(GZipUtil::gzipEncode(json, 9)));
}

// The sample archive's document with `count` members more, which reading ignores.
QString sampleWithMembers(int count) {
    QByteArray json = QByteArray::fromStdString(JsonUtil::dump(sampleArchive().toJson()));
    // The closing brace is taken off so that members can be appended, and it is put back at the
    // end. The sample has members of its own, so starting each addition with a comma, as in
    // ,"x0":0 for the first, stays valid JSON.
    json.chop(1);
    for (int i = 0; i < count; ++i) {
        json += ",\"x" + QByteArray::number(i) + "\":" + QByteArray::number(i);
    }
    return containerOfJsonText(json + "}");
}

// A book of empty chapter objects: `loose` of its own and `inVolume` in one volume.
QByteArray emptyChapters(int loose, int inVolume) {
    auto list = [](int n) {
        QByteArray out = "[";
        for (int i = 0; i < n; ++i) {
            // The comma goes in front of every entry but the first: three give [{},{},{}] and none
            // gives [].
            out += i ? ",{}" : "{}";
        }
        return out + "]";
    };
    // Holds little more than the reader insists on: the version, the three lists and a versioned
    // characterData. Foreshadows, mind maps and text fields are left out because their absence is
    // accepted.
    return R"({"schemaVersion":1,"outlines":[],"chapters":)" + list(loose) + R"(,"volumes":[{"chapters":)" +
           list(inVolume) + R"(}],"characterData":{"schemaVersion":1}})";
}

} // namespace

TEST(BookArchiveCodec, DecodingGrowsLinearlyInAnObjectsMembers) {
    // Work that grew with the square of the members would rise sixteenfold between these two
    // sizes, linear work fourfold. Both stay below the member limit, so decoding succeeds.
    for (const int n : {2000, 8000}) {
        SCOPED_TRACE(n);
        const QString container = sampleWithMembers(n);
        // Counts key lookup steps instead of time, so the result does not depend on the speed of
        // the machine. The extra members must leave the decoded archive equal to the sample.
        const std::uint64_t steps =
            tvlo::test::keyLookupStepsOf([&] { EXPECT_EQ(BookArchiveCodec::decode(container), sampleArchive()); });
        EXPECT_TRUE(tvlo::test::readLinearly(steps, n));
    }
}

TEST(BookArchiveCodec, RefusesDocumentsPastTheirCountsWhileReading) {
    const QString unreadable = QStringLiteral("书籍归档数据无法解析: ");
    // One book may hold 100,000 chapters, loose and in volumes together.
    const std::optional<BookArchiveData> full =
        BookArchiveCodec::decode(containerOfJsonText(emptyChapters(60'000, 40'000)));
    ASSERT_TRUE(full.has_value());
    EXPECT_EQ(full->chapters.size() + full->volumes[0].chapters.size(), 100'000);

    QByteArray junk = R"({"schemaVersion":1,"junk":[)";
    // Two million repeats and the closing 0 make 2,000,001 values. They sit under a key the
    // archive does not know, so skipping unknown members must not exempt them from the count.
    junk += QByteArray("0,").repeated(2'000'000) + "0]}";
    // Each case goes just past a limit. The second subtracts the sample's own members: with its 13
    // keys, 9,988 are added to reach 10,001.
    const struct {
        const char* name;
        QString text;
    } cases[] = {
        {"100,001 empty chapters", containerOfJsonText(emptyChapters(60'000, 40'001))},
        {"an object of 10,001 members", sampleWithMembers(10'001 - int(sampleArchive().toJson().size()))},
        {"two million values in an unknown member", containerOfJsonText(junk)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(formatError([&] { BookArchiveCodec::decode(c.text); }).startsWith(unreadable));
    }
}
