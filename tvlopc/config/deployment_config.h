#pragma once
// Settings of the deployment (server address, web addresses, OAuth client credentials, the
// request-signature suffix), read once at start-up from the file installed beside the
// program, "tavlio-deployment.json". TVLO_DEPLOYMENT_FILE names another file (tests).
// Secrets here are never logged.
#include <QString>

class DeploymentConfig {
public:
    static const DeploymentConfig& instance();

    // Loads from the default location (or TVLO_DEPLOYMENT_FILE). Throws std::runtime_error
    // with a Chinese message when the file is missing or malformed. Idempotent.
    static void load();
    // Loads from the given file, replacing what was loaded (tests).
    static void loadFrom(const QString& path);
    static bool isLoaded();
    static QString defaultPath();

    QString apiBaseUrl;           // also the realtime socket's host
    QString webSiteUrl;
    QString writersGroupUrl;
    QString industryNewsUrl;
    QString qqAuthHost;           // QQ's open platform: authorisation page, token and identity
    QString wechatOpenHost;       // WeChat's open platform: the QR sign-in page
    QString wechatApiHost;        // WeChat's API: token and identity
    QString qqClientId;
    QString qqClientSecret;
    QString wechatClientId;
    QString wechatClientSecret;
    QString requestSignatureSuffix;
    // Shown on the settings' about tab; the product's pages are paths under webSiteUrl.
    QString webSiteDisplayAddress;
    QString weiboUrl;
    QString weiboName;
    QString wechatAccountName;
    QString copyrightHolder;
    // The object storage's upload host (scheme and host), where pictures are put.
    QString objectStorageUploadUrl;
    // The app's web site (https and the app web host): article resources under "system/"
    // resolve against it.
    QString appWebBaseUrl;
    // The product's download page, shared when a writer has no invitation link of their own.
    QString downloadPageUrl;
    // The public video site whose embedded players articles carry: the player pages' host,
    // the API host and the main web host (host, or host:port).
    QString videoSitePlayerHost;
    QString videoSiteApiHost;
    QString videoSiteWebHost;
    // The host of the online map whose HTTPS search page ("/search" with "keyword" and
    // "view" = "map") shows a venue's address.
    QString mapSearchHost;
    // The voice package (its sha256) whose preview clips ship with the application; empty when
    // none do.
    QString speechPreviewPackageSha256;
};
