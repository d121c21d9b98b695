#pragma once
// Makes the HTTP client objects: the request road's (60 s connect and receive time-outs, and
// 60 s for the whole reply, so that a reply trickling in never holds a page open) and
// the ones of other transfers (voice packages, OAuth exchanges) with the caller's time-outs.
// Every client goes straight to the server (no proxy), keeps no cookies and uses the system's
// certificate check.
#include <QByteArray>
#include <QObject>
#include <memory>
#include <optional>

class QNetworkAccessManager;
class QNetworkReply;
class QNetworkRequest;

struct NetworkClientOptions {
    NetworkClientOptions(std::optional<qint64> connect = std::nullopt, std::optional<qint64> receive = std::nullopt,
                         std::optional<qint64> send = std::nullopt, std::optional<qint64> whole = std::nullopt)
        : connectTimeoutMs(connect), receiveTimeoutMs(receive), sendTimeoutMs(send), wholeTimeoutMs(whole) {}
    // Until the request is on its way (connection made, first bytes sent); none = no limit.
    std::optional<qint64> connectTimeoutMs;
    // Longest silence while the reply arrives; none = no limit.
    std::optional<qint64> receiveTimeoutMs;
    // From the first body bytes sent until the request is out; none = no limit.
    std::optional<qint64> sendTimeoutMs;
    // From the start until the last byte of the reply; none = no limit.
    std::optional<qint64> wholeTimeoutMs;
};

enum class NetworkTimeoutKind { none, connect, receive, send, whole };

class NetworkClient : public QObject {
    Q_OBJECT
public:
    explicit NetworkClient(NetworkClientOptions options, QObject* parent = nullptr);
    ~NetworkClient() override;

    const NetworkClientOptions& options() const { return _options; }
    QNetworkAccessManager* manager() const { return _manager; }

    // Starts one exchange with the time-outs applied; a null body sends none. The reply
    // belongs to the caller. A time-out aborts the reply; timeoutOf tells which one.
    // sendOnce: the request is never sent a second time by the client (which would re-send it
    // when its connection closes before the reply); the reply fails with ContentReSendError.
    QNetworkReply* send(const QNetworkRequest& request, const QByteArray& verb, const QByteArray* body,
                        bool sendOnce = false);
    static NetworkTimeoutKind timeoutOf(const QNetworkReply* reply);
    // Whether the reply met certificate errors (sslErrors) before it failed.
    static bool hadCertificateErrors(const QNetworkReply* reply);
    // Replies of every client not finished yet (tests hold their clock still meanwhile).
    static int repliesInFlight();

private:
    NetworkClientOptions _options;
    QNetworkAccessManager* _manager;
};

class NetworkClientFactory {
public:
    static std::unique_ptr<NetworkClient> createApiClient(NetworkClientOptions options = NetworkClientOptions{
                                                              60'000, 60'000, std::nullopt, 60'000});
    // Without options: no time-outs.
    static std::unique_ptr<NetworkClient>
    createClient(std::optional<NetworkClientOptions> options = std::nullopt);
};
