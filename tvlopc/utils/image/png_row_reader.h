#pragma once
// A PNG shrunk while it is read: rows come one at a time from libpng and are averaged into the
// smaller picture, so the full frame is never held (a row of the source and a row of sums at
// most). Every colour type and depth; an interlaced picture is read from its last pass (every
// other row, full width). Runs on any thread.
#include <QImage>
#include <QSize>

class QIODevice;

namespace PngRowReader {
// The picture from the device's current position at `size` (each side at most the source's).
// Null when the file is broken, too short, or interlaced and a single row high.
QImage read(QIODevice* device, QSize size);
} // namespace PngRowReader
