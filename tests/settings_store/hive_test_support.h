#pragma once
// Shared pieces of the settings store tests: a fixture with a fresh application-support folder
// and a byte builder that writes frames by hand, independently of the store's own encoder.
#include "support/coro.h"
#include "support/temp_app_support.h"
#include "utils/hive/hive_util.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QtEndian>
#include <bit>
#include <zlib.h>

class Bytes {
public:
    Bytes& u8(quint8 v) {
        _b.append(static_cast<char>(v));
        return *this;
    }
    Bytes& u32(quint32 v) {
        char b[4];
        qToLittleEndian(v, b);
        _b.append(b, 4);
        return *this;
    }
    Bytes& f64(double d) {
        char b[8];
        qToLittleEndian(std::bit_cast<quint64>(d), b);
        _b.append(b, 8);
        return *this;
    }
    Bytes& raw(const QByteArray& b) {
        _b.append(b);
        return *this;
    }
    Bytes& str(const QByteArray& utf8) { return u32(static_cast<quint32>(utf8.size())).raw(utf8); }
    const QByteArray& bytes() const { return _b; }

private:
    QByteArray _b;
};

inline quint32 zcrc(const QByteArray& b) {
    return static_cast<quint32>(
        ::crc32(0, reinterpret_cast<const Bytef*>(b.constData()), static_cast<uInt>(b.size())));
}

// A whole frame around a text key and an already encoded value (empty: a deletion).
inline QByteArray handFrame(const QByteArray& key, const QByteArray& encodedValue) {
    Bytes body;
    body.u8(1).u8(static_cast<quint8>(key.size())).raw(key).raw(encodedValue);
    Bytes head;
    head.u32(static_cast<quint32>(body.bytes().size() + 8)).raw(body.bytes());
    return Bytes().raw(head.bytes()).u32(zcrc(head.bytes())).bytes();
}

namespace hive_test {

// QCoro 0.8's waitFor (behind tvlo::test::runSync) never returns when the task throws after
// it suspended; this wrapper catches inside the coroutine and rethrows once the loop is done.
inline QCoro::Task<void> catching(QCoro::Task<void> task, std::exception_ptr* error) {
    try {
        co_await task;
    } catch (...) {
        *error = std::current_exception();
    }
}

inline void runSync(QCoro::Task<void>&& task) {
    std::exception_ptr error;
    tvlo::test::runSync(catching(std::move(task), &error));
    if (error) {
        std::rethrow_exception(error);
    }
}

} // namespace hive_test

class HiveTest : public AppSupportTest {
protected:
    void TearDown() override { HiveUtil::closeForTesting(); }

    QString hiveDir() const { return appSupport.appSupportPath() + QStringLiteral("/hive"); }
    QString dataPath() const { return hiveDir() + QStringLiteral("/settings.hive"); }
    QString rewritePath() const { return hiveDir() + QStringLiteral("/settings.hivec"); }

    static void open() { hive_test::runSync(HiveUtil::init()); }
    static void reopen() {
        HiveUtil::closeForTesting();
        open();
    }
    static void await(QCoro::Task<void>&& t) { hive_test::runSync(std::move(t)); }

    QByteArray readData() const { return readFile(dataPath()); }
    static QByteArray readFile(const QString& path) {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    void writeFile(const QString& path, const QByteArray& bytes) const {
        QDir().mkpath(hiveDir());
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(bytes);
    }

    HiveUtil hive;
};
