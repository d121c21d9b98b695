#pragma once
// Opens links in the system browser. Only http and https links are opened: a link from the
// server or the settings with another scheme (file:, javascript:, a program's scheme) is
// refused with "跳转链接错误".
#include <QString>
#include <QUrl>
#include <functional>

class UrlLaunchUtil {
public:
    static bool isOpenable(const QUrl& url);
    // True when the browser was asked to open it.
    static bool open(const QString& link);
    // The same without a word to the writer: false when the link is refused or the browser
    // could not be asked.
    static bool openQuietly(const QString& link);
    // Replaces the system browser (tests).
    static void setOpenerForTesting(std::function<bool(const QUrl&)> opener);
};
