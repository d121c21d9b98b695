#pragma once
// "光标设置": a live preview of the caret over the editor background, segmented choices of
// colour, stroke, height, corner and blink, and "恢复默认"; every choice applies at once.
#include <QColor>
#include <QSize>
#include <QString>
#include <optional>

class EditorConfigLogic;
class QWidget;

class EditorCursorSettingDialog {
public:
    static constexpr const char* tag = "editor-cursor-setting";
    static void show(EditorConfigLogic* config);
    // The window width less 32, at most 420; at most 86 % of the window height.
    static QSize panelSize(QSize window);
    // "光标效果预览，" + summary + "，" + corner + "，" + blink.
    static QString previewLabel(const EditorConfigLogic& config);
    // The sample caret's height: the height scale times 27 px.
    static double sampleCaretHeight(const EditorConfigLogic& config);
    // The caret preview; the colour being picked replaces the caret colour when given.
    static QWidget* preview(EditorConfigLogic* config, std::optional<QColor> picking = std::nullopt);
};
