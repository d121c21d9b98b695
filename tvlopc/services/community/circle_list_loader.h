#pragma once
// Paging of one community list. Every request of the list carries a list-session id; a change
// of the request (other filters, another account) or a forced reload starts over at page 1
// with a new id, a 410 reply renews the id and fetches page 1 again, and answers that arrive
// after their request was superseded are dropped. The loader holds no items: the caller keeps
// its list and folds pages into it with mergeCircleItems.
#include "data/http/api.h"
#include "data/http/response_entity.h"

#include <QHash>
#include <QList>
#include <QString>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>

class CircleListLoader {
public:
    static constexpr const char* sessionHeader = "X-Circle-List-Session";
    // A page of status 200 that does not read as a page object.
    static constexpr const char* malformedPageMessage = "服务器响应格式异常";

    CircleListLoader();
    ~CircleListLoader();
    CircleListLoader(const CircleListLoader&) = delete;
    CircleListLoader& operator=(const CircleListLoader&) = delete;

    // The reply of the last request sent, whatever its status; none when nothing may change
    // (disposed, session not ready, next page refused, stale answer). `data` is the body of
    // lists that take one, else the page goes into a copy of `queryParameters`.
    QCoro::Task<std::optional<ResponseEntity>> load(API api, bool reset, std::optional<Json> data = std::nullopt,
                                                    std::optional<Json> queryParameters = std::nullopt);
    // Drops every answer in flight and forgets the request: the next load is a fresh start.
    void invalidate();
    void dispose();

    bool isLoading() const { return _state->loading; }
    qint64 currentPage() const { return _state->currentPage; }
    qint64 totalPage() const { return _state->totalPage; }
    bool isDisposed() const { return _state->disposed; }
    QString listSessionId() const { return _state->listSessionId; }

    // The text that tells one list request from another: the address, the method, the account
    // key and both maps without "page", keys sorted.
    static QString requestSignature(const API& api, const QString& accountKey, const std::optional<Json>& data,
                                    const std::optional<Json>& queryParameters);
    // Session generation, ":" and a digest of the token (empty without one).
    static QString accountKey();

private:
    struct State {
        qint64 currentPage = 0;
        qint64 totalPage = 1;
        bool loading = false;
        int generation = 0;
        bool disposed = false;
        QString listSessionId;
        std::optional<QString> signature;
    };
    std::shared_ptr<State> _state = std::make_shared<State>();
};

// Folds one page into the caller's list, in place: with `reset` the old contents go first;
// records without a key are dropped; a key keeps the place of its first record and the value
// of its last.
template <class T, class KeyOf>
void mergeCircleItems(QList<T>& target, const QList<T>& incoming, KeyOf keyOf, bool reset) {
    QList<T> working;
    if (!reset) {
        working = target;
    }
    working.append(incoming);
    using Key = typename std::decay_t<decltype(keyOf(std::declval<const T&>()))>::value_type;
    QHash<Key, qsizetype> positions;
    QList<T> merged;
    for (const T& record : working) {
        const auto key = keyOf(record);
        if (!key) {
            continue;
        }
        const auto it = positions.constFind(*key);
        if (it != positions.constEnd()) {
            merged[*it] = record;
        } else {
            positions.insert(*key, merged.size());
            merged.append(record);
        }
    }
    target.clear();
    target.append(merged);
}
