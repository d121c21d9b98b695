#pragma once
// The memo editor's display preferences, loaded once at start-up. The memo notebook fills
// them in; until it is built they keep their defaults.
#include <qcoro/qcorotask.h>

class MemoEditorSettings {
public:
    static QCoro::Task<void> initialize() {
        _initialized = true;
        co_return;
    }
    static bool isInitialized() { return _initialized; }

private:
    static inline bool _initialized = false;
};
