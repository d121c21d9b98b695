#pragma once
// The ranking of a room ("拼字排行"), opened from the quick actions while the race runs and
// after a race ended. This is its frame: the title bar, whose close takes the topmost ordinary
// dialog (never a flying overlay); the ranking itself comes with the live room.
#include <QString>
#include <QWidget>
#include <QtGlobal>
#include <functional>

class SpellingRankDialog {
public:
    static inline const QString tag = QStringLiteral("spellingRankDialog");
    static constexpr int maxWidth = 400;

    // One at a time; a second show while it is open does nothing.
    static void show(qint64 roomId);
    // The title bar: a close control at the right above "拼字排行".
    static QWidget* _titleBar(QWidget* parent = nullptr);
    // The ranking of the room under the title bar; empty until the live room binds it.
    static std::function<QWidget*(qint64 roomId)>& contentBuilder();
};
