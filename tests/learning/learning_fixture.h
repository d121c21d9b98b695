#pragma once
// The learning tests' deployment: the app web base and the video site's three hosts, all
// pointing at one scripted peer on 127.0.0.1 (the site's API on its own path space).
#include "config/deployment_config.h"
#include "services/learning/learning_article_video_source.h"
#include "support/http_test_peer.h"

#include <QFile>
#include <QTemporaryDir>

namespace tvlo::test {

inline HttpTestPeer& learningPeer() {
    static HttpTestPeer* peer = [] {
        auto* p = new HttpTestPeer();
        static QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("tavlio-deployment.json"));
        const std::string authority = "127.0.0.1:" + std::to_string(p->port());
        Json config = Json::object();
        config["apiBaseUrl"] = JsonUtil::s(p->baseUrl());
        config["requestSignatureSuffix"] = HttpTestPeer::testSignatureSuffix;
        config["appWebBaseUrl"] = " https://app.example.test/ ";
        config["videoSitePlayerHost"] = "player.example.test";
        config["videoSiteApiHost"] = authority;
        config["videoSiteWebHost"] = "www.example.test";
        QFile f(path);
        if (f.open(QIODevice::WriteOnly)) f.write(QByteArray::fromStdString(JsonUtil::dump(config)));
        f.close();
        DeploymentConfig::loadFrom(path);
        LearningArticleVideoSourceResolver::setSiteSchemeForTesting(QStringLiteral("http"));
        return p;
    }();
    return *peer;
}

}  // namespace tvlo::test
