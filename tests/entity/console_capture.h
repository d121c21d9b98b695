/*
 * Swaps its own sink into JsonConsole on construction and puts the previous one back on
 * destruction, so nested captures must end in the reverse order of their start.
 */
#pragma once
// Collects the JSON core's console lines while it lives.
#include "generated/json/json_console.h"

#include <QStringList>
#include <mutex>

class ConsoleCapture {
public:
    ConsoleCapture() {
        _previous = JsonConsole::setSink([this](const QString& line) {
            std::lock_guard guard(_lock);
            _lines.append(line);
        });
    }
    ~ConsoleCapture() { JsonConsole::setSink(_previous); }

    QStringList lines() const {
        std::lock_guard guard(_lock);
        return _lines;
    }
    void clear() {
        std::lock_guard guard(_lock);
        _lines.clear();
    }

private:
    JsonConsole::Sink _previous;
    // Mutable so that lines() can lock it while const.
    mutable std::mutex _lock;
    QStringList _lines;
};
