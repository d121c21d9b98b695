#pragma once
// Files for the text and DOCX import tests: bytes written to a temporary folder, DOCX
// packages built with libzip from the parts a test names, and the peak memory of a call.
#include <QDir>
#include <QFile>
#include <QStringList>
#include <QTemporaryDir>
#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <optional>
#include <utility>
#include <vector>
#include <zip.h>

namespace importfiles_test {

inline QByteArray bytes(std::initializer_list<int> values) {
    QByteArray out;
    for (const int v : values) {
        out.append(static_cast<char>(v));
    }
    return out;
}

// "第一章 开端", LF, "天下大势。", LF in GBK (not valid UTF-8).
inline QByteArray gbkChapter() {
    return bytes({0xb5, 0xda, 0xd2, 0xbb, 0xd5, 0xc2, 0x20, 0xbf, 0xaa, 0xb6, 0xcb, 0x0a,
                  0xcc, 0xec, 0xcf, 0xc2, 0xb4, 0xf3, 0xca, 0xc6, 0xa1, 0xa3, 0x0a});
}

inline QByteArray utf16(const QString& text, bool littleEndian) {
    QByteArray out = littleEndian ? bytes({0xFF, 0xFE}) : bytes({0xFE, 0xFF});
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        const char hi = static_cast<char>(u >> 8);
        const char lo = static_cast<char>(u & 0xFF);
        out.append(littleEndian ? lo : hi);
        out.append(littleEndian ? hi : lo);
    }
    return out;
}

using Parts = std::vector<std::pair<std::string, QByteArray>>;

// A part of `count` copies of one byte between a head and a tail, made as it is deflated:
// no buffer of that size.
struct RepeatedPart {
    std::string name;
    qint64 count = 0;
    char byte = ' ';
    QByteArray head;
    QByteArray tail;
};

struct RepeatedSource {
    RepeatedPart part;
    qint64 at = 0;
    zip_error_t error;
};

inline zip_int64_t repeatedBytes(void* state, void* data, zip_uint64_t length, zip_source_cmd_t command) {
    auto* p = static_cast<RepeatedSource*>(state);
    switch (command) {
    case ZIP_SOURCE_OPEN:
        p->at = 0;
        return 0;
    case ZIP_SOURCE_READ: {
        // Byte i of head + repeated + tail.
        const qint64 total = p->part.head.size() + p->part.count + p->part.tail.size();
        const auto n = zip_uint64_t(std::min<qint64>(qint64(length), total - p->at));
        auto* out = static_cast<char*>(data);
        for (zip_uint64_t i = 0; i < n;) {
            const qint64 at = p->at + qint64(i);
            if (at < p->part.head.size()) {
                out[i++] = p->part.head[at];
            } else if (at < p->part.head.size() + p->part.count) {
                const qint64 run = std::min<qint64>(qint64(n - i), p->part.head.size() + p->part.count - at);
                memset(out + i, p->part.byte, size_t(run));
                i += zip_uint64_t(run);
            } else {
                out[i++] = p->part.tail[at - p->part.head.size() - p->part.count];
            }
        }
        p->at += qint64(n);
        return zip_int64_t(n);
    }
    case ZIP_SOURCE_CLOSE:
        return 0;
    case ZIP_SOURCE_STAT: {
        auto* stat = static_cast<zip_stat_t*>(data);
        zip_stat_init(stat);
        stat->size = zip_uint64_t(p->part.head.size() + p->part.count + p->part.tail.size());
        stat->valid |= ZIP_STAT_SIZE;
        return sizeof(zip_stat_t);
    }
    case ZIP_SOURCE_ERROR:
        return zip_error_to_data(&p->error, data, length);
    case ZIP_SOURCE_FREE:
        delete p;
        return 0;
    case ZIP_SOURCE_SUPPORTS:
        return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE,
                                              ZIP_SOURCE_STAT, ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, -1);
    default:
        zip_error_set(&p->error, ZIP_ER_OPNOTSUPP, 0);
        return -1;
    }
}

