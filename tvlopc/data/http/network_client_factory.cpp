#include "data/http/network_client_factory.h"

#include "platform/clock/clock.h"

#include <QIODevice>
#include <QNetworkAccessManager>
#include <QNetworkCookie>
#include <QNetworkCookieJar>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <algorithm>
#include <atomic>
#include <cstring>

namespace {

const char* const kTimeoutProperty = "tvloTimeoutKind";
const char* const kCertificateProperty = "tvloCertificateErrors";
std::atomic<int> networkRepliesInFlight{0};

// Accepts no cookies and offers none: requests carry only what the road puts in them.
class NoCookieJar : public QNetworkCookieJar {
public:
    using QNetworkCookieJar::QNetworkCookieJar;
    QList<QNetworkCookie> cookiesForUrl(const QUrl&) const override { return {}; }
    bool setCookiesFromUrl(const QList<QNetworkCookie>&, const QUrl&) override { return false; }
};

// Watches one reply: the connect time-out runs until the request is out (or its body starts
// to go), then every silence longer than the receive time-out aborts the reply; the whole
// time-out runs from the start to the end however the bytes come. Uses the clock so that
// tests control it.
class ReplyTimeoutWatcher : public QObject {
public:
    ReplyTimeoutWatcher(QNetworkReply* reply, NetworkClientOptions options)
        : QObject(reply), _reply(reply), _options(options) {
        ++networkRepliesInFlight;
        if (_options.wholeTimeoutMs && *_options.wholeTimeoutMs > 0) {
            // A reply that has not begun by then fails as the silence it is.
            _deadline = Clock::instance().singleShot(*_options.wholeTimeoutMs, [this] {
                expire(_answering ? NetworkTimeoutKind::whole
                       : _sent    ? NetworkTimeoutKind::receive
                                  : NetworkTimeoutKind::connect);
            });
        }
        arm(_options.connectTimeoutMs, NetworkTimeoutKind::connect);
        // Sending has its own limit when the caller sets one; once the request is out, silence
        // counts.
        connect(reply, &QNetworkReply::uploadProgress, this, [this](qint64 sent, qint64) {
            if (sent > 0 && !_sent && !_sending) {
                _sending = true;
                arm(_options.sendTimeoutMs, NetworkTimeoutKind::send);
            }
        });
        connect(reply, &QNetworkReply::requestSent, this, [this] { onProgress(); });
        connect(reply, &QNetworkReply::downloadProgress, this, [this] { onProgress(true); });
        connect(reply, &QNetworkReply::metaDataChanged, this, [this] { onProgress(true); });
        connect(reply, &QNetworkReply::readyRead, this, [this] { onProgress(true); });
        connect(reply, &QNetworkReply::finished, this, [this] {
            _timer.reset();
            _deadline.reset();
            leave();
        });
    }
    ~ReplyTimeoutWatcher() override { leave(); }

private:
    void leave() {
        if (!_left) {
            _left = true;
            --networkRepliesInFlight;
        }
    }
    void onProgress(bool answering = false) {
        _sent = true;
        _answering = _answering || answering;
        arm(_options.receiveTimeoutMs, NetworkTimeoutKind::receive);
    }
    void arm(std::optional<qint64> ms, NetworkTimeoutKind kind) {
        _timer.reset();
        if (!ms || *ms <= 0) {
            return;
        }
        _timer = Clock::instance().singleShot(*ms, [this, kind] { expire(kind); });
    }
    void expire(NetworkTimeoutKind kind) {
        if (_reply->isFinished()) {
            return;
        }
        _reply->setProperty(kTimeoutProperty, static_cast<int>(kind));
        _reply->abort();
    }

    QNetworkReply* _reply;
    NetworkClientOptions _options;
    bool _sent = false;
    bool _sending = false;
    bool _answering = false; // the reply's first bytes came
    bool _left = false;
    std::unique_ptr<ClockTimer> _timer;
    std::unique_ptr<ClockTimer> _deadline;
};

// A request body that can be read once. The client resets the body before it sends a request
// again after its connection closed without a reply; this one refuses, so the reply fails
// instead of reaching the server twice.
class OneShotBody : public QIODevice {
public:
    explicit OneShotBody(QByteArray data) : _data(std::move(data)) { open(QIODevice::ReadOnly); }
    bool isSequential() const override { return true; }
    qint64 size() const override { return _data.size(); }
    qint64 bytesAvailable() const override { return _data.size() - _at + QIODevice::bytesAvailable(); }
    bool reset() override { return false; }
    bool seek(qint64) override { return false; }

protected:
    qint64 readData(char* out, qint64 max) override {
        const qint64 n = std::min<qint64>(max, _data.size() - _at);
        if (n > 0) {
            std::memcpy(out, _data.constData() + _at, static_cast<size_t>(n));
            _at += n;
        }
        return n;
    }
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    QByteArray _data;
    qint64 _at = 0;
};

} // namespace

NetworkClient::NetworkClient(NetworkClientOptions options, QObject* parent)
    : QObject(parent), _options(options), _manager(new QNetworkAccessManager(this)) {
    _manager->setProxy(QNetworkProxy::NoProxy);
    _manager->setCookieJar(new NoCookieJar(_manager));
    _manager->setTransferTimeout(0);
}

NetworkClient::~NetworkClient() = default;

QNetworkReply* NetworkClient::send(const QNetworkRequest& request, const QByteArray& verb,
                                   const QByteArray* body, bool sendOnce) {
    QNetworkReply* reply = nullptr;
    if (body != nullptr && sendOnce) {
        // Streamed as it stands (no buffered copy the client could send again).
        QNetworkRequest once(request);
        once.setHeader(QNetworkRequest::ContentLengthHeader, body->size());
        once.setAttribute(QNetworkRequest::DoNotBufferUploadDataAttribute, true);
        auto* device = new OneShotBody(*body);
        reply = _manager->sendCustomRequest(once, verb, device);
        device->setParent(reply);
    } else {
        reply = body != nullptr ? _manager->sendCustomRequest(request, verb, *body)
                                : _manager->sendCustomRequest(request, verb);
    }
    connect(reply, &QNetworkReply::sslErrors, reply,
            [reply](const QList<QSslError>&) { reply->setProperty(kCertificateProperty, true); });
    new ReplyTimeoutWatcher(reply, _options);
    return reply;
}

NetworkTimeoutKind NetworkClient::timeoutOf(const QNetworkReply* reply) {
    const QVariant v = reply->property(kTimeoutProperty);
    return v.isValid() ? static_cast<NetworkTimeoutKind>(v.toInt()) : NetworkTimeoutKind::none;
}

bool NetworkClient::hadCertificateErrors(const QNetworkReply* reply) {
    return reply->property(kCertificateProperty).toBool();
}

int NetworkClient::repliesInFlight() {
    return networkRepliesInFlight.load();
}

std::unique_ptr<NetworkClient> NetworkClientFactory::createApiClient(NetworkClientOptions options) {
    return std::make_unique<NetworkClient>(options);
}

std::unique_ptr<NetworkClient>
NetworkClientFactory::createClient(std::optional<NetworkClientOptions> options) {
    return std::make_unique<NetworkClient>(options.value_or(NetworkClientOptions{}));
}
