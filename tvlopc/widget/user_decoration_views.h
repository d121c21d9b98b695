#pragma once
// How users appear everywhere: a decoration picture, the round avatar with its frame (for
// anyone, and for the signed-in user), the signed-in user's badge, a one-line nickname and the
// small red dot that marks something new. Every picture loads through CachedImage.
#include "entity/user/decoration_item_entity.h"
#include "widget/cached_image.h"

#include <QFont>
#include <QPointer>
#include <QStaticText>
#include <QWidget>
#include <optional>

// One decoration picture: contained and centred; nothing shows while it loads, when the url is
// empty or when it fails (unless a fallback is given).
class DecorationAssetImage : public CachedImage {
    Q_OBJECT
public:
    DecorationAssetImage(const QString& url, std::optional<double> width = std::nullopt,
                         std::optional<double> height = std::nullopt, ViewFactory fallback = {},
                         QWidget* parent = nullptr);
    static CachedImageOptions optionsFor(const QString& url, std::optional<double> width,
                                         std::optional<double> height, ViewFactory fallback);
};

struct AvatarWithFrameOptions {
    std::optional<QString> avatarUrl;
    bool avatarDisplayable = true;
    std::optional<DecorationItemEntity> avatarFrame;
    double size = 40;         // the avatar's diameter
    double frameScale = 1.18; // the frame's side ÷ the avatar's
};

// A square of size × frame scale: the round avatar centred, the frame over the whole square.
class AvatarWithFrame : public QWidget {
    Q_OBJECT
public:
    explicit AvatarWithFrame(AvatarWithFrameOptions options, QWidget* parent = nullptr);
    void setOptions(AvatarWithFrameOptions options);
    const AvatarWithFrameOptions& options() const { return _options; }
    double sideLength() const { return _options.size * _options.frameScale; }
    CachedImage* avatarView() const { return _avatar; }
    // Null when the frame has no picture.
    DecorationAssetImage* frameView() const { return _frame; }

protected:
    void resizeEvent(QResizeEvent*) override;

private:
    void _layout();
    AvatarWithFrameOptions _options;
    QPointer<CachedImage> _avatar;
    QPointer<DecorationAssetImage> _frame;
};

// AvatarWithFrame for the signed-in user: the user's "avatar_frame", and the avatar marked not
// displayable only when the user's avatarAvailable is false.
class UserAvatarWithFrame : public AvatarWithFrame {
    Q_OBJECT
public:
    UserAvatarWithFrame(const QString& avatarUrl, double size, double frameScale, QWidget* parent = nullptr);
    // Builds again from the account (after sign-in, sign-out or a profile change).
    void refresh(const QString& avatarUrl);
    static AvatarWithFrameOptions optionsFor(const QString& avatarUrl, double size, double frameScale);
};

// The signed-in user's badge, `height` high, its width following the picture; no size at all
// when there is no badge picture (signed out, none worn).
class UserBadgeWidget : public QWidget {
    Q_OBJECT
public:
    explicit UserBadgeWidget(double height = 27, QWidget* parent = nullptr);
    void refresh();
    QString badgeUrl() const { return _url; }
    DecorationAssetImage* badgeView() const { return _badge; }
    QSize sizeHint() const override;

private:
    void _fitToPicture();
    double _height;
    QString _url;
    QPointer<DecorationAssetImage> _badge;
};

// A nickname on one line with an ellipsis, followed by the suffix when that is not empty. An
// outside name of any length is measured and drawn from its bounded start
// (StringUtil::boundedName), elided once per width.
class UserNickname : public QWidget {
    Q_OBJECT
public:
    UserNickname(const QString& nickname, const QString& suffix = QString(),
                 std::optional<QFont> textStyle = std::nullopt, std::optional<bool> softWrap = std::nullopt,
                 QWidget* parent = nullptr);
    void setNickname(const QString& nickname, const QString& suffix = QString());
    QString fullText() const;
    // The bounded text measured and drawn, whole for any ordinary name.
    QString shownText() const { return _shown; }
    // The line as painted at the current width.
    QString displayedText() const;
    void setColor(const QColor& color);
    void setAlignment(Qt::Alignment alignment);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;
    void changeEvent(QEvent* event) override;

private:
    Qt::Alignment _alignment = Qt::AlignLeft | Qt::AlignVCenter;
    QString _nickname;
    QString _suffix;
    QString _shown;
    mutable QString _elided;
    mutable int _elidedWidth = -1;
    mutable std::optional<QSize> _hint;
    mutable QStaticText _line;
    std::optional<bool> _softWrap;
    std::optional<QColor> _color;
};

// A filled circle of the given diameter in the standard red.
class RedDotWidget : public QWidget {
    Q_OBJECT
public:
    static constexpr QRgb color = 0xFFF44336;
    explicit RedDotWidget(double diameter = 6, QWidget* parent = nullptr);
    double diameter() const { return _diameter; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    double _diameter;
};
