#pragma once
// The joined writing room of this device. No room can be joined until the writing rooms are
// built, so the logic reports none.
#include <QObject>

class SpellingLogic : public QObject {
    Q_OBJECT
public:
    bool isInRoom() const { return false; }
};
