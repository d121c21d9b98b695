#pragma once
// A black RGB PNG of any size written straight from zlib: every row is a zero filter byte and
// zero pixels, so one compressed run of rows is repeated instead of compressing the whole
// picture (30000 × 30000 comes to about 2.7 MB in well under a second).
#include <QByteArray>
#include <QtEndian>
#include <functional>
#include <vector>
#include <zlib.h>

namespace imgtest {

inline QByteArray pngChunk(const char* type, const QByteArray& data) {
    QByteArray out;
    quint32 be = qToBigEndian<quint32>(quint32(data.size()));
    out.append(reinterpret_cast<const char*>(&be), 4);
    const QByteArray body = QByteArray(type, 4) + data;
    out.append(body);
    be = qToBigEndian<quint32>(quint32(crc32(0, reinterpret_cast<const Bytef*>(body.constData()), uInt(body.size()))));
    out.append(reinterpret_cast<const char*>(&be), 4);
    return out;
}

// Raw deflate of `n` zero bytes ending in a full flush: byte-aligned, not final, no history.
inline QByteArray deflatedZeros(qint64 n) {
    z_stream z{};
    deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY);
    const QByteArray zeros(int(n), '\0');
    QByteArray out(int(deflateBound(&z, uLong(n))) + 64, Qt::Uninitialized);
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(zeros.constData()));
    z.avail_in = uInt(n);
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = uInt(out.size());
    deflate(&z, Z_FULL_FLUSH);
    out.resize(int(out.size() - z.avail_out));
    deflateEnd(&z);
    return out;
}

inline QByteArray solidPng(int width, int height) {
    const qint64 row = 1 + qint64(width) * 3;
    const int rowsPerRun = int(std::max<qint64>(1, (8 << 20) / row));
    const QByteArray run = deflatedZeros(row * rowsPerRun);
    QByteArray idat("\x78\xDA", 2);
    int rows = height;
    while (rows >= rowsPerRun) {
        idat.append(run);
        rows -= rowsPerRun;
    }
    if (rows > 0) {
        idat.append(deflatedZeros(row * rows));
    }
    idat.append("\x03\x00", 2); // an empty final block
    // Adler-32 of zeros: the first sum stays 1, the second counts the bytes.
    const quint64 total = quint64(row) * quint64(height);
    const quint32 adler = qToBigEndian<quint32>(quint32(((total % 65521) << 16) | 1));
    idat.append(reinterpret_cast<const char*>(&adler), 4);

    QByteArray ihdr;
    const quint32 w = qToBigEndian<quint32>(quint32(width));
    const quint32 h = qToBigEndian<quint32>(quint32(height));
    ihdr.append(reinterpret_cast<const char*>(&w), 4);
    ihdr.append(reinterpret_cast<const char*>(&h), 4);
    ihdr.append("\x08\x02\x00\x00\x00", 5); // 8-bit RGB, no interlace
    return QByteArray("\x89PNG\r\n\x1a\n", 8) + pngChunk("IHDR", ihdr) + pngChunk("IDAT", idat) +
           pngChunk("IEND", QByteArray());
}

// A grey PNG (8-bit, or with an alpha channel) of any size, its pixels from `value` and `alpha`,
// deflated a row at a time so that the test never holds the picture; Adam7-interlaced on ask.
inline QByteArray greyPng(int width, int height, const std::function<int(int x, int y)>& value,
                          bool interlaced = false, const std::function<int(int x, int y)>& alpha = {}) {
    const int channels = alpha ? 2 : 1;
    z_stream z{};
    deflateInit(&z, 1);
    QByteArray idat;
    std::vector<unsigned char> row;
    std::vector<unsigned char> out(1 << 16);
    const auto put = [&](int flush) {
        z.next_in = row.data();
        z.avail_in = uInt(row.size());
        do {
            z.next_out = out.data();
            z.avail_out = uInt(out.size());
            deflate(&z, flush);
            idat.append(reinterpret_cast<const char*>(out.data()), qsizetype(out.size() - z.avail_out));
        } while (z.avail_out == 0);
    };
    // Adam7's passes: first column and row, then the steps between them.
    const int passes[7][4] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                              {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};
    const int count = interlaced ? 7 : 1;
    for (int pass = 0; pass < count; ++pass) {
        const int x0 = interlaced ? passes[pass][0] : 0;
        const int y0 = interlaced ? passes[pass][1] : 0;
        const int dx = interlaced ? passes[pass][2] : 1;
        const int dy = interlaced ? passes[pass][3] : 1;
        if (x0 >= width || y0 >= height) {
            continue;
        }
        for (int y = y0; y < height; y += dy) {
            row.assign(1, 0);
            for (int x = x0; x < width; x += dx) {
                row.push_back(static_cast<unsigned char>(value(x, y)));
                if (alpha) {
                    row.push_back(static_cast<unsigned char>(alpha(x, y)));
                }
            }
            put(Z_NO_FLUSH);
        }
    }
    row.clear();
    put(Z_FINISH);
    deflateEnd(&z);
    QByteArray ihdr;
    const quint32 w = qToBigEndian<quint32>(quint32(width));
    const quint32 h = qToBigEndian<quint32>(quint32(height));
    ihdr.append(reinterpret_cast<const char*>(&w), 4);
    ihdr.append(reinterpret_cast<const char*>(&h), 4);
    ihdr.append(char(8));
    ihdr.append(char(channels == 2 ? 4 : 0));
    ihdr.append("\x00\x00", 2);
    ihdr.append(char(interlaced ? 1 : 0));
    return QByteArray("\x89PNG\r\n\x1a\n", 8) + pngChunk("IHDR", ihdr) + pngChunk("IDAT", idat) +
           pngChunk("IEND", QByteArray());
}

} // namespace imgtest
