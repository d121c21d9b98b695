#pragma once
// The content of one editor pane: a strip with the chapter title and a close button while
// several panes are open, then one scrolling page with the title field and the body field laid
// out with the writer's margins. Without a chapter, the empty-state picture.
#include "pages/book/characters/utils/character_quick_create_service.h"
#include "pages/book/widgets/editor_text_context_menu.h"
#include "platform/clock/clock.h"

#include <QLineEdit>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>

class ChapterBodyTextEdit;
class CorrectionInsertionMarker;
class EditorBodyTabLogic;
class EditorBodyTabManagerLogic;
class EditorConfigLogic;
class EditorHighlightLogic;
class EditorLineHighlightSurface;
class EditorSensitiveWidget;
class GridLineEditorSurface;
class EditorTextFieldPlaceholder;
class EmptyDataPlaceholder;
class QScrollArea;
class RichTextEditingController;
class TypingEffectOverlay;

// What the pane's menu entries start in the character roster and the foreshadow tracker. An
// empty hook leaves its entry out of the menu, so no entry appears that cannot start.
struct EditorBodyServices {
    // Creates a character named after the selected text in a book.
    std::function<QCoro::Task<CharacterQuickCreateResult>(QString bookId, QString selectedText)> createCharacter;
    // Shows the foreshadow actions for a selection of a chapter.
    std::function<void(QString bookId, QString chapterId, ForeshadowAnchorSnapshot anchor)> showForeshadowActions;

    static EditorBodyServices& instance();
    static void reset() { instance() = {}; }
};

// The title may hold up to 255 characters (imports keep them); typing stops at 40.
struct EditorTitleInput {
    static constexpr int maxLength = 40;
    struct Result {
        QString text;
        int cursor = 0;  // where the caret goes: after what was inserted
    };
    // What an edit from old to new leaves: growth beyond the limit is cut to fit, or refused
    // when the title is already at or over it; a title that does not grow is never cut.
    static Result limit(const QString& oldText, const QString& newText, int newCursor);
};

// The one-line chapter title field bound to the pane's title controller.
class EditorTitleField : public QLineEdit {
    Q_OBJECT
public:
    static constexpr const char* hint = "请输入标题";
    explicit EditorTitleField(RichTextEditingController* controller, QWidget* parent = nullptr);

private:
    void onEdited(const QString& text);
    void syncFromController();
    void syncSelectionToController();
    // The controller's highlighted ranges (sensitive words) as formats of the line.
    void applyHighlights();
    QPointer<RichTextEditingController> _controller;
    int _applying = 0;
    QList<int> _shownHighlights;  // start, end, colour of each range last sent
};

class EditorBodyWidget : public QWidget {
    Q_OBJECT
public:
    static constexpr int titleStripHeight = 28;
    static constexpr int titleBlockHeight = 60;
    static constexpr int caretMargin = 20;
    static constexpr int bodyTopInset = 3;
    static constexpr const char* emptyCaption = "请新建或选择目录中的章节或大纲进行编辑";
    static constexpr const char* noChapterTitle = "未选择章节";
    // The title's opacity while the focus mode dims the text around the caret.
    static constexpr double dimmedTitleOpacity = 0.32;

    EditorBodyWidget(QString paneId, EditorBodyTabManagerLogic* manager, EditorConfigLogic* config,
                     QWidget* parent = nullptr);
    ~EditorBodyWidget() override;

    // Side margin of the page for a margin value h (0 to 49) and a page width w.
    static double sideMargin(int h, double w);
    // Where typing scrolls the page so the caret line stays above the bottom margin: the
    // caret line's bottom (page coordinates), the scroll offset and range, the viewport height
    // and the bottom margin in percent of it. None when the line is already high enough.
    static std::optional<int> adaptiveScrollTarget(double caretBottom, int offset, int maxOffset, double viewportHeight,
                                                   double marginPercent);
    static constexpr int adaptiveScrollDelayMs = 50;
    static constexpr int adaptiveScrollMs = 250;
    static constexpr int frameMs = 16;

