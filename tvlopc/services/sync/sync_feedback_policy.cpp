/*
 * Sorts a failed sync step into an error kind and picks the words the writer reads about it.
 * classify looks at the transport's failure kind first, then at the status, and searches the
 * message for known words when neither decides. The kind it returns then drives userMessage,
 * canRetry and requiresInteraction. Nothing is kept between calls, so the caller passes in the
 * failure kind, the status and whether the local text was saved.
 */
#include "services/sync/sync_feedback_policy.h"

#include "config/deployment_config.h"

#include <QUrl>

namespace {
// How Qt's network layer names a failed host lookup, its socket errors and its reply errors
// when such a text reaches a message.
const QStringList kTransportDetail{QStringLiteral("host not found"), QStringLiteral("qabstractsocket"),
                                   QStringLiteral("qnetworkreply")};

// Empty while the configuration is not loaded or its address has no host; callers must test for
// that before searching with it.
QString apiHost() {
    if (!DeploymentConfig::isLoaded()) {
        return QString();
    }
    return QUrl(DeploymentConfig::instance().apiBaseUrl).host().toLower();
}
} // namespace

QString syncErrorKindName(SyncErrorKind kind) {
    switch (kind) {
    case SyncErrorKind::none:
        return QStringLiteral("none");
    case SyncErrorKind::network:
        return QStringLiteral("network");
    case SyncErrorKind::authentication:
        return QStringLiteral("authentication");
    case SyncErrorKind::device:
        return QStringLiteral("device");
    case SyncErrorKind::conflict:
        return QStringLiteral("conflict");
    case SyncErrorKind::localData:
        return QStringLiteral("localData");
    case SyncErrorKind::server:
        return QStringLiteral("server");
    case SyncErrorKind::security:
        return QStringLiteral("security");
    case SyncErrorKind::unknown:
        break;
    }
    return QStringLiteral("unknown");
}

// Compares case-sensitively, so callers lower the text first and list Latin words in lower case.
bool SyncFeedbackPolicy::_containsAny(const QString& text, const QStringList& words) {
    for (const QString& w : words) {
        if (text.contains(w)) {
            return true;
        }
    }
    return false;
}

bool SyncFeedbackPolicy::_containsTechnicalDetail(const QString& message) {
    const QString lower = message.toLower();
    if (_containsAny(lower, kTransportDetail)) {
        return true;
    }
    const QString host = apiHost();
    // Every string contains the empty string, so without the first test an unknown host would mark
    // each message as technical.
    return !host.isEmpty() && lower.contains(host);
}

SyncErrorKind SyncFeedbackPolicy::classify(HttpFailureKind failureKind, int status, const QString& message) {
    switch (failureKind) {
    case HttpFailureKind::noNetwork:
    case HttpFailureKind::connection:
    case HttpFailureKind::timeout:
        return SyncErrorKind::network;
    case HttpFailureKind::certificate:
        return SyncErrorKind::security;
    case HttpFailureKind::serverUnavailable:
    case HttpFailureKind::invalidResponse:
        return SyncErrorKind::server;
    default:
        break;
    }
    // From here the transport gave no verdict, so the status decides before the words do.
    if (status == 401) {
        return SyncErrorKind::authentication;
    }
    if (status >= 500 && status <= 599) {
        return SyncErrorKind::server;
    }
    const QString m = message.toLower();
    if (message == QString::fromUtf8(cloudDataErrorText)) {
        return SyncErrorKind::server; // it says "本地" only to tell that nothing local broke
    }
    // The first matching group wins, so the order of these tests is part of the result: "当前设备登录失效"
    // becomes authentication here and does not reach the device words below.
    if (_containsAny(m, {"登录过期", "登录失效", "未登录", "未登陆", "token"})) {
        return SyncErrorKind::authentication;
    }
    if (m.contains(QStringLiteral("冲突"))) {
        return SyncErrorKind::conflict;
    }
    if (_containsAny(
            m, {"角色大纲绑定无效", "事务操作失败", "本机", "本地", "数据库", "文件缺失", "写入失败"})) {
        return SyncErrorKind::localData;
    }
    if (_containsAny(m, {"设备不可用", "设备已失效", "设备被禁用", "设备禁用", "当前设备"})) {
        return SyncErrorKind::device;
    }
    if (_containsAny(m, {"证书", "握手失败", "handshake"})) {
        return SyncErrorKind::security;
    }
    if (_containsAny(m, {"无网络", "网络", "连接超时", "请求超时", "响应超时"}) ||
        _containsAny(m, kTransportDetail)) {
        return SyncErrorKind::network;
    }
    // Tested after the network words: "服务器响应超时" with no failure kind and status 200 matches "响应超时"
    // above and counts as network, not server.
    if (_containsAny(m, {"服务器", "服务异常", "服务不可用", "响应异常", "qny"})) {
        return SyncErrorKind::server;
    }
    return SyncErrorKind::unknown;
}

QString SyncFeedbackPolicy::userMessage(SyncErrorKind kind, HttpFailureKind failureKind, bool localDataSaved,
                                        const QString& message) {
    // Used for the texts composed here; a message passed through below goes out without it.
    const QString suffix =
        localDataSaved ? QStringLiteral("；本地内容已保存，可稍后重试") : QStringLiteral("，请稍后重试");
    switch (kind) {
    case SyncErrorKind::network:
        if (failureKind == HttpFailureKind::noNetwork || message.contains(QStringLiteral("无网络"))) {
            return QStringLiteral("当前无网络，云同步已暂停") + suffix;
        }
        return QStringLiteral("网络暂时不稳定，云同步未完成") + suffix;
    case SyncErrorKind::server:
        // A server text is shown as it came unless the service was unreachable, its answer was
        // unreadable or it said nothing.
        if (failureKind == HttpFailureKind::serverUnavailable ||
            failureKind == HttpFailureKind::invalidResponse || message.isEmpty()) {
            return QStringLiteral("云同步服务暂时不可用") + suffix;
        }
        return message;
    case SyncErrorKind::unknown:
        // An unsorted message may carry Qt error names or the API host, so such a text is replaced
        // by a general one.
        if (message.isEmpty() || _containsTechnicalDetail(message)) {
            return QStringLiteral("云同步未完成") + suffix;
        }
        return message;
    default:
        return message.isEmpty() ? QStringLiteral("云同步未完成，请稍后重试") : message;
    }
}

// Authentication, device, conflict and local data failures are left out: repeating the same
// request does not remove their cause.
bool SyncFeedbackPolicy::canRetry(SyncErrorKind kind) {
    return kind == SyncErrorKind::network || kind == SyncErrorKind::server ||
           kind == SyncErrorKind::security || kind == SyncErrorKind::unknown;
}

// Security is in this list and in canRetry, so such a failure offers a retry and asks for the
// writer's attention as well.
bool SyncFeedbackPolicy::requiresInteraction(SyncErrorKind kind) {
    return kind == SyncErrorKind::device || kind == SyncErrorKind::conflict ||
           kind == SyncErrorKind::localData || kind == SyncErrorKind::security;
}
