#pragma once
// The engine's console lines for failed user actions and link taps. The application's message
// handler picks the category up; the engine includes nothing of the application.
#include <QLoggingCategory>

namespace mindmap {
Q_DECLARE_LOGGING_CATEGORY(mindMapInputLog)
} // namespace mindmap
