#pragma once
// The failures of a voice-package transfer. NetworkClient hands back the QNetworkReply and
// raises nothing itself; the store raises these from what the reply reports.
#include <QString>
#include <stdexcept>

// The transfer was cancelled (a paused download); it resumes within the same task.
class SpeechDownloadCancelledError : public std::runtime_error {
public:
    SpeechDownloadCancelledError() : std::runtime_error("HttpException: request cancelled") {}
};

// Connection, time-out, or a status other than the accepted ones.
class SpeechDownloadTransportError : public std::runtime_error {
public:
    explicit SpeechDownloadTransportError(const QString& detail)
        : std::runtime_error(("HttpException: " + detail).toStdString()) {}
};
