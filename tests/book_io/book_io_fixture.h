#pragma once
// Archives for the import and export tests: a small valid book, and containers built by hand
// from any compressed bytes so that a test can damage exactly one line; chapters in memory.
#include "data/http/gzip_util.h"
#include "entity/book/book_entity.h"
#include "model/book_archive_data.h"
#include "model/book_format_exception.h"
#include "services/book_io/book_archive_codec.h"

#include <QCryptographicHash>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QStringList>
#include <functional>
#include <gtest/gtest.h>

namespace bookio_test {

// Outline items, volumes with their chapters and the loose chapters, as titles and texts.
inline QStringList bookShape(const BookEntity& book) {
    QStringList out;
    for (const ChapterEntity& c : book.outlineList) {
        out << QStringLiteral("纲:") + c.title.value() + u'=' + c.content;
    }
    for (const VolumeEntity& v : book.volumeList) {
        out << QStringLiteral("卷:") + v.title.value();
        for (const ChapterEntity& c : v.chapterList) {
            out << QStringLiteral("  ") + c.title.value() + u'=' + c.content;
        }
    }
    for (const ChapterEntity& c : book.chapterList) {
        out << c.title.value() + u'=' + c.content;
    }
    return out;
}

// A chapter or outline item with only its title and text.
inline ChapterEntity titledChapter(const QString& title, const QString& content) {
    ChapterEntity c;
    c.title = title;
    c.content = content;
    return c;
}

inline BookArchiveChapterData chapter(const QString& title, qint64 type = 0, qint64 sort = 1,
                                      const QString& content = QStringLiteral("正文")) {
    return {title, content, type, sort};
}

// Two outline items, two loose chapters, one volume of two chapters, one character of each
// kind of link, a planted foreshadow and a mind map bound to v0c1.
inline BookArchiveData sampleArchive() {
    BookArchiveData a;
    a.coverPreset = QStringLiteral("book_cover_03");
    a.name = QStringLiteral("山海");
    a.author = QStringLiteral("作者");
    a.tag = QStringLiteral("简介");
    a.quickInput = QStringLiteral("好的;谢谢");
    a.outlines = {chapter(QStringLiteral("大纲一"), 1, 1), chapter(QStringLiteral("大纲二"), 6, 2)};
    a.chapters = {chapter(QStringLiteral("第一章"), 0, 1), chapter(QStringLiteral("第二章"), 0, 2)};
    a.volumes = {{QStringLiteral("第一卷"),
                  1,
                  {chapter(QStringLiteral("卷一章一"), 0, 1), chapter(QStringLiteral("卷一章二"), 0, 2)}}};
    a.characterData.groups = {{QStringLiteral("g0"), QStringLiteral("主角"), 1}};
    BookArchiveCharacterItemData hero;
    hero.ref = QStringLiteral("c0");
    hero.groupRef = QStringLiteral("g0");
    hero.name = QStringLiteral("李白");
    hero.aliases = {Json{{"id", "a1"}, {"name", "太白"}, {"enableMatch", true}}};
    hero.tags = {QStringLiteral("诗人")};
    hero.attributes = {
        Json{{"id", "x1"}, {"name", "年龄"}, {"value", "30"}, {"inputType", "single"}, {"sort", 0}}};
    hero.outlineIndex = 1;
    BookArchiveCharacterItemData friendItem;
    friendItem.ref = QStringLiteral("c1");
    friendItem.name = QStringLiteral("杜甫");
    a.characterData.characters = {hero, friendItem};
    a.characterData.relations = {{QStringLiteral("c0"), QStringLiteral("c1"), QStringLiteral("朋友"),
                                  QStringLiteral("朋友"), QString(), QString()}};
    BookArchiveForeshadowItemData foreshadow;
    foreshadow.title = QStringLiteral("玉佩");
    foreshadow.note = QStringLiteral("玉佩的来历");
    foreshadow.status = 1;
    foreshadow.plantChapterRef = QStringLiteral("c1");
    foreshadow.plantText = QStringLiteral("正文");
    foreshadow.plantOffsetHint = 0;
    a.foreshadowData.items = {foreshadow};
    a.mindMapData.items = {
        {QStringLiteral("人物图"),
         QStringLiteral(R"({"schemaVersion":1,"data":{"nodeData":{"id":"root","topic":"根",)"
                        R"("children":[{"id":"n1","topic":"章","binding":{"type":"chapter",)"
                        R"("targetRef":"v0c1","label":"卷一章二"}}]}}})"),
         0}};
    return a;
}

inline QString withMarker(const QString& container) {
    return BookArchiveCodec::marker + u'\n' + container;
}

// The container lines of any compressed bytes, as the encoder writes them.
inline QStringList containerLines(const QByteArray& compressed, qsizetype chunk = 4096) {
    const QByteArray base64 = compressed.toBase64();
    const qsizetype count = (base64.size() + chunk - 1) / chunk;
    QStringList lines{
        BookArchiveCodec::beginLine, BookArchiveCodec::versionPrefix + u'1',
        BookArchiveCodec::digestPrefix +
            QString::fromLatin1(QCryptographicHash::hash(compressed, QCryptographicHash::Sha256).toHex())};
    for (qsizetype i = 0; i < count; ++i) {
        lines << BookArchiveCodec::dataPrefix + QString::number(i + 1) + u'/' + QString::number(count) +
                     u'#' + QString::fromLatin1(base64.mid(i * chunk, chunk));
    }
    lines << BookArchiveCodec::endLine;
    return lines;
}

inline QString joinLines(const QStringList& lines, const QString& end = QStringLiteral("\n")) {
    return BookArchiveCodec::marker + end + lines.join(end) + end;
}

inline QByteArray compressedJson(const Json& json) {
    return GZipUtil::gzipEncode(QByteArray::fromStdString(JsonUtil::dump(json)), 9);
}

// Text that deflate cannot shrink much: Base64 of random bytes from a fixed seed.
inline QString noisyText(qsizetype length, quint32 seed = 7) {
    QRandomGenerator random(seed);
    QByteArray bytes(length, Qt::Uninitialized);
    for (auto& b : bytes) {
        b = static_cast<char>(random.bounded(256));
    }
    return QString::fromLatin1(bytes.toBase64().left(length));
}

inline QString formatError(const std::function<void()>& run) {
    try {
        run();
    } catch (const BookFormatException& e) {
        return e.message();
    }
    return QStringLiteral("<no error>");
}

} // namespace bookio_test
