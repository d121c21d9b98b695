#pragma once
// What voice previews add to the read-aloud session for the panel. The preview feature
// installs it at start-up; without it the panel offers no preview controls.
#include "data/speech/system_speech.h"

#include <memory>
#include <qcoro/qcorotask.h>

class SpeechSession;

class SpeechPanelJoins {
public:
    virtual ~SpeechPanelJoins() = default;
    virtual QCoro::Task<void> previewSystem(SpeechSession* session, SystemSpeechVoice voice) = 0;
    virtual QCoro::Task<void> stopPreview(SpeechSession* session) = 0;

    static void install(std::unique_ptr<SpeechPanelJoins> joins);
    static SpeechPanelJoins* installed();
};
