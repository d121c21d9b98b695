#pragma once
// The highlight modes of the chapter editor and the rules of highlight colour texts.
// A colour text is "automatic", a preset text, or an integer (decimal, or hexadecimal after
// "0x") whose low 32 bits are an ARGB colour.
#include <QColor>
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

enum class EditorFocusMode { off, paragraph, visualLine, sentence };
enum class EditorLineHighlightMode { off, editorWidth, textLine };
enum class EditorDialogueHighlightMode { off, content, contentAndSymbols };

// Value names (the stored form) and the labels of the highlight dialog. fromStorage takes the
// value whose name equals the text exactly; anything else gives off.
namespace EditorHighlightModes {
QString name(EditorFocusMode mode);
QString name(EditorLineHighlightMode mode);
QString name(EditorDialogueHighlightMode mode);
QString label(EditorFocusMode mode);
QString label(EditorLineHighlightMode mode);
QString label(EditorDialogueHighlightMode mode);
EditorFocusMode focusFromStorage(const QString& text);
EditorLineHighlightMode lineFromStorage(const QString& text);
EditorDialogueHighlightMode dialogueFromStorage(const QString& text);
// "关闭", "文字颜色", "浅色背景", "下划线" for the character-name modes 0..3.
QStringList characterModeLabels();
} // namespace EditorHighlightModes

class EditorHighlightColors {
public:
    static constexpr const char* automatic = "automatic";

    struct Preset {
        const char* text;
        const char* label;
    };
    // "雾灰", "暖黄", "柔橙", "青绿", "淡紫" in display order.
    static const QList<Preset>& presets();

    // An optional sign, then decimal digits or "0x"/"0X" and hexadecimal digits; nothing
    // else (no spaces). nullopt when the text is no integer or does not fit in 64 bits.
    static std::optional<qint64> parseInteger(const QString& text);
    // The colour of an integer text's low 32 bits; nullopt for "automatic" and non-numbers.
    static std::optional<QColor> parseColorText(const QString& text);

    static QColor parse(const QString& value, const QColor& fallback);
    // The preset text whose value equals the text's value.
    static std::optional<QString> matchingPreset(const QString& value);
    // Keeps integer texts that are no preset and whose value has not appeared before.
    static QStringList sanitizeCustomValues(const QStringList& list);
    // Automatic and presets take the given alpha; a custom colour keeps its own.
    static QColor lineDisplayColor(const QString& value, const QColor& textColor, double alpha);
};
