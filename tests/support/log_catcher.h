/*
 * Collects log messages by making a static function the log facade's console sink. That function
 * has no instance, so the lines and their mutex are static and shared by all catchers: a new one
 * clears what an earlier one collected. Use one at a time.
 */
#pragma once
// Reads the messages of the lines the log facade prints (files off, every level) for as long
// as it lives.
#include "extension/json_util.h"
#include "utils/log_util.h"

#include <QString>
#include <QStringList>
#include <mutex>

class LogCatcher {
public:
    LogCatcher() {
        std::lock_guard lock(mutex());
        lines().clear();
        LogUtil::setEnabled(true);
        LogUtil::setWriteToFile(false);
        LogUtil::setMinimumLevel(LogUtil::levelDebug);
        LogUtil::setConsoleSink(&LogCatcher::handle);
    }
    // Leaves logging switched off; the settings from before the catcher are not restored.
    ~LogCatcher() {
        LogUtil::setConsoleSink(nullptr);
        LogUtil::setEnabled(false);
    }
    QStringList take() {
        std::lock_guard lock(mutex());
        // Copied and cleared under one lock, so a line logged meanwhile is kept for the next call.
        QStringList out = lines();
        lines().clear();
        return out;
    }
    QStringList all() const {
        std::lock_guard lock(mutex());
        return lines();
    }
    bool contains(const QString& prefix) const { return count(prefix) > 0; }
    // Messages that start with the prefix.
    int count(const QString& prefix) const {
        std::lock_guard lock(mutex());
        int n = 0;
        for (const auto& line : lines()) {
            n += line.startsWith(prefix) ? 1 : 0;
        }
        return n;
    }

private:
    static void handle(const QString& line) {
        // Parsed before the lock is taken. A line that is not a JSON object with a message is kept
        // whole.
        const auto json = JsonUtil::tryParse(line);
        const QString message = json && json->is_object() && json->contains("message")
                                    ? QString::fromStdString((*json)["message"].get<std::string>())
                                    : line;
        std::lock_guard lock(mutex());
        lines().push_back(message);
    }
    static std::mutex& mutex() {
        static std::mutex m;
        return m;
    }
    static QStringList& lines() {
        static QStringList l;
        return l;
    }
};
