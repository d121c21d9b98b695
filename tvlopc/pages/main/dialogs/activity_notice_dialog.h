#pragma once
// "活动通知": the server's activity notices; opening it marks them all as seen.
#include "entity/app/notice_records.h"
#include "pages/main/dialogs/points_dialog_kit.h"

#include <QList>
#include <qcoro/qcorotask.h>

class ActivityNoticeContent : public PointsDialogCard {
    Q_OBJECT
public:
    static constexpr const char* seenIdsKey = "NoticeIdsKey";
    explicit ActivityNoticeContent(QWidget* parent = nullptr);
    QCoro::Task<void> _getNoticeList();
    void _tapNotice(const NoticeEntity& notice);
    const QList<NoticeEntity>& notices() const { return _notices; }
    // "2024年01月05日 09:30"; a text that is not a time as it came, "-" without one.
    static QString dateText(const std::optional<QString>& createdAt);
    // True when the notice has an end that lies before now.
    static bool hasEnded(const NoticeEntity& notice, const QDateTime& now);

private:
    void rebuild();
    QList<NoticeEntity> _notices;
};

class ActivityNoticeDialog {
public:
    static void show();
};
