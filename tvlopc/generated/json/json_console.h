#pragma once
// The one console outlet of the JSON core. Conversion failures are printed here and never
// reach the log files; the logging facade's sanitising console hook replaces the default sink.
#include <QString>
#include <functional>

namespace JsonConsole {

using Sink = std::function<void(const QString& line)>;

// Prints one line through the current sink (qInfo by default).
void print(const QString& line);
// Replaces the sink and returns the previous one; an empty sink restores the default.
Sink setSink(Sink sink);

} // namespace JsonConsole
