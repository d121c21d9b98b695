#include "mindmap_engine/src/utils/url_opener.h"

#include <QDesktopServices>
#include <exception>

namespace mindmap {
namespace {

ExternalUrlOpener& urlOpenerSlot() {
    static ExternalUrlOpener opener;
    return opener;
}

} // namespace

bool isOpenableExternalUrl(const QUrl& url) {
    if (!url.isValid())
        return false;
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("mailto"))
        return !url.path().isEmpty();
    return (scheme == QLatin1String("http") || scheme == QLatin1String("https")) && !url.host().isEmpty();
}

bool openExternalUrl(const QString& urlText) {
    const QUrl url(urlText, QUrl::StrictMode);
    if (!isOpenableExternalUrl(url))
        return false;
    try {
        const ExternalUrlOpener& opener = urlOpenerSlot();
        return opener ? opener(url) : QDesktopServices::openUrl(url);
    } catch (const std::exception&) {
        return false;
    }
}

void setExternalUrlOpener(ExternalUrlOpener opener) {
    urlOpenerSlot() = std::move(opener);
}

} // namespace mindmap
