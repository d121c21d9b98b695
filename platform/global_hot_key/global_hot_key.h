#pragma once
// Keyboard combinations with a key-down handler. A system-wide one is grabbed on the X
// root window (with its Caps Lock and Num Lock variants) and read from the X events before
// Qt sees them; an in-app one is matched by an application event filter while one of our
// windows has the focus. A system one that reaches a window through Qt (as under a
// keyboard grab of our own) is matched there too. Without an X connection (offscreen)
// system-wide combinations are only matched in the application.
#include <QAbstractNativeEventFilter>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>
#include <optional>
#include <qcoro/qcorotask.h>

class QKeyEvent;

// The stored order of modifiers is this one.
enum class HotKeyModifier { alt, capsLock, control, fn, meta, shift };
enum class HotKeyScope { system, inapp };

struct HotKeyKey {
    std::optional<qint64> usageCode; // USB HID usage (keyboard page)
    std::optional<qint64> keyId;     // a logical key; only read, never registered as such
    bool operator==(const HotKeyKey&) const = default;
};

struct HotKey {
    QString identifier;
    HotKeyKey key;
    QList<HotKeyModifier> modifiers;
    HotKeyScope scope = HotKeyScope::system;
};

// One key-down as the facility saw it, modifier keys included.
struct HotKeyPress {
    std::optional<qint64> usageCode; // none for a key without a known physical code
    QList<HotKeyModifier> modifiers; // in the stored order
    bool isModifierKey = false;
};

class GlobalHotKey : public QObject, public QAbstractNativeEventFilter {
public:
    // True when the press was used; an in-app press that is not used goes on to the focused
    // widget. System presses are always taken.
    using Handler = std::function<bool(const HotKey& pressed)>;
    using KeyDownListener = std::function<void(const HotKeyPress& press)>;

    static GlobalHotKey& instance();

    // Fails with the Chinese reason when the key cannot be registered, or when another
    // program holds the combination ("快捷键已被占用: Ctrl + B"); then nothing of it stays
    // grabbed.
    QCoro::Task<void> registerHotKey(HotKey hotKey, Handler handler);
    // By identifier; an unknown one completes at once.
    QCoro::Task<void> unregister(HotKey hotKey);
    QCoro::Task<void> unregisterAll();
    QList<HotKey> registeredHotKeys() const;

    // Sees every key-down of the application and every grabbed press while one of our
    // windows has the focus, before the handlers.
    int addKeyDownListener(KeyDownListener listener);
    void removeKeyDownListener(int id);

    // "Ctrl", "Alt", "Shift", "Super", "CapsLock", "Fn".
    static QString modifierLabel(HotKeyModifier modifier);
    // Modifier labels joined with " + ", then the key's label.
    static QString describe(const HotKey& hotKey);
    // The physical key and held modifiers of a key event.
    static HotKeyPress pressOf(const QKeyEvent& event);

    // Whether system-wide combinations are grabbed from the X server.
    bool grabsSystemKeys();

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    GlobalHotKey() = default;
    struct Entry {
        HotKey hotKey;
        Handler handler;
        quint8 keycode = 0;
        quint16 mask = 0;
        bool grabbed = false;
    };
    void ensureInstalled();
    void initX11();
    bool grabVariants(quint8 keycode, quint16 mask, QString* error);
    void ungrabVariants(quint8 keycode, quint16 mask);
    void releaseGrab(const Entry& entry);
    bool dispatch(const QList<int>& matchingIds);
    void notifyListeners(const HotKeyPress& press);

    QList<Entry> _entries;
    QList<std::pair<int, KeyDownListener>> _listeners;
    int _nextListenerId = 1;
    bool _installed = false;
    bool _x11Checked = false;
    void* _connection = nullptr; // xcb_connection_t, Qt's own
    quint32 _root = 0;
    quint16 _numLockMask = 0;
    const QKeyEvent* _lastEvent = nullptr;
    QPointer<QObject> _lastWatched;
};
