#pragma once
// The controller of one editor pane: the chapter row it shows (its own copy), the title and
// body text controllers, loading a chapter at the remembered position, throttled single-flight
// saving with history snapshots, undo and redo, the editing commands and the character
// highlights. Views bind to it and rebuild on `updated`.
#include "entity/book/chapter_entity.h"
#include "entity/character/book_character_entity.h"
#include "entity/foreshadow/book_foreshadow_entity.h"
#include "event/event_bus.h"
#include "pages/book/models/book_search_target.h"
#include "pages/book/utils/book_search_session.h"
#include "platform/clock/clock.h"
#include "services/sound/keyboard_sound_manager.h"
#include "widget/text_editor_controller/content_count_follower.h"
#include "widget/text_editor_controller/editor_auto_format_input_formatter.h"
#include "widget/text_editor_controller/editor_undo_history.h"
#include "widget/text_editor_controller/rich_text_editing_controller.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>

class CharacterNameMatcher;
struct ChapterTextBase;
class EditorConfigLogic;
class EditorBodyTabManagerLogic;
class EditorSpeechFollower;
namespace tvlo::db {
class SqlTransaction;
}

namespace EditorBodyTabText {
inline constexpr const char* saveIncomplete = "章节保存未完成";
inline constexpr const char* accountSwitched = "账号已切换，不能写入其他账号";
inline constexpr const char* resolvingConflict = "正在处理章节冲突，请稍后重试";
// A chapter gone from the database is named by its title (and the open book's name).
inline constexpr const char* chapterGone = "章节「%1」不存在，或被其他设备删除";
inline constexpr const char* chapterOfBookGone = "《%1》中的章节「%2」不存在，或被其他设备删除";
inline constexpr const char* untitledChapter = "未命名章节";
inline constexpr const char* noCaret = "请先激活光标再操作";
inline constexpr const char* correctionStale = "纠错所属正文已变化";
inline constexpr const char* keptAsHistory = "章节已有更新的内容，未保存的修改已存为历史备份";
}  // namespace EditorBodyTabText

struct EditorChapterLoadOptions {
    bool isOpenChapter = false;   // apply the configured entry position afterwards
    bool isSync = false;          // a sync touched this chapter
    bool forceTextReload = false; // replace the text even when unchanged, mapping the caret
    std::optional<ChapterEntity> searchChapter;
    std::function<bool()> searchIsCurrent;
};

// Where a view should bring the pane after an entry position was applied.
enum class EditorEntryScroll { top, bottom, caret };

class EditorBodyTabLogic : public QObject {
    Q_OBJECT
public:
    static constexpr qint64 saveThrottleMs = 500;
    static constexpr qint64 historyIntervalMs = 60'000;
    static constexpr int maxHistoryCount = 300;

    EditorBodyTabLogic(QString paneId, EditorBodyTabManagerLogic* manager, EditorConfigLogic* config);
    ~EditorBodyTabLogic() override;

    void onReady();
    void onClose();
    bool isClosed() const { return _closed; }

    const QString& paneId() const { return _paneId; }
    const std::optional<ChapterEntity>& currentChapter() const { return _currentChapter; }
    std::optional<QString> currentChapterId() const;
    RichTextEditingController& titleController() { return _titleController; }
    RichTextEditingController& contentController() { return _contentController; }
    EditorAutoFormatInputFormatter& autoFormatter() { return _autoFormatter; }
    int lastValidCaretOffset() const { return _lastValidCaretOffset; }

    // Focus of the two fields, reported by the pane body view.
    void setTitleFocused(bool focused);
    void setContentFocused(bool focused);
    bool titleHasFocus() const { return _titleFocused; }
    bool contentHasFocus() const { return _contentFocused; }
    const KeyboardFocusNode& titleSoundNode() const { return _titleSoundNode; }
    const KeyboardFocusNode& contentSoundNode() const { return _contentSoundNode; }
    // Keeps the sentence being read aloud in view; created on first use.
    EditorSpeechFollower& speechFollower();

