#pragma once
// The read-aloud session lives with read-aloud now; this older include path keeps working.
#include "data/speech/speech_session.h"
