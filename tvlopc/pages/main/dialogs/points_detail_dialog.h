#pragma once
// "积分明细": the points log under month headings, loaded a page at a time while scrolling.
#include "entity/points/points_records.h"
#include "pages/main/dialogs/points_dialog_kit.h"

#include <QLabel>
#include <QList>
#include <QPointer>
#include <qcoro/qcorotask.h>

class QScrollArea;

class PointsDetailContent : public PointsDialogCard {
    Q_OBJECT
public:
    explicit PointsDetailContent(QWidget* parent = nullptr);
    QCoro::Task<void> _loadLogs(bool refresh = false);
    void _onScroll();

    const QList<PointsLogEntity>& logs() const { return _logs; }
    qint64 currentPage() const { return _currentPage; }
    qint64 totalPages() const { return _totalPages; }
    bool isLoading() const { return _loading; }
    // The heading texts shown, in order; whether the loading-more row shows.
    QStringList headings() const;
    bool showsLoadingMore() const { return _loadingMore != nullptr; }
    QScrollArea* scroll() const { return _scroll; }

private:
    void rebuild();

    QList<PointsLogEntity> _logs;
    qint64 _currentPage = 1;
    qint64 _totalPages = 1;
    bool _loading = false;
    QPointer<QScrollArea> _scroll;
    QPointer<QWidget> _loadingMore;
    QList<QPointer<QLabel>> _headings;
};

class PointsDetailDialog {
public:
    static void show();
};
