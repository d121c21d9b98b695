/*
 * Registers key combinations and runs their handlers when a press matches. registerHotKey turns a
 * hot key into an X keycode and mask, grabs it if it is system-wide and an X connection exists,
 * and appends an entry. Presses then come in by two paths: nativeEventFilter takes grabbed ones
 * reported on the root window, eventFilter takes those Qt delivers to a widget, and both tell the
 * listeners before they hand the matching entries to dispatch. The entry list is the shared state:
 * a grab on the server is kept as long as some entry with its keycode and mask remains.
 */
#include "platform/global_hot_key/global_hot_key.h"

#include "platform/global_hot_key/hid_keys.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QUuid>
#include <QWindow>
#include <QtGui/qguiapplication_platform.h>
#include <stdexcept>
#include <xcb/xcb.h>

namespace {
// The evdev code of Num Lock; its X modifier is looked up, Mod2 when none is mapped.
constexpr int numLockEvdev = 69;
constexpr int xKeycodeOffset = 8;
// The modifiers a hot key can carry, 0x4D together. ANDing an event's state with it drops Caps
// Lock, Num Lock and the mouse buttons: Ctrl with Num Lock on Mod2 arrives as 0x14 and leaves
// 0x04.
constexpr quint16 xModifierMask = XCB_MOD_MASK_SHIFT | XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1 | XCB_MOD_MASK_4;

// One bit per modifier at its enum position, so that lists compare as sets, whatever their order
// or repeats: meta and shift give 16 + 32 = 48.
int modifierBits(const QList<HotKeyModifier>& modifiers) {
    int bits = 0;
    for (HotKeyModifier m : modifiers) {
        bits |= 1 << int(m);
    }
    return bits;
}

QList<HotKeyModifier> modifiersOfBits(int bits) {
    QList<HotKeyModifier> out;
    for (HotKeyModifier m : {HotKeyModifier::alt, HotKeyModifier::capsLock, HotKeyModifier::control,
                             HotKeyModifier::fn, HotKeyModifier::meta, HotKeyModifier::shift}) {
        if (bits & (1 << int(m))) {
            out << m;
        }
    }
    return out;
}

// Stored `meta` is Ctrl, `control` is Super.
std::optional<quint16> xMaskOf(const QList<HotKeyModifier>& modifiers) {
    quint16 mask = 0;
    for (HotKeyModifier m : modifiers) {
        switch (m) {
        case HotKeyModifier::meta:
            mask |= XCB_MOD_MASK_CONTROL;
            break;
        case HotKeyModifier::alt:
            mask |= XCB_MOD_MASK_1;
            break;
        case HotKeyModifier::shift:
            mask |= XCB_MOD_MASK_SHIFT;
            break;
        case HotKeyModifier::control:
            mask |= XCB_MOD_MASK_4;
            break;
        // X has no modifier bit for Fn, and Caps Lock is a lock state that grabVariants covers as
        // a variant, so neither can be part of a grab.
        case HotKeyModifier::capsLock:
        case HotKeyModifier::fn:
            return std::nullopt;
        }
    }
    return mask;
}

int bitsOfXState(quint16 state) {
    int bits = 0;
    if (state & XCB_MOD_MASK_1) {
        bits |= 1 << int(HotKeyModifier::alt);
    }
    if (state & XCB_MOD_MASK_4) {
        bits |= 1 << int(HotKeyModifier::control);
    }
    if (state & XCB_MOD_MASK_CONTROL) {
        bits |= 1 << int(HotKeyModifier::meta);
    }
    if (state & XCB_MOD_MASK_SHIFT) {
        bits |= 1 << int(HotKeyModifier::shift);
    }
    return bits;
}

// A press without a known usage code matches nothing, not even a hot key that has none either. The
// modifiers must agree exactly: Ctrl + Shift + B does not fire Ctrl + B.
bool matches(const HotKey& hotKey, const HotKeyPress& press) {
    return press.usageCode && hotKey.key.usageCode == press.usageCode &&
           modifierBits(hotKey.modifiers) == modifierBits(press.modifiers);
}

xcb_connection_t* xcb(void* connection) {
    return static_cast<xcb_connection_t*>(connection);
}

// A round trip: the server has carried out every request sent before, so a released
// combination is free for another program once the call completes.
void waitForServer(xcb_connection_t* c) {
    free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
}
} // namespace

