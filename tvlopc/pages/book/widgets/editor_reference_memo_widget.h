#pragma once
// The memo tab: the memos grouped by memo group (pinned first), or one memo read-only.
#include "pages/book/widgets/editor_reference_widget.h"


class EditorReferenceMemoWidget : public EditorReferenceTabBody {
    Q_OBJECT
public:
    static constexpr const char* listKey = "editor_reference_memo_list";
    EditorReferenceMemoWidget(EditorReferenceLogic* logic, EditorReferenceScrollMemory* memory,
                              QWidget* parent = nullptr);
    void rebuild() override;

    EditorReferenceLazyList* list() const { return _list; }
    // The read-only viewer of the selected memo, keyed by its id.
    QWidget* viewer() const { return _viewer; }
    QString viewerNoteId() const { return _viewerNoteId; }

    // The list's rows: a heading per section, then its memos.
    static QList<EditorReferenceListRow> memoRows(const QList<EditorReferenceMemoSection>& sections,
                                                  std::function<void(const MemoNoteEntity&)> onTap,
                                                  const QFont& base);

private:
    EditorReferenceLazyList* _list = nullptr;
    QWidget* _viewer = nullptr;
    QString _viewerNoteId;
    QString _viewerText;
};
