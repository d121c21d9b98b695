#pragma once
// The app lock (off, six-digit code, pattern) as the settings store holds it: the kind last
// chosen under appLockType and each sequence as a salted SHA-256 digest. Every operation
// reads the store afresh.
#include "utils/hive/hive_value.h"

#include <QList>
#include <QString>
#include <qcoro/qcorotask.h>

enum class AppLockType { none, gesture, digit };

class AppLockUtil {
public:
    static constexpr const char* typeKey = "appLockType";
    static constexpr const char* digitKey = "digitPassword";
    static constexpr const char* gestureKey = "gesturePassword";

    // The lock in force: the kind named under appLockType when its sequence is stored, else
    // the kind whose sequence is stored (the pattern first), else none.
    static AppLockType type();
    static bool isEnabled() { return type() != AppLockType::none; }
    // The settings row's label of type: "6位数字密码", "手势密码" or "未开启".
    static QString statusText();
    // Whether the key holds a value other than an empty list or text; a value of neither
    // stored form counts, so a damaged store keeps the lock in force.
    static bool hasDigitPassword();
    static bool hasGesturePassword();
    // The values as stored (an empty list when absent).
    static HiveValue digitPassword();
    static HiveValue gesturePassword();

    // Each writes the sequence's digest, empties the other sequence, then names the kind; each
    // write is awaited before the next, so a failing write stops the rest and is rethrown.
    static QCoro::Task<void> setDigitPassword(QList<int> digits);
    static QCoro::Task<void> setGesturePassword(QList<int> points);
    // Empties the pattern, then the code, then writes "none".
    static QCoro::Task<void> clear();

    static bool isSamePassword(const QList<int>& a, const QList<int>& b);
    // Whether the entry is the stored sequence. A sequence still stored as a plain list is
    // rewritten as a digest once it has matched (the other keys stay as they are), and the
    // store is compacted so that no older frame keeps the plain list. Setting or clearing a
    // lock over a plain list compacts likewise.
    static QCoro::Task<bool> verifyDigitPassword(QList<int> digits);
    static QCoro::Task<bool> verifyGesturePassword(QList<int> points);
    // Every character as one integer; the text holds digits only.
    static QList<int> digitTextToList(const QString& text);

    // The stored form of a sequence with a fresh 16-byte salt from the system's secure
    // source: "sha256$" + the salt's 32 hex digits + "$" + the 64 hex digits of
    // SHA-256(salt + the numbers in decimal joined with ",").
    static QString digestOf(const QList<int>& sequence);
};
