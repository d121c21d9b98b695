// The stored app lock: which kind is in force, the salted digests, legacy plain sequences and
// the order of the writes, on the real settings store file.
#include "shell_fixture.h"
#include "support/file_size_limit.h"
#include "utils/app_lock_util.h"
#include "utils/hive/hive_frame_codec.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

namespace {
using tvlo::test::runSync;

const QString typeKey = QString::fromLatin1(AppLockUtil::typeKey);
const QString digitKey = QString::fromLatin1(AppLockUtil::digitKey);
const QString gestureKey = QString::fromLatin1(AppLockUtil::gestureKey);

// setBool stores whatever type the HiveValue holds, so this can plant texts, numbers and lists
// alike. Waiting for the write matters to the tests that read the file right afterwards.
void put(const QString& key, HiveValue value) {
    runSync(HiveUtil().setBool(key, std::move(value)));
}

const QList<int> code = {1, 2, 3, 4, 5, 6};
const QList<int> pattern = {0, 4, 8, 5, 2};

class AppLockTest : public ShellTest {
protected:
    // Not a pure read: a match against a legacy plain sequence also replaces the stored value by a
    // digest.
    bool verifyDigits(QList<int> digits) {
        return runSync(AppLockUtil::verifyDigitPassword(std::move(digits)));
    }
    QString hiveFile() const { return appSupport.appSupportPath() + QStringLiteral("/hive/settings.hive"); }
    // Every frame of the file, superseded ones included, that stores a plain list under a
    // sequence key.
    QStringList plainFramesInFile() const {
        // Reads the file itself, because the store's memory shows just the latest value of a key
        // and would hide an older frame.
        QFile f(hiveFile());
        EXPECT_TRUE(f.open(QIODevice::ReadOnly));
        const QByteArray bytes = f.readAll();
        QStringList found;
        qsizetype offset = 0;
        for (;;) {
            const HiveFrameCodec::ReadResult r = HiveFrameCodec::readFrame(bytes, offset);
            if (r.status == HiveFrameCodec::ReadStatus::end ||
                r.status == HiveFrameCodec::ReadStatus::damaged) {
                break;
            }
            // Step over the frame before looking at it, so that one with a status other than ok is
            // skipped and does not end the scan.
            offset += r.length;
            // Null when the frame's key is not a text; such a frame cannot belong to either
            // sequence.
            const QString* k = std::get_if<QString>(&r.frame.key);
            // An empty list is how a cleared sequence is stored, so it does not count as a plain
            // one. A frame may also carry no value at all.
            if (r.status == HiveFrameCodec::ReadStatus::ok && k && (*k == digitKey || *k == gestureKey) &&
                r.frame.value && r.frame.value->type() == HiveValue::Type::intList &&
                !r.frame.value->toIntList().isEmpty()) {
                found << *k;
            }
        }
        return found;
    }
};
} // namespace

