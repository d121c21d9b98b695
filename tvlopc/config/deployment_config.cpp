/*
 * Keeps one process-wide set of deployment settings, read from a JSON file. load() takes the path
 * from defaultPath() and hands it to loadFrom(), which parses the file and replaces the shared
 * object; instance() then gives out a reference to it. One of the loads has to succeed before
 * instance() is called.
 */
#include "config/deployment_config.h"

#include "extension/json_util.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <stdexcept>

namespace {
DeploymentConfig g_config;
bool g_loaded = false;

// A missing key and a value of another type both read as an empty string, so an incomplete file
// loads without an error.
QString field(const Json& obj, const char* key) {
    auto it = obj.find(key);
    if (it == obj.end() || !it->is_string()) {
        return {};
    }
    return QString::fromStdString(it->get<std::string>());
}
}  // namespace

const DeploymentConfig& DeploymentConfig::instance() {
    // Release builds drop this assertion; a read before loading then yields empty fields.
    Q_ASSERT_X(g_loaded, "DeploymentConfig", "read before load");
    return g_config;
}

bool DeploymentConfig::isLoaded() { return g_loaded; }

QString DeploymentConfig::defaultPath() {
    const QByteArray env = qgetenv("TVLO_DEPLOYMENT_FILE");
    // A variable that is set but empty counts as not set.
    if (!env.isEmpty()) {
        return QString::fromLocal8Bit(env);
    }
    return QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("tavlio-deployment.json"));
}

void DeploymentConfig::load() {
    // g_loaded is set only by a successful loadFrom(), so a failed load can be tried again.
    if (!g_loaded) {
        loadFrom(defaultPath());
    }
}

void DeploymentConfig::loadFrom(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        throw std::runtime_error(("读取部署配置失败: " + path.toStdString()));
    }
    const QByteArray text = file.readAll();
    const std::optional<Json> parsed = JsonUtil::tryParse(QByteArrayView(text));
    if (!parsed || !parsed->is_object()) {
        throw std::runtime_error(("部署配置格式错误: " + path.toStdString()));
    }
    const Json& obj = *parsed;
    // Filled apart from g_config: a failure above keeps the earlier settings, and a key absent
    // from the new file becomes empty instead of keeping its old value.
    DeploymentConfig c;
    c.apiBaseUrl = field(obj, "apiBaseUrl");
    c.webSiteUrl = field(obj, "webSiteUrl");
    c.writersGroupUrl = field(obj, "writersGroupUrl");
    c.industryNewsUrl = field(obj, "industryNewsUrl");
    c.qqAuthHost = field(obj, "qqAuthHost");
    c.wechatOpenHost = field(obj, "wechatOpenHost");
    c.wechatApiHost = field(obj, "wechatApiHost");
    c.qqClientId = field(obj, "qqClientId");
    c.qqClientSecret = field(obj, "qqClientSecret");
    c.wechatClientId = field(obj, "wechatClientId");
    c.wechatClientSecret = field(obj, "wechatClientSecret");
    c.requestSignatureSuffix = field(obj, "requestSignatureSuffix");
    c.webSiteDisplayAddress = field(obj, "webSiteDisplayAddress");
    c.weiboUrl = field(obj, "weiboUrl");
    c.weiboName = field(obj, "weiboName");
    c.wechatAccountName = field(obj, "wechatAccountName");
    c.copyrightHolder = field(obj, "copyrightHolder");
    c.objectStorageUploadUrl = field(obj, "objectStorageUploadUrl");
    c.appWebBaseUrl = field(obj, "appWebBaseUrl");
    c.downloadPageUrl = field(obj, "downloadPageUrl");
    c.videoSitePlayerHost = field(obj, "videoSitePlayerHost");
    c.videoSiteApiHost = field(obj, "videoSiteApiHost");
    c.videoSiteWebHost = field(obj, "videoSiteWebHost");
    c.mapSearchHost = field(obj, "mapSearchHost");
    c.speechPreviewPackageSha256 = field(obj, "speechPreviewPackageSha256");
    // Assigned in place, so references from instance() stay valid and see the new values.
    g_config = c;
    g_loaded = true;
}
