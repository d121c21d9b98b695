#pragma once
// The server's reply envelope and the paging envelope. Network results are values: every
// outcome of Http::request, failed or not, is one ResponseEntity.
#include "extension/json_util.h"

#include <QString>
#include <stdexcept>

// Why a request failed on the client's side.
enum class HttpFailureKind {
    none,
    invalidResponse,
    serverUnavailable,
    canceled,
    connection,
    certificate,
    timeout,
    noNetwork,
    unknown
};

// "HttpFailureKind.<name>", as logs write it.
QString httpFailureKindText(HttpFailureKind kind);

class ResponseEntity {
public:
    // 200 = success, 401 = sign-in expired; the client sets 500 (malformed reply), 600 (no
    // network), the HTTP status of a failed exchange, or -1.
    int status = -1;
    QString message;
    Json data = nullptr;
    HttpFailureKind failureKind = HttpFailureKind::none;

    ResponseEntity() = default;
    ResponseEntity(int status, QString message = QString(), Json data = nullptr,
                   HttpFailureKind failureKind = HttpFailureKind::none)
        : status(status), message(std::move(message)), data(std::move(data)), failureKind(failureKind) {}

    bool isSuccess() const { return status == 200; }

    // Reads {status, message, data}: status and message through the JSON conversion core
    // (numbers and numeric texts; the text form); a value that does not convert leaves the
    // default.
    static ResponseEntity fromJson(const Json& json);
    // The same, taking data over without a copy.
    static ResponseEntity fromJson(Json&& json);
    // The "message" of a reply map as fromJson reads it; empty when there is none.
    static QString messageOf(const Json& json);
    Json toJson() const;
    QString toString() const;
};

// A page of a list reply.
class PageEntity {
public:
    qint64 currentPage = 1;
    qint64 totalPage = 1;
    qint64 pageSize = 0;
    qint64 totalCount = 0;
    Json list = Json::array();

    // Every key is required and must hold an integer (list: a list); otherwise throws
    // PageEntityFormatError. Fields read before the failing key keep their new values.
    static PageEntity fromJson(const Json& json);
    void readJson(const Json& json);
    Json toJson() const;
};

class PageEntityFormatError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};
