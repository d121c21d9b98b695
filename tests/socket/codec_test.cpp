// The realtime frame: header bytes, body order and length, decoding from the body alone, and
// the big-endian writer under it.
#include "data/socket/byte_array.h"
#include "data/socket/code_c.h"
#include "data/socket/packet.h"
#include "data/socket/socket.h"

#include "support/growth.h"

#include <gtest/gtest.h>
#include <map>
#include <stdexcept>

namespace {

// Builds the 12 header bytes big-endian: magic in 0-3, two ones, command in 6-7, length in 8-11.
// Command 3005 (0x0BBD) becomes 0B BD. Nothing is checked, so tests can pass a length or command
// that contradicts the body.
QByteArray frameHeader(quint32 magic, int command, quint32 length) {
    QByteArray h(12, '\0');
    for (int i = 0; i < 4; ++i) {
        h[i] = static_cast<char>(magic >> (24 - 8 * i));
        h[8 + i] = static_cast<char>(length >> (24 - 8 * i));
    }
    h[4] = 1;
    h[5] = 1;
    h[6] = static_cast<char>(command >> 8);
    h[7] = static_cast<char>(command);
    return h;
}

// A frame body of the header members and `count` more.
QByteArray bodyOfMembers(int count) {
    // The object stays open here and each added member brings its own leading comma, so a count of
    // 0 still gives valid JSON. The numbered keys are distinct, so none replaces another.
    QByteArray body = R"({"version":1,"command":3001)";
    for (int i = 0; i < count; ++i) {
        body += ",\"k" + QByteArray::number(i) + "\":" + QByteArray::number(i);
    }
    return body + "}";
}

// Returns the exception's text so a test can compare the exact offsets in it. An exception that is
// not std::out_of_range escapes and fails the test.
QString rangeErrorOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const std::out_of_range& e) {
        return QString::fromUtf8(e.what());
    }
    return QStringLiteral("no error");
}

} // namespace

TEST(CodeC, HeartbeatIsFortyBytes) {
    const QByteArray frame = CodeC::encode(Packet::createPacket(Json::object(), 1000));
    EXPECT_EQ(frame.size(), 40);
    // The last four bytes hold the body length without the header: 40 - 12 = 28 = 0x1c. 03 e8 is
    // command 1000.
    EXPECT_EQ(frame.left(12).toHex(' '), "12 34 56 78 01 01 03 e8 00 00 00 1c");
    EXPECT_EQ(frame.mid(12), R"({"version":1,"command":1000})");
}

TEST(CodeC, BodyLengthCountsUtf8BytesAndFieldsFollowInOrder) {
    Json fields = Json::object();
    fields["roomId"] = 7;
    fields["text"] = "你好";
    // Shares its name with a header member, to show which of the two values ends up in the body.
    fields["version"] = 9;
    const Packet p = Packet::createPacket(fields, 2001);
    const QByteArray frame = CodeC::encode(p);
    const QByteArray body = frame.mid(12);
    // The field replaces the body's member in place; the header keeps the packet's version.
    EXPECT_EQ(body, R"({"version":9,"command":2001,"roomId":7,"text":"你好"})");
    // The body has 55 bytes, so the length field reads 00000037. Counting UTF-16 units would give
    // 51 and cut the body short for a reader that relies on it.
    EXPECT_EQ(frame.mid(8, 4).toHex(), QByteArray::number(body.size(), 16).rightJustified(8, '0'));
    EXPECT_EQ(body.size(), QString::fromUtf8(body).size() + 4); // two characters of three bytes
    EXPECT_EQ(frame[4], 1);
    EXPECT_EQ(frame.mid(6, 2).toHex(), "07d1");
    EXPECT_EQ(p.toString(), "Packet{version: 1, command: 2001, fieldCount: 3}");
}

TEST(CodeC, DecodeReadsOnlyTheBodyAndRoundTrips) {
    const QByteArray body = R"({"version":1,"command":3005,"a":[1,"二"],"b":{"c":null}})";
    // Neither header fits the body: the first has another magic, command 1 and length 3, the
    // second command 1000 and length 9999. Both must still decode to command 3005.
    for (const QByteArray& head : {frameHeader(0xCAFEBABE, 1, 3), frameHeader(0x12345678, 1000, 9999)}) {
        const Packet p = CodeC::decode(head + body);
        EXPECT_EQ(p.version, 1);
        EXPECT_EQ(p.command, 3005);
        EXPECT_EQ(JsonUtil::dump(p.fields), R"({"a":[1,"二"],"b":{"c":null}})");
    }
    Json fields = Json::object();
    fields["userId"] = 42;
    fields["ratio"] = 0.5;
    fields["name"] = "章节一";
    const Packet back = CodeC::decode(CodeC::encode(Packet::createPacket(fields, 1002)));
    EXPECT_EQ(back.version, 1);
    EXPECT_EQ(back.command, 1002);
    EXPECT_EQ(back.fields, fields);
}

