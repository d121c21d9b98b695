#pragma once
// A fixed-size big-endian writer over a zero-filled buffer, as the frame encoder fills it.
// Writes past the end and offsets outside the buffer raise std::out_of_range.
#include <QByteArray>
#include <QtGlobal>

class ByteArray {
public:
    explicit ByteArray(qsizetype length);

    qsizetype length() const { return _buffer.size(); }
    const QByteArray& buffer() const { return _buffer; }
    // The byte at a position as a signed 8-bit value.
    qint8 operator[](qsizetype index) const;

    // Each writes at the offset and advances it; the value is truncated to the size.
    void writeInt(qint64 value);
    void writeShort(qint64 value);
    void writeByte(qint64 value);
    void writeUnsignedByte(qint64 value);

    qsizetype offset() const { return _offset; }
    void setOffset(qsizetype value);

    // Equal buffers (length and bytes); the offset does not count.
    bool operator==(const ByteArray& other) const { return _buffer == other._buffer; }
    // FNV-1a over the signed bytes with a final avalanche; the same bytes give the same hash.
    qint64 hashCode() const;

private:
    using Setter = void (*)(uchar* at, qint64 value);
    void _setNum(Setter setter, qint64 value, int size);

    QByteArray _buffer;
    qsizetype _offset = 0;
};

inline size_t qHash(const ByteArray& bytes, size_t seed = 0) {
    return static_cast<size_t>(bytes.hashCode()) ^ seed;
}
