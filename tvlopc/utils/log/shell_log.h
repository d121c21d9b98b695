#pragma once
// The shell's narrow road to the log facade (LogUtil); tests install a sink to read the
// lines the shell writes.
#include <QString>
#include <functional>

class ShellLog {
public:
    enum Level { debug = 10, info = 20, warn = 30, error = 40 };
    static void d(const QString& message);
    static void i(const QString& message);
    static void w(const QString& message);
    static void e(const QString& message, const QString& stackTrace = {}, bool report = true);
    static void flush();
    using Sink = std::function<void(Level, const QString&)>;
    static void setSinkForTesting(Sink sink);
};
