#pragma once
// The catalog's 伏笔 tab: the open book's live foreshadows, filtered by status, in the
// database order or reversed. A click edits one, a right click opens its menu, the jump
// buttons open its anchors in the chapter; the catalog header's + and more buttons reach the
// create dialog and the more-menu while the panel lives.
#include "entity/foreshadow/book_foreshadow_entity.h"
#include "event/event_bus.h"
#include "pages/book/foreshadows/utils/foreshadow_anchor.h"

#include <QPointer>
#include <QWidget>
#include <functional>
#include <qcoro/qcorotask.h>

class BookMenuLogic;
class EditorConfigLogic;
class QLabel;
class QScrollArea;
class QStackedWidget;
class QHBoxLayout;
struct CustomPopoverMenuItem;

class BookForeshadowListWidget : public QWidget {
    Q_OBJECT
public:
    static constexpr int filterBarHeight = 38;
    static constexpr int rowMinHeight = 68;
    static constexpr QRgb accent = 0xFF0099FF;

    // Reads the book's live foreshadows; replaceable so tests can order the replies.
    using Loader = std::function<QCoro::Task<QList<BookForeshadowEntity>>(QString bookId)>;
    static Loader& loader();
    static void resetLoader();

    BookForeshadowListWidget(QString bookId, bool descending, EditorConfigLogic* config = nullptr,
                             QWidget* parent = nullptr);
    ~BookForeshadowListWidget() override;

    const QString& bookId() const { return _bookId; }
    void setBookId(const QString& bookId);
    bool isDescending() const { return _descending; }
    void setDescending(bool descending);
    bool isLoading() const { return _loading; }
    int loadGeneration() const { return _loadGeneration; }
    int statusFilter() const { return _statusFilter; }
    void setStatusFilter(int status);
    const QList<BookForeshadowEntity>& items() const { return _items; }
    // The hint shown in place of the list, else "".
    QString emptyText() const;

    QList<BookForeshadowEntity> _visible() const;
    QColor _statusColor(qint64 status) const;
    QCoro::Task<void> _load();
    void _openCreate();
    void _openEdit(const BookForeshadowEntity& foreshadow);
    QList<CustomPopoverMenuItem> moreMenuItems();
    void _showMore(QWidget* anchor);
    QList<CustomPopoverMenuItem> itemMenuItems(const BookForeshadowEntity& foreshadow);
    void _showItemMenu(const BookForeshadowEntity& foreshadow, QPoint globalPos);
    void _delete(const BookForeshadowEntity& foreshadow);
    QCoro::Task<void> _trash(BookForeshadowEntity foreshadow);
    void _openAnchor(const BookForeshadowEntity& foreshadow, ForeshadowAnchorType type);

    // Whether a row shows the jump buttons: planting when its anchor is set, payoff only when
    // paid off with its anchor set.
    static bool showsPlantJump(const BookForeshadowEntity& f) { return f.hasPlantAnchor(); }
    static bool showsPayoffJump(const BookForeshadowEntity& f) { return f.status == 2 && f.hasPayoffAnchor(); }

Q_SIGNALS:
    void loaded();

private:
    void render();
    void renderFilters();
    QWidget* buildRow(const BookForeshadowEntity& f, QWidget* parent);
    void installCatalogActions();
    void removeCatalogActions();

    QString _bookId;
    bool _descending = false;
    QPointer<EditorConfigLogic> _config;
    QPointer<BookMenuLogic> _menu;
    QList<BookForeshadowEntity> _items;
    bool _loading = true;
    int _statusFilter = -1;
    int _loadGeneration = 0;
    EventSubscription _dataSubscription;
    EventSubscription _syncSubscription;

    QHBoxLayout* _filters = nullptr;
    QStackedWidget* _body = nullptr;
    QScrollArea* _scroll = nullptr;
    QLabel* _emptyLabel = nullptr;
};
