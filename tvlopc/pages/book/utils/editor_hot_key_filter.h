#pragma once
// The editor's keys inside the application: an event filter on the application that, while
// an editor has registered its handler, matches key presses against the writer's combinations
// (stored as "hotkey_<type>", else the defaults) and the quick-input keys (the quick-input
// modifier with the digits 1 … 9, 0). A press the handler does not take (for example undo
// while the chapter body lacks focus) goes on to the focused widget unchanged.
#include <QKeySequence>
#include <QObject>
#include <QString>
#include <functional>
#include <optional>

enum class EditorHotKeyType {
    sync,
    undo,
    redo,
    intent,
    currentChapterFindReplace,
    fullBookFindReplace,
    format,
    immersiveMode,
};

struct EditorKeyCombo {
    int key = 0;
    Qt::KeyboardModifiers modifiers;
    bool operator==(const EditorKeyCombo&) const = default;
};

class EditorHotKeyFilter : public QObject {
public:
    // Given a type or a quick-input index; returns whether the key was used up.
    using Handler =
        std::function<bool(std::optional<EditorHotKeyType> type, std::optional<int> quickInputIndex)>;

    static EditorHotKeyFilter& instance();

    // Replaces the editor's earlier registration; quick-input keys exist for the first
    // min(count, 10) phrases.
    void registerEditor(int quickInputCount, Handler handler);
    void unregisterEditor();
    bool isRegistered() const { return bool(_handler); }
    int quickInputKeyCount() const { return _quickInputCount; }

    static QString settingsKey(EditorHotKeyType type);
    static EditorKeyCombo defaultCombo(EditorHotKeyType type);
    // The stored combination, else the default.
    static EditorKeyCombo comboFor(EditorHotKeyType type);
    // The modifier of the quick-input keys ("hotkey_quick_input_modifier"; Ctrl by default).
    static Qt::KeyboardModifier quickInputModifier();
    // A stored combination (JSON text); none when it cannot be read.
    static std::optional<EditorKeyCombo> parseCombo(const QString& json);

    // Matches one key press; true when the handler used it up (the filter's core, also used
    // by tests that hand key events in directly).
    bool handleKeyPress(int key, Qt::KeyboardModifiers modifiers);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    EditorHotKeyFilter() = default;
    struct Match {
        std::optional<EditorHotKeyType> type;
        std::optional<int> quickInputIndex;
    };
    QList<Match> matches(int key, Qt::KeyboardModifiers modifiers) const;

    Handler _handler;
    int _quickInputCount = 0;
    bool _installed = false;
};
