#pragma once
// The failure kinds of read-aloud. The message is the writer's text; what() is the text form
// the synthesis worker carries across threads: the kind's label followed by the message.
#include <QString>
#include <stdexcept>

class SpeechError : public std::runtime_error {
public:
    const QString& message() const { return _message; }

protected:
    SpeechError(const char* label, const QString& message)
        : std::runtime_error((QString::fromLatin1(label) + message).toStdString()),
          _message(message) {}

private:
    QString _message;
};

// A refusal: the operation may not run now, or not on this input.
class SpeechStateError : public SpeechError {
public:
    explicit SpeechStateError(const QString& message) : SpeechError("Bad state: ", message) {}
};

// A malformed or unverifiable file or text.
class SpeechFormatError : public SpeechError {
public:
    explicit SpeechFormatError(const QString& message)
        : SpeechError("FormatException: ", message) {}
};

// A bad argument to the model or the front end.
class SpeechArgumentError : public SpeechError {
public:
    explicit SpeechArgumentError(const QString& message)
        : SpeechError("Invalid argument(s): ", message) {}
};

// A file that cannot be opened, read or written; keeps the path it concerns.
class SpeechFileSystemError : public SpeechError {
public:
    SpeechFileSystemError(const QString& message, const QString& path)
        : SpeechError("FileSystemException: ", message + QStringLiteral(", path = '") + path +
                                                   QStringLiteral("'")),
          _path(path) {}
    const QString& path() const { return _path; }

private:
    QString _path;
};
