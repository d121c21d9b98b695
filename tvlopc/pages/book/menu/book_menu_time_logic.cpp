/*
 * Relays a change of the row time preference as its own changed signal, until dispose() cuts both
 * the incoming connection and the listeners of that signal; disposing twice is harmless.
 */
#include "pages/book/menu/book_menu_time_logic.h"

#include "pages/book/utils/book_menu_time_util.h"

BookMenuTimeLogic::BookMenuTimeLogic(QObject* parent) : QObject(parent) {
    _subscription = connect(&BookMenuTimeUtil::changes(), &BookMenuTimeChanges::changed, this, [this](int) { refresh(); });
}

BookMenuTimeLogic::~BookMenuTimeLogic() { dispose(); }

void BookMenuTimeLogic::refresh() {
    if (_disposed) return;
    Q_EMIT changed();
}

void BookMenuTimeLogic::dispose() {
    if (_disposed) return;
    _disposed = true;
    disconnect(_subscription);
    disconnect(this, &BookMenuTimeLogic::changed, nullptr, nullptr);
}
