#pragma once
// The SQL fragments that test and report whether a book, bookshelf group or memo note is
// hidden, and the per-query choice whether hidden content is shown. Kinds, id columns and
// aliases are fixed texts of the calling code (never user input) and are pasted as they are.
#include <string>

// Target kinds: each is also the name of the target's table.
namespace ContentVisibilityKind {
inline constexpr const char* book = "book";
inline constexpr const char* bookGroup = "book_group";
inline constexpr const char* memoNote = "memo_note";
bool isValid(const std::string& kind);
} // namespace ContentVisibilityKind

class ContentVisibilityQuery {
public:
    // True when the target has its own live hidden state.
    static std::string ownHidden(const std::string& kind, const std::string& idColumn);
    // visibilityHidden (0/1) and visibilitySyncError ('' without a row).
    static std::string itemFields(const std::string& kind, const std::string& idColumn);
    // True when the book's group exists, is not expunged and is hidden.
    static std::string groupHidden(const std::string& alias);
    // Hidden by its own state or through its group.
    static std::string bookHidden(const std::string& alias);
    // The visibility columns of a book query whose book table is aliased "main".
    static std::string bookFields();
};

class ContentVisibilityScope {
public:
    explicit ContentVisibilityScope(bool showHidden = false) : showHidden(showHidden) {}

    bool showHidden;

    std::string itemCondition(const std::string& kind, const std::string& idColumn) const;
    std::string bookCondition(const std::string& alias) const;
};
