#pragma once
// The catalogue's 脑图 tab: the open book's live mind maps in stored order (or reversed), each
// with its node count, last change and sync state. A click selects a map for the editor's
// centre (after the pending saves were written), a right click renames, duplicates or trashes
// it; the catalogue header's + and more buttons reach the create dialog and the more-menu while
// the panel lives. Node counts are parsed once per stored text, large documents on a worker.
#include "entity/mind_map/book_mind_map_entity.h"
#include "event/event_bus.h"
#include "pages/book/mind_maps/dialogs/book_mind_map_create_dialog.h"
#include "utils/mind_map/mind_map_list_summary.h"

#include <QHash>
#include <QPointer>
#include <QSet>
#include <QWidget>
#include "widget/press_control.h"
#include <functional>
#include <optional>
#include <qcoro/qcorotask.h>

class BookMenuLogic;
class EditorConfigLogic;
class QScrollArea;
class QStackedWidget;
class QVariantAnimation;
struct CustomPopoverMenuItem;

struct MindMapSummaryCacheEntry {
    qint64 updatedAt = 0;
    QString documentJson; // the text that was parsed
    MindMapListSummary summary;
};

// One painted 50 px row: the title over the status line, the selected and hover backgrounds.
// For the keyboard and a reader a list item named by its lines, selected while its map is open:
// Enter opens the map, the Menu key its menu.
class BookMindMapListRow : public PressableWidget {
    Q_OBJECT
public:
    BookMindMapListRow(QPointer<EditorConfigLogic> config, QWidget* parent = nullptr);
    void setTitle(const QString& title);
    // An empty status draws nothing until the summary has arrived.
    void setStatus(const QString& status, bool error);
    void setSelected(bool selected);
    const QString& title() const { return _title; }
    const QString& status() const { return _status; }
    bool isError() const { return _error; }
    bool isSelected() const { return _selected; }
    bool isTitleElided() const;
    std::function<void()> onTap;
    std::function<void(QPoint globalPos)> onSecondaryTap;

    bool canPress() const override { return static_cast<bool>(onTap); }
    void press() override {
        const auto tap = onTap;
        tap();
    }
    bool canShowMenu() const override { return static_cast<bool>(onSecondaryTap); }
    void showMenu() override {
        const auto tap = onSecondaryTap;
        tap(mapToGlobal(rect().center()));
    }

protected:
    void paintEvent(QPaintEvent*) override;
    void enterEvent(QEnterEvent*) override;
    void leaveEvent(QEvent*) override;
    void mouseReleaseEvent(QMouseEvent*) override;
    void resizeEvent(QResizeEvent*) override;

private:
    void updateAccessibility();
    QPointer<EditorConfigLogic> _config;
    QString _title;
    QString _status;
    bool _error = false;
    bool _selected = false;
    bool _hovering = false;
};

class BookMindMapListWidget : public QWidget {
    Q_OBJECT
public:
    static constexpr int rowHeight = 50;
    static constexpr int titleMaxLength = 100; // code points
    static constexpr int revealMs = 180;
    // Documents up to this many UTF-16 units are counted at once; longer ones on a worker.
    static constexpr qsizetype inlineSummaryLength = 64 * 1024;
    static inline const QString scrollStorageKey = QStringLiteral("book-mind-map-list");

    // Reads the book's live mind maps; replaceable so tests can order or fail the replies.
    using Loader = std::function<QCoro::Task<QList<BookMindMapEntity>>(QString bookId)>;
    static Loader& loader();
    static void resetLoader();

    BookMindMapListWidget(QString bookId, bool descending, EditorConfigLogic* config = nullptr,
                          QWidget* parent = nullptr);
    ~BookMindMapListWidget() override;

    const QString& bookId() const { return _bookId; }
    void setBookId(const QString& bookId);
    bool isDescending() const { return _descending; }
    void setDescending(bool descending);
    bool isLoading() const { return _loading; }
    bool isLoadFailed() const { return _loadFailed; }
    bool isDuplicating() const { return _duplicating; }
    int loadGeneration() const { return _loadGeneration; }
    int selectionGeneration() const { return _selectionGeneration; }
    const QList<BookMindMapEntity>& items() const { return _items; }
    const QHash<QString, MindMapSummaryCacheEntry>& summaryCache() const { return _summaryCache; }
    // Summaries parsed so far (cache misses); a redraw with the same texts adds none.
    int summaryParses() const { return _summaryParses; }
    bool hasPendingSummaries() const { return !_summaryPending.isEmpty(); }
    QScrollArea* scrollArea() const { return _scroll; }
    // Which body is shown: "loading", "failed", "empty" or "list".
    QString bodyState() const;
    BookMindMapListRow* row(const QString& mindMapId) const;

    QList<BookMindMapEntity> _displayItems() const;
    // The cached summary of a row when its stored text was parsed, else nothing (a parse is
    // then started).
    std::optional<MindMapListSummary> _summaryFor(const BookMindMapEntity& mindMap);
    // The row's second line; empty while its summary is outstanding.
    static QString statusLine(const BookMindMapEntity& mindMap, const std::optional<MindMapListSummary>& summary);
    // "原标题 副本", shortened to 100 code points with "…" before " 副本".
    static QString duplicateTitle(const QString& source);

    QCoro::Task<void> _load();
    QCoro::Task<void> _selectMindMap(QString mindMapId);
    void _showCreate();
    QCoro::Task<void> _create(MindMapCreateSelection selection);
    QList<CustomPopoverMenuItem> itemMenuItems(const BookMindMapEntity& mindMap);
    void _showItemMenu(const BookMindMapEntity& mindMap, QPoint globalPos);
    void _rename(const BookMindMapEntity& mindMap);
    QCoro::Task<void> _applyRename(BookMindMapEntity mindMap, QString text);
    QCoro::Task<void> _duplicate(BookMindMapEntity mindMap);
    void _confirmDelete(const BookMindMapEntity& mindMap);
    QCoro::Task<void> _trash(BookMindMapEntity mindMap);
    QList<CustomPopoverMenuItem> moreMenuItems();
    void _showMore(QWidget* anchor);
    void _scheduleReveal(std::optional<QString> mindMapId);

Q_SIGNALS:
    // A load applied its result (or its failure).
    void loaded();
    void summaryArrived(const QString& mindMapId);

private:
    void render();
    void refreshRows();
    void applySummary(const QString& id, qint64 updatedAt, const QString& documentJson, MindMapListSummary summary);
    void installCatalogActions();
    void removeCatalogActions();
    void onCatalogChanged();
    void reveal(const QString& mindMapId);
    void retry();

    QString _bookId;
    bool _descending = false;
    QPointer<EditorConfigLogic> _config;
    QPointer<BookMenuLogic> _menu;
    QList<BookMindMapEntity> _items;
    bool _loading = true;
    bool _loadFailed = false;
    bool _duplicating = false;
    int _loadGeneration = 0;
    int _selectionGeneration = 0;
    std::optional<QString> _pendingRevealId;
    QHash<QString, MindMapSummaryCacheEntry> _summaryCache;
    QSet<QString> _summaryPending;
    int _summaryParses = 0;
    bool _scrollRestored = false;
    EventSubscription _dataSubscription;
    EventSubscription _syncSubscription;

    QStackedWidget* _body = nullptr;
    QWidget* _spinnerPage = nullptr;
    QWidget* _failedPage = nullptr;
    QWidget* _emptyPage = nullptr;
    QScrollArea* _scroll = nullptr;
    QHash<QString, BookMindMapListRow*> _rows;
    QVariantAnimation* _revealAnimation = nullptr;
};