    // ---- loading and positioning ----
    QCoro::Task<void> updateEditChapterInfo(std::optional<QString> chapterId, EditorChapterLoadOptions options = {});
    QCoro::Task<void> reloadChapter(bool isSync = false, bool forceTextReload = false);
    QCoro::Task<bool> openChapterAt(QString chapterId, int start, int length);
    // Gives the body field the keyboard focus (nothing while no view shows the pane).
    void focusContentEditor();
    // A chapter the writer opened (the book's first, one picked in the catalogue) takes the
    // keyboard into its body, unless a dialog holds it.
    void focusContentAfterOpen();
    void switchCurrentTab();

    // ---- saving ----
    QCoro::Task<void> saveChapter();
    QCoro::Task<void> flushPendingSave();
    void clearDeletedChapter(const QString& chapterId);
    QCoro::Task<void> trySaveChapterHistory();
    bool isSaving() const { return _saveRunning; }
    bool isSaveArmed() const { return _saveTimer && _saveTimer->isActive(); }
    bool isHistoryTimerRunning() const { return _historyTimer != nullptr; }
    std::exception_ptr lastSaveError() const { return _lastSaveError; }
    qint64 ownerUserId() const { return _ownerUserId; }

    // ---- editing ----
    // Before an edit the writer did not type (undo, replace, formatting, a correction, a new
    // text): an open composition of the body leaves the text, which is then as it was before
    // the composition; the field then resets its input method.
    void dropComposition();
    bool isCanUndo() const { return _currentChapter && _history.canUndo(); }
    bool isCanCancelUndo() const { return _currentChapter && _history.canRedo(); }
    int undoCount() const { return _history.undoCount(); }
    void undo();
    void redo();
    TextEditingValue formatContentInput(const TextEditingValue& oldValue, const TextEditingValue& newValue);
    void formatChapter();
    void insertTextAtCurrentCursor(const QString& text);
    // A phrase clicked on the quick-input strip: inserted at the caret, then the body has the
    // keyboard again. While the input method composes the text is its own: nothing changes.
    void insertClickedPhrase(const QString& text);
    void applyCorrectionText(const QString& chapterId, const QString& expectedText, const QString& correctedText);
    void replaceText(TextRange range, const QString& replacement);
    void replaceAllSearchResult(const QString& find, const QString& replacement);
    void onSearchStatusChanged(bool shown, const QList<RichTextAnnotation>& matches, int index);
    // Brings a body range into view (its middle to the viewport's middle unless it is visible)
    // and puts the caret on its end, or selects selectionLength units from its start.
    void scrollToTextRange(TextRange range, bool moveSelection = true, int selectionLength = 0);
    // Set by the pane body view while it shows this pane: scrolls a range into view, answering
    // false while the body is not laid out; and gives the body field the keyboard focus.
    std::function<bool(TextRange)> revealTextRange;
    std::function<void()> focusBody;
    std::function<void()> focusTitle;
    // After the frame, selects the cross-book keyword in the title or the body of the shown
    // chapter while the search session is current; tries again on up to 8 frames while the
    // field is not ready.
    void revealBookSearchTarget(const BookSearchTarget& target, const BookSearchSession& session);