GlobalHotKey& GlobalHotKey::instance() {
    // Created on first use and never deleted, so no destructor runs at program exit, when Qt's own
    // objects may already be gone.
    static GlobalHotKey* facility = new GlobalHotKey();
    return *facility;
}

QString GlobalHotKey::modifierLabel(HotKeyModifier modifier) {
    switch (modifier) {
    case HotKeyModifier::alt:
        return QStringLiteral("Alt");
    case HotKeyModifier::capsLock:
        return QStringLiteral("CapsLock");
    case HotKeyModifier::control:
        return QStringLiteral("Super");
    case HotKeyModifier::fn:
        return QStringLiteral("Fn");
    case HotKeyModifier::meta:
        return QStringLiteral("Ctrl");
    case HotKeyModifier::shift:
        return QStringLiteral("Shift");
    }
    return {};
}

QString GlobalHotKey::describe(const HotKey& hotKey) {
    QString out;
    for (HotKeyModifier m : hotKey.modifiers) {
        out += modifierLabel(m) + QStringLiteral(" + ");
    }
    return out + HidKeys::label(hotKey.key.usageCode.value_or(-1));
}

HotKeyPress GlobalHotKey::pressOf(const QKeyEvent& event) {
    HotKeyPress press;
    const int key = event.key();
    // Under xcb the scan code is the X keycode, which names the physical key whatever the layout:
    // 56 - 8 = 48 gives usage 0x05, the B key. On other platforms, or for events without a scan
    // code, the Qt key has to do.
    if (QGuiApplication::platformName() == QLatin1String("xcb") &&
        event.nativeScanCode() > quint32(xKeycodeOffset)) {
        press.usageCode = HidKeys::usageForEvdev(int(event.nativeScanCode()) - xKeycodeOffset);
    } else {
        press.usageCode = HidKeys::usageForQtKey(key);
    }
    switch (key) {
    case Qt::Key_Shift:
    case Qt::Key_Control:
    case Qt::Key_Alt:
    case Qt::Key_AltGr:
    case Qt::Key_Meta:
    case Qt::Key_Super_L:
    case Qt::Key_Super_R:
    case Qt::Key_Hyper_L:
    case Qt::Key_Hyper_R:
    case Qt::Key_CapsLock:
        press.isModifierKey = true;
        break;
    default:
        press.isModifierKey = press.usageCode && HidKeys::isModifierUsage(*press.usageCode);
    }
    // Held modifiers follow the stored naming, as in xMaskOf: Qt's Meta becomes control and its
    // Control becomes meta. Other flags, such as the keypad's, are left out and cannot spoil a
    // match.
    const Qt::KeyboardModifiers held = event.modifiers();
    int bits = 0;
    if (held & Qt::AltModifier) {
        bits |= 1 << int(HotKeyModifier::alt);
    }
    if (held & Qt::MetaModifier) {
        bits |= 1 << int(HotKeyModifier::control);
    }
    if (held & Qt::ControlModifier) {
        bits |= 1 << int(HotKeyModifier::meta);
    }
    if (held & Qt::ShiftModifier) {
        bits |= 1 << int(HotKeyModifier::shift);
    }
    press.modifiers = modifiersOfBits(bits);
    return press;
}

// Before the application object exists this does nothing and leaves the flag clear, so that a
// later registration or listener can still install the filters.
void GlobalHotKey::ensureInstalled() {
    if (_installed || !qApp) {
        return;
    }
    _installed = true;
    qApp->installEventFilter(this);
    if (grabsSystemKeys()) {
        qApp->installNativeEventFilter(this);
    }
}

