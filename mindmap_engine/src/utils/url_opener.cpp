/*
 * Filters a link and passes it to the desktop or to an installed opener. Mail links are first
 * rebuilt from their address and permitted fields, then the scheme check decides on the rebuilt
 * link, so the opener receives exactly what was checked.
 */
#include "mindmap_engine/src/utils/url_opener.h"

#include <QDesktopServices>
#include <QStringList>
#include <QUrlQuery>
#include <exception>

namespace mindmap {
namespace {

// A function-local static, created on first use and empty until an opener is set.
ExternalUrlOpener& urlOpenerSlot() {
    static ExternalUrlOpener opener;
    return opener;
}

} // namespace

QUrl mailtoWithSafeFields(const QUrl& url) {
    if (!url.isValid() || url.scheme().compare(QLatin1String("mailto"), Qt::CaseInsensitive) != 0)
        return url;
    // An encoded "?" in the address would start the fields again once a program decodes it.
    QString address = url.path(QUrl::FullyDecoded);
    if (const qsizetype fieldsStart = address.indexOf(QLatin1Char('?')); fieldsStart >= 0)
        address.truncate(fieldsStart);
    // Decoding can turn sequences such as %0A into real line breaks, which are dropped from the
    // address here.
    address.removeIf([](QChar c) { return c.category() == QChar::Other_Control; });
    QStringList fields;
    for (const auto& [key, value] : QUrlQuery(url).queryItems(QUrl::FullyDecoded)) {
        const QString name = key.trimmed().toLower();
        // Names are compared trimmed and in lower case, so Subject=Hi&attach=x leaves subject=Hi.
        // Values are encoded again, which keeps an "&" inside a value from starting another field.
        if (name == QLatin1String("to") || name == QLatin1String("cc") || name == QLatin1String("bcc") ||
            name == QLatin1String("subject") || name == QLatin1String("body"))
            fields << name + QLatin1Char('=') + QString::fromLatin1(QUrl::toPercentEncoding(value));
    }
    QUrl out;
    out.setScheme(QStringLiteral("mailto"));
    out.setPath(address, QUrl::DecodedMode);
    if (!fields.isEmpty())
        out.setQuery(fields.join(QLatin1Char('&')), QUrl::StrictMode);
    return out;
}

bool isOpenableExternalUrl(const QUrl& url) {
    if (!url.isValid())
        return false;
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("mailto"))
        return !url.path().isEmpty();
    return (scheme == QLatin1String("http") || scheme == QLatin1String("https")) && !url.host().isEmpty();
}

bool openExternalUrl(const QString& urlText) {
    // Strict parsing makes malformed text an invalid URL, which passes through the mail step
    // unchanged and is refused below.
    const QUrl url = mailtoWithSafeFields(QUrl(urlText, QUrl::StrictMode));
    if (!isOpenableExternalUrl(url))
        return false;
    try {
        const ExternalUrlOpener& opener = urlOpenerSlot();
        // An empty function means the desktop service is used.
        return opener ? opener(url) : QDesktopServices::openUrl(url);
    } catch (const std::exception&) {
        return false;
    }
}

void setExternalUrlOpener(ExternalUrlOpener opener) {
    urlOpenerSlot() = std::move(opener);
}

} // namespace mindmap
