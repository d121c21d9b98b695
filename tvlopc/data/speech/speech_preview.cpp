/*
 * Downloads one voice sample over http(s) and returns its bytes once they look like a WAV. fetch()
 * sends the request, and the reply's signals feed one shared transfer record: headers start a
 * receive limit, chunks are appended while size, time and the caller's interest allow, and either
 * the finish handler or a failure completes the record's signal. The coroutine waits on that
 * signal, then cuts off the reply and drops the client before it checks the header. The handlers
 * hold a raw pointer to the record, which the coroutine keeps alive until they are disconnected.
 */
#include "data/speech/speech_preview.h"

#include "data/http/network_client_factory.h"
#include "platform/clock/clock.h"
#include "platform/clock/completion_signal.h"
#include "tvlo_onnxruntime/src/speech_errors.h"

#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QUrl>

namespace {
// A failure of the HTTP client itself: connection, time-out, unsuccessful status.
struct SpeechPreviewTransportFailure {};

struct SpeechPreviewTransfer {
    QNetworkReply* reply = nullptr;
    std::shared_ptr<CompletionSignal> done = std::make_shared<CompletionSignal>();
    QByteArray bytes;
    std::optional<qint64> arrivedUs; // when the response arrived
    bool ended = false;
    std::function<bool()> stillWanted;
    std::unique_ptr<ClockTimer> limit;
};

void speechPreviewFail(SpeechPreviewTransfer* t, std::exception_ptr error) {
    if (t->ended) {
        return;
    }
    // Set before abort(), which makes the reply emit finished: that handler must find the transfer
    // over, or it would treat the abort as a failure of its own.
    t->ended = true;
    if (t->limit) {
        t->limit->cancel();
    }
    if (!t->reply->isFinished()) {
        t->reply->abort();
    }
    t->done->complete(std::move(error));
}

std::exception_ptr speechPreviewTooLarge() {
    return std::make_exception_ptr(SpeechStateError(QStringLiteral("试听文件过大，请管理员使用2MB以内的短WAV")));
}

// Headers and chunks both lead here, and whichever comes first starts the clock. Later calls
// change nothing, so a slow trickle of data cannot extend the limit.
void speechPreviewArrived(SpeechPreviewTransfer* t) {
    if (t->arrivedUs) {
        return;
    }
    t->arrivedUs = Clock::instance().monotonicUs();
    // Receiving is bounded even when no further chunk arrives to be checked.
    t->limit = Clock::instance().singleShot(SpeechPreview::maxReceiveMs, [t] { speechPreviewFail(t, speechPreviewTooLarge()); });
}

void speechPreviewChunk(SpeechPreviewTransfer* t) {
    if (t->ended) {
        return;
    }
    speechPreviewArrived(t);
    const QByteArray chunk = t->reply->readAll();
    const int status = t->reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // toInt() gives 0 while no status is known, and such a chunk is kept. The body of a 404 is
    // read and dropped, and the finish handler then reports the failure.
    if (status != 0 && (status < 200 || status > 299)) {
        return; // the body of a failure is not the clip
    }
    if (chunk.isEmpty()) {
        return;
    }
    if (t->stillWanted && !t->stillWanted()) {
        speechPreviewFail(t, std::make_exception_ptr(SpeechStateError(QStringLiteral("试听已结束"))));
        return;
    }
    const qint64 elapsedMs = (Clock::instance().monotonicUs() - *t->arrivedUs) / 1000;
    // Tested before appending, so the buffer cannot pass the limit: with 2,000,000 bytes held, a
    // chunk of 97,152 still fits and one of 97,153 fails.
    if (t->bytes.size() + chunk.size() > SpeechPreview::maxBytes || elapsedMs > SpeechPreview::maxReceiveMs) {
        speechPreviewFail(t, speechPreviewTooLarge());
        return;
    }
    t->bytes.append(chunk);
}
} // namespace

bool SpeechPreview::isPreviewAddress(const QUrl& url) {
    const QString scheme = url.scheme();
    return url.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https")) &&
           !url.host().isEmpty() && url.userInfo().isEmpty();
}

QCoro::Task<QByteArray> SpeechPreview::fetch(QString url, std::function<bool()> stillWanted) {
    const QUrl address(url, QUrl::StrictMode);
    if (!isPreviewAddress(address)) {
        throw SpeechStateError(QStringLiteral("试听地址无效"));
    }
    std::unique_ptr<NetworkClient> client = NetworkClientFactory::createClient(NetworkClientOptions{timeoutMs, timeoutMs});
    QNetworkRequest request(address);
    // Asks for an uncompressed body, so that the size limit counts the bytes of the clip itself.
    request.setRawHeader("Accept-Encoding", "identity");
    // Every hop must be an address a preview may come from.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::UserVerifiedRedirectPolicy);
    auto transfer = std::make_shared<SpeechPreviewTransfer>();
    transfer->stillWanted = std::move(stillWanted);
    QNetworkReply* reply = client->send(request, "GET", nullptr);
    transfer->reply = reply;
    SpeechPreviewTransfer* t = transfer.get();
    QObject::connect(reply, &QNetworkReply::redirected, reply, [t](const QUrl& next) {
        if (isPreviewAddress(next)) {
            Q_EMIT t->reply->redirectAllowed();
        } else {
            speechPreviewFail(t, std::make_exception_ptr(SpeechStateError(QStringLiteral("试听地址无效"))));
        }
    });
    QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, [t] { speechPreviewArrived(t); });
    QObject::connect(reply, &QNetworkReply::readyRead, reply, [t] { speechPreviewChunk(t); });
    QObject::connect(reply, &QNetworkReply::finished, reply, [t] {
        if (t->ended) {
            return;
        }
        const int status = t->reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if (t->reply->error() != QNetworkReply::NoError || status < 200 || status > 299) {
            speechPreviewFail(t, std::make_exception_ptr(SpeechPreviewTransportFailure{}));
            return;
        }
        // Data may still be unread when the reply finishes. Draining it can itself fail the
        // transfer, hence the second look at ended.
        speechPreviewChunk(t);
        if (t->ended) {
            return;
        }
        t->ended = true;
        if (t->limit) {
            t->limit->cancel();
        }
        t->done->complete();
    });
    // The failure is kept rather than thrown on, so that the clean-up below runs on both paths.
    std::exception_ptr failure;
    try {
        CompletionSignal::Awaiter waiting = CompletionSignal::wait(transfer->done);
        co_await waiting;
    } catch (const SpeechPreviewTransportFailure&) {
        failure = std::make_exception_ptr(SpeechStateError(QStringLiteral("试听加载失败，请稍后重试")));
    } catch (...) {
        failure = std::current_exception();
    }
    // Open connections are forced shut with the client.
    reply->disconnect();
    reply->deleteLater();
    client.reset();
    if (failure) {
        std::rethrow_exception(failure);
    }
    QByteArray bytes = std::move(transfer->bytes);
    if (bytes.size() < 44 || !bytes.startsWith("RIFF") || bytes.mid(8, 4) != "WAVE") {
        throw SpeechFormatError(QStringLiteral("试听文件必须是WAV音频"));
    }
    co_return bytes;
}
