/*
 * Turns link text into a checked address and passes it to the system browser, or to the
 * replacement opener if one is set. open() and openQuietly() share launch(), which tells a refused
 * link from one the browser could not be asked to open. open() then informs the user, while
 * openQuietly() reduces the result to a bool.
 */
#include "utils/url_launch_util.h"

#include "utils/error_zone.h"
#include "utils/hud_util.h"

#include <QClipboard>
#include <QDesktopServices>
#include <QGuiApplication>

namespace {
// Empty by default, in which case launch() uses QDesktopServices.
std::function<bool(const QUrl&)>& opener() {
    static std::function<bool(const QUrl&)> o;
    return o;
}
}  // namespace

bool UrlLaunchUtil::isOpenable(const QUrl& url) {
    const QString scheme = url.scheme().toLower();
    return url.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https")) &&
           !url.host().isEmpty();
}

namespace {
enum class Launch { refused, failed, opened };

Launch launch(const QString& link, QUrl& url) {
    // Strict parsing makes a malformed link invalid instead of repairing it, so isOpenable()
    // rejects it.
    url = QUrl(link.trimmed(), QUrl::StrictMode);
    if (link.trimmed().isEmpty() || !UrlLaunchUtil::isOpenable(url)) {
        return Launch::refused;
    }
    const bool opened = opener() ? opener()(url) : QDesktopServices::openUrl(url);
    return opened ? Launch::opened : Launch::failed;
}
}  // namespace

bool UrlLaunchUtil::openQuietly(const QString& link) {
    QUrl url;
    return launch(link, url) == Launch::opened;
}

bool UrlLaunchUtil::open(const QString& link) {
    QUrl url;
    const Launch result = launch(link, url);
    if (result == Launch::refused) {
        ErrorZone::spawn(HUDUtil::showToast(QStringLiteral("跳转链接错误")));
        return false;
    }
    const bool opened = result == Launch::opened;
    if (!opened) {
        // Reached for a failed launch but not a refused one, so a rejected link is not put on the
        // clipboard.
        if (QClipboard* clipboard = QGuiApplication::clipboard()) {
            clipboard->setText(url.toString());
        }
        ErrorZone::spawn(HUDUtil::showToast(QStringLiteral("无法打开浏览器，已经拷贝链接")));
    }
    return opened;
}

void UrlLaunchUtil::setOpenerForTesting(std::function<bool(const QUrl&)> o) {
    opener() = std::move(o);
}
