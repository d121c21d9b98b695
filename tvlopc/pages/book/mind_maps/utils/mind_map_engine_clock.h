#pragma once
// Binds the mind-map engine's timers and readings to the application's clock, so that the
// engine's animations and the page's autosave run on one time source (and tests step both).
class MindMapEngineClock {
public:
    // Idempotent.
    static void install();
};
