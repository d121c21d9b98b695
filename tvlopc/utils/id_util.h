#pragma once
// Record ids made on this device: a version-4 UUID as 32 lowercase hexadecimal digits.
#include <QString>
#include <QUuid>

class IDUtil {
public:
    static QString getId() { return QUuid::createUuid().toString(QUuid::Id128); }
};
