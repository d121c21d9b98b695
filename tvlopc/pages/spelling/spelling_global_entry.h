#pragma once
// The floating entry of the joined room (overlay "spellingGlobalEntry"), one instance kept for
// the process; its view is not built yet, so showing and dismissing it do nothing.
class SpellingGlobalEntry {
public:
    static SpellingGlobalEntry& instance() {
        static SpellingGlobalEntry entry;
        return entry;
    }
    void show() {}
    void dismiss() {}
};
