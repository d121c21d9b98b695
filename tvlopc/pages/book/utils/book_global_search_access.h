#pragma once
// The sign-in check before the cross-book search opens, and whether an account session
// generation is still the current signed-in one.
#include <QString>
#include <functional>
#include <optional>
#include <qcoro/qcorotask.h>

namespace BookGlobalSearchText {
inline constexpr const char* signInFirst = "请先登录后使用全局搜索";
inline constexpr const char* loginTag = "book-global-search-login";
inline constexpr const char* memoLoginTag = "memo-global-search-login";
} // namespace BookGlobalSearchText

class BookGlobalSearchAccess {
public:
    static bool canSearch();
    static bool isCurrentSession(int sessionGeneration);
    // The account's session generation, or none: the caller went, or nobody is signed in
    // (then the toast and the sign-in dialog, awaited until it closes).
    // loginTag names the sign-in dialog of the search that asks.
    static QCoro::Task<std::optional<int>> request(std::function<bool()> isActive,
                                                   QString loginTag = QString::fromUtf8(BookGlobalSearchText::loginTag));

    // Opens the sign-in dialog under the tag and completes when it closes; set at start-up.
    using LoginDialogHook = std::function<QCoro::Task<void>(QString tag)>;
    static LoginDialogHook& loginDialog();
};
