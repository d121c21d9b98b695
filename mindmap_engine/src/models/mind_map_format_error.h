#pragma once
// A stored mind map that does not have the JSON form's types.
#include <QString>
#include <stdexcept>
#include <string>

namespace mindmap {

class FormatException : public std::runtime_error {
public:
    // path: where the bad value sits, "nodeData.children[2].topic"; empty for the document
    // object itself.
    FormatException(const QString& path, const QString& problem);

    const QString& path() const { return _path; }
    const QString& message() const { return _message; }
    // "FormatException: " and the message.
    QString toString() const;

private:
    QString _path;
    QString _message;
};

} // namespace mindmap
