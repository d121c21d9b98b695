#pragma once
// Opens a chosen cross-book hit in the book editor: writes pending edits, loads the hit again
// and pushes "/bookEditor" with "book", "searchTarget" and "searchSession", then waits until
// that page closes. Toasts tell the writer when the hit is gone, an editor is already open or
// the opening failed; a session that ended skips every further step silently.
#include "pages/book/models/book_search_target.h"

#include <QVariantMap>
#include <functional>
#include <optional>
#include <qcoro/qcorotask.h>

namespace BookSearchNavigationText {
inline constexpr const char* hitChanged = "该结果已更新、删除或移动，请重新搜索";
inline constexpr const char* editorOpen = "请先返回书架后重新打开搜索";
inline constexpr const char* openFailed = "保存或打开结果失败，请重试";
} // namespace BookSearchNavigationText

class BookSearchNavigation {
public:
    static QCoro::Task<void> open(BookSearchTarget target, std::function<bool()> isActive);

    // The arguments of the editor route being pushed; the route's builder takes them once.
    static std::optional<QVariantMap> takeRouteArguments();

private:
    static std::optional<QVariantMap>& pendingRouteArguments();
};
