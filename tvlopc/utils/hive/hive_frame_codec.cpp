/*
 * Settings values become self-contained binary frames here and are read back from them.
 * encodeFrame lays down a placeholder length, the key and an optional value, then patches the
 * length and appends a checksum; readFrame verifies length and checksum first and then hands the
 * bytes between them to a Reader, from which decodeValue draws the value recursively. The switches
 * in decodeValue and encodeValueAt mirror each other, so a change to one needs the same change in
 * the other. Encoding reports trouble by throwing, decoding by a status or nullopt. Nothing is
 * kept between calls: the caller owns the buffer and advances the offset.
 */
#include "utils/hive/hive_frame_codec.h"

#include "extension/text_ext.h"

#include <QtEndian>
#include <bit>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <zlib.h>

namespace HiveFrameCodec {
namespace {

using Type = HiveValue::Type;

// Nesting deeper than this in a mixed list or map is taken as damage: a stored setting never
// nests that far, and unbounded recursion on file content could exhaust the stack.
constexpr int maxDepth = 64;

void putU32(QByteArray& out, quint32 v) {
    char b[4];
    qToLittleEndian(v, b);
    out.append(b, 4);
}

// The bit pattern is stored, not a printed number, so negative zero and infinities come back
// exactly.
void putDouble(QByteArray& out, double d) {
    char b[8];
    qToLittleEndian(std::bit_cast<quint64>(d), b);
    out.append(b, 8);
}

// Container sizes can exceed the format's 32-bit count. Without the check the cast would wrap, and
// 2^32 + 5 elements would be announced as 5.
void putCount(QByteArray& out, qsizetype n) {
    if (n > std::numeric_limits<quint32>::max()) {
        throw std::length_error("settings value too large");
    }
    putU32(out, static_cast<quint32>(n));
}

// The count is in UTF-8 bytes, not in QString's UTF-16 units: "é" has size 1 in memory but is
// written as count 2 and two bytes.
void putText(QByteArray& out, const QString& text) {
    const QByteArray utf8 = TextExt::toUtf8(text);
    putCount(out, utf8.size());
    out.append(utf8);
}

// Integers keep their value only up to 2^53; beyond that the double decides what reads back.
double intToStored(qint64 v) {
    // For example 9007199254740993 (2^53 + 1) is stored as 9007199254740992.
    return static_cast<double>(v);
}

// Converting NaN or an out-of-range double to an integer is undefined in C++, so those cases are
// settled before the cast. NaN gives 0 and values beyond either end are clamped.
qint64 storedToInt(double d) {
    if (std::isnan(d)) {
        return 0;
    }
    // The literal rounds up to 2^63, one past the largest qint64, hence >= and not >. The largest
    // qint64 is itself stored as 2^63 and comes back unchanged through this branch.
    if (d >= 9223372036854775807.0) {
        return std::numeric_limits<qint64>::max();
    }
    if (d <= -9223372036854775808.0) {
        return std::numeric_limits<qint64>::min();
    }
    return static_cast<qint64>(d); // truncates, as the format's readers do
}

// Bounds-checked reading of one frame's body.
class Reader {
public:
    // The reader borrows the bytes, so the buffer must outlive it. _pos stays between 0 and _n
    // because each read checks what is left before it moves.
    Reader(const char* p, qsizetype n) : _p(p), _n(n) {}
    bool atEnd() const { return _pos == _n; }
    qsizetype remaining() const { return _n - _pos; }

