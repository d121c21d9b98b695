#pragma once
// The read-aloud backend the right sidebar opens sessions through: it binds a session to the
// editor's body controller (its text, selection, listeners and speech range).
#include "data/speech/speech_session.h"

class RichTextEditingController;

class SpeechSessionBackend : public SpeechSession::Backend {
public:
    QCoro::Task<SpeechSession*> open(RichTextEditingController* controller, std::function<bool()> stillWanted) override;
    SpeechSession* retainedFor(RichTextEditingController* controller) override;
    QString safeError(std::exception_ptr failure) override;

    // The session's view of a controller.
    static std::unique_ptr<SpeechTextTarget> targetFor(RichTextEditingController* controller);
};
