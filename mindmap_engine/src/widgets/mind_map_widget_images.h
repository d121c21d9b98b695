#pragma once
// The view's node images by URL: web images fetched once, data URIs, and resources shipped
// under one root. Decoding runs off the UI thread; anything that cannot be had ends as a
// failed URL, drawn as a placeholder and not tried again while the document wants it.
#include "mindmap_engine/src/models/node_data.h"
#include "mindmap_engine/src/rendering/mind_map_image_exporter.h"

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <optional>

class QNetworkAccessManager;
class QNetworkReply;

namespace mindmap {

class MindMapWidgetImageLoader : public QObject {
    Q_OBJECT

public:
    // Names of shipped images resolve below this Qt resource folder only.
    static inline const QString resourceRoot = QStringLiteral(":/mindmap/images/");
    static constexpr int transferTimeoutMs = 15000;
    static constexpr qint64 maxEncodedBytes = 32LL * 1024 * 1024;

    explicit MindMapWidgetImageLoader(QObject* parent = nullptr);
    ~MindMapWidgetImageLoader() override;

    // Runs only when the root object changed since the last call; answers whether it ran.
    bool sync(const NodePtr& root);
    const ImageMap& images() const { return _nodeImages; }
    const QSet<QString>& failedUrls() const { return _failedImageUrls; }
    bool isPending(const QString& url) const { return _pendingImageLoads.contains(url); }
    ExportImages exportImages() const { return {_nodeImages, _failedImageUrls}; }
    // Abandons every load; results that still arrive are dropped.
    void clearPending();

    static QStringList collectNodeImageUrls(const NodeData& root);
    static std::optional<QByteArray> tryDecodeDataUri(const QString& url);
    // The resource path a shipped-image name stands for, or nothing when the name could leave
    // the resource root (absolute paths, "..", schemes, backslashes).
    static std::optional<QString> resolveResourcePath(const QString& url);

Q_SIGNALS:
    // An image arrived or a load failed.
    void changed();

private:
    void load(const QString& url);
    void decode(const QString& url, QByteArray bytes);
    void finish(const QString& url, std::uint64_t token, std::optional<QImage> image);

    struct Pending {
        std::uint64_t token = 0;
        QPointer<QNetworkReply> reply;
    };

    QNetworkAccessManager* _network = nullptr;
    NodePtr _imageSyncedRoot;
    ImageMap _nodeImages;
    QSet<QString> _failedImageUrls;
    QHash<QString, Pending> _pendingImageLoads;
    std::uint64_t _nextToken = 1;
};

} // namespace mindmap
