#pragma once
// Hands a link of a node to the desktop. Only web and mail links leave the engine: a map from
// a sync or a template may carry file:, smb: or a program's own scheme, which the desktop
// would open as a local file or a program start.
#include <QString>
#include <QUrl>
#include <functional>

namespace mindmap {

using ExternalUrlOpener = std::function<bool(const QUrl&)>;

// True when the link parses, has an allowed scheme (http, https, mailto) and the opener
// accepted it; every other outcome, a refusal included, is a silent false.
bool openExternalUrl(const QString& urlText);
bool isOpenableExternalUrl(const QUrl& url);
// A mailto: link cut down to its addresses and the fields to, cc, bcc, subject and body, for
// every opener of outside links: mail programs read fields such as attach or attachment as
// an order to attach a local file. Any other link is returned as it is.
QUrl mailtoWithSafeFields(const QUrl& url);
// Replaces QDesktopServices::openUrl; an empty function restores it.
void setExternalUrlOpener(ExternalUrlOpener opener);

} // namespace mindmap
