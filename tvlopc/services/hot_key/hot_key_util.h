#pragma once
// The configurable hot keys: their catalogue and defaults, what the writer stored under
// "hotkey_<type>" and "hotkey_quick_input_modifier", and what is registered when: the boss
// key (main page), the editor's keys and quick-input keys (while the editor window has the
// focus) and the quit blocker (during the writing lock).
#include "platform/global_hot_key/global_hot_key.h"

#include <QList>
#include <QString>
#include <functional>
#include <optional>
#include <qcoro/qcorotask.h>

// In this order; the names are the stored keys' suffixes ("boos" as it stands).
enum class HotKeyType {
    undo,
    redo,
    intent,
    boos,
    sync,
    format,
    currentChapterFindReplace,
    fullBookFindReplace,
    immersiveMode,
};

class HotKeyUtil {
public:
    static HotKeyUtil& instance();

    static QString typeName(HotKeyType type);
    static QString settingsKey(HotKeyType type);
    static HotKey getDefaultHotKey(HotKeyType type);
    // The stored combination, else the default; normalised for the type.
    static HotKey getHotKey(HotKeyType type);
    static QCoro::Task<void> setHotKey(HotKey hotKey, HotKeyType type);
    // Once per settings store (marked under "hotkey_defaults_revision"): a stored combination
    // equal to an earlier default of its type becomes the present default; any other stored
    // choice stays.
    static QCoro::Task<void> migrateStoredDefaults();
    static HotKeyModifier getQuickInputKeyModifier();
    static QCoro::Task<void> setQuickInputKeyModifier(HotKeyModifier modifier);
    static QString modifierName(HotKeyModifier modifier);
    static std::optional<HotKeyModifier> modifierNamed(const QString& name);

    // The stored JSON of a combination; none when it does not give a usable one here.
    static std::optional<HotKey> decode(const QString& json);
    static QString encode(const HotKey& hotKey);

    static QString hotKeyDesc(const HotKey& hotKey);
    // Same physical key, same scope, and the same modifiers; the identifier does not count.
    static bool isSameHotKey(const HotKey& a, const HotKey& b);
    // The digit key of a quick-input index (1 … 9, then 0).
    static qint64 quickKeyUsage(int index);

    bool isRegistered(const HotKey& hotKey) const;

    QCoro::Task<void> registerGlobalHotKey();

    // Given a type, or a quick-input index; true when the editor used the press (an unused
    // one goes on to the focused widget).
    using EditorCallback =
        std::function<bool(std::optional<HotKeyType> type, std::optional<int> quickInputIndex)>;
    QCoro::Task<void> registerEditorHotKey(int quickInputCount, EditorCallback callback);
    QCoro::Task<void> unregisterEditor();
    QCoro::Task<void> unregisterAll();

    QCoro::Task<void> registerKioskHotKey();
    QCoro::Task<void> unregisterKioskHotKey();

    // Set while the hot-key tab waits for a combination: every handler here then does nothing.
    void setRecording(bool on) { _recording = on; }
    bool isRecording() const { return _recording; }
    bool isKioskActive() const { return _kioskActive; }
    bool hasEditorCallback() const { return bool(_editorCallback); }
    const QList<HotKey>& editorKeys() const { return _editorKeys; }

private:
    HotKeyUtil() = default;
    static HotKey normalized(HotKey hotKey, HotKeyType type);
    bool onBossKey(const HotKey& pressed);
    bool onEditorKey(const HotKey& pressed);
    bool onKioskKey(const HotKey& pressed);
    QCoro::Task<void> unregisterListed(HotKey hotKey);

    bool _recording = false;
    bool _kioskActive = false;
    QList<HotKey> _editorKeys;
    EditorCallback _editorCallback;
};
