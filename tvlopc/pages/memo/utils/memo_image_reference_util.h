#pragma once
// Image values in a stored memo Delta: "memo-image://<assetId>" refers to a memo_asset row and
// its file; any other value is a plain image source.
#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>
#include <optional>

struct MemoImageReferenceParseResult {
    bool isValid = false;
    // Every image value, trimmed and non-empty, in document order.
    QStringList imageValues;
    // The distinct asset ids of the memo references, first seen first.
    QStringList assetIds() const;
};

class MemoImageReferenceUtil {
public:
    static constexpr const char* prefix = "memo-image://";
    static QString referenceFor(const QString& assetId) { return QString::fromLatin1(prefix) + assetId; }
    // Blank text is valid with no images; text that is not JSON, or not a list, is invalid.
    static MemoImageReferenceParseResult parse(const QString& contentDelta);
    static std::optional<QString> assetIdFromValue(const QString& value);
    // The Delta with each memo reference to a key of `replaced` naming its value instead;
    // text that cannot be read comes back as it is.
    static QString withAssetIdsReplaced(const QString& contentDelta, const QHash<QString, QString>& replaced);
    // The first plain source, or memo reference to a known asset, in document order.
    static std::optional<QString> firstRenderableImageValue(const QString& contentDelta, const QSet<QString>& assetIds);
};
