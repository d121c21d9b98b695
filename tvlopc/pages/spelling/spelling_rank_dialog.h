#pragma once
// The result and ranking dialog of a room, shown after its race ended; its view is not built
// yet, so showing it does nothing.
#include <QtGlobal>

class SpellingRankDialog {
public:
    static void show(qint64 roomId) { Q_UNUSED(roomId); }
};
