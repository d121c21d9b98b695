/*
 * Shrinks a PNG while reading it row by row, so the picture is not held at full size. read sets up
 * libpng and the state in Shrink; readRows has the rows delivered as 8-bit RGBA and passes them to
 * addRow, which sums them until the target row changes and writeRow stores the averages. Source
 * rows must therefore arrive from top to bottom. Of an interlaced picture only the last pass is
 * averaged. A libpng error jumps back into readRows, and read then returns a null image.
 */
#include "utils/image/png_row_reader.h"

#include <QIODevice>
#include <algorithm>
#include <csetjmp>
#include <png.h>
#include <vector>

namespace {

// What a read holds; it lives outside the frame that libpng's errors jump back to.
struct Shrink {
    QIODevice* device = nullptr;
    QSize size;
    int sourceHeight = 0;
    bool alpha = false;
    QImage image;
    std::vector<png_byte> row;      // one source row, RGBA
    std::vector<int> columnOf;      // source column → target column
    std::vector<int> columnCount;   // source columns in each target column
    std::vector<quint64> sums;      // per target pixel: red, green, blue (premultiplied), alpha
    int sumRow = -1;                // the target row being summed
    int sumRows = 0;                // source rows summed into it
    int lastRow = -1;               // the last target row written
};

// A device may deliver less than asked for, so this loops until the request is filled. The end of
// the data and a read error both go to png_error, which does not return.
void readData(png_structp png, png_bytep data, size_t length) {
    auto* device = static_cast<QIODevice*>(png_get_io_ptr(png));
    qint64 done = 0;
    while (done < qint64(length)) {
        const qint64 got = device->read(reinterpret_cast<char*>(data) + done, qint64(length) - done);
        if (got <= 0) {
            png_error(png, "short file");
        }
        done += got;
    }
}

// libpng requires that an error handler does not return, so this jumps to the setjmp in readRows.
void failed(png_structp png, png_const_charp) {
    png_longjmp(png, 1);
}

void warned(png_structp, png_const_charp) {}

void copyRow(QImage& image, int from, int to) {
    std::copy_n(image.constScanLine(from), image.bytesPerLine(), image.scanLine(to));
}

void writeRow(Shrink& s) {
    if (s.sumRow < 0) {
        return;
    }
    auto* out = reinterpret_cast<QRgb*>(s.image.scanLine(s.sumRow));
    const quint64 rows = quint64(s.sumRows);
    for (int x = 0; x < s.size.width(); ++x) {
        // Source pixels behind this target pixel. It is at least 1, because the target is not
        // wider than the source and so each target column has a source column.
        const quint64 n = quint64(s.columnCount[size_t(x)]) * rows;
        quint64* c = &s.sums[size_t(x) * 4];
        if (s.alpha) {
            // Colours were summed times alpha, so dividing by n × 255 gives the premultiplied
            // average. Red 200 at alpha 255 beside red 100 at alpha 0 sums to 51000 and 255: alpha
            // becomes 128 and red 100, so the transparent pixel adds no colour. The cap at alpha
            // keeps the value valid for a premultiplied format.
            const quint64 a = (c[3] + n / 2) / n;
            const quint64 d = n * 255;
            const auto channel = [a, d](quint64 v) { return int(std::min((v + d / 2) / d, a)); };
            out[x] = qRgba(channel(c[0]), channel(c[1]), channel(c[2]), int(a));
        } else {
            out[x] = qRgb(int((c[0] + n / 2) / n), int((c[1] + n / 2) / n), int((c[2] + n / 2) / n));
        }
        std::fill_n(c, 4, 0);
    }
    // Rows no source row fell in (the last pass of an interlaced picture has every other row).
    for (int y = s.lastRow + 1; y < s.sumRow; ++y) {
        copyRow(s.image, s.sumRow, y);
    }
    s.lastRow = s.sumRow;
    s.sumRows = 0;
}

void addRow(Shrink& s, int y) {
    // With 10 source rows and 3 target rows, rows 0 to 3 go to row 0, rows 4 to 6 to row 1 and
    // rows 7 to 9 to row 2. The 64-bit product cannot overflow.
    const int target = int(qint64(y) * s.size.height() / s.sourceHeight);
    if (target != s.sumRow) {
        writeRow(s);
        s.sumRow = target;
    }
    ++s.sumRows;
    const png_byte* p = s.row.data();
    const int* column = s.columnOf.data();
    quint64* sums = s.sums.data();
    const size_t width = s.columnOf.size();
    if (s.alpha) {
        for (size_t x = 0; x < width; ++x, p += 4) {
            quint64* c = sums + size_t(column[x]) * 4;
            const unsigned a = p[3];
            c[0] += p[0] * a;
            c[1] += p[1] * a;
            c[2] += p[2] * a;
            c[3] += a;
        }
    } else {
        for (size_t x = 0; x < width; ++x, p += 4) {
            quint64* c = sums + size_t(column[x]) * 4;
            c[0] += p[0];
            c[1] += p[1];
            c[2] += p[2];
        }
    }
}

// Holds no object with a destructor: libpng's errors jump back to the setjmp here.
bool readRows(png_structp png, png_infop info, Shrink& s) {
    if (setjmp(png_jmpbuf(png))) {
        return false;
    }
    png_set_read_fn(png, s.device, readData);
    png_read_info(png, info);
    png_uint_32 width = 0;
    png_uint_32 height = 0;
    int depth = 0;
    int colour = 0;
    int interlace = 0;
    png_get_IHDR(png, info, &width, &height, &depth, &colour, &interlace, nullptr, nullptr);
    // This only shrinks; a larger target would leave columns without a source pixel and divide by
    // zero in writeRow. An interlaced picture of one row has nothing in the last pass, so no row
    // could be written.
    if (width == 0 || height == 0 || s.size.width() > int(width) || s.size.height() > int(height) ||
        (interlace != PNG_INTERLACE_NONE && height < 2)) {
        return false;
    }
    // Every type as 8-bit RGBA.
    s.alpha = (colour & PNG_COLOR_MASK_ALPHA) != 0 || png_get_valid(png, info, PNG_INFO_tRNS) != 0;
    png_set_expand(png);
    png_set_strip_16(png);
    png_set_gray_to_rgb(png);
    if (!s.alpha) {
        // Opaque pictures get a fourth byte too, so a pixel takes 4 bytes in either case; the row
        // size check below confirms it before the buffer is sized.
        png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
    }
    png_read_update_info(png, info);
    if (png_get_rowbytes(png, info) != size_t(width) * 4) {
        return false;
    }
    s.sourceHeight = int(height);
    s.row.resize(size_t(width) * 4);
    s.columnOf.resize(width);
    s.columnCount.assign(size_t(s.size.width()), 0);
    for (png_uint_32 x = 0; x < width; ++x) {
        // The same mapping as for rows: 5 columns onto 2 gives 0, 0, 0, 1, 1, and counts of 3 and
        // 2.
        const int target = int(quint64(x) * quint64(s.size.width()) / width);
        s.columnOf[x] = target;
        ++s.columnCount[size_t(target)];
    }
    s.sums.assign(size_t(s.size.width()) * 4, 0);
    s.image = QImage(s.size, s.alpha ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32);
    if (s.image.isNull()) {
        return false;
    }
    if (interlace == PNG_INTERLACE_NONE) {
        for (png_uint_32 y = 0; y < height; ++y) {
            png_read_row(png, s.row.data(), nullptr);
            addRow(s, int(y));
        }
    } else {
        // Without libpng's interlace handling each pass comes as its own smaller picture; the
        // last one holds the odd rows whole.
        for (int pass = 0; pass < 7; ++pass) {
            const png_uint_32 rows = PNG_PASS_ROWS(height, pass);
            // An empty pass has no rows in the data, so asking for one would take rows from a
            // later pass.
            if (rows == 0 || PNG_PASS_COLS(width, pass) == 0) {
                continue;
            }
            for (png_uint_32 r = 0; r < rows; ++r) {
                // The earlier passes are read and dropped, because the compressed data can only be
                // reached in order. Row r of the last pass is source row 2r + 1: a height of 5
                // gives rows 1 and 3.
                png_read_row(png, s.row.data(), nullptr);
                if (pass == 6) {
                    addRow(s, int(2 * r + 1));
                }
            }
        }
    }
    // addRow writes a target row only when the next one begins, so the last one is still waiting
    // here.
    writeRow(s);
    // Target rows below the last one written repeat it. The height checks above ensure that at
    // least one was written.
    for (int y = s.lastRow + 1; y < s.size.height(); ++y) {
        copyRow(s.image, s.lastRow, y);
    }
    return true;
}

} // namespace

QImage PngRowReader::read(QIODevice* device, QSize size) {
    if (!device || size.isEmpty()) {
        return {};
    }
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, failed, warned);
    if (!png) {
        return {};
    }
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        return {};
    }
    // Created before readRows sets its jump point, so a jump back skips no destructor of this
    // state and the buffers are freed normally on return.
    Shrink s;
    s.device = device;
    s.size = size;
    const bool ok = readRows(png, info, s);
    png_destroy_read_struct(&png, &info, nullptr);
    return ok ? s.image : QImage();
}