// The stored sequences decide, and the named kind matters only when both are present: "digit" then
// picks the code, while "none" falls to the pattern. A named kind without its sequence gives way
// to the other one, or to no lock if both are missing.
TEST_F(AppLockTest, TheKindInForceFollowsTheStoredSequences) {
    struct Row {
        const char* name;
        HiveValue kind;
        HiveValue digit;
        HiveValue gesture;
        AppLockType type;
        const char* status;
    };
    const HiveValue digest = AppLockUtil::digestOf(code);
    // An empty list and an absent key both mean that there is no sequence; the rows use both
    // forms.
    const HiveValue empty = QList<qint64>();
    const Row rows[] = {
        {"digit named, no code, a pattern", "digit", empty, AppLockUtil::digestOf(pattern),
         AppLockType::gesture, "手势密码"},
        {"nothing named, a code", HiveValue(), digest, HiveValue(), AppLockType::digit, "6位数字密码"},
        {"both stored, none named", "none", digest, AppLockUtil::digestOf(pattern), AppLockType::gesture,
         "手势密码"},
        {"digit named and stored", "digit", digest, AppLockUtil::digestOf(pattern), AppLockType::digit,
         "6位数字密码"},
        {"nothing at all", HiveValue(), HiveValue(), HiveValue(), AppLockType::none, "未开启"},
        {"gesture named, both empty", "gesture", empty, empty, AppLockType::none, "未开启"},
        {"an integer where the kind's text belongs", qint64(1), digest, empty, AppLockType::digit,
         "6位数字密码"},
        {"a value of neither form counts as present", HiveValue(), HiveValue(QList<double>{1.5}), empty,
         AppLockType::digit, "6位数字密码"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The rows share one store, so each row sets or removes all three keys. Otherwise a value
        // of the row before would leak into the next.
        for (const auto& [key, value] :
             {std::pair{typeKey, row.kind}, {digitKey, row.digit}, {gestureKey, row.gesture}}) {
            if (value.isNone()) {
                runSync(HiveUtil().remove(key));
            } else {
                put(key, value);
            }
        }
        EXPECT_EQ(AppLockUtil::type(), row.type);
        EXPECT_EQ(AppLockUtil::statusText(), QString::fromUtf8(row.status));
        EXPECT_EQ(AppLockUtil::isEnabled(), row.type != AppLockType::none);
    }
}

TEST_F(AppLockTest, ACodeIsStoredAsAFreshlySaltedDigestInTheFixedOrder) {
    // Starts from a pattern lock, so that the change to a code has something to replace under all
    // three keys.
    put(gestureKey, AppLockUtil::digestOf(pattern));
    put(typeKey, "gesture");
    QCoro::Task<void> first = AppLockUtil::setDigitPassword(code);
    // The code is written first; the other two keys wait for its write to reach the file.
    EXPECT_EQ(HiveUtil().get(gestureKey).type(), HiveValue::Type::text);
    EXPECT_EQ(HiveUtil().getString(typeKey), "gesture");
    runSync(std::move(first));
    const QString firstDigest = HiveUtil().getString(digitKey);
    EXPECT_EQ(HiveUtil().getIntList(gestureKey), QList<qint64>());
    EXPECT_EQ(HiveUtil().getString(typeKey), "digit");
    // The stored text is "sha256$", a salt of 32 hex digits (16 bytes), "$" and a digest of 64 hex
    // digits (32 bytes). The salt therefore starts at index 7 and the digest at 7 + 32 + 1 = 40,
    // the offsets used below.
    static const QRegularExpression form(QStringLiteral("^sha256\\$[0-9a-f]{32}\\$[0-9a-f]{64}$"));
    EXPECT_TRUE(form.match(firstDigest).hasMatch()) << firstDigest.toStdString();
    EXPECT_FALSE(firstDigest.contains(QStringLiteral("1,2,3")));

    runSync(AppLockUtil::setDigitPassword(code));
    const QString secondDigest = HiveUtil().getString(digitKey);
    // The same code gives another text because the salt is drawn anew for each call.
    EXPECT_NE(firstDigest, secondDigest);
    // Both texts must verify, each with the salt it carries. The near misses are a changed last
    // digit and a code that is merely a prefix.
    for (const QString& stored : {firstDigest, secondDigest}) {
        put(digitKey, stored);
        EXPECT_TRUE(verifyDigits(code));
        EXPECT_FALSE(verifyDigits({1, 2, 3, 4, 5, 7}));
        EXPECT_FALSE(verifyDigits({1, 2, 3, 4, 5}));
    }
    // The digest is SHA-256 over the salt and "1,2,3,4,5,6", as any later version must read it.
    const QByteArray salt = QByteArray::fromHex(secondDigest.mid(7, 32).toLatin1());
    const QByteArray expected = QCryptographicHash::hash(salt + "1,2,3,4,5,6", QCryptographicHash::Sha256);
    EXPECT_EQ(secondDigest.mid(40), QString::fromLatin1(expected.toHex()));

    runSync(AppLockUtil::setGesturePassword(pattern));
    EXPECT_EQ(AppLockUtil::type(), AppLockType::gesture);
    EXPECT_EQ(HiveUtil().getIntList(digitKey), QList<qint64>());
    EXPECT_TRUE(runSync(AppLockUtil::verifyGesturePassword(pattern)));
    EXPECT_FALSE(runSync(AppLockUtil::verifyGesturePassword({2, 5, 8, 4, 0}))); // reverse order

    // Clearing keeps the keys: it writes "none" and two empty lists instead of removing anything.
    runSync(AppLockUtil::clear());
    HiveUtil::closeForTesting(); // what the file holds, not memory
    runSync(HiveUtil::init());
    EXPECT_EQ(HiveUtil().getString(typeKey), "none");
    EXPECT_EQ(HiveUtil().getIntList(digitKey), QList<qint64>());
    EXPECT_EQ(HiveUtil().getIntList(gestureKey), QList<qint64>());
    EXPECT_FALSE(AppLockUtil::isEnabled());
}

TEST_F(AppLockTest, ALegacyPlainCodeVerifiesOnceAndIsThenStoredAsADigest) {
    put(digitKey, QList<qint64>{1, 2, 3, 4, 5, 6});
    put(gestureKey, QList<qint64>());
    put(typeKey, "digit");
    EXPECT_FALSE(verifyDigits({1, 2, 3, 4, 5, 7}));
    EXPECT_EQ(HiveUtil().get(digitKey).type(), HiveValue::Type::intList); // a miss rewrites nothing
    EXPECT_EQ(plainFramesInFile(), QStringList{digitKey});
    // Only a matching entry triggers the upgrade. Appending the digest would leave the plain list
    // in an earlier frame, so the empty result below also requires that the old frame has gone
    // from the file.
    EXPECT_TRUE(verifyDigits(code));
    EXPECT_EQ(plainFramesInFile(), QStringList()) << "no older frame keeps the digits";
    HiveUtil::closeForTesting();
    runSync(HiveUtil::init());
    const HiveValue upgraded = HiveUtil().get(digitKey);
    ASSERT_EQ(upgraded.type(), HiveValue::Type::text);
    EXPECT_TRUE(upgraded.toText().startsWith(QStringLiteral("sha256$")));
    EXPECT_EQ(HiveUtil().getIntList(gestureKey), QList<qint64>());
    EXPECT_EQ(HiveUtil().getString(typeKey), "digit");
    EXPECT_TRUE(verifyDigits(code));
    EXPECT_FALSE(verifyDigits({1, 2, 3, 4, 5, 7}));
}

TEST_F(AppLockTest, ANewLockOrNoneOverALegacyPlainSequenceLeavesNoFrameOfIt) {
    struct Row {
        const char* name;
        // A function and not a ready task, because a QCoro task starts running as soon as it is
        // created, which would be before the plain sequences are planted.
        std::function<QCoro::Task<void>()> change;
    };
    const Row rows[] = {
        {"a new code", [] { return AppLockUtil::setDigitPassword(code); }},
        {"a pattern instead", [] { return AppLockUtil::setGesturePassword(pattern); }},
        {"the lock cleared", [] { return AppLockUtil::clear(); }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        put(digitKey, QList<qint64>{1, 2, 3, 4, 5, 6});
        put(gestureKey, QList<qint64>{0, 4, 8, 5, 2});
        // Exactly the two frames just planted: the row before must have left none behind.
        ASSERT_EQ(plainFramesInFile().size(), 2);
        runSync(row.change());
        EXPECT_EQ(plainFramesInFile(), QStringList());
    }
}

TEST_F(AppLockTest, DamagedStoredValuesNeverMatch) {
    // The damaged rows are cut from a digest that is valid for this very code, so that a failure
    // to match comes from the form alone.
    const QString good = AppLockUtil::digestOf(code);
    const QString salt = good.mid(7, 32);
    const QString hash = good.mid(40);
    struct Row {
        const char* name;
        HiveValue value;
    };
    const Row rows[] = {
        {"salt one digit short", QStringLiteral("sha256$") + salt.left(31) + '$' + hash},
        {"digest one digit short", QStringLiteral("sha256$") + salt + '$' + hash.left(63)},
        {"digest one digit long", QStringLiteral("sha256$") + salt + '$' + hash + '0'},
        {"upper-case hex", QStringLiteral("sha256$") + salt.toUpper() + '$' + hash.toUpper()},
        {"another algorithm", QStringLiteral("md5$") + salt + '$' + hash},
        {"plain text of the code", QStringLiteral("123456")},
        {"a list of texts", QStringList{"1", "2", "3", "4", "5", "6"}},
        {"a number", qint64(123456)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        put(digitKey, row.value);
        // A damaged value still counts as a stored code. The lock stays on and refuses entry; it
        // does not silently turn off.
        EXPECT_TRUE(AppLockUtil::hasDigitPassword());
        EXPECT_FALSE(verifyDigits(code));
        // A failed check must not rewrite or drop the value.
        EXPECT_EQ(HiveUtil().get(digitKey), row.value);
    }
    // The control: the uncut digest matches, so the refusals above were not caused by the code or
    // the salt.
    put(digitKey, good);
    EXPECT_TRUE(verifyDigits(code));
}

TEST_F(AppLockTest, AFailedWriteStopsTheRestOfTheSequence) {
    put(gestureKey, AppLockUtil::digestOf(pattern));
    put(typeKey, "gesture");
    const qint64 size = QFileInfo(hiveFile()).size();
    ASSERT_GT(size, 0);
    {
        // Ten spare bytes cannot hold a frame with a digest text of 104 characters, so the first
        // write of the sequence, the one for the code, is the one that fails.
        tvlo::test::FileSizeLimit limit(size + 10);
        ASSERT_TRUE(limit.ok());
        EXPECT_THROW(runSync(AppLockUtil::setDigitPassword(code)), HiveWriteError);
    }
    // The pattern and its kind were never touched: the lock in force is still the pattern.
    EXPECT_EQ(HiveUtil().get(gestureKey).type(), HiveValue::Type::text);
    EXPECT_EQ(HiveUtil().getString(typeKey), "gesture");
    EXPECT_EQ(AppLockUtil::type(), AppLockType::gesture);
    EXPECT_TRUE(runSync(AppLockUtil::verifyGesturePassword(pattern)));
}

TEST(AppLockText, DigitTextAndSameness) {
    // The leading zero must survive, so the text is taken digit by digit and not as a number.
    EXPECT_EQ(AppLockUtil::digitTextToList(QStringLiteral("098765")), (QList<int>{0, 9, 8, 7, 6, 5}));
    EXPECT_TRUE(AppLockUtil::isSamePassword({0, 1, 2}, {0, 1, 2}));
    EXPECT_FALSE(AppLockUtil::isSamePassword({0, 1, 2}, {2, 1, 0}));
    // A common prefix is not enough; the lengths must agree too.
    EXPECT_FALSE(AppLockUtil::isSamePassword({0, 1, 2}, {0, 1, 2, 3}));
}
