/*
 * Builds the texts of the engine's refusals: the base constructor keeps the message as UTF-8 for
 * what() and as a QString for message(), and each toString() puts a fixed prefix in front of it.
 */
#include "mindmap_engine/src/widgets/mind_map_exceptions.h"

#include "mindmap_engine/src/i18n/mind_map_strings.h"
#include "mindmap_engine/src/utils/json_text.h"

namespace mindmap {

MindMapException::MindMapException(const QString& message)
    : std::runtime_error(utf8(message)), _message(message) {}

RootNodeDeletionException::RootNodeDeletionException()
    : MindMapException(MindMapStrings::zh().cannotDeleteRootNode) {}

QString RootNodeDeletionException::toString() const {
    return QStringLiteral("RootNodeDeletionException: ") + message();
}

QString InvalidNodeIdException::toString() const {
    return QStringLiteral("InvalidNodeIdException: ") + message();
}

QString StateError::toString() const {
    return QStringLiteral("Bad state: ") + message();
}

} // namespace mindmap