    const QString& paneId() const { return _paneId; }
    EditorBodyTabLogic* tabLogic() const { return _tab; }
    bool isShowingEmptyState() const;
    bool isTitleStripShown() const;
    QWidget* titleStrip() const { return _strip; }
    EditorTitleField* titleField() const { return _title; }
    ChapterBodyTextEdit* bodyField() const { return _body; }
    CorrectionInsertionMarker* insertionMarker() const { return _insertionMarker; }
    EditorSensitiveWidget* sensitiveBar() const { return _sensitiveBar; }
    EditorTextFieldPlaceholder* bodyPlaceholder() const { return _placeholder; }
    QScrollArea* pageScroll() const { return _scroll; }
    // The part of the page's viewport the open find box lies over, empty while it is closed.
    QRect findBoxCover() const;
    EditorLineHighlightSurface* lineHighlightSurface() const { return _lineSurface; }
    GridLineEditorSurface* gridLineSurface() const { return _gridSurface; }
    // Over the visible text while an effect is chosen and motion is not reduced; else none.
    TypingEffectOverlay* typingEffectOverlay() const { return _typingEffect; }
    // The title's text colour as shown (dimmed while the focus mode is in force).
    QColor titleTextColor() const;
    // The side margin of the last layout.
    double currentSideMargin() const { return _margin; }
    // Opens the body's context menu at a point of the body field.
    DesktopTextContextMenu* openBodyMenu(QPoint bodyPos);

protected:
    void resizeEvent(QResizeEvent*) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void refresh();
    void refreshStrip();
    void applyAppearance();
    void layoutPage();
    // Where the caret's line stands in the viewport while it is in view; none otherwise.
    std::optional<double> caretLineInView() const;
    // Scrolls the page so the caret's line stands at that height again (after a relayout).
    void keepCaretLineAt(std::optional<double> viewportY, int retry = 0);
    void ensureCaretVisible();
    // Once per event-loop turn however many edits and caret moves asked for it.
    void scheduleEnsureCaretVisible();
    // Scrolls while typing so the caret line never sinks below the bottom margin.
    void adjustCursorLocation();
    QRect bodyCursorRect(int position) const;
    void onEntryScroll(int where, int offset);
    // The entry position of a newly shown chapter, placed once the page is on screen and laid out.
    void scheduleEntryScroll(int retry);
    void applyEntryScroll(int generation, int retry);
    void animateScrollTo(int target);
    // A chapter shown end part first (ChapterBodyTextEdit::showTailFirst): placed at its end, or
    // with the caret at offset in the middle of the view; then kept still as the text above
    // comes back.
    void placeTail(std::optional<int> offset);
    void rememberTailAnchor();
    void keepTailAnchor(int anchor);
    // The find box's range: scrolled to the middle unless visible; false while not laid out.
    bool revealRange(int start, int end);
    // Page Up and Page Down: the caret and the page move by one viewport height.
    bool pageCaret(bool down, bool extend);
    void closeThisPane();
    void bindReadingAids();
    void applyReadingAids();
    void syncTypingEffect();
    QCoro::Task<void> createCharacter(QString selected);
    void showForeshadowActions(ForeshadowAnchorSnapshot anchor);

    QString _paneId;
    QPointer<EditorBodyTabManagerLogic> _manager;
    QPointer<EditorConfigLogic> _config;
    QPointer<EditorBodyTabLogic> _tab;
    EmptyDataPlaceholder* _empty = nullptr;
    QWidget* _strip = nullptr;
    QScrollArea* _scroll = nullptr;
    QWidget* _page = nullptr;
    QWidget* _bodyBlock = nullptr;
    EditorTitleField* _title = nullptr;
    ChapterBodyTextEdit* _body = nullptr;
    CorrectionInsertionMarker* _insertionMarker = nullptr;
    EditorSensitiveWidget* _sensitiveBar = nullptr;
    EditorTextFieldPlaceholder* _placeholder = nullptr;
    EditorLineHighlightSurface* _lineSurface = nullptr;
    GridLineEditorSurface* _gridSurface = nullptr;
    TypingEffectOverlay* _typingEffect = nullptr;
    QPointer<EditorHighlightLogic> _highlight;
    double _margin = 0;
    bool _laying = false;
    QPointer<class QVariantAnimation> _adaptiveScroll;
    quint64 _caretAnchorGeneration = 0;  // the latest keepCaretLineAt request; older retries drop
    std::unique_ptr<ClockTimer> _adaptiveScrollTimer;
    bool _caretVisiblePending = false;
    QPoint _pressPos;
    struct PendingEntry {
        int generation = 0;
        int where = 0;
        int offset = 0;
    };
    std::optional<PendingEntry> _pendingEntry;
    int _entryGeneration = 0;
    // Another chapter's text came in: the caret is not followed until its entry place is applied
    // (or the writer acts), or the new text would be laid out down to its caret first.
    bool _caretFollowHeld = false;
    std::optional<QString> _loadedChapterId;  // the chapter whose text the body took last
    bool _placingTail = false;
    double _tailAnchorY = 0;  // where the shown part's first block stands in the view
    // The body appearance last applied: restyling a long chapter is not free.
    QFont _bodyFont;
    QColor _bodyColor;
    double _bodyLineHeight = 0;
    std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};
