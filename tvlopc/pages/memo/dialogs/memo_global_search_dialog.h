#pragma once
// The memo search dialog (tag "memo-global-search"): a keyword field with "搜索" and "刷新",
// and every memo whose title or body holds the keyword, newest first, 30 a page. Choosing a
// result closes the dialog with it; the close button and a click on the mask close it without.
#include "pages/memo/utils/memo_search_text.h"

#include <QWidget>
#include <optional>
#include <qcoro/qcorotask.h>

class MemoGlobalSearchLogic;

class MemoGlobalSearchDialog {
public:
    static constexpr const char* tag = "memo-global-search";
    static QCoro::Task<std::optional<MemoSearchTarget>> show();
    // Width 0.88 of the screen up to 720, height 0.82 up to 680.
    static QSize dialogSize(QSize screen);
};

// The body of one result row.
class MemoSearchResultContent : public QWidget {
public:
    MemoSearchResultContent(MemoSearchResult result, QString keyword, QWidget* parent = nullptr);
    const MemoSearchResult& result() const { return _result; }

private:
    MemoSearchResult _result;
};
