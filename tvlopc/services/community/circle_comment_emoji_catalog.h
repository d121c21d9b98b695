#pragma once
// The built-in emoji and sticker packs of comments. Every emoji has a code (pack id + "/" +
// emoji id), which the server's comment configuration and "emoji" parts use, and a token
// ("[" + pack name + "·" + emoji name + "]") that stands for it in plain text.
#include "extension/json_util.h"

#include <QHash>
#include <QList>
#include <QMap>
#include <QRegularExpression>
#include <QString>
#include <optional>
#include <utility>

enum class CircleCommentEmojiFormat { svg, image };
enum class CircleCommentEmojiPresentation { inline_, sticker };

// "CircleCommentEmojiFormat.svg" and the like.
QString toString(CircleCommentEmojiFormat format);
QString toString(CircleCommentEmojiPresentation presentation);

struct CircleCommentEmoji {
    QString id;
    QString name;
    QString packId;
    QString packName;
    QString assetPath;
    CircleCommentEmojiFormat format = CircleCommentEmojiFormat::svg;
    CircleCommentEmojiPresentation presentation = CircleCommentEmojiPresentation::inline_;

    QString token() const;
    QString code() const { return packId + QLatin1Char('/') + id; }
    bool isSticker() const { return presentation == CircleCommentEmojiPresentation::sticker; }
    bool operator==(const CircleCommentEmoji&) const = default;
};

struct CircleCommentEmojiPack {
    QString id;
    QString name;
    QList<CircleCommentEmoji> emojis;

    bool hasStickers() const;
    // A sticker pack: one WebP sticker per (id, name), in the given order.
    static CircleCommentEmojiPack
    images(const QString& packId, const QList<std::pair<QString, QString>>& names, const QString& packName);
};

class CircleCommentEmojiCatalog {
public:
    // basic, writer_dog, editor_cat.
    static const QList<CircleCommentEmojiPack>& packs();
    // Pack order, then emoji order.
    static const QList<CircleCommentEmoji>& all();
    static const QHash<QString, const CircleCommentEmoji*>& byToken();
    // Matches any token exactly (case-sensitive), the tokens in the order of all().
    static const QRegularExpression& tokenPattern();
    static const CircleCommentEmoji* _byCode(const QString& code);
    static const CircleCommentEmoji* byTokenText(const QString& token);

    // The codes the comment configuration's `emojiPacks` allows: entries {id, codes} whose codes
    // belong to that pack; order of first appearance, each once. Anything else counts as none.
    static QList<QString> supportedCodes(const Json& emojiPacks);
    // The packs reduced to those codes, in catalog order; packs left empty are dropped.
    static QList<CircleCommentEmojiPack> availablePacks(const QList<QString>& codes);
};
