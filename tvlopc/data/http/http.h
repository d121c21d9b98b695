#pragma once
// The one request road of every REST call. Http::request turns an endpoint descriptor, a
// body, query parameters and options into exactly one exchange and always answers with a
// ResponseEntity: it never throws for a failed exchange and never retries. On the way it adds
// the bearer token and the device headers, signs the request when the descriptor asks for it
// and gzip-compresses the body when the descriptor says so. Large bodies are compressed and
// large replies inflated and parsed on a worker thread.
#include "data/http/api.h"
#include "data/http/network_client_factory.h"
#include "data/http/response_entity.h"

#include <QList>
#include <QPair>
#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>

// Headers in the order they are sent.
using HttpHeaders = QList<QPair<QString, QString>>;
using HttpCallback = std::function<void(const ResponseEntity&)>;

struct HttpOptions {
    std::optional<QString> method;      // replaces the descriptor's
    std::optional<QString> contentType; // replaces the descriptor's
    HttpHeaders headers;                // the caller's own headers, sent first
    // The request reaches the server at most once: a connection that closes before the reply
    // fails it (a connection error) instead of the client sending it again.
    bool sendOnce = false;
};

struct HttpRequestArgs {
    Json data = nullptr;            // a map (JSON object), a list, or null for no body
    Json queryParameters = nullptr; // a map or null; appended to the URL, never signed
    std::optional<HttpOptions> options;
    // False: no Authorization header, and a business 401 never fires TokenInvalidEvent.
    bool includeAuthorization = true;
    HttpCallback success; // business status 200
    HttpCallback fail;    // every other outcome
};

class Http {
public:
    static Http& _getInstance();

    // Errors while the request is prepared (a body that cannot be written as JSON) reach the
    // caller as exceptions; everything from sending on is an envelope.
    static QCoro::Task<ResponseEntity> request(API api, HttpRequestArgs args = {});

    // The headers in their sending order (the caller's first, then the road's).
    static HttpHeaders _buildRequestHeaders(const API& api, const Json& data,
                                            const HttpHeaders& callerHeaders, bool includeAuthorization);
    // The text that X-SIGNATURE digests: the app version, device id, device name and OS
    // release as they stand in the headers, the body's values by sorted key, the suffix.
    static QString _signatureText(const HttpHeaders& headers, const Json& data);
    // md5hex(md5hex(text)).
    static QString _signatureOf(const QString& text);
    // The server's message of a failed reply, trimmed; empty when it has none.
    static QString _getServerMessage(const QByteArray& body);
    // The trimmed "message" of a parsed reply; empty when it is not a map or has none.
    static QString _getServerMessage(const Json& reply);
    // UTF-8, every byte but ASCII letters, digits and - _ . ! ~ * ' ( ) as %XX (upper case).
    static QString encodeURIComponent(const QString& text);

    static const char* clientCapabilities;

    NetworkClient& client() { return *_client; }

private:
    Http();
    std::unique_ptr<NetworkClient> _client;
};