bool GlobalHotKey::grabsSystemKeys() {
    // The outcome of the first call stands for the whole run, so that call must come after the
    // QGuiApplication exists, or the answer stays false.
    if (!_x11Checked) {
        _x11Checked = true;
        initX11();
    }
    return _connection != nullptr;
}

void GlobalHotKey::initX11() {
    if (!qGuiApp || QGuiApplication::platformName() != QLatin1String("xcb")) {
        return;
    }
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    if (!x11 || !x11->connection()) {
        return;
    }
    xcb_connection_t* c = x11->connection();
    const xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(c));
    if (!screens.data) {
        return;
    }
    _connection = c;
    _root = screens.data->root;
    _numLockMask = XCB_MOD_MASK_2;
    xcb_get_modifier_mapping_cookie_t cookie = xcb_get_modifier_mapping(c);
    if (xcb_get_modifier_mapping_reply_t* reply = xcb_get_modifier_mapping_reply(c, cookie, nullptr)) {
        const xcb_keycode_t* codes = xcb_get_modifier_mapping_keycodes(reply);
        const int perModifier = reply->keycodes_per_modifier;
        // The reply holds eight rows, Shift, Lock, Control and Mod1 to Mod5, of perModifier
        // keycodes each, and the row number is the bit number. Num Lock's keycode 69 + 8 = 77
        // found in row 4 gives 1 << 4, which is Mod2.
        for (int mod = 0; mod < 8; ++mod) {
            for (int j = 0; j < perModifier; ++j) {
                if (codes[mod * perModifier + j] == numLockEvdev + xKeycodeOffset) {
                    _numLockMask = quint16(1 << mod);
                }
            }
        }
        free(reply);
    }
}

