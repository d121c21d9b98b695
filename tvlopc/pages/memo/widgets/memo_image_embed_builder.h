#pragma once
// How the memo editor draws "image" embeds: a memo reference shows its asset's local file, or
// its uploaded copy when the file is gone, or the placeholder "图片" when neither can be had;
// any other value is loaded as a picture address. Pictures are decoded off the UI thread and
// kept in a small process-wide cache; a view repaints when one arrives.
#include "entity/memo/memo_asset_entity.h"
#include "platform/rich_text/rich_text_document.h"

#include <QImage>
#include <QList>
#include <QObject>
#include <functional>
#include <optional>

// The decoded pictures of memo images, by source ("file:<localPath>" or "url:<address>").
class MemoImagePictureCache : public QObject {
    Q_OBJECT
public:
    enum class State { unknown, loading, loaded, missing };
    static MemoImagePictureCache& instance();
    static QString fileSource(const QString& localPath) { return QStringLiteral("file:") + localPath; }
    static QString urlSource(const QString& address) { return QStringLiteral("url:") + address; }
    State state(const QString& source) const;
    QImage picture(const QString& source) const;
    // Starts loading when unknown; pictureReady follows when it ends either way.
    void request(const QString& source);
    // Forgets everything (tests, account changes).
    void clear();

Q_SIGNALS:
    void pictureReady(const QString& source);

private:
    struct Entry {
        State state = State::unknown;
        QImage picture;
    };
    QHash<QString, Entry> _entries;
    int _epoch = 0;
};

class MemoImageEmbedBuilder {
public:
    explicit MemoImageEmbedBuilder(QList<MemoAssetEntity> assets) : assets(std::move(assets)) {}
    QList<MemoAssetEntity> assets;

    static constexpr double placeholderHeight = 120;
    static constexpr double maxHeight = 620;
    static constexpr double verticalMargin = 8;

    // What a value shows: none for the placeholder, else the picture's source.
    struct Resolved {
        std::optional<MemoAssetEntity> asset;
        std::optional<QString> source;
    };
    Resolved resolve(const QString& value) const;
    RichTextEmbedBuilder build() const;
    // Draws the placeholder box "图片".
    static void paintPlaceholder(QPainter* painter, const QRectF& rect);
};