TEST(CodeC, BadFramesFailToDecode) {
    // The length of 0 does no harm, as decoding ignores the header. Each case with this header
    // therefore fails because of its body.
    const QByteArray h = frameHeader(0x12345678, 1, 0);
    const std::vector<std::pair<const char*, QByteArray>> cases = {
        {"short frame", QByteArray("\x12\x34\x56\x78\x01", 5)},
        {"no command", h + R"({"version":1})"},
        {"no version", h + R"({"command":1})"},
        {"command as text", h + R"({"version":1,"command":"1001"})"},
        {"fractional version", h + R"({"version":1.0,"command":1001})"},
        {"not an object", h + R"([1,2])"},
        {"not JSON", h + "{"},
        {"more members than an object may hold", h + bodyOfMembers(10'000)},
        {"nested past the limit",
         h + R"({"version":1,"command":1,"t":)" + QByteArray(600, '[') + QByteArray(600, ']') + "}"},
        {"malformed UTF-8", h + QByteArray("{\"version\":1,\"command\":1,\"t\":\"\xC3\x28\"}")},
    };
    for (const auto& [name, bytes] : cases) {
        SCOPED_TRACE(name);
        // All these failures must surface as std::runtime_error or a type derived from it,
        // whatever the parser underneath throws.
        EXPECT_THROW(CodeC::decode(bytes), std::runtime_error);
    }
}

TEST(CodeC, DecodingGrowsLinearlyInTheFramesMembers) {
    // Four times the members should cost about four times the steps; a scan of the earlier keys
    // for each new one would cost about sixteen times.
    for (const int n : {2000, 8000}) {
        SCOPED_TRACE(n);
        const QByteArray frame = frameHeader(0x12345678, 3001, 0) + bodyOfMembers(n);
        const std::uint64_t steps =
            tvlo::test::keyLookupStepsOf([&] { EXPECT_EQ(CodeC::decode(frame).fieldCount(), n); });
        EXPECT_TRUE(tvlo::test::readLinearly(steps, n));
    }
}

TEST(ByteArray, WritesBigEndianAndRefusesToLeaveTheBuffer) {
    ByteArray b(4);
    EXPECT_EQ(b.buffer(), QByteArray(4, '\0'));
    b.setOffset(1);
    // Four bytes from offset 1 would end at 5. The message names that end, not the start, and the
    // refused write leaves the offset at 1.
    EXPECT_EQ(rangeErrorOf([&] { b.writeInt(1); }), "attempted to write to offset 5, length is 4");
    EXPECT_EQ(b.offset(), 1);
    EXPECT_EQ(rangeErrorOf([&] { b.setOffset(-1); }), "attempting to set offset to -1, length is 4");
    EXPECT_EQ(rangeErrorOf([&] { b.setOffset(5); }), "attempting to set offset to 5, length is 4");

    b.writeShort(-2);         // FF FE
    b.writeUnsignedByte(200); // C8: writing up to the end is allowed
    EXPECT_EQ(b.offset(), 4);
    EXPECT_EQ(b.buffer().toHex(' '), "00 ff fe c8");
    // Reading gives signed bytes: C8 is 200, and 200 - 256 = -56.
    EXPECT_EQ(b[3], -56);
    EXPECT_EQ(rangeErrorOf([&] { b.writeByte(1); }), "attempted to write to offset 5, length is 4");
    // An offset equal to the length is valid; it is where a full buffer stands.
    b.setOffset(4);
    b.setOffset(0);
    b.writeInt(0x12345678);
    EXPECT_EQ(b.buffer().toHex(), "12345678");
}

TEST(ByteArray, EqualBytesAreEqualAndHashAlike) {
    ByteArray a(4), b(4), c(5);
    a.writeInt(0x01020304);
    b.writeShort(0x0102);
    b.writeShort(0x0304);
    b.setOffset(1); // the offset is no part of equality or hash
    EXPECT_TRUE(a == b);
    EXPECT_EQ(a.hashCode(), b.hashCode());
    EXPECT_FALSE(a == c);
    EXPECT_EQ(b.offset(), 1);

    // FNV-1a over signed bytes in 64-bit arithmetic, then the avalanche steps.
    EXPECT_EQ(ByteArray(0).hashCode(), 5230414047343518LL);
    EXPECT_EQ(ByteArray(4).hashCode(), -389223849297667427LL);
    ByteArray d(5);
    // FF and 80 are -1 and -128 as signed bytes, the inputs for which signed and unsigned reading
    // give different hashes.
    for (int v : {0x12, 0xFF, 0x00, 0x7F, 0x80}) {
        d.writeUnsignedByte(v);
    }
    EXPECT_EQ(d.hashCode(), -1471852015472525834LL);
}

TEST(Socket, EndpointFollowsTheApiAddress) {
    // The scheme maps https to wss and http to ws, host and port are kept, and a path such as /v2/
    // is replaced by /chat.
    const std::vector<std::pair<QString, QString>> cases = {
        {"https://api.tavlio.example", "wss://api.tavlio.example/chat"},
        {"https://api.tavlio.example:8443/v2/", "wss://api.tavlio.example:8443/chat"},
        {"http://127.0.0.1:43127", "ws://127.0.0.1:43127/chat"},
    };
    for (const auto& [base, url] : cases) {
        EXPECT_EQ(Socket::endpointFor(base).toString(), url);
    }
}
