#pragma once
// Leading-edge debouncing of clicks: the first call of an action runs at once; further calls
// are dropped until 300 ms pass without one (each dropped call restarts the window). Timers
// go through Clock. UI thread only.
#include <QByteArray>
#include <QString>
#include <cstring>
#include <functional>
#include <type_traits>

class TimingUtil {
public:
    static constexpr qint64 debounceWindowMs = 300;

    // Debounces under a text key.
    static void debounce(const QString& key, const std::function<void()>& action);

    // Debounces under the identity of a method of an object: two calls with the same object
    // and the same member are the same action, whatever callable is passed.
    template <typename C, typename M>
    static void debounce(const C* object, M C::*member, const std::function<void()>& action) {
        debounceKeyed(memberKey(object, member), action);
    }

    // Debounces a call of the object's method itself.
    template <typename C, typename R>
    static void debounce(C* object, R (C::*method)()) {
        debounceKeyed(memberKey<C>(object, method), [object, method] { (object->*method)(); });
    }

    // Forgets every window (tests).
    static void resetForTesting();

private:
    template <typename C, typename P>
    static QByteArray memberKey(const C* object, P member) {
        static_assert(std::is_trivially_copyable_v<P>);
        QByteArray key(1 + sizeof(const void*) + sizeof(P), '\0');
        key[0] = 'o';
        const void* address = object;
        std::memcpy(key.data() + 1, &address, sizeof(address));
        std::memcpy(key.data() + 1 + sizeof(address), &member, sizeof(P));
        return key;
    }
    static void debounceKeyed(const QByteArray& key, const std::function<void()>& action);
};
