#pragma once
// The reading aids of one pane: the dialogue layer of the body, parsed whole when it is shown and
// then moved along with each edit in the same change, and the focus range (paragraph, sentence or visual line around the caret) outside
// which the body and the title are dimmed. Registered with the pane under its id; the pane
// body view reads isFocusVisualActive on focusVisualChanged ("editorFocusVisual").
#include "utils/after_frame_call.h"
#include "widget/text_editor_controller/text_editing_value.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <functional>
#include <memory>
#include <optional>

class ClockTimer;
class DialogueHighlightScan;
class EditorBodyTabLogic;
class EditorBodyTabManagerLogic;
class EditorConfigLogic;

class EditorHighlightLogic : public QObject {
    Q_OBJECT
public:
    static constexpr int dialogueDelayMs = 90;
    static constexpr const char* focusVisualUpdateId = "editorFocusVisual";

    EditorHighlightLogic(QString paneId, EditorBodyTabManagerLogic* manager, EditorConfigLogic* config);
    ~EditorHighlightLogic() override;

    const QString& paneId() const { return _paneId; }
    EditorBodyTabLogic* tabLogic() const { return _tab; }
    bool isFocusVisualActive() const { return _isFocusVisualActive; }
    bool isVisualLineRefreshScheduled() const { return _visualLineRefresh.isPending(); }
    bool isDialogueRefreshPending() const;
    // Parses run so far (tests and benchmarks).
    int dialogueParseCount() const { return _dialogueParseCount; }

    // Binds to the pane controller registered under the pane id.
    void onReady();
    void onClose();
    void bind(EditorBodyTabLogic* tab);
    void unbind();

    void refreshAll();
    void refreshDialogue();
    void refreshFocus();
    // Measures the visual line again when that is the focus mode (fonts, spacing, width).
    void refreshAfterTextLayoutChange();

    // The body layout's visual line that holds an offset; none while it is not laid out.
    using VisualLineResolver = std::function<std::optional<TextRange>(int offset)>;
    void setVisualLineResolver(VisualLineResolver resolver) { _visualLine = std::move(resolver); }

Q_SIGNALS:
    // The update id "editorFocusVisual": isFocusVisualActive changed.
    void focusVisualChanged(bool active);

private:
    void _followDialogue();
    // moved false: the ranges are those the layer got last, moved by no edit since.
    void _showDialogue(const QList<TextRange>& ranges, bool moved = true);
    void _scheduleDialogueRefresh();
    void _armDialogueRefresh(qint64 ms);
    // The conditions shared by every focus step: a chapter of type 0 with a caret in the body,
    // the title unfocused and neither search matches nor proofreading shown.
    bool _focusAllowed() const;
    void _scheduleVisualLine();
    void _applyFocusRange(TextRange range, bool wanted);

    QString _paneId;
    QPointer<EditorBodyTabManagerLogic> _manager;
    QPointer<EditorConfigLogic> _config;
    QPointer<EditorBodyTabLogic> _tab;
    std::unique_ptr<ClockTimer> _dialogueTimer;
    qint64 _dialogueDueAt = 0;
    // The quotations of the body text of _dialogueRevision, followed edit by edit.
    std::unique_ptr<DialogueHighlightScan> _dialogue;
    quint64 _dialogueRevision = 0;
    QList<QMetaObject::Connection> _connections;
    VisualLineResolver _visualLine;
    // The shown chapter and its kind: the pane notifies far more often than either changes.
    struct ShownChapter {
        QString id;
        qint64 type = -1; // -1: no chapter
        bool operator==(const ShownChapter&) const = default;
    };
    static ShownChapter shownChapterOf(const EditorBodyTabLogic* tab);
    ShownChapter _shownChapter;
    AfterFrameCall _visualLineRefresh;
    bool _isFocusVisualActive = false;
    int _dialogueParseCount = 0;
};
