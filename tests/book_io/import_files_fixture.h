#pragma once
// Files for the text and DOCX import tests: bytes written to a temporary folder, DOCX
// packages built with libzip from the parts a test names, and the peak memory of a call.
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <functional>
#include <gtest/gtest.h>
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

// A ZIP holding the parts, deflated at the level, in the given order.
inline QByteArray zipOf(const Parts& parts, int level = 9) {
    QTemporaryDir dir;
    const QByteArray path = QDir(dir.path()).filePath(QStringLiteral("p.zip")).toLocal8Bit();
    int error = 0;
    zip_t* archive = zip_open(path.constData(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    EXPECT_NE(archive, nullptr);
    std::vector<QByteArray> keep;
    keep.reserve(parts.size());
    for (const auto& [name, data] : parts) {
        keep.push_back(data);
        zip_source_t* source =
            zip_source_buffer(archive, keep.back().constData(), zip_uint64_t(data.size()), 0);
        const zip_int64_t index = zip_file_add(archive, name.c_str(), source, ZIP_FL_OVERWRITE);
        EXPECT_GE(index, 0);
        zip_set_file_compression(archive, zip_uint64_t(index), ZIP_CM_DEFLATE, zip_uint32_t(level));
    }
    EXPECT_EQ(zip_close(archive), 0);
    QFile file(QString::fromLocal8Bit(path));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    return file.readAll();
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
