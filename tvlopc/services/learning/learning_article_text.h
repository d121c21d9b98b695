#pragma once
// Text and address rules shared by the learning article preparation and its video sources.
#include <QString>
#include <QUrl>
#include <optional>

// Unicode white space as articles from the web editor carry it: besides the ASCII controls
// and space also U+00A0, U+3000, U+FEFF and the other Unicode spaces.
bool isLearningWhiteSpace(QChar c);
QString learningTrim(const QString& text);

// The text parsed as an address in strict mode; none when it does not parse. Schemes and
// hosts come out in lower case.
std::optional<QUrl> learningParseUrl(const QString& text);
// Whether the address's host (and port, when the setting names one) is the configured
// "host" or "host:port", compared without regard to case.
bool learningUrlHostIs(const QUrl& url, const QString& hostSetting);
// Whether a path names a video file (mp4, mov, m4v, webm, mkv, flv or m3u8 after its last
// ".", in any letter case).
bool isLearningVideoFilePath(const QString& path);
