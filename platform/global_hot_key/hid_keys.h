#pragma once
// Physical keys by USB HID usage code (keyboard page), with the Linux input code of each
// (an X keycode is that code + 8), the W3C key name an older stored form uses, and the label
// shown for it.
#include <QString>
#include <optional>

namespace HidKeys {

inline constexpr qint64 usageTab = 0x2B;
inline constexpr qint64 usageSpace = 0x2C;
inline constexpr qint64 usageF1 = 0x3A;
inline constexpr qint64 usageF12 = 0x45;
// The digit keys 1 … 9, then 0.
inline constexpr qint64 usageDigit1 = 0x1E;
inline constexpr qint64 usageDigit0 = 0x27;

bool isKnownUsage(qint64 usage);
std::optional<int> evdevForUsage(qint64 usage);
std::optional<qint64> usageForEvdev(int evdev);
// Without a scan code (offscreen, synthetic events): letters, digits, F1–F12, Tab, Space and
// Enter from the Qt key.
std::optional<qint64> usageForQtKey(int qtKey);
// "KeyB", "Digit1", "F5", "Tab", "Space" … (any case).
std::optional<qint64> usageForKeyName(const QString& name);
// The logical key identifiers of the stored format that name one of our keys.
std::optional<qint64> usageForKeyId(qint64 keyId);
// Ctrl, Shift, Alt and Super on either side, and Caps Lock.
bool isModifierUsage(qint64 usage);
bool isFunctionKey(qint64 usage);
// Letters and digits as themselves, F1–F12, "⇥" for Tab, "␣" for Space, else "Unknown".
QString label(qint64 usage);

} // namespace HidKeys
