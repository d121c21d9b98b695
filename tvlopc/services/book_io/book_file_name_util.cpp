/*
 * Turns free text into a file name in one pass of trimming, replacing and cutting, and builds an
 * export's suggested name on top of it.
 */
#include "services/book_io/book_file_name_util.h"

#include "services/book_io/book_io_text.h"

#include <QRegularExpression>

QString BookFileNameUtil::sanitize(const QString& value, const QString& fallback) {
    QString name = BookIoText::trim(value);
    for (QChar& c : name) {
        const char16_t u = c.unicode();
        if (u < 0x20 || u == u'<' || u == u'>' || u == u':' || u == u'"' || u == u'/' || u == u'\\' ||
            u == u'|' || u == u'?' || u == u'*') {
            c = QLatin1Char('_');
        }
    }
    static const QRegularExpression trailingDots(QStringLiteral("[. ]+$"));
    name.remove(trailingDots);
    // Removing the dots can bare other white space at the end, so the name is trimmed once more
    // before its length is measured.
    name = BookIoText::trim(name);
    if (name.size() > maxLength) {
        name.truncate(maxLength);
    }
    return name.isEmpty() ? fallback : name;
}

QString BookFileNameUtil::exportFileName(const QString& fieldText, bool bookMode, bool dedicated,
                                         BookExportScope scope) {
    QString name = sanitize(fieldText);
    if (name.isEmpty() || !bookMode) {
        // Returning early keeps an empty field from becoming a name made of the suffix alone.
        return name;
    }
    name += dedicated ? QStringLiteral("-专用格式") : QStringLiteral("-通用格式");
    if (!dedicated && scope != BookExportScope::all) {
        name += u'-' + BookExportScopes::label(scope);
    }
    return name;
}
