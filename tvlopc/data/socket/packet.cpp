/*
 * Builds packets whose fields are an object, replacing other JSON with an empty one, and
 * summarises them as text.
 */
#include "data/socket/packet.h"

Packet Packet::createPacket(Json fields, int command) {
    Packet p;
    p.command = command;
    p.fields = fields.is_object() ? std::move(fields) : Json::object();
    return p;
}

QString Packet::toString() const {
    return QStringLiteral("Packet{version: %1, command: %2, fieldCount: %3}")
        .arg(version)
        .arg(command)
        .arg(fieldCount());
}
