/*
 * Turns packets into binary frames and back. Encoding merges the packet's numbers and fields into
 * one JSON object and puts a fixed header before its text. Decoding skips that header, validates
 * the body step by step, then lifts the two numbers out, so that what remains in the object
 * becomes the packet's fields.
 */
#include "data/socket/code_c.h"

#include "data/socket/byte_array.h"
#include "data/socket/packet.h"
#include "extension/json_util.h"

#include <QStringDecoder>
#include <cstring>
#include <limits>
#include <optional>
#include <stdexcept>

QByteArray CodeC::encode(const Packet& packet) {
    Json body = Json::object();
    body["version"] = packet.version;
    body["command"] = packet.command;
    if (packet.fields.is_object()) {
        // A field named "version" or "command" replaces that member in place; the header
        // keeps the packet's own numbers.
        for (const auto& [key, value] : packet.fields.items()) {
            body[key] = value;
        }
    }
    const std::string text = JsonUtil::dump(body);
    // The length counts UTF-8 bytes, not characters, and excludes the header: 28 bytes of text
    // make a 40-byte frame.
    const qint64 n = static_cast<qint64>(text.size());
    ByteArray out(n + headerLength);
    out.writeInt(magic);
    out.writeByte(packet.version);
    out.writeByte(1);
    out.writeShort(packet.command);
    out.writeInt(n);
    QByteArray bytes = out.buffer();
    std::memcpy(bytes.data() + headerLength, text.data(), text.size());
    return bytes;
}

namespace {

// Removes the member it returns, which keeps the header numbers out of the fields. The object
// stays untouched when a check throws.
int takeFrameInteger(Json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end()) {
        throw std::runtime_error(std::string("frame body has no \"") + key + "\"");
    }
    if (!it->is_number_integer()) {
        throw std::runtime_error(std::string("frame body's \"") + key + "\" is not an integer");
    }
    // The unsigned case is compared as unsigned, since a huge value read as signed could turn
    // negative and slip under the upper limit. 2147483647 passes, 2147483648 throws.
    if (it->is_number_unsigned() ? it->get<quint64>() > static_cast<quint64>(std::numeric_limits<int>::max())
                                 : (it->get<qint64>() < std::numeric_limits<int>::min() ||
                                    it->get<qint64>() > std::numeric_limits<int>::max())) {
        throw std::runtime_error(std::string("frame body's \"") + key + "\" is out of range");
    }
    const int value = it->get<int>();
    object.erase(it);
    return value;
}

} // namespace

Packet CodeC::decode(const QByteArray& bytes) {
    if (bytes.size() < headerLength) {
        throw std::runtime_error("frame of " + std::to_string(bytes.size()) +
                                 " bytes is shorter than its header");
    }
    const QByteArray body = bytes.mid(headerLength);
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // The decoder works lazily: the conversion to QString does the decoding, so it must happen
    // before the error flag is read.
    const QString checked = utf8.decode(body);
    Q_UNUSED(checked)
    if (utf8.hasError()) {
        throw std::runtime_error("frame body is not valid UTF-8");
    }
    // Within the parser's nesting and member limits: the fields travel on as a tree that
    // others walk and copy.
    std::optional<Json> parsed = JsonUtil::tryParse(QByteArrayView(body));
    if (!parsed) {
        throw std::runtime_error("frame body is not JSON");
    }
    Json object = std::move(*parsed);
    if (!object.is_object()) {
        throw std::runtime_error("frame body is not a JSON object");
    }
    Packet packet;
    // Both calls must precede the move of the object below, as they look up and erase members in
    // it.
    packet.version = takeFrameInteger(object, "version");
    packet.command = takeFrameInteger(object, "command");
    packet.fields = std::move(object);
    return packet;
}
