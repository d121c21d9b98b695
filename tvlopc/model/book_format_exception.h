#pragma once
// Failures of the archive, import and export code that carry the Chinese text shown or
// logged. BookFormatException is malformed or refused data: callers catch it to tell bad
// files from other failures.
#include <QString>
#include <stdexcept>

class BookMessageException : public std::runtime_error {
public:
    explicit BookMessageException(const QString& message)
        : std::runtime_error(message.toStdString()), _message(message) {}

    const QString& message() const { return _message; }

private:
    QString _message;
};

class BookFormatException : public BookMessageException {
public:
    using BookMessageException::BookMessageException;
};

// A file refused for a reason the writer can act on (its size, a password, an older
// format): the message says what it is and is what the import shows.
class BookRefusalException : public BookFormatException {
public:
    using BookFormatException::BookFormatException;
};

// Well-formed data refused for its size: the message says so and is what the import shows.
class BookTooLargeException : public BookRefusalException {
public:
    using BookRefusalException::BookRefusalException;
};

// The text of a failure for a log line or a toast: a book exception's own message, else the
// exception's what() read as UTF-8.
inline QString bookErrorText(const std::exception& e) {
    if (const auto* message = dynamic_cast<const BookMessageException*>(&e)) {
        return message->message();
    }
    return QString::fromUtf8(e.what());
}