// X compares a grab's modifiers exactly, so Ctrl + B grabbed alone would go dead with Num Lock or
// Caps Lock on. With Num Lock on Mod2 the mask 4 is therefore grabbed as 4, 6, 20 and 22. On
// return either all variants are held or none, and error is written only on failure.
bool GlobalHotKey::grabVariants(quint8 keycode, quint16 mask, QString* error) {
    QList<quint16> variants;
    for (quint16 extra :
         {quint16(0), quint16(XCB_MOD_MASK_LOCK), _numLockMask, quint16(XCB_MOD_MASK_LOCK | _numLockMask)}) {
        if (!variants.contains(mask | extra)) {
            variants << quint16(mask | extra);
        }
    }
    xcb_connection_t* c = xcb(_connection);
    QList<quint16> done;
    // With owner_events at 0 the press is reported on the root window even while a window of ours
    // has the focus, which is how nativeEventFilter tells it from ordinary input. The async modes
    // keep the keyboard from freezing during the grab.
    for (quint16 v : variants) {
        // Checked one by one so that a refusal is known before the call completes.
        xcb_void_cookie_t cookie =
            xcb_grab_key_checked(c, 0, _root, v, keycode, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
        if (xcb_generic_error_t* e = xcb_request_check(c, cookie)) {
            const bool taken = e->error_code == XCB_ACCESS;
            free(e);
            for (quint16 g : done) {
                xcb_ungrab_key(c, keycode, _root, g);
            }
            waitForServer(c);
            *error = taken ? QStringLiteral("快捷键已被占用: ") : QStringLiteral("快捷键注册失败: ");
            return false;
        }
        done << v;
    }
    return true;
}

void GlobalHotKey::ungrabVariants(quint8 keycode, quint16 mask) {
    xcb_connection_t* c = xcb(_connection);
    for (quint16 extra :
         {quint16(0), quint16(XCB_MOD_MASK_LOCK), _numLockMask, quint16(XCB_MOD_MASK_LOCK | _numLockMask)}) {
        xcb_ungrab_key(c, keycode, _root, quint16(mask | extra));
    }
    waitForServer(c);
}

// The entry must already be out of _entries, or the loop would find it there and keep the grab.
// Two registrations of Ctrl + B share one grab, and only the last one to go releases it.
void GlobalHotKey::releaseGrab(const Entry& entry) {
    if (!entry.grabbed) {
        return;
    }
    for (const Entry& other : _entries) {
        if (other.grabbed && other.keycode == entry.keycode && other.mask == entry.mask) {
            return; // another registration still needs it
        }
    }
    ungrabVariants(entry.keycode, entry.mask);
}

// Nothing is awaited: the work is done within the call itself, and a throw reaches the caller when
// it awaits the task.
QCoro::Task<void> GlobalHotKey::registerHotKey(HotKey hotKey, Handler handler) {
    ensureInstalled();
    const QString desc = describe(hotKey);
    if (!hotKey.key.usageCode || !HidKeys::isKnownUsage(*hotKey.key.usageCode)) {
        throw std::runtime_error(("不支持的按键: " + desc).toStdString());
    }
    const std::optional<quint16> mask = xMaskOf(hotKey.modifiers);
    if (!mask) {
        throw std::runtime_error(("不支持的修饰键: " + desc).toStdString());
    }
    if (hotKey.identifier.isEmpty()) {
        hotKey.identifier = QUuid::createUuid().toString(QUuid::WithoutBraces);
    }
    Entry entry{hotKey, std::move(handler)};
    // An in-app hot key, or any hot key without an X connection, skips this block and is stored
    // ungrabbed for eventFilter to match.
    if (hotKey.scope == HotKeyScope::system && grabsSystemKeys()) {
        // isKnownUsage has made sure of a table row, and the highest code there, 127, gives
        // keycode 135, which fits the quint8.
        entry.keycode = quint8(*HidKeys::evdevForUsage(*hotKey.key.usageCode) + xKeycodeOffset);
        entry.mask = *mask;
        bool held = false;
        for (const Entry& e : _entries) {
            held = held || (e.grabbed && e.keycode == entry.keycode && e.mask == entry.mask);
        }
        QString error;
        if (!held && !grabVariants(entry.keycode, entry.mask, &error)) {
            throw std::runtime_error((error + desc).toStdString());
        }
        entry.grabbed = true;
    }
    _entries.append(std::move(entry));
    co_return;
}

QCoro::Task<void> GlobalHotKey::unregister(HotKey hotKey) {
    for (int i = 0; i < _entries.size(); ++i) {
        if (_entries[i].hotKey.identifier == hotKey.identifier) {
            const Entry removed = _entries.takeAt(i);
            releaseGrab(removed);
            break;
        }
    }
    co_return;
}

QCoro::Task<void> GlobalHotKey::unregisterAll() {
    // The list is emptied first, and a combination shared by several entries is released once.
    const QList<Entry> all = std::exchange(_entries, {});
    QList<std::pair<quint8, quint16>> released;
    for (const Entry& e : all) {
        if (e.grabbed && !released.contains(std::pair(e.keycode, e.mask))) {
            released.append({e.keycode, e.mask});
            ungrabVariants(e.keycode, e.mask);
        }
    }
    co_return;
}

QList<HotKey> GlobalHotKey::registeredHotKeys() const {
    QList<HotKey> out;
    for (const Entry& e : _entries) {
        out << e.hotKey;
    }
    return out;
}

int GlobalHotKey::addKeyDownListener(KeyDownListener listener) {
    ensureInstalled();
    const int id = _nextListenerId++;
    _listeners.append({id, std::move(listener)});
    return id;
}

void GlobalHotKey::removeKeyDownListener(int id) {
    _listeners.removeIf([id](const auto& l) { return l.first == id; });
}

void GlobalHotKey::notifyListeners(const HotKeyPress& press) {
    const auto listeners = _listeners; // a listener may remove itself
    for (const auto& [id, listener] : listeners) {
        listener(press);
    }
}

bool GlobalHotKey::dispatch(const QList<int>& matchingIds) {
    // Handlers may register or unregister: call copies.
    QList<std::pair<HotKey, Handler>> calls;
    for (int i : matchingIds) {
        calls.append({_entries[i].hotKey, _entries[i].handler});
    }
    bool used = false;
    for (const auto& [hotKey, handler] : calls) {
        // The handler is called before used is looked at, so every match runs even after one has
        // returned true. An empty handler counts as not used.
        used = (handler && handler(hotKey)) || used;
    }
    return used;
}

bool GlobalHotKey::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) {
    if (!_connection || eventType != "xcb_generic_event_t") {
        return false;
    }
    auto* event = static_cast<xcb_generic_event_t*>(message);
    const quint8 type = event->response_type & 0x7F;
    if (type != XCB_KEY_PRESS && type != XCB_KEY_RELEASE) {
        return false;
    }
    // Press and release events have the same layout.
    auto* key = reinterpret_cast<xcb_key_press_event_t*>(event);
    if (key->event != _root) {
        return false; // one of our windows: Qt delivers it and the event filter matches it
    }
    const quint16 state = key->state & xModifierMask;
    QList<int> ids;
    for (int i = 0; i < _entries.size(); ++i) {
        if (_entries[i].grabbed && _entries[i].keycode == key->detail && _entries[i].mask == state) {
            ids << i;
        }
    }
    if (ids.isEmpty()) {
        return false;
    }
    // The release of a grabbed key is swallowed without a handler call, so that Qt does not see a
    // release whose press it never got.
    if (type == XCB_KEY_RELEASE) {
        return true;
    }
    HotKeyPress press;
    press.usageCode = HidKeys::usageForEvdev(int(key->detail) - xKeycodeOffset);
    press.modifiers = modifiersOfBits(bitsOfXState(state));
    if (QGuiApplication::focusWindow()) {
        notifyListeners(press);
    }
    dispatch(ids);
    return true;
}

