#pragma once
// Keeps the display awake while the writer asks for it: an inhibition at the desktop's
// screen saver (org.freedesktop.ScreenSaver over the session bus), else, on an X server, the
// screen saver suspended through the XScreenSaver extension. Calls never wait on the bus.
#include <QDBusConnection>
#include <QObject>
#include <optional>

class KeepAwake : public QObject {
    Q_OBJECT
public:
    static constexpr const char* service = "org.freedesktop.ScreenSaver";
    static constexpr const char* path = "/org/freedesktop/ScreenSaver";

    // The process-wide one, on the session bus.
    static KeepAwake& instance();
    explicit KeepAwake(QDBusConnection bus, QObject* parent = nullptr);
    ~KeepAwake() override;

    // On: hold an inhibition (or suspend the X screen saver); off: release it.
    void setActive(bool on);
    bool isActive() const { return _wanted; }
    // The inhibition the screen saver granted, while one is held.
    std::optional<uint> cookie() const { return _cookie; }
    // The X screen saver is suspended by us.
    bool isX11Suspended() const { return _x11Suspended; }

Q_SIGNALS:
    // A request to the bus was answered (tests wait for it).
    void settled();

private:
    void sync();
    void suspendX11(bool on);
    QDBusConnection _bus;
    bool _wanted = false;
    bool _pending = false;
    std::optional<uint> _cookie;
    bool _x11Suspended = false;
};
