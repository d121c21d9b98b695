#pragma once
// The user's organizer level: the level header on its colours, the members led to the finish
// and the distance to the next level, the progress towards it and the counting rules.
#include "extension/json_util.h"

#include <QColor>
#include <QWidget>
#include <optional>

class SpellingOrganizerInfoDialog : public QWidget {
    Q_OBJECT
public:
    static constexpr const char* tag = "spellingOrganizerInfoDialog";

    explicit SpellingOrganizerInfoDialog(Json data, QWidget* parent = nullptr);

    // Opens the dialog (one at a time) over a 25 % mask that a click closes.
    static void show(const Json& data);

    // Lenient readers of the figures.
    static qint64 intValue(const Json& map, const char* key);
    static std::optional<qint64> nullableIntValue(const Json& map, const char* key);
    static QString stringValue(const Json& map, const char* key, const QString& fallback = QString());

    // 0..1 towards the next level.
    static double progress(const Json& map);
    static QString percentText(const Json& map);
    static QString levelTitle(const Json& map);
    static QString leftCaption(const Json& map);
    static QString rightCaption(const Json& map);
    // The header's gradient colours; the second also fills the bar.
    static QPair<QColor, QColor> levelColors(qint64 level);

protected:
    void paintEvent(QPaintEvent*) override;

private:
    Json _data;
};
