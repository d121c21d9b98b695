// Keeping the display awake: "屏幕常亮" reaches a recording screen saver on a private
// session bus (a dbus-daemon of the test's own), and the desktop's animation setting is read.
#include "platform/keep_awake/keep_awake.h"
#include "platform/motion/desktop_motion.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QThread>
#include <gtest/gtest.h>

namespace {

// The desktop's screen saver, as far as inhibitions go.
class RecordingScreenSaver : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.ScreenSaver")
public:
    QStringList calls;
    // Inhibit increments before it returns, so the first cookie handed out is 42 and the next 43.
    // The UnInhibit checks below rely on these numbers.
    uint next = 41;

public Q_SLOTS:
    uint Inhibit(const QString& app, const QString& reason) {
        calls << QStringLiteral("Inhibit %1 %2").arg(app, reason);
        return ++next;
    }
    void UnInhibit(uint cookie) { calls << QStringLiteral("UnInhibit %1").arg(cookie); }
};

class KeepAwakeTest : public ::testing::Test {
protected:
    QProcess daemon;
    QString address;

    void SetUp() override {
        // Without a fork the bus stays the direct child of this process, so kill() in TearDown
        // ends it. The address is printed on standard output, where SetUp reads it.
        daemon.start(QStringLiteral("dbus-daemon"), {QStringLiteral("--session"), QStringLiteral("--nofork"),
                                                      QStringLiteral("--print-address=1")});
        ASSERT_TRUE(daemon.waitForStarted(5000));
        ASSERT_TRUE(daemon.waitForReadyRead(5000));
        address = QString::fromUtf8(daemon.readLine()).trimmed();
        ASSERT_FALSE(address.isEmpty());
    }
    void TearDown() override {
        // Qt keeps connections under their names for the whole process, and connecting again under
        // a used name returns the old connection. Both names are therefore dropped before the bus
        // goes.
        QDBusConnection::disconnectFromBus(QStringLiteral("peer"));
        QDBusConnection::disconnectFromBus(QStringLiteral("client"));
        daemon.kill();
        daemon.waitForFinished(3000);
    }
    // The recording object lives on this thread, so its slots run only while events are processed
    // here. The last call of done() decides the result, which lets a condition met right at the
    // deadline still count.
    static bool waitUntil(const std::function<bool()>& done) {
        QElapsedTimer t;
        t.start();
        while (!done() && t.elapsed() < 5000) {
            QCoreApplication::processEvents();
            QThread::msleep(2);
        }
        return done();
    }
};

} // namespace

TEST_F(KeepAwakeTest, InhibitsWhileOnAndReleasesTheCookie) {
    QDBusConnection peerBus = QDBusConnection::connectToBus(address, QStringLiteral("peer"));
    ASSERT_TRUE(peerBus.isConnected());
    RecordingScreenSaver saver;
    // The object is exported before the service name is claimed, so whoever finds the name also
    // finds the object behind it.
    ASSERT_TRUE(peerBus.registerObject(QString::fromLatin1(KeepAwake::path), &saver, QDBusConnection::ExportAllSlots));
    ASSERT_TRUE(peerBus.registerService(QString::fromLatin1(KeepAwake::service)));

    KeepAwake awake(QDBusConnection::connectToBus(address, QStringLiteral("client")));
    int answers = 0;
    QObject::connect(&awake, &KeepAwake::settled, [&] { ++answers; });
    awake.setActive(true);
    ASSERT_TRUE(waitUntil([&] { return awake.cookie().has_value(); }));
    EXPECT_EQ(*awake.cookie(), 42u);
    ASSERT_EQ(saver.calls.size(), 1);
    EXPECT_TRUE(saver.calls[0].startsWith(QStringLiteral("Inhibit ")));
    EXPECT_TRUE(saver.calls[0].endsWith(QStringLiteral("屏幕常亮")));
    EXPECT_FALSE(awake.isX11Suspended());

    // Asking again holds the same inhibition.
    awake.setActive(true);
    awake.setActive(false);
    // One answer belongs to the first inhibition and one to its release. The repeated
    // setActive(true) adds neither an answer nor a call on the bus.
    ASSERT_TRUE(waitUntil([&] { return answers == 2; }));
    ASSERT_EQ(saver.calls.size(), 2);
    EXPECT_EQ(saver.calls[1], "UnInhibit 42");
    EXPECT_FALSE(awake.cookie());

    // Off before the answer came: the late cookie is released at once.
    awake.setActive(true);
    // No events are processed between the two calls, so the reply with cookie 43 cannot have
    // arrived yet. The recorded calls then end with an Inhibit at index 2 and its release at index
    // 3.
    awake.setActive(false);
    ASSERT_TRUE(waitUntil([&] { return saver.calls.size() == 4; }));
    EXPECT_EQ(saver.calls[3], "UnInhibit 43");
    EXPECT_FALSE(awake.cookie());
}

TEST(DesktopMotionTest, ReadsTheGtkAnimationSetting) {
    const QList<std::pair<const char*, std::optional<bool>>> cases{
        {"[Settings]\ngtk-enable-animations=false\n", false},
        {"[Settings]\ngtk-theme-name=Adwaita\ngtk-enable-animations = 0\n", false},
        {"[Settings]\ngtk-enable-animations=true\n", true},
        {"[Settings]\ngtk-theme-name=Adwaita\n", std::nullopt},
        {"[Settings]\ngtk-enable-animations=maybe\n", std::nullopt},
    };
    // An empty result means the text gives no answer: the key is absent or its value is not
    // understood. Spaces around the equals sign and the value 0 are accepted.
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(DesktopMotion::animationsEnabledInGtkSettings(QString::fromUtf8(text)), expected) << text;
    }
}

#include "keep_awake_test.moc"
