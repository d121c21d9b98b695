#pragma once
// The queue of incoming writing-room invitations. Invitations arrive over the realtime
// socket of the writing rooms; until those are built the queue stays empty.
#include <QObject>

class RoomInvitationLogic : public QObject {
    Q_OBJECT
public:
    int pendingCount() const { return 0; }
};
