#pragma once
// The log line: one JSON object with the keys timestamp, level, sessionId, message and, only
// when a trace is given, stackTrace, in that order.
#include <QString>
#include <QStringView>
#include <optional>

class LogLineFormat {
public:
    static constexpr qsizetype messageLimit = 32768;      // code points
    static constexpr qsizetype stackTraceLimit = 65536;   // code points

    // The text when it has at most `limit` code points, else its first `limit` code points
    // followed by "[TRUNCATED]". A cut never falls inside a surrogate pair.
    static QString truncate(const QString& text, qsizetype limit);
    // UTC ISO-8601 with milliseconds, three more digits when the microseconds are not zero,
    // and "Z": 2026-03-01T08:15:02.123Z, 2026-03-01T08:15:02.123456Z.
    static QString timestamp(qint64 epochUs);
    // The run identifier: microseconds since the epoch in base 36, lower case.
    static QString sessionIdFor(qint64 epochUs);
    // The line without its line break; the texts are written as given (already sanitised).
    static QString format(qint64 epochUs, QStringView level, QStringView sessionId, QStringView message,
                          const std::optional<QString>& stackTrace);
    // Appends `text` as a JSON string literal: non-ASCII as is, quotes, backslashes and control
    // characters escaped, a lone surrogate as \udxxx so the line stays valid UTF-8.
    static void appendJsonString(QString& out, QStringView text);
};
