#pragma once
// The realtime frame: a 12-byte big-endian header (magic 0x12345678, version, flag 1,
// command, body length) and a UTF-8 JSON object whose first members are "version" and
// "command". Decoding reads only the body: the header is not checked.
#include <QByteArray>

struct Packet;

class CodeC {
public:
    static constexpr int headerLength = 12;
    static constexpr qint32 magic = 0x12345678;

    static QByteArray encode(const Packet& packet);
    // Throws std::runtime_error when the frame is shorter than its header, the body is not
    // UTF-8, not a JSON object within JsonUtil's limits, or lacks an integer "version" or
    // "command".
    static Packet decode(const QByteArray& bytes);
};