// A ZIP holding the parts, deflated at the level, in the given order; then the repeated
// part, if one is given.
inline QByteArray zipOf(const Parts& parts, int level = 9, const std::optional<RepeatedPart>& repeated = {}) {
    QTemporaryDir dir;
    const QByteArray path = QDir(dir.path()).filePath(QStringLiteral("p.zip")).toLocal8Bit();
    int error = 0;
    zip_t* archive = zip_open(path.constData(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    EXPECT_NE(archive, nullptr);
    std::vector<QByteArray> keep;
    keep.reserve(parts.size());
    auto add = [&](const std::string& name, zip_source_t* source) {
        const zip_int64_t index = zip_file_add(archive, name.c_str(), source, ZIP_FL_OVERWRITE);
        EXPECT_GE(index, 0);
        zip_set_file_compression(archive, zip_uint64_t(index), ZIP_CM_DEFLATE, zip_uint32_t(level));
    };
    for (const auto& [name, data] : parts) {
        keep.push_back(data);
        add(name, zip_source_buffer(archive, keep.back().constData(), zip_uint64_t(data.size()), 0));
    }
    if (repeated) {
        auto* state = new RepeatedSource{*repeated, 0, {}};
        zip_error_init(&state->error);
        add(repeated->name, zip_source_function(archive, repeatedBytes, state));
    }
    EXPECT_EQ(zip_close(archive), 0);
    QFile file(QString::fromLocal8Bit(path));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    return file.readAll();
}

inline QByteArray zipWithRepeated(const Parts& parts, const RepeatedPart& repeated) {
    return zipOf(parts, 1, repeated);
}

inline QByteArray documentXml(const QString& body) {
    return (QStringLiteral(
                R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
                R"(<w:document xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main"><w:body>)") +
            body + QStringLiteral("</w:body></w:document>"))
        .toUtf8();
}

inline QByteArray stylesXml(const QString& styles) {
    return (QStringLiteral(
                R"(<?xml version="1.0" encoding="UTF-8"?>)"
                R"(<w:styles xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main">)") +
            styles + QStringLiteral("</w:styles>"))
        .toUtf8();
}

// One paragraph: optional paragraph properties, then one run per text.
inline QString paragraph(const QString& text, const QString& properties = QString()) {
    const QString pPr = properties.isEmpty()
                            ? QString()
                            : QStringLiteral("<w:pPr>") + properties + QStringLiteral("</w:pPr>");
    const QString run = text.isEmpty() ? QString()
                                       : QStringLiteral(R"(<w:r><w:t xml:space="preserve">)") +
                                             text.toHtmlEscaped() + QStringLiteral("</w:t></w:r>");
    return QStringLiteral("<w:p>") + pPr + run + QStringLiteral("</w:p>");
}

inline QString styled(const QString& text, const QString& styleId) {
    return paragraph(text, QStringLiteral(R"(<w:pStyle w:val=")") + styleId + QStringLiteral(R"("/>)"));
}

inline QByteArray docx(const QString& body, const std::optional<QByteArray>& styles = std::nullopt) {
    Parts parts{{"[Content_Types].xml", QByteArrayLiteral("<Types/>")},
                {"word/document.xml", documentXml(body)}};
    if (styles) {
        parts.push_back({"word/styles.xml", *styles});
    }
    return zipOf(parts);
}

// A compound file holding the named streams: the header, then directory entries (the root
// first) as Word writes them; what a reader of the directory looks at, nothing more.
inline QByteArray compoundFile(const QStringList& streams) {
    QByteArray out(512, '\0');
    memcpy(out.data(), "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8);
    out[26] = 0x3E; // minor and major version 3, little-endian, 512-byte sectors
    out[28] = char(0xFE);
    out[29] = char(0xFF);
    out[30] = 9;
    const QStringList names = QStringList{QStringLiteral("Root Entry")} + streams;
    for (qsizetype i = 0; i < names.size(); ++i) {
        QByteArray entry(128, '\0');
        const QString& name = names[i];
        for (qsizetype j = 0; j < name.size(); ++j) {
            entry[2 * j] = char(name[j].unicode() & 0xFF);
            entry[2 * j + 1] = char(name[j].unicode() >> 8);
        }
        const qsizetype length = (name.size() + 1) * 2;
        entry[64] = char(length & 0xFF);
        entry[65] = char(length >> 8);
        entry[66] = i == 0 ? 5 : 2;
        out += entry;
    }
    out += QByteArray(512 - (names.size() * 128) % 512, '\0');
    return out;
}

inline qint64 peakResidentKb() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) {
        return -1;
    }
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:")) {
            return line.mid(6).trimmed().split(' ').first().toLongLong();
        }
    }
    return -1;
}

// How far the process's peak resident memory rises during the call, in MiB; -1 where the
// peak cannot be set back (writing 5 to clear_refs does that on Linux).
inline double peakGrowthMib(const std::function<void()>& call) {
    QFile refs(QStringLiteral("/proc/self/clear_refs"));
    if (!refs.open(QIODevice::WriteOnly) || refs.write("5") != 1) {
        call();
        return -1;
    }
    refs.close();
    const qint64 before = peakResidentKb();
    call();
    return before < 0 ? -1 : double(peakResidentKb() - before) / 1024.0;
}

// A folder for the files of one test.
class Files {
public:
    QString write(const QString& name, const QByteArray& data) {
        const QString path = QDir(_dir.path()).filePath(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(data);
        return path;
    }
    QString path(const QString& name) const { return QDir(_dir.path()).filePath(name); }

private:
    QTemporaryDir _dir;
};

} // namespace importfiles_test
