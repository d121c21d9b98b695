#pragma once
// Reporting a writing room: a reason from a fixed list, a written reason for "other", and one
// optional evidence picture.
#include <QtGlobal>

class SpellingRoomReportDialog {
public:
    static constexpr const char* tag = "spelling_room_report_dialog";
    static constexpr const char* evidenceResourceType = "room_report_evidence";
    // Opens the dialog for the room and returns at once.
    static void show(qint64 roomId);
};
