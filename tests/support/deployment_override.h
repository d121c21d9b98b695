#pragma once
// Loads a deployment whose API base is the shared peer, with the given web base and object
// storage upload address (a second peer in upload tests); restores the previous deployment
// when it goes.
#include "config/deployment_config.h"
#include "extension/json_util.h"
#include "support/http_test_peer.h"

#include <QFile>
#include <QTemporaryDir>

namespace tvlo::test {

class DeploymentOverride {
public:
    DeploymentOverride(const QString& webSiteUrl, const QString& uploadUrl = QString()) {
        HttpTestPeer& peer = HttpTestPeer::shared();
        _previous = DeploymentConfig::instance();
        Json config = Json::object();
        config["apiBaseUrl"] = JsonUtil::s(peer.baseUrl());
        config["webSiteUrl"] = JsonUtil::s(webSiteUrl);
        config["requestSignatureSuffix"] = HttpTestPeer::testSignatureSuffix;
        config["objectStorageUploadUrl"] = JsonUtil::s(uploadUrl);
        load(config);
    }
    ~DeploymentOverride() {
        Json config = Json::object();
        config["apiBaseUrl"] = JsonUtil::s(_previous.apiBaseUrl);
        config["webSiteUrl"] = JsonUtil::s(_previous.webSiteUrl);
        config["requestSignatureSuffix"] = JsonUtil::s(_previous.requestSignatureSuffix);
        config["objectStorageUploadUrl"] = JsonUtil::s(_previous.objectStorageUploadUrl);
        load(config);
    }
    DeploymentOverride(const DeploymentOverride&) = delete;
    DeploymentOverride& operator=(const DeploymentOverride&) = delete;

private:
    void load(const Json& config) {
        const QString path = _dir.filePath(QStringLiteral("deployment.json"));
        QFile f(path);
        if (f.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            f.write(QByteArray::fromStdString(JsonUtil::dump(config)));
        }
        f.close();
        DeploymentConfig::loadFrom(path);
    }
    QTemporaryDir _dir;
    DeploymentConfig _previous;
};

} // namespace tvlo::test
