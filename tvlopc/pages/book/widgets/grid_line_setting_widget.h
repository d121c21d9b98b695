#pragma once
// The grid-line block of the settings panel: the switch "显示网格线" and, while lines are on,
// the alignment and weight switches, the four patterns with their previews and the line
// colours (presets, the writer's own, an add button). Rebuilds whenever the preferences change.
#include "pages/book/utils/grid_line_config.h"
#include "pages/book/widgets/editor_setting_items.h"

#include <QColor>
#include <QPointer>
#include <QWidget>

class QVBoxLayout;

// Lines 7 px apart from 3.5 px, in a pattern, colour and stroke width.
class GridLinePatternPreview : public QWidget {
    Q_OBJECT
public:
    GridLinePatternPreview(GridLinePattern pattern, QColor color, double strokeWidth, QWidget* parent = nullptr);
    static constexpr double spacing = 7;
    static constexpr double offset = 3.5;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    GridLinePattern _pattern;
    QColor _color;
    double _strokeWidth;
};

class GridLineSettingWidget : public EditorSettingRow {
    Q_OBJECT
public:
    static constexpr int maxDiyColors = 6;
    struct ColorOption {
        QString text;
        QString label;
    };
    // "automatic", the four presets, then the own colours (a preset's text keeps its label).
    static QList<ColorOption> colorOptions(const QStringList& own);
    // The width of a pattern option for an available width.
    static double patternOptionWidth(double available) { return (available - 18) / 4; }

    explicit GridLineSettingWidget(EditorConfigLogic* config, QWidget* parent = nullptr);
    // The picker's live preview: the editor background with lines 24 px apart from 18 px,
    // inset 10 px at the sides and 6 px at top and bottom.
    static QWidget* colorPreview(EditorConfigLogic* config, QColor color);

private:
    void rebuild();
    void addColor();
    QVBoxLayout* _column;
};
