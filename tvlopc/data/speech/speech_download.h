#pragma once
// The voice-package store's class; for now the one text of a read-aloud failure.
#include <QString>
#include <exception>

class SpeechDownload {
public:
    // The writer's text for any read-aloud failure; never throws.
    static QString safeError(std::exception_ptr failure);
};
