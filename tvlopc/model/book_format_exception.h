#pragma once
// The format error of the archive, import and export code: malformed or refused data. Its
// message is the Chinese text shown or logged; callers catch this type to tell bad files from
// other failures.
#include <QString>
#include <stdexcept>

class BookFormatException : public std::runtime_error {
public:
    explicit BookFormatException(const QString& message)
        : std::runtime_error(message.toStdString()), _message(message) {}

    const QString& message() const { return _message; }

private:
    QString _message;
};