bool GlobalHotKey::eventFilter(QObject* watched, QEvent* event) {
    const QEvent::Type type = event->type();
    // Qt sends a key to the window object before the widget; looking at widgets only keeps the
    // press from being handled at both.
    if ((type != QEvent::KeyPress && type != QEvent::ShortcutOverride) || !watched->isWidgetType()) {
        return false;
    }
    // Every key of every widget passes here (twice with its shortcut check): with nothing
    // registered in the application there is nothing to match or tell.
    if (_listeners.isEmpty() && _entries.isEmpty()) {
        return false;
    }
    auto* keyEvent = static_cast<QKeyEvent*>(event);
    const HotKeyPress press = pressOf(*keyEvent);
    auto matching = [this, &press] {
        QList<int> ids;
        for (int i = 0; i < _entries.size(); ++i) {
            if (matches(_entries[i].hotKey, press)) {
                ids << i;
            }
        }
        return ids;
    };
    if (type == QEvent::ShortcutOverride) {
        // Keeps the window's own shortcuts from taking a registered combination: the press
        // then arrives as a key press.
        if (!matching().isEmpty()) {
            keyEvent->accept();
        }
        return false;
    }
    // An unused press travels up to the parents through this filter again: act once.
    if (keyEvent == _lastEvent && _lastWatched && watched == _lastWatched->parent()) {
        // Moves the mark up one level, so that the next parent is recognised too: from a field to
        // its panel, then to the window.
        _lastWatched = watched;
        return false;
    }
    _lastEvent = keyEvent;
    _lastWatched = watched;
    // A held combination fires once; a held bare key (Tab) repeats like typing.
    if (keyEvent->isAutoRepeat() && !press.modifiers.isEmpty()) {
        return false;
    }
    if (!keyEvent->isAutoRepeat()) {
        notifyListeners(press);
    }
    // Matched after the listeners ran, so that the positions fit the list as they left it.
    // Returning false lets the widget have the press.
    const QList<int> ids = matching();
    return !ids.isEmpty() && dispatch(ids);
}
