#pragma once
// "正文高亮": focus, current-line and dialogue highlight modes with their colours, and the
// character-name highlight; every choice applies at once.
#include <QColor>
#include <QSize>
#include <QString>
#include <QStringList>

class EditorConfigLogic;
class QWidget;

class EditorHighlightDialog {
public:
    static constexpr const char* tag = "editor-highlight-setting";
    static void show(EditorConfigLogic* config);
    // 420 wide; as high as the window less 60, within 320 to 520.
    static QSize panelSize(QSize window);
    // The choices of a colour row, in order: "automatic", the presets, the own colours.
    struct ColorChoice {
        QString text;
        QString label;
    };
    static QList<ColorChoice> colorChoices(const QStringList& own);
    // The pickers' previews: the editor background with sample text in the picked colour.
    static QWidget* linePreview(EditorConfigLogic* config, QColor color);
    static QWidget* dialoguePreview(EditorConfigLogic* config, QColor color);
};
