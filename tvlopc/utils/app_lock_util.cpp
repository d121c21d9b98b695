/*
 * Stores the app lock's digit code or gesture in the settings store and checks entries against it.
 * Setting one kind writes a salted SHA-256 text under its key, empties the other kind's key and
 * then records the kind's name. Checking reads the stored value, compares by its form, and turns
 * an older plain list into a digest after a match. The reported type follows the sequences
 * actually held, with the stored name deciding between them.
 */
#include "utils/app_lock_util.h"

#include "utils/hive/hive_util.h"

#include <QCryptographicHash>
#include <QRandomGenerator>
#include <climits>
#include <optional>

namespace {
// Must stay a multiple of 4, because digestOf fills the salt in 32-bit words. Stored digests also
// depend on it, since digestMatches expects exactly this length.
constexpr int saltBytes = 16;
const QString digestPrefix = QStringLiteral("sha256$");

QString key(const char* name) {
    return QString::fromLatin1(name);
}

bool holdsSequence(const HiveValue& v) {
    switch (v.type()) {
    case HiveValue::Type::none:
        return false;
    case HiveValue::Type::text:
        return !v.toText().isEmpty();
    case HiveValue::Type::intList:
        return !v.toIntList().isEmpty();
    case HiveValue::Type::doubleList:
        return !v.toDoubleList().isEmpty();
    case HiveValue::Type::boolList:
        return !v.toBoolList().isEmpty();
    case HiveValue::Type::textList:
        return !v.toTextList().isEmpty();
    case HiveValue::Type::mixedList:
        return !v.toMixedList().isEmpty();
    default:
        // A value of any other type counts as held, so the lock is still reported as set instead
        // of vanishing.
        return true;
    }
}

QByteArray sequenceBytes(const QList<int>& sequence) {
    QByteArray text;
    for (int i = 0; i < sequence.size(); ++i) {
        if (i > 0) {
            // The separator keeps different sequences apart: 1, 23 gives "1,23" and 12, 3 gives
            // "12,3", which would both be "123" without it.
            text += ',';
        }
        text += QByteArray::number(sequence[i]);
    }
    return text;
}

QByteArray digest(const QByteArray& salt, const QList<int>& sequence) {
    QCryptographicHash hash(QCryptographicHash::Sha256);
    // Salt first, then the sequence. Both creating and checking go through here, and a change of
    // order or encoding would make every stored digest stop matching.
    hash.addData(salt);
    hash.addData(sequenceBytes(sequence));
    return hash.result();
}

bool isLowerHex(QStringView text) {
    for (QChar c : text) {
        if (!((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f'))) {
            return false;
        }
    }
    return true;
}

// Equal-time comparison: the time taken tells nothing about how much of a digest matched.
bool sameBytes(const QByteArray& a, const QByteArray& b) {
    if (a.size() != b.size()) {
        return false;
    }
    unsigned char diff = 0;
    for (qsizetype i = 0; i < a.size(); ++i) {
        diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    }
    return diff == 0;
}

bool digestMatches(const QString& stored, const QList<int>& sequence) {
    if (!stored.startsWith(digestPrefix)) {
        return false;
    }
    const QStringView rest = QStringView(stored).mid(digestPrefix.size());
    const qsizetype sep = rest.indexOf(u'$');
    // After the prefix come 32 hex characters of salt, a "$" and 64 of digest, so the separator
    // sits at index 32 and the rest is 97 long.
    if (sep != 2 * saltBytes || rest.size() != sep + 1 + 64) {
        return false;
    }
    const QStringView saltHex = rest.left(sep);
    const QStringView digestHex = rest.mid(sep + 1);
    // Checked before decoding because QByteArray::fromHex skips invalid characters instead of
    // reporting them.
    if (!isLowerHex(saltHex) || !isLowerHex(digestHex)) {
        return false;
    }
    const QByteArray salt = QByteArray::fromHex(saltHex.toLatin1());
    return sameBytes(digest(salt, sequence), QByteArray::fromHex(digestHex.toLatin1()));
}

std::optional<QList<int>> plainSequence(const HiveValue& v) {
    QList<qint64> values;
    try {
        values = v.toIntList();
    } catch (const HiveTypeError&) {
        return std::nullopt;
    }
    QList<int> out;
    for (qint64 n : values) {
        // Refused instead of narrowed: 4294967297 cast to a 32-bit int would typically become 1
        // and could match a different sequence.
        if (n < INT_MIN || n > INT_MAX) {
            return std::nullopt;
        }
        out << static_cast<int>(n);
    }
    return out;
}

QCoro::Task<void> write(const char* name, HiveValue value) {
    QCoro::Task<void> stored = HiveUtil().setBool(key(name), std::move(value));
    co_await stored;
}

// A sequence from before the digest form, stored as a plain list.
bool holdsPlainSequence(const char* name) {
    const HiveValue v = HiveUtil().get(key(name));
    return holdsSequence(v) && v.type() != HiveValue::Type::text;
}

// An overwritten value stays in its older frame of the file until the store is rewritten.
QCoro::Task<void> dropSupersededFrames() {
    QCoro::Task<void> compacting = HiveUtil().compact();
    co_await compacting;
}

QCoro::Task<void> setSequence(const char* keyName, const char* otherKey, const char* typeName,
                              QList<int> sequence) {
    // Asked before the writes, which replace the very lists it looks for. Either key may hold an
    // old plain list, as both are overwritten below.
    const bool replacesPlain = holdsPlainSequence(keyName) || holdsPlainSequence(otherKey);
    const QString value = AppLockUtil::digestOf(sequence);
    // The new digest is written before the other key is emptied, so a sequence is held at every
    // point between the writes. The name comes last; until then type falls back on what is held.
    QCoro::Task<void> first = write(keyName, value);
    co_await first;
    QCoro::Task<void> second = write(otherKey, QList<qint64>());
    co_await second;
    QCoro::Task<void> third = write(AppLockUtil::typeKey, QString::fromLatin1(typeName));
    co_await third;
    if (replacesPlain) {
        QCoro::Task<void> compacting = dropSupersededFrames();
        co_await compacting;
    }
}

bool storedValueMatches(const HiveValue& stored, const QList<int>& sequence) {
    // An empty stored list is turned away here, otherwise an empty entry would equal it and pass.
    if (!holdsSequence(stored)) {
        return false;
    }
    if (stored.type() == HiveValue::Type::text) {
        return digestMatches(stored.toText(), sequence);
    }
    const std::optional<QList<int>> plain = plainSequence(stored);
    return plain && AppLockUtil::isSamePassword(*plain, sequence);
}

// Compares the entry with the value under one key. A match with a plain list is answered after the
// digest is written and the store compacted, so a failure of either reaches the caller instead of
// the answer. A wrong entry writes nothing.
QCoro::Task<bool> verify(const char* keyName, QList<int> entry) {
    const HiveValue stored = HiveUtil().get(key(keyName));
    if (!storedValueMatches(stored, entry)) {
        co_return false;
    }
    if (stored.type() != HiveValue::Type::text) {
        // A sequence from before the digest form: stored again as a digest now that it is known.
        QCoro::Task<void> upgraded = write(keyName, AppLockUtil::digestOf(entry));
        co_await upgraded;
        QCoro::Task<void> compacting = dropSupersededFrames();
        co_await compacting;
    }
    co_return true;
}
} // namespace

// The stored name counts when its own sequence is held. Otherwise a held gesture wins over a digit
// code: the name "digit" with just a gesture stored gives gesture, and the name "none" with a
// digit code stored gives digit.
AppLockType AppLockUtil::type() {
    const HiveValue named = HiveUtil().get(key(typeKey));
    const QString kind = named.type() == HiveValue::Type::text ? named.toText() : QString();
    const bool gesture = hasGesturePassword();
    const bool digit = hasDigitPassword();
    if (kind == QLatin1String("gesture") && gesture) {
        return AppLockType::gesture;
    }
    if (kind == QLatin1String("digit") && digit) {
        return AppLockType::digit;
    }
    if (gesture) {
        return AppLockType::gesture;
    }
    return digit ? AppLockType::digit : AppLockType::none;
}

QString AppLockUtil::statusText() {
    switch (type()) {
    case AppLockType::digit:
        return QStringLiteral("6位数字密码");
    case AppLockType::gesture:
        return QStringLiteral("手势密码");
    case AppLockType::none:
        break;
    }
    return QStringLiteral("未开启");
}

bool AppLockUtil::hasDigitPassword() {
    return holdsSequence(digitPassword());
}

bool AppLockUtil::hasGesturePassword() {
    return holdsSequence(gesturePassword());
}

HiveValue AppLockUtil::digitPassword() {
    const HiveValue v = HiveUtil().get(key(digitKey));
    // A missing key reads as an empty list, the same form that clearing leaves, so callers see one
    // kind of "not set".
    return v.isNone() ? HiveValue(QList<qint64>()) : v;
}

HiveValue AppLockUtil::gesturePassword() {
    const HiveValue v = HiveUtil().get(key(gestureKey));
    return v.isNone() ? HiveValue(QList<qint64>()) : v;
}

QCoro::Task<void> AppLockUtil::setDigitPassword(QList<int> digits) {
    QCoro::Task<void> stored = setSequence(digitKey, gestureKey, "digit", std::move(digits));
    co_await stored;
}

QCoro::Task<void> AppLockUtil::setGesturePassword(QList<int> points) {
    QCoro::Task<void> stored = setSequence(gestureKey, digitKey, "gesture", std::move(points));
    co_await stored;
}

QCoro::Task<void> AppLockUtil::clear() {
    // Must precede the writes, since afterwards neither key would show that a plain list had been
    // there.
    const bool replacesPlain = holdsPlainSequence(gestureKey) || holdsPlainSequence(digitKey);
    QCoro::Task<void> pattern = write(gestureKey, QList<qint64>());
    co_await pattern;
    QCoro::Task<void> code = write(digitKey, QList<qint64>());
    co_await code;
    QCoro::Task<void> kind = write(typeKey, QStringLiteral("none"));
    co_await kind;
    if (replacesPlain) {
        QCoro::Task<void> compacting = dropSupersededFrames();
        co_await compacting;
    }
}

bool AppLockUtil::isSamePassword(const QList<int>& a, const QList<int>& b) {
    // Length and order both count: 1, 2, 3 differs from 3, 2, 1.
    return a == b;
}

QCoro::Task<bool> AppLockUtil::verifyDigitPassword(QList<int> digits) {
    QCoro::Task<bool> answer = verify(digitKey, std::move(digits));
    const bool ok = co_await answer;
    co_return ok;
}

QCoro::Task<bool> AppLockUtil::verifyGesturePassword(QList<int> points) {
    QCoro::Task<bool> answer = verify(gestureKey, std::move(points));
    const bool ok = co_await answer;
    co_return ok;
}

QList<int> AppLockUtil::digitTextToList(const QString& text) {
    QList<int> out;
    out.reserve(text.size());
    for (QChar c : text) {
        // A character that is not a digit becomes -1 and keeps its place, so "12a" gives 1, 2, -1
        // and the list is as long as the text.
        out << c.digitValue();
    }
    return out;
}

// Each call draws a new salt, so the same sequence gives a different text every time. Compare
// through digestMatches, which reuses the stored salt, never by comparing two results of this
// method.
QString AppLockUtil::digestOf(const QList<int>& sequence) {
    QByteArray salt(saltBytes, Qt::Uninitialized);
    // Four 32-bit words cover all 16 bytes, which the constructor above left uninitialised.
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32*>(salt.data()), saltBytes / 4);
    return digestPrefix + QString::fromLatin1(salt.toHex()) + QLatin1Char('$') +
           QString::fromLatin1(digest(salt, sequence).toHex());
}
