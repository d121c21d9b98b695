#pragma once
// One message of the realtime channel: a protocol version, a command number and the
// message's own members (never "version" or "command" themselves).
#include "extension/json_util.h"

#include <QString>

struct Packet {
    int version = 1;
    int command = 0;
    Json fields = Json::object();

    // A version-1 packet that takes the given fields over.
    static Packet createPacket(Json fields, int command);

    int fieldCount() const { return fields.is_object() ? static_cast<int>(fields.size()) : 0; }
    // "Packet{version: 1, command: 1000, fieldCount: 0}"; never shows the values.
    QString toString() const;
};
