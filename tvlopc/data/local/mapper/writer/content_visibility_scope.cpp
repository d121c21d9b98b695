/*
 * Builds SQL text over content_visibility and book_group. ContentVisibilityQuery makes the tests
 * and the result columns, and ContentVisibilityScope negates the tests into WHERE conditions,
 * unless hidden content is to be shown.
 */
#include "data/local/mapper/writer/content_visibility_scope.h"

bool ContentVisibilityKind::isValid(const std::string& kind) {
    return kind == book || kind == bookGroup || kind == memoNote;
}

std::string ContentVisibilityQuery::ownHidden(const std::string& kind, const std::string& idColumn) {
    return "EXISTS (SELECT 1 FROM content_visibility cv WHERE cv.targetType='" + kind +
           "' AND cv.targetId=" + idColumn + " AND cv.hidden=1 AND cv.expunged=0)";
}

// The error is read whether or not the row is hidden or expunged; COALESCE covers both a missing
// row and a NULL error.
std::string ContentVisibilityQuery::itemFields(const std::string& kind, const std::string& idColumn) {
    return ownHidden(kind, idColumn) +
           " AS visibilityHidden, COALESCE((SELECT cv.syncError FROM content_visibility cv WHERE "
           "cv.targetType='" +
           kind + "' AND cv.targetId=" + idColumn + "),'') AS visibilitySyncError";
}

// A book whose groupId matches no group row gives 0, so it is not hidden this way.
std::string ContentVisibilityQuery::groupHidden(const std::string& alias) {
    return "EXISTS (SELECT 1 FROM book_group vg WHERE vg.id=" + alias + ".groupId AND vg.expunged=0 AND " +
           "EXISTS (SELECT 1 FROM content_visibility cv WHERE cv.targetType='book_group' AND "
           "cv.targetId=vg.id AND cv.hidden=1 AND cv.expunged=0)" +
           ")";
}

std::string ContentVisibilityQuery::bookHidden(const std::string& alias) {
    // The OR has no parentheses around it: a caller that joins it with AND or NOT must add them,
    // as bookCondition does.
    return ownHidden(ContentVisibilityKind::book, alias + ".id") + " OR " + groupHidden(alias);
}

std::string ContentVisibilityQuery::bookFields() {
    return itemFields(ContentVisibilityKind::book, "main.id") + ", " + groupHidden("main") +
           " AS groupVisibilityHidden";
}

std::string ContentVisibilityScope::itemCondition(const std::string& kind, const std::string& idColumn) const {
    if (showHidden) {
        // An always true condition, so that the text can still be joined with others by AND.
        return "1=1";
    }
    return "NOT (" + ContentVisibilityQuery::ownHidden(kind, idColumn) + ")";
}

std::string ContentVisibilityScope::bookCondition(const std::string& alias) const {
    if (showHidden) {
        return "1=1";
    }
    return "NOT (" + ContentVisibilityQuery::bookHidden(alias) + ")";
}
