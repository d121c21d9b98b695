#pragma once
// Online preview clips of package voices: one short WAV fetched over http(s), bounded in size
// and receiving time so that a preview cannot tie up memory or the network.
#include <QByteArray>
#include <QString>
#include <functional>
#include <qcoro/qcorotask.h>

class SpeechPreview {
public:
    static constexpr qint64 maxBytes = 2'097'152;
    static constexpr qint64 maxReceiveMs = 30'000;
    static constexpr qint64 timeoutMs = 15'000; // connection and silence

    // The clip's bytes; fails with the writer's text. stillWanted is asked at every chunk.
    static QCoro::Task<QByteArray> fetch(QString url, std::function<bool()> stillWanted);
    // http or https, a host, no user information.
    static bool isPreviewAddress(const QUrl& url);
};
