#pragma once
// The ranking of a room ("拼字排行"), opened from the quick actions while the race runs and
// after a race ended. This is its frame: the title bar, whose close takes the topmost ordinary
// dialog (never a flying overlay); the ranking itself comes with the live room.
#include "entity/room/room_entity.h"
#include "platform/clock/clock.h"

#include <QList>
#include <QString>
#include <QWidget>
#include <QtGlobal>
#include <functional>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>

class QLabel;
class QVBoxLayout;

class SpellingRankDialog {
public:
    static inline const QString tag = QStringLiteral("spellingRankDialog");
    static constexpr int maxWidth = 400;

    // One at a time; a second show while it is open does nothing.
    static void show(qint64 roomId);
    // The title bar: a close control at the right above "拼字排行".
    static QWidget* _titleBar(QWidget* parent = nullptr);
};

// The live ranking under the title bar: read again every 5 s while open. Replies are numbered,
// so a slow one never puts older figures over newer ones, nor does its failure empty them.
class SpellingRankContent : public QWidget {
    Q_OBJECT
public:
    static constexpr qint64 refreshMs = 5000;
    static constexpr qint64 activeWriteMs = 5000;

    explicit SpellingRankContent(qint64 roomId, QWidget* parent = nullptr);
    ~SpellingRankContent() override;

    const QList<RoomUserEntity>& members() const { return _members; }
    const QString& targetText() const { return _targetText; }
    const QString& elapsedText() const { return _elapsedText; }
    QString footerText() const;
    // The share of a row's bar: words over target in word and challenge rooms, else 0.
    static double progressOf(const QString& mode, qint64 target, const RoomUserEntity& member);

    QCoro::Task<void> _getRoomRankData();

private:
    void _scheduleRefresh();
    void _redraw();

    qint64 _roomId;
    QList<RoomUserEntity> _members;
    std::optional<RoomEntity> _room;
    QString _targetText;
    QString _elapsedText;
    QString _mode = QStringLiteral("1");
    qint64 _target = 0;
    quint64 _requested = 0; // the number of the latest request sent
    quint64 _shown = 0;     // the number of the reply on screen
    std::unique_ptr<ClockTimer> _refreshTimer;
    QVBoxLayout* _rows = nullptr;
    QLabel* _footer = nullptr;
};
