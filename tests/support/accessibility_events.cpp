#include "support/accessibility_events.h"

#include <QStringList>

// Qt drops every accessible event while no assistive technology is active, and the offscreen
// platform never activates it. Its accessibility object is switched on here as a reader's
// bridge does; these declarations name Qt's own exported members (no private headers here).
class QPlatformAccessibility {
public:
    void setActive(bool active);
};
class QPlatformIntegration {
public:
    QPlatformAccessibility* accessibility() const;
};
class QGuiApplicationPrivate {
public:
    static QPlatformIntegration* platform_integration;
};

namespace tvlo::test {
namespace {

HeardAccessibleEvents*& current() {
    static HeardAccessibleEvents* heard = nullptr;
    return heard;
}

void record(QAccessibleEvent* event) {
    HeardAccessibleEvents* heard = current();
    if (!heard) return;
    QAccessibleInterface* iface = event->accessibleInterface();
    heard->events.append({event->type(), iface ? iface->text(QAccessible::Name) : QString()});
}

void setAccessibilityActive(bool on) {
    // The base integration's object: the offscreen platform serves it as its own.
    const QPlatformIntegration* integration = QGuiApplicationPrivate::platform_integration;
    if (QPlatformAccessibility* platform = integration ? integration->accessibility() : nullptr)
        platform->setActive(on);
}

} // namespace

HeardAccessibleEvents::HeardAccessibleEvents() {
    current() = this;
    setAccessibilityActive(true);
    QAccessible::installUpdateHandler(record);
}

HeardAccessibleEvents::~HeardAccessibleEvents() {
    QAccessible::installUpdateHandler(nullptr);
    setAccessibilityActive(false);
    current() = nullptr;
}

bool HeardAccessibleEvents::spoke(const QString& text) const {
    for (const auto& [type, name] : events)
        if (type == QAccessible::Alert && name.contains(text)) return true;
    return false;
}

QString HeardAccessibleEvents::all() const {
    QStringList out;
    for (const auto& [type, name] : events)
        if (!name.isEmpty()) out << QStringLiteral("%1:%2").arg(int(type), 0, 16).arg(name);
    return out.join(QStringLiteral(", "));
}

} // namespace tvlo::test
