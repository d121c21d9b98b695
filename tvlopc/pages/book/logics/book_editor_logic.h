#pragma once
// The controller of the open book editor: the book it shows (with its catalogue), the
// optional cross-book search target, the quick-input phrases, the immersive flag, leaving the
// editor, the window's close button while the editor is shown, the editor's keys and the id
// repair after a sync renamed records. Registered in the service locator while the editor
// route lives; other features take its registration as the sign that an editor is open.
#include "entity/book/book_entity.h"
#include "pages/book/models/book_search_target.h"
#include "pages/book/utils/book_search_session.h"
enum class HotKeyType;

#include <QHash>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <functional>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>

namespace tvlo::db {
class SqlExecutor;
}
class EditorBodyTabLogic;

namespace BookEditorText {
inline constexpr const char* bookGonePrefix = "书籍不存在，或被其他设备删除 id=";
inline constexpr const char* exitSaveFailed = "保存失败，请稍后重试";
inline constexpr const char* closeFailed = "保存或关闭失败，请稍后重试";
inline constexpr const char* formatDone = "排版完成";
inline constexpr const char* searchHitGone = "该结果已更新或删除，请重新搜索";
inline constexpr const char* searchOpenFailed = "保存或打开结果失败，请返回重试";
inline constexpr const char* indent = "　　";
inline constexpr const char* chapterArriving = "《%1》还在从云端下载，上次打开的章节尚未到达本机，已先打开本机已有的第一章";
inline constexpr const char* chapterArrivingNoneHere = "《%1》还在从云端下载，章节尚未到达本机，请稍后再打开";
} // namespace BookEditorText

class BookEditorLogic : public QObject {
    Q_OBJECT
public:
    // The route argument: a BookEntity, or a map with "book" (BookEntity) and the optional
    // "searchTarget" (BookSearchTarget) and "searchSession" (BookSearchSession).
    explicit BookEditorLogic(QVariant routeArguments = {});
    ~BookEditorLogic() override;

    void onInit();
    void onReady();
    void onClose();
    bool isClosed() const { return _closed; }

    BookEntity& book() { return _book; }
    const BookEntity& book() const { return _book; }
    const std::optional<BookSearchTarget>& searchTarget() const { return _searchTarget; }
    const std::optional<BookSearchSession>& searchSession() const { return _searchSession; }
    const QStringList& quickInputs() const { return _quickInputs; }
    bool isImmersive() const { return _isImmersive; }
    void setImmersive(bool on);
    bool isExiting() const { return _isExiting; }
    bool isClosingWindow() const { return _isClosingWindow; }

    // Reloads the open book with its catalogue (without texts); with isInit opens the recent
    // chapter in the first pane instead. A book that has gone shows the alert and leaves.
    QCoro::Task<void> getBook(bool isInit = false);
    // The catalogue copy takes a saved chapter's title, content, wordCount, dirty, updatedAt.
    void updateExistsChapter(const ChapterEntity& chapter);
    // Inside the given transaction when one is passed (the pane's save passes its own).
    QCoro::Task<void> updateBookRecentChapterId(QString chapterId, tvlo::db::SqlExecutor* txn = nullptr);
    // Every pane's pending save; the first failure is rethrown after all panes were flushed.
    QCoro::Task<void> flushPendingEdits();
    QCoro::Task<void> exitEditor(bool savePendingEdits = true);
    QCoro::Task<void> onWindowClose();
    void onWindowFocus();
    void onWindowBlur();

    QCoro::Task<void> getQuickInputList();
    QCoro::Task<void> addQuickInputText(QString text);
    void recordEditorInput();
    void syncFishingReminderTimer();
    void registerEditorHotKey();
    void unregisterEditorHotKey();
    // One key of the editor set (the quick-input keys pass their phrase index instead);
    // true when the key was used, false when it should reach the focused widget.
    bool onEditorHotKey(std::optional<HotKeyType> type,
                        std::optional<int> quickInputIndex = std::nullopt);

    // The sync engine gave records new ids: kind ("book", "volume", "chapter", "mindMap") to
    // a map from old to new id.
    void replaceEditorIdentities(const QHash<QString, QHash<QString, QString>>& replacements);

Q_SIGNALS:
    // Repaint: the top bar, the catalogue, the right sidebar and the quick-input strip listen.
    void changed();

private:
    QCoro::Task<void> _openInitialSearchTarget();
    // Opens the remembered chapter; while the first pull has not brought it yet, says so and
    // opens the book's first chapter that is here.
    static QCoro::Task<void> _openFirstChapter(QPointer<EditorBodyTabLogic> tab, QString chapterId, BookEntity book);
    QCoro::Task<void> _destroyAfterSaving();
    void _showBookGoneAlert(const QString& bookId);
    bool _isEditorRouteCurrent() const;
    bool _isSearchStillCurrent() const;

    BookEntity _book;
    std::optional<BookSearchTarget> _searchTarget;
    std::optional<BookSearchSession> _searchSession;
    QStringList _quickInputs;
    bool _isImmersive = false;
    bool _isExiting = false;
    bool _isClosingWindow = false;
    bool _closed = false;
    bool _ready = false;
    QVariant _routeArguments;
    struct WindowHook;
    std::unique_ptr<WindowHook> _windowHook;
    QMetaObject::Connection _focusWindowConnection;
};
