#pragma once
// An environment variable set for a scope: the earlier value (or its absence) comes back at the
// end, also when a failed assertion leaves the test early.
#include <QByteArray>
#include <QtGlobal>

namespace tvlo::test {

class ScopedEnvironment {
public:
    ScopedEnvironment(const char* name, const QByteArray& value) : _name(name), _previous(qgetenv(name)) {
        qputenv(name, value);
    }
    ~ScopedEnvironment() {
        if (_previous.isNull()) {
            qunsetenv(_name);
        } else {
            qputenv(_name, _previous);
        }
    }
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

private:
    const char* _name;
    QByteArray _previous;
};

} // namespace tvlo::test
