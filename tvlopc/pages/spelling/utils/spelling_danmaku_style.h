#pragma once
// The look of a flying comment's bubble, resolved from the bubble decoration the sender wears
// ("danmaku_bubble"): a plain rounded box in the style's colours, or a nine-slice bubble
// picture stretched around the text.
#include "entity/user/user_entity.h"

#include <QColor>
#include <QMarginsF>
#include <QRectF>
#include <QSizeF>
#include <QString>
#include <optional>

class SpellingDanmakuStyle {
public:
    static inline const QString nineSliceMode = QStringLiteral("image_9slice");

    QString id = QStringLiteral("default");
    QString name = QStringLiteral("默认样式");
    QRgb backgroundColor = 0xB3000000;
    QRgb textColor = 0xFFFFFFFF;
    QRgb borderColor = 0x24FFFFFF;
    double borderWidth = 1.0;
    double radius = 18.0;
    double speed = 1.0;
    QString imageUrl;
    QString renderMode;
    std::optional<QRectF> centerSlice; // in source-picture pixels
    QSizeF sourceSize{1386, 280};
    double displayHeight = 40;
    QMarginsF contentPadding{15, 8, 15, 8}; // in display pixels

    bool hasNineSliceBubble() const;
    // The centre slice scaled from source pixels to display pixels; none without a slice or
    // with a source or display height of 0.
    std::optional<QRectF> displayCenterSlice() const;
    // Source height ÷ display height, or 1.
    double bubbleImageScale() const;
};

class SpellingDanmakuStyleRegistry {
public:
    // The style a sender's comments fly in; the default style without sender or bubble.
    static SpellingDanmakuStyle getSenderStyle(const std::optional<UserEntity>& sender);
    // The signed-in user's style (the default one when signed out).
    static SpellingDanmakuStyle getStyle();
    static SpellingDanmakuStyle _getStyleFromUser(const std::optional<UserEntity>& user);
};
