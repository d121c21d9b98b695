#pragma once
// Pictures made for the image tests: encoded with Qt's writers, with EXIF orientation spliced
// in, cut inside their scan or stripped of their quantisation tables.
#include <QBuffer>
#include <QByteArray>
#include <QFile>
#include <QImage>
#include <QImageWriter>
#include <QPainter>
#include <QString>
#include <QtEndian>

namespace imgtest {

inline QImage pattern(int w, int h, QImage::Format format = QImage::Format_RGB32) {
    QImage image(w, h, format);
    image.fill(QColor(40, 120, 200));
    QPainter p(&image);
    p.fillRect(0, 0, w / 2, h / 2, QColor(230, 80, 40));
    p.fillRect(w / 2, h / 2, w - w / 2, h - h / 2, QColor(250, 220, 60));
    return image;
}

inline QByteArray encode(const QImage& image, const char* format, int quality = 90) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    writer.setQuality(quality);
    writer.write(image);
    return bytes;
}

inline QByteArray jpeg(int w, int h, int quality = 90) {
    return encode(pattern(w, h, w * h > 20'000'000 ? QImage::Format_Grayscale8 : QImage::Format_RGB32), "jpg",
                  quality);
}

// An APP1 segment with a little-endian TIFF header whose first directory holds one entry.
inline QByteArray exifSegment(quint16 tag, quint16 type, quint16 value) {
    QByteArray tiff("II*\0", 4);
    tiff += QByteArray("\x08\x00\x00\x00", 4);
    tiff += QByteArray("\x01\x00", 2);
    auto le16 = [](quint16 v) { return QByteArray(1, char(v & 0xFF)) + QByteArray(1, char(v >> 8)); };
    tiff += le16(tag) + le16(type) + QByteArray("\x01\x00\x00\x00", 4) + le16(value) + QByteArray(2, '\0');
    tiff += QByteArray(4, '\0');
    const QByteArray payload = QByteArray("Exif\0\0", 6) + tiff;
    const quint16 length = quint16(payload.size() + 2);
    return QByteArray("\xFF\xE1", 2) + QByteArray(1, char(length >> 8)) + QByteArray(1, char(length & 0xFF)) +
           payload;
}

inline QByteArray withExifOrientation(const QByteArray& jpegBytes, quint16 orientation) {
    return jpegBytes.left(2) + exifSegment(274, 3, orientation) + jpegBytes.mid(2);
}

// Offset of the first byte of scan data (after the SOS segment).
inline qsizetype scanStart(const QByteArray& b) {
    qsizetype i = 2;
    while (i + 4 <= b.size()) {
        const quint8 code = quint8(b[i + 1]);
        const int length = (quint8(b[i + 2]) << 8) | quint8(b[i + 3]);
        if (code == 0xDA) {
            return i + 2 + length;
        }
        i += 2 + length;
    }
    return -1;
}

// The JPEG cut inside its scan, its last two bytes forced to the given ones.
inline QByteArray cutInScan(const QByteArray& full, char a, char b) {
    const qsizetype start = scanStart(full);
    QByteArray cut = full.left(start + (full.size() - start) / 2);
    cut[cut.size() - 2] = a;
    cut[cut.size() - 1] = b;
    return cut;
}

// The JPEG without its quantisation table segments: it still parses, but no decoder reads it.
inline QByteArray withoutQuantTables(const QByteArray& full) {
    QByteArray out = full.left(2);
    qsizetype i = 2;
    while (i + 4 <= full.size()) {
        const quint8 code = quint8(full[i + 1]);
        const int length = (quint8(full[i + 2]) << 8) | quint8(full[i + 3]);
        if (code == 0xDA) {
            out += full.mid(i);
            break;
        }
        if (code != 0xDB) {
            out += full.mid(i, 2 + length);
        }
        i += 2 + length;
    }
    return out;
}

inline void writeFile(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    f.open(QIODevice::WriteOnly | QIODevice::Truncate);
    f.write(bytes);
}

inline QByteArray readFile(const QString& path) {
    QFile f(path);
    f.open(QIODevice::ReadOnly);
    return f.readAll();
}

} // namespace imgtest

#include "support/deployment_override.h"

namespace imgtest {
using DeploymentOverride = tvlo::test::DeploymentOverride;
} // namespace imgtest
