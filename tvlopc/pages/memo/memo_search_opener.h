#pragma once
// The memo notebook's side of the memo search: opening the dialog after the sign-in check and a
// save, then opening the chosen note in its group with the match selected.
#include "pages/memo/utils/memo_search_text.h"

#include <QObject>
#include <qcoro/qcorotask.h>

class MemoPage;
class MemoRichEditor;
class QLineEdit;
class RichTextDocument;

class MemoSearchOpener : public QObject {
    Q_OBJECT
public:
    explicit MemoSearchOpener(MemoPage& page) : _page(page) {}

    QCoro::Task<void> openGlobalSearch();
    QCoro::Task<void> openTarget(MemoSearchTarget target);
    bool isOpening() const { return _opening; }

private:
    MemoPage& _page;
    bool _opening = false;
};

// Selects the first match of the target's keyword in the title field or in the body, and
// brings a body match into view.
void revealMemoSearchTarget(RichTextDocument* document, MemoRichEditor* body, const MemoSearchTarget& target,
                            QLineEdit* title);
