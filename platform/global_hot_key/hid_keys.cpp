/*
 * Translates between the ways a key can be named: HID usage, Linux input code, key name, Qt key,
 * stored logical identifier and shown label. The usage code is the common form that the others
 * convert to or from. One table answers the lookups for input codes and names and decides which
 * usages count as known, while Qt keys, identifiers and labels are computed from runs of
 * consecutive codes. A key without a translation gives nullopt, or "Unknown" as a label.
 */
#include "platform/global_hot_key/hid_keys.h"

#include <Qt>

namespace {
// Each usage, input code and name stands in a single row, so the table can be searched by any of
// them. A repeated value would make the later row unreachable for that search, which stops at the
// first match.
struct KeyRow {
    qint64 usage;
    int evdev;
    const char* name;
};

// HID keyboard page → Linux input event codes (linux/input-event-codes.h), the public
// mapping of the kernel's HID keyboard table.
constexpr KeyRow rows[] = {
    {0x04, 30, "KeyA"},
    {0x05, 48, "KeyB"},
    {0x06, 46, "KeyC"},
    {0x07, 32, "KeyD"},
    {0x08, 18, "KeyE"},
    {0x09, 33, "KeyF"},
    {0x0A, 34, "KeyG"},
    {0x0B, 35, "KeyH"},
    {0x0C, 23, "KeyI"},
    {0x0D, 36, "KeyJ"},
    {0x0E, 37, "KeyK"},
    {0x0F, 38, "KeyL"},
    {0x10, 50, "KeyM"},
    {0x11, 49, "KeyN"},
    {0x12, 24, "KeyO"},
    {0x13, 25, "KeyP"},
    {0x14, 16, "KeyQ"},
    {0x15, 19, "KeyR"},
    {0x16, 31, "KeyS"},
    {0x17, 20, "KeyT"},
    {0x18, 22, "KeyU"},
    {0x19, 47, "KeyV"},
    {0x1A, 17, "KeyW"},
    {0x1B, 45, "KeyX"},
    {0x1C, 21, "KeyY"},
    {0x1D, 44, "KeyZ"},
    {0x1E, 2, "Digit1"},
    {0x1F, 3, "Digit2"},
    {0x20, 4, "Digit3"},
    {0x21, 5, "Digit4"},
    {0x22, 6, "Digit5"},
    {0x23, 7, "Digit6"},
    {0x24, 8, "Digit7"},
    {0x25, 9, "Digit8"},
    {0x26, 10, "Digit9"},
    {0x27, 11, "Digit0"},
    {0x28, 28, "Enter"},
    {0x29, 1, "Escape"},
    {0x2A, 14, "Backspace"},
    {0x2B, 15, "Tab"},
    {0x2C, 57, "Space"},
    {0x2D, 12, "Minus"},
    {0x2E, 13, "Equal"},
    {0x2F, 26, "BracketLeft"},
    {0x30, 27, "BracketRight"},
    {0x31, 43, "Backslash"},
    {0x33, 39, "Semicolon"},
    {0x34, 40, "Quote"},
    {0x35, 41, "Backquote"},
    {0x36, 51, "Comma"},
    {0x37, 52, "Period"},
    {0x38, 53, "Slash"},
    {0x39, 58, "CapsLock"},
    {0x3A, 59, "F1"},
    {0x3B, 60, "F2"},
    {0x3C, 61, "F3"},
    {0x3D, 62, "F4"},
    {0x3E, 63, "F5"},
    {0x3F, 64, "F6"},
    {0x40, 65, "F7"},
    {0x41, 66, "F8"},
    {0x42, 67, "F9"},
    {0x43, 68, "F10"},
    {0x44, 87, "F11"},
    {0x45, 88, "F12"},
    {0x46, 99, "PrintScreen"},
    {0x47, 70, "ScrollLock"},
    {0x48, 119, "Pause"},
    {0x49, 110, "Insert"},
    {0x4A, 102, "Home"},
    {0x4B, 104, "PageUp"},
    {0x4C, 111, "Delete"},
    {0x4D, 107, "End"},
    {0x4E, 109, "PageDown"},
    {0x4F, 106, "ArrowRight"},
    {0x50, 105, "ArrowLeft"},
    {0x51, 108, "ArrowDown"},
    {0x52, 103, "ArrowUp"},
    {0x53, 69, "NumLock"},
    {0x54, 98, "NumpadDivide"},
    {0x55, 55, "NumpadMultiply"},
    {0x56, 74, "NumpadSubtract"},
    {0x57, 78, "NumpadAdd"},
    {0x58, 96, "NumpadEnter"},
    {0x59, 79, "Numpad1"},
    {0x5A, 80, "Numpad2"},
    {0x5B, 81, "Numpad3"},
    {0x5C, 75, "Numpad4"},
    {0x5D, 76, "Numpad5"},
    {0x5E, 77, "Numpad6"},
    {0x5F, 71, "Numpad7"},
    {0x60, 72, "Numpad8"},
    {0x61, 73, "Numpad9"},
    {0x62, 82, "Numpad0"},
    {0x63, 83, "NumpadDecimal"},
    {0x64, 86, "IntlBackslash"},
    {0x65, 127, "ContextMenu"},
    {0xE0, 29, "ControlLeft"},
    {0xE1, 42, "ShiftLeft"},
    {0xE2, 56, "AltLeft"},
    {0xE3, 125, "MetaLeft"},
    {0xE4, 97, "ControlRight"},
    {0xE5, 54, "ShiftRight"},
    {0xE6, 100, "AltRight"},
    {0xE7, 126, "MetaRight"},
};

// The returned pointer leads into the static table and stays valid for the whole run. Null means
// an unknown usage, such as 0x32, which has no row.
const KeyRow* rowForUsage(qint64 usage) {
    for (const KeyRow& r : rows) {
        if (r.usage == usage) {
            return &r;
        }
    }
    return nullptr;
}
} // namespace

