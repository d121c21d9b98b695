/*
 * Small text and address checks that keep no state: trimming, strict parsing, host comparison and
 * the video-extension test. The parsing and host checks return none or false on empty input.
 */
#include "services/learning/learning_article_text.h"

#include <QStringList>

bool isLearningWhiteSpace(QChar c) {
    // QChar::isSpace covers the controls 9–13, the Unicode spaces, U+0085 and U+3000.
    return c.isSpace() || c == QChar(0xFEFF);
}

QString learningTrim(const QString& text) {
    qsizetype from = 0;
    qsizetype to = text.size();
    while (from < to && isLearningWhiteSpace(text[from])) ++from;
    while (to > from && isLearningWhiteSpace(text[to - 1])) --to;
    if (from == 0 && to == text.size()) return text;
    return text.mid(from, to - from);
}

std::optional<QUrl> learningParseUrl(const QString& text) {
    if (text.isEmpty()) return std::nullopt;
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid()) return std::nullopt;
    return url;
}

bool learningUrlHostIs(const QUrl& url, const QString& hostSetting) {
    const QString setting = learningTrim(hostSetting).toLower();
    if (setting.isEmpty() || url.host().isEmpty()) return false;
    const qsizetype colon = setting.lastIndexOf(u':');
    if (colon > 0 && setting.indexOf(u']', colon) < 0) {
        bool ok = false;
        const int port = setting.mid(colon + 1).toInt(&ok);
        if (!ok) return false;
        return url.host().toLower() == setting.left(colon) && url.port() == port;
    }
    return url.host().toLower() == setting;
}

bool isLearningVideoFilePath(const QString& path) {
    static const QStringList kExtensions = {"mp4", "mov", "m4v", "webm", "mkv", "flv", "m3u8"};
    // The last dot may sit in a folder name: "/v1.2/clip" yields "2/clip", which is no extension
    // in the list.
    const qsizetype dot = path.lastIndexOf(u'.');
    if (dot < 0) return false;
    return kExtensions.contains(path.mid(dot + 1).toLower());
}
