#pragma once
// The bookshelf: the top level of the writer's shelf as a grid of cards, books without a
// group mixed with the groups in the user's order.
#include "data/local/sync_identity_repair_result.h"
#include "event/event_bus.h"
#include "pages/bookshelf/logics/bookshelf_logic.h"

#include <QWidget>
#include <functional>
#include <vector>

class BookshelfGridView;
class SyncHandleWidget;

class BookshelfPage : public QWidget {
    Q_OBJECT
public:
    explicit BookshelfPage(std::function<void()> switchToMemo, QWidget* parent = nullptr);
    ~BookshelfPage() override;

    // Starts a load and returns at once; only the newest load of the current account
    // session replaces what is shown.
    void reloadData();
    void setActive(bool active);
    bool isActive() const { return _active; }
    int loadGeneration() const { return _loadGeneration; }
    // Completed loads (tests wait for it).
    int loadsShown() const { return _loadsShown; }
    const BookshelfData& data() const { return _data; }
    BookshelfGridView* grid() const { return _grid; }
    // The sync button of the top bar; none while the page is not active.
    SyncHandleWidget* syncButton() const;
    void showPageMenu(QWidget* anchor);
    // The "全局搜索" entry: the sign-in check, the search dialog and the opening of the chosen
    // hit; one at a time (a request while one runs is ignored).
    void openGlobalSearch();
    bool isOpeningSearch() const { return _openingSearch; }
    // The sync engine gave records new ids: the held groups and books take them in place.
    void _handleIdentityRepair(const SyncIdentityRepairResult& result);

private:
    QCoro::Task<void> getData();
    void rebuild();
    // The unsynced-data tip and the sync button, present only while the page is active.
    void fillSyncSlot();
    QCoro::Task<void> _runGlobalSearch();
    bool _isStillCurrent() const;
    // Opens the new-book dialog; the book made takes the focus once the shelf shows it.
    void createBook();

    std::function<void()> _switchToMemo;
    bool _active = true;
    int _loadGeneration = 0;
    int _loadsShown = 0;
    bool _openingSearch = false;
    // The card that takes the focus after the next load ("book:<id>"), empty for none.
    QString _focusAfterLoad;
    BookshelfData _data;
    BookshelfGridView* _grid;
    QWidget* _syncSlot;
    std::vector<EventSubscription> _subscriptions;
};