    bool u8(quint8& v) {
        if (remaining() < 1)
            return false;
        v = static_cast<quint8>(_p[_pos++]);
        return true;
    }
    bool u32(quint32& v) {
        if (remaining() < 4)
            return false;
        v = qFromLittleEndian<quint32>(_p + _pos);
        _pos += 4;
        return true;
    }
    bool f64(double& v) {
        if (remaining() < 8)
            return false;
        v = std::bit_cast<double>(qFromLittleEndian<quint64>(_p + _pos));
        _pos += 8;
        return true;
    }
    // Comparing n with the bytes left, instead of adding it to _pos, cannot overflow. The result
    // is a copy and stays valid after the frame buffer is gone.
    bool bytes(qsizetype n, QByteArray& out) {
        if (n < 0 || remaining() < n)
            return false;
        out = QByteArray(_p + _pos, n);
        _pos += n;
        return true;
    }
    bool text(qsizetype n, QString& out) {
        if (n < 0 || remaining() < n)
            return false;
        out = QString::fromUtf8(_p + _pos, n);
        _pos += n;
        return true;
    }
    // A count of elements each at least elementBytes long that fits the bytes left.
    bool count(quint32& n, qsizetype elementBytes) {
        // Callers reserve memory for n elements right after this, so a bogus count has to fail
        // here first: n = 1000 with 8-byte elements needs 8000 bytes left. On failure the count
        // itself may already have been consumed.
        return u32(n) && static_cast<qsizetype>(n) * elementBytes <= remaining();
    }

private:
    const char* _p;
    qsizetype _n;
    qsizetype _pos = 0;
};

std::optional<HiveValue> decodeValue(Reader& r, int depth);

// Reads a counted list of fixed-size elements; read fills one element and returns false to give up
// the whole list. elementBytes must match what read consumes, or the count check loses its
// meaning.
template <typename T, typename Read>
std::optional<HiveValue> decodeList(Reader& r, qsizetype elementBytes, Read read) {
    quint32 n = 0;
    if (!r.count(n, elementBytes))
        return std::nullopt;
    QList<T> list;
    list.reserve(n);
    for (quint32 i = 0; i < n; ++i) {
        T e{};
        if (!read(e))
            return std::nullopt;
        list.append(e);
    }
    return HiveValue(list);
}

// On nullopt the reader may stand in the middle of a value, so the caller has to abandon the
// frame. The outermost value has depth 0 and depth 64 is still accepted, the same limit
// encodeValueAt applies, so nesting that can be written can also be read.
std::optional<HiveValue> decodeValue(Reader& r, int depth) {
    quint8 type = 0;
    if (depth > maxDepth || !r.u8(type))
        return std::nullopt;
    switch (static_cast<Type>(type)) {
    case Type::none:
        // A stored none still has its type byte, which sets it apart from a deletion, where no
        // value bytes follow the key.
        return HiveValue();
    case Type::integer: {
        double d = 0;
        if (!r.f64(d))
            return std::nullopt;
        return HiveValue(storedToInt(d));
    }
    case Type::doubleValue: {
        double d = 0;
        if (!r.f64(d))
            return std::nullopt;
        return HiveValue(d);
    }
    case Type::boolean: {
        quint8 b = 0;
        if (!r.u8(b))
            return std::nullopt;
        return HiveValue(b != 0);
    }
    case Type::text: {
        quint32 n = 0;
        QString s;
        // A plain u32 is enough here because text() checks the length against the bytes left
        // before it allocates.
        if (!r.u32(n) || !r.text(n, s))
            return std::nullopt;
        return HiveValue(s);
    }
    case Type::bytes: {
        quint32 n = 0;
        QByteArray b;
        if (!r.u32(n) || !r.bytes(n, b))
            return std::nullopt;
        return HiveValue(b);
    }
    case Type::intList:
        return decodeList<qint64>(r, 8, [&](qint64& e) {
            double d = 0;
            if (!r.f64(d))
                return false;
            e = storedToInt(d);
            return true;
        });
    case Type::doubleList:
        return decodeList<double>(r, 8, [&](double& e) { return r.f64(e); });
    case Type::boolList:
        return decodeList<bool>(r, 1, [&](bool& e) {
            quint8 b = 0;
            if (!r.u8(b))
                return false;
            e = b != 0;
            return true;
        });
    case Type::textList: {
        quint32 n = 0;
        // Even an empty text takes the 4 bytes of its own length, so that is the smallest possible
        // element.
        if (!r.count(n, 4))
            return std::nullopt;
        QStringList list;
        list.reserve(n);
        for (quint32 i = 0; i < n; ++i) {
            quint32 len = 0;
            QString s;
            if (!r.u32(len) || !r.text(len, s))
                return std::nullopt;
            list.append(s);
        }
        return HiveValue(list);
    }
    case Type::mixedList: {
        quint32 n = 0;
        // The smallest element is a lone type byte (none), hence 1; nested values check their own
        // lengths.
        if (!r.count(n, 1))
            return std::nullopt;
        HiveValue::MixedList list;
        list.reserve(n);
        for (quint32 i = 0; i < n; ++i) {
            auto e = decodeValue(r, depth + 1);
            if (!e)
                return std::nullopt;
            list.append(std::move(*e));
        }
        return HiveValue(list);
    }
    case Type::map: {
        quint32 n = 0;
        // An entry is at least two type bytes, one for the key and one for the value.
        if (!r.count(n, 2))
            return std::nullopt;
        HiveValue::Map map;
        map.reserve(n);
        for (quint32 i = 0; i < n; ++i) {
            auto k = decodeValue(r, depth + 1);
            if (!k)
                return std::nullopt;
            auto v = decodeValue(r, depth + 1);
            if (!v)
                return std::nullopt;
            // Entries keep their order in the file, and equal keys are not merged here.
            map.append({std::move(*k), std::move(*v)});
        }
        return HiveValue(map);
    }
    }
    return std::nullopt; // a type byte this version does not know
}

} // namespace

quint32 crc32(QByteArrayView data) {
    uLong crc = ::crc32(0L, Z_NULL, 0);
    const auto* p = reinterpret_cast<const Bytef*>(data.data());
    qsizetype left = data.size();
    while (left > 0) {
        // zlib takes a 32-bit length, so larger input is fed in pieces of at most 1 GiB with the
        // running checksum carried along: 2.5 GiB takes three calls. Empty input skips the loop
        // and keeps the initial value.
        const uInt chunk = static_cast<uInt>(std::min<qsizetype>(left, 1 << 30));
        crc = ::crc32(crc, p, chunk);
        p += chunk;
        left -= chunk;
    }
    return static_cast<quint32>(crc);
}

namespace {

// When this throws for depth, out already holds the bytes written so far. encodeFrame builds in a
// local buffer, so its callers never see such a partial frame.
void encodeValueAt(QByteArray& out, const HiveValue& value, int depth) {
    if (depth > maxDepth) {
        throw std::invalid_argument("设置值的嵌套层数过深");
    }
    // The enum's numeric value is the type byte on disk, so renumbering HiveValue::Type would
    // change the meaning of existing files.
    out.append(static_cast<char>(value.type()));
    switch (value.type()) {
    case Type::none:
        break;
    case Type::integer:
        putDouble(out, intToStored(value.toInt()));
        break;
    case Type::doubleValue:
        putDouble(out, value.toDouble());
        break;
    case Type::boolean:
        out.append(value.toBool() ? '\1' : '\0');
        break;
    case Type::text:
        putText(out, value.toText());
        break;
    case Type::bytes: {
        const QByteArray b = value.toBytes();
        putCount(out, b.size());
        out.append(b);
        break;
    }
    case Type::intList: {
        const auto list = value.toIntList();
        putCount(out, list.size());
        for (qint64 e : list)
            putDouble(out, intToStored(e));
        break;
    }
    case Type::doubleList: {
        const auto list = value.toDoubleList();
        putCount(out, list.size());
        for (double e : list)
            putDouble(out, e);
        break;
    }
    case Type::boolList: {
        const auto list = value.toBoolList();
        putCount(out, list.size());
        for (bool e : list)
            out.append(e ? '\1' : '\0');
        break;
    }
    case Type::textList: {
        const auto list = value.toTextList();
        putCount(out, list.size());
        for (const QString& e : list)
            putText(out, e);
        break;
    }
    case Type::mixedList: {
        const auto list = value.toMixedList();
        putCount(out, list.size());
        for (const HiveValue& e : list)
            encodeValueAt(out, e, depth + 1);
        break;
    }
    case Type::map: {
        const auto map = value.toMap();
        putCount(out, map.size());
        for (const auto& [k, v] : map) {
            encodeValueAt(out, k, depth + 1);
            encodeValueAt(out, v, depth + 1);
        }
        break;
    }
    }
}

} // namespace

void encodeValue(QByteArray& out, const HiveValue& value) {
    encodeValueAt(out, value, 0);
}

QByteArray encodeFrame(const HiveKey& key, const HiveValue* value) {
    QByteArray out;
    putU32(out, 0); // length, filled in below
    if (const quint32* i = std::get_if<quint32>(&key)) {
        out.append('\0');
        putU32(out, *i);
    } else {
        const QByteArray utf8 = TextExt::toUtf8(std::get<QString>(key));
        // The key's length is stored in a single byte, so a longer key would have its length cut
        // off by the cast below.
        if (utf8.size() > maxKeyBytes) {
            throw std::invalid_argument("设置项的键超过 255 字节");
        }
        out.append('\1');
        out.append(static_cast<char>(utf8.size()));
        out.append(utf8);
    }
    // A null pointer leaves the value out, which marks a deletion. A pointer to a none value still
    // writes a type byte and is a stored entry.
    if (value) {
        encodeValue(out, *value);
    }
    if (out.size() + 4 > std::numeric_limits<quint32>::max()) {
        throw std::length_error("settings value too large");
    }
    // The 4 added bytes are the checksum still to come. The length must be in place before the
    // checksum is taken, which covers it. Deleting the key "ab" gives 4 + 1 + 1 + 2 = 8 bytes here
    // and a length of 12.
    qToLittleEndian(static_cast<quint32>(out.size() + 4), out.data());
    putU32(out, crc32(out));
    return out;
}

// Check the status before using the rest: length is 0 for end and damaged, and an unreadable frame
// may carry a key that was decoded before its value failed.
ReadResult readFrame(QByteArrayView data, qsizetype offset) {
    ReadResult res;
    const qsizetype left = data.size() - offset;
    if (left <= 0) {
        res.status = ReadStatus::end;
        return res;
    }
    // Set in advance so that the early returns below report damage.
    res.status = ReadStatus::damaged;
    if (left < 4)
        return res;
    const quint32 length = qFromLittleEndian<quint32>(data.data() + offset);
    // The minimum of 8 keeps the unsigned subtractions length - 4 and length - 8 from wrapping,
    // and the upper bound keeps the checksum read inside the buffer.
    if (length < minFrameLength || static_cast<qsizetype>(length) > left)
        return res;
    const char* p = data.data() + offset;
    const quint32 stored = qFromLittleEndian<quint32>(p + length - 4);
    if (crc32(QByteArrayView(p, length - 4)) != stored)
        return res;

    // The checksum has matched, so the length can be relied on to step over the frame even if its
    // content makes no sense.
    res.length = length;
    res.status = ReadStatus::unreadable;
    // The body lies between the length and the checksum: a 12-byte frame has 4 body bytes. A frame
    // of exactly 8 has none and fails at the key type.
    Reader r(p + 4, length - 8);
    quint8 keyType = 0;
    if (!r.u8(keyType))
        return res;
    if (keyType == 0) {
        quint32 k = 0;
        if (!r.u32(k))
            return res;
        res.frame.key = k;
    } else if (keyType == 1) {
        quint8 n = 0;
        QByteArray raw;
        if (!r.u8(n) || !r.bytes(n, raw))
            return res;
        // A key that is not valid UTF-8 would decode with replacement characters and could
        // not be written back as it was (nor within 255 bytes): such a frame is unreadable.
        QString k = QString::fromUtf8(raw);
        if (TextExt::toUtf8(k) != raw)
            return res;
        res.frame.key = std::move(k);
    } else {
        return res;
    }
    // No bytes after the key means a deletion, and value stays nullopt.
    if (!r.atEnd()) {
        auto v = decodeValue(r, 0);
        // Bytes left over after a complete value also make the frame unreadable, so that data
        // which was not understood is not silently dropped.
        if (!v || !r.atEnd())
            return res;
        res.frame.value = std::move(*v);
    }
    res.status = ReadStatus::ok;
    return res;
}

} // namespace HiveFrameCodec
