#pragma once
// The application's global hot keys as the shell drives them. Until the hot-key service is
// built no key is ever registered, so registering does nothing and there is nothing to
// unregister.
#include <qcoro/qcorotask.h>

class HotKeyUtil {
public:
    static QCoro::Task<void> registerGlobalHotKey();
    static QCoro::Task<void> unregisterAll();
    static int registeredCount();
};
