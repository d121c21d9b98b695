#pragma once
// The signed-in user's latest contests ("拼字记录"): mode and result, when, and the progress
// over the field, as the server words them.
#include "entity/room/room_records.h"

#include <QList>
#include <QWidget>
#include <qcoro/qcorotask.h>

class QVBoxLayout;

class SpellingRecordDialog : public QWidget {
    Q_OBJECT
public:
    static inline const QString tag = QStringLiteral("spellingRecordDialog");
    static constexpr int pageSize = 10;

    explicit SpellingRecordDialog(QWidget* parent = nullptr);

    // At most 400 wide, 75 % of the window high up to 620, over a mask a click leaves alone.
    static void show();
    static QString modeName(const std::optional<QString>& roomMode);

    const QList<RoomPkRecordEntity>& records() const { return _records; }
    QCoro::Task<void> _onRefresh();

private:
    QCoro::Task<void> _getSpellingRecordList();
    void _redraw();

    int _page = 1;
    QList<RoomPkRecordEntity> _records;
    QVBoxLayout* _rows = nullptr;
};