namespace HidKeys {

bool isKnownUsage(qint64 usage) {
    return rowForUsage(usage) != nullptr;
}

std::optional<int> evdevForUsage(qint64 usage) {
    if (const KeyRow* r = rowForUsage(usage)) {
        return r->evdev;
    }
    return std::nullopt;
}

std::optional<qint64> usageForEvdev(int evdev) {
    for (const KeyRow& r : rows) {
        if (r.evdev == evdev) {
            return r.usage;
        }
    }
    return std::nullopt;
}

// Letters count from A: C is 0x04 + 2 = 0x06. A numpad digit shares its Qt key with the main row
// and so comes out as the main row's usage.
std::optional<qint64> usageForQtKey(int qtKey) {
    if (qtKey >= Qt::Key_A && qtKey <= Qt::Key_Z) {
        return 0x04 + (qtKey - Qt::Key_A);
    }
    if (qtKey >= Qt::Key_1 && qtKey <= Qt::Key_9) {
        return usageDigit1 + (qtKey - Qt::Key_1);
    }
    if (qtKey >= Qt::Key_F1 && qtKey <= Qt::Key_F12) {
        return usageF1 + (qtKey - Qt::Key_F1);
    }
    // Zero needs a case of its own: Qt orders it before 1, while the HID page puts it after 9.
    switch (qtKey) {
    case Qt::Key_0:
        return usageDigit0;
    case Qt::Key_Tab:
    case Qt::Key_Backtab: // Shift + Tab
        return usageTab;
    case Qt::Key_Space:
        return usageSpace;
    // Numpad Enter is folded into the main Enter here, while its scan code would give the separate
    // usage 0x58.
    case Qt::Key_Return:
    case Qt::Key_Enter:
        return 0x28;
    default:
        return std::nullopt;
    }
}

// The whole name has to match: "keyb" finds 0x05, a plain "b" finds nothing.
std::optional<qint64> usageForKeyName(const QString& name) {
    for (const KeyRow& r : rows) {
        if (name.compare(QLatin1String(r.name), Qt::CaseInsensitive) == 0) {
            return r.usage;
        }
    }
    return std::nullopt;
}

std::optional<qint64> usageForKeyId(qint64 keyId) {
    // Printable keys are identified by their lower-case character.
    if (keyId >= 'a' && keyId <= 'z') {
        return 0x04 + (keyId - 'a');
    }
    if (keyId >= '1' && keyId <= '9') {
        return usageDigit1 + (keyId - '1');
    }
    if (keyId == '0') {
        return usageDigit0;
    }
    if (keyId == ' ') {
        return usageSpace;
    }
    // Unprintable ones live in the plane 0x1_0000_0000 (Tab, Enter, F1 from 0x801).
    constexpr qint64 unprintable = 0x100000000LL;
    if (keyId == unprintable + 0x09) {
        return usageTab;
    }
    if (keyId == unprintable + 0x0D) {
        return 0x28;
    }
    // F5 is the plane plus 0x805: the difference of 4 from F1 makes 0x3A + 4 = 0x3E. The upper
    // bound 0x80C is F12.
    if (keyId >= unprintable + 0x801 && keyId <= unprintable + 0x80C) {
        return usageF1 + (keyId - unprintable - 0x801);
    }
    return std::nullopt;
}

// The run 0xE0 to 0xE7 goes from left Ctrl to right Super, as in the table; Caps Lock lies apart
// from it at 0x39.
bool isModifierUsage(qint64 usage) {
    return (usage >= 0xE0 && usage <= 0xE7) || usage == 0x39;
}

bool isFunctionKey(qint64 usage) {
    return usage >= usageF1 && usage <= usageF12;
}

// Covers fewer keys than the table: Enter is a known usage, yet reads "Unknown". Letters are those
// of the US key positions, whatever layout is active: 0x05 gives 'A' + 1, which is B.
QString label(qint64 usage) {
    if (usage >= 0x04 && usage <= 0x1D) {
        return QString(QChar(char16_t('A' + (usage - 0x04))));
    }
    if (usage >= usageDigit1 && usage <= 0x26) {
        return QString(QChar(char16_t('1' + (usage - usageDigit1))));
    }
    if (usage == usageDigit0) {
        return QStringLiteral("0");
    }
    if (isFunctionKey(usage)) {
        // The added 1 is there because the run starts at F1: 0x3E - 0x3A + 1 = 5 gives "F5".
        return QStringLiteral("F%1").arg(usage - usageF1 + 1);
    }
    if (usage == usageTab) {
        return QStringLiteral("⇥");
    }
    if (usage == usageSpace) {
        return QStringLiteral("␣");
    }
    return QStringLiteral("Unknown");
}

} // namespace HidKeys
