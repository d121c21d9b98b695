#include "utils/url_launch_util.h"

#include "utils/hud_util.h"
#include "main/error_zone.h"

#include <QClipboard>
#include <QDesktopServices>
#include <QGuiApplication>

namespace {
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

bool UrlLaunchUtil::open(const QString& link) {
    const QUrl url(link.trimmed(), QUrl::StrictMode);
    if (link.trimmed().isEmpty() || !isOpenable(url)) {
        ErrorZone::spawn(HUDUtil::showToast(QStringLiteral("跳转链接错误")));
        return false;
    }
    const bool opened = opener() ? opener()(url) : QDesktopServices::openUrl(url);
    if (!opened) {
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
