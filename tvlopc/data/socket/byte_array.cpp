/*
 * Fills a buffer of fixed length from front to back and offers a hash of its bytes. The integer
 * writers pass a small converter to one shared routine, which checks the bounds, stores the bytes
 * at the current offset and moves the offset on. Reads by index and the hash leave the offset
 * alone.
 */
#include "data/socket/byte_array.h"

#include <QtEndian>
#include <stdexcept>
#include <string>

ByteArray::ByteArray(qsizetype length) : _buffer(qMax<qsizetype>(0, length), '\0') {}

// The result is signed, so a stored 0xFF reads back as -1.
qint8 ByteArray::operator[](qsizetype index) const {
    if (index < 0 || index >= _buffer.size()) {
        throw std::out_of_range("index " + std::to_string(index) + " out of range, length is " +
                                std::to_string(_buffer.size()));
    }
    return static_cast<qint8>(_buffer[index]);
}

void ByteArray::writeInt(qint64 value) {
    _setNum([](uchar* at, qint64 v) { qToBigEndian(static_cast<qint32>(v), at); }, value, 4);
}

void ByteArray::writeShort(qint64 value) {
    _setNum([](uchar* at, qint64 v) { qToBigEndian(static_cast<qint16>(v), at); }, value, 2);
}

void ByteArray::writeByte(qint64 value) {
    _setNum([](uchar* at, qint64 v) { *at = static_cast<uchar>(static_cast<qint8>(v)); }, value, 1);
}

void ByteArray::writeUnsignedByte(qint64 value) {
    _setNum([](uchar* at, qint64 v) { *at = static_cast<uchar>(v); }, value, 1);
}

void ByteArray::_setNum(Setter setter, qint64 value, int size) {
    const qsizetype end = _offset + size;
    // The check comes before the setter runs, so a refused write leaves both buffer and offset
    // unchanged.
    if (end > _buffer.size()) {
        throw std::out_of_range("attempted to write to offset " + std::to_string(end) + ", length is " +
                                std::to_string(_buffer.size()));
    }
    setter(reinterpret_cast<uchar*>(_buffer.data()) + _offset, value);
    _offset = end;
}

void ByteArray::setOffset(qsizetype value) {
    // The length itself is a legal offset, the state after a full write; the next write then
    // throws.
    if (value < 0 || value > _buffer.size()) {
        throw std::out_of_range("attempting to set offset to " + std::to_string(value) + ", length is " +
                                std::to_string(_buffer.size()));
    }
    _offset = value;
}

qint64 ByteArray::hashCode() const {
    // Unsigned arithmetic wraps like the 64-bit integers of the reference; the right shifts
    // are arithmetic on the signed value.
    quint64 h = 0x811C9DC5u;
    for (const char c : _buffer) {
        // The byte is sign-extended first: 0xFF becomes -1 and flips all 64 bits of the hash, not
        // just the low eight.
        h ^= static_cast<quint64>(static_cast<qint64>(static_cast<qint8>(c)));
        h *= 16777619u;
    }
    h += h << 13;
    h ^= static_cast<quint64>(static_cast<qint64>(h) >> 7);
    h += h << 3;
    h ^= static_cast<quint64>(static_cast<qint64>(h) >> 17);
    h += h << 5;
    return static_cast<qint64>(h);
}
