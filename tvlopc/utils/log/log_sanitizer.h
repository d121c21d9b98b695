#pragma once
// Masks secrets, personal data, written content and local paths in everything that is logged,
// printed or reported. Static and side-effect free; safe from any thread.
//
// The text rules run as whole-text passes in a fixed order. Applying them to their own output
// changes nothing, so a line may be sanitised again (the console does) without growing marks.
#include "extension/json_util.h"

#include <QByteArray>
#include <QString>
#include <functional>
#include <optional>

class LogSanitizer {
public:
    // The text with every text rule applied.
    static QString sanitizeText(const QString& text);
    // sanitizeText cut by `cut` to what is stored. A text that the cut shortened (whose end may
    // now form something new) is sanitised once more and cut again, so what is kept has passed
    // the rules as it stands.
    static QString sanitizeAndCut(const QString& text, const std::function<QString(const QString&)>& cut);
    // A sanitised copy: objects and arrays rebuilt, strings sanitised, values under secret,
    // phone or content keys masked; numbers, booleans and null unchanged.
    static Json sanitizeValue(const Json& value, const QString& key = QString());
    static Json sanitizeMap(const Json& map) { return sanitizeValue(map); }
    // A console line: JSON text is decoded, sanitised value by value and encoded again; any
    // other text gets sanitizeText. No text gives "null".
    static QString sanitizeConsoleLine(const std::optional<QString>& text);
    // The text with its variable parts (ids, hashes, numbers, URLs) replaced, for error
    // fingerprints.
    static QString normalizeForFingerprint(const QString& text);
    // A short description of a request body without its content.
    static QString describePayload(const Json& body);
    static QString describePayload(const QByteArray& body);
    // The path part of a URL only: "/" when empty, "[INVALID_ROUTE]" when the text is no URL.
    static QString safeRoute(const QString& url);

    // Exposed for the table tests.
    static QString maskPath(const QString& path);
    static QString maskPhone(const QString& text);
    static QString maskEmail(const QString& text);
    static QString normalizeKey(const QString& key);
    // Whether an authorisation URL of the QQ sign-in is one that may stay in the logs: it
    // carries no secret, only the public sign-in parameters.
    static bool isSafeQqAuthorizationUrl(const QString& url);
    // Caps the matcher's work for each match (its match limit), so that tests can drive a scan
    // that cannot finish; 0 lifts the cap.
    static void setMatchLimitForTests(int limit);
};
