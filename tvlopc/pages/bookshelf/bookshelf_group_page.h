#pragma once
// The books of one bookshelf group, opened from the bookshelf inside the 码字台 stack.
#include "data/local/sync_identity_repair_result.h"
#include "event/event_bus.h"
#include "pages/bookshelf/logics/bookshelf_logic.h"

#include <QWidget>

class BookshelfGridView;
class ContentVisibilityGuard;
class QLabel;
class QStackedWidget;

class BookshelfGroupPage : public QWidget {
    Q_OBJECT
public:
    // The route's group id is resolved through the ids replaced by sync repairs.
    explicit BookshelfGroupPage(QString groupId, QWidget* parent = nullptr);
    ~BookshelfGroupPage() override;

    void reload();
    const QString& groupId() const { return _groupId; }
    const std::optional<GroupEntity>& group() const { return _group; }
    int loadsShown() const { return _loadsShown; }
    BookshelfGridView* grid() const { return _grid; }
    ContentVisibilityGuard* guard() const { return _guard; }
    // "暂无书籍", "该内容已隐藏或不可用" or the grid.
    QString shownState() const;
    void showPageMenu(QWidget* anchor);
    // The sync engine gave records new ids: the page's group id and the held group and books
    // take them.
    void _handleIdentityRepair(const SyncIdentityRepairResult& result);

private:
    QCoro::Task<void> getBookListInGroup();
    void close();

    QString _groupId;
    std::optional<GroupEntity> _group;
    int _loadsShown = 0;
    QLabel* _title;
    QStackedWidget* _body;
    BookshelfGridView* _grid;
    ContentVisibilityGuard* _guard = nullptr;
    std::vector<EventSubscription> _subscriptions;
};
