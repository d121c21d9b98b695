#pragma once
// Which article media items play inside the article, and the segment addresses (with the
// request headers each needs) that a playable item resolves to: direct video files from
// their own address, the public video site's embedded players through the site's web API.
// The site is asked through a client of its own: none of the app's sign-in headers or
// signatures ever reach it.
#include "extension/json_util.h"
#include "services/learning/learning_article_native_document.h"

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QUrl>
#include <functional>
#include <optional>
#include <qcoro/qcorotask.h>

using LearningVideoHeaders = QList<QPair<QByteArray, QByteArray>>;

struct LearningArticleVideoSegment {
    QString url;
    LearningVideoHeaders headers; // empty for direct files
};

struct LearningArticleVideoSource {
    QList<LearningArticleVideoSegment> segments; // never empty, played in order
    QString pageUrl;                             // opened outside the app
};

class LearningArticleVideoSourceResolver {
public:
    // Loads a JSON object by GET; throws on a failed request or a body that is not one.
    using JsonLoader = std::function<QCoro::Task<Json>(QUrl url, LearningVideoHeaders headers)>;

    explicit LearningArticleVideoSourceResolver(JsonLoader loader);
    // The shared resolver, loading through its own client (connect 10 s, send 10 s, receive 12 s).
    static LearningArticleVideoSourceResolver& shared();

    // Whether the item plays inside the article; decided at once, without a request.
    static bool supports(const LearningArticleEmbedData& item);
    // The item's segments, or none when it cannot play inside; throws when a request to the
    // video site fails. Every call asks again.
    QCoro::Task<std::optional<LearningArticleVideoSource>> resolve(LearningArticleEmbedData item) const;

    // The site is asked over https; tests run their peer over plain http.
    static void setSiteSchemeForTesting(const QString& scheme);

    // The shared loader: a GET through the resolver's client.
    static QCoro::Task<Json> loadJson(QUrl url, LearningVideoHeaders headers);

private:
    QCoro::Task<std::optional<LearningArticleVideoSource>> resolveSite(QUrl player) const;
    QCoro::Task<QString> resolveCid(QString aid, QString bvid, int page) const;

    JsonLoader _load;
};

// resolve of the shared resolver: what the article's video player is given.
QCoro::Task<std::optional<LearningArticleVideoSource>> resolveLearningArticleVideoSource(LearningArticleEmbedData item);
