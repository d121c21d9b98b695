#pragma once
// Refusals of the engine, thrown before anything changes. The message is the user-facing
// text; what() gives it in UTF-8.
#include <QString>
#include <stdexcept>

namespace mindmap {

class MindMapException : public std::runtime_error {
public:
    const QString& message() const { return _message; }
    // The type's name, ": " and the message.
    virtual QString toString() const = 0;

protected:
    explicit MindMapException(const QString& message);

private:
    QString _message;
};

// The root is to be removed.
class RootNodeDeletionException final : public MindMapException {
public:
    RootNodeDeletionException(); // the Chinese text
    explicit RootNodeDeletionException(const QString& message) : MindMapException(message) {}
    QString toString() const override;
};

// Every other invalid target: a missing node, arrow or summary, a move the tree cannot take.
class InvalidNodeIdException final : public MindMapException {
public:
    explicit InvalidNodeIdException(const QString& message) : MindMapException(message) {}
    QString toString() const override;
};

// An operation not allowed in the current state (outside a creation mode, a summary over no
// nodes). Text form "Bad state: " and the message.
class StateError final : public MindMapException {
public:
    explicit StateError(const QString& message) : MindMapException(message) {}
    QString toString() const override;
};

} // namespace mindmap
