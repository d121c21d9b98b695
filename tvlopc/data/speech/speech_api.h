#pragma once
// Read-aloud's client of the server: the voice catalogue and the three steps of a voice-package
// download order. Every call needs a signed-in, settled account session, and a reply that
// arrives after the session changed is thrown away. Failures are SpeechStateError with the
// writer's text.
#include "entity/speech/speech_catalog_entity.h"
#include "entity/speech/speech_download_entity.h"
#include "extension/json_util.h"

#include <QString>
#include <QStringList>
#include <optional>
#include <qcoro/qcorotask.h>

class SpeechApi {
public:
    // The platform the speech server is told; it keeps the value it has always had, since the
    // server may rely on it. The voice-package tasks carry the same value.
    static constexpr const char* platform = "macos";
    static QString clientVersion();

    QCoro::Task<SpeechCatalogEntity> catalog();
    // task: the store's remembered download task, sent unchanged.
    QCoro::Task<SpeechDownloadEntity> create(Json task);
    // action "complete" or "failure". The order number is one path segment whatever it holds.
    QCoro::Task<SpeechDownloadEntity> task(QString orderNo, QString action, QString installationId,
                                           std::optional<QString> sha256 = std::nullopt,
                                           std::optional<QString> error = std::nullopt);

private:
    static QCoro::Task<Json> request(QStringList segments, Json body, Json query, bool sign);
};