    // ---- foreshadow highlights, taps and identity repair ----
    QCoro::Task<void> refreshForeshadowHighlights(bool reloadForeshadows = true);
    const QList<BookForeshadowEntity>& loadedForeshadows() const { return _loadedForeshadows; }
    void setLoadedForeshadows(QList<BookForeshadowEntity> foreshadows);
    // A tap in the body: the foreshadow under the caret first, else the character.
    QCoro::Task<void> handleAnnotationTap();
    QCoro::Task<bool> handleForeshadowTap();
    QCoro::Task<bool> handleCharacterTap();
    // Kind ("book", "volume", "chapter", "character", "characterGroup", "foreshadow") to a map
    // from replaced id to new id; an id without an entry stays.
    using IdentityReplacements = QHash<QString, QHash<QString, QString>>;
    // The shown (or loading) chapter's id, book id and volume id (the pane manager).
    void replaceShownChapterIdentities(const IdentityReplacements& replacements);
    // The loaded characters and foreshadows, then the highlights again.
    void replaceReferenceIdentities(const IdentityReplacements& replacements);
    // Edits that have not reached the database yet (typed, throttled or being written).
    bool hasUnsavedEdits() const { return _hasUnsavedChange(); }
    // A kept pane (its page went while its saves failed) writes only over the row its texts
    // were based on; over a row that moved on, they go into a history snapshot.
    void keepSavesOverBase() { _savesOverBaseOnly = true; }
    // Unsaved texts of a kept pane that were based on the very row the opened pane shows.
    bool holdsKeptTextsOver(const EditorBodyTabLogic& opened) const;
    // This pane (which just opened the chapter) takes over the kept pane's unsaved texts.
    void takeKeptTextsOf(EditorBodyTabLogic& kept);

    // ---- annotations ----
    QCoro::Task<void> refreshCharacterHighlights(bool reloadCharacters = true);
    // Sensitive-word detection of the title, then of the body.
    void detectAllSensitive();
    const QList<BookCharacterEntity>& loadedCharacters() const { return _loadedCharacters; }
    // Replaces the loaded characters and re-applies the highlights (the pane manager and tests).
    void setLoadedCharacters(QList<BookCharacterEntity> characters);
    static QColor parseCharacterColor(const QString& highlightColor);

    // The body's layout, written by the pane body view on every layout: the width left for the
    // text (the pane minus both side margins) and the height of the pane's scroll viewport.
    double contentWidth = 0;
    double viewportHeight = 0;

Q_SIGNALS:
    void updated();
    // A save wrote the chapter row (tests and the catalogue read updatedAt from it).
    void chapterSaved(const ChapterEntity& chapter);
    void entryScrollRequested(EditorEntryScroll where, int offset);
    // The title or the body gained or lost keyboard focus.
    void focusChanged();
    void saveDrainFinished();

private:
    void _revealBookSearchAttempt(BookSearchTarget target, BookSearchSession session, int generation,
                                  std::optional<QString> chapterId, int attempt);
    // Typed input for the bottom bar (the writing clock, the idle reminder, the writing lock).
    void reportInput(const QString& inserted);
    // Undo and redo: activity for the idle reminder and the writing clock, nothing typed.
    void reportDocumentActivity();
    // What the bottom bar shows of this pane may have changed (text, caret, chapter).
    void notifyBottomBar();
    // loading
    QCoro::Task<void> _load(std::optional<QString> chapterId, EditorChapterLoadOptions options);
    void _applyChapterTexts(const std::optional<ChapterEntity>& row, const EditorChapterLoadOptions& options,
                            const std::optional<QString>& previousId);
    void _scheduleConfiguredChapterLocation();
    void _applyConfiguredChapterLocation(int generation, QString chapterId);
    void _rememberValidContentPosition();
    void _captureLastInputPositionAfterContentChange();
    QCoro::Task<void> _recordSyncConflict(ChapterEntity pulled, ChapterEntity local);

    // saving
    void _onTitleChanged();
    void _onContentDidChanged();
    // Whether the body's text without its composition differs from the chapter's content.
    bool _committedContentChanged();
    void _scheduleSaveChapter();
    QCoro::Task<void> _saveChapterOnce();
    void _syncChapterStateFrom(const ChapterEntity& row);
    // The alert of a chapter that is gone or deleted, named by what this pane, the stored row or
    // the open book's catalogue still know of it; never by its id.
    QString _goneChapterText(const QString& chapterId, const std::optional<ChapterEntity>& row) const;
    // Every column of the stored row but the texts typed meanwhile; the row's texts become
    // the stored ones.
    void _adoptStoredColumns(const ChapterEntity& stored);
    std::optional<ChapterTextBase> _keptSaveBase() const;
    static QCoro::Task<void> _storeKeptTextsAsHistory(tvlo::db::SqlTransaction& txn, QString chapterId, QString title,
                                                      QString content, qint64 wordCount);
    void _afterKeptTextsStoredAsHistory(const QString& chapterId);
    bool _ownsCurrentDatabase() const;
    QCoro::Task<void> _autoSaveChapterHistory();
    void _startHistoryTimer();
    void _stopHistoryTimer();
    bool _hasUnsavedChange() const;
    // Title, text or caret differ from what was last read from or written to the row.
    bool _hasLocalEdit() const;
    // The title or body differs from what the pane last read or wrote (typing not yet stored).
    bool _hasUnsavedText() const;
    // The row's title or text is neither what the pane last read or wrote nor what it shows:
    // another device changed it.
    bool _rowChangedElsewhere(const ChapterEntity& row) const;
    bool _isActivePane() const;

