/*
 * Loads a paged list one page per call and hands the raw reply to the caller, keeping only the
 * position, the list session id and the identity of the request. A load continues at the next page
 * while its signature matches the stored one, and otherwise starts at page 1 under a new session
 * id. Each start or invalidate raises a generation number, which a suspended load compares after
 * every wait to learn whether its reply is still wanted. The answer is empty when nothing was sent
 * or the reply came too late.
 */
#include "services/community/circle_list_loader.h"

#include "data/account/account.h"
#include "data/http/http.h"

#include <QCryptographicHash>
#include <QScopeGuard>
#include <QUuid>
#include <algorithm>

namespace {

QString newListSessionId() { return QUuid::createUuid().toString(QUuid::WithoutBraces); }

// The map without "page", keys in ascending UTF-16 order; null for no map.
Json signatureMap(const std::optional<Json>& map) {
    if (!map || !map->is_object()) {
        return map ? *map : Json(nullptr);
    }
    QList<QPair<QString, const Json*>> entries;
    for (auto it = map->begin(); it != map->end(); ++it) {
        // The page number changes from load to load; counted in, it would make a caller's next
        // page look like a new list.
        if (it.key() != "page") {
            entries.append({JsonUtil::q(it.key()), &it.value()});
        }
    }
    std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    Json out = Json::object();
    for (const auto& [key, value] : entries) {
        out[JsonUtil::s(key)] = *value;
    }
    return out;
}

// The page number goes into the body when there is one and into the query otherwise. A body that
// is not an object is sent as it is, without a page.
HttpRequestArgs listPageRequest(const std::optional<Json>& data, const std::optional<Json>& query, qint64 page,
                            const QString& sessionId) {
    HttpRequestArgs args;
    if (data) {
        Json body = *data;
        if (body.is_object()) {
            body["page"] = page;
        }
        args.data = std::move(body);
        args.queryParameters = query ? *query : Json(nullptr);
    } else {
        Json q = query && query->is_object() ? *query : Json::object();
        q["page"] = page;
        args.queryParameters = std::move(q);
    }
    HttpOptions options;
    options.headers.append({QString::fromLatin1(CircleListLoader::sessionHeader), sessionId});
    args.options = options;
    return args;
}

// The page read as PageEntity reads it, without a copy of its list: a page of long posts is
// megabytes, and the caller takes the list over.
PageEntity pageNumbersOf(Json& page) {
    const auto list = page.find("list");
    if (list == page.end() || !list->is_array()) {
        return PageEntity::fromJson(page);
    }
    Json items = std::move(*list);
    *list = Json::array();
    // The list returns to the page on every way out, also when fromJson throws, so the caller's
    // reply keeps its items.
    const auto putBack = qScopeGuard([&] { page["list"] = std::move(items); });
    return PageEntity::fromJson(page);
}

} // namespace

CircleListLoader::CircleListLoader() { _state->listSessionId = newListSessionId(); }

CircleListLoader::~CircleListLoader() { dispose(); }

// Changes with the session generation as well as the token, and holds only a digest of the token;
// without one it is just the generation and a colon, such as "3:".
QString CircleListLoader::accountKey() {
    const Account& account = Account::instance();
    const QString token = account.token();
    const QString digest =
        token.isEmpty() ? QString()
                        : QString::fromLatin1(
                              QCryptographicHash::hash(token.toUtf8(), QCryptographicHash::Sha256).toHex());
    return QString::number(account.sessionGeneration()) + QLatin1Char(':') + digest;
}

QString CircleListLoader::requestSignature(const API& api, const QString& key, const std::optional<Json>& data,
                                           const std::optional<Json>& queryParameters) {
    Json signature = Json::array();
    signature.push_back(JsonUtil::s(api.url));
    signature.push_back(JsonUtil::s(api.method));
    signature.push_back(JsonUtil::s(key));
    signature.push_back(signatureMap(data));
    signature.push_back(signatureMap(queryParameters));
    return JsonUtil::dumpQ(signature);
}

// Raising the generation disowns a load still waiting, and clearing the signature makes the next
// load start at page 1.
void CircleListLoader::invalidate() {
    ++_state->generation;
    _state->loading = false;
    _state->signature.reset();
    _state->currentPage = 0;
    _state->totalPage = 1;
}

void CircleListLoader::dispose() {
    invalidate();
    _state->disposed = true;
}

QCoro::Task<std::optional<ResponseEntity>> CircleListLoader::load(API api, bool reset, std::optional<Json> data,
                                                                  std::optional<Json> queryParameters) {
    // The coroutine keeps the state: the view that owns the loader may go while a page loads.
    const std::shared_ptr<State> state = _state;
    const auto ready = [] { return Account::instance().sessionReady(); };
    if (state->disposed || !ready()) {
        co_return std::nullopt;
    }
    const QString key = accountKey();
    const QString signature = requestSignature(api, key, data, queryParameters);
    const bool fresh = reset || state->signature != signature;
    // Continuing is refused while a page is on its way or after the last one, such as page 3 of 3.
    // A fresh start skips this check and supersedes the running load.
    if (!fresh && (state->loading || state->currentPage >= state->totalPage)) {
        co_return std::nullopt;
    }
    if (fresh) {
        ++state->generation;
        state->signature = signature;
        state->listSessionId = newListSessionId();
    }
    const int generation = state->generation;
    const qint64 page = fresh ? 1 : state->currentPage + 1;
    state->loading = true;

    // Must be asked again after each wait, because the account, the session or the list may have
    // changed meanwhile.
    const auto current = [&] {
        return !state->disposed && ready() && state->generation == generation && accountKey() == key;
    };
    const auto release = [&] {
        // A superseded load must not clear the flag, which by then belongs to a newer load or was
        // already cleared by invalidate.
        if (state->generation == generation) {
            state->loading = false;
        }
    };
    try {
        QCoro::Task<ResponseEntity> sending =
            Http::request(api, listPageRequest(data, queryParameters, page, state->listSessionId));
        ResponseEntity reply = co_await sending;
        if (!current()) {
            release();
            co_return std::nullopt;
        }
        // On 410 the list starts over once, with a new session id and from page 1, whatever page
        // was asked for. A second 410 goes to the caller.
        if (reply.status == 410) {
            state->listSessionId = newListSessionId();
            QCoro::Task<ResponseEntity> resending =
                Http::request(api, listPageRequest(data, queryParameters, 1, state->listSessionId));
            reply = co_await resending;
            if (!current()) {
                release();
                co_return std::nullopt;
            }
        }
        if (reply.status == 200 && reply.data.is_object()) {
            try {
                // Both numbers are taken only after the whole page has parsed, so a malformed page
                // leaves the position where it was.
                const PageEntity pageEntity = pageNumbersOf(reply.data);
                state->currentPage = pageEntity.currentPage;
                state->totalPage = pageEntity.totalPage;
            } catch (const PageEntityFormatError&) {
                // Callers would parse the same page and fail with it: one failed reply instead.
                reply = ResponseEntity(500, QString::fromUtf8(malformedPageMessage), nullptr,
                                       HttpFailureKind::invalidResponse);
            }
        }
        release();
        co_return reply;
    } catch (...) {
        // Without this the flag would stay set after a failed request and block every continuing
        // load.
        release();
        throw;
    }
}
