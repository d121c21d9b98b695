#pragma once
// The live room view of the joined room (overlay "roomDialog"); its view is not built yet, so
// showing it does nothing.
class SpellingRoomDialog {
public:
    static void show() {}
};