    // annotations
    void _applyCharacterHighlights();
    void _pushUndo(const TextEditingValue& value);
    void _applyForeshadowHighlights();
    // Detection after a change of the field (textChanged: its text differs from the row's),
    // then the current word at the caret.
    void _followSensitive(RichTextEditingController& controller, bool textChanged);
    // The open find box follows the active pane: its matches again, then the one at the caret.
    void _updateSearchBox(bool detect, bool cursor);
    // Ends read-aloud of this pane's body (another chapter, or the pane closes).
    void _closeSpeech();
    // Ends proofreading of this pane's chapter (another chapter, deleted, or the pane closes).
    void _closeCorrection();

    QString _paneId;
    QPointer<EditorBodyTabManagerLogic> _manager;
    QPointer<EditorConfigLogic> _config;
    std::optional<ChapterEntity> _currentChapter;
    // Title and text as last read from or written to the row: anything else is unsaved.
    QString _storedTitle;
    QString _storedContent;
    qint64 _storedPosition = -1;
    RichTextEditingController _titleController;
    RichTextEditingController _contentController;
    EditorSpeechFollower* _speechFollower = nullptr;
    EditorAutoFormatInputFormatter _autoFormatter;
    EditorUndoHistory _history;
    ContentCountFollower _contentCount;
    // The body's text revision last compared with the chapter's content, and its composition.
    quint64 _committedRevision = ~quint64(0);
    TextRange _committedComposing;
    QList<BookCharacterEntity> _loadedCharacters;
    // Built from _loadedCharacters on first use and dropped whenever they are replaced; the
    // rows give each matcher character's place in _loadedCharacters.
    std::shared_ptr<const CharacterNameMatcher> _characterMatcher;
    QList<int> _characterMatcherRows;
    QList<BookForeshadowEntity> _loadedForeshadows;
    std::unique_ptr<ClockTimer> _historyTimer;
    // The chapter known to have a snapshot, and the one being checked: a key need not ask again.
    QString _historyKnownChapterId;
    QString _historyCheckingChapterId;
    std::unique_ptr<ClockTimer> _saveTimer;
    std::optional<qint64> _lastSaveStartedAt;
    bool _saveRequested = false;
    bool _saveRunning = false;
    std::exception_ptr _lastSaveError;
    int _loadGeneration = 0;
    std::optional<QString> _loadingChapterId;
    int _lastValidCaretOffset = 0;
    int _contentChangeGeneration = 0;
    int _positionGeneration = 0;
    bool _isApplyingChapterText = false;
    bool _titleFocused = false;
    bool _contentFocused = false;
    // The two fields as the typing sounds see them, registered from onReady to onClose.
    KeyboardFocusNode _titleSoundNode{[this] { return _titleFocused; }};
    KeyboardFocusNode _contentSoundNode{[this] { return _contentFocused; }};
    std::unique_ptr<ClockTimer> _soundConfigTimer;
    bool _closed = false;
    bool _savesOverBaseOnly = false;
    bool _ready = false;
    qint64 _ownerUserId = 0;
    EventSubscription _deleteChapterSubscription;
    QList<QMetaObject::Connection> _connections;
};
