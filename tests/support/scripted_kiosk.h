#pragma once
// The locked full screen as a script: each enable and disable takes the next answer of its
// list ("ok", "false", or "fail:<reason>"; "ok" once a list is used up) and waits while its
// hold flag is set. Installed for the object's lifetime.
#include "platform/clock/clock.h"
#include "platform/desktop_kiosk_mode/desktop_kiosk_mode.h"

#include <QStringList>
#include <memory>
#include <stdexcept>

struct KioskScript {
    QStringList enable, disable;
    bool holdEnable = false, holdDisable = false;
    int enables = 0, disables = 0;
};

class ScriptedKiosk : public DesktopKioskModePlatform {
public:
    explicit ScriptedKiosk(std::shared_ptr<KioskScript> script) : _s(std::move(script)) {}
    QCoro::Task<QVariant> enableKioskMode() override {
        ++_s->enables;
        return answer(_s, &KioskScript::enable, &KioskScript::holdEnable);
    }
    QCoro::Task<QVariant> disableKioskMode() override {
        ++_s->disables;
        return answer(_s, &KioskScript::disable, &KioskScript::holdDisable);
    }

private:
    static QCoro::Task<QVariant> answer(std::shared_ptr<KioskScript> s, QStringList KioskScript::*list,
                                        bool KioskScript::*hold) {
        const QString outcome = ((*s).*list).isEmpty() ? QStringLiteral("ok") : ((*s).*list).takeFirst();
        while ((*s).*hold) {
            co_await Clock::delay(10);
        }
        if (outcome.startsWith(QLatin1String("fail:"))) {
            throw std::runtime_error(outcome.mid(5).toStdString());
        }
        co_return QVariant(outcome != QLatin1String("false"));
    }
    std::shared_ptr<KioskScript> _s;
};

struct ScriptedKioskInstall {
    std::shared_ptr<KioskScript> script = std::make_shared<KioskScript>();
    ScriptedKioskInstall() { DesktopKioskMode::setPlatform(std::make_unique<ScriptedKiosk>(script)); }
    ~ScriptedKioskInstall() { DesktopKioskMode::setPlatform(nullptr); }
    KioskScript* operator->() { return script.get(); }
};
