#pragma once
// The joined writing room of this device. No room can be joined until the writing rooms are
// built, so the logic reports none.
#include <QObject>

class SpellingLogic : public QObject {
    Q_OBJECT
public:
    virtual bool isInRoom() const { return false; }
    // Words typed in the editor, for the joined room's word-count race; ignored while no room
    // may be reported (none can be joined yet).
    virtual void syncChangedLength(qint64 delta) { Q_UNUSED(delta); }
};
